#include "codec/PngFile.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codec/PixelFormat.h"
#include "platform/Console.h"
#include "platform/FileUtil.h"
#include "platform/Process.h"

namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// libpng's errors and warnings become lines of the caller's error text.
void appendLine(std::string* text, const char* prefix, const char* message)
{
    try {
        if (!text->empty())
            text->push_back('\n');
        text->append(prefix).append(message ? message : "");
    } catch (...) {
        // Called from inside libpng: nothing may escape; the text is only a report.
    }
}

void pngErrorCallback(png_structp png, png_const_charp message)
{
    appendLine(static_cast<std::string*>(png_get_error_ptr(png)), "error: ", message);
    png_longjmp(png, 1);
}

void pngWarningCallback(png_structp png, png_const_charp message)
{
    appendLine(static_cast<std::string*>(png_get_error_ptr(png)), "warning: ", message);
}

int pngChunkCallback(png_structp, png_unknown_chunkp chunk)
{
    // Decoding runs on worker threads too: the report goes whole under the lock.
    writeConsoleLine(ConsoleStream::out,
                     consoleText("PNG chunk: ", reinterpret_cast<const char*>(chunk->name),
                                 " of length ", chunk->size));
    return 0;  // not handled: libpng treats the chunk as it does any unknown one
}

void pngVectorWriteCallback(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    bool grown = true;
    try {
        out->insert(out->end(), data, data + length);
    } catch (...) {
        grown = false;
    }
    if (!grown)
        png_error(png, kMsgOutOfMemory);
}

void pngFlushCallback(png_structp) {}

// libpng's own file output, but a write the file refuses is reported with the system's reason
// ("No space left on device", "File too large") rather than libpng's "Write Error", as the JPEG
// writer and every other file of a run report it.
[[noreturn]] void failPngFileWrite(png_structp png, int error)
{
    // Only plain locals here: png_error jumps over this frame.
    char text[256] = "Write Error";
    if (error != 0) {
        try {
            const std::string reason = systemErrorText(error);
            std::snprintf(text, sizeof text, "%s", reason.c_str());
        } catch (...) {
            std::snprintf(text, sizeof text, "%s", std::strerror(error));
        }
    }
    png_error(png, text);
}

void pngFileWriteCallback(png_structp png, png_bytep data, png_size_t length)
{
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fwrite(data, 1, length, file) != length)
        failPngFileWrite(png, errno);
}

// A flush that fails has dropped the block it could not write: the picture is lost.
void pngFileFlushCallback(png_structp png)
{
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fflush(file) != 0 || std::ferror(file))
        failPngFileWrite(png, errno);
}

// libpng's own blocks (rows, chunk data, zlib state) stay far below this for every picture the
// reader accepts; a larger request comes from a chunk length in a hostile file, and libpng treats
// the refusal as it treats any failed allocation.
constexpr png_alloc_size_t kMaxLibpngBlock = png_alloc_size_t(64) << 20;

png_voidp pngMallocCallback(png_structp, png_alloc_size_t size)
{
    return size > kMaxLibpngBlock ? nullptr : std::malloc(size);
}

void pngFreeCallback(png_structp, png_voidp p)
{
    std::free(p);
}

// Everything the libpng calls touch lives here, outside the frame that calls setjmp, so that a
// longjmp back into that frame finds it intact.
struct PngWriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE* file = nullptr;
    std::vector<unsigned char>* out = nullptr;
    const unsigned char* data = nullptr;
    unsigned width = 0;
    unsigned height = 0;
    unsigned code = 0;
    int level = 0;
};

bool runPngWrite(PngWriteState* s)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;

    if (s->file)
        png_set_write_fn(s->png, s->file, pngFileWriteCallback, pngFileFlushCallback);
    else
        png_set_write_fn(s->png, s->out, pngVectorWriteCallback, pngFlushCallback);
    png_set_compression_level(s->png, s->level);
    png_set_compression_buffer_size(s->png, 65536);

    const bool eightBit = s->code & kPixel8Bit;
    int colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    if (s->code & kPixelGrey)
        colorType = PNG_COLOR_TYPE_GRAY;
    else if (s->code & (kPixelRGB | kPixelBGR))
        colorType = PNG_COLOR_TYPE_RGB;
    else if (s->code & kPixelGreyAlpha)
        colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    png_set_IHDR(s->png, s->info, s->width, s->height, eightBit ? 8 : 16, colorType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s->png, s->info);

    if (s->code & kPixelBGR)
        png_set_bgr(s->png);
    if (!eightBit && kLittleEndian)
        png_set_swap(s->png);  // PNG stores 16-bit samples big-endian

    const std::size_t rowBytes = std::size_t(s->width) * bytesPerPixel(s->code);
    for (unsigned y = 0; y < s->height; ++y)
        png_write_row(s->png, const_cast<png_bytep>(s->data + y * rowBytes));
    png_write_end(s->png, s->info);
    return true;
}

struct PngReadState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_infop endInfo = nullptr;
    std::FILE* file = nullptr;
    std::vector<unsigned char>* out = nullptr;  // the vector readers' buffer, else null
    PixelDestination* destination = nullptr;    // the destination readers' one, else null
    std::vector<unsigned char> scratch;         // a large picture's rows before its destination
    unsigned* width = nullptr;
    unsigned* height = nullptr;
    unsigned* code = nullptr;
    std::string* error = nullptr;
};

// Chooses libpng's transforms from the file's colour type and depth and the request; returns
// the delivered code (0 when the result has no buffer layout).
unsigned setReadTransforms(png_structp png, png_infop info, unsigned request)
{
    const int type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

    bool colour = type & PNG_COLOR_MASK_COLOR;
    bool alpha = type & PNG_COLOR_MASK_ALPHA;
    bool wide = depth == 16;

    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);  // RGBA when the palette has transparency entries
        alpha = transparency;
    }
    if (depth < 8 && type == PNG_COLOR_TYPE_GRAY) {
        if (transparency) {
            png_set_expand(png);  // grey + alpha
            alpha = true;
        } else {
            png_set_expand_gray_1_2_4_to_8(png);
        }
    }
    if (depth == 16) {
        if (!(request & kPixel16Bit)) {
            png_set_strip_16(png);  // the high byte, as everywhere in the system
            wide = false;
        }
        if (kLittleEndian)
            png_set_swap(png);
    }
    if (!(request & (kPixelGrey | kPixelGreyAlpha)) && !colour) {
        png_set_gray_to_rgb(png);
        colour = true;
    }
    if (!(request & (kPixelRGB | kPixelBGR | kPixelRGBA)) &&
        (type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_RGB_ALPHA)) {
        png_set_rgb_to_gray(png, PNG_ERROR_ACTION_NONE, -1, -1);
        colour = false;
    }
    if ((type & PNG_COLOR_MASK_ALPHA) && !(request & (kPixelGreyAlpha | kPixelRGBA))) {
        png_set_strip_alpha(png);
        alpha = false;
    }
    // B, G, R exists only without alpha; with alpha kept the request accepted RGBA anyway.
    const bool bgr = (request & kPixelBGR) && !(request & kPixelRGB) && colour && !alpha;
    if (bgr)
        png_set_bgr(png);

    const unsigned depthBit = wide ? kPixel16Bit : kPixel8Bit;
    if (!colour)
        return (alpha ? kPixelGreyAlpha : kPixelGrey) | depthBit;
    if (alpha)
        return kPixelRGBA | depthBit;
    return (bgr ? kPixelBGR : kPixelRGB) | depthBit;
}

// The buffer size in bytes, or false with an "error: " line. Kept out of runPngRead, whose frame
// a libpng error jumps back into and so must hold no object with a destructor.
bool pngBufferSize(std::uint64_t width, std::uint64_t height, unsigned bpp, std::size_t* total,
                   std::string* error)
{
    std::string message;
    if (checkedBufferSize(width, height, bpp, total, &message))
        return true;
    appendLine(error, "error: ", message.c_str());
    return false;
}

// Hands the rows gathered in the scratch vector to the destination and frees them.
bool scratchToDestination(PngReadState* s, unsigned width, unsigned height, unsigned code)
{
    unsigned char* const pixels =
        s->destination->pixelBuffer(width, height, code, s->scratch.size(), s->error);
    if (!pixels && !s->scratch.empty())
        return false;
    if (!s->scratch.empty())
        std::memcpy(pixels, s->scratch.data(), s->scratch.size());
    std::vector<unsigned char>().swap(s->scratch);
    return true;
}

bool runPngRead(PngReadState* s)
{
    if (setjmp(png_jmpbuf(s->png)))
        return false;

    png_init_io(s->png, s->file);
    png_set_sig_bytes(s->png, 8);
    png_set_read_user_chunk_fn(s->png, nullptr, pngChunkCallback);
    png_read_info(s->png, s->info);
    const png_uint_32 width = png_get_image_width(s->png, s->info);
    const png_uint_32 height = png_get_image_height(s->png, s->info);
    *s->width = width;
    *s->height = height;
    // The picture's size comes from the header: refuse one beyond the pixel limit before libpng
    // or we allocate anything for its rows.
    std::size_t total = 0;
    if (!pngBufferSize(width, height, 1, &total, s->error))
        return false;

    const unsigned delivered = setReadTransforms(s->png, s->info, *s->code);
    const int passes = png_set_interlace_handling(s->png);
    png_read_update_info(s->png, s->info);

    // libpng's rows must be exactly the rows of our buffer.
    const unsigned bpp = bytesPerPixel(delivered);
    total *= bpp;  // at most 2^31 pixels of 8 bytes
    const std::size_t rowBytes = std::size_t(width) * bpp;
    if (bpp == 0 || png_get_rowbytes(s->png, s->info) != rowBytes) {
        appendLine(s->error, "error: ", "unexpected pixel layout after conversion");
        return false;
    }
    *s->code = delivered;

    // Pictures up to this size are given their whole buffer at once; beyond it the vector below
    // grows with the rows actually decoded.
    const std::size_t firstChunk = std::size_t(1) << 26;
    if (s->destination && (passes > 1 || total <= firstChunk)) {
        // Straight into the destination's rows: no more memory is claimed up front than the
        // vector would take for its first rows (an interlaced picture needs all of it anyway).
        unsigned char* const pixels =
            s->destination->pixelBuffer(width, height, delivered, total, s->error);
        if (!pixels && total > 0)
            return false;  // the destination's message is the error text
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < height; ++y)
                png_read_row(s->png, pixels + y * rowBytes, nullptr);
        png_read_end(s->png, s->info);
        return true;
    }

    std::vector<unsigned char>& v = s->out ? *s->out : s->scratch;
    if (passes > 1) {
        // Every pass fills pixels of many rows: the whole buffer is needed at once.
        v.resize(total);
        for (int pass = 0; pass < passes; ++pass)
            for (png_uint_32 y = 0; y < height; ++y)
                png_read_row(s->png, v.data() + y * rowBytes, nullptr);
    } else {
        // Grow with the rows actually decoded, so that a small file claiming a huge picture
        // fails at its end of data instead of first claiming gigabytes.
        if (v.size() > total)
            v.resize(total);
        for (png_uint_32 y = 0; y < height; ++y) {
            const std::size_t end = (y + 1) * rowBytes;
            if (end > v.size()) {
                const std::size_t want =
                    std::max(end, std::min(total, std::max(2 * v.size(), firstChunk)));
                v.reserve(want);
                v.resize(want);
            }
            png_read_row(s->png, v.data() + y * rowBytes, nullptr);
        }
        v.resize(total);
    }
    png_read_end(s->png, s->info);
    return !s->destination || scratchToDestination(s, width, height, delivered);
}

bool closeAfterWrite(std::FILE* f, bool ok, std::string* error)
{
    if (!closeWrittenStream(f) && ok) {
        appendLine(error, "error: ", kMsgWriteImageData);
        return false;
    }
    return ok;
}

bool savePngOpened(std::FILE* f, const std::string& openMessage, const void* data, unsigned width,
                   unsigned height, unsigned code, std::string* error, int level)
{
    error->clear();
    if (!f) {
        *error = openMessage;
        return false;
    }
    return closeAfterWrite(f, writePngCore(f, nullptr, data, width, height, code, error, level),
                           error);
}

// Out: std::vector<unsigned char> or PixelDestination.
template <class Out>
bool loadPngOpened(std::FILE* f, const std::string& openMessage, Out* out, unsigned* width,
                   unsigned* height, unsigned* code, std::string* error)
{
    error->clear();
    if (!f) {
        *error = openMessage;
        return false;
    }
    const bool ok = readPngStdio(f, out, width, height, code, error);
    std::fclose(f);
    return ok;
}

}  // namespace

bool writePngCore(std::FILE* file, std::vector<unsigned char>* out, const void* data,
                  unsigned width, unsigned height, unsigned code, std::string* error, int level)
{
    error->clear();
    const unsigned bpp = bytesPerPixel(code);
    if (bpp == 0) {
        *error = kMsgUnsupportedFormat;
        return false;
    }
    if (!data && width > 0 && height > 0) {
        *error = kMsgNoPixelData;
        return false;
    }

    PngWriteState s;
    s.png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, error, pngErrorCallback, pngWarningCallback);
    if (!s.png) {
        *error = "png_create_write_struct returned 0";
        return false;
    }
    s.info = png_create_info_struct(s.png);
    if (!s.info) {
        *error = "png_create_info_struct returned 0";
        png_destroy_write_struct(&s.png, nullptr);
        return false;
    }
    if (!file) {
        out->clear();
        try {
            // Most images then encode without the vector growing.
            out->reserve(std::size_t(double(width) * 0.7 * double(height) * bpp + 0.5));
        } catch (const std::exception&) {
            // Only a head start; the write callback grows the vector as needed.
        }
    }
    s.file = file;
    s.out = out;
    s.data = static_cast<const unsigned char*>(data);
    s.width = width;
    s.height = height;
    s.code = code;
    s.level = level;
    const bool ok = runPngWrite(&s);
    png_destroy_write_struct(&s.png, &s.info);
    return ok;
}

bool savePngFile(const std::string& path, const void* data, unsigned width, unsigned height,
                 unsigned code, std::string* error, int level)
{
    return savePngOpened(fopen_utf8(path, "wb"), openFailedMessage(path), data, width, height, code,
                         error, level);
}

bool savePngFile(const std::wstring& path, const void* data, unsigned width, unsigned height,
                 unsigned code, std::string* error, int level)
{
    return savePngOpened(fopenWidePath(path, "wb"), kMsgOpenFile, data, width, height, code, error,
                         level);
}

bool writePngStdio(std::FILE* file, const void* data, unsigned width, unsigned height,
                   unsigned code, std::string* error, int level)
{
    if (!file) {
        *error = kMsgOpenFile;
        return false;
    }
    return writePngCore(file, nullptr, data, width, height, code, error, level);
}

bool encodePngMemory(std::vector<unsigned char>* out, const void* data, unsigned width,
                     unsigned height, unsigned code, std::string* error, int level)
{
    return writePngCore(nullptr, out, data, width, height, code, error, level);
}

namespace {

// The readers' common body: the picture into `out` when it is not null, else into `destination`.
bool readPngInto(std::FILE* file, std::vector<unsigned char>* out, PixelDestination* destination,
                 unsigned* width, unsigned* height, unsigned* code, std::string* error)
{
    error->clear();
    png_byte signature[8];
    if (!file || std::fread(signature, 1, 8, file) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        *error = "not a PNG file";
        return false;
    }

    PngReadState s;
    s.png =
        png_create_read_struct_2(PNG_LIBPNG_VER_STRING, error, pngErrorCallback, pngWarningCallback,
                                 nullptr, pngMallocCallback, pngFreeCallback);
    if (!s.png) {
        *error = "png_create_read_struct returned 0";
        return false;
    }
    s.info = png_create_info_struct(s.png);
    s.endInfo = s.info ? png_create_info_struct(s.png) : nullptr;
    if (!s.endInfo) {
        *error = "png_create_info_struct returned 0";
        png_destroy_read_struct(&s.png, &s.info, nullptr);
        return false;
    }
    s.file = file;
    s.out = out;
    s.destination = destination;
    s.width = width;
    s.height = height;
    s.code = code;
    s.error = error;
    bool ok = false;
    try {
        ok = runPngRead(&s);
    } catch (const std::bad_alloc&) {
        appendLine(error, "error: ", kMsgOutOfMemory);
    }
    png_destroy_read_struct(&s.png, &s.info, &s.endInfo);
    return ok;
}

}  // namespace

bool readPngStdio(std::FILE* file, std::vector<unsigned char>* out, unsigned* width,
                  unsigned* height, unsigned* code, std::string* error)
{
    return readPngInto(file, out, nullptr, width, height, code, error);
}

bool readPngStdio(std::FILE* file, PixelDestination* out, unsigned* width, unsigned* height,
                  unsigned* code, std::string* error)
{
    return readPngInto(file, nullptr, out, width, height, code, error);
}

bool loadPngFile(const std::string& path, std::vector<unsigned char>* out, unsigned* width,
                 unsigned* height, unsigned* code, std::string* error)
{
    return loadPngOpened(fopen_utf8(path, "rb"), openFailedMessage(path), out, width, height, code,
                         error);
}

bool loadPngFile(const std::wstring& path, std::vector<unsigned char>* out, unsigned* width,
                 unsigned* height, unsigned* code, std::string* error)
{
    return loadPngOpened(fopenWidePath(path, "rb"), kMsgOpenFile, out, width, height, code, error);
}

bool loadPngFile(const std::string& path, PixelDestination* out, unsigned* width, unsigned* height,
                 unsigned* code, std::string* error)
{
    return loadPngOpened(fopen_utf8(path, "rb"), openFailedMessage(path), out, width, height, code,
                         error);
}

bool loadPngFile(const std::wstring& path, PixelDestination* out, unsigned* width, unsigned* height,
                 unsigned* code, std::string* error)
{
    return loadPngOpened(fopenWidePath(path, "rb"), kMsgOpenFile, out, width, height, code, error);
}
