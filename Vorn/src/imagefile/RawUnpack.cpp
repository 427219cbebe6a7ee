// The processor's loading and interpolation steps as they run here: the stand-in loader that
// clears the raw buffer and reads DNG data through the loaders of ours, the compressed
// Fujifilm strips and CR3 planes decoded one after another, and the memory the interpolations
// take inside their parallel regions taken first.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imagefile/RawDecoderInternal.h"
#include "imagefile/RawFileStream.h"
#include "platform/StringUtil.h"

namespace {

std::atomic<unsigned char> rawBufferFill{0};

}  // namespace

void RawDecoder::setRawBufferFill(unsigned char byte)
{
    rawBufferFill = byte;
}

void RawDecoder::Engine::zeroRawBufferBeforeLoading()
{
    // The Panasonic loader fills its block buffer 16 KB at a time but reads two bytes beyond
    // (the buffer's last two, which nothing writes): zeros, as in the decoder's own static
    // buffer, never what the heap held.
    std::memset(tls->pana_data.buf, 0, sizeof tls->pana_data.buf);
    if (!load_raw || realLoader_)
        return;
    realLoader_ = load_raw;
    load_raw = static_cast<void (LibRaw::*)()>(&Engine::zeroThenLoad);
}

int RawDecoder::Engine::get_decoder_info(libraw_decoder_info_t* info)
{
    if (!realLoader_)
        return LibRaw::get_decoder_info(info);
    const auto standIn = load_raw;
    load_raw = realLoader_;
    const int rc = LibRaw::get_decoder_info(info);
    load_raw = standIn;
    return rc;
}

void RawDecoder::Engine::zeroThenLoad()
{
    // From here on the processor must see the real loader again (it compares it after loading).
    void (LibRaw::*const loader)() = realLoader_;
    load_raw = loader;
    realLoader_ = nullptr;

    // The processor's own allocation of the raw buffer (unpack): raw_width x (raw_height + 8)
    // samples, widened to cover the visible area except on rotated sensors, one or three per
    // pixel. The four-sample buffers it takes with calloc are zero already; with another fill
    // (a test's) their colours' samples of the picture are filled too, the fourth of three
    // colours staying 0 as the processor leaves it.
    libraw_rawdata_t& r = imgdata.rawdata;
    const libraw_image_sizes_t& sz = imgdata.sizes;
    std::size_t width = sz.raw_width, height = sz.raw_height;
    if (!get_internal_data_pointer()->internal_output_params.fuji_width) {
        width = std::max<std::size_t>(width, std::size_t(sz.width) + sz.left_margin);
        height = std::max<std::size_t>(height, std::size_t(sz.height) + sz.top_margin);
    }
    const std::size_t samples = width * (height + 8);
    const unsigned char fill = rawBufferFill;
    if (r.raw_alloc && r.color3_image == r.raw_alloc)
        std::memset(r.raw_alloc, fill, samples * 3 * sizeof(ushort));
    else if (r.raw_alloc && r.raw_image == r.raw_alloc)
        std::memset(r.raw_alloc, fill, samples * sizeof(ushort));
    else if (fill != 0 && imgdata.image) {
        const std::size_t pixels = std::size_t(sz.width) * sz.height;
        const int colours = std::clamp(imgdata.idata.colors, 1, 4);
        const ushort sample = ushort(fill << 8 | fill);
        for (std::size_t i = 0; i < pixels; ++i)
            std::fill_n(imgdata.image[i], colours, sample);
    }

    // The processor lets this loader read full 16-bit samples for these makes; it decides that
    // by the loader it sees, which was this stand-in.
    libraw_decoder_info_t info{};
    const char* name = LibRaw::get_decoder_info(&info) == LIBRAW_SUCCESS && info.decoder_name
                           ? info.decoder_name
                           : "";
    loaderName_ = name;
    if (std::strcmp(name, "unpacked_load_raw()") == 0 &&
        (equalsIgnoreCase(imgdata.idata.make, "Nikon") ||
         equalsIgnoreCase(imgdata.idata.make, "Hasselblad")))
        imgdata.color.maximum = 65535;
    // These loaders read inside OpenMP critical sections, which no exception may leave.
    RawFileReads& reads = *owner_.fileReads_;
    reads.quiet = std::strcmp(name, "fuji_compressed_load_raw()") == 0 ||
                  std::strcmp(name, "crxLoadRaw()") == 0;
    // The lossy-DNG loader makes libjpeg's decoder before it reads its first tile's offset,
    // which an exception would leave unfreed: its reads are noted without one, as libjpeg's are.
    if (std::strcmp(name, "lossy_dng_load_raw()") == 0)
        reads.jpegBlocks = true;
    dataErrorsBeforeLoad_ = unsigned(error_count());
    try {
        if (std::strcmp(name, "lossless_dng_load_raw()") == 0)
            loadLosslessJpeg(true);
        else if (jpegStripChecked_ && std::strcmp(name, "lossless_jpeg_load_raw()") == 0)
            loadLosslessJpeg(false);
        else if (std::strcmp(name, "sony_arw2_load_raw()") == 0 ? !loadSonyArw2()
                                                                : !loadTilesInPlace())
            (this->*loader)();
    } catch (...) {
        reads.quiet = false;
        throw;
    }
    reads.quiet = false;
}

void RawDecoder::Engine::interpolateMosaic(void* processor)
{
    Engine& e = *static_cast<Engine*>(static_cast<LibRaw*>(processor));
    // The processor's own choice by quality (its default: 3, or 2 on a rotated sensor).
    const int quality = e.imgdata.params.user_qual >= 0
                            ? e.imgdata.params.user_qual
                            : 2 + !e.get_internal_data_pointer()->internal_output_params.fuji_width;
    if (quality == 0) {
        e.lin_interpolate();
    } else if (quality == 1 || e.imgdata.idata.colors > 3) {
        e.vng_interpolate();
    } else if (e.imgdata.idata.filters == LIBRAW_XTRANS) {
        e.interpolateXtrans(quality);
    } else if (quality == 2) {
        e.ppg_interpolate();
    } else {
        e.reserveForParallelRegion(kAhdTileBytes, "ahd_interpolate()");
        e.ahd_interpolate();
    }
}

void RawDecoder::Engine::fuji_decode_loop(const fuji_compressed_params* common, int count,
                                          INT64* offsets, unsigned* sizes)
{
    RawFileReads& reads = *owner_.fileReads_;
    const INT64 fileSize = get_internal_data_pointer()->internal_data.input->size();
    for (int s = 0; s < count; ++s) {
        const INT64 end = offsets[s] + INT64(sizes[s]);
        const bool hadError = !owner_.dataError_.empty();
        const bool sawTheEnd = reads.sawTheEnd;
        reads.pieceEnd = std::min(end, fileSize);
        reads.pieceOverrun = false;
        try {
            fuji_decode_strip(common, s, offsets[s], sizes[s]);
        } catch (...) {
            reads.pieceEnd = -1;
            if (!reads.pieceOverrun)
                throw;
        }
        reads.pieceEnd = -1;
        if (!reads.pieceOverrun)
            continue;
        // The strip's lines needed more bytes than it holds: what it decoded after them, and
        // any data error or end of file that brought, came of the stream's ones.
        reads.sawTheEnd = sawTheEnd;
        if (end > fileSize)
            reads.endedEarly = true;
        else if (!hadError)
            owner_.dataError_ = owner_.shownPath_ + ": strip " + std::to_string(s + 1) + " of " +
                                std::to_string(count) + " of the raw data needs more than its " +
                                std::to_string(sizes[s]) + " bytes";
        throw LIBRAW_EXCEPTION_IO_EOF;
    }
}

void RawDecoder::Engine::crxLoadDecodeLoop(void* image, int planes)
{
    if (unsigned(error_count()) != dataErrorsBeforeLoad_) {
        if (dataErrorsBeforeLoad_ == 0)
            owner_.dataError_ =
                owner_.shownPath_ +
                ": the raw data's CR3 headers describe tiles the decoder cannot set up";
        throw LIBRAW_EXCEPTION_DECODE_RAW;
    }
    for (int p = 0; p < planes; ++p) {
        int failed = 0;
        try {
            failed = crxDecodePlane(image, std::uint32_t(p));
        } catch (const LibRaw_exceptions& x) {
            // Every tile's plane takes blocks of the picture's one pool, which holds 511.
            if (x == LIBRAW_EXCEPTION_MEMPOOL && owner_.dataError_.empty()) {
                const libraw_internal_data_t& in = *get_internal_data_pointer();
                const crx_data_header_t& h =
                    in.unpacker_data.crx_header[in.unpacker_data.crx_track_selected];
                const std::uint64_t across =
                    h.tileWidth ? (h.f_width + h.tileWidth - 1) / h.tileWidth : 0;
                const std::uint64_t down =
                    h.tileHeight ? (h.f_height + h.tileHeight - 1) / h.tileHeight : 0;
                owner_.dataError_ = owner_.shownPath_ + ": the raw data's " +
                                    std::to_string(across * down) + " tiles of " +
                                    std::to_string(planes) +
                                    " planes need more buffers than the decoder can hold";
            }
            throw;
        }
        if (failed)
            derror();
    }
}

void RawDecoder::Engine::reserveForParallelRegion(std::size_t bytesPerThread, const char* step)
{
    // Taken and given back just before the region starts: when it cannot be had, the picture
    // fails here instead of the process inside the region.
    void* probe = std::malloc(bytesPerThread * regionThreads());
    if (!probe) {
        owner_.memoryWhere_ = step;
        throw LIBRAW_EXCEPTION_ALLOC;
    }
    std::free(probe);
}
