// Anchor for save_jpeg: TurboJPEG's own compressor on the same picture with the settings of
// saveJPEG (quality 95, 4:2:0, accurate DCT, baseline Huffman tables), into memory.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include "save_jpeg_picture.h"

namespace {

void BM_TurboJpegCompressQ95(benchmark::State& state)
{
    static const auto img = benchpic::makeJpegPicture();
    tjhandle tj = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    for (auto _ : state) {
        if (tjCompress2(tj, static_cast<const unsigned char*>(img.data()), img.width(), 0,
                        img.height(), TJPF_RGB, &jpeg, &size, TJSAMP_420, 95,
                        TJFLAG_ACCURATEDCT) != 0)
            state.SkipWithError(tjGetErrorStr2(tj));
        benchmark::DoNotOptimize(jpeg);
    }
    state.counters["Mpixel/s"] = benchmark::Counter(double(img.pixelCount()) * 1e-6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
    state.counters["jpeg_MB"] = double(size) * 1e-6;
    tjFree(jpeg);
    tjDestroy(tj);
}
BENCHMARK(BM_TurboJpegCompressQ95)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
