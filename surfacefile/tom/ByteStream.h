#pragma once
// Byte streams over a caller-owned C runtime FILE: exact-count reads and writes, signed 32-bit
// offsets. The TOM and OMC files each have a family of their own; one template serves both, and
// the tag keeps the two families distinct types that are never mixed.

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vm::bytestream {

template <class Tag>
class Stream {
public:
    // The current offset as ftell reports it, -1 when the runtime fails.
    virtual std::int32_t tell() = 0;
    // Positions the file at offset bytes from its start.
    virtual bool seek(std::int32_t offset) = 0;
    virtual ~Stream() {}
    // True while the file's error indicator is clear; the end of the file does not clear it.
    virtual bool good() = 0;
};

template <class Tag>
class InputStream : public Stream<Tag> {
public:
    // Reads exactly n bytes as one item; a short read (or n == 0) gives false.
    virtual bool read(void* destination, std::size_t n) = 0;
};

template <class Tag>
class OutputStream : public Stream<Tag> {
public:
    // Writes exactly n bytes as one item; n == 0 gives false.
    virtual bool write(const void* source, std::size_t n) = 0;
    virtual bool flush() = 0;
};

// The file streams never open or close their FILE: the caller owns it. Position and error state
// are the FILE's, the same for both directions.
template <class Base>
class FileStreamOver : public Base {
public:
    explicit FileStreamOver(std::FILE* file) : file_(file) {}
    std::int32_t tell() override { return static_cast<std::int32_t>(std::ftell(file_)); }
    bool seek(std::int32_t offset) override { return std::fseek(file_, offset, SEEK_SET) == 0; }
    bool good() override { return std::ferror(file_) == 0; }

protected:
    std::FILE* file_;
};

template <class Tag>
class InputFileStream : public FileStreamOver<InputStream<Tag>> {
public:
    using FileStreamOver<InputStream<Tag>>::FileStreamOver;
    bool read(void* destination, std::size_t n) override
    {
        return std::fread(destination, n, 1, this->file_) == 1;
    }
};

template <class Tag>
class OutputFileStream : public FileStreamOver<OutputStream<Tag>> {
public:
    using FileStreamOver<OutputStream<Tag>>::FileStreamOver;
    bool write(const void* source, std::size_t n) override
    {
        return std::fwrite(source, n, 1, this->file_) == 1;
    }
    bool flush() override { return std::fflush(this->file_) == 0; }
};

}  // namespace vm::bytestream

namespace TOM {
struct StreamFamily;
using Stream = vm::bytestream::Stream<StreamFamily>;
using InputStream = vm::bytestream::InputStream<StreamFamily>;
using OutputStream = vm::bytestream::OutputStream<StreamFamily>;
using InputFileStream = vm::bytestream::InputFileStream<StreamFamily>;
using OutputFileStream = vm::bytestream::OutputFileStream<StreamFamily>;
}  // namespace TOM

namespace OMC {
struct StreamFamily;
using Stream = vm::bytestream::Stream<StreamFamily>;
using InputStream = vm::bytestream::InputStream<StreamFamily>;
using OutputStream = vm::bytestream::OutputStream<StreamFamily>;
using InputFileStream = vm::bytestream::InputFileStream<StreamFamily>;
using OutputFileStream = vm::bytestream::OutputFileStream<StreamFamily>;
}  // namespace OMC
