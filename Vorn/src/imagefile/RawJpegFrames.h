// The JPEG frames of a DNG's raw data, as the processor's lossless-JPEG reader takes them from
// the markers before the scan. Internal to the raw decoder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imagefile/RawTiffDirectories.h"

namespace rawchecks {

// The bytes of one tile or strip, read through a small window: the few markers at its start
// cost one read of the file.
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
        if (from < windowAt_ || from + n > windowAt_ + window_.size()) {
            if (n > kWindow)
                return file_.bytes(at_ + from, out, n);
            window_.resize(std::size_t(std::min<std::uint64_t>(kWindow, count_ - from)));
            windowAt_ = from;
            if (!file_.bytes(at_ + from, window_.data(), window_.size())) {
                window_.clear();
                return false;
            }
        }
        std::memcpy(out, window_.data() + (from - windowAt_), n);
        return true;
    }

private:
    static constexpr std::size_t kWindow = 512;
    TiffDirectories& file_;
    const std::uint64_t at_, count_;
    std::vector<unsigned char> window_;
    std::uint64_t windowAt_ = 0;
};

// A JPEG frame of a DNG tile or strip as the processor's reader takes it from the markers
// before the scan: its kind (0xC3 lossless, 0xC1 extended sequential DCT, 0xC0 baseline), the
// sample precision less the point transform, lines, samples a line and components (a lossless
// frame's subsampled components counted as the reader counts them), and where the scan's
// entropy-coded data starts, counted in the tile.
struct LosslessFrame {
    unsigned algo = 0, bits = 0, high = 0, wide = 0, clrs = 0;
    std::uint64_t scanAt = 0;
};

// Reads the markers at the start of a tile as the processor's reader does, up to the start of
// the scan. Empty when that reader starts the frame and decodes it as the file means it; else
// why not, worded to follow "tile k of n of the raw data ": a frame it would not start, or
// would start with markers whose bytes lie past the tile's end, misread (fill bytes before a
// marker, T.81 B.1.1.2, which it takes as a marker of its own), or decode with other tables
// than the scan names (it takes Huffman table i for component i, falling back to the one
// below, and reads every quantization table as 16-bit values).
std::string readLosslessFrame(PieceBytes& tile, LosslessFrame* frame);

// Whether the end marker follows the scan of a tile within its bytes: the first 0xFF 0xD9 from
// where the entropy-coded data starts (inside that data 0xFF is followed by a stuffed zero, a
// restart marker or fill bytes, never by 0xD9). A tile whose end was never written (zeros where
// its data should end) has none; bytes after the marker are padding (TIFF 6.0 asks only that a
// tile hold its data).
bool endsLosslessJpeg(TiffDirectories& file, std::uint64_t offset, std::uint64_t count,
                      std::uint64_t scanAt);

}  // namespace rawchecks
