// The pieces of RawDecoder that its source files share: the LibRaw processor of one file, the
// driver's option variables and the option words being read, and the preview converters.
// Callers use RawDecoder.h.
#pragma once

#include <libraw/libraw.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imagefile/RawDecoder.h"
#include "imagefile/RawJpegFrames.h"
#include "imagefile/RawTags.h"

// The LibRaw processor of one file, reporting its data and memory errors to the record.
class RawDecoder::Engine : public LibRaw {
public:
    explicit Engine(RawDecoder& owner) : LibRaw(LIBRAW_OPTIONS_NONE), owner_(owner)
    {
        set_dataerror_handler(&Engine::onDataError, this);
        set_memerror_handler(&Engine::onMemoryError, this);
        callbacks.interpolate_bayer_cb = &Engine::interpolateMosaic;
        callbacks.interpolate_xtrans_cb = &Engine::interpolateMosaic;
        callbacks.post_identify_cb = &Engine::afterIdentify;
        set_exifparser_handler(&RawTags::record, &tags_);
    }

    // Opens path as the processor's open_file would, through a RawFileStream that reports to
    // reads: the processor owns the stream and frees it with the file (streams that wrap it
    // take it over in turn).
    int openFile(const std::string& path, RawFileReads& reads);

    // Offset of the embedded preview in the file; 0 when there is none.
    INT64 previewOffset() { return get_internal_data_pointer()->internal_data.toffset; }

    // The processor keeps a preview only when width x height / (bits squared + 1) exceeds 0, so
    // a JPEG preview of 8 x 8 pixels at 8 bits goes unseen. Where it chose none, this takes the
    // largest 8-bit JPEG-compressed image of the file other than the raw data as the preview.
    // False when there is none.
    bool adoptSmallJpegPreview();

    // Before unpack_thumb: whether the preview's bytes, as the processor found them, run past the
    // end of the file.
    bool previewPastTheEnd();

    // After unpack_thumb: the processor reads a preview up to 16 KB past the end of the file
    // without a word, leaving those bytes of its buffer unwritten; they become zeros, as if read
    // into a cleared buffer. For previews whose bytes are the file's (JPEG).
    void clearPreviewPastTheEnd();

    // Before unpacking: the raw buffer is zeroed between its allocation and the loader, so a
    // loader that stops early (a lossless-JPEG strip without a start marker returns without an
    // error) leaves zeros rather than whatever the heap held before; every check after
    // unpacking then reads samples that were written. So is the Panasonic loader's buffer.
    void zeroRawBufferBeforeLoading();

    // Frees the raw samples (every raw image pointer aliases the one block); the processed
    // picture no longer needs them.
    void freeRawData()
    {
        libraw_rawdata_t& r = imgdata.rawdata;
        free(r.raw_alloc);
        r.raw_alloc = nullptr;
        r.raw_image = nullptr;
        r.color4_image = nullptr;
        r.color3_image = nullptr;
        r.float_image = nullptr;
        r.float3_image = nullptr;
        r.float4_image = nullptr;
    }

    // Takes the processed picture out of the processor as `pixels` 16-bit RGB pixels, laid out
    // in its own block: each pixel's fourth sample is dropped in place, front to back; the block
    // keeps its size. The caller owns the block from then on and frees it
    // with std::free (the processor's memory manager takes its blocks from the C heap).
    unsigned short* takePictureAsRgb16(std::size_t pixels);

    // Before unpacking: why the raw data cannot hold the picture (its strips or tiles are too
    // few, or hold far fewer bytes than the samples need; strips or tiles of uncompressed DNG
    // data short of their rows or a row or more over, or outside the file; lossless-JPEG tiles of
    // DNG data that lie outside the file, do not start or end a lossless JPEG, or whose frame
    // is not the tile's size; lossless-JPEG strips of DNG data whose first JPEG, the one the
    // processor reads, does not start or holds fewer samples than the picture), else empty.
    // Such strips that do not follow one another in the file are then read each from its own
    // offset, and such tiles are read by loadTilesInPlace.
    std::string rawDataReason();

    // Before unpacking, for raw data other than DNG data in a lossless-JPEG strip (a CR2's, or
    // its strips that follow one another, which the loader reads as one): why the processor's
    // loader of such strips cannot lay it whole (its slice tag, frame, restart interval or end
    // marker, RawJpegTileChecks.cpp; strips apart in the file; its shift of a picture 3984
    // wide), or why a loader of lossless JPEG
    // whose decode is not checked here would read it (Canon sRAW), else empty. Strips that pass
    // are then decoded by loadLosslessJpeg.
    std::string jpegStripReason();

    // Before unpacking, for the loaders whose raw data is neither DNG data nor a lossless-JPEG
    // strip: why a value of the file that the loader LibRaw chose divides by, indexes with or
    // sizes memory by would make it fail unsafely or lay a picture not read from the file, else
    // empty (RawLoaderValues.cpp). Each family of loaders has its own check, which gives empty
    // for a loader not of its family; the stream's position is kept.
    std::string loaderValuesReason();
    std::string canonLoaderReason(std::string_view loader);        // RawLoaderCanon.cpp
    std::string nikonPentaxLoaderReason(std::string_view loader);  // RawLoaderNikonPentax.cpp
    std::string sonySamsungLoaderReason(std::string_view loader);  // RawLoaderSonySamsung.cpp
    std::string kodakLoaderReason(std::string_view loader);        // RawLoaderKodak.cpp
    std::string packedLoaderReason(std::string_view loader);       // RawLoaderPacked.cpp
    std::string otherLoaderReason(std::string_view loader);        // RawLoaderOther.cpp
    // Between identify and the processor's reading of the Nikon tone curve, which opening runs
    // before any check above: a curve it cannot read safely fails the open as a data error
    // (RawLoaderNikonPentax.cpp).
    static void afterIdentify(void* processor);

    // Once the file is identified (opened or not), before unpacking: why the DNG tags of its raw
    // image cannot describe the picture as LibRaw would read it, else empty; colour tags it
    // cannot use fall back to what all-zero ones give (RawTagChecks.cpp).
    std::string checkRawTags();

    // Before unpacking: why the CR3 headers of the raw data describe a picture the processor
    // cannot set up (its planes or tiles outside its limits, a plane buffer whose size wraps),
    // else empty. Refused here, the picture takes no raw buffer first.
    std::string cr3HeaderReason();
    // Before unpacking: whether the file holds the whole of the raw data where its directories
    // place it (every strip or tile of the processor's TIFF directory, else the data's offset and
    // size as the processor found them); false when that is not known.
    bool pictureInsideFile();
    // The JPEGs the raw data is stored in: its tiles, or one.
    std::uint64_t jpegPieces() const;
    // The processor's loader of the raw data, once unpacking began ("" before).
    const std::string& loaderName() const { return loaderName_; }

    // After unpacking: why the raw data holds no picture (a black level at or above the white
    // level, or samples all zero), else empty.
    std::string missingPictureReason();

protected:
    // The processor chooses its buffers by the loader it finds in load_raw: while the zeroing
    // loader stands in, it is shown the real one.
    int get_decoder_info(libraw_decoder_info_t* info) override;

    // The processor decodes a compressed Fujifilm raw strip by strip, and a CR3 plane by plane,
    // in OpenMP loops that an exception must not leave (the process would end): its bit readers
    // throw where a strip needs more bytes than it holds, its memory pools when they are full.
    // Here the pieces run one after another on the decoding thread, so that such an exception
    // reaches the processor, which fails the picture; the reason says which piece and why.
    // (The loops' threads would share the processor's memory pool and data-error count, which
    // it guards only in its interpolations; the images already decode one a thread.)
    void fuji_decode_loop(const fuji_compressed_params* common, int count, INT64* offsets,
                          unsigned* sizes) override;
    // Also: the processor notes a CR3 header whose tiles it cannot set up as a data error and
    // goes on to decode the planes of an image it never set up; the picture fails instead.
    void crxLoadDecodeLoop(void* image, int planes) override;

private:
    void zeroThenLoad();
    std::string loaderName_;
    unsigned dataErrorsBeforeLoad_ = 0;  // the processor's data-error count as its loader began
    // In place of the processor's loader: each tile rawDataReason found is read from its own
    // offset into its place, as that loader reads rows. False (nothing read) when there are
    // none.
    bool loadTilesInPlace();
    // While a loader of DNG data of ours runs: the shot as the processor's DNG loaders take it
    // (the frame the file's directories give for the shot asked), restored when it ends.
    class DngShot {
    public:
        explicit DngShot(Engine& e) : value_(e.imgdata.params.shot_select), saved_(value_)
        {
            value_ = e.get_internal_data_pointer()->unpacker_data.dng_frames[std::min<unsigned>(
                         saved_, LIBRAW_IFD_MAXCOUNT * 2 - 1)] &
                     0xff;
        }
        ~DngShot() { value_ = saved_; }
        DngShot(const DngShot&) = delete;
        DngShot& operator=(const DngShot&) = delete;
        unsigned frame() const { return value_; }

    private:
        unsigned& value_;
        const unsigned saved_;
    };
    // In place of the processor's loaders of lossless-JPEG DNG data (dng) and of other raw
    // data in one lossless-JPEG strip: the same decode, which fails a tile (or strip) whose data
    // ends, at a marker or the end of the file, before its last line, or a tile (or a strip not
    // of DNG data) whose last line ends before its scan does (RawLosslessLoader.cpp).
    void loadLosslessJpeg(bool dng);
    // In place of the processor's sony_arw2_load_raw: its decode of each row, the byte past the
    // row's data 0 rather than the heap's (RawLoaderSonySamsung.cpp). False (nothing read) for
    // the processing options that change its samples, which the processor's own loader serves.
    bool loadSonyArw2();
    // The frame header of the JPEG at the stream's position, as the processor's ljpeg_start
    // reads it (false where that returns 0; segments read into data), except that a Huffman
    // table defined again frees the one before; also the scan's point transform.
    bool startJpeg(jhead* jh, std::vector<unsigned char>& data, unsigned* pointTransform);
    // As the processor's ljpeg_end, also freeing the tables it leaves (those past index 3).
    void endJpeg(jhead* jh);
    // Whether the processor's bit reader has met a marker and holds fewer bits than codesLeft
    // codes need.
    bool decodeEndedEarly(std::uint64_t codesLeft) const;
    // The bits the processor's bit reader has taken from the stream, give or take stuffed bytes
    // (never fewer than it took).
    std::int64_t bitsRead() const;
    // The lossless-JPEG tiles rawDataReason found; none for data in strips.
    rawchecks::JpegTiles jpegTiles_;
    // Whether jpegStripReason passed the raw data's one lossless-JPEG strip.
    bool jpegStripChecked_ = false;
    // The tiles of uncompressed DNG data as rawDataReason found them.
    struct Tiles {
        std::uint64_t width = 0, length = 0;  // of every tile
        std::vector<std::uint64_t> offsets;   // row of tiles after row of tiles
    };
    Tiles tiles_;

    // The interpolation the processor would choose for a colour-filter picture, Bayer or 6 x 6
    // alike (it hands both to their hooks before choosing). AHD takes its
    // tile buffers inside its parallel region, where a failed allocation cannot be reported
    // (the process ends): that much memory is taken here first, outside the region, and the
    // picture fails as out of memory when it cannot be had.
    static void interpolateMosaic(void* processor);
    // The 6 x 6 (X-Trans) interpolation, whose refusals of a picture are noted as what they are
    // (RawTagChecks.cpp).
    void interpolateXtrans(int quality);
    void reserveForParallelRegion(std::size_t bytesPerThread, const char* step);

    void (LibRaw::*realLoader_)() = nullptr;
    // Only the first data error of a file is kept, as the decoder reports only that one.
    static void onDataError(void* data, const char*, const int offset)
    {
        RawDecoder& owner = static_cast<Engine*>(data)->owner_;
        if (!owner.dataError_.empty())
            return;
        owner.dataError_ = owner.corruptData(
            offset < 0 ? std::string("decoding it reads on past the end of the file")
                       : "a value its decoder cannot take near offset " + std::to_string(offset));
    }
    static void onMemoryError(void* data, const char*, const char* where)
    {
        static_cast<Engine*>(data)->owner_.memoryWhere_ = where ? where : "";
    }

    RawDecoder& owner_;
    RawTags tags_;  // filled while the file is identified
};

// Reads n bytes of the file at offset into out; false where the file holds fewer. For the
// checks that look at a loader's data before it runs.
inline bool readFileAt(LibRaw_abstract_datastream& file, std::uint64_t offset, std::size_t n,
                       unsigned char* out)
{
    if (file.seek(INT64(offset), SEEK_SET) != 0)
        return false;
    const int got = n == 0 ? 0 : file.read(out, 1, n);
    return got >= 0 && std::size_t(got) == n;
}

// The threads a parallel region of the processor runs on here: as many as a nested region may
// have.
inline std::size_t regionThreads()
{
    return omp_get_active_level() < omp_get_max_active_levels() ? std::size_t(omp_get_max_threads())
                                                                : 1;
}

// The buffers the processor's interpolations take per thread of their region: AHD 26 bytes per
// pixel of a 512 x 512 tile; X-Trans at most 94 per pixel of its tile (eight directions).
constexpr std::size_t kAhdTileBytes = std::size_t(26) * LIBRAW_AHD_TILE * LIBRAW_AHD_TILE;
constexpr std::size_t kXtransTileBytes = std::size_t(94) * 512 * 512;

// Why the processor gave a file up, for a code its calls return, in words about the file: its own
// texts speak of itself ("Libraw internal mempool overflowed"). The one that users know from
// every raw decoder, "Unsupported file format or not RAW file", is kept; running out of memory is
// the decoder's "Out of memory".
std::string libRawFailureReason(int librawCode);

// The driver's own option variables: they start fresh on every call of rawDecoderMain.
struct RawDecoder::DriverOptions {
    const char* badPixelFile = nullptr;  // -P
    const char* darkFrame = nullptr;     // -K
    int userQual = -1;                   // -q
    int userBlack = -1;                  // -k
    int userSat = -1;                    // -S
    int userFlip = -1;                   // -t
    bool timestampOnly = false;          // -z
    bool thumbnailOnly = false;          // -e
    bool identifyOnly = false;           // -i
    bool readFromStdin = false;          // -I
    bool useFujiRotate = true;           // cleared by -j and the document modes
};

// The option words of the driver's argument list. Words at or past the end read as empty, so an
// option short of its arguments fails the digit check instead of reading past the list.
struct RawDecoder::OptionWords {
    char** argv;
    int end;       // index of the first word that is not an option word
    int next = 1;  // the word to read next

    const char* at(int i) const { return i < end ? argv[i] : ""; }
    const char* take() { return at(next++); }
};

// The embedded preview as an 8-bit RGB image: from JPEG data, or from uncompressed 8-bit grey
// or RGB samples. Null with *error set when the data cannot be converted.
std::unique_ptr<Vorn::ImageA> previewFromJpeg(const libraw_thumbnail_t& thumbnail,
                                              std::string* error);
std::unique_ptr<Vorn::ImageA> previewFromBitmap(const libraw_thumbnail_t& thumbnail,
                                                std::string* error);
