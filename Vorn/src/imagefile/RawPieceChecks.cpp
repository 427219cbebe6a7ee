// The strips and tiles of a raw file's data, checked before unpacking: whether the strips or
// tiles the file gives can hold the picture its size needs (the strips and tiles of uncompressed
// DNG data read each from its own offset, the lossless-JPEG tiles of DNG data each a whole frame
// of its tile's size); and the loader of uncompressed DNG tiles, each read from its own offset.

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
#include "imagefile/RawJpegFrames.h"
#include "imagefile/RawPieceLayout.h"
#include "imagefile/RawTiffDirectories.h"

using namespace rawchecks;

namespace {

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

// Whether an uncompressed strip or tile of count bytes holds its rows, which take need bytes
// (TIFF 6.0), padded by less than a row of rowBytes: TIFF lets a writer pad a strip or tile, but
// a surplus of a row or more means its tags describe other rows than its data (another
// BitsPerSample, say), which would be decoded as noise.
bool holdsItsRows(std::uint64_t count, std::uint64_t need, std::uint64_t rowBytes)
{
    return count >= need && count - need < rowBytes;
}

// Uncompressed tiles: each must hold its rows (each row padded to a whole byte, TIFF 6.0
// section 15), padded by less than a row (not read), and lie in the file; then their offsets,
// row of tiles after row of tiles, go to *offsets.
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
    // Each array in one read.
    const std::vector<std::uint64_t> given = file.values(d.offsetsType, d.offsetsAt, pieces);
    const std::vector<std::uint64_t> counts = file.values(d.countsType, d.countsAt, pieces);
    for (std::uint64_t k = 0; k < pieces; ++k) {
        const std::uint64_t offset = TiffDirectories::at(given, k);
        const std::uint64_t count = TiffDirectories::at(counts, k);
        if (!holdsItsRows(count, tileBytes, rowBytes))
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

// Why the processor cannot find the strips of a directory of the picture's size whose
// StripOffsets are SHORT values, else empty: TIFF 6.0 lets them be SHORT or LONG, but the
// processor reads them as LONG values (LibRaw 0.20), so it takes its data from another place
// than the file gives (its first offset is where it starts reading).
std::string shortStripOffsetsReason(TiffDirectories& file, std::uint64_t width,
                                    std::uint64_t height, INT64 dataOffset, bool little)
{
    for (const TiffPieces& d : file.read())
        if (!d.tiled && d.offsetsType == 3 && d.width == width && d.height == height &&
            d.firstOffset != std::uint64_t(dataOffset) &&
            file.u32(d.offsetsAt, little) == std::uint64_t(dataOffset))
            return "the raw data's StripOffsets are SHORT values, which the decoder reads as "
                   "LONG ones";
    return std::string();
}

}  // namespace

std::string RawDecoder::Engine::rawDataReason()
{
    const libraw_image_sizes_t& sz = imgdata.sizes;
    libraw_internal_data_t* in = get_internal_data_pointer();
    tiles_ = Tiles();
    jpegTiles_ = JpegTiles();

    // The bytes of the raw image's strips or tiles against the least its samples need: every
    // sample uncompressed (TIFF 6.0), or at least one bit per sample of lossless JPEG (T.81:
    // every Huffman code, one per sample, takes a bit or more). The processor keeps
    // a byte count only for one strip or tile (with several it holds the first strip's, or
    // where the tiles' array lies), so otherwise their offsets and byte counts are read from
    // the file's own directory: there must be as many as the size needs, and their bytes must
    // suffice too.
    // The processor's loader of uncompressed DNG data reads strips as rows one after another
    // from the first strip on: there each strip must hold its rows (each row padded to a whole
    // byte, as TIFF stores them), and strips that do not follow one another in the file are put
    // in place for it; where that cannot be done (a stream not its own) the file fails as
    // LibRaw's limit. That loader reads tiles as rows too: they are checked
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
    const bool lossyLoader = loader && std::strcmp(loader, "lossy_dng_load_raw()") == 0;
    // One bit a sample holds for lossless JPEG only: a DCT block may be coded in a few bits (the
    // DC120's JPEG, compression 7 outside DNG data, is lossy).
    const bool lossyJpeg =
        lossyLoader || (get_decoder_info(&decoder) == LIBRAW_SUCCESS && decoder.decoder_name &&
                        std::strcmp(decoder.decoder_name, "kodak_jpeg_load_raw()") == 0);
    const RawLayout raw{sz.raw_width, sz.raw_height, std::max(in->unpacker_data.tiff_samples, 1u),
                        in->unpacker_data.tiff_bps, imgdata.idata.filters != 0};
    const unsigned count = std::min<unsigned>(in->identify_data.tiff_nifds, LIBRAW_IFD_MAXCOUNT);
    for (unsigned i = 0; i < count; ++i) {
        const tiff_ifd_t& f = tiff_ifd[i];
        if (f.offset != in->unpacker_data.data_offset || f.t_width != sz.raw_width ||
            f.t_height != sz.raw_height)
            continue;
        // The processor keeps the byte count in an int; TIFF 6.0 stores it as an unsigned
        // LONG, so a count of 2^31 or more is that many bytes, not a negative number.
        const std::uint64_t ownBytes = std::uint32_t(f.bytes);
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
        const std::uint64_t bitsPerSample = f.comp == 1 ? std::uint64_t(std::max(f.bps, 0))
                                            : f.comp == 7 && !lossyJpeg ? 1
                                                                        : 0;
        const std::uint64_t needed = w * h * samples * bitsPerSample / 8;
        const std::string tooFew =
            ", too few for " + std::to_string(w) + " x " + std::to_string(h) + " samples";
        const bool dngStrips = dngLoader && !tiled;
        const std::string notFound = std::string("the raw data's ") + (tiled ? "tiles" : "strips") +
                                     " are not found in the file's directories";
        // Where the directory is not found: the processor's own byte count, when it holds one
        // for the one strip it reads.
        const bool mustFind = dngLoader || ((losslessLoader || lossyLoader) && tiled);
        const bool ownCount = pieces == 1 && !tiled && f.strip_byte_counts_count == 0 && !mustFind;
        const std::string unlisted =
            mustFind ? notFound
            : ownCount && ownBytes < needed
                ? "the raw data holds " + std::to_string(ownBytes) + " bytes" + tooFew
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
            const bool little = in->unpacker_data.order == 0x4949;
            if (d.tiled && losslessLoader) {
                JpegTiles found;
                const std::string reason = losslessTilesReason(file, d, raw, little, &found);
                if (reason.empty())
                    jpegTiles_ = std::move(found);
                return reason;
            }
            if (d.tiled && lossyLoader)
                return lossyTilesReason(file, d, raw, little);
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
                // TIFF 6.0 asks a strip to hold its rows; bytes past them are not read, so the
                // loader's rows run on into the next strip only where it lies right after them.
                if (!holdsItsRows(s.bytes, rows * rowBytes, rowBytes))
                    return (pieces == 1 ? std::string("the raw data holds ")
                                        : "strip " + std::to_string(k + 1) + " of " +
                                              std::to_string(pieces) + " of the raw data holds ") +
                           std::to_string(s.bytes) + " bytes where " + std::to_string(rows) +
                           " rows of " + std::to_string(rowSamples) + " samples of " +
                           std::to_string(bits) + " bits take " + std::to_string(rows * rowBytes);
                s.bytes = rows * rowBytes;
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
        const std::string misread = shortStripOffsetsReason(
            file, w, h, in->unpacker_data.data_offset, in->unpacker_data.order == 0x4949);
        return misread.empty() ? unlisted : misread;
    }
    if (dngLoader && in->internal_data.input) {
        TiffDirectories file(*in->internal_data.input);
        const std::string misread = shortStripOffsetsReason(file, sz.raw_width, sz.raw_height,
                                                            in->unpacker_data.data_offset,
                                                            in->unpacker_data.order == 0x4949);
        if (!misread.empty())
            return misread;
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
    const DngShot shot(*this);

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
                const ushort* const s = samples == 2 && shot.frame() ? p + 1 : p;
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

std::string RawDecoder::Engine::jpegStripReason()
{
    jpegStripChecked_ = false;
    libraw_internal_data_t* in = get_internal_data_pointer();
    libraw_decoder_info_t decoder{};
    const char* loader = imgdata.idata.dng_version == 0 &&
                                 get_decoder_info(&decoder) == LIBRAW_SUCCESS &&
                                 decoder.decoder_name
                             ? decoder.decoder_name
                             : "";
    // The sRAW loader indexes the picture by its frame's width and components and by the slice
    // tag without looking at them, and lays each component's samples by its own rule: its
    // decode is not checked here, and a picture is saved only from a checked one.
    if (std::strcmp(loader, "canon_sraw_load_raw()") == 0)
        return "the raw data is a Canon sRAW lossless JPEG, whose loader in LibRaw 0.20 lays "
               "samples by values of the file it does not check";
    if (std::strcmp(loader, "lossless_jpeg_load_raw()") != 0 || !in->internal_data.input)
        return std::string();
    // The loader lays every sample into the one-sample raw buffer, which the processor takes
    // only for a colour-filter or one-colour picture.
    if (!imgdata.idata.filters && imgdata.idata.colors != 1)
        return "the raw data's strip holds pixels of " + std::to_string(imgdata.idata.colors) +
               " colours, which LibRaw 0.20's loader of lossless-JPEG strips lays into no buffer";
    const unpacker_data_t& u = in->unpacker_data;
    const libraw_image_sizes_t& sz = imgdata.sizes;
    const std::uint64_t offset = std::uint64_t(std::max<INT64>(u.data_offset, 0));
    TiffDirectories file(*in->internal_data.input);
    // The loader reads the JPEG from the first strip's offset on, whatever the strips: the
    // strips that follow one another from there (TIFF 6.0 lets a picture's data lie in several)
    // are the bytes it reads. Their byte counts from the directory that places them; else the
    // file's bytes from the offset on.
    std::uint64_t count = ~std::uint64_t(0), strips = 1, run = 1;
    std::vector<std::uint64_t> offsets, counts;
    for (const TiffPieces& d : file.read())
        if (!d.tiled && d.firstOffset == offset && d.countsCount > 0) {
            strips = std::max<std::uint64_t>(std::min(d.offsetsCount, d.countsCount), 1);
            offsets = file.values(d.offsetsType, d.offsetsAt, strips);
            counts = file.values(d.countsType, d.countsAt, strips);
            count = TiffDirectories::at(counts, 0);
            for (; run < strips; ++run) {
                const std::uint64_t end =
                    TiffDirectories::at(offsets, run - 1) + TiffDirectories::at(counts, run - 1);
                if (TiffDirectories::at(offsets, run) != end ||
                    TiffDirectories::at(counts, run) > ~std::uint64_t(0) - count)
                    break;
                count += TiffDirectories::at(counts, run);
            }
            break;
        }
    // Where the run ends before the last strip, the loader reads on into whatever bytes follow
    // it in the file, not the next strip.
    std::string noEnd;
    if (run > 1)
        noEnd = "the raw data's " + std::to_string(run) +
                " strips lack the end marker of their lossless JPEG";
    if (run < strips) {
        const std::uint64_t end =
            TiffDirectories::at(offsets, run - 1) + TiffDirectories::at(counts, run - 1);
        noEnd = "the raw data's " +
                (run == 1 ? std::string("first strip holds")
                          : "first " + std::to_string(run) + " strips hold") +
                " no end marker of " + (run == 1 ? "its" : "their") + " lossless JPEG, and strip " +
                std::to_string(run + 1) + " of " + std::to_string(strips) + " lies at offset " +
                std::to_string(TiffDirectories::at(offsets, run)) + ", not at " +
                std::to_string(end) +
                " where the one before ends: LibRaw 0.20's lossless_jpeg_load_raw reads the JPEG "
                "on from the first strip's offset through the bytes after it, not the next strip";
    }
    const RawLayout raw{sz.raw_width, sz.raw_height, 1, u.tiff_bps, imgdata.idata.filters != 0};
    const StripSlices slices{u.cr2_slice[0], u.cr2_slice[1], u.cr2_slice[2]};
    JpegTile found;
    std::string reason =
        rawchecks::losslessJpegStripReason(file, offset, count, raw, slices, &found, noEnd);
    // The loader lays the samples of a picture 3984 wide (one camera's rule) two columns to the
    // left of their place: a row's first two go to the last two of the row above. Without a
    // slice tag its column then falls back one a sample and never reaches the row's end: it
    // lays none. With one, the last row's last two columns are laid from nothing.
    if (reason.empty() && sz.raw_width == 3984) {
        const std::string rows =
            "the raw data's rows are 3984 samples wide, which LibRaw 0.20's "
            "lossless_jpeg_load_raw lays two columns to the left of their "
            "place: ";
        if (slices.before == 0)
            reason = rows + "without a slice tag (0xC640) it lays none of its samples";
        else if (unsigned(sz.top_margin) + sz.height >= sz.raw_height &&
                 unsigned(sz.left_margin) + sz.width > 3982u)
            reason = rows +
                     "columns 3982 and 3983 of its last row would hold no sample of the "
                     "file";
    }
    // The checks read through the processor's stream: its loader starts at the strip.
    in->internal_data.input->seek(INT64(offset), SEEK_SET);
    jpegStripChecked_ = reason.empty();
    return reason;
}
