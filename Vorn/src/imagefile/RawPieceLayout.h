// What the checks of a DNG's strips and tiles share: the raw image as the processor's loaders
// lay it, the naming of a tile, and the checks of the JPEG tiles and strips
// (RawJpegTileChecks.cpp). Internal to the raw decoder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "imagefile/RawJpegFrames.h"
#include "imagefile/RawTiffDirectories.h"

namespace rawchecks {

// The raw image as the processor's loaders of DNG data place it: its size in pixels, the
// samples of a pixel and the bits of a sample, and whether a colour filter covers it.
struct RawLayout {
    std::uint64_t width = 0, height = 0;
    std::uint64_t samples = 1, bits = 0;
    bool filters = false;
};

inline std::string tileName(std::uint64_t k, std::uint64_t n)
{
    return "tile " + std::to_string(k + 1) + " of " + std::to_string(n) + " of the raw data ";
}

// Why the tiles cannot cover the picture at all, else empty: no size, or too few of them (TIFF
// 6.0 section 15: TilesAcross x TilesDown tiles of TileWidth x TileLength, each with its offset
// and byte count).
inline std::string tileCountReason(const TiffPieces& d, const RawLayout& raw, std::uint64_t* pieces)
{
    if (d.tileWidth == 0 || d.tileLength == 0)
        return "the raw data's tiles of " + std::to_string(d.tileWidth) + " x " +
               std::to_string(d.tileLength) + " samples hold no sample";
    *pieces = (raw.width + d.tileWidth - 1) / d.tileWidth *
              ((raw.height + d.tileLength - 1) / d.tileLength);
    const std::uint64_t given = std::min(d.offsetsCount, d.countsCount);
    if (given < *pieces)
        return "the raw data holds " + std::to_string(given) + " tiles, too few for " +
               std::to_string(raw.width) + " x " + std::to_string(raw.height) + " samples";
    return std::string();
}

// Why tile k of n, count bytes at offset, does not lie in the file (TIFF 6.0: offsets and byte
// counts locate the data in the file); else empty.
inline std::string outsideReason(const TiffDirectories& file, std::uint64_t k, std::uint64_t n,
                                 std::uint64_t offset, std::uint64_t count)
{
    if (file.inside(offset, count) && (count > 0 || offset < std::uint64_t(file.size())))
        return std::string();
    return tileName(k, n) + "runs past the end of the file (" + std::to_string(count) +
           " bytes at offset " + std::to_string(offset) + ", the file holds " +
           std::to_string(std::max<INT64>(file.size(), 0)) + " bytes)";
}

// Lossless-JPEG data in strips, as the processor's loader reads it: why its first JPEG cannot
// hold the picture, else empty.
std::string losslessStripReason(TiffDirectories& file, const TiffPieces& d, const RawLayout& raw);

// The slice tag of a raw file (0xC640): the slices before the last, their width in samples,
// and the last one's width. The processor's loader of lossless-JPEG strips lays the frame's
// samples slice by slice, each slice's rows top to bottom, when the first value is not 0.
struct StripSlices {
    unsigned before = 0, width = 0, last = 0;
};

// The lossless-JPEG strip of a raw file other than a DNG, as the processor's loader of
// lossless-JPEG strips reads it (count bytes at offset: its byte count, those of the strips that
// follow it in the file added, or ~0 where the file gives none, to the end of the file): why it
// cannot be decoded whole as that loader lays it, else empty, and where its end marker lies in
// *found (kNoEnd for a strip without a byte count that runs past the end of the file, which the
// decode tells). noEnd: the reason where its bytes hold no end marker (empty: that the strip
// lacks it).
std::string losslessJpegStripReason(TiffDirectories& file, std::uint64_t offset,
                                    std::uint64_t count, const RawLayout& raw,
                                    const StripSlices& slices, JpegTile* found,
                                    const std::string& noEnd = std::string());

// Lossless-JPEG tiles (lossless and DCT frames): why a tile cannot be decoded whole as the
// processor's loader lays it, else empty; what the loader needs of them goes to *found.
std::string losslessTilesReason(TiffDirectories& file, const TiffPieces& d, const RawLayout& raw,
                                bool little, JpegTiles* found);

// The frame of a JPEG that libjpeg decodes (T.81 B.2.2): its lines, samples a line and
// components, from the first frame header; false when the JPEG has none before its scan.
bool jpegFrameSize(PieceBytes& bytes, std::uint64_t* lines, std::uint64_t* samples,
                   unsigned* components);

// Lossy-JPEG tiles (compression 34892): why a tile's JPEG is not the tile's, else empty.
std::string lossyTilesReason(TiffDirectories& file, const TiffPieces& d, const RawLayout& raw,
                             bool little);

}  // namespace rawchecks
