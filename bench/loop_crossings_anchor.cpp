// Anchor for the crossing benchmarks: CGAL's compute_intersection_points (the sweep, with the
// exact-constructions kernel) on the same 2-D segments as the loop edges. Linked with
// loop_crossings.cpp so one run prints both. Built only with -DVIEWMINT_ANCHORS=ON; CGAL is
// installed by scripts/bench-anchors and never linked into the product.
#include <benchmark/benchmark.h>

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Sweep_line_2_algorithms.h>

#include <iterator>
#include <map>
#include <string>

#include "loop_crossings_data.h"

namespace {

using Kernel = CGAL::Exact_predicates_exact_constructions_kernel;
using Segment = Kernel::Segment_2;
using Point = Kernel::Point_2;

const std::vector<Segment>& segments(const benchcross::Size& size)
{
    static std::map<std::string, std::vector<Segment>> built;
    auto& out = built[size.name];
    if (out.empty()) {
        const auto s = benchcross::makeScene(size.amplitude, size.corners);
        for (const auto& g : s->segments)
            out.emplace_back(Point(g[0], g[1]), Point(g[2], g[3]));
    }
    return out;
}

void sweep(benchmark::State& state, const benchcross::Size* size)
{
    const std::vector<Segment>& segs = segments(*size);
    std::size_t found = 0;
    for (auto _ : state) {
        std::vector<Point> points;
        CGAL::compute_intersection_points(segs.begin(), segs.end(), std::back_inserter(points),
                                          false);
        found = points.size();
        benchmark::DoNotOptimize(points.data());
    }
    state.SetItemsProcessed(std::int64_t(state.iterations() * segs.size()));
    state.counters["edges"] = double(segs.size());
    state.counters["crossings"] = double(found);
}

const int registered = [] {
    for (const auto& size : benchcross::sizes())
        benchmark::RegisterBenchmark(
            (std::string("CGAL_compute_intersection_points/") + size.name).c_str(), sweep, &size)
            ->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace
