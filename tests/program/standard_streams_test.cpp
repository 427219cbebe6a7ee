// Every program users run (WriteFaultPaths.h: the save paths and a run of each program that saves
// nothing) with what a parent may hand it as standard descriptors: each of descriptors 0, 1 and 2
// closed in turn (no file the run opens takes its number, nothing is written to it but the lines
// meant for it, and every output is as with the descriptor open), with /dev/null that cannot be
// opened (the program ends at once, nothing written), and with a standard output or error that is
// a non-blocking pipe whose reader is slow (all of it arrives, the pipe's flags kept). And each
// line of standard output and error arrives in one write call, so that a failed write leaves no
// part of a line. The table is checked against the programs the build makes.

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "RunProgram.h"
#include "Sanitizer.h"
#include "Scratch.h"
#include "SyscallTrace.h"
#include "WriteFaultPaths.h"

namespace {

namespace fs = std::filesystem;
using namespace writefault;

const vmtest::Environment kEnv = {{"VIEWMINT_WRITE_FAULT", ""}, {"OMP_WAIT_POLICY", "passive"}};

std::vector<std::string> sortedLines(const std::string& text)
{
    std::vector<std::string> lines = vmtest::textLines(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Whether every line of got is one of expected's (each as often at most): nothing cut.
bool linesAmong(const std::string& got, const std::string& expected)
{
    const std::vector<std::string> a = sortedLines(got), b = sortedLines(expected);
    return std::includes(b.begin(), b.end(), a.begin(), a.end());
}

std::string programName(const SavePath& p)
{
    return fs::path(p.program).filename().string();
}

// The files a run starts with: its inputs and the earlier files at its outputs.
Files startingFiles(const SavePath& p)
{
    Files files = p.inputs;
    files.insert(files.end(), p.earlier.begin(), p.earlier.end());
    return files;
}

void put(const vmtest::ScratchDir& dir, const Files& files)
{
    for (const auto& [rel, content] : files)
        dir.put(rel, content);
}

// "sh -c" words that run the program with descriptor fd closed ("2>&-"), as a shell user would.
std::vector<std::string> withClosed(int fd, const SavePath& p)
{
    std::vector<std::string> words = {"-c", "exec \"$0\" \"$@\" " + std::to_string(fd) + ">&-",
                                      p.program};
    words.insert(words.end(), p.args.begin(), p.args.end());
    return words;
}

TEST(ProgramTable, NamesEveryProgramTheBuildMakes)
{
    std::set<std::string> built;
    std::istringstream names(VIEWMINT_PROGRAM_NAMES);
    for (std::string name; names >> name;)
        built.insert(name);
    ASSERT_FALSE(built.empty());
    std::set<std::string> listed;
    for (const SavePath& p : programRuns())
        listed.insert(programName(p));
    EXPECT_EQ(listed, built) << "programRuns() in WriteFaultPaths.h lists a run of every program";
}

class StandardStreams : public testing::TestWithParam<SavePath> {};

// Whether a traced call gives a descriptor that writes (an open with O_WRONLY, O_RDWR or O_CREAT).
bool opensForWriting(const vmtest::TracedCall& call)
{
    const std::size_t flags = call.name == "openat" || call.name == "openat2" ? 2 : 1;
    if (call.name == "creat")
        return true;
    if ((call.name != "open" && call.name != "openat" && call.name != "openat2") ||
        call.args.size() <= flags)
        return false;
    const std::string& f = call.args[flags];
    return f.find("O_WRONLY") != std::string::npos || f.find("O_RDWR") != std::string::npos ||
           f.find("O_CREAT") != std::string::npos;
}

constexpr char kDescriptorCalls[] =
    "trace=execve,open,openat,openat2,creat,write,writev,pwrite64,pwritev,pwritev2";

// Each of descriptors 0, 1 and 2 closed in turn (`2>&-`): the run ends as with it open, leaves the
// same files (no message line in any) and, on the descriptors left open, the same lines; its trace
// shows no file opened to be written under a standard descriptor's number (but /dev/null) and no
// write to a standard descriptor's number that lands anywhere but /dev/null or the descriptors the
// run was given.
TEST_P(StandardStreams, ClosedDescriptorIsNoOutput)
{
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    const SavePath& p = GetParam();
    vmtest::ScratchDir open;
    put(open, startingFiles(p));
    const vmtest::RunResult expected = vmtest::runProgram(p.program, p.args, open.path(), kEnv);
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    std::map<std::string, std::string> files = filesUnder(open.path());
    files.erase(p.log);  // compared by its lines below
    for (int fd = 0; fd <= 2; ++fd) {
        SCOPED_TRACE("descriptor " + std::to_string(fd) + " closed");
        vmtest::ScratchDir dir, traceDir;
        put(dir, startingFiles(p));
        const std::string trace = traceDir.file("trace");
        std::vector<std::string> args = {"-f",     "-y", "-qq", "-o", trace, "-e", kDescriptorCalls,
                                         "/bin/sh"};
        const std::vector<std::string> shell = withClosed(fd, p);
        args.insert(args.end(), shell.begin(), shell.end());
        const vmtest::RunResult r = vmtest::runProgram(vmtest::kStrace, args, dir.path(),
                                                       vmtest::tracedEnvironment(kEnv), 180);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, expected.exitCode) << r.err;
        std::map<std::string, std::string> left = filesUnder(dir.path());
        if (!p.log.empty()) {
            EXPECT_EQ(sortedLines(left[p.log]), sortedLines(open.read(p.log)));
            left.erase(p.log);
        }
        EXPECT_EQ(left, files);
        if (fd != 1) {
            EXPECT_EQ(sortedLines(r.out), sortedLines(expected.out));
        }
        if (fd != 2) {
            EXPECT_EQ(sortedLines(r.err), sortedLines(expected.err));
        }

        const std::vector<vmtest::TracedCall> calls =
            vmtest::readTrace(vmtest::readWholeFile(trace));
        // The program's own calls: those after the shell gave way to it.
        auto from = std::find_if(calls.begin(), calls.end(), [&](const vmtest::TracedCall& c) {
            return c.name == "execve" && c.result == 0 &&
                   c.path(0, dir.path()) == fs::path(p.program).lexically_normal().string();
        });
        ASSERT_NE(from, calls.end()) << "the program's execve is not in the trace";
        const std::string folder = dir.path().string() + "/";
        for (auto c = from + 1; c != calls.end(); ++c) {
            if (opensForWriting(*c)) {
                EXPECT_TRUE(c->result > 2 || c->result < 0 ||
                            c->line.find("\"/dev/null\"") != std::string::npos)
                    << "a standard descriptor's number given to " << c->line;
                continue;
            }
            if (c->name.find("write") == std::string::npos || c->args.empty())
                continue;
            const long target = std::strtol(c->args[0].c_str(), nullptr, 10);
            const std::string path = vmtest::trace_detail::shownPath(c->args[0]);
            if (target > 2)
                continue;
            EXPECT_TRUE(target != fd || path == "/dev/null") << c->line;
            EXPECT_EQ(path.rfind(folder, 0), std::string::npos)
                << "a line written into a file of the run: " << c->line;
        }
    }
}

// Each standard descriptor closed where /dev/null cannot be opened (every open of it failing):
// the program ends at once with exit code 1 and writes nothing, neither on the descriptors left
// open nor into any file.
TEST_P(StandardStreams, NoDevNullEndsTheRunAtOnce)
{
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    const SavePath& p = GetParam();
    for (int fd = 0; fd <= 2; ++fd) {
        SCOPED_TRACE("descriptor " + std::to_string(fd) + " closed");
        vmtest::ScratchDir dir;
        put(dir, startingFiles(p));
        const std::map<std::string, std::string> before = filesUnder(dir.path());
        std::vector<std::string> args = {"-f",     "-qq",
                                         "-o",     "/dev/null",
                                         "-P",     "/dev/null",
                                         "-e",     "trace=open,openat",
                                         "-e",     "inject=open,openat:error=EACCES",
                                         "/bin/sh"};
        const std::vector<std::string> shell = withClosed(fd, p);
        args.insert(args.end(), shell.begin(), shell.end());
        const vmtest::RunResult r = vmtest::runProgram(vmtest::kStrace, args, dir.path(),
                                                       vmtest::tracedEnvironment(kEnv), 180);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(filesUnder(dir.path()), before);
    }
}

// Starts the program of p in cwd with out and err as its standard output and error.
pid_t startWith(const SavePath& p, const fs::path& cwd, int out, int err)
{
    return vmtest::startWithDescriptors(p.program, p.args, cwd, kEnv, out, err);
}

bool ended(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Whether a thread of process pid waits in poll: a writer waiting for a full pipe to take more.
bool waitsInPoll(pid_t pid)
{
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "syscall");
        long number = -1;
        if (!(in >> number))
            continue;
#ifdef SYS_poll
        if (number == SYS_poll)
            return true;
#endif
        if (number == SYS_ppoll)
            return true;
    }
    return false;
}

// A pipe left non-blocking by the parent (O_NONBLOCK on the open file both share), given as the
// program's standard output or error and full before the program starts: its reader takes nothing
// until the program has met EAGAIN and waits (or has ended), then everything. The program ends as
// it ends with a plain file there, every byte arrives, and the pipe is still non-blocking.
TEST_P(StandardStreams, NonBlockingPipeTakesEverything)
{
    const SavePath& p = GetParam();
    vmtest::ScratchDir plain;
    put(plain, startingFiles(p));
    const vmtest::RunResult expected = vmtest::runProgram(p.program, p.args, plain.path(), kEnv);
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    for (const int piped : {1, 2}) {
        const std::string& text = piped == 1 ? expected.out : expected.err;
        if (text.empty())
            continue;  // nothing would meet the full pipe
        SCOPED_TRACE(piped == 1 ? "standard output" : "standard error");
        vmtest::ScratchDir dir, capture;
        put(dir, startingFiles(p));
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ::fcntl(ends[1], F_SETPIPE_SZ, 4096);  // a smaller pipe to fill; its size where refused
        ASSERT_EQ(::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
        std::string filler;
        const std::string block(4096, 'f');
        for (std::size_t size : {block.size(), std::size_t(1)})
            for (ssize_t w; (w = ::write(ends[1], block.data(), size)) > 0;)
                filler.append(block, 0, std::size_t(w));
        ASSERT_EQ(errno, EAGAIN);
        const std::string filePath = capture.file("other");
        const int file = ::open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        const pid_t pid = piped == 1 ? startWith(p, dir.path(), ends[1], file)
                                     : startWith(p, dir.path(), file, ends[1]);
        ::close(file);
        // A bound that stops a hang, not a time the program is held to.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool waited = false;
        while (!ended(pid) && !(waited = waitsInPoll(pid)) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_NE(::fcntl(ends[1], F_GETFL) & O_NONBLOCK, 0) << "the shared flags changed";
        ::close(ends[1]);
        std::string arrived;
        char buffer[65536];
        for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR)
                continue;
            ASSERT_GT(got, 0);
            arrived.append(buffer, std::size_t(got));
        }
        ::close(ends[0]);
        const std::string other = capture.file("none");
        const vmtest::RunResult r = vmtest::waitForProgram(pid, piped == 1 ? other : filePath,
                                                           piped == 1 ? filePath : other, 60);
        EXPECT_TRUE(waited || r.exitCode != 0) << "neither waited for the pipe nor ended";
        EXPECT_EQ(r.exitCode, expected.exitCode) << (piped == 1 ? r.err : r.out);
        ASSERT_EQ(arrived.compare(0, filler.size(), filler), 0);
        EXPECT_EQ(sortedLines(arrived.substr(filler.size())), sortedLines(text));
        EXPECT_EQ(arrived.size() - filler.size(), text.size());
        EXPECT_EQ(sortedLines(piped == 1 ? r.err : r.out),
                  sortedLines(piped == 1 ? expected.err : expected.out));
    }
}

// The text a traced write call carries; false where strace cut it short.
bool writtenText(const vmtest::TracedCall& call, std::string& text)
{
    if (call.args.size() < 2 || call.args[1].empty() || call.args[1][0] != '"' ||
        call.args[1].back() != '"')
        return false;
    text = vmtest::trace_detail::unquoted(call.args[1]);
    return true;
}

// Each line of standard output and error in one write call (of any thread): every write to
// descriptor 1 or 2 ends at a line end, but the last one of a stream whose text has none at its
// end.
TEST_P(StandardStreams, EachLineIsOneWrite)
{
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    const SavePath& p = GetParam();
    vmtest::ScratchDir dir, traceDir;
    put(dir, startingFiles(p));
    const std::string trace = traceDir.file("trace");
    std::vector<std::string> args = {
        "-f", "-qq",         "-o",     trace,
        "-s", "10000000",    "-e",     "trace=write,writev,pwrite64,pwritev",
        "-e", "signal=none", p.program};
    args.insert(args.end(), p.args.begin(), p.args.end());
    const vmtest::RunResult expected =
        vmtest::runProgram(vmtest::kStrace, args, dir.path(), vmtest::tracedEnvironment(kEnv), 180);
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    const std::vector<vmtest::TracedCall> calls = vmtest::readTrace(vmtest::readWholeFile(trace));
    std::map<long, std::vector<std::string>> writes;
    for (const vmtest::TracedCall& c : calls) {
        const long fd = c.args.empty() ? -1 : std::strtol(c.args[0].c_str(), nullptr, 10);
        if (fd != 1 && fd != 2)
            continue;
        std::string text;
        ASSERT_TRUE(c.name == "write" && writtenText(c, text)) << c.line;
        writes[fd].push_back(text);
    }
    for (const auto& [fd, texts] : writes) {
        const std::string& all = fd == 1 ? expected.out : expected.err;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const bool last = i + 1 == texts.size() && !all.ends_with('\n');
            EXPECT_TRUE(last || texts[i].ends_with('\n'))
                << "descriptor " << fd << ": a line in more than one write: \"" << texts[i] << "\"";
        }
    }
}

// The first write of the main thread to standard output, and to standard error, failing (EIO):
// every line that comes is whole, one of the lines of the run without the fault (a tool tells the
// lost standard output in a line of its own).
TEST_P(StandardStreams, FailedWriteLeavesNoPartOfALine)
{
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
#if VMTEST_ADDRESS_SANITIZER
    // The sanitizers' runtime makes writes of its own on the main thread, so the k-th write names
    // no line here; the Release build holds it.
    GTEST_SKIP() << "the k-th write is not a line under the sanitizers";
#endif
    const SavePath& p = GetParam();
    vmtest::ScratchDir counting;
    put(counting, startingFiles(p));
    vmtest::RunResult expected;
    const std::vector<vmtest::TracedCall> writes =
        vmtest::tracedCalls(p.program, p.args, counting.path(), "write", kEnv, &expected);
    ASSERT_EQ(expected.exitCode, 0) << expected.err;
    for (const char* fd : {"1", "2"}) {
        const auto first = std::find_if(
            writes.begin(), writes.end(),
            [&](const vmtest::TracedCall& w) { return !w.args.empty() && w.args[0] == fd; });
        if (first == writes.end())
            continue;
        const std::string injection =
            vmtest::injectionAt(writes, std::size_t(first - writes.begin()), "error=EIO");
        SCOPED_TRACE(std::string("descriptor ") + fd + ": " + injection);
        vmtest::ScratchDir dir;
        put(dir, startingFiles(p));
        const vmtest::RunResult r = vmtest::runUnderStrace(
            p.program, p.args, dir.path(), {"-e", "signal=none", "-e", injection}, kEnv);
        EXPECT_FALSE(r.timedOut);
        EXPECT_TRUE(linesAmong(r.out, expected.out)) << r.out;
        std::string err;
        for (const std::string& line : vmtest::textLines(r.err))
            if (line.find("failed to write standard output") == std::string::npos)
                err += line + "\n";
        EXPECT_TRUE(linesAmong(err, expected.err)) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, StandardStreams, testing::ValuesIn(programRuns()),
                         [](const testing::TestParamInfo<SavePath>& info) {
                             return info.param.name;
                         });

}  // namespace
