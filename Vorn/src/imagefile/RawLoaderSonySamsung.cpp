// The values of Sony, Samsung and SMaL raw data that LibRaw 0.20's loaders of them shift by,
// read with or lay samples by, checked before unpacking. The Samsung loaders' bit lengths come
// from the data itself, and do not depend on the samples decoded: a walk over the same bits,
// decoding nothing, finds each before the loader uses it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "imagefile/RawDecoderInternal.h"

namespace {

// The processor's second bit reader (ph1_bits) as the Samsung loaders use it: 32-bit
// little-endian words, taken most significant bit first, a word read only when the bits held
// run short. Reads nothing past the end of the file: there it stops, and the loader's own read
// past the end fails the picture as it does without this walk.
class WordBits {
public:
    explicit WordBits(LibRaw_abstract_datastream& file)
        : file_(file), end_(std::max<INT64>(file.size(), 0))
    {}

    // Starts over at the byte offset at (the reader's reset).
    void start(INT64 at)
    {
        at_ = at;
        held_ = 0;
        bits_ = 0;
    }
    // Where the next word would be read.
    INT64 at() const { return at_; }
    // The next n bits (n at most 32) into *value; false where their word lies past the end.
    // (32 bits read at a word's start are that little-endian word.)
    bool take(unsigned n, unsigned* value)
    {
        *value = 0;
        if (n == 0)
            return true;
        if (bits_ < n) {
            std::uint32_t word = 0;
            if (!nextWord(&word))
                return false;
            held_ = held_ << 32 | word;
            bits_ += 32;
        }
        *value = unsigned(held_ << (64 - bits_) >> (64 - n));
        bits_ -= n;
        return true;
    }
    // Passes over n bits, as many reads of at most 32 would.
    bool skip(unsigned n)
    {
        unsigned v = 0;
        for (; n > 32; n -= 32)
            if (!take(32, &v))
                return false;
        return take(n, &v);
    }
    // The byte at offset at, or -1 outside the file.
    int byteAt(INT64 at)
    {
        const std::vector<unsigned char> b = bytesAt(at, 1);
        return b.empty() ? -1 : b[0];
    }
    // The n bytes from offset at, as many of them as the file holds.
    std::vector<unsigned char> bytesAt(INT64 at, std::uint64_t n)
    {
        std::vector<unsigned char> out;
        if (at < 0 || at >= end_)
            return out;
        out.resize(std::size_t(std::min<std::uint64_t>(n, std::uint64_t(end_ - at))));
        if (file_.seek(at, SEEK_SET) != 0 ||
            file_.read(out.data(), 1, out.size()) != int(out.size()))
            out.clear();
        return out;
    }

private:
    bool nextWord(std::uint32_t* word)
    {
        if (at_ < 0 || at_ + 4 > end_)
            return false;
        // Read a block at a time: a walk of a whole picture's data.
        if (at_ < chunkAt_ || at_ + 4 > chunkAt_ + INT64(chunk_.size())) {
            const INT64 n = std::min<INT64>(kChunk, end_ - at_);
            chunk_.resize(std::size_t(n));
            if (file_.seek(at_, SEEK_SET) != 0 ||
                file_.read(chunk_.data(), 1, chunk_.size()) != int(chunk_.size())) {
                chunk_.clear();
                return false;
            }
            chunkAt_ = at_;
        }
        const unsigned char* p = chunk_.data() + (at_ - chunkAt_);
        *word = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                std::uint32_t(p[3]) << 24;
        at_ += 4;
        return true;
    }

    static constexpr INT64 kChunk = 1 << 16;
    LibRaw_abstract_datastream& file_;
    const INT64 end_;
    INT64 at_ = 0;
    std::uint64_t held_ = 0;
    unsigned bits_ = 0;
    std::vector<unsigned char> chunk_;
    INT64 chunkAt_ = 0;
};

std::string lengthReason(const char* loader, int length, unsigned row, unsigned most)
{
    return "the raw data's line " + std::to_string(row) + " gives a difference " +
           std::to_string(length) + " bits long, which LibRaw 0.20's " + loader +
           " reads and shifts by: it takes lengths of 0 to " + std::to_string(most) + " bits";
}

// samsung_load_raw: each line starts at the offset its entry of the line table gives; every 16
// columns a direction bit and four 2-bit operations that set a length anew (4 bits) or step it
// by one, then 16 differences of those lengths. A length below 0 resets or overruns the bit
// reader, one past 32 shifts past its word.
std::string samsungReason(WordBits& bits, INT64 table, INT64 data, unsigned width, unsigned height)
{
    constexpr int kMost = 32;
    // The line table in one read: as many of its entries as the file holds.
    const std::vector<unsigned char> lines = bits.bytesAt(table, std::uint64_t(height) * 4);
    for (unsigned row = 0; row < height; ++row) {
        if (lines.size() < std::size_t(row) * 4 + 4)
            return std::string();
        const unsigned char* e = &lines[std::size_t(row) * 4];
        bits.start(data + INT64(std::uint32_t(e[0]) | std::uint32_t(e[1]) << 8 |
                                std::uint32_t(e[2]) << 16 | std::uint32_t(e[3]) << 24));
        int len[4];
        std::fill(len, len + 4, row < 2 ? 7 : 4);
        for (unsigned col = 0; col < width; col += 16) {
            unsigned v = 0, op[4];
            if (!bits.take(1, &v))
                return std::string();
            for (unsigned& o : op)
                if (!bits.take(2, &o))
                    return std::string();
            for (int c = 0; c < 4; ++c) {
                if (op[c] == 3) {
                    if (!bits.take(4, &v))
                        return std::string();
                    len[c] = int(v);
                } else if (op[c] == 2) {
                    --len[c];
                } else if (op[c] == 1) {
                    ++len[c];
                }
            }
            // Each length serves four of the group's 16 differences.
            for (const int i : len)
                if (i < 0 || i > kMost)
                    return lengthReason("samsung_load_raw", i, row, kMost);
            for (const int i : len)
                if (!bits.skip(4 * unsigned(i)))
                    return std::string();
        }
    }
    return std::string();
}

// samsung3_load_raw: after an option byte and the first prediction, each line starts at the
// next 16-byte step from the data's offset; every 16 columns optional scale and prediction
// fields, then four lengths, each a step from a length two groups before it (held in 16 bits,
// so a step below 0 wraps) or set anew (4 bits), then 16 differences of those lengths. The
// loader shifts 1 by a length, so one past 31 shifts past an int. A group may keep the lengths
// before it, even the line before's; the first group of the data that keeps them takes lengths
// the loader never set.
std::string samsung3Reason(WordBits& bits, INT64 data, unsigned width, unsigned height)
{
    constexpr unsigned kMost = 31;
    const int opt = bits.byteAt(data + 9);
    if (opt < 0)
        return std::string();
    INT64 at = data + 14;  // past the option byte and the two 16-bit words of the prediction
    std::uint16_t len[4] = {};
    bool lengths = false;  // whether a group has set them
    for (unsigned row = 0; row < height; ++row) {
        at += (data - at) & 15;
        bits.start(at);
        std::uint16_t lent[3][2];
        for (auto& pair : lent)
            pair[0] = pair[1] = row < 2 ? 7 : 4;
        unsigned v = 0;
        for (unsigned tab = 0; tab + 15 < width; tab += 16) {
            if (!(opt & 4) && !(tab & 63)) {
                if (!bits.take(2, &v) || (v == 3 && !bits.take(12, &v)))
                    return std::string();
            }
            if (opt & 2) {
                if (!bits.take(1, &v))
                    return std::string();
            } else {
                if (!bits.take(1, &v) || (v == 0 && !bits.take(3, &v)))
                    return std::string();
            }
            unsigned fresh = 1;
            if (!(opt & 1) && !bits.take(1, &fresh))
                return std::string();
            if ((opt & 1) || !fresh) {
                for (auto& l : len) {
                    if (!bits.take(2, &v))
                        return std::string();
                    l = std::uint16_t(v);
                }
                for (int c = 0; c < 4; ++c) {
                    const int i = ((row & 1) << 1 | (c & 1)) % 3;
                    if (len[c] < 3) {
                        len[c] = std::uint16_t(lent[i][0] - '1' + "120"[len[c]]);
                    } else {
                        if (!bits.take(4, &v))
                            return std::string();
                        len[c] = std::uint16_t(v);
                    }
                    lent[i][0] = lent[i][1];
                    lent[i][1] = len[c];
                }
                lengths = true;
            }
            if (!lengths)
                return "the raw data's line " + std::to_string(row) +
                       " keeps the lengths of differences no group before it set, which LibRaw "
                       "0.20's samsung3_load_raw then reads and shifts by unset";
            // Each length serves four of the group's 16 differences.
            for (const unsigned i : len)
                if (i > kMost)
                    return lengthReason("samsung3_load_raw", i > 0x7fff ? int(i) - 0x10000 : int(i),
                                        row, kMost);
            for (const unsigned i : len)
                if (!bits.skip(4 * i))
                    return std::string();
        }
        at = bits.at();
    }
    return std::string();
}

// smal_v9_load_raw: a table of segments, each the pixel it starts at and the byte its data
// starts at; each is decoded from its first pixel up to the next segment's (the last up to the
// picture's end). Every pixel from the first segment's on falls in one of them, whatever their
// order; the pixels before it in none.
std::string smalV9Reason(WordBits& bits)
{
    unsigned table = 0, first = 0;
    bits.start(67);
    if (!bits.take(32, &table) || bits.byteAt(71) <= 0)
        return std::string();
    bits.start(table);
    if (!bits.take(32, &first) || first == 0)
        return std::string();
    return "the raw data's first segment starts at pixel " + std::to_string(first) +
           ", which LibRaw 0.20's smal_v9_load_raw lays it from: the pixels before it are never "
           "read";
}

}  // namespace

// The family's other loaders need no check here (each bounds what it reads itself, or reads
// by LibRaw's own tables and sizes): sony_load_raw, sony_arw_load_raw, sony_arq_load_raw,
// samsung2_load_raw, smal_v6_load_raw.
std::string RawDecoder::Engine::sonySamsungLoaderReason(std::string_view loader)
{
    const bool arw2 = loader == "sony_arw2_load_raw()";
    const bool samsung = loader == "samsung_load_raw()";
    const bool samsung3 = loader == "samsung3_load_raw()";
    const bool smal = loader == "smal_v9_load_raw()";
    if (!arw2 && !samsung && !samsung3 && !smal)
        return std::string();
    libraw_internal_data_t* in = get_internal_data_pointer();
    LibRaw_abstract_datastream& file = *in->internal_data.input;
    const libraw_image_sizes_t& s = imgdata.sizes;
    const INT64 data = in->unpacker_data.data_offset;
    if (arw2) {
        // Its loop lays a group of 32 columns (16 bytes of the even ones, then 16 of the odd
        // ones) while the group's first column lies more than 30 before the row's end: past the
        // last whole group it lays no column, or, 31 columns short, only the even ones.
        const unsigned whole = s.raw_width & ~31u, rest = s.raw_width - whole;
        const unsigned unread = rest == 31 ? whole + 1 : whole;
        if (rest != 0 && unsigned(s.left_margin) + s.width > unread)
            return "the raw data's width (" + std::to_string(s.raw_width) +
                   " samples) is not a multiple of 32, which LibRaw 0.20's sony_arw2_load_raw "
                   "lays 32 columns at a time: " +
                   (rest == 31 ? "the odd columns " : "columns ") + std::to_string(unread) +
                   " to " + std::to_string(rest == 31 ? s.raw_width - 2 : s.raw_width - 1) +
                   " of its rows would hold no sample of the file";
        // It reads height rows of raw_width bytes from the data's offset and takes a short read
        // as a whole row: the bytes it did not get are the row before's, or the heap's.
        const std::uint64_t bytes = std::uint64_t(s.height) * s.raw_width;
        const INT64 size = std::max<INT64>(file.size(), 0);
        if (data < 0 || data > size || bytes > std::uint64_t(size - data))
            return "the raw data's " + std::to_string(s.height) + " rows of " +
                   std::to_string(s.raw_width) + " bytes from offset " + std::to_string(data) +
                   " run past the end of the file, which LibRaw 0.20's sony_arw2_load_raw "
                   "reads without counting the bytes it got";
        return std::string();
    }
    WordBits bits(file);
    if (samsung)
        return samsungReason(bits, in->unpacker_data.strip_offset, data, s.raw_width, s.raw_height);
    if (samsung3)
        return samsung3Reason(bits, data, s.raw_width, s.raw_height);
    return smalV9Reason(bits);
}

bool RawDecoder::Engine::loadSonyArw2()
{
    // Only the plain decode: the processing options that change its samples stay LibRaw's.
    if (imgdata.params.raw_processing_options & LIBRAW_PROCESSING_SONYARW2_ALLFLAGS)
        return false;
    libraw_internal_data_t& in = *get_internal_data_pointer();
    LibRaw_abstract_datastream& file = *in.internal_data.input;
    const bool little = in.unpacker_data.order == 0x4949;
    auto get = [little](const unsigned char* p, int n) {
        unsigned v = 0;
        for (int i = 0; i < n; ++i)
            v |= unsigned(p[little ? i : n - 1 - i]) << (8 * i);
        return v;
    };
    const int rawWidth = imgdata.sizes.raw_width;
    ushort* const raw = imgdata.rawdata.raw_image;
    const ushort* const curve = imgdata.color.curve;
    // LibRaw's row buffer holds one byte past the row's data. A block's last difference takes 7
    // bits of the two bytes at its bit position, which in a block that names one index for both
    // its max and min is the block's end: at the row's end, the byte past the row's data. In a
    // big-endian file the bits come from the second byte: every row's last block reads the byte
    // past the row's data, and one naming one index the byte after that. LibRaw takes those
    // bytes from whatever the heap held; here they are 0, as in later LibRaw versions' cleared
    // buffer.
    std::vector<unsigned char> data(std::size_t(rawWidth) + 2, 0);
    ushort pix[16];
    for (int row = 0; row < imgdata.sizes.height; ++row) {
        checkCancel();
        file.read(data.data(), 1, std::size_t(rawWidth));
        const unsigned char* dp = data.data();
        for (int col = 0; col < rawWidth - 30; dp += 16) {
            const unsigned val = get(dp, 4);
            const int max = int(0x7ff & val), min = int(0x7ff & val >> 11);
            const int imax = int(0x0f & val >> 22), imin = int(0x0f & val >> 26);
            int sh = 0;
            while (sh < 4 && 0x80 << sh <= max - min)
                ++sh;
            for (int bit = 30, i = 0; i < 16; i++) {
                if (i == imax) {
                    pix[i] = ushort(max);
                } else if (i == imin) {
                    pix[i] = ushort(min);
                } else {
                    pix[i] = ushort(((get(dp + (bit >> 3), 2) >> (bit & 7) & 0x7f) << sh) + min);
                    if (pix[i] > 0x7ff)
                        pix[i] = 0x7ff;
                    bit += 7;
                }
            }
            for (int i = 0; i < 16; i++, col += 2)
                raw[std::size_t(row) * rawWidth + std::size_t(col)] = curve[pix[i] << 1];
            col -= col & 1 ? 1 : 31;
        }
    }
    return true;
}
