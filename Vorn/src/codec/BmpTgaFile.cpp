#include "codec/BmpTgaFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <mutex>

#include "codec/PixelFormat.h"
#include "platform/Console.h"
#include "platform/FdStream.h"
#include "platform/PrintableBytes.h"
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

// The fields of the file header and the information header that the reader uses.
struct BmpHeaders {
    std::uint32_t fileSize = 0;
    std::uint32_t dataOffset = 0;
    std::uint32_t infoSize = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t coloursUsed = 0;
};

// The colour map as the file gives it: its entry count and its first 256 entries (blue, green,
// red, reserved).
struct BmpColourMap {
    bool offsetInsideHeaders = false;
    std::uint32_t entries = 0;
    std::uint32_t kept = 0;
    unsigned char bytes[kColourMapEntries * 4];
};

// Pixel lookup for 8-bit files, by the delivered format.
using BmpLookupTable = unsigned char[kColourMapEntries][3];

bool readBmpHeaders(std::istream& in, BmpHeaders& hd, std::string* error)
{
    unsigned char fh[kFileHeaderSize];
    if (!readBytes(in, fh, sizeof fh))
        return fail(error, "failed to read bitmap file header");
    if (le16(fh) != kBmpType)
        return fail(error, "not a .bmp file");
    hd.fileSize = le32(fh + 2);
    hd.dataOffset = le32(fh + 10);

    unsigned char ih[kInfoHeaderSize];
    if (!readBytes(in, ih, sizeof ih))
        return fail(error, "failed to read bitmap file header");
    hd.infoSize = le32(ih);
    hd.width = std::int32_t(le32(ih + 4));
    hd.height = std::int32_t(le32(ih + 8));
    hd.planes = le16(ih + 12);
    hd.bitCount = le16(ih + 14);
    hd.compression = le32(ih + 16);
    hd.imageSize = le32(ih + 20);
    hd.coloursUsed = le32(ih + 32);
    return true;
}

// The colour map lies between the headers and the pixels. Its first 256 entries are kept (the
// lookup tables have no more); further ones are read past, so that a short map still fails
// here, and refused later with the other headers that cannot be taken.
bool readColourMap(std::istream& in, const BmpHeaders& hd, BmpColourMap& map, std::string* error)
{
    map.offsetInsideHeaders = hd.dataOffset < kHeadersSize;
    const std::uint32_t mapBytes = map.offsetInsideHeaders ? 0 : hd.dataOffset - kHeadersSize;
    if (mapBytes % 4 != 0)
        return fail(error, "colourmap size in bytes is not a multiple of sizeof(EGBQUAD)");
    map.entries = mapBytes / 4;
    map.kept = std::min(map.entries, kColourMapEntries);
    if (map.kept > 0 && !readBytes(in, map.bytes, std::uint64_t(map.kept) * 4))
        return fail(error, "failed to read colour map");
    if (map.entries > map.kept && !skipBytes(in, std::uint64_t(map.entries - map.kept) * 4))
        return fail(error, "failed to read colour map");
    return true;
}

// The kinds of bitmap the reader decodes: uncompressed 8-bit with a colour map large enough,
// or 24-bit without one.
bool checkPixelKind(const BmpHeaders& hd, const BmpColourMap& map, std::string* error)
{
    if (hd.infoSize != kInfoHeaderSize)
        return fail(error,
                    "sorry - only currently support bitmap files which use BITMAPINFOHEADER");
    if (hd.compression != 0)
        return fail(error, "sorry - only handle uncompressed bitmaps at present");
    if (hd.planes != 1)
        return fail(error, "unexpected value of biPlanes field in BITMAPINFOHEADER - so giving up");
    if (hd.bitCount != 8 && hd.bitCount != 24)
        return fail(error, "sorry - only support 8 and 24-bit bitmaps at present");
    if (map.entries == 0 && hd.bitCount == 8)
        return fail(error, "no colour map, but don't have full-colour pixels");
    if (map.entries > 0 && hd.bitCount == 24)
        return fail(error,
                    "unexpected/unhandled case: colourmap combined with pixels with > 8 bits");
    if (map.entries > 0 && map.entries != kColourMapEntries &&
        !(hd.coloursUsed != 0 && map.entries >= hd.coloursUsed))
        return fail(error,
                    "have non-zero colour map, which is too small given values of biBitCount and "
                    "biClrUsed");
    return true;
}

// The bytes of one stored row: padded to 4 bytes, or to 2 where biSizeImage says so, which must
// then agree with the other sizes.
bool findRowSize(const BmpHeaders& hd, std::uint64_t w, std::uint64_t h, std::uint64_t& rowSize,
                 std::string* error)
{
    const std::uint64_t rowBits = w * hd.bitCount;
    const std::uint64_t row32 = (rowBits + 31) / 32 * 4;
    const std::uint64_t row16 = (rowBits + 15) / 16 * 2;
    rowSize = row32;
    if (hd.imageSize != 0) {
        if (h == 0)
            return fail(error, "biSizeImage is not 0, but biHeight is");
        rowSize = hd.imageSize / h;
        if (rowSize % 2 != 0)
            return fail(error,
                        "number of bytes per (padded) scanline is not divisible by 2 or 4, as "
                        "expected");
        if (rowSize != row32 && rowSize != row16)
            return fail(
                error, "biWidth, biHeight, biBitCount and biSizeImage are not related as expected");
        if (std::uint64_t(hd.imageSize) + hd.dataOffset != hd.fileSize)
            return fail(error, "biSizeImage, bfSize and bfOffBits are not related as expected");
    }
    return true;
}

// Whether the pixels have colour: 24-bit ones always, 8-bit ones when an entry is not grey.
bool hasColour(const BmpHeaders& hd, const BmpColourMap& map)
{
    bool colour = hd.bitCount == 24;
    for (std::uint32_t i = 0; i < map.kept && !colour; ++i) {
        const unsigned char* e = map.bytes + 4 * i;
        colour = e[0] != e[1] || e[1] != e[2];
    }
    return colour;
}

// The format delivered for the one requested: a "grey or colour" request follows the pixels.
bool chooseDelivered(unsigned requested, bool colour, unsigned& delivered, std::string* error)
{
    delivered = requested;
    switch (requested) {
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
    return true;
}

// Headers the reader cannot take, checked once every rule above is met.
bool checkSupported(const BmpHeaders& hd, const BmpColourMap& map, std::string* error)
{
    if (map.offsetInsideHeaders)
        return fail(error, "bfOffBits is smaller than the size of the bitmap headers");
    if (map.entries > kColourMapEntries)
        return fail(error, "colour map has more than 256 entries");
    if (hd.width < 0 || hd.height < 0)
        return fail(error, "sorry - top-down bitmaps and negative widths are not supported");
    std::size_t outSize = 0;
    return checkedBufferSize(std::uint32_t(hd.width), std::uint32_t(hd.height), 3, &outSize, error);
}

// Grey takes the red component, colour the triple in the delivered order; indices beyond the
// map give black.
void buildLookupTable(const BmpColourMap& map, unsigned delivered, BmpLookupTable& table)
{
    for (std::uint32_t i = 0; i < map.kept; ++i) {
        const unsigned char* e = map.bytes + 4 * i;  // blue, green, red, reserved
        if (delivered == kBgr8)
            std::memcpy(table[i], e, 3);
        else
            swapRedBlue(e, table[i], 1);
    }
}

// The stored rows, bottom row first, into out in the delivered format, top row first.
bool readPixelRows(std::istream& in, unsigned bitCount, unsigned delivered, std::uint64_t w,
                   std::uint64_t h, std::uint64_t rowSize, const BmpLookupTable& table,
                   unsigned outBytes, std::vector<unsigned char>* out, std::string* error)
{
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

}  // namespace

bool loadBmpFile(const std::string& path, std::vector<unsigned char>* out, unsigned* width,
                 unsigned* height, unsigned* code, std::string* error)
{
    error->clear();
    Vorn::ifstream_utf8 in(path, std::ios_base::in | std::ios_base::binary);
    if (!in.is_open())
        return fail(error, kMsgOpenForReading);
    BmpHeaders hd;
    BmpColourMap map;
    if (!readBmpHeaders(in, hd, error) || !readColourMap(in, hd, map, error) ||
        !checkPixelKind(hd, map, error))
        return false;

    // Sizes in 64 bits; a negative width or height (refused below) cannot overflow them.
    const std::uint64_t w = std::uint32_t(hd.width);
    const std::uint64_t h = std::uint32_t(hd.height);
    *width = unsigned(w);
    *height = unsigned(h);
    std::uint64_t rowSize = 0;
    unsigned delivered = 0;
    if (!findRowSize(hd, w, h, rowSize, error) ||
        !chooseDelivered(*code, hasColour(hd, map), delivered, error) ||
        !checkSupported(hd, map, error))
        return false;

    // A header may promise far more rows than the file holds; find out before allocating where
    // the stream can tell (a pipe cannot: there a short read fails below).
    const long long left = bytesLeft(in);
    if (left >= 0 && rowSize * h > std::uint64_t(left))
        return fail(error, "failed to read image data");

    const unsigned outBytes = delivered == kGrey8 ? 1 : 3;
    *code = delivered;
    out->resize(size_t(w * h * outBytes));
    BmpLookupTable table = {};
    buildLookupTable(map, delivered, table);

    // Without pixels there is nothing to read: neither a row buffer for a huge width nor a
    // loop over many empty rows.
    if (w == 0 || h == 0)
        return true;
    return readPixelRows(in, hd.bitCount, delivered, w, h, rowSize, table, outBytes, out, error);
}

namespace {

// The sizes of a BMP file of an image: false, with the reason, for one whose sizes its 32-bit
// header fields (width and height signed) cannot hold, so that no file with wrapped sizes is
// written.
struct BmpLayout {
    bool colour = false;
    unsigned bitCount = 8;
    std::uint64_t rowSize = 0;
    std::uint64_t imageSize = 0;
    std::uint32_t dataOffset = 0;
};

bool bmpLayout(unsigned width, unsigned height, unsigned code, BmpLayout& l, std::string* error)
{
    l.colour = code == kRgb8 || code == kBgr8;
    l.bitCount = l.colour ? 24 : 8;
    l.rowSize = (std::uint64_t(width) * l.bitCount + 31) / 32 * 4;
    l.imageSize = l.rowSize * height;
    l.dataOffset = kHeadersSize + (l.colour ? 0 : kColourMapEntries * 4);
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || l.imageSize + l.dataOffset > 0xFFFFFFFFu)
        return fail(error, "image is too large for a BMP file");
    return true;
}

bool writeBmp(std::ostream& out, const BmpLayout& l, const void* data, unsigned width,
              unsigned height, unsigned code, std::string* error)
{
    unsigned char fh[kFileHeaderSize] = {};
    put16(fh, kBmpType);
    put32(fh + 2, std::uint32_t(l.dataOffset + l.imageSize));
    put32(fh + 10, l.dataOffset);
    if (!writeBytes(out, fh, sizeof fh))
        return fail(error, "failed to write image file header");

    unsigned char ih[kInfoHeaderSize] = {};
    put32(ih, kInfoHeaderSize);
    put32(ih + 4, width);
    put32(ih + 8, height);
    put16(ih + 12, 1);
    put16(ih + 14, l.bitCount);
    put32(ih + 20, std::uint32_t(l.imageSize));
    if (!writeBytes(out, ih, sizeof ih))
        return fail(error, "failed to write image info header");

    if (!l.colour) {
        unsigned char map[kColourMapEntries * 4] = {};
        for (unsigned i = 0; i < kColourMapEntries; ++i)
            map[4 * i] = map[4 * i + 1] = map[4 * i + 2] = (unsigned char)i;
        if (!writeBytes(out, map, sizeof map))
            return fail(error, "failed to write colour map");
    }
    if (code != kGrey8 && code != kRgb8 && code != kBgr8)
        return false;

    const unsigned pixelBytes = l.bitCount / 8;
    const unsigned char* pixels = static_cast<const unsigned char*>(data);
    const std::uint64_t rowBytes = std::uint64_t(width) * pixelBytes;
    std::vector<unsigned char> row(height > 0 ? static_cast<size_t>(l.rowSize) : 0, 0);
    for (std::uint64_t j = height; j-- > 0;) {
        const unsigned char* src = pixels + j * rowBytes;
        if (code == kRgb8) {
            swapRedBlue(src, row.data(), width);
            if (!writeBytes(out, row.data(), l.rowSize))
                return fail(error, kMsgWriteImageData);
        } else {
            if (!writeBytes(out, src, rowBytes))
                return fail(error, kMsgWriteImageData);
            if (!writeBytes(out, row.data(), l.rowSize - rowBytes))
                return fail(error, "failed to write scanline padding");
        }
    }
    return true;
}

// The header holds 16-bit sizes; a larger image would be written with wrapped ones.
bool tgaFits(unsigned width, unsigned height, std::string* error)
{
    if (width > 0xFFFF || height > 0xFFFF)
        return fail(error,
                    "image is too large for a TGA file (width and height are at most 65535)");
    return true;
}

bool writeTga(std::ostream& out, const void* data, unsigned width, unsigned height, unsigned code,
              std::string* error)
{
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
    return true;
}

// The end of a write into a caller's stream: a write the stream refused (its error indicator,
// which a buffered write sets only later) is a failed write.
bool streamTookAll(std::ostream& out, std::FILE* file, std::string* error)
{
    if (!out || std::ferror(file))
        return fail(error, kMsgWriteImageData);
    return true;
}

}  // namespace

bool saveBmpFile(const std::string& path, const void* data, unsigned width, unsigned height,
                 unsigned code, std::string* error)
{
    error->clear();
    BmpLayout layout;
    if (!bmpLayout(width, height, code, layout, error))
        return false;
    Vorn::ofstream_utf8 out(path, std::ios_base::out | std::ios_base::binary);
    if (!out.is_open())
        return fail(error, kMsgOpenForWriting);
    if (!writeBmp(out, layout, data, width, height, code, error))
        return false;
    // The stream holds the last block until it is closed; a failure there is a failed write.
    out.close();
    if (!out)
        return fail(error, kMsgWriteImageData);
    return true;
}

bool writeBmpStdio(std::FILE* file, const void* data, unsigned width, unsigned height,
                   unsigned code, std::string* error)
{
    error->clear();
    BmpLayout layout;
    if (!bmpLayout(width, height, code, layout, error))
        return false;
    Vorn::stdio_ostream out(file);
    return writeBmp(out, layout, data, width, height, code, error) &&
           streamTookAll(out, file, error);
}

bool saveBmpOrWarn(const std::string& path, const void* data, unsigned width, unsigned height,
                   unsigned code)
{
    std::string error;
    if (saveBmpFile(path, data, width, height, code, &error))
        return true;
    writeConsoleLine(ConsoleStream::err, consoleText("failed to save bmp to ", printableBytes(path),
                                                     " because \"", error, "\""));
    return false;
}

bool saveTgaFile(const std::string& path, const void* data, unsigned width, unsigned height,
                 unsigned code, std::string* error)
{
    error->clear();
    if (!tgaFits(width, height, error))
        return false;
    Vorn::ofstream_utf8 out(path, std::ios_base::out | std::ios_base::binary);
    if (!out.is_open())
        return fail(error, kMsgOpenForWriting);
    if (!writeTga(out, data, width, height, code, error))
        return false;
    out.close();
    if (!out)
        return fail(error, kMsgWriteImageData);
    return true;
}

bool writeTgaStdio(std::FILE* file, const void* data, unsigned width, unsigned height,
                   unsigned code, std::string* error)
{
    error->clear();
    if (!tgaFits(width, height, error))
        return false;
    Vorn::stdio_ostream out(file);
    return writeTga(out, data, width, height, code, error) && streamTookAll(out, file, error);
}
