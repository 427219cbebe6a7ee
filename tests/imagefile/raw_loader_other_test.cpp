// The Panasonic and lossy-DNG loaders' values, refused before unpacking where the loader would
// leave samples of the picture unread, write past libjpeg's row buffer or walk billions of
// opcodes: each file written here as LibRaw 0.20 identifies it, the sound one decoding.
#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RawStubs.h"
#include "raw_test_files.h"
#include "reference_decode.h"

using namespace rawtest;
using vmtest::Bytes;
using vmtest::TiffEntry;

namespace {

// Bytes of the picture data that differ from one another.
Bytes noise(std::size_t n)
{
    Bytes b(n);
    std::uint32_t x = 12345;
    for (unsigned char& c : b) {
        x = x * 1103515245u + 12345u;
        c = (unsigned char)(x >> 16);
    }
    return b;
}

// A Panasonic RW2 (TIFF with the magic 0x55, its own tags once tag 1 is read) of
// width x height samples: bits per sample (tag 10) and raw format (tag 45, the encoding), its
// data of dataBytes bytes at the offset of tag 0x118 and counted by StripByteCounts.
Bytes rw2(unsigned width, unsigned height, unsigned bits, unsigned encoding, std::size_t dataBytes)
{
    using vmtest::longs;
    using vmtest::shorts;
    std::vector<TiffEntry> e = {
        {0x0001, 7, 4, {'0', '3', '1', '0'}},
        {0x0002, 3, 1, shorts({width})},
        {0x0003, 3, 1, shorts({height})},
        {0x0004, 3, 1, shorts({0})},
        {0x0005, 3, 1, shorts({0})},
        {0x0006, 3, 1, shorts({height})},
        {0x0007, 3, 1, shorts({width})},
        {0x0009, 3, 1, shorts({2})},
        {0x000a, 3, 1, shorts({bits})},
        {0x000e, 3, 1, shorts({16000})},  // linearity limits: the white level of encodings 6, 7
        {0x000f, 3, 1, shorts({16000})},
        {0x0010, 3, 1, shorts({16000})},
        {0x002d, 3, 1, shorts({encoding})},
        {0x010f, 2, 10, vmtest::ascii("Panasonic")},
        {0x0110, 2, 7, vmtest::ascii("DC-S1R")},
        {0x0117, 4, 1, longs({std::uint32_t(dataBytes)})},
        {0x0118, 4, 1, longs({0})},
    };
    return vmtest::tiffFile(e, 0x0118, {noise(dataBytes)}, false, 0x55);
}

// A JPEG of width x height pixels of the components given (1 grey, 3 RGB, 4 CMYK).
Bytes jpeg(unsigned width, unsigned height, int components)
{
    std::vector<unsigned char> pixels(std::size_t(width) * height * components);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (unsigned char)(40 + i % 151 + i / (std::size_t(width) * components));
    return pjtest::libjpegEncode(pixels.data(), width, height, components,
                                 components == 1   ? JCS_GRAYSCALE
                                 : components == 3 ? JCS_RGB
                                                   : JCS_CMYK,
                                 false, 90);
}

// The lossy DNG of one tile as one strip of its height: its tile tags become StripOffsets,
// StripByteCounts and RowsPerStrip (and a PageNumber in place of TileLength), in tag order.
Bytes asStrip(Bytes b, std::uint32_t height)
{
    const std::size_t ifd = b[4] | b[5] << 8;
    const unsigned entries = b[ifd] | b[ifd + 1] << 8;
    std::vector<Bytes> records;
    for (unsigned i = 0; i < entries; ++i) {
        const auto at = b.begin() + std::ptrdiff_t(ifd + 2 + 12 * i);
        Bytes r(at, at + 12);
        const unsigned tag = r[0] | r[1] << 8;
        const unsigned renamed = tag == 322   ? 278
                                 : tag == 323 ? 297
                                 : tag == 324 ? 273
                                 : tag == 325 ? 279
                                              : tag;
        r[0] = (unsigned char)renamed;
        r[1] = (unsigned char)(renamed >> 8);
        if (tag == 322)
            for (int k = 0; k < 4; ++k)
                r[8 + k] = (unsigned char)(height >> 8 * k);
        if (tag == 323)
            r = {0x29, 0x01, 3, 0, 2, 0, 0, 0, 0, 0, 0, 0};
        records.push_back(r);
    }
    std::sort(records.begin(), records.end(), [](const Bytes& x, const Bytes& y) {
        return (x[0] | x[1] << 8) < (y[0] | y[1] << 8);
    });
    for (unsigned i = 0; i < entries; ++i)
        std::copy(records[i].begin(), records[i].end(),
                  b.begin() + std::ptrdiff_t(ifd + 2 + 12 * i));
    return b;
}

// The lossy DNG with its CalibrationIlluminant1 entry turned into an OpcodeList2 of four bytes
// in place: a count of opcodes the file cannot hold.
Bytes withOpcodeCount(Bytes b, std::uint32_t count)
{
    const std::size_t ifd = b[4] | b[5] << 8;
    const unsigned entries = b[ifd] | b[ifd + 1] << 8;
    for (unsigned i = 0; i < entries; ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        if ((b[e] | b[e + 1] << 8) != 50778)
            continue;
        const unsigned char entry[12] = {0x41,
                                         0xC7,
                                         7,
                                         0,
                                         4,
                                         0,
                                         0,
                                         0,
                                         (unsigned char)(count >> 24),
                                         (unsigned char)(count >> 16),
                                         (unsigned char)(count >> 8),
                                         (unsigned char)count};
        std::copy(std::begin(entry), std::end(entry), b.begin() + std::ptrdiff_t(e));
    }
    return b;
}

// An uncompressed CFA DNG with its compression tag made the one given: LibRaw 0.20 chooses
// loaders for Deflate (8) and VC-5 (9) data that this build of it does not have.
Bytes dngCompressed(unsigned compression)
{
    const auto mosaic = patternMosaic(32, 24);
    Bytes b;
    std::string error;
    EXPECT_TRUE(Vorn::cfaDngBytes("compressed.dng", mosaic.data(), 32, 24, {}, b, &error)) << error;
    EXPECT_TRUE(vmtest::patchTiffTag(b, 0, 259, compression));
    return b;
}

struct Case {
    const char* name;
    Bytes file;
    std::string reason;  // empty: decodes; "?": fails, for a reason not of this check
};

class RawLoaderOther : public ::testing::TestWithParam<Case> {};

TEST_P(RawLoaderOther, RefusesWhatTheLoaderCannotLay)
{
    const Case& c = GetParam();
    vmtest::ScratchDir dir;
    const std::string path = dir.file("other.CR2");
    vmtest::writeBytes(path, c.file);
    std::string error;
    auto image = decode(path, "-D -4 -t 0", &error);
    if (c.reason.empty()) {
        EXPECT_TRUE(image) << error;
        return;
    }
    EXPECT_FALSE(image);
    if (c.reason != "?") {
        EXPECT_EQ(error, path + ": " + c.reason);
    }
}

// Panasonic blocks of 16 bytes: 9 samples of 14 bits (encoding 7), 11 (encoding 6), 10 of 12
// bits or 9 of 14 (encoding 5).
const std::size_t c7Row = 90 / 9 * 16, c6Row = 88 / 11 * 16, c7Row12 = 90 / 10 * 16;

INSTANTIATE_TEST_SUITE_P(
    Files, RawLoaderOther,
    ::testing::Values(
        Case{"C7", rw2(90, 48, 14, 7, 48 * c7Row), ""},
        Case{"C7RowsLeft", rw2(90, 40, 14, 7, 40 * c7Row),
             "the raw data's height (40 rows), which LibRaw 0.20's panasonicC7_load_raw reads 16 "
             "rows at a time, leaves its last 8 rows unread where the picture takes 40"},
        Case{"C7Bits10", rw2(90, 48, 10, 7, 48 * c7Row12),
             "the raw data's bits per sample (10), which LibRaw 0.20's panasonicC7_load_raw lays "
             "from its blocks only at 12 or 14"},
        Case{"C6", rw2(88, 48, 14, 6, 48 * c6Row), ""},
        Case{"C6RowsLeft", rw2(88, 41, 14, 6, 41 * c6Row),
             "the raw data's height (41 rows), which LibRaw 0.20's panasonicC6_load_raw reads 16 "
             "rows at a time, leaves its last 9 rows unread where the picture takes 41"},
        Case{"Encoding5", rw2(90, 40, 12, 5, 0x4000), ""},
        Case{"Encoding5Bits10", rw2(90, 40, 10, 5, 0x4000),
             "the raw data's bits per sample (10), which LibRaw 0.20's panasonic_load_raw lays "
             "from its blocks only at 12 or 14"},
        Case{"LossyOneJpeg", asStrip(vmtest::lossyDng(jpeg(64, 48, 3), 64, 48), 48), ""},
        Case{"LossyGrey", asStrip(vmtest::lossyDng(jpeg(64, 48, 1), 64, 48), 48),
             "the raw data holds a JPEG of 1 component, where the decoder takes the three "
             "samples of each pixel"},
        Case{"LossyCmyk", asStrip(vmtest::lossyDng(jpeg(64, 48, 4), 64, 48), 48),
             "the raw data holds a JPEG of 4 components, where the decoder takes the three "
             "samples of each pixel"},
        Case{"LossyShort", asStrip(vmtest::lossyDng(jpeg(64, 20, 3), 64, 48), 48),
             "the raw data holds a JPEG of 64 x 20 pixels where the picture is 64 x 48"},
        Case{"LossyTwoTiles", vmtest::lossyDng({jpeg(32, 48, 3), jpeg(32, 48, 3)}, 64, 48, 32, 48),
             ""},
        Case{"LossyOpcodes", withOpcodeCount(asStrip(vmtest::lossyDng(jpeg(64, 48, 3), 64, 48), 48), 0xFFFFFFFF),
             "the raw data's opcode list counts 4294967295 opcodes, of which the file holds 1, "
             "which LibRaw 0.20's lossy_dng_load_raw reads one after another past the end of the "
             "file"},
        // Loaders this LibRaw has only in name: refused as such, or given up by LibRaw itself.
        Case{"DeflateDng", dngCompressed(8),
             "the raw data's compression (8) has no decoder in this build of LibRaw 0.20 (its "
             "deflate_dng_load_raw() gives the data up unread)"},
        Case{"Vc5Dng", dngCompressed(9), "?"},
        // The RED and Sigma loaders of this LibRaw read nothing: it gives such files up.
        Case{"RedCine",
             [] {
                 Bytes b(1024, 0);
                 const unsigned char head[] = {0, 0, 0, 64, 'R', 'E', 'D', '1'};
                 std::copy(std::begin(head), std::end(head), b.begin());
                 const unsigned char frame[] = {0, 0, 3, 0xC0, 'R', 'E', 'D', 'V'};
                 std::copy(std::begin(frame), std::end(frame), b.begin() + 64);
                 b[55] = 64;
                 b[59] = 48;
                 return b;
             }(),
             "?"},
        Case{"Sigma",
             [] {
                 Bytes b(4096, 0);
                 const unsigned char head[] = {'F', 'O', 'V', 'b', 0, 0, 4, 0};
                 std::copy(std::begin(head), std::end(head), b.begin());
                 return b;
             }(),
             "Unsupported file format or not RAW file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
