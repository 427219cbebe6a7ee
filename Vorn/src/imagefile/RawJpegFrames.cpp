#include "imagefile/RawJpegFrames.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace rawchecks {

namespace {

const char* const kNotStarted = "does not start a lossless JPEG";

std::string notTaken(const std::string& why)
{
    return "does not start a JPEG the decoder takes: " + why;
}

// The Huffman table the processor's reader decodes with at index i (0-3 DC or lossless tables,
// 16-19 AC tables as 16 + their number): the one defined there, else the nearest one defined
// below; -1 when none is.
int tableTaken(const std::array<bool, 20>& defined, int i)
{
    while (i >= 0 && !defined[std::size_t(i)])
        --i;
    return i;
}

}  // namespace

std::string markerName(unsigned second)
{
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0xFF") + digits[second >> 4 & 15] + digits[second & 15];
}

std::string readLosslessFrame(PieceBytes& tile, LosslessFrame* frame, bool dngData)
{
    unsigned char b[4];
    if (!tile.get(0, 2, b) || b[0] != 0xFF || b[1] != 0xD8)
        return kNotStarted;
    std::vector<unsigned char> segment;
    std::array<bool, 20> defined{};
    int bits = 0;
    unsigned sraw = 0, quantTable = 0, frameComponents = 0;
    std::vector<unsigned> componentIds;  // the frame's, in its order
    // The frame's components sampled other than 1 x 1 (T.81 A.1.1), as the first one found.
    std::string sampling;
    // The quantization table the reader keeps: the last segment's first, read as 16-bit values.
    bool quantGiven = false, quantWide = false, quantZero = false;
    int quantId = -1;
    std::uint64_t at = 2;
    for (int markers = 0;; ++markers) {
        if (markers > 1024 || !tile.get(at, 4, b))
            return kNotStarted;
        const unsigned tag = unsigned(b[0]) << 8 | b[1];
        // T.81 B.1.1.2 lets any marker follow fill bytes of 0xFF; the reader takes the first two
        // bytes as the marker, so the fill byte and the marker become a marker and a length.
        if (tag == 0xFFFF)
            return notTaken("fill bytes before a marker");
        // As the reader takes it: a length below 2 wraps to nearly 64 KiB.
        const std::size_t length = std::uint16_t((unsigned(b[2]) << 8 | b[3]) - 2);
        if (tag <= 0xFF00)
            return kNotStarted;
        // The segments that may come before the scan of such a frame (T.81 B.2.1, B.2.4):
        // the reader would take any other marker for one of a length, or for no frame at all.
        const unsigned m = tag & 0xFF;
        const bool frameHeader = m == 0xC0 || m == 0xC1 || m == 0xC3;
        if (!frameHeader && m != 0xC4 && m != 0xDA && m != 0xDB && m != 0xDD &&
            !(m >= 0xE0 && m <= 0xEF) && m != 0xFE)
            return "holds a JPEG whose marker " + markerName(m) +
                   " stands where a segment of its frame belongs (T.81 B.2.1)";
        if (frameHeader && frame->algo != 0)
            return "holds a JPEG of two frame headers (T.81 B.2.1)";
        at += 4;
        segment.resize(length);
        if (!tile.get(at, length, segment.data()))
            return kNotStarted;
        at += length;
        switch (tag) {
            case 0xFFC3:
            case 0xFFC1:
            case 0xFFC0: {
                if (length < (tag == 0xFFC3 ? 8u : 6u))
                    return kNotStarted;
                // The reader counts a lossless frame's subsampled components as extra ones and
                // keeps that count for a later frame header of another kind.
                if (tag == 0xFFC3)
                    sraw = ((segment[7] >> 4) * (segment[7] & 15) - 1) & 3;
                frame->algo = tag & 0xFF;
                bits = segment[0];
                frame->precision = segment[0];
                frame->high = unsigned(segment[1]) << 8 | segment[2];
                frame->wide = unsigned(segment[3]) << 8 | segment[4];
                frame->clrs = segment[5] + sraw;
                frameComponents = segment[5];
                quantTable = length > 8 ? segment[8] : 0;
                if (length != 6 + 3 * std::size_t(segment[5]))
                    return "holds a JPEG whose frame header is of " + std::to_string(length + 2) +
                           " bytes for " + std::to_string(segment[5]) + " components (T.81 B.2.2)";
                componentIds.clear();
                for (std::size_t c = 0; c < segment[5]; ++c) {
                    const unsigned id = segment[6 + 3 * c];
                    if (std::find(componentIds.begin(), componentIds.end(), id) !=
                        componentIds.end())
                        return "holds a JPEG whose frame names component " + std::to_string(id) +
                               " twice (T.81 B.2.2)";
                    componentIds.push_back(id);
                    if (tag == 0xFFC3 && segment[8 + 3 * c] != 0)
                        return "holds a lossless JPEG whose frame names a quantization table "
                               "(T.81 B.2.2)";
                }
                if (!dngData && length == 9) {
                    if (!tile.get(at, 1, b) || b[0] != 0xFF)
                        return notTaken(
                            "no fill byte follows its frame header of one component, "
                            "where the decoder skips a byte outside DNG data");
                    ++at;
                }
                for (std::size_t c = 0; c < segment[5] && sampling.empty(); ++c)
                    if (segment[7 + 3 * c] != 0x11)
                        sampling = "holds a JPEG whose component " + std::to_string(c + 1) +
                                   " is sampled " + std::to_string(segment[7 + 3 * c] >> 4) +
                                   " x " + std::to_string(segment[7 + 3 * c] & 15) +
                                   ", where the decoder lays out components sampled 1 x 1";
                break;
            }
            case 0xFFC4:
                // Tables one after another, each the class and number byte, 16 counts, then as
                // many codes as the counts add up to (T.81 B.2.4.2); the reader would stop at a
                // class or number out of range and take the rest of the segment for no table.
                for (std::size_t p = 0; p < length;) {
                    if (segment[p] & 0xEC)
                        return "holds a JPEG whose Huffman table segment does not hold whole "
                               "tables (T.81 B.2.4.2)";
                    const unsigned table = segment[p++];
                    if (p + 16 > length)
                        return kNotStarted;
                    std::size_t codes = 0;
                    // T.81 C.2: each length's codes follow those of the lengths before.
                    std::uint32_t room = 2;
                    bool overflow = false;
                    for (int i = 0; i < 16; ++i) {
                        codes += segment[p + std::size_t(i)];
                        overflow = overflow || segment[p + std::size_t(i)] > room;
                        room = (room - std::min<std::uint32_t>(room, segment[p + std::size_t(i)]))
                               << 1;
                    }
                    if (p + 16 + codes > length)
                        return kNotStarted;
                    if (overflow)
                        return "holds a JPEG whose Huffman table " + std::to_string(table & 3) +
                               " defines more codes than its code lengths hold (T.81 C.2)";
                    frame->tables[table].assign(segment.begin() + std::ptrdiff_t(p),
                                                segment.begin() + std::ptrdiff_t(p + 16 + codes));
                    p += 16 + codes;
                    defined[table] = true;
                }
                break;
            case 0xFFDD:
                // As the reader takes it: the first two bytes, whatever the length.
                frame->restart = long(segment.size() > 1 ? segment[0] << 8 | segment[1] : 0);
                if (length != 2)
                    return "holds a JPEG whose restart interval segment is of " +
                           std::to_string(length + 2) + " bytes (T.81 B.2.4.4)";
                break;
            case 0xFFDB:
                // 64 values of two bytes after the precision and number byte.
                quantGiven = true;
                quantWide = length >= 129 && segment[0] >> 4 == 1;
                quantId = length > 0 ? segment[0] & 15 : -1;
                quantZero = false;
                for (std::size_t k = 0; quantWide && k < 64; ++k)
                    quantZero = quantZero || (segment[1 + 2 * k] | segment[2 + 2 * k]) == 0;
                break;
            case 0xFFDA: {
                const std::size_t components = length > 0 ? segment[0] : 0;
                if (length < 4 + 2 * components)
                    return kNotStarted;
                frame->predictor = segment[1 + 2 * components];
                frame->pointTransform = segment[3 + 2 * components] & 15u;
                bits -= int(frame->pointTransform);
                frame->bits = unsigned(std::max(bits, 0));
                frame->scanAt = at;
                if (bits < 1 || bits > 16 || frame->clrs < 1 || frame->clrs > 6 ||
                    frame->high == 0 || frame->wide == 0)
                    return kNotStarted;
                if (!defined[0])
                    return notTaken("the scan uses no table 0");
                if (!sampling.empty())
                    return sampling;
                // T.81 B.2.3: the header's length is that of its components.
                if (length != 4 + 2 * components)
                    return "holds a JPEG whose scan header is of " + std::to_string(length + 2) +
                           " bytes for " + std::to_string(components) + " components (T.81 B.2.3)";
                // The reader decodes every component of the frame from the one scan.
                if (components != frameComponents)
                    return "holds a JPEG whose scan codes " + std::to_string(components) +
                           " of its frame's " + std::to_string(frameComponents) +
                           " components, where the decoder reads all of them from one scan";
                // T.81 B.2.3: the scan names the frame's components, in the frame's order.
                for (std::size_t i = 0; i < components; ++i)
                    if (segment[1 + 2 * i] != componentIds[i])
                        return "holds a JPEG whose scan names component " +
                               std::to_string(segment[1 + 2 * i]) + " where its frame holds " +
                               std::to_string(componentIds[i]) + " (T.81 B.2.3)";
                const unsigned ss = segment[1 + 2 * components], se = segment[2 + 2 * components],
                               ah = segment[3 + 2 * components] >> 4;
                if (frame->algo == 0xC3 && (ss < 1 || ss > 7))
                    return "holds a lossless JPEG of predictor " + std::to_string(ss) +
                           ", which T.81 does not define (H.1.2.1)";
                if (frame->algo == 0xC3 ? se != 0 || ah != 0
                    : frame->algo == 0xC1
                        ? ss != 0 || se != 63 || ah != 0 || frame->pointTransform != 0
                        : false)
                    return "holds a JPEG whose scan header is not that of a sequential scan "
                           "(T.81 B.2.3)";
                // The tables the scan names for its components against those the reader takes:
                // table i for component i (DC and AC table 0 for a DCT frame's one component).
                const std::size_t named =
                    frame->algo == 0xC3 ? std::min<std::size_t>(components, 6) : 1;
                for (std::size_t i = 0; i < named; ++i) {
                    const int dc = segment[2 + 2 * i] >> 4, ac = 16 + (segment[2 + 2 * i] & 15);
                    const int takenDc = tableTaken(defined, int(i));
                    const std::string component = "the scan decodes component " +
                                                  std::to_string(i + 1) + " with Huffman table ";
                    if (dc != takenDc)
                        return notTaken(component + std::to_string(dc) +
                                        ", where the decoder takes table " +
                                        std::to_string(takenDc));
                    if (frame->algo == 0xC3 && ac != 16)
                        return "holds a lossless JPEG whose scan names AC table " +
                               std::to_string(ac - 16) + " (T.81 B.2.3)";
                    if (frame->algo == 0xC1 && ac != tableTaken(defined, 16))
                        return notTaken(component + "AC " + std::to_string(ac - 16) +
                                        ", where the decoder takes AC table 0");
                }
                // T.81 H.1.2.2: the differences of a lossless scan fall in categories 0 to 16.
                for (std::size_t t = 0; frame->algo == 0xC3 && t < 4; ++t)
                    for (std::size_t v = 16; v < frame->tables[t].size(); ++v)
                        if (frame->tables[t][v] > 16)
                            return "holds a JPEG whose Huffman table " + std::to_string(t) +
                                   " codes difference category " +
                                   std::to_string(frame->tables[t][v]) +
                                   ", beyond the 16 of T.81 H.1.2.2";
                if (frame->algo == 0xC1) {
                    if (!quantGiven)
                        return notTaken("the DCT frame has no quantization table");
                    if (!quantWide)
                        return notTaken(
                            "the quantization table is not of 16-bit values, the only kind the "
                            "decoder reads");
                    if (int(quantTable) != quantId)
                        return notTaken("the frame takes quantization table " +
                                        std::to_string(quantTable) +
                                        ", where the decoder takes the last one defined, " +
                                        std::to_string(quantId));
                    if (quantZero)
                        return "holds a JPEG whose quantization table holds a value of 0 (T.81 "
                               "B.2.4.1)";
                }
                return std::string();
            }
        }
    }
}

std::uint64_t endMarkerAt(TiffDirectories& file, std::uint64_t offset, std::uint64_t count,
                          std::uint64_t scanAt)
{
    // Looked through a block at a time: the whole scan once.
    bool afterFf = false;
    for (std::uint64_t at = scanAt; at < count;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(FileBlocks::kLarge, count - at));
        const unsigned char* const block = file.blocks().span(offset + at, n, FileBlocks::kLarge);
        if (!block)
            return kNoEnd;
        if (afterFf && block[0] == 0xD9)
            return at - 1;
        const unsigned char* p = block;
        const unsigned char* const end = block + n;
        while (p < end) {
            p = static_cast<const unsigned char*>(std::memchr(p, 0xFF, std::size_t(end - p)));
            if (!p)
                break;
            if (++p < end && *p == 0xD9)
                return at + std::uint64_t(p - 1 - block);
        }
        afterFf = block[n - 1] == 0xFF;
        at += n;
    }
    return kNoEnd;
}

std::uint64_t codedBitsBetween(const unsigned char* bytes, std::uint64_t from, std::uint64_t to)
{
    std::uint64_t bits = 0;
    for (std::uint64_t at = from; at < to; ++at) {
        // A byte after 0xFF is a stuffed zero or a marker's second byte, no data; 0xFF is data
        // only before a stuffed zero (else a fill byte or a marker, T.81 B.1.1.2).
        if (at > 0 && bytes[at - 1] == 0xFF)
            continue;
        if (bytes[at] != 0xFF || bytes[at + 1] == 0)
            bits += 8;
    }
    return bits;
}

namespace {

// Reads a scan's entropy-coded data (T.81 F.2.2.5): stuffed zeros skipped; a marker ends the
// data. Up to 32 bits are held at a time, so that a code is looked up whole.
class ScanBits {
public:
    ScanBits(const unsigned char* bytes, std::uint64_t at, std::uint64_t end)
        : b_(bytes), at_(at), end_(end)
    {}

    // The next n bits (n at most 16), as far as the data holds them (zeros past its end); held()
    // says how many it holds.
    unsigned peek(unsigned n)
    {
        if (held_ < n)
            fill();
        return unsigned(held_ >= n ? acc_ >> (held_ - n) : acc_ << (n - held_)) & ((1u << n) - 1);
    }
    unsigned held() const { return held_; }
    void skip(unsigned n) { held_ -= n; }
    // The next n bits; false when the data ends before them.
    bool bits(unsigned n, unsigned* out)
    {
        *out = peek(n);
        if (held_ < n)
            return false;
        skip(n);
        return true;
    }
    // The coded bits left before end: those held, and every data byte after them.
    std::uint64_t left() const { return held_ + codedBitsBetween(b_, at_, end_); }

private:
    void fill()
    {
        while (held_ <= 24 && at_ < end_ &&
               !(b_[at_] == 0xFF && (at_ + 1 >= end_ || b_[at_ + 1] != 0))) {
            acc_ = (acc_ << 8 | b_[at_]) & 0xFFFFFFFFFFu;
            at_ += b_[at_] == 0xFF ? 2 : 1;
            held_ += 8;
        }
    }

    const unsigned char* b_;
    std::uint64_t at_, end_;
    std::uint64_t acc_ = 0;
    unsigned held_ = 0;
};

// A Huffman table (16 counts, then the values) decoded as T.81 F.2.2.3 does, code length by
// code length; codes of up to 9 bits through a table of their own.
class HuffmanTable {
public:
    explicit HuffmanTable(const std::vector<unsigned char>& t) : values_(t)
    {
        unsigned code = 0;
        std::size_t k = 16;
        for (unsigned len = 1; len <= 16; ++len) {
            const unsigned n = t.size() >= 16 ? t[len - 1] : 0;
            first_[len] = code;
            index_[len] = k;
            count_[len] = n;
            for (unsigned i = 0; len <= kFast && i < n && k + i < t.size(); ++i)
                for (unsigned j = 0; j < 1u << (kFast - len); ++j) {
                    const unsigned at = (code + i) << (kFast - len) | j;
                    if (at < fast_.size())
                        fast_[at] = std::uint16_t(len << 8 | t[k + i]);
                }
            code = (code + n) << 1;
            k += n;
        }
    }
    // The value of the next code; 0 when the data ends, -1 when the bits are no code.
    int decode(ScanBits& bits, unsigned* value) const
    {
        const unsigned fast = fast_[bits.peek(kFast)];
        if (fast != 0) {
            if (bits.held() < fast >> 8)
                return 0;
            bits.skip(fast >> 8);
            *value = fast & 0xFF;
            return 1;
        }
        const unsigned peeked = bits.peek(16);
        for (unsigned len = kFast + 1; len <= 16; ++len) {
            const unsigned code = peeked >> (16 - len);
            if (code - first_[len] < count_[len]) {
                const std::size_t i = index_[len] + (code - first_[len]);
                if (bits.held() < len)
                    return 0;
                if (i >= values_.size())
                    return -1;
                bits.skip(len);
                *value = values_[i];
                return 1;
            }
        }
        return bits.held() < 16 ? 0 : -1;
    }

private:
    static constexpr unsigned kFast = 9;
    std::vector<unsigned char> values_;
    unsigned first_[17] = {}, count_[17] = {};
    std::size_t index_[17] = {};
    std::array<std::uint16_t, 1u << kFast> fast_{};
};

}  // namespace

std::string dctScanReason(const unsigned char* tile, std::uint64_t end, const LosslessFrame& f)
{
    // The tables the decoder takes: DC table 0, and AC table 0 or the nearest below it.
    int ac = 16;
    while (ac > 0 && f.tables[std::size_t(ac)].empty())
        --ac;
    const HuffmanTable dc(f.tables[0]), acTable(f.tables[std::size_t(ac)]);
    ScanBits bits(tile, f.scanAt, end);
    const std::uint64_t blocks = std::uint64_t(f.high / 8) * (f.wide / 8);
    const std::string ended = "ends before its last line";
    // T.81 F.1.2.1.1, F.1.2.2.1: the categories of DC differences and AC coefficients.
    const unsigned dcMost = f.precision == 8 ? 11 : 15, acMost = f.precision == 8 ? 10 : 14;
    for (std::uint64_t k = 0; k < blocks; ++k) {
        const std::string block =
            " (DCT block " + std::to_string(k + 1) + " of " + std::to_string(blocks) + ")";
        const std::string noCode = "holds a code its Huffman tables do not define" + block;
        unsigned value = 0, extra = 0;
        int got = dc.decode(bits, &value);
        if (got <= 0)
            return got == 0 ? ended : noCode;
        if (value > dcMost)
            return "codes DC difference category " + std::to_string(value) + ", beyond the " +
                   std::to_string(dcMost) + " of " + std::to_string(f.precision) +
                   "-bit samples (T.81 F.1.2.1.1)" + block;
        if (!bits.bits(value, &extra))
            return ended;
        for (unsigned i = 1; i < 64; ++i) {
            got = acTable.decode(bits, &value);
            if (got <= 0)
                return got == 0 ? ended : noCode;
            const unsigned run = value >> 4, size = value & 15;
            if (size == 0 && run == 0)
                break;  // the end of the block
            // Beside the end of the block, only a run of 16 zeros (ZRL) codes no coefficient.
            if (size == 0 && run != 15)
                return "codes AC symbol " + std::to_string(value) +
                       ", which T.81 does not define (F.1.2.2.1)" + block;
            // A run of zeros that reaches the 64th coefficient ends the block, as libjpeg and
            // the decoder take it (cameras write one in place of the end of block).
            if (i + run > 63)
                return "holds a block whose coefficients run past the 64th" + block;
            if (size > acMost)
                return "codes AC category " + std::to_string(size) + ", beyond the " +
                       std::to_string(acMost) + " of " + std::to_string(f.precision) +
                       "-bit samples (T.81 F.1.2.2.1)" + block;
            i += run;
            if (!bits.bits(size, &extra))
                return ended;
        }
    }
    const std::uint64_t left = bits.left();
    if (left >= 8)
        return "ends its last line " + std::to_string(left) + " bits before the end of its scan";
    return std::string();
}

}  // namespace rawchecks
