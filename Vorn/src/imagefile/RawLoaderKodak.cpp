// The values of a file that LibRaw 0.20's Kodak loaders (and the 8-bit and Rollei ones that
// Kodak's cameras share) would take unchecked, refused before unpacking. Of them only the JPEG
// of the DC120 and the strips of compression 262 need a check here: the others' sizes are fixed
// by the camera's model, or LibRaw bounds their values itself (see ARCHITECTURE.md).
#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "codec/JpegFile.h"
#include "imagefile/RawDecoderInternal.h"

namespace {

// libjpeg's errors, and its warnings that the picture lost data, end the walk with the text.
struct WalkErrors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void stopWalk(j_common_ptr cinfo)
{
    auto* errors = reinterpret_cast<WalkErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

void stopWalkOnLostData(j_common_ptr cinfo, int level)
{
    if (level < 0 && jpegWarningLosesData(*cinfo->err))
        stopWalk(cinfo);
}

// What the DC120's JPEG (its bytes already swapped back) holds, as the loader would decode it
// with the same libjpeg: the frame's size and components, and whether its data decodes whole.
// The frame is read before libjpeg sets the decode up, which (for a progressive frame) takes
// memory by the frame's size before the loader compares that with the picture's.
struct KodakJpeg {
    unsigned width = 0, height = 0;
    int components = 0;
    std::string lost;  // libjpeg's text where it could not decode the data whole
};

// False when the frame is not width x height / 2 in three components (nothing decoded then).
bool walkKodakJpeg(const std::vector<unsigned char>& data, unsigned width, unsigned height,
                   KodakJpeg* found)
{
    jpeg_decompress_struct cinfo;
    std::memset(&cinfo, 0, sizeof cinfo);
    WalkErrors errors;
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = stopWalk;
    errors.pub.emit_message = stopWalkOnLostData;
    std::vector<unsigned char> row(std::size_t(width) * 3 + 3);
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        found->lost = errors.message;
        return true;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_calc_output_dimensions(&cinfo);
    found->width = cinfo.output_width;
    found->height = cinfo.output_height;
    found->components = cinfo.output_components;
    if (found->width != width || std::uint64_t(found->height) * 2 != height ||
        found->components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.output_scanline < cinfo.output_height)
        jpeg_read_scanlines(&cinfo, rows, 1);
    // The loader finishes the decode too, reading on to the end marker.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

std::string RawDecoder::Engine::kodakLoaderReason(std::string_view loader)
{
    libraw_internal_data_t* in = get_internal_data_pointer();
    LibRaw_abstract_datastream& file = *in->internal_data.input;
    const unpacker_data_t& u = in->unpacker_data;
    const libraw_image_sizes_t& sz = imgdata.sizes;
    const INT64 fileSize = file.size();

    if (loader == "kodak_jpeg_load_raw()") {
        // The loader takes a buffer of the strip's byte count and reads the strip into it whole.
        const std::uint64_t offset = std::uint64_t(std::max<INT64>(u.data_offset, 0));
        const std::uint64_t count = u.data_size;
        if (count == 0)
            return std::string();  // LibRaw refuses an empty strip itself
        if (fileSize < 0 || offset > std::uint64_t(fileSize) ||
            count > std::uint64_t(fileSize) - offset)
            return "the raw data's byte count (" + std::to_string(count) +
                   ") runs past the end of the file (" + std::to_string(fileSize) +
                   " bytes) from its offset " + std::to_string(offset) +
                   ", which LibRaw 0.20's kodak_jpeg_load_raw allocates and reads whole";
        std::vector<unsigned char> data(count);
        if (!readFileAt(file, offset, data.size(), data.data()))
            return std::string();  // the loader's own read fails as a cut file
        // The camera stores the JPEG's bytes swapped in pairs; the loader swaps them back.
        for (std::size_t i = 0; i + 1 < data.size(); i += 2)
            std::swap(data[i], data[i + 1]);
        KodakJpeg jpeg;
        if (!walkKodakJpeg(data, sz.width, sz.height, &jpeg))
            return "the raw data's JPEG frame is " + std::to_string(jpeg.width) + " x " +
                   std::to_string(jpeg.height) + " in " + std::to_string(jpeg.components) +
                   (jpeg.components == 1 ? " component" : " components") + ", not " +
                   std::to_string(sz.width) + " x " + std::to_string(sz.height / 2) +
                   " in 3, which LibRaw 0.20's kodak_jpeg_load_raw takes memory by before "
                   "it compares it with the picture's";
        if (!jpeg.lost.empty())
            return "the raw data's JPEG does not decode whole (" + jpeg.lost +
                   "), which LibRaw 0.20's kodak_jpeg_load_raw lays as grey";
        return std::string();
    }

    if (loader == "kodak_262_load_raw()") {
        // The strips' offsets stand at the data's offset, big-endian; the loader seeks to the
        // one of every 32 rows unchecked.
        const unsigned used = (unsigned(sz.raw_height) + 31) >> 5;
        std::vector<unsigned char> table(std::size_t(used) * 4);
        if (u.data_offset < 0 ||
            !readFileAt(file, std::uint64_t(u.data_offset), table.size(), table.data()))
            return std::string();  // the loader's own read fails as a cut file
        for (unsigned k = 0; k < used; ++k) {
            const unsigned char* b = &table[std::size_t(k) * 4];
            const std::int32_t at =
                std::int32_t(std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 |
                             std::uint32_t(b[2]) << 8 | b[3]);
            if (at < 0 || at >= fileSize)
                return "the raw data's strip " + std::to_string(k + 1) + " of " +
                       std::to_string(used) + " starts at offset " + std::to_string(at) +
                       ", outside the file (" + std::to_string(fileSize) +
                       " bytes), which LibRaw 0.20's kodak_262_load_raw seeks to unchecked";
        }
        return std::string();
    }
    return std::string();
}
