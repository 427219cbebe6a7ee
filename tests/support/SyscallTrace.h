#pragma once
// A program run under strace, and the calls of the trace that make, name, force to disk and set
// the mode of files: what a test reads to see the order of a save's steps (which no file left
// afterwards shows), such as a file forced to the disk before its rename, or a temporary file
// created with no permission for others. And strace's fault and signal injection at the k-th call
// of a system call: the counted hook of the tests that need a failure or a signal at one moment
// of a run (nothing waits on the clock), its k found from a run without injection.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "RunProgram.h"
#include "Sanitizer.h"
#include "Scratch.h"

namespace vmtest {

inline const char* const kStrace = "/usr/bin/strace";

// Whether strace can trace a program here (it is installed, and ptrace is allowed).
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

// One call of the trace.
struct TracedCall {
    long tid = 0;
    std::string name;
    std::string line;  // the whole call, as strace wrote it

    std::vector<std::string> args;  // as strace shows them
    long long result = -1;
    std::size_t start = 0, end = 0;  // the places in the trace where it began and ended

    // Argument i as a path, absolute and lexically normal: a quoted name (relative to the folder
    // of the descriptor argument before it, or to cwd) or a descriptor shown with its path.
    std::string path(std::size_t i, const std::filesystem::path& cwd) const;
};

namespace trace_detail {

// The path strace shows for a descriptor ("3</tmp/x>", "AT_FDCWD</tmp>"); empty for none.
inline std::string shownPath(const std::string& arg)
{
    const std::size_t open = arg.find('<');
    if (open == std::string::npos || arg.back() != '>')
        return std::string();
    return arg.substr(open + 1, arg.size() - open - 2);
}

inline std::string unquoted(const std::string& arg)
{
    std::string out;
    for (std::size_t i = 1; i + 1 < arg.size(); ++i) {
        if (arg[i] != '\\') {
            out += arg[i];
            continue;
        }
        const char c = arg[++i];
        if (c == 'n')
            out += '\n';
        else if (c == 't')
            out += '\t';
        else if (c == 'x' && i + 2 < arg.size()) {
            out += char(std::stoi(arg.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else
            out += c;
    }
    return out;
}

// The arguments between the call's parentheses, split at the commas outside quotes and brackets.
inline std::vector<std::string> splitArguments(const std::string& text)
{
    std::vector<std::string> args;
    std::string current;
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            current += c;
            if (c == '\\' && i + 1 < text.size())
                current += text[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '(' || c == '[' || c == '{' || c == '<')
            ++depth;
        else if (c == ')' || c == ']' || c == '}' || c == '>')
            --depth;
        if (c == ',' && depth == 0) {
            args.push_back(current);
            current.clear();
            if (i + 1 < text.size() && text[i + 1] == ' ')
                ++i;
            continue;
        }
        current += c;
    }
    if (!current.empty())
        args.push_back(current);
    return args;
}

}  // namespace trace_detail

inline std::string TracedCall::path(std::size_t i, const std::filesystem::path& cwd) const
{
    namespace fs = std::filesystem;
    if (i >= args.size())
        return std::string();
    const std::string& arg = args[i];
    if (arg.empty() || arg[0] != '"')
        return trace_detail::shownPath(arg);
    const fs::path name = trace_detail::unquoted(arg);
    fs::path base = cwd;
    if (i > 0 && !trace_detail::shownPath(args[i - 1]).empty())
        base = trace_detail::shownPath(args[i - 1]);
    return (name.is_absolute() ? name : base / name).lexically_normal().string();
}

// The calls of a trace that strace -f wrote (each line led by the thread's id; without threaded,
// a trace of one thread without them), in the order they ended; a call another thread interrupted
// ("<unfinished ...>") is put together with its end.
inline std::vector<TracedCall> readTrace(const std::string& text, bool threaded = true)
{
    std::vector<TracedCall> calls;
    std::map<long, std::pair<std::string, std::size_t>> unfinished;
    const std::vector<std::string> lines = textLines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        const std::size_t blank = threaded ? line.find(' ') : 0;
        if (blank == std::string::npos || line.find_first_not_of(' ', blank) == std::string::npos)
            continue;
        const long tid = threaded ? std::strtol(line.c_str(), nullptr, 10) : 0;
        std::string rest = line.substr(line.find_first_not_of(' ', blank));
        if (rest.rfind("+++", 0) == 0 || rest.rfind("---", 0) == 0)
            continue;
        std::size_t start = n;
        const std::string cut = " <unfinished ...>";
        if (rest.size() >= cut.size() &&
            rest.compare(rest.size() - cut.size(), cut.size(), cut) == 0) {
            unfinished[tid] = {rest.substr(0, rest.size() - cut.size()), n};
            continue;
        }
        if (rest.rfind("<... ", 0) == 0) {
            const std::size_t resumed = rest.find(" resumed>");
            const auto found = unfinished.find(tid);
            if (resumed == std::string::npos || found == unfinished.end())
                continue;
            start = found->second.second;
            rest = found->second.first + rest.substr(resumed + 9);
            unfinished.erase(found);
        }
        const std::size_t open = rest.find('(');
        const std::size_t equals = rest.rfind(" = ");
        if (open == std::string::npos || equals == std::string::npos)
            continue;
        std::size_t close = equals;
        while (close > open && rest[close - 1] == ' ')
            --close;
        if (close == open || rest[close - 1] != ')')
            continue;
        TracedCall call;
        call.tid = tid;
        call.name = rest.substr(0, open);
        call.line = rest;
        call.args = trace_detail::splitArguments(rest.substr(open + 1, close - 1 - open - 1));
        call.result = std::strtoll(rest.c_str() + equals + 3, nullptr, 10);
        call.start = start;
        call.end = n;
        calls.push_back(call);
    }
    return calls;
}

using Environment = std::vector<std::pair<std::string, std::string>>;

// env for a program run under strace: in the sanitizer build without LeakSanitizer, which stops a
// traced program with a fatal error (it cannot run under ptrace); the untraced runs of the same
// cases look for leaks.
inline Environment tracedEnvironment(Environment env)
{
#if VMTEST_ADDRESS_SANITIZER
    auto asan = std::find_if(env.begin(), env.end(),
                             [](const auto& e) { return e.first == "ASAN_OPTIONS"; });
    if (asan == env.end()) {
        const char* const inherited = std::getenv("ASAN_OPTIONS");
        env.emplace_back("ASAN_OPTIONS", inherited ? inherited : "");
        asan = std::prev(env.end());
    }
    asan->second += asan->second.empty() ? "detect_leaks=0" : ":detect_leaks=0";
#endif
    return env;
}

// The calls that make, name, force and set the mode of files, as readTrace takes them.
inline const char* const kFileCalls =
    "trace=open,openat,creat,mkdir,mkdirat,rename,renameat,renameat2,fsync,fdatasync,fchmod,"
    "fchmodat,chmod";

// Runs program under strace -f (as user where one is named: strace -u, root only), writing the
// trace of kFileCalls, and perhaps more (extra strace options before the program), to trace.
inline RunResult runTraced(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd, const std::string& trace,
                           const std::vector<std::string>& extra = {}, const Environment& env = {},
                           const std::string& user = std::string())
{
    std::vector<std::string> all = {"-f", "-y", "-qq", "-o", trace, "-e", kFileCalls};
    if (!user.empty()) {
        all.push_back("-u");
        all.push_back(user);
    }
    all.insert(all.end(), extra.begin(), extra.end());
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(kStrace, all, cwd, tracedEnvironment(env), 180);
}

// program run under strace, following its main thread only (no -f), with strace's options first
// ("-e", "inject=write:error=EINTR:when=1+2"); strace counts each system call apart.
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
    return runProgram(kStrace, all, cwd, tracedEnvironment(env), timeoutSeconds);
}

// The calls of the system calls named (strace's -e trace= list) that the main thread of a run of
// program in cwd makes, in order, as runUnderStrace counts them; result, where given, what the
// run did.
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
    return readTrace(readWholeFile(report), false);
}

// "inject=<name>:<what>:when=<k>" for calls[index] of tracedCalls: k its place among the calls of
// its own system call, counted from 1.
inline std::string injectionAt(const std::vector<TracedCall>& calls, std::size_t index,
                               const std::string& what)
{
    const auto k = std::count_if(calls.begin(), calls.begin() + std::ptrdiff_t(index) + 1,
                                 [&](const TracedCall& c) { return c.name == calls[index].name; });
    return "inject=" + calls[index].name + ":" + what + ":when=" + std::to_string(k);
}

}  // namespace vmtest
