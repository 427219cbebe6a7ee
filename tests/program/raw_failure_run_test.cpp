// viewmint run as a process on a capture whose second raw image is laid out, levelled or cut in
// ways a decoder may misread: strips or tiles apart from each other or out of order still give
// the picture; data that holds no picture or cannot all be read where the file says, a file that
// ends before its data (in formats other than DNG too), or a file the decoder cannot open, fails
// that image with one line whose reason names the cause, no JPEG and no entry in the record, and
// in a bounded number of reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "Bytes.h"
#include "DngWriter.h"
#include "RawRunCases.h"
#include "RawStubs.h"
#include "RunProgram.h"
#include "SampleCaptureSuite.h"
#include "realdata.h"

namespace {

using namespace rawrun;

// Tile k's offset set to where its bytes end past the end of the file by past bytes.
Change tilePastTheEnd(std::size_t k, std::size_t past)
{
    return [=](vmtest::Bytes& b) {
        const std::size_t bytes = u32At(b, arrayEntry(b, 325, k));
        put32(b, arrayEntry(b, 324, k), std::uint32_t(b.size() + past - bytes));
    };
}

// The big-endian number at field of tile k's lossless-JPEG frame header (1: lines, 3: samples
// a line) set to value.
Change tileFrame(std::size_t k, std::size_t field, unsigned value)
{
    return [=](vmtest::Bytes& b) {
        std::size_t at = tileOffset(b, k);
        while (at + 1 < b.size() && !(b[at] == 0xFF && b[at + 1] == 0xC3))
            ++at;
        ASSERT_LT(at + 10, b.size());
        b[at + 4 + field] = (unsigned char)(value >> 8);
        b[at + 5 + field] = (unsigned char)value;
    };
}

// Tile k's bytes zeroed from the given fraction of them on to their end.
Change tileZeroedFrom(std::size_t k, double fraction)
{
    return [=](vmtest::Bytes& b) {
        const std::size_t bytes = u32At(b, arrayEntry(b, 325, k));
        const std::size_t at = tileOffset(b, k);
        std::fill(b.begin() + std::ptrdiff_t(at + std::size_t(double(bytes) * fraction)),
                  b.begin() + std::ptrdiff_t(at + bytes), 0);
    };
}

Change tag(std::uint16_t tag, std::uint32_t value)
{
    return [=](vmtest::Bytes& b) { EXPECT_TRUE(vmtest::patchTiffTag(b, 0, tag, value)) << tag; };
}

// TileWidth halved, and each of the tiles listed twice in new TileOffsets and TileByteCounts
// arrays at the end of the file: as many tiles as the width now needs, each twice too wide.
Change tileWidthHalvedEachTileTwice(std::uint32_t tileWidth, std::size_t tiles)
{
    return [=](vmtest::Bytes& b) {
        tag(322, tileWidth / 2)(b);
        for (std::uint16_t t : {std::uint16_t(324), std::uint16_t(325)}) {
            const std::size_t first = arrayEntry(b, t, 0), at = b.size();
            for (std::size_t k = 0; k < 2 * tiles; ++k)
                for (std::size_t i = 0; i < 4; ++i)
                    b.push_back(b[first + 4 * (k / 2) + i]);
            put32(b, entryOf(b, t) + 4, std::uint32_t(2 * tiles));
            put32(b, entryOf(b, t) + 8, std::uint32_t(at));
        }
    };
}

// The tiles made strips of as many rows, each its lossless JPEG: the tile tags become the strip
// tags (TileWidth an unknown tag, TileLength RowsPerStrip, TileOffsets and TileByteCounts the
// strips' own).
void tilesAsStrips(vmtest::Bytes& b)
{
    const std::pair<std::uint16_t, std::uint16_t> renamed[] = {
        {322, 0xC7FF}, {323, 278}, {324, 273}, {325, 279}};
    for (const auto& [tile, strip] : renamed) {
        const std::size_t e = entryOf(b, tile);
        b[e] = (unsigned char)strip;
        b[e + 1] = (unsigned char)(strip >> 8);
    }
}

// In a tile's bytes, where the first marker of the kind given lies.
std::size_t markerAt(const vmtest::Bytes& tile, unsigned char marker)
{
    std::size_t at = 0;
    while (at + 1 < tile.size() && !(tile[at] == 0xFF && tile[at + 1] == marker))
        ++at;
    EXPECT_LT(at + 1, tile.size()) << int(marker);
    return at;
}

// A fill byte of 0xFF before the tile's frame header.
void fillByteBeforeTheFrame(vmtest::Bytes& tile)
{
    tile.insert(tile.begin() + std::ptrdiff_t(markerAt(tile, 0xC3)), 0xFF);
}

// The tile's Huffman table made table 1, and its scan made to use it.
void tableOneOnly(vmtest::Bytes& tile)
{
    tile[markerAt(tile, 0xC4) + 4] = 0x01;
    tile[markerAt(tile, 0xDA) + 6] = 0x10;
}

// The reason given for tile k of n lying past the end of the file.
std::function<std::string(const vmtest::Bytes&)> pastTheEnd(std::size_t k, std::size_t n)
{
    return [=](const vmtest::Bytes& b) {
        return "tile " + std::to_string(k + 1) + " of " + std::to_string(n) +
               " of the raw data runs past the end of the file (" +
               std::to_string(u32At(b, arrayEntry(b, 325, k))) + " bytes at offset " +
               std::to_string(tileOffset(b, k)) + ", the file holds " + std::to_string(b.size()) +
               " bytes)";
    };
}

std::function<void(const fs::path&)> levels(std::uint32_t black, std::uint32_t white,
                                            std::vector<std::uint16_t> samples)
{
    return [black, white, samples](const fs::path& cap) {
        Vorn::DngInfo info;
        info.blackLevel = black;
        info.whiteLevel = white;
        writeRaw(cap / "IMG_0002.CR2", samples, info);
    };
}

vmtest::Bytes firstBytes(vmtest::Bytes bytes, std::size_t n)
{
    bytes.resize(n);
    return bytes;
}

// Noise of a few levels just above the black level of 1024.
std::vector<std::uint16_t> darkFrame()
{
    std::vector<std::uint16_t> m(std::size_t(width) * height);
    for (std::size_t i = 0; i < m.size(); ++i)
        m[i] = std::uint16_t(1024 + (i * 7 + i / width) % 6);
    return m;
}

const std::string unsupported = "Unsupported file format or not RAW file";
const std::string rowsTake = " bytes where 400 rows of 600 samples of ";
const std::string cutShort = "too few for its first directory at offset 480008";
const std::string endsBeforePicture = "the file ends before its picture data";
const std::string endsBeforeData = "the file ends before its data";

const std::string tile3 = "tile 3 of 4 of the raw data ";
constexpr bool uncompressed = true, lossless = false, arraysAfter = false;

const Case cases[] = {
    {"StripsBackToBack", inStrips({}, 0), "", false, true},
    {"StripsWithAGap", inStrips({}, 4096), "", false, true},
    {"StripsWithAGapOf1200", inStrips({}, 1200), "", false, true},
    {"StripsInReverseOrder", inStrips({1, 0}, 0), "", false, true},
    {"StripsInReverseOrderWithAGap", inStrips({1, 0}, 4096), "", false, true},
    {"StripsWithAGapAndSurface", inStrips({}, 4096), "", true, true},
    // Uncompressed tiles of any size, anywhere in the file, give the picture.
    {"TilesOf256", inTiles(256, 256, uncompressed), "", false, true},
    {"TilesOf256LastFirstArraysAfter", inTiles(256, 256, uncompressed, arraysAfter, true), "",
     false, true},
    {"TilesOf100x90LastFirst", inTiles(100, 90, uncompressed, true, true), "", false, true},
    {"TilesOf1024x128", inTiles(1024, 128, uncompressed), "", false, true},
    {"TilesOf64x2048WithSurface", inTiles(64, 2048, uncompressed), "", true, true},
    {"OneTile", inTiles(width, height, uncompressed), "", false, true},
    {"LastTilePastTheEnd", inTiles(256, 256, uncompressed, true, false, tilePastTheEnd(5, 1000)),
     "", false, false, -1, pastTheEnd(5, 6)},
    {"LastTileCutShort", inTiles(256, 256, uncompressed, true, false, tilePastTheEnd(5, 1)), "",
     false, false, -1, pastTheEnd(5, 6)},
    // Lossless-JPEG tiles as a camera writes them: four of 150 x 400.
    {"LosslessTiles", inTiles(150, height, lossless), "", false, true},
    {"LosslessTile3WithoutStart",
     inTiles(150, height, lossless, true, false,
             [](vmtest::Bytes& b) { put32(b, tileOffset(b, 2), 0); }),
     tile3 + "does not start a lossless JPEG"},
    {"LosslessLastTilePastTheEnd",
     inTiles(150, height, lossless, true, false, tilePastTheEnd(3, 1000)), "", false, false, -1,
     pastTheEnd(3, 4)},
    {"LosslessTile3OfHalfTheLines",
     inTiles(150, height, lossless, true, false, tileFrame(2, 1, 200)),
     tile3 + "holds a lossless JPEG of 150 x 200 samples where the tiles are 150 x 400"},
    {"LosslessTile3OfHalfTheWidth",
     inTiles(150, height, lossless, true, false, tileFrame(2, 3, 75)),
     tile3 + "holds a lossless JPEG of 75 x 400 samples where the tiles are 150 x 400"},
    {"LosslessTileWidthDoubled", inTiles(150, height, lossless, true, false, tag(322, 300)),
     "tile 1 of 2 of the raw data holds a lossless JPEG of 150 x 400 samples where the tiles "
     "are 300 x 400"},
    {"LosslessTileWidthHalvedEachTileTwice",
     inTiles(150, height, lossless, true, false, tileWidthHalvedEachTileTwice(150, 4)),
     "tile 1 of 8 of the raw data holds a lossless JPEG of 150 x 400 samples where the tiles "
     "are 75 x 400"},
    // Lossless JPEG in strips: the decoder reads the first strip's alone.
    {"LosslessInOneStrip", inTiles(width, height, lossless, true, false, tilesAsStrips), "", false,
     true},
    {"LosslessInTwoStrips", inTiles(width, height / 2, lossless, true, false, tilesAsStrips),
     "the lossless JPEG of the raw data's first strip holds 600 x 200 samples, too few for 600 x "
     "400 samples"},
    // Bytes past a tile's end marker, inside its byte count, are padding the decoder never reads.
    {"LosslessTile3PaddedAfterItsEndMarker",
     inTiles(150, height, lossless, true, false, tileMovedToTheEnd(2, nullptr, 32)), "", false,
     true},
    {"UncompressedTile3PaddedAfterItsRows",
     inTiles(256, 256, uncompressed, true, false, tileMovedToTheEnd(2, nullptr, 2)), "", false,
     true},
    // Fill bytes before a marker (T.81 B.1.1.2) and a scan of table 1 alone are good JPEG the
    // decoder does not take.
    {"LosslessTile3WithAFillByte",
     inTiles(150, height, lossless, true, false, tileMovedToTheEnd(2, fillByteBeforeTheFrame, 0)),
     tile3 + "does not start a JPEG the decoder takes: fill bytes before a marker"},
    {"LosslessTile3OfTableOneOnly",
     inTiles(150, height, lossless, true, false, tileMovedToTheEnd(2, tableOneOnly, 0)),
     tile3 + "does not start a JPEG the decoder takes: the scan uses no table 0"},
    // Bytes of a tile flipped: the decoder falls out of step and meets a marker before the
    // tile's last line, or a bit pattern that is no code (the line named).
    {"LosslessTile1WithAByteFlippedAtAQuarter",
     inTiles(150, height, lossless, true, false, tileBytesFlipped(0, {0.27})),
     "tile 1 of 4 of the raw data holds a code its Huffman tables do not define (line 108)"},
    {"LosslessTile1WithAByteFlippedNearItsEnd",
     inTiles(150, height, lossless, true, false, tileBytesFlipped(0, {0.81})),
     "tile 1 of 4 of the raw data holds a code its Huffman tables do not define (line 324)"},
    {"LosslessTile2WithAByteFlipped",
     inTiles(150, height, lossless, true, false, tileBytesFlipped(1, {0.35})),
     "tile 2 of 4 of the raw data holds a code its Huffman tables do not define (line 140)"},
    {"LosslessTile4WithAByteFlippedAtItsLastLines",
     inTiles(150, height, lossless, true, false, tileBytesFlipped(3, {0.99})),
     "tile 4 of 4 of the raw data ends before its last line"},
    {"LosslessTile3WithTenBytesFlipped",
     inTiles(150, height, lossless, true, false, tileBytesFlipped(2, spread(10))),
     tile3 + "holds a code its Huffman tables do not define (line 20)"},
    {"LosslessTile3WithAHundredBytesFlipped",
     inTiles(150, height, lossless, true, false, tileBytesFlipped(2, spread(100))),
     tile3 + "holds a code its Huffman tables do not define (line 20)"},
    {"LosslessTile2WithAMarkerInItsData",
     inTiles(150, height, lossless, true, false, tileBytesFlipped(1, {0.5}, true)),
     "tile 2 of 4 of the raw data ends before its last line"},
    {"LosslessTile3WithItsSecondHalfZeroed",
     inTiles(150, height, lossless, true, false, tileZeroedFrom(2, 0.5)),
     tile3 + "lacks the end marker of its lossless JPEG"},
    {"LosslessTileWidth8192", inTiles(150, height, lossless, true, false, tag(322, 8192)),
     "the raw data's lossless-JPEG tiles are 8192 samples wide, more than its rows of 600, at "
     "which the decoder wraps their lines"},
    {"DarkFrame", levels(1024, 16383, darkFrame()), ""},
    {"BlackAtWhite", levels(16383, 16383, mosaic()),
     "the black level 16383 is at or above the white level 16383"},
    {"BlackAtWhiteWithSurface", levels(16383, 16383, mosaic()),
     "the black level 16383 is at or above the white level 16383", true},
    {"WhiteLevelOne", levels(2048, 1, mosaic()),
     "the black level 2048 is at or above the white level 1"},
    {"EverySampleAtBlack", levels(1024, 16383, std::vector<std::uint16_t>(width* height, 1024)),
     "the decoded picture holds nothing (every sample is zero)"},
    // Tag 258 is BitsPerSample, 259 Compression, 256 ImageWidth, 279 StripByteCounts. A strip
    // must hold its rows; padding of less than a row past them is not read. A row or more past
    // them means the tags describe other rows than the data: the 16-bit samples read as 8 or 12
    // bits were saved as noise.
    {"EightBitsASample", [](const fs::path& cap) { patchTag(cap / "IMG_0002.CR2", 258, 8); },
     "the raw data holds 480000" + rowsTake + "8 bits take 240000"},
    {"TwelveBitsASample", [](const fs::path& cap) { patchTag(cap / "IMG_0002.CR2", 258, 12); },
     "the raw data holds 480000" + rowsTake + "12 bits take 360000"},
    {"NoBitsASample", [](const fs::path& cap) { patchTag(cap / "IMG_0002.CR2", 258, 0); },
     "the raw data holds 480000" + rowsTake + "12 bits take 360000"},
    {"TwoBytesPastTheRows",
     [](const fs::path& cap) {
         writeRaw(cap / "IMG_0002.CR2", mosaic());
         patchTag(cap / "IMG_0002.CR2", 279, 480002);
     },
     "", false, true},
    {"TwoBytesShortOfTheRows",
     [](const fs::path& cap) { patchTag(cap / "IMG_0002.CR2", 279, 479998); },
     "the raw data holds 479998" + rowsTake + "16 bits take 480000"},
    // A count of 2^31 bytes or more (an unsigned LONG, TIFF 6.0) is a count too.
    {"TwoToTheThirtyFirstBytes",
     [](const fs::path& cap) { patchTag(cap / "IMG_0002.CR2", 279, 0x80000000u); },
     "the raw data holds 2147483648" + rowsTake + "16 bits take 480000"},
    {"TwelveBitsASampleAByteShort",
     [](const fs::path& cap) {
         patchTag(cap / "IMG_0002.CR2", 258, 12);
         patchTag(cap / "IMG_0002.CR2", 279, 359999);
     },
     "the raw data holds 359999" + rowsTake + "12 bits take 360000"},
    {"NoBitsASampleAByteShort",
     [](const fs::path& cap) {
         patchTag(cap / "IMG_0002.CR2", 258, 0);
         patchTag(cap / "IMG_0002.CR2", 279, 359999);
     },
     "the raw data holds 359999" + rowsTake + "12 bits take 360000"},
    {"ThirtyTwoBitsASample", [](const fs::path& cap) { patchTag(cap / "IMG_0002.CR2", 258, 32); },
     unsupported},
    {"Compression99", [](const fs::path& cap) { patchTag(cap / "IMG_0002.CR2", 259, 99); },
     unsupported},
    {"Width65535", [](const fs::path& cap) { patchTag(cap / "IMG_0002.CR2", 256, 65535); },
     unsupported},
    {"Empty", nullptr, "the file is empty", false, false, 0},
    {"EmptyWithSurface", nullptr, "the file is empty", true, false, 0},
    {"CutAt10Percent", nullptr, cutShort, false, false, 0.1},
    {"CutAt50Percent", nullptr, cutShort, false, false, 0.5},
    {"CutAt99Percent", nullptr, cutShort, false, false, 0.99},
    // A Panasonic raw announcing 3664 x 2754 samples over 12 KB of data; a Phase One raw whose
    // second directory's entry count lies past the end (LibRaw 0.20 walks 2^32 entries); the
    // 166-byte header of a Contax raw, its data 6 KB past the end; a Phase One raw cut inside
    // its directory.
    {"PanasonicFarTooShort", replacedBy(vmtest::panasonicRaw(3664, 2754, 12000)),
     endsBeforePicture},
    {"PhaseOneEntriesPastTheEnd", replacedBy(vmtest::phaseOneLoop()), endsBeforeData},
    {"ContaxHeaderAlone", replacedBy(vmtest::kyoceraHeader()), endsBeforePicture},
    {"PhaseOneCutInItsDirectory", replacedBy(firstBytes(vmtest::phaseOneRaw(64, 48), 96)),
     endsBeforeData},
    // Compressed Fujifilm and CR3 raws, whose strips and planes LibRaw decodes in parallel
    // loops, reading inside critical sections, that no exception may leave (each of these ended
    // the process): strips of zeros, which no code ends before the strip does; a CR3 of more
    // tiles than its memory pool holds; a CR3 cut inside its tiles' headers.
    {"FujifilmStripsNeedingMoreThanTheyHold", replacedBy(vmtest::fujiCompressedRaw()),
     "strip 1 of 2 of the raw data needs more than its 512 bytes"},
    {"Cr3OfMoreTilesThanTheDecoderHolds", replacedBy(vmtest::canonCr3(8, 8, 4)),
     "the raw data's 64 tiles of 4 planes need more buffers than the decoder can hold"},
    // A lossless JPEG that defines its Huffman table 1000 times: LibRaw's loader would keep each
    // in its memory pool, which holds some 500; the project's loader frees the one before.
    {"LosslessJpegDefiningItsTable1000Times", replacedBy(vmtest::losslessJpegRaw(64, 48, 1000)),
     ""},
    // Two tiles across a picture 64 pixels wide: the last, 20 wide (10 a plane), is narrower
    // than the decoder takes; it decoded the tiles it had not set up (the process ended).
    {"Cr3WithANarrowLastTile", replacedBy(vmtest::canonCr3(2, 1, 128, 64)),
     "the raw data's CR3 headers describe tiles the decoder cannot set up"},
    {"Cr3CutInItsTileHeaders", replacedBy(firstBytes(vmtest::canonCr3(2, 2), 600)),
     endsBeforePicture},
    // ColorMatrix1's values (stored apart from its entry) pointed to 8 bytes before the end of
    // the file, so that 64 of their 72 bytes lie past it: the decoder took what its reads there
    // left for the matrix.
    {"ColorMatrixValuesPastTheEnd",
     [](const fs::path& cap) {
         const fs::path raw = cap / "IMG_0002.CR2";
         vmtest::Bytes b = vmtest::readBytes(raw);
         put32(b, entryOf(b, 50721) + 8, std::uint32_t(b.size() - 8));
         vmtest::writeBytes(raw, b);
     },
     "the file ends before the values of its ColorMatrix1"},
    // The sample's DNG cut 20 bytes into its directory, which follows the raw data.
    {"CutInItsDirectory",
     [](const fs::path& cap) { fs::resize_file(cap / "IMG_0002.CR2", 480008 + 20); },
     endsBeforeData},
};

TEST_P(RawFailureRun, OneLineWithTheCauseAndNoJpeg)
{
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const Case& c = GetParam();
    ScratchDir dir;
    fs::copy(capture->path() / "cap", dir / "cap", fs::copy_options::recursive);
    const fs::path raw = dir / "cap/IMG_0002.CR2";
    std::string reason = c.reason;
    if (c.damage) {
        c.damage(dir / "cap");
        if (c.reasonFor)
            reason = c.reasonFor(vmtest::readBytes(raw));
    } else {
        const std::uintmax_t size = std::uintmax_t(double(fs::file_size(raw)) * c.cutAt);
        fs::resize_file(raw, size);
        if (size > 0)
            reason = "the file holds " + std::to_string(size) + " bytes, " + reason;
    }

    const std::vector<std::string> args = c.withSurface
                                              ? std::vector<std::string>{"-3d", "cap/subject.tom"}
                                              : std::vector<std::string>{"-cf", "cap"};
    const RunResult r = vmtest::runProgram(viewmint, args, dir.path(), {}, 120);
    // No file takes the run more work than its bytes ask, counted in the read calls it made:
    // some hundreds, or some ten thousand where a directory is read past the end of the file
    // (the decoder's stream ends that after 16384 reads); a cut file once had LibRaw walk 2^32
    // entries there, held the run for hours and was killed.
    EXPECT_FALSE(r.timedOut);
    EXPECT_LT(r.readCalls, 100000u);
    // The same mosaic in one strip (or the raw the case names), run once for each form of the
    // run.
    static std::map<std::pair<std::string, bool>, std::string> referenceJpegs;
    const bool compared = c.sameAsOneStrip || c.sameAs;
    const std::pair<std::string, bool> key(c.sameAs ? c.sameAsName : "", c.withSurface);
    if (compared && !referenceJpegs.count(key)) {
        ScratchDir reference;
        fs::copy(capture->path() / "cap", reference / "cap", fs::copy_options::recursive);
        if (c.sameAs)
            c.sameAs(reference / "cap");
        else
            writeRaw(reference / "cap/IMG_0002.CR2", mosaic());
        const RunResult run = vmtest::runProgram(viewmint, args, reference.path(), {}, 120);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        referenceJpegs[key] = reference.read("cap/IMG_0002.jpg");
    }
    const std::string referenceJpeg = compared ? referenceJpegs[key] : "";
    const std::string record = dir.read("cap/derived-2d-images");
    const std::vector<std::string> errLines = vmtest::textLines(r.err);
    for (const std::string& line : errLines)
        EXPECT_NE(line, "") << r.err;
    EXPECT_TRUE(dir.exists("cap/IMG_0001.jpg"));

    if (reason.empty()) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(dir.exists("cap/IMG_0002.jpg"));
        EXPECT_NE(record.find("\nimagesGenerated IMG_0001.jpg IMG_0002.jpg\n"), std::string::npos)
            << record;
        if (compared) {
            EXPECT_TRUE(dir.read("cap/IMG_0002.jpg") == referenceJpeg);
        }
        return;
    }
    EXPECT_EQ(r.exitCode, 1);
    const std::string expected =
        "viewmint: failed to load image from file cap/IMG_0002.CR2; reason given was "
        "\"cap/IMG_0002.CR2: " +
        reason + "\"";
    EXPECT_EQ(std::count(errLines.begin(), errLines.end(), expected), 1) << r.err;
    EXPECT_EQ(std::count_if(errLines.begin(), errLines.end(),
                            [](const std::string& l) { return l.rfind("viewmint:", 0) == 0; }),
              1)
        << r.err;
    EXPECT_FALSE(dir.exists("cap/IMG_0002.jpg"));
    EXPECT_NE(record.find("\nimagesGenerated IMG_0001.jpg\n"), std::string::npos) << record;
}

INSTANTIATE_TEST_SUITE_P(SecondImage, RawFailureRun, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A camera's DNG whose four tiles hold extended sequential DCT frames (12 bits, with comment and
// quantization table segments), each of twice its tile's width and half its length, which the
// decoder lays over the tile's rows in blocks: the capture's raw, read in place, gives its
// picture.
TEST_F(RawFailureRun, CameraDngOfDctTilesGivesItsPicture)
{
    VM_REQUIRE_REALDATA();
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const fs::path real = vmtest::realdataDir() / "raw/Blackmagic.dng";
    ASSERT_TRUE(fs::exists(real)) << real;
    ScratchDir dir;
    fs::create_directory(dir / "cap");
    for (const char* file : {"capture.cptr", "context", "camerainfo"})
        fs::copy(capture->path() / "cap" / file, dir / "cap" / file);
    fs::create_symlink(real, dir / "cap/IMG_0001.CR2");
    const RunResult r = vmtest::runProgram(viewmint, {"-cf", "cap"}, dir.path(), {}, 120);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir.exists("cap/IMG_0001.jpg"));
    EXPECT_NE(dir.read("cap/derived-2d-images").find("\nimagesGenerated IMG_0001.jpg\n"),
              std::string::npos);
}

}  // namespace
