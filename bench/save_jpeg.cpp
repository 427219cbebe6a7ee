// saveJPEG at quality 95 of a 20-megapixel RGB picture, the driver's output step: into memory
// (as TurboJPEG's own benchmark measures) and into a file. With VM_SAVE_JPEG_PPM set, the picture
// is also written there as PPM so that tjbench can be run on the same pixels.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "save_jpeg_picture.h"

namespace {

const Vorn::Image<Vorn::RGB<unsigned char>>& picture()
{
    static const auto img = [] {
        auto p = benchpic::makeJpegPicture();
        if (const char* ppm = std::getenv("VM_SAVE_JPEG_PPM"))
            p.savePPM(ppm);
        return p;
    }();
    return img;
}

void setCounters(benchmark::State& state, std::size_t bytes)
{
    const double pixels = double(picture().pixelCount());
    state.counters["Mpixel/s"] =
        benchmark::Counter(pixels * 1e-6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["jpeg_MB"] = double(bytes) * 1e-6;
}

void BM_SaveJpegQ95Memory(benchmark::State& state)
{
    const auto& img = picture();
    std::vector<unsigned char> out;
    for (auto _ : state) {
        if (!img.saveJPEG(out, 95))
            state.SkipWithError(img.error_.c_str());
        benchmark::DoNotOptimize(out.data());
    }
    setCounters(state, out.size());
}
BENCHMARK(BM_SaveJpegQ95Memory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveJpegQ95File(benchmark::State& state)
{
    const auto& img = picture();
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vm_bench_save_jpeg.jpg";
    for (auto _ : state)
        if (!img.saveJPEG(path, 95))
            state.SkipWithError(img.error_.c_str());
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    setCounters(state, std::size_t(std::ftell(f)));
    std::fclose(f);
    std::remove(path.c_str());
}
BENCHMARK(BM_SaveJpegQ95File)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
