// Bits written most significant first, as LibRaw's bit readers take them, laid out as the raw
// formats of the tests store them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Bytes.h"

namespace rawtest {

class BitWriter {
public:
    // The low n bits of value; bits above the 32nd are zeros, and n of 0 or less writes none.
    void put(std::uint32_t value, int n)
    {
        for (int k = n; k-- > 0;)
            bits_.push_back(k < 32 ? (value >> k) & 1 : 0);
    }
    // A code given as '0' and '1' characters.
    void put(const char* code)
    {
        for (; *code; ++code)
            bits_.push_back(*code == '1');
    }

    // Bytes, the last padded with zeros.
    vmtest::Bytes bytes() const { return packed(0, false); }
    // Bytes, the last padded with ones; each 0xFF followed by a stuffed 0x00.
    vmtest::Bytes stuffedBytes() const { return packed(1, true); }
    // 32-bit words, little-endian, the last padded with zeros, then zero bytes up to a multiple
    // of pad bytes.
    vmtest::Bytes littleEndianWords(std::size_t pad = 4) const
    {
        vmtest::Bytes out;
        for (std::size_t i = 0; i < bits_.size(); i += 32)
            vmtest::put32(out, std::uint32_t(word(i, 32, 0)));
        while (out.size() % pad)
            out.push_back(0);
        return out;
    }

private:
    std::uint64_t word(std::size_t from, unsigned n, unsigned pad) const
    {
        std::uint64_t w = 0;
        for (std::size_t k = from; k < from + n; ++k)
            w = w << 1 | (k < bits_.size() ? bits_[k] : pad);
        return w;
    }
    vmtest::Bytes packed(unsigned pad, bool stuff) const
    {
        vmtest::Bytes out;
        for (std::size_t i = 0; i < bits_.size(); i += 8) {
            const auto byte = static_cast<unsigned char>(word(i, 8, pad));
            out.push_back(byte);
            if (stuff && byte == 0xFF)
                out.push_back(0);
        }
        return out;
    }

    std::vector<unsigned char> bits_;
};

}  // namespace rawtest
