// viewmint run as a process where its reports meet trouble: a log file that cannot be written
// (the failure is reported once on the real standard error, never through the log itself, and
// what the log could not take goes to the console), the
// warnings of the image libraries (into the log, named and counted), and camera models that do
// not load, among them files whose names are not UTF-8 (their conversion reports under the
// console lock, which the camera-model reader must not hold at that moment).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ProgramCase.h"
#include "RunProgram.h"
#include "TomFiles.h"
#include "codec/JpegFile.h"
#include "codec/PixelFormat.h"
#include "surfacefile/tom/Reader.h"

namespace {

namespace fs = std::filesystem;
using vmtest::ProgramCase;
using vmtest::RunResult;
using vmtest::ScratchDir;

const std::string viewmint = VIEWMINT_PROGRAM;
const std::string sampleCapture = SAMPLE_CAPTURE_PROGRAM;

// Every write to /dev/full fails with ENOSPC (28): the file stream's line, then the one naming
// the log.
const std::string fullDevice = "/dev/full";
const std::string writeFailed =
    "errno = 28\nviewmint: failed to write log file /dev/full; reason given was \"No space left on "
    "device\"\n";

// The first lines of every log, and of the console when the log cannot take them.
std::string banner(const std::string& cmdLine)
{
    return "viewmint version 0.6.1 (2017-04-10) (w.x64.gcc)\ncmd line as invoked: " + cmdLine +
           "\n";
}

bool haveFullDevice()
{
    return ::access(fullDevice.c_str(), W_OK) == 0;
}

// A capture folder dir/cap with its surface and count raw images IMG_0001, IMG_0002, ...
::testing::AssertionResult makeCapture(const ScratchDir& dir, int count)
{
    const RunResult r =
        vmtest::runProgram(sampleCapture,
                           {"--out", "cap", "--count", std::to_string(count), "--width", "48",
                            "--height", "32", "--triangles", "500"},
                           dir.path());
    if (r.exitCode != 0)
        return ::testing::AssertionFailure() << "make-sample-capture: " << r.err;
    return ::testing::AssertionSuccess();
}

// ---- A log file that cannot be written ----

// Whatever the run goes on to do, its messages are not lost in the failing log: they reach the
// console each was meant for, after the one report of the failure, and the run ends with its own
// exit code.
std::vector<ProgramCase> fullLogCases()
{
    const std::string noFolder = "capture folder \"/nonexistent\" doesn't seem to exist\n";
    std::vector<ProgramCase> cases = {
        {"Version",
         {"-l", fullDevice, "-version"},
         {},
         banner("-l /dev/full -version") + "0.6.1 (2017-04-10) (w.x64.gcc)\n",
         writeFailed,
         1},
        {"DriverError",
         {"-l", fullDevice, "-cf", "/nonexistent"},
         {},
         banner("-l /dev/full -cf /nonexistent"),
         writeFailed + noFolder,
         1},
        {"CommandLineError",
         {"-l", fullDevice, "-bogus"},
         {},
         banner("-l /dev/full -bogus"),
         writeFailed + "viewmint: unrecognised option: -bogus\n",
         3},
        // A second log file that works takes over: nothing more goes to the console.
        {"ThenGoodLog",
         {"-l", fullDevice, "-l", "log.txt", "-cf", "nothere"},
         {},
         banner("-l /dev/full -l log.txt -cf nothere"),
         writeFailed,
         1,
         {{"log.txt", banner("-l /dev/full -l log.txt -cf nothere") +
                          "capture folder \"nothere\" doesn't seem to exist\n"}}},
    };
    // A log that fills up in its second line (a file-size limit: EFBIG, 27) keeps what it took;
    // the line it took in part comes whole on the console. The limit holds for the console's
    // files here too, and for what the OpenMP runtime writes as the program starts (clang's
    // sizes a file of its own): 4 KiB leaves room for those.
    const rlim_t limit = 4096;
    const std::string tag(4000, 't');
    const std::string first = "viewmint version 0.6.1 (2017-04-10) (w.x64.gcc)\n";
    const std::string second = "cmd line as invoked: -l log.txt -D " + tag + " -cf /nonexistent\n";
    cases.push_back(ProgramCase("LogFillsUp", {"-l", "log.txt", "-D", tag, "-cf", "/nonexistent"},
                                {}, second,
                                "errno = 27\nviewmint: failed to write log file log.txt; reason "
                                "given was \"File too large\"\n" +
                                    noFolder,
                                1, {{"log.txt", first + second.substr(0, limit - first.size())}})
                        .limitingFileSize(limit));
    return cases;
}

class FullLog : public testing::TestWithParam<ProgramCase> {};

TEST_P(FullLog, IsReportedOnceAndTheRunEndsNormally)
{
    if (!haveFullDevice())
        GTEST_SKIP() << "no " << fullDevice;
    vmtest::checkProgramCase(viewmint, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Console, FullLog, testing::ValuesIn(fullLogCases()), vmtest::caseName);

// The usage that -help writes after another word goes to the console's standard error.
TEST(FullLog, HelpReachesTheConsole)
{
    if (!haveFullDevice())
        GTEST_SKIP() << "no " << fullDevice;
    ScratchDir dir;
    const RunResult usage = vmtest::runProgram(viewmint, {}, dir.path());
    ASSERT_EQ(usage.exitCode, 1);
    const RunResult r = vmtest::runProgram(viewmint, {"-l", fullDevice, "-help"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, banner("-l /dev/full -help"));
    EXPECT_EQ(r.err, writeFailed + usage.err);
}

TEST(FullLogDuringRun, ImagesAreStillWritten)
{
    if (!haveFullDevice())
        GTEST_SKIP() << "no " << fullDevice;
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, 2));
    const std::string tom = (dir / "cap" / "subject.tom").string();
    const RunResult r = vmtest::runProgram(viewmint, {"-l", fullDevice, "-verbose", "-3d", tom},
                                           dir.path(), {}, 120);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The lines of the two images come in either order, after the banner.
    const std::string head = banner("-l /dev/full -verbose -3d " + tom);
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    for (const std::string& line : {std::string("IMG_0001 - usm "), std::string("IMG_0002 - usm "),
                                    std::string("\ncontrast sfs: ")})
        EXPECT_NE(r.out.find(line, head.size() - 1), std::string::npos) << line << r.out;
    EXPECT_EQ(r.err, writeFailed);
    EXPECT_TRUE(fs::exists(dir / "cap" / "IMG_0001.jpg"));
    EXPECT_TRUE(fs::exists(dir / "cap" / "IMG_0002.jpg.info"));
    EXPECT_TRUE(fs::exists(dir / "cap" / "derived-2d-images"));
}

// ---- Messages of many image threads into one log ----

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

// Raw files that do not decode, all alike but for their names, in a capture folder of no other
// raw image. Each image's messages are written by its own thread; every line must reach the log
// whole, once, however the threads meet: no line cut into by another, no byte doubled or lost.
TEST(ManyImageThreads, EveryLogLineIsWrittenWholeAndOnce)
{
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, 1));
    const fs::path cap = dir / "cap";
    fs::remove(cap / "IMG_0001.CR2");
    dir.put("cap/context", "White");
    std::string junk;
    std::uint32_t x = 12345;
    for (int i = 0; i < 6000; ++i) {
        x = x * 1103515245u + 12345u;
        junk += char(x >> 24);
    }

    // One image alone gives the lines that every image gives, its name in them.
    dir.put("cap/J000.CR2", junk);
    const RunResult one = vmtest::runProgram(viewmint, {"-l", "one.txt", "-cf", "cap"}, dir.path());
    ASSERT_EQ(one.exitCode, 1) << one.err;
    const std::vector<std::string> oneLines = vmtest::textLines(dir.read("one.txt"));
    fs::remove(cap / "J000.CR2");

    constexpr int files = 400;
    std::vector<std::string> names;
    for (int k = 1; k <= files; ++k) {
        names.push_back(std::string("J") + char('0' + k / 100) + char('0' + k / 10 % 10) +
                        char('0' + k % 10));
        dir.put("cap/" + names.back() + ".CR2", junk);
    }
    // The banner (version, command line) once; every other line once per image.
    std::multiset<std::string> expected;
    int naming = 0;
    for (std::string line : oneLines) {
        if (line.find("one.txt") != std::string::npos || line.rfind("viewmint version ", 0) == 0) {
            replaceAll(line, "one.txt", "log.txt");
            expected.insert(line);
            continue;
        }
        naming += line.find("J000") != std::string::npos;
        for (const std::string& name : names) {
            std::string mine = line;
            replaceAll(mine, "J000", name);
            expected.insert(mine);
        }
    }
    ASSERT_GE(naming, 2) << "an image that does not decode gives its own lines";

    for (int round = 0; round < 3; ++round) {
        const RunResult r = vmtest::runProgram(viewmint, {"-l", "log.txt", "-cf", "cap"},
                                               dir.path(), {{"OMP_NUM_THREADS", "32"}}, 120);
        ASSERT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        const std::vector<std::string> got = vmtest::textLines(dir.read("log.txt"));
        const std::multiset<std::string> actual(got.begin(), got.end());
        std::vector<std::string> missing, unexpected;
        std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                            std::back_inserter(missing));
        std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                            std::back_inserter(unexpected));
        missing.resize(std::min<std::size_t>(missing.size(), 4));
        unexpected.resize(std::min<std::size_t>(unexpected.size(), 4));
        EXPECT_EQ(actual.size(), expected.size()) << "round " << round;
        EXPECT_EQ(unexpected, std::vector<std::string>{}) << "round " << round;
        EXPECT_EQ(missing, std::vector<std::string>{}) << "round " << round;
        if (HasFailure())
            break;
    }
}

// ---- What the image libraries print ----

// libjpeg's warnings go where every other message goes: into the log of -l, not past it to the
// terminal. Sixteen texture chunks that warn alike give one line naming the first chunk and the
// surface file, and counting the others.
TEST(LibraryWarnings, GoIntoTheLogNamedAndCounted)
{
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, 1));
    const std::string tom = dir.file("cap/subject.tom");
    TOM::Contents contents;
    {
        std::FILE* f = std::fopen(tom.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        TOM::Reader reader(f);
        const bool read = TOM::readContents(reader, f, contents);
        std::fclose(f);
        ASSERT_TRUE(read) << reader.errors;
    }
    // A JPEG of JFIF revision 2.01, which libjpeg decodes with a warning.
    const std::vector<unsigned char> pixels(32 * 32 * 3, 128);
    std::vector<unsigned char> jpeg;
    std::string error;
    ASSERT_TRUE(encodeJpegMemory(&jpeg, pixels.data(), 32, 32, kCodeRGB8, 85, &error)) << error;
    ASSERT_EQ(std::string(jpeg.begin() + 6, jpeg.begin() + 11), std::string("JFIF\0", 5));
    jpeg[11] = 2;
    contents.images.assign(16, {"TxtrJPGA", std::string(jpeg.begin(), jpeg.end())});
    contents.images[0].id = "TxtrJPG_";
    vmtest::writeTom(tom, contents);
    const std::size_t firstData = dir.read("cap/subject.tom").find("TxtrJPG_") + 16;

    const RunResult r = vmtest::runProgram(viewmint, {"-l", "log.txt", "-3d", "cap/subject.tom"},
                                           dir.path(), {}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const std::string log = dir.read("log.txt");
    EXPECT_NE(log.find("\nJPEG image chunk at byte " + std::to_string(firstData) +
                       " in cap/subject.tom: Warning: unknown JFIF revision number 2.01 (and 15 "
                       "more like it)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("JFIF"), log.rfind("JFIF")) << log;
}

// ---- Camera models that do not load ----

// The run ends at the first camera model that does not load, and the message carries the
// reader's own reason inside the capture folder's.
struct CameraFault {
    std::string before;  // standard error ahead of the driver's message
    std::string sfcm;    // the camera file named in it
    std::string reason;  // the reader's reason
};

struct CameraCase {
    const char* name;
    std::function<CameraFault(const fs::path& capture)> damage;
};

void PrintTo(const CameraCase& c, std::ostream* os)
{
    *os << c.name;
}

const CameraCase cameraCases[] = {
    {"Unreadable",
     [](const fs::path& cap) {
         std::ofstream(cap / "IMG_0002.sfcm", std::ios::binary | std::ios::trunc)
             << "not a camera\n";
         return CameraFault{"", cap.string() + "/IMG_0002.sfcm",
                            "line 1: unrecognised field \"not\""};
     }},
    // Latin-1 e-acute, the single byte 0xE9, is no UTF-8. The camera model's name is reported
    // once, where opening it converts the name; that conversion reports under the console lock,
    // which the reader must not hold then.
    {"NameNotUtf8",
     [](const fs::path& cap) {
         const std::string stem = "IMG_\xE9";
         fs::rename(cap / "IMG_0002.CR2", cap / (stem + ".CR2"));
         fs::rename(cap / "IMG_0002.sfcm", cap / (stem + ".sfcm"));
         // The messages show the byte escaped.
         const std::string sfcm = cap.string() + "/IMG_\\xe9.sfcm";
         return CameraFault{"utf8_to_utf16wstring: failed to convert \"" + sfcm + "\"\n", sfcm,
                            "failed to open file: " + sfcm};
     }},
};

class CameraLoad : public testing::TestWithParam<CameraCase> {};

TEST_P(CameraLoad, EndsTheRunWithTheReadersReason)
{
    const CameraCase& c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, 2));
    const fs::path cap = dir / "cap";
    const CameraFault f = c.damage(cap);

    const std::string tom = (cap / "subject.tom").string();
    const RunResult r = vmtest::runProgram(viewmint, {"-3d", tom}, dir.path(), {}, 120);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, f.before + "viewmint: failed to load camera models for " + tom +
                         "; reason given was \"failed to load " + f.sfcm + "; reason given was \"" +
                         f.reason + "\"\"\n");
    EXPECT_FALSE(fs::exists(cap / "derived-2d-images"));
}

INSTANTIATE_TEST_SUITE_P(Console, CameraLoad, testing::ValuesIn(cameraCases),
                         [](const testing::TestParamInfo<CameraCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
