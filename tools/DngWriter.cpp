#include "DngWriter.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>

namespace Vorn {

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

bool fail(std::string* error, const std::string& what, const std::string& tiffMessages)
{
    if (error)
        *error = tiffMessages.empty() ? what : what + " (" + tiffMessages + ")";
    return false;
}

void setRawTags(TIFF* tif, unsigned width, unsigned height, const DngInfo& info)
{
    static const unsigned char dngVersion[4] = {1, 4, 0, 0};
    static const unsigned char dngBackward[4] = {1, 1, 0, 0};
    static const std::uint16_t cfaDim[2] = {2, 2};

    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, info.tileWidth ? COMPRESSION_JPEG : COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CFA);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, info.orientation);
    if (info.tileWidth) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, info.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, info.tileLength);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, info.rowsPerStrip ? info.rowsPerStrip : height);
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

// Bits appended most significant first, with a zero byte stuffed after every 0xFF.
class JpegBits {
public:
    explicit JpegBits(std::vector<unsigned char>& out) : out_(out) {}
    void put(unsigned value, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = (byte_ << 1) | ((value >> i) & 1);
            if (++filled_ == 8)
                flush();
        }
    }
    void finish()
    {
        while (filled_ != 0)
            put(1, 1);
    }

private:
    void flush()
    {
        out_.push_back((unsigned char)byte_);
        if (byte_ == 0xFF)
            out_.push_back(0);
        byte_ = 0;
        filled_ = 0;
    }
    std::vector<unsigned char>& out_;
    unsigned byte_ = 0;
    int filled_ = 0;
};

void putMarker(std::vector<unsigned char>& out, unsigned marker,
               std::initializer_list<unsigned> segment)
{
    out.push_back(0xFF);
    out.push_back((unsigned char)marker);
    const unsigned length = unsigned(segment.size()) + 2;
    out.push_back((unsigned char)(length >> 8));
    out.push_back((unsigned char)length);
    for (unsigned b : segment)
        out.push_back((unsigned char)b);
}

// One tile as a lossless JPEG (SOF3, 16 bits, one component, predictor 1): the Huffman table
// gives each difference category 0..16 a code of five bits (its number). Samples outside the
// mosaic repeat its edge. False when a difference does not fit.
bool losslessJpegTile(const std::uint16_t* mosaic, unsigned width, unsigned height, unsigned left,
                      unsigned top, unsigned tileWidth, unsigned tileLength,
                      std::vector<unsigned char>* out)
{
    out->assign({0xFF, 0xD8});
    putMarker(*out, 0xC4, {0x00, 0, 0, 0, 0, 17, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,
                           0,    1, 2, 3, 4, 5,  6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    putMarker(
        *out, 0xC3,
        {16, tileLength >> 8, tileLength & 0xFF, tileWidth >> 8, tileWidth & 0xFF, 1, 0, 0x11, 0});
    putMarker(*out, 0xDA, {1, 0, 0x00, 1, 0, 0});
    JpegBits bits(*out);
    auto sample = [&](unsigned x, unsigned y) -> int {
        return mosaic[std::size_t(std::min(top + y, height - 1)) * width +
                      std::min(left + x, width - 1)];
    };
    for (unsigned y = 0; y < tileLength; ++y)
        for (unsigned x = 0; x < tileWidth; ++x) {
            const int predicted = x > 0 ? sample(x - 1, y) : y > 0 ? sample(0, y - 1) : 32768;
            const int diff = sample(x, y) - predicted;
            if (diff <= -32768 || diff >= 32768)
                return false;
            int category = 0;
            while ((std::abs(diff) >> category) != 0)
                ++category;
            bits.put(unsigned(category), 5);
            bits.put(unsigned(diff >= 0 ? diff : diff + (1 << category) - 1), category);
        }
    bits.finish();
    out->push_back(0xFF);
    out->push_back(0xD9);
    return true;
}

// Bytes of one value of a TIFF field type; 0 for a type not known here.
unsigned tiffTypeBytes(unsigned type)
{
    static const unsigned sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < std::size(sizes) ? sizes[type] : 0;
}

// Appends the n low bytes of v in the file's byte order.
void appendInteger(std::vector<unsigned char>& out, std::uint64_t v, unsigned n, bool little)
{
    for (unsigned i = 0; i < n; ++i)
        out.push_back((unsigned char)(v >> 8 * (little ? i : n - 1 - i)));
}

std::uint32_t readInteger(const std::vector<unsigned char>& in, std::size_t at, unsigned n,
                          bool little)
{
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v |= std::uint32_t(in.at(at + i)) << 8 * (little ? i : n - 1 - i);
    return v;
}

// The values of a field in the file's byte order; false when one cannot be stored in its type.
bool encodeField(const DngTag& field, bool little, std::vector<unsigned char>* out)
{
    const unsigned bytes = tiffTypeBytes(field.type);
    const bool rational = field.type == 5 || field.type == 10;
    for (const double v : field.values) {
        if (field.type == 11) {
            const float f = float(v);
            std::uint32_t bits = 0;
            std::memcpy(&bits, &f, sizeof bits);
            appendInteger(*out, bits, 4, little);
        } else if (field.type == 12) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            appendInteger(*out, bits, 8, little);
        } else {
            // Integers, signed ones as their two's complement; each half of a rational alone.
            if (!(std::abs(v) < 9.0e15) || v != std::floor(v))
                return false;
            appendInteger(*out, std::uint64_t(std::int64_t(v)), rational ? 4 : bytes, little);
        }
    }
    return true;
}

// Writes the first directory of a TIFF file anew at its end with the fields given in place of
// those of the same tags, and points the header at it; the old directory stays unreferenced.
bool replaceFirstDirectoryFields(std::vector<unsigned char>& file,
                                 const std::vector<DngTag>& fields, std::string* why)
{
    if (fields.empty())
        return true;
    const bool little = file.at(0) == 'I';
    const std::uint32_t at = readInteger(file, 4, 4, little);
    const unsigned count = readInteger(file, at, 2, little);
    std::map<std::uint16_t, std::array<unsigned char, 12>> entries;
    for (unsigned i = 0; i < count; ++i) {
        std::array<unsigned char, 12> e;
        std::copy_n(file.begin() + std::ptrdiff_t(at + 2 + 12 * i), 12, e.begin());
        entries[std::uint16_t(readInteger(file, at + 2 + 12 * i, 2, little))] = e;
    }
    const std::uint32_t next = readInteger(file, at + 2 + 12 * count, 4, little);
    for (const DngTag& field : fields) {
        const std::string name = "field " + std::to_string(field.tag);
        if (tiffTypeBytes(field.type) == 0) {
            *why = name + " has an unknown type " + std::to_string(field.type);
            return false;
        }
        const bool rational = field.type == 5 || field.type == 10;
        if (rational && field.values.size() % 2 != 0) {
            *why = name + ": a rational takes two values";
            return false;
        }
        std::vector<unsigned char> data;
        if (!encodeField(field, little, &data)) {
            *why = name + ": a value does not fit its type";
            return false;
        }
        std::vector<unsigned char> entry;
        appendInteger(entry, field.tag, 2, little);
        appendInteger(entry, field.type, 2, little);
        appendInteger(entry, field.values.size() / (rational ? 2 : 1), 4, little);
        if (data.size() <= 4) {
            data.resize(4, 0);
            entry.insert(entry.end(), data.begin(), data.end());
        } else {
            file.resize(file.size() + file.size() % 2, 0);
            appendInteger(entry, file.size(), 4, little);
            file.insert(file.end(), data.begin(), data.end());
        }
        std::copy(entry.begin(), entry.end(), entries[field.tag].begin());
    }
    file.resize(file.size() + file.size() % 2, 0);
    const std::size_t directory = file.size();
    appendInteger(file, entries.size(), 2, little);
    for (const auto& e : entries)
        file.insert(file.end(), e.second.begin(), e.second.end());
    appendInteger(file, next, 4, little);
    std::vector<unsigned char> offset;
    appendInteger(offset, directory, 4, little);
    std::copy(offset.begin(), offset.end(), file.begin() + 4);
    return true;
}

}  // namespace

bool writeCfaDng(const std::string& path, const std::uint16_t* mosaic, unsigned width,
                 unsigned height, const DngInfo& info, std::string* error)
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

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return fail(error, "failed to create " + path, messages);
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
    const unsigned strips =
        info.rowsPerStrip
            ? unsigned((height + std::uint64_t(info.rowsPerStrip) - 1) / info.rowsPerStrip)
            : 0;
    std::vector<unsigned> order = info.stripOrder;
    if (order.empty()) {
        order.resize(strips);
        std::iota(order.begin(), order.end(), 0u);
    }
    std::vector<bool> named(strips, false);
    for (unsigned s : order)
        if (s < strips && !named[s])
            named[s] = true;
        else
            return fail(error, "the strip order must name every strip once", messages);
    if (order.size() != strips)
        return fail(error, "the strip order must name every strip once", messages);
    setRawTags(tif.get(), width, height, info);
    // Tiles are coded here and stored as they are, past libtiff's codecs.
    std::vector<unsigned char> tile;
    for (unsigned top = 0, k = 0; info.tileWidth && top < height; top += info.tileLength)
        for (unsigned left = 0; left < width; left += info.tileWidth, ++k) {
            if (!losslessJpegTile(mosaic, width, height, left, top, info.tileWidth, info.tileLength,
                                  &tile))
                return fail(error, "neighbouring samples differ by 32768 or more", messages);
            if (TIFFWriteRawTile(tif.get(), k, tile.data(), tmsize_t(tile.size())) < 0)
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
    std::string why;
    if (!replaceFirstDirectoryFields(file.bytes, info.rawTags, &why))
        return fail(error, "failed to write " + path + ": " + why, messages);
    out.write(reinterpret_cast<const char*>(file.bytes.data()), std::streamsize(file.bytes.size()));
    out.close();
    if (!out)
        return fail(error, "failed to write " + path, messages);
    if (error)
        error->clear();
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
