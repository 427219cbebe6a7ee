#pragma once
// Whole files as bytes, and little-endian byte building for hand-made file fixtures.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vmtest {

using Bytes = std::vector<unsigned char>;

// Every byte of the file; empty when it cannot be read.
inline Bytes readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates or truncates the file and writes the bytes.
inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void writeText(const std::filesystem::path& path, const std::string& text)
{
    writeBytes(path, Bytes(text.begin(), text.end()));
}

inline void put16(Bytes& b, unsigned v)
{
    b.push_back((unsigned char)v);
    b.push_back((unsigned char)(v >> 8));
}

inline void put32(Bytes& b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// The object representation of n bytes at p.
inline Bytes bytesOf(const void* p, std::size_t n)
{
    const unsigned char* c = static_cast<const unsigned char*>(p);
    return Bytes(c, c + n);
}

// Sets the value of a one-value LONG or SHORT entry of the n-th image directory of a
// little-endian TIFF file (the form the DNG writer produces). False when not found.
inline bool patchTiffTag(Bytes& file, int directory, std::uint16_t tag, std::uint32_t value)
{
    auto u16 = [&](std::size_t at) -> std::uint32_t { return file[at] | file[at + 1] << 8; };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return u16(at) | std::uint32_t(u16(at + 2)) << 16;
    };
    if (file.size() < 8 || file[0] != 'I' || file[1] != 'I')
        return false;
    std::size_t ifd = u32(4);
    for (int d = 0; d < directory; ++d) {
        if (ifd + 2 > file.size())
            return false;
        ifd = u32(ifd + 2 + 12 * u16(ifd));
    }
    if (ifd == 0 || ifd + 2 > file.size())
        return false;
    const std::uint32_t entries = u16(ifd);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        if (e + 12 > file.size() || u16(e) != tag)
            continue;
        if (u16(e + 2) == 3)  // SHORT
            file[e + 8] = value & 0xff, file[e + 9] = (value >> 8) & 0xff;
        else
            for (int b = 0; b < 4; ++b)
                file[e + 8 + b] = (value >> (8 * b)) & 0xff;
        return true;
    }
    return false;
}

// A 1 x 1 bitmap whose header is the 124-byte version 5, which the project's reader does not
// take.
inline Bytes bitmapV5()
{
    Bytes b = {'B', 'M'};
    put32(b, 14 + 124 + 4);
    put32(b, 0);
    put32(b, 14 + 124);
    put32(b, 124);
    put32(b, 1);
    put32(b, 1);
    put16(b, 1);
    put16(b, 24);
    b.resize(14 + 124 + 4, 0);
    return b;
}

}  // namespace vmtest
