// The values of Sony, Samsung and SMaL raw data that LibRaw 0.20's loaders of them read without
// looking, checked before unpacking: small files of each format written from scratch, sound
// ones decoding and each hostile value refused with its reason.

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <string>
#include <vector>

#include "raw_bit_writer.h"
#include "raw_libraw_alone.h"
#include "raw_test_files.h"

namespace {

using vmtest::Bytes;
using vmtest::put16;
using vmtest::put32;

constexpr unsigned kWidth = 64, kHeight = 32;
constexpr std::uint32_t kDataAt = 1024;  // where the raw data starts in the TIFF files

struct Tag {
    std::uint16_t tag, type;
    std::vector<std::uint32_t> values;  // SHORT or LONG values
    std::string text;                   // ASCII
};

// A little-endian TIFF of one directory (tags in ascending order), the raw data at kDataAt.
Bytes tiffFile(const std::vector<Tag>& tags, const Bytes& data)
{
    Bytes out = {'I', 'I', 42, 0};
    put32(out, 8);
    Bytes extra;
    const std::uint32_t extraAt = 8 + 2 + 12 * std::uint32_t(tags.size()) + 4;
    put16(out, unsigned(tags.size()));
    for (const Tag& t : tags) {
        Bytes value;
        std::uint32_t count = 0;
        if (t.type == 2) {
            value.assign(t.text.begin(), t.text.end());
            value.push_back(0);
            count = std::uint32_t(value.size());
        } else {
            for (std::uint32_t v : t.values)
                t.type == 3 ? put16(value, v) : put32(value, v);
            count = std::uint32_t(t.values.size());
        }
        put16(out, t.tag);
        put16(out, t.type);
        put32(out, count);
        if (value.size() <= 4) {
            value.resize(4, 0);
            out.insert(out.end(), value.begin(), value.end());
        } else {
            put32(out, extraAt + std::uint32_t(extra.size()));
            extra.insert(extra.end(), value.begin(), value.end());
            if (extra.size() % 2)
                extra.push_back(0);
        }
    }
    put32(out, 0);
    out.insert(out.end(), extra.begin(), extra.end());
    out.resize(kDataAt, 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The directory of one CFA raw image of width x kHeight in one strip at kDataAt.
std::vector<Tag> rawTags(unsigned width, unsigned bits, unsigned compression,
                         const std::string& make, std::uint32_t bytes, std::uint32_t tableAt = 0)
{
    std::vector<Tag> tags = {
        {256, 4, {width}, ""},       {257, 4, {kHeight}, ""}, {258, 3, {bits}, ""},
        {259, 3, {compression}, ""}, {262, 3, {32803}, ""},   {271, 2, {}, make},
        {272, 2, {}, "TEST"},        {273, 4, {kDataAt}, ""}, {277, 3, {1}, ""},
        {278, 4, {kHeight}, ""},     {279, 4, {bytes}, ""}};
    if (compression != 32767)  // Samsung's line table, which also chooses its loaders
        tags.push_back({0xa010, 4, {tableAt}, ""});
    return tags;
}

// The lengths of the Samsung files' differences: every line's first group of 16 columns sets
// its four lengths to set (each difference then all ones, -1, or all zeros); at badLine the
// first group sets all four to first, and each group after it steps them by step (1 adds one,
// 2 takes one).
struct Lengths {
    unsigned set[4] = {3, 9, 0, 12};
    bool ones = true;
    int badLine = -1;
    unsigned first = 0, step = 0;
    // samsung3 only: each group says whether lengths follow (options 6); each line's first
    // group keeps the line before's, and with keepFirst so does the data's first group, which
    // has none to keep.
    bool askFresh = false, keepFirst = false;
};

// samsung_load_raw's data: lines of groups of 16 columns (direction 0, four operations, 16
// differences), each line's offset in the line table that follows them.
Bytes samsungFile(unsigned width, const Lengths& l)
{
    Bytes lines, table;
    for (unsigned row = 0; row < kHeight; ++row) {
        const bool bad = int(row) == l.badLine;
        rawtest::BitWriter w;
        int len[4];
        for (unsigned col = 0; col < width; col += 16) {
            unsigned op[4] = {0, 0, 0, 0};
            if (col == 0 || bad)
                std::fill(op, op + 4, col == 0 ? 3 : l.step);
            w.put(0, 1);
            for (unsigned o : op)
                w.put(o, 2);
            for (int c = 0; c < 4; ++c) {
                if (op[c] == 3)
                    w.put(len[c] = int(bad ? l.first : l.set[c]), 4);
                len[c] += op[c] == 1 ? 1 : op[c] == 2 ? -1 : 0;
            }
            // The loader's order: the even columns of the group, then the odd ones.
            for (int k = 0; k < 16; ++k) {
                const int c = k < 8 ? 2 * k : 2 * (k - 8) + 1;
                w.put(l.ones ? ~0u : 0u, len[((c & 1) << 1) | (c >> 3)]);
            }
        }
        put32(table, std::uint32_t(lines.size()));
        const Bytes b = w.littleEndianWords();
        lines.insert(lines.end(), b.begin(), b.end());
    }
    const std::uint32_t tableAt = kDataAt + std::uint32_t(lines.size());
    const std::uint32_t bytes = std::uint32_t(lines.size());
    lines.insert(lines.end(), table.begin(), table.end());
    return tiffFile(rawTags(width, 12, 32770, "SAMSUNG", bytes, tableAt), lines);
}

// samsung3_load_raw's data: options 7 (no scale fields, the prediction mode in one bit, lengths
// in every group), the first prediction 500, then lines from 16 bytes on, each padded to 16
// bytes: groups of prediction mode 7 and four lengths, each set anew or, at the bad line after
// its first group, stepped from the one before.
Bytes samsung3File(unsigned width, const Lengths& l)
{
    Bytes data(16, 0);
    data[9] = l.askFresh ? 6 : 7;
    data[12] = 500 & 0xff;
    data[13] = 500 >> 8;
    unsigned len[4] = {};  // kept from line to line, as the loader keeps them
    for (unsigned row = 0; row < kHeight; ++row) {
        const bool bad = int(row) == l.badLine;
        rawtest::BitWriter w;
        for (unsigned tab = 0; tab + 15 < width; tab += 16) {
            w.put(0, 1);
            const bool keep = l.askFresh && tab == 0 && (row > 0 || l.keepFirst);
            if (l.askFresh)
                w.put(keep ? 1 : 0, 1);
            const unsigned code = bad && tab > 0 ? (l.step == 1 ? 1 : 2) : 3;
            for (int c = 0; c < 4 && !keep; ++c)
                w.put(code, 2);
            for (int c = 0; c < 4 && !keep; ++c) {
                if (code == 3)
                    w.put(len[c] = bad ? l.first : l.set[c], 4);
                else
                    len[c] = code == 1 ? len[c] + 1 : len[c] - 1;
            }
            for (int c = 0; c < 16; ++c)
                w.put(l.ones ? ~0u : 0u, len[c >> 2] <= 32 ? int(len[c >> 2]) : 0);
        }
        const Bytes b = w.littleEndianWords(16);
        data.insert(data.end(), b.begin(), b.end());
    }
    return tiffFile(rawTags(width, 12, 32773, "SAMSUNG", std::uint32_t(data.size())), data);
}

// A file whose one bad line reaches the given first length and steps.
Lengths badLine(int line, unsigned first, unsigned step)
{
    Lengths l;
    l.badLine = line;
    l.first = first;
    l.step = step;
    return l;
}

// samsung3 groups that say whether their lengths follow (see Lengths).
Lengths lengthsAsked(bool keepFirst)
{
    Lengths l;
    l.askFresh = true;
    l.keepFirst = keepFirst;
    return l;
}

// sony_arw2_load_raw's data: kHeight rows of width bytes, the last `missing` cut off.
Bytes arw2File(std::uint32_t missing)
{
    Bytes data(std::size_t(kWidth) * kHeight);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = (unsigned char)((i * 37) & 0x7f);
    data.resize(data.size() - missing);
    return tiffFile(rawTags(kWidth, 8, 32767, "SONY", kWidth * kHeight), data);
}

// sony_arw2_load_raw's data of the given width: kHeight rows of width bytes, any bytes.
Bytes arw2OfWidth(unsigned width)
{
    Bytes data(std::size_t(width) * kHeight);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = (unsigned char)((i * 37) & 0x7f);
    return tiffFile(rawTags(width, 8, 32767, "SONY", width * kHeight), data);
}

// One 16-byte block of sony_arw2_load_raw's data, as the format packs it (little-endian, bits
// taken from the lowest up): the max and min of 11 bits, the indices of the pixels that take
// them (4 bits each), then a 7-bit difference for each other pixel from bit 30 on, shifted up
// by the block's spread. Where one index names both, 15 pixels take differences: the last
// lies past the block, in the first 7 bits of the byte after it.
struct Arw2Block {
    unsigned max = 0, min = 0, imax = 0, imin = 1;
    unsigned deltas[15] = {};

    Bytes bytes() const
    {
        unsigned char b[16] = {};
        auto put = [&](unsigned bit, unsigned value, unsigned n) {
            for (unsigned k = 0; k < n && bit + k < 128; ++k)
                if (value >> k & 1)
                    b[(bit + k) / 8] |= (unsigned char)(1u << ((bit + k) % 8));
        };
        put(0, max, 11);
        put(11, min, 11);
        put(22, imax, 4);
        put(26, imin, 4);
        for (unsigned k = 0; k < 15; ++k)
            put(30 + 7 * k, deltas[k], 7);
        return Bytes(b, b + 16);
    }
    // The 16 pixels as the format defines them, the difference past the block taken from
    // `after` (the next byte of the row, 0 past its end).
    std::vector<unsigned> pixels(unsigned after) const
    {
        unsigned sh = 0;
        while (sh < 4 && (0x80u << sh) <= max - min)
            ++sh;
        std::vector<unsigned> out;
        for (unsigned i = 0, k = 0; i < 16; ++i) {
            if (i == imax) {
                out.push_back(max);
            } else if (i == imin) {
                out.push_back(min);
            } else {
                const unsigned d = k < 14 || imax != imin ? deltas[k] : after & 0x7f;
                out.push_back(std::min(0x7ffu, (d << sh) + min));
                ++k;
            }
        }
        return out;
    }
};

// A picture of width x kHeight in ARW2 blocks, its expected samples (the loader lays pixel i
// of a row's block b at column 32 (b / 2) + b % 2 + 2i, each through LibRaw's identity curve
// at twice its value) and the file. sameIndex(row, b): whether that block names one index for
// both max and min.
struct Arw2Picture {
    std::vector<unsigned> samples;
    Bytes file;
};
template <class SameIndex>
Arw2Picture arw2Picture(unsigned width, SameIndex sameIndex)
{
    Arw2Picture p;
    p.samples.assign(std::size_t(width) * kHeight, 0);
    Bytes data;
    std::uint32_t seed = 17;
    auto next = [&](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const unsigned blocks = width / 16;
    for (unsigned row = 0; row < kHeight; ++row) {
        std::vector<Arw2Block> line(blocks);
        for (unsigned b = 0; b < blocks; ++b) {
            Arw2Block& k = line[b];
            k.min = next(1500);
            k.max = k.min + next(500);
            k.imax = next(16);
            k.imin = sameIndex(row, b) ? k.imax : (k.imax + 1 + next(15)) % 16;
            for (unsigned& d : k.deltas)
                d = next(128);
            const Bytes bytes = k.bytes();
            data.insert(data.end(), bytes.begin(), bytes.end());
        }
        for (unsigned b = 0; b < blocks; ++b) {
            const std::size_t after = (std::size_t(row) * blocks + b + 1) * 16;
            const std::vector<unsigned> px = line[b].pixels(b + 1 < blocks ? data[after] : 0u);
            for (unsigned i = 0; i < 16; ++i)
                p.samples[std::size_t(row) * width + 32 * (b / 2) + b % 2 + 2 * i] = 2 * px[i];
        }
    }
    p.file = tiffFile(rawTags(width, 8, 32767, "SONY", width * kHeight), data);
    return p;
}

// A SMaL v9 file of 32 x 32 pixels: the header (version, file size, data offset, size), the
// segment table at 128 (each segment's first pixel and data offset), the end of the data at 88,
// and arithmetic-coded bytes from 256 on.
Bytes smalFile(const std::vector<std::uint32_t>& firstPixels)
{
    constexpr std::uint32_t kData = 256, kPerSegment = 3000;
    Bytes f(128, 0);
    f[2] = 9;
    auto at32 = [&](std::size_t at, std::uint32_t v) {
        for (int b = 0; b < 4; ++b)
            f[at + b] = (unsigned char)(v >> (8 * b));
    };
    at32(7, kData);
    f[11] = 32;  // height, then width (16 bits each)
    f[13] = 32;
    at32(67, 128);
    f[71] = (unsigned char)firstPixels.size();
    const std::uint32_t payload = kPerSegment * std::uint32_t(firstPixels.size()) + 64;
    at32(88, payload);
    for (std::size_t k = 0; k < firstPixels.size(); ++k) {
        put32(f, firstPixels[k]);
        put32(f, std::uint32_t(k) * kPerSegment);
    }
    f.resize(kData, 0);
    std::uint32_t seed = 5;
    for (std::uint32_t i = 0; i < payload; ++i) {
        seed = seed * 1103515245u + 12345u;
        f.push_back((unsigned char)((seed >> 16) % 0xfe));  // no 0xff: no marker
    }
    at32(3, std::uint32_t(f.size()));
    return f;
}

struct Case {
    const char* name;
    Bytes file;
    const char* reason;  // empty: the file decodes
};

// The decode of a file: its samples as the file holds them, or the reason it failed.
std::vector<unsigned> sensorSamples(const rawtest::ScratchDir& dir, const Bytes& file,
                                    std::string* error)
{
    const std::string path = dir.file("raw.CR2");
    rawtest::writeBytes(path, file);
    const auto image = rawtest::decode(path, "-D -4 -t 0", error);
    return image ? rawtest::samples<unsigned short>(*image) : std::vector<unsigned>();
}

TEST(RawLoaderSonySamsung, HostileValuesAreRefusedBeforeUnpacking)
{
    const std::vector<Case> cases = {
        {"arw2", arw2File(0), ""},
        // Short by less than the stream's allowance: the loader would keep the row before's
        // bytes for the missing ones.
        {"arw2 cut", arw2File(10),
         "the raw data's 32 rows of 64 bytes from offset 1024 run past the end of the file, "
         "which LibRaw 0.20's sony_arw2_load_raw reads without counting the bytes it got"},
        {"samsung", samsungFile(kWidth, {}), ""},
        // Lengths stepped up to the most each loader takes.
        {"samsung steps", samsungFile(288, badLine(5, 15, 1)), ""},
        {"samsung below 0", samsungFile(kWidth, badLine(3, 0, 2)),
         "the raw data's line 3 gives a difference -1 bits long, which LibRaw 0.20's "
         "samsung_load_raw reads and shifts by: it takes lengths of 0 to 32 bits"},
        {"samsung past 32", samsungFile(320, badLine(4, 15, 1)),
         "the raw data's line 4 gives a difference 33 bits long"},
        {"samsung3", samsung3File(kWidth, {}), ""},
        {"samsung3 asked", samsung3File(kWidth, lengthsAsked(false)), ""},
        {"samsung3 none yet", samsung3File(kWidth, lengthsAsked(true)),
         "the raw data's line 0 keeps the lengths of differences no group before it set, which "
         "LibRaw 0.20's samsung3_load_raw then reads and shifts by unset"},
        {"samsung3 steps", samsung3File(272, badLine(6, 15, 1)), ""},
        {"samsung3 below 0", samsung3File(kWidth, badLine(2, 0, 2)),
         "the raw data's line 2 gives a difference -1 bits long, which LibRaw 0.20's "
         "samsung3_load_raw reads and shifts by: it takes lengths of 0 to 31 bits"},
        {"samsung3 past 31", samsung3File(320, badLine(6, 15, 1)),
         "the raw data's line 6 gives a difference 32 bits long"},
        {"smal", smalFile({0}), ""},
        // Segments out of order still reach every pixel.
        {"smal segments", smalFile({0, 500, 600, 100}), ""},
        {"smal gap", smalFile({5, 500}),
         "the raw data's first segment starts at pixel 5, which LibRaw 0.20's smal_v9_load_raw "
         "lays it from: the pixels before it are never read"},
    };
    rawtest::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("raw.CR2");
        rawtest::writeBytes(path, c.file);
        std::string error;
        const auto image = rawtest::decode(path, "-D -4 -t 0", &error);
        if (std::string(c.reason).empty()) {
            EXPECT_TRUE(image) << error;
        } else {
            EXPECT_FALSE(image);
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    }
}

}  // namespace

namespace {

// sony_arw2_load_raw lays whole groups of 32 columns, the even ones then the odd ones: past the
// last whole group it lays none, or, 31 short, only the even ones. A picture whose columns reach
// those is refused naming its width (one narrower than a group, which the loader lays nothing
// of, once failed as "all zero" data); whole groups decode.
TEST(RawLoaderSonySamsung, Arw2WidthsOfWholeGroupsOnly)
{
    const std::string notMultiple =
        " samples) is not a multiple of 32, which LibRaw 0.20's "
        "sony_arw2_load_raw lays 32 columns at a time: ";
    const struct {
        unsigned width;
        std::string reason;  // empty: decodes
    } cases[] = {
        {64, ""},
        {96, ""},
        {24, "the raw data's width (24" + notMultiple + "columns 0 to 23 of its rows"},
        {30, "the raw data's width (30" + notMultiple + "columns 0 to 29 of its rows"},
        {31, "the raw data's width (31" + notMultiple + "the odd columns 1 to 29 of its rows"},
        {34, "the raw data's width (34" + notMultiple + "columns 32 to 33 of its rows"},
        {63, "the raw data's width (63" + notMultiple + "the odd columns 33 to 61 of its rows"},
        {650, "the raw data's width (650" + notMultiple + "columns 640 to 649 of its rows"},
        {1000, "the raw data's width (1000" + notMultiple + "columns 992 to 999 of its rows"},
    };
    rawtest::ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        std::string error;
        const std::vector<unsigned> got = sensorSamples(dir, arw2OfWidth(c.width), &error);
        if (c.reason.empty()) {
            EXPECT_EQ(got.size(), std::size_t(c.width) * kHeight) << error;
        } else {
            EXPECT_TRUE(got.empty());
            EXPECT_NE(error.find(c.reason + " would hold no sample of the file"), std::string::npos)
                << error;
        }
    }
}

// The blocks decode as the format defines them, sample for sample as LibRaw's own loader lays
// them. A block naming one index for both max and min takes its last difference from the byte
// after it: inside a row the next block's, which LibRaw reads too; at the row's end the byte
// past the row's data, which LibRaw takes from the heap (its picture changed with the heap's
// fill) and the decoder reads as 0, whatever the heap holds.
TEST(RawLoaderSonySamsung, Arw2BlocksDecodeAsTheFormatDefinesThem)
{
    constexpr unsigned width = 96, blocks = width / 16;
    const struct {
        const char* name;
        bool (*sameIndex)(unsigned row, unsigned block);
        bool librawAgrees;  // whether LibRaw alone reads only the file's bytes
    } cases[] = {
        {"other indices", [](unsigned, unsigned) { return false; }, true},
        {"one index inside the rows",
         [](unsigned row, unsigned b) { return (row + b) % 3 == 0 && b + 1 < blocks; }, true},
        {"one index at each row's end", [](unsigned, unsigned b) { return b + 1 == blocks; },
         false},
    };
    rawtest::ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Arw2Picture p = arw2Picture(width, c.sameIndex);
        for (const int fill : {0, 165, 90}) {
            SCOPED_TRACE(fill);
            mallopt(M_PERTURB, fill);
            std::string error;
            const std::vector<unsigned> got = sensorSamples(dir, p.file, &error);
            mallopt(M_PERTURB, 0);
            EXPECT_EQ(got, p.samples) << error;
        }
        if (c.librawAgrees) {
            EXPECT_EQ(rawtest::librawAlone(dir.file("raw.CR2")), p.samples);
        }
    }
}

}  // namespace
