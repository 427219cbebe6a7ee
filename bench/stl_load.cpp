// loadSTL into a Surface<double>, the whole call (read, merge of equal points, orientation of
// each piece, half-edge surface, boundary loops), one thread, on the generated tori of
// stl_load_data.h; freeing the surface afterwards is not timed. Bytes per second are the file's.
#include <benchmark/benchmark.h>

#include "meshfile/StlReader.h"
#include "stl_load_data.h"

namespace {

void loadStl(benchmark::State& state, const benchstl::File& file)
{
    benchload::timeLoads(state, file,
                         [](const std::string& path, Vorn::Surface<double>& s, std::string& error) {
                             return Vorn::loadSTL(path, &s, error);
                         });
}

const int registered = [] {
    static const std::vector<benchstl::File> all = benchstl::files();
    for (const auto& f : all)
        benchmark::RegisterBenchmark(("loadSTL/" + f.name).c_str(), loadStl, f)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    return 0;
}();

}  // namespace
