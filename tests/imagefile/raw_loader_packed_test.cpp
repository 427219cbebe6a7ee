// Files of LibRaw 0.20's loaders of packed and unpacked samples written from scratch: a plain
// TIFF of 12-bit (packed_load_raw) or 16-bit samples (unpacked_load_raw), a TIFF whose strip
// holds 12-bit samples with a pad byte after every ten (the packed loader with flags 81: 24-bit
// words, pairs of columns swapped) and a phone's NOKIARAW dump (nokia_load_raw: four 10-bit
// samples in five bytes, turned in 4-byte words). Sound files decode sample for sample as
// written; a width the loader cannot lay is refused before unpacking, with its reason.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "raw_test_files.h"

namespace {

using namespace rawtest;
using vmtest::Bytes;
using vmtest::put16;
using vmtest::put32;

using Samples = std::vector<unsigned>;

// The sample at (x, y) of the pictures written here, within `bits` bits and never 0.
unsigned pattern(unsigned x, unsigned y, unsigned bits)
{
    return (1000 + 37 * x + 101 * y) % ((1u << bits) - 1) + 1;
}

// A little-endian TIFF of one strip of `data` (its byte count `count`), a colour-filter image of
// width x height samples of `bits` bits, by default of a maker LibRaw 0.20 knows nothing of.
Bytes tiff(unsigned width, unsigned height, unsigned bits, const Bytes& data, std::uint32_t count,
           const std::string& make = "Acmeraw", const std::string& model = "Model 1")
{
    // Each name takes 8 bytes with its end.
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    constexpr std::uint32_t entries = 11, textAt = 8 + 2 + entries * 12 + 4;
    const std::uint32_t dataAt = textAt + 16;
    const Entry ifd[entries] = {{256, 4, 1, width},      {257, 4, 1, height}, {258, 3, 1, bits},
                                {259, 3, 1, 1},          {262, 3, 1, 32803},  {271, 2, 8, textAt},
                                {272, 2, 8, textAt + 8}, {273, 4, 1, dataAt}, {277, 3, 1, 1},
                                {278, 4, 1, height},     {279, 4, 1, count}};
    Bytes b = {'I', 'I', 42, 0};
    put32(b, 8);
    put16(b, entries);
    for (const Entry& e : ifd) {
        put16(b, e.tag);
        put16(b, e.type);
        put32(b, e.count);
        put32(b, e.value);
    }
    put32(b, 0);
    for (const std::string* s : {&make, &model}) {
        b.insert(b.end(), s->begin(), s->end());
        b.resize(b.size() + 8 - s->size());
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Samples of `bits` bits, first bit first, as one stream of bytes.
Bytes msbFirst(const Samples& values, unsigned bits)
{
    Bytes out;
    std::uint64_t acc = 0;
    unsigned held = 0;
    for (unsigned v : values) {
        acc = acc << bits | v;
        held += bits;
        for (; held >= 8; held -= 8)
            out.push_back((unsigned char)(acc >> (held - 8)));
    }
    if (held > 0)
        out.push_back((unsigned char)(acc << (8 - held)));
    return out;
}

struct File {
    Bytes bytes;
    Samples samples;  // as decoded, row after row; empty for a file that is refused
};

// 12-bit samples packed first bit first (packed_load_raw, no flags).
File packed12(unsigned width, unsigned height)
{
    Samples s;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            s.push_back(pattern(x, y, 12));
    const Bytes data = msbFirst(s, 12);
    return {tiff(width, height, 12, data, std::uint32_t(data.size())), s};
}

// 16-bit little-endian samples (unpacked_load_raw).
File unpacked16(unsigned width, unsigned height)
{
    Samples s;
    Bytes data;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            s.push_back(pattern(x, y, 16));
            put16(data, s.back());
        }
    return {tiff(width, height, 16, data, std::uint32_t(data.size())), s};
}

// A strip of width x height x 8 / 5 bytes, which LibRaw 0.20 reads with the packed loader's flags
// 81: 24-bit little-endian words holding 12-bit samples first bit first, a pad byte of 0 after
// the tenth and twentieth sample of a row, each pair of columns swapped. For an even width the
// samples are the pattern; for an odd one, which that loader cannot lay (its rows then end inside
// a byte and the next row takes those bits again), the file is laid as the loader reads it,
// every word's bytes 0x5a, so that without the check it decodes, its last column never written.
File flags81(unsigned width, unsigned height)
{
    Samples s(std::size_t(width) * height);
    Bytes data;
    int held = 0;  // bits of the last word not yet taken
    const int rowEnd = int(width * 12 / 8 * 8) - int(width * 12);
    for (unsigned y = 0; y < height; ++y) {
        Samples row;
        for (unsigned x = 0; x < width; ++x) {
            // Column x of the file lands in column x ^ 1.
            row.push_back(pattern(x, y, 12));
            if ((x ^ 1) < width)
                s[std::size_t(y) * width + (x ^ 1)] = row.back();
            if (width % 2)
                for (held -= 12; held < 0; held += 24)
                    data.insert(data.end(), 3, 0x5a);
            if (width % 2 && x % 10 == 9)
                data.push_back(0);
        }
        held -= rowEnd;
        for (unsigned first = 0; first < width && width % 2 == 0; first += 10) {
            const Samples chunk(row.begin() + first, row.begin() + std::min(first + 10, width));
            const Bytes stream = msbFirst(chunk, 12);
            for (std::size_t k = 0; k + 3 <= stream.size(); k += 3)
                data.insert(data.end(), {stream[k + 2], stream[k + 1], stream[k]});
            if (chunk.size() == 10)
                data.push_back(0);
        }
    }
    const std::uint32_t count = std::uint32_t(std::uint64_t(width) * height * 8 / 5);
    data.resize(std::max<std::size_t>(data.size(), count));
    return {tiff(width, height, 12, data, count), width % 2 ? Samples() : s};
}

// A NOKIARAW dump of 10-bit samples: four in five bytes (their high bytes, then their low bits),
// each row turned in 4-byte words as the little-endian sensor writes them.
File nokia(unsigned width, unsigned height)
{
    const unsigned rowBytes = (width * 5 + 1) / 4;
    Samples s;
    Bytes data;
    for (unsigned y = 0; y < height; ++y) {
        Bytes row(rowBytes + 8);
        for (unsigned x = 0; x < width; ++x) {
            s.push_back(pattern(x, y, 10));
            row[x / 4 * 5 + x % 4] = (unsigned char)(s.back() >> 2);
            row[x / 4 * 5 + 4] |= (unsigned char)((s.back() & 3) << (2 * (x % 4)));
        }
        for (unsigned c = 0; c < rowBytes; ++c)
            data.push_back(row[c ^ 3]);
    }
    // LibRaw takes the bits of a sample from the byte count: at least 10 x width x height.
    data.resize(std::max<std::size_t>(data.size(), (std::size_t(width) * height * 10 + 7) / 8));
    Bytes b = {'N', 'O', 'K', 'I', 'A', 'R', 'A', 'W'};
    b.resize(300);
    put32(b, 512);
    put32(b, std::uint32_t(data.size()));
    put16(b, width);
    put16(b, height);
    b.resize(512);
    b.insert(b.end(), data.begin(), data.end());
    return {b, s};
}

// The other header LibRaw 0.20 reads NOKIARAW-like data by: its sizes big-endian, the rows as
// they lie. Only a file to be refused: LibRaw takes its samples as 12-bit ones.
Bytes nokiaHeader(unsigned width, unsigned height)
{
    Bytes b = {0, 1, 0, 1, 0, '@', 'A', 'c', 'm', 'e'};
    b.resize(38);
    for (unsigned v : {64u, 0u, width, height})
        b.insert(b.end(), {(unsigned char)(v >> 8), (unsigned char)v});
    b.resize(64);
    for (unsigned k = 0; k < (width * 5 + 1) / 4 * height; ++k)
        b.push_back((unsigned char)(k * 37 + 5));
    return b;
}

// A Fujifilm TIFF whose 14-bit samples take width x height x 7 / 4 bytes, which LibRaw 0.20 reads
// with fuji_14bit_load_raw (four samples in seven bytes). Its samples are not compared: the file
// is of bytes, not of a pattern.
File fuji14(unsigned width, unsigned height)
{
    Bytes data(std::size_t(width) * height * 7 / 4);
    for (std::size_t k = 0; k < data.size(); ++k)
        data[k] = (unsigned char)(k * 37 + 11);
    return {tiff(width, height, 14, data, std::uint32_t(data.size()), "FUJIFILM", "X-T9"), {}};
}

struct Case {
    const char* name;
    File file;
    std::string reason;  // empty for a file that decodes
};

TEST(RawLoaderPacked, SoundFilesDecodeAndUnlayableWidthsAreRefused)
{
    const std::vector<Case> cases = {
        {"packed 12-bit TIFF", packed12(64, 48), ""},
        {"unpacked 16-bit TIFF", unpacked16(64, 48), ""},
        {"12-bit with pad bytes, even width", flags81(24, 25), ""},
        {"12-bit with pad bytes, odd width", flags81(25, 24),
         "the raw data's width (25) is odd, which LibRaw 0.20's packed_load_raw lays in swapped "
         "pairs of columns, leaving its last column unread"},
        {"NOKIARAW of whole words", nokia(32, 24), ""},
        {"NOKIARAW of a width no multiple of 4", nokia(25, 24),
         "the raw data's width (25) is not a multiple of 4, which LibRaw 0.20's nokia_load_raw "
         "lays in groups of 4 samples in 5 bytes"},
        {"NOKIARAW of rows not whole words", nokia(24, 24),
         "the raw data's rows of 30 bytes (24 samples) are not whole 4-byte words, which LibRaw "
         "0.20's nokia_load_raw reverses 4 bytes at a time, taking bytes from past the row"},
        {"Fujifilm 14-bit of a width of whole groups", fuji14(24, 24), ""},
        {"Fujifilm 14-bit of a width no multiple of 4", fuji14(26, 24),
         "the raw data's width (26) is not a multiple of 4, which LibRaw 0.20's "
         "fuji_14bit_load_raw lays in groups of 4 samples in 7 bytes, leaving the last columns "
         "unread"},
        {"big-endian header of a width no multiple of 4",
         {nokiaHeader(26, 24), {}},
         "the raw data's width (26) is not a multiple of 4, which LibRaw 0.20's nokia_load_raw "
         "lays in groups of 4 samples in 5 bytes"},
    };
    ScratchDir dir;
    const std::string path = dir.file("IMG_0001.CR2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path, c.file.bytes);
        std::string error;
        // The samples as the file holds them: no scaling, interpolation or turn.
        auto image = decode(path, "-D -4 -t 0", &error);
        if (c.reason.empty()) {
            ASSERT_TRUE(image) << error;
            const std::vector<unsigned> got = samples<unsigned short>(*image);
            if (!c.file.samples.empty()) {
                EXPECT_EQ(got, c.file.samples);
                continue;
            }
            // Every column laid: none left all zero.
            const unsigned width = unsigned(image->width());
            for (unsigned x = 0; x < width; ++x) {
                bool laid = false;
                for (std::size_t k = x; k < got.size(); k += width)
                    laid = laid || got[k] != 0;
                EXPECT_TRUE(laid) << "column " << x;
            }
        } else {
            EXPECT_FALSE(image);
            EXPECT_EQ(error, path + ": " + c.reason);
        }
    }
}

}  // namespace
