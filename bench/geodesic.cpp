// Exact surface distances on one thread over the meshes of geodesic_data.h: (a) one source and
// continuing queries to every vertex and to 1,000 surface points; (b) 100 single-pair queries,
// each from a fresh search, with the points of their paths. (c) Short paths on a large surface:
// 100 pairs a few cells apart on the 1M-triangle grid of surface_grid.h, each a fresh search,
// which makes a dense view of its own or is handed one view shared by all.

#include <benchmark/benchmark.h>

#include <algorithm>

#include "geodesic/ShortestSurfaceDistance.h"
#include "geodesic_data.h"
#include "surface/DenseIndex.h"
#include "surface_grid.h"

namespace {

using Search = Vorn::ShortestSurfaceDistance<double>;

// Per-mesh state built once by prepared() and shared by both benchmarks of that mesh.
struct Prepared {
    vmbench::GeodesicSurface g;
    std::vector<Vorn::PointOnSurface<double>> targets;  // every vertex with a triangle, then points
    Vorn::PointOnSurface<double> source;
    std::vector<std::pair<Vorn::PointOnSurface<double>, Vorn::PointOnSurface<double>>> pairs;
};

// Cache keyed by mesh name; operator[] makes an empty slot on the first request, which is then
// filled, and unique_ptr keeps the returned reference valid as other meshes are added.
Prepared& prepared(const std::string& name)
{
    static std::map<std::string, std::unique_ptr<Prepared>> cache;
    auto& slot = cache[name];
    if (!slot) {
        const vmbench::GeodesicCase& c = vmbench::geodesicCase(name);
        slot = std::make_unique<Prepared>();
        // The copy of accepted triangles that buildSurface fills is discarded; queries are placed
        // through c.mesh, whose face indices GeodesicSurface::point maps onto g.t by position.
        vmtools::ObjMesh same;
        vmbench::buildSurface(c.mesh, slot->g, same);
        slot->source = slot->g.point(c.mesh, c.source);
        for (const auto& v : slot->g.v) {
            // A vertex without a half-edge belongs to no triangle, as happens to vertices outside
            // the component largestComponent keeps, so it is no target.
            if (v->second.halfEdge == nullptr)
                continue;
            slot->targets.emplace_back();
            slot->targets.back().setOnVertex(v);
        }
        for (const auto& p : c.points)
            slot->targets.push_back(slot->g.point(c.mesh, p));
        for (const auto& [a, b] : c.pairs)
            slot->pairs.emplace_back(slot->g.point(c.mesh, a), slot->g.point(c.mesh, b));
    }
    return *slot;
}

void oneSource(benchmark::State& state, const std::string& name)
{
    Prepared& p = prepared(name);
    double peak = 0;
    for (auto _ : state) {
        // The live count is read before resetPeak, so the peak is only what this iteration's
        // search added on top; the counter keeps the largest over iterations.
        const long long base = vmbench::HeapCount::live();
        vmbench::HeapCount::resetPeak();
        // One search for all targets: each later distance() continues from the state the earlier
        // ones left.
        Search search(&p.g.s);
        double sum = 0;
        for (const auto& t : p.targets) {
            search.distance(p.source, t);
            sum += search.bestDistance();
        }
        benchmark::DoNotOptimize(sum);
        peak = std::max(peak, vmbench::HeapCount::peakMiBAbove(base));
    }
    state.counters["triangles"] = double(p.g.t.size());
    state.counters["queries"] = double(p.targets.size());
    state.counters["peak_MiB"] = peak;
}

void singlePairs(benchmark::State& state, const std::string& name)
{
    Prepared& p = prepared(name);
    double peak = 0;
    for (auto _ : state) {
        const long long base = vmbench::HeapCount::live();
        vmbench::HeapCount::resetPeak();
        double sum = 0;
        for (const auto& [a, b] : p.pairs) {
            // A new search per pair, so no pair reuses work from the one before.
            Search search(&p.g.s);
            search.distance(a, b);
            sum += search.bestDistance();
        }
        benchmark::DoNotOptimize(sum);
        peak = std::max(peak, vmbench::HeapCount::peakMiBAbove(base));
    }
    // Paths are taken in a second, untimed pass; a pair with no path counts as zero points in both
    // the mean, which divides by all pairs, and no_path.
    std::size_t points = 0, most = 0, failed = 0;
    for (const auto& [a, b] : p.pairs) {
        Search search(&p.g.s);
        search.distance(a, b);
        const std::size_t n = search.found() ? search.path().size() : 0;
        failed += n == 0;
        points += n;
        most = std::max(most, n);
    }
    state.counters["pairs"] = double(p.pairs.size());
    state.counters["peak_MiB"] = peak;
    state.counters["path_points_mean"] = double(points) / double(p.pairs.size());
    state.counters["path_points_max"] = double(most);
    state.counters["no_path"] = double(failed);
}

struct LargeSurface {
    Vorn::Surface<double> s;
    std::shared_ptr<const Vorn::DenseIndex<double>> view;
    std::vector<std::pair<Vorn::PointOnSurface<double>, Vorn::PointOnSurface<double>>> pairs;
};

const LargeSurface& largeSurface()
{
    static const LargeSurface large = [] {
        LargeSurface out;
        benchsurf::buildOurs(out.s);
        // Built once; nearPairs hands this same view to every search when shared is true.
        out.view = std::make_shared<const Vorn::DenseIndex<double>>(out.s);
        std::vector<Vorn::Surface<double>::TriangleIter> t;
        for (auto i = out.s.trisBegin(); i != out.s.trisEnd(); ++i)
            t.push_back(i);
        // Triangle 2 (y * cells + x) is the first of cell (x, y); the target is up to 4 cells
        // away in each direction.
        std::mt19937_64 rng(20261214);
        auto at = [&](unsigned x, unsigned y) {
            Vorn::PointOnSurface<double> p;
            // rng() % 2 picks either of the cell's two triangles: with kCells = 10, cell (3, 2)
            // gives triangle 46 or 47.
            p.setInTriangle(t[2 * (std::size_t(y) * benchsurf::kCells + x) + rng() % 2],
                            Vorn::SVector<3, double>(0.2, 0.3, 0.5), true);
            return p;
        };
        for (int i = 0; i < 100; ++i) {
            // x and y stay in [8, kCells - 9], so a target within 4 either way stays in [4, kCells
            // - 5]; since x is at least 8, subtracting 4 never wraps the unsigned sum: x = 8 with
            // offset 0 gives 4.
            const unsigned x = 8 + unsigned(rng() % (benchsurf::kCells - 16));
            const unsigned y = 8 + unsigned(rng() % (benchsurf::kCells - 16));
            const unsigned tx = x + unsigned(rng() % 9) - 4, ty = y + unsigned(rng() % 9) - 4;
            out.pairs.emplace_back(at(x, y), at(tx, ty));
        }
        return out;
    }();
    return large;
}

void nearPairs(benchmark::State& state, bool shared)
{
    const LargeSurface& large = largeSurface();
    for (auto _ : state) {
        double sum = 0;
        for (const auto& [a, b] : large.pairs) {
            // Both branches build the search per pair, so the two runs differ only in where the
            // dense view comes from.
            Search search = shared ? Search(&large.s, large.view) : Search(&large.s);
            search.distance(a, b);
            sum += search.bestDistance();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["triangles"] = double(large.s.numTriangles());
    state.counters["pairs"] = double(large.pairs.size());
}

// Registers at static initialization, before the benchmark library runs; the bool only carries the
// lambda.
const bool registered = [] {
    vmbench::registerPerMesh("source", oneSource);
    vmbench::registerPerMesh("pairs", singlePairs);
    benchmark::RegisterBenchmark("near/grid1M_own_view", nearPairs, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("near/grid1M_shared_view", nearPairs, true)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
