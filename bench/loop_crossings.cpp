// The crossing search and the crossing resolution of a loop graph holding two closed wavy curves
// on the 1M-triangle grid (loop_crossings_data.h), at about 10k and 100k edges per curve; the
// scene is built untimed and every resolution runs on the curves drawn afresh outside the timing
// (a copied graph would walk its loops in the copy's memory order, several times slower).
// Items are loop edges, so the rates give the time per edge.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "loop_crossings_data.h"
#include "loops/EdgeCrossing.h"
#include "loops/LoopCleanup.h"

namespace {

const benchcross::Scene& scene(const benchcross::Size& size)
{
    static std::map<std::string, std::unique_ptr<benchcross::Scene>> built;
    auto& s = built[size.name];
    if (!s)
        s = benchcross::makeScene(size.amplitude, size.corners);
    return *s;
}

void findCrossings(benchmark::State& state, const benchcross::Size* size)
{
    const benchcross::Scene& s = scene(*size);
    std::size_t found = 0;
    for (auto _ : state) {
        const auto list = s.loops.findEdgeCrossings(0);
        found = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * s.loops.edgeCount()));
    state.counters["edges"] = double(s.loops.edgeCount());
    state.counters["crossings"] = double(found);
}

void resolveCrossings(benchmark::State& state, const benchcross::Size* size)
{
    const benchcross::Scene& s = scene(*size);
    unsigned found = 0;
    std::uint64_t degree4 = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Vorn::LoopsOnSurface<double> loops;
        benchcross::drawCurves(s.surface, size->amplitude, size->corners, loops);
        state.ResumeTiming();
        found = loops.resolveCrossings(true, 0.0);
        state.PauseTiming();
        degree4 = vmtools::crossingVertices(loops);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * s.loops.edgeCount()));
    state.counters["edges"] = double(s.loops.edgeCount());
    state.counters["crossings"] = double(found);
    state.counters["degree4"] = double(degree4);
}

const int registered = [] {
    for (const auto& size : benchcross::sizes()) {
        benchmark::RegisterBenchmark((std::string("findEdgeCrossings/") + size.name).c_str(),
                                     findCrossings, &size)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("resolveCrossings/") + size.name).c_str(),
                                     resolveCrossings, &size)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace
