// Small Pentax and Nikon raw files written from scratch, of the kinds LibRaw 0.20 hands to its
// Pentax Huffman loader and its Nikon scanner loader: little-endian TIFFs whose values the tests
// then make hostile one at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Bytes.h"
#include "raw_bit_writer.h"

namespace nikonpentax {

using vmtest::Bytes;
using vmtest::put16;
using vmtest::put32;

// One directory entry: its value's bytes as the file holds them (count values of the type).
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    Bytes value;
};

inline Entry shortEntry(std::uint16_t tag, unsigned v)
{
    Bytes b;
    put16(b, v);
    return {tag, 3, 1, b};
}

inline Entry longEntry(std::uint16_t tag, std::uint32_t v)
{
    Bytes b;
    put32(b, v);
    return {tag, 4, 1, b};
}

inline Entry asciiEntry(std::uint16_t tag, const std::string& s)
{
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return {tag, 2, std::uint32_t(b.size()), b};
}

inline Entry undefinedEntry(std::uint16_t tag, const Bytes& b)
{
    return {tag, 7, std::uint32_t(b.size()), b};
}

// Writes a directory at `at` of f (grown as needed) whose values longer than four bytes follow
// it; returns the offset just past them.
inline std::size_t putDirectory(Bytes& f, std::size_t at, const std::vector<Entry>& entries,
                                std::uint32_t next = 0)
{
    std::size_t data = at + 2 + 12 * entries.size() + 4;
    Bytes dir;
    put16(dir, unsigned(entries.size()));
    Bytes values;
    for (const Entry& e : entries) {
        put16(dir, e.tag);
        put16(dir, e.type);
        put32(dir, e.count);
        if (e.value.size() <= 4) {
            Bytes v = e.value;
            v.resize(4, 0);
            dir.insert(dir.end(), v.begin(), v.end());
        } else {
            put32(dir, std::uint32_t(data + values.size()));
            values.insert(values.end(), e.value.begin(), e.value.end());
            if (values.size() % 2)
                values.push_back(0);
        }
    }
    put32(dir, next);
    if (f.size() < at)
        f.resize(at, 0);
    f.resize(at);
    f.insert(f.end(), dir.begin(), dir.end());
    f.insert(f.end(), values.begin(), values.end());
    return f.size();
}

using rawtest::BitWriter;

// The Pentax table of Huffman codes as the loader reads it from the maker note's 0x220 entry:
// a depth, 12 bytes it skips, each code's 12-bit left-aligned value, then each code's length;
// code c's leaf is c, the bit count of the difference that follows it.
struct PentaxTable {
    unsigned depthWord = 1;  // the loader takes (word + 12) & 15 codes
    std::vector<unsigned> codes, lengths;

    // Codes 0-9 of 4 bits (0000-1001), 10-12 of 3 bits (101, 110, 111): a complete prefix code
    // of 13 leaves.
    static PentaxTable sound()
    {
        PentaxTable t;
        for (unsigned c = 0; c < 13; ++c) {
            t.codes.push_back(c < 10 ? c << 8 : 0xA00 + (c - 10) * 0x200);
            t.lengths.push_back(c < 10 ? 4 : 3);
        }
        return t;
    }
    Bytes bytes() const
    {
        Bytes b;
        put16(b, depthWord);
        b.resize(b.size() + 12, 0);
        for (unsigned c : codes)
            put16(b, c);
        for (unsigned l : lengths)
            b.push_back((unsigned char)l);
        return b;
    }
};

// Each sample coded as its difference from the one two columns left (the first two of a row:
// from the row two above), as LibRaw's Pentax and Nikon Huffman loaders predict them: the code
// of the difference's bit count (code(count) gives its value and length), then the difference
// in that many bits (negative ones less 1, as in JPEG).
template <class Code>
Bytes differenceCodes(const std::vector<std::uint16_t>& samples, unsigned width, unsigned height,
                      Code code)
{
    BitWriter bits;
    for (unsigned row = 0; row < height; ++row)
        for (unsigned col = 0; col < width; ++col) {
            const std::size_t at = std::size_t(row) * width + col;
            const int pred = col >= 2 ? samples[at - 2] : row >= 2 ? samples[at - 2 * width] : 0;
            const int diff = int(samples[at]) - pred;
            unsigned len = 0;
            while ((std::abs(diff) >> len) != 0)
                ++len;
            const auto [value, length] = code(len);
            bits.put(value, length);
            if (len)
                bits.put(std::uint32_t(diff > 0 ? diff : diff + (1 << len) - 1), len);
        }
    return bits.bytes();
}

// The samples of a Pentax picture coded with the sound table.
inline Bytes pentaxData(const std::vector<std::uint16_t>& samples, unsigned width, unsigned height)
{
    const PentaxTable t = PentaxTable::sound();
    return differenceCodes(samples, width, height, [&](unsigned len) {
        return std::pair<unsigned, unsigned>(t.codes[len] >> (12 - t.lengths[len]), t.lengths[len]);
    });
}

// A Pentax raw file of width x height 12-bit samples: IFD0 with the picture's strip of
// compression 65535 (Pentax Huffman), an Exif directory whose maker note ("AOC") holds the
// table (entry 0x220) at tableAt, or (tableAt 0) right behind the maker note.
struct PentaxFile {
    Bytes bytes;
    std::size_t tableOffset = 0;  // where the 0x220 entry's table lies
    std::size_t dataOffset = 0;
};

inline PentaxFile pentaxFile(const std::vector<std::uint16_t>& samples, unsigned width,
                             unsigned height, const PentaxTable& table = PentaxTable::sound())
{
    PentaxFile p;
    Bytes& f = p.bytes;
    f = {'I', 'I', 42, 0, 0, 0, 0, 0};
    p.tableOffset = f.size();
    const Bytes t = table.bytes();
    f.insert(f.end(), t.begin(), t.end());
    if (f.size() % 2)
        f.push_back(0);
    // The maker note: "AOC\0", the byte order, then a directory whose offsets count from the
    // file's start.
    Bytes note = {'A', 'O', 'C', 0, 'I', 'I'};
    {
        Bytes dir;
        put16(dir, 1);
        put16(dir, 0x220);
        put16(dir, 7);
        put32(dir, std::uint32_t(t.size()));
        put32(dir, std::uint32_t(p.tableOffset));
        put32(dir, 0);
        note.insert(note.end(), dir.begin(), dir.end());
    }
    const std::size_t exifAt = f.size();
    std::size_t end = putDirectory(f, exifAt, {undefinedEntry(0x927c, note)});
    p.dataOffset = end;
    const Bytes data = pentaxData(samples, width, height);
    f.insert(f.end(), data.begin(), data.end());
    const std::size_t ifd0 = f.size() + (f.size() % 2);
    putDirectory(f, ifd0,
                 {longEntry(0x100, width), longEntry(0x101, height), shortEntry(0x102, 12),
                  shortEntry(0x103, 65535), shortEntry(0x106, 32803), asciiEntry(0x10f, "PENTAX"),
                  asciiEntry(0x110, "K10D"), longEntry(0x111, std::uint32_t(p.dataOffset)),
                  shortEntry(0x115, 1), longEntry(0x117, std::uint32_t(data.size())),
                  longEntry(0x8769, std::uint32_t(exifAt))});
    f[4] = (unsigned char)ifd0;
    f[5] = (unsigned char)(ifd0 >> 8);
    f[6] = (unsigned char)(ifd0 >> 16);
    f[7] = (unsigned char)(ifd0 >> 24);
    return p;
}

// A little-endian TIFF of one strip: the picture's directory alone, its data behind it.
inline Bytes stripTiff(std::vector<Entry> entries, const Bytes& data)
{
    Bytes f = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // The directory's size does not depend on the offset written into it.
    entries.push_back(longEntry(0x111, 0));
    entries.push_back(longEntry(0x117, std::uint32_t(data.size())));
    const std::size_t dataAt = putDirectory(f, 8, entries);
    entries[entries.size() - 2] = longEntry(0x111, std::uint32_t(dataAt));
    putDirectory(f, 8, entries);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// A film scanner's picture as LibRaw reads it (the Nikon scanner loader, chosen by the make and
// a model naming a COOLSCAN): width x height pixels of three 8-bit samples, uncompressed.
inline Bytes coolscanFile(const Bytes& rgb, unsigned width, unsigned height)
{
    Bytes bps;
    for (int i = 0; i < 3; ++i)
        put16(bps, 8);
    return stripTiff({longEntry(0x100, width),
                      longEntry(0x101, height),
                      {0x102, 3, 3, bps},
                      shortEntry(0x103, 1),
                      shortEntry(0x106, 2),
                      asciiEntry(0x10f, "Nikon"),
                      asciiEntry(0x110, "COOLSCAN V ED"),
                      shortEntry(0x115, 3)},
                     rgb);
}

// A Nikon Z raw file of 14-bit samples as LibRaw 0.20 takes it for its 14-bit packed loader:
// rows of width samples, 4 samples in 7 bytes (little-endian), each row padded to 16 bytes.
inline Bytes nikonZFile(const std::vector<std::uint16_t>& samples, unsigned width, unsigned height)
{
    const std::size_t line = (std::size_t(width) * 7 / 4 + 15) / 16 * 16;
    Bytes data(line * height, 0);
    for (unsigned row = 0; row < height; ++row)
        for (unsigned col = 0; col + 4 <= width; col += 4) {
            std::uint64_t v = 0;
            for (unsigned k = 0; k < 4; ++k)
                v |= std::uint64_t(samples[std::size_t(row) * width + col + k] & 0x3fff) << 14 * k;
            for (unsigned b = 0; b < 7; ++b)
                data[row * line + col / 4 * 7 + b] = (unsigned char)(v >> 8 * b);
        }
    return stripTiff(
        {longEntry(0x100, width), longEntry(0x101, height), shortEntry(0x102, 14),
         shortEntry(0x103, 1), shortEntry(0x106, 32803), asciiEntry(0x10f, "NIKON CORPORATION"),
         asciiEntry(0x110, "NIKON Z 6"), shortEntry(0x115, 1)},
        data);
}

// A Nikon NEF of width x height 12-bit samples coded as LibRaw 0.20's Nikon Huffman loader
// reads them (compression 34713, its built-in table for 12-bit lossy data: leaf l, the
// difference's bit count, coded as `nikonCodes` gives), with the maker note's tone curve (entry
// 0x96: version 0x44 0x20, four zero predictors, then curveSize points of 4096 / (size - 1)
// apart, each the curve's value there, so that 2 points 0 and 4096 make the identity).
inline Bytes nikonFile(const std::vector<std::uint16_t>& samples, unsigned width, unsigned height,
                       unsigned curveSize = 2, unsigned char version1 = 0x20)
{
    // (code, length) of leaves 0-12 in the built-in table.
    static const unsigned nikonCodes[13][2] = {
        {0x1e, 5}, {0xe, 4},  {0x5, 3},  {0x3, 3},   {0x2, 3},  {0x0, 2},   {0x4, 3},
        {0x6, 3},  {0x3e, 6}, {0x7e, 7}, {0x1fe, 9}, {0xfe, 8}, {0x3fe, 10}};
    const Bytes data = differenceCodes(samples, width, height, [](unsigned len) {
        return std::pair<unsigned, unsigned>(nikonCodes[len][0], nikonCodes[len][1]);
    });
    Bytes curve = {0x44, version1};
    curve.resize(10, 0);
    put16(curve, curveSize);
    for (unsigned i = 0; i < curveSize; ++i)
        put16(curve, curveSize > 1 ? 4096 / (curveSize - 1) * i : 0);
    curve.resize(std::max<std::size_t>(curve.size(), 600), 0);
    // The maker note: "Nikon", a version, then a TIFF of its own whose offsets count from it.
    Bytes note = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    Bytes dir;
    put16(dir, 1);
    put16(dir, 0x96);
    put16(dir, 7);
    put32(dir, std::uint32_t(curve.size()));
    put32(dir, 8 + 2 + 12 + 4);
    put32(dir, 0);
    note.insert(note.end(), dir.begin(), dir.end());
    note.insert(note.end(), curve.begin(), curve.end());
    Bytes f = {'I', 'I', 42, 0, 0, 0, 0, 0};
    const std::size_t exifAt = f.size();
    const std::size_t dataAt = putDirectory(f, exifAt, {undefinedEntry(0x927c, note)});
    f.insert(f.end(), data.begin(), data.end());
    const std::size_t ifd0 = f.size() + f.size() % 2;
    putDirectory(
        f, ifd0,
        {longEntry(0x100, width), longEntry(0x101, height), shortEntry(0x102, 12),
         shortEntry(0x103, 34713), shortEntry(0x106, 32803), asciiEntry(0x10f, "NIKON CORPORATION"),
         asciiEntry(0x110, "NIKON D70"), longEntry(0x111, std::uint32_t(dataAt)),
         shortEntry(0x115, 1), longEntry(0x117, std::uint32_t(data.size())),
         longEntry(0x8769, std::uint32_t(exifAt))});
    for (int b = 0; b < 4; ++b)
        f[4 + b] = (unsigned char)(ifd0 >> 8 * b);
    return f;
}

// A Nikon small raw (sRAW) NEF as LibRaw 0.20 takes it for nikon_load_sraw: compression 34713
// whose strip holds exactly 3 bytes a pixel, each two pixels' Y, Y, Cb, Cr as four 12-bit values
// packed little-endian in 6 bytes (`ycc` holds them, width / 2 quadruples a row).
inline Bytes nikonSrawFile(const std::vector<std::uint16_t>& ycc, unsigned width, unsigned height)
{
    Bytes data(std::size_t(width) * height * 3, 0);
    for (std::size_t q = 0; q + 4 <= ycc.size() && q / 4 * 6 + 6 <= data.size(); q += 4) {
        const std::uint64_t v =
            std::uint64_t(ycc[q] & 0xfff) | std::uint64_t(ycc[q + 1] & 0xfff) << 12 |
            std::uint64_t(ycc[q + 2] & 0xfff) << 24 | std::uint64_t(ycc[q + 3] & 0xfff) << 36;
        for (unsigned b = 0; b < 6; ++b)
            data[q / 4 * 6 + b] = (unsigned char)(v >> 8 * b);
    }
    return stripTiff(
        {longEntry(0x100, width), longEntry(0x101, height), shortEntry(0x102, 12),
         shortEntry(0x103, 34713), shortEntry(0x106, 32803), asciiEntry(0x10f, "NIKON CORPORATION"),
         asciiEntry(0x110, "NIKON D5300"), shortEntry(0x115, 1)},
        data);
}

}  // namespace nikonpentax
