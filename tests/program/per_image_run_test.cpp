// viewmint run as a process on capture folders made by make-sample-capture: which JPEGs it
// writes, what it records and prints, and that the images do not depend on the thread count;
// with the capture's surface (-3d) also the orientation files and the failures of that path.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Bytes.h"
#include "DngWriter.h"
#include "RunAs.h"
#include "RunProgram.h"
#include "Sanitizer.h"
#include "camera/CameraModel.h"
#include "codec/JpegFile.h"
#include "platform/ReplaceFile.h"
#include "surfacefile/loader/TomLoad.h"

namespace {

namespace fs = std::filesystem;
using vmtest::replaceLine;
using vmtest::RunResult;
using vmtest::ScratchDir;

const std::string viewmint = VIEWMINT_PROGRAM;
const std::string sampleCapture = SAMPLE_CAPTURE_PROGRAM;
const std::string version = "0.6.1 (2017-04-10) (w.x64.gcc)";
constexpr unsigned width = 96, height = 64;

// A capture folder dir/rel of count raw images; false (with the tool's messages) on failure.
::testing::AssertionResult makeCapture(const ScratchDir& dir, const std::string& rel, int count,
                                       const std::string& context)
{
    const RunResult r = vmtest::runProgram(
        sampleCapture,
        {"--out", rel, "--count", std::to_string(count), "--width", std::to_string(width),
         "--height", std::to_string(height), "--context", context},
        dir.path());
    if (r.exitCode != 0)
        return ::testing::AssertionFailure() << "make-sample-capture: " << r.err;
    return ::testing::AssertionSuccess();
}

std::string record(const std::string& cmdLine, const std::string& images)
{
    return "version " + version + "\nexpandedCmdLine " + cmdLine + "\nimagesGenerated" + images +
           "\n";
}

// A JPEG of the capture's size that decodes without complaint.
::testing::AssertionResult isWholeJpeg(const fs::path& path)
{
    std::vector<unsigned char> pixels;
    unsigned w = 0, h = 0, code = 10;
    std::string error;
    if (!loadJpegFile(path.string(), &pixels, &w, &h, &code, &error))
        return ::testing::AssertionFailure() << path << ": " << error;
    if (w != width || h != height)
        return ::testing::AssertionFailure() << path << " is " << w << " x " << h;
    return ::testing::AssertionSuccess();
}

// Temporary files of the JPEG writer that were left behind.
std::vector<std::string> leftovers(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0)
            names.push_back(name);
    }
    return names;
}

// Makes a sample capture "cap" of count images of w x h in dir (triangles 0: the tool's own).
RunResult makeCapture(const fs::path& dir, int count, unsigned w, unsigned h, int triangles = 0)
{
    std::vector<std::string> args = {
        "--out",           "cap",      "--count",        std::to_string(count), "--width",
        std::to_string(w), "--height", std::to_string(h)};
    if (triangles > 0) {
        args.push_back("--triangles");
        args.push_back(std::to_string(triangles));
    }
    return vmtest::runProgram(sampleCapture, args, dir);
}

std::vector<std::string> lines(const std::string& text)
{
    return vmtest::textLines(text);
}

// Runs viewmint restricted to the first cpus processors this test may use: the driver sizes its
// team by the processors the process may run on.
RunResult runOnCpus(int cpus, const std::vector<std::string>& args, const fs::path& cwd,
                    const std::vector<std::pair<std::string, std::string>>& env = {},
                    const std::string& program = viewmint)
{
    cpu_set_t old;
    CPU_ZERO(&old);
    sched_getaffinity(0, sizeof old, &old);
    cpu_set_t want;
    CPU_ZERO(&want);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cpus; ++c)
        if (CPU_ISSET(c, &old)) {
            CPU_SET(c, &want);
            ++taken;
        }
    sched_setaffinity(0, sizeof want, &want);
    RunResult r = vmtest::runProgram(program, args, cwd, env, 120);
    sched_setaffinity(0, sizeof old, &old);
    return r;
}

int availableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return CPU_COUNT(&set);
}

// ---- A raw image that cannot be decoded ----

void declareLosslessJpeg(const fs::path& raw)
{
    vmtest::Bytes bytes = vmtest::readBytes(raw);
    EXPECT_TRUE(vmtest::patchTiffTag(bytes, 0, 259, 7));
    vmtest::writeBytes(raw, bytes);
}

struct Damage {
    const char* name;
    void (*apply)(const fs::path& raw);
};

const Damage damages[] = {
    {"Truncated", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 3); }},
    {"Empty", [](const fs::path& p) { fs::resize_file(p, 0); }},
    {"NotARawFile", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "raw"; }},
    // Raw data without a picture: all zero, or a strip of 22 bytes where the samples need far more
    // (tag 279 is the strip's byte count).
    {"AllZero",
     [](const fs::path& p) {
         const std::vector<std::uint16_t> zero(std::size_t(width) * height, 0);
         std::string error;
         EXPECT_TRUE(Vorn::writeCfaDng(p.string(), zero.data(), width, height, {}, &error))
             << error;
     }},
    {"StripCutShort",
     [](const fs::path& p) {
         vmtest::Bytes bytes = vmtest::readBytes(p);
         EXPECT_TRUE(vmtest::patchTiffTag(bytes, 0, 279, 22));
         vmtest::writeBytes(p, bytes);
     }},
    // Uncompressed samples declared lossless JPEG (tag 259, 7): the decoder finds no start
    // marker and writes none of the raw buffer.
    {"LosslessJpegWithoutStartMarker", [](const fs::path& p) { declareLosslessJpeg(p); }},
};

void PrintTo(const Damage& d, std::ostream* os)
{
    *os << d.name;
}

class DamagedRaw : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedRaw, OtherImagesAreWrittenAndRecorded)
{
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, "cap", 3, "White"));
    GetParam().apply(dir / "cap/IMG_0002.CR2");

    const RunResult r = vmtest::runProgram(viewmint, {"-cf", "cap"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("viewmint: failed to load image from file cap/IMG_0002.CR2; reason given "
                         "was \""),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("IMG_0001"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("IMG_0003"), std::string::npos) << r.err;
    EXPECT_TRUE(isWholeJpeg(dir / "cap/IMG_0001.jpg"));
    EXPECT_TRUE(isWholeJpeg(dir / "cap/IMG_0003.jpg"));
    EXPECT_FALSE(dir.exists("cap/IMG_0002.jpg"));
    EXPECT_EQ(dir.read("cap/derived-2d-images"), record("-cf cap", " IMG_0001.jpg IMG_0003.jpg"));
    EXPECT_TRUE(leftovers(dir / "cap").empty());
}

INSTANTIATE_TEST_SUITE_P(PerImage, DamagedRaw, ::testing::ValuesIn(damages),
                         [](const auto& info) { return std::string(info.param.name); });

// A raw in lossless-JPEG tiles of 64 x 64 whose ImageLength (tag 257) claims twice the rows its
// tiles hold.
void tilesForHalfTheRows(const fs::path& raw, unsigned w, unsigned h)
{
    std::vector<std::uint16_t> mosaic(std::size_t(w) * h);
    for (std::size_t i = 0; i < mosaic.size(); ++i)
        mosaic[i] = std::uint16_t(8000 + 3 * (i % w) + 5 * (i / w));
    Vorn::DngInfo info;
    info.tileWidth = info.tileLength = 64;
    std::string error;
    ASSERT_TRUE(Vorn::writeCfaDng(raw.string(), mosaic.data(), w, h, info, &error)) << error;
    vmtest::Bytes bytes = vmtest::readBytes(raw);
    EXPECT_TRUE(vmtest::patchTiffTag(bytes, 0, 257, 2 * h));
    vmtest::writeBytes(raw, bytes);
}

// A raw whose decoder leaves part or all of its raw buffer unwritten, decoded on the thread that
// has just decoded another image: the heap hands it that image's buffer, which must not pass for
// its picture. With and without a surface (then no orientation file either).
TEST(PerImageRun, UnwrittenRawBufferIsNotTheLastImage)
{
    constexpr unsigned w = 480, h = 320;
    struct Case {
        const char* name;
        bool withSurface;
        std::function<void(const fs::path&)> damage;
        std::string reason;
    } cases[] = {
        {"no start marker", false, declareLosslessJpeg,
         "the raw data's strip does not start a lossless JPEG"},
        {"no start marker, surface", true, declareLosslessJpeg,
         "the raw data's strip does not start a lossless JPEG"},
        {"tiles too few", false, [&](const fs::path& p) { tilesForHalfTheRows(p, w, h); },
         "the raw data holds 40 tiles, too few for 480 x 640 samples"},
        {"tiles too few, surface", true, [&](const fs::path& p) { tilesForHalfTheRows(p, w, h); },
         "the raw data holds 40 tiles, too few for 480 x 640 samples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const RunResult made = makeCapture(dir.path(), 2, w, h, 500);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        c.damage(dir / "cap/IMG_0002.CR2");

        const std::vector<std::string> args =
            c.withSurface ? std::vector<std::string>{"-3d", "cap/subject.tom"}
                          : std::vector<std::string>{"-cf", "cap"};
        const RunResult r =
            vmtest::runProgram(viewmint, args, dir.path(), {{"OMP_THREAD_LIMIT", "1"}}, 120);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("viewmint: failed to load image from file cap/IMG_0002.CR2; reason "
                             "given was \"cap/IMG_0002.CR2: " +
                             c.reason + "\"\n"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(dir.exists("cap/IMG_0002.jpg"));
        EXPECT_FALSE(dir.exists("cap/IMG_0002.jpg.info"));
        const std::string rec = dir.read("cap/derived-2d-images");
        EXPECT_NE(rec.find("\nimagesGenerated IMG_0001.jpg\n"), std::string::npos) << rec;
    }
}

// ---- The verbose line of the sharpening ----

struct VerboseCase {
    const char* name;
    const char* context;
    std::vector<std::string> baseNames;
    std::vector<std::string> expected;  // the sharpening lines, in any order
};

const VerboseCase verboseCases[] = {
    {"TorsoFineUpperT",
     "anything",
     {"T001", "t001", "X001"},
     {"T001 - usm 3 1 1.25", "X001 - usm 2 1 1.25", "t001 - usm 2 1 1.25"}},
    {"HelixViewXP", " xp\n", {"IMG_0001"}, {"IMG_0001 - usm 2.75 1 1.5"}},
    {"HelixViewWhite", "White", {"IMG_0001"}, {"IMG_0001 - usm 2.5 1 1.25"}},
};

void PrintTo(const VerboseCase& c, std::ostream* os)
{
    *os << c.name;
}

class VerboseLine : public ::testing::TestWithParam<VerboseCase> {};

TEST_P(VerboseLine, NamesTheImageAndItsMask)
{
    const VerboseCase& c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, "cap", int(c.baseNames.size()), c.context));
    for (std::size_t k = 0; k < c.baseNames.size(); ++k) {
        const std::string from = "cap/IMG_000" + std::to_string(k + 1) + ".CR2";
        fs::rename(dir / from, dir / ("cap/" + c.baseNames[k] + ".CR2"));
    }

    const RunResult r = vmtest::runProgram(viewmint, {"-verbose", "-cf", "cap"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> usm;
    int contrastLines = 0;
    for (const std::string& line : lines(r.out)) {
        if (line.find(" - usm ") != std::string::npos) {
            usm.push_back(line);
        } else {
            // The contrast report gives one factor for all three channels.
            std::istringstream words(line);
            std::string a, b, f0, f1, f2;
            words >> a >> b >> f0 >> f1 >> f2;
            EXPECT_EQ(a + " " + b, "contrast sfs:") << line;
            EXPECT_TRUE(f0 == f1 && f1 == f2 && !f0.empty()) << line;
            ++contrastLines;
        }
    }
    std::sort(usm.begin(), usm.end());
    EXPECT_EQ(usm, c.expected);
    EXPECT_EQ(contrastLines, int(c.baseNames.size()));
    for (const std::string& b : c.baseNames)
        EXPECT_TRUE(isWholeJpeg(dir / ("cap/" + b + ".jpg")));
}

INSTANTIATE_TEST_SUITE_P(PerImage, VerboseLine, ::testing::ValuesIn(verboseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PerImageRun, WithoutVerboseOnlyTheContrastIsReported)
{
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, "cap", 2, "White"));
    const RunResult r = vmtest::runProgram(viewmint, {"-cf", "cap"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    for (const std::string& line : out)
        EXPECT_EQ(line.rfind("contrast sfs: ", 0), 0u) << line;
}

// ---- Threads ----

// The same capture processed by one thread and by a team of up to four (with nested teams for
// the filters allowed as well) gives the same bytes; so does a second capture made with the same
// options.
TEST(PerImageRun, ImagesDoNotDependOnTheThreadCount)
{
    const int many = std::min(4, availableCpus());
    if (many < 2)
        GTEST_SKIP() << "only one processor available";
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, "one", 6, "XP"));
    ASSERT_TRUE(makeCapture(dir, "many", 6, "XP"));
    for (int k = 1; k <= 6; ++k) {
        const std::string raw = "/IMG_000" + std::to_string(k) + ".CR2";
        EXPECT_EQ(dir.read("one" + raw), dir.read("many" + raw))
            << "sample capture differs: " << raw;
    }

    const RunResult one = runOnCpus(1, {"-cf", "one"}, dir.path(), {{"OMP_NUM_THREADS", "8"}});
    const RunResult team = runOnCpus(many, {"-cf", "many"}, dir.path(),
                                     {{"OMP_NUM_THREADS", "1"}, {"OMP_MAX_ACTIVE_LEVELS", "3"}});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    ASSERT_EQ(team.exitCode, 0) << team.err;
    std::string names;
    for (int k = 1; k <= 6; ++k) {
        const std::string jpeg = "IMG_000" + std::to_string(k) + ".jpg";
        names += " " + jpeg;
        EXPECT_TRUE(isWholeJpeg(dir / ("one/" + jpeg)));
        EXPECT_EQ(dir.read("one/" + jpeg), dir.read("many/" + jpeg)) << jpeg;
    }
    EXPECT_EQ(dir.read("one/derived-2d-images"), record("-cf one", names));
    EXPECT_EQ(dir.read("many/derived-2d-images"), record("-cf many", names));
}

// ---- Memory running out ----

// One image decoded under address-space limits from far too little to enough, on one processor:
// the run ends normally, a failed image says that memory ran out, and what is written is whole.
// An image whose decode would not fit is refused before LibRaw takes its buffers (its AHD tiles
// among them, which it takes inside a parallel region), or with less still before the decoder's
// processor is made. The sanitizers' shadow memory does not fit such limits.
TEST(PerImageRun, MemoryRunningOutFailsTheImage)
{
#if VMTEST_ADDRESS_SANITIZER
    GTEST_SKIP() << "address-space limits leave no room for the sanitizer";
#endif
    constexpr unsigned w = 600, h = 400;
    ScratchDir dir;
    const RunResult made = makeCapture(dir.path(), 1, w, h);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string failed =
        "viewmint: failed to load image from file cap/IMG_0001.CR2; reason given was \"Out of "
        "memory\"\n";
    std::set<std::string> steps;  // where the decoder said memory ran out
    int written = 0;
    for (int kib = 8000; kib <= 48000; kib += 1000) {
        SCOPED_TRACE(kib);
        fs::remove(dir / "cap/IMG_0001.jpg");
        fs::remove(dir / "cap/derived-2d-images");
        const RunResult r =
            runOnCpus(1,
                      {"-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\"",
                       viewmint, "-cf", "cap"},
                      dir.path(), {}, "/bin/sh");
        // Too little to load the program's libraries: it never ran.
        if (r.exitCode == 127 &&
            r.err.find("error while loading shared libraries") != std::string::npos)
            continue;
        ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.exitCode << " " << r.err;
        EXPECT_TRUE(leftovers(dir / "cap").empty());
        if (r.exitCode == 0) {
            ++written;
            std::vector<unsigned char> pixels;
            unsigned jw = 0, jh = 0, code = 10;
            std::string error;
            EXPECT_TRUE(
                loadJpegFile((dir / "cap/IMG_0001.jpg").string(), &pixels, &jw, &jh, &code, &error))
                << error;
            EXPECT_EQ(jw, w);
            EXPECT_EQ(jh, h);
            EXPECT_EQ(dir.read("cap/derived-2d-images"), record("-cf cap", " IMG_0001.jpg"));
            continue;
        }
        EXPECT_FALSE(dir.exists("cap/IMG_0001.jpg"));
        if (dir.exists("cap/derived-2d-images")) {
            EXPECT_EQ(dir.read("cap/derived-2d-images"), record("-cf cap", ""));
        }
        const std::string prefix = "cap/IMG_0001.CR2: Out of memory in ";
        const std::size_t at = r.err.find(prefix);
        if (at != std::string::npos) {
            EXPECT_NE(r.err.find(failed), std::string::npos) << r.err;
            steps.insert(
                r.err.substr(at + prefix.size(), r.err.find('\n', at) - at - prefix.size()));
        }
    }
    EXPECT_GT(written, 0);
    EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [](const std::string& step) {
        return step.rfind("admission (needs ", 0) == 0;
    })) << ::testing::PrintToString(steps);
    for (const std::string& step : steps)
        EXPECT_TRUE(step.rfind("admission (needs ", 0) == 0 || step == "rawDecoderMain()") << step;
}

// ---- Saving ----

TEST(PerImageRun, JpegThatCannotBeWrittenLeavesItsSlotEmpty)
{
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, "cap", 3, "White"));
    dir.put("cap/IMG_0002.jpg/");  // a folder where the JPEG should go
    dir.put("cap/IMG_0001.jpg", "an earlier file of that name");

    const RunResult r = vmtest::runProgram(viewmint, {"-cf", "cap"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "viewmint: failed to save cap/IMG_0002.jpg; reason given was \"Is a directory\"\n");
    EXPECT_TRUE(fs::is_directory(dir / "cap/IMG_0002.jpg"));
    EXPECT_TRUE(fs::is_empty(dir / "cap/IMG_0002.jpg"));
    EXPECT_TRUE(isWholeJpeg(dir / "cap/IMG_0001.jpg"));  // the earlier file is replaced
    EXPECT_TRUE(isWholeJpeg(dir / "cap/IMG_0003.jpg"));
    EXPECT_EQ(dir.read("cap/derived-2d-images"), record("-cf cap", " IMG_0001.jpg IMG_0003.jpg"));
    EXPECT_TRUE(leftovers(dir / "cap").empty());
}

// Under a file-size limit below a JPEG's size each JPEG fails in one line, as on a full disk: the
// run is not ended by SIGXFSZ, no JPEG is left cut short, and the record says none was made.
TEST(PerImageRun, JpegBeyondFileSizeLimitFailsItsImage)
{
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, "cap", 3, "White"));
    const RunResult r = vmtest::runProgram(viewmint, {"-cf", "cap"}, dir.path(), {}, 60, 1024);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const std::vector<std::string> errLines = lines(r.err);
    EXPECT_EQ(errLines.size(), 3u) << r.err;
    for (const std::string stem : {"IMG_0001", "IMG_0002", "IMG_0003"}) {
        const std::string line =
            "viewmint: failed to save cap/" + stem + ".jpg; reason given was \"File too large\"";
        EXPECT_EQ(std::count(errLines.begin(), errLines.end(), line), 1) << r.err;
        EXPECT_FALSE(fs::exists(dir / "cap" / (stem + ".jpg")));
    }
    EXPECT_EQ(dir.read("cap/derived-2d-images"), record("-cf cap", ""));
    EXPECT_TRUE(leftovers(dir / "cap").empty());
}

// A raw image whose name is as long as a file name may be: its JPEG name is just as long, and the
// file written on the way to it must not be longer.
TEST(PerImageRun, LongestRawNameGetsItsJpeg)
{
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, "cap", 1, "White"));
    const std::string base(251, 'a');
    fs::rename(dir / "cap/IMG_0001.CR2", dir / ("cap/" + base + ".CR2"));

    const RunResult r = vmtest::runProgram(viewmint, {"-cf", "cap"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(isWholeJpeg(dir / ("cap/" + base + ".jpg")));
    EXPECT_EQ(dir.read("cap/derived-2d-images"), record("-cf cap", " " + base + ".jpg"));
    EXPECT_TRUE(leftovers(dir / "cap").empty());
}

TEST(PerImageRun, ReadOnlyJpegIsNotReplaced)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, "cap", 1, "White"));
    dir.put("cap/IMG_0001.jpg", "kept");
    fs::permissions(dir / "cap/IMG_0001.jpg",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const RunResult r = vmtest::runProgram(viewmint, {"-cf", "cap"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(
        r.err,
        "viewmint: failed to save cap/IMG_0001.jpg; reason given was \"Permission denied\"\n");
    EXPECT_EQ(dir.read("cap/IMG_0001.jpg"), "kept");
    EXPECT_TRUE(leftovers(dir / "cap").empty());
}

// An earlier JPEG that this run may not write stays as it was, whoever may read it, and its image
// counts as not written; one it may write is replaced even where it may not read it. As root the
// run is made as another user, since root may write any file.
TEST(PerImageRun, JpegThisRunMayNotWriteIsKept)
{
    const vmtest::PlainUser user = vmtest::plainUser();
    if (!user.available)
        GTEST_SKIP() << user.why;
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, "cap", 5, "White"));
    struct Earlier {
        const char* stem;
        fs::perms mode;
        bool replaced;
    };
    using P = fs::perms;
    const Earlier earlier[] = {
        {"IMG_0001", P::none, false},
        {"IMG_0002", P::owner_read | P::group_read | P::others_read, false},
        {"IMG_0003", P::owner_read, false},
        {"IMG_0004", P::owner_write, true},
    };
    for (const Earlier& e : earlier) {
        const std::string rel = std::string("cap/") + e.stem + ".jpg";
        dir.put(rel, "old");
        ASSERT_EQ(::chown(dir.file(rel).c_str(), user.uid, user.gid), 0);
        fs::permissions(dir / rel, e.mode);
    }
    vmtest::openFoldersToEveryone(dir.path());

    const RunResult r = vmtest::runProgramAs(user, viewmint, {"-cf", "cap"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    std::vector<std::string> errLines = lines(r.err);
    std::sort(errLines.begin(), errLines.end());
    std::vector<std::string> expectedErr;
    std::string written;
    for (const Earlier& e : earlier) {
        const std::string rel = std::string("cap/") + e.stem + ".jpg";
        fs::permissions(dir / rel, P::owner_read | P::owner_write);
        if (e.replaced) {
            EXPECT_TRUE(isWholeJpeg(dir / rel));
            written += std::string(" ") + e.stem + ".jpg";
        } else {
            EXPECT_EQ(dir.read(rel), "old") << rel;
            expectedErr.push_back("viewmint: failed to save " + rel +
                                  "; reason given was \"Permission denied\"");
        }
    }
    written += " IMG_0005.jpg";
    EXPECT_EQ(errLines, expectedErr);
    EXPECT_TRUE(isWholeJpeg(dir / "cap/IMG_0005.jpg"));
    EXPECT_EQ(dir.read("cap/derived-2d-images"), record("-cf cap", written));
    EXPECT_TRUE(leftovers(dir / "cap").empty());
}

// ---- Temporary files of earlier runs ----

// A temporary file in folder named for a process that has ended since it was made.
::testing::AssertionResult leaveTemporaryOfEndedProcess(const fs::path& folder)
{
    const pid_t child = ::fork();
    if (child < 0)
        return ::testing::AssertionFailure() << "fork failed";
    if (child == 0) {
        std::FILE* f = std::fopen(temporaryFileName(folder.string() + "/").c_str(), "wb");
        if (f)
            std::fputs("half a JPEG", f);
        ::raise(SIGKILL);  // as a run ended by a signal
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return ::testing::AssertionSuccess();
}

// A run removes what runs that have ended left, and leaves alone what a run still going (here
// this test process) is writing.
TEST(PerImageRun, LeftoversOfEndedRunsAreRemoved)
{
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, "cap", 2, "White"));
    ASSERT_TRUE(leaveTemporaryOfEndedProcess(dir / "cap"));
    ASSERT_TRUE(leaveTemporaryOfEndedProcess(dir / "cap"));
    const std::string going = temporaryFileName((dir / "cap").string() + "/", ".jpg");
    dir.put(fs::relative(going, dir.path()).string(), "being written");
    dir.put("cap/.vm-0123abcd4567.part", "owner unknown");
    ASSERT_EQ(leftovers(dir / "cap").size(), 3u);

    const RunResult r = vmtest::runProgram(viewmint, {"-cf", "cap"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(leftovers(dir / "cap"), std::vector<std::string>{".vm-0123abcd4567.part"});
    EXPECT_EQ(vmtest::readWholeFile(going), "being written");
    EXPECT_TRUE(isWholeJpeg(dir / "cap/IMG_0001.jpg"));
    EXPECT_TRUE(isWholeJpeg(dir / "cap/IMG_0002.jpg"));
}

// Two runs on one folder at once: neither takes the other's temporary files for leftovers, both
// write every image, and nothing is left behind.
TEST(PerImageRun, TwoRunsOnOneFolderAtOnce)
{
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, "cap", 12, "White"));
    std::string names;
    for (int i = 1; i <= 12; ++i)
        names += " IMG_" + std::string(i < 10 ? "000" : "00") + std::to_string(i) + ".jpg";
    for (int round = 0; round < 3; ++round) {
        RunResult first;
        std::thread other([&] {
            first = vmtest::runProgram(viewmint, {"-cf", "cap"}, dir.path());
        });
        const RunResult second = vmtest::runProgram(viewmint, {"-cf", "cap"}, dir.path());
        other.join();
        EXPECT_EQ(first.exitCode, 0) << first.err;
        EXPECT_EQ(second.exitCode, 0) << second.err;
        EXPECT_EQ(first.err + second.err, "");
        for (int i = 1; i <= 12; ++i)
            EXPECT_TRUE(isWholeJpeg(dir / ("cap/IMG_" + std::string(i < 10 ? "000" : "00") +
                                           std::to_string(i) + ".jpg")));
        EXPECT_EQ(dir.read("cap/derived-2d-images"), record("-cf cap", names));
        EXPECT_TRUE(leftovers(dir / "cap").empty());
    }
}

// ---- With a surface ----
//
// viewmint -3d on sample captures with their surface: the JPEGs, the orientation files (checked
// against the orientation the test works out from each camera model and the surface's stored
// transform), the record with the capture system, and the failures of the surface path.

const std::vector<std::string> stems = {"IMG_0001", "IMG_0002", "IMG_0003"};
const std::string truncatedTomReason = "size of TxtrPNG_ chunk runs past the end of the file";

std::string slurp(const fs::path& p)
{
    return vmtest::readWholeFile(p.string());
}

// nRotToUp and isMirrored of a camera for the world's up direction (the middle row of the
// surface's rotation): mirrored when f > 0; o = (z x y) . up, negated when f > 0, and
// c = y . up, with y and z the camera's second and third rows, z negated when f <= 0.
std::string expectedInfo(const fs::path& sfcm, const float transform[12])
{
    Vorn::CameraModel<double> cam;
    EXPECT_TRUE(cam.load(sfcm.string())) << cam.error;
    const double up[3] = {transform[3], transform[4], transform[5]};
    const double* y = &cam.R[3];
    double z[3] = {cam.R[6], cam.R[7], cam.R[8]};
    if (cam.f <= 0)
        for (double& v : z)
            v = -v;
    const double zy[3] = {z[1] * y[2] - z[2] * y[1], z[2] * y[0] - z[0] * y[2],
                          z[0] * y[1] - z[1] * y[0]};
    double o = zy[0] * up[0] + zy[1] * up[1] + zy[2] * up[2];
    if (cam.f > 0)
        o = -o;
    const double c = y[0] * up[0] + y[1] * up[1] + y[2] * up[2];
    const int turns = std::abs(o) > std::abs(c) ? (o >= 0 ? 3 : 1) : (c >= 0 ? 0 : 2);
    return "date=2017-05-01T10:00:00Z\nnRotToUp=" + std::to_string(turns) +
           "\nisMirrored=" + (cam.f > 0 ? "1" : "0") + "\n";
}

// The refusal of a camera model file of the capture as it loads.
std::string cameraRefusal(const fs::path& cap, const std::string& name, const std::string& reason)
{
    return "viewmint: failed to load camera models for " + (cap / "subject.tom").string() +
           "; reason given was \"failed to load " + cap.string() + "/" + name +
           "; reason given was \"" + reason + "\"\"\n";
}

// Rewrites a text file of LF line ends with the given ones.
void withLineEnds(const fs::path& file, const std::string& end)
{
    std::string text;
    for (const char c : slurp(file))
        text += c == '\n' ? end : std::string(1, c);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// An AppleDouble file as macOS writes it beside a file it copies: its signature, version 2, and
// padding up to its usual 4096 bytes.
void appleDouble(const fs::path& file)
{
    std::string bytes("\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        ", 24);
    bytes.resize(4096, '\0');
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

struct SurfaceCase {
    const char* name;
    std::function<void(const fs::path& capture)> damage;
    // Standard error ends with this (the images' own lines come before it in any order).
    std::function<std::string(const fs::path& capture)> errTail;
    int exitCode;
    bool recordWritten;
    // The run ends before any image: standard error is errTail alone and no image file is
    // written, although the images start decoding while the surface loads.
    bool endsBeforeImages = false;
    // Images whose raw file is emptied: standard error holds, for each, the decoder's lines and
    // then the step's message, in that order (the images' lines in any order among each other).
    std::vector<std::string> undecodable = {};
};

void PrintTo(const SurfaceCase& c, std::ostream* os)
{
    *os << c.name;
}

const SurfaceCase surfaceCases[] = {
    {"AllImagesWritten", nullptr, nullptr, 0, true},
    {"SurfaceFileUnreadable",
     [](const fs::path& cap) {
         std::ofstream(cap / "subject.tom", std::ios::binary | std::ios::trunc)
             << "not a surface\n";
     },
     [](const fs::path& cap) {
         return "viewmint: failed to load surface from file " + (cap / "subject.tom").string() +
                "; reason given was \"Not a TOM file (invalid signature)\"\n";
     },
     1, false, true},
    // The surface fails part of the way through, after the images have had time to decode: what
    // they decoded, and what an undecodable one would have said, is dropped.
    {"SurfaceFileTruncated",
     [](const fs::path& cap) {
         fs::resize_file(cap / "subject.tom", fs::file_size(cap / "subject.tom") * 2 / 3);
         fs::resize_file(cap / "IMG_0002.CR2", fs::file_size(cap / "IMG_0002.CR2") / 3);
     },
     [](const fs::path& cap) {
         return "viewmint: failed to load surface from file " + (cap / "subject.tom").string() +
                "; reason given was \"" + truncatedTomReason + "\"\n";
     },
     1, false, true},
    {"CameraModelMissing",
     [](const fs::path& cap) {
         fs::remove(cap / "IMG_0002.sfcm");
         fs::resize_file(cap / "IMG_0003.CR2", 0);
     },
     [](const fs::path& cap) {
         return "viewmint: failed to load camera models for " + (cap / "subject.tom").string() +
                "; reason given was \"failed to find camera model for image IMG_0002\"\n";
     },
     1, false, true},
    // Images that do not decode report it once the surface is loaded, their decoder's lines
    // first, as without a surface; the other image is written.
    {"RawsUndecodable",
     [](const fs::path& cap) {
         fs::resize_file(cap / "IMG_0001.CR2", 0);
         fs::resize_file(cap / "IMG_0003.CR2", 0);
     },
     nullptr,
     1,
     true,
     false,
     {"IMG_0001", "IMG_0003"}},
    // The message names the image, its camera model and what is wrong with it.
    {"DomainTooWide",
     [](const fs::path& cap) {
         replaceLine(cap / "IMG_0002.sfcm", "imDomain", "imDomain [0,1000001)x[0,64)");
     },
     [](const fs::path& cap) {
         return "viewmint: zBuffer.setView failed for image " + (cap / "IMG_0002.CR2").string() +
                "; reason given was \"the image domain [0,1000001)x[0,64) of the camera model " +
                (cap / "IMG_0002.sfcm").string() +
                " is more than 1000000 pixels wide or high, or holds more pixels than an image "
                "can\"\n";
     },
     1, false},
    // A camera model without its image domain loads, as the file format allows; the depth
    // buffer, which needs the domain, ends the run naming the image and the model file.
    {"CameraModelWithoutDomain",
     [](const fs::path& cap) { replaceLine(cap / "IMG_0002.sfcm", "imDomain", ""); },
     [](const fs::path& cap) {
         return "viewmint: zBuffer.setView failed for image " + (cap / "IMG_0002.CR2").string() +
                "; reason given was \"the camera model " + (cap / "IMG_0002.sfcm").string() +
                " has no imDomain line: the size of the image the camera was calibrated for is "
                "missing\"\n";
     },
     1, false},
    // A camera model with a field that does not read is refused as it loads, naming the file and
    // the line, before any image.
    {"CameraFieldNotANumber",
     [](const fs::path& cap) { replaceLine(cap / "IMG_0003.sfcm", "f ", "f abc"); },
     [](const fs::path& cap) {
         return cameraRefusal(cap, "IMG_0003.sfcm", "line 4: \"f\" takes a number, not \"abc\"");
     },
     1, false, true},
    {"NoCameraInfoEntry", [](const fs::path& cap) { fs::remove(cap / "camerainfo"); },
     [](const fs::path& cap) {
         return "viewmint: failed to load camera models for " + (cap / "subject.tom").string() +
                "; reason given was \"this AppSurface does not appear to come from a capture "
                "folder: it has no \"camerainfo\" entry in " +
                cap.string() + "/\"\n";
     },
     1, false, true},
    // Camera models and the capture description with classic Mac OS line ends (CR alone), or
    // CR LF: read as with LF, the date included.
    {"CaptureFilesWithOtherLineEnds",
     [](const fs::path& cap) {
         withLineEnds(cap / "IMG_0001.sfcm", "\r");
         withLineEnds(cap / "IMG_0002.sfcm", "\r\n");
         withLineEnds(cap / "capture.cptr", "\r");
     },
     nullptr, 0, true},
    // The AppleDouble files macOS leaves beside copied files are left out, with one line.
    {"AppleDoubleBesideEachImage",
     [](const fs::path& cap) {
         for (const std::string& stem : stems)
             appleDouble(cap / ("._" + stem + ".CR2"));
     },
     [](const fs::path&) {
         return std::string(
             "viewmint: left out 3 files named like raw images that hold AppleDouble data (what "
             "macOS writes beside a file it copies), not raw images: \"._IMG_0001.CR2\" "
             "\"._IMG_0002.CR2\" \"._IMG_0003.CR2\"\n");
     },
     0, true},
    {"OrientationFileNotCreated",
     [](const fs::path& cap) { fs::create_directory(cap / "IMG_0001.jpg.info"); },
     [](const fs::path& cap) {
         return "viewmint: failed to open " + (cap / "IMG_0001.jpg.info").string() +
                "; reason given was \"Is a directory\"\n";
     },
     2, false},
};

class SurfaceRun : public testing::TestWithParam<SurfaceCase> {};

TEST_P(SurfaceRun, BehavesAsDocumented)
{
    const SurfaceCase& c = GetParam();
    ScratchDir dir;
    const RunResult made = makeCapture(dir.path(), 3, width, height, 3000);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const fs::path cap = dir / "cap";
    float transform[12];
    ASSERT_TRUE(Vorn::getTOMtransform((cap / "subject.tom").string(), transform, true));
    if (c.damage)
        c.damage(cap);

    const std::string tom = (cap / "subject.tom").string();
    const RunResult r = vmtest::runProgram(viewmint, {"-3d", tom}, dir.path(), {}, 120);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.errTail) {
        const std::string tail = c.errTail(cap);
        if (c.endsBeforeImages)
            EXPECT_EQ(r.err, tail);
        else
            EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), tail.size())), tail)
                << r.err;
    } else if (c.undecodable.empty()) {
        EXPECT_EQ(r.err, "");
    }
    const std::vector<std::string> errLines = lines(r.err);
    for (const std::string& stem : c.undecodable) {
        const std::string raw = (cap / (stem + ".CR2")).string();
        const auto at = [&](const std::string& line) {
            return std::find(errLines.begin(), errLines.end(), line) - errLines.begin();
        };
        const auto decoder = at("Cannot decode file " + raw);
        const auto step = at("viewmint: failed to load image from file " + raw +
                             "; reason given was \"" + raw + ": the file is empty\"");
        EXPECT_LT(decoder, step) << r.err;
        EXPECT_LT(step, std::ssize(errLines)) << r.err;
    }
    if (!c.undecodable.empty()) {
        EXPECT_EQ(errLines.size(), 3 * c.undecodable.size()) << r.err;
        EXPECT_EQ(std::count(errLines.begin(), errLines.end(), "dcraw return code 1"),
                  std::ssize(c.undecodable))
            << r.err;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'),
                  std::ssize(stems) - std::ssize(c.undecodable))
            << r.out;
    }
    EXPECT_EQ(fs::exists(cap / "derived-2d-images"), c.recordWritten);
    if (c.endsBeforeImages) {
        EXPECT_EQ(r.out, "");
        for (const auto& e : fs::directory_iterator(cap)) {
            const std::string ext = e.path().extension().string();
            EXPECT_TRUE(ext != ".jpg" && ext != ".info" && ext != ".part") << e.path();
        }
    }
    if (c.exitCode != 0)
        return;

    std::string images;
    for (const std::string& stem : stems) {
        SCOPED_TRACE(stem);
        EXPECT_TRUE(isWholeJpeg(cap / (stem + ".jpg")));
        EXPECT_EQ(slurp(cap / (stem + ".jpg.info")),
                  expectedInfo(cap / (stem + ".sfcm"), transform));
        images += " " + stem + ".jpg";
    }
    EXPECT_EQ(slurp(cap / "derived-2d-images"), "version " + version + "\nexpandedCmdLine -3d " +
                                                    tom + "\ncaptureSystem helix-a\n" +
                                                    "imagesGenerated" + images + "\n");
    // One contrast line per image, from the pixels the surface covers.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, SurfaceRun, testing::ValuesIn(surfaceCases),
                         [](const testing::TestParamInfo<SurfaceCase>& info) {
                             return std::string(info.param.name);
                         });

// The images must not all be turned the same way: the second camera is rolled a quarter turn.
TEST(SurfaceRunOrientation, RolledCameraGetsAQuarterTurn)
{
    ScratchDir dir;
    ASSERT_EQ(makeCapture(dir.path(), 2, 48, 32, 500).exitCode, 0);
    const std::string tom = (dir / "cap" / "subject.tom").string();
    ASSERT_EQ(vmtest::runProgram(viewmint, {"-3d", tom}, dir.path(), {}, 120).exitCode, 0);
    EXPECT_EQ(slurp(dir / "cap" / "IMG_0001.jpg.info"),
              "date=2017-05-01T10:00:00Z\nnRotToUp=0\nisMirrored=0\n");
    const std::string second = slurp(dir / "cap" / "IMG_0002.jpg.info");
    EXPECT_TRUE(second.find("nRotToUp=1\n") != std::string::npos ||
                second.find("nRotToUp=3\n") != std::string::npos)
        << second;
}

}  // namespace

namespace {

// What the README says of a capture an image of which shows none of the surface, and of a
// capture description without a usable date: every image is still made (exit code 0); the first
// gets no contrast line and is saved without the stretch, the second gives every image an empty
// date in its .info file.
TEST(SurfaceRunDocumented, ImagesMadeAsTheReadmeSays)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path& capture)> change;
        int contrastLines;
        std::string dateLine;
    };
    const Case cases[] = {
        {"CameraSeesNoSurface",
         [](const fs::path& cap) {
             // Far behind the subject, its principal point far outside the picture.
             replaceLine(cap / "IMG_0002.sfcm", "pos", "pos 0 0.83 -300");
             replaceLine(cap / "IMG_0002.sfcm", "pp", "pp 5000 5000");
         },
         2, "date=2017-05-01T10:00:00Z"},
        {"NoTakenLine",
         [](const fs::path& cap) { std::ofstream(cap / "capture.cptr") << "# no date\n"; }, 3,
         "date="},
        {"MalformedTakenLine",
         [](const fs::path& cap) {
             std::ofstream(cap / "capture.cptr") << "Taken yesterday\nTaken 2017-05-01T10:00:00Z\n";
         },
         3, "date="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const RunResult made = makeCapture(dir.path(), 3, width, height, 500);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const fs::path cap = dir / "cap";
        c.change(cap);
        const RunResult r = vmtest::runProgram(viewmint, {"-3d", (cap / "subject.tom").string()},
                                               dir.path(), {}, 120);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), c.contrastLines) << r.out;
        for (const std::string& stem : stems) {
            SCOPED_TRACE(stem);
            EXPECT_TRUE(isWholeJpeg(cap / (stem + ".jpg")));
            EXPECT_EQ(lines(slurp(cap / (stem + ".jpg.info"))).at(0), c.dateLine);
        }
    }
}

}  // namespace
