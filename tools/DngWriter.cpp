#include "DngWriter.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <utility>

#include "DngWriterParts.h"
#include "platform/PrintableBytes.h"

namespace Vorn {

using dngparts::FirstDirectory;

namespace {

// libtiff's messages of this call only (the process-wide handler may be switched off).
int collectTiffMessage(TIFF*, void* userData, const char* module, const char* fmt, va_list ap)
{
    char text[512];
    vsnprintf(text, sizeof text, fmt, ap);
    std::string* messages = static_cast<std::string*>(userData);
    if (!messages->empty())
        *messages += "; ";
    if (module && *module) {
        *messages += module;
        *messages += ": ";
    }
    *messages += text;
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

// The file being written, held in memory and saved whole at the end: strips can then be stored
// with filler between them, which libtiff never writes itself (it puts each new strip at the end).
struct MemoryFile {
    std::vector<unsigned char> bytes;
    std::size_t at = 0;
};

MemoryFile& memoryFile(thandle_t handle)
{
    return *static_cast<MemoryFile*>(handle);
}

tmsize_t readMemory(thandle_t handle, void* out, tmsize_t n)
{
    MemoryFile& f = memoryFile(handle);
    const std::size_t count =
        std::min(std::size_t(n), f.bytes.size() - std::min(f.at, f.bytes.size()));
    if (count > 0)
        std::memcpy(out, f.bytes.data() + f.at, count);
    f.at += count;
    return tmsize_t(count);
}

tmsize_t writeMemory(thandle_t handle, void* in, tmsize_t n)
{
    MemoryFile& f = memoryFile(handle);
    if (f.bytes.size() < f.at + std::size_t(n))
        f.bytes.resize(f.at + std::size_t(n));
    if (n > 0)
        std::memcpy(f.bytes.data() + f.at, in, std::size_t(n));
    f.at += std::size_t(n);
    return n;
}

toff_t seekMemory(thandle_t handle, toff_t offset, int whence)
{
    MemoryFile& f = memoryFile(handle);
    const std::size_t from = whence == SEEK_CUR ? f.at : whence == SEEK_END ? f.bytes.size() : 0;
    // Unsigned: a negative offset from SEEK_CUR or SEEK_END wraps back as intended.
    f.at = std::size_t(from + offset);
    return f.at;
}

int closeMemory(thandle_t)
{
    return 0;
}

toff_t memorySize(thandle_t handle)
{
    return memoryFile(handle).bytes.size();
}

int mapMemory(thandle_t, void**, toff_t*)
{
    return 0;
}

void unmapMemory(thandle_t, void*, toff_t) {}

// What names the file (its path, libtiff's messages, which name it too) is shown escaped: the
// texts of this file hold no other bytes from outside, and no backslash.
bool fail(std::string* error, const std::string& what, const std::string& tiffMessages)
{
    if (error)
        *error = printableBytes(tiffMessages.empty() ? what : what + " (" + tiffMessages + ")");
    return false;
}

// The raw image's size and tile size as libtiff is told them. libtiff takes only tiles whose
// sides are multiples of 16: other tiles are declared as the next such size, the image widened
// and lengthened to the same number of tiles, and the true sizes written into the directory
// once libtiff is done (FirstDirectory::setValue).
struct Declared {
    std::uint64_t width = 0, height = 0, tileWidth = 0, tileLength = 0;
    std::uint64_t across = 0, down = 0;  // tiles in a row and in a column
};

Declared declaredLayout(unsigned width, unsigned height, const DngInfo& info)
{
    Declared d;
    d.width = width;
    d.height = height;
    if (!info.tileWidth)
        return d;
    d.tileWidth = (std::uint64_t(info.tileWidth) + 15) / 16 * 16;
    d.tileLength = (std::uint64_t(info.tileLength) + 15) / 16 * 16;
    d.across = (width + std::uint64_t(info.tileWidth) - 1) / info.tileWidth;
    d.down = (height + std::uint64_t(info.tileLength) - 1) / info.tileLength;
    d.width = d.across * d.tileWidth;
    d.height = d.down * d.tileLength;
    return d;
}

void setRawTags(TIFF* tif, const Declared& size, const DngInfo& info)
{
    static const unsigned char dngVersion[4] = {1, 4, 0, 0};
    static const unsigned char dngBackward[4] = {1, 1, 0, 0};
    static const std::uint16_t cfaDim[2] = {2, 2};

    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, std::uint32_t(size.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, std::uint32_t(size.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION,
                 info.tileWidth && !info.uncompressedTiles ? COMPRESSION_JPEG : COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, info.orientation);
    if (info.tileWidth) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, std::uint32_t(size.tileWidth));
        TIFFSetField(tif, TIFFTAG_TILELENGTH, std::uint32_t(size.tileLength));
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP,
                     info.rowsPerStrip ? info.rowsPerStrip : std::uint32_t(size.height));
    }
    TIFFSetField(tif, TIFFTAG_MAKE, info.make.c_str());
    TIFFSetField(tif, TIFFTAG_MODEL, info.model.c_str());
    if (!info.dateTime.empty())
        TIFFSetField(tif, TIFFTAG_DATETIME, info.dateTime.c_str());
    TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, cfaDim);
    TIFFSetField(tif, TIFFTAG_CFAPATTERN, std::uint16_t(4), info.cfaPattern);
    TIFFSetField(tif, TIFFTAG_DNGVERSION, dngVersion);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, dngBackward);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, info.model.c_str());
    TIFFSetField(tif, TIFFTAG_CFALAYOUT, std::uint16_t(1));

    float black[1] = {float(info.blackLevel)};
    std::uint32_t white[1] = {info.whiteLevel};
    TIFFSetField(tif, TIFFTAG_BLACKLEVEL, std::uint16_t(1), black);
    TIFFSetField(tif, TIFFTAG_WHITELEVEL, std::uint16_t(1), white);
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, std::uint16_t(9), info.colorMatrix1);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, std::uint16_t(21));  // D65
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, std::uint16_t(3), info.asShotNeutral);
}

// One tile of uncompressed samples, row after row; samples outside the mosaic repeat its edge.
void uncompressedTile(const std::uint16_t* mosaic, unsigned width, unsigned height, unsigned left,
                      unsigned top, unsigned tileWidth, unsigned tileLength,
                      std::vector<std::uint16_t>* out)
{
    out->resize(std::size_t(tileWidth) * tileLength);
    for (unsigned y = 0; y < tileLength; ++y)
        for (unsigned x = 0; x < tileWidth; ++x)
            (*out)[std::size_t(y) * tileWidth + x] =
                mosaic[std::size_t(std::min<std::uint64_t>(std::uint64_t(top) + y, height - 1)) *
                           width +
                       std::min<std::uint64_t>(std::uint64_t(left) + x, width - 1)];
}

// The order in which pieces (strips or tiles) are stored: the one asked for, or 0, 1, 2, ...
// False when the one asked for does not name each of the count pieces once.
bool storageOrder(const std::vector<unsigned>& asked, std::size_t count,
                  std::vector<unsigned>* order)
{
    if (asked.empty()) {
        order->resize(count);
        std::iota(order->begin(), order->end(), 0u);
        return true;
    }
    std::vector<bool> named(count, false);
    for (unsigned k : asked) {
        if (k >= count || named[k])
            return false;
        named[k] = true;
    }
    *order = asked;
    return asked.size() == count;
}

}  // namespace

bool cfaDngBytes(const std::string& path, const std::uint16_t* mosaic, unsigned width,
                 unsigned height, const DngInfo& info, std::vector<unsigned char>& bytes,
                 std::string* error)
{
    std::string messages;
    if (width < 2 || height < 2 || !mosaic)
        return fail(error, "mosaic must be at least 2 x 2 samples", messages);
    if (info.withPreview &&
        (info.previewJpeg.empty() || info.previewWidth == 0 || info.previewHeight == 0))
        return fail(error, "preview needs its JPEG bytes, a width and a height", messages);

    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                         TIFFOpenOptionsFree);
    if (!options)
        return fail(error, "out of memory", messages);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), collectTiffMessage, &messages);
    std::string warnings;
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), collectTiffMessage, &warnings);

    MemoryFile file;
    std::unique_ptr<TIFF, TiffCloser> tif(
        TIFFClientOpenExt(path.c_str(), "w", &file, readMemory, writeMemory, seekMemory,
                          closeMemory, memorySize, mapMemory, unmapMemory, options.get()));
    if (!tif)
        return fail(error, "failed to create " + path, messages);

    if ((info.tileWidth == 0) != (info.tileLength == 0))
        return fail(error, "a tile needs a width and a length", messages);
    if (info.tileWidth && info.rowsPerStrip)
        return fail(error, "the raw image is stored in tiles or in strips, not both", messages);
    const Declared declared = declaredLayout(width, height, info);
    if (declared.width > 0xFFFFFFFFu || declared.height > 0xFFFFFFFFu)
        return fail(error, "too many tiles", messages);
    const unsigned strips =
        info.rowsPerStrip
            ? unsigned((height + std::uint64_t(info.rowsPerStrip) - 1) / info.rowsPerStrip)
            : 0;
    std::vector<unsigned> order;
    if (!storageOrder(info.stripOrder, strips, &order))
        return fail(error, "the strip order must name every strip once", messages);
    const std::size_t tiles = std::size_t(declared.across * declared.down);
    std::vector<unsigned> tileOrder;
    if (!storageOrder(info.tileOrder, tiles, &tileOrder))
        return fail(error, "the tile order must name every tile once", messages);
    setRawTags(tif.get(), declared, info);
    // Room for the tiles' offsets and byte counts before the tiles, filled once libtiff has
    // written them.
    const std::size_t arraysAt = file.bytes.size();
    const std::size_t arrayRoom = 4 * tiles;
    if (info.tileArraysFirst && tiles > 1)
        file.bytes.resize(arraysAt + 2 * arrayRoom, 0);
    // Tiles are made here and stored as they are, past libtiff's codecs.
    std::vector<unsigned char> tile, padded;
    std::vector<std::uint16_t> tileSamples;
    for (unsigned k : tileOrder) {
        const unsigned left = unsigned(k % declared.across * info.tileWidth);
        const unsigned top = unsigned(k / declared.across * info.tileLength);
        const void* bytes = nullptr;
        std::size_t count = 0;
        if (info.uncompressedTiles) {
            uncompressedTile(mosaic, width, height, left, top, info.tileWidth, info.tileLength,
                             &tileSamples);
            bytes = tileSamples.data();
            count = tileSamples.size() * sizeof(std::uint16_t);
        } else {
            uncompressedTile(mosaic, width, height, left, top, info.tileWidth, info.tileLength,
                             &tileSamples);
            const unsigned insideWidth = std::min(info.tileWidth, width - left);
            const unsigned insideLength = std::min(info.tileLength, height - top);
            std::string why;
            if (!dngparts::jpegTile(tileSamples, info.tileWidth, info.tileLength, insideWidth,
                                    insideLength, info.tileJpeg, &tile, &why))
                return fail(error, why, messages);
            bytes = tile.data();
            count = tile.size();
        }
        if (info.tilePadding > 0) {
            padded.assign(static_cast<const unsigned char*>(bytes),
                          static_cast<const unsigned char*>(bytes) + count);
            padded.resize(count + info.tilePadding, 0);
            bytes = padded.data();
            count = padded.size();
        }
        if (TIFFWriteRawTile(tif.get(), k, const_cast<void*>(bytes), tmsize_t(count)) < 0)
            return fail(error, "failed to write the raw image of " + path, messages);
    }
    // Strips are stored as they are, in the order and with the gaps asked for.
    std::vector<std::uint16_t> samples;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (k > 0)
            file.bytes.insert(file.bytes.end(), info.stripGap, 0xFF);
        const std::size_t top = std::size_t(order[k]) * info.rowsPerStrip;
        const std::size_t rows = std::min<std::size_t>(info.rowsPerStrip, height - top);
        samples.assign(mosaic + top * width, mosaic + (top + rows) * width);
        if (TIFFWriteRawStrip(tif.get(), order[k], samples.data(),
                              tmsize_t(samples.size() * sizeof(std::uint16_t))) < 0)
            return fail(error, "failed to write the raw image of " + path, messages);
    }
    std::vector<std::uint16_t> row(width);
    for (unsigned y = 0; !info.tileWidth && !info.rowsPerStrip && y < height; ++y) {
        // libtiff may change the buffer it is given (byte swapping), so pass a copy.
        row.assign(mosaic + std::size_t(y) * width, mosaic + std::size_t(y + 1) * width);
        if (TIFFWriteScanline(tif.get(), row.data(), y, 0) < 0)
            return fail(error, "failed to write the raw image of " + path, messages);
    }
    if (!TIFFWriteDirectory(tif.get()))
        return fail(error, "failed to write the raw image of " + path, messages);

    if (info.withPreview) {
        TIFF* t = tif.get();
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, info.previewWidth);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, info.previewHeight);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, info.previewHeight);
        // The JPEG stream is stored as it is: the strip is written raw, past any codec.
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        std::vector<unsigned char> bytes(info.previewJpeg);
        if (TIFFWriteRawStrip(t, 0, bytes.data(), tmsize_t(bytes.size())) < 0)
            return fail(error, "failed to write the preview of " + path, messages);
        if (!TIFFWriteDirectory(t))
            return fail(error, "failed to write the preview of " + path, messages);
    }

    TIFF* raw = tif.release();
    TIFFClose(raw);
    if (!messages.empty())
        return fail(error, "failed to write " + path, messages);
    FirstDirectory directory(file.bytes);
    if (info.tileArraysFirst && tiles > 1 &&
        (!directory.moveValues(TIFFTAG_TILEOFFSETS, arraysAt, arrayRoom) ||
         !directory.moveValues(TIFFTAG_TILEBYTECOUNTS, arraysAt + arrayRoom, arrayRoom)))
        return fail(error, "failed to store the tile arrays of " + path, messages);
    if (info.tileWidth && (!directory.setValue(TIFFTAG_IMAGEWIDTH, width) ||
                           !directory.setValue(TIFFTAG_IMAGELENGTH, height) ||
                           !directory.setValue(TIFFTAG_TILEWIDTH, info.tileWidth) ||
                           !directory.setValue(TIFFTAG_TILELENGTH, info.tileLength)))
        return fail(error, "failed to store the tile size of " + path, messages);
    std::string why;
    if (!dngparts::replaceFirstDirectoryFields(file.bytes, info.rawTags, &why))
        return fail(error, "failed to write " + path + ": " + why, messages);
    bytes = std::move(file.bytes);
    if (error)
        error->clear();
    return true;
}

bool writeCfaDng(const std::string& path, const std::uint16_t* mosaic, unsigned width,
                 unsigned height, const DngInfo& info, std::string* error)
{
    std::vector<unsigned char> bytes;
    if (!cfaDngBytes(path, mosaic, width, height, info, bytes, error))
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return fail(error, "failed to create " + path, std::string());
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    if (!out)
        return fail(error, "failed to write " + path, std::string());
    return true;
}

std::vector<std::uint16_t> mosaicFromRgb(const std::uint16_t* rgb, unsigned width, unsigned height,
                                         const unsigned char cfaPattern[4])
{
    std::vector<std::uint16_t> mosaic(std::size_t(width) * height);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            const std::size_t i = std::size_t(y) * width + x;
            const unsigned colour = cfaPattern[(y & 1) * 2 + (x & 1)] % 3;
            mosaic[i] = rgb[i * 3 + colour];
        }
    return mosaic;
}

}  // namespace Vorn
