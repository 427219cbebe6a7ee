#include "codec/TiffWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <tiffio.h>

#include "platform/Console.h"
#include "platform/FileUtil.h"
#include "platform/FileWrites.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"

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

// libtiff's file calls on the writer's output. A file's writes and close go through the calls of
// FileWrites.h, as every file the system writes; memory behaves as a file would (a write past
// the end fills the gap with zeros), so that both hold the same bytes. The first failure keeps
// its reason.
TiffWriter::Output& outputOf(thandle_t handle)
{
    return *static_cast<TiffWriter::Output*>(handle);
}

tmsize_t tiffRead(thandle_t handle, void* data, tmsize_t size)
{
    TiffWriter::Output& out = outputOf(handle);
    if (out.memory) {
        const std::vector<unsigned char>& m = *out.memory;
        const std::size_t n =
            out.at < m.size() ? std::min(m.size() - out.at, std::size_t(size)) : 0;
        std::copy_n(m.data() + out.at, n, static_cast<unsigned char*>(data));
        out.at += n;
        return tmsize_t(n);
    }
    ssize_t r;
    do {
        r = ::read(out.fd, data, std::size_t(size));
    } while (r < 0 && errno == EINTR);
    return r;
}

tmsize_t writeMemory(TiffWriter::Output& out, const void* data, tmsize_t size)
{
    std::vector<unsigned char>& m = *out.memory;
    const std::size_t n = std::size_t(size);
    try {
        if (out.at > m.size() || m.size() - out.at < n)
            m.resize(out.at + n);  // as a file grows, zeros in any gap
    } catch (const std::exception&) {
        return -1;
    }
    std::copy_n(static_cast<const unsigned char*>(data), n, m.data() + out.at);
    out.at += n;
    return size;
}

tmsize_t tiffWrite(thandle_t handle, void* data, tmsize_t size)
{
    TiffWriter::Output& out = outputOf(handle);
    const tmsize_t written = out.memory ? writeMemory(out, data, size)
                                        : tmsize_t(writeAllToFile(out.fd, data, std::size_t(size)));
    if (written != size && out.error == 0)
        out.error = out.memory ? ENOMEM : written < 0 ? errno : ENOSPC;
    return written;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    TiffWriter::Output& out = outputOf(handle);
    if (!out.memory) {
        const off_t at = ::lseek(out.fd, off_t(offset), whence);
        return at < 0 ? toff_t(-1) : toff_t(at);
    }
    // libtiff passes negative offsets as their two's complement.
    const toff_t base = whence == SEEK_CUR   ? toff_t(out.at)
                        : whence == SEEK_END ? toff_t(out.memory->size())
                                             : 0;
    const toff_t at = base + offset;
    if (at > toff_t(std::numeric_limits<std::size_t>::max() / 2))
        return toff_t(-1);
    out.at = std::size_t(at);
    return at;
}

int tiffClose(thandle_t handle)
{
    TiffWriter::Output& out = outputOf(handle);
    if (out.memory)
        return 0;
    const int closed = closeWrittenFile(out.fd);
    if (closed != 0 && out.error == 0)
        out.error = errno;
    out.fd = -1;
    return closed;
}

toff_t tiffSize(thandle_t handle)
{
    TiffWriter::Output& out = outputOf(handle);
    if (out.memory)
        return toff_t(out.memory->size());
    struct stat st;
    return ::fstat(out.fd, &st) == 0 ? toff_t(st.st_size) : 0;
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
        openClient(path.c_str());
        if (!tif_) {
            closeWrittenFile(output_->fd);
            output_->fd = -1;
        }
    }
    if (!tif_)
        error_ = "failed to open " + printableBytes(path) + " for writing";
}

TiffWriter::TiffWriter(std::vector<unsigned char>& memory)
    : compression_(COMPRESSION_LZW),
      path_("TIFF data in memory"),
      output_(std::make_unique<Output>())
{
    disableTiffErrorHandler();
    memory.clear();
    output_->memory = &memory;
    openClient(path_.c_str());
    if (!tif_)
        error_ = "failed to open " + path_ + " for writing";
}

TiffWriter::TiffWriter(std::vector<unsigned char>& memory, const std::string& named)
    : TiffWriter(memory)
{
    compression_ = endsWith(named, ".tiff") ? COMPRESSION_LZW : COMPRESSION_PACKBITS;
}

void TiffWriter::openClient(const char* name)
{
    tif_ = TIFFClientOpen(name, "w", output_.get(), tiffRead, tiffWrite, tiffSeek, tiffClose,
                          tiffSize, tiffMap, tiffUnmap);
}

TiffWriter::~TiffWriter()
{
    if (tif_)
        TIFFClose(tif_);
}

std::string TiffWriter::withReason(std::string text) const
{
    if (output_->error != 0)
        text += ": " + systemErrorText(output_->error);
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

bool appendFileAndRemove(const std::string& path, std::FILE* target)
{
    std::FILE* in = fopen_utf8(path, "rb");
    if (!in)
        return false;
    int why = 0;
    // The reason of target's first failed write: the stream's own where it keeps one (a stream of
    // FileWrites.h), else what the write left.
    const auto writeFailed = [&] {
        const int own = streamWriteError(target);
        why = own != 0 ? own : errno != 0 ? errno : EIO;
    };
    std::vector<unsigned char> buffer(262144);
    while (why == 0) {
        errno = 0;
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0 && std::ferror(in) && errno == EINTR) {
            std::clearerr(in);
            continue;
        }
        if (n == 0) {
            if (std::ferror(in))
                why = errno != 0 ? errno : EIO;
            break;
        }
        errno = 0;
        if (std::fwrite(buffer.data(), 1, n, target) != n)
            writeFailed();
    }
    std::fclose(in);
    if (why == 0) {
        errno = 0;
        if (std::fflush(target) != 0 || std::ferror(target))
            writeFailed();
    }
    bool removed = false;
    try {
        removed = removeFile(path);
    } catch (const std::runtime_error&) {
        errno = EILSEQ;  // a name that is not UTF-8, which no file is removed by
    }
    if (!removed && why == 0)
        why = errno;
    errno = why;
    return why == 0;
}
