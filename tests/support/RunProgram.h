#pragma once
// Running a built program as a separate process in a scratch folder, for tests of what its
// users see: standard output, standard error, exit code and the files it leaves.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

#include "Scratch.h"

namespace vmtest {

struct RunResult {
    int exitCode = -1;  // -1 when the program did not end normally (signal or timeout)
    bool timedOut = false;
    long maxRssKiB = 0;  // the program's peak resident memory
    // The read calls the program made and the bytes they read (from /proc/PID/io, taken as it
    // ended): the work it did, for a test that bounds it; 0 where that is not known.
    unsigned long long readCalls = 0, bytesRead = 0;
    std::string out;
    std::string err;
};

// Waits for the started program pid, killing it after timeoutSeconds, and gathers what it wrote
// to the files outPath and errPath.
inline RunResult waitForProgram(pid_t pid, const std::string& outPath, const std::string& errPath,
                                int timeoutSeconds)
{
    RunResult result;
    int status = 0;
    rusage usage{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        // Ended, but not reaped yet: its counters can still be read.
        siginfo_t info{};
        if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            std::ifstream io("/proc/" + std::to_string(pid) + "/io");
            for (std::string key; io >> key;) {
                unsigned long long value = 0;
                io >> value;
                if (key == "syscr:")
                    result.readCalls = value;
                else if (key == "rchar:")
                    result.bytesRead = value;
            }
            wait4(pid, &status, 0, &usage);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!result.timedOut && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.maxRssKiB = usage.ru_maxrss;
    result.out = readWholeFile(outPath);
    result.err = readWholeFile(errPath);
    return result;
}

// No limit on the size of the files a program writes.
inline constexpr rlim_t kNoFileSizeLimit = RLIM_INFINITY;

// In a child between fork and exec: standard input from /dev/null, standard output and error into
// the files outPath and errPath, the working folder cwd. Only async-signal-safe calls (the test
// process has other threads). False when any of them fails.
inline bool redirectChild(const std::string& outPath, const std::string& errPath,
                          const std::filesystem::path& cwd)
{
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0)
        return false;
    for (const int fd : {in, out, err})
        if (fd > 2)
            ::close(fd);
    return true;
}

// Starts program as runProgram does, with the file-size limit set in the child between fork and
// exec (posix_spawn cannot set a limit).
inline pid_t startLimited(const std::string& program, const std::vector<char*>& argv,
                          const std::vector<char*>& envp, const std::filesystem::path& cwd,
                          const std::string& outPath, const std::string& errPath,
                          rlim_t fileSizeLimit)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("cannot start " + program);
    if (pid == 0) {
        if (!redirectChild(outPath, errPath, cwd))
            ::_exit(127);
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        ::sigaction(SIGXFSZ, &standard, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = fileSizeLimit;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(127);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// The argument and environment lists of a program started with args and with extra environment
// settings (name, value) on top of this process's environment.
struct ProgramWords {
    ProgramWords(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env)
    {
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            bool replaced = false;
            for (const auto& [name, value] : env)
                if (entry.compare(0, name.size() + 1, name + "=") == 0)
                    replaced = true;
            if (!replaced)
                envText.push_back(entry);
        }
        for (const auto& [name, value] : env)
            envText.push_back(name + "=" + value);
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (std::string& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    ProgramWords(const ProgramWords&) = delete;
    ProgramWords& operator=(const ProgramWords&) = delete;

    std::vector<std::string> envText;
    std::vector<char*> argv, envp;
};

// Runs program with args in folder cwd, standard input from /dev/null, with extra environment
// settings (name, value) on top of this process's environment. Kills it after timeoutSeconds.
// Under a fileSizeLimit (bytes) the program starts as after "ulimit -f": the limit set in the
// child before the program is executed, SIGXFSZ at its default action (ending the process), so
// that only the program itself can keep a write beyond the limit from ending it.
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd,
                            const std::vector<std::pair<std::string, std::string>>& env = {},
                            int timeoutSeconds = 30, rlim_t fileSizeLimit = kNoFileSizeLimit)
{
    ScratchDir capture;  // kept apart from cwd so that the program's listing never sees it
    const std::string outPath = (capture / "stdout").string();
    const std::string errPath = (capture / "stderr").string();

    ProgramWords words(program, args, env);
    std::vector<char*>& argv = words.argv;
    std::vector<char*>& envp = words.envp;

    if (fileSizeLimit != kNoFileSizeLimit)
        return waitForProgram(
            startLimited(program, argv, envp, cwd, outPath, errPath, fileSizeLimit), outPath,
            errPath, timeoutSeconds);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + program);

    return waitForProgram(pid, outPath, errPath, timeoutSeconds);
}

// Starts program in cwd as runProgram does, standard input from /dev/null, its standard output
// and error the descriptors out and err (a pipe's end, a file), SIGPIPE at its default action
// (ending the process) whatever this process does with it, so that only the program itself can
// keep the signal from ending it. The process id, for waitForProgram.
inline pid_t startWithDescriptors(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& cwd,
                                  const std::vector<std::pair<std::string, std::string>>& env,
                                  int out, int err)
{
    ProgramWords words(program, args, env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, words.argv.data(),
                               words.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        throw std::runtime_error("cannot start " + program);
    return pid;
}

// startWithDescriptors with standard output the descriptor out and standard error into the file
// errPath.
inline pid_t startWithStandardOutput(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::filesystem::path& cwd,
                                     const std::vector<std::pair<std::string, std::string>>& env,
                                     int out, const std::string& errPath)
{
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0)
        throw std::runtime_error("cannot create " + errPath);
    try {
        const pid_t pid = startWithDescriptors(program, args, cwd, env, out, err);
        ::close(err);
        return pid;
    } catch (...) {
        ::close(err);
        throw;
    }
}

// Runs program as runProgram does, its standard output a pipe whose reader has gone (as in
// `program | head -0`): every write there fails with EPIPE, and SIGPIPE comes at its default
// action. What it printed is lost; out stays empty.
inline RunResult runIntoClosedPipe(const std::string& program, const std::vector<std::string>& args,
                                   const std::filesystem::path& cwd,
                                   const std::vector<std::pair<std::string, std::string>>& env = {},
                                   int timeoutSeconds = 60)
{
    ScratchDir capture;
    const std::string outPath = (capture / "stdout").string();
    const std::string errPath = (capture / "stderr").string();
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    ::close(ends[0]);
    pid_t pid = 0;
    try {
        pid = startWithStandardOutput(program, args, cwd, env, ends[1], errPath);
    } catch (...) {
        ::close(ends[1]);
        throw;
    }
    ::close(ends[1]);
    return waitForProgram(pid, outPath, errPath, timeoutSeconds);
}

}  // namespace vmtest
