// What a file's raw data holds, checked around the processor's steps: before unpacking, whether
// the strips or tiles the file gives can hold the picture its size needs (the strips of
// uncompressed DNG data read each from its own offset); after unpacking, whether the levels and
// the samples leave a picture at all; after processing, whether the picture holds anything; and
// why a file the processor cannot open is not a raw image.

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
    std::uint64_t offsetsCount = 0, offsetsAt = 0, firstOffset = 0;
    unsigned offsetsType = 0;
    std::uint64_t countsCount = 0, countsAt = 0;
    unsigned countsType = 0;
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

private:
    bool bytes(std::uint64_t at, unsigned char* out, std::size_t n)
    {
        if (size_ < 0 || at > std::uint64_t(size_) || n > std::uint64_t(size_) - at)
            return false;
        return in_.seek(INT64(at), SEEK_SET) == 0 && in_.read(out, 1, n) == int(n);
    }
    std::uint64_t u16(std::uint64_t at)
    {
        unsigned char b[2];
        if (!bytes(at, b, 2))
            return 0;
        return little_ ? b[0] | b[1] << 8 : b[1] | b[0] << 8;
    }
    std::uint64_t u32(std::uint64_t at)
    {
        const std::uint64_t lo = u16(at + (little_ ? 0 : 2)), hi = u16(at + (little_ ? 2 : 0));
        return lo | hi << 16;
    }

    // Reads the directory at at (and its SubIFDs); returns the offset of the next one.
    std::uint64_t directory(std::uint64_t at, int depth, std::vector<TiffPieces>& found)
    {
        if (++visited_ > 64)
            return 0;
        const std::uint64_t entries = std::min<std::uint64_t>(u16(at), 1024);
        TiffPieces p;
        std::uint64_t subAt = 0, subCount = 0;
        unsigned subType = 0;
        for (std::uint64_t i = 0; i < entries; ++i) {
            const std::uint64_t e = at + 2 + 12 * i;
            const unsigned tag = unsigned(u16(e)), type = unsigned(u16(e + 2));
            const std::uint64_t count = u32(e + 4);
            const unsigned width = type == 3 ? 2 : type == 4 || type == 13 ? 4 : 0;
            if (width == 0)
                continue;
            // Values of four bytes or fewer stand in the entry itself.
            const std::uint64_t values = count * width <= 4 ? e + 8 : u32(e + 8);
            switch (tag) {
                case 256:
                    p.width = value(type, values, 0);
                    break;
                case 257:
                    p.height = value(type, values, 0);
                    break;
                case 273:
                case 324:
                    p.tiled = tag == 324;
                    p.offsetsCount = count;
                    p.offsetsAt = values;
                    p.offsetsType = type;
                    p.firstOffset = value(type, values, 0);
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
        const std::uint64_t next = u32(at + 2 + 12 * entries);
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

}  // namespace

std::string RawDecoder::Engine::rawDataReason()
{
    const libraw_image_sizes_t& sz = imgdata.sizes;
    libraw_internal_data_t* in = get_internal_data_pointer();

    // The bytes of the raw image's strips or tiles against the least its samples need: every
    // sample uncompressed, or at least one bit per sample of lossless JPEG. With several strips
    // or tiles the processor keeps no reliable total, so their offsets and byte counts are read
    // from the file's own directory: there must be as many as the size needs, and their bytes
    // must suffice too.
    // The processor's loader of uncompressed DNG data reads strips as rows one after another
    // from the first strip on: there each strip must hold its rows exactly (each row padded to
    // a whole byte, as TIFF stores them), and strips that do not follow one another in the
    // file are put in place for it. Strips it would read unchecked make the file fail.
    libraw_decoder_info_t decoder{};
    const bool dngLoader = imgdata.idata.dng_version != 0 &&
                           get_decoder_info(&decoder) == LIBRAW_SUCCESS && decoder.decoder_name &&
                           std::strcmp(decoder.decoder_name, "packed_dng_load_raw()") == 0;
    const std::string notFound = "the raw data's strips are not found in the file's directories";
    const unsigned count = std::min<unsigned>(in->identify_data.tiff_nifds, LIBRAW_IFD_MAXCOUNT);
    for (unsigned i = 0; i < count; ++i) {
        const tiff_ifd_t& f = tiff_ifd[i];
        if (f.offset != in->unpacker_data.data_offset || f.t_width != sz.raw_width ||
            f.t_height != sz.raw_height || f.bytes < 0)
            continue;
        const std::uint64_t w = sz.raw_width, h = sz.raw_height;
        const std::uint64_t samples = std::uint64_t(std::max(f.samples, 1));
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
        if (pieces == 1 && !dngStrips) {
            if (std::uint64_t(f.bytes) < needed)
                return "the raw data holds " + std::to_string(std::uint64_t(f.bytes)) + " bytes" +
                       tooFew;
            return std::string();
        }
        if (!in->internal_data.input)
            return dngStrips ? notFound : std::string();
        TiffDirectories file(*in->internal_data.input);
        for (const TiffPieces& d : file.read()) {
            // The directory the processor took the raw image from: tiles by where their offsets
            // lie, strips by the first of them.
            if (d.tiled != tiled || d.width != w || d.height != h ||
                INT64(tiled ? d.offsetsAt : d.firstOffset) != in->unpacker_data.data_offset)
                continue;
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
                return std::string();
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
        return dngStrips ? notFound : std::string();
    }
    return dngLoader ? notFound : std::string();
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
