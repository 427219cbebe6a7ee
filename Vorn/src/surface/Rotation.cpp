/*
 * Converts between a quaternion (w, x, y, z), with w first, and a row-major 3x3 rotation matrix,
 * in both directions.
 */
#include "surface/Rotation.h"

#include <algorithm>
#include <cmath>

namespace Vorn {

template <class T>
std::array<T, 9> quaternionToRotation(const std::array<T, 4>& q)
{
    // The norm is taken after dividing by the largest magnitude, so squaring cannot overflow or
    // underflow. For example, q = (2,0,0,0) gives m = 2, n = 2, w = 1 and the identity matrix.
    const T m = std::max({std::abs(q[0]), std::abs(q[1]), std::abs(q[2]), std::abs(q[3])});
    T n = 0;
    if (m != 0) {
        const T a = q[0] / m, b = q[1] / m, c = q[2] / m, d = q[3] / m;
        n = m * std::sqrt(a * a + b * b + c * c + d * d);
    }
    const T w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
    return {w * w + x * x - y * y - z * z, 2 * x * y - 2 * w * z,
            2 * w * y + 2 * x * z,         2 * w * z + 2 * x * y,
            w * w - x * x + y * y - z * z, 2 * y * z - 2 * w * x,
            2 * x * z - 2 * w * y,         2 * y * z + 2 * w * x,
            w * w - x * x - y * y + z * z};
}

template <class T>
std::array<T, 4> rotationToQuaternion(const std::array<T, 9>& r)
{
    // For a rotation matrix these are 4w^2, 4x^2, 4y^2 and 4z^2. The largest is chosen so that h,
    // the divisor, is far from zero.
    const T c[4] = {1 + r[0] + r[4] + r[8], 1 + r[0] - r[4] - r[8], 1 - r[0] + r[4] - r[8],
                    1 - r[0] - r[4] + r[8]};
    int best = 0;
    for (int i = 1; i < 4; ++i) {
        if (c[i] > c[best])
            best = i;
    }
    // f is the chosen component, so the result has that component positive; q and -q give the same
    // rotation. For the identity, c = {4,0,0,0}, f = 1, h = 4, and the result is (1,0,0,0).
    const T f = std::sqrt(c[best]) / 2;
    const T h = 4 * f;
    switch (best) {
        case 0:
            return {f, (r[7] - r[5]) / h, (r[2] - r[6]) / h, (r[3] - r[1]) / h};
        case 1:
            return {(r[7] - r[5]) / h, f, (r[3] + r[1]) / h, (r[2] + r[6]) / h};
        case 2:
            return {(r[2] - r[6]) / h, (r[3] + r[1]) / h, f, (r[7] + r[5]) / h};
        default:
            return {(r[3] - r[1]) / h, (r[2] + r[6]) / h, (r[7] + r[5]) / h, f};
    }
}

// Both conversions are instantiated for double and float only.
template std::array<double, 9> quaternionToRotation(const std::array<double, 4>&);
template std::array<float, 9> quaternionToRotation(const std::array<float, 4>&);
template std::array<double, 4> rotationToQuaternion(const std::array<double, 9>&);
template std::array<float, 4> rotationToQuaternion(const std::array<float, 9>&);

}  // namespace Vorn
