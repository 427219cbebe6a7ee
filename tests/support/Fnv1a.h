#pragma once
// FNV-1a, 64 bits: the checksum tests keep of outputs that must stay byte for byte the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vmtest {

class Fnv1a {
public:
    void add(const void* bytes, std::size_t n)
    {
        const auto* b = static_cast<const unsigned char*>(bytes);
        for (std::size_t i = 0; i < n; ++i) {
            h_ ^= b[i];
            h_ *= 1099511628211ull;
        }
    }
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 14695981039346656037ull;
};

inline std::uint64_t fnv1a(std::string_view text)
{
    Fnv1a f;
    f.add(text.data(), text.size());
    return f.value();
}

}  // namespace vmtest
