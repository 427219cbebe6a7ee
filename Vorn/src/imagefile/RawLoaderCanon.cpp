// The values of Canon's CRW and video files and of medium-format backs' files (Hasselblad,
// Imacon, Leaf, Sinar, Phase One) that LibRaw 0.20's loaders of them divide by, index with or
// size memory by, checked before unpacking.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "imagefile/RawDecoderInternal.h"

namespace {

using Stream = LibRaw_abstract_datastream;

std::string number(std::uint64_t v)
{
    return std::to_string(v);
}

// Two bytes as messages show them: "0xDA00".
std::string hex4(unsigned v)
{
    char s[8];
    std::snprintf(s, sizeof s, "0x%04X", v & 0xFFFF);
    return s;
}

// canon_load_raw decodes 8 rows at a time, each band in whole blocks of 64 samples, from byte
// 540 on (after the low bits of every sample, 2 bits each, when the file holds them).
constexpr std::uint64_t kCrwDataStart = 540;

// Whether a CRW file holds each sample's low 2 bits before its compressed data, as
// canon_load_raw decides it: in the compressed data 0xFF is always followed by 0x00, so a 0xFF
// followed by anything else in the bytes it tests (540 to 16 KB) means low bits; none at all
// means low bits too.
bool crwHasLowBits(Stream& file)
{
    std::vector<unsigned char> test(0x4000, 0);
    if (file.seek(0, SEEK_SET) == 0)
        file.read(test.data(), 1, test.size());  // what is not read stays 0, as in LibRaw
    bool lowBits = true;
    for (std::size_t i = kCrwDataStart; i + 1 < test.size(); ++i)
        if (test[i] == 0xFF) {
            if (test[i + 1])
                return true;
            lowBits = false;
        }
    return lowBits;
}

// canon_load_raw: the raw size (CIFF record 0x1031) splits into bands of 8 rows that it
// decodes in whole blocks of 64 samples, leaving a band's samples past its last whole block
// unread, so every band must be whole blocks; and it takes memory for the whole raw picture
// before reading it, which the file's bytes must be able to code: each block takes at least
// two Huffman codes of 2 bits (the shortest in its tables).
std::string crwReason(LibRaw& raw, Stream& file)
{
    const std::uint64_t width = raw.imgdata.sizes.raw_width;
    const std::uint64_t height = raw.imgdata.sizes.raw_height;
    for (std::uint64_t rows : {std::uint64_t(8), height % 8})
        if (rows * width % 64 != 0)
            return "the raw data's size (" + number(width) + " x " + number(height) +
                   ") leaves a band of " + number(rows) + " rows of " + number(width) +
                   " samples that is no whole number of blocks of 64, which LibRaw 0.20's "
                   "canon_load_raw leaves unread past its last whole block";
    const std::uint64_t blocks = width * height / 64;
    const std::uint64_t start = kCrwDataStart + (crwHasLowBits(file) ? width * height / 4 : 0);
    const std::uint64_t need = start + (blocks * 4 + 7) / 8;
    const INT64 size = file.size();
    if (size < 0 || std::uint64_t(size) < need)
        return "the raw data's size (" + number(width) + " x " + number(height) +
               ") needs a file of at least " + number(need) + " bytes (blocks of 64 samples " +
               "coded in at least 4 bits each, from byte " + number(start) + "), which holds " +
               number(std::uint64_t(size < 0 ? 0 : size)) +
               "; LibRaw 0.20's canon_load_raw takes memory for the whole picture before it "
               "reads it";
    return std::string();
}

// The JPEG header at the start of Hasselblad data, as LibRaw 0.20's reader of lossless-JPEG
// headers takes it (ljpeg_start): the markers up to the start of the scan, each segment read
// whole, the frame's size, and Huffman table 0 as last defined.
struct HasselbladHeader {
    int bits = 0;
    unsigned high = 0, wide = 0, clrs = 0;
    bool table0 = false;
    std::vector<unsigned char> values0;  // table 0's values
    bool valuesPastSegment = false;      // a table's values run past its segment's end
};

// Empty when the reader starts the frame, else why not.
std::string readHasselbladHeader(Stream& file, std::uint64_t at, HasselbladHeader* h)
{
    unsigned char two[4];
    if (!readFileAt(file, at, 2, two) || two[1] != 0xD8)
        return "has no start-of-image marker";
    std::uint64_t pos = at + 2;
    std::vector<unsigned char> data;
    for (int count = 0;; ++count) {
        // The reader gives up after 1024 segments.
        if (count > 1024)
            return "has more than 1024 segments before its scan";
        if (!readFileAt(file, pos, 4, two))
            return "ends before its scan";
        const unsigned tag = unsigned(two[0]) << 8 | two[1];
        const unsigned len = ((unsigned(two[2]) << 8 | two[3]) - 2) & 0xFFFF;
        if (tag <= 0xFF00)
            return "holds no marker where a segment starts (" + hex4(tag) + ")";
        data.assign(len, 0);
        if (!readFileAt(file, pos + 4, len, data.data()))
            return "ends inside a segment";
        pos += 4 + len;
        switch (tag) {
            case 0xFFC3:
            case 0xFFC1:
            case 0xFFC0:
                if (len < 6)
                    return "has a frame header too short for its size";
                {
                    const unsigned sraw = tag == 0xFFC3 && len > 7
                                              ? ((unsigned(data[7] >> 4) * (data[7] & 15)) - 1) & 3
                                              : 0;
                    h->bits = data[0];
                    h->high = unsigned(data[1]) << 8 | data[2];
                    h->wide = unsigned(data[3]) << 8 | data[4];
                    h->clrs = data[5] + sraw;
                }
                // Outside DNG data the reader skips the byte after a frame header of one component.
                if (len == 9)
                    pos += 1;
                break;
            case 0xFFC4:
                for (std::size_t p = 0; p < len;) {
                    const unsigned index = data[p++];
                    if (index & ~0x13u)
                        break;
                    if (p + 16 > len) {
                        h->valuesPastSegment = true;
                        break;
                    }
                    std::size_t n = 0;
                    for (int k = 0; k < 16; ++k)
                        n += data[p + k];
                    p += 16;
                    if (p + n > len) {
                        h->valuesPastSegment = true;
                        break;
                    }
                    if (index == 0) {
                        h->table0 = true;
                        h->values0.assign(data.begin() + std::ptrdiff_t(p),
                                          data.begin() + std::ptrdiff_t(p + n));
                    }
                    p += n;
                }
                break;
            case 0xFFDA:
                if (len >= 1 && 3u + data[0] * 2u < len)
                    h->bits -= data[3 + data[0] * 2] & 15;
                return std::string();
            default:
                break;
        }
    }
}

// hasselblad_load_raw: the JPEG header at the data's start, which it reads for its Huffman
// table 0 alone and, where it cannot, returns leaving the picture unread; each value of that
// table is the bit length of a difference it reads and shifts by (T.81 H.1.2.2 holds a lossless
// difference to 16 bits); and the samples per pixel (TIFF 277), as many shots as it decodes, of
// which none leaves the picture unread.
std::string hasselbladReason(LibRaw& raw, Stream& file)
{
    libraw_internal_data_t* in = raw.get_internal_data_pointer();
    const unsigned samples = in->unpacker_data.tiff_samples;
    if (samples == 0)
        return "the raw data's samples per pixel (0) leave LibRaw 0.20's hasselblad_load_raw "
               "no shot to decode, and the picture unread";
    HasselbladHeader h;
    std::string why = readHasselbladHeader(file, std::uint64_t(in->unpacker_data.data_offset), &h);
    if (why.empty() &&
        (h.bits == 0 || h.bits > 16 || h.clrs == 0 || h.clrs > 6 || h.high == 0 || h.wide == 0))
        why = "has a frame of " + number(h.wide) + " x " + number(h.high) + " samples of " +
              number(h.clrs) + " components and " + number(h.bits) +
              " bits, beyond what it reads (1-16 bits, 1-6 components)";
    if (why.empty() && h.valuesPastSegment)
        why = "has a Huffman table whose values run past its segment (T.81 B.2.4.2)";
    if (why.empty() && !h.table0)
        why = "defines no Huffman table 0";
    if (!why.empty())
        return "the raw data's JPEG header " + why +
               ", so LibRaw 0.20's hasselblad_load_raw leaves the picture unread";
    for (unsigned char v : h.values0)
        if (v > 16)
            return "the raw data's Huffman table 0 codes a difference of " + number(v) +
                   " bits, beyond the 16 of T.81 H.1.2.2, which LibRaw 0.20's "
                   "hasselblad_load_raw shifts by";
    return std::string();
}

// canon_rmf_load_raw: each row's 32-bit words hold 3 samples each, laid 4 columns to the left
// (the first 4 wrapping to the row's end two rows up); a width that is no multiple of 3 leaves
// the columns before those wrapped unread.
std::string rmfReason(LibRaw& raw)
{
    const unsigned width = raw.imgdata.sizes.raw_width;
    if (width % 3 != 0)
        return "the raw data's width (" + number(width) +
               " samples) is no multiple of 3, the samples a word of LibRaw 0.20's "
               "canon_rmf_load_raw, which leaves " +
               number(width % 3) + " of its columns unread";
    return std::string();
}

// leaf_hdr_load_raw: the samples per pixel (TIFF 277), the planes it reads one after another;
// none leaves the picture unread. (A TileLength of 0, the row count it takes a remainder by,
// does not choose it: LibRaw 0.20 takes the data as untiled then.)
std::string leafHdrReason(LibRaw& raw)
{
    if (raw.get_internal_data_pointer()->unpacker_data.tiff_samples == 0)
        return "the raw data's samples per pixel (0) leave LibRaw 0.20's leaf_hdr_load_raw no "
               "plane to read, and the picture unread";
    return std::string();
}

// phase_one_load_raw_c: every 8 columns it reads the bit lengths of the two columns'
// differences, each as a run of up to 5 zero bits ended by a one, then a bit; a one with no
// zero before it keeps the length it had. At the first row's start there is none (an unset
// variable), so there each of the two codes must start with a zero bit. Rows narrower than 8
// columns read no lengths.
std::string phaseOneCompressedReason(LibRaw& raw, Stream& file)
{
    libraw_internal_data_t* in = raw.get_internal_data_pointer();
    if (raw.imgdata.sizes.raw_width < 8 || raw.imgdata.sizes.raw_height == 0)
        return std::string();
    const bool little = in->unpacker_data.order == 0x4949;
    auto word = [&](std::uint64_t at, std::uint32_t* out) {
        unsigned char b[4];
        if (!readFileAt(file, at, 4, b))
            return false;
        *out = little ? std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                            std::uint32_t(b[3]) << 24
                      : std::uint32_t(b[3]) | std::uint32_t(b[2]) << 8 | std::uint32_t(b[1]) << 16 |
                            std::uint32_t(b[0]) << 24;
        return true;
    };
    std::uint32_t first = 0;
    // The loader's offsets are 32-bit signed values added to the data's offset.
    if (!word(std::uint64_t(in->unpacker_data.strip_offset), &first))
        return std::string();  // the loader's own reads past the end refuse the file
    const INT64 at = in->unpacker_data.data_offset + INT64(std::int32_t(first));
    std::uint64_t bits = 0;
    unsigned have = 0;
    std::uint64_t from = std::uint64_t(at < 0 ? 0 : at);
    auto bit = [&](unsigned* out) {
        if (have == 0) {
            std::uint32_t w = 0;
            if (!word(from, &w))
                return false;
            from += 4;
            bits = w;
            have = 32;
        }
        *out = unsigned(bits >> --have) & 1;
        return true;
    };
    for (int i = 0; i < 2; ++i) {
        unsigned b = 0, zeros = 0;
        while (zeros < 5) {
            if (!bit(&b))
                return std::string();
            if (b)
                break;
            ++zeros;
        }
        if (zeros == 0)
            return "the raw data's first row starts its " +
                   std::string(i == 0 ? "first" : "second") +
                   " code of bit lengths with a one, which LibRaw 0.20's "
                   "phase_one_load_raw_c takes as the length before, where there is none";
        if (!bit(&b))
            return std::string();
    }
    return std::string();
}

// After either Phase One loader, LibRaw 0.20 corrects the picture by the calibration directory
// at the file's meta offset (phase_one_correct, when the picture is processed). Its quadrant
// linearization (tag 0x41F: 4 quadrants of 16 levels, each read as a 32-bit value kept in 16
// bits), applied where the split column and row lie inside the picture, divides by each
// quadrant's last level, which must not be 0.
std::string phaseOneCalibrationReason(LibRaw& raw, Stream& file)
{
    libraw_internal_data_t* in = raw.get_internal_data_pointer();
    if (in->unpacker_data.meta_length == 0)
        return std::string();
    const std::uint64_t meta = std::uint64_t(in->unpacker_data.meta_offset);
    const INT64 size = file.size();
    const std::uint64_t end = std::uint64_t(size < 0 ? 0 : size);
    unsigned char head[12];
    if (!readFileAt(file, meta, 12, head))
        return std::string();  // the correction's reads past the end refuse the file
    const bool little = head[0] == 'I' && head[1] == 'I';
    auto u32 = [little](const unsigned char* b) {
        return little ? std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                            std::uint32_t(b[3]) << 24
                      : std::uint32_t(b[3]) | std::uint32_t(b[2]) << 8 | std::uint32_t(b[1]) << 16 |
                            std::uint32_t(b[0]) << 24;
    };
    const std::uint64_t directory = meta + u32(head + 8);
    unsigned char count[8];
    if (!readFileAt(file, directory, 8, count))
        return std::string();
    // Entries past the end of the file read as nothing LibRaw looks for.
    const std::uint64_t entries =
        std::min<std::uint64_t>(u32(count), (end - std::min(end, directory + 8)) / 12);
    const ph1_t& ph1 = raw.imgdata.color.phase_one_data;
    const libraw_image_sizes_t& sz = raw.imgdata.sizes;
    const bool split = ph1.split_col > 0 && ph1.split_col < sz.raw_width && ph1.split_row > 0 &&
                       ph1.split_row < sz.raw_height;
    std::vector<unsigned char> list(std::size_t(entries) * 12);
    if (!split || !readFileAt(file, directory + 8, list.size(), list.data()))
        return std::string();
    for (std::uint64_t e = 0; e < entries; ++e) {
        const unsigned char* entry = list.data() + e * 12;
        if (u32(entry) != 0x41F)
            continue;
        // Levels past the end of the file read as all ones, as LibRaw's reads there give.
        unsigned char levels[256];
        std::fill(std::begin(levels), std::end(levels), 0xFF);
        const std::uint64_t at = meta + u32(entry + 8);
        if (at < end)
            readFileAt(file, at, std::size_t(std::min<std::uint64_t>(sizeof levels, end - at)),
                       levels);
        for (int quadrant = 0; quadrant < 4; ++quadrant)
            if ((u32(levels + (quadrant * 16 + 15) * 4) & 0xFFFF) == 0)
                return "the raw data's quadrant linearization (tag 0x41F) ends quadrant " +
                       number(unsigned(quadrant) + 1) +
                       " of 4 on a level of 0, which LibRaw 0.20's correction of Phase One "
                       "pictures divides by";
    }
    return std::string();
}

}  // namespace

std::string RawDecoder::Engine::canonLoaderReason(std::string_view loader)
{
    Stream& file = *get_internal_data_pointer()->internal_data.input;
    if (loader == "canon_load_raw()")
        return crwReason(*this, file);
    if (loader == "hasselblad_load_raw()")
        return hasselbladReason(*this, file);
    if (loader == "canon_rmf_load_raw()")
        return rmfReason(*this);
    if (loader == "leaf_hdr_load_raw()")
        return leafHdrReason(*this);
    if (loader == "phase_one_load_raw_c()") {
        const std::string why = phaseOneCompressedReason(*this, file);
        return why.empty() ? phaseOneCalibrationReason(*this, file) : why;
    }
    if (loader == "phase_one_load_raw()")
        return phaseOneCalibrationReason(*this, file);
    return std::string();
}
