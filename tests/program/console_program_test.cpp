// viewmint run as a process where its reports meet trouble: a log file that cannot be written
// (the failure is reported once on the real standard error, never through the log itself), and
// camera models that do not load, among them files whose names are not UTF-8 (their conversion
// reports under the console lock, which the camera-model reader must not hold at that moment).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ProgramCase.h"
#include "RunProgram.h"

namespace {

namespace fs = std::filesystem;
using vmtest::ProgramCase;
using vmtest::RunResult;
using vmtest::ScratchDir;

const std::string viewmint = VIEWMINT_PROGRAM;
const std::string sampleCapture = SAMPLE_CAPTURE_PROGRAM;

// Every write to /dev/full fails with ENOSPC (28).
const std::string fullDevice = "/dev/full";
const std::string writeFailed = "errno = 28\n";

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

// Whatever the run goes on to do, its messages land in the failing log; the one report of the
// failure reaches the console, and the run ends with its own exit code.
const std::vector<ProgramCase> fullLogCases = {
    {"Version", {"-l", fullDevice, "-version"}, {}, "", writeFailed, 1},
    {"Help", {"-l", fullDevice, "-help"}, {}, "", writeFailed, 1},
    {"DriverError", {"-l", fullDevice, "-cf", "nothere"}, {}, "", writeFailed, 1},
    {"CommandLineError", {"-l", fullDevice, "-bogus"}, {}, "", writeFailed, 3},
    // A second log file that works takes over: nothing more is reported.
    {"ThenGoodLog",
     {"-l", fullDevice, "-l", "log.txt", "-cf", "nothere"},
     {},
     "",
     writeFailed,
     1,
     {{"log.txt",
       "viewmint version 0.6.1 (2017-04-10) (w.x64.gcc)\ncmd line as invoked: -l /dev/full -l "
       "log.txt -cf nothere\ncapture folder \"nothere\" doesn't seem to exist\n"}}},
};

class FullLog : public testing::TestWithParam<ProgramCase> {};

TEST_P(FullLog, IsReportedOnceAndTheRunEndsNormally)
{
    if (!haveFullDevice())
        GTEST_SKIP() << "no " << fullDevice;
    vmtest::checkProgramCase(viewmint, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Console, FullLog, testing::ValuesIn(fullLogCases), vmtest::caseName);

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
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, writeFailed);
    EXPECT_TRUE(fs::exists(dir / "cap" / "IMG_0001.jpg"));
    EXPECT_TRUE(fs::exists(dir / "cap" / "IMG_0002.jpg.info"));
    EXPECT_TRUE(fs::exists(dir / "cap" / "derived-2d-images"));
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
         return CameraFault{"", cap.string() + "/IMG_0002.sfcm", "unrecognised field \"not\""};
     }},
    // Latin-1 e-acute, the single byte 0xE9, is no UTF-8. The camera model's name is reported
    // once, where opening it converts the name; that conversion reports under the console lock,
    // which the reader must not hold then.
    {"NameNotUtf8",
     [](const fs::path& cap) {
         const std::string stem = "IMG_\xE9";
         fs::rename(cap / "IMG_0002.CR2", cap / (stem + ".CR2"));
         fs::rename(cap / "IMG_0002.sfcm", cap / (stem + ".sfcm"));
         const std::string sfcm = cap.string() + "/" + stem + ".sfcm";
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
