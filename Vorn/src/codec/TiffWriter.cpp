#include "codec/TiffWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <tiffio.h>

#include "platform/Console.h"
#include "platform/FileUtil.h"
#include "platform/FileWrites.h"
#include "platform/PrintableBytes.h"

namespace {

// libtiff's warning line as its standard handler writes it, but as one console message on
// standard error: files are read on worker threads, and the standard handler writes its line in
// pieces straight to the C library's stderr, past the `-l` log.
void tiffWarning(const char* module, const char* format, va_list args)
{
    try {
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
        // The module is the file's name; the text may quote the file's bytes.
        writeLibraryWarningLine((module ? printableBytes(module) + ": " : std::string()) +
                                "Warning, " + printableBytes(text) + ".");
    } catch (...) {
        // Called from C code: a warning that cannot be written is dropped.
    }
}

}  // namespace

void disableTiffErrorHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        // Warnings someone switched off stay off.
        if (!TIFFSetWarningHandler(tiffWarning))
            TIFFSetWarningHandler(nullptr);
    });
}

namespace {

bool endsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// libtiff's file calls on the writer's descriptor: its writes and close go through the calls of
// FileWrites.h, as every file the system writes, and the first that fails keeps its reason.
TiffWriter::Output& outputOf(thandle_t handle)
{
    return *static_cast<TiffWriter::Output*>(handle);
}

tmsize_t tiffRead(thandle_t handle, void* data, tmsize_t size)
{
    ssize_t r;
    do {
        r = ::read(outputOf(handle).fd, data, std::size_t(size));
    } while (r < 0 && errno == EINTR);
    return r;
}

tmsize_t tiffWrite(thandle_t handle, void* data, tmsize_t size)
{
    TiffWriter::Output& out = outputOf(handle);
    const ssize_t written = writeAllToFile(out.fd, data, std::size_t(size));
    if (written != size && out.error == 0)
        out.error = written < 0 ? errno : ENOSPC;
    return written;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    const off_t at = ::lseek(outputOf(handle).fd, off_t(offset), whence);
    return at < 0 ? toff_t(-1) : toff_t(at);
}

int tiffClose(thandle_t handle)
{
    TiffWriter::Output& out = outputOf(handle);
    const int closed = closeWrittenFile(out.fd);
    if (closed != 0 && out.error == 0)
        out.error = errno;
    out.fd = -1;
    return closed;
}

toff_t tiffSize(thandle_t handle)
{
    struct stat st;
    return ::fstat(outputOf(handle).fd, &st) == 0 ? toff_t(st.st_size) : 0;
}

int tiffMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void tiffUnmap(thandle_t, void*, toff_t) {}

}  // namespace

TiffWriter::TiffWriter(const std::string& path)
    : compression_(endsWith(path, ".tiff") ? COMPRESSION_LZW : COMPRESSION_PACKBITS),
      path_(path),
      output_(std::make_unique<Output>())
{
    disableTiffErrorHandler();
    output_->fd = openForWriting(path, O_RDWR | O_CREAT | O_TRUNC);
    if (output_->fd >= 0) {
        tif_ = TIFFClientOpen(path.c_str(), "w", output_.get(), tiffRead, tiffWrite, tiffSeek,
                              tiffClose, tiffSize, tiffMap, tiffUnmap);
        if (!tif_) {
            closeWrittenFile(output_->fd);
            output_->fd = -1;
        }
    }
    if (!tif_)
        error_ = "failed to open " + printableBytes(path) + " for writing";
}

TiffWriter::~TiffWriter()
{
    if (tif_)
        TIFFClose(tif_);
}

std::string TiffWriter::withReason(std::string text) const
{
    if (output_->error != 0)
        text += ": " + std::error_code(output_->error, std::generic_category()).message();
    return text;
}

bool TiffWriter::setSampleTags(std::uint16_t samplesPerPixel, std::uint16_t bitsPerSample,
                               std::uint16_t sampleFormat, bool rgb)
{
    if (!tif_)
        return false;
    TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, unsigned(samplesPerPixel));
    TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, unsigned(bitsPerSample));
    TIFFSetField(tif_, TIFFTAG_SAMPLEFORMAT, unsigned(sampleFormat));
    if (rgb)
        photometric_ = PHOTOMETRIC_RGB;
    return true;
}

bool TiffWriter::setCommonTags(unsigned width, unsigned height)
{
    if (!tif_)
        return false;
    TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(tif_, TIFFTAG_ORIENTATION, unsigned(ORIENTATION_TOPLEFT));
    TIFFSetField(tif_, TIFFTAG_FILLORDER, unsigned(fillOrder_));
    TIFFSetField(tif_, TIFFTAG_COMPRESSION, unsigned(compression_));
    if ((compression_ == COMPRESSION_LZW || compression_ == COMPRESSION_DEFLATE) && predictor_ != 0)
        TIFFSetField(tif_, TIFFTAG_PREDICTOR, unsigned(predictor_));
    if (compression_ == COMPRESSION_JPEG) {
        if (photometric_ == PHOTOMETRIC_RGB && jpegColorMode_ == JPEGCOLORMODE_RGB)
            photometric_ = PHOTOMETRIC_YCBCR;
        TIFFSetField(tif_, TIFFTAG_JPEGQUALITY, int(jpegQuality_));
        TIFFSetField(tif_, TIFFTAG_JPEGCOLORMODE, int(jpegColorMode_));
    }
    TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, unsigned(photometric_));
    TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, unsigned(PLANARCONFIG_CONTIG));
    return true;
}

bool TiffWriter::writeRows(const void* data, unsigned width, unsigned height,
                           std::size_t pixelBytes)
{
    if (!tif_)
        return false;
    const std::size_t rowBytes = std::size_t(width) * pixelBytes;
    // libtiff takes a non-const row; without a predictor (never set here) it does not change it.
    unsigned char* rows = static_cast<unsigned char*>(const_cast<void*>(data));
    for (unsigned r = 0; r < height; ++r) {
        if (TIFFWriteScanline(tif_, rows + r * rowBytes, r, 0) != 1) {
            error_ = withReason("failed to write row " + std::to_string(r) + " of image");
            return false;
        }
    }
    return true;
}

bool TiffWriter::finish()
{
    if (!tif_)
        return false;
    // TIFFClose reports nothing, so the directory and the last strip are written by a flush
    // whose result can be checked.
    bool ok = TIFFFlush(tif_) == 1;
    TIFFClose(tif_);
    tif_ = nullptr;
    ok = ok && output_->error == 0;  // the close, which may fail too
    if (!ok)
        error_ = withReason("failed to finish writing " + printableBytes(path_));
    return ok;
}

bool appendFileAndRemove(const std::string& path, FILE* target)
{
    FILE* in = fopen_utf8(path, "rb");
    if (!in)
        return false;
    std::vector<unsigned char> buffer(262144);
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0)
            break;
        if (std::fwrite(buffer.data(), 1, n, target) != n) {
            ok = false;
            break;
        }
    }
    if (std::ferror(in))
        ok = false;
    std::fclose(in);
    removeFile(path);
    return ok && std::fflush(target) == 0 && !std::ferror(target);
}
