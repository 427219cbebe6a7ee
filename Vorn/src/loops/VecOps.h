#pragma once
// Arithmetic of 3-vectors for the loop code. Lengths and dot products are summed from 0 in x, y, z
// order so that both precisions round the same way everywhere.

#include <cmath>

#include "image/PixelTypes.h"

namespace Vorn {

template <class T>
using Vec3 = SVector<3, T>;

template <class T>
inline Vec3<T> vsub(const Vec3<T>& a, const Vec3<T>& b)
{
    return Vec3<T>(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

template <class T>
inline Vec3<T> vadd(const Vec3<T>& a, const Vec3<T>& b)
{
    return Vec3<T>(a[0] + b[0], a[1] + b[1], a[2] + b[2]);
}

template <class T>
inline Vec3<T> vscale(const Vec3<T>& a, T s)
{
    return Vec3<T>(a[0] * s, a[1] * s, a[2] * s);
}

template <class T>
inline T vdot(const Vec3<T>& a, const Vec3<T>& b)
{
    return ((T(0) + a[0] * b[0]) + a[1] * b[1]) + a[2] * b[2];
}

template <class T>
inline Vec3<T> vcross(const Vec3<T>& a, const Vec3<T>& b)
{
    return Vec3<T>(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}

// The position of a surface vertex (a vertex handle of any precision).
template <class T, class VertexIter>
inline Vec3<T> vertexPosition(const VertexIter& v)
{
    return Vec3<T>(v->second.x, v->second.y, v->second.z);
}

// Euclidean length, sqrt of ((x^2 + 0) + y^2) + z^2.
template <class T>
inline T norm(const Vec3<T>& a)
{
    return std::sqrt(((a[0] * a[0] + T(0)) + a[1] * a[1]) + a[2] * a[2]);
}

}  // namespace Vorn
