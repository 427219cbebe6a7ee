// Pixel value types and the closed list of pixel types an image may have. The vectors pixels are
// made of and the integer ranges and rectangles of image windows are geometry's (included here
// for the images' many users).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "geom/IntRect.h"
#include "geom/SVector.h"

namespace Vorn {

// Red, green, blue.
template <class T>
class RGB : public SVector<3, T> {
public:
    RGB() = default;
    constexpr RGB(T r, T g, T b) : SVector<3, T>(r, g, b) {}
    constexpr T& r() { return (*this)[0]; }
    constexpr T& g() { return (*this)[1]; }
    constexpr T& b() { return (*this)[2]; }
    constexpr const T& r() const { return (*this)[0]; }
    constexpr const T& g() const { return (*this)[1]; }
    constexpr const T& b() const { return (*this)[2]; }
};

// Red, green, blue, alpha.
template <class T>
class RGBA : public SVector<4, T> {
public:
    RGBA() = default;
    constexpr RGBA(T r, T g, T b, T a) : SVector<4, T>(r, g, b, a) {}
    constexpr T& r() { return (*this)[0]; }
    constexpr T& g() { return (*this)[1]; }
    constexpr T& b() { return (*this)[2]; }
    constexpr T& a() { return (*this)[3]; }
    constexpr const T& r() const { return (*this)[0]; }
    constexpr const T& g() const { return (*this)[1]; }
    constexpr const T& b() const { return (*this)[2]; }
    constexpr const T& a() const { return (*this)[3]; }
};

// Grey, alpha.
template <class T>
class monoA : public SVector<2, T> {
public:
    monoA() = default;
    constexpr monoA(T grey, T alpha) : SVector<2, T>(grey, alpha) {}
    constexpr T& grey() { return (*this)[0]; }
    constexpr T& alpha() { return (*this)[1]; }
    constexpr const T& grey() const { return (*this)[0]; }
    constexpr const T& alpha() const { return (*this)[1]; }
};

// Every pixel type of the system, once. X must be a variadic macro (the types contain commas),
// e.g.  #define INST(...) template class Image<__VA_ARGS__>;  VORN_FOR_EACH_PIXEL_TYPE(INST)
// clang-format off
#define VORN_FOR_EACH_PIXEL_TYPE(X)                                                            \
    X(::Vorn::RGB<signed char>) X(::Vorn::RGB<float>) X(::Vorn::RGB<unsigned char>)            \
    X(::Vorn::RGB<unsigned int>) X(::Vorn::RGB<short>) X(::Vorn::RGB<unsigned short>)          \
    X(::Vorn::RGBA<signed char>) X(::Vorn::RGBA<float>) X(::Vorn::RGBA<unsigned char>)         \
    X(::Vorn::RGBA<unsigned int>) X(::Vorn::RGBA<short>) X(::Vorn::RGBA<unsigned short>)       \
    X(::Vorn::monoA<unsigned char>) X(::Vorn::monoA<unsigned short>)                           \
    X(::Vorn::SVector<2, signed char>) X(::Vorn::SVector<2, float>)                            \
    X(::Vorn::SVector<2, unsigned char>) X(::Vorn::SVector<2, unsigned int>)                   \
    X(::Vorn::SVector<2, short>) X(::Vorn::SVector<2, unsigned short>)                         \
    X(::Vorn::SVector<3, signed char>) X(::Vorn::SVector<3, float>)                            \
    X(::Vorn::SVector<3, unsigned char>) X(::Vorn::SVector<3, unsigned int>)                   \
    X(::Vorn::SVector<3, short>) X(::Vorn::SVector<3, unsigned short>)                         \
    X(::Vorn::SVector<4, signed char>) X(::Vorn::SVector<4, float>)                            \
    X(::Vorn::SVector<4, unsigned char>) X(::Vorn::SVector<4, unsigned int>)                   \
    X(::Vorn::SVector<4, short>) X(::Vorn::SVector<4, unsigned short>)                         \
    X(signed char) X(double) X(float) X(unsigned char) X(unsigned int) X(short) X(unsigned short)
// clang-format on

template <class... P>
struct PixelTypeList {
    static constexpr std::size_t size = sizeof...(P);
};

namespace detail {
template <class First, class... Rest>
struct DropFirst {
    using type = PixelTypeList<Rest...>;
};
}  // namespace detail

#define VORN_DETAIL_PIXEL_ITEM(...) , __VA_ARGS__

// The same list as a type, for metaprogramming and typed tests.
using AllPixelTypes =
    detail::DropFirst<void VORN_FOR_EACH_PIXEL_TYPE(VORN_DETAIL_PIXEL_ITEM)>::type;
#undef VORN_DETAIL_PIXEL_ITEM
static_assert(AllPixelTypes::size == 39);

enum class PixelKind { Scalar, Vector, RGB, RGBA, MonoA };

// What a pixel type is made of. alphaIndex is the channel holding alpha, or -1.
template <PixelKind K, class T, std::size_t N, int Alpha>
struct PixelTraitsOf {
    using Sample = T;
    static constexpr std::size_t channels = N;
    static constexpr PixelKind kind = K;
    static constexpr int alphaIndex = Alpha;
};
template <class P>
struct PixelTraits : PixelTraitsOf<PixelKind::Scalar, P, 1, -1> {
    static_assert(std::is_arithmetic_v<P>, "not a pixel type");
};
template <std::size_t N, class T>
struct PixelTraits<SVector<N, T>> : PixelTraitsOf<PixelKind::Vector, T, N, -1> {};
template <class T>
struct PixelTraits<RGB<T>> : PixelTraitsOf<PixelKind::RGB, T, 3, -1> {};
template <class T>
struct PixelTraits<RGBA<T>> : PixelTraitsOf<PixelKind::RGBA, T, 4, 3> {};
template <class T>
struct PixelTraits<monoA<T>> : PixelTraitsOf<PixelKind::MonoA, T, 2, 1> {};

namespace detail {
template <class P, class List>
struct InList;
template <class P, class... L>
struct InList<P, PixelTypeList<L...>> : std::bool_constant<(std::is_same_v<P, L> || ...)> {};
}  // namespace detail

template <class P>
inline constexpr bool isPixelType = detail::InList<P, AllPixelTypes>::value;

// Calls f(std::type_identity<P>{}) for every pixel type, in list order.
template <class F>
void forEachPixelType(F&& f)
{
    [&]<class... P>(PixelTypeList<P...>) { (f(std::type_identity<P>{}), ...); }(AllPixelTypes{});
}

// Calls f(std::type_identity<P>{}) for the pixel type whose identity is id; false when none is.
// Identity, not layout, decides: RGB<unsigned char> is not SVector<3,unsigned char>.
template <class F>
bool dispatchPixelType(const std::type_info& id, F&& f)
{
    return [&]<class... P>(PixelTypeList<P...>) {
        return ((id == typeid(P) ? (f(std::type_identity<P>{}), true) : false) || ...);
    }(AllPixelTypes{});
}

// Readable name such as "RGB<unsigned short>", for messages and test output.
std::string pixelTypeName(const std::type_info& id);
template <class P>
std::string pixelTypeName()
{
    return pixelTypeName(typeid(P));
}

}  // namespace Vorn
