// The JPEG streams of a DNG's compressed tiles: lossless frames (SOF3) of the shape, precision,
// predictor, point transform and restart interval asked for, and extended sequential DCT frames
// (SOF1) laid over the tile as cameras that write them lay them. Written to the letter of T.81:
// differences modulo 2^16 (H.1.2.1), byte stuffing, the last byte of each entropy-coded segment
// padded with 1-bits (F.1.2.3), restart markers RST0 to RST7 in turn (B.2.1).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "DngWriterParts.h"

namespace Vorn::dngparts {

namespace {

// Bits appended most significant first, with a zero byte stuffed after every 0xFF.
class JpegBits {
public:
    explicit JpegBits(std::vector<unsigned char>& out) : out_(out) {}
    void put(unsigned value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = (byte_ << 1) | ((value >> i) & 1);
            if (++filled_ == 8)
                flush();
        }
    }
    void finish()
    {
        while (filled_ != 0)
            put(1, 1);
    }

private:
    void flush()
    {
        out_.push_back((unsigned char)byte_);
        if (byte_ == 0xFF)
            out_.push_back(0);
        byte_ = 0;
        filled_ = 0;
    }
    std::vector<unsigned char>& out_;
    unsigned byte_ = 0;
    int filled_ = 0;
};

void putMarker(std::vector<unsigned char>& out, unsigned marker,
               std::initializer_list<unsigned> segment)
{
    out.push_back(0xFF);
    out.push_back((unsigned char)marker);
    const unsigned length = unsigned(segment.size()) + 2;
    out.push_back((unsigned char)(length >> 8));
    out.push_back((unsigned char)length);
    for (unsigned b : segment)
        out.push_back((unsigned char)b);
}

void putHuffmanTable(std::vector<unsigned char>& out, unsigned classAndId,
                     const std::array<unsigned, 16>& counts, const std::vector<unsigned>& symbols)
{
    out.push_back((unsigned char)classAndId);
    for (unsigned c : counts)
        out.push_back((unsigned char)c);
    for (unsigned s : symbols)
        out.push_back((unsigned char)s);
}

// A segment of the bytes given after its marker and length.
void putSegment(std::vector<unsigned char>& out, unsigned marker,
                const std::vector<unsigned char>& segment)
{
    out.push_back(0xFF);
    out.push_back((unsigned char)marker);
    const std::size_t length = segment.size() + 2;
    out.push_back((unsigned char)(length >> 8));
    out.push_back((unsigned char)length);
    out.insert(out.end(), segment.begin(), segment.end());
}

// The difference categories 0..16 (T.81 table H.2, F.1), each coded in five bits (its number).
const std::array<unsigned, 16> kCategoryCounts = {0, 0, 0, 0, 17};
const std::vector<unsigned> kCategories = {0, 1,  2,  3,  4,  5,  6,  7, 8,
                                           9, 10, 11, 12, 13, 14, 15, 16};

// The codes of a table of difference categories: the code and its length for each category.
struct CategoryCodes {
    std::array<unsigned, 17> code{}, length{};
};

// The codes a table's counts and values give them (T.81 C.2, C.3).
CategoryCodes codesOf(const std::array<unsigned, 16>& counts, const std::vector<unsigned>& values)
{
    CategoryCodes c;
    unsigned code = 0;
    std::size_t k = 0;
    for (unsigned length = 1; length <= 16; ++length, code <<= 1)
        for (unsigned i = 0; i < counts[length - 1]; ++i, ++k, ++code) {
            c.code[values[k]] = code;
            c.length[values[k]] = length;
        }
    return c;
}

// A value's difference category (T.81 F.1.2.1).
unsigned categoryOf(int diff)
{
    unsigned category = 0;
    while ((std::abs(diff) >> category) != 0)
        ++category;
    return category;
}

// The table T.81 K.2 builds for the categories' frequencies (as encoders that optimize their
// tables build one): code lengths of at most 16 bits, the code of all 1-bits left free.
void optimalTable(const std::array<std::uint64_t, 17>& frequency, std::array<unsigned, 16>* counts,
                  std::vector<unsigned>* values)
{
    std::array<std::uint64_t, 18> freq{};
    std::copy(frequency.begin(), frequency.end(), freq.begin());
    freq[17] = 1;  // the reserved code point (K.2's symbol 256)
    std::array<int, 18> size{}, others{};
    others.fill(-1);
    for (;;) {
        // Figure K.1: the two least frequencies, the larger symbol first on ties.
        int v1 = -1, v2 = -1;
        for (int i = 0; i < 18; ++i)
            if (freq[std::size_t(i)] > 0 &&
                (v1 < 0 || freq[std::size_t(i)] <= freq[std::size_t(v1)]))
                v1 = i;
        for (int i = 0; i < 18; ++i)
            if (freq[std::size_t(i)] > 0 && i != v1 &&
                (v2 < 0 || freq[std::size_t(i)] <= freq[std::size_t(v2)]))
                v2 = i;
        if (v2 < 0)
            break;
        freq[std::size_t(v1)] += freq[std::size_t(v2)];
        freq[std::size_t(v2)] = 0;
        for (++size[std::size_t(v1)]; others[std::size_t(v1)] >= 0; ++size[std::size_t(v1)])
            v1 = others[std::size_t(v1)];
        others[std::size_t(v1)] = v2;
        for (++size[std::size_t(v2)]; others[std::size_t(v2)] >= 0; ++size[std::size_t(v2)])
            v2 = others[std::size_t(v2)];
    }
    std::array<int, 33> bits{};
    for (int s : size)
        if (s > 0)
            ++bits[std::size_t(s)];
    // Figure K.3: no code longer than 16 bits, then the reserved code point removed.
    for (std::size_t i = 32; i > 16; --i)
        while (bits[i] > 0) {
            std::size_t j = i - 2;
            while (bits[j] == 0)
                --j;
            bits[i] -= 2;
            ++bits[i - 1];
            bits[j + 1] += 2;
            --bits[j];
        }
    std::size_t longest = 16;
    while (bits[longest] == 0)
        --longest;
    --bits[longest];
    for (std::size_t i = 0; i < 16; ++i)
        (*counts)[i] = unsigned(bits[i + 1]);
    // Figure K.4: the values by their code length, then by value.
    values->clear();
    for (int length = 1; length <= 32; ++length)
        for (unsigned v = 0; v < 17; ++v)
            if (size[v] == length)
                values->push_back(v);
}

// A difference: its category's code and its additional bits (category 16, a difference of
// 32768, has none).
void putDifference(JpegBits& bits, int diff, const CategoryCodes& codes)
{
    const unsigned category = categoryOf(diff);
    bits.put(codes.code[category], int(codes.length[category]));
    if (category < 16)
        bits.put(unsigned(diff >= 0 ? diff : diff + (1 << category) - 1), int(category));
}

// Ends an entropy-coded segment: its last byte padded with 1-bits, fill bytes (T.81 B.1.1.2),
// then the marker.
void endSegment(JpegBits& bits, std::vector<unsigned char>& out, unsigned marker, unsigned fill)
{
    bits.finish();
    out.insert(out.end(), fill, 0xFF);
    out.push_back(0xFF);
    out.push_back((unsigned char)marker);
}

void putRestartInterval(std::vector<unsigned char>& out, int interval)
{
    if (interval >= 0)
        putMarker(out, 0xDD, {unsigned(interval) >> 8 & 0xFF, unsigned(interval) & 0xFF});
}

// A lossless JPEG of the frame TileJpeg gives.
bool losslessJpegTile(const std::vector<std::uint16_t>& samples, unsigned tileWidth,
                      unsigned tileLength, unsigned insideWidth, unsigned insideLength,
                      const DngInfo::TileJpeg& j, std::vector<unsigned char>* out, std::string* why)
{
    const unsigned comps = std::max(j.components, 1u);
    const unsigned precision = j.precision ? j.precision : 16;
    const unsigned pt = j.pointTransform;
    if (precision < 2 || precision > 16 || pt >= precision) {
        *why = "a lossless frame takes a precision of 2 to 16 bits, above its point transform";
        return false;
    }
    // The samples the frame codes, in order: the tile's rows, or in a tile at the right edge
    // whose frame holds only the columns inside the picture, those columns of each row.
    const bool narrow = j.insideColumnsOnly && insideWidth < tileWidth;
    const unsigned rowWidth = narrow ? insideWidth : tileWidth;
    std::vector<std::uint16_t> source;
    if (narrow) {
        for (unsigned y = 0; y < tileLength; ++y)
            source.insert(source.end(), samples.begin() + std::ptrdiff_t(y) * tileWidth,
                          samples.begin() + std::ptrdiff_t(y) * tileWidth + rowWidth);
    } else {
        source = samples;
    }
    unsigned wide = j.frameWidth ? j.frameWidth : tileWidth;
    if (narrow)
        wide = unsigned((std::uint64_t(wide) * insideWidth + tileWidth - 1) / tileWidth);
    unsigned high = j.frameLength ? j.frameLength : tileLength;
    // In the bottom row of tiles, as many lines as the rows inside the picture take.
    if (j.insideRowsOnly && insideLength < tileLength)
        high = unsigned((std::uint64_t(insideLength) * rowWidth + std::uint64_t(wide) * comps - 1) /
                        (std::uint64_t(wide) * comps));
    // The frame's sample at line y, column x of component c: the source's samples in order,
    // the last repeated past their end; coded shifted right by the point transform.
    auto sample = [&](std::uint64_t y, std::uint64_t x, unsigned c) -> int {
        const std::uint64_t i = (y * wide + x) * comps + c;
        return source[std::size_t(std::min<std::uint64_t>(i, source.size() - 1))] >> pt;
    };
    for (std::uint64_t i = 0; i < std::uint64_t(wide) * high * comps && i < source.size(); ++i)
        if (source[std::size_t(i)] >> precision != 0) {
            *why = "a sample does not fit the frame's precision of " + std::to_string(precision) +
                   " bits";
            return false;
        }

    // The differences in the scan's order (T.81 H.1.2.1): the MCUs line after line, each a
    // sample of every component; modulo 2^16, from -32767 to 32768 (category 16 alone).
    const std::uint64_t interval = j.restartInterval > 0 ? unsigned(j.restartInterval) : 0;
    std::vector<int> diffs;
    diffs.reserve(std::size_t(wide) * high * comps);
    std::array<std::uint64_t, 17> frequency{};
    // The line where the current restart interval began, and its first column: from there
    // to the line's end the one-dimensional predictor applies.
    std::uint64_t startLine = 0, startColumn = 0;
    for (std::uint64_t y = 0; y < high; ++y)
        for (std::uint64_t x = 0; x < wide; ++x) {
            if (interval && (y * wide + x) % interval == 0) {
                startLine = y;
                startColumn = x;
            }
            for (unsigned c = 0; c < comps; ++c) {
                int predicted = 0;
                if (y == startLine && x == startColumn)
                    predicted = 1 << (precision - pt - 1);
                else if (y == startLine)
                    predicted = sample(y, x - 1, c);
                else if (x == 0)
                    predicted = sample(y - 1, 0, c);
                else {
                    const int ra = sample(y, x - 1, c), rb = sample(y - 1, x, c),
                              rc = sample(y - 1, x - 1, c);
                    const int predictions[] = {0,
                                               ra,
                                               rb,
                                               rc,
                                               ra + rb - rc,
                                               ra + ((rb - rc) >> 1),
                                               rb + ((ra - rc) >> 1),
                                               (ra + rb) / 2};
                    predicted = predictions[std::min(j.predictor, 7u)];
                }
                int diff = (sample(y, x, c) - predicted) & 0xFFFF;
                if (diff > 32768)
                    diff -= 65536;
                diffs.push_back(diff);
                ++frequency[categoryOf(diff)];
            }
        }
    std::array<unsigned, 16> counts = kCategoryCounts;
    std::vector<unsigned> values = kCategories;
    if (j.optimalHuffman)
        optimalTable(frequency, &counts, &values);
    const CategoryCodes codes = codesOf(counts, values);

    out->assign({0xFF, 0xD8});
    std::vector<unsigned char> table;
    putHuffmanTable(table, 0x00, counts, values);
    putSegment(*out, 0xC4, table);
    putRestartInterval(*out, j.restartInterval);
    std::vector<unsigned char> frame = {(unsigned char)precision, (unsigned char)(high >> 8),
                                        (unsigned char)high,      (unsigned char)(wide >> 8),
                                        (unsigned char)wide,      (unsigned char)comps};
    std::vector<unsigned char> scan = {(unsigned char)comps};
    for (unsigned c = 0; c < comps; ++c) {
        frame.insert(frame.end(), {(unsigned char)c, 0x11, 0});
        scan.insert(scan.end(), {(unsigned char)c, 0x00});
    }
    scan.insert(scan.end(), {(unsigned char)j.predictor, 0, (unsigned char)pt});
    putSegment(*out, 0xC3, frame);
    putSegment(*out, 0xDA, scan);
    JpegBits bits(*out);
    unsigned restarts = 0;
    for (std::size_t i = 0; i < diffs.size(); ++i) {
        const std::uint64_t mcu = i / comps;
        if (interval && i % comps == 0 && mcu > 0 && mcu % interval == 0)
            endSegment(bits, *out, 0xD0 + restarts++ % 8, j.fillBytes);
        putDifference(bits, diffs[i], codes);
    }
    endSegment(bits, *out, 0xD9, j.fillBytes);
    return true;
}

// An extended sequential DCT frame (SOF1, one component) of twice the tile's width and half its
// length laid over the tile as TileJpeg says; every coefficient quantized by 8. The DC table
// codes the categories in five bits, the AC table every run and size in eight.
void dctJpegTile(const std::vector<std::uint16_t>& samples, unsigned tileWidth, unsigned tileLength,
                 const DngInfo::TileJpeg& j, std::vector<unsigned char>* out)
{
    constexpr int kQuant = 8;
    static const unsigned char zigzag[64] = {
        0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
        41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
        30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    const unsigned wide = j.frameWidth ? j.frameWidth : 2 * tileWidth;
    const unsigned high = j.frameLength ? j.frameLength : tileLength / 2;
    const unsigned precision = j.precision ? j.precision : 12;
    out->assign({0xFF, 0xD8});
    // The DC table, defined again as often as asked, in segments that fit their length.
    std::vector<unsigned char> dc;
    putHuffmanTable(dc, 0x00, kCategoryCounts, kCategories);
    for (unsigned left = j.dctHuffmanRedefinitions; left > 0;) {
        const unsigned n = std::min(left, 1900u);
        std::vector<unsigned char> tables;
        for (unsigned i = 0; i < n; ++i)
            tables.insert(tables.end(), dc.begin(), dc.end());
        putSegment(*out, 0xC4, tables);
        left -= n;
    }
    std::vector<unsigned> acSymbols = {0x00, 0xF0};
    for (unsigned run = 0; run < 16; ++run)
        for (unsigned size = 1; size < 16; ++size)
            acSymbols.push_back(run << 4 | size);
    std::array<unsigned, 16> acCounts{};
    acCounts[7] = unsigned(acSymbols.size());
    std::vector<unsigned char> tables = dc;
    putHuffmanTable(tables, 0x10, acCounts, acSymbols);
    putSegment(*out, 0xC4, tables);
    // T.81 B.2.4.1: 8-bit samples take a table of 8-bit values, 12-bit ones either kind.
    const bool wideValues = j.quantPrecision < 0 ? precision != 8 : j.quantPrecision == 1;
    std::vector<unsigned char> quant = {(unsigned char)(wideValues ? 0x10 : 0x00)};
    for (int i = 0; i < 64; ++i) {
        if (wideValues)
            quant.push_back(0);
        quant.push_back(kQuant);
    }
    putSegment(*out, 0xDB, quant);
    putRestartInterval(*out, j.restartInterval);
    putSegment(*out, 0xC1,
               {(unsigned char)precision, (unsigned char)(high >> 8), (unsigned char)high,
                (unsigned char)(wide >> 8), (unsigned char)wide, 1, 1, 0x11, 0});
    putSegment(*out, 0xDA, {1, 1, 0x00, 0, 63, 0});
    JpegBits bits(*out);
    const CategoryCodes fixedCodes = codesOf(kCategoryCounts, kCategories);
    auto sample = [&](std::uint64_t row, std::uint64_t col) -> double {
        return samples[std::size_t(std::min<std::uint64_t>(row, tileLength - 1) * tileWidth +
                                   std::min<std::uint64_t>(col, tileWidth - 1))];
    };
    const double pi = std::acos(-1.0);
    // The DC prediction starts (and restarts) at the level shift of the samples (T.81 A.3.1).
    const int levelShift = (1 << (precision - 1)) * 8 / kQuant;
    int previousDc = levelShift;
    const unsigned interval = j.restartInterval > 0 ? unsigned(j.restartInterval) : 0;
    unsigned block = 0, restarts = 0;
    for (unsigned jrow = 0; jrow + 7 < high; jrow += 8)
        for (unsigned jcol = 0; jcol + 7 < wide; jcol += 8, ++block) {
            if (interval && block > 0 && block % interval == 0) {
                endSegment(bits, *out, 0xD0 + restarts++ % 8, j.fillBytes);
                previousDc = levelShift;
            }
            // The block's rows lie two apart: over even rows for the first tile width of the
            // line, over the odd rows below for the rest.
            const std::uint64_t top = jcol / tileWidth + std::uint64_t(jrow) * 2,
                                left = jcol % tileWidth;
            int coefficients[64];
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    double sum = 0;
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x)
                            sum += sample(top + 2 * std::uint64_t(y), left + std::uint64_t(x)) *
                                   std::cos((2 * x + 1) * u * pi / 16) *
                                   std::cos((2 * y + 1) * v * pi / 16);
                    const double cu = u ? 1 : std::sqrt(0.5), cv = v ? 1 : std::sqrt(0.5);
                    coefficients[v * 8 + u] =
                        int(std::lround(std::clamp(sum * cu * cv / 4 / kQuant, -32767.0, 32767.0)));
                }
            if (j.dctRunPastTheBlock && block == 0)
                coefficients[zigzag[63]] = 0;
            putDifference(bits, coefficients[0] - previousDc, fixedCodes);
            previousDc = coefficients[0];
            unsigned run = 0;
            int last = 0;  // the last coefficient coded
            for (int k = 1; k < 64; ++k) {
                const int c = coefficients[zigzag[k]];
                if (c == 0) {
                    ++run;
                    continue;
                }
                for (; run > 15; run -= 16)
                    bits.put(1, 8);  // ZRL, the second symbol
                int size = 0;
                while ((std::abs(c) >> size) != 0)
                    ++size;
                bits.put(unsigned(2 + run * 15 + unsigned(size) - 1), 8);
                bits.put(unsigned(c >= 0 ? c : c + (1 << size) - 1), size);
                run = 0;
                last = k;
            }
            if (j.dctRunPastTheBlock && block == 0) {
                // Runs of 16 zeros while they fit, then a run that puts a 1 just past the 64th
                // coefficient (the last one made 0 for it).
                unsigned next = unsigned(last) + 1;
                for (; next + 15 <= 63; next += 16)
                    bits.put(1, 8);  // ZRL
                bits.put(2 + (64 - next) * 15, 8);
                bits.put(1, 1);
            } else if (run > 0) {
                bits.put(0, 8);  // EOB
            }
        }
    endSegment(bits, *out, 0xD9, j.fillBytes);
}

}  // namespace

bool jpegTile(const std::vector<std::uint16_t>& samples, unsigned tileWidth, unsigned tileLength,
              unsigned insideWidth, unsigned insideLength, const DngInfo::TileJpeg& j,
              std::vector<unsigned char>* out, std::string* why)
{
    if (!j.dct)
        return losslessJpegTile(samples, tileWidth, tileLength, insideWidth, insideLength, j, out,
                                why);
    dctJpegTile(samples, tileWidth, tileLength, j, out);
    return true;
}

}  // namespace Vorn::dngparts
