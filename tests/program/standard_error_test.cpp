// Every line a program writes to standard error is tried, whatever became of the lines before it:
// a write that a signal interrupts (EINTR) is written again, and one that fails (EIO) loses its own
// text only. strace's fault injection makes the failures at counted calls: EINTR at every other
// write of every thread, so that each write is interrupted once at most and the run must end as it
// ends without it; EIO at the main thread's first write to standard error, found from a run
// without faults, where more writes to it follow.

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RunProgram.h"
#include "Sanitizer.h"
#include "Scratch.h"
#include "SyscallTrace.h"

namespace {

namespace fs = std::filesystem;
using vmtest::filesUnder;

std::vector<std::string> sortedLines(const std::string& text)
{
    std::vector<std::string> lines = vmtest::textLines(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

const std::vector<std::string> kCapture = {"--count",  "2",  "--width",     "22",
                                           "--height", "22", "--triangles", "8"};

struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    // What the folder holds before the run: the sample capture (made by make-sample-capture in
    // "cap"), and folders in the way of files the run writes.
    bool capture = false;
    std::vector<std::string> folders;
};

std::vector<Case> cases()
{
    std::vector<std::string> capture = {"--out", "c"};
    capture.insert(capture.end(), kCapture.begin(), kCapture.end());
    return {
        // The reasons come from the image threads, one line each.
        {"ViewmintPicturesInTheWay",
         VIEWMINT_PROGRAM,
         {"-cf", "cap"},
         true,
         {"cap/IMG_0001.jpg", "cap/IMG_0002.jpg"}},
        // A line per image made, on the main thread.
        {"SampleCaptureProgress", SAMPLE_CAPTURE_PROGRAM, capture, false, {}},
        // The reason, the synopsis and the pointer to -help.
        {"ToolUsageError", SURFACE_INFO_PROGRAM, {"--bogus"}, false, {}},
    };
}

void prepare(const Case& c, const vmtest::ScratchDir& dir)
{
    if (c.capture) {
        std::vector<std::string> args = {"--out", "cap"};
        args.insert(args.end(), kCapture.begin(), kCapture.end());
        ASSERT_EQ(vmtest::runProgram(SAMPLE_CAPTURE_PROGRAM, args, dir.path()).exitCode, 0);
    }
    for (const std::string& folder : c.folders)
        fs::create_directories(dir / folder);
}

const std::vector<std::pair<std::string, std::string>> kEnv = {{"OMP_WAIT_POLICY", "passive"}};

TEST(StandardError, InterruptedWritesAreWrittenAgain)
{
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        vmtest::ScratchDir plain, interrupted;
        prepare(c, plain);
        prepare(c, interrupted);
        const vmtest::RunResult expected =
            vmtest::runProgram(c.program, c.args, plain.path(), kEnv);
        ASSERT_FALSE(expected.err.empty());
        const vmtest::RunResult r =
            vmtest::runUnderStrace(c.program, c.args, interrupted.path(),
                                   {"-f", "-e", "inject=write:error=EINTR:when=1+2"}, kEnv);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, expected.exitCode) << r.err;
        EXPECT_EQ(sortedLines(r.err), sortedLines(expected.err));
        EXPECT_EQ(sortedLines(r.out), sortedLines(expected.out));
        EXPECT_EQ(filesUnder(interrupted.path()), filesUnder(plain.path()));
    }
}

TEST(StandardError, AFailedLineLosesOnlyItself)
{
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
#if VMTEST_ADDRESS_SANITIZER
    // The sanitizers' runtime probes memory with writes of its own on the main thread, as many as
    // its type cache misses, so the k-th write names no line here; the Release build holds it.
    GTEST_SKIP() << "the k-th write is not a line under the sanitizers";
#endif
    for (const Case& c : cases()) {
        vmtest::ScratchDir counting;
        prepare(c, counting);
        vmtest::RunResult expected;
        const std::vector<vmtest::TracedCall> writes =
            vmtest::tracedCalls(c.program, c.args, counting.path(), "write", kEnv, &expected);
        const auto toStandardError = [](const vmtest::TracedCall& w) {
            return w.line.rfind("write(2,", 0) == 0;
        };
        // Lines from other threads, or all in one write, have no line after a failed one here.
        if (std::count_if(writes.begin(), writes.end(), toStandardError) < 2)
            continue;
        const auto first = std::find_if(writes.begin(), writes.end(), toStandardError);
        const std::string injection =
            vmtest::injectionAt(writes, std::size_t(first - writes.begin()), "error=EIO");
        SCOPED_TRACE(std::string(c.name) + ": " + injection);
        vmtest::ScratchDir dir;
        prepare(c, dir);
        const vmtest::RunResult r =
            vmtest::runUnderStrace(c.program, c.args, dir.path(), {"-e", injection}, kEnv);
        EXPECT_EQ(r.exitCode, expected.exitCode) << r.err;
        // The line of the failed write lost (whole or in part), every other one whole. Threads
        // may write the lines in another order from one run to the next: which line that is
        // is not known.
        const std::vector<std::string> lines = sortedLines(expected.err);
        ASSERT_GE(lines.size(), 2u);
        const std::vector<std::string> got = sortedLines(r.err);
        std::vector<std::string> lost;
        std::set_difference(lines.begin(), lines.end(), got.begin(), got.end(),
                            std::back_inserter(lost));
        EXPECT_LE(lost.size(), 1u) << r.err;
    }
}

}  // namespace
