// Anchors for the surface benchmarks: the same 1M-triangle grid built and walked with OpenMesh
// (add_face, voh_range) and CGAL's Surface_mesh (add_face, halfedges_around_source), beside ours,
// in one run. Prints the times, the time per fan step, the heap bytes per triangle and the
// ratios against the goals: build at most 1.5 times OpenMesh, fan walk at most 3 times.
// Built only with -DVIEWMINT_ANCHORS=ON; OpenMesh and CGAL are installed by scripts/bench-anchors
// and never linked into the product.
#include <benchmark/benchmark.h>

#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "anchor_collector.h"
#include "surface_grid.h"

namespace {

struct OmTraits : OpenMesh::DefaultTraits {
    typedef OpenMesh::Vec3d Point;
};
using OmMesh = OpenMesh::TriMesh_ArrayKernelT<OmTraits>;
using CgalPoint = CGAL::Simple_cartesian<double>::Point_3;
using CgalMesh = CGAL::Surface_mesh<CgalPoint>;

std::map<std::string, double> bytesPerTriangle;

void buildOpenMesh(OmMesh& m)
{
    const benchsurf::Grid& g = benchsurf::grid();
    std::vector<OmMesh::VertexHandle> v;
    v.reserve(g.points.size());
    for (const auto& p : g.points)
        v.push_back(m.add_vertex(OmMesh::Point(p[0], p[1], p[2])));
    for (const auto& f : g.faces)
        m.add_face(v[f[0]], v[f[1]], v[f[2]]);
}

double walkOpenMesh(const OmMesh& m, std::uint64_t& steps)
{
    double sum = 0;
    steps = 0;
    for (auto vh : m.vertices())
        for (auto heh : m.voh_range(vh)) {
            const OmMesh::Point& p = m.point(m.to_vertex_handle(heh));
            sum += p[0] + p[1] + p[2];
            ++steps;
        }
    return sum;
}

void buildCgal(CgalMesh& m)
{
    const benchsurf::Grid& g = benchsurf::grid();
    std::vector<CgalMesh::Vertex_index> v;
    v.reserve(g.points.size());
    for (const auto& p : g.points)
        v.push_back(m.add_vertex(CgalPoint(p[0], p[1], p[2])));
    for (const auto& f : g.faces)
        m.add_face(v[f[0]], v[f[1]], v[f[2]]);
}

double walkCgal(const CgalMesh& m, std::uint64_t& steps)
{
    double sum = 0;
    steps = 0;
    for (auto vd : m.vertices())
        for (auto h : CGAL::halfedges_around_source(vd, m)) {
            const CgalPoint& p = m.point(m.target(h));
            sum += p.x() + p.y() + p.z();
            ++steps;
        }
    return sum;
}

template <class Mesh, class Build>
void runBuild(benchmark::State& state, const char* name, Build build)
{
    benchsurf::grid();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        const std::uint64_t before = benchsurf::heapBytes();
        auto m = std::make_unique<Mesh>();
        build(*m);
        bytes = benchsurf::heapBytes() - before;
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
    bytesPerTriangle[name] = double(bytes) / double(benchsurf::grid().faces.size());
}

template <class Mesh, class Build, class Walk>
void runWalk(benchmark::State& state, Build build, Walk walk)
{
    Mesh m;
    build(m);
    std::uint64_t steps = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(walk(m, steps));
    state.counters["per_step"] = benchmark::Counter(
        double(steps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BuildOurs(benchmark::State& state)
{
    runBuild<Vorn::Surface<double>>(state, "ours",
                                    [](Vorn::Surface<double>& s) { benchsurf::buildOurs(s); });
}
void BM_BuildOpenMesh(benchmark::State& state)
{
    runBuild<OmMesh>(state, "OpenMesh", buildOpenMesh);
}
void BM_BuildCgal(benchmark::State& state)
{
    runBuild<CgalMesh>(state, "CGAL", buildCgal);
}
void BM_WalkOurs(benchmark::State& state)
{
    runWalk<Vorn::Surface<double>>(
        state, [](Vorn::Surface<double>& s) { benchsurf::buildOurs(s); },
        [](const Vorn::Surface<double>& s, std::uint64_t& n) { return benchsurf::walkOurs(s, n); });
}
void BM_WalkOpenMesh(benchmark::State& state)
{
    runWalk<OmMesh>(state, buildOpenMesh, walkOpenMesh);
}
void BM_WalkCgal(benchmark::State& state)
{
    runWalk<CgalMesh>(state, buildCgal, walkCgal);
}

BENCHMARK(BM_BuildOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_BuildOpenMesh)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_BuildCgal)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_WalkOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_WalkOpenMesh)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_WalkCgal)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchanchor::Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    auto& s = collector.seconds;
    std::uint64_t steps = 0;
    {
        Vorn::Surface<double> ours;
        benchsurf::buildOurs(ours);
        benchsurf::walkOurs(ours, steps);
    }
    std::printf("\n%zu triangles, %zu vertices, %llu fan steps per walk\n",
                benchsurf::grid().faces.size(), benchsurf::grid().points.size(),
                (unsigned long long)steps);
    const char* const libs[] = {"ours", "OpenMesh", "CGAL"};
    const char* const builds[] = {"BM_BuildOurs", "BM_BuildOpenMesh", "BM_BuildCgal"};
    const char* const walks[] = {"BM_WalkOurs", "BM_WalkOpenMesh", "BM_WalkCgal"};
    for (int i = 0; i < 3; ++i)
        std::printf("  %-9s build %7.3f s   fan step %6.2f ns   %6.1f bytes per triangle\n",
                    libs[i], s.count(builds[i]) ? s[builds[i]] : 0.0,
                    s.count(walks[i]) ? s[walks[i]] / double(steps) * 1e9 : 0.0,
                    bytesPerTriangle[libs[i]]);
    if (s.count("BM_BuildOurs") && s.count("BM_BuildOpenMesh"))
        std::printf("  build / OpenMesh      %6.2f  (goal <= 1.5)\n",
                    s["BM_BuildOurs"] / s["BM_BuildOpenMesh"]);
    if (s.count("BM_WalkOurs") && s.count("BM_WalkOpenMesh"))
        std::printf("  fan walk / OpenMesh   %6.2f  (goal <= 3)\n",
                    s["BM_WalkOurs"] / s["BM_WalkOpenMesh"]);
    benchmark::Shutdown();
    return 0;
}
