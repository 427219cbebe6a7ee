#include "view/MaskSpan.h"

#include <cmath>

namespace Vorn::raster {

namespace {

// Compiled twice, for the base instruction set and for AVX2 (no FMA: contraction is off and
// would change the roundings). The sums start from +0 where drawRows's do (weightedCorners,
// dot), as 0 + x is not x for x = -0.
__attribute__((always_inline)) inline void spanBody(const MaskSpanTerms& t, int first, int n,
                                                    double* depth, unsigned char* mask)
{
    const double ax0 = t.anchorX[0], ax1 = t.anchorX[1], ax2 = t.anchorX[2];
    const double gx0 = t.gradX[0], gx1 = t.gradX[1], gx2 = t.gradX[2];
    const double r0 = t.rowTerm[0], r1 = t.rowTerm[1], r2 = t.rowTerm[2];
    const double c00 = t.corner[0][0], c01 = t.corner[0][1], c02 = t.corner[0][2];
    const double c10 = t.corner[1][0], c11 = t.corner[1][1], c12 = t.corner[1][2];
    const double c20 = t.corner[2][0], c21 = t.corner[2][1], c22 = t.corner[2][2];
    const double n0 = t.normal[0], n1 = t.normal[1], n2 = t.normal[2];
    const double e0 = t.camera[0], e1 = t.camera[1], e2 = t.camera[2];
    const unsigned char front = t.front, back = t.back;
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
        const double old = depth[i];
        const bool nearer = r < old;
        depth[i] = nearer ? r : old;
        mask[i] = nearer ? (facing > 0 ? front : back) : mask[i];
    }
}

void spanBase(const MaskSpanTerms& t, int first, int n, double* depth, unsigned char* mask)
{
    spanBody(t, first, n, depth, mask);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void spanAvx2(const MaskSpanTerms& t, int first, int n,
                                              double* depth, unsigned char* mask)
{
    spanBody(t, first, n, depth, mask);
}
#endif

using SpanFn = void (*)(const MaskSpanTerms&, int, int, double*, unsigned char*);

SpanFn chooseSpan()
{
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
        return spanAvx2;
#endif
    return spanBase;
}

}  // namespace

void drawMaskSpan(const MaskSpanTerms& t, int first, int n, double* depth, unsigned char* mask)
{
    static const SpanFn span = chooseSpan();
    span(t, first, n, depth, mask);
}

}  // namespace Vorn::raster
