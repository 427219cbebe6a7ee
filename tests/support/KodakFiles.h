// Kodak raw files written from scratch, shared by the Kodak loaders' tests and the raw variants:
// a TIFF of one directory with the make, model and compression that make LibRaw 0.20 pick a
// loader, and the data of compression 262.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Bytes.h"

namespace kodakfiles {

using vmtest::Bytes;
using vmtest::put16;
using vmtest::put32;

// A little-endian TIFF of one directory describing one strip of raw data, written after the
// directory; makeData gets the strip's offset in the file.
inline Bytes kodakTiff(const std::string& make, const std::string& model, unsigned width,
                       unsigned height, unsigned compression, unsigned photometric,
                       const std::function<Bytes(std::uint32_t)>& makeData)
{
    constexpr unsigned kEntries = 11;
    std::string makeText = make + '\0', modelText = model + '\0';
    if (makeText.size() % 2)
        makeText += '\0';
    if (modelText.size() % 2)
        modelText += '\0';
    const std::uint32_t makeAt = 8 + 2 + 12 * kEntries + 4;
    const std::uint32_t modelAt = makeAt + std::uint32_t(makeText.size());
    const std::uint32_t dataAt = modelAt + std::uint32_t(modelText.size());
    const Bytes data = makeData(dataAt);
    Bytes b = {'I', 'I', 42, 0};
    put32(b, 8);
    put16(b, kEntries);
    auto entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value) {
        put16(b, tag);
        put16(b, type);
        put32(b, count);
        put32(b, value);
    };
    entry(256, 4, 1, width);
    entry(257, 4, 1, height);
    entry(258, 3, 1, 8);
    entry(259, 3, 1, compression);
    entry(262, 3, 1, photometric);
    entry(271, 2, std::uint32_t(make.size() + 1), makeAt);
    entry(272, 2, std::uint32_t(model.size() + 1), modelAt);
    entry(273, 4, 1, dataAt);
    entry(277, 3, 1, 1);
    entry(278, 4, 1, height);
    entry(279, 4, 1, std::uint32_t(data.size()));
    put32(b, 0);
    b.insert(b.end(), makeText.begin(), makeText.end());
    b.insert(b.end(), modelText.begin(), modelText.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Writes the 8-bit samples as LibRaw 0.20's loader of compression 262 reads them: strips of 32
// rows, each from its own offset (a big-endian table of them leads the data), each sample a
// Huffman-coded difference from the loader's prediction, alternating between two tables in a
// chessboard.
class Kodak262Writer {
public:
    Bytes data(std::uint32_t dataAt, unsigned width, unsigned height,
               const std::vector<unsigned char>& samples) const
    {
        const unsigned strips = (height + 63) >> 5;  // the loader reads one more than it uses
        std::vector<Bytes> coded;
        for (unsigned top = 0; top < height; top += 32)
            coded.push_back(strip(width, std::min(32u, height - top), &samples[top * width]));
        Bytes out;
        std::uint32_t at = dataAt + 4 * strips;
        for (unsigned s = 0; s < strips; ++s) {
            for (int k = 3; k >= 0; --k)
                out.push_back(static_cast<unsigned char>(at >> (8 * k)));
            at += s < coded.size() ? std::uint32_t(coded[s].size()) : 0;
        }
        for (const Bytes& c : coded)
            out.insert(out.end(), c.begin(), c.end());
        return out;
    }

private:
    // The code of each category (the difference's bit length) as the loader's tables define
    // them: counts of codes per length 1-16, the categories in order.
    static std::vector<std::pair<unsigned, unsigned>> codes(int table)
    {
        static const unsigned char tree[2][16] = {{0, 1, 5, 1, 1, 2}, {0, 3, 1, 1, 1, 1, 1, 2}};
        std::vector<std::pair<unsigned, unsigned>> out(10);  // code, length by category
        unsigned code = 0, category = 0;
        for (unsigned len = 1; len <= 16; ++len) {
            for (unsigned n = 0; n < tree[table][len - 1]; ++n)
                out[category++] = {code++, len};
            code <<= 1;
        }
        return out;
    }

    static Bytes strip(unsigned width, unsigned rows, const unsigned char* samples)
    {
        const auto table =
            std::vector<std::vector<std::pair<unsigned, unsigned>>>{codes(0), codes(1)};
        Bytes out;
        std::uint64_t bits = 0;
        unsigned count = 0;
        auto put = [&](unsigned value, unsigned len) {
            for (unsigned i = len; i-- > 0;) {
                bits = bits << 1 | ((value >> i) & 1);
                if (++count == 8) {
                    out.push_back(static_cast<unsigned char>(bits));
                    bits = count = 0;
                }
            }
        };
        const int w = int(width);
        for (int row = 0, pi = 0; row < int(rows); ++row)
            for (int col = 0; col < w; ++col, ++pi) {
                // The loader's prediction from the samples of the strip before this one.
                const int chess = (row + col) & 1;
                int pi1 = chess ? pi - 2 : pi - w - 1;
                int pi2 = chess ? pi - 2 * w : pi - w + 1;
                if (col <= chess)
                    pi1 = -1;
                if (pi1 < 0)
                    pi1 = pi2;
                if (pi2 < 0)
                    pi2 = pi1;
                if (pi1 < 0 && col > 1)
                    pi1 = pi2 = pi - 2;
                const int pred = pi1 < 0 ? 0 : (samples[pi1] + samples[pi2]) >> 1;
                const int diff = samples[pi] - pred;
                unsigned len = 0;
                while ((std::abs(diff) >> len) != 0)
                    ++len;
                put(table[chess][len].first, table[chess][len].second);
                put(unsigned(diff < 0 ? diff + (1 << len) - 1 : diff), len);
            }
        put(0, 7);
        // The bit reader takes a few bytes ahead of the codes it decodes.
        out.resize(out.size() + 8, 0);
        return out;
    }
};

}  // namespace kodakfiles
