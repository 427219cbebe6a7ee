#include "imagefile/RawJpegFrames.h"

#include <algorithm>
#include <cstring>

namespace rawchecks {

bool readLosslessFrame(PieceBytes& tile, LosslessFrame* frame)
{
    unsigned char b[4];
    if (!tile.get(0, 2, b) || b[0] != 0xFF || b[1] != 0xD8)
        return false;
    std::vector<unsigned char> segment;
    bool firstTable = false;
    int bits = 0;
    std::uint64_t at = 2;
    for (int markers = 0;; ++markers) {
        if (markers > 1024 || !tile.get(at, 4, b))
            return false;
        const unsigned tag = unsigned(b[0]) << 8 | b[1];
        // As the reader takes it: a length below 2 wraps to nearly 64 KiB.
        const std::size_t length = std::uint16_t((unsigned(b[2]) << 8 | b[3]) - 2);
        if (tag <= 0xFF00)
            return false;
        at += 4;
        segment.resize(length);
        if (!tile.get(at, length, segment.data()))
            return false;
        at += length;
        switch (tag) {
            case 0xFFC3:
            case 0xFFC1:
            case 0xFFC0: {
                if (length < (tag == 0xFFC3 ? 8u : 6u))
                    return false;
                const unsigned sampling = tag == 0xFFC3 ? segment[7] : 0x11;
                const unsigned extra = ((sampling >> 4) * (sampling & 15) - 1) & 3;
                frame->algo = tag & 0xFF;
                bits = segment[0];
                frame->high = unsigned(segment[1]) << 8 | segment[2];
                frame->wide = unsigned(segment[3]) << 8 | segment[4];
                frame->clrs = segment[5] + extra;
                break;
            }
            case 0xFFC4:
                // Tables one after another while their class and number are valid: the class
                // and number byte, 16 counts, then as many codes as the counts add up to.
                for (std::size_t p = 0; p < length && !(segment[p] & 0xEC);) {
                    const unsigned table = segment[p++];
                    if (p + 16 > length)
                        return false;
                    std::size_t codes = 0;
                    for (int i = 0; i < 16; ++i)
                        codes += segment[p + std::size_t(i)];
                    p += 16 + codes;
                    if (p > length)
                        return false;
                    firstTable = firstTable || table == 0;
                }
                break;
            case 0xFFDA: {
                const std::size_t components = length > 0 ? segment[0] : 0;
                if (length < 4 + 2 * components)
                    return false;
                bits -= segment[3 + 2 * components] & 15;
                frame->bits = unsigned(std::max(bits, 0));
                return bits >= 1 && bits <= 16 && frame->clrs >= 1 && frame->clrs <= 6 &&
                       frame->high > 0 && frame->wide > 0 && firstTable;
            }
        }
    }
}

bool endsLosslessJpeg(TiffDirectories& file, std::uint64_t offset, std::uint64_t count)
{
    constexpr std::size_t kTail = 16;
    unsigned char tail[kTail];
    const std::size_t n = std::size_t(std::min<std::uint64_t>(count, kTail));
    if (!file.bytes(offset + count - n, tail, n))
        return false;
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (tail[i] == 0xFF && tail[i + 1] == 0xD9)
            return true;
    return false;
}

}  // namespace rawchecks
