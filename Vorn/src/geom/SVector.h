#pragma once
// The fixed-size vector of the system: geometry's points and directions, and the samples of a
// multi-channel pixel.

#include <cmath>
#include <cstddef>
#include <type_traits>

namespace Vorn {

// N values of T packed in index order: exactly N * sizeof(T) bytes with T's alignment, no
// hidden fields, so an array of them is the interleaved sample block the file codecs use.
// The default constructor writes nothing (value-initialisation, as std::vector::resize does,
// still gives zeros).
template <std::size_t N, class T>
class SVector {
public:
    typedef T value_type;
    static constexpr std::size_t size() { return N; }

    SVector() = default;
    template <class... U>
    requires(sizeof...(U) == N && (std::is_arithmetic_v<U> && ...)) constexpr explicit(N == 1)
        SVector(U... u)
        : e_{static_cast<T>(u)...}
    {}

    constexpr T& operator[](std::size_t i) { return e_[i]; }
    constexpr const T& operator[](std::size_t i) const { return e_[i]; }
    constexpr T* data() { return e_; }
    constexpr const T* data() const { return e_; }
    constexpr T* begin() { return e_; }
    constexpr T* end() { return e_ + N; }
    constexpr const T* begin() const { return e_; }
    constexpr const T* end() const { return e_ + N; }

    // Euclidean length of a 3-vector: sqrt(x^2 + y^2 + z^2).
    T norm() const requires(N == 3)
    {
        return std::sqrt(e_[0] * e_[0] + e_[1] * e_[1] + e_[2] * e_[2]);
    }

    friend constexpr bool operator==(const SVector&, const SVector&) = default;

private:
    T e_[N];
};

}  // namespace Vorn
