#pragma once
// The signed volume enclosed by a surface's triangles: the sum of p0 . (p1 x p2) / 6, positive
// for a closed surface whose triangles face outwards.

#include <algorithm>
#include <cmath>

#include "surface/Surface.h"

namespace Vorn {

// Summed with the coordinates scaled by the power of two that brings the largest below 1, which
// is exact: no product on the way overflows (unscaled, coordinates from about 1e103 on gave
// inf - inf, not a number), and ordinary sizes give the same result bit for bit. A volume beyond
// double's range is infinite, with its sign; coordinates that are not finite give what they give.
template <class T>
double signedVolume(const Surface<T>& s)
{
    double largest = 0;
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v)
        largest = std::max({largest, std::abs(double(v->second.x)), std::abs(double(v->second.y)),
                            std::abs(double(v->second.z))});
    int exponent = 0;
    if (largest > 0 && std::isfinite(largest))
        std::frexp(largest, &exponent);
    double sum = 0;
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
        double p[3][3];
        for (unsigned k = 0; k < 3; ++k) {
            const Vertex<T>& v = t->second.vertex(k)->second;
            p[k][0] = std::ldexp(double(v.x), -exponent);
            p[k][1] = std::ldexp(double(v.y), -exponent);
            p[k][2] = std::ldexp(double(v.z), -exponent);
        }
        sum += p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) +
               p[0][1] * (p[1][2] * p[2][0] - p[1][0] * p[2][2]) +
               p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
    }
    return std::ldexp(sum / 6, 3 * exponent);
}

}  // namespace Vorn
