// CameraModel<double>::project of one point per pixel of a 20-megapixel camera, for two radial
// lenses and a full lens model (radial, tangential, quadratic, skew): time per point on one thread
// and on all processors (the point making is not timed), the worst and 99.9th-percentile distance
// from the pixel each point was made from, and the failures.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>

#include "camera_scene.h"

namespace {

using namespace benchcam;

void BM_Project(benchmark::State& state, Lens lens, bool allThreads)
{
    const Model m = makeModel(lens);
    std::vector<V3> points;
    std::vector<V2> uv;
    std::vector<char> ok;
    ErrorStats stats;
    bool measureErrors = true;
    for (auto _ : state) {
        double seconds = 0;
        for (int y0 = 0; y0 < height; y0 += blockRows) {
            const int y1 = std::min(height, y0 + blockRows);
            makePoints(m, y0, y1, points);
            uv.resize(points.size());
            ok.resize(points.size());
            const long n = long(points.size());
            const auto t0 = std::chrono::steady_clock::now();
            if (allThreads) {
#pragma omp parallel for schedule(static)
                for (long i = 0; i < n; ++i)
                    ok[i] = m.project(points[i], uv[i]);
            } else {
                for (long i = 0; i < n; ++i)
                    ok[i] = m.project(points[i], uv[i]);
            }
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (measureErrors) {
                for (long i = 0; i < n; ++i)
                    stats.add(int(i % width), y0 + int(i / width), ok[i], uv[i]);
            }
        }
        measureErrors = false;
        state.SetIterationTime(seconds);
    }
    const double perIteration = double(width) * height;
    state.counters["ns_per_point"] =
        benchmark::Counter(perIteration * double(state.iterations()) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["worst_px"] = stats.worst;
    state.counters["p999_px"] = stats.percentile(0.999);
    state.counters["failures"] = double(stats.failures);
}

void registerAll()
{
    for (Lens lens : {Lens::Barrel, Lens::Pincushion, Lens::Full}) {
        for (bool all : {false, true}) {
            const std::string name =
                std::string("project/") + lensName(lens) + (all ? "/all_threads" : "/one_thread");
            benchmark::RegisterBenchmark(name.c_str(), BM_Project, lens, all)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
        }
    }
}

const int registered = (registerAll(), 0);

}  // namespace
