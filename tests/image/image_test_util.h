// Helpers shared by the image tests: distinct pixel values and memory-order snapshots.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "image/Image.h"

namespace Vorn {
inline void PrintTo(const IntRect& r, std::ostream* os)
{
    *os << "[" << r.x.lo << "," << r.x.hi << ")x[" << r.y.lo << "," << r.y.hi << ")";
}
template <std::size_t N, class T>
void PrintTo(const SVector<N, T>& v, std::ostream* os)
{
    *os << "(";
    for (std::size_t i = 0; i < N; ++i)
        *os << (i ? "," : "") << +v[i];
    *os << ")";
}
}  // namespace Vorn

namespace vmtest {

// A few pixel types of different size and layout that the per-operation tests run over.
using RepresentativePixelTypes =
    ::testing::Types<unsigned char, unsigned short, float, double, Vorn::RGB<unsigned char>,
                     Vorn::RGBA<unsigned short>, Vorn::SVector<3, float>,
                     Vorn::monoA<unsigned char>>;

template <class L>
struct GtestTypes;
template <class... P>
struct GtestTypes<Vorn::PixelTypeList<P...>> {
    using type = ::testing::Types<P...>;
};

// A non-zero pixel value determined by k, so that new (zero) pixels stand out.
template <class P>
P pixelValue(int k)
{
    using Tr = Vorn::PixelTraits<P>;
    using S = typename Tr::Sample;
    if constexpr (Tr::kind == Vorn::PixelKind::Scalar) {
        return static_cast<P>(k % 97 + 1);
    } else {
        P p;
        for (std::size_t c = 0; c < Tr::channels; ++c)
            p[c] = static_cast<S>((k * int(Tr::channels) + int(c)) % 97 + 1);
        return p;
    }
}

template <class P>
P zeroPixel()
{
    return P{};
}

// Element i of memory order gets pixelValue(i + seed).
template <class P>
void fillDistinct(Vorn::Image<P>& img, int seed = 0)
{
    for (std::size_t i = 0; i < img.pixelCount(); ++i)
        img.pixels()[i] = pixelValue<P>(int(i) + seed);
}

template <class P>
std::vector<P> memoryOf(const Vorn::Image<P>& img)
{
    return std::vector<P>(img.begin(), img.end());
}

inline Vorn::IntRect rect(int x0, int x1, int y0, int y1)
{
    return Vorn::makeRect(x0, x1, y0, y1);
}

}  // namespace vmtest
