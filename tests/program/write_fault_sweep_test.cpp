// Every program's saves with each of their writes, closes and renames failing in turn, as a full
// disk, a file-size limit or a failing device would have them fail (ENOSPC, EFBIG, EIO): viewmint's
// JPEG, orientation file, record, -l log and standard output, surface-info --save with each
// texture and thumbnail kind, tom-info --copy, make-sample-capture, surface-thumbnail in each
// format it writes, and a tool's standard output. The library's save functions that no program
// reaches, or reaches only for one kind, run the same way through library-save, one per process.
//
// The faults come from the platform's write seam (platform/FileWrites.h, VIEWMINT_WRITE_FAULT):
// every file the programs write passes through it, which the counting run of each path checks
// byte by byte. For each kind of operation on each file, at its first and last and once with each
// error (every operation under bench/write_fault_sweep.sh), the run with operation k failing must
// end with the exit code the failing file calls for, say in one line which file failed and the
// system's reason, leave no partial file under its name (nor any temporary file), and keep what the
// name held before; every other file it leaves is whole. The errors take turns from one k to the
// next, so that each shows on every kind of operation of a file and the sweep stays one run per k:
// ENOSPC and EIO with earlier files at every name, EFBIG without.
//
// A log that cannot be written keeps the run going with the exit code it would have had: its
// "errno = " line and one line naming the log with the system's reason on the console, and every
// line the log would have held in the log or on the console. No other file's failure says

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
#include "Scratch.h"
#include "SweepDepth.h"
#include "SyscallTrace.h"
#include "WriteFaultPaths.h"

namespace {

namespace fs = std::filesystem;
using namespace writefault;

class WriteFaults : public testing::TestWithParam<SavePath> {};

// The run with operation k failing by fault.
void expectFaultHandled(const SavePath& p, const Counted& c, std::size_t k, const Fault& fault)
{
    std::string failing = targetOf(c.ops, c.ops[k - 1]);
    if (!p.scratchFor.empty() && failing != kStandardOutput && failing != p.log &&
        !c.written.count(failing))
        failing = p.scratchFor;
    // The seam's failures say that they are its own.
    const std::string reason =
        std::strerror(fault.error) + std::string(" (injected by VIEWMINT_WRITE_FAULT)");
    SCOPED_TRACE("operation " + std::to_string(k) + " (" + c.ops[k - 1].kind + " of " + failing +
                 ") failing with \"" + reason + "\"");
    vmtest::ScratchDir dir;
    Files files = p.inputs;
    if (fault.keepsEarlier)
        files.insert(files.end(), p.earlier.begin(), p.earlier.end());
    const std::map<std::string, std::string> before(files.begin(), files.end());
    const vmtest::RunResult r = runIn(p, dir, files, std::to_string(k) + ":" + fault.name);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, p.exitCode(failing)) << r.err;

    // One line with the file and the system's reason, on the console or in the log.
    const std::string console = r.out + r.err;
    const std::string log = p.log.empty() ? std::string() : dir.read(p.log);
    if (failing == p.log) {
        EXPECT_EQ(linesWithBoth(console, "errno = " + std::to_string(fault.error), ""), 1u)
            << console;
        EXPECT_EQ(linesWithBoth(console, p.log, reason), 1u) << console;
        for (const std::string& line : vmtest::textLines(c.written.at(p.log)))
            EXPECT_TRUE(log.find(line) != std::string::npos ||
                        console.find(line) != std::string::npos)
                << "lost: " << line;
    } else {
        EXPECT_EQ(linesWithBoth(console + log, failing, reason), 1u) << console << log;
        EXPECT_EQ(linesWithBoth(console + log, "errno = ", ""), 0u) << console << log;
    }

    // Each file the path writes: the failing one as it was before, every other one as it was or
    // whole (none at all for a path that writes all its files or none); no temporary file.
    const std::map<std::string, std::string> after = filesUnder(dir.path());
    for (const std::string& target : c.targets) {
        // The log is checked above; a scratch file is none of the run's files.
        if (target == p.log || !c.written.count(target))
            continue;
        const auto now = after.find(target);
        const auto earlier = before.find(target);
        const bool asBefore = earlier == before.end()
                                  ? now == after.end()
                                  : now != after.end() && now->second == earlier->second;
        const std::string& faultless = c.written.at(target);
        const bool whole =
            now != after.end() && (now->second == faultless ||
                                   (p.otherWhole && p.otherWhole(target, now->second, faultless)));
        if (target == failing || p.allOrNothing)
            EXPECT_TRUE(asBefore) << target;
        else
            EXPECT_TRUE(asBefore || whole) << target;
    }
    for (const auto& [rel, content] : after)
        EXPECT_EQ(fs::path(rel).filename().string().rfind(".vm-", 0), std::string::npos)
            << "left behind: " << rel;
}

TEST_P(WriteFaults, EveryWriteFailingInTurn)
{
    const SavePath& p = GetParam();
    // The counting run: what the path writes, and in which operations.
    Counted c = countOutputs(p);
    ASSERT_FALSE(c.ops.empty());
    expectEveryByteThroughTheSeam(c.ops, c.written, p.printsOutput ? c.out : std::string());
    // The files by the operations that wrote them, a folder that took its name whole (one that
    // holds files written) aside.
    const auto isFolder = [&](const std::string& target) {
        const auto after = c.written.lower_bound(target + "/");
        return after != c.written.end() && after->first.rfind(target + "/", 0) == 0;
    };
    c.targets.clear();
    for (const Operation& op : c.ops) {
        const std::string target = targetOf(c.ops, op);
        if (target != kStandardOutput && !isFolder(target))
            c.targets.insert(target);
    }

    const Fault faults[] = {{ENOSPC, "ENOSPC", true}, {EFBIG, "EFBIG", false}, {EIO, "EIO", true}};
    for (std::size_t k : vmtest::sweptSteps(groupsOf(c.ops), std::size(faults)))
        expectFaultHandled(p, c, k, faults[k % std::size(faults)]);
}

// One library save: the counting run's every byte through the seam, then each operation failing
// in turn fails the save (exit 1 with the function's reason), with no "errno = " line and no
// temporary file left.
void sweepLibrarySave(const std::string& kind, const Files& inputs)
{
    SCOPED_TRACE(kind);
    const auto run = [&](const vmtest::ScratchDir& dir, const std::string& fault) {
        for (const auto& [rel, content] : inputs)
            dir.put(rel, content);
        return vmtest::runProgram(
            LIBRARY_SAVE_PROGRAM, {kind}, dir.path(),
            {{"VIEWMINT_WRITE_FAULT", fault}, {"OMP_WAIT_POLICY", "passive"}});
    };
    vmtest::ScratchDir reportDir;
    const std::string report = reportDir.file("operations");
    vmtest::ScratchDir whole;
    const vmtest::RunResult counted = run(whole, "count:" + report);
    ASSERT_EQ(counted.exitCode, 0) << counted.err;
    const std::vector<Operation> ops = readOperations(vmtest::readWholeFile(report));
    std::map<std::string, std::string> written = filesUnder(whole.path());
    for (const auto& [rel, content] : inputs)
        written.erase(rel);
    ASSERT_FALSE(written.empty());
    expectEveryByteThroughTheSeam(ops, written, std::string());
    const Fault faults[] = {{ENOSPC, "ENOSPC", true}, {EFBIG, "EFBIG", false}, {EIO, "EIO", true}};
    for (std::size_t k : vmtest::sweptSteps(groupsOf(ops), std::size(faults))) {
        const Fault& fault = faults[k % std::size(faults)];
        SCOPED_TRACE("operation " + std::to_string(k) + " (" + ops[k - 1].kind + " of " +
                     targetOf(ops, ops[k - 1]) + ") failing with " + fault.name);
        vmtest::ScratchDir dir;
        const vmtest::RunResult r = run(dir, std::to_string(k) + ":" + fault.name);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(linesWithBoth(r.err, "failed: ", ""), 1u) << r.err;
        EXPECT_EQ(linesWithBoth(r.err, "errno = ", ""), 0u) << r.err;
        for (const auto& [rel, content] : filesUnder(dir.path()))
            EXPECT_EQ(fs::path(rel).filename().string().rfind(".vm-", 0), std::string::npos)
                << "left behind: " << rel;
    }
}

// The library's save functions, each in processes of its own (library-save), the programs'
// included: every writer, whether a program reaches it or not.
TEST(LibrarySaveFaults, EveryWriteFailingInTurnFailsTheSave)
{
    const std::vector<SavePath> paths = librarySavePaths();
    ASSERT_FALSE(paths.empty());
    for (const SavePath& p : paths)
        sweepLibrarySave(p.args.front(), p.inputs);
}

// viewmint's lines to a standard output that takes nothing (a full disk): told once on standard
// error with the system's reason, and a run that would have ended 0 ends 1, as the tools end; a
// run that failed keeps its code.
TEST(ViewmintStandardOutput, FullStandardOutputIsToldOnce)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const std::string told =
        "viewmint: failed to write standard output; reason given was \"No space left on device\"";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::size_t toldLines;  // 0 where the run prints nothing on standard output
    };
    // A condition evaluated prints its line on standard output.
    const Case cases[] = {
        {"Version", {"-version"}, 1, 1},
        {"Help", {"-help"}, 1, 1},
        {"Surface", {"-3d", "cap/subject.tom"}, 1, 1},
        {"Folder", {"-cf", "cap"}, 1, 1},
        {"FailedRun", {"-if", "defined", "X", "-fi", "-cf", "nothere"}, 1, 1},
        {"BadOption", {"-if", "defined", "X", "-fi", "-bogus"}, 3, 1},
        {"NothingPrinted", {"-cf", "nothere"}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::ScratchDir dir;
        for (const auto& [rel, content] : sampleCapture())
            dir.put(rel, content);
        std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >/dev/full", VIEWMINT_PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const vmtest::RunResult r = vmtest::runProgram("/bin/sh", args, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(linesWithBoth(r.err, told, ""), c.toldLines) << r.err;
        EXPECT_EQ(linesWithBoth(r.err, "errno = ", ""), 0u) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, WriteFaults, testing::ValuesIn(savePaths()),
                         [](const testing::TestParamInfo<SavePath>& info) {
                             return info.param.name;
                         });

}  // namespace
