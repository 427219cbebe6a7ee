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

using vmtest::patchTiffTag;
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

}  // namespace rawtest
