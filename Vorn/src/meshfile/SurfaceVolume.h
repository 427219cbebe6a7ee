#pragma once
// The signed volume enclosed by a surface's triangles: the sum of p0 . (p1 x p2) / 6, positive
// for a closed surface whose triangles face outwards.

#include "surface/Surface.h"

namespace Vorn {

template <class T>
double signedVolume(const Surface<T>& s)
{
    double sum = 0;
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
        double p[3][3];
        for (unsigned k = 0; k < 3; ++k) {
            const Vertex<T>& v = t->second.vertex(k)->second;
            p[k][0] = v.x, p[k][1] = v.y, p[k][2] = v.z;
        }
        sum += p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) +
               p[0][1] * (p[1][2] * p[2][0] - p[1][0] * p[2][2]) +
               p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
    }
    return sum / 6;
}

}  // namespace Vorn
