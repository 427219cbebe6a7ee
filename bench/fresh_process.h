// Measuring a piece of work in a child process forked from the benchmark: CPU time, peak
// resident memory above the level at the start, and the result handed back through a pipe.
#pragma once

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

namespace benchfp {

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Peak resident memory above the level at reset(), from the kernel's high-water mark (which
// clear_refs value 5 resets). Every buffer of the step is written, so resident memory is what
// it allocated.
class PeakMemory {
public:
    void reset()
    {
        restartPeak();
        base_ = statusKiB("VmRSS:");
    }
    // Starts a new high-water mark, still measured above the level of the last reset().
    void restartPeak() const { std::ofstream("/proc/self/clear_refs") << "5"; }
    double mib() const { return double(statusKiB("VmHWM:") - base_) / 1024.0; }

private:
    static long statusKiB(const std::string& key)
    {
        std::ifstream status("/proc/self/status");
        for (std::string word; status >> word;)
            if (word == key) {
                long kib = 0;
                status >> kib;
                return kib;
            }
        return 0;
    }
    long base_ = 0;
};

struct Measure {
    double cpu;      // CPU seconds
    double peakMiB;  // peak resident memory above the level at the start
};

// Runs f in a child process forked from this one, so that every measurement starts from the
// same memory state (no heap kept from an earlier measurement), and returns f's result. The
// child leaves through _exit: the parent's clean-up (a capture folder, say) stays the parent's.
template <class Result, class F>
Result inFreshProcess(F f)
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        int status = 0;
        try {
            const Result r = f();
            status = write(fds[1], &r, sizeof r) == ssize_t(sizeof r) ? 0 : 1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, e.what());
            status = 1;
        }
        _exit(status);
    }
    close(fds[1]);
    Result r{};
    const ssize_t got = read(fds[0], &r, sizeof r);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != ssize_t(sizeof r) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("a measurement failed");
    return r;
}

}  // namespace benchfp
