// Small camera raw files for the tests: CFA DNGs written by the DNG writer (named .CR2, since the
// decoder goes by content), plus the damage done to them to imitate broken files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bytes.h"
#include "DngWriter.h"
#include "Scratch.h"

namespace rawtest {

namespace fs = std::filesystem;

using vmtest::readBytes;
using vmtest::ScratchDir;
using vmtest::writeBytes;

// A mosaic of width x height samples all of one value.
inline std::vector<std::uint16_t> flatMosaic(unsigned width, unsigned height, std::uint16_t value)
{
    return std::vector<std::uint16_t>(std::size_t(width) * height, value);
}

// A mosaic whose every sample differs from its neighbours: the exact sensor values can be
// recognised after decoding.
inline std::vector<std::uint16_t> patternMosaic(unsigned width, unsigned height)
{
    std::vector<std::uint16_t> m(std::size_t(width) * height);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            m[std::size_t(y) * width + x] = std::uint16_t(1000 + 37 * x + 101 * y);
    return m;
}

inline void writeDng(const std::string& path, const std::vector<std::uint16_t>& mosaic,
                     unsigned width, unsigned height, const Vorn::DngInfo& info = {})
{
    std::string error;
    ASSERT_TRUE(Vorn::writeCfaDng(path, mosaic.data(), width, height, info, &error)) << error;
}

// Sets the value of a one-value LONG or SHORT entry of the n-th image directory of a
// little-endian TIFF file (the form the DNG writer produces). False when not found.
inline bool patchTiffTag(std::vector<unsigned char>& file, int directory, std::uint16_t tag,
                         std::uint32_t value)
{
    auto u16 = [&](std::size_t at) -> std::uint32_t { return file[at] | file[at + 1] << 8; };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return u16(at) | std::uint32_t(u16(at + 2)) << 16;
    };
    if (file.size() < 8 || file[0] != 'I' || file[1] != 'I')
        return false;
    std::size_t ifd = u32(4);
    for (int d = 0; d < directory; ++d) {
        if (ifd + 2 > file.size())
            return false;
        ifd = u32(ifd + 2 + 12 * u16(ifd));
    }
    if (ifd == 0 || ifd + 2 > file.size())
        return false;
    const std::uint32_t entries = u16(ifd);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        if (e + 12 > file.size() || u16(e) != tag)
            continue;
        if (u16(e + 2) == 3)  // SHORT
            file[e + 8] = value & 0xff, file[e + 9] = (value >> 8) & 0xff;
        else
            for (int b = 0; b < 4; ++b)
                file[e + 8 + b] = (value >> (8 * b)) & 0xff;
        return true;
    }
    return false;
}

}  // namespace rawtest
