// Building a 1M-triangle surface by addTriangle (plus buildBoundaries), and walking every vertex
// fan of it, in double and float, and rebuilding its boundary loops. Reports the time per fan
// step and the heap bytes per triangle.

#include <benchmark/benchmark.h>

#include <memory>

#include "surface_grid.h"

namespace {

template <class T>
void BM_SurfaceBuild(benchmark::State& state)
{
    benchsurf::grid();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        const std::uint64_t before = benchsurf::heapBytes();
        auto s = std::make_unique<Vorn::Surface<T>>();
        benchsurf::buildOurs(*s);
        bytes = benchsurf::heapBytes() - before;
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
    }
    state.counters["bytes_per_triangle"] = double(bytes) / double(benchsurf::grid().faces.size());
}

// The walk on the surface built in id order (nodes in memory in the walk's order) and on the
// same surface built in a random order (nodes scattered over the pools).
template <class T, bool shuffled>
void BM_SurfaceFanWalk(benchmark::State& state)
{
    Vorn::Surface<T> s;
    if (shuffled)
        benchsurf::buildOursShuffled(s);
    else
        benchsurf::buildOurs(s);
    std::uint64_t steps = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(benchsurf::walkOurs(s, steps));
    state.counters["per_step"] = benchmark::Counter(
        double(steps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["triangles"] = double(s.numTriangles());
}

// Rebuilding the boundary loops of the finished surface (one loop, its border: 2,832
// half-edges among 1,505,208 edges), as every load and every area cut does.
template <class T>
void BM_BuildBoundaries(benchmark::State& state)
{
    Vorn::Surface<T> s;
    benchsurf::buildOurs(s);
    for (auto _ : state) {
        s.buildBoundaries();
        benchmark::DoNotOptimize(s.numBoundaries());
    }
    state.counters["edges"] = double(s.numEdges());
    state.counters["loops"] = double(s.numBoundaries());
}

BENCHMARK(BM_SurfaceBuild<double>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SurfaceBuild<float>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SurfaceFanWalk<double, false>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SurfaceFanWalk<float, false>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SurfaceFanWalk<double, true>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildBoundaries<double>)->Unit(benchmark::kMillisecond);

}  // namespace
