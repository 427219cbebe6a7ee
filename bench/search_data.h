/*
 * Builds and caches, per mesh name, the mesh and the three query sets that both the search
 * benchmark and its anchor run on. searchMesh either reads a file under the real-data directory or
 * generates the bumpy sphere. searchQueries derives the points and rays from that mesh's bounding
 * box and triangles using a fixed seed. registerPerMesh checks that the real files exist and then
 * registers one benchmark per name. Each cache is a function-local static map, so a process builds
 * each mesh and each query set once, on first use, and later calls return the same object.
 */
#pragma once
// Meshes and queries of the search benchmark and its anchor: four real meshes and a bumpy
// sphere of 1.3 million triangles; per mesh 100,000 points uniform in the bounding box, 100,000
// within 1 % of the diagonal from the surface, and 100,000 rays from points in the box in random
// directions (unit length). Everything is seeded, so both programs see the same queries.

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "MeshFile.h"
#include "RealdataDir.h"

namespace vmbench {

using P3 = std::array<double, 3>;

struct SearchQueries {
    std::vector<P3> uniform;
    std::vector<P3> near;
    std::vector<std::pair<P3, P3>> rays;  // origin, unit direction
};

// Count of each of the three query kinds per mesh, so every mesh gets 300,000 queries in all.
inline constexpr std::size_t kQueries = 100000;

// Names of the meshes; "sphere" is generated, the others are read under realdata/mesh.
inline const std::vector<std::string>& searchMeshNames()
{
    // The list order is the order in which benchmarks are registered for each prefix.
    static const std::vector<std::string> names = {
        "trimesh/capsule.obj", "numpy-stl/stl_binary_rear_case.stl", "trimesh/ADIS16480.STL",
        "trimesh/featuretype.STL", "sphere"};
    return names;
}

// An icosahedron subdivided `levels` times onto the unit sphere, with seeded Gaussian bumps.
inline vmtools::ObjMesh bumpySphere(int levels)
{
    // g is the golden ratio; the twelve points (±1, ±g, 0) in their three cyclic arrangements are
    // an icosahedron's vertices, which are normalised onto the unit sphere below.
    const double g = (1 + std::sqrt(5.0)) / 2;
    vmtools::ObjMesh m;
    m.vertices = {{-1, g, 0},  {1, g, 0},  {-1, -g, 0}, {1, -g, 0}, {0, -1, g},  {0, 1, g},
                  {0, -1, -g}, {0, 1, -g}, {g, 0, -1},  {g, 0, 1},  {-g, 0, -1}, {-g, 0, 1}};
    m.triangles = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                   {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                   {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                   {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    auto normalise = [](P3 p) {
        const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        return P3{p[0] / l, p[1] / l, p[2] / l};
    };
    for (auto& p : m.vertices)
        p = normalise(p);
    // Each level splits every triangle into four using its edge midpoints, pushed back onto the
    // sphere. With 8 levels that gives 20 * 4^8 = 1,310,720 triangles and 10 * 4^8 + 2 = 655,362
    // vertices.
    for (int level = 0; level < levels; ++level) {
        // Maps an undirected edge, keyed as (min, max), to its midpoint's index. The two triangles
        // that share an edge therefore reuse one vertex instead of creating two, which keeps the
        // subdivided mesh connected.
        std::map<std::pair<unsigned, unsigned>, unsigned> middle;
        auto mid = [&](unsigned a, unsigned b) {
            const auto key = std::minmax(a, b);
            const auto it = middle.find(key);
            if (it != middle.end())
                return it->second;
            const P3& p = m.vertices[a];
            const P3& q = m.vertices[b];
            m.vertices.push_back(normalise({p[0] + q[0], p[1] + q[1], p[2] + q[2]}));
            return middle[key] = unsigned(m.vertices.size() - 1);
        };
        std::vector<std::array<unsigned, 3>> next;
        next.reserve(m.triangles.size() * 4);
        for (const auto& t : m.triangles) {
            const unsigned ab = mid(t[0], t[1]), bc = mid(t[1], t[2]), ca = mid(t[2], t[0]);
            // Every child triangle lists its corners in the same rotational order as its parent,
            // so the winding is kept across levels.
            next.push_back({t[0], ab, ca});
            next.push_back({t[1], bc, ab});
            next.push_back({t[2], ca, bc});
            next.push_back({ab, bc, ca});
        }
        m.triangles.swap(next);
    }
    // 24 bumps, each a random unit centre and a height in [-0.15, 0.15]. Every vertex's radius
    // becomes 1 + sum of h * exp(-d²/0.02). At a bump's centre (d² = 0) the radius gains the full
    // h; at d² = 0.02 it gains h / e.
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<std::pair<P3, double>> bumps;
    for (int i = 0; i < 24; ++i)
        bumps.push_back({normalise({u(rng), u(rng), u(rng)}), 0.15 * u(rng)});
    for (auto& p : m.vertices) {
        double r = 1;
        for (const auto& [c, h] : bumps) {
            const double d2 = (p[0] - c[0]) * (p[0] - c[0]) + (p[1] - c[1]) * (p[1] - c[1]) +
                              (p[2] - c[2]) * (p[2] - c[2]);
            r += h * std::exp(-d2 / 0.02);
        }
        p = {p[0] * r, p[1] * r, p[2] * r};
    }
    return m;
}

inline const vmtools::ObjMesh& searchMesh(const std::string& name)
{
    static std::map<std::string, std::unique_ptr<vmtools::ObjMesh>> cache;
    auto& slot = cache[name];
    // On a failed read the error text is thrown as std::runtime_error.
    if (!slot) {
        slot = std::make_unique<vmtools::ObjMesh>();
        if (name == "sphere") {
            *slot = bumpySphere(8);
        } else {
            std::string error;
            const std::string path = (vmtest::realdataDir() / "mesh" / name).string();
            if (!vmtest::readMeshFile(path, *slot, error))
                throw std::runtime_error(error);
        }
    }
    return *slot;
}

inline const SearchQueries& searchQueries(const std::string& name)
{
    static std::map<std::string, std::unique_ptr<SearchQueries>> cache;
    auto& slot = cache[name];
    if (slot)
        return *slot;
    slot = std::make_unique<SearchQueries>();
    const vmtools::ObjMesh& m = searchMesh(name);
    // Axis-aligned bounding box of the vertices; it starts from the first vertex, so the mesh must
    // have at least one vertex.
    P3 lo = m.vertices.front(), hi = lo;
    for (const P3& p : m.vertices)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    const double diagonal =
        std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                  (hi[2] - lo[2]) * (hi[2] - lo[2]));
    // A fresh generator with a fixed seed per call, so each mesh's queries are identical in every
    // run and in both programs, whatever order the meshes are requested in.
    std::mt19937_64 rng(2026);
    std::uniform_real_distribution<double> unit(0, 1);
    auto inBox = [&] {
        P3 p;
        for (int a = 0; a < 3; ++a)
            p[a] = lo[a] + unit(rng) * (hi[a] - lo[a]);
        return p;
    };
    // Normalising three independent standard normals gives a direction uniformly distributed over
    // the unit sphere.
    auto direction = [&] {
        std::normal_distribution<double> n;
        P3 d{n(rng), n(rng), n(rng)};
        const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        return P3{d[0] / l, d[1] / l, d[2] / l};
    };
    // Picks a triangle uniformly by index, not by area; this needs at least one triangle, since
    // size() - 1 is the upper bound.
    std::uniform_int_distribution<std::size_t> pick(0, m.triangles.size() - 1);
    // Each round draws, in fixed order, a uniform point, then a near point, then a ray. Changing
    // how any one kind is drawn shifts the random values of all the others.
    for (std::size_t i = 0; i < kQueries; ++i) {
        slot->uniform.push_back(inBox());
        const auto& t = m.triangles[pick(rng)];
        double b0 = unit(rng), b1 = unit(rng);
        // Folds (b0, b1) back into the triangle so that the point stays uniform over it; for
        // example (0.7, 0.6) becomes (0.3, 0.4).
        if (b0 + b1 > 1) {
            b0 = 1 - b0;
            b1 = 1 - b1;
        }
        const P3 d = direction();
        // The near point sits at a random distance of up to 1 % of the box diagonal from its
        // surface sample, in a random direction.
        const double off = 0.01 * diagonal * unit(rng);
        P3 p;
        for (int a = 0; a < 3; ++a)
            p[a] = m.vertices[t[0]][a] + b0 * (m.vertices[t[1]][a] - m.vertices[t[0]][a]) +
                   b1 * (m.vertices[t[2]][a] - m.vertices[t[0]][a]) + off * d[a];
        slot->near.push_back(p);
        slot->rays.push_back({inBox(), direction()});
    }
    return *slot;
}

// Registers one benchmark per mesh as "prefix/mesh", each calling f with the mesh name.
inline void registerPerMesh(const std::string& prefix,
                            const std::function<void(benchmark::State&, const std::string&)>& f)
{
    // Checks only the read meshes, as "mesh/<name>" paths, before anything is registered; the
    // generated sphere needs no file.
    std::vector<std::string> real;
    for (const std::string& name : searchMeshNames())
        if (name != "sphere")
            real.push_back("mesh/" + name);
    vmtest::requireRealFiles("search", real);
    for (const std::string& name : searchMeshNames())
        benchmark::RegisterBenchmark((prefix + "/" + name).c_str(), [f, name](benchmark::State& s) {
            f(s, name);
        })->Unit(benchmark::kMillisecond);
}

}  // namespace vmbench
