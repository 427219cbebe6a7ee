// loadOBJ into a Surface<double>, the whole call (parse, half-edge surface, atlas, images), one
// thread, on the generated 1M-triangle grid and on capsule.obj; freeing the surface afterwards is
// not timed. Bytes per second are the file's.
#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <sstream>

#include "meshfile/ObjReader.h"
#include "obj_load_data.h"

namespace {

void loadObj(benchmark::State& state, const benchobj::File& file)
{
    std::ostringstream discard;
    std::streambuf* old = std::cerr.rdbuf(discard.rdbuf());
    for (auto _ : state) {
        auto s = std::make_unique<Vorn::Surface<double>>();
        std::string error;
        if (!Vorn::loadOBJ(file.path, *s, error))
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

const int registered = [] {
    static const std::vector<benchobj::File> all = benchobj::files();
    for (const auto& f : all)
        benchmark::RegisterBenchmark(("loadOBJ/" + f.name).c_str(), loadObj, f)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    return 0;
}();

}  // namespace
