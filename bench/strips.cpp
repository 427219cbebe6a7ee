// buildTriangleStrips on the 1M-triangle grid and a real mesh; the surface is built untimed.
// Counters: the strips found and the triangles per strip.
#include <benchmark/benchmark.h>

#include "area/TriangleStrips.h"
#include "strips_data.h"

namespace {

void stripsOurs(benchmark::State& state, const vmtools::ObjMesh& mesh)
{
    Vorn::Surface<double> s;
    std::vector<Vorn::Surface<double>::VertexIter> v;
    for (const auto& p : mesh.vertices)
        v.push_back(s.addVertex(Vorn::Vertex<double>(p[0], p[1], p[2])));
    for (const auto& f : mesh.triangles)
        s.addTriangle(v[f[0]], v[f[1]], v[f[2]]);
    s.buildBoundaries();
    std::vector<Vorn::TriangleStrip<double>> strips;
    for (auto _ : state) {
        Vorn::buildTriangleStrips(s, strips);
        benchmark::DoNotOptimize(strips.data());
    }
    state.counters["strips"] = double(strips.size());
    state.counters["tris_per_strip"] = double(s.numTriangles()) / double(strips.size());
}

const int registered = [] {
    static const std::vector<benchstrips::Mesh> all = benchstrips::meshes();
    for (const auto& m : all)
        benchmark::RegisterBenchmark(("buildTriangleStrips/" + m.name).c_str(), stripsOurs, m.mesh)
            ->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace
