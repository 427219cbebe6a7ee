#pragma once
// What every fuzz target holds while one input runs, so that it prints nothing and leaves nothing
// behind. libFuzzer calls the entry point many times in one process and may end the process
// between two calls (exit() when its time or run count is spent, _Exit() on an interrupt), so no
// file outlives the input it was written for.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/Console.h"
#include "platform/FileUtil.h"

namespace fuzzing {

// Gives up on the process when the fuzz target cannot run at all. Written to descriptor 2 itself:
// the C library's stderr may be muted.
[[noreturn]] inline void giveUp(const std::string& why)
{
    const std::string line = "fuzz target: " + why + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    std::abort();
}

// The library's console messages go nowhere (a sink that drops them, installed once for the
// process), and so does what reaches the C library's stderr while the input runs: libjpeg's and
// libtiff's warnings. libFuzzer's and the sanitizers' reports are not muted: libFuzzer writes
// through the stream it took at start-up, the sanitizers to descriptor 2. (An assert's text is
// muted too; the crash report that follows still shows where it failed.)
class Quiet {
public:
    Quiet() : saved_(stderr)
    {
        static const bool sinkInstalled = [] {
            setConsoleSink([](ConsoleStream, const std::string&, ConsoleEnd) {});
            return true;
        }();
        (void)sinkInstalled;
        static std::FILE* const nowhere = std::fopen("/dev/null", "w");
        if (nowhere == nullptr)
            giveUp("cannot open /dev/null");
        stderr = nowhere;
    }
    ~Quiet() { stderr = saved_; }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    std::FILE* saved_;
};

// A folder of the input's own in the temporary directory ($TMPDIR, else /tmp), for readers that
// open files by name; removed with everything in it when the input is done.
class Scratch {
public:
    Scratch()
    {
        static const std::string pattern = [] {
            try {
                return getTempPath() + "vm_fuzz_XXXXXX";
            } catch (const std::exception& e) {
                giveUp(e.what());
            }
        }();
        folder_ = pattern;
        if (::mkdtemp(folder_.data()) == nullptr)
            giveUp("cannot make a folder like " + pattern);
    }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Writes the bytes as the file name in the folder and returns its path.
    std::string put(const std::string& name, const void* data, std::size_t size) const
    {
        const std::string path = folder_ + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr)
            giveUp("cannot create " + path);
        const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
        if (std::fclose(f) != 0 || !written)
            giveUp("cannot write " + path);
        return path;
    }

private:
    std::string folder_;
};

}  // namespace fuzzing
