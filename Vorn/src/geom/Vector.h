#pragma once
// Arithmetic of the small geometric vectors (SVector<2, T> and SVector<3, T>), the one place every
// library takes it from. Sums of products are formed in index order starting from +0:
// ((0 + x x') + y y') + z z'. Starting from +0 only decides the sign of a zero sum (+0, never -0),
// which atan2 and division see; any other sum rounds exactly as x x' + y y' + z z'.

#include <cmath>
#include <cstddef>
#include <type_traits>

#include "geom/SVector.h"

namespace Vorn {

template <class T>
using Vec2 = SVector<2, T>;
template <class T>
using Vec3 = SVector<3, T>;

template <std::size_t N, class T>
inline SVector<N, T> add(const SVector<N, T>& a, const SVector<N, T>& b)
{
    SVector<N, T> r;
    for (std::size_t i = 0; i < N; ++i)
        r[i] = a[i] + b[i];
    return r;
}

template <std::size_t N, class T>
inline SVector<N, T> subtract(const SVector<N, T>& a, const SVector<N, T>& b)
{
    SVector<N, T> r;
    for (std::size_t i = 0; i < N; ++i)
        r[i] = a[i] - b[i];
    return r;
}

// Each component times s (not divided: a caller that divides by a length says so).
template <std::size_t N, class T>
inline SVector<N, T> scale(const SVector<N, T>& a, std::type_identity_t<T> s)
{
    SVector<N, T> r;
    for (std::size_t i = 0; i < N; ++i)
        r[i] = a[i] * s;
    return r;
}

template <std::size_t N, class T>
inline T dot(const SVector<N, T>& a, const SVector<N, T>& b)
{
    T s = T(0);
    for (std::size_t i = 0; i < N; ++i)
        s = s + a[i] * b[i];
    return s;
}

// (y z' - z y', z x' - x z', x y' - y x').
template <class T>
inline Vec3<T> cross(const Vec3<T>& a, const Vec3<T>& b)
{
    return Vec3<T>(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}

// The planar cross product x y' - y x' (the z of the 3-D one).
template <class T>
inline T cross(const Vec2<T>& a, const Vec2<T>& b)
{
    return a[0] * b[1] - a[1] * b[0];
}

// Euclidean length, sqrt(dot(a, a)); for 3-vectors the same value as SVector::norm().
template <std::size_t N, class T>
inline T norm(const SVector<N, T>& a)
{
    return std::sqrt(dot(a, a));
}

// Each component divided by the length; the zero vector gives NaN components.
template <std::size_t N, class T>
inline SVector<N, T> normalised(const SVector<N, T>& a)
{
    const T n = norm(a);
    SVector<N, T> r;
    for (std::size_t i = 0; i < N; ++i)
        r[i] = a[i] / n;
    return r;
}

}  // namespace Vorn
