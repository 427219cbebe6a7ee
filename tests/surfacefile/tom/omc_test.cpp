// OMC range scans: the reader on hand-made files of both versions, the writer's bytes, files
// written and read back, the class-rule decoder against the code tree, and the error table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TomTestUtil.h"
#include "surfacefile/tom/OmcCodeTree.h"
#include "surfacefile/tom/OmcReader.h"
#include "surfacefile/tom/OmcWriter.h"

namespace {

using vmtest::fileBytes;
using vmtest::fileWith;

template <class N>
void put(std::string& bytes, std::size_t offset, N value)
{
    // storeLittle writes the value's bytes little-endian at the offset, so the string must already
    // be long enough; both file builders size it to the full header first.
    OMC::storeLittle(reinterpret_cast<unsigned char*>(bytes.data()) + offset, value);
}

// A version 4.0 file: the 140-byte header and the data bytes.
std::string file40(std::int16_t width, std::int16_t rows, std::int16_t passes, float scale,
                   const std::string& data)
{
    // Every field not set stays zero. The signature takes the first three bytes, and the count at
    // 136 tells the reader how many data bytes follow the header.
    std::string bytes(OMC::kHeaderSize40, '\0');
    bytes.replace(0, 3, "OME");
    put(bytes, 92, width);
    put(bytes, 94, rows);
    put(bytes, 96, 1.0f);
    put(bytes, 100, 1.0f);
    put(bytes, 104, scale);
    put(bytes, 132, passes);
    put(bytes, 136, static_cast<std::int32_t>(data.size()));
    return bytes + data;
}

// A version 5.2 file: the 944-byte header, the data bytes and the texture bytes.
std::string file52(std::int16_t width, std::int16_t rows, std::int16_t passes, float scale,
                   const std::string& data, std::int16_t textureKind = 1,
                   const std::string& texture = std::string())
{
    // Here the data are followed by the texture bytes; their count sits at 116 and their kind at
    // 142.
    std::string bytes(OMC::kHeaderSize52, '\0');
    bytes.replace(0, 3, "GFM");
    put(bytes, 76, scale);
    put(bytes, 80, width);
    put(bytes, 82, rows);
    put(bytes, 112, static_cast<std::int32_t>(data.size()));
    put(bytes, 116, static_cast<std::int32_t>(texture.size()));
    put(bytes, 132, passes);
    put(bytes, 142, textureKind);
    return bytes + data + texture;
}

// The bits 100101 0101 01110 01101 00 00 decode as 5, +1, +2 and -3, then two zeros from the
// padding bits.
const std::string kVectorData("\x95\x5C\xD0", 3);

std::vector<float> readHeights(const std::string& bytes)
{
    auto f = fileWith(bytes);
    OMC::Reader reader(f.get());
    EXPECT_FALSE(reader.failed) << reader.errors;
    return reader.heights;
}

TEST(OmcReader, DecodesTheVersion40Vector)
{
    auto f = fileWith(file40(2, 2, 1, 1.0f, kVectorData));
    OMC::Reader reader(f.get());
    ASSERT_FALSE(reader.failed) << reader.errors;
    EXPECT_EQ(reader.version, "4.0");
    ASSERT_TRUE(reader.header);
    EXPECT_EQ(reader.header->width, 2);
    EXPECT_EQ(reader.header->rows, 2);
    EXPECT_EQ(reader.header->idText.size(), 12u);
    // One pass sums 5, 1, 2, -3 along the path 0, 1, 3, 2, the second row right to left. The
    // running values 5, 6, 3, 5 land as 5, 6, 5, 3, and the padding zeros are kept after the grid.
    EXPECT_EQ(reader.heights, (std::vector<float>{5, 6, 5, 3, 0, 0}));
    EXPECT_TRUE(reader.textureData.empty());
}

TEST(OmcReader, DecodesTheVersion52VectorInQuarters)
{
    // Version 5.2 scales each height by a quarter: 5, 6, 5, 3 become 1.25, 1.5, 1.25, 0.75.
    EXPECT_EQ(readHeights(file52(2, 2, 1, 1.0f, kVectorData)),
              (std::vector<float>{1.25f, 1.5f, 1.25f, 0.75f, 0, 0}));
}

TEST(OmcReader, AppliesTheRunningSumOncePerPass)
{
    // Zero and negative pass counts leave the decoded differences as they are.
    EXPECT_EQ(readHeights(file40(2, 2, 0, 1.0f, kVectorData)),
              (std::vector<float>{5, 1, 2, -3, 0, 0}));
    EXPECT_EQ(readHeights(file40(2, 2, -1, 1.0f, kVectorData)),
              (std::vector<float>{5, 1, 2, -3, 0, 0}));
    // A second pass over 5, 6, 5, 3 along the path 5, 6, 3, 5: 5, 11, 14, 19.
    EXPECT_EQ(readHeights(file40(2, 2, 2, 1.0f, kVectorData)),
              (std::vector<float>{5, 11, 19, 14, 0, 0}));
}

TEST(OmcReader, ZeroBytesDecodeToZerosAndNineteenOnesToOneZero)
{
    // With 0 passes, two zero bytes are eight 00 codes and so give eight zeros, even for a 0 x 0
    // grid.
    EXPECT_EQ(readHeights(file40(0, 0, 0, 1.0f, std::string(2, '\0'))),
              std::vector<float>(8, 0.0f));
    // Nineteen ones, then +1 (0101), then the padding 0 bit, a cut-off code: 0, 1, 0.
    EXPECT_EQ(readHeights(file40(0, 0, 0, 1.0f, std::string("\xFF\xFF\xEA", 3))),
              (std::vector<float>{0, 1, 0}));
}

// A data block far longer than its grid needs decodes only what the grid takes and the few values
// of a last byte's padding: 64 KiB of zeros would give 262,144 values to a 2 x 2 grid.
TEST(OmcReader, DecodesNoMoreThanTheGridNeeds)
{
    // Only eight zeros come out, the same number two zero bytes give, though this block holds
    // 65,536 bytes.
    EXPECT_EQ(readHeights(file40(2, 2, 0, 1.0f, std::string(1 << 16, '\0'))),
              std::vector<float>(8, 0.0f));
    EXPECT_EQ(readHeights(file40(2, 2, 0, 1.0f, kVectorData)),
              (std::vector<float>{5, 1, 2, -3, 0, 0}));
}

TEST(OmcReader, KeepsTheHeaderFieldsOfVersion52)
{
    std::string bytes = file52(3, 1, 1, 2.0f, kVectorData);
    // Bytes 3 to 7 follow the signature, and the reader matches the signature on its first three
    // bytes only. idText keeps the first 20 header bytes raw, NULs included.
    bytes.replace(3, 5, "-tail");
    put(bytes, 20, 0.5f);
    // Any nonzero int16 at 86 reads as a true flag86.
    put(bytes, 86, std::int16_t(7));
    bytes.replace(144, 4, "abcd");
    put(bytes, 724, std::uint64_t(0x0102030405060708));
    bytes[741] = 9;
    put(bytes, 746, std::int32_t(-5));
    bytes.replace(750, 3, "xyz");
    auto f = fileWith(bytes);
    OMC::Reader reader(f.get());
    ASSERT_TRUE(reader.header);
    const OMC::Header& h = *reader.header;
    EXPECT_EQ(h.idText, std::string("GFM-tail") + std::string(12, '\0'));
    EXPECT_EQ(h.matrix[0], 0.5f);
    EXPECT_TRUE(h.flag86);
    EXPECT_EQ(h.heightScale, 2.0f);
    EXPECT_EQ(h.textBlock.texts[0].substr(0, 4), "abcd");
    // The texts are fixed-size fields with their NUL padding kept: the eighth is 300 bytes, and
    // the tail from 750 is 182 bytes.
    EXPECT_EQ(h.textBlock.texts[7].size(), 300u);
    EXPECT_EQ(h.textBlock.values[0], 0x0102030405060708u);
    EXPECT_EQ(h.textBlock.bytes[1], 9);
    EXPECT_EQ(h.textBlock.numbers[1], -5);
    EXPECT_EQ(h.textBlock.tail.substr(0, 3), "xyz");
    EXPECT_EQ(h.textBlock.tail.size(), 182u);
}

// version is what the reader sets once it recognises a signature; header says whether a header
// object should exist.
struct ErrorCase {
    const char* name;
    std::string bytes;
    std::string errors;  // empty: no failure
    std::string version;
    bool header;
};

TEST(OmcReader, ReportsEachProblemOfTheErrorTable)
{
    std::string negative = file52(2, 2, 1, 1.0f, kVectorData);
    // A negative data count must fail rather than be used as a size.
    put(negative, 112, std::int32_t(-3));
    std::string pastEnd = file40(2, 2, 1, 1.0f, kVectorData);
    // A count of 0x7FFFFFFF points far past the end of the file.
    put(pastEnd, 136, std::int32_t(0x7FFFFFFF));
    // Header, three data bytes and two of the four texture bytes, with texture kind 3 so the
    // texture is read.
    const std::string shortTexture =
        file52(2, 2, 1, 1.0f, kVectorData, 3, "jpeg").substr(0, OMC::kHeaderSize52 + 3 + 2);
    // The data block loses its last byte, one short of the count at 136.
    std::string shortData = file40(2, 2, 1, 1.0f, kVectorData);
    shortData.pop_back();
    const std::vector<ErrorCase> cases = {
        {"empty file", "", "could not read file header", "", false},
        {"two bytes", "OM", "could not read file header", "", false},
        {"unknown signature", std::string("GFX") + std::string(941, '\0'),
         "unsupported OMC file version", "", false},
        {"short 5.2 header", std::string("GFM") + std::string(900, '\0'), "problem reading header",
         "5.2", false},
        {"short 4.0 header", "OME", "problem reading header", "4.0", false},
        {"negative data count", negative, "problem reading data block", "5.2", true},
        {"data count past the file", pastEnd, "problem reading data block", "4.0", true},
        {"short data block", shortData, "problem reading data block", "4.0", true},
        {"short texture block", shortTexture, "problem reading texture block", "5.2", true},
        {"no data at all", file40(0, 0, 1, 1.0f, ""), "", "4.0", true},
    };
    // A 903-byte 5.2 header and a bare "OME" fail once the version is known but before a header
    // exists; the later failures come after the header is read and keep it.
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = fileWith(c.bytes);
        OMC::Reader reader(f.get());
        EXPECT_EQ(reader.failed, !c.errors.empty());
        EXPECT_EQ(reader.errors, c.errors);
        EXPECT_EQ(reader.version, c.version);
        EXPECT_EQ(bool(reader.header), c.header);
        // No case here yields a texture: failures leave it empty, and the only passing case is
        // version 4.0.
        EXPECT_TRUE(reader.textureData.empty());
    }
}

// Kind 3 with bytes is read. Kind 1 with bytes is skipped without failing, and kind 3 with no
// bytes gives an empty texture.
TEST(OmcReader, ReadsTheTextureOnlyForKindAboveTwoWithBytes)
{
    auto textured = fileWith(file52(2, 2, 1, 1.0f, kVectorData, 3, "JPEGDATA"));
    OMC::Reader reader(textured.get());
    EXPECT_FALSE(reader.failed);
    EXPECT_EQ(reader.textureData, "JPEGDATA");

    auto kindOne = fileWith(file52(2, 2, 1, 1.0f, kVectorData, 1, "JPEGDATA"));
    OMC::Reader ignored(kindOne.get());
    EXPECT_FALSE(ignored.failed);
    EXPECT_TRUE(ignored.textureData.empty());

    auto noBytes = fileWith(file52(2, 2, 1, 1.0f, kVectorData, 3));
    OMC::Reader none(noBytes.get());
    EXPECT_FALSE(none.failed);
    EXPECT_TRUE(none.textureData.empty());
}

// One test, since building the tree of all 4,194,303 codes dominates its time.
TEST(OmcCodeTree, HoldsTheTableAndDecodesAsTheClassRule)
{
    OMC::CodeTree tree;
    // Values run to ±2,097,151 (2^21 - 1); with the index map below, that is 2 × 2,097,151 + 1 =
    // 4,194,303 codes.
    ASSERT_EQ(tree.build(), 4194303u);
    // Positive v sits at 2v - 1 and the rest at -2v, so 0, 1, -1, 2, -2 are indexes 0 to 4.
    auto code = [&](int v) { return tree.codes[v > 0 ? 2 * v - 1 : -2 * v]; };
    // Zero is 00. Every other value is a class prefix, a sign bit (1 for positive) and its
    // magnitude's bits below the top one: 5 is 100, 1, 01 and -31 is 110, 0, 1111.
    EXPECT_EQ(code(0), "00");
    EXPECT_EQ(code(1), "0101");
    EXPECT_EQ(code(-1), "0100");
    EXPECT_EQ(code(2), "01110");
    EXPECT_EQ(code(-2), "01100");
    EXPECT_EQ(code(5), "100101");
    EXPECT_EQ(code(-7), "100011");
    EXPECT_EQ(code(16), "11010000");
    EXPECT_EQ(code(-31), "11001111");
    EXPECT_EQ(code(32), "1110100000");
    EXPECT_EQ(code(-63), "1110011111");
    EXPECT_EQ(code(64), "111101000000");
    // The largest class has eighteen ones and a 0 as its prefix, then sign 0 and twenty ones,
    // giving -(2^20 + 2^20 - 1).
    EXPECT_EQ(code(-2097151), std::string(18, '1') + "00" + std::string(20, '1'));
    EXPECT_EQ(tree.nodes.size(), 8388606u);

    // The class rule decodes random bits as the tree does.
    std::mt19937 random(28);
    for (int round = 0; round < 400; ++round) {
        // Byte strings of 1 to 64 bytes come from a fixed seed, so any failing round can be rerun.
        std::string bytes(1 + random() % 64, '\0');
        // Dense ones make long codes and runs of nineteen ones common.
        const unsigned density = round % 4;
        for (char& c : bytes) {
            // ORing up to three more random bytes raises the share of one bits.
            unsigned value = random() & 0xFF;
            for (unsigned d = 0; d < density; ++d)
                value |= random() & 0xFF;
            c = static_cast<char>(value);
        }
        // walkCodes follows the built tree bit by bit, and decodeCodes must give exactly the same
        // values.
        const auto expected = OMC::Reader::walkCodes(tree, OMC::Reader::bytesToBits(bytes));
        const auto actual =
            OMC::decodeCodes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0);
        ASSERT_EQ(actual, expected) << "round " << round;
    }
}

TEST(OmcWriter, WritesTheFourTensVector)
{
    auto f = vmtest::FilePtr(std::tmpfile());
    OMC::Writer writer(f.get());
    ASSERT_TRUE(writer.write({10, 10, 10, 10}, {}, 2, 2, 1.0f, 1.0f, 1.0f));
    const std::string bytes = fileBytes(f.get());
    ASSERT_EQ(bytes.size(), OMC::kHeaderSize52 + 3);
    // The height 10 is stored as 4 × 10 + 3 = 43 and coded 1110, 1, 01011 (43 - 32). After one
    // pass the equal cells give three 00 codes, which fill EA C0, and a zero byte follows.
    EXPECT_EQ(bytes.substr(OMC::kHeaderSize52), std::string("\xEA\xC0\x00", 3));
    auto at = [&](std::size_t offset, auto zero) {
        return OMC::loadLittle<decltype(zero)>(
            reinterpret_cast<const unsigned char*>(bytes.data()) + offset);
    };
    EXPECT_EQ(bytes.substr(0, 20), std::string("GFM GmbH OMC5.2") + std::string(5, '\0'));
    EXPECT_EQ(at(20, 0.0f), 1.0f);
    EXPECT_EQ(at(40, 0.0f), 1.0f);
    EXPECT_EQ(at(60, 0.0f), 1.0f);
    EXPECT_EQ(at(84, std::int16_t()), 1);
    EXPECT_EQ(at(104, 0.0f), 9.0f);  // the marker, one below the minimum
    EXPECT_EQ(at(108, 0.0f), 10.0f);
    EXPECT_EQ(at(112, std::int32_t()), 3);
    EXPECT_EQ(at(116, std::int32_t()), 0);
    EXPECT_EQ(at(132, std::int16_t()), 1);
    EXPECT_EQ(at(142, std::int16_t()), 1);

    std::rewind(f.get());
    OMC::Reader reader(f.get());
    ASSERT_FALSE(reader.failed) << reader.errors;
    ASSERT_GE(reader.heights.size(), 4u);
    // 43 × 0.25 × a scale of 1 gives 10.75.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(reader.heights[i], 10.75f);
}

TEST(OmcWriter, SetsBoundsFromTheGridSize)
{
    auto f = vmtest::FilePtr(std::tmpfile());
    OMC::Writer writer(f.get());
    ASSERT_TRUE(writer.write({1, 2, 30, 4, 5, 60}, {}, 3, 2, 0.5f, 2.0f, 1.0f));
    std::rewind(f.get());
    OMC::Reader reader(f.get());
    ASSERT_TRUE(reader.header);
    // The bounds for this 3 x 2 grid come out centred on zero.
    EXPECT_EQ(reader.header->xMin, -0.5f);
    EXPECT_EQ(reader.header->xMax, 0.5f);
    EXPECT_EQ(reader.header->yMin, -2.0f);
    EXPECT_EQ(reader.header->yMax, 2.0f);
}

// Expected read-back heights: rows mirrored, valid cells h + 0.75, cells at an isolated
// minimum the minimum itself.
std::vector<float> readBack(const std::vector<std::int16_t>& heights, int width, int rows,
                            float scale)
{
    // g is the lowest height and s the next distinct one. The lowest is marked only when s - g >
    // 2; marked cells store 4h, the others 4h + 3.
    std::set<int> distinct(heights.begin(), heights.end());
    const int g = *distinct.begin();
    const int s = distinct.size() > 1 ? *std::next(distinct.begin()) : g;
    const bool marked = s - g > 2;
    std::vector<float> out(heights.size());
    for (int r = 0; r < rows; ++r) {
        for (int i = 0; i < width; ++i) {
            const int h = heights[std::size_t(r * width + i)];
            const float stored = static_cast<float>(marked && h == g ? 4 * h : 4 * h + 3);
            out[std::size_t((rows - 1 - r) * width + i)] = stored * scale * 0.25f;
        }
    }
    return out;
}

TEST(OmcWriter, MarksOnlyAnIsolatedMinimum)
{
    // For {0,10,11,12} the gap is 10, so 0 is marked and reads 0, while 10 reads 43 × 2 × 0.25 =
    // 21.5. Gaps of 2 and 1 mark nothing, so 8 reads 17.5, and two -5 cells with a gap of 12 are
    // both marked.
    for (const auto& heights : std::vector<std::vector<std::int16_t>>{
             {0, 10, 11, 12}, {8, 10, 11, 12}, {9, 10, 11, 12}, {-5, -5, 7, 7}}) {
        auto f = vmtest::FilePtr(std::tmpfile());
        OMC::Writer writer(f.get());
        ASSERT_TRUE(writer.write(heights, {}, 2, 2, 1.0f, 1.0f, 2.0f));
        std::rewind(f.get());
        OMC::Reader reader(f.get());
        // Only the four grid cells are compared; the decoded padding values are cut off.
        reader.heights.resize(4);
        EXPECT_EQ(reader.heights, readBack(heights, 2, 2, 2.0f));
    }
}

TEST(OmcWriter, RandomGridsReadBackAtOneToFivePasses)
{
    // The fixed seed makes the grids, and the pass counts they need, the same on each run.
    std::mt19937 random(11);
    std::set<int> passesSeen;
    // Smooth grids of growing polynomial degree need more passes; noise needs one.
    for (int degree = 0; degree <= 6; ++degree) {
        for (int trial = 0; trial < 6; ++trial) {
            const int width = 5 + int(random() % 60);
            const int rows = 1 + int(random() % 40);
            std::vector<std::int16_t> heights(std::size_t(width * rows));
            const double c = 2.0 + random() % 7;
            for (int r = 0; r < rows; ++r) {
                for (int i = 0; i < width; ++i) {
                    const double x = (i - width / 2.0) / width * 4;
                    const double y = (r - rows / 2.0) / (rows + 1) * 4;
                    double h = degree == 0 ? double(random() % 20000) - 10000
                                           : c * std::pow(x + y + 0.3 * x * y, degree) * 300;
                    // On every third trial about one cell in eleven is set to -30000, which gives
                    // a marked minimum.
                    if (trial % 3 == 0 && random() % 11 == 0)
                        h = -30000;  // invalid cells
                    // Clamped to ±32,000 so that the cast to int16 keeps the value.
                    heights[std::size_t(r * width + i)] =
                        static_cast<std::int16_t>(std::clamp(h, -32000.0, 32000.0));
                }
            }
            auto f = vmtest::FilePtr(std::tmpfile());
            OMC::Writer writer(f.get());
            // A grid the writer refuses, as in the refusal test below, is skipped rather than
            // failed.
            if (!writer.write(heights, {}, std::int16_t(width), std::int16_t(rows), 0.5f, 0.25f,
                              0.125f))
                continue;
            std::rewind(f.get());
            OMC::Reader reader(f.get());
            ASSERT_FALSE(reader.failed) << reader.errors;
            ASSERT_GE(reader.heights.size(), heights.size());
            reader.heights.resize(heights.size());
            EXPECT_EQ(reader.heights, readBack(heights, width, rows, 0.125f))
                << "degree " << degree << ", " << width << " x " << rows;
            passesSeen.insert(reader.header->deltaPasses);
        }
    }
    // Every pass count from 1 to 5 must appear, so the seed and the degrees have to keep covering
    // all of them.
    EXPECT_EQ(passesSeen, (std::set<int>{1, 2, 3, 4, 5}));
}

TEST(OmcWriter, RefusesWhatItCannotWriteReadably)
{
    struct Case {
        const char* name;
        std::vector<std::int16_t> heights;
        std::int16_t width;
        std::int16_t rows;
    };
    // t^4 is smooth enough for five passes, which turn the spike into values past 2^21.
    std::vector<std::int16_t> spike(12);
    for (int t = 0; t < 12; ++t)
        spike[std::size_t(t)] = static_cast<std::int16_t>(t * t * t * t - 32000);
    // The spike at index 1 sits next to values near -32000.
    spike[1] = 32767;
    const std::vector<Case> cases = {
        {"no heights", {}, 0, 0},
        {"fewer heights than the grid", {1, 2, 3}, 2, 2},
        {"more heights than the grid", {1, 2, 3, 4, 5}, 2, 2},
        {"negative sizes", {1, 2, 3, 4}, -2, -2},
        {"differences past the code", spike, 12, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = vmtest::FilePtr(std::tmpfile());
        OMC::Writer writer(f.get());
        EXPECT_FALSE(writer.write(c.heights, {}, c.width, c.rows, 1.0f, 1.0f, 1.0f));
        // Each refusal leaves the file empty, so nothing partial is written.
        EXPECT_TRUE(fileBytes(f.get()).empty());
    }
}

TEST(OmcWriter, AppendsTheTextureAfterTheData)
{
    auto f = vmtest::FilePtr(std::tmpfile());
    OMC::Writer writer(f.get());
    const std::vector<unsigned char> texture = {0xFF, 0xD8, 1, 2, 3};
    ASSERT_TRUE(writer.write({10, 10, 10, 10}, texture, 2, 2, 1.0f, 1.0f, 1.0f));
    std::rewind(f.get());
    OMC::Reader reader(f.get());
    ASSERT_FALSE(reader.failed) << reader.errors;
    // A texture makes the writer set kind 3, instead of the kind 1 it writes without one, so the
    // reader reads the texture back.
    EXPECT_EQ(reader.header->textureKind, 3);
    EXPECT_EQ(reader.textureData, std::string(texture.begin(), texture.end()));
}

}  // namespace
