// zBuffer<double>::setView of the benchmark sphere (about a million triangles) at 5472 x 3648,
// with a pinhole and with a barrel lens, on one thread; the buffer is reused between
// iterations as a caller viewing one surface from several cameras would.
#include <benchmark/benchmark.h>

#include "view/zBuffer.h"
#include "zbuffer_scene.h"

namespace {

const Vorn::Surface<double>& sphere()
{
    static Vorn::Surface<double> s;
    static const bool built = [] {
        benchz::buildSurface(benchz::sphereMesh(), s);
        return true;
    }();
    (void)built;
    return s;
}

void setView(benchmark::State& state, double k1)
{
    const Vorn::Surface<double>& s = sphere();
    const Vorn::CameraModel<double> cam = benchz::camera(k1);
    Vorn::zBuffer<double> z;
    z.surface = &s;
    z.nullTriangle = s.trisEnd();
    std::size_t covered = 0;
    for (auto _ : state) {
        z.setView(cam);
        benchmark::DoNotOptimize(z.ids.pixels());
    }
    for (unsigned id : z.ids)
        covered += id != z.nullId;
    state.counters["triangles"] = double(s.numTriangles());
    state.counters["covered_px"] = double(covered);
}

void BM_setView_pinhole(benchmark::State& state)
{
    setView(state, 0);
}
void BM_setView_barrel(benchmark::State& state)
{
    setView(state, 6.8e-4);
}
BENCHMARK(BM_setView_pinhole)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_setView_barrel)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
