#include "platform/FdStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "platform/Console.h"
#include "platform/FileWrites.h"
#include "platform/StringUtil.h"

namespace Vorn {

namespace {

// Reads once, repeating only when a signal interrupted the call.
ssize_t readSome(int fd, char* data, std::size_t size)
{
    ssize_t r;
    do {
        r = ::read(fd, data, size);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Moves the last (up to) putbackSize characters handed out to just before buffer + putbackSize
// and reads the next piece after them. Gives the new get area; got <= 0 at the end or on error.
struct Refill {
    char* begin;
    char* next;
    char* end;
    ssize_t got;
};

Refill refill(int fd, char* buffer, std::size_t putbackSize, std::size_t readSize, char* eback,
              char* gptr)
{
    const std::size_t keep =
        std::min<std::size_t>(static_cast<std::size_t>(gptr - eback), putbackSize);
    char* reserve = buffer + putbackSize - keep;
    std::memmove(reserve, gptr - keep, keep);
    char* start = buffer + putbackSize;
    const ssize_t got = readSome(fd, start, readSize);
    return {reserve, start, got > 0 ? start + got : start, got};
}

// Writes text to the process's standard error descriptor, past every stream: what std::cerr
// writes into may be the very buffer that is failing.
void writeToStandardError(const std::string& text)
{
    writeAllToDescriptor(STDERR_FILENO, text.data(), text.size());
}

void checkPathText(const std::string& path)
{
    // Throws, after its console text, for a name that is not valid UTF-8.
    if (!isValidUtf8(path))
        utf8_to_utf16wstring(path);
}

}  // namespace

// ----- fd_filebuf -----------------------------------------------------------------------------

fd_filebuf::fd_filebuf() : buffer_(bufferSize, 0), data_(buffer_.data())
{
    resetAreas();
}

fd_filebuf::~fd_filebuf()
{
    if (isOpen_) {
        writePending();
        if (closeDescriptor() != 0)
            reportWriteError(errno);
    }
}

void fd_filebuf::resetAreas()
{
    setg(data_ + putbackSize, data_ + putbackSize, data_ + putbackSize);
    setp(data_, data_);
}

fd_filebuf* fd_filebuf::open(const std::string& path, std::ios_base::openmode mode)
{
    return open(path.c_str(), mode);
}

fd_filebuf* fd_filebuf::open(const char* path, std::ios_base::openmode mode)
{
    using std::ios_base;
    if (isOpen_ || !path)
        return nullptr;
    resetAreas();
    const bool in = (mode & ios_base::in) != 0;
    const bool out = (mode & ios_base::out) != 0;
    const bool app = (mode & ios_base::app) != 0;
    if (in == out || ((mode & ios_base::trunc) && app))
        return nullptr;

    int flags = O_CLOEXEC;
    checkPathText(path);
    int fd;
    if (in) {
        do {
            fd = ::open(path, flags | O_RDONLY, 0666);
        } while (fd < 0 && errno == EINTR);
    } else {
        fd = openForWriting(path, O_WRONLY | O_CREAT | (app ? O_APPEND : O_TRUNC));
    }
    if (fd < 0)
        return nullptr;

    // Reading a directory would only ever fail; refuse it the way a missing file is refused.
    struct stat st;
    if (in && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
        ::close(fd);
        errno = EISDIR;
        return nullptr;
    }

    fd_ = fd;
    isOpen_ = true;
    writing_ = out;
    error_ = 0;
    if (out)
        setp(data_, data_ + bufferSize - 1);
    if ((mode & ios_base::ate) && ::lseek(fd_, 0, SEEK_END) < 0) {
        writePending();
        closeDescriptor();
        resetAreas();
        return nullptr;
    }
    return this;
}

int fd_filebuf::closeDescriptor()
{
    const int closed = writing_ ? closeWrittenFile(fd_) : ::close(fd_);
    fd_ = -1;
    isOpen_ = false;
    writing_ = false;
    return closed;
}

fd_filebuf* fd_filebuf::close()
{
    if (!isOpen_)
        return nullptr;
    bool ok = sync() == 0;
    if (closeDescriptor() != 0) {
        reportWriteError(errno);
        ok = false;
    }
    resetAreas();
    return ok ? this : nullptr;
}

bool fd_filebuf::writePending()
{
    const std::size_t count = static_cast<std::size_t>(pptr() - pbase());
    if (count == 0)
        return true;
    const ssize_t written = writeAllToFile(fd_, pbase(), count);
    // What could not be written is dropped: the stream reports the failure and stops writing.
    setp(data_, data_ + bufferSize - 1);
    if (written < 0) {
        reportWriteError(errno);
        return false;
    }
    if (static_cast<std::size_t>(written) != count) {
        if (!error_)
            error_ = ENOSPC;
        return false;
    }
    return true;
}

void fd_filebuf::reportWriteError(int code)
{
    if (!error_)
        error_ = code;
    // Once is enough: a log file on a full disk would otherwise add a line at every flush.
    if (saysWriteErrors_ && !writeErrorReported_) {
        writeErrorReported_ = true;
        report("errno = " + std::to_string(code));
    }
}

void fd_filebuf::report(const std::string& text)
{
    // When std::cerr writes into this buffer (a log file), the text would land in the failing
    // file and its flush would fail and report again, without end.
    if (std::cerr.rdbuf() == this)
        writeToStandardError(text + "\n");
    else
        // std::cerr may be a log that other threads write into: one whole line under the lock,
        // which this thread may already hold (a file read while a message is being written).
        writeConsoleLineEitherSide(ConsoleStream::err, text);
}

int fd_filebuf::sync()
{
    if (!isOpen_)
        return 0;
    return writePending() ? 0 : -1;
}

fd_filebuf::int_type fd_filebuf::overflow(int_type c)
{
    if (!isOpen_ || pbase() == epptr())
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        // pptr() may equal epptr(): the byte after the put area is kept for exactly this.
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    if (!writePending())
        return traits_type::eof();
    return traits_type::not_eof(c);
}

fd_filebuf::int_type fd_filebuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (!isOpen_)
        return traits_type::eof();
    const Refill r = refill(fd_, data_, putbackSize, readSize, eback(), gptr());
    setg(r.begin, r.next, r.end);
    if (r.got <= 0) {
        if (r.got < 0 && !error_)
            error_ = errno;
        return traits_type::eof();
    }
    return traits_type::to_int_type(*r.next);
}

bool fd_filebuf::seekable() const
{
    return isOpen_ && ::lseek(fd_, 0, SEEK_CUR) >= 0;
}

fd_filebuf::pos_type fd_filebuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                         std::ios_base::openmode which)
{
    const pos_type failed(off_type(-1));
    if (!isOpen_)
        return failed;
    off_type unread = 0;
    if (which & std::ios_base::in) {
        unread = egptr() - gptr();
        setg(data_ + putbackSize, data_ + putbackSize, data_ + putbackSize);
    }
    if ((which & std::ios_base::out) && sync() != 0)
        return failed;
    int whence;
    if (dir == std::ios_base::beg) {
        whence = SEEK_SET;
    } else if (dir == std::ios_base::end) {
        whence = SEEK_END;
    } else if (dir == std::ios_base::cur) {
        whence = SEEK_CUR;
        off -= unread;
    } else {
        return failed;
    }
    const off_t r = ::lseek(fd_, off, whence);
    if (r < 0) {
        if (!error_)
            error_ = errno;
        report("seek failed");
        return failed;
    }
    return pos_type(off_type(r));
}

fd_filebuf::pos_type fd_filebuf::seekpos(pos_type pos, std::ios_base::openmode which)
{
    const pos_type failed(off_type(-1));
    if (!isOpen_)
        return failed;
    if (which & std::ios_base::in)
        setg(data_ + putbackSize, data_ + putbackSize, data_ + putbackSize);
    if ((which & std::ios_base::out) && sync() != 0)
        return failed;
    const off_t r = ::lseek(fd_, off_type(pos), SEEK_SET);
    if (r < 0) {
        if (!error_)
            error_ = errno;
        report("seek failed");
        return failed;
    }
    if (off_type(r) != off_type(pos))
        report("seek failed to go to requested position");
    return pos_type(off_type(r));
}

// ----- fd_istreambuf / fd_ostreambuf ------------------------------------------------------------

fd_istreambuf::fd_istreambuf(int fd) : fd_(fd)
{
    setg(buffer_ + putbackSize, buffer_ + putbackSize, buffer_ + putbackSize);
}

fd_istreambuf::~fd_istreambuf() = default;

fd_istreambuf::int_type fd_istreambuf::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    const Refill r = refill(fd_, buffer_, putbackSize, readSize, eback(), gptr());
    setg(r.begin, r.next, r.end);
    if (r.got <= 0) {
        if (r.got < 0 && !error_)
            error_ = errno;
        return traits_type::eof();
    }
    return traits_type::to_int_type(*r.next);
}

fd_ostreambuf::fd_ostreambuf(int fd) : fd_(fd)
{
    setp(buffer_, buffer_ + bufferSize - 1);
}

fd_ostreambuf::~fd_ostreambuf()
{
    writePending();
}

bool fd_ostreambuf::writePending()
{
    const std::size_t count = static_cast<std::size_t>(pptr() - pbase());
    setp(buffer_, buffer_ + bufferSize - 1);
    return count == 0 || writeAllToFile(fd_, buffer_, count) == static_cast<ssize_t>(count);
}

int fd_ostreambuf::sync()
{
    return writePending() ? 0 : -1;
}

fd_ostreambuf::int_type fd_ostreambuf::overflow(int_type c)
{
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    if (!writePending())
        return traits_type::eof();
    return traits_type::not_eof(c);
}

// ----- streams --------------------------------------------------------------------------------

ifstream_utf8::~ifstream_utf8() = default;
ofstream_utf8::~ofstream_utf8() = default;

stdio_ostream::stdio_ostream(std::FILE* file) : std::ostream(nullptr), buf_(file)
{
    init(&buf_);
}

stdio_ostream::~stdio_ostream() = default;

}  // namespace Vorn
