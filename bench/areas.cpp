// Areas on the 199,712-triangle grid: the area drawn through a closed curve of 2,000 corners
// (located on the grid untimed) followed by its extraction as a surface without atlases, and the
// union and difference of two such areas built untimed.
#include <benchmark/benchmark.h>

#include <cmath>

#include "area/AreaOnSurface.h"
#include "areas_data.h"

namespace {

void areaFromCurve(benchmark::State& state)
{
    const benchareas::Scene& s = benchareas::scene();
    double area = 0;
    std::uint64_t triangles = 0;
    for (auto _ : state) {
        const Vorn::AreaOnSurface<double> a(s.base, s.a.points);
        const Vorn::Surface<double> cut = a.extractSurface(false);
        area = a.area();
        triangles = cut.numTriangles();
        benchmark::DoNotOptimize(triangles);
    }
    state.counters["curve_points"] = double(s.a.points.size() - 1);
    state.counters["triangles"] = double(triangles);
    state.counters["area"] = area;
    state.counters["rel_diff_polygon"] = std::abs(area - s.a.polygonArea) / s.a.polygonArea;
}

// The two steps of areaFromCurve apart: the area alone, and the extraction of a built one.
void areaOnly(benchmark::State& state)
{
    const benchareas::Scene& s = benchareas::scene();
    std::uint64_t interior = 0;
    for (auto _ : state) {
        const Vorn::AreaOnSurface<double> a(s.base, s.a.points);
        interior = a.interior().size();
        benchmark::DoNotOptimize(interior);
    }
    state.counters["interior"] = double(interior);
}

void extractOnly(benchmark::State& state)
{
    const benchareas::Scene& s = benchareas::scene();
    const Vorn::AreaOnSurface<double> a(s.base, s.a.points);
    for (auto _ : state) {
        const Vorn::Surface<double> cut = a.extractSurface(false);
        benchmark::DoNotOptimize(cut.numTriangles());
    }
    state.counters["fragment_triangles"] = double(a.fragmentSurface().numTriangles());
}

BENCHMARK(areaFromCurve)->Unit(benchmark::kMillisecond);
BENCHMARK(areaOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(extractOnly)->Unit(benchmark::kMillisecond);

}  // namespace
