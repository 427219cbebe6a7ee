// Small camera raw files for the tests: CFA DNGs written by the DNG writer (named .CR2, since the
// decoder goes by content), plus the damage done to them to imitate broken files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "Bytes.h"
#include "DngWriter.h"
#include "Scratch.h"
#include "image/Image.h"
#include "imagefile/ImageLoader.h"
#include "imagefile/RawDecoder.h"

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

// Where the raw heap oracle (raw_heap_oracle_test.cpp) has these tests keep a copy of every raw
// file they decode: the folder VIEWMINT_RAW_KEEP names, when set. Each copy is named by the test
// that decoded it and a count, so that the oracle says which test's file it found at fault.
inline void keepForTheHeapOracle(const std::string& path)
{
    const char* const folder = std::getenv("VIEWMINT_RAW_KEEP");
    if (!folder || !*folder)
        return;
    static unsigned count = 0;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "test";
    std::replace(name.begin(), name.end(), '/', '-');
    std::error_code ec;
    fs::copy_file(path, fs::path(folder) / (name + "-" + std::to_string(count++) + ".CR2"),
                  fs::copy_options::overwrite_existing, ec);
}

inline std::unique_ptr<Vorn::ImageA> load(ImageLoader& loader, const std::string& path)
{
    return std::unique_ptr<Vorn::ImageA>(loadImage(loader, path, false));
}

// Loads through loadImage with the raw-conversion settings given; *error: the loader's reason.
inline std::unique_ptr<Vorn::ImageA> loadWith(const std::string& settings, const std::string& path,
                                              std::string* error = nullptr)
{
    keepForTheHeapOracle(path);
    ImageLoader loader;
    EXPECT_TRUE(parseRaw2Cooking(loader.raw2cooking_, settings));
    auto image = load(loader, path);
    if (error)
        *error = loader.error_;
    return image;
}

// Runs the raw decoder with the option string; *error: its error text.
inline std::unique_ptr<Vorn::ImageA> decode(const std::string& path, const std::string& options,
                                            std::string* error = nullptr)
{
    keepForTheHeapOracle(path);
    auto decoder = std::make_unique<RawDecoder>();
    std::unique_ptr<Vorn::ImageA> image(runDcraw(*decoder, path, options));
    if (error)
        *error = decoder->errorText;
    return image;
}

// The samples of an image in memory order, as 16-bit values.
template <class P>
std::vector<unsigned> samples(const Vorn::ImageA& image)
{
    std::vector<unsigned> out;
    const Vorn::Image<P>* typed = Vorn::imageCast<P>(&image);
    if (!typed)
        return out;
    for (const P& p : *typed) {
        if constexpr (std::is_arithmetic_v<P>)
            out.push_back(p);
        else
            for (auto s : p)
                out.push_back(s);
    }
    return out;
}

// The sensor values of a mosaic stored as one uncompressed strip, as the decoder reads them
// ("-D -4 -t 0": no scaling, interpolation or turn); empty when it does not decode.
inline std::vector<unsigned> sensorValues(const ScratchDir& dir,
                                          const std::vector<std::uint16_t>& mosaic, unsigned width,
                                          unsigned height)
{
    const std::string path = dir.file("plain.CR2");
    writeDng(path, mosaic, width, height);
    auto image = decode(path, "-D -4 -t 0");
    return image ? samples<unsigned short>(*image) : std::vector<unsigned>();
}

}  // namespace rawtest
