/*
 * Converts between quaternions and row-major rotation matrices, explicitly instantiated for float
 * and double. quaternionToRotation normalises q and expands the standard product formula.
 * rotationToQuaternion recovers one component from a square root and the other three by division,
 * choosing the component that keeps the divisor large.
 */
#include "geom/Rotation.h"

#include <boost/math/quaternion.hpp>
#include <cmath>

namespace Vorn {

template <class T>
std::array<T, 9> quaternionToRotation(const std::array<T, 4>& q)
{
    // Boost's quaternion absolute value scales by the largest component first, so the norm
    // neither overflows nor underflows; its exact rounding is what stored rotations were made with.
    const T n = boost::math::abs(boost::math::quaternion<T>(q[0], q[1], q[2], q[3]));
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
    // For a rotation, these are 4w², 4x², 4y² and 4z² in turn; e.g. 1 + R00 + R11 + R22 = 1 + (4w²
    // - 1). Their sum is always exactly 4.
    const T c[4] = {1 + r[0] + r[4] + r[8], 1 + r[0] - r[4] - r[8], 1 - r[0] + r[4] - r[8],
                    1 - r[0] - r[4] + r[8]};
    int best = 0;
    for (int i = 1; i < 4; ++i) {
        if (c[i] > c[best])
            best = i;
    }
    // Since the four candidates sum to 4, the largest is at least 1, so f ≥ 1/2 and h ≥ 2: no
    // division by a tiny value. Identity: c = {4, 0, 0, 0} gives f = 1 and the quaternion (1, 0,
    // 0, 0).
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

template std::array<double, 9> quaternionToRotation(const std::array<double, 4>&);
template std::array<float, 9> quaternionToRotation(const std::array<float, 4>&);
template std::array<double, 4> rotationToQuaternion(const std::array<double, 9>&);
template std::array<float, 4> rotationToQuaternion(const std::array<float, 9>&);

}  // namespace Vorn
