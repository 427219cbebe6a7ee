// The whole per-image step of viewmint on a 20-megapixel raw image (a CFA DNG of the sample
// scene, 5472 x 3648, written with the DNG writer), side by side with LibRaw's decode alone with
// the same options, on one thread as in the image loop (nested teams get one thread there).
//
// Reported (CPU times: the minimum over the iterations; peaks: the maximum): CPU seconds of
// LibRaw's decode, of the whole step (processImage) and their ratio; CPU seconds of each stage
// (decode, sharpen, contrast, convert, encode, run one after another as the step runs them); the
// peak resident memory of the step above what was resident before it, against the size of the
// decoded 16-bit image, and per stage. Every measurement runs in a freshly forked process.
#include <benchmark/benchmark.h>
#include <libraw/libraw.h>
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "DngWriter.h"
#include "LibRawWorkerParams.h"
#include "SampleScene.h"
#include "app/Contrast.h"
#include "app/ProcessImage.h"
#include "app/RunState.h"
#include "fresh_process.h"

namespace {

using benchfp::cpuSeconds;
using benchfp::inFreshProcess;
using benchfp::Measure;
using benchfp::PeakMemory;

namespace fs = std::filesystem;

constexpr unsigned rawWidth = 5472, rawHeight = 3648;

// A folder of the temporary directory, named by prefix and process id; removed at exit.
struct TempFolder {
    explicit TempFolder(const std::string& prefix)
        : folder(fs::temp_directory_path() / (prefix + std::to_string(getpid())))
    {}
    ~TempFolder()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    fs::path folder;
};

// A capture folder in the temporary directory with one 20-megapixel raw image; removed at exit.
struct BenchCapture : TempFolder {
    BenchCapture() : TempFolder("vm_per_image_bench_")
    {
        fs::create_directories(folder);
        raw = (folder / "IMG_0001.CR2").string();
        // Rendered in a child: this process must not start OpenMP threads before it forks the
        // measurements (a forked child cannot use the parent's thread pool).
        inFreshProcess<int>([&] {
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
            return 0;
        });
        std::ofstream(folder / "capture.cptr") << "Taken 2017-05-01T10:00:00Z\n";
        std::ofstream(folder / "context") << "White\n";
    }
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
    vmtest::setWorkerLibRawParams(raw->imgdata.params);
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

// LibRaw's decode of raw in a fresh process: CPU seconds and peak.
Measure measureDecode(const std::string& raw)
{
    return inFreshProcess<Measure>([&] {
        PeakMemory peak;
        peak.reset();
        const double t = cpuSeconds();
        librawDecode(raw);
        return Measure{cpuSeconds() - t, peak.mib()};
    });
}

// processImage of image 0 of a prepared run in a fresh process: CPU seconds and peak.
Measure measureStep(RunState& run)
{
    return inFreshProcess<Measure>([&] {
        std::cout.rdbuf(nullptr);  // the contrast report
        PeakMemory peak;
        peak.reset();
        const double t = cpuSeconds();
        processImage(run, 0);
        const Measure m{cpuSeconds() - t, peak.mib()};
        if (run.results[0].empty())
            throw std::runtime_error("the step wrote no JPEG");
        return m;
    });
}

struct Stages {
    double decode = 1e30, sharpen = 1e30, contrast = 1e30, convert = 1e30, encode = 1e30;
    // Peak resident memory of each stage above the level before decoding, in MiB.
    double decodePeak = 0, sharpenPeak = 0, contrastPeak = 0, convertPeak = 0, encodePeak = 0;
};

// The stages of processImage one after another, each timed.
Stages runStages(const BenchCapture& c)
{
    Stages best;
    const std::string jpeg = (c.folder / "stages.jpg").string();
    PeakMemory peak;
    peak.reset();
    double t = cpuSeconds();
    std::string reason;
    std::unique_ptr<Rgb16Image> decoded = loadRawLinear16(c.raw, reason);
    if (!decoded)
        throw std::runtime_error(reason);
    double u = cpuSeconds();
    best.decode = std::min(best.decode, u - t);
    best.decodePeak = std::max(best.decodePeak, peak.mib());

    peak.restartPeak();
    u = cpuSeconds();
    sharpenInPlace(*decoded, sharpenSettings("helix-view", "", "IMG_0001"));
    t = cpuSeconds();
    best.sharpen = std::min(best.sharpen, t - u);
    best.sharpenPeak = std::max(best.sharpenPeak, peak.mib());

    // As the step does it: the contrast stage gathers the histograms and makes the table, the
    // conversion applies it with the sRGB table in one pass.
    peak.restartPeak();
    t = cpuSeconds();
    ContrastTable table;
    bool stretched = false;
    {
        // The contrast report goes to standard output; keep the benchmark's table readable.
        std::streambuf* out = std::cout.rdbuf(nullptr);
        stretched = contrastTable({decoded.get()}, {}, ChannelLevels{0, 0, 0},
                                  ChannelLevels{1000, 1000, 1000}, table);
        std::cout.rdbuf(out);
    }
    u = cpuSeconds();
    best.contrast = std::min(best.contrast, u - t);
    best.contrastPeak = std::max(best.contrastPeak, peak.mib());

    peak.restartPeak();
    u = cpuSeconds();
    const unsigned char* rgb8 = stretched ? convertToSrgb8InPlace(*decoded, table, srgbTable())
                                          : convertToSrgb8InPlace(*decoded, srgbTable());
    t = cpuSeconds();
    best.convert = std::min(best.convert, t - u);
    best.convertPeak = std::max(best.convertPeak, peak.mib());

    peak.restartPeak();
    t = cpuSeconds();
    if (!saveJpegReplacing(rgb8, decoded->width(), decoded->height(), jpeg, 95))
        throw std::runtime_error("cannot write " + jpeg);
    decoded.reset();
    u = cpuSeconds();
    best.encode = std::min(best.encode, u - t);
    best.encodePeak = std::max(best.encodePeak, peak.mib());
    return best;
}

void PerImageStep(benchmark::State& state)
{
    const BenchCapture& c = capture();
    const std::string folder = c.folder.string();
    const char* argv[] = {"viewmint", "-cf", folder.c_str()};
    RunState run(3, argv);
    if (prepareRun(run) != continueRun)
        throw std::runtime_error("cannot prepare the run");
    // One thread in every measurement, as inside the image loop (set after prepareRun, which
    // sets the team size; no thread is started in this process).
    omp_set_num_threads(1);

    double decodeAlone = 1e30, step = 1e30, stepPeak = 0, decodePeak = 0;
    Stages stages;
    for (auto _ : state) {
        const Measure lib = measureDecode(c.raw);
        decodeAlone = std::min(decodeAlone, lib.cpu);
        decodePeak = std::max(decodePeak, lib.peakMiB);

        const Measure whole = measureStep(run);
        step = std::min(step, whole.cpu);
        stepPeak = std::max(stepPeak, whole.peakMiB);

        const Stages one = inFreshProcess<Stages>([&] { return runStages(c); });
        stages.decode = std::min(stages.decode, one.decode);
        stages.sharpen = std::min(stages.sharpen, one.sharpen);
        stages.contrast = std::min(stages.contrast, one.contrast);
        stages.convert = std::min(stages.convert, one.convert);
        stages.encode = std::min(stages.encode, one.encode);
        stages.decodePeak = std::max(stages.decodePeak, one.decodePeak);
        stages.sharpenPeak = std::max(stages.sharpenPeak, one.sharpenPeak);
        stages.contrastPeak = std::max(stages.contrastPeak, one.contrastPeak);
        stages.convertPeak = std::max(stages.convertPeak, one.convertPeak);
        stages.encodePeak = std::max(stages.encodePeak, one.encodePeak);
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
    std::printf("  LibRaw decode alone     %7.3f CPU-s   peak %6.0f MiB\n", decodeAlone,
                decodePeak);
    std::printf("  whole per-image step    %7.3f CPU-s   peak %6.0f MiB\n", step, stepPeak);
    std::printf(
        "  step / decode           %7.3f         peak / decoded 16-bit image (%.0f MiB) "
        "%.2f\n",
        step / decodeAlone, decodedMiB, stepPeak / decodedMiB);
    std::printf(
        "  stages (CPU-s):   decode %6.3f  sharpen %6.3f  contrast %6.3f  convert %6.3f  "
        "encode %6.3f\n",
        stages.decode, stages.sharpen, stages.contrast, stages.convert, stages.encode);
    std::printf(
        "  stage peaks (MiB): decode %5.0f  sharpen %6.0f  contrast %6.0f  convert %6.0f  "
        "encode %6.0f\n\n",
        stages.decodePeak, stages.sharpenPeak, stages.contrastPeak, stages.convertPeak,
        stages.encodePeak);
}

BENCHMARK(PerImageStep)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

// ---- With a surface ----

// A capture of four 20-megapixel raw images with their camera models and the subject's surface
// of about a million triangles, made by make-sample-capture; removed at exit.
struct SurfaceCapture : TempFolder {
    SurfaceCapture() : TempFolder("vm_per_image_3d_")
    {
        const std::string command = std::string(SAMPLE_CAPTURE_PROGRAM) + " --out '" +
                                    folder.string() + "' --count 4 --width " +
                                    std::to_string(rawWidth) + " --height " +
                                    std::to_string(rawHeight) + " --triangles 1000000 >/dev/null";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("make-sample-capture failed");
        tom = (folder / "subject.tom").string();
    }
    std::string tom;
};

const SurfaceCapture& surfaceCapture()
{
    static const SurfaceCapture c;
    return c;
}

// CPU seconds of a child process running argv to its end.
double childCpuSeconds(const std::vector<std::string>& args)
{
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed");
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
}

// processImage with the surface's depth-buffer mask and the orientation file, against LibRaw's
// decode alone, one thread; the surface is loaded before the measurement (the forked child
// shares it), so the peak is what the step itself holds.
void PerImageStepWithSurface(benchmark::State& state)
{
    const SurfaceCapture& c = surfaceCapture();
    const char* argv[] = {"viewmint", "-3d", c.tom.c_str()};
    RunState run(3, argv);
    if (prepareRun(run) != continueRun)
        throw std::runtime_error("cannot prepare the run");
    omp_set_num_threads(1);
    const std::string raw = run.rawPaths[0];
    double decodeAlone = 1e30, step = 1e30, stepPeak = 0;
    for (auto _ : state) {
        decodeAlone = std::min(decodeAlone, measureDecode(raw).cpu);
        const Measure whole = measureStep(run);
        step = std::min(step, whole.cpu);
        stepPeak = std::max(stepPeak, whole.peakMiB);
    }
    const double decodedMiB = double(rawWidth) * rawHeight * 6 / (1024.0 * 1024.0);
    state.counters["librawDecode_cpu_s"] = decodeAlone;
    state.counters["step_cpu_s"] = step;
    state.counters["step_per_decode"] = step / decodeAlone;
    state.counters["peak_per_decoded"] = stepPeak / decodedMiB;
    std::printf("\nwith a surface of %llu triangles, one thread, minimum of %lld runs:\n",
                (unsigned long long)run.surface.numTriangles(), (long long)state.iterations());
    std::printf("  LibRaw decode alone     %7.3f CPU-s\n", decodeAlone);
    std::printf("  whole per-image step    %7.3f CPU-s   peak %6.0f MiB\n", step, stepPeak);
    std::printf("  step / decode           %7.3f         peak / decoded 16-bit image %.2f\n\n",
                step / decodeAlone, stepPeak / decodedMiB);
}

// viewmint -3d over the four raw images, surface load included, as CPU time of the whole
// process against the sum of LibRaw's four decodes.
void WholeRunWithSurface(benchmark::State& state)
{
    const SurfaceCapture& c = surfaceCapture();
    double decodes = 0;
    for (int i = 1; i <= 4; ++i) {
        const std::string raw = (c.folder / ("IMG_000" + std::to_string(i) + ".CR2")).string();
        decodes += measureDecode(raw).cpu;
    }
    double run = 1e30;
    for (auto _ : state)
        run = std::min(run, childCpuSeconds({VIEWMINT_PROGRAM, "-3d", c.tom}));
    state.counters["decodes_cpu_s"] = decodes;
    state.counters["run_cpu_s"] = run;
    state.counters["run_per_decodes"] = run / decodes;
    std::printf(
        "\nviewmint -3d over four raws: %.3f CPU-s, their LibRaw decodes %.3f CPU-s, "
        "ratio %.3f\n\n",
        run, decodes, run / decodes);
}

BENCHMARK(PerImageStepWithSurface)->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK(WholeRunWithSurface)->Iterations(2)->Unit(benchmark::kSecond);
