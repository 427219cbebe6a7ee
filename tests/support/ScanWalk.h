// A strict walk of a JPEG stream as T.81 defines it, written apart from the raw decoder's
// loader so that the tests can hold the loader to it: the markers and their segments (B.2),
// the Huffman tables (C, and the code lengths they give), and the entropy-coded data of one
// lossless (H.1.2) or DCT-based sequential (F.2) scan, Huffman codes against the scan's tables,
// difference and coefficient categories in their ranges, restart markers in their order with
// only fill bits (fewer than 8) before each of them and before the end marker. A valid stream
// is decoded: lossless samples exactly, DCT samples through the inverse DCT of A.3.3 in double
// precision (T.81 fixes no rounding of it).
//
// The walk takes what the raw data of a DNG holds: one frame (SOF0, SOF1 or SOF3) of components
// sampled 1 x 1, one scan of all of them, the end marker after it. Anything else is a problem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scanwalk {

struct Walk {
    // Why the stream is not valid T.81 (or not of the kind the walk takes); empty when it is.
    std::string problem;
    unsigned frameType = 0;  // 0xC0, 0xC1 or 0xC3
    unsigned precision = 0, lines = 0, width = 0, components = 0;
    unsigned predictor = 0, pointTransform = 0, restartInterval = 0;
    // Where the entropy-coded data starts, and the byte after the end marker.
    std::size_t scanAt = 0, end = 0;
    // The decoded samples, line after line, each line's samples of every component in turn
    // (lossless: shifted left by the point transform); DCT frames: the first component's
    // lines x width samples.
    std::vector<std::uint16_t> samples;
};

// Walks size bytes from data on (a DNG tile or strip: bytes after the end marker are padding).
Walk walk(const unsigned char* data, std::size_t size);

}  // namespace scanwalk
