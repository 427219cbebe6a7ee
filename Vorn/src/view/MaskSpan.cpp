#include "view/MaskSpan.h"

#include <cmath>

namespace Vorn::raster {

// The sums start from +0 where drawRows's do (weightedCorners, dot), as 0 + x is not x for
// x = -0. The span loop stays scalar: the spans of a fine surface are a few pixels long, and
// vectorised (with its alias checks and remainder) it took 9 % more instructions over the
// benchmark sphere's mask. (g++'s attribute; clang knows no such attribute.)
#if defined(__GNUC__) && !defined(__clang__)
#define VM_SCALAR_LOOPS __attribute__((optimize("no-tree-vectorize")))
#else
#define VM_SCALAR_LOOPS
#endif
VM_SCALAR_LOOPS void drawMaskTriangle(const MaskSpanTerms& t, int x0, int x1, int y0, int y1,
                                      double* depth, std::ptrdiff_t depthStep, unsigned char* mask,
                                      std::ptrdiff_t maskStep)
{
    const double ax0 = t.anchorX[0], ax1 = t.anchorX[1], ax2 = t.anchorX[2];
    const double gx0 = t.gradX[0], gx1 = t.gradX[1], gx2 = t.gradX[2];
    const double c00 = t.corner[0][0], c01 = t.corner[0][1], c02 = t.corner[0][2];
    const double c10 = t.corner[1][0], c11 = t.corner[1][1], c12 = t.corner[1][2];
    const double c20 = t.corner[2][0], c21 = t.corner[2][1], c22 = t.corner[2][2];
    const double n0 = t.normal[0], n1 = t.normal[1], n2 = t.normal[2];
    const double e0 = t.camera[0], e1 = t.camera[1], e2 = t.camera[2];
    const unsigned char front = t.front, back = t.back;
    for (int y = y0; y < y1; ++y, depth += depthStep, mask += maskStep) {
        const double py = double(y);
        // The row's part of each weight, as Triangle2D::contains and barycentric add it.
        const double r0 = (py - t.anchorY[0]) * t.gradY[0];
        const double r1 = (py - t.anchorY[1]) * t.gradY[1];
        const double r2 = (py - t.anchorY[2]) * t.gradY[2];
        auto inside = [&](int x) {
            const double px = double(x);
            return !((px - ax2) * gx2 + r2 < 0.0 || (px - ax0) * gx0 + r0 < 0.0 ||
                     (px - ax1) * gx1 + r1 < 0.0);
        };
        int first = x0;
        while (first < x1 && !inside(first))
            ++first;
        if (first == x1)
            continue;
        int last = x1 - 1;
        while (last > first && !inside(last))
            --last;
        double* d = depth + (first - x0);
        unsigned char* m = mask + (first - x0);
        const int n = last - first + 1;
        for (int i = 0; i < n; ++i) {
            const double x = double(first + i);
            const double b0 = (x - ax0) * gx0 + r0;
            const double b1 = (x - ax1) * gx1 + r1;
            const double b2 = (x - ax2) * gx2 + r2;
            const double p0 = ((0.0 + b0 * c00) + b1 * c10) + b2 * c20;
            const double p1 = ((0.0 + b0 * c01) + b1 * c11) + b2 * c21;
            const double p2 = ((0.0 + b0 * c02) + b1 * c12) + b2 * c22;
            const double d0 = p0 - e0, d1 = p1 - e1, d2 = p2 - e2;
            const double r = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
            const double facing = ((0.0 + n0 * (e0 - p0)) + n1 * (e1 - p1)) + n2 * (e2 - p2);
            const double old = d[i];
            const bool nearer = r < old;
            d[i] = nearer ? r : old;
            const unsigned char value = facing > 0.0 ? front : back;
            m[i] = nearer ? value : m[i];
        }
    }
}

}  // namespace Vorn::raster
