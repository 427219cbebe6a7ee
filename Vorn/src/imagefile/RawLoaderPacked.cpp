// The values of a file that LibRaw 0.20's loaders of packed and unpacked samples (plain TIFF
// strips, the sensor dumps of phones, Fujifilm's 14-bit rows) lay samples by, checked before
// unpacking. Their strips' byte counts are checked with the other raw data (rawDataReason), and
// reads past the end of the file are caught as the loader reads; what is left is the width the
// loaders lay their groups of samples by, and the white level one of them counts bits of.

#include <cstdint>
#include <string>
#include <string_view>

#include "imagefile/RawDecoderInternal.h"

namespace {

// Why a loader that lays a row in groups of `group` samples cannot lay a row of `width`
// samples, else empty: the last group of a row whose width is no multiple of it takes bytes
// past the row's own, or leaves its last samples unread.
std::string widthInGroupsReason(unsigned width, unsigned group, std::string_view loader,
                                std::string_view how)
{
    if (width % group == 0)
        return std::string();
    return "the raw data's width (" + std::to_string(width) + ") is not a multiple of " +
           std::to_string(group) + ", which LibRaw 0.20's " + std::string(loader) +
           " lays in groups of " + std::to_string(group) + " samples " + std::string(how);
}

}  // namespace

std::string RawDecoder::Engine::packedLoaderReason(std::string_view loader)
{
    const unpacker_data_t& u = get_internal_data_pointer()->unpacker_data;
    const unsigned width = imgdata.sizes.raw_width;

    if (loader == "packed_load_raw()") {
        // Bit 6 of the loader's flags swaps each pair of columns (column c is laid at c ^ 1):
        // in a row of odd width the last column is laid one past the row and its own place is
        // never written.
        if ((u.load_flags & 64) && (width & 1))
            return "the raw data's width (" + std::to_string(width) +
                   ") is odd, which LibRaw 0.20's packed_load_raw lays in swapped pairs of "
                   "columns, leaving its last column unread";
        // Its shifts take 1 to 16 bits a sample, as identify leaves them (it takes 12 for 0
        // and refuses more than 16).
        return std::string();
    }

    if (loader == "unpacked_load_raw()" || loader == "unpacked_load_raw_reversed()") {
        // Both count the bits of the white level in an int: 1 << 31 is negative and 1 << 32
        // is 1 on this processor, so a level above 2^30 keeps the count going without end.
        const std::uint32_t white = imgdata.color.maximum;
        if (white > (1u << 30) && white <= 0x7fffffffu)
            return "the raw data's white level (" + std::to_string(white) +
                   ") is above 2^30, which LibRaw 0.20's " +
                   std::string(loader.substr(0, loader.size() - 2)) +
                   " counts the bits of without end";
        return std::string();
    }

    if (loader == "nokia_load_raw()" || loader == "broadcom_load_raw()") {
        const std::string_view name = loader.substr(0, loader.size() - 2);
        const std::string groups = widthInGroupsReason(width, 4, name, "in 5 bytes");
        if (!groups.empty())
            return groups;
        // Little-endian rows are turned 4 bytes at a time: the last bytes of a row that is
        // not whole words are taken from past the row's buffer.
        const bool turned = u.order == 0x4949;
        const std::uint64_t rowBytes = loader == "nokia_load_raw()"
                                           ? (std::uint64_t(width) * 5 + 1) / 4
                                           : std::uint64_t(u.raw_stride);
        if (turned && rowBytes % 4 != 0)
            return "the raw data's rows of " + std::to_string(rowBytes) + " bytes (" +
                   std::to_string(width) +
                   " samples) are not whole 4-byte words, which LibRaw 0.20's " +
                   std::string(name) +
                   " reverses 4 bytes at a time, taking bytes from past the row";
        return std::string();
    }

    if (loader == "fuji_14bit_load_raw()")
        return widthInGroupsReason(width, 4, "fuji_14bit_load_raw",
                                   "in 7 bytes, leaving the last columns unread");

    // android_loose_load_raw and android_tight_load_raw take their sizes from LibRaw's own
    // table of file sizes; unpacked_load_raw_FujiDBP from its own constants;
    // unpacked_load_raw_fuji_f700s20 copies whole rows of the raw buffer's pitch.
    return std::string();
}
