// Anchor for the OBJ load benchmark: tinyobjloader's LoadObj (double build) on the same files,
// linked with obj_load.cpp so one run measures both side by side. Built only with
// -DVIEWMINT_ANCHORS=ON; tinyobjloader comes from scripts/bench-anchors and is never linked into
// the product.
#include <benchmark/benchmark.h>

#include <tiny_obj_loader.h>

#include <filesystem>
#include <memory>

#include "obj_load_data.h"

namespace {

void tinyLoadObj(benchmark::State& state, const benchobj::File& file)
{
    const std::string folder = std::filesystem::path(file.path).parent_path().string();
    for (auto _ : state) {
        auto attrib = std::make_unique<tinyobj::attrib_t>();
        auto shapes = std::make_unique<std::vector<tinyobj::shape_t>>();
        std::vector<tinyobj::material_t> materials;
        std::string warn, err;
        if (!tinyobj::LoadObj(attrib.get(), shapes.get(), &materials, &warn, &err,
                              file.path.c_str(), folder.c_str()))
            state.SkipWithError(err.c_str());
        benchmark::DoNotOptimize(attrib->vertices.data());
        // Freeing the arrays is not timed, as on our side.
        state.PauseTiming();
        attrib.reset();
        shapes.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.bytes));
}

const int registered = [] {
    static const std::vector<benchobj::File> all = benchobj::files();
    for (const auto& f : all)
        benchmark::RegisterBenchmark(("tinyobj_LoadObj/" + f.name).c_str(), tinyLoadObj, f)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    return 0;
}();

}  // namespace
