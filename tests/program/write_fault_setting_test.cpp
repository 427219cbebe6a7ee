// The write seam's setting (VIEWMINT_WRITE_FAULT) in the programs users run, and what the
// programs say when a write fails at each step of replacing a file.
//
// A failure the seam makes says so after the system's reason; a value the seam does not take is
// told once on standard error and sets nothing; "count:" reports only into a regular file,
// refusing (with one line) a symbolic link, a FIFO, a device or a folder rather than writing
// through the link or waiting for a reader. viewmint's orientation file and record, and
// make-sample-capture's closing line, fail naming the step that failed.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RunProgram.h"
#include "Scratch.h"

namespace {

namespace fs = std::filesystem;

const std::string kViewmint = VIEWMINT_PROGRAM;
const std::string kSurfaceInfo = SURFACE_INFO_PROGRAM;
const std::string kSampleCapture = SAMPLE_CAPTURE_PROGRAM;
const std::string kInjected = " (injected by VIEWMINT_WRITE_FAULT)";
const std::string kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

std::string notTaken(const std::string& shown)
{
    return "VIEWMINT_WRITE_FAULT: " + shown +
           " is not a value it takes (\"<k>:<ERROR>\", ERROR one of ENOSPC, EFBIG, EIO, EDQUOT, "
           "EROFS, or \"count:<file>\"): no write fault is set\n";
}

std::string reportRefused(const std::string& file, const std::string& why)
{
    return "VIEWMINT_WRITE_FAULT: cannot report to \"" + file + "\": " + why +
           "; no operation is reported\n";
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

struct SettingCase {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    std::function<void(const vmtest::ScratchDir&)> files;
    std::string setting;
    int exitCode;
    std::string err;  // the one line (or its end) standard error holds about the seam, if any
    std::vector<std::string> written;  // files the run leaves
    std::vector<std::string> absent;   // files it must not leave
};

void PrintTo(const SettingCase& c, std::ostream* os)
{
    *os << c.name;
}

void triangle(const vmtest::ScratchDir& dir)
{
    dir.put("t.obj", kTriangle);
}

std::vector<SettingCase> settingCases()
{
    const std::vector<std::string> save = {"t.obj", "--save", "s.tom"};
    std::vector<SettingCase> cases = {
        // The failure the seam makes: the system's words, then where it came from.
        {"InjectedFailureSaysSo",
         kSurfaceInfo,
         save,
         triangle,
         "2:EFBIG",
         1,
         "; reason given was \"File too large" + kInjected + "\"\n",
         {},
         {"s.tom"}},
        // Set empty, as a shell unsets it for one command: nothing to tell.
        {"SetEmpty", kSurfaceInfo, save, triangle, "", 0, "", {"s.tom"}, {}},
        // A regular file takes the report.
        {"ReportIntoAFile", kSurfaceInfo, save, triangle, "count:ops", 0, "", {"s.tom", "ops"}, {}},
        {"ReportThroughALink",
         kSurfaceInfo,
         save,
         [](const vmtest::ScratchDir& dir) {
             triangle(dir);
             fs::create_symlink("target", dir / "link");
         },
         "count:link",
         0,
         reportRefused("link", "it is a symbolic link"),
         {"s.tom"},
         {"target"}},
        {"ReportIntoAFifo",
         kSurfaceInfo,
         save,
         [](const vmtest::ScratchDir& dir) {
             triangle(dir);
             ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
         },
         "count:fifo",
         0,
         reportRefused("fifo", "it is not a regular file"),
         {"s.tom"},
         {}},
        {"ReportIntoAFifoInViewmint",
         kViewmint,
         {"-version"},
         [](const vmtest::ScratchDir& dir) {
             ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
         },
         "count:fifo",
         0,
         reportRefused("fifo", "it is not a regular file"),
         {},
         {}},
        {"ReportIntoADevice",
         kSurfaceInfo,
         save,
         triangle,
         "count:/dev/null",
         0,
         reportRefused("/dev/null", "it is not a regular file"),
         {"s.tom"},
         {}},
        {"ReportIntoAFolder",
         kSurfaceInfo,
         save,
         triangle,
         "count:.",
         0,
         reportRefused(".", "it is not a regular file"),
         {"s.tom"},
         {}},
        {"ReportIntoAMissingFolder",
         kSurfaceInfo,
         save,
         triangle,
         "count:no/ops",
         0,
         reportRefused("no/ops", "No such file or directory"),
         {"s.tom"},
         {}},
    };
    // Values not taken: told once however many writes follow, and the run is as without them.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"bogus", "\"bogus\""},
        {"0:ENOSPC", "\"0:ENOSPC\""},
        {"1:ENOMEM", "\"1:ENOMEM\""},
        {"1:", "\"1:\""},
        {":ENOSPC", "\":ENOSPC\""},
        {"1x:EIO", "\"1x:EIO\""},
        {"99999999999:EIO", "\"99999999999:EIO\""},
        {"count", "\"count\""},
        {"1:EIO\x1b[2J", "\"1:EIO\\x1b[2J\""},
    };
    int k = 0;
    for (const auto& [value, shown] : values)
        cases.push_back({k++ == 0 ? "ValueNotTakenToldOnce" : "ValueNotTaken",
                         kSurfaceInfo,
                         save,
                         triangle,
                         value,
                         0,
                         notTaken(shown),
                         {"s.tom"},
                         {}});
    cases.push_back({"ValueNotTakenInViewmint",
                     kViewmint,
                     {"-version"},
                     nullptr,
                     "2:EINVAL",
                     0,
                     notTaken("\"2:EINVAL\""),
                     {},
                     {}});
    return cases;
}

class WriteFaultSetting : public testing::TestWithParam<SettingCase> {};

TEST_P(WriteFaultSetting, SaysWhatItDoes)
{
    const SettingCase& c = GetParam();
    vmtest::ScratchDir dir;
    if (c.files)
        c.files(dir);
    const vmtest::RunResult r = vmtest::runProgram(c.program, c.args, dir.path(),
                                                   {{"VIEWMINT_WRITE_FAULT", c.setting}}, 10);
    ASSERT_FALSE(r.timedOut) << "the setting held the run up";
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    // Its one line (or none), whatever else the run said.
    if (c.err.empty()) {
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(count(r.err, c.err), 1u) << r.err;
        EXPECT_EQ(count(r.err, "VIEWMINT_WRITE_FAULT"), 1u) << r.err;
    }
    for (const std::string& f : c.written)
        EXPECT_TRUE(dir.exists(f)) << f;
    for (const std::string& f : c.absent)
        EXPECT_FALSE(dir.exists(f)) << f;
    if (c.setting == "count:ops") {
        EXPECT_NE(dir.read("ops").find("rename\t"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, WriteFaultSetting, testing::ValuesIn(settingCases()),
                         [](const testing::TestParamInfo<SettingCase>& info) {
                             return std::string(info.param.name) + "_" + std::to_string(info.index);
                         });

// ----- what failed ------------------------------------------------------------------------------

// One line of the counting run's report.
struct Operation {
    std::string kind;
    std::string name;  // a write's or close's file, a rename's source
    std::string to;    // a rename's target
};

std::vector<Operation> operations(const std::string& report)
{
    std::vector<Operation> ops;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        for (std::string f; std::getline(in, f, '\t');)
            fields.push_back(f);
        Operation op{fields.at(0), fields.back(), ""};
        if (op.kind == "rename") {
            op.name = fields.at(1);
            op.to = fields.at(2);
        }
        ops.push_back(op);
    }
    return ops;
}

// The number (from 1) of the first operation of kind on the file that takes the name target
// (its temporary file's writes and close, its rename), or 0.
std::size_t operationOn(const std::vector<Operation>& ops, const std::string& kind,
                        const std::string& target)
{
    std::string temporary;
    for (const Operation& op : ops)
        if (op.kind == "rename" && op.to == target)
            temporary = op.name;
    for (std::size_t k = 0; k < ops.size(); ++k)
        if (ops[k].kind == kind &&
            (kind == "rename" ? ops[k].to == target : ops[k].name == temporary))
            return k + 1;
    return 0;
}

vmtest::RunResult runWithSetting(const std::string& program, const std::vector<std::string>& args,
                                 const vmtest::ScratchDir& dir, const std::string& setting)
{
    return vmtest::runProgram(program, args, dir.path(),
                              {{"VIEWMINT_WRITE_FAULT", setting}, {"OMP_WAIT_POLICY", "passive"}});
}

const std::vector<std::string> kCaptureArgs = {
    "--out", "cap", "--count", "1", "--width", "22", "--height", "22", "--triangles", "8"};

// viewmint's orientation file and record: a failed write or close says "failed to write", a
// failed rename "failed to rename", with the file and the system's reason; the exit code is the
// one a file not written calls for (2).
TEST(WriteFailureNamesItsStep, ViewmintOrientationFileAndRecord)
{
    vmtest::ScratchDir made;
    ASSERT_EQ(vmtest::runProgram(kSampleCapture, kCaptureArgs, made.path()).exitCode, 0);
    const std::vector<std::string> args = {"-3d", "cap/subject.tom"};
    vmtest::ScratchDir counting;
    fs::copy(made / "cap", counting / "cap");
    const vmtest::RunResult whole =
        runWithSetting(kViewmint, args, counting, "count:" + counting.file("ops"));
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const std::vector<Operation> ops = operations(counting.read("ops"));

    struct Step {
        const char* kind;
        const char* error;
        std::string said;
    };
    for (const std::string target : {"cap/IMG_0001.jpg.info", "cap/derived-2d-images"}) {
        for (const Step& step :
             {Step{"write", "EFBIG",
                   "failed to write " + target + "; reason given was \"File too large"},
              Step{"close", "EIO",
                   "failed to write " + target + "; reason given was \"Input/output error"},
              Step{"rename", "EROFS",
                   "failed to rename a temporary file to " + target +
                       "; reason given was \"Read-only file system"}}) {
            SCOPED_TRACE(target + " " + step.kind);
            const std::size_t k = operationOn(ops, step.kind, target);
            ASSERT_NE(k, 0u);
            vmtest::ScratchDir dir;
            fs::copy(made / "cap", dir / "cap");
            const vmtest::RunResult r =
                runWithSetting(kViewmint, args, dir, std::to_string(k) + ":" + step.error);
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_EQ(count(r.err, "viewmint: " + step.said + kInjected + "\"\n"), 1u) << r.err;
            EXPECT_FALSE(dir.exists(target));
        }
    }
}

// A folder where the orientation file goes is one an open refuses: the line keeps "failed to
// open".
TEST(WriteFailureNamesItsStep, ViewmintOrientationFileThatCannotOpen)
{
    vmtest::ScratchDir dir;
    ASSERT_EQ(vmtest::runProgram(kSampleCapture, kCaptureArgs, dir.path()).exitCode, 0);
    fs::create_directory(dir / "cap/IMG_0001.jpg.info");
    const vmtest::RunResult r =
        vmtest::runProgram(kViewmint, {"-3d", "cap/subject.tom"}, dir.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(count(r.err,
                    "viewmint: failed to open cap/IMG_0001.jpg.info; reason given was \"Is "
                    "a directory\"\n"),
              1u)
        << r.err;
}

// make-sample-capture's closing line is written before the files take their names: when
// standard output cannot take it, the run fails and, as every failed run, leaves no file.
TEST(WriteFailureNamesItsStep, SampleCaptureWhoseClosingLineIsLost)
{
    vmtest::ScratchDir counting;
    ASSERT_EQ(
        runWithSetting(kSampleCapture, kCaptureArgs, counting, "count:" + counting.file("ops"))
            .exitCode,
        0);
    const std::vector<Operation> ops = operations(counting.read("ops"));
    std::size_t k = 0;
    for (std::size_t i = 0; i < ops.size() && k == 0; ++i)
        if (ops[i].kind == "write" && ops[i].name == "fd 1")
            k = i + 1;
    ASSERT_NE(k, 0u);
    vmtest::ScratchDir dir;
    const vmtest::RunResult r =
        runWithSetting(kSampleCapture, kCaptureArgs, dir, std::to_string(k) + ":ENOSPC");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(count(r.err,
                    "make-sample-capture: failed to write standard output; reason given "
                    "was \"No space left on device" +
                        kInjected + "\"\n"),
              1u)
        << r.err;
    std::size_t left = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        left += e.is_regular_file();
    EXPECT_EQ(left, 0u);
}

}  // namespace
