// Anchor for the strip benchmarks: meshoptimizer's meshopt_stripify on the same triangle lists,
// after meshopt_optimizeVertexCache (untimed; its own time is reported apart). Linked with
// strips.cpp so one run prints both. Built only with -DVIEWMINT_ANCHORS=ON; meshoptimizer is
// installed by scripts/bench-anchors and never linked into the product.
#include <benchmark/benchmark.h>

#include <meshoptimizer.h>

#include "strips_data.h"

namespace {

std::vector<unsigned> indices(const vmtools::ObjMesh& mesh)
{
    std::vector<unsigned> out;
    out.reserve(mesh.triangles.size() * 3);
    for (const auto& f : mesh.triangles)
        out.insert(out.end(), f.begin(), f.end());
    return out;
}

void optimizeCache(benchmark::State& state, const vmtools::ObjMesh& mesh)
{
    const std::vector<unsigned> in = indices(mesh);
    std::vector<unsigned> out(in.size());
    for (auto _ : state) {
        meshopt_optimizeVertexCache(out.data(), in.data(), in.size(), mesh.vertices.size());
        benchmark::DoNotOptimize(out.data());
    }
}

void stripify(benchmark::State& state, const vmtools::ObjMesh& mesh)
{
    const std::vector<unsigned> in = indices(mesh);
    std::vector<unsigned> cached(in.size());
    meshopt_optimizeVertexCache(cached.data(), in.data(), in.size(), mesh.vertices.size());
    std::vector<unsigned> out(meshopt_stripifyBound(in.size()));
    std::size_t written = 0;
    for (auto _ : state) {
        written =
            meshopt_stripify(out.data(), cached.data(), cached.size(), mesh.vertices.size(), ~0u);
        benchmark::DoNotOptimize(out.data());
    }
    std::size_t strips = written == 0 ? 0 : 1;
    for (std::size_t k = 0; k < written; ++k)
        strips += out[k] == ~0u ? 1 : 0;
    state.counters["strips"] = double(strips);
    state.counters["tris_per_strip"] = double(mesh.triangles.size()) / double(strips);
}

const int registered = [] {
    static const std::vector<benchstrips::Mesh> all = benchstrips::meshes();
    for (const auto& m : all) {
        benchmark::RegisterBenchmark(("meshopt_optimizeVertexCache/" + m.name).c_str(),
                                     optimizeCache, m.mesh)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("meshopt_stripify/" + m.name).c_str(), stripify, m.mesh)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace
