// The cases of raw_failure_run_test whose second raw holds its picture in JPEG tiles written
// to the letter of TIFF 6.0, DNG 1.4 and T.81 in the shapes a writer may choose (a frame of
// another shape than its tile, predictors, point transforms, restart intervals, DCT frames,
// one tile or many), each giving the picture, or damaged or shaped as the decoder cannot lay
// out, each refused naming the tile and the true reason; and lossy tiles whose JPEG is not the
// tile's.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "DngWriter.h"
#include "RawRunCases.h"
#include "RawStubs.h"
#include "codec/JpegFile.h"

namespace {

using namespace rawrun;
using TileJpeg = Vorn::DngInfo::TileJpeg;

TileJpeg frame(unsigned wide, unsigned high, unsigned components = 1)
{
    TileJpeg j;
    j.frameWidth = wide;
    j.frameLength = high;
    j.components = components;
    return j;
}

// Frames of the tile's shape with the scan's predictor, point transform and restart interval.
TileJpeg scan(unsigned predictor, unsigned pointTransform = 0, int restartInterval = -1)
{
    TileJpeg j;
    j.predictor = predictor;
    j.pointTransform = pointTransform;
    j.restartInterval = restartInterval;
    return j;
}

TileJpeg dct(unsigned redefinitions = 0)
{
    TileJpeg j;
    j.dct = true;
    j.dctHuffmanRedefinitions = redefinitions;
    return j;
}

// The mosaic with its low bits cleared, as a point transform keeps it.
std::vector<std::uint16_t> masked(unsigned pointTransform)
{
    std::vector<std::uint16_t> m = mosaic();
    for (std::uint16_t& v : m)
        v = std::uint16_t(v >> pointTransform << pointTransform);
    return m;
}

// Two components of 32 x 64 samples a tile of 64 x 64, restarting every line, their Huffman
// table built from the tile's differences (as cameras write them).
TileJpeg restartingEveryLine()
{
    TileJpeg j = frame(32, 64, 2);
    j.restartInterval = 32;
    j.optimalHuffman = true;
    return j;
}

// Frames of only the rows (at the bottom edge) or the columns (at the right) inside the picture.
TileJpeg insideOnly(bool rows)
{
    TileJpeg j;
    j.insideRowsOnly = rows;
    j.insideColumnsOnly = !rows;
    return j;
}

// A tile's first restart marker: a byte of data put before it, or renumbered.
void dataBeforeTheFirstRestart(vmtest::Bytes& tile)
{
    for (std::size_t i = 2; i + 1 < tile.size(); ++i)
        if (tile[i] == 0xFF && tile[i + 1] == 0xD0) {
            tile.insert(tile.begin() + std::ptrdiff_t(i), 0x55);
            return;
        }
    ADD_FAILURE() << "no restart marker";
}
void firstRestartRenumbered(vmtest::Bytes& tile)
{
    for (std::size_t i = 2; i + 1 < tile.size(); ++i)
        if (tile[i] == 0xFF && tile[i + 1] == 0xD0) {
            tile[i + 1] = 0xD1;
            return;
        }
    ADD_FAILURE() << "no restart marker";
}

// The last 40 bytes of a tile's data taken out: its decode runs into the end marker at the end
// of its bytes.
void lastDataCut(vmtest::Bytes& tile)
{
    tile.erase(tile.end() - 42, tile.end() - 2);
}

// The mosaic in 8 bits, as an 8-bit DCT frame takes it.
std::vector<std::uint16_t> eightBits()
{
    std::vector<std::uint16_t> m = mosaic();
    for (std::uint16_t& v : m)
        v = std::uint16_t(v >> 6);
    return m;
}

// The mosaic in 12 bits, as the DCT frames take it.
std::vector<std::uint16_t> twelveBits()
{
    std::vector<std::uint16_t> m = mosaic();
    for (std::uint16_t& v : m)
        v = std::uint16_t(v >> 2);
    return m;
}

std::function<void(const fs::path&)> oneStrip(std::vector<std::uint16_t> samples)
{
    return [samples](const fs::path& cap) { writeRaw(cap / "IMG_0002.CR2", samples); };
}

// The same DCT picture in tiles of 64 x 64: its blocks cover the same pixels.
const auto dctTiles64 = jpegTiles(64, 64, dct(), twelveBits());

// A lossy DNG (compression 34892) of 128 x 96 pixels in four tiles of 64 x 64, each an 8-bit
// JPEG of the size and components given (the bottom ones 64 x 64 unless given), its pixels the
// picture's there.
vmtest::Bytes lossyTiles(std::vector<std::vector<unsigned>> jpegs)
{
    constexpr unsigned w = 128, h = 96, tile = 64;
    std::vector<vmtest::Bytes> tiles;
    for (std::size_t k = 0; k < 4; ++k) {
        const unsigned tw = jpegs[k][0], th = jpegs[k][1], components = jpegs[k][2];
        std::vector<unsigned char> pixels(std::size_t(tw) * th * components);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = (unsigned char)(40 + i % components * 50 + i / components % tw * 2 +
                                        i / (components * tw) * 3 + k * 7);
        std::vector<unsigned char> jpeg;
        std::string error;
        EXPECT_TRUE(
            encodeJpegMemory(&jpeg, pixels.data(), tw, th, components == 3 ? 10 : 9, 90, &error))
            << error;
        tiles.push_back(jpeg);
    }
    return vmtest::lossyDng(tiles, w, h, tile, tile);
}

// A DNG of 128 x 96 samples in four strips of 24 rows whose StripOffsets are written as SHORT
// values (TIFF 6.0 allows SHORT or LONG).
vmtest::Bytes shortStripOffsets()
{
    constexpr unsigned w = 128, h = 96;
    std::vector<std::uint16_t> samples(std::size_t(w) * h);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::uint16_t(3000 + i % w * 9 + i / w * 13);
    Vorn::DngInfo info;
    info.rowsPerStrip = 24;
    const fs::path scratch = fs::temp_directory_path() / ("vm_short_" + std::to_string(getpid()));
    std::string error;
    EXPECT_TRUE(Vorn::writeCfaDng(scratch.string(), samples.data(), w, h, info, &error)) << error;
    vmtest::Bytes b = vmtest::readBytes(scratch);
    fs::remove(scratch);
    const std::size_t e = entryOf(b, 273), at = u32At(b, e + 8);
    std::vector<std::size_t> offsets;
    for (std::size_t k = 0; k < 4; ++k)
        offsets.push_back(u32At(b, at + 4 * k));
    b[e + 2] = 3;
    for (std::size_t k = 0; k < 4; ++k) {
        b[at + 2 * k] = (unsigned char)offsets[k];
        b[at + 2 * k + 1] = (unsigned char)(offsets[k] >> 8);
    }
    return b;
}

const std::vector<unsigned> rgb64 = {64, 64, 3};

// Two bytes of coded data put before a tile's end marker.
void twoBytesBeforeTheEnd(vmtest::Bytes& tile)
{
    tile.insert(tile.end() - 2, {0x12, 0x34});
}

const std::string tile1 = "tile 1 of 4 of the raw data ", tile3 = "tile 3 of 4 of the raw data ";
const std::string dctTile3 = "tile 3 of 70 of the raw data ";

const Case cases[] = {
    // A tile's JPEG of another shape than the tile: its lines laid one after another over the
    // tile's rows fill it.
    {"LosslessFramesTwiceAsWideHalfAsLong", jpegTiles(150, 400, frame(300, 200), mosaic()), "",
     false, true},
    {"LosslessFramesHalfAsWideTwiceAsLong", jpegTiles(150, 200, frame(75, 400), mosaic()), "",
     false, true},
    {"LosslessFramesFourTimesAsWide", jpegTiles(150, 400, frame(600, 100), mosaic()), "", false,
     true},
    {"LosslessFramesOfTwoComponentsOfHalfWidth", jpegTiles(150, 400, frame(75, 400, 2), mosaic()),
     "", false, true},
    {"LosslessOneTileFrameTwiceAsWide", jpegTiles(600, 400, frame(1200, 200), mosaic()), "", false,
     true},
    // Two components whose lines make the picture's width: the decoder lays each line twice
    // as wide as it is.
    {"LosslessFramesWhoseComponentsMakeThePicturesWidth",
     jpegTiles(300, 400, frame(150, 400, 2), mosaic()),
     "tile 1 of 2 of the raw data holds a lossless JPEG of 150 x 400 samples of 2 components, "
     "which the decoder cannot lay out as the raw data's pixels"},
    {"LosslessFramesOfALineTooMany", jpegTiles(150, 400, frame(150, 401), mosaic()),
     tile1 + "holds a lossless JPEG of 150 x 401 samples where the tiles are 150 x 400"},
    // Predictors, point transforms (T.81 H.1.2.1: the decoder shifts each sample left by Pt)
    // and restart intervals.
    {"LosslessPredictor2", jpegTiles(150, 400, scan(2), mosaic()), "", false, true},
    {"LosslessPredictor6", jpegTiles(150, 400, scan(6), mosaic()), "", false, true},
    {"LosslessPredictor7", jpegTiles(150, 400, scan(7), mosaic()), "", false, true},
    {"LosslessPointTransform1", jpegTiles(150, 400, scan(1, 1), masked(1)), "", false, false, -1,
     nullptr, "masked 1", oneStrip(masked(1))},
    {"LosslessPointTransform2", jpegTiles(150, 400, scan(1, 2), masked(2)), "", false, false, -1,
     nullptr, "masked 2", oneStrip(masked(2))},
    {"LosslessPointTransform4Predictor6", jpegTiles(150, 400, scan(6, 4), masked(4)), "", false,
     false, -1, nullptr, "masked 4", oneStrip(masked(4))},
    {"LosslessRestartIntervalZero", jpegTiles(150, 400, scan(1, 0, 0), mosaic()), "", false, true},
    {"LosslessRestartEveryLine", jpegTiles(150, 400, scan(1, 0, 150), mosaic()), "", false, true},
    {"LosslessRestartEveryLinePredictor2", jpegTiles(150, 400, scan(2, 0, 150), mosaic()), "",
     false, true},
    {"LosslessRestartEveryLinePredictor6", jpegTiles(150, 400, scan(6, 0, 150), mosaic()), "",
     false, true},
    {"LosslessRestartEveryTwoLinesPredictor7", jpegTiles(150, 400, scan(7, 0, 300), mosaic()), "",
     false, true},
    {"LosslessRestartTwiceALine", jpegTiles(150, 400, scan(1, 0, 75), mosaic()),
     tile1 + "restarts its scan every 75 samples, within its lines of 150, where the decoder "
             "restarts only at the start of a line"},
    // Restart intervals end where their markers follow (T.81 E.2.4, F.1.2.3: the fill bits of
    // the last byte between them), each marker the next of RST0 to RST7.
    {"LosslessRestartingEveryLineOfTwoComponents",
     jpegTiles(64, 64, restartingEveryLine(), mosaic()), "", false, true},
    {"LosslessTile5WithDataBeforeARestartMarker",
     jpegTiles(64, 64, restartingEveryLine(), mosaic(),
               tileMovedToTheEnd(4, dataBeforeTheFirstRestart, 0)),
     "tile 5 of 70 of the raw data ends restart interval 1 14 bits before its marker"},
    {"LosslessTile5WithARestartMarkerRenumbered",
     jpegTiles(64, 64, restartingEveryLine(), mosaic(),
               tileMovedToTheEnd(4, firstRestartRenumbered, 0)),
     "tile 5 of 70 of the raw data ends restart interval 1 at marker 0xFFD1 where 0xFFD0 "
     "belongs"},
    // The decode of a tile that runs into its end marker at the end of its bytes.
    {"LosslessTile3WithItsLastDataCut",
     jpegTiles(150, 400, TileJpeg(), mosaic(), tileMovedToTheEnd(2, lastDataCut, 0)),
     tile3 + "ends before its last line"},
    // Frames at the picture's edges of only what lies inside it (600 x 400 in tiles of 64 x 64:
    // 16 rows, 24 columns): the decoder lays the rows of the bottom ones as the tile's first
    // rows, but the lines of the right ones wrapped at the tile's width.
    {"LosslessBottomFramesOfTheRowsInside", jpegTiles(64, 64, insideOnly(true), mosaic()), "",
     false, true},
    {"LosslessRightFramesOfTheColumnsInside", jpegTiles(64, 64, insideOnly(false), mosaic()),
     "tile 10 of 70 of the raw data holds a lossless JPEG of 24 x 64 samples where the tiles are "
     "64 x 64"},
    // DCT frames (SOF1) of 8-bit samples: the decoder's blocks start at the level of 12-bit
    // ones (a 16-bit quantization table, which T.81 gives 12-bit samples only, lets them past
    // the decoder's other limit).
    {"DctOf8BitSamples",
     [](const fs::path& cap) {
         TileJpeg j = dct();
         j.precision = 8;
         j.quantPrecision = 1;
         jpegTiles(64, 64, j, eightBits())(cap);
     },
     "tile 1 of 70 of the raw data holds a DCT JPEG of 8-bit samples, which the decoder decodes "
     "only as 12-bit ones"},
    // DCT frames (SOF1): one tile (whose tile width LibRaw does not take), many small tiles
    // (each leaving LibRaw a Huffman table), a table defined thousands of times.
    {"DctOneTile", jpegTiles(600, 400, dct(), twelveBits()), "", false, false, -1, nullptr,
     "dct 64", dctTiles64},
    {"DctTilesOf16", jpegTiles(16, 16, dct(), twelveBits()), "", false, false, -1, nullptr,
     "dct 64", dctTiles64},
    {"DctTableDefinedAgain3449Times", jpegTiles(64, 64, dct(3449), twelveBits()), "", false, false,
     -1, nullptr, "dct 64", dctTiles64},
    {"DctTilesWithARestartInterval",
     [](const fs::path& cap) {
         TileJpeg j = dct();
         j.restartInterval = 4;
         jpegTiles(64, 64, j, twelveBits())(cap);
     },
     "tile 1 of 70 of the raw data restarts its DCT scan every 4 blocks, which the decoder does "
     "not do"},
    // Damage the decoder's own blocks take without a word: data out of step whose codes run a
    // block's coefficients past the 64th or are no code of the tables, or bytes of data left
    // after the last line (T.81 F.1.2.3: only the fill bits of the last byte may follow it).
    {"DctTile3WithAByteFlipped",
     jpegTiles(64, 64, dct(), twelveBits(), tileBytesFlipped(2, {0.45})),
     dctTile3 + "holds a block whose coefficients run past the 64th (DCT block 9 of 64)"},
    {"DctTile3WithAByteFlippedIntoNoCode",
     jpegTiles(64, 64, dct(), twelveBits(), tileBytesFlipped(2, {0.61})),
     dctTile3 + "holds a code its Huffman tables do not define (DCT block 26 of 64)"},
    {"DctTile3WithTenBytesFlipped",
     jpegTiles(64, 64, dct(), twelveBits(), tileBytesFlipped(2, spread(10))),
     dctTile3 + "codes AC category 15, beyond the 14 of 12-bit samples (T.81 F.1.2.2.1) (DCT "
                "block 1 of 64)"},
    {"DctTile3WithTwoBytesBeforeItsEndMarker",
     jpegTiles(64, 64, dct(), twelveBits(), tileMovedToTheEnd(2, twoBytesBeforeTheEnd, 0)),
     dctTile3 + "ends its last line 21 bits before the end of its scan"},
    // A two-component tile with a byte flipped, after which the decode meets a bit pattern that
    // is no code; a tile whose last line ends before its scan does.
    {"LosslessTwoComponentTileWithAByteFlipped",
     jpegTiles(150, 400, frame(75, 400, 2), mosaic(), tileBytesFlipped(2, {0.37})),
     tile3 + "holds a code its Huffman tables do not define (line 148)"},
    {"LosslessTile3WithTwoBytesBeforeItsEndMarker",
     jpegTiles(150, 400, TileJpeg(), mosaic(), tileMovedToTheEnd(2, twoBytesBeforeTheEnd, 0)),
     tile3 + "ends its last line 22 bits before the end of its scan"},
    // SHORT strip offsets, which the decoder reads as LONG ones.
    {"StripOffsetsOfTypeShort", replacedBy(shortStripOffsets()),
     "the raw data's StripOffsets are SHORT values, which the decoder reads as LONG ones"},
    // Lossy tiles (34892) whose JPEG is not the tile's.
    {"LossyTiles", replacedBy(lossyTiles({rgb64, rgb64, rgb64, rgb64})), ""},
    {"LossyTilesCutAtThePicturesEdge",
     replacedBy(lossyTiles({rgb64, rgb64, {64, 32, 3}, {64, 32, 3}})), ""},
    {"LossyTileOfAQuarter", replacedBy(lossyTiles({rgb64, {32, 32, 3}, rgb64, rgb64})),
     "tile 2 of 4 of the raw data holds a JPEG of 32 x 32 pixels where the tiles are 64 x 64"},
    {"LossyTileOfEightLines", replacedBy(lossyTiles({{64, 8, 3}, rgb64, rgb64, rgb64})),
     tile1 + "holds a JPEG of 64 x 8 pixels where the tiles are 64 x 64"},
    {"LossyTileTwiceAsLarge", replacedBy(lossyTiles({{128, 128, 3}, rgb64, rgb64, rgb64})),
     tile1 + "holds a JPEG of 128 x 128 pixels where the tiles are 64 x 64"},
    {"LossyTileOfOneComponent", replacedBy(lossyTiles({rgb64, rgb64, {64, 64, 1}, rgb64})),
     tile3 + "holds a JPEG of 1 component, where the decoder takes the three samples of each "
             "pixel"},
};

INSTANTIATE_TEST_SUITE_P(Tiles, RawFailureRun, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
