// saveTOM of the scene of save_tom_scene.h as JPEG-textured TOM file on 8 threads: the eight
// images encoded in parallel at quality 85, vertices, triangles and atlas records compressed.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "save_tom_scene.h"
#include "surfacefile/loader/TomSave.h"

namespace {

void BM_SaveTom(benchmark::State& state)
{
    benchtom::Scene& s = benchtom::scene();
    const std::string path =
        (std::filesystem::temp_directory_path() / "vm_bench_save_tom.tom").string();
    omp_set_num_threads(int(state.range(0)));
    std::string error;
    for (auto _ : state) {
        if (!Vorn::saveTOM(path, s.surface, 2, 0, nullptr, false, false, error))
            state.SkipWithError(error.c_str());
    }
    state.counters["file_MB"] = double(std::filesystem::file_size(path)) * 1e-6;
    std::filesystem::remove(path);
}
BENCHMARK(BM_SaveTom)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
