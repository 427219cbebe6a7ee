// What the raw decoder makes of raw data laid out or levelled in unusual ways: strips of
// uncompressed DNG data anywhere in the file, byte counts that do not fit the samples, levels
// and samples that leave no picture, and files the decoder cannot open. A refused file always
// gives a reason of one line.
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "raw_test_files.h"

using namespace Vorn;
using namespace rawtest;

namespace {

constexpr unsigned kW = 32, kH = 24;

// The strips of the first directory of a TIFF file: offsets and byte counts, in strip order.
struct StripLayout {
    std::vector<std::uint64_t> offsets, counts;
};

StripLayout stripLayout(const std::string& path)
{
    StripLayout layout;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_TRUE(tif) << path;
    if (!tif)
        return layout;
    const tstrip_t strips = TIFFNumberOfStrips(tif);
    for (tstrip_t s = 0; s < strips; ++s) {
        layout.offsets.push_back(TIFFGetStrileOffset(tif, s));
        layout.counts.push_back(TIFFGetStrileByteCount(tif, s));
    }
    TIFFClose(tif);
    return layout;
}

// A raw load that must fail: its reason is the path and then exactly the reason given, one line.
void expectRefused(const std::string& path, const std::string& reason)
{
    testing::internal::CaptureStderr();
    std::string error;
    auto image = loadWith("linear16", path, &error);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(image);
    EXPECT_EQ(error, path + ": " + reason);
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_NE(console.find("dcraw return code 1\n"), std::string::npos) << console;
}

// A file's bytes and the reason its load must fail with.
struct RefusedFile {
    const char* name;
    std::vector<unsigned char> bytes;
    std::string reason;
};

template <std::size_t N>
void expectRefused(const ScratchDir& dir, const RefusedFile (&cases)[N])
{
    for (const RefusedFile& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("refused.CR2");
        writeBytes(path, c.bytes);
        expectRefused(path, c.reason);
    }
}

// A raw load that must succeed: the sensor values as expected, and a whole picture.
void expectSensorValues(const std::string& path, const std::vector<unsigned>& expected)
{
    std::string error;
    auto image = decode(path, "-D -4 -t 0", &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(samples<unsigned short>(*image), expected);
    auto rgb = loadWith("linear16", path, &error);
    EXPECT_TRUE(rgb) << error;
}

class RawData : public ::testing::Test {
protected:
    ScratchDir dir;
};

TEST(DngWriter, StoresStripsInTheOrderAndWithTheGapsAsked)
{
    ScratchDir dir;
    const auto mosaic = patternMosaic(kW, kH);
    DngInfo info;
    // Strips of 10, 10 and 4 rows, stored last first, 100 bytes apart.
    info.rowsPerStrip = 10;
    info.stripOrder = {2, 0, 1};
    info.stripGap = 100;
    const std::string path = dir.file("strips.dng");
    writeDng(path, mosaic, kW, kH, info);

    const StripLayout layout = stripLayout(path);
    const std::uint64_t row = kW * 2;
    EXPECT_EQ(layout.counts, (std::vector<std::uint64_t>{10 * row, 10 * row, 4 * row}));
    EXPECT_EQ(layout.offsets,
              (std::vector<std::uint64_t>{8 + 4 * row + 100, 8 + 14 * row + 200, 8}));
    const std::vector<unsigned char> bytes = readBytes(path);
    ASSERT_GT(bytes.size(), 8 + 24 * row + 200);
    // The filler, and each strip's first sample where its offset says.
    EXPECT_TRUE(std::all_of(bytes.begin() + 8 + 4 * row, bytes.begin() + 8 + 4 * row + 100,
                            [](unsigned char b) { return b == 0xFF; }));
    for (int s = 0; s < 3; ++s) {
        const std::size_t at = layout.offsets[s];
        EXPECT_EQ(bytes[at] | bytes[at + 1] << 8, mosaic[std::size_t(s) * 10 * kW]) << s;
    }
}

TEST(DngWriter, RefusesAStripOrderThatIsNoPermutation)
{
    ScratchDir dir;
    const auto mosaic = flatMosaic(4, 4, 100);
    struct Case {
        const char* name;
        std::uint32_t rowsPerStrip, tileSize;
        std::vector<unsigned> order;
    } cases[] = {
        {"a strip twice", 2, 0, {0, 0}},
        {"a strip left out", 1, 0, {0, 1, 2}},
        {"a strip that does not exist", 2, 0, {0, 2}},
        {"strips and tiles", 2, 16, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DngInfo info;
        info.rowsPerStrip = c.rowsPerStrip;
        info.tileWidth = info.tileLength = c.tileSize;
        info.stripOrder = c.order;
        std::string error;
        EXPECT_FALSE(writeCfaDng(dir.file("bad.dng"), mosaic.data(), 4, 4, info, &error));
        EXPECT_NE(error, "");
    }
}

// Each strip is read from its own offset: however the strips lie in the file, the decoded
// samples are those of the same mosaic stored as one strip, and no filler byte between them
// becomes a sample.
TEST_F(RawData, StripsAreReadEachFromItsOwnOffset)
{
    const auto mosaic = patternMosaic(kW, kH);
    const auto expected = sensorValues(dir, mosaic, kW, kH);
    ASSERT_FALSE(expected.empty());

    std::vector<unsigned> shuffled(kH);
    std::iota(shuffled.begin(), shuffled.end(), 0u);
    std::reverse(shuffled.begin(), shuffled.begin() + kH / 2);
    std::rotate(shuffled.begin(), shuffled.begin() + 5, shuffled.end());
    struct Case {
        const char* name;
        std::uint32_t rowsPerStrip;
        std::vector<unsigned> order;
        std::uint32_t gap;
    } cases[] = {
        {"back to back", 12, {}, 0},
        {"with a gap", 12, {}, 4096},
        {"with a gap of 1200", 12, {}, 1200},
        {"reverse order", 12, {1, 0}, 0},
        {"reverse order with a gap", 12, {1, 0}, 4096},
        {"three strips, the last short, out of order", 10, {1, 2, 0}, 7},
        {"one row each, shuffled", 1, shuffled, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DngInfo info;
        info.rowsPerStrip = c.rowsPerStrip;
        info.stripOrder = c.order;
        info.stripGap = c.gap;
        const std::string path = dir.file("strips.CR2");
        writeDng(path, mosaic, kW, kH, info);
        expectSensorValues(path, expected);
    }
}

// A strip whose offset lies past the end of the file is cut-short data, whatever the order of
// the strips before it.
TEST_F(RawData, StripPastTheEndOfTheFileFailsAsTruncatedData)
{
    const auto mosaic = patternMosaic(kW, kH);
    for (const std::vector<unsigned>& order :
         {std::vector<unsigned>{0, 1, 2}, std::vector<unsigned>{2, 0, 1}}) {
        SCOPED_TRACE(order[0]);
        DngInfo info;
        info.rowsPerStrip = 10;
        info.stripOrder = order;
        const std::string path = dir.file("pastend.CR2");
        writeDng(path, mosaic, kW, kH, info);
        std::vector<unsigned char> bytes = readBytes(path);
        // The second of the StripOffsets values (tag 273, three LONGs stored apart).
        const StripLayout layout = stripLayout(path);
        bool patched = false;
        for (std::size_t i = 0; !patched && i + 12 <= bytes.size(); ++i) {
            auto u32 = [&](std::size_t k) {
                return std::uint64_t(bytes[k] | bytes[k + 1] << 8 | bytes[k + 2] << 16 |
                                     std::uint32_t(bytes[k + 3]) << 24);
            };
            if (u32(i) == layout.offsets[0] && u32(i + 4) == layout.offsets[1] &&
                u32(i + 8) == layout.offsets[2]) {
                const std::uint32_t past = std::uint32_t(bytes.size() + 1000);
                for (int b = 0; b < 4; ++b)
                    bytes[i + 4 + b] = (unsigned char)(past >> (8 * b));
                patched = true;
            }
        }
        ASSERT_TRUE(patched);
        writeBytes(path, bytes);
        expectRefused(path, "the file ends before its picture data");
    }
}

// Uncompressed DNG strips must hold their rows (each row a whole number of bytes): a strip of
// fewer bytes would have the next strip's rows read in its place. Padding of less than a row past
// the rows is not read: the sensor values are those of the file without it. A row or more past
// them means the tags describe other rows than the data (16-bit samples taken as 8 or 12 bits
// decode as noise). Tag 258 is BitsPerSample, 278 RowsPerStrip, 279 StripByteCounts.
TEST_F(RawData, UncompressedStripsMustHoldTheirRows)
{
    const auto mosaic = patternMosaic(kW, kH);
    const std::string file = dir.file("made.CR2");
    writeDng(file, mosaic, kW, kH);
    const std::vector<unsigned char> oneStrip = readBytes(file);
    DngInfo inStrips;
    inStrips.rowsPerStrip = 12;
    inStrips.stripOrder = {1, 0};
    inStrips.stripGap = 64;
    writeDng(file, mosaic, kW, kH, inStrips);
    const std::vector<unsigned char> twoStrips = readBytes(file);
    auto patched = [](std::vector<unsigned char> bytes, std::uint16_t tag, std::uint32_t value) {
        EXPECT_TRUE(patchTiffTag(bytes, 0, tag, value)) << tag;
        return bytes;
    };
    // The two strips' byte counts rewritten as LONG values at the end of the file (libtiff
    // writes these as SHORT ones), the first one given.
    auto firstOfTwoCounts = [](std::vector<unsigned char> bytes, std::uint32_t value) {
        const std::size_t ifd = bytes[4] | bytes[5] << 8 | bytes[6] << 16;
        const std::size_t entries = bytes[ifd] | bytes[ifd + 1] << 8;
        for (std::size_t e = ifd + 2; e < ifd + 2 + 12 * entries; e += 12) {
            if ((bytes[e] | bytes[e + 1] << 8) != 279)
                continue;
            EXPECT_EQ(bytes[e + 2], 3);
            const std::uint32_t counts[2] = {value,
                                             std::uint32_t(bytes[e + 10] | bytes[e + 11] << 8)};
            const std::size_t at = bytes.size();
            for (const std::uint32_t c : counts)
                for (int b = 0; b < 4; ++b)
                    bytes.push_back((unsigned char)(c >> (8 * b)));
            bytes[e + 2] = 4;
            for (int b = 0; b < 4; ++b)
                bytes[e + 8 + std::size_t(b)] = (unsigned char)(at >> (8 * b));
            return bytes;
        }
        ADD_FAILURE() << "no StripByteCounts";
        return bytes;
    };
    const std::string rows = " bytes where 24 rows of 32 samples of ";
    const RefusedFile cases[] = {
        // TIFF 6.0 stores byte counts as unsigned LONG values: 2^31 and more are counts too.
        {"2^31 bytes", patched(oneStrip, 279, 0x80000000u),
         "the raw data holds 2147483648" + rows + "16 bits take 1536"},
        {"2^32 - 16 bytes", patched(oneStrip, 279, 0xFFFFFFF0u),
         "the raw data holds 4294967280" + rows + "16 bits take 1536"},
        {"the first of two strips 2^31 bytes", firstOfTwoCounts(twoStrips, 0x80000000u),
         "strip 1 of 2 of the raw data holds 2147483648 bytes where 12 rows of 32 samples of 16 "
         "bits take 768"},
        {"8 bits a sample", patched(oneStrip, 258, 8),
         "the raw data holds 1536" + rows + "8 bits take 768"},
        {"12 bits a sample", patched(oneStrip, 258, 12),
         "the raw data holds 1536" + rows + "12 bits take 1152"},
        {"no bits a sample", patched(oneStrip, 258, 0),
         "the raw data holds 1536" + rows + "12 bits take 1152"},
        {"a row too many", patched(oneStrip, 279, 1600),
         "the raw data holds 1600" + rows + "16 bits take 1536"},
        {"many rows too many", patched(oneStrip, 279, 4096),
         "the raw data holds 4096" + rows + "16 bits take 1536"},
        {"12 bits a sample, a byte too few", patched(patched(oneStrip, 258, 12), 279, 1151),
         "the raw data holds 1151" + rows + "12 bits take 1152"},
        {"no bits a sample, a byte too few", patched(patched(oneStrip, 258, 0), 279, 1151),
         "the raw data holds 1151" + rows + "12 bits take 1152"},
        {"a byte too few", patched(oneStrip, 279, 1535),
         "the raw data holds 1535 bytes where 24 rows of 32 samples of 16 bits take 1536"},
        {"strips of more rows than they hold", patched(twoStrips, 278, 13),
         "strip 1 of 2 of the raw data holds 768 bytes where 13 rows of 32 samples of 16 bits "
         "take 832"},
        {"too few strips for their rows", patched(twoStrips, 278, 8),
         "the raw data holds 2 strips, too few for 32 x 24 samples"},
    };
    expectRefused(dir, cases);

    const std::vector<unsigned> values(mosaic.begin(), mosaic.end());
    for (std::uint32_t count : {1537u, 1538u, 1599u}) {
        SCOPED_TRACE(count);
        writeBytes(file, patched(oneStrip, 279, count));
        expectSensorValues(file, values);
    }
}

// A value of the first directory of a little-endian TIFF file: value i of tag (SHORT or LONG),
// and where the tag's values lie; 0 when there is no such tag.
std::uint64_t tagValue(const std::vector<unsigned char>& b, std::uint16_t tag, std::size_t i = 0,
                       std::uint64_t* valuesAt = nullptr)
{
    auto u = [&](std::size_t at, int n) {
        std::uint64_t v = 0;
        for (int k = 0; k < n && at + std::size_t(k) < b.size(); ++k)
            v |= std::uint64_t(b[at + std::size_t(k)]) << (8 * k);
        return v;
    };
    const std::size_t ifd = std::size_t(u(4, 4));
    for (std::size_t e = ifd + 2; e < ifd + 2 + 12 * u(ifd, 2); e += 12) {
        if (u(e, 2) != tag)
            continue;
        const int width = u(e + 2, 2) == 3 ? 2 : 4;
        const std::size_t at =
            u(e + 4, 4) * std::size_t(width) <= 4 ? e + 8 : std::size_t(u(e + 8, 4));
        if (valuesAt)
            *valuesAt = at;
        return u(at + i * std::size_t(width), width);
    }
    return 0;
}

TEST(DngWriter, StoresTilesOfAnySizeInTheOrderAndPlaceAsked)
{
    ScratchDir dir;
    const auto mosaic = patternMosaic(kW, kH);
    DngInfo info;
    // 10 x 7 tiles, 4 x 4 of them, the last column and row reaching past the mosaic, stored
    // last first, their arrays before them.
    info.tileWidth = 10;
    info.tileLength = 7;
    info.uncompressedTiles = true;
    info.tileOrder.resize(16);
    std::iota(info.tileOrder.rbegin(), info.tileOrder.rend(), 0u);
    info.tileArraysFirst = true;
    const std::string path = dir.file("tiles.dng");
    writeDng(path, mosaic, kW, kH, info);

    const std::vector<unsigned char> b = readBytes(path);
    EXPECT_EQ(tagValue(b, 256), kW);
    EXPECT_EQ(tagValue(b, 257), kH);
    EXPECT_EQ(tagValue(b, 259), 1u);
    EXPECT_EQ(tagValue(b, 322), 10u);
    EXPECT_EQ(tagValue(b, 323), 7u);
    std::uint64_t offsetsAt = 0, countsAt = 0;
    tagValue(b, 324, 0, &offsetsAt);
    tagValue(b, 325, 0, &countsAt);
    EXPECT_EQ(offsetsAt, 8u);
    EXPECT_EQ(countsAt, 8u + 4 * 16);
    const std::uint64_t tileBytes = 10 * 7 * 2, first = 8 + 2 * 4 * 16;
    for (unsigned k = 0; k < 16; ++k) {
        SCOPED_TRACE(k);
        const std::uint64_t at = tagValue(b, 324, k);
        EXPECT_EQ(tagValue(b, 325, k), tileBytes);
        EXPECT_EQ(at, first + (15 - k) * tileBytes);
        ASSERT_LE(at + tileBytes, b.size());
        // Each tile's first sample, and the last of its first row: past the mosaic's right
        // edge in the last column, where it repeats the edge.
        const unsigned left = k % 4 * 10, top = k / 4 * 7;
        EXPECT_EQ(b[at] | b[at + 1] << 8, mosaic[top * kW + left]);
        EXPECT_EQ(b[at + 18] | b[at + 19] << 8, mosaic[top * kW + std::min(left + 9, kW - 1)]);
    }
}

// The file in memory with one value of its first directory changed.
std::vector<unsigned char> patched(std::vector<unsigned char> bytes, std::uint16_t tag,
                                   std::uint32_t value)
{
    EXPECT_TRUE(patchTiffTag(bytes, 0, tag, value)) << tag;
    return bytes;
}

// Each uncompressed tile is read from its own offset into its place, clipped at the picture's
// edges: however the tiles are cut and wherever they lie, the decoded samples are those of the
// same mosaic stored as one strip. Read as rows from where the processor starts, they would be
// scrambled, or read past the end of the file.
TEST_F(RawData, UncompressedTilesAreReadEachFromItsOwnOffset)
{
    const auto mosaic = patternMosaic(kW, kH);
    const auto expected = sensorValues(dir, mosaic, kW, kH);
    ASSERT_FALSE(expected.empty());
    struct Case {
        const char* name;
        std::uint32_t width, length;
        bool reversed, arraysFirst;
    } cases[] = {
        {"16 x 16", 16, 16, false, false},
        {"16 x 16, arrays first", 16, 16, false, true},
        {"10 x 7, last first, arrays first", 10, 7, true, true},
        {"wider than the picture", 64, 8, false, false},
        {"longer than the picture", 8, 64, true, false},
        {"one tile", kW, kH, false, false},
        {"one tile larger than the picture", 48, 32, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DngInfo info;
        info.tileWidth = c.width;
        info.tileLength = c.length;
        info.uncompressedTiles = true;
        info.tileArraysFirst = c.arraysFirst;
        if (c.reversed) {
            info.tileOrder.resize(((kW + c.width - 1) / c.width) *
                                  ((kH + c.length - 1) / c.length));
            std::iota(info.tileOrder.rbegin(), info.tileOrder.rend(), 0u);
        }
        const std::string path = dir.file("tiles.CR2");
        writeDng(path, mosaic, kW, kH, info);
        expectSensorValues(path, expected);
    }
}

// Samples of fewer bits are read from each tile row as the processor reads them from a strip's
// rows: the 16-bit mosaic's bytes taken as 8 or 12 bits a sample (4 / 3 as many samples a row)
// decode alike from tiles and from one strip. Tag 256 is ImageWidth, 258 BitsPerSample, 322
// TileWidth.
TEST_F(RawData, TilesOfFewerBitsReadAsStripsDo)
{
    constexpr unsigned w = 48, h = 24;
    const auto mosaic = patternMosaic(w, h);
    writeDng(dir.file("strip.CR2"), mosaic, w, h);
    const std::vector<unsigned char> strip = readBytes(dir.file("strip.CR2"));
    DngInfo info;
    info.tileWidth = 24;
    info.tileLength = 8;
    info.uncompressedTiles = true;
    writeDng(dir.file("tiles.CR2"), mosaic, w, h, info);
    const std::vector<unsigned char> tiles = readBytes(dir.file("tiles.CR2"));
    for (unsigned bits : {8u, 12u}) {
        SCOPED_TRACE(bits);
        const std::uint32_t wide = w * 16 / bits, tileWide = info.tileWidth * 16 / bits;
        std::string error;
        writeBytes(dir.file("a.CR2"), patched(patched(strip, 258, bits), 256, wide));
        auto fromStrip = decode(dir.file("a.CR2"), "-D -4 -t 0", &error);
        ASSERT_TRUE(fromStrip) << error;
        writeBytes(dir.file("b.CR2"),
                   patched(patched(patched(tiles, 258, bits), 256, wide), 322, tileWide));
        auto fromTiles = decode(dir.file("b.CR2"), "-D -4 -t 0", &error);
        ASSERT_TRUE(fromTiles) << error;
        EXPECT_EQ(fromTiles->width(), int(wide));
        EXPECT_EQ(samples<unsigned short>(*fromTiles), samples<unsigned short>(*fromStrip));
    }
}

// The pattern mosaic in 16 x 16 tiles: uncompressed, or lossless JPEG with the tiles' arrays
// before them, as cameras write them.
std::vector<unsigned char> tiledFile(const ScratchDir& dir, bool uncompressed)
{
    DngInfo info;
    info.tileWidth = info.tileLength = 16;
    info.uncompressedTiles = uncompressed;
    info.tileArraysFirst = !uncompressed;
    const std::string file = dir.file("made.CR2");
    writeDng(file, patternMosaic(kW, kH), kW, kH, info);
    return readBytes(file);
}

// Tiles the loader cannot read in place fail the load, naming the tile. Tag 257 is
// ImageLength, 258 BitsPerSample, 322 TileWidth, 324 TileOffsets.
TEST_F(RawData, UncompressedTilesMustHoldTheirRowsAndLieInTheFile)
{
    const std::vector<unsigned char> good = tiledFile(dir, true);
    std::uint64_t offsetsAt = 0;
    tagValue(good, 324, 0, &offsetsAt);
    auto lastTileAt = [&](std::uint64_t offset) {
        std::vector<unsigned char> bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[offsetsAt + 12 + std::size_t(i)] = (unsigned char)(offset >> (8 * i));
        return bytes;
    };
    const std::uint64_t size = good.size();
    const RefusedFile cases[] = {
        // The 16-bit samples taken as 12 bits: a third of each tile left over, more than a row.
        {"12 bits a sample", patched(good, 258, 12),
         "tile 1 of 4 of the raw data holds 512 bytes where 16 rows of 16 samples of 12 bits "
         "take 384"},
        {"twice as wide", patched(good, 322, 32),
         "tile 1 of 2 of the raw data holds 512 bytes where 16 rows of 32 samples of 16 bits "
         "take 1024"},
        {"no width", patched(good, 322, 0),
         "the raw data's tiles of 0 x 16 samples hold no sample"},
        {"too few for the rows", patched(good, 257, 33),
         "the raw data holds 4 tiles, too few for 32 x 33 samples"},
        {"the last past the end of the file", lastTileAt(size),
         "tile 4 of 4 of the raw data runs past the end of the file (512 bytes at offset " +
             std::to_string(size) + ", the file holds " + std::to_string(size) + " bytes)"},
        {"the last cut short by the end of the file", lastTileAt(size - 100),
         "tile 4 of 4 of the raw data runs past the end of the file (512 bytes at offset " +
             std::to_string(size - 100) + ", the file holds " + std::to_string(size) + " bytes)"},
    };
    expectRefused(dir, cases);
}

// Lossless-JPEG tiles, as cameras write them (each tile's frame of its tile's size, their
// arrays before them), changed in one tile or in the tile tags: every tile that the decoder
// would not start, or whose frame it would lay out of its tile's place, fails the load naming
// the tile, and so does a tile whose end was never written. Tag 322 is TileWidth.
TEST_F(RawData, LosslessTilesMustStartFitAndEndTheirTiles)
{
    const std::vector<unsigned char> good = tiledFile(dir, false);
    // Tile 3 of 4 changed: its bytes from its offset on, or its frame header (after the start
    // marker and the Huffman table: 0xFF 0xC3, the length, the precision, then lines, samples
    // a line and components, big-endian).
    const std::size_t third = std::size_t(tagValue(good, 324, 2));
    const std::size_t thirdBytes = std::size_t(tagValue(good, 325, 2));
    std::size_t frame = third;
    while (frame + 1 < good.size() && !(good[frame] == 0xFF && good[frame + 1] == 0xC3))
        ++frame;
    ASSERT_LT(frame + 10, third + thirdBytes);
    auto changed = [&](std::size_t at, std::vector<unsigned char> with) {
        std::vector<unsigned char> bytes = good;
        std::copy(with.begin(), with.end(), bytes.begin() + std::ptrdiff_t(at));
        return bytes;
    };
    auto zeroedFrom = [&](std::size_t at) {
        std::vector<unsigned char> bytes = good;
        std::fill(bytes.begin() + std::ptrdiff_t(at),
                  bytes.begin() + std::ptrdiff_t(third + thirdBytes), 0);
        return bytes;
    };
    const std::string tile3 = "tile 3 of 4 of the raw data ";
    const std::uint64_t size = good.size();
    const RefusedFile cases[] = {
        {"no start marker", changed(third, {0, 0, 0, 0}), tile3 + "does not start a lossless JPEG"},
        {"a baseline frame", changed(frame + 1, {0xC0}),
         tile3 + "holds a baseline JPEG, which the decoder does not decode in DNG data"},
        // Tile 3 lies in the bottom row of tiles, 8 of its rows inside the picture: a frame
        // of 8 lines would be enough there, but its scan holds 16.
        {"half the lines", changed(frame + 5, {0, 8}),
         tile3 + "ends its last line 1360 bits before the end of its scan"},
        {"fewer lines than the rows inside the picture", changed(frame + 5, {0, 7}),
         tile3 + "holds a lossless JPEG of 16 x 7 samples where the tiles are 16 x 16"},
        {"half the width", changed(frame + 7, {0, 8}),
         tile3 + "holds a lossless JPEG of 8 x 16 samples where the tiles are 16 x 16"},
        // Two components named in a frame header of one: a header T.81 does not let be.
        {"two components", changed(frame + 7, {0, 8, 2}),
         tile3 + "holds a JPEG whose frame header is of 11 bytes for 2 components (T.81 B.2.2)"},
        {"its second half zeroed", zeroedFrom(third + thirdBytes / 2),
         tile3 + "lacks the end marker of its lossless JPEG"},
        {"past the end of the file", changed(8 + 2 * 4, {0xFF, 0xFF, 0, 0}),
         tile3 + "runs past the end of the file (" + std::to_string(thirdBytes) +
             " bytes at offset 65535, the file holds " + std::to_string(size) + " bytes)"},
        {"tiles twice as wide", patched(good, 322, 32),
         "tile 1 of 2 of the raw data holds a lossless JPEG of 16 x 16 samples where the tiles "
         "are 32 x 16"},
        {"tiles wider than the picture", patched(good, 322, 8192),
         "the raw data's lossless-JPEG tiles are 8192 samples wide, more than its rows of 32, at "
         "which the decoder wraps their lines"},
    };
    expectRefused(dir, cases);
}

// Levels and samples that leave no picture make the load fail instead of giving a black image;
// a dark frame, whose noise lies just above the black level, still decodes.
TEST_F(RawData, LevelsOrSamplesThatLeaveNoPictureFailTheLoad)
{
    struct Case {
        const char* name;
        std::uint32_t black, white;
        std::vector<std::uint16_t> mosaic;
        std::string reason;  // empty: decodes
    } cases[] = {
        {"black at white", 16383, 16383, patternMosaic(kW, kH),
         "the black level 16383 is at or above the white level 16383"},
        {"black above white", 20000, 16383, patternMosaic(kW, kH),
         "the black level 20000 is at or above the white level 16383"},
        {"white level of 1", 2048, 1, patternMosaic(kW, kH),
         "the black level 2048 is at or above the white level 1"},
        {"every sample at black", 1000, 16383, flatMosaic(kW, kH, 1000),
         "the decoded picture holds nothing (every sample is zero)"},
        {"every sample below black", 1000, 16383, flatMosaic(kW, kH, 600),
         "the decoded picture holds nothing (every sample is zero)"},
        {"dark frame", 1000, 16383, {}, ""},
    };
    cases[5].mosaic.resize(std::size_t(kW) * kH);
    for (std::size_t i = 0; i < cases[5].mosaic.size(); ++i)
        cases[5].mosaic[i] = std::uint16_t(1000 + (i * 7 + i / kW) % 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DngInfo info;
        info.blackLevel = c.black;
        info.whiteLevel = c.white;
        const std::string path = dir.file("levels.CR2");
        writeDng(path, c.mosaic, kW, kH, info);
        if (!c.reason.empty()) {
            expectRefused(path, c.reason);
            continue;
        }
        std::string error;
        auto image = loadWith("linear16", path, &error);
        ASSERT_TRUE(image) << error;
        const auto values = samples<RGB<unsigned short>>(*image);
        EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](unsigned v) { return v > 0; }));
    }
}

// A file the decoder cannot open as a raw image gives a reason: an empty file or one cut before
// its directory says so; otherwise the decoder's own reason. The raw data takes nearly all of
// the file, its directory following it, so a cut at 99 % still falls before the directory.
// Tag 256 is ImageWidth, 258 BitsPerSample, 259 Compression.
TEST_F(RawData, FilesTheDecoderCannotOpenSayWhy)
{
    constexpr unsigned w = 600, h = 400;
    const std::string file = dir.file("made.CR2");
    writeDng(file, patternMosaic(w, h), w, h);
    const std::vector<unsigned char> good = readBytes(file);
    const std::size_t directory = 8 + w * h * 2;
    auto cut = [&](double part) {
        return std::vector<unsigned char>(good.begin(),
                                          good.begin() + std::size_t(double(good.size()) * part));
    };
    auto patched = [&](std::uint16_t tag, std::uint32_t value) {
        std::vector<unsigned char> bytes = good;
        EXPECT_TRUE(patchTiffTag(bytes, 0, tag, value)) << tag;
        return bytes;
    };
    auto cutReason = [&](double part) {
        return "the file holds " + std::to_string(std::size_t(double(good.size()) * part)) +
               " bytes, too few for its first directory at offset " + std::to_string(directory);
    };
    const std::string unsupported = "Unsupported file format or not RAW file";
    const RefusedFile cases[] = {
        {"empty", {}, "the file is empty"},
        {"cut at 10 %", cut(0.1), cutReason(0.1)},
        {"cut at 50 %", cut(0.5), cutReason(0.5)},
        {"cut at 99 %", cut(0.99), cutReason(0.99)},
        {"compression 99", patched(259, 99), unsupported},
        {"32 bits a sample", patched(258, 32), unsupported},
        {"65535 samples a row", patched(256, 65535), unsupported},
        {"not a raw file", std::vector<unsigned char>(4096, 'x'), unsupported},
        {"three bytes", {'r', 'a', 'w'}, "the file holds 3 bytes, too few for a raw image"},
        {"63 bytes", std::vector<unsigned char>(63, 'x'),
         "the file holds 63 bytes, too few for a raw image"},
    };
    expectRefused(dir, cases);
}

}  // namespace
