/*
 * Writes binary PGM and PPM images and reads the numbers of PNM headers. Each public writer hands
 * a fixed PnmWriteKind to writePnm, which checks the pixel code, prints the header and then writes
 * the pixel bytes until all are out. savePnm wraps that in opening and closing a file, so a
 * failure on close is also reported. readPnmHeaderNumber reads one number at a time, so the caller
 * decides how many numbers a header has.
 */
#include "codec/PnmFile.h"

#include <cctype>
#include <cstdint>

#include "codec/PixelFormat.h"
#include "platform/FileUtil.h"

namespace {

struct PnmWriteKind {
    const char* header;  // printf format of the header, given width, height and 255
    unsigned code;       // the one pixel format accepted
    unsigned samples;    // bytes per pixel
};

// The maximum sample value is always 255, so only 8-bit buffers fit: P5 with 1 byte per pixel, or
// P6 with 3.
constexpr PnmWriteKind kPgm{"P5\n%u %u\n%d\n", kCodeGrey8, 1};
constexpr PnmWriteKind kPpm{"P6\n%u %u\n%d\n", kCodeRGB8, 3};

bool writePnm(const PnmWriteKind& kind, FILE* file, const void* data, unsigned width,
              unsigned height, unsigned code, std::string* error)
{
    if (code != kind.code) {
        *error = kMsgUnsupportedFormat;
        return false;
    }
    // The stream drops a block its write refused and goes on: its error indicator is the only
    // trace, asked after every write.
    if (std::fprintf(file, kind.header, width, height, 255) < 0 || std::ferror(file)) {
        *error = "failed to write whole image";
        return false;
    }
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // The count is taken in 64 bits: 70000 × 70000 × 3 is about 14.7 billion bytes, which does not
    // fit in 32 bits.
    std::uint64_t left = std::uint64_t(width) * height * kind.samples;
    while (left > 0) {
        // A short write is continued from where it stopped. A write of zero bytes, or a set error
        // indicator, ends the loop with a failure.
        size_t n = std::fwrite(p, 1, size_t(left), file);
        if (n == 0 || std::ferror(file)) {
            *error = "failed to write whole image";
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

bool savePnm(const PnmWriteKind& kind, const std::string& path, const void* data, unsigned width,
             unsigned height, unsigned code, std::string* error)
{
    // A successful save leaves the error text empty.
    error->clear();
    FILE* file = fopen_utf8(path, "wb");
    if (!file) {
        *error = openFailedMessage(path);
        return false;
    }
    bool ok = writePnm(kind, file, data, width, height, code, error);
    // The last block only reaches the disk when the stream is closed: a failure there (a full
    // disk, say) must not be reported as success.
    if (!closeWrittenStream(file) && ok) {
        *error = "failed to write whole image";
        ok = false;
    }
    return ok;
}

}  // namespace

bool readPnmHeaderNumber(FILE* file, unsigned* value)
{
    int c;
    for (;;) {
        c = std::getc(file);
        if (c == EOF)
            return false;
        if (c == '#') {
            do
                c = std::getc(file);
            while (c != '\n' && c != '\r' && c != EOF);
            // A comment that runs to the end of the file has no number after it.
            if (c == EOF)
                return false;
            continue;
        }
        if (!std::isspace(c))
            break;
    }
    if (c < '0' || c > '9')
        return false;
    std::uint64_t v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + unsigned(c - '0');
        // The limit is checked after each digit, so 4294967295 is accepted and 4294967296 fails on
        // its last digit.
        if (v > 0xFFFFFFFFu)
            return false;
        c = std::getc(file);
    }
    // The character after the number is pushed back, so the next read still sees it: either the
    // next number or the single white space before the binary data.
    if (c != EOF)
        std::ungetc(c, file);
    *value = unsigned(v);
    return true;
}

bool savePgmFile(const std::string& path, const void* data, unsigned width, unsigned height,
                 unsigned code, std::string* error)
{
    return savePnm(kPgm, path, data, width, height, code, error);
}

bool writePgmStdio(FILE* file, const void* data, unsigned width, unsigned height, unsigned code,
                   std::string* error)
{
    return writePnm(kPgm, file, data, width, height, code, error);
}

bool savePpmFile(const std::string& path, const void* data, unsigned width, unsigned height,
                 unsigned code, std::string* error)
{
    return savePnm(kPpm, path, data, width, height, code, error);
}

bool writePpmStdio(FILE* file, const void* data, unsigned width, unsigned height, unsigned code,
                   std::string* error)
{
    return writePnm(kPpm, file, data, width, height, code, error);
}
