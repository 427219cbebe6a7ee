#pragma once
// Independent decoders and encoders that the PNG and JPEG tests compare our codec with: libpng's
// high-level and simplified interfaces, TurboJPEG, and libjpeg driven directly. Also byte fixtures
// shared by the tests.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Bytes.h"

namespace pjtest {

// What one of our buffer readers gave back.
struct Read {
    bool ok = false;
    std::vector<unsigned char> pixels;
    unsigned width = 0;
    unsigned height = 0;
    unsigned code = 0;
    std::string error;
};

struct Decoded {
    bool ok = false;
    unsigned width = 0;
    unsigned height = 0;
    unsigned channels = 0;
    unsigned depth = 0;  // bits per sample
    std::vector<unsigned char> pixels;
};

// png_read_png with the given PNG_TRANSFORM_* flags; rows concatenated top first.
Decoded pngHighLevelDecode(const std::string& path, int transforms);
// The same decode with the conversions our reader applies for request 91: palettes and grey
// below 8 bits expanded (their transparency as alpha), 16-bit samples little-endian.
Decoded pngReferenceFor91(const std::string& path);
// libpng's simplified API with the given PNG_FORMAT_* (8-bit output).
Decoded pngSimplifiedDecode(const std::string& path, unsigned format);

// TurboJPEG decode into grey (channels 1) or RGB (channels 3); ok false when TurboJPEG is not
// available or fails.
bool haveTurboJpeg();
Decoded tjDecode(const std::vector<unsigned char>& jpeg, unsigned channels);

// libjpeg encoding for fixtures the product encoder does not make (CMYK, progressive, restart
// markers every restartInterval MCUs). colorSpace is a J_COLOR_SPACE value.
std::vector<unsigned char> libjpegEncode(const unsigned char* pixels, unsigned width,
                                         unsigned height, int components, int colorSpace,
                                         bool progressive, int quality,
                                         unsigned restartInterval = 0);

// Files and bytes.
using vmtest::readBytes;
using vmtest::writeBytes;
// One scratch folder shared by the tests of this process, removed at exit.
std::filesystem::path scratchDir();
// Everything written to a stream so far (it is left at its end).
std::vector<unsigned char> fileContents(std::FILE* f);
// Deterministic pseudo-random bytes.
std::vector<unsigned char> noiseBytes(std::size_t n, std::uint32_t seed);
// A smooth picture with some texture: JPEG keeps it close.
std::vector<unsigned char> smoothBytes(unsigned width, unsigned height, unsigned channels);

// PNG building blocks: a chunk with its length and CRC, the signature, an IHDR, and IDAT data
// holding zlib-compressed raw rows (each prefixed by filter byte 0).
std::vector<unsigned char> pngChunk(const char* type, const std::vector<unsigned char>& data);
std::vector<unsigned char> pngSignature();
std::vector<unsigned char> pngIhdr(std::uint32_t width, std::uint32_t height, int depth,
                                   int colorType);
std::vector<unsigned char> zlibCompress(const std::vector<unsigned char>& raw);
void append(std::vector<unsigned char>& to, const std::vector<unsigned char>& bytes);

}  // namespace pjtest
