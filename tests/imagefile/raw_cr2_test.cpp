// CR2s written from scratch (a Canon raw directory of one lossless-JPEG strip and its slice tag)
// decode sample for sample as written in every layout the decoder lays: one to three slices or
// none, two or four components, restart intervals of whole lines with every predictor (T.81
// H.1.2.1 predicts the first line of an interval from the left, which LibRaw 0.20's own loader
// does not), a restart interval of 0 (no restart, T.81 B.2.4.4) and point transforms (T.81
// H.1.2.1: the decoder shifts each sample left by it).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Cr2Writer.h"
#include "raw_test_files.h"

namespace {

using namespace rawtest;

struct Layout {
    const char* name;
    std::vector<std::uint16_t> slices;
    unsigned components = 2;
    unsigned predictor = 1;
    int restartInterval = -1;  // in MCUs; -1: no DRI segment
    unsigned pointTransform = 0;
};

TEST(RawCr2, LayoutsDecodeSampleForSampleAsWritten)
{
    constexpr unsigned w = 96, h = 40;
    const std::vector<std::uint16_t> mosaic = patternMosaic(w, h);
    std::vector<Layout> layouts = {
        {"two slices", {1, 48, 48}},
        {"three slices", {2, 32, 32}},
        {"three slices, the last narrower", {2, 40, 16}},
        {"no slice tag", {}},
        {"a tag of no slices", {0, 0, 0}},
        {"four components", {1, 48, 48}, 4},
        {"restart every two lines, predictor 5", {1, 48, 48}, 2, 5, 96},
        {"restart every two lines, four components, predictor 4", {1, 48, 48}, 4, 4, 48},
        {"restart interval 0, predictor 6", {1, 48, 48}, 2, 6, 0},
        {"point transform 2, predictor 7", {1, 48, 48}, 2, 7, -1, 2},
    };
    for (unsigned p = 1; p <= 7; ++p) {
        layouts.push_back({"predictor", {1, 48, 48}, 2, p});
        layouts.push_back({"restart every line", {1, 48, 48}, 2, p, 48});
    }
    ScratchDir dir;
    const std::string path = dir.file("IMG_0001.CR2");
    for (const Layout& l : layouts) {
        SCOPED_TRACE(std::string(l.name) + ", predictor " + std::to_string(l.predictor));
        Vorn::Cr2Info info;
        info.slices = l.slices;
        info.jpeg.components = l.components;
        info.jpeg.predictor = l.predictor;
        info.jpeg.restartInterval = l.restartInterval;
        info.jpeg.pointTransform = l.pointTransform;
        std::string error;
        ASSERT_TRUE(Vorn::writeCr2(path, mosaic.data(), w, h, info, &error)) << error;
        // The samples as the file holds them: no scaling, interpolation or turn.
        auto image = decode(path, "-D -4 -t 0 -j", &error);
        ASSERT_TRUE(image) << error;
        std::vector<unsigned> expected;
        for (std::uint16_t v : mosaic)
            expected.push_back(unsigned(v >> l.pointTransform << l.pointTransform));
        EXPECT_EQ(samples<unsigned short>(*image), expected);
    }
}

// Damaged strips and slice tags fail the decode, their reason naming the strip, the tag or the
// end of the file (the program rows give each reason whole); run under the sanitizers, the
// project's loader reads and writes nothing outside its buffers on the way.
TEST(RawCr2, DamagedStripsFail)
{
    constexpr unsigned w = 96, h = 40;
    const std::vector<std::uint16_t> mosaic = patternMosaic(w, h);
    Vorn::Cr2Info info;
    info.slices = {1, 48, 48};
    info.jpeg.restartInterval = 48;
    std::vector<unsigned char> good;
    std::string error;
    ASSERT_TRUE(Vorn::cr2Bytes(mosaic.data(), w, h, info, good, &error)) << error;
    std::size_t scan = 0, end = 0;
    for (std::size_t i = 0; i + 3 < good.size(); ++i)
        if (good[i] == 0xFF && good[i + 1] == 0xDA && scan == 0)
            scan = i + 2 + (std::size_t(good[i + 2]) << 8 | good[i + 3]);
        else if (good[i] == 0xFF && good[i + 1] == 0xD9 && scan != 0 && end == 0)
            end = i;
    ASSERT_NE(end, 0u);
    ScratchDir dir;
    const std::string path = dir.file("IMG_0001.CR2");
    for (std::size_t at = scan; at < end; at += (end - scan) / 23) {
        for (const unsigned char flip : {0x01, 0x5A, 0xFF}) {
            SCOPED_TRACE("byte " + std::to_string(at) + " xor " + std::to_string(flip));
            std::vector<unsigned char> bytes = good;
            bytes[at] ^= flip;
            writeBytes(path, bytes);
            auto image = decode(path, "-D -4 -t 0 -j", &error);
            // A flip after which the codes fall back in step and the scan still ends at its
            // marker may decode.
            if (!image)
                EXPECT_NE(error.find(": the raw data's strip "), std::string::npos) << error;
        }
    }
    // Slice tags of a slice 0 samples wide, and a strip cut short.
    for (const std::vector<std::uint16_t>& slices :
         {std::vector<std::uint16_t>{1, 0, 96}, std::vector<std::uint16_t>{1, 96, 0}}) {
        Vorn::Cr2Info sliced = info;
        sliced.slices = slices;
        ASSERT_TRUE(Vorn::writeCr2(path, mosaic.data(), w, h, sliced, &error)) << error;
        EXPECT_FALSE(decode(path, "-D -4 -t 0 -j", &error));
        EXPECT_NE(error.find("gives a slice 0 samples wide"), std::string::npos) << error;
    }
    std::vector<unsigned char> cut(good.begin(), good.begin() + std::ptrdiff_t(end - 40));
    writeBytes(path, cut);
    EXPECT_FALSE(decode(path, "-D -4 -t 0 -j", &error));
}

}  // namespace
