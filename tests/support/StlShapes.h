#pragma once
// Shapes the surface-file tests need: as STL facet lists (normal, then three corners, as float)
// with a binary STL file of them, and as points and triangles with an OBJ file of them.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vmtest {

using StlFacet = std::array<float, 12>;

// A surface as points and triangles of point indices (0-based), with a texture coordinate per
// point.
struct IndexedShape {
    std::vector<std::array<float, 3>> points;
    std::vector<std::array<float, 2>> uv;
    std::vector<std::array<std::uint32_t, 3>> triangles;
};

// A torus of u x v quads (major radius 2) whose tube shrinks to a point at the ring u = 0, as
// one point: the triangles there lose a corner (two corners at the point), so the pinch point
// has two fans, one from each side, that meet only at the point; 2 u v - 2 v triangles over
// (u - 1) v + 1 points, point 0 the pinch. Corners wound outwards; texture coordinates
// (i / u, j / v) at ring i, step j.
inline IndexedShape pinchedTorusShape(int u, int v)
{
    const double pi = std::acos(-1.0);
    IndexedShape s;
    s.points.push_back({2, 0, 0});
    s.uv.push_back({0, 0});
    for (int i = 1; i < u; ++i)
        for (int j = 0; j < v; ++j) {
            const double a = 2 * pi * i / u, b = 2 * pi * j / v;
            const double r = 0.8 * std::sin(pi * i / u);
            const double ring = 2 + r * std::cos(b);
            s.points.push_back(
                {float(ring * std::cos(a)), float(ring * std::sin(a)), float(r * std::sin(b))});
            s.uv.push_back({float(i) / float(u), float(j) / float(v)});
        }
    auto at = [&](int i, int j) {
        return i % u == 0 ? 0u : std::uint32_t(1 + (i % u - 1) * v + j % v);
    };
    auto add = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        if (a != b && b != c && c != a)  // else a side of the pinch point
            s.triangles.push_back({a, b, c});
    };
    for (int i = 0; i < u; ++i)
        for (int j = 0; j < v; ++j) {
            add(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            add(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    return s;
}

// The same torus as STL facets, no normals (zero).
inline std::vector<StlFacet> pinchedTorus(int u, int v)
{
    const IndexedShape s = pinchedTorusShape(u, v);
    std::vector<StlFacet> facets;
    for (const auto& t : s.triangles) {
        StlFacet f{};
        for (int c = 0; c < 3; ++c)
            for (int axis = 0; axis < 3; ++axis)
                f[std::size_t(3 + 3 * c + axis)] = s.points[t[std::size_t(c)]][std::size_t(axis)];
        facets.push_back(f);
    }
    return facets;
}

// The shape as an OBJ file: its points (digits enough to read back as the same floats), with
// texture coordinates when asked (each corner then names the texture vertex of its point's
// number).
inline std::string objFile(const IndexedShape& s, bool withTexture)
{
    std::string text;
    char line[128];
    for (const auto& p : s.points) {
        std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", double(p[0]), double(p[1]),
                      double(p[2]));
        text += line;
    }
    if (withTexture)
        for (const auto& t : s.uv) {
            std::snprintf(line, sizeof line, "vt %.17g %.17g\n", double(t[0]), double(t[1]));
            text += line;
        }
    for (const auto& t : s.triangles) {
        text += "f";
        for (const std::uint32_t i : t)
            text += " " + std::to_string(i + 1) + (withTexture ? "/" + std::to_string(i + 1) : "");
        text += "\n";
    }
    return text;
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
