// The CR2 writer held to LibRaw itself: the files it writes are identified as the camera named
// and decode, sample for sample, to the mosaic written, in every slice layout LibRaw lays.

#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Cr2Writer.h"

namespace {

// One layout to write: its name, which also names the test instance, the mosaic's size, and the
// writer's slice and JPEG settings.
struct Cr2Case {
    const char* name;
    unsigned width, height;
    Vorn::Cr2Info info;
};

class Cr2Writer : public ::testing::TestWithParam<Cr2Case> {};

TEST_P(Cr2Writer, LibRawIdentifiesTheCameraAndDecodesTheMosaicWritten)
{
    const Cr2Case& c = GetParam();
    // A precision of 0 is taken as 16 bits, and each sample is drawn below 2^precision so that it
    // fits. At 14 bits, every sample lies below 16384.
    const unsigned precision = c.info.jpeg.precision ? c.info.jpeg.precision : 16;
    // The fixed seed makes every run write the same mosaic.
    std::mt19937 rng(7);
    std::vector<std::uint16_t> mosaic(std::size_t(c.width) * c.height);
    for (std::uint16_t& s : mosaic)
        s = std::uint16_t(rng() % (1u << precision));
    std::vector<unsigned char> bytes;
    std::string error;
    ASSERT_TRUE(Vorn::cr2Bytes(mosaic.data(), c.width, c.height, c.info, bytes, &error)) << error;
    // Bytes 8 to 11 must hold the CR2 signature before LibRaw is asked to read the file.
    ASSERT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), std::string("CR\2\0", 4));

    auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    ASSERT_EQ(raw->open_buffer(bytes.data(), bytes.size()), LIBRAW_SUCCESS);
    EXPECT_STREQ(raw->imgdata.idata.make, "Canon");
    EXPECT_STREQ(raw->imgdata.idata.model, "EOS 5D Mark II");
    const auto& s = raw->imgdata.sizes;
    ASSERT_EQ(s.raw_width, c.width);
    ASSERT_EQ(s.raw_height, c.height);
    ASSERT_EQ(raw->unpack(), LIBRAW_SUCCESS);
    const std::uint16_t* got = raw->imgdata.rawdata.raw_image;
    ASSERT_NE(got, nullptr);
    std::size_t differing = 0;
    // raw_pitch counts bytes, so half of it is the row stride in 16-bit samples. Mismatches are
    // counted rather than asserted one by one, so a broken layout gives a single failure.
    for (unsigned y = 0; y < c.height; ++y)
        for (unsigned x = 0; x < c.width; ++x)
            differing +=
                got[std::size_t(y) * s.raw_pitch / 2 + x] != mosaic[std::size_t(y) * c.width + x];
    EXPECT_EQ(differing, 0u);
}

// An empty slice list writes no slice tag. Otherwise the widths add up to the row: {2, 48, 64}
// gives 2 × 48 + 64 = 160.
Vorn::Cr2Info cr2(std::vector<std::uint16_t> slices, Vorn::DngInfo::TileJpeg jpeg)
{
    Vorn::Cr2Info info;
    info.slices = std::move(slices);
    info.jpeg = jpeg;
    return info;
}

// Each instance is named after its case, as in Cr2Writer/ThreeSlicesOfTwoWidths.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Cr2Writer,
    ::testing::Values(
        Cr2Case{"NoSliceTag", 160, 120, cr2({}, {.components = 2})},
        Cr2Case{"TwoSlices", 160, 120, cr2({1, 80, 80}, {.components = 2})},
        Cr2Case{"ThreeSlicesOfTwoWidths", 160, 120,
                cr2({2, 48, 64}, {.components = 2, .precision = 14, .optimalHuffman = true})},
        // Four components in lines of two rows: LibRaw halves a line wider than 4 lines.
        Cr2Case{"FourComponentsInLinesOfTwoRows", 160, 60,
                cr2({1, 80, 80},
                    {.frameWidth = 80, .frameLength = 30, .components = 4, .precision = 12})},
        Cr2Case{"RestartingEveryLine", 96, 40,
                cr2({1, 48, 48}, {.components = 2, .precision = 12, .restartInterval = 48})}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
