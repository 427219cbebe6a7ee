// Anchor for save_tom: TurboJPEG at quality 85 (4:2:0, accurate DCT, as saveJPEG) on the eight
// images on 8 threads, then zlib's compress2 at level 6 of the triangle records saveTOM writes
// (vertex and texture-vertex index per corner).
#include <benchmark/benchmark.h>
#include <omp.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <vector>

#include "save_tom_scene.h"

namespace {

void BM_TurboJpegAndCompress2(benchmark::State& state)
{
    benchtom::Scene& s = benchtom::scene();
    std::vector<std::array<std::uint32_t, 6>> records;
    for (auto t = s.surface.trisBegin(); t != s.surface.trisEnd(); ++t)
        records.push_back({t->second.vertex(0)->first, 0xFFFFFFFFu, t->second.vertex(1)->first,
                           0xFFFFFFFFu, t->second.vertex(2)->first, 0xFFFFFFFFu});
    const uLong bytes = uLong(records.size() * sizeof records[0]);
    std::vector<Bytef> packed(compressBound(bytes));
    omp_set_num_threads(8);
    std::size_t jpegBytes = 0;
    for (auto _ : state) {
        jpegBytes = 0;
#pragma omp parallel for schedule(static) reduction(+ : jpegBytes)
        for (int i = 0; i < benchtom::kImages; ++i) {
            tjhandle tj = tjInitCompress();
            unsigned char* jpeg = nullptr;
            unsigned long size = 0;
            const auto& image = *s.images[std::size_t(i)];
            tjCompress2(tj, static_cast<const unsigned char*>(image.data()), image.width(), 0,
                        image.height(), TJPF_RGB, &jpeg, &size, TJSAMP_420, 85, TJFLAG_ACCURATEDCT);
            jpegBytes += size;
            tjFree(jpeg);
            tjDestroy(tj);
        }
        uLongf length = uLongf(packed.size());
        compress2(packed.data(), &length, reinterpret_cast<const Bytef*>(records.data()), bytes, 6);
        benchmark::DoNotOptimize(packed.data());
    }
    state.counters["jpeg_MB"] = double(jpegBytes) * 1e-6;
}
BENCHMARK(BM_TurboJpegAndCompress2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
