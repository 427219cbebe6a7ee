// What a file's raw data holds, checked around the processor's steps: before unpacking, whether
// the strips or tiles the file gives can hold the picture its size needs (the strips and tiles
// of uncompressed DNG data read each from its own offset, the lossless-JPEG tiles of DNG data
// each a whole frame of its tile's size); after unpacking, whether the levels and the samples
// leave a picture at all; after processing, whether the picture holds anything; and why a file
// the processor cannot open is not a raw image.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imagefile/RawDecoderInternal.h"
#include "imagefile/RawFileStream.h"

namespace {

// Whether every sample of the rows [top, top + height) and columns [left, left + width) of a raw
// buffer with channels samples per pixel and pitch bytes per row is zero.
template <class T>
bool allZero(const void* data, std::size_t pitch, unsigned channels, unsigned top, unsigned left,
             unsigned height, unsigned width)
{
    for (std::size_t row = top; row < std::size_t(top) + height; ++row) {
        const T* p = reinterpret_cast<const T*>(static_cast<const char*>(data) + row * pitch) +
                     std::size_t(left) * channels;
        for (std::size_t k = 0; k < std::size_t(width) * channels; ++k)
            if (p[k] != T(0))
                return false;
    }
    return true;
}

// The strips or tiles of one TIFF directory as its tags give them: how many offsets and byte
// counts there are and where their values lie.
struct TiffPieces {
    std::uint64_t width = 0, height = 0;
    bool tiled = false;
    std::uint64_t tileWidth = 0, tileLength = 0;
    std::uint64_t offsetsCount = 0, offsetsAt = 0, firstOffset = 0;
    unsigned offsetsType = 0;
    std::uint64_t countsCount = 0, countsAt = 0;
    unsigned countsType = 0;

    // Where the processor takes the raw data to start: at the array of the tiles' offsets when
    // there are several tiles (it reads them from there), else at the first strip or tile.
    std::uint64_t processorOffset() const
    {
        return tiled && offsetsCount > 1 ? offsetsAt : firstOffset;
    }
};

// Reads the TIFF directories of a file through the decoder's stream: the chain from the header
// and the SubIFDs of each, to a small depth and number, every read checked against the size.
class TiffDirectories {
public:
    explicit TiffDirectories(LibRaw_abstract_datastream& in) : in_(in), size_(in.size()) {}

    // The offset of the first directory as the header gives it; 0 when the file is no TIFF.
    std::uint64_t firstDirectory()
    {
        unsigned char order[2];
        if (!bytes(0, order, 2) || order[0] != order[1] || (order[0] != 'I' && order[0] != 'M'))
            return 0;
        little_ = order[0] == 'I';
        return u32(4);
    }

    std::vector<TiffPieces> read()
    {
        std::vector<TiffPieces> found;
        std::uint64_t next = firstDirectory();
        for (int n = 0; next != 0 && n < 16; ++n)
            next = directory(next, 0, found);
        return found;
    }

    // Value i of a SHORT or LONG field whose values start at at; 0 when unreadable.
    std::uint64_t value(unsigned type, std::uint64_t at, std::uint64_t i)
    {
        return type == 3 ? u16(at + 2 * i) : type == 4 ? u32(at + 4 * i) : 0;
    }

    // The file's size; negative when unknown.
    INT64 size() const { return size_; }

    // Whether the n bytes at at lie inside the file.
    bool inside(std::uint64_t at, std::uint64_t n) const
    {
        return size_ >= 0 && at <= std::uint64_t(size_) && n <= std::uint64_t(size_) - at;
    }

    // Reads the n bytes at at; false when they do not all lie in the file or cannot be read.
    bool bytes(std::uint64_t at, unsigned char* out, std::size_t n)
    {
        if (!inside(at, n))
            return false;
        return in_.seek(INT64(at), SEEK_SET) == 0 && in_.read(out, 1, n) == int(n);
    }

    // The four bytes at at as a number in the byte order given; 0 when unreadable.
    std::uint64_t u32(std::uint64_t at, bool little)
    {
        unsigned char b[4];
        if (!bytes(at, b, 4))
            return 0;
        return little ? b[0] | b[1] << 8 | b[2] << 16 | std::uint64_t(b[3]) << 24
                      : b[3] | b[2] << 8 | b[1] << 16 | std::uint64_t(b[0]) << 24;
    }

private:
    std::uint64_t u16(std::uint64_t at)
    {
        unsigned char b[2];
        if (!bytes(at, b, 2))
            return 0;
        return little_ ? b[0] | b[1] << 8 : b[1] | b[0] << 8;
    }
    std::uint64_t u32(std::uint64_t at) { return u32(at, little_); }

    // Reads the directory at at (and its SubIFDs); returns the offset of the next one.
    std::uint64_t directory(std::uint64_t at, int depth, std::vector<TiffPieces>& found)
    {
        if (++visited_ > 64)
            return 0;
        const std::uint64_t entries = std::min<std::uint64_t>(u16(at), 1024);
        // The entries and the next directory's offset in one read, as far as the file holds
        // them; what lies past its end reads as zeros.
        std::vector<unsigned char> block(std::size_t(12 * entries + 4), 0);
        const std::uint64_t held =
            size_ < 0 || at + 2 >= std::uint64_t(size_)
                ? 0
                : std::min<std::uint64_t>(block.size(), std::uint64_t(size_) - (at + 2));
        if (held > 0 && !bytes(at + 2, block.data(), std::size_t(held)))
            std::fill(block.begin(), block.end(), 0);
        auto field = [&](std::size_t i, int n) {
            std::uint64_t v = 0;
            for (int k = 0; k < n; ++k)
                v |= std::uint64_t(block[i + std::size_t(k)]) << (8 * (little_ ? k : n - 1 - k));
            return v;
        };
        TiffPieces p;
        std::uint64_t subAt = 0, subCount = 0;
        unsigned subType = 0;
        for (std::size_t i = 0; i < entries; ++i) {
            const std::size_t e = 12 * i;
            const unsigned tag = unsigned(field(e, 2)), type = unsigned(field(e + 2, 2));
            const std::uint64_t count = field(e + 4, 4);
            const unsigned width = type == 3 ? 2 : type == 4 || type == 13 ? 4 : 0;
            if (width == 0)
                continue;
            // Values of four bytes or fewer stand in the entry itself.
            const bool inEntry = count * width <= 4;
            const std::uint64_t values = inEntry ? at + 2 + e + 8 : field(e + 8, 4);
            auto first = [&] {
                return inEntry ? field(e + 8, int(width)) : value(type, values, 0);
            };
            switch (tag) {
                case 256:
                    p.width = first();
                    break;
                case 257:
                    p.height = first();
                    break;
                case 322:
                    p.tileWidth = first();
                    break;
                case 323:
                    p.tileLength = first();
                    break;
                case 273:
                case 324:
                    p.tiled = tag == 324;
                    p.offsetsCount = count;
                    p.offsetsAt = values;
                    p.offsetsType = type;
                    p.firstOffset = first();
                    break;
                case 279:
                case 325:
                    p.countsCount = count;
                    p.countsAt = values;
                    p.countsType = type;
                    break;
                case 330:
                    subAt = values;
                    subCount = std::min<std::uint64_t>(count, 16);
                    subType = type == 13 ? 4 : type;
                    break;
            }
        }
        if (p.offsetsCount > 0)
            found.push_back(p);
        const std::uint64_t next = field(std::size_t(12 * entries), 4);
        for (std::uint64_t i = 0; depth < 2 && i < subCount; ++i)
            directory(value(subType, subAt, i), depth + 1, found);
        return next;
    }

    LibRaw_abstract_datastream& in_;
    const INT64 size_;
    bool little_ = true;
    int visited_ = 0;
};

// A strip of raw data: where its bytes lie in the file, how many there are, and where they
// start counted from the first strip's offset when the strips follow one another.
struct Strip {
    std::uint64_t offset = 0, bytes = 0, from = 0;
};

// The file as the processor's loader of uncompressed DNG strips expects it. That loader reads
// row after row from the first strip's offset on, without looking at the strips; here, from
// that offset on, the strips' bytes follow one another in their order and end where the last
// strip does, so each strip is read from its own offset and no byte outside them is read.
// Before that offset the file reads as it is, and so do text reads (the loader makes none).
// Owns the file's stream.
class StripStream : public LibRaw_abstract_datastream {
public:
    // strips: at least one, with from counted up from 0. Takes nothing that can fail, so the
    // file's stream is adopted only once it is certain to be kept.
    StripStream(LibRaw_abstract_datastream* file, std::vector<Strip>&& strips) noexcept
        : strips_(std::move(strips)),
          start_(strips_.front().offset),
          end_(start_ + strips_.back().from + strips_.back().bytes),
          file_(file)
    {}

    int valid() override { return file_->valid(); }
    int read(void* out, size_t size, size_t count) override
    {
        if (size == 0)
            return 0;
        const std::uint64_t wanted = std::uint64_t(size) * count;
        std::uint64_t done = 0, at = 0, n = 0;
        while (done < wanted && place(wanted - done, &at, &n)) {
            if (file_->seek(INT64(at), SEEK_SET) != 0)
                break;
            const int got = file_->read(static_cast<unsigned char*>(out) + done, 1, size_t(n));
            if (got <= 0)
                break;
            done += std::uint64_t(got);
            pos_ += std::uint64_t(got);
            if (std::uint64_t(got) < n)
                break;
        }
        return int(done / size);
    }
    int seek(INT64 offset, int whence) override
    {
        const INT64 from = whence == SEEK_CUR ? INT64(pos_) : whence == SEEK_END ? size() : 0;
        if (from + offset < 0)
            return -1;
        pos_ = std::uint64_t(from + offset);
        return 0;
    }
    INT64 tell() override { return INT64(pos_); }
    INT64 size() override { return file_->size(); }
    int get_char() override
    {
        unsigned char c = 0;
        return read(&c, 1, 1) == 1 ? c : -1;
    }
    char* gets(char* s, int n) override
    {
        file_->seek(INT64(pos_), SEEK_SET);
        char* const line = file_->gets(s, n);
        pos_ = std::uint64_t(file_->tell());
        return line;
    }
    int scanf_one(const char* format, void* value) override
    {
        file_->seek(INT64(pos_), SEEK_SET);
        const int scanned = file_->scanf_one(format, value);
        pos_ = std::uint64_t(file_->tell());
        return scanned;
    }
    int eof() override
    {
        std::uint64_t at = 0, n = 0;
        return !place(1, &at, &n) || at >= std::uint64_t(std::max<INT64>(file_->size(), 0));
    }
    void* make_jas_stream() override { return file_->make_jas_stream(); }
    void buffering_off() override { file_->buffering_off(); }
    int lock() override { return file_->lock(); }
    void unlock() override { file_->unlock(); }
    const char* fname() override { return file_->fname(); }

private:
    // Where the next bytes come from: the file offset at and how many of them (at most wanted)
    // lie there one after another. False past the last strip's end.
    bool place(std::uint64_t wanted, std::uint64_t* at, std::uint64_t* n) const
    {
        if (pos_ < start_) {
            *at = pos_;
            *n = std::min(wanted, start_ - pos_);
            return true;
        }
        if (pos_ >= end_)
            return false;
        const std::uint64_t inside = pos_ - start_;
        const auto strip =
            std::prev(std::upper_bound(strips_.begin(), strips_.end(), inside,
                                       [](std::uint64_t v, const Strip& s) { return v < s.from; }));
        *at = strip->offset + (inside - strip->from);
        *n = std::min(wanted, strip->bytes - (inside - strip->from));
        return true;
    }

    std::vector<Strip> strips_;
    std::uint64_t start_, end_;
    std::uint64_t pos_ = 0;
    std::unique_ptr<LibRaw_abstract_datastream> file_;
};

// The raw image as the processor's loaders of DNG data place it: its size in pixels, the
// samples of a pixel and the bits of a sample, and whether a colour filter covers it.
struct RawLayout {
    std::uint64_t width = 0, height = 0;
    std::uint64_t samples = 1, bits = 0;
    bool filters = false;
};

std::string tileName(std::uint64_t k, std::uint64_t n)
{
    return "tile " + std::to_string(k + 1) + " of " + std::to_string(n) + " of the raw data ";
}

// Why the tiles cannot cover the picture at all, else empty: no size, or too few of them.
std::string tileCountReason(const TiffPieces& d, const RawLayout& raw, std::uint64_t* pieces)
{
    if (d.tileWidth == 0 || d.tileLength == 0)
        return "the raw data's tiles of " + std::to_string(d.tileWidth) + " x " +
               std::to_string(d.tileLength) + " samples hold no sample";
    *pieces = (raw.width + d.tileWidth - 1) / d.tileWidth *
              ((raw.height + d.tileLength - 1) / d.tileLength);
    const std::uint64_t given = std::min(d.offsetsCount, d.countsCount);
    if (given < *pieces)
        return "the raw data holds " + std::to_string(given) + " tiles, too few for " +
               std::to_string(raw.width) + " x " + std::to_string(raw.height) + " samples";
    return std::string();
}

// Why tile k of n, count bytes at offset, does not lie in the file; else empty.
std::string outsideReason(const TiffDirectories& file, std::uint64_t k, std::uint64_t n,
                          std::uint64_t offset, std::uint64_t count)
{
    if (file.inside(offset, count) && (count > 0 || offset < std::uint64_t(file.size())))
        return std::string();
    return tileName(k, n) + "runs past the end of the file (" + std::to_string(count) +
           " bytes at offset " + std::to_string(offset) + ", the file holds " +
           std::to_string(std::max<INT64>(file.size(), 0)) + " bytes)";
}

// Uncompressed tiles: each must hold its rows exactly (each row padded to a whole byte) and lie
// in the file; then their offsets, row of tiles after row of tiles, go to *offsets.
std::string uncompressedTilesReason(TiffDirectories& file, const TiffPieces& d,
                                    const RawLayout& raw, std::vector<std::uint64_t>* offsets)
{
    std::uint64_t pieces = 0;
    const std::string tooFew = tileCountReason(d, raw, &pieces);
    if (!tooFew.empty())
        return tooFew;
    // In 64 bits from 32-bit sizes: a size no count can reach stands as the largest number.
    const std::uint64_t rowSamples = d.tileWidth * raw.samples;
    const std::uint64_t rowBytes = (rowSamples * raw.bits + 7) / 8;
    const std::uint64_t tileBytes = rowBytes == 0 ? 0
                                    : d.tileLength > (std::uint64_t(1) << 40) / rowBytes
                                        ? ~std::uint64_t(0)
                                        : d.tileLength * rowBytes;
    offsets->clear();
    for (std::uint64_t k = 0; k < pieces; ++k) {
        const std::uint64_t offset = file.value(d.offsetsType, d.offsetsAt, k);
        const std::uint64_t count = file.value(d.countsType, d.countsAt, k);
        if (count != tileBytes)
            return tileName(k, pieces) + "holds " + std::to_string(count) + " bytes where " +
                   std::to_string(d.tileLength) + " rows of " + std::to_string(rowSamples) +
                   " samples of " + std::to_string(raw.bits) + " bits take " +
                   std::to_string(tileBytes);
        const std::string outside = outsideReason(file, k, pieces, offset, count);
        if (!outside.empty())
            return outside;
        offsets->push_back(offset);
    }
    return std::string();
}

// The bytes of one tile or strip, read through a small window: the few markers at its start
// cost one read of the file.
class PieceBytes {
public:
    PieceBytes(TiffDirectories& file, std::uint64_t at, std::uint64_t count)
        : file_(file), at_(at), count_(count)
    {}

    // Copies the n bytes from from on (counted in the tile) to out; false past the tile's end.
    bool get(std::uint64_t from, std::size_t n, unsigned char* out)
    {
        if (from > count_ || n > count_ - from)
            return false;
        if (from < windowAt_ || from + n > windowAt_ + window_.size()) {
            if (n > kWindow)
                return file_.bytes(at_ + from, out, n);
            window_.resize(std::size_t(std::min<std::uint64_t>(kWindow, count_ - from)));
            windowAt_ = from;
            if (!file_.bytes(at_ + from, window_.data(), window_.size())) {
                window_.clear();
                return false;
            }
        }
        std::memcpy(out, window_.data() + (from - windowAt_), n);
        return true;
    }

private:
    static constexpr std::size_t kWindow = 512;
    TiffDirectories& file_;
    const std::uint64_t at_, count_;
    std::vector<unsigned char> window_;
    std::uint64_t windowAt_ = 0;
};

// A lossless JPEG's frame as the processor's reader takes it from the markers before the scan.
struct LosslessFrame {
    unsigned algo = 0, bits = 0, high = 0, wide = 0, clrs = 0;
};

// Reads the markers at the start of a tile as the processor's reader does, up to the start of
// the scan. False where that reader would not start, or would take a marker's bytes from
// past the tile's end.
bool readLosslessFrame(PieceBytes& tile, LosslessFrame* frame)
{
    unsigned char b[4];
    if (!tile.get(0, 2, b) || b[0] != 0xFF || b[1] != 0xD8)
        return false;
    std::vector<unsigned char> segment;
    bool firstTable = false;
    int bits = 0;
    std::uint64_t at = 2;
    for (int markers = 0;; ++markers) {
        if (markers > 1024 || !tile.get(at, 4, b))
            return false;
        const unsigned tag = unsigned(b[0]) << 8 | b[1];
        // As the reader takes it: a length below 2 wraps to nearly 64 KiB.
        const std::size_t length = std::uint16_t((unsigned(b[2]) << 8 | b[3]) - 2);
        if (tag <= 0xFF00)
            return false;
        at += 4;
        segment.resize(length);
        if (!tile.get(at, length, segment.data()))
            return false;
        at += length;
        switch (tag) {
            case 0xFFC3:
            case 0xFFC1:
            case 0xFFC0: {
                if (length < (tag == 0xFFC3 ? 8u : 6u))
                    return false;
                const unsigned sampling = tag == 0xFFC3 ? segment[7] : 0x11;
                const unsigned extra = ((sampling >> 4) * (sampling & 15) - 1) & 3;
                frame->algo = tag & 0xFF;
                bits = segment[0];
                frame->high = unsigned(segment[1]) << 8 | segment[2];
                frame->wide = unsigned(segment[3]) << 8 | segment[4];
                frame->clrs = segment[5] + extra;
                break;
            }
            case 0xFFC4:
                // Tables one after another while their class and number are valid: the class
                // and number byte, 16 counts, then as many codes as the counts add up to.
                for (std::size_t p = 0; p < length && !(segment[p] & 0xEC);) {
                    const unsigned table = segment[p++];
                    if (p + 16 > length)
                        return false;
                    std::size_t codes = 0;
                    for (int i = 0; i < 16; ++i)
                        codes += segment[p + std::size_t(i)];
                    p += 16 + codes;
                    if (p > length)
                        return false;
                    firstTable = firstTable || table == 0;
                }
                break;
            case 0xFFDA: {
                const std::size_t components = length > 0 ? segment[0] : 0;
                if (length < 4 + 2 * components)
                    return false;
                bits -= segment[3 + 2 * components] & 15;
                frame->bits = unsigned(std::max(bits, 0));
                return bits >= 1 && bits <= 16 && frame->clrs >= 1 && frame->clrs <= 6 &&
                       frame->high > 0 && frame->wide > 0 && firstTable;
            }
        }
    }
}

// Whether a tile's last bytes hold the end marker of its JPEG: a tile whose end was never
// written (zeros where its data should end) has none.
bool endsLosslessJpeg(TiffDirectories& file, std::uint64_t offset, std::uint64_t count)
{
    constexpr std::size_t kTail = 16;
    unsigned char tail[kTail];
    const std::size_t n = std::size_t(std::min<std::uint64_t>(count, kTail));
    if (!file.bytes(offset + count - n, tail, n))
        return false;
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (tail[i] == 0xFF && tail[i + 1] == 0xD9)
            return true;
    return false;
}

// The pixels the processor's loader of lossless-JPEG DNG data lays from one line of a frame:
// its samples a line with those of every component on a colour-filter sensor (half as many
// pixels of two samples), or twice that where the frame's components make a row of the
// picture, a line it then takes from two.
std::uint64_t pixelsPerLine(const LosslessFrame& f, const RawLayout& raw)
{
    std::uint64_t line = f.wide;
    if (raw.filters)
        line *= f.clrs;
    if (raw.filters && raw.samples == 2)
        line /= 2;
    const bool widened = raw.samples == 1 && f.clrs > 1 && f.clrs * line == raw.width;
    return widened ? line * f.clrs : line;
}

// Lossless-JPEG data in strips, as the processor's loader reads it: one JPEG from the first
// strip, its lines laid one after another across the picture's rows; it reads no other strip.
// A JPEG that starts but holds fewer samples than the picture would leave the rows past them
// empty. (One that does not start leaves the raw data all zero, which is told after unpacking;
// one past the end of the file is cut-short data.)
std::string losslessStripReason(TiffDirectories& file, const TiffPieces& d, const RawLayout& raw)
{
    const std::uint64_t count = file.value(d.countsType, d.countsAt, 0);
    if (!file.inside(d.firstOffset, count))
        return std::string();
    PieceBytes bytes(file, d.firstOffset, count);
    LosslessFrame f;
    if (!readLosslessFrame(bytes, &f) || f.algo != 0xC3)
        return std::string();
    const std::uint64_t pixels = pixelsPerLine(f, raw);
    if (pixels * f.high >= raw.width * raw.height)
        return std::string();
    return std::string("the lossless JPEG of the raw data's ") +
           (d.offsetsCount > 1 ? "first strip" : "strip") + " holds " + std::to_string(pixels) +
           " x " + std::to_string(f.high) + " samples, too few for " + std::to_string(raw.width) +
           " x " + std::to_string(raw.height) + " samples";
}

// Lossless-JPEG tiles, as the processor's loader reads them: the offsets from the array where
// it reads them (one tile: from the directory's entry) and, from each, one lossless JPEG whose
// lines it lays row after row into the tile (wrapping at the picture's width when the tile is
// wider). Each must lie in the file, start and end a lossless JPEG, and hold one line per
// row of its tile, each line a row of the tile's pixels.
std::string losslessTilesReason(TiffDirectories& file, const TiffPieces& d, const RawLayout& raw,
                                std::uint64_t arrayAt, bool little)
{
    std::uint64_t pieces = 0;
    const std::string tooFew = tileCountReason(d, raw, &pieces);
    if (!tooFew.empty())
        return tooFew;
    if (d.tileWidth > raw.width)
        return "the raw data's lossless-JPEG tiles are " + std::to_string(d.tileWidth) +
               " samples wide, more than its rows of " + std::to_string(raw.width);
    const std::string tiles = " where the tiles are " + std::to_string(d.tileWidth) + " x " +
                              std::to_string(d.tileLength);
    for (std::uint64_t k = 0; k < pieces; ++k) {
        const std::uint64_t offset =
            d.offsetsCount > 1 ? file.u32(arrayAt + 4 * k, little) : d.firstOffset;
        const std::uint64_t count = file.value(d.countsType, d.countsAt, k);
        const std::string outside = outsideReason(file, k, pieces, offset, count);
        if (!outside.empty())
            return outside;
        PieceBytes bytes(file, offset, count);
        LosslessFrame f;
        if (!readLosslessFrame(bytes, &f) || f.algo != 0xC3)
            return tileName(k, pieces) + "does not start a lossless JPEG";
        // The pixels the loader lays from one line, and the samples they take of it.
        const std::uint64_t pixels = pixelsPerLine(f, raw);
        if (pixels * raw.samples != std::uint64_t(f.wide) * f.clrs)
            return tileName(k, pieces) + "holds a lossless JPEG of " + std::to_string(f.wide) +
                   " x " + std::to_string(f.high) + " samples of " + std::to_string(f.clrs) +
                   " components, which the decoder cannot lay out as the raw data's pixels";
        if (pixels != d.tileWidth || f.high != d.tileLength)
            return tileName(k, pieces) + "holds a lossless JPEG of " + std::to_string(pixels) +
                   " x " + std::to_string(f.high) + " samples" + tiles;
        if (!endsLosslessJpeg(file, offset, count))
            return tileName(k, pieces) + "lacks the end marker of its lossless JPEG";
    }
    return std::string();
}

}  // namespace

std::string RawDecoder::Engine::rawDataReason()
{
    const libraw_image_sizes_t& sz = imgdata.sizes;
    libraw_internal_data_t* in = get_internal_data_pointer();
    tiles_ = Tiles();

    // The bytes of the raw image's strips or tiles against the least its samples need: every
    // sample uncompressed, or at least one bit per sample of lossless JPEG. The processor keeps
    // a byte count only for one strip or tile (with several it holds the first strip's, or
    // where the tiles' array lies), so otherwise their offsets and byte counts are read from
    // the file's own directory: there must be as many as the size needs, and their bytes must
    // suffice too.
    // The processor's loader of uncompressed DNG data reads strips as rows one after another
    // from the first strip on: there each strip must hold its rows exactly (each row padded to
    // a whole byte, as TIFF stores them), and strips that do not follow one another in the
    // file are put in place for it. That loader reads tiles as rows too: they are checked
    // alike and read in its place, each from its own offset. Its loader of lossless-JPEG DNG
    // data stops without a word at a tile it cannot start and lays whatever frame it finds
    // into the tile: each tile must start, fit and end its tile. Strips or tiles it would read
    // unchecked make the file fail.
    libraw_decoder_info_t decoder{};
    const char* loader =
        imgdata.idata.dng_version != 0 && get_decoder_info(&decoder) == LIBRAW_SUCCESS
            ? decoder.decoder_name
            : nullptr;
    const bool dngLoader = loader && std::strcmp(loader, "packed_dng_load_raw()") == 0;
    const bool losslessLoader = loader && std::strcmp(loader, "lossless_dng_load_raw()") == 0;
    const RawLayout raw{sz.raw_width, sz.raw_height, std::max(in->unpacker_data.tiff_samples, 1u),
                        in->unpacker_data.tiff_bps, imgdata.idata.filters != 0};
    const unsigned count = std::min<unsigned>(in->identify_data.tiff_nifds, LIBRAW_IFD_MAXCOUNT);
    for (unsigned i = 0; i < count; ++i) {
        const tiff_ifd_t& f = tiff_ifd[i];
        if (f.offset != in->unpacker_data.data_offset || f.t_width != sz.raw_width ||
            f.t_height != sz.raw_height || f.bytes < 0)
            continue;
        const std::uint64_t w = sz.raw_width, h = sz.raw_height;
        const std::uint64_t samples = std::uint64_t(std::max(f.samples, 1));
        // Tiles as the processor takes them: several, whose offsets it reads from their array.
        const bool tiled = f.t_tile_width > 0 && f.t_tile_length > 0;
        const std::uint64_t rowsPerStrip =
            !tiled && f.rows_per_strip > 0 ? std::uint64_t(f.rows_per_strip) : h;
        std::uint64_t pieces = 1;
        if (tiled)
            pieces = (w + f.t_tile_width - 1) / f.t_tile_width *
                     ((h + f.t_tile_length - 1) / f.t_tile_length);
        else if (rowsPerStrip > 0)
            pieces = (h + rowsPerStrip - 1) / rowsPerStrip;
        const std::uint64_t bitsPerSample = f.comp == 1   ? std::uint64_t(std::max(f.bps, 0))
                                            : f.comp == 7 ? 1
                                                          : 0;
        const std::uint64_t needed = w * h * samples * bitsPerSample / 8;
        const std::string tooFew =
            ", too few for " + std::to_string(w) + " x " + std::to_string(h) + " samples";
        const bool dngStrips = dngLoader && !tiled;
        const std::string notFound = std::string("the raw data's ") + (tiled ? "tiles" : "strips") +
                                     " are not found in the file's directories";
        // Where the directory is not found: the processor's own byte count, when it holds one
        // for the one strip it reads.
        const bool mustFind = dngLoader || (losslessLoader && tiled);
        const bool ownCount = pieces == 1 && !tiled && f.strip_byte_counts_count == 0 && !mustFind;
        const std::string unlisted =
            mustFind ? notFound
            : ownCount && std::uint64_t(f.bytes) < needed
                ? "the raw data holds " + std::to_string(f.bytes) + " bytes" + tooFew
                : std::string();
        if (!in->internal_data.input)
            return unlisted;
        TiffDirectories file(*in->internal_data.input);
        for (const TiffPieces& d : file.read()) {
            // The directory the processor took the raw image from, by where it starts reading.
            if (d.width != w || d.height != h ||
                INT64(d.processorOffset()) != in->unpacker_data.data_offset)
                continue;
            if (d.tiled && dngLoader) {
                std::vector<std::uint64_t> offsets;
                const std::string reason = uncompressedTilesReason(file, d, raw, &offsets);
                if (reason.empty())
                    tiles_ = Tiles{d.tileWidth, d.tileLength, std::move(offsets)};
                return reason;
            }
            if (d.tiled && losslessLoader)
                return losslessTilesReason(file, d, raw, d.offsetsAt,
                                           in->unpacker_data.order == 0x4949);
            const std::uint64_t given = std::min(d.offsetsCount, d.countsCount);
            if (given < pieces)
                return "the raw data holds " + std::to_string(given) +
                       (tiled ? " tiles" : " strips") + tooFew;
            if (!dngStrips) {
                std::uint64_t total = 0;
                for (std::uint64_t k = 0; k < pieces && total < needed; ++k)
                    total += file.value(d.countsType, d.countsAt, k);
                if (total < needed)
                    return "the raw data holds " + std::to_string(total) + " bytes" + tooFew;
                return losslessLoader ? losslessStripReason(file, d, raw) : std::string();
            }
            const std::uint64_t bits = in->unpacker_data.tiff_bps;
            const std::uint64_t rowSamples = w * std::max(in->unpacker_data.tiff_samples, 1u);
            const std::uint64_t rowBytes = (rowSamples * bits + 7) / 8;
            std::vector<Strip> strips(pieces);
            bool inPlace = true;
            for (std::uint64_t k = 0; k < pieces; ++k) {
                const std::uint64_t rows = std::min(rowsPerStrip, h - k * rowsPerStrip);
                Strip& s = strips[k];
                s.offset = file.value(d.offsetsType, d.offsetsAt, k);
                s.bytes = file.value(d.countsType, d.countsAt, k);
                s.from = k == 0 ? 0 : strips[k - 1].from + strips[k - 1].bytes;
                if (s.bytes != rows * rowBytes)
                    return (pieces == 1 ? std::string("the raw data holds ")
                                        : "strip " + std::to_string(k + 1) + " of " +
                                              std::to_string(pieces) + " of the raw data holds ") +
                           std::to_string(s.bytes) + " bytes where " + std::to_string(rows) +
                           " rows of " + std::to_string(rowSamples) + " samples of " +
                           std::to_string(bits) + " bits take " + std::to_string(rows * rowBytes);
                if (k > 0 && s.offset != strips[k - 1].offset + strips[k - 1].bytes)
                    inPlace = false;
            }
            if (inPlace)
                return std::string();
            // The processor opened the file itself and frees its stream with it: the stream
            // that puts the strips in place takes the file's over and takes its place.
            internal_data_t& data = in->internal_data;
            if (!data.input_internal)
                return "the raw data's strips do not lie one after another in their order";
            auto placed = std::make_unique<StripStream>(data.input, std::move(strips));
            data.input = placed.release();
            return std::string();
        }
        return unlisted;
    }
    return dngLoader ? "the raw data's strips are not found in the file's directories"
                     : std::string();
}

bool RawDecoder::Engine::loadTilesInPlace()
{
    if (tiles_.offsets.empty())
        return false;
    // As the processor's loader: the shot's frame of the file, each sample through the curve,
    // one sample into the raw buffer or all of a pixel's into the four-sample image.
    libraw_internal_data_t& in = *get_internal_data_pointer();
    const unpacker_data_t& u = in.unpacker_data;
    LibRaw_abstract_datastream& file = *in.internal_data.input;
    const libraw_image_sizes_t& sz = imgdata.sizes;
    unsigned& shot = imgdata.params.shot_select;
    struct Restore {
        unsigned& value;
        const unsigned saved;
        ~Restore() { value = saved; }
    } restore{shot, shot};
    shot = u.dng_frames[std::min<unsigned>(shot, LIBRAW_IFD_MAXCOUNT * 2 - 1)] & 0xff;

    // At least one sample a pixel, as the tiles were checked; at most the image's four.
    const std::uint64_t samples = std::max(u.tiff_samples, 1u), bits = u.tiff_bps;
    const std::uint64_t kept = std::min<std::uint64_t>(samples, 4);
    const std::uint64_t rowSamples = tiles_.width * samples;
    const std::size_t rowBytes = std::size_t((rowSamples * bits + 7) / 8);
    // One tile row at a time: its bytes and its samples.
    std::unique_ptr<void, void (*)(void*)> bytesBlock(
        std::malloc(std::max<std::size_t>(rowBytes, 1)), std::free);
    merror(bytesBlock.get(), "packed_dng_load_raw()");
    std::unique_ptr<void, void (*)(void*)> samplesBlock(
        std::malloc(std::size_t(std::max<std::uint64_t>(rowSamples, 1)) * sizeof(ushort)),
        std::free);
    merror(samplesBlock.get(), "packed_dng_load_raw()");
    auto* const bytes = static_cast<unsigned char*>(bytesBlock.get());
    auto* const values = static_cast<ushort*>(samplesBlock.get());
    const bool little = u.order == 0x4949;
    const ushort* const curve = imgdata.color.curve;
    ushort* const rawImage = imgdata.rawdata.raw_image;
    ushort* const image = imgdata.image ? imgdata.image[0] : nullptr;
    if (!rawImage && !image)
        return true;

    const std::uint64_t across = (sz.raw_width + tiles_.width - 1) / tiles_.width;
    for (std::size_t k = 0; k < tiles_.offsets.size(); ++k) {
        checkCancel();
        const std::uint64_t top = k / across * tiles_.length, left = k % across * tiles_.width;
        const std::uint64_t rows = std::min<std::uint64_t>(tiles_.length, sz.raw_height - top);
        const std::uint64_t cols = std::min<std::uint64_t>(tiles_.width, sz.raw_width - left);
        if (file.seek(INT64(tiles_.offsets[k]), SEEK_SET) != 0) {
            derror();
            return true;
        }
        for (std::uint64_t r = 0; r < rows; ++r) {
            if (file.read(bytes, 1, rowBytes) != int(rowBytes)) {
                derror();
                return true;
            }
            if (bits == 16) {
                for (std::uint64_t i = 0; i < rowSamples; ++i)
                    values[i] = little ? ushort(bytes[2 * i] | bytes[2 * i + 1] << 8)
                                       : ushort(bytes[2 * i] << 8 | bytes[2 * i + 1]);
            } else {
                // Bits first to last from the row's first byte on, as the processor's bit
                // reader takes them (which yields nothing for more than 25 bits).
                std::uint64_t buffer = 0;
                unsigned held = 0;
                std::size_t next = 0;
                for (std::uint64_t i = 0; i < rowSamples; ++i) {
                    if (bits == 0 || bits > 25) {
                        values[i] = 0;
                        continue;
                    }
                    while (held < bits && next < rowBytes) {
                        buffer = (buffer << 8 | bytes[next++]) & 0xFFFFFFFFu;
                        held += 8;
                    }
                    values[i] = ushort(buffer >> (held - bits) & ((std::uint64_t(1) << bits) - 1));
                    held -= unsigned(bits);
                }
            }
            const std::uint64_t row = top + r;
            const ushort* p = values;
            for (std::uint64_t c = 0; c < cols; ++c) {
                const std::size_t at = std::size_t(row * sz.raw_width + left + c);
                // Two samples a pixel: the second shot takes the second.
                const ushort* const s = samples == 2 && shot ? p + 1 : p;
                if (rawImage)
                    rawImage[at] = curve[s[0]];
                else
                    for (std::uint64_t j = 0; j < kept; ++j)
                        image[at * 4 + j] = curve[s[j]];
                p += samples;
            }
        }
    }
    return true;
}

std::string RawDecoder::Engine::missingPictureReason()
{
    const libraw_rawdata_t& r = imgdata.rawdata;
    const libraw_image_sizes_t& sz = r.sizes;

    // The levels as the processing will take them (its own adjustment, made on the colour data
    // and then undone): a colour whose black level is at or above the white level keeps no
    // sample once black is taken off.
    {
        const auto saved = std::make_unique<libraw_colordata_t>(imgdata.color);
        adjust_bl();
        const unsigned white =
            imgdata.params.user_sat > 0 ? unsigned(imgdata.params.user_sat) : imgdata.color.maximum;
        const int colours = imgdata.idata.filters ? 4 : std::clamp(imgdata.idata.colors, 1, 4);
        unsigned black = 0;
        for (int c = 0; c < colours; ++c)
            black = std::max(black, imgdata.color.cblack[c]);
        imgdata.color = *saved;
        if (black >= white)
            return "the black level " + std::to_string(black) + " is at or above the white level " +
                   std::to_string(white);
    }

    const unsigned top = std::min<unsigned>(sz.top_margin, sz.raw_height);
    const unsigned left = std::min<unsigned>(sz.left_margin, sz.raw_width);
    const unsigned height = std::min<unsigned>(sz.height, sz.raw_height - top);
    const unsigned width = std::min<unsigned>(sz.width, sz.raw_width - left);
    const std::size_t pitch = sz.raw_pitch;
    bool zero = false;
    if (r.raw_image)
        zero = allZero<ushort>(r.raw_image, pitch, 1, top, left, height, width);
    else if (r.color3_image)
        zero = allZero<ushort>(r.color3_image, pitch, 3, top, left, height, width);
    else if (r.color4_image)
        zero = allZero<ushort>(r.color4_image, pitch, 4, top, left, height, width);
    else if (r.float_image)
        zero = allZero<float>(r.float_image, pitch, 1, top, left, height, width);
    else if (r.float3_image)
        zero = allZero<float>(r.float3_image, pitch, 3, top, left, height, width);
    else if (r.float4_image)
        zero = allZero<float>(r.float4_image, pitch, 4, top, left, height, width);
    return zero ? "the raw data is all zero" : std::string();
}

bool RawDecoder::pictureHoldsNothing() const
{
    const libraw_data_t& d = engine_->imgdata;
    if (!d.image)
        return false;
    // The samples the output writer takes: every channel in document mode on a colour-filter
    // sensor (it delivers their largest), else the output's colours.
    const std::size_t channels = settings.document_mode && d.idata.filters
                                     ? 4
                                     : std::size_t(std::clamp(outputColours(), 1, 4));
    const std::size_t pixels = std::size_t(d.sizes.width) * std::size_t(d.sizes.height);
    for (std::size_t i = 0; i < pixels; ++i)
        for (std::size_t c = 0; c < channels; ++c)
            if (d.image[i][c] != 0)
                return false;
    return true;
}

std::string RawDecoder::undecodableReason(int librawCode) const
{
    // Opened as the processor opens it. An empty file, one shorter than the header the processor
    // reads first (it then reports an input error), a TIFF file whose first directory lies past
    // its end, or any file whose identification asked for bytes past its end, is a file cut
    // short rather than one of an unknown kind or a failed read.
    constexpr INT64 header = 64;
    LibRaw_file_datastream file(path_.c_str());
    if (file.valid()) {
        const INT64 size = file.size();
        if (size == 0)
            return "the file is empty";
        if (size > 0 && size < header && librawCode == LIBRAW_IO_ERROR)
            return "the file holds " + std::to_string(size) + " bytes, too few for a raw image";
        // Only a TIFF header holds the first directory's offset (raw formats of their own may
        // begin with the same byte order marks).
        unsigned char magic[4] = {};
        const bool tiff =
            file.read(magic, 1, 4) == 4 && ((magic[0] == 'I' && magic[2] == 42 && magic[3] == 0) ||
                                            (magic[0] == 'M' && magic[2] == 0 && magic[3] == 42));
        const std::uint64_t first = tiff ? TiffDirectories(file).firstDirectory() : 0;
        if (size > 0 && first >= std::uint64_t(size))
            return "the file holds " + std::to_string(std::uint64_t(size)) +
                   " bytes, too few for its first directory at offset " + std::to_string(first);
    }
    if ((librawCode == LIBRAW_IO_ERROR || librawCode == LIBRAW_FILE_UNSUPPORTED) && fileReads_ &&
        fileReads_->sawTheEnd)
        return "the file ends before its data";
    return libraw_strerror(librawCode);
}
