/*
 * Computes a planar triangle's barycentric gradients, the point for given corner weights, and its
 * bounding box.
 */
#include "geom/Triangle2D.h"

#include <algorithm>

namespace Vorn {

template <class T>
void Triangle2D<T>::computeGradients()
{
    degenerate = false;
    const T xs[3] = {x0, x1, x2};
    const T ys[3] = {y0, y1, y2};
    T* const g[3] = {g0, g1, g2};
    for (int k = 0; k < 3; ++k) {
        // Edge i→j with opposite corner m. The vector (rx, ry) is perpendicular to the edge, and d
        // is its dot with (corner m − corner i). For (0,0), (1,0), (0,1) and k = 0, this gives (0,
        // 1) with d = 1.
        const int i = k, j = (k + 1) % 3, m = (k + 2) % 3;
        const T rx = ys[i] - ys[j];
        const T ry = xs[j] - xs[i];
        const T d = (xs[m] - xs[i]) * (ys[i] - ys[j]) + (ys[m] - ys[i]) * (xs[j] - xs[i]);
        if (d == T(0)) {
            g[k][0] = rx;
            g[k][1] = ry;
            degenerate = true;
        } else {
            g[k][0] = rx / d;
            g[k][1] = ry / d;
        }
    }
    gradientsReady = true;
}

template <class T>
Vec2<T> Triangle2D<T>::pointAt(const std::array<T, 3>& w) const
{
    return Vec2<T>(w[0] * x0 + w[1] * x1 + w[2] * x2, w[0] * y0 + w[1] * y1 + w[2] * y2);
}

template <class T>
std::array<T, 4> Triangle2D<T>::bounds() const
{
    return {std::min({x0, x1, x2}), std::max({x0, x1, x2}), std::min({y0, y1, y2}),
            std::max({y0, y1, y2})};
}

template struct Triangle2D<double>;
template struct Triangle2D<float>;

}  // namespace Vorn
