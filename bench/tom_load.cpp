// loadTOM of the scene of save_tom_scene.h, saved once as a JPEG-textured TOM file (1,002,528
// triangles, one atlas with a texture vertex per grid point and a CnrTexVs record per corner,
// eight 4096 x 4096 JPEG images), into an AppSurface<double> as viewmint -3d loads it. Reports
// per load the wall time, the CPU time of the whole process (all threads) and the page faults.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "save_tom_scene.h"
#include "surfacefile/loader/TomLoad.h"
#include "surfacefile/loader/TomSave.h"

namespace {

// The file is written by a child process, so that this one holds neither the scene nor anything
// the save left behind, and starts its first load as viewmint does: with a fresh heap and no
// OpenMP threads yet.
const std::string& tomFile()
{
    static const std::string path = [] {
        const std::string p =
            (std::filesystem::temp_directory_path() / "vm_bench_tom_load.tom").string();
        const pid_t child = fork();
        if (child == 0) {
            std::string error;
            const bool saved =
                Vorn::saveTOM(p, benchtom::scene().surface, 2, 0, nullptr, false, false, error);
            if (!saved)
                std::fprintf(stderr, "saving the benchmark file failed: %s\n", error.c_str());
            std::fflush(stderr);
            _exit(saved ? 0 : 1);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            std::fprintf(stderr, "no benchmark file\n");
        std::atexit([] { std::filesystem::remove(tomFile()); });
        return p;
    }();
    return path;
}

struct Usage {
    double cpu = 0;
    long faults = 0;
    static Usage now()
    {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return {double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                    1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec),
                u.ru_minflt + u.ru_majflt};
    }
};

void loadTom(benchmark::State& state, bool textures)
{
    const std::string& path = tomFile();
    omp_set_num_threads(int(state.range(0)));
    double cpu = 0;
    long faults = 0;
    for (auto _ : state) {
        auto surface = std::make_unique<Vorn::AppSurface<double>>();
        const Usage before = Usage::now();
        std::string error;
        if (!Vorn::loadTOM(path, *surface, error, textures))
            state.SkipWithError(error.c_str());
        const Usage after = Usage::now();
        cpu += after.cpu - before.cpu;
        faults += after.faults - before.faults;
        state.PauseTiming();
        surface.reset();
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["cpu_s"] = cpu / n;
    state.counters["faults"] = double(faults) / n;
}

void BM_LoadTom(benchmark::State& state)
{
    loadTom(state, true);
}
void BM_LoadTomGeometry(benchmark::State& state)
{
    loadTom(state, false);
}

}  // namespace

BENCHMARK(BM_LoadTom)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadTomGeometry)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
