// viewmint run as a process under address-space limits (ulimit -v), and its peak memory: every
// run ends by itself whatever the limit (an image that finds no room fails with "Out of memory"),
// identical images get one verdict, and a camera model far larger than its raw image is refused
// before anything of its size is made; and a run with glibc's heap perturbed holds what it holds
// without. The sanitizers' shadow memory does not fit such limits: those runs skip there.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "Processors.h"
#include "RunProgram.h"
#include "Sanitizer.h"
#include "codec/JpegFile.h"
#include "platform/LargeMemory.h"

namespace {

namespace fs = std::filesystem;
using vmtest::RunResult;
using vmtest::ScratchDir;

const std::string viewmint = VIEWMINT_PROGRAM;
const std::string sampleCapture = SAMPLE_CAPTURE_PROGRAM;

// A sample capture dir/cap of count images of w x h, with its surface and camera models.
::testing::AssertionResult makeCapture(const ScratchDir& dir, int count, unsigned w, unsigned h)
{
    const RunResult r =
        vmtest::runProgram(sampleCapture,
                           {"--out", "cap", "--count", std::to_string(count), "--width",
                            std::to_string(w), "--height", std::to_string(h)},
                           dir.path(), {}, 120);
    if (r.exitCode != 0)
        return ::testing::AssertionFailure() << "make-sample-capture: " << r.err;
    return ::testing::AssertionSuccess();
}

// viewmint with args in dir, under an address-space limit of kib KiB (0: none); cpus, when not
// empty, the processors it may use (as taskset takes them).
RunResult runUnder(long kib, const std::vector<std::string>& args, const ScratchDir& dir,
                   const std::string& cpus = "")
{
    if (kib == 0)
        return vmtest::runProgram(viewmint, args, dir.path(), {}, 300);
    const std::string program = cpus.empty() ? "\"$0\"" : "taskset -c " + cpus + " \"$0\"";
    std::vector<std::string> shell = {
        "-c", "ulimit -v " + std::to_string(kib) + " && exec " + program + " \"$@\"", viewmint};
    shell.insert(shell.end(), args.begin(), args.end());
    return vmtest::runProgram("/bin/sh", shell, dir.path(), {}, 300);
}

// Removes what a run wrote into the capture folder.
void clearOutputs(const fs::path& cap)
{
    for (const auto& e : fs::directory_iterator(cap)) {
        const std::string ext = e.path().extension().string();
        if (ext == ".jpg" || ext == ".info" || e.path().filename() == "derived-2d-images")
            fs::remove(e.path());
    }
}

// Why runs under a limit on two processors cannot be made here; empty when they can.
std::string whyNoLimitedRunsOnTwo()
{
    if (VMTEST_ADDRESS_SANITIZER)
        return "address-space limits leave no room for the sanitizer";
    if (vmtest::allowedProcessors(2).empty())
        return "needs two processors";
    return "";
}

bool isWholeJpeg(const fs::path& path, unsigned w, unsigned h)
{
    std::vector<unsigned char> pixels;
    unsigned jw = 0, jh = 0, code = 10;
    std::string error;
    return loadJpegFile(path.string(), &pixels, &jw, &jh, &code, &error) && jw == w && jh == h;
}

// What a run under a limit may print: per image that found no room, the decoder's report, its
// return code and the step's failure, whose reason is "Out of memory".
::testing::AssertionResult onlyOutOfMemory(const std::string& err)
{
    const std::string reason = "; reason given was \"Out of memory\"";
    for (const std::string& line : vmtest::textLines(err)) {
        const bool decoder = line.find(".CR2: Out of memory in ") != std::string::npos;
        const bool code = line == "dcraw return code 1";
        const bool step = line.rfind("viewmint: failed to load image from file ", 0) == 0 &&
                          line.size() > reason.size() &&
                          line.compare(line.size() - reason.size(), reason.size(), reason) == 0;
        if (!decoder && !code && !step)
            return ::testing::AssertionFailure() << "unexpected line: " << line;
    }
    return ::testing::AssertionSuccess();
}

struct LimitSweep {
    const char* name;
    bool withSurface;
    long fromKib, toKib, stepKib;
};

void PrintTo(const LimitSweep& c, std::ostream* os)
{
    *os << c.name;
}

// Eight images of 1000 x 750 on every processor: between about 130,000 and 190,000 KiB some
// images found their memory taken inside LibRaw's parallel region and the process ended by
// SIGABRT.
const LimitSweep sweeps[] = {
    {"WithoutSurface", false, 140000, 260000, 15000},
    {"WithSurface", true, 160000, 280000, 30000},
};

class MemoryLimitRun : public testing::TestWithParam<LimitSweep> {};

TEST_P(MemoryLimitRun, NoRunEndsByASignal)
{
#if VMTEST_ADDRESS_SANITIZER
    GTEST_SKIP() << "address-space limits leave no room for the sanitizer";
#endif
    const LimitSweep& c = GetParam();
    constexpr unsigned w = 1000, h = 750;
    constexpr int count = 8;
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, count, w, h));
    const std::vector<std::string> args = c.withSurface
                                              ? std::vector<std::string>{"-3d", "cap/subject.tom"}
                                              : std::vector<std::string>{"-cf", "cap"};
    int whole = 0;
    for (long kib = c.fromKib; kib <= c.toKib; kib += c.stepKib) {
        SCOPED_TRACE(kib);
        clearOutputs(dir / "cap");
        const RunResult r = runUnder(kib, args, dir);
        ASSERT_FALSE(r.timedOut);
        ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode << "\n" << r.err;
        // Near the sweep's lowest limit the surface itself may find no room, depending on what
        // the images decoding beside its load hold at that moment (about one run in ten at
        // 160,000 KiB): that run fails whole, with one line and nothing written.
        if (r.err ==
            "viewmint: failed to load surface from file cap/subject.tom; reason given "
            "was \"out of memory\"\n") {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_FALSE(dir.exists("cap/derived-2d-images"));
            EXPECT_FALSE(dir.exists("cap/IMG_0001.jpg"));
            continue;
        }
        EXPECT_TRUE(onlyOutOfMemory(r.err)) << r.err;
        std::string listed;
        for (int k = 1; k <= count; ++k) {
            const std::string jpeg = "IMG_000" + std::to_string(k) + ".jpg";
            if (dir.exists("cap/" + jpeg)) {
                EXPECT_TRUE(isWholeJpeg(dir / "cap" / jpeg, w, h)) << jpeg;
                listed += " " + jpeg;
            }
        }
        ASSERT_TRUE(dir.exists("cap/derived-2d-images"));
        const std::string record = dir.read("cap/derived-2d-images");
        EXPECT_NE(record.find("\nimagesGenerated" + listed + "\n"), std::string::npos) << record;
        if (r.exitCode == 0) {
            EXPECT_EQ(listed.size(), count * std::string(" IMG_0001.jpg").size());
            ++whole;
        }
    }
    EXPECT_GT(whole, 0) << "no limit of the sweep let every image through";
}

INSTANTIATE_TEST_SUITE_P(Capture, MemoryLimitRun, testing::ValuesIn(sweeps),
                         [](const auto& info) { return std::string(info.param.name); });

// Three identical raw images (one image copied, with its camera model) on two processors, under
// limits just below and just above the one at which one image fits alone, and one that holds two
// side by side: every run makes all three images or refuses all three at their admission, before
// their decode. The limits follow from what the admission reports it needs and has left under a
// low limit. With the surface the pictures are 4096 x 4096, whose subject mask (16 MiB) is a large
// block: just above the limit the room was less than it, the blocks that a finished image's
// thread kept for its next image were counted as taken, and images identical to one just made
// were refused. Without the surface smaller pictures do, two rounds just above the limit. What
// the process holds when the first image asks varies from run to run by up to 5 MiB with the
// surface (the threads that load it come and go), so the limits keep that far from the one at
// which one image fits alone.
struct VerdictCase {
    const char* name;
    bool withSurface;
    unsigned width, height;
    long probeKib;    // a limit under which one image does not fit alone, and the threads start
    int roundsAbove;  // runs just above the limit at which one image fits alone
    long marginMib;   // how far below and above that limit the runs are
};

void PrintTo(const VerdictCase& c, std::ostream* os)
{
    *os << c.name;
}

const VerdictCase verdictCases[] = {
    {"WithoutSurface", false, 2048, 1024, 50000, 2, 4},
    {"WithSurface", true, 4096, 4096, 100000, 1, 8},
};

class IdenticalImages : public testing::TestWithParam<VerdictCase> {};

TEST_P(IdenticalImages, GetOneVerdictUnderALimit)
{
    if (const std::string why = whyNoLimitedRunsOnTwo(); !why.empty())
        GTEST_SKIP() << why;
    const VerdictCase& c = GetParam();
    const std::string cpus = vmtest::allowedProcessors(2);
    constexpr int count = 3;
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, 1, c.width, c.height));
    const fs::path cap = dir / "cap";
    for (const std::string stem : {"IMG_0002", "IMG_0003"}) {
        fs::copy_file(cap / "IMG_0001.CR2", cap / (stem + ".CR2"));
        fs::copy_file(cap / "IMG_0001.sfcm", cap / (stem + ".sfcm"));
    }
    const std::regex refusal(
        "cap/IMG_000[123]\\.CR2: Out of memory in admission \\(needs ([0-9]+) MiB, ([0-9]+) MiB "
        "left under the address-space limit\\)");
    const std::vector<std::string> args = c.withSurface
                                              ? std::vector<std::string>{"-3d", "cap/subject.tom"}
                                              : std::vector<std::string>{"-cf", "cap"};
    const RunResult probe = runUnder(c.probeKib, args, dir, cpus);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(probe.err, m, refusal)) << probe.err;
    const long needMib = std::stol(m[1]), leftMib = std::stol(m[2]);
    constexpr long mibKib = 1024;
    const long aloneKib = c.probeKib + (needMib - leftMib) * mibKib;  // to a MiB or so
    const struct {
        long kib;
        int rounds;
        bool made;
    } limits[] = {{aloneKib - c.marginMib * mibKib, 1, false},
                  {aloneKib + c.marginMib * mibKib, c.roundsAbove, true},
                  {aloneKib + (2 * needMib + 8) * mibKib, 1, true}};
    for (const auto& limit : limits) {
        for (int round = 0; round < limit.rounds; ++round) {
            SCOPED_TRACE(testing::Message() << limit.kib << " KiB, round " << round + 1);
            clearOutputs(cap);
            const RunResult r = runUnder(limit.kib, args, dir, cpus);
            ASSERT_FALSE(r.timedOut);
            const std::vector<std::string> lines = vmtest::textLines(r.err);
            int jpegs = 0;
            for (int k = 1; k <= count; ++k)
                jpegs += dir.exists("cap/IMG_000" + std::to_string(k) + ".jpg");
            const std::string record = dir.read("cap/derived-2d-images");
            if (limit.made) {
                EXPECT_EQ(r.exitCode, 0) << r.err;
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(jpegs, count);
                EXPECT_NE(record.find("\nimagesGenerated IMG_0001.jpg IMG_0002.jpg IMG_0003.jpg\n"),
                          std::string::npos)
                    << record;
            } else {
                EXPECT_EQ(r.exitCode, 1);
                EXPECT_EQ(jpegs, 0);
                EXPECT_NE(record.find("\nimagesGenerated\n"), std::string::npos) << record;
                // Per image: its refusal, the decoder's return code and the step's failure.
                EXPECT_EQ(lines.size(), std::size_t(3 * count)) << r.err;
                EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& line) {
                                            return std::regex_match(line, refusal);
                                        }),
                          count)
                    << r.err;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Capture, IdenticalImages, testing::ValuesIn(verdictCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A surface of 400,000 triangles (an 11 MB file) under 100,000 KiB on two processors: the
// threads start, the surface does not fit. The run ends before any image with the surface's
// message, which says that memory ran out.
TEST(SurfaceLoad, OutOfMemorySaysSo)
{
    if (const std::string why = whyNoLimitedRunsOnTwo(); !why.empty())
        GTEST_SKIP() << why;
    const std::string cpus = vmtest::allowedProcessors(2);
    ScratchDir dir;
    const RunResult made =
        vmtest::runProgram(sampleCapture, {"--out", "cap", "--count", "1", "--triangles", "400000"},
                           dir.path(), {}, 120);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const RunResult r = runUnder(100000, {"-3d", "cap/subject.tom"}, dir, cpus);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "viewmint: failed to load surface from file cap/subject.tom; reason given "
              "was \"out of memory\"\n");
    EXPECT_FALSE(dir.exists("cap/IMG_0001.jpg"));
    EXPECT_FALSE(dir.exists("cap/derived-2d-images"));
}

// A camera model whose image domain is 30000 x 30000 pixels for a raw image of 600 x 400: the
// image fails by the mismatch, and its mask (900 MB at the camera's size) is never made, whether
// the image decodes while the surface loads or after (as under a limit, where images wait for
// the surface).
TEST(CameraFarLargerThanItsRaw, IsRefusedBeforeAnythingOfItsSize)
{
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, 2, 600, 400));
    vmtest::replaceLine(dir / "cap/IMG_0002.sfcm", "imDomain", "imDomain [0,30000)x[0,30000)");
    const std::string expected =
        "viewmint: failed to process image from file cap/IMG_0002.CR2; reason given was \"the "
        "camera model's image domain [0,30000)x[0,30000) is not the raw image's size 600 x "
        "400\"\n";
    std::vector<long> limits = {0};
#if !VMTEST_ADDRESS_SANITIZER
    limits.push_back(2500000);  // room for the mask, were it made
#endif
    for (long kib : limits) {
        SCOPED_TRACE(kib);
        const RunResult r = runUnder(kib, {"-3d", "cap/subject.tom"}, dir);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, expected);
        EXPECT_TRUE(dir.exists("cap/IMG_0001.jpg"));
        EXPECT_FALSE(dir.exists("cap/IMG_0002.jpg"));
        // A run of two 600 x 400 images peaks far below the mask's 900 MB.
        EXPECT_LT(r.maxRssKiB, 400 * 1024) << "peak resident memory " << r.maxRssKiB << " KiB";
    }
}

// glibc's setting that fills every block of its heap to show reads of memory nothing wrote
// (MALLOC_PERTURB_, or glibc.malloc.perturb among other tunables) changes neither what a run
// holds nor what it makes: the heap's span for huge pages (up to 2 GiB, a quarter of the
// machine's memory at most), which glibc would fill as it hands it out and takes it back, is not
// set apart then. Each run's peak resident memory stays far below that span over the run without
// the setting, and its JPEG is that run's.
TEST(HeapPerturbed, RunHoldsWhatItHoldsWithoutAndMakesTheSameJpeg)
{
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, 1, 642, 481));
    const long spanKib = long(heapSpanForHugePages() / 1024);
    ASSERT_GT(spanKib, 0);
    // Each setting replaces the other form's, which the suite's own environment may hold (0 and
    // an empty list fill nothing).
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> environment;
    } runs[] = {
        {"without", {{"MALLOC_PERTURB_", "0"}, {"GLIBC_TUNABLES", ""}}},
        {"MALLOC_PERTURB_", {{"MALLOC_PERTURB_", "165"}, {"GLIBC_TUNABLES", ""}}},
        {"glibc.malloc.perturb",
         {{"GLIBC_TUNABLES", "glibc.malloc.tcache_count=0:glibc.malloc.perturb=90"},
          {"MALLOC_PERTURB_", "0"}}},
    };
    long withoutKib = 0;
    std::string withoutJpeg;
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        clearOutputs(dir / "cap");
        const RunResult r =
            vmtest::runProgram(viewmint, {"-cf", "cap"}, dir.path(), run.environment, 300);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string jpeg = dir.read("cap/IMG_0001.jpg");
        if (withoutJpeg.empty()) {
            withoutKib = r.maxRssKiB;
            withoutJpeg = jpeg;
            continue;
        }
        EXPECT_LT(r.maxRssKiB, withoutKib + spanKib / 2)
            << "peak resident memory " << r.maxRssKiB << " KiB, " << withoutKib << " KiB without";
        EXPECT_TRUE(jpeg == withoutJpeg);
    }
}

}  // namespace
