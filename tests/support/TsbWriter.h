#pragma once
// A TSB file built from its parts for tests (the system only reads the format): open to changes
// before it is turned into bytes. By default a textured unit square of two triangles, its texture
// coordinates equal to its positions, over a 3 x 2 grey image.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Bytes.h"

namespace vmtest {

using Polygons = std::vector<std::vector<std::uint32_t>>;

struct TsbFile {
    std::string version = "02";
    std::string text = "made by a test";
    Polygons polygons = {{0, 1, 2}, {0, 2, 3}};
    Polygons texPolygons = {{0, 1, 2}, {0, 2, 3}};
    std::vector<float> uv = {0, 0, 1, 0, 1, 1, 0, 1};
    std::vector<float> xyz = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    std::uint8_t channels = 1;
    std::uint32_t height = 2, width = 3;
    Bytes pixels = {1, 2, 3, 4, 5, 6};
    // Counts written in place of the true ones when set.
    std::int64_t textLength = -1, uvCount = -1, xyzCount = -1;

    Bytes bytes() const
    {
        Bytes b(version.begin(), version.end());
        put32(b, textLength < 0 ? std::uint32_t(text.size()) : std::uint32_t(textLength));
        b.insert(b.end(), text.begin(), text.end());
        putPolygons(b, polygons);
        putPolygons(b, texPolygons);
        put32(b, uvCount < 0 ? std::uint32_t(uv.size() / 2) : std::uint32_t(uvCount));
        putFloats(b, uv);
        put32(b, xyzCount < 0 ? std::uint32_t(xyz.size() / 3) : std::uint32_t(xyzCount));
        putFloats(b, xyz);
        b.push_back(channels);
        put32(b, height);
        put32(b, width);
        b.insert(b.end(), pixels.begin(), pixels.end());
        return b;
    }
    static void putPolygons(Bytes& b, const Polygons& list)
    {
        put32(b, std::uint32_t(list.size()));
        for (const auto& p : list) {
            b.push_back(std::uint8_t(p.size()));
            for (std::uint32_t i : p)
                list.size() > 65534 ? put32(b, i) : put16(b, i);
        }
    }
    static void putFloats(Bytes& b, const std::vector<float>& v)
    {
        for (float f : v) {
            std::uint32_t bits;
            std::memcpy(&bits, &f, 4);
            put32(b, bits);
        }
    }
};

}  // namespace vmtest
