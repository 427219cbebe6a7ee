#include "meshfile/AaopReader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "area/HoleFill.h"
#include "meshfile/BinaryFile.h"
#include "meshfile/TextWords.h"
#include "platform/Console.h"
#include "platform/FdStream.h"
#include "platform/PrintableBytes.h"
#include "platform/StringUtil.h"

namespace Vorn {

namespace {

// The largest radius or height taken: a cube twice as wide holds a volume T can still express,
// so the surface's lengths, areas and volume stay finite (beyond it the hole filler's lengths
// overflow and the holes stay open, and the volume becomes infinite or not a number).
template <class T>
T largestCoordinate()
{
    return std::cbrt(std::numeric_limits<T>::max()) / T(8);
}

// Why value is refused as a coordinate of the surface, or "".
template <class T>
std::string tooLarge(T value, const std::string& what)
{
    if (!(std::abs(value) > largestCoordinate<T>()))
        return std::string();
    return consoleText(what, " ", value, " is beyond ", largestCoordinate<T>(), ": a surface that ",
                       "large has no volume in ", std::is_same_v<T, float> ? "float" : "double");
}

// The same for a real, saying why its word is none (nothing where it is a number, refused for
// its value).
std::string atNumber(const char* message, const TextWords& words, NumberWord got, bool isFloat)
{
    const bool why = !words.atEnd() && got != NumberWord::number;
    return failedAt(message, words) + (why ? numberWordReason(got, isFloat) : "");
}

// The next word as an unsigned 32-bit count, all of it digits (a plus sign may lead).
bool readCount(TextWords& words, std::uint32_t& v)
{
    std::string_view w;
    if (!words.next(w))
        return false;
    const char* s = w.data();
    const char* e = s + w.size();
    if (e - s > 1 && *s == '+')
        ++s;
    const auto r = std::from_chars(s, e, v);
    return r.ec == std::errc() && r.ptr == e;
}

}  // namespace

template <class T>
bool loadAAOP(const std::string& path, Surface<T>* surface, std::string& error)
{
    using VertexIter = typename Surface<T>::VertexIter;
    error.clear();
    surface->clear();
    ifstream_utf8 in;
    std::string reason;
    if (!openInput(in, path, &reason)) {
        error = "failed to open " + printableBytes(path) + " for reading" + reason;
        return false;
    }
    skipByteOrderMark(in);
    TextWords words(in);
    std::string_view word;
    if (!words.next(word) || word != "AAOP1") {
        const std::string utf16 = utf16Text(word);
        error = utf16.empty() ? std::string("1st word of AAOP (aka .aop) file must be \"AAOP1\"")
                              : "the file is " + utf16 + ", and only UTF-8 is read";
        return false;
    }
    for (;;) {
        if (!words.next(word)) {
            error = failedAt("expecting phrase \"END COMMENTS\" but failed to find it", words);
            return false;
        }
        if (word != "END")
            continue;
        if (!words.next(word)) {
            error = failedAt("expecting phrase \"END COMMENTS\" but failed to find it", words);
            return false;
        }
        if (word == "COMMENTS")
            break;
    }
    if (!words.next(word) || word != "CYLINDRICAL") {
        error =
            failedAt("expected keyword \"CYLINDRICAL\" but failed to get it - bailing out", words);
        return false;
    }
    if (!words.next(word) || (word != "LEFT" && word != "RIGHT")) {
        error = failedAt(
            "expected keyword \"LEFT\" or \"RIGHT\" but failed to get it - bailing out", words);
        return false;
    }
    std::uint32_t skipped = 0;
    if (!readCount(words, skipped)) {
        error = failedAt("expected to read non-negative number - bailing out", words);
        return false;
    }
    words.skipLine();
    // Skipping stops at the end of the file, so a huge count cannot keep the reader busy.
    for (std::uint64_t line = 0; line < 5 * std::uint64_t(skipped); ++line)
        if (!words.skipNextLine())
            break;
    if (skipped != 0)
        error = "skipped " + std::to_string(skipped) + " bits of info which weren't understood";
    std::uint32_t width = 0, slices = 0, zero = 1;
    double increment = 0;
    if (!readCount(words, width)) {
        error = failedAt("failed to read number of points/slice", words);
        return false;
    }
    const NumberWord incrementRead = words.number(increment);
    if (incrementRead != NumberWord::number ||
        !(std::abs(increment - 360.0 / double(width)) <= 0.01)) {
        error = atNumber("angle incr != 360/(num points/slice)", words, incrementRead, false);
        return false;
    }
    if (!readCount(words, slices)) {
        error = failedAt("failed to read number of slices", words);
        return false;
    }
    if (!readCount(words, zero) || zero != 0) {
        error = failedAt("expected number 0  (2)", words);
        return false;
    }
    if (slices == 0) {
        error = "num slices == 0";
        return false;
    }
    // Two points make a ring of two edges between the same two vertices, which no surface
    // holds: at least a triangle's worth.
    if (width < 3) {
        error = "num points/slice < 3";
        return false;
    }
    constexpr bool isFloat = std::is_same_v<T, float>;
    // Counts from the file size nothing before their data is there: lists grow as values come.
    std::vector<T> z;
    for (std::uint32_t s = 0; s < slices; ++s) {
        T value;
        const NumberWord got = words.number(value);
        if (got != NumberWord::number) {
            error = atNumber("failed to read slice z coordinate", words, got, isFloat);
            return false;
        }
        const std::string refused = tooLarge(value, consoleText("slice ", s, " z coordinate"));
        if (!refused.empty()) {
            error = refused;
            return false;
        }
        z.push_back(value);
    }
    std::vector<VertexIter> v;
    const double step = 2 * M_PI / double(width);
    // Negative radii are taken (the point lies opposite) and noted once, with the first of them.
    std::uint64_t negative = 0;
    T firstNegative = 0;
    for (std::uint32_t s = 0; s < slices; ++s)
        for (std::uint32_t k = 0; k < width; ++k) {
            T r;
            const NumberWord got = words.number(r);
            if (got != NumberWord::number) {
                error = atNumber("failed to read r coord", words, got, isFloat);
                return false;
            }
            const std::string refused =
                tooLarge(r, consoleText("r coord of slice ", s, ", point ", k, ","));
            if (!refused.empty()) {
                error = refused;
                return false;
            }
            if (r < 0 && negative++ == 0)
                firstNegative = r;
            words.skipLine();  // each radius ends its line
            const T t = T(step * double(k));
            const VertexIter added =
                surface->addVertex(Vertex<T>(r * std::cos(t), r * std::sin(t), z[s]));
            if (added == surface->vertsEnd()) {
                error = "failed to read r coord";
                return false;
            }
            v.push_back(added);
        }
    if (negative == 1)
        writeConsoleLine(ConsoleStream::err,
                         consoleText("appear to have -ve r coord: ", firstNegative));
    else if (negative > 1)
        writeConsoleLine(ConsoleStream::err,
                         consoleText("appear to have -ve r coord: ", firstNegative,
                                     ", the first of ", negative));
    auto at = [&](std::uint32_t s, std::uint32_t k) { return v[std::size_t(s) * width + k]; };
    for (std::uint32_t s = 0; s < slices; ++s) {
        surface->addEdge(at(s, 0), at(s, 1));
        for (std::uint32_t k = 1; k + 1 < width; ++k)
            surface->addEdgeAfter(at(s, k)->second.halfEdge->twin, at(s, k + 1));
        surface->addEdgeBetween(at(s, width - 1)->second.halfEdge->twin, at(s, 0)->second.halfEdge);
    }
    for (std::uint32_t s = 0; s + 1 < slices; ++s)
        for (std::uint32_t k = 0; k < width; ++k) {
            const std::uint32_t k1 = k + 1 == width ? 0 : k + 1;
            HalfEdge<T>* a = surface->findHalfEdge(at(s, k), at(s, k1));
            HalfEdge<T>* b = surface->findHalfEdge(at(s + 1, k1), at(s + 1, k));
            if (a != nullptr && b != nullptr)
                surface->addEdgeBetween(b, a);
        }
    const VertexIter c0 = surface->addVertex(Vertex<T>(0, 0, z.front()));
    if (c0 != surface->vertsEnd())
        for (std::uint32_t k = 0; k < width; ++k)
            surface->addTriangle(c0, at(0, k + 1 == width ? 0 : k + 1), at(0, k));
    const VertexIter c1 = surface->addVertex(Vertex<T>(0, 0, z.back()));
    if (c1 != surface->vertsEnd())
        for (std::uint32_t k = 0; k < width; ++k)
            surface->addTriangle(c1, at(slices - 1, k), at(slices - 1, k + 1 == width ? 0 : k + 1));
    fillHoles(*surface, std::numeric_limits<T>::max());
    // The filler leaves the loops it closed behind as records.
    surface->buildBoundaries();
    // The scan is a closed surface: one left open would load as if whole.
    if (surface->numBoundaries() != 0) {
        error = consoleText("the slices do not close into a surface: ", surface->numBoundaries(),
                            " holes left open");
        surface->clear();
        return false;
    }
    return true;
}

template bool loadAAOP(const std::string&, Surface<double>*, std::string&);
template bool loadAAOP(const std::string&, Surface<float>*, std::string&);

}  // namespace Vorn
