// The per-image filters on a 20-megapixel 16-bit RGB picture: unsharp mask (sigma 2.5,
// amount 1.25, the helix profile) into a new image and in place, the Gaussian blur alone, and
// the contrast stretch with and without a mask; each on one thread and on all processors, the
// unsharp mask also per vector path.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <iostream>
#include <streambuf>
#include <string>

#include "app/Contrast.h"
#include "filters_picture.h"
#include "image/GaussianBlur.h"

namespace {

using benchpic::Pixel;
using Vorn::Image;

const Image<Pixel>& picture()
{
    static const Image<Pixel> pic = benchpic::makePicture();
    return pic;
}

const Image<float>& lumPicture()
{
    static const Image<float> lum = benchpic::luminance(picture());
    return lum;
}

// The pixels the subject covers: an ellipse filling most of the frame.
const Image<unsigned char>& subjectMask()
{
    static const Image<unsigned char> mask = [] {
        Image<unsigned char> m(picture().window_);
        const double cx = m.width() / 2.0, cy = m.height() / 2.0;
        for (int y = 0; y < m.height(); ++y)
            for (int x = 0; x < m.width(); ++x) {
                const double u = (x - cx) / (0.4 * m.width()), v = (y - cy) / (0.45 * m.height());
                m.pixel(x, y) = u * u + v * v < 1 ? 255 : 0;
            }
        return m;
    }();
    return mask;
}

// Arg 0: threads, 0 for all processors.
int setThreads(benchmark::State& state)
{
    const int threads = state.range(0) == 0 ? omp_get_num_procs() : int(state.range(0));
    omp_set_num_threads(threads);
    return threads;
}

// Arg 1 where given: the vector path (Vorn::FilterPath), capped at what the processor has.
std::string setPath(benchmark::State& state)
{
    const auto paths = Vorn::availableFilterPaths();
    Vorn::FilterPath path = paths.back();
    if (state.range(1) >= 0)
        path = Vorn::FilterPath(std::min<long>(state.range(1), long(paths.back())));
    Vorn::setFilterPath(path);
    return Vorn::filterPathName(path);
}

void BM_UnsharpMask(benchmark::State& state)
{
    const int threads = setThreads(state);
    const std::string path = setPath(state);
    const Image<Pixel>& src = picture();
    for (auto _ : state) {
        Image<Pixel> out = Vorn::unsharpMask(src, 2.5, 1.0, 1.25);
        benchmark::DoNotOptimize(out.pixels());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)src.pixelCount());
    state.SetLabel(path + ", " + std::to_string(threads) + " thread(s)");
    Vorn::setFilterPath(Vorn::availableFilterPaths().back());
}
// {threads, path}: the best path on one and all threads, then every path on one thread.
BENCHMARK(BM_UnsharpMask)
    ->Args({1, -1})
    ->Args({0, -1})
    ->Args({1, int(Vorn::FilterPath::Scalar)})
    ->Args({1, int(Vorn::FilterPath::Sse2)})
    ->Args({1, int(Vorn::FilterPath::Avx2)})
    ->Args({1, int(Vorn::FilterPath::Avx512)})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same work written back into the image (what the per-image step needs): no result image
// to allocate. The picture is restored before every iteration, outside the timing.
void BM_UnsharpMaskInPlace(benchmark::State& state)
{
    const int threads = setThreads(state);
    const std::string path = setPath(state);
    const Image<Pixel>& src = picture();
    Image<Pixel> img = src;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(src.begin(), src.end(), img.begin());
        state.ResumeTiming();
        Vorn::unsharpMaskInPlace(img, 2.5, 1.0, 1.25);
        benchmark::DoNotOptimize(img.pixels());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)src.pixelCount());
    state.SetLabel(path + ", " + std::to_string(threads) + " thread(s)");
    Vorn::setFilterPath(Vorn::availableFilterPaths().back());
}
BENCHMARK(BM_UnsharpMaskInPlace)
    ->Args({1, -1})
    ->Args({0, -1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_GaussianBlur(benchmark::State& state)
{
    const int threads = setThreads(state);
    const Image<float>& lum = lumPicture();
    for (auto _ : state) {
        Image<float> out = Vorn::gaussianBlur(lum, 2.5, 3.0);
        benchmark::DoNotOptimize(out.pixels());
    }
    state.SetItemsProcessed(state.iterations() * (int64_t)lum.pixelCount());
    state.SetLabel(std::to_string(threads) + " thread(s)");
}
BENCHMARK(BM_GaussianBlur)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The stretch rewrites its image, so every iteration starts from a fresh copy (not timed), and
// its report line is swallowed.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

void stretchBenchmark(benchmark::State& state, bool masked)
{
    const int threads = setThreads(state);
    const Image<Pixel>& src = picture();
    Image<Pixel> img = src;
    std::vector<Image<Pixel>*> images{&img};
    std::vector<Image<unsigned char>> masks;
    if (masked)
        masks.push_back(subjectMask());
    NullBuffer null;
    std::streambuf* console = std::cout.rdbuf(&null);
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(src.begin(), src.end(), img.begin());
        state.ResumeTiming();
        benchmark::DoNotOptimize(stretchContrast(images, masks, {0, 0, 0}, {1000, 1000, 1000}));
    }
    std::cout.rdbuf(console);
    state.SetItemsProcessed(state.iterations() * (int64_t)src.pixelCount());
    state.SetLabel(std::to_string(threads) + " thread(s)");
}

void BM_StretchContrast(benchmark::State& state)
{
    stretchBenchmark(state, false);
}
BENCHMARK(BM_StretchContrast)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StretchContrastMasked(benchmark::State& state)
{
    stretchBenchmark(state, true);
}
BENCHMARK(BM_StretchContrastMasked)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
