// GenerateView<float> of a 1M-triangle surface with a 4096 x 4096 texture into a 2048 x 2048
// orthographic view, and the 320 x 240 thumbnail of the same surface.

#include <benchmark/benchmark.h>

#include "generate_view_scene.h"

namespace {

void BM_GenerateView(benchmark::State& state)
{
    auto& s = benchview::scene();
    const auto camera = s.camera();
    for (auto _ : state) {
        Vorn::GenerateView<float> view(&s.surface);
        benchmark::DoNotOptimize(view.generate(s.atlas, camera, false));
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(s.surface.numTriangles()));
}
BENCHMARK(BM_GenerateView)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Thumbnail(benchmark::State& state)
{
    auto& s = benchview::scene();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            Vorn::genThumbnail(s.surface, 320, 240, true, benchview::identity()));
}
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
