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

}  // namespace vmtest
