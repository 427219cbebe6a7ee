#pragma once
// The few 3-vector operations the cameras compute with.

#include <cmath>

#include "image/PixelTypes.h"

namespace Vorn::cam {

template <class T>
using V3 = SVector<3, T>;

template <class T>
inline T dot(const V3<T>& a, const V3<T>& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

template <class T>
inline V3<T> operator-(const V3<T>& a, const V3<T>& b)
{
    return V3<T>(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

template <class T>
inline V3<T> operator+(const V3<T>& a, const V3<T>& b)
{
    return V3<T>(a[0] + b[0], a[1] + b[1], a[2] + b[2]);
}

template <class T>
inline V3<T> operator*(T s, const V3<T>& a)
{
    return V3<T>(s * a[0], s * a[1], s * a[2]);
}

template <class T>
inline T length(const V3<T>& a)
{
    return std::sqrt(dot(a, a));
}

template <class T>
inline V3<T> normalized(const V3<T>& a)
{
    const T n = length(a);
    return V3<T>(a[0] / n, a[1] / n, a[2] / n);
}

}  // namespace Vorn::cam
