// Canon CRW files and Hasselblad raw files written from scratch reach LibRaw 0.20's
// canon_load_raw and hasselblad_load_raw (named .CR2: the decoder goes by content). The sound
// files decode sample for sample as the loaders lay them; files whose values would leave samples
// unread, take memory the file cannot fill or make the loader shift past its width are refused
// before unpacking, naming the value.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "raw_bit_writer.h"
#include "raw_test_files.h"

namespace {

using namespace rawtest;
using vmtest::Bytes;
using vmtest::put16;
using vmtest::put32;

// The difference d of category n (T.81 H.1.2.2): its n low bits, negative ones less one.
unsigned category(int d)
{
    unsigned n = 0;
    for (unsigned m = unsigned(d < 0 ? -d : d); m; m >>= 1)
        ++n;
    return n;
}
std::uint32_t differenceBits(int d, unsigned n)
{
    return std::uint32_t(d < 0 ? d + (1 << n) - 1 : d);
}

// ---- Canon CRW ----

// A CRW file of width x height samples, each 512 plus the offset of its block's first even
// sample (blocks of 64 samples, only their first coefficient coded) shifted left by 2, plus 2
// low bits the file holds before the compressed data.
struct Crw {
    unsigned width = 128, height = 24;
    // Blocks written: 0 for as many as the loader reads.
    unsigned blocks = 0;
    // Bytes of compressed data kept (cut); ~0 for all.
    std::size_t keep = ~std::size_t(0);
};

// The first coefficient's code of each category in Canon's first table (0-11), and the end of
// the block in its second.
const char* const kDcCode[] = {"11110", "1101", "101",   "010",   "00",     "011",
                               "100",   "1100", "11100", "11101", "111110", "1111110"};
const char* const kEndOfBlock = "111111011";

int crwTarget(unsigned block)
{
    return int(block * 37 % 300) - 150;
}
unsigned char crwLowBits(std::size_t byte)
{
    return (unsigned char)(byte * 29 + 7);
}

Bytes crwBytes(const Crw& c, std::vector<unsigned>* expected)
{
    const std::size_t samples = std::size_t(c.width) * c.height;
    const unsigned blocks = c.blocks ? c.blocks : unsigned(samples / 64);
    BitWriter bits;
    int carry = 0;
    for (unsigned b = 0; b < blocks; ++b) {
        const int dc = crwTarget(b) - carry;
        carry = crwTarget(b);
        const unsigned n = category(dc);
        bits.put(kDcCode[n]);
        bits.put(differenceBits(dc, n), n);
        bits.put(kEndOfBlock);
    }
    Bytes data = bits.stuffedBytes();
    if (c.keep < data.size())
        data.resize(c.keep);

    // The samples as the loader lays them: each row starts from 512 in both parities.
    if (expected) {
        expected->assign(samples, 0);
        int base[2] = {512, 512};
        for (std::size_t n = 0; n < std::size_t(blocks) * 64 && n < samples; ++n) {
            if (n % c.width == 0)
                base[0] = base[1] = 512;
            if (n % 64 == 0)
                base[0] += crwTarget(unsigned(n / 64));
            const unsigned low = (crwLowBits(n / 4) >> (2 * (n % 4))) & 3;
            (*expected)[n] = unsigned(base[n & 1]) << 2 | low;
        }
    }

    Bytes f = {'I', 'I'};
    put32(f, 26);
    for (char ch : std::string("HEAPCCDR"))
        f.push_back((unsigned char)ch);
    f.resize(26, 0);
    for (std::size_t i = 0; i < samples / 4; ++i)
        f.push_back(crwLowBits(i));
    // Before the compressed data: a 0xFF followed by another byte, which tells the loader the
    // file holds low bits.
    const std::size_t start = 540 + samples / 4;
    f.resize(start, 0);
    f[start - 100] = 0xFF;
    f[start - 99] = 0x01;
    f.insert(f.end(), data.begin(), data.end());
    // The loader reads the first 16 KB of the file whatever its size.
    if (f.size() < 0x4000)
        f.resize(0x4000, 0);
    // The heap's records, at offsets from byte 26: the camera, then the raw size.
    const std::size_t camera = f.size() - 26;
    std::string names("Canon\0PowerShot G2\0", 19);
    names.resize(128, '\0');
    f.insert(f.end(), names.begin(), names.end());
    const std::size_t size = f.size() - 26;
    put16(f, 0);
    put16(f, c.width);
    put16(f, c.height);
    const std::size_t directory = f.size() - 26;
    put16(f, 2);
    put16(f, 0x080A);
    put32(f, 128);
    put32(f, std::uint32_t(camera));
    put16(f, 0x1031);
    put32(f, 6);
    put32(f, std::uint32_t(size));
    put32(f, std::uint32_t(directory));
    return f;
}

// ---- Hasselblad ----

struct Hasselblad {
    unsigned width = 64, height = 32;
    unsigned samplesPerPixel = 1;
    // The frame header's components; a frame of one is followed by the fill byte LibRaw's
    // reader skips unless fillByte is false.
    unsigned components = 2;
    bool fillByte = true;
    unsigned tableIndex = 0;
    // Added to the table's last value (category 16).
    unsigned lastValue = 16;
};

// Huffman table 0: the 17 categories, each coded in 5 bits as its number.
Bytes hasselbladJpeg(const Hasselblad& h, const std::vector<std::uint16_t>& mosaic)
{
    Bytes j = {0xFF, 0xD8};
    auto segment = [&](unsigned marker, const Bytes& body) {
        j.push_back(0xFF);
        j.push_back((unsigned char)marker);
        j.push_back((unsigned char)((body.size() + 2) >> 8));
        j.push_back((unsigned char)(body.size() + 2));
        j.insert(j.end(), body.begin(), body.end());
    };
    Bytes table = {(unsigned char)h.tableIndex, 0, 0, 0, 0, 17};
    table.resize(17, 0);
    for (unsigned v = 0; v < 17; ++v)
        table.push_back((unsigned char)(v == 16 ? h.lastValue : v));
    segment(0xC4, table);
    const unsigned frameWidth = h.width / h.components;
    Bytes frame = {16,
                   (unsigned char)(h.height >> 8),
                   (unsigned char)h.height,
                   (unsigned char)(frameWidth >> 8),
                   (unsigned char)frameWidth,
                   (unsigned char)h.components};
    for (unsigned c = 0; c < h.components; ++c)
        frame.insert(frame.end(), {(unsigned char)(c + 1), 0x11, 0});
    segment(0xC3, frame);
    if (h.components == 1 && h.fillByte)
        j.push_back(0xFF);
    Bytes scan = {(unsigned char)h.components};
    for (unsigned c = 0; c < h.components; ++c)
        scan.insert(scan.end(), {(unsigned char)(c + 1), 0});
    scan.insert(scan.end(), {1, 0, 0});
    segment(0xDA, scan);

    // Each pair of columns: the two differences' categories, then their bits; each sample is
    // predicted by the one two columns left, the first two of a row by 0x8000.
    BitWriter bits;
    for (unsigned y = 0; y < h.height; ++y)
        for (unsigned x = 0; x < h.width; x += 2) {
            int d[2];
            for (unsigned k = 0; k < 2; ++k) {
                const int v = mosaic[std::size_t(y) * h.width + x + k];
                d[k] = v - (x ? int(mosaic[std::size_t(y) * h.width + x + k - 2]) : 0x8000);
            }
            for (int dk : d)
                bits.put(category(dk), 5);
            for (int dk : d)
                bits.put(differenceBits(dk, category(dk)), category(dk));
        }
    const Bytes words = bits.littleEndianWords();
    j.insert(j.end(), words.begin(), words.end());
    j.insert(j.end(), {0xFF, 0xD9});
    return j;
}

// A little-endian TIFF of one directory, with Make, then the data. entries(dataAt): the
// directory's fields (SHORT or LONG values) given where the data starts.
struct Field {
    unsigned tag, type;
    std::vector<std::uint32_t> values;
};
template <class Entries>
Bytes tiffBytes(const std::string& make, const Bytes& data, Entries entries)
{
    // Values of more than 4 bytes lie after the directory; the layout depends on their counts
    // alone.
    auto bytesOf = [](const Field& x) {
        return std::uint32_t(x.values.size()) * (x.type == 3 ? 2 : 4);
    };
    const std::vector<Field> sizing = entries(0);
    const std::uint32_t count = std::uint32_t(sizing.size()) + 1;
    std::uint32_t at = 8 + 2 + count * 12 + 4;
    const std::uint32_t makeAt = at;
    at += std::uint32_t(make.size()) + 1;
    for (const Field& x : sizing)
        at += bytesOf(x) > 4 ? bytesOf(x) : 0;
    std::vector<Field> fields = entries(at);
    fields.push_back({271, 2, {}});
    std::sort(fields.begin(), fields.end(),
              [](const Field& a, const Field& b) { return a.tag < b.tag; });
    Bytes f = {'I', 'I', 42, 0};
    put32(f, 8);
    put16(f, count);
    Bytes out;
    std::uint32_t outAt = makeAt + std::uint32_t(make.size()) + 1;
    for (const Field& x : fields) {
        put16(f, x.tag);
        put16(f, x.type);
        if (x.tag == 271) {
            put32(f, std::uint32_t(make.size()) + 1);
            put32(f, makeAt);
            continue;
        }
        put32(f, std::uint32_t(x.values.size()));
        Bytes& to = bytesOf(x) > 4 ? out : f;
        if (&to == &out) {
            put32(f, outAt);
            outAt += bytesOf(x);
        }
        for (std::uint32_t v : x.values)
            x.type == 3 ? put16(to, v) : put32(to, v);
        if (&to == &f)
            f.resize(f.size() + 4 - bytesOf(x), 0);
    }
    put32(f, 0);
    f.insert(f.end(), make.begin(), make.end());
    f.push_back(0);
    f.insert(f.end(), out.begin(), out.end());
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

Bytes hasselbladBytes(const Hasselblad& h, const std::vector<std::uint16_t>& mosaic)
{
    const Bytes jpeg = hasselbladJpeg(h, mosaic);
    return tiffBytes("Hasselblad", jpeg, [&](std::uint32_t dataAt) {
        return std::vector<Field>{{256, 4, {h.width}},
                                  {257, 4, {h.height}},
                                  {258, 3, {16}},
                                  {259, 3, {7}},
                                  {262, 3, {32803}},
                                  {273, 4, {dataAt}},
                                  {277, 3, {h.samplesPerPixel}},
                                  {278, 4, {h.height}},
                                  {279, 4, {std::uint32_t(jpeg.size())}}};
    });
}

// ---- Leaf ----

// A Leaf file of width x height 16-bit samples in tiles of 8 full rows (5 of them: 4 would
// make LibRaw take it for a Sinar 4-shot file), each tile a plane of its own.
Bytes leafBytes(unsigned samplesPerPixel, const std::vector<std::uint16_t>& mosaic)
{
    constexpr unsigned width = 64, height = 40, tile = 8;
    Bytes data;
    for (std::uint16_t v : mosaic)
        put16(data, v);
    return tiffBytes("Leaf", data, [&](std::uint32_t dataAt) {
        std::vector<std::uint32_t> offsets, counts;
        for (unsigned t = 0; t < height / tile; ++t) {
            offsets.push_back(dataAt + t * width * tile * 2);
            counts.push_back(width * tile * 2);
        }
        return std::vector<Field>{{256, 4, {width}}, {257, 4, {height}},
                                  {258, 3, {16}},    {259, 3, {1}},
                                  {262, 3, {32803}}, {277, 3, {samplesPerPixel}},
                                  {322, 4, {width}}, {323, 4, {tile}},
                                  {324, 4, offsets}, {325, 4, counts}};
    });
}

// ---- Canon RMF ----

// A Canon video frame file: width x height 10-bit samples, 3 a little-endian word, each laid
// 4 columns left of where the word holds it (none 0, so that every sample laid shows).
Bytes rmfBytes(unsigned width, unsigned height)
{
    Bytes f = {'X', 'P', 'D', 'S'};
    f.resize(0x800, 0);
    const std::string make("Canon");
    f.insert(f.end(), make.begin(), make.end());
    f.resize(0x800 + 41, 0);
    put16(f, height);
    put16(f, width);
    f.resize(f.size() + 56, 0);
    const std::string model("EOS C300");
    f.insert(f.end(), model.begin(), model.end());
    f.resize(0x10000, 0);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned k = 0; k < width / 3; ++k) {
            const std::uint32_t v = 100 + (y * 7 + k * 13) % 900;
            put32(f, v << 2 | v << 12 | v << 22);
        }
    return f;
}

// ---- Phase One ----

// The calibration directory of a Phase One file: one quadrant linearization (tag 0x41F) of
// levels 4000 to 64000, the last of one quadrant 0 if zeroQuadrant is 0-3; the quadrants split
// at the picture's middle, or (inside false) at column 0, which leaves the tag unapplied.
struct Calibration {
    int zeroQuadrant = -1;
    bool inside = true;
};

// A Phase One file of compressed rows (format 4): every 8 columns two length codes of 16 bits
// (five zeros and a zero each), then the 8 samples as they are; firstBit set makes the first
// row's first code start with a one.
Bytes phaseOneBytes(const std::vector<std::uint16_t>& mosaic, unsigned width, unsigned height,
                    bool firstBit = false, const Calibration* calibration = nullptr)
{
    Bytes rows;
    std::vector<std::uint32_t> offsets;
    for (unsigned y = 0; y < height; ++y) {
        offsets.push_back(std::uint32_t(rows.size()));
        BitWriter bits;
        for (unsigned x = 0; x < width; ++x) {
            if (x % 8 == 0)
                for (int i = 0; i < 2; ++i)
                    bits.put(firstBit && y == 0 && x == 0 && i == 0 ? "1" : "000000");
            bits.put(mosaic[std::size_t(y) * width + x], 16);
        }
        const Bytes words = bits.littleEndianWords();
        rows.insert(rows.end(), words.begin(), words.end());
    }
    struct Tag {
        std::uint32_t tag, value;
    };
    const std::uint32_t dataAt = 16 + 8 + (calibration ? 8 : 5) * 16;
    const std::uint32_t stripAt = dataAt + std::uint32_t(rows.size());
    std::vector<Tag> tags = {
        {0x108, width}, {0x109, height}, {0x10E, 4}, {0x10F, dataAt}, {0x21C, stripAt}};
    Bytes meta;
    if (calibration) {
        meta = {'I', 'I', 0, 0, 0, 0, 0, 0};
        put32(meta, 12);
        put32(meta, 1);
        put32(meta, 0);
        put32(meta, 0x41F);
        put32(meta, 256);
        put32(meta, 32);
        for (int q = 0; q < 4; ++q)
            for (unsigned i = 0; i < 16; ++i)
                put32(meta, q == calibration->zeroQuadrant && i == 15 ? 0 : 4000 * (i + 1));
        tags.push_back({0x110, stripAt + height * 4});
        tags.push_back({0x222, calibration->inside ? width / 2 : 0});
        tags.push_back({0x224, height / 2});
    }
    Bytes f = {'I', 'I', 'I', 'I', 0, 'w', 'a', 'R'};
    put32(f, 16);
    put32(f, 0);
    put32(f, std::uint32_t(tags.size()));
    put32(f, 0);
    for (const Tag& t : tags) {
        put32(f, t.tag);
        put32(f, 1);
        put32(f, t.tag == 0x110 ? std::uint32_t(meta.size()) : 4);
        put32(f, t.value);
    }
    f.insert(f.end(), rows.begin(), rows.end());
    for (std::uint32_t o : offsets)
        put32(f, o);
    f.insert(f.end(), meta.begin(), meta.end());
    f.resize(f.size() + 64, 0);
    return f;
}

struct Refusal {
    const char* name;
    Bytes file;
    const char* reason;  // the decoder's error text after the file's name
};

void expectRefusals(const std::vector<Refusal>& cases)
{
    ScratchDir dir;
    const std::string path = dir.file("IMG_0001.CR2");
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path, c.file);
        std::string error;
        auto image = decode(path, "-D -4 -t 0 -j", &error);
        EXPECT_FALSE(image);
        EXPECT_EQ(error, path + ": " + c.reason);
    }
}

TEST(RawLoaderCanon, SoundCrwDecodesAsLaid)
{
    for (const Crw c : {Crw{}, Crw{64, 28}, Crw{72, 32}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        ScratchDir dir;
        const std::string path = dir.file("IMG_0001.CR2");
        std::vector<unsigned> expected;
        writeBytes(path, crwBytes(c, &expected));
        std::string error;
        auto image = decode(path, "-D -4 -t 0 -j", &error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(samples<unsigned short>(*image), expected);
    }
}

TEST(RawLoaderCanon, CrwValuesRefused)
{
    Crw tooBig;
    tooBig.width = 1024;
    tooBig.height = 1024;
    tooBig.blocks = 48;
    expectRefusals({
        {"a width of no whole blocks in 8 rows", crwBytes({124, 24}, nullptr),
         "the raw data's size (124 x 24) leaves a band of 8 rows of 124 samples that is no "
         "whole number of blocks of 64, which LibRaw 0.20's canon_load_raw leaves unread past "
         "its last whole block"},
        {"a last band of no whole blocks", crwBytes({72, 28}, nullptr),
         "the raw data's size (72 x 28) leaves a band of 4 rows of 72 samples that is no whole "
         "number of blocks of 64, which LibRaw 0.20's canon_load_raw leaves unread past its "
         "last whole block"},
        {"a size the file cannot code", crwBytes(tooBig, nullptr),
         "the raw data's size (1024 x 1024) needs a file of at least 270876 bytes (blocks of "
         "64 samples coded in at least 4 bits each, from byte 262684), which holds 262956; "
         "LibRaw 0.20's canon_load_raw takes memory for the whole picture before it "
         "reads it"},
    });
}

TEST(RawLoaderCanon, SoundHasselbladDecodesAsWritten)
{
    for (unsigned components : {2u, 1u}) {
        Hasselblad h;
        h.components = components;
        const std::vector<std::uint16_t> mosaic = patternMosaic(h.width, h.height);
        ScratchDir dir;
        const std::string path = dir.file("IMG_0001.CR2");
        writeBytes(path, hasselbladBytes(h, mosaic));
        std::string error;
        auto image = decode(path, "-D -4 -t 0 -j", &error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(samples<unsigned short>(*image),
                  std::vector<unsigned>(mosaic.begin(), mosaic.end()));
    }
}

TEST(RawLoaderCanon, HasselbladValuesRefused)
{
    const std::vector<std::uint16_t> mosaic = patternMosaic(64, 32);
    auto with = [&](auto change) {
        Hasselblad h;
        change(h);
        return hasselbladBytes(h, mosaic);
    };
    expectRefusals({
        {"no samples per pixel", with([](Hasselblad& h) { h.samplesPerPixel = 0; }),
         "the raw data's samples per pixel (0) leave LibRaw 0.20's hasselblad_load_raw no shot "
         "to decode, and the picture unread"},
        {"one component without the fill byte", with([](Hasselblad& h) {
             h.components = 1;
             h.fillByte = false;
         }),
         "the raw data's JPEG header holds no marker where a segment starts (0xDA00), so "
         "LibRaw 0.20's hasselblad_load_raw leaves the picture unread"},
        {"no table 0", with([](Hasselblad& h) { h.tableIndex = 1; }),
         "the raw data's JPEG header defines no Huffman table 0, so LibRaw 0.20's "
         "hasselblad_load_raw leaves the picture unread"},
        {"a difference of 17 bits", with([](Hasselblad& h) { h.lastValue = 17; }),
         "the raw data's Huffman table 0 codes a difference of 17 bits, beyond the 16 of T.81 "
         "H.1.2.2, which LibRaw 0.20's hasselblad_load_raw shifts by"},
        {"a difference of 200 bits", with([](Hasselblad& h) { h.lastValue = 200; }),
         "the raw data's Huffman table 0 codes a difference of 200 bits, beyond the 16 of T.81 "
         "H.1.2.2, which LibRaw 0.20's hasselblad_load_raw shifts by"},
    });
}

TEST(RawLoaderCanon, SoundFilesOfTheOtherLoadersDecode)
{
    ScratchDir dir;
    const std::string path = dir.file("IMG_0001.CR2");
    std::string error;
    const std::vector<std::uint16_t> leaf = patternMosaic(64, 40);
    writeBytes(path, leafBytes(1, leaf));
    auto image = decode(path, "-D -4 -t 0 -j", &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(samples<unsigned short>(*image), std::vector<unsigned>(leaf.begin(), leaf.end()));

    const std::vector<std::uint16_t> phaseOne = patternMosaic(64, 24);
    writeBytes(path, phaseOneBytes(phaseOne, 64, 24));
    image = decode(path, "-D -4 -t 0 -j", &error);
    ASSERT_TRUE(image) << error;
    std::vector<unsigned> expected;
    for (std::uint16_t v : phaseOne)
        expected.push_back(unsigned(v) << 2);
    EXPECT_EQ(samples<unsigned short>(*image), expected);

    // A quadrant linearization ending on 0 where LibRaw does not apply it.
    Calibration unapplied;
    unapplied.zeroQuadrant = 2;
    unapplied.inside = false;
    writeBytes(path, phaseOneBytes(phaseOne, 64, 24, false, &unapplied));
    image = decode(path, "-D -4 -t 0 -j", &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(samples<unsigned short>(*image), expected);

    writeBytes(path, rmfBytes(66, 30));
    image = decode(path, "-D -4 -t 0 -j", &error);
    ASSERT_TRUE(image) << error;
    const std::vector<unsigned> rmf = samples<unsigned short>(*image);
    EXPECT_EQ(std::count(rmf.begin(), rmf.end(), 0u), 0);
}

TEST(RawLoaderCanon, OtherLoadersValuesRefused)
{
    const std::vector<std::uint16_t> mosaic = patternMosaic(64, 40);
    Calibration zeroLevel;
    zeroLevel.zeroQuadrant = 2;
    expectRefusals({
        {"a video width of no whole words", rmfBytes(64, 30),
         "the raw data's width (64 samples) is no multiple of 3, the samples a word of LibRaw "
         "0.20's canon_rmf_load_raw, which leaves 1 of its columns unread"},
        {"a video width two past whole words", rmfBytes(65, 30),
         "the raw data's width (65 samples) is no multiple of 3, the samples a word of LibRaw "
         "0.20's canon_rmf_load_raw, which leaves 2 of its columns unread"},
        {"Leaf planes of no samples", leafBytes(0, mosaic),
         "the raw data's samples per pixel (0) leave LibRaw 0.20's leaf_hdr_load_raw no plane "
         "to read, and the picture unread"},
        {"a first length code starting with a one", phaseOneBytes(mosaic, 64, 40, true),
         "the raw data's first row starts its first code of bit lengths with a one, which "
         "LibRaw 0.20's phase_one_load_raw_c takes as the length before, where there is none"},
        {"a quadrant linearization ending on 0", phaseOneBytes(mosaic, 64, 40, false, &zeroLevel),
         "the raw data's quadrant linearization (tag 0x41F) ends quadrant 3 of 4 on a level of "
         "0, which LibRaw 0.20's correction of Phase One pictures divides by"},
    });
}

}  // namespace
