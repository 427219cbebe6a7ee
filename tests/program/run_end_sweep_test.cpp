// The save paths of the write-fault sweep (WriteFaultPaths.h) ended early from outside: every
// program's runs (the save paths among them) with standard output a pipe whose reader has gone,
// and the save paths with a signal after the last name is given.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FileAccess.h"
#include "RunAs.h"
#include "RunProgram.h"
#include "Sanitizer.h"
#include "Scratch.h"
#include "SyscallTrace.h"
#include "WriteFaultPaths.h"

namespace {

namespace fs = std::filesystem;
using namespace writefault;

class RunEnds : public testing::TestWithParam<SavePath> {};
class ProgramEnds : public testing::TestWithParam<SavePath> {};

// A standard output whose reader has gone (`| head -1`) is one that cannot take what is printed,
// as a full disk is: the run ends as it ends with standard output on /dev/full (its exit code, the
// files it leaves), never by SIGPIPE, and says it once with the system's reason where it printed
// anything.
TEST_P(ProgramEnds, ClosedPipeIsAStandardOutputThatFails)
{
    const SavePath& p = GetParam();
    Files files = p.inputs;
    files.insert(files.end(), p.earlier.begin(), p.earlier.end());
    const std::vector<std::pair<std::string, std::string>> env = {{"VIEWMINT_WRITE_FAULT", ""},
                                                                  {"OMP_WAIT_POLICY", "passive"}};
    vmtest::ScratchDir printed, full, closed;
    for (const vmtest::ScratchDir* dir : {&printed, &full, &closed})
        for (const auto& [rel, content] : files)
            dir->put(rel, content);
    const vmtest::RunResult faultless = vmtest::runProgram(p.program, p.args, printed.path(), env);
    ASSERT_EQ(faultless.exitCode, 0) << faultless.err;
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/full", p.program};
    args.insert(args.end(), p.args.begin(), p.args.end());
    const vmtest::RunResult onFullDisk = vmtest::runProgram("/bin/sh", args, full.path(), env);
    const vmtest::RunResult r = vmtest::runIntoClosedPipe(p.program, p.args, closed.path(), env);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, onFullDisk.exitCode) << r.err;
    const std::size_t told =
        linesWithBoth(r.err, "failed to write standard output; reason given was", "Broken pipe");
    if (faultless.out.empty()) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(told, 0u) << r.err;
    } else {
        EXPECT_EQ(r.exitCode, p.exitCode(kStandardOutput)) << r.err;
        EXPECT_EQ(told, 1u) << r.err;
    }
    const std::map<std::string, std::string> left = filesUnder(closed.path()),
                                             leftOnFullDisk = filesUnder(full.path());
    for (const auto& [rel, content] : leftOnFullDisk) {
        EXPECT_TRUE(left.count(rel) && left.at(rel) == content) << rel << " differs";
    }
    for (const auto& [rel, content] : left) {
        EXPECT_TRUE(leftOnFullDisk.count(rel)) << rel << " left only with the pipe";
    }
    EXPECT_EQ(vmtest::temporariesUnder(closed.path()), std::vector<std::string>{});
}

// The calls a signal is sent at, and those that tell where it came: the names given and taken.
constexpr char kNamingCalls[] =
    "rename,renameat,renameat2,link,linkat,unlink,unlinkat,rmdir,close,fsync,fdatasync";

std::size_t renamesIn(const std::vector<vmtest::TracedCall>& calls)
{
    return std::size_t(std::count_if(calls.begin(), calls.end(), [](const vmtest::TracedCall& c) {
        return c.name.rfind("rename", 0) == 0;
    }));
}

// The calls after the last rename a signal is sent at: each of them, or under the sanitizers,
// whose runtime makes several times as many calls and each run several times slower, each call
// that is not a close (the second names removed, the folder forced to disk) and the first and
// last close. A signal-blocked window that ends too early or too late shows at those already.
// Whether a call names a path outside the run's folder (the OpenMP runtime's registration in
// /dev/shm, which it removes at exit or not as its start went): no file of the run's.
bool namesElsewhere(const vmtest::TracedCall& call, const std::string& folder)
{
    return std::any_of(call.args.begin(), call.args.end(), [&](const std::string& arg) {
        return arg.rfind("\"/", 0) == 0 && arg.rfind("\"" + folder + "/", 0) != 0;
    });
}

bool signalledAt(const std::vector<vmtest::TracedCall>& calls, std::size_t i,
                 std::size_t lastRename)
{
#if VMTEST_ADDRESS_SANITIZER
    if (calls[i].name != "close" || i + 1 == calls.size())
        return true;
    for (std::size_t j = lastRename; j < i; ++j)
        if (calls[j].name == "close")
            return false;
    return true;
#else
    (void)calls, (void)i, (void)lastRename;
    return true;
#endif
}

// A caught signal (SIGINT, SIGTERM, SIGHUP) or one that ends the process outright (viewmint)
// after the last name is given, at each call that touches a name or a file from that rename on
// (strace's signal injection at the k-th call of the main thread, found from a run without it):
// the run ends by the signal, leaving every file of the run whole (a set of files named together
// is whole or, when the signal came with its renames, all as before) and no temporary. Where the
// signalled run made more closes before its last rename than the counting run (the sanitizers'
// runtime opens and closes pipes on the main thread, more of them when the run gets fewer
// processors), its own trace shows the signal came before that rename: each file is then whole
// or as before.
TEST_P(RunEnds, SignalAfterTheNamesLeavesTheRunWhole)
{
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    const SavePath& p = GetParam();
    Files files = p.inputs;
    files.insert(files.end(), p.earlier.begin(), p.earlier.end());
    const std::map<std::string, std::string> before(files.begin(), files.end());
    const std::vector<std::pair<std::string, std::string>> env = {{"VIEWMINT_WRITE_FAULT", ""},
                                                                  {"OMP_WAIT_POLICY", "passive"}};
    vmtest::ScratchDir counting;
    for (const auto& [rel, content] : files)
        counting.put(rel, content);
    vmtest::RunResult faultless;
    const std::vector<vmtest::TracedCall> calls =
        vmtest::tracedCalls(p.program, p.args, counting.path(), kNamingCalls, env, &faultless);
    ASSERT_EQ(faultless.exitCode, 0) << faultless.err;
    std::map<std::string, std::string> whole = filesUnder(counting.path());
    for (const auto& [rel, content] : p.inputs)
        whole.erase(rel);
    whole.erase(p.log);  // a log a signal cut short is no file replaced
    std::size_t lastRename = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i)
        if (calls[i].name.rfind("rename", 0) == 0)
            lastRename = i;
    ASSERT_LT(lastRename, calls.size()) << "no rename on the main thread";
    const std::size_t renames = renamesIn(calls);

    const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    for (std::size_t i = lastRename; i < calls.size(); ++i) {
        if (!signalledAt(calls, i, lastRename) ||
            namesElsewhere(calls[i], counting.path().string()))
            continue;
        const int signal = kSignals[i % std::size(kSignals)];
        const std::string injection =
            vmtest::injectionAt(calls, i, "signal=" + std::to_string(signal));
        SCOPED_TRACE(injection + " (" + calls[i].line + ")");
        vmtest::ScratchDir dir, reportDir;
        for (const auto& [rel, content] : files)
            dir.put(rel, content);
        const std::string report = reportDir.file("trace");
        const vmtest::RunResult r =
            vmtest::runUnderStrace(p.program, p.args, dir.path(),
                                   {"-o", report, "-e", "signal=none", "-e",
                                    std::string("trace=") + kNamingCalls, "-e", injection},
                                   env);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, -1) << "not ended by the signal: " << r.err;
        const bool named =
            renamesIn(vmtest::readTrace(vmtest::readWholeFile(report), false)) >= renames;
        const std::map<std::string, std::string> after = filesUnder(dir.path());
        std::size_t asBefore = 0, wholeNow = 0;
        for (const auto& [target, content] : whole) {
            const auto now = after.find(target);
            const auto earlier = before.find(target);
            const bool kept = earlier == before.end()
                                  ? now == after.end()
                                  : now != after.end() && now->second == earlier->second;
            const bool isWhole = now != after.end() && now->second == content;
            asBefore += kept;
            wholeNow += isWhole;
            if (!p.allOrNothing) {
                EXPECT_TRUE(isWhole || (!named && kept))
                    << target << (named ? " not whole" : " neither whole nor as before");
            }
        }
        if (p.allOrNothing) {
            EXPECT_TRUE(asBefore == whole.size() || wholeNow == whole.size())
                << asBefore << " files as before, " << wholeNow << " whole, of " << whole.size();
        }
        EXPECT_EQ(vmtest::temporariesUnder(dir.path()), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, RunEnds, testing::ValuesIn(savePaths()),
                         [](const testing::TestParamInfo<SavePath>& info) {
                             return info.param.name;
                         });
INSTANTIATE_TEST_SUITE_P(Programs, ProgramEnds, testing::ValuesIn(programRuns()),
                         [](const testing::TestParamInfo<SavePath>& info) {
                             return info.param.name;
                         });

}  // namespace
