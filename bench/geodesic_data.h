#pragma once
// Meshes and queries of the geodesic benchmark and its anchor: the largest connected component of
// six real meshes; per mesh one
// source at a random surface point with every vertex and 1,000 random surface points as targets,
// and 100 random source-target pairs. Everything is seeded, so both programs see the same
// queries. Also a count of live heap bytes with its high-water mark (this header replaces the
// global operator new and delete, so each program includes it once).

#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "MeshFile.h"
#include "RealdataDir.h"
#include "loops/PointOnSurface.h"

namespace vmbench {

inline const std::vector<std::string>& geodesicMeshNames()
{
    static const std::vector<std::string> names = {
        "trimesh/fuze.obj",      "trimesh/ico4uv.obj",  "trimesh/featuretype.STL",
        "trimesh/ADIS16480.STL", "trimesh/capsule.obj", "numpy-stl/stl_binary_rear_case.stl"};
    return names;
}

// A surface point by face index (into the triangles the surface accepted) and the weights of
// that face's corners in the mesh file's order.
struct FacePoint {
    std::size_t face = 0;
    std::array<double, 3> w{};
};

struct GeodesicCase {
    vmtools::ObjMesh mesh;                               // only the triangles the surface accepted
    FacePoint source;                                    // of the continuing queries
    std::vector<FacePoint> points;                       // 1,000 random targets
    std::vector<std::pair<FacePoint, FacePoint>> pairs;  // 100 single-pair queries
};

inline FacePoint randomPoint(std::mt19937_64& rng, std::size_t faces)
{
    std::uniform_int_distribution<std::size_t> pick(0, faces - 1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    FacePoint p;
    p.face = pick(rng);
    double a = unit(rng), b = unit(rng);
    if (a + b > 1) {
        a = 1 - a;
        b = 1 - b;
    }
    p.w = {1 - a - b, a, b};
    return p;
}

// Our surface of a mesh, vertices and accepted triangles by index.
struct GeodesicSurface {
    Vorn::Surface<double> s;
    std::vector<Vorn::Surface<double>::VertexIter> v;
    std::vector<Vorn::Surface<double>::TriangleIter> t;

    Vorn::PointOnSurface<double> point(const vmtools::ObjMesh& m, const FacePoint& p) const
    {
        const auto& f = m.triangles[p.face];
        Vorn::SVector<3, double> at(0.0, 0.0, 0.0);
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c)
                at[c] += p.w[k] * m.vertices[f[k]][c];
        Vorn::PointOnSurface<double> out;
        out.setInTriangle(t[p.face], at, false);
        return out;
    }
};

// Builds the surface of the named mesh and keeps in the case only the triangles it accepted.
inline void buildSurface(const vmtools::ObjMesh& in, GeodesicSurface& g, vmtools::ObjMesh& kept)
{
    kept.vertices = in.vertices;
    kept.triangles.clear();
    for (const auto& p : in.vertices)
        g.v.push_back(g.s.addVertex(Vorn::Vertex<double>(p[0], p[1], p[2])));
    for (const auto& f : in.triangles) {
        const auto t = g.s.addTriangle(g.v[f[0]], g.v[f[1]], g.v[f[2]]);
        if (t == g.s.trisEnd())
            continue;
        g.t.push_back(t);
        kept.triangles.push_back(f);
    }
}

// The triangles of the largest connected component (components joined through shared vertices), so
// that every query has a path.
inline vmtools::ObjMesh largestComponent(const vmtools::ObjMesh& m)
{
    std::vector<unsigned> parent(m.vertices.size());
    for (unsigned i = 0; i < parent.size(); ++i)
        parent[i] = i;
    auto root = [&](unsigned x) {
        while (parent[x] != x)
            x = parent[x] = parent[parent[x]];
        return x;
    };
    for (const auto& f : m.triangles)
        for (int k = 1; k < 3; ++k)
            parent[root(f[k])] = root(f[0]);
    std::map<unsigned, std::size_t> size;
    for (const auto& f : m.triangles)
        ++size[root(f[0])];
    unsigned best = 0;
    std::size_t most = 0;
    for (const auto& [r, n] : size)
        if (n > most) {
            most = n;
            best = r;
        }
    vmtools::ObjMesh out;
    out.vertices = m.vertices;
    for (const auto& f : m.triangles)
        if (root(f[0]) == best)
            out.triangles.push_back(f);
    return out;
}

inline const GeodesicCase& geodesicCase(const std::string& name)
{
    static std::map<std::string, std::unique_ptr<GeodesicCase>> cache;
    auto& slot = cache[name];
    if (!slot) {
        vmtools::ObjMesh m;
        std::string error;
        if (!vmtest::readMeshFile((vmtest::realdataDir() / "mesh" / name).string(), m, error))
            throw std::runtime_error(name + ": " + error);
        slot = std::make_unique<GeodesicCase>();
        GeodesicSurface probe;
        buildSurface(largestComponent(m), probe, slot->mesh);
        std::mt19937_64 rng(0x6e0de51c);
        const std::size_t faces = slot->mesh.triangles.size();
        slot->source = randomPoint(rng, faces);
        for (int i = 0; i < 1000; ++i)
            slot->points.push_back(randomPoint(rng, faces));
        for (int i = 0; i < 100; ++i) {
            const FacePoint a = randomPoint(rng, faces);
            slot->pairs.emplace_back(a, randomPoint(rng, faces));
        }
    }
    return *slot;
}

// Registers f once per mesh as prefix/mesh, timed in milliseconds.
inline void registerPerMesh(const std::string& prefix,
                            const std::function<void(benchmark::State&, const std::string&)>& f)
{
    std::vector<std::string> real;
    for (const std::string& name : geodesicMeshNames())
        real.push_back("mesh/" + name);
    vmtest::requireRealFiles("geodesic", real);
    for (const std::string& name : geodesicMeshNames())
        benchmark::RegisterBenchmark((prefix + "/" + name).c_str(), [f, name](benchmark::State& s) {
            f(s, name);
        })->Unit(benchmark::kMillisecond);
}

// Live heap bytes and their high-water mark since the last resetPeak().
struct HeapCount {
    static std::atomic<long long>& live()
    {
        static std::atomic<long long> n{0};
        return n;
    }
    static std::atomic<long long>& peak()
    {
        static std::atomic<long long> n{0};
        return n;
    }
    static void resetPeak() { peak() = live().load(); }
    static double peakMiBAbove(long long base) { return double(peak() - base) / (1024.0 * 1024); }
};

}  // namespace vmbench

// Every allocation carries its size in front of it, so that delete can count it off.
inline void* vmbenchAllocate(std::size_t n)
{
    void* p = std::malloc(n + 16);
    if (p == nullptr)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    const long long now = (vmbench::HeapCount::live() += (long long)n);
    long long seen = vmbench::HeapCount::peak();
    while (now > seen && !vmbench::HeapCount::peak().compare_exchange_weak(seen, now)) {
    }
    return static_cast<char*>(p) + 16;
}

inline void vmbenchRelease(void* p) noexcept
{
    if (p == nullptr)
        return;
    char* base = static_cast<char*>(p) - 16;
    vmbench::HeapCount::live() -= (long long)*reinterpret_cast<std::size_t*>(base);
    std::free(base);
}

void* operator new(std::size_t n)
{
    return vmbenchAllocate(n);
}
void* operator new[](std::size_t n)
{
    return vmbenchAllocate(n);
}
void operator delete(void* p) noexcept
{
    vmbenchRelease(p);
}
void operator delete[](void* p) noexcept
{
    vmbenchRelease(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    vmbenchRelease(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    vmbenchRelease(p);
}
