#include "meshfile/StlReader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "meshfile/BinaryFile.h"
#include "meshfile/StlSurfaceBuilder.h"
#include "meshfile/TextWords.h"
#include "platform/Console.h"
#include "platform/ConsoleTally.h"
#include "platform/FdStream.h"
#include "platform/PrintableBytes.h"
#include "platform/StringUtil.h"
#include "platform/TextLines.h"

namespace Vorn {

namespace {

// What a load left out, or "": one total of the facets dropped or refused by the surface (the
// build's count), with how many of them had their corners in a line where there were any.
template <class T>
std::string ignoredText(const STLSurfaceBuilder<T>& builder, std::uint64_t dropped, int refused)
{
    const std::uint64_t total = dropped + std::uint64_t(refused);
    if (total == 0)
        return std::string();
    std::string text = std::to_string(total) +
                       " triangles ignored - seem to be inconsistent with rest of the geometry";
    if (const std::uint64_t inALine = builder.degenerateFacets(); inALine != 0)
        text += " (" + std::to_string(inALine) + " with corners in a line)";
    return text;
}

constexpr std::uint64_t kBinaryHeader = 84;
constexpr std::uint64_t kBinaryFacet = 50;

// Whole facets after the header of a file of size bytes (at least the header).
std::uint64_t facetsHeld(std::uint64_t size)
{
    return (size - kBinaryHeader) / kBinaryFacet;
}

std::string countText(std::uint32_t count, std::uint64_t size)
{
    return "the binary STL facet count " + std::to_string(count) + " needs " +
           std::to_string(kBinaryHeader + kBinaryFacet * count) + " bytes, but the file holds " +
           std::to_string(size);
}

// Why a binary file of size bytes with this count cannot be read, or "" when it can. A count
// beyond the data fails where the data ends, with the binary reader's own message.
std::string binaryLayoutError(std::uint32_t count, std::uint64_t size)
{
    const std::uint64_t held = facetsHeld(size);
    if (count > held)
        return "failed to read facet number " + std::to_string(held);
    if (count < held)
        return countText(count, size);
    return std::string();
}

// The same, for a file whose encoding had to be guessed: always naming the count and the size.
std::string binaryMismatchText(std::uint32_t count, std::uint64_t size)
{
    if (count > facetsHeld(size))
        return binaryLayoutError(count, size) + " (" + countText(count, size) + ")";
    return countText(count, size);
}

}  // namespace

template <class T>
bool loadBinarySTL(const std::string& path, Surface<T>* surface, std::string& error)
{
    error.clear();
    surface->clear();
    BinaryFile file;
    std::string reason;
    if (!file.open(path, &reason)) {
        error = "failed to open " + printableBytes(path) + " for reading" + reason;
        return false;
    }
    if (!file.skip(80)) {
        error = "failed to read 80 byte header";
        return false;
    }
    std::uint32_t count = 0;
    if (!file.readU32(count)) {
        error = "failed to read number of facets";
        return false;
    }
    // Checked before reading: an ASCII file read as binary has a count in the hundreds of
    // millions, and a count short of the data would silently drop facets.
    error = binaryLayoutError(count, kBinaryHeader + file.left());
    if (!error.empty())
        return false;
    // A warning of the build given per edge comes out once, with its count.
    const ConsoleTally tally;
    STLSurfaceBuilder<T> builder(surface);
    builder.reserve(count);
    std::uint64_t dropped = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char facet[50];
        if (!file.read(facet, 50)) {
            error = "failed to read facet number " + std::to_string(i);
            return false;
        }
        float normal[3], corners[3][3];
        for (int k = 0; k < 3; ++k)
            normal[k] = loadF32(facet + 4 * k);
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                corners[c][k] = loadF32(facet + 12 + 12 * c + 4 * k);
        // A corner that is no number has no place on a surface: the file is damaged, and
        // dropping the facet would pass the damage off as a flaw of the geometry.
        for (const auto& corner : corners)
            if (!std::isfinite(corner[0]) || !std::isfinite(corner[1]) ||
                !std::isfinite(corner[2])) {
                error = "facet number " + std::to_string(i) +
                        " has a corner that is not a finite number";
                return false;
            }
        if (!builder.addFacet(normal, corners))
            ++dropped;
    }
    file.close();
    error = ignoredText(builder, dropped, builder.build());
    surface->buildBoundaries();
    return true;
}

namespace {

// Whether word is the keyword (written in lower case) in any case.
bool isKeyword(std::string_view word, std::string_view keyword)
{
    if (word.size() != keyword.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != keyword[i])
            return false;
    }
    return true;
}

bool expectKeyword(TextWords& words, const char* keyword)
{
    std::string_view w;
    return words.next(w) && isKeyword(w, keyword);
}

// Three reals of a normal: any that are not finite are taken as such (the facet then has no
// usable normal); false with the reason when one is no real at all.
bool readNormal(TextWords& words, float v[3], std::string& error)
{
    for (int k = 0; k < 3; ++k)
        if (words.number(v[k]) == NumberWord::none) {
            error = failedAt("failed to read 3 components of normal", words) +
                    (words.atEnd() ? "" : " is not a number");
            return false;
        }
    return true;
}

// Three reals of a corner; false with the reason in error. A corner that is not a finite float
// has no place on a surface, and is refused naming its word and line.
bool readCorner(TextWords& words, float v[3], std::string& error)
{
    for (int k = 0; k < 3; ++k) {
        const NumberWord got = words.number(v[k]);
        if (got == NumberWord::number)
            continue;
        error = words.atEnd() ? failedAt("failed to get 3 vertices for facet", words)
                              : "vertex coordinate " + words.where() + numberWordReason(got, true);
        return false;
    }
    return true;
}

// Whether the rest of a "solid" line, the solid's name, holds the word "facet": a file written
// on one line, whose facets the name took. Looked for in place: a name may be any length.
bool nameHoldsFacets(std::string_view name)
{
    std::size_t i = 0;
    while (i < name.size()) {
        while (i < name.size() && isTextBlank(name[i]))
            ++i;
        const std::size_t start = i;
        while (i < name.size() && !isTextBlank(name[i]))
            ++i;
        if (isKeyword(name.substr(start, i - start), "facet"))
            return true;
    }
    return false;
}

// loadAsciiSTL, saying also whether the text read as ASCII STL past its first "solid" line (a
// keyword "facet" or "endsolid" after it): then its failure is the text's own, never a binary
// file's whose header starts with "solid".
template <class T>
bool readAsciiStl(const std::string& path, Surface<T>* surface, std::string& error, bool& stlText)
{
    stlText = false;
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
    std::string_view w;
    if (!words.next(w) || !isKeyword(w, "solid")) {
        const std::string utf16 = utf16Text(w);
        error = utf16.empty() ? std::string("1st word of ASCII STL file must be \"solid\"")
                              : "the file is " + utf16 + ", and only UTF-8 is read";
        return false;
    }
    std::uint64_t solidLine = words.line();
    bool facetsInName = nameHoldsFacets(words.restOfLine());
    // A warning of the build given per edge comes out once, with its count.
    const ConsoleTally tally;
    STLSurfaceBuilder<T> builder(surface);
    std::uint64_t dropped = 0;
    std::string leftOver;
    for (;;) {
        if (!words.next(w)) {
            error = facetsInName ? "the facets at line " + std::to_string(solidLine) +
                                       " follow \"solid\" on its line, whose rest is the "
                                       "solid's name: each facet must start a line of its own"
                                 : "unexpected end of file - \"endsolid\" keyword missing";
            return false;
        }
        facetsInName = false;
        stlText = stlText || isKeyword(w, "endsolid") || isKeyword(w, "facet");
        if (isKeyword(w, "endsolid")) {
            // Files of several bodies hold one solid after the other; they share no points.
            // Whatever else follows is not read, but named.
            words.skipLine();
            if (!words.next(w))
                break;
            if (!isKeyword(w, "solid")) {
                leftOver =
                    "text after endsolid at line " + std::to_string(words.line()) + " ignored";
                break;
            }
            solidLine = words.line();
            facetsInName = nameHoldsFacets(words.restOfLine());
            continue;
        }
        if (!isKeyword(w, "facet")) {
            error = failedAt("not ASCII STL file format", words);
            return false;
        }
        const char* outerLoop = "failed to find \"outer loop\" when expected";
        if (!words.next(w)) {
            error = failedAt(outerLoop, words);
            return false;
        }
        bool haveNormal = false;
        float normal[3] = {0, 0, 0};
        if (isKeyword(w, "normal")) {
            if (!readNormal(words, normal, error))
                return false;
            haveNormal = true;
            if (!words.next(w)) {
                error = failedAt(outerLoop, words);
                return false;
            }
        }
        if (!isKeyword(w, "outer") || !expectKeyword(words, "loop")) {
            error = failedAt(outerLoop, words);
            return false;
        }
        float corners[3][3];
        for (auto& c : corners) {
            if (!expectKeyword(words, "vertex")) {
                error = failedAt("failed to get 3 vertices for facet", words);
                return false;
            }
            if (!readCorner(words, c, error))
                return false;
        }
        if (!(haveNormal ? builder.addFacet(normal, corners) : builder.addTriangle(corners)))
            ++dropped;
        if (!expectKeyword(words, "endloop")) {
            error = failedAt("failed to find \"endloop\" when expected", words);
            return false;
        }
        if (!expectKeyword(words, "endfacet")) {
            error = failedAt("failed to find \"endfacet\" when expected", words);
            return false;
        }
    }
    // The caller shows the warnings: written here too, they came out twice.
    error = ignoredText(builder, dropped, builder.build());
    if (!leftOver.empty())
        error = error.empty() ? leftOver : error + "; " + leftOver;
    surface->buildBoundaries();
    return true;
}

}  // namespace

template <class T>
bool loadAsciiSTL(const std::string& path, Surface<T>* surface, std::string& error)
{
    bool stlText = false;
    return readAsciiStl(path, surface, error, stlText);
}

namespace {

bool isBlankByte(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// True when the bytes, after a byte-order mark and leading blanks, begin with "solid" in any case.
bool startsWithSolid(const unsigned char* p, std::size_t n)
{
    std::size_t i =
        std::string_view(reinterpret_cast<const char*>(p), n).starts_with(kUtf8ByteOrderMark)
            ? kUtf8ByteOrderMark.size()
            : 0;
    while (i < n && isBlankByte(p[i]))
        ++i;
    static const char kSolid[] = "solid";
    for (std::size_t k = 0; k < 5; ++k, ++i)
        if (i >= n || (p[i] | 0x20) != kSolid[k])
            return false;
    return true;
}

// True when the bytes start with a UTF-16 byte-order mark, or with "solid" (in any case) in
// UTF-16 without one. A binary header holds NUL bytes anywhere; these only as UTF-16 text does.
bool startsAsUtf16Solid(const unsigned char* p, std::size_t n)
{
    if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF)))
        return true;
    static const char kSolid[] = "solid";
    bool little = n >= 10, big = n >= 10;
    for (std::size_t k = 0; k < 5 && (little || big); ++k) {
        little = little && (p[2 * k] | 0x20) == kSolid[k] && p[2 * k + 1] == 0;
        big = big && p[2 * k] == 0 && (p[2 * k + 1] | 0x20) == kSolid[k];
    }
    return little || big;
}

// Whether the four bytes where a binary file has its facet count are text: blanks, printable
// ASCII or bytes of UTF-8 sequences, no NUL and no other control byte.
bool isTextCount(const unsigned char* p)
{
    for (int k = 0; k < 4; ++k)
        if ((p[k] < 0x20 && !isBlankByte(p[k])) || p[k] == 0x7F)
            return false;
    return true;
}

}  // namespace

template <class T>
bool loadSTL(const std::string& path, Surface<T>* surface, std::string& error)
{
    std::uint64_t size = 0;
    unsigned char head[512];
    std::size_t headBytes = 0;
    {
        BinaryFile file;
        std::string reason;
        if (!file.open(path, &reason)) {
            surface->clear();
            error = "failed to open " + printableBytes(path) + " for reading" + reason;
            return false;
        }
        size = file.left();
        headBytes = std::size_t(std::min<std::uint64_t>(size, sizeof head));
        if (!file.read(head, headBytes))
            headBytes = 0;
    }
    const bool counted = size >= kBinaryHeader && headBytes >= kBinaryHeader;
    const std::uint32_t count = counted ? loadU32(head + 80) : 0;
    if (counted && binaryLayoutError(count, size).empty())
        return loadBinarySTL(path, surface, error);
    if (startsWithSolid(head, headBytes)) {
        bool stlText = false;
        if (readAsciiStl(path, surface, error, stlText))
            return true;
        // A binary file whose header happens to start with "solid" fails as text at the first
        // word after its header's line, and its count is binary: then the count that does not
        // match the size is the real reason. Text that read on past its "solid" line, or whose
        // bytes at the count's place are text (a count of at least 151 million facets, which
        // the file is far too small for), is text whatever else it holds (a NUL byte, say).
        if (counted && !stlText && !isTextCount(head + 80))
            error = binaryMismatchText(count, size);
        return false;
    }
    // Too short for binary, or UTF-16 text: the text reader says why it cannot be read.
    if (!counted || startsAsUtf16Solid(head, headBytes))
        return loadAsciiSTL(path, surface, error);
    surface->clear();
    error = binaryMismatchText(count, size);
    return false;
}

template bool loadBinarySTL(const std::string&, Surface<double>*, std::string&);
template bool loadBinarySTL(const std::string&, Surface<float>*, std::string&);
template bool loadAsciiSTL(const std::string&, Surface<double>*, std::string&);
template bool loadAsciiSTL(const std::string&, Surface<float>*, std::string&);
template bool loadSTL(const std::string&, Surface<double>*, std::string&);
template bool loadSTL(const std::string&, Surface<float>*, std::string&);

}  // namespace Vorn
