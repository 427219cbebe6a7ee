// The strict T.81 walk the raw decoder is held to (tests/support/ScanWalk.h), held itself to
// streams the DNG writer writes: those it writes to the letter decode to the tile's samples,
// and each edit that breaks a rule of T.81 is found, named as the walk names it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DngWriter.h"
#include "RawVariants.h"
#include "ScanWalk.h"

namespace {

using rawvariants::Bytes;
using TileJpeg = Vorn::DngInfo::TileJpeg;

constexpr unsigned kSide = 32;

// The tile's samples: structure in every row and column, within 12 bits.
std::vector<std::uint16_t> tileSamples()
{
    std::vector<std::uint16_t> s(kSide * kSide);
    for (unsigned y = 0; y < kSide; ++y)
        for (unsigned x = 0; x < kSide; ++x)
            s[y * kSide + x] = std::uint16_t(900 + 41 * x + 29 * y + ((x / 4 + y / 3) % 2) * 700);
    return s;
}

// The JPEG stream of the one tile of a picture of kSide x kSide samples.
Bytes tileJpeg(const TileJpeg& j, const std::vector<std::uint16_t>& samples = tileSamples())
{
    Vorn::DngInfo info;
    info.tileWidth = info.tileLength = kSide;
    info.tileJpeg = j;
    Bytes file;
    std::string error;
    EXPECT_TRUE(Vorn::cfaDngBytes("walked", samples.data(), kSide, kSide, info, file, &error))
        << error;
    const std::vector<Bytes> tiles = rawvariants::jpegTilesOf(file);
    EXPECT_EQ(tiles.size(), 1u);
    return tiles.empty() ? Bytes() : tiles[0];
}

scanwalk::Walk walked(const Bytes& b)
{
    return scanwalk::walk(b.data(), b.size());
}

// Where the n-th marker of kind second lies in the stream (0xFF then second); npos if none.
std::size_t markerAt(const Bytes& b, unsigned char second, unsigned n = 0)
{
    for (std::size_t i = 0; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == second && n-- == 0)
            return i;
    return std::string::npos;
}

// Streams written to the letter decode to the tile's samples, the point transform's low bits
// cleared: every predictor, restart intervals of lines (fill bytes before their markers), a
// table T.81 K.2 builds, 12 bits, two components of half the width.
TEST(ScanWalk, StreamsWrittenToTheLetterDecodeToTheirSamples)
{
    struct Case {
        const char* name;
        TileJpeg jpeg;
    };
    std::vector<Case> cases;
    for (unsigned p = 1; p <= 7; ++p)
        cases.push_back({"a predictor", {.predictor = p}});
    cases.push_back({"restarts every two lines, fill bytes",
                     {.predictor = 6, .pointTransform = 2, .restartInterval = 64, .fillBytes = 2}});
    cases.push_back(
        {"12 bits, an optimal table",
         {.precision = 12, .predictor = 4, .restartInterval = 32, .optimalHuffman = true}});
    cases.push_back({"two components", {.frameWidth = kSide / 2, .components = 2}});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.jpeg.predictor));
        const scanwalk::Walk w = walked(tileJpeg(c.jpeg));
        EXPECT_EQ(w.problem, "");
        std::vector<std::uint16_t> expected = tileSamples();
        for (std::uint16_t& v : expected)
            v = std::uint16_t(v >> c.jpeg.pointTransform << c.jpeg.pointTransform);
        EXPECT_EQ(w.samples, expected);
    }
    // A DCT frame (laid over every other row, twice as wide) decodes near its samples: every
    // coefficient was quantized by 8.
    TileJpeg dct;
    dct.dct = true;
    const scanwalk::Walk w = walked(tileJpeg(dct));
    EXPECT_EQ(w.problem, "");
    ASSERT_EQ(w.samples.size(), std::size_t(kSide) * kSide);
    const std::vector<std::uint16_t> s = tileSamples();
    int most = 0;
    for (unsigned fy = 0; fy < kSide / 2; ++fy)
        for (unsigned fx = 0; fx < 2 * kSide; ++fx) {
            const unsigned row = fx / 8 * 8 / kSide + fy / 8 * 16 + 2 * (fy % 8);
            const unsigned col = fx / 8 * 8 % kSide + fx % 8;
            most = std::max(
                most, std::abs(int(w.samples[fy * 2 * kSide + fx]) - int(s[row * kSide + col])));
        }
    EXPECT_LT(most, 40);
}

// Each edit of a stream written to the letter breaks one rule, which the walk names.
TEST(ScanWalk, StreamsThatBreakARuleAreFound)
{
    const Bytes restarting = tileJpeg({.restartInterval = kSide});
    const Bytes plain = tileJpeg(TileJpeg());
    const Bytes flat = tileJpeg(TileJpeg(), std::vector<std::uint16_t>(kSide * kSide, 2000));
    TileJpeg dct8;
    dct8.dct = true;
    dct8.precision = 8;
    dct8.quantPrecision = 1;
    std::vector<std::uint16_t> eightBits = tileSamples();
    for (std::uint16_t& v : eightBits)
        v = std::uint16_t(v / 16);
    struct Case {
        const char* name;
        Bytes stream;
        std::function<void(Bytes&)> edit;
        std::string problem;
    } cases[] = {
        {"a data byte before a restart marker", restarting,
         [](Bytes& b) { b.insert(b.begin() + std::ptrdiff_t(markerAt(b, 0xD0)), 0x55); },
         "ends restart interval 1 "},
        {"a restart marker renumbered", restarting,
         [](Bytes& b) { b[markerAt(b, 0xD0) + 1] = 0xD1; },
         "ends restart interval 1 at 0xFFD1 where 0xFFD0 belongs (B.2.1, E.1.4)"},
        {"a restart marker in place of the end marker", restarting,
         [](Bytes& b) { b[markerAt(b, 0xD9) + 1] = 0xD0; },
         "ends its scan at 0xFFD0 where 0xFFD9 belongs (B.2.1, E.1.4)"},
        {"no end marker", plain, [](Bytes& b) { b.resize(b.size() - 2); },
         "ends its scan without a marker where 0xFFD9 belongs (B.2.1, E.1.4)"},
        {"data cut before its end", plain, [](Bytes& b) { b.erase(b.end() - 40, b.end() - 2); },
         "ends before its last sample"},
        {"bits that are no code", plain,
         [](Bytes& b) {
             const std::size_t scan = markerAt(b, 0xDA) + 10;
             b[scan] = b[scan + 1] = 0xF8;  // 11111 is none of the categories' codes
         },
         "holds a code its Huffman table does not define (line 1)"},
        {"a difference category of 17", flat, [](Bytes& b) { b[markerAt(b, 0xC4) + 4 + 17] = 17; },
         "codes difference category 17 (line 1) (H.1.2.2)"},
        {"code lengths that overflow", plain,
         [](Bytes& b) {
             // Three codes of 1 bit (and 14 of 5 bits, the same 17 values).
             b[markerAt(b, 0xC4) + 5] = 3;
             b[markerAt(b, 0xC4) + 9] = 14;
         },
         "holds a Huffman table whose code lengths overflow (C.2)"},
        {"predictor 0", plain, [](Bytes& b) { b[markerAt(b, 0xDA) + 7] = 0; },
         "holds a lossless scan of predictor 0 and point transform 0 (B.2.3, H.1.2.1)"},
        {"one of two components in the scan", tileJpeg({.frameWidth = kSide / 2, .components = 2}),
         [](Bytes& b) {
             const std::size_t sos = markerAt(b, 0xDA);
             b[sos + 3] = 8;  // a scan header of one component: 6 + 2 bytes
             b[sos + 4] = 1;
             b.erase(b.begin() + std::ptrdiff_t(sos + 7), b.begin() + std::ptrdiff_t(sos + 9));
         },
         "codes 1 of its 2 components in its scan, where the walk takes one scan of all"},
        {"8-bit DCT samples quantized in 16 bits", tileJpeg(dct8, eightBits), nullptr,
         "quantizes 8-bit samples with 16-bit values (B.2.4.1)"},
        {"a fill byte before the end marker", plain, [](Bytes& b) { b.insert(b.end() - 2, 0xFF); },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = c.stream;
        ASSERT_FALSE(b.empty());
        if (c.edit)
            c.edit(b);
        const std::string problem = walked(b).problem;
        if (c.problem.empty())
            EXPECT_EQ(problem, "");
        else
            EXPECT_EQ(problem.substr(0, c.problem.size()), c.problem) << problem;
    }
}

}  // namespace
