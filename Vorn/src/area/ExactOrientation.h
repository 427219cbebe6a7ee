#pragma once
// The side of a line a point lies on, decided exactly for points given in double: the determinant
// in double with its rounding bounded, and where that cannot tell, the same determinant summed
// without rounding (each product split into two doubles, the twelve parts summed as an expansion).

#include <cmath>

namespace Vorn {

namespace exact_detail {

// a + b as the rounded sum and its error.
inline void twoSum(double a, double b, double& sum, double& error)
{
    sum = a + b;
    const double bv = sum - a;
    const double av = sum - bv;
    error = (a - av) + (b - bv);
}

}  // namespace exact_detail

// The sign of (b - a) x (c - a): 1 when c lies left of the line from a to b (the three turn
// counter-clockwise), -1 when right, 0 when the three lie on one line.
inline int orientation(double ax, double ay, double bx, double by, double cx, double cy)
{
    const double left = (ax - cx) * (by - cy);
    const double right = (ay - cy) * (bx - cx);
    const double det = left - right;
    // The bound of the rounding of det (Shewchuk's first error bound for this form).
    const double bound = 3.3306690738754716e-16 * (std::abs(left) + std::abs(right));
    if (det > bound)
        return 1;
    if (-det > bound)
        return -1;
    // ax by - ax cy + bx cy - bx ay + cx ay - cx by, each product as a rounded part and its
    // error (exact through fma), summed into an expansion whose largest part has the sign.
    const double f[6][2] = {{ax, by}, {-ax, cy}, {bx, cy}, {-bx, ay}, {cx, ay}, {-cx, by}};
    double e[13];
    int n = 0;
    const auto grow = [&](double b) {
        double q = b;
        int m = 0;
        for (int i = 0; i < n; ++i) {
            double s = 0, h = 0;
            exact_detail::twoSum(q, e[i], s, h);
            q = s;
            if (h != 0)
                e[m++] = h;
        }
        if (q != 0)
            e[m++] = q;
        n = m;
    };
    for (const auto& p : f) {
        const double product = p[0] * p[1];
        grow(std::fma(p[0], p[1], -product));
        grow(product);
    }
    if (n == 0)
        return 0;
    return e[n - 1] > 0 ? 1 : -1;
}

}  // namespace Vorn
