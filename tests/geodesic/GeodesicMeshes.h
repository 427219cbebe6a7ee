#pragma once
// Surfaces with known shortest distances for the geodesic tests (flat grids, an open cylinder,
// a cube, a regular tetrahedron), and points placed on them by position.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "../search/SearchMeshes.h"
#include "loops/PointOnSurface.h"
#include "surface/Triangle.h"

namespace vmtest {

// Relative tolerance of an exact answer in each precision.
template <class T>
constexpr double exactTolerance()
{
    return sizeof(T) == sizeof(double) ? 1e-12 : 2e-5;
}

// A flat nx x ny grid of dx x dy cells in the plane z = 0, each cell split along alternating
// diagonals, then turned about an oblique axis so that no coordinate plane is special.
inline vmtools::ObjMesh flatGrid(int nx, int ny, double dx, double dy)
{
    vmtools::ObjMesh m;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
            m.vertices.push_back({i * dx, j * dy, 0.0});
    auto id = [&](int i, int j) { return unsigned(j * (nx + 1) + i); };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            if ((i + j) % 2 == 0) {
                m.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
                m.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
            } else {
                m.triangles.push_back({id(i, j), id(i + 1, j), id(i, j + 1)});
                m.triangles.push_back({id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)});
            }
        }
    return m;
}

// Rotation of the flat grids: 0.3 rad about the axis (1, 2, 3) / |(1, 2, 3)|.
inline std::array<double, 3> tilt(const std::array<double, 3>& p)
{
    const double n = std::sqrt(14.0);
    const double k[3] = {1 / n, 2 / n, 3 / n};
    const double c = std::cos(0.3), s = std::sin(0.3);
    const double d = k[0] * p[0] + k[1] * p[1] + k[2] * p[2];
    const double x[3] = {k[1] * p[2] - k[2] * p[1], k[2] * p[0] - k[0] * p[2],
                         k[0] * p[1] - k[1] * p[0]};
    std::array<double, 3> r{};
    for (int i = 0; i < 3; ++i)
        r[i] = p[i] * c + x[i] * s + k[i] * d * (1 - c);
    return r;
}

inline vmtools::ObjMesh tilted(vmtools::ObjMesh m)
{
    for (auto& v : m.vertices)
        v = tilt(v);
    return m;
}

// The side of a prism over a regular n-gon of circumradius r, m rings of height h each; open at
// both ends. Vertex (i, j) is i around, j up.
inline vmtools::ObjMesh openCylinder(int n, int m, double r, double h)
{
    vmtools::ObjMesh mesh;
    for (int j = 0; j <= m; ++j)
        for (int i = 0; i < n; ++i) {
            const double a = 2 * M_PI * i / n;
            mesh.vertices.push_back({r * std::cos(a), r * std::sin(a), j * h});
        }
    auto id = [&](int i, int j) { return unsigned(j * n + (i % n)); };
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i) {
            mesh.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            mesh.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    return mesh;
}

// The unit cube [0, 1]^3, each face split into k x k cells of two triangles, facing outwards.
inline vmtools::ObjMesh unitCube(int k)
{
    vmtools::ObjMesh m;
    std::map<std::array<int, 3>, unsigned> index;
    auto vertex = [&](std::array<int, 3> g) {
        const auto [it, added] = index.emplace(g, unsigned(m.vertices.size()));
        if (added)
            m.vertices.push_back({double(g[0]) / k, double(g[1]) / k, double(g[2]) / k});
        return it->second;
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int high = 0; high < 2; ++high) {
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            for (int a = 0; a < k; ++a)
                for (int b = 0; b < k; ++b) {
                    auto g = [&](int da, int db) {
                        std::array<int, 3> p{};
                        p[axis] = high * k;
                        p[u] = a + da;
                        p[v] = b + db;
                        return vertex(p);
                    };
                    std::array<unsigned, 4> q = {g(0, 0), g(1, 0), g(1, 1), g(0, 1)};
                    if (high == 0)
                        q = {q[0], q[3], q[2], q[1]};
                    m.triangles.push_back({q[0], q[1], q[2]});
                    m.triangles.push_back({q[0], q[2], q[3]});
                }
        }
    return m;
}

// A regular tetrahedron of edge length 1.
inline vmtools::ObjMesh regularTetrahedron()
{
    vmtools::ObjMesh m;
    const double s = 1 / std::sqrt(8.0);
    m.vertices = {{s, s, s}, {s, -s, -s}, {-s, s, -s}, {-s, -s, s}};
    m.triangles = {{0, 1, 2}, {0, 3, 1}, {0, 2, 3}, {1, 3, 2}};
    return m;
}

// An n x n grid of unit cells with every vertex moved by up to 0.3 in x and y and up to 1 in z,
// each cell split along a random diagonal; a 64-bit linear congruential generator makes it the
// same everywhere.
inline vmtools::ObjMesh bumpyGrid(int n, unsigned seed)
{
    std::uint64_t state = seed * 2654435761ull + 1;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) / 9007199254740992.0 * 2 - 1;
    };
    vmtools::ObjMesh m;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double x = i + 0.3 * next();
            const double y = j + 0.3 * next();
            m.vertices.push_back({x, y, next()});
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const unsigned a = unsigned(j * (n + 1) + i), b = a + 1, c = a + n + 2, d = a + n + 1;
            if (next() > 0) {
                m.triangles.push_back({a, b, c});
                m.triangles.push_back({a, c, d});
            } else {
                m.triangles.push_back({a, b, d});
                m.triangles.push_back({b, c, d});
            }
        }
    return m;
}

// The point of the surface at position p: in (or on the border of) the triangle whose plane
// passes closest to p among those whose weights are all non-negative.
template <class T>
Vorn::PointOnSurface<T> pointAt(const BuiltSurface<T>& b, const std::array<double, 3>& p)
{
    using V = Vorn::SVector<3, T>;
    const V q{T(p[0]), T(p[1]), T(p[2])};
    Vorn::PointOnSurface<T> out;
    double best = 1e30;
    for (const auto& t : b.t) {
        const V w = t->second.barycentric(q);
        if (w[0] < -1e-6 || w[1] < -1e-6 || w[2] < -1e-6)
            continue;
        const V at = t->second.pointAt(w);
        const double d =
            std::hypot(double(at[0] - q[0]), double(at[1] - q[1]), double(at[2] - q[2]));
        if (d < best) {
            best = d;
            out.setInTriangle(t, q, false);
        }
    }
    const double scale = 1 + std::max({std::abs(p[0]), std::abs(p[1]), std::abs(p[2])});
    EXPECT_LT(best, 1e-5 * scale) << "no triangle at " << p[0] << " " << p[1] << " " << p[2];
    return out;
}

template <class T>
Vorn::PointOnSurface<T> vertexPoint(const BuiltSurface<T>& b, unsigned i)
{
    Vorn::PointOnSurface<T> p;
    p.setOnVertex(b.v[i]);
    return p;
}

}  // namespace vmtest
