#pragma once
// A version 4.0 OMC file built by hand for tests: the 140-byte header with the given sizes,
// spacings and height scale, no differencing passes, over the data bytes given. Two zero bytes of
// data decode to eight 0 values.

#include <cstdint>
#include <cstring>
#include <string>

namespace vmtest {

inline std::string omcHeader40(std::int16_t width, std::int16_t rows, const std::string& data,
                               float spacingX = 1, float spacingY = 1, float heightScale = 1)
{
    std::string bytes(140, '\0');
    bytes.replace(0, 3, "OME");
    auto put = [&](std::size_t at, std::uint32_t value, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            bytes[at + i] = char((value >> (8 * i)) & 0xFF);
    };
    auto bitsOf = [](float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return bits;
    };
    put(92, std::uint16_t(width), 2);
    put(94, std::uint16_t(rows), 2);
    put(96, bitsOf(spacingX), 4);
    put(100, bitsOf(spacingY), 4);
    put(104, bitsOf(heightScale), 4);
    put(136, std::uint32_t(data.size()), 4);
    return bytes + data;
}

}  // namespace vmtest
