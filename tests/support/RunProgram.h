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
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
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

// Runs program with args in folder cwd, standard input from /dev/null, with extra environment
// settings (name, value) on top of this process's environment. Kills it after timeoutSeconds.
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd,
                            const std::vector<std::pair<std::string, std::string>>& env = {},
                            int timeoutSeconds = 30)
{
    ScratchDir capture;  // kept apart from cwd so that the program's listing never sees it
    const std::string outPath = (capture / "stdout").string();
    const std::string errPath = (capture / "stderr").string();

    std::vector<std::string> envText;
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

    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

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

}  // namespace vmtest
