#pragma once
// Conversions between a quaternion (w, x, y, z; w the scalar part) and a row-major 3 x 3 rotation
// (R00, R01, R02, R10, ..., R22; a point p maps to R p). Instantiated for double and float.

#include <array>

#include "geom/Vector.h"

namespace Vorn {

// The rotation of q after dividing q by its length (computed without overflow as the largest
// component's modulus times the root of the scaled squares). A zero quaternion has no rotation:
// the division then gives non-finite values.
template <class T>
std::array<T, 9> quaternionToRotation(const std::array<T, 4>& q);

// The unit quaternion of a rotation, taken from the largest of the four candidates
// 1 + R00 + R11 + R22, 1 + R00 - R11 - R22, 1 - R00 + R11 - R22, 1 - R00 - R11 + R22 (a later one
// wins only when strictly greater); the winning component is never negative.
template <class T>
std::array<T, 4> rotationToQuaternion(const std::array<T, 9>& r);

// R^T v, the inverse rotation of v, for R held row by row in r[0..8]: v's components weight R's
// rows.
template <class T>
inline Vec3<T> rotateBack(const T* r, const Vec3<T>& v)
{
    return Vec3<T>(dot(Vec3<T>(r[0], r[3], r[6]), v), dot(Vec3<T>(r[1], r[4], r[7]), v),
                   dot(Vec3<T>(r[2], r[5], r[8]), v));
}

}  // namespace Vorn
