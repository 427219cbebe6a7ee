// loadOBJ into a Surface<double>, the whole call (parse, half-edge surface, atlas, images), one
// thread, on the generated 1M-triangle grid and on capsule.obj; freeing the surface afterwards is
// not timed. Bytes per second are the file's.
#include <benchmark/benchmark.h>

#include "meshfile/ObjReader.h"
#include "obj_load_data.h"

namespace {

void loadObj(benchmark::State& state, const benchobj::File& file)
{
    benchload::timeLoads(state, file,
                         [](const std::string& path, Vorn::Surface<double>& s, std::string& error) {
                             return Vorn::loadOBJ(path, s, error);
                         });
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
