#pragma once
// What the surface-file load benchmarks share: the files they load (generated ones written into a
// scratch folder that is removed at exit) and the timed loop of one load into a fresh
// Surface<double>, the reader's standard-error lines discarded and the freeing untimed.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "surface/Surface.h"

namespace benchload {

struct File {
    std::string name;
    std::string path;
    std::uintmax_t bytes = 0;
};

// A fresh folder named after prefix under TMPDIR (or /tmp), removed with its files when the
// process ends; "" when it cannot be made.
inline std::string scratchFolder(const std::string& prefix)
{
    static std::vector<std::string> made;
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "_XXXXXX";
    if (mkdtemp(dir.data()) == nullptr)
        return std::string();
    if (made.empty())
        std::atexit([] {
            for (const std::string& folder : made) {
                std::error_code ec;
                std::filesystem::remove_all(folder, ec);
            }
        });
    made.push_back(dir);
    return dir;
}

// Times load(path, surface) -> bool, which leaves its reason in error when it fails. Bytes per
// second are the file's.
template <class Load>
void timeLoads(benchmark::State& state, const File& file, Load load)
{
    std::ostringstream discard;
    std::streambuf* old = std::cerr.rdbuf(discard.rdbuf());
    for (auto _ : state) {
        auto s = std::make_unique<Vorn::Surface<double>>();
        std::string error;
        if (!load(file.path, *s, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(s->numTriangles());
        // Freeing the surface is not part of the load.
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
    }
    std::cerr.rdbuf(old);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.bytes));
}

}  // namespace benchload
