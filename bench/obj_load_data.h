#pragma once
// The OBJ files of the load benchmarks: a generated grid of 1M triangles with v, vt and vn lines
// (about 70 MB, written once per process into a scratch folder) and the real capsule.obj.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "RealdataDir.h"
#include "surface_load.h"

namespace benchobj {

using File = benchload::File;

// 708 x 708 vertices, two triangles a cell (1,000,000 triangles, 501,264 vertices); every corner
// written as v/vt/vn.
inline std::string generatedGrid()
{
    static const std::string path = [] {
        const std::string dir = benchload::scratchFolder("vmbench_obj");
        if (dir.empty())
            return std::string();
        const std::string file = dir + "/grid.obj";
        std::FILE* f = std::fopen(file.c_str(), "w");
        if (!f)
            return std::string();
        const int n = 708;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                std::fprintf(f, "v %.6f %.6f %.6f\n", i * 0.013, j * 0.013,
                             0.25 * ((i * 7 + j * 13) % 17) * 0.01);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                std::fprintf(f, "vt %.6f %.6f\n", double(i) / (n - 1), double(j) / (n - 1));
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                std::fprintf(f, "vn %.6f %.6f %.6f\n", 0.01 * (i % 5), 0.01 * (j % 3), 1.0);
        std::uint64_t tris = 0;
        for (int j = 0; j + 1 < n && tris < 1000000; ++j)
            for (int i = 0; i + 1 < n && tris < 1000000; ++i) {
                const int a = j * n + i + 1, b = a + 1, c = a + n, d = c + 1;
                std::fprintf(f, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b, d, d, d);
                std::fprintf(f, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, d, d, d, c, c, c);
                tris += 2;
            }
        std::fclose(f);
        return file;
    }();
    return path;
}

inline std::vector<File> files()
{
    vmtest::requireRealFiles("obj_load", {"mesh/trimesh/capsule.obj"});
    std::vector<File> out;
    const std::string grid = generatedGrid();
    if (!grid.empty())
        out.push_back({"grid1M", grid, std::filesystem::file_size(grid)});
    const std::string capsule = (vmtest::realdataDir() / "mesh/trimesh/capsule.obj").string();
    out.push_back({"capsule", capsule, std::filesystem::file_size(capsule)});
    return out;
}

}  // namespace benchobj
