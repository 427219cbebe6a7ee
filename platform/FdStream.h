#pragma once
// File streams named by UTF-8 paths, over a plain file descriptor. Files are always binary:
// no line-end translation either way. New files get mode 0666 (less the umask).

#include <cstddef>
#include <cstdio>
#include <ext/stdio_sync_filebuf.h>
#include <fstream>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace Vorn {

// Stream buffer over a descriptor it opens and owns, with one buffer of 65540 bytes made at
// construction: reading uses bytes 4..65539 for each read (0..3 keep up to 4 characters for
// putback); writing fills bytes 0..65538 and the last byte takes the character that overflowed,
// so blocks of at most 65540 bytes go out. The base class's own file is never opened.
//
// Errors: a failed read is not taken for the end of the file silently; the buffer keeps the
// errno of the first failed read, write, seek or close in error() (0 while none happened).
// A failed write, or a failed close of a written file (where a file system may report a write it
// kept back), prints "errno = <n>" once in the buffer's life where sayWriteErrors() asked for it
// (the log file's line); other streams leave the telling to their caller, who names the file and
// the reason. That text and the "seek failed" texts go to std::cerr, or straight to the standard
// error descriptor when std::cerr writes into this buffer itself (a log file), so that a failing
// log never reports through itself.
class fd_filebuf : public std::basic_filebuf<char> {
public:
    static constexpr std::size_t putbackSize = 4;
    static constexpr std::size_t readSize = 65536;
    static constexpr std::size_t bufferSize = putbackSize + readSize;  // 65540

    fd_filebuf();
    ~fd_filebuf() override;
    fd_filebuf(const fd_filebuf&) = delete;
    fd_filebuf& operator=(const fd_filebuf&) = delete;

    // Opens path (UTF-8; malformed UTF-8 throws std::runtime_error after a console text) for
    // reading (in) or writing (out: truncates, or appends with app; ate seeks to the end).
    // Null when a file is already open, for in|out, for neither, for trunc|app, for a directory,
    // or when the system refuses.
    fd_filebuf* open(const char* path, std::ios_base::openmode mode);
    fd_filebuf* open(const std::string& path, std::ios_base::openmode mode);

    // Writes what is pending and closes. Null when no file was open or the final write or the
    // close failed (the descriptor is closed in any case).
    fd_filebuf* close();
    bool is_open() const { return isOpen_; }

    int error() const { return error_; }
    void clearError() { error_ = 0; }
    // From now on the first failed write or close says "errno = <n>" on standard error.
    void sayWriteErrors() { saysWriteErrors_ = true; }
    // Whether the open file can seek (a regular file can, a pipe cannot). Asks without moving
    // and without touching the buffer, unlike a seek that fails.
    bool seekable() const;

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which = std::ios_base::in |
                                                     std::ios_base::out) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which = std::ios_base::in |
                                                                   std::ios_base::out) override;
    int sync() override;
    int_type underflow() override;
    int_type overflow(int_type c = traits_type::eof()) override;

private:
    bool writePending();              // writes the put area; false on a failed or short write
    void reportWriteError(int code);  // keeps code; says "errno = <code>" once where asked
    int closeDescriptor();            // 0, or -1 with errno
    void resetAreas();
    void report(const std::string& text);

    std::vector<char> buffer_;
    char* data_;
    int fd_ = -1;
    bool isOpen_ = false;
    bool writing_ = false;
    int error_ = 0;
    bool saysWriteErrors_ = false;
    bool writeErrorReported_ = false;
};

// Reading buffer over a descriptor that stays the caller's (never closed here): 4 bytes of
// putback and reads of 8192 bytes. A failed read ends the data and is kept in error().
class fd_istreambuf : public std::basic_streambuf<char> {
public:
    explicit fd_istreambuf(int fd);
    ~fd_istreambuf() override;
    int error() const { return error_; }

protected:
    int_type underflow() override;

private:
    static constexpr std::size_t putbackSize = 4;
    static constexpr std::size_t readSize = 8192;
    int fd_;
    int error_ = 0;
    char buffer_[putbackSize + readSize];
};

// Writing buffer over a descriptor that stays the caller's: 8192 bytes, a put area of 8191.
class fd_ostreambuf : public std::basic_streambuf<char> {
public:
    explicit fd_ostreambuf(int fd);
    ~fd_ostreambuf() override;  // writes what is pending, ignoring the outcome

protected:
    int sync() override;
    int_type overflow(int_type c = traits_type::eof()) override;

private:
    bool writePending();
    static constexpr std::size_t bufferSize = 8192;
    int fd_;
    char buffer_[bufferSize];
};

namespace detail {

// The two file streams differ only in their base and their direction.
template <class Base, std::ios_base::openmode Direction>
class fd_fstream : public Base {
public:
    fd_fstream() : Base(nullptr) { this->init(&buf_); }
    explicit fd_fstream(const char* path, std::ios_base::openmode mode = Direction) : fd_fstream()
    {
        open(path, mode);
    }
    explicit fd_fstream(const std::string& path, std::ios_base::openmode mode = Direction)
        : fd_fstream(path.c_str(), mode)
    {}

    // Clears the state, then opens with Direction added to mode; failbit when that fails
    // (also when a file is already open).
    void open(const char* path, std::ios_base::openmode mode = Direction)
    {
        this->clear();
        if (!buf_.open(path, mode | Direction))
            this->setstate(std::ios_base::failbit);
    }
    void open(const std::string& path, std::ios_base::openmode mode = Direction)
    {
        open(path.c_str(), mode);
    }
    bool is_open() const { return buf_.is_open(); }
    // Writes what is pending and closes; failbit when nothing was open or that failed.
    void close()
    {
        if (!buf_.close())
            this->setstate(std::ios_base::failbit);
    }
    // A read, write, seek or close of this file failed (as opposed to reaching its end).
    bool ioError() const { return buf_.error() != 0; }
    fd_filebuf* rdbuf() const { return const_cast<fd_filebuf*>(&buf_); }

private:
    fd_filebuf buf_;
};

}  // namespace detail

// Input file stream by UTF-8 path. Failing to open sets failbit (is_open() false).
// After reading, ioError() tells a read error from the end of the file.
class ifstream_utf8 : public detail::fd_fstream<std::istream, std::ios_base::in> {
public:
    using fd_fstream::fd_fstream;
    ~ifstream_utf8() override;
};

// Output file stream by UTF-8 path (truncates unless app is given). Destroying it writes what is
// pending and closes the file; call close() first to learn whether that worked (failbit), or
// flush() and check the state.
class ofstream_utf8 : public detail::fd_fstream<std::ostream, std::ios_base::out> {
public:
    using fd_fstream::fd_fstream;
    ~ofstream_utf8() override;
};

// Output stream into a C stream that stays the caller's, who closes it: each write goes into it
// as fwrite and fputc do, and so wherever that stream writes (through the write seam, for a
// stream of FileWrites.h); a write it takes short sets badbit. For a writer of std::ostream given
// a file already open, such as a temporary file's stream.
class stdio_ostream : public std::ostream {
public:
    explicit stdio_ostream(std::FILE* file);
    ~stdio_ostream() override;

private:
    __gnu_cxx::stdio_sync_filebuf<char> buf_;
};

}  // namespace Vorn
