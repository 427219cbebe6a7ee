#include "meshfile/AaopReader.h"

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "area/HoleFill.h"
#include "meshfile/BinaryFile.h"
#include "platform/Console.h"
#include "platform/FdStream.h"
#include "platform/StringUtil.h"
#include "platform/TextLines.h"

namespace Vorn {

namespace {

// The rest of the line, whichever line end (LF, CRLF or CR) ends it.
void skipLine(std::istream& in, std::string& scratch)
{
    readTextLine(in, scratch);
}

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

}  // namespace

template <class T>
bool loadAAOP(const std::string& path, Surface<T>* surface, std::string& error)
{
    using VertexIter = typename Surface<T>::VertexIter;
    error.clear();
    surface->clear();
    ifstream_utf8 in;
    if (!openInput(in, path)) {
        error = "failed to open " + path + " for reading";
        return false;
    }
    skipByteOrderMark(in);
    std::string word;
    if (!(in >> word) || word != "AAOP1") {
        error = "1st word of AAOP (aka .aop) file must be \"AAOP1\"";
        return false;
    }
    for (;;) {
        if (!(in >> word)) {
            error = "expecting phrase \"END COMMENTS\" but failed to find it";
            return false;
        }
        if (word != "END")
            continue;
        if (!(in >> word)) {
            error = "expecting phrase \"END COMMENTS\" but failed to find it";
            return false;
        }
        if (word == "COMMENTS")
            break;
    }
    if (!(in >> word) || word != "CYLINDRICAL") {
        error = "expected keyword \"CYLINDRICAL\" but failed to get it - bailing out";
        return false;
    }
    if (!(in >> word) || (word != "LEFT" && word != "RIGHT")) {
        error = "expected keyword \"LEFT\" or \"RIGHT\" but failed to get it - bailing out";
        return false;
    }
    std::uint32_t skipped = 0;
    if (!(in >> skipped)) {
        error = "expected to read non-negative number - bailing out";
        return false;
    }
    std::string scratch;
    skipLine(in, scratch);
    // Skipping stops at the end of the file, so a huge count cannot keep the reader busy.
    for (std::uint64_t line = 0; line < 5 * std::uint64_t(skipped) && in; ++line)
        skipLine(in, scratch);
    if (skipped != 0)
        error = "skipped " + std::to_string(skipped) + " bits of info which weren't understood";
    std::uint32_t width = 0, slices = 0, zero = 1;
    double increment = 0;
    if (!(in >> width)) {
        error = "failed to read number of points/slice";
        return false;
    }
    if (!(in >> increment) || !(std::abs(increment - 360.0 / double(width)) <= 0.01)) {
        error = "angle incr != 360/(num points/slice)";
        return false;
    }
    if (!(in >> slices)) {
        error = "failed to read number of slices";
        return false;
    }
    if (!(in >> zero) || zero != 0) {
        error = "expected number 0  (2)";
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
    // Counts from the file size nothing before their data is there: lists grow as values come.
    std::vector<T> z;
    for (std::uint32_t s = 0; s < slices; ++s) {
        T value;
        if (!(in >> value)) {
            error = "failed to read slice z coordinate";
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
            if (!(in >> r)) {
                error = "failed to read r coord";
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
            skipLine(in, scratch);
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
