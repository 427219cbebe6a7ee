// The whole per-image step of viewmint on a 20-megapixel raw image (a CFA DNG of the sample
// scene, 5472 x 3648, written with the DNG writer), side by side with LibRaw's decode alone with
// the same options, on one thread as in the image loop (nested teams get one thread there).
//
// Reported per run (minimum over the iterations): CPU seconds of LibRaw's decode, of the whole
// step (processImage) and their ratio; CPU seconds of each stage (decode, sharpen, contrast,
// convert, encode, run one after another as the step runs them); the peak resident memory of the
// step above what was resident before it, against the size of the decoded 16-bit image.
#include <benchmark/benchmark.h>
#include <libraw/libraw.h>
#include <omp.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "DngWriter.h"
#include "SampleScene.h"
#include "app/Contrast.h"
#include "app/ProcessImage.h"
#include "app/RunState.h"

namespace {

namespace fs = std::filesystem;

constexpr unsigned rawWidth = 5472, rawHeight = 3648;

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Peak resident memory above the level at reset(), from the kernel's high-water mark (which
// clear_refs value 5 resets). Every buffer of the step is written, so resident memory is what
// it allocated.
class PeakMemory {
public:
    void reset()
    {
        std::ofstream("/proc/self/clear_refs") << "5";
        base_ = statusKiB("VmRSS:");
    }
    double mib() const { return double(statusKiB("VmHWM:") - base_) / 1024.0; }

private:
    static long statusKiB(const std::string& key)
    {
        std::ifstream status("/proc/self/status");
        for (std::string word; status >> word;)
            if (word == key) {
                long kib = 0;
                status >> kib;
                return kib;
            }
        return 0;
    }
    long base_ = 0;
};

// A capture folder in the temporary directory with one 20-megapixel raw image; removed at exit.
struct BenchCapture {
    BenchCapture()
    {
        folder = fs::temp_directory_path() / ("vm_per_image_bench_" + std::to_string(getpid()));
        fs::create_directories(folder);
        raw = (folder / "IMG_0001.CR2").string();
        const samplescene::Scene scene = samplescene::turntableScene(1, rawWidth, rawHeight);
        const samplescene::Sensor sensor;
        const std::vector<std::uint16_t> mosaic = samplescene::exposeMosaic(
            samplescene::renderView(scene, 0), rawWidth, rawHeight, sensor, 1, 0);
        Vorn::DngInfo info;
        info.blackLevel = sensor.blackLevel;
        info.whiteLevel = sensor.whiteLevel;
        for (int c = 0; c < 3; ++c)
            info.asShotNeutral[c] = sensor.neutral[c];
        std::string error;
        if (!Vorn::writeCfaDng(raw, mosaic.data(), rawWidth, rawHeight, info, &error))
            throw std::runtime_error(error);
        std::ofstream(folder / "capture.cptr") << "Taken 2017-05-01T10:00:00Z\n";
        std::ofstream(folder / "context") << "White\n";
    }
    ~BenchCapture()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    fs::path folder;
    std::string raw;
};

const BenchCapture& capture()
{
    static const BenchCapture c;
    return c;
}

// LibRaw with the decoder options of the step ("-q 3 -w -t 0 -j -o 1 -W -4": AHD, camera white
// balance, no rotation, sRGB, no auto-brightening, linear 16-bit), ending in the same kind of
// image: 16-bit RGB in memory.
void librawDecode(const std::string& path)
{
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    libraw_output_params_t& p = raw->imgdata.params;
    p.user_qual = 3;
    p.use_camera_wb = 1;
    p.user_flip = 0;
    p.use_fuji_rotate = 0;
    p.output_color = 1;
    p.no_auto_bright = 1;
    p.output_bps = 16;
    p.gamm[0] = p.gamm[1] = 1.0;
    p.adjust_maximum_thr = 0;
    p.green_matching = 0;
    p.exp_correc = 0;
    if (raw->open_file(path.c_str()) != LIBRAW_SUCCESS || raw->unpack() != LIBRAW_SUCCESS ||
        raw->dcraw_process() != LIBRAW_SUCCESS)
        throw std::runtime_error("LibRaw cannot decode " + path);
    int rc = 0;
    libraw_processed_image_t* image = raw->dcraw_make_mem_image(&rc);
    if (!image)
        throw std::runtime_error("LibRaw cannot make the image of " + path);
    benchmark::DoNotOptimize(image->data[0]);
    LibRaw::dcraw_clear_mem(image);
}

struct Stages {
    double decode = 1e30, sharpen = 1e30, contrast = 1e30, convert = 1e30, encode = 1e30;
};

// The stages of processImage one after another, each timed.
void runStages(const BenchCapture& c, Stages& best)
{
    const std::string jpeg = (c.folder / "stages.jpg").string();
    double t = cpuSeconds();
    std::string reason;
    std::unique_ptr<Rgb16Image> decoded = loadRawLinear16(c.raw, reason);
    if (!decoded)
        throw std::runtime_error(reason);
    double u = cpuSeconds();
    best.decode = std::min(best.decode, u - t);
    sharpenInPlace(*decoded, sharpenSettings("helix-view", "", "IMG_0001"));
    t = cpuSeconds();
    best.sharpen = std::min(best.sharpen, t - u);
    {
        // The contrast report goes to standard output; keep the benchmark's table readable.
        std::streambuf* out = std::cout.rdbuf(nullptr);
        stretchContrast({decoded.get()}, {}, ChannelLevels{0, 0, 0},
                        ChannelLevels{1000, 1000, 1000});
        std::cout.rdbuf(out);
    }
    u = cpuSeconds();
    best.contrast = std::min(best.contrast, u - t);
    Rgb8Image output = convertToSrgb8(*decoded, srgbTable());
    decoded.reset();
    t = cpuSeconds();
    best.convert = std::min(best.convert, t - u);
    if (!saveJpegReplacing(output, jpeg, 95))
        throw std::runtime_error("cannot write " + jpeg);
    u = cpuSeconds();
    best.encode = std::min(best.encode, u - t);
}

void PerImageStep(benchmark::State& state)
{
    const BenchCapture& c = capture();
    // One thread, as inside the image loop.
    omp_set_num_threads(1);

    const std::string folder = c.folder.string();
    const char* argv[] = {"viewmint", "-cf", folder.c_str()};
    RunState run(3, argv);
    if (prepareRun(run) != continueRun)
        throw std::runtime_error("cannot prepare the run");

    double decodeAlone = 1e30, step = 1e30, stepPeak = 0, decodePeak = 0;
    Stages stages;
    PeakMemory peak;
    for (auto _ : state) {
        peak.reset();
        double t = cpuSeconds();
        librawDecode(c.raw);
        decodeAlone = std::min(decodeAlone, cpuSeconds() - t);
        decodePeak = std::max(decodePeak, peak.mib());

        std::streambuf* out = std::cout.rdbuf(nullptr);
        peak.reset();
        t = cpuSeconds();
        run.results[0].clear();
        processImage(run, 0);
        step = std::min(step, cpuSeconds() - t);
        stepPeak = std::max(stepPeak, peak.mib());
        std::cout.rdbuf(out);
        if (run.results[0].empty())
            throw std::runtime_error("the step wrote no JPEG");

        runStages(c, stages);
    }
    const double decodedMiB = double(rawWidth) * rawHeight * 6 / (1024.0 * 1024.0);
    state.counters["librawDecode_cpu_s"] = decodeAlone;
    state.counters["step_cpu_s"] = step;
    state.counters["step_per_decode"] = step / decodeAlone;
    state.counters["decode_s"] = stages.decode;
    state.counters["sharpen_s"] = stages.sharpen;
    state.counters["contrast_s"] = stages.contrast;
    state.counters["convert_s"] = stages.convert;
    state.counters["encode_s"] = stages.encode;
    state.counters["step_peak_MiB"] = stepPeak;
    state.counters["peak_per_decoded"] = stepPeak / decodedMiB;

    std::printf("\n20-megapixel raw (%u x %u), one thread, minimum of %lld runs:\n", rawWidth,
                rawHeight, (long long)state.iterations());
    std::printf("  LibRaw decode alone     %7.3f CPU-s   peak %6.0f MiB\n", decodeAlone, decodePeak);
    std::printf("  whole per-image step    %7.3f CPU-s   peak %6.0f MiB\n", step, stepPeak);
    std::printf("  step / decode           %7.3f         peak / decoded 16-bit image (%.0f MiB) "
                "%.2f\n",
                step / decodeAlone, decodedMiB, stepPeak / decodedMiB);
    std::printf("  stages: decode %.3f  sharpen %.3f  contrast %.3f  convert %.3f  encode %.3f "
                "CPU-s\n\n",
                stages.decode, stages.sharpen, stages.contrast, stages.convert, stages.encode);
}

BENCHMARK(PerImageStep)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace
