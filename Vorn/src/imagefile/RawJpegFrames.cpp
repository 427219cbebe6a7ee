#include "imagefile/RawJpegFrames.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace rawchecks {

namespace {

const char* const kNotStarted = "does not start a lossless JPEG";

std::string notTaken(const std::string& why)
{
    return "does not start a JPEG the decoder takes: " + why;
}

// The Huffman table the processor's reader decodes with at index i (0-3 DC or lossless tables,
// 16-19 AC tables as 16 + their number): the one defined there, else the nearest one defined
// below; -1 when none is.
int tableTaken(const std::array<bool, 20>& defined, int i)
{
    while (i >= 0 && !defined[std::size_t(i)])
        --i;
    return i;
}

}  // namespace

std::string readLosslessFrame(PieceBytes& tile, LosslessFrame* frame)
{
    unsigned char b[4];
    if (!tile.get(0, 2, b) || b[0] != 0xFF || b[1] != 0xD8)
        return kNotStarted;
    std::vector<unsigned char> segment;
    std::array<bool, 20> defined{};
    int bits = 0;
    unsigned sraw = 0, quantTable = 0;
    // The quantization table the reader keeps: the last segment's first, read as 16-bit values.
    bool quantGiven = false, quantWide = false;
    int quantId = -1;
    std::uint64_t at = 2;
    for (int markers = 0;; ++markers) {
        if (markers > 1024 || !tile.get(at, 4, b))
            return kNotStarted;
        const unsigned tag = unsigned(b[0]) << 8 | b[1];
        // T.81 B.1.1.2 lets any marker follow fill bytes of 0xFF; the reader takes the first two
        // bytes as the marker, so the fill byte and the marker become a marker and a length.
        if (tag == 0xFFFF)
            return notTaken("fill bytes before a marker");
        // As the reader takes it: a length below 2 wraps to nearly 64 KiB.
        const std::size_t length = std::uint16_t((unsigned(b[2]) << 8 | b[3]) - 2);
        if (tag <= 0xFF00)
            return kNotStarted;
        at += 4;
        segment.resize(length);
        if (!tile.get(at, length, segment.data()))
            return kNotStarted;
        at += length;
        switch (tag) {
            case 0xFFC3:
            case 0xFFC1:
            case 0xFFC0: {
                if (length < (tag == 0xFFC3 ? 8u : 6u))
                    return kNotStarted;
                // The reader counts a lossless frame's subsampled components as extra ones and
                // keeps that count for a later frame header of another kind.
                if (tag == 0xFFC3)
                    sraw = ((segment[7] >> 4) * (segment[7] & 15) - 1) & 3;
                frame->algo = tag & 0xFF;
                bits = segment[0];
                frame->high = unsigned(segment[1]) << 8 | segment[2];
                frame->wide = unsigned(segment[3]) << 8 | segment[4];
                frame->clrs = segment[5] + sraw;
                quantTable = length > 8 ? segment[8] : 0;
                break;
            }
            case 0xFFC4:
                // Tables one after another while their class and number are valid: the class
                // and number byte, 16 counts, then as many codes as the counts add up to.
                for (std::size_t p = 0; p < length && !(segment[p] & 0xEC);) {
                    const unsigned table = segment[p++];
                    if (p + 16 > length)
                        return kNotStarted;
                    std::size_t codes = 0;
                    for (int i = 0; i < 16; ++i)
                        codes += segment[p + std::size_t(i)];
                    p += 16 + codes;
                    if (p > length)
                        return kNotStarted;
                    defined[table] = true;
                }
                break;
            case 0xFFDB:
                // 64 values of two bytes after the precision and number byte.
                quantGiven = true;
                quantWide = length >= 129 && segment[0] >> 4 == 1;
                quantId = length > 0 ? segment[0] & 15 : -1;
                break;
            case 0xFFDA: {
                const std::size_t components = length > 0 ? segment[0] : 0;
                if (length < 4 + 2 * components)
                    return kNotStarted;
                bits -= segment[3 + 2 * components] & 15;
                frame->bits = unsigned(std::max(bits, 0));
                frame->scanAt = at;
                if (bits < 1 || bits > 16 || frame->clrs < 1 || frame->clrs > 6 ||
                    frame->high == 0 || frame->wide == 0)
                    return kNotStarted;
                if (!defined[0])
                    return notTaken("the scan uses no table 0");
                // The tables the scan names for its components against those the reader takes:
                // table i for component i (DC and AC table 0 for a DCT frame's one component).
                // Subsampled lossless components take tables of their own order; not checked.
                const std::size_t named =
                    frame->algo == 0xC3 && sraw == 0 ? std::min<std::size_t>(components, 6) : 1;
                for (std::size_t i = 0; i < named; ++i) {
                    const int dc = segment[2 + 2 * i] >> 4, ac = 16 + (segment[2 + 2 * i] & 15);
                    const int takenDc = tableTaken(defined, int(i));
                    const std::string component = "the scan decodes component " +
                                                  std::to_string(i + 1) + " with Huffman table ";
                    if (dc != takenDc)
                        return notTaken(component + std::to_string(dc) +
                                        ", where the decoder takes table " +
                                        std::to_string(takenDc));
                    if (frame->algo == 0xC1 && ac != tableTaken(defined, 16))
                        return notTaken(component + "AC " + std::to_string(ac - 16) +
                                        ", where the decoder takes AC table 0");
                }
                if (frame->algo == 0xC1) {
                    if (!quantGiven)
                        return notTaken("the DCT frame has no quantization table");
                    if (!quantWide)
                        return notTaken(
                            "the quantization table is not of 16-bit values, the only kind the "
                            "decoder reads");
                    if (int(quantTable) != quantId)
                        return notTaken("the frame takes quantization table " +
                                        std::to_string(quantTable) +
                                        ", where the decoder takes the last one defined, " +
                                        std::to_string(quantId));
                }
                return std::string();
            }
        }
    }
}

bool endsLosslessJpeg(TiffDirectories& file, std::uint64_t offset, std::uint64_t count,
                      std::uint64_t scanAt)
{
    // Read in large blocks: the whole scan is looked through once.
    constexpr std::size_t kBlock = std::size_t(1) << 16;
    std::vector<unsigned char> block;
    bool afterFf = false;
    for (std::uint64_t at = scanAt; at < count;) {
        block.resize(std::size_t(std::min<std::uint64_t>(kBlock, count - at)));
        if (!file.bytes(offset + at, block.data(), block.size()))
            return false;
        const unsigned char* p = block.data();
        const unsigned char* const end = p + block.size();
        if (afterFf && *p == 0xD9)
            return true;
        while (p < end) {
            p = static_cast<const unsigned char*>(std::memchr(p, 0xFF, std::size_t(end - p)));
            if (!p)
                break;
            if (++p < end && *p == 0xD9)
                return true;
        }
        afterFf = block.back() == 0xFF;
        at += block.size();
    }
    return false;
}

}  // namespace rawchecks
