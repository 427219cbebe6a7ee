// viewmint run as a process on capture folders made by make-sample-capture: which JPEGs it
// writes, what it records and prints, and that the images do not depend on the thread count.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Bytes.h"
#include "DngWriter.h"
#include "RunProgram.h"
#include "imagefile/codec/JpegFile.h"

namespace {

namespace fs = std::filesystem;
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

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Runs viewmint restricted to the first cpus processors this test may use: the driver sizes its
// team by the processors the process may run on.
RunResult runOnCpus(int cpus, const std::vector<std::string>& args, const fs::path& cwd,
                    const std::vector<std::pair<std::string, std::string>>& env = {})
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
    RunResult r = vmtest::runProgram(viewmint, args, cwd, env, 120);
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

// ---- Saving ----

TEST(PerImageRun, JpegThatCannotBeWrittenLeavesItsSlotEmpty)
{
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, "cap", 3, "White"));
    dir.put("cap/IMG_0002.jpg/");  // a folder where the JPEG should go
    dir.put("cap/IMG_0001.jpg", "an earlier file of that name");

    const RunResult r = vmtest::runProgram(viewmint, {"-cf", "cap"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "viewmint: failed to save cap/IMG_0002.jpg\n");
    EXPECT_TRUE(fs::is_directory(dir / "cap/IMG_0002.jpg"));
    EXPECT_TRUE(fs::is_empty(dir / "cap/IMG_0002.jpg"));
    EXPECT_TRUE(isWholeJpeg(dir / "cap/IMG_0001.jpg"));  // the earlier file is replaced
    EXPECT_TRUE(isWholeJpeg(dir / "cap/IMG_0003.jpg"));
    EXPECT_EQ(dir.read("cap/derived-2d-images"), record("-cf cap", " IMG_0001.jpg IMG_0003.jpg"));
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
    EXPECT_EQ(r.err, "viewmint: failed to save cap/IMG_0001.jpg\n");
    EXPECT_EQ(dir.read("cap/IMG_0001.jpg"), "kept");
    EXPECT_TRUE(leftovers(dir / "cap").empty());
}

}  // namespace
