// The crossing check of an area's unpacking (crossingTriangle: a sweep over a base triangle's
// sides) on sound sawtooth outlines of growing size (crossing_records_data.h), every side checked
// to the end, against its anchor in the same program: the search of the sides' boxes through a
// k-d tree that the check made before (crossing_records_anchor.cpp), without an allowance. Items
// are sides; the counters give the exact tests the sweep made (a multiple of n log2 n) and the
// boxes and sides the search looked at.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>

#include "area/TouchingRecords.h"
#include "crossing_records_data.h"

namespace benchsaw {
bool boxSearchCrosses(const std::vector<std::array<double, 4>>& sides, std::uint64_t& work);
}

namespace {

const benchsaw::Records& records(int teeth)
{
    static std::map<int, std::unique_ptr<benchsaw::Records>> built;
    auto& r = built[teeth];
    if (!r) {
        r = std::make_unique<benchsaw::Records>();
        benchsaw::sawtooth(teeth, *r);
    }
    return *r;
}

void sweep(benchmark::State& state)
{
    const benchsaw::Records& r = records(int(state.range(0)));
    std::uint64_t steps = 0;
    for (auto _ : state) {
        const auto found = Vorn::crossingTriangle(r.loops, r.loops.verticesBegin()->first,
                                                  r.loops.vertexCount(), r.edges, &steps);
        if (found)
            state.SkipWithError("a crossing in a sound sawtooth");
    }
    const double n = double(r.edges.size());
    state.SetItemsProcessed(std::int64_t(state.iterations() * r.edges.size()));
    state.counters["sides"] = n;
    state.counters["tests/nlog2n"] = double(steps) / (n * std::log2(n));
}

void boxSearch(benchmark::State& state)
{
    const benchsaw::Records& r = records(int(state.range(0)));
    std::uint64_t work = 0;
    for (auto _ : state) {
        work = 0;
        if (benchsaw::boxSearchCrosses(r.sides, work))
            state.SkipWithError("a crossing in a sound sawtooth");
    }
    const double n = double(r.edges.size());
    state.SetItemsProcessed(std::int64_t(state.iterations() * r.edges.size()));
    state.counters["sides"] = n;
    state.counters["looked/n^2"] = double(work) / (n * n);
}

// 2 * teeth + 3 sides: about 2k, 8k, 32k and 128k (the anchor's search to 32k: it grows as n^2).
BENCHMARK(sweep)->Arg(1000)->Arg(4000)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);
BENCHMARK(boxSearch)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace
