// The JPEG frames of a DNG's raw data, as the processor's lossless-JPEG reader takes them from
// the markers before the scan. Internal to the raw decoder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// A lossless JPEG's frame as the processor's reader takes it from the markers before the scan.
struct LosslessFrame {
    unsigned algo = 0, bits = 0, high = 0, wide = 0, clrs = 0;
};

// Reads the markers at the start of a tile as the processor's reader does, up to the start of
// the scan. False where that reader would not start, or would take a marker's bytes from
// past the tile's end.
bool readLosslessFrame(PieceBytes& tile, LosslessFrame* frame);

// Whether a tile's last bytes hold the end marker of its JPEG: a tile whose end was never
// written (zeros where its data should end) has none.
bool endsLosslessJpeg(TiffDirectories& file, std::uint64_t offset, std::uint64_t count);

}  // namespace rawchecks
