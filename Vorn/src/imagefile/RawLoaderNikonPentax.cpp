// The values of Nikon, Pentax, Minolta RD175 and QuickTake 100 raw data that LibRaw 0.20's
// loaders of them divide by, index with or size memory by, checked before unpacking. Of these
// loaders only four can be led astray by the file: the Pentax Huffman loader (its table and
// codes), the Nikon scanner loader (its rows' extent), the Nikon small raw loader and the Nikon
// 14-bit packed loader (their width and rows' extent); the others take only values identify fixes
// or bounds (see ARCHITECTURE.md). Also the Nikon tone curve, which LibRaw reads as it opens the
// file, before any of these checks can run (afterIdentify).

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imagefile/RawDecoderInternal.h"

namespace {

// Bytes of the file read on demand in chunks; past its end a byte reads as -1 (EOF), as the
// loaders' fgetc gives it. Nothing is asked of the stream past the end: the stream counts such
// reads against the file.
class FileBytes {
public:
    FileBytes(LibRaw_abstract_datastream& file, std::uint64_t from)
        : file_(file), size_(std::uint64_t(std::max<INT64>(file.size(), 0))), at_(from)
    {}
    int next()
    {
        if (pos_ == buf_.size() && !fill())
            return -1;
        return buf_[pos_++];
    }

private:
    bool fill()
    {
        if (at_ >= size_)
            return false;
        const std::size_t n = std::size_t(std::min<std::uint64_t>(size_ - at_, 1 << 16));
        buf_.resize(n);
        file_.seek(INT64(at_), SEEK_SET);
        const int got = file_.read(buf_.data(), 1, n);
        if (got <= 0)
            return false;
        buf_.resize(std::size_t(got));
        at_ += std::uint64_t(got);
        pos_ = 0;
        return true;
    }
    LibRaw_abstract_datastream& file_;
    const std::uint64_t size_;
    std::uint64_t at_;
    std::vector<unsigned char> buf_;
    std::size_t pos_ = 0;
};

// A 16-bit word as LibRaw's get2 reads it: a byte the file does not hold stays 0xFF.
std::uint16_t readWord(FileBytes& bytes, bool bigEndian)
{
    int b[2];
    for (int& x : b)
        x = bytes.next();
    const unsigned first = unsigned(b[0] < 0 ? 0xff : b[0]);
    const unsigned second = unsigned(b[1] < 0 ? 0xff : b[1]);
    return std::uint16_t(bigEndian ? first << 8 | second : second << 8 | first);
}

// LibRaw 0.20's bit reader (getbithuff) as its Huffman loaders drive it, over the same bytes:
// it fills up to 32 bits a byte at a time, stops at the end of the file, and at a 0xFF byte
// followed by anything but 0 when zero_after_ff is set. Its shifts are those of x86 (counts
// taken modulo 32), as the installed library runs them.
class BitReader {
public:
    BitReader(FileBytes& bytes, bool zeroAfterFF) : bytes_(bytes), zeroAfterFF_(zeroAfterFF) {}
    // The next nbits (1-25) without taking them; false once the reader has gone past its bits
    // (LibRaw then reports a data error and reads only zeros).
    bool peek(int nbits, std::uint32_t* value)
    {
        if (vbits_ < 0)
            return false;
        int c;
        while (!reset_ && vbits_ < nbits && (c = bytes_.next()) != -1 &&
               !(reset_ = zeroAfterFF_ && c == 0xff && bytes_.next())) {
            bitbuf_ = (bitbuf_ << 8) + std::uint32_t(c);
            vbits_ += 8;
        }
        *value = (bitbuf_ << ((32 - vbits_) & 31)) >> ((32 - nbits) & 31);
        return true;
    }
    // Takes n bits; false once that runs past the reader's bits.
    bool take(int n)
    {
        vbits_ -= n;
        return vbits_ >= 0;
    }

private:
    FileBytes& bytes_;
    const bool zeroAfterFF_;
    std::uint32_t bitbuf_ = 0;
    int vbits_ = 0;
    bool reset_ = false;
};

// The Pentax loader's table: it reads a depth word at the maker note's table, skips 12 bytes,
// reads each code's 12-bit left-aligned value (get2) and length (fgetc), and fills entry
// (value + 1) on for 4096 >> length entries, wrapping its bound at 4096; an entry no code
// fills keeps whatever its stack held.
struct PentaxTable {
    int depth = 0;
    std::array<std::uint16_t, 4097> entry{};
    std::array<bool, 4097> filled{};
};

std::string pentaxTableReason(LibRaw_abstract_datastream& file, std::uint64_t at, bool bigEndian,
                              PentaxTable* t)
{
    FileBytes bytes(file, at);
    auto get2 = [&] { return readWord(bytes, bigEndian); };
    t->depth = (get2() + 12) & 15;
    for (int i = 0; i < 12; ++i)
        bytes.next();
    std::array<std::uint16_t, 15> code{}, length{};
    for (int c = 0; c < t->depth; ++c)
        code[c] = get2();
    for (int c = 0; c < t->depth; ++c)
        length[c] = std::uint16_t(bytes.next());  // -1 becomes 65535, as in the loader
    for (int c = 0; c < t->depth; ++c) {
        if (length[c] > 31)
            return "the raw data's Huffman table (the maker note's entry 0x220) gives code " +
                   std::to_string(c) + " a length of " + std::to_string(length[c]) +
                   " bits, by which LibRaw 0.20's pentax_load_raw shifts an int (at most 31)";
        const int bound = (code[c] + (4096 >> length[c]) - 1) & 4095;
        for (int i = code[c]; i <= bound;) {
            t->entry[std::size_t(++i)] = std::uint16_t(length[c] << 8 | c);
            t->filled[std::size_t(i)] = true;
        }
    }
    return std::string();
}

}  // namespace

std::string RawDecoder::Engine::nikonPentaxLoaderReason(std::string_view loader)
{
    libraw_internal_data_t* in = get_internal_data_pointer();
    LibRaw_abstract_datastream& file = *in->internal_data.input;
    const unpacker_data_t& u = in->unpacker_data;
    const libraw_image_sizes_t& sz = imgdata.sizes;
    const std::uint64_t fileSize = std::uint64_t(std::max<INT64>(file.size(), 0));

    if (loader == "pentax_load_raw()") {
        // The table lies at the maker note's entry 0x220 (meta_offset), the codes at the data's
        // offset; both come from the file's directories, which give no negative offset.
        if (u.meta_offset < 0 || u.data_offset < 0)
            return std::string();
        PentaxTable t;
        std::string reason =
            pentaxTableReason(file, std::uint64_t(u.meta_offset), u.order == 0x4d4d, &t);
        if (!reason.empty())
            return reason;
        // The loader looks each code up among the table's 4096 entries (12 bits), then takes
        // the difference's bits (the leaf, below 15): walking the codes as it does finds any
        // that falls on an entry it never filled, which it would read as stack memory.
        FileBytes bytes(file, std::uint64_t(u.data_offset));
        BitReader bits(bytes, u.zero_after_ff != 0);
        for (unsigned row = 0; row < sz.raw_height; ++row)
            for (unsigned col = 0; col < sz.raw_width; ++col) {
                std::uint32_t c;
                if (!bits.peek(12, &c))
                    return std::string();  // past its bits: the loader's data error tells
                if (!t.filled[c + 1])
                    return "the raw data's Huffman code at row " + std::to_string(row) +
                           ", column " + std::to_string(col) + " is none of the " +
                           std::to_string(t.depth) +
                           " codes of its table (the maker note's entry 0x220), where LibRaw "
                           "0.20's pentax_load_raw reads a table entry it never wrote";
                const int leaf = t.entry[c + 1] & 0xff;
                if (!bits.take(t.entry[c + 1] >> 8))
                    return std::string();
                std::uint32_t unused;
                if (leaf > 0 && (!bits.peek(leaf, &unused) || !bits.take(leaf)))
                    return std::string();
            }
        return std::string();
    }

    // Loaders of uncompressed rows that take a short read for data: rows that run past the end
    // of the file (by less than the stream lets pass unremarked) would lay what they never read.
    const std::uint64_t offset = std::uint64_t(std::max<INT64>(u.data_offset, 0));
    auto pastTheEnd = [&](std::uint64_t bytes, const std::string& rows, const char* what) {
        if (offset <= fileSize && bytes <= fileSize - offset)
            return std::string();
        return "the raw data's rows (" + rows + ", " + std::to_string(bytes) +
               " bytes from offset " + std::to_string(offset) +
               ") run past the end of the file, where LibRaw 0.20's " +
               std::string(loader.substr(0, loader.find('('))) + " " + what;
    };
    if (loader == "nikon_coolscan_load_raw()") {
        // Each of raw_height rows of width pixels of three samples is read into a buffer the
        // loader does not clear, which it lays whether the read filled it or not.
        const std::uint64_t sampleBytes = u.tiff_bps <= 8 ? 1 : 2;
        return pastTheEnd(std::uint64_t(sz.raw_height) * sz.width * 3 * sampleBytes,
                          std::to_string(sz.raw_height) + " of " + std::to_string(sz.width) +
                              " pixels of three " + std::to_string(8 * sampleBytes) +
                              "-bit samples",
                          "lays a row buffer the file did not fill");
    }
    if (loader == "nikon_load_sraw()") {
        // Each of raw_height rows is read as 3 bytes a pixel into a buffer the loader does not
        // clear, two pixels (Y, Y, Cb, Cr) from each 6 bytes while two more fit in the row: an odd
        // width leaves the last column unwritten, and its Cb and Cr pass then writes one pixel
        // past the row.
        if (sz.raw_width % 2)
            return "the raw data's width (" + std::to_string(sz.raw_width) +
                   " pixels) is odd, which LibRaw 0.20's nikon_load_sraw lays two pixels at a "
                   "time: its last column would hold no sample of the file";
        return pastTheEnd(std::uint64_t(sz.raw_height) * sz.raw_width * 3,
                          std::to_string(sz.raw_height) + " of " + std::to_string(sz.raw_width) +
                              " pixels of 3 bytes",
                          "lays a row buffer the file did not fill");
    }
    if (loader == "nikon_14bit_load_raw()") {
        // The loader unpacks each row 7 bytes into 4 samples while 4 more fit in the row: the
        // last raw_width % 4 columns are never written, which must not reach the picture.
        const unsigned written = sz.raw_width & ~3u;
        if (written != sz.raw_width && unsigned(sz.left_margin) + sz.width > written)
            return "the raw data's width (" + std::to_string(sz.raw_width) +
                   " samples) is not a multiple of 4, which LibRaw 0.20's nikon_14bit_load_raw "
                   "unpacks 4 at a time: columns " +
                   std::to_string(written) + " to " + std::to_string(sz.raw_width - 1) +
                   " of its rows would hold no sample of the file";
        // Each row is read whole, 7 bytes for 4 samples padded to 16 bytes; a short read leaves
        // the row's samples past it unwritten. The last row's padding may be missing.
        const std::uint64_t line = (std::uint64_t(sz.raw_width) * 7 / 4 + 15) / 16 * 16;
        const std::uint64_t last = std::uint64_t(sz.raw_width / 4) * 7;
        if (sz.raw_height == 0)
            return std::string();
        return pastTheEnd(line * (sz.raw_height - 1) + last,
                          std::to_string(sz.raw_height) + " of " + std::to_string(line) +
                              " bytes, the last to its " + std::to_string(last) + "th",
                          "leaves the samples of a short read unwritten");
    }
    return std::string();
}

void RawDecoder::Engine::afterIdentify(void* processor)
{
    Engine& e = *static_cast<Engine*>(processor);
    libraw_decoder_info_t decoder{};
    libraw_internal_data_t* in = e.get_internal_data_pointer();
    if (!in->internal_data.input || e.LibRaw::get_decoder_info(&decoder) != LIBRAW_SUCCESS ||
        !decoder.decoder_name || std::string_view(decoder.decoder_name) != "nikon_load_raw()" ||
        in->unpacker_data.meta_offset < 0)
        return;
    // The processor's nikon_read_curve, which opening runs for this loader: at the maker note's
    // curve (entry 0x8c or 0x96) a version of two bytes (0x49 or a second byte 0x58 skips 2110
    // bytes), four predictor words and the curve's size. A version of 0x44 0x20 or 0x44 0x40
    // takes a step of the curve's range over its size less 1; a size of 0 or 1 leaves that
    // step unset, and the curve is interpolated by whatever it holds: LibRaw 0.20 reads and
    // writes its curve at indices of that garbage (a crash).
    LibRaw_abstract_datastream& file = *in->internal_data.input;
    const INT64 at = file.tell();
    FileBytes bytes(file, std::uint64_t(in->unpacker_data.meta_offset));
    const int ver0 = bytes.next(), ver1 = bytes.next();
    for (int i = 0; i < (ver0 == 0x49 || ver1 == 0x58 ? 2110 : 0) + 8; ++i)
        bytes.next();
    const unsigned size = readWord(bytes, in->unpacker_data.order == 0x4d4d);
    file.seek(at, SEEK_SET);
    if (ver0 != 0x44 || (ver1 != 0x20 && ver1 != 0x40) || size > 1)
        return;
    RawDecoder& owner = e.owner_;
    if (owner.dataError_.empty())
        owner.dataError_ = owner.shownPath_ +
                           ": the raw data's tone curve (the maker note's entry 0x8c or 0x96) of "
                           "version 0x44 0x" +
                           (ver1 == 0x20 ? "20" : "40") + " gives a size of " +
                           std::to_string(size) +
                           " points, below the 2 that LibRaw 0.20's nikon_read_curve "
                           "interpolates between (it would step by a value it never set)";
    throw LIBRAW_EXCEPTION_IO_CORRUPT;
}
