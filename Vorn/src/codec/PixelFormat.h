// Pixel format codes and the conventions that the buffer-level image-file readers and writers
// (PNG, JPEG, PGM/PPM, BMP, TGA) share.
//
// Buffer: rows from the top row of the picture down, no row padding, pixels left to right,
// samples in the order the code names; 16-bit samples in the machine's byte order. It is
// exactly Image<P>::data() of the matching pixel type.
//
// Request and delivery: a reader takes a code holding every layout and depth bit the caller
// accepts and returns, in the same variable, the code of what it delivered (one layout bit and
// one depth bit).
//
// Error text: writers and the PNG, JPEG and BMP readers empty the caller's text on entry and
// assign one message on failure (libpng's callback lines are appended instead).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

typedef std::uint32_t PixelFormatCode;

// Layout and depth bits.
inline constexpr PixelFormatCode kPixelGrey = 1;
inline constexpr PixelFormatCode kPixelRGB = 2;
inline constexpr PixelFormatCode kPixelBGR = 4;
inline constexpr PixelFormatCode kPixel8Bit = 8;
inline constexpr PixelFormatCode kPixel16Bit = 16;
inline constexpr PixelFormatCode kPixelGreyAlpha = 32;
inline constexpr PixelFormatCode kPixelRGBA = 64;
inline constexpr PixelFormatCode kPixelYCbCr = 128;

// The delivered codes in use.
inline constexpr PixelFormatCode kCodeGrey8 = 9;
inline constexpr PixelFormatCode kCodeRGB8 = 10;
inline constexpr PixelFormatCode kCodeBGR8 = 12;
inline constexpr PixelFormatCode kCodeGrey16 = 17;
inline constexpr PixelFormatCode kCodeRGB16 = 18;
inline constexpr PixelFormatCode kCodeBGR16 = 20;
inline constexpr PixelFormatCode kCodeGreyAlpha8 = 40;
inline constexpr PixelFormatCode kCodeGreyAlpha16 = 48;
inline constexpr PixelFormatCode kCodeRGBA8 = 72;
inline constexpr PixelFormatCode kCodeRGBA16 = 80;
inline constexpr PixelFormatCode kCodeYCbCr8 = 136;

// Requests the loader makes: anything a PNG holds at its own depth; 8-bit grey or RGB.
inline constexpr PixelFormatCode kRequestPngAny = 91;
inline constexpr PixelFormatCode kRequestGreyOrRGB8 = 11;

// Bytes per pixel indexed by code - 9 (codes 9 to 80); 0 where no buffer layout exists.
extern const unsigned char kBytesPerPixelTable[72];

// The table entry of a code; 0 for codes outside 9..80 (136, YCbCr, is 3 but not in the table).
unsigned bytesPerPixel(unsigned code);

// Largest pixel count a reader delivers (the limit of an image, below 2^31).
inline constexpr std::uint64_t kMaxBufferPixels = 2147483647u;

// Size in bytes of a width x height buffer of bytesPerPixel bytes per pixel, computed in 64
// bits. False, with *error set to the too-large message, when the pixel count (or a side)
// is beyond kMaxBufferPixels.
bool checkedBufferSize(std::uint64_t width, std::uint64_t height, unsigned bytesPerPixel,
                       std::size_t* bytes, std::string* error);

// Where a reader puts the picture it decodes. Once the header is read and the delivered code is
// known, the reader asks for the memory of the whole buffer (`bytes` = width x height x bytes per
// pixel; rows top first, no padding) and writes every byte of it. A destination that cannot
// serve the request returns null and says why in *error (replacing what the text held); the read
// then fails with that text. A zero-byte buffer may be null. The memory must stay valid, and is
// the destination's, until the destination is asked again or destroyed.
class PixelDestination {
public:
    virtual unsigned char* pixelBuffer(unsigned width, unsigned height, unsigned code,
                                       std::size_t bytes, std::string* error) = 0;

protected:
    ~PixelDestination() = default;
};

// Messages shared by several formats.
inline constexpr const char* kMsgOpenFile = "failed to open file";
inline constexpr const char* kMsgOpenForReading = "failed to open file for reading";
inline constexpr const char* kMsgOpenForWriting = "failed to open file for writing";
inline constexpr const char* kMsgUnsupportedFormat = "unsupported format";
inline constexpr const char* kMsgWriteImageData = "failed to write image data";
inline constexpr const char* kMsgUnknownError = "unknown error occurred";
inline constexpr const char* kMsgOutOfMemory = "out of memory";
inline constexpr const char* kMsgNoPixelData = "no pixel data";

// "failed to open " followed by the path.
std::string openFailedMessage(const std::string& path);

// "image too large: <w> x <h> pixels".
std::string imageTooLargeMessage(std::uint64_t width, std::uint64_t height);

// Opens a path given as UTF-16 units (the platform's wide-string convention) by converting it
// to UTF-8; null when the name does not convert or the file does not open. Never throws.
std::FILE* fopenWidePath(const std::wstring& path, const char* mode);
