#pragma once
// A binary input file that knows how many bytes are left, so that every count read from the file
// can be checked against the data actually there before anything is allocated.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace Vorn {

class ifstream_utf8;

// Opens the UTF-8 path on the stream; false (never an exception) when it cannot be opened, also
// for a path that is not valid UTF-8. reason, when given, then receives why in the system's
// words, as openFailure gives them.
bool openInput(ifstream_utf8& in, const std::string& path, std::string* reason = nullptr);

class BinaryFile {
public:
    BinaryFile() = default;
    ~BinaryFile();
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;

    // Opens the UTF-8 path for reading; false when it cannot be opened or measured, with the
    // system's reason in reason when given (as openFailure gives it).
    bool open(const std::string& path, std::string* reason = nullptr);
    void close();

    // Bytes between the read position and the end of the file.
    std::uint64_t left() const { return size_ - position_; }
    // True when the next n bytes exist and were read into dest; a short read reads nothing.
    bool read(void* dest, std::uint64_t n);
    bool skip(std::uint64_t n);
    bool readU8(std::uint8_t& v) { return read(&v, 1); }
    bool readU16(std::uint16_t& v);
    bool readU32(std::uint32_t& v);
    bool readU64(std::uint64_t& v);

private:
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
};

// Little-endian values from raw bytes.
inline std::uint32_t loadU32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}
inline float loadF32(const unsigned char* p)
{
    const std::uint32_t bits = loadU32(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
inline double loadF64(const unsigned char* p)
{
    const std::uint64_t bits = std::uint64_t(loadU32(p)) | std::uint64_t(loadU32(p + 4)) << 32;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

}  // namespace Vorn
