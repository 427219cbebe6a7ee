// Writer of small Canon CR2 files written from scratch: the TIFF header with the CR2 signature
// ("CR", version 2.0, at byte 8, the raw directory's offset after it), a first directory naming
// the camera, and a raw directory holding a lossless JPEG of the mosaic (one strip, or several),
// with the slice tag (0xC640) that tells how its samples are laid. Used by the tests of the raw
// path, to reach LibRaw's CR2 loaders as a capture's own files do.
//
// The strip's samples are the mosaic's in the order LibRaw's lossless loader lays them: with a
// slice tag (n, w, last) of n > 0, n slices of w columns and a last one of `last` columns, each
// slice's rows top to bottom, its columns left to right; otherwise (or when the slices' widths do
// not lay the picture) its rows one after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DngWriter.h"

namespace Vorn {

struct Cr2Info {
    std::string make = "Canon";
    std::string model = "Canon EOS 5D Mark II";
    // The slice tag's three values, written as given (any of them 0 too); empty: no tag.
    std::vector<std::uint16_t> slices;
    // The strip's JPEG as a DNG tile's (DngInfo::TileJpeg: precision, predictor, point transform,
    // restart interval, fill bytes, Huffman table; dct and the edge frames do not apply): a frame
    // of frameWidth x frameLength MCUs of `components` samples each (0: the picture's width
    // divided by the components, and its height), which LibRaw reads as a picture of
    // frameWidth x components by frameLength samples, or, where that is wider than 4 times its
    // height and the components are even, half as wide and twice as high.
    DngInfo::TileJpeg jpeg = {.components = 2};
    // The JPEG's bytes written as this many strips (StripOffsets and StripByteCounts of as many
    // values), each of an equal part (the last of the rest), with stripGap bytes of zeros
    // between one strip and the next (0: they follow one another in the file). With
    // stripOverlap, each strip after the first starts that many bytes before the one before
    // ends, its bytes written over that one's last ones (stripGap is then not used).
    unsigned strips = 1;
    std::uint32_t stripGap = 0;
    std::uint32_t stripOverlap = 0;
    // Fields of the raw directory written in place of the writer's (StripByteCounts ...) or added.
    std::vector<DngTag> rawTags;
};

// The bytes of a CR2 file of width x height 16-bit samples (row-major, top row first); false
// with a message in *error when they cannot be coded as info asks.
bool cr2Bytes(const std::uint16_t* mosaic, unsigned width, unsigned height, const Cr2Info& info,
              std::vector<unsigned char>& bytes, std::string* error);

// Writes cr2Bytes to path.
bool writeCr2(const std::string& path, const std::uint16_t* mosaic, unsigned width, unsigned height,
              const Cr2Info& info, std::string* error);

// Where each sample of a CR2 strip lies in the width x height picture (row * width + column),
// in the strip's order, as the header describes; empty when the slice tag does not lay the
// picture (a width of 0, or widths that do not add up to the picture's).
std::vector<std::size_t> cr2SampleOrder(unsigned width, unsigned height,
                                        const std::vector<std::uint16_t>& slices);

}  // namespace Vorn
