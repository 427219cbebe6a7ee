// The JPEG frames of a DNG's raw data, as the processor's lossless-JPEG reader takes them from
// the markers before the scan. Internal to the raw decoder.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imagefile/RawTiffDirectories.h"

namespace rawchecks {

// The bytes of one tile or strip, read through the file's blocks: the few markers at its start
// cost no read of their own.
class PieceBytes {
public:
    PieceBytes(TiffDirectories& file, std::uint64_t at, std::uint64_t count)
        : file_(file), at_(at), count_(count)
    {}

    // Copies the n bytes from from on (counted in the tile) to out; false past the tile's end.
    bool get(std::uint64_t from, std::size_t n, unsigned char* out)
    {
        if (from > count_ || n > count_ - from)
            return false;
        const unsigned char* const p = file_.blocks().span(at_ + from, n, FileBlocks::kLarge);
        if (p && n > 0)
            std::memcpy(out, p, n);
        return p != nullptr;
    }

private:
    TiffDirectories& file_;
    const std::uint64_t at_, count_;
};

// A JPEG frame of a DNG tile or strip as the processor's reader takes it from the markers
// before the scan: its kind (0xC3 lossless, 0xC1 extended sequential DCT, 0xC0 baseline), the
// sample precision less the point transform, lines, samples a line and components (a lossless
// frame's subsampled components counted as the reader counts them), and where the scan's
// entropy-coded data starts, counted in the tile.
struct LosslessFrame {
    unsigned algo = 0, bits = 0, high = 0, wide = 0, clrs = 0;
    unsigned precision = 0;  // the frame header's sample precision, before the point transform
    std::uint64_t scanAt = 0;
    // The scan's predictor and point transform, the restart interval of the last DRI segment
    // (-1: none), and each Huffman table the decoder takes by its index (0-3 DC or lossless,
    // 16-19 AC): its 16 counts and its values, as last defined.
    unsigned predictor = 0, pointTransform = 0;
    long restart = -1;
    std::array<std::vector<unsigned char>, 20> tables;
};

// The JPEG tiles of lossless-JPEG DNG data as the checks found them, for its loader: the
// directory's tile size, and each tile's offset and byte count and where its end marker lies in
// it, row of tiles after row of tiles.
struct JpegTile {
    std::uint64_t offset = 0, count = 0, end = 0;
};
struct JpegTiles {
    std::uint64_t width = 0, length = 0;
    std::vector<JpegTile> tiles;
};

// A marker as messages show it, from its second byte: "0xFFD9".
std::string markerName(unsigned second);

// Reads the markers at the start of a tile as the processor's reader does, up to the start of
// the scan. Empty when that reader starts the frame and decodes it as the file means it; else
// why not, worded to follow "tile k of n of the raw data ": a frame it would not start, or
// would start with markers whose bytes lie past the tile's end, misread (fill bytes before a
// marker, T.81 B.1.1.2, which it takes as a marker of its own), or decode with other tables
// than the scan names (it takes Huffman table i for component i, falling back to the one
// below, and reads every quantization table as 16-bit values); or segments that T.81 does not
// let be what the reader takes them for (B.2: lengths that are not those of their contents,
// Huffman tables whose codes overflow their lengths or, in a lossless frame, code a category
// beyond 16, a predictor outside 1 to 7, a scan that is not sequential or leaves components
// to another scan, components sampled other than 1 x 1, a quantization value of 0).
// Outside DNG data (dngData false) the reader skips the byte after a frame header of one
// component, where Canon's cameras write a fill byte (T.81 B.1.1.2): there it must be one.
std::string readLosslessFrame(PieceBytes& tile, LosslessFrame* frame, bool dngData = true);

// Where the end marker follows the scan of a tile within its bytes, counted in the tile: the
// first 0xFF 0xD9 from where the entropy-coded data starts (inside that data 0xFF is followed by
// a stuffed zero, a restart marker or fill bytes, never by 0xD9); kNoEnd when there is none. A
// tile whose end was never written (zeros where its data should end) has none; bytes after the
// marker are padding (TIFF 6.0 asks only that a tile hold its data).
constexpr std::uint64_t kNoEnd = ~std::uint64_t(0);
std::uint64_t endMarkerAt(TiffDirectories& file, std::uint64_t offset, std::uint64_t count,
                          std::uint64_t scanAt);

// The bits of entropy-coded data between from and to in a scan's bytes (stuffed zeros after
// 0xFF, fill bytes and markers not counted); bytes holds a marker at to.
std::uint64_t codedBitsBetween(const unsigned char* bytes, std::uint64_t from, std::uint64_t to);

// Why the scan of a DCT frame (0xC1, one component) cannot be the tile's picture as T.81
// decodes it, else empty, worded to follow "tile k of n of the raw data ": a code its tables do
// not define, a category beyond those of the frame's precision or an AC symbol T.81 does not
// define (F.1.2.1.1, F.1.2.2.1), a block whose run of coefficients passes the 64th (F.1.2.2),
// data that ends (at a marker) before the last block, or a last block that ends a byte or more
// before the end marker (F.1.2.3: only the fill bits of the last byte follow it). tile holds
// the tile's bytes up to its end marker, which starts at end, and that marker.
std::string dctScanReason(const unsigned char* tile, std::uint64_t end, const LosslessFrame& f);

}  // namespace rawchecks
