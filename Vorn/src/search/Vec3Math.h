#pragma once
// Three-component vector arithmetic of the search code, in a fixed order of operations so that
// every caller forms the same sums and products.

#include <cmath>

#include "image/PixelTypes.h"

namespace Vorn::vec3 {

template <class T>
using V = SVector<3, T>;

template <class T>
V<T> sub(const V<T>& a, const V<T>& b)
{
    return V<T>(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

template <class T>
V<T> add(const V<T>& a, const V<T>& b)
{
    return V<T>(a[0] + b[0], a[1] + b[1], a[2] + b[2]);
}

template <class T>
V<T> scaled(const V<T>& a, T s)
{
    return V<T>(a[0] * s, a[1] * s, a[2] * s);
}

template <class T>
V<T> divided(const V<T>& a, T s)
{
    return V<T>(a[0] / s, a[1] / s, a[2] / s);
}

template <class T>
T dot(const V<T>& a, const V<T>& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

template <class T>
V<T> cross(const V<T>& a, const V<T>& b)
{
    return V<T>(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}

template <class T>
T length(const V<T>& a)
{
    return std::sqrt(dot(a, a));
}

}  // namespace Vorn::vec3
