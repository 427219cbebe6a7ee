#include "codec/BmpTgaFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <mutex>

#include "codec/PixelFormat.h"
#include "platform/Console.h"
#include "platform/FdStream.h"
#include "platform/Process.h"

namespace {

constexpr unsigned kGrey8 = kCodeGrey8;
constexpr unsigned kRgb8 = kCodeRGB8;
constexpr unsigned kGreyOrRgb8 = kRequestGreyOrRGB8;
constexpr unsigned kBgr8 = kCodeBGR8;
constexpr unsigned kGreyOrBgr8 = kPixelGrey | kPixelBGR | kPixel8Bit;

constexpr std::uint16_t kBmpType = 0x4D42;  // "BM"
constexpr unsigned kFileHeaderSize = 14;
constexpr unsigned kInfoHeaderSize = 40;
constexpr unsigned kHeadersSize = kFileHeaderSize + kInfoHeaderSize;  // 54
constexpr unsigned kColourMapEntries = 256;

std::uint16_t le16(const unsigned char* p)
{
    return std::uint16_t(p[0] | (p[1] << 8));
}
std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
void put16(unsigned char* p, std::uint32_t v)
{
    p[0] = (unsigned char)(v);
    p[1] = (unsigned char)(v >> 8);
}
void put32(unsigned char* p, std::uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

bool readBytes(std::istream& in, void* dst, std::uint64_t n)
{
    in.read(static_cast<char*>(dst), std::streamsize(n));
    return std::uint64_t(in.gcount()) == n;
}

bool writeBytes(std::ostream& out, const void* src, std::uint64_t n)
{
    out.write(static_cast<const char*>(src), std::streamsize(n));
    return bool(out);
}

// Reads past n bytes; false when the stream ends first.
bool skipBytes(std::istream& in, std::uint64_t n)
{
    constexpr std::uint64_t chunk = 1u << 30;
    while (n > 0) {
        const std::uint64_t step = std::min(n, chunk);
        in.ignore(std::streamsize(step));
        if (std::uint64_t(in.gcount()) != step)
            return false;
        n -= step;
    }
    return true;
}

// Bytes from the current position to the end, or -1 when the stream cannot seek (asking a pipe
// would throw away what it has read ahead).
long long bytesLeft(Vorn::ifstream_utf8& in)
{
    if (!in.rdbuf()->seekable())
        return -1;
    std::istream::pos_type here = in.tellg();
    if (here == std::istream::pos_type(-1))
        return -1;
    in.seekg(0, std::ios_base::end);
    std::istream::pos_type end = in.tellg();
    in.seekg(here);
    if (end == std::istream::pos_type(-1) || !in)
        return -1;
    return (long long)(end - here);
}

// Red, green, blue pixels to blue, green, red, as BMP and TGA store them, and back.
void swapRedBlue(const unsigned char* src, unsigned char* dst, std::uint64_t width)
{
    for (std::uint64_t x = 0; x < width; ++x) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
    }
}

bool fail(std::string* error, const char* message)
{
    *error = message;
    return false;
}

}  // namespace

bool loadBmpFile(const std::string& path, std::vector<unsigned char>* out, unsigned* width,
                 unsigned* height, unsigned* code, std::string* error)
{
    error->clear();
    Vorn::ifstream_utf8 in(path, std::ios_base::in | std::ios_base::binary);
    if (!in.is_open())
        return fail(error, kMsgOpenForReading);

    unsigned char fh[kFileHeaderSize];
    if (!readBytes(in, fh, sizeof fh))
        return fail(error, "failed to read bitmap file header");
    if (le16(fh) != kBmpType)
        return fail(error, "not a .bmp file");
    const std::uint32_t fileSize = le32(fh + 2);
    const std::uint32_t dataOffset = le32(fh + 10);

    unsigned char ih[kInfoHeaderSize];
    if (!readBytes(in, ih, sizeof ih))
        return fail(error, "failed to read bitmap file header");
    const std::uint32_t infoSize = le32(ih);
    const std::int32_t bmpWidth = std::int32_t(le32(ih + 4));
    const std::int32_t bmpHeight = std::int32_t(le32(ih + 8));
    const std::uint16_t planes = le16(ih + 12);
    const std::uint16_t bitCount = le16(ih + 14);
    const std::uint32_t compression = le32(ih + 16);
    const std::uint32_t imageSize = le32(ih + 20);
    const std::uint32_t coloursUsed = le32(ih + 32);

    // The colour map lies between the headers and the pixels. Its first 256 entries are kept (the
    // lookup tables have no more); further ones are read past, so that a short map still fails
    // here, and refused below with the other headers that cannot be taken.
    const bool offsetInsideHeaders = dataOffset < kHeadersSize;
    const std::uint32_t mapBytes = offsetInsideHeaders ? 0 : dataOffset - kHeadersSize;
    if (mapBytes % 4 != 0)
        return fail(error, "colourmap size in bytes is not a multiple of sizeof(EGBQUAD)");
    const std::uint32_t mapEntries = mapBytes / 4;
    unsigned char colourMap[kColourMapEntries * 4];
    const std::uint32_t keptEntries = std::min(mapEntries, kColourMapEntries);
    if (keptEntries > 0 && !readBytes(in, colourMap, std::uint64_t(keptEntries) * 4))
        return fail(error, "failed to read colour map");
    if (mapEntries > keptEntries && !skipBytes(in, std::uint64_t(mapEntries - keptEntries) * 4))
        return fail(error, "failed to read colour map");

    if (infoSize != kInfoHeaderSize)
        return fail(error,
                    "sorry - only currently support bitmap files which use BITMAPINFOHEADER");
    if (compression != 0)
        return fail(error, "sorry - only handle uncompressed bitmaps at present");
    if (planes != 1)
        return fail(error, "unexpected value of biPlanes field in BITMAPINFOHEADER - so giving up");
    if (bitCount != 8 && bitCount != 24)
        return fail(error, "sorry - only support 8 and 24-bit bitmaps at present");
    if (mapEntries == 0 && bitCount == 8)
        return fail(error, "no colour map, but don't have full-colour pixels");
    if (mapEntries > 0 && bitCount == 24)
        return fail(error,
                    "unexpected/unhandled case: colourmap combined with pixels with > 8 bits");
    if (mapEntries > 0 && mapEntries != kColourMapEntries &&
        !(coloursUsed != 0 && mapEntries >= coloursUsed))
        return fail(error,
                    "have non-zero colour map, which is too small given values of biBitCount and "
                    "biClrUsed");

    // Sizes in 64 bits; a negative width or height (refused below) cannot overflow them.
    const std::uint64_t w = std::uint32_t(bmpWidth);
    const std::uint64_t h = std::uint32_t(bmpHeight);
    *width = unsigned(w);
    *height = unsigned(h);
    const std::uint64_t rowBits = w * bitCount;
    const std::uint64_t row32 = (rowBits + 31) / 32 * 4;
    const std::uint64_t row16 = (rowBits + 15) / 16 * 2;
    std::uint64_t rowSize = row32;
    if (imageSize != 0) {
        if (h == 0)
            return fail(error, "biSizeImage is not 0, but biHeight is");
        rowSize = imageSize / h;
        if (rowSize % 2 != 0)
            return fail(error,
                        "number of bytes per (padded) scanline is not divisible by 2 or 4, as "
                        "expected");
        if (rowSize != row32 && rowSize != row16)
            return fail(
                error, "biWidth, biHeight, biBitCount and biSizeImage are not related as expected");
        if (std::uint64_t(imageSize) + dataOffset != fileSize)
            return fail(error, "biSizeImage, bfSize and bfOffBits are not related as expected");
    }

    bool colour = bitCount == 24;
    for (std::uint32_t i = 0; i < keptEntries && !colour; ++i) {
        const unsigned char* e = colourMap + 4 * i;
        colour = e[0] != e[1] || e[1] != e[2];
    }

    unsigned delivered = *code;
    switch (*code) {
        case kGrey8:
        case kRgb8:
        case kBgr8:
            break;
        case kGreyOrRgb8:
            delivered = colour ? kRgb8 : kGrey8;
            break;
        case kGreyOrBgr8:
            delivered = colour ? kBgr8 : kGrey8;
            break;
        default:
            return fail(error, "unexpected value for format parameter");
    }

    // Headers the reader cannot take, checked once every rule above is met.
    if (offsetInsideHeaders)
        return fail(error, "bfOffBits is smaller than the size of the bitmap headers");
    if (mapEntries > kColourMapEntries)
        return fail(error, "colour map has more than 256 entries");
    if (bmpWidth < 0 || bmpHeight < 0)
        return fail(error, "sorry - top-down bitmaps and negative widths are not supported");
    std::size_t outSize = 0;
    if (!checkedBufferSize(std::uint32_t(bmpWidth), std::uint32_t(bmpHeight), 3, &outSize, error))
        return false;

    // A header may promise far more rows than the file holds; find out before allocating where
    // the stream can tell (a pipe cannot: there a short read fails below).
    const long long left = bytesLeft(in);
    if (left >= 0 && rowSize * h > std::uint64_t(left))
        return fail(error, "failed to read image data");

    const unsigned outBytes = delivered == kGrey8 ? 1 : 3;
    *code = delivered;
    out->resize(size_t(w * h * outBytes));

    // Pixel lookup for 8-bit files: grey takes the red component, colour the triple in the
    // delivered order; indices beyond the map give black.
    unsigned char table[kColourMapEntries][3] = {};
    for (std::uint32_t i = 0; i < keptEntries; ++i) {
        const unsigned char* e = colourMap + 4 * i;  // blue, green, red, reserved
        if (delivered == kBgr8)
            std::memcpy(table[i], e, 3);
        else
            swapRedBlue(e, table[i], 1);
    }

    // Without pixels there is nothing to read: neither a row buffer for a huge width nor a
    // loop over many empty rows.
    if (w == 0 || h == 0)
        return true;
    std::vector<unsigned char> row(static_cast<size_t>(rowSize));
    for (std::uint64_t j = 0; j < h; ++j) {
        if (!readBytes(in, row.data(), rowSize))
            return fail(error, "failed to read image data");
        unsigned char* dst = out->data() + (h - 1 - j) * w * outBytes;
        const unsigned char* src = row.data();
        if (bitCount == 24 && delivered == kRgb8) {
            swapRedBlue(src, dst, w);
        } else if (bitCount == 24 && delivered == kBgr8) {
            std::memcpy(dst, src, size_t(w * 3));
        } else if (bitCount == 24) {
            for (std::uint64_t x = 0; x < w; ++x) {
                const unsigned char* p = src + 3 * x;  // blue, green, red
                dst[x] = (unsigned char)((float(p[2]) + float(p[1]) + float(p[0])) / 3.0f);
            }
        } else if (delivered == kGrey8) {
            for (std::uint64_t x = 0; x < w; ++x)
                dst[x] = table[src[x]][0];
        } else {
            for (std::uint64_t x = 0; x < w; ++x)
                std::memcpy(dst + 3 * x, table[src[x]], 3);
        }
    }
    return true;
}

bool saveBmpFile(const std::string& path, const void* data, unsigned width, unsigned height,
                 unsigned code, std::string* error)
{
    error->clear();
    const bool colour = code == kRgb8 || code == kBgr8;
    const unsigned bitCount = colour ? 24 : 8;
    const unsigned pixelBytes = bitCount / 8;
    const std::uint64_t rowSize = (std::uint64_t(width) * bitCount + 31) / 32 * 4;
    const std::uint64_t imageSize = rowSize * height;
    const std::uint32_t dataOffset = kHeadersSize + (colour ? 0 : kColourMapEntries * 4);
    // The header fields are 32-bit (width and height signed): refuse what they cannot hold
    // rather than write a file whose sizes have wrapped.
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || imageSize + dataOffset > 0xFFFFFFFFu)
        return fail(error, "image is too large for a BMP file");

    Vorn::ofstream_utf8 out(path, std::ios_base::out | std::ios_base::binary);
    if (!out.is_open())
        return fail(error, kMsgOpenForWriting);

    unsigned char fh[kFileHeaderSize] = {};
    put16(fh, kBmpType);
    put32(fh + 2, std::uint32_t(dataOffset + imageSize));
    put32(fh + 10, dataOffset);
    if (!writeBytes(out, fh, sizeof fh))
        return fail(error, "failed to write image file header");

    unsigned char ih[kInfoHeaderSize] = {};
    put32(ih, kInfoHeaderSize);
    put32(ih + 4, width);
    put32(ih + 8, height);
    put16(ih + 12, 1);
    put16(ih + 14, bitCount);
    put32(ih + 20, std::uint32_t(imageSize));
    if (!writeBytes(out, ih, sizeof ih))
        return fail(error, "failed to write image info header");

    if (!colour) {
        unsigned char map[kColourMapEntries * 4] = {};
        for (unsigned i = 0; i < kColourMapEntries; ++i)
            map[4 * i] = map[4 * i + 1] = map[4 * i + 2] = (unsigned char)i;
        if (!writeBytes(out, map, sizeof map))
            return fail(error, "failed to write colour map");
    }
    if (code != kGrey8 && code != kRgb8 && code != kBgr8)
        return false;

    const unsigned char* pixels = static_cast<const unsigned char*>(data);
    const std::uint64_t rowBytes = std::uint64_t(width) * pixelBytes;
    std::vector<unsigned char> row(height > 0 ? static_cast<size_t>(rowSize) : 0, 0);
    for (std::uint64_t j = height; j-- > 0;) {
        const unsigned char* src = pixels + j * rowBytes;
        if (code == kRgb8) {
            swapRedBlue(src, row.data(), width);
            if (!writeBytes(out, row.data(), rowSize))
                return fail(error, kMsgWriteImageData);
        } else {
            if (!writeBytes(out, src, rowBytes))
                return fail(error, kMsgWriteImageData);
            if (!writeBytes(out, row.data(), rowSize - rowBytes))
                return fail(error, "failed to write scanline padding");
        }
    }
    // The stream holds the last block until it is closed; a failure there is a failed write.
    out.close();
    if (!out)
        return fail(error, kMsgWriteImageData);
    return true;
}

bool saveBmpOrWarn(const std::string& path, const void* data, unsigned width, unsigned height,
                   unsigned code)
{
    std::string error;
    if (saveBmpFile(path, data, width, height, code, &error))
        return true;
    writeConsoleLine(ConsoleStream::err,
                     consoleText("failed to save bmp to ", path, " because \"", error, "\n"));
    return false;
}

bool saveTgaFile(const std::string& path, const void* data, unsigned width, unsigned height,
                 unsigned code, std::string* error)
{
    error->clear();
    // The header holds 16-bit sizes; a larger image would be written with wrapped ones.
    if (width > 0xFFFF || height > 0xFFFF)
        return fail(error,
                    "image is too large for a TGA file (width and height are at most 65535)");

    Vorn::ofstream_utf8 out(path, std::ios_base::out | std::ios_base::binary);
    if (!out.is_open())
        return fail(error, kMsgOpenForWriting);

    unsigned char header[18] = {};
    header[2] = 2;  // uncompressed true colour
    put16(header + 12, width);
    put16(header + 14, height);
    header[16] = 24;
    if (!writeBytes(out, header, sizeof header))
        return fail(error, "failed to write image header");
    if (code != kRgb8)
        return false;

    const unsigned char* pixels = static_cast<const unsigned char*>(data);
    const std::uint64_t rowBytes = std::uint64_t(width) * 3;
    std::vector<unsigned char> row(static_cast<size_t>(rowBytes));
    for (std::uint64_t j = height; j-- > 0;) {
        swapRedBlue(pixels + j * rowBytes, row.data(), width);
        if (!writeBytes(out, row.data(), rowBytes))
            return fail(error, kMsgWriteImageData);
    }
    out.close();
    if (!out)
        return fail(error, kMsgWriteImageData);
    return true;
}
