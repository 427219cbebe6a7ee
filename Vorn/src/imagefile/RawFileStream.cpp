#include "imagefile/RawFileStream.h"

#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <jpeglib.h>

#include "codec/JpegFile.h"

void RawFileReads::startPicture()
{
    readingPicture = true;
    pictureBytes = 0;
    readAhead = 0;
    jpegBlocks = false;
    sawTheEnd = false;
    jpegsStarted = 0;
    jpegWarning.clear();
}

RawFileStream::RawFileStream(const char* path, RawFileReads& reads)
    : LibRaw_file_datastream((errno = 0, path)), reads_(reads), level_(omp_get_level())
{
    if (!f && reads_.systemError == 0)
        reads_.systemError = errno != 0 ? errno : EIO;
}

template <class Read>
auto RawFileStream::noting(Read read) -> decltype(read())
{
    try {
        return read();
    } catch (const std::system_error& e) {
        if (reads_.systemError == 0)
            reads_.systemError = e.code().value() != 0 ? e.code().value() : EIO;
        throw;
    }
}

int RawFileStream::get_char()
{
    ++reads_.calls;
    const int c = noting([&] { return f->sbumpc(); });
    if (c == EOF)
        pastTheEnd(1, false, true);
    return c;
}

int RawFileStream::read(void* out, size_t size, size_t count)
{
    ++reads_.calls;
    if (!f)
        throw LIBRAW_EXCEPTION_IO_EOF;
    const std::streamsize wanted = std::streamsize(size * count);
    if (reads_.pieceEnd >= 0 && tell() >= reads_.pieceEnd) {
        // Past the strip being decoded: its bit reader's buffer holds 64 KB, so the one byte
        // given where it asked for none fits.
        reads_.pieceOverrun = true;
        const std::size_t ones = std::max<std::size_t>(std::size_t(wanted), 1);
        std::memset(out, 0xFF, ones);
        return int(ones / (size > 0 ? size : 1));
    }
    std::streamsize got = noting([&] { return f->sgetn(static_cast<char*>(out), wanted); });
    if (got < wanted) {
        const std::streamsize read = std::max<std::streamsize>(got, 0);
        if (reads_.readingPicture) {
            // A loader may use what it asked for even when it was not read: those bytes read
            // as zeros (ones while quiet), never as whatever its buffer held before. (While the
            // file is identified the buffer is left as it is: LibRaw reads a number past the end
            // as all ones.)
            std::memset(static_cast<char*>(out) + read, reads_.quiet ? 0xFF : 0,
                        std::size_t(wanted - read));
            // LibRaw's parallel loaders throw at a short read inside their region, and its
            // compressed loaders inside their critical sections, which ends the process: there
            // the filled bytes stand for the bytes.
            if (omp_get_level() > level_ || reads_.quiet)
                got = wanted;
        }
        pastTheEnd(std::uint64_t(wanted - read), reads_.jpegBlocks && read > 0, read == 0);
    }
    return int(got / std::streamsize(size > 0 ? size : 1));
}

char* RawFileStream::gets(char* s, int n)
{
    ++reads_.calls;
    char* const line = noting([&] { return LibRaw_file_datastream::gets(s, n); });
    if (!line && f && f->sgetc() == EOF)
        pastTheEnd(1, false, true);
    return line;
}

int RawFileStream::scanf_one(const char* format, void* value)
{
    ++reads_.calls;
    const int scanned = noting([&] { return LibRaw_file_datastream::scanf_one(format, value); });
    if (scanned == EOF && f && f->sgetc() == EOF)
        pastTheEnd(1, false, true);
    return scanned;
}

int RawFileStream::eof()
{
    // A loader that was sent past the end asks this before it reads. (LibRaw also asks it to
    // word a data error, at the end of data read whole: that is no sign of a cut file.)
    const int atTheEnd = LibRaw_file_datastream::eof();
    if (atTheEnd && tell() > size())
        reads_.sawTheEnd = true;
    return atTheEnd;
}

namespace {

// The lossy-DNG loader's own handler throws past its clean-up when a tile's header is corrupt,
// leaving libjpeg's decoder unfreed; this one frees it first (the loader's later destroy then
// finds nothing to free).
[[noreturn]] void destroyThenThrow(j_common_ptr cinfo)
{
    jpeg_destroy(cinfo);
    throw LIBRAW_EXCEPTION_DECODE_JPEG;
}

// A JPEG whose coded data libjpeg could not all decode (it would fill the rest with grey or
// zeros and go on) fails the decode as its errors do; the warning's text is kept for the reason.
// libjpeg's other warnings take its own course.
void failOnLostData(j_common_ptr cinfo, int level)
{
    if (level < 0 && jpegWarningLosesData(*cinfo->err)) {
        auto& reads = *static_cast<RawFileReads*>(cinfo->client_data);
        if (reads.jpegWarning.empty()) {
            char text[JMSG_LENGTH_MAX];
            (*cinfo->err->format_message)(cinfo, text);
            try {
                reads.jpegWarning = text;
            } catch (...) {
            }
        }
        destroyThenThrow(cinfo);
    }
    // libjpeg's standard routine, which jpeg_std_error installs for every decoder.
    jpeg_error_mgr standard;
    jpeg_std_error(&standard);
    standard.emit_message(cinfo, level);
}

}  // namespace

int RawFileStream::jpeg_src(void* jpegData)
{
    reads_.jpegBlocks = true;
    ++reads_.jpegsStarted;
    const int given = LibRaw_file_datastream::jpeg_src(jpegData);
    auto* cinfo = static_cast<j_decompress_ptr>(jpegData);
    cinfo->client_data = &reads_;
    cinfo->err->error_exit = destroyThenThrow;
    cinfo->err->emit_message = failOnLostData;
    return given;
}

void RawFileStream::pastTheEnd(std::uint64_t bytes, bool readAhead, bool nothingRead)
{
    RawFileReads& r = reads_;
    ++r.reads;
    r.sawTheEnd = true;
    if (!r.readingPicture) {
        if (r.reads <= RawFileReads::kIdentifyReads)
            return;
    } else if (nothingRead && tell() > size()) {
        // Asked for at an offset past the end: no reader's look ahead, but data the file
        // places where it holds nothing.
    } else if (readAhead) {
        r.readAhead = std::max(r.readAhead, bytes);
        return;
    } else {
        r.pictureBytes += r.readAhead + bytes;
        r.readAhead = 0;
        if (r.pictureBytes <= RawFileReads::kPictureAllowance)
            return;
    }
    r.endedEarly = true;
    // libjpeg ends a JPEG cut short by itself, and an exception through it would leave its
    // decoder unfreed.
    if (omp_get_level() <= level_ && !r.quiet && !r.jpegBlocks)
        throw LIBRAW_EXCEPTION_IO_EOF;
}
