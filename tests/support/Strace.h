#pragma once
// Running a built program under strace, whose fault and signal injection at the k-th call of a
// system call is the counted hook of the tests that need a failure or a signal at one moment of a
// run (nothing waits on the clock), and reading which calls a run makes, so that a test finds the
// k of a moment from a run without injection. strace counts each system call apart, and without
// -f it follows the program's main thread only; so do these counts.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "RunProgram.h"
#include "Scratch.h"

namespace vmtest {

inline const char* const kStrace = "/usr/bin/strace";

inline bool straceWorks()
{
    static const bool works = [] {
        if (!std::filesystem::exists(kStrace))
            return false;
        ScratchDir dir;
        return runProgram(kStrace, {"-qq", "-o", "/dev/null", "/bin/true"}, dir.path()).exitCode ==
               0;
    }();
    return works;
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// program run under strace with its options first ("-e", "inject=write:error=EINTR:when=1+2").
inline RunResult runUnderStrace(const std::string& program, const std::vector<std::string>& args,
                                const std::filesystem::path& cwd,
                                const std::vector<std::string>& straceOptions,
                                const Environment& env = {}, int timeoutSeconds = 120)
{
    std::vector<std::string> all = {"-qq"};
    all.insert(all.end(), straceOptions.begin(), straceOptions.end());
    if (std::find(straceOptions.begin(), straceOptions.end(), "-o") == straceOptions.end())
        all.insert(all.end(), {"-o", "/dev/null"});
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(kStrace, all, cwd, env, timeoutSeconds);
}

// One call of strace's report: the system call's name and the whole line
// ("openat(AT_FDCWD, \"in.tom\", O_RDONLY) = 3").
struct TracedCall {
    std::string name;
    std::string line;
};

// The calls of the system calls named (strace's -e trace= list) that the main thread of a run of
// program in cwd makes, in order; result, where given, what the run did.
inline std::vector<TracedCall> tracedCalls(const std::string& program,
                                           const std::vector<std::string>& args,
                                           const std::filesystem::path& cwd,
                                           const std::string& syscalls, const Environment& env = {},
                                           RunResult* result = nullptr)
{
    ScratchDir reportDir;
    const std::string report = reportDir.file("trace");
    const RunResult r = runUnderStrace(
        program, args, cwd,
        {"-o", report, "-s", "4096", "-e", "signal=none", "-e", "trace=" + syscalls}, env);
    if (result)
        *result = r;
    std::vector<TracedCall> calls;
    for (const std::string& line : textLines(readWholeFile(report))) {
        const std::size_t open = line.find('(');
        if (open == std::string::npos || line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0)
            continue;
        calls.push_back({line.substr(0, open), line});
    }
    return calls;
}

// The k by which strace's when= names calls[index]: its place among the calls of its own system
// call, counted from 1.
inline int ordinalOf(const std::vector<TracedCall>& calls, std::size_t index)
{
    int k = 0;
    for (std::size_t i = 0; i <= index; ++i)
        k += calls[i].name == calls[index].name;
    return k;
}

// "inject=<name>:<what>:when=<k>" for calls[index].
inline std::string injectionAt(const std::vector<TracedCall>& calls, std::size_t index,
                               const std::string& what)
{
    return "inject=" + calls[index].name + ":" + what +
           ":when=" + std::to_string(ordinalOf(calls, index));
}

}  // namespace vmtest
