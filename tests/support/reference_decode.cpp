/*
 * Builds independent reference results for the image tests by decoding PNG through libpng's
 * full-image and simplified interfaces, decoding JPEG through TurboJPEG when it was compiled in,
 * and encoding JPEG by driving libjpeg directly. It also makes byte fixtures: deterministic noise,
 * a smooth textured picture, and hand-assembled PNG chunks. Every decoder returns a Decoded whose
 * ok stays false on any failure, so callers check ok before they compare pixels. The libpng paths
 * open the file themselves and release the read structures before closing it.
 */
#include "reference_decode.h"

#include "Scratch.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>
#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#ifdef VM_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace pjtest {

namespace {

// libpng reports errors by longjmp to the jump buffer set here, so a corrupt file comes back as
// false. png_read_png keeps the transformed rows inside info, so they are copied out before the
// caller destroys the structures; rowBytes already reflects the transforms.
bool readHighLevel(png_structp png, png_infop info, std::FILE* f, int transforms, Decoded* d)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, f);
    png_read_png(png, info, transforms, nullptr);
    d->width = png_get_image_width(png, info);
    d->height = png_get_image_height(png, info);
    d->channels = png_get_channels(png, info);
    d->depth = png_get_bit_depth(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    png_bytepp rows = png_get_rows(png, info);
    d->pixels.resize(rowBytes * d->height);
    for (unsigned y = 0; y < d->height; ++y)
        std::memcpy(d->pixels.data() + y * rowBytes, rows[y], rowBytes);
    return true;
}

bool readHeader(png_structp png, png_infop info, std::FILE* f, int* type, int* depth)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, f);
    png_read_info(png, info);
    *type = png_get_color_type(png, info);
    *depth = png_get_bit_depth(png, info);
    return true;
}

}  // namespace

// A file that cannot be opened gives a Decoded with ok false and no pixels.
Decoded pngHighLevelDecode(const std::string& path, int transforms)
{
    Decoded d;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return d;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    d.ok = readHighLevel(png, info, f, transforms, &d);
    // The structures are destroyed before fclose because libpng was reading through f.
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return d;
}

// Reads the header with its own read structures and then decodes the whole file again, because the
// transforms depend on the colour type and bit depth. For example, 2-bit grey gets EXPAND and
// comes out as 8-bit grey, 16-bit RGB gets SWAP_ENDIAN, and 8-bit RGB is read with IDENTITY.
Decoded pngReferenceFor91(const std::string& path)
{
    int type = -1;
    int depth = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return Decoded{};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool ok = readHeader(png, info, f, &type, &depth);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    if (!ok)
        return Decoded{};
    // PNG_TRANSFORM_EXPAND also turns a tRNS chunk into an alpha channel.
    int transforms = PNG_TRANSFORM_IDENTITY;
    if (type == PNG_COLOR_TYPE_PALETTE || (type == PNG_COLOR_TYPE_GRAY && depth < 8))
        transforms |= PNG_TRANSFORM_EXPAND;
    if (depth == 16)
        transforms |= PNG_TRANSFORM_SWAP_ENDIAN;
    return pngHighLevelDecode(path, transforms);
}

Decoded pngSimplifiedDecode(const std::string& path, unsigned format)
{
    Decoded d;
    png_image image;
    std::memset(&image, 0, sizeof image);
    // The simplified API requires version to be set and every other field zeroed before
    // begin_read.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return d;
    // format must be set before PNG_IMAGE_SIZE, because the buffer size depends on the output
    // channels. A row stride of 0 in finish_read means rows are packed tightly.
    image.format = format;
    d.pixels.resize(PNG_IMAGE_SIZE(image));
    d.ok = png_image_finish_read(&image, nullptr, d.pixels.data(), 0, nullptr) != 0;
    d.width = image.width;
    d.height = image.height;
    d.channels = PNG_IMAGE_SAMPLE_CHANNELS(format);
    d.depth = 8;
    png_image_free(&image);
    return d;
}

bool haveTurboJpeg()
{
#ifdef VM_HAVE_TURBOJPEG
    return true;
#else
    return false;
#endif
}

// Without TurboJPEG the Decoded stays at its defaults, so ok is false. Any channels value other
// than 1 requests RGB.
Decoded tjDecode(const std::vector<unsigned char>& jpeg, unsigned channels)
{
    Decoded d;
#ifdef VM_HAVE_TURBOJPEG
    tjhandle h = tjInitDecompress();
    int w = 0, ht = 0, subsamp = 0, colorspace = 0;
    // The TurboJPEG API takes a non-const source pointer, hence the cast. The input is only read.
    auto* buf = const_cast<unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(h, buf, jpeg.size(), &w, &ht, &subsamp, &colorspace) == 0) {
        d.pixels.resize(std::size_t(w) * ht * channels);
        // A pitch of 0 lets TurboJPEG use w times the pixel size. A decode that fails only with a
        // warning still counts as ok.
        const int rc = tjDecompress2(h, buf, jpeg.size(), d.pixels.data(), w, 0, ht,
                                     channels == 1 ? TJPF_GRAY : TJPF_RGB, 0);
        d.ok = rc == 0 || tjGetErrorCode(h) == TJERR_WARNING;
        d.width = unsigned(w);
        d.height = unsigned(ht);
        d.channels = channels;
        d.depth = 8;
    }
    tjDestroy(h);
#else
    (void)jpeg;
    (void)channels;
#endif
    return d;
}

std::vector<unsigned char> libjpegEncode(const unsigned char* pixels, unsigned width,
                                         unsigned height, int components, int colorSpace,
                                         bool progressive, int quality, unsigned restartInterval)
{
    // jpeg_std_error installs libjpeg's default handler, which exits the process on a fatal error
    // instead of returning.
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = J_COLOR_SPACE(colorSpace);
    // jpeg_set_defaults reads in_color_space to choose the JPEG colour space, so in_color_space
    // must be set first. Progression and the restart interval must be set after it, or
    // set_defaults would overwrite them.
    jpeg_set_defaults(&cinfo);
    // TRUE forces quantisation tables into the baseline 8-bit range.
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    cinfo.restart_interval = restartInterval;
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t rowBytes = std::size_t(width) * components;
    // Rows are fed one at a time. next_scanline advances on each write, so the loop ends after
    // exactly height rows.
    while (cinfo.next_scanline < height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + cinfo.next_scanline * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // jpeg_mem_dest allocated buffer, and destroying the compressor leaves it alone, so the bytes
    // are copied out and the buffer is freed here.
    std::vector<unsigned char> out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

std::filesystem::path scratchDir()
{
    // A function-local static is built once, on the first call, and destroyed at program exit.
    // Every call returns the same folder.
    static const vmtest::ScratchDir scratch;
    return scratch.path();
}

std::vector<unsigned char> fileContents(std::FILE* f)
{
    std::fseek(f, 0, SEEK_END);
    // The size comes from ftell at the end of the stream. The vector is shrunk if fread returns
    // fewer bytes.
    std::vector<unsigned char> v(std::size_t(std::ftell(f)));
    std::rewind(f);
    v.resize(std::fread(v.data(), 1, v.size(), f));
    return v;
}

std::vector<unsigned char> noiseBytes(std::size_t n, std::uint32_t seed)
{
    std::vector<unsigned char> v(n);
    // An xorshift state of zero would stay zero forever, so seed 0 is replaced by 1. Each byte is
    // the top 8 bits of the state after one 13/17/5 step.
    std::uint32_t x = seed ? seed : 1;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x >> 24);
    }
    return v;
}

std::vector<unsigned char> smoothBytes(unsigned width, unsigned height, unsigned channels)
{
    std::vector<unsigned char> v(std::size_t(width) * height * channels);
    std::size_t i = 0;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            for (unsigned c = 0; c < channels; ++c)
                v[i++] = static_cast<unsigned char>((x + y) * 200 / (width + height) + c * 25 +
                                                    ((x / 8 + y / 8) % 2) * 6);
    return v;
}

std::vector<unsigned char> pngChunk(const char* type, const std::vector<unsigned char>& data)
{
    // length, type, data, CRC of type and data
    std::vector<unsigned char> c(12 + data.size());
    const auto putBigEndian = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            c[at + k] = static_cast<unsigned char>(v >> (24 - 8 * k));
    };
    putBigEndian(0, static_cast<std::uint32_t>(data.size()));
    std::copy(type, type + 4, c.begin() + 4);
    std::copy(data.begin(), data.end(), c.begin() + 8);
    // The PNG CRC covers the type and the data but not the length field. An empty data vector
    // gives a 12-byte chunk.
    const uLong crc = crc32(crc32(0, nullptr, 0), c.data() + 4, uInt(4 + data.size()));
    putBigEndian(8 + data.size(), static_cast<std::uint32_t>(crc));
    return c;
}

std::vector<unsigned char> pngSignature()
{
    // The eight-byte signature that opens every PNG file.
    return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
}

std::vector<unsigned char> pngIhdr(std::uint32_t width, std::uint32_t height, int depth,
                                   int colorType)
{
    std::vector<unsigned char> d;
    for (std::uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8)
            d.push_back(static_cast<unsigned char>(v >> s));
    d.push_back(static_cast<unsigned char>(depth));
    d.push_back(static_cast<unsigned char>(colorType));
    // Compression, filter and interlace methods are all 0, which makes the IHDR data 13 bytes.
    d.push_back(0);
    d.push_back(0);
    d.push_back(0);
    return pngChunk("IHDR", d);
}

std::vector<unsigned char> zlibCompress(const std::vector<unsigned char>& raw)
{
    // compressBound is the worst-case output size, and the vector is trimmed to the length
    // compress2 reports. Level 6 is used.
    uLongf n = compressBound(uLong(raw.size()));
    std::vector<unsigned char> out(n);
    compress2(out.data(), &n, raw.data(), uLong(raw.size()), 6);
    out.resize(n);
    return out;
}

void append(std::vector<unsigned char>& to, const std::vector<unsigned char>& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

}  // namespace pjtest
