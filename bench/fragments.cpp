// Surface fragments of the 1M-triangle grid cut along a wavy closed curve (about 20k cut
// triangles), and unpacking the curve's packed loop set onto the grid; times per cut triangle.
#include <benchmark/benchmark.h>

#include "area/fragments/SurfaceFragments.h"
#include "fragments_data.h"
#include "loops/PackedLoops.h"

namespace {

void fragmentsBuild(benchmark::State& state)
{
    const benchfrag::Scene& s = benchfrag::scene();
    // Taken once outside the timing and passed as the only entry of the loop list on every build.
    const auto inside = s.loops.counterClockwiseLoop();
    // Counted once, untimed; the per-cut-triangle counter divides each iteration's time by this
    // number.
    const double cut = double(benchfrag::cutTriangles(s).size());
    std::uint64_t triangles = 0;
    for (auto _ : state) {
        const Vorn::SurfaceFragments<double> f(&s.base, &s.loops, {inside});
        // Holds the last iteration's count, which is reported after the loop; every iteration
        // builds from the same inputs.
        triangles = f.surface().numTriangles();
        benchmark::DoNotOptimize(triangles);
    }
    state.counters["cut_triangles"] = cut;
    state.counters["fragment_triangles"] = double(triangles);
    // An iteration-invariant rate, inverted, gives seconds per cut triangle: 20,000 cut triangles
    // at 10 ms per iteration report 0.5 microseconds.
    state.counters["per_cut_triangle"] = benchmark::Counter(
        cut, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void unpackLoopSet(benchmark::State& state)
{
    const benchfrag::Scene& s = benchfrag::scene();
    // Packed once outside the timing, so each iteration times only the unpacking onto the base
    // surface.
    const Vorn::ConnectedPackedLoops<float> packed(s.loops);
    const double cut = double(benchfrag::cutTriangles(s).size());
    for (auto _ : state) {
        const Vorn::LoopsOnSurface<double> loops = packed.unpack(s.base);
        benchmark::DoNotOptimize(loops.edgeCount());
    }
    state.counters["loop_edges"] = double(packed.edges.size());
    state.counters["per_cut_triangle"] = benchmark::Counter(
        cut, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(fragmentsBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(unpackLoopSet)->Unit(benchmark::kMillisecond);

}  // namespace
