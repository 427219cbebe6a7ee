// zBuffer<double>::setView of the benchmark sphere (about a million triangles) at 5472 x 3648,
// with a pinhole and with a barrel lens, on one thread; the buffer is reused between
// iterations as a caller viewing one surface from several cameras would. Beside it, the subject
// mask of the per-image step made two ways: the ids of a whole depth buffer turned into a mask,
// and surfaceMask drawing band by band; time and peak memory of each in a fresh process, as
// each image of the step makes its mask afresh.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "fresh_process.h"
#include "view/SurfaceMask.h"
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

Vorn::zBuffer<double> bufferOf(const Vorn::Surface<double>& s)
{
    Vorn::zBuffer<double> z;
    z.surface = &s;
    z.nullTriangle = s.trisEnd();
    return z;
}

// FNV-1a over the bytes of the depth and id images.
std::uint64_t imagesHash(const Vorn::zBuffer<double>& z)
{
    std::uint64_t h = 1469598103934665603ull;
    auto add = [&h](const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (std::size_t k = 0; k < n; ++k)
            h = (h ^ b[k]) * 1099511628211ull;
    };
    add(z.depth.pixels(), z.depth.pixelCount() * sizeof(double));
    add(z.ids.pixels(), z.ids.pixelCount() * sizeof(unsigned));
    return h;
}

// expectedHash: the images' hash as the drawing in map order made them; any change of the
// drawing (order, huge pages, prefetching) must leave every byte as it was.
void setView(benchmark::State& state, double k1, std::uint64_t expectedHash)
{
    const Vorn::Surface<double>& s = sphere();
    const Vorn::CameraModel<double> cam = benchz::camera(k1);
    Vorn::zBuffer<double> z = bufferOf(s);
    std::size_t covered = 0;
    for (auto _ : state) {
        z.setView(cam);
        benchmark::DoNotOptimize(z.ids.pixels());
    }
    for (unsigned id : z.ids)
        covered += id != z.nullId;
    state.counters["triangles"] = double(s.numTriangles());
    state.counters["covered_px"] = double(covered);
    const std::uint64_t hash = imagesHash(z);
    if (hash != expectedHash) {
        std::fprintf(stderr, "images hash %016llx, expected %016llx\n", (unsigned long long)hash,
                     (unsigned long long)expectedHash);
        state.SkipWithError("the depth or id image changed");
    }
}

void BM_setView_pinhole(benchmark::State& state)
{
    setView(state, 0, 0x4e183e834909a339ull);
}
void BM_setView_barrel(benchmark::State& state)
{
    setView(state, 6.8e-4, 0x2d84527c258eb3e1ull);
}
BENCHMARK(BM_setView_pinhole)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_setView_barrel)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- The subject mask ----

// The step's mask from a whole depth buffer (back faces not accepted): 255 where the id image
// holds an id.
Vorn::Image<unsigned char> bufferMask(const Vorn::Surface<double>& s,
                                      const Vorn::CameraModel<double>& cam)
{
    Vorn::Image<unsigned char> mask;
    Vorn::zBuffer<double> z = bufferOf(s);
    if (!z.setView(cam))
        throw std::runtime_error("setView refused the camera");
    mask.setWindow(z.ids.window());
    const unsigned* id = z.ids.pixels();
    unsigned char* m = mask.pixels();
    for (std::size_t k = 0; k < mask.pixelCount(); ++k)
        m[k] = id[k] != z.nullId ? 255 : 0;
    return mask;
}

Vorn::Image<unsigned char> bandMask(const Vorn::Surface<double>& s,
                                    const Vorn::CameraModel<double>& cam)
{
    Vorn::Image<unsigned char> mask;
    if (!Vorn::surfaceMask(s, cam, false, mask))
        throw std::runtime_error("surfaceMask refused the camera");
    return mask;
}

void BM_surfaceMask(benchmark::State& state, double k1)
{
    const Vorn::Surface<double>& s = sphere();
    const Vorn::CameraModel<double> cam = benchz::camera(k1);
    Vorn::Image<unsigned char> mask;
    for (auto _ : state) {
        Vorn::surfaceMask(s, cam, false, mask);
        benchmark::DoNotOptimize(mask.pixels());
    }
    std::size_t covered = 0;
    for (unsigned char m : mask)
        covered += m != 0;
    state.counters["covered_px"] = double(covered);
}
BENCHMARK_CAPTURE(BM_surfaceMask, pinhole, 0.0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_surfaceMask, barrel, 6.8e-4)->Unit(benchmark::kMillisecond)->Iterations(3);

// make(surface, camera) in a child forked from this process (the surface already built, shared
// with it).
template <class Make>
benchfp::Measure maskInFreshProcess(Make make, const Vorn::CameraModel<double>& cam)
{
    return benchfp::inFreshProcess<benchfp::Measure>([&] {
        benchfp::PeakMemory peak;
        peak.reset();
        const double t = benchfp::cpuSeconds();
        const Vorn::Image<unsigned char> mask = make(sphere(), cam);
        benchmark::DoNotOptimize(mask.pixels());
        return benchfp::Measure{benchfp::cpuSeconds() - t, peak.mib()};
    });
}

// The two ways side by side, each in fresh processes taking turns: minimum CPU time, maximum
// peak; then both masks made here and compared byte for byte.
void BM_maskBufferAgainstBands(benchmark::State& state)
{
    const Vorn::Surface<double>& s = sphere();
    const Vorn::CameraModel<double> cam = benchz::camera(0);
    benchfp::Measure buffer{1e30, 0}, bands{1e30, 0};
    for (auto _ : state) {
        const benchfp::Measure b = maskInFreshProcess(bufferMask, cam);
        const benchfp::Measure m = maskInFreshProcess(bandMask, cam);
        buffer = {std::min(buffer.cpu, b.cpu), std::max(buffer.peakMiB, b.peakMiB)};
        bands = {std::min(bands.cpu, m.cpu), std::max(bands.peakMiB, m.peakMiB)};
    }
    const Vorn::Image<unsigned char> a = bufferMask(s, cam), b = bandMask(s, cam);
    const bool same = a.window() == b.window() && a.pixelCount() == b.pixelCount() &&
                      std::memcmp(a.pixels(), b.pixels(), a.pixelCount()) == 0;
    if (!same)
        state.SkipWithError("the two masks differ");
    state.counters["buffer_cpu_s"] = buffer.cpu;
    state.counters["bands_cpu_s"] = bands.cpu;
    state.counters["buffer_peak_MiB"] = buffer.peakMiB;
    state.counters["bands_peak_MiB"] = bands.peakMiB;
    std::printf(
        "\nsubject mask, pinhole, fresh process each, minimum CPU time / maximum peak of %lld:\n"
        "  whole depth buffer + ids to mask   %7.3f CPU-s   peak %6.0f MiB\n"
        "  surfaceMask (bands)                %7.3f CPU-s   peak %6.0f MiB\n"
        "  bands / buffer                     %7.3f         peak %.3f   masks %s\n\n",
        (long long)state.iterations(), buffer.cpu, buffer.peakMiB, bands.cpu, bands.peakMiB,
        bands.cpu / buffer.cpu, bands.peakMiB / buffer.peakMiB, same ? "equal" : "DIFFER");
}
BENCHMARK(BM_maskBufferAgainstBands)->Unit(benchmark::kSecond)->Iterations(5);

}  // namespace
