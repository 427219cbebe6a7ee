// CR2s written from scratch (a Canon raw directory of one lossless-JPEG strip and its slice tag)
// decode sample for sample as written in every layout the decoder lays: one to three slices or
// none, two or four components, restart intervals of whole lines with every predictor (T.81
// H.1.2.1 predicts the first line of an interval from the left, which LibRaw 0.20's own loader
// does not), a restart interval of 0 (no restart, T.81 B.2.4.4) and point transforms (T.81
// H.1.2.1: the decoder shifts each sample left by it).

#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Cr2Writer.h"
#include "raw_libraw_alone.h"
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
        auto image = rawtest::decode(path, "-D -4 -t 0 -j", &error);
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
            auto image = rawtest::decode(path, "-D -4 -t 0 -j", &error);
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
        EXPECT_FALSE(rawtest::decode(path, "-D -4 -t 0 -j", &error));
        EXPECT_NE(error.find("gives a slice 0 samples wide"), std::string::npos) << error;
    }
    std::vector<unsigned char> cut(good.begin(), good.begin() + std::ptrdiff_t(end - 40));
    writeBytes(path, cut);
    EXPECT_FALSE(rawtest::decode(path, "-D -4 -t 0 -j", &error));
}

// Value k of a LONG field of the raw directory (the CR2 header gives its offset at byte 12) set.
void setRawValue(std::vector<unsigned char>& b, std::uint16_t tag, std::size_t k, std::uint32_t v)
{
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                             std::uint32_t(b[at + 3]) << 24);
    };
    const std::size_t ifd = u32(12);
    for (std::size_t e = ifd + 2; e < ifd + 2 + 12 * (b[ifd] | b[ifd + 1] << 8); e += 12)
        if ((b[e] | b[e + 1] << 8) == tag) {
            const std::size_t at = (u32(e + 4) > 1 ? u32(e + 8) : e + 8) + 4 * k;
            for (int i = 0; i < 4; ++i)
                b[at + std::size_t(i)] = (unsigned char)(v >> (8 * i));
            return;
        }
    ADD_FAILURE() << "no tag " << tag;
}

// A lossless JPEG over strips that follow one another in the file is read whole by LibRaw 0.20's
// loader, from the first strip's offset on: 2 and 3 strips decode sample for sample as one, and
// as LibRaw alone decodes them (they were refused as a strip without its end marker).
TEST(RawCr2, StripsThatFollowOneAnotherDecodeAsOne)
{
    constexpr unsigned w = 96, h = 40;
    const std::vector<std::uint16_t> mosaic = patternMosaic(w, h);
    const std::vector<unsigned> expected(mosaic.begin(), mosaic.end());
    ScratchDir dir;
    const std::string path = dir.file("IMG_0001.CR2");
    for (const std::vector<std::uint16_t>& slices :
         {std::vector<std::uint16_t>{1, 48, 48}, std::vector<std::uint16_t>{}}) {
        for (const unsigned strips : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::to_string(strips) + " strips, " +
                         (slices.empty() ? "no slice tag" : "two slices"));
            Vorn::Cr2Info info;
            info.slices = slices;
            info.strips = strips;
            std::string error;
            ASSERT_TRUE(Vorn::writeCr2(path, mosaic.data(), w, h, info, &error)) << error;
            auto image = rawtest::decode(path, "-D -4 -t 0 -j", &error);
            ASSERT_TRUE(image) << error;
            EXPECT_EQ(samples<unsigned short>(*image), expected);
            EXPECT_EQ(librawAlone(path), expected);
        }
    }
}

// Strips that do not follow one another, where the JPEG runs on past the first ones: LibRaw's
// loader reads on through the bytes after them, not the next strip; the refusal says so, and a
// JPEG whose strips follow one another but hold no end marker is named as such.
TEST(RawCr2, StripsApartOrWithoutTheirEndAreRefusedNamingWhy)
{
    constexpr unsigned w = 96, h = 40;
    const std::vector<std::uint16_t> mosaic = patternMosaic(w, h);
    Vorn::Cr2Info one;
    one.slices = {1, 48, 48};
    std::vector<unsigned char> plain;
    std::string error;
    ASSERT_TRUE(Vorn::cr2Bytes(mosaic.data(), w, h, one, plain, &error)) << error;
    // The JPEG's bytes, from the strip's offset (16, after the header) to its end marker.
    std::size_t jpeg = 0;
    for (std::size_t i = 16; i + 1 < plain.size() && jpeg == 0; ++i)
        if (plain[i] == 0xFF && plain[i + 1] == 0xD9)
            jpeg = i + 2 - 16;
    ASSERT_NE(jpeg, 0u);
    // gap < 0: the strips overlap by -gap bytes.
    auto apart = [&](unsigned strips, int gap) {
        const std::size_t part = jpeg / strips;
        return "the raw data's first strip holds no end marker of its lossless JPEG, and strip 2 "
               "of " +
               std::to_string(strips) + " lies at offset " +
               std::to_string(std::ptrdiff_t(16 + part) + gap) + ", not at " +
               std::to_string(16 + part) +
               " where the one before ends: LibRaw 0.20's lossless_jpeg_load_raw reads the JPEG "
               "on from the first strip's offset through the bytes after it, not the next strip";
    };
    const struct {
        const char* name;
        unsigned strips;
        int gap;              // < 0: overlapping by that many bytes
        bool lastCountShort;  // the end marker left out of the last strip's byte count
        std::string reason;
    } cases[] = {
        {"two strips 10 bytes apart", 2, 10, false, apart(2, 10)},
        {"three strips 3 bytes apart", 3, 3, false, apart(3, 3)},
        {"two strips 1 byte apart", 2, 1, false, apart(2, 1)},
        {"three strips 2 bytes apart", 3, 2, false, apart(3, 2)},
        {"two strips overlapping by 1 byte", 2, -1, false, apart(2, -1)},
        {"three strips overlapping by 1 byte", 3, -1, false, apart(3, -1)},
        {"two strips, the last short of the end marker", 2, 0, true,
         "the raw data's 2 strips lack the end marker of their lossless JPEG"},
        {"one strip short of the end marker", 1, 0, true,
         "the raw data's strip lacks the end marker of its lossless JPEG"},
    };
    ScratchDir dir;
    const std::string path = dir.file("IMG_0001.CR2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vorn::Cr2Info info = one;
        info.strips = c.strips;
        info.stripGap = std::uint32_t(std::max(c.gap, 0));
        info.stripOverlap = std::uint32_t(std::max(-c.gap, 0));
        std::vector<unsigned char> b;
        ASSERT_TRUE(Vorn::cr2Bytes(mosaic.data(), w, h, info, b, &error)) << error;
        if (c.lastCountShort)
            setRawValue(b, 279, c.strips - 1,
                        std::uint32_t(jpeg - jpeg / c.strips * (c.strips - 1) - 2));
        writeBytes(path, b);
        EXPECT_FALSE(rawtest::decode(path, "-D -4 -t 0 -j", &error));
        EXPECT_EQ(error, path + ": " + c.reason);
    }
}

// LibRaw 0.20's loader lays a picture 3984 samples wide (one camera's) two columns to the left
// of where its JPEG puts them: a row's first two samples go to the last two of the row above.
// With a slice tag the last row's last two columns are laid from nothing: a picture that saves
// them is refused, and a Canon's of 3984 x 2622, whose crop leaves its last two rows out,
// decodes as LibRaw alone decodes it. Without a slice tag its column falls back a sample at a
// time and it lays nothing (that was refused as all-zero data). The same in a JPEG over strips
// that follow one another.
TEST(RawCr2, RowsOf3984AreLaidTwoColumnsLeft)
{
    constexpr unsigned w = 3984;
    const std::string rows =
        "the raw data's rows are 3984 samples wide, which LibRaw 0.20's "
        "lossless_jpeg_load_raw lays two columns to the left of their "
        "place: ";
    const struct {
        const char* name;
        const char* make;
        unsigned height;
        std::vector<std::uint16_t> slices;
        std::string reason;  // empty: decodes
        unsigned strips = 1;
    } cases[] = {
        {"Canon, its crop, two slices", "Canon", 2622, {1, 1992, 1992}, ""},
        {"Canon, no crop, two slices",
         "Canon",
         48,
         {1, 1992, 1992},
         rows + "columns 3982 and 3983 of its last row would hold no sample of the file"},
        {"Canon, no crop, three slices",
         "Canon",
         48,
         {2, 1328, 1328},
         rows + "columns 3982 and 3983 of its last row would hold no sample of the file"},
        {"Canon, no crop, two slices, two strips",
         "Canon",
         48,
         {1, 1992, 1992},
         rows + "columns 3982 and 3983 of its last row would hold no sample of the file",
         2},
        {"Canon, no crop, three slices, three strips",
         "Canon",
         48,
         {2, 1328, 1328},
         rows + "columns 3982 and 3983 of its last row would hold no sample of the file",
         3},
        {"Canon, no slice tag",
         "Canon",
         48,
         {},
         rows + "without a slice tag (0xC640) it lays none of its samples"},
        {"another make, no slice tag",
         "Vorn",
         48,
         {},
         rows + "without a slice tag (0xC640) it lays none of its samples"},
        {"Canon, no slice tag, two strips",
         "Canon",
         48,
         {},
         rows + "without a slice tag (0xC640) it lays none of its samples",
         2},
        {"another make, no slice tag, three strips",
         "Vorn",
         48,
         {},
         rows + "without a slice tag (0xC640) it lays none of its samples",
         3},
    };
    ScratchDir dir;
    const std::string path = dir.file("IMG_0001.CR2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned h = c.height;
        const std::vector<std::uint16_t> mosaic = patternMosaic(w, h);
        Vorn::Cr2Info info;
        info.make = c.make;
        info.slices = c.slices;
        info.strips = c.strips;
        // The picture's size given by the raw directory: LibRaw would take a frame wider than 4
        // times its height for half as wide and twice as high.
        info.rawTags = {{256, 3, {double(w)}}, {257, 3, {double(h)}}, {258, 3, {16}}};
        std::string error;
        ASSERT_TRUE(Vorn::writeCr2(path, mosaic.data(), w, h, info, &error)) << error;
        auto image = rawtest::decode(path, "-D -4 -t 0 -j", &error);
        if (!c.reason.empty()) {
            EXPECT_FALSE(image);
            EXPECT_EQ(error, path + ": " + c.reason);
            continue;
        }
        ASSERT_TRUE(image) << error;
        const std::vector<unsigned> alone = librawAlone(path);
        EXPECT_TRUE(samples<unsigned short>(*image) == alone);
        // Each saved sample is the one two columns on in the file's picture.
        auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
        ASSERT_EQ(raw->open_file(path.c_str()), LIBRAW_SUCCESS);
        const libraw_image_sizes_t& s = raw->imgdata.sizes;
        ASSERT_LT(s.top_margin + s.height, h);
        std::vector<unsigned> shifted;
        for (unsigned row = s.top_margin; row < s.top_margin + s.height; ++row)
            for (unsigned col = s.left_margin; col < s.left_margin + s.width; ++col)
                shifted.push_back(mosaic[std::size_t(row) * w + col + 2]);
        EXPECT_TRUE(alone == shifted);
    }
}

}  // namespace
