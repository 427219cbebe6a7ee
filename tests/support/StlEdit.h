#pragma once
// STL files edited in place as other programs get them wrong: stored normals negated, a corner
// coordinate replaced by a value that is not a number. Binary files as bytes (80-byte header,
// count, 50 bytes a facet), ASCII files as text, one "facet normal" or "vertex" line each.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "Bytes.h"

namespace vmtest {

// Facets of a binary STL whose size matches its count; 0 otherwise.
inline std::uint32_t binaryStlFacets(const Bytes& b)
{
    if (b.size() < 84)
        return 0;
    const std::uint32_t n = b[80] | b[81] << 8 | b[82] << 16 | std::uint32_t(b[83]) << 24;
    return b.size() == 84 + 50 * std::uint64_t(n) ? n : 0;
}

// Negates the normal of every facet whose index is a multiple of every (1: all of them), by
// flipping the sign bits of its three floats.
inline Bytes negateBinaryNormals(Bytes b, std::uint32_t every)
{
    const std::uint32_t n = binaryStlFacets(b);
    for (std::uint32_t f = 0; f < n; f += every)
        for (int k = 0; k < 3; ++k)
            b[84 + 50 * std::size_t(f) + 4 * std::size_t(k) + 3] ^= 0x80;
    return b;
}

// Sets x of the first corner of facet f to the float with these bits.
inline Bytes setBinaryCornerX(Bytes b, std::uint32_t f, std::uint32_t bits)
{
    for (int k = 0; k < 4; ++k)
        b[84 + 50 * std::size_t(f) + 12 + std::size_t(k)] = (unsigned char)(bits >> (8 * k));
    return b;
}

// A real written as text with its sign changed.
inline std::string negatedReal(const std::string& w)
{
    return w.empty() ? w : w[0] == '-' ? w.substr(1) : w[0] == '+' ? "-" + w.substr(1) : "-" + w;
}

// Negates the normal of every facet whose index is a multiple of every in an ASCII STL whose
// "facet normal x y z" stand alone on their lines.
inline std::string negateAsciiNormals(const std::string& text, std::size_t every)
{
    std::istringstream in(text);
    std::string out;
    std::size_t facet = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string facetWord, normalWord, x, y, z;
        if (words >> facetWord >> normalWord >> x >> y >> z && facetWord == "facet" &&
            normalWord == "normal") {
            if (facet % every == 0)
                line = "facet normal " + negatedReal(x) + " " + negatedReal(y) + " " +
                       negatedReal(z) + (line.back() == '\r' ? "\r" : "");
            ++facet;
        }
        out += line + "\n";
    }
    return out;
}

// Replaces x of the n-th "vertex x y z" line (counted from 0) by word.
inline std::string setAsciiVertexX(const std::string& text, std::size_t n, const std::string& word)
{
    std::istringstream in(text);
    std::string out;
    std::size_t vertex = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string keyword, x, y, z;
        if (words >> keyword >> x >> y >> z && keyword == "vertex") {
            if (vertex == n)
                line = "vertex " + word + " " + y + " " + z + (line.back() == '\r' ? "\r" : "");
            ++vertex;
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace vmtest
