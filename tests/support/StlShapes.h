#pragma once
// Facet lists of shapes the STL tests need (normal, then three corners, as float) and a binary
// STL file of them.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vmtest {

using StlFacet = std::array<float, 12>;

// A torus of u x v quads (major radius 2) whose tube shrinks to a point at the ring u = 0: the
// facets there lose a corner (two corners at the point), so the pinch point has two fans, one
// from each side, that meet only at the point; 2 u v - 2 v facets. Corners wound outwards, no
// normals (zero).
inline std::vector<StlFacet> pinchedTorus(int u, int v)
{
    const double pi = std::acos(-1.0);
    std::vector<std::array<float, 3>> p(std::size_t(u * v));
    for (int i = 0; i < u; ++i)
        for (int j = 0; j < v; ++j) {
            const double a = 2 * pi * i / u, b = 2 * pi * j / v;
            const double r = i == 0 ? 0 : 0.8 * std::sin(pi * i / u);
            const double ring = 2 + r * std::cos(b);
            p[std::size_t(i * v + j)] = {float(ring * std::cos(a)), float(ring * std::sin(a)),
                                         float(r * std::sin(b))};
        }
    auto at = [&](int i, int j) { return p[std::size_t((i % u) * v + j % v)]; };
    std::vector<StlFacet> facets;
    auto add = [&](const std::array<float, 3>& a, const std::array<float, 3>& b,
                   const std::array<float, 3>& c) {
        if (a == b || b == c || c == a)
            return;  // a side of the pinch point
        facets.push_back({0, 0, 0, a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]});
    };
    for (int i = 0; i < u; ++i)
        for (int j = 0; j < v; ++j) {
            add(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            add(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    return facets;
}

// The cube [0, size]^3 as 12 facets wound outwards, no normals.
inline std::vector<StlFacet> cube(float size)
{
    const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                             {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
    auto corner = [size](int k, int axis) { return (k >> (2 - axis) & 1) != 0 ? size : 0.0f; };
    std::vector<StlFacet> facets;
    for (const auto& f : faces)
        for (const auto& t : {std::array<int, 3>{f[0], f[1], f[2]}, {f[0], f[2], f[3]}}) {
            StlFacet facet{};
            for (int c = 0; c < 3; ++c)
                for (int axis = 0; axis < 3; ++axis)
                    facet[std::size_t(3 + 3 * c + axis)] = corner(t[std::size_t(c)], axis);
            facets.push_back(facet);
        }
    return facets;
}

// The bytes of a binary STL file of the facets (little-endian, as the machines we run on).
inline std::string binaryStlFile(const std::vector<StlFacet>& facets)
{
    std::string bytes(80, '\0');
    const std::uint32_t count = std::uint32_t(facets.size());
    bytes.append(reinterpret_cast<const char*>(&count), 4);
    for (const StlFacet& f : facets) {
        bytes.append(reinterpret_cast<const char*>(f.data()), 48);
        bytes.append(2, '\0');
    }
    return bytes;
}

}  // namespace vmtest
