#pragma once
// The STL files of the load benchmark: a closed torus of 1,000,000 triangles as binary STL with
// its outward normals, the same with every tenth normal negated, and a torus of 100,000
// triangles as ASCII; written once per process into a scratch folder removed at exit.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "surface_load.h"

namespace benchstl {

using File = benchload::File;

using Corner = std::array<float, 3>;

// A torus of around x tube x 2 triangles, each with the outward normal of its corners.
inline std::vector<std::array<Corner, 4>> torus(int around, int tube)
{
    auto point = [&](int i, int j) {
        const double u = 2 * M_PI * (i % around) / around, v = 2 * M_PI * (j % tube) / tube;
        const double r = 1.0 + 0.35 * std::cos(v);
        return Corner{float(r * std::cos(u)), float(r * std::sin(u)), float(0.35 * std::sin(v))};
    };
    std::vector<std::array<Corner, 4>> facets;
    facets.reserve(std::size_t(around) * std::size_t(tube) * 2);
    auto add = [&](const Corner& a, const Corner& b, const Corner& c) {
        const double e[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double f[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        double n[3] = {e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2],
                       e[0] * f[1] - e[1] * f[0]};
        const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        facets.push_back(
            {Corner{float(n[0] / len), float(n[1] / len), float(n[2] / len)}, a, b, c});
    };
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < tube; ++j) {
            const Corner p = point(i, j), q = point(i + 1, j), r = point(i + 1, j + 1),
                         s = point(i, j + 1);
            add(p, q, r);
            add(p, r, s);
        }
    return facets;
}

inline const std::string& scratchFolder()
{
    static const std::string folder = benchload::scratchFolder("vmbench_stl");
    return folder;
}

// Binary STL; every negateEvery-th normal negated (0: none).
inline std::string writeBinary(const std::string& name, int around, int tube, int negateEvery)
{
    const std::string path = scratchFolder() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return std::string();
    const auto facets = torus(around, tube);
    char header[80] = {};
    const std::uint32_t count = std::uint32_t(facets.size());
    std::fwrite(header, 1, 80, f);
    std::fwrite(&count, 4, 1, f);
    for (std::size_t k = 0; k < facets.size(); ++k) {
        auto facet = facets[k];
        if (negateEvery != 0 && k % std::size_t(negateEvery) == 0)
            for (float& v : facet[0])
                v = -v;
        char bytes[50] = {};
        std::memcpy(bytes, facet.data(), 48);
        std::fwrite(bytes, 1, 50, f);
    }
    std::fclose(f);
    return path;
}

inline std::string writeAscii(const std::string& name, int around, int tube)
{
    const std::string path = scratchFolder() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return std::string();
    std::fprintf(f, "solid torus\n");
    for (const auto& facet : torus(around, tube)) {
        std::fprintf(f, "  facet normal %e %e %e\n    outer loop\n", facet[0][0], facet[0][1],
                     facet[0][2]);
        for (int c = 1; c < 4; ++c)
            std::fprintf(f, "      vertex %e %e %e\n", facet[c][0], facet[c][1], facet[c][2]);
        std::fprintf(f, "    endloop\n  endfacet\n");
    }
    std::fprintf(f, "endsolid torus\n");
    std::fclose(f);
    return path;
}

inline std::vector<File> files()
{
    std::vector<File> out;
    if (scratchFolder().empty())
        return out;
    const struct {
        const char* name;
        std::string path;
    } made[] = {
        {"torus1M", writeBinary("torus1M.stl", 1000, 500, 0)},
        {"torus1M_tenth_negated", writeBinary("torus1M_tenth.stl", 1000, 500, 10)},
        {"torus100k_ascii", writeAscii("torus100k_ascii.stl", 250, 200)},
    };
    for (const auto& m : made)
        if (!m.path.empty())
            out.push_back({m.name, m.path, std::filesystem::file_size(m.path)});
    return out;
}

}  // namespace benchstl
