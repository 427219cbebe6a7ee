// The cases of raw_failure_run_test whose second raw is a CR2 (a Canon raw directory of one
// lossless-JPEG strip and its slice tag) written to the letter of TIFF 6.0 and T.81, laid out,
// restarting or damaged: slice tags the decoder cannot lay by, strips whose codes, restart
// intervals, tables or frame the strict walk refuses, and the restart layouts LibRaw 0.20 would
// decode wrong, each decoded as the plain strip is or refused naming the decoder's limit.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Cr2Writer.h"
#include "RawRunCases.h"

namespace {

using namespace rawrun;
using TileJpeg = Vorn::DngInfo::TileJpeg;

// Two components (the mosaic's rows as 300 pairs), in two slices of 300 samples unless given.
Vorn::Cr2Info cr2(std::vector<std::uint16_t> slices = {1, 300, 300})
{
    Vorn::Cr2Info info;
    info.slices = std::move(slices);
    info.jpeg.components = 2;
    return info;
}

Vorn::Cr2Info restarting(unsigned predictor, int interval)
{
    Vorn::Cr2Info info = cr2();
    info.jpeg.predictor = predictor;
    info.jpeg.restartInterval = interval;
    return info;
}

// The second image (or the one named) written as a CR2 as info says, then changed.
std::function<void(const fs::path&)> inCr2(Vorn::Cr2Info info, Change change = {},
                                           const char* name = "IMG_0002.CR2")
{
    return [=](const fs::path& cap) {
        const fs::path raw = cap / name;
        const std::vector<std::uint16_t> m = mosaic();
        std::string error;
        ASSERT_TRUE(Vorn::writeCr2(raw.string(), m.data(), width, height, info, &error)) << error;
        if (change) {
            vmtest::Bytes bytes = vmtest::readBytes(raw);
            change(bytes);
            vmtest::writeBytes(raw, bytes);
        }
    };
}

const auto plainCr2 = inCr2(cr2());

// Where the entry of tag lies in the raw directory (the CR2 header gives it at byte 12).
std::size_t rawEntry(const vmtest::Bytes& b, std::uint16_t tag)
{
    const std::size_t ifd = u32At(b, 12);
    for (std::size_t e = ifd + 2; e < ifd + 2 + 12 * (b[ifd] | b[ifd + 1] << 8); e += 12)
        if ((b[e] | b[e + 1] << 8) == tag)
            return e;
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

// The strip's bytes edited, then moved to the end of the file, its offset and byte count
// following them.
Change stripEdited(std::function<void(vmtest::Bytes&)> edit)
{
    return [edit](vmtest::Bytes& b) {
        const std::size_t at = u32At(b, rawEntry(b, 273) + 8);
        const std::size_t count = u32At(b, rawEntry(b, 279) + 8);
        vmtest::Bytes strip(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + count));
        edit(strip);
        put32(b, rawEntry(b, 273) + 8, std::uint32_t(b.size()));
        put32(b, rawEntry(b, 279) + 8, std::uint32_t(strip.size()));
        b.insert(b.end(), strip.begin(), strip.end());
    };
}

// Where the marker 0xFF m first stands in the file; fails the test when it does not.
std::size_t markerAt(const vmtest::Bytes& b, unsigned char m, std::size_t from = 0)
{
    for (std::size_t i = from; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == m)
            return i;
    ADD_FAILURE() << "no marker 0xFF " << unsigned(m);
    return 0;
}

// Where the strip's coded data starts: after its scan header.
std::size_t scanData(const vmtest::Bytes& b)
{
    const std::size_t sos = markerAt(b, 0xDA);
    return sos + 2 + (std::size_t(b[sos + 2]) << 8 | b[sos + 3]);
}

// Sixteen bits of ones at the start of the coded data (0xFF then a stuffed zero, twice): T.81
// C keeps the code of all ones out of every table.
void noCodeAtTheStart(vmtest::Bytes& b)
{
    const std::size_t at = scanData(b);
    for (std::size_t i = 0; i < 4; ++i)
        b[at + i] = i % 2 ? 0x00 : 0xFF;
}

// The strip moved to the end of the file and its last 500 bytes cut off there.
void stripCutShort(vmtest::Bytes& b)
{
    stripEdited([](vmtest::Bytes&) {})(b);
    b.resize(b.size() - 500);
}

// A byte of data put before the first restart marker.
void byteBeforeTheFirstRestart(vmtest::Bytes& b)
{
    b.insert(b.begin() + std::ptrdiff_t(markerAt(b, 0xD0, scanData(b))), 0x55);
}

void firstRestartRenumbered(vmtest::Bytes& b)
{
    b[markerAt(b, 0xD0, scanData(b)) + 1] = 0xD3;
}

// Huffman table 0's codes of 3 bits and more moved to 2 bits: more than the 4 codes of 2 bits
// (T.81 C.2), in a segment of the same length.
void tableOverflowing(vmtest::Bytes& b)
{
    const std::size_t counts = markerAt(b, 0xC4) + 5;
    unsigned moved = 0;
    for (std::size_t len = 3; len <= 16; ++len) {
        moved += b[counts + len - 1];
        b[counts + len - 1] = 0;
    }
    b[counts + 1] = (unsigned char)(b[counts + 1] + moved);
}

// The frame header's samples a line set to 11 where the strip codes 300.
void frameElevenWide(vmtest::Bytes& b)
{
    const std::size_t sof = markerAt(b, 0xC3);
    b[sof + 7] = 0;
    b[sof + 8] = 11;
}

// Two bytes of coded data put before the end marker.
void twoBytesBeforeTheEnd(vmtest::Bytes& b)
{
    b.insert(b.begin() + std::ptrdiff_t(markerAt(b, 0xD9, scanData(b))), {0x12, 0x34});
}

const std::string strip = "the raw data's strip ";

// The CR2 of cr2() in strips, those after the first gap bytes after the one before.
Vorn::Cr2Info inStrips(unsigned strips, std::uint32_t gap = 0)
{
    Vorn::Cr2Info info = cr2();
    info.strips = strips;
    info.stripGap = gap;
    return info;
}

// The reason for strips apart: the second strip's offset, and where the first ends, read from
// the raw directory.
std::string stripsApart(const vmtest::Bytes& b)
{
    const std::size_t offsets = u32At(b, rawEntry(b, 273) + 8);
    const std::size_t counts = u32At(b, rawEntry(b, 279) + 8);
    const std::size_t strips = u32At(b, rawEntry(b, 273) + 4);
    return "the raw data's first strip holds no end marker of its lossless JPEG, and strip 2 of " +
           std::to_string(strips) + " lies at offset " + std::to_string(u32At(b, offsets + 4)) +
           ", not at " + std::to_string(u32At(b, offsets) + u32At(b, counts)) +
           " where the one before ends: LibRaw 0.20's lossless_jpeg_load_raw reads the JPEG on "
           "from the first strip's offset through the bytes after it, not the next strip";
}

const Case cases[] = {
    // Slice tags: two slices laid by the tag, none (rows one after another), and tags whose
    // widths the decoder would divide by 0 or lay past the row's end.
    {"Cr2TwoSlices", plainCr2, ""},
    {"Cr2ThreeSlices", inCr2(cr2({2, 200, 200})), "", false, false, -1, nullptr, "cr2", plainCr2},
    // One lossless JPEG over strips: those that follow one another are read as one, as LibRaw's
    // loader reads them; strips apart are refused naming the gap.
    {"Cr2InTwoStrips", inCr2(inStrips(2)), "", false, false, -1, nullptr, "cr2", plainCr2},
    {"Cr2InThreeStrips", inCr2(inStrips(3)), "", false, false, -1, nullptr, "cr2", plainCr2},
    {"Cr2InTwoStripsApart", inCr2(inStrips(2, 64)), "", false, false, -1, stripsApart},
    {"Cr2NoSliceTag", inCr2(cr2({})), "", false, false, -1, nullptr, "cr2", plainCr2},
    {"Cr2SliceOfWidth0", inCr2(cr2({1, 0, 600})),
     "the raw data's slice tag 0xC640 of (1, 0, 600) gives a slice 0 samples wide"},
    {"Cr2LastSliceOfWidth0", inCr2(cr2({1, 300, 0})),
     "the raw data's slice tag 0xC640 of (1, 300, 0) gives a slice 0 samples wide"},
    {"Cr2SlicesNarrowerThanTheRows", inCr2(cr2({1, 200, 300})),
     "the raw data's slice tag 0xC640 of (1, 200, 300) lays slices 500 samples wide in all, "
     "where the raw data's rows are 600 samples"},
    {"Cr2SlicesWiderThanTheRows", inCr2(cr2({3, 200, 100})),
     "the raw data's slice tag 0xC640 of (3, 200, 100) lays slices 700 samples wide in all, "
     "where the raw data's rows are 600 samples"},
    // Damaged strips the processor's loader decodes without a word.
    {"Cr2CodeTheTablesDoNotDefine", inCr2(cr2(), stripEdited(noCodeAtTheStart)),
     strip + "holds a code its Huffman tables do not define (line 1)"},
    {"Cr2ByteBeforeARestartMarker",
     inCr2(restarting(1, 300), stripEdited(byteBeforeTheFirstRestart)),
     strip + "ends restart interval 1 12 bits before its marker"},
    {"Cr2RestartMarkerRenumbered", inCr2(restarting(1, 300), stripEdited(firstRestartRenumbered)),
     strip + "ends restart interval 1 at marker 0xFFD3 where 0xFFD0 belongs"},
    {"Cr2HuffmanTableOverflowing", inCr2(cr2(), stripEdited(tableOverflowing)),
     strip + "holds a JPEG whose Huffman table 0 defines more codes than its code lengths hold "
             "(T.81 C.2)"},
    {"Cr2TwoBytesBeforeTheEndMarker", inCr2(cr2(), stripEdited(twoBytesBeforeTheEnd)),
     strip + "ends its last line 22 bits before the end of its scan"},
    {"Cr2FrameElevenWide", inCr2(cr2(), stripEdited(frameElevenWide)),
     "the raw data's slice tag 0xC640 of (1, 300, 300) lays slices 600 samples wide in all, "
     "where the raw data's rows are 22 samples"},
    // A raw directory that gives the picture's size and precision before its strip: the
    // decoder takes the size from the directory, not the frame, and lays the frame's 22
    // samples a line over the rows of 600.
    {"Cr2FrameElevenWideInADirectoryOfThePicturesSize",
     [](const fs::path& cap) {
         Vorn::Cr2Info info = cr2({});
         info.rawTags = {{256, 3, {double(width)}}, {257, 3, {double(height)}}, {258, 3, {16}}};
         inCr2(info, stripEdited(frameElevenWide))(cap);
     },
     strip + "holds a lossless JPEG of 22 x 400 samples (2 components) where the raw data is "
             "600 x 400"},
    {"Cr2FrameElevenWideWithoutSlices", inCr2(cr2({}), stripEdited(frameElevenWide)),
     strip + "ends its last line 2654086 bits before the end of its scan"},
    // A strip that runs past the end of the file, read by the project's loader.
    {"Cr2StripCutShort", inCr2(cr2(), stripCutShort), "the file ends before its picture data"},
    {"Cr2StripRestartingEveryLineCutShort", inCr2(restarting(1, 300), stripCutShort),
     "the file ends before its picture data"},
    // A frame of 15-bit samples makes the decoder take the file for Canon sRAW, whose loader
    // lays samples by the frame and the slice tag unchecked: refused as the decoder's limit.
    {"Cr2Of15BitSamplesTakenForSRaw",
     [](const fs::path& cap) {
         Vorn::Cr2Info info = cr2();
         info.jpeg.precision = 15;
         inCr2(info)(cap);
     },
     "the raw data is a Canon sRAW lossless JPEG, whose loader in LibRaw 0.20 lays samples by "
     "values of the file it does not check"},
    // Restart layouts: at the start of a line (every line or two, any predictor; T.81 H.1.2.1
    // predicts the first line of an interval from the left) decoded as the plain strip; DRI 0
    // is no restart (T.81 B.2.4.4); within a line, refused as the decoder's limit.
    {"Cr2RestartEveryLine", inCr2(restarting(1, 300)), "", false, false, -1, nullptr, "cr2",
     plainCr2},
    {"Cr2RestartEveryLinePredictor2", inCr2(restarting(2, 300)), "", false, false, -1, nullptr,
     "cr2", plainCr2},
    {"Cr2RestartEveryLinePredictor7", inCr2(restarting(7, 300)), "", false, false, -1, nullptr,
     "cr2", plainCr2},
    {"Cr2RestartEveryTwoLinesPredictor5", inCr2(restarting(5, 600)), "", false, false, -1, nullptr,
     "cr2", plainCr2},
    {"Cr2RestartEveryTwoLinesPredictor4", inCr2(restarting(4, 600)), "", false, false, -1, nullptr,
     "cr2", plainCr2},
    {"Cr2RestartIntervalZero", inCr2(restarting(6, 0)), "", false, false, -1, nullptr, "cr2",
     plainCr2},
    {"Cr2RestartEveryMcu", inCr2(restarting(1, 1)),
     strip + "restarts its scan every 1 samples, within its lines of 300, where the decoder "
             "restarts only at the start of a line"},
    {"Cr2RestartEvery7", inCr2(restarting(3, 7)),
     strip + "restarts its scan every 7 samples, within its lines of 300, where the decoder "
             "restarts only at the start of a line"},
};

INSTANTIATE_TEST_SUITE_P(Cr2Strips, RawFailureRun, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A first image whose slice tag the decoder would divide by 0 (the run once ended there, on a
// signal, with no message and no record) is refused, and the next image is still made.
TEST(Cr2Run, ARefusedImageLeavesTheNextToBeMade)
{
    ScratchDir dir;
    const RunResult made =
        vmtest::runProgram(SAMPLE_CAPTURE_PROGRAM,
                           {"--out", "cap", "--count", "2", "--width", std::to_string(width),
                            "--height", std::to_string(height)},
                           dir.path(), {}, 120);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    inCr2(cr2({1, 0, 600}), {}, "IMG_0001.CR2")(dir / "cap");
    inCr2(cr2())(dir / "cap");
    const RunResult r = vmtest::runProgram(viewmint, {"-cf", "cap"}, dir.path(), {}, 120);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("viewmint: failed to load image from file cap/IMG_0001.CR2; reason given "
                         "was \"cap/IMG_0001.CR2: the raw data's slice tag 0xC640 of (1, 0, 600) "
                         "gives a slice 0 samples wide\""),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(dir.exists("cap/IMG_0001.jpg"));
    EXPECT_TRUE(dir.exists("cap/IMG_0002.jpg"));
    EXPECT_NE(dir.read("cap/derived-2d-images").find("\nimagesGenerated IMG_0002.jpg\n"),
              std::string::npos);
}

}  // namespace
