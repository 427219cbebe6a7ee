// The values of a file that LibRaw 0.20's Panasonic loaders and its lossy-DNG loader take from it
// unchecked, refused before unpacking where they would leave the picture's samples unread or
// send the loader past its buffers or on for billions of steps; and the DNG data this build of
// LibRaw has no decoder for. (Its Olympus loader takes no such value; the RED and Sigma loaders
// are never reached in this build: LibRaw gives such files up as unsupported, or does not
// identify them.)

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "imagefile/RawDecoderInternal.h"
#include "imagefile/RawPieceLayout.h"
#include "imagefile/RawTiffDirectories.h"

namespace {

// The rows of the raw data a Panasonic block loader of 16 rows at a time lays: only whole groups
// of 16 (it reads no group the raw data's height leaves short).
constexpr std::uint64_t kPanasonicRowGroup = 16;

// The raw data's height against the rows the picture takes, for the loaders that read 16 rows at
// a time: the rows past the last whole group are never laid.
std::string panasonicRowsReason(const libraw_image_sizes_t& sz, const char* loader)
{
    const std::uint64_t laid = sz.raw_height / kPanasonicRowGroup * kPanasonicRowGroup;
    const std::uint64_t needed = std::uint64_t(sz.top_margin) + sz.height;
    if (needed <= laid)
        return std::string();
    return "the raw data's height (" + std::to_string(sz.raw_height) +
           " rows), which LibRaw 0.20's " + loader + " reads 16 rows at a time, leaves its last " +
           std::to_string(sz.raw_height - laid) + " rows unread where the picture takes " +
           std::to_string(needed);
}

// The bits of a sample of Panasonic's blocks of 16 bytes, which the loader lays only at 12 or 14
// bits (at other depths it reads the blocks and lays no sample).
std::string panasonicBitsReason(int bits, const char* loader)
{
    if (bits == 12 || bits == 14)
        return std::string();
    return "the raw data's bits per sample (" + std::to_string(bits) + "), which LibRaw 0.20's " +
           loader + " lays from its blocks only at 12 or 14";
}

// DNG 1.3's opcode list as the lossy-DNG loader reads it (big-endian: a count, then each
// opcode's id, version, flags and byte count, then its bytes; it reads the parameters of a
// gain curve, opcode 8, itself and stops at one it cannot take). It goes on for as many opcodes
// as the count says, past the end of the file too: a count of 2^32 - 1 is billions of reads.
// Empty when the walk ends inside the file.
std::string opcodeListReason(rawchecks::TiffDirectories& file, std::uint64_t at)
{
    const std::uint64_t count = file.u32(at, false);
    if (!file.inside(at, 4))
        return std::string();
    std::uint64_t pos = at + 4;
    for (std::uint64_t k = 0; k < count; ++k) {
        if (!file.inside(pos, 16))
            return "the raw data's opcode list counts " + std::to_string(count) +
                   " opcodes, of which the file holds " + std::to_string(k) +
                   ", which LibRaw 0.20's lossy_dng_load_raw reads one after another past the "
                   "end of the file";
        if (file.u32(pos, false) != 8) {
            pos += 16 + file.u32(pos + 12, false);
            continue;
        }
        // A gain curve: the plane at 32 bytes in (at most 2), the degree at 48 (at most 8),
        // then that many coefficients and one, 8 bytes each.
        if (!file.inside(pos + 32, 4) || file.u32(pos + 32, false) > 2 || !file.inside(pos + 48, 4))
            return std::string();
        const std::uint64_t degree = file.u32(pos + 48, false);
        if (degree > 8)
            return std::string();
        pos += 52 + 8 * (degree + 1);
    }
    return std::string();
}

}  // namespace

std::string RawDecoder::Engine::otherLoaderReason(std::string_view loader)
{
    const libraw_internal_data_t& in = *get_internal_data_pointer();
    const libraw_image_sizes_t& sz = imgdata.sizes;
    const int bits = in.unpacker_data.pana_bpp;
    if (loader == "panasonic_load_raw()") {
        // Encoding 5 lays blocks of 16 bytes as 10 samples of 12 bits or 9 of 14; the older
        // encodings read their bits by their own codes (no depth) and LibRaw fixes the offset
        // of their 16 KB blocks (load_flags) itself.
        return in.unpacker_data.pana_encoding == 5 ? panasonicBitsReason(bits, "panasonic_load_raw")
                                                   : std::string();
    }
    if (loader == "panasonicC6_load_raw()")
        return panasonicRowsReason(sz, "panasonicC6_load_raw");
    if (loader == "panasonicC7_load_raw()") {
        const std::string reason = panasonicBitsReason(bits, "panasonicC7_load_raw");
        return reason.empty() ? panasonicRowsReason(sz, "panasonicC7_load_raw") : reason;
    }
    // Loaders this build of LibRaw has only in name: each throws before it reads a byte, which
    // would tell a sound file corrupt.
    if (loader == "deflate_dng_load_raw()" || loader == "vc5_dng_load_raw_placeholder()" ||
        loader == "float_dng_load_raw_placeholder()")
        return "the raw data's compression (" + std::to_string(in.unpacker_data.tiff_compress) +
               ") has no decoder in this build of LibRaw 0.20 (its " + std::string(loader) +
               " gives the data up unread)";
    if (loader != "lossy_dng_load_raw()" || !in.internal_data.input)
        return std::string();

    // The lossy-DNG loader: its opcode list first, then each JPEG it reads, as it finds them.
    rawchecks::TiffDirectories file(*in.internal_data.input);
    if (in.unpacker_data.meta_offset > 0) {
        const std::string reason =
            opcodeListReason(file, std::uint64_t(in.unpacker_data.meta_offset));
        if (!reason.empty())
            return reason;
    }
    // It reads JPEG after JPEG, each at the offset the next word from the data's offset on gives
    // (or, where the tiles have no length, the data's offset itself, one JPEG for the picture),
    // tile after tile across, then a row of tiles down; it lays each JPEG's lines over its tile,
    // three samples a pixel, clipped at the picture's edge. A JPEG of other than three
    // components writes past libjpeg's row buffer (four) or leaves samples to what it held, and
    // one smaller than its part of the picture leaves pixels unwritten.
    const std::uint64_t tw = in.unpacker_data.tile_width, tl = in.unpacker_data.tile_length;
    const bool oneJpeg = tl >= std::uint64_t(INT_MAX);
    const std::uint64_t width = sz.width, height = sz.height;
    if (tw == 0 || tl == 0 || sz.raw_width == 0 || sz.raw_height == 0)
        return std::string();
    const std::uint64_t across = (sz.raw_width + tw - 1) / tw;
    const std::uint64_t pieces = oneJpeg ? across : across * ((sz.raw_height + tl - 1) / tl);
    const bool little = in.unpacker_data.order == 0x4949;
    const INT64 dataOffset = in.unpacker_data.data_offset;
    for (std::uint64_t k = 0; k < pieces; ++k) {
        const std::uint64_t word = std::uint64_t(dataOffset) + 4 * k;
        // An offset read past the end of the file ends the loader's reads there, as libjpeg
        // finds no JPEG.
        if (!oneJpeg && !file.inside(word, 4))
            break;
        const std::uint64_t at = oneJpeg ? word : file.u32(word, little);
        if (at >= std::uint64_t(file.size()))
            continue;
        rawchecks::PieceBytes bytes(file, at, std::uint64_t(file.size()) - at);
        std::uint64_t lines = 0, samples = 0;
        unsigned components = 0;
        // One that libjpeg cannot start fails as libjpeg says.
        if (!rawchecks::jpegFrameSize(bytes, &lines, &samples, &components))
            continue;
        const std::string name =
            pieces == 1 ? std::string("the raw data ") : rawchecks::tileName(k, pieces);
        if (components != 3)
            return name + "holds a JPEG of " + std::to_string(components) +
                   (components == 1 ? " component" : " components") +
                   ", where the decoder takes the three samples of each pixel";
        const std::uint64_t left = k % across * tw, top = oneJpeg ? 0 : k / across * tl;
        const std::uint64_t wantWide = left < width ? std::min(tw, width - left) : 0;
        const std::uint64_t wantHigh = top < height ? std::min(tl, height - top) : 0;
        if (samples < wantWide || lines < wantHigh)
            return name + "holds a JPEG of " + std::to_string(samples) + " x " +
                   std::to_string(lines) + " pixels where " +
                   (pieces == 1 ? "the picture is " : "its part of the picture is ") +
                   std::to_string(wantWide) + " x " + std::to_string(wantHigh);
    }
    return std::string();
}
