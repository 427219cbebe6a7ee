// Anchor for the OBJ load benchmark: tinyobjloader's LoadObj (double build) on the same files,
// linked with obj_load.cpp so one run measures both side by side; and LoadObj followed by
// TurboJPEG's decode of each material's JPEG texture into an RGB buffer, the work loadOBJ does
// for a textured file. Built only with -DVIEWMINT_ANCHORS=ON; tinyobjloader comes from
// scripts/bench-anchors and is never linked into the product.
#include <benchmark/benchmark.h>

#include <tiny_obj_loader.h>
#include <turbojpeg.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "obj_load_data.h"

namespace {

// The diffuse JPEG textures of the materials decoded to RGB; the pixels go into pictures.
bool decodeTextures(const std::vector<tinyobj::material_t>& materials, const std::string& folder,
                    std::vector<std::vector<unsigned char>>& pictures)
{
    for (const auto& m : materials) {
        if (m.diffuse_texname.empty())
            continue;
        std::ifstream in(folder + "/" + m.diffuse_texname, std::ios::binary);
        const std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        tjhandle tj = tjInitDecompress();
        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        bool ok = tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &width, &height, &subsampling,
                                      &colourspace) == 0;
        if (ok) {
            pictures.emplace_back(std::size_t(width) * std::size_t(height) * 3);
            ok = tjDecompress2(tj, jpeg.data(), jpeg.size(), pictures.back().data(), width, 0,
                               height, TJPF_RGB, TJFLAG_ACCURATEDCT) == 0;
        }
        tjDestroy(tj);
        if (!ok)
            return false;
    }
    return true;
}

void tinyLoadObj(benchmark::State& state, const benchobj::File& file, bool textures)
{
    const std::string folder = std::filesystem::path(file.path).parent_path().string();
    for (auto _ : state) {
        std::vector<std::vector<unsigned char>> pictures;
        auto attrib = std::make_unique<tinyobj::attrib_t>();
        auto shapes = std::make_unique<std::vector<tinyobj::shape_t>>();
        std::vector<tinyobj::material_t> materials;
        std::string warn, err;
        if (!tinyobj::LoadObj(attrib.get(), shapes.get(), &materials, &warn, &err,
                              file.path.c_str(), folder.c_str()))
            state.SkipWithError(err.c_str());
        if (textures && !decodeTextures(materials, folder, pictures))
            state.SkipWithError("texture not decoded");
        benchmark::DoNotOptimize(attrib->vertices.data());
        // Freeing the arrays is not timed, as on our side.
        state.PauseTiming();
        attrib.reset();
        shapes.reset();
        pictures.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.bytes));
}

const int registered = [] {
    static const std::vector<benchobj::File> all = benchobj::files();
    for (const auto& f : all)
        for (const bool textures : {false, true})
            benchmark::RegisterBenchmark(
                ((textures ? "tinyobj_LoadObj_and_textures/" : "tinyobj_LoadObj/") + f.name)
                    .c_str(),
                tinyLoadObj, f, textures)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    return 0;
}();

}  // namespace
