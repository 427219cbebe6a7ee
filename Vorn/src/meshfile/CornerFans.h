#pragma once
// The fans of the vertices of a triangle list. The triangles at a vertex fall into fans: groups
// joined across the edges they share at the vertex. A vertex of a half-edge surface holds one fan,
// so a point where two or more fans meet only at the point (a pinch: two cones touching at their
// tips) cannot be one vertex: the triangles of its further fans would be refused. The mesh-file
// readers give each further fan a copy of the vertex instead.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace Vorn {

// Corners gathered into fans by joining them, numbered as the caller chooses (3 * triangle + k, or
// a place in a vertex's list); a fan is named by its smallest corner.
class CornerFans {
public:
    // Every one of the corners a fan of its own.
    void reset(std::size_t corners);
    std::uint32_t fanOf(std::uint32_t corner)
    {
        // Path halving: every step makes the walk of later finds shorter.
        while (parent_[corner] != corner) {
            parent_[corner] = parent_[parent_[corner]];
            corner = parent_[corner];
        }
        return corner;
    }
    void join(std::uint32_t a, std::uint32_t b)
    {
        a = fanOf(a);
        b = fanOf(b);
        if (a != b)
            parent_[std::max(a, b)] = std::min(a, b);
    }

private:
    // Per corner, a corner of the same fan, leading to the smallest.
    std::vector<std::uint32_t> parent_;
};

using TriangleCorners = std::array<std::uint32_t, 3>;

// Gives every further fan of a vertex a copy of the vertex: the corners of such a fan are rewritten
// to the copy's index, vertexCount + j for the j-th copy, and the result lists the vertex each copy
// copies, in the copies' order (empty when no vertex is pinched, and then nothing is rewritten).
// The fan of a vertex's first triangle keeps the vertex; copies are numbered vertex after vertex,
// a vertex's further fans in the order of their first triangles. Triangles are joined around a
// vertex across every edge they share, whichever way they run it and however many share it, so
// that only triangles that meet at the vertex alone are told apart. A triangle with a repeated
// corner (no surface takes it) is left out and left as it is. Every index must be below
// vertexCount; a list too long for 32-bit corner numbers is left as it is.
std::vector<std::uint32_t> separateFans(std::span<TriangleCorners> triangles,
                                        std::uint32_t vertexCount);

}  // namespace Vorn
