#pragma once
// A triangle in the plane (texture coordinates, projected pixel positions) with its barycentric
// gradients, computed lazily: code that reads g0..g2 directly calls computeGradients() first
// whenever gradientsReady is false.

#include <array>

#include "geom/Vector.h"

namespace Vorn {

template <class T>
struct Triangle2D {
    T x0 = 0;
    T y0 = 0;
    T x1 = 0;
    T y1 = 0;
    T x2 = 0;
    T y2 = 0;
    bool gradientsReady = false;
    bool degenerate = false;  // meaningful only while gradientsReady is true
    // Gradients of the barycentric coordinates of corner 2, corner 0 and corner 1, anchored at
    // corner 0, 1 and 2 respectively (x then y): each points from its edge towards the opposite
    // corner, whatever the order of the corners.
    T g0[2] = {0, 0};
    T g1[2] = {0, 0};
    T g2[2] = {0, 0};

    // The triangle with corners a, b and c, gradients not computed.
    static Triangle2D ofCorners(const Vec2<T>& a, const Vec2<T>& b, const Vec2<T>& c)
    {
        Triangle2D t;
        t.x0 = a[0];
        t.y0 = a[1];
        t.x1 = b[0];
        t.y1 = b[1];
        t.x2 = c[0];
        t.y2 = c[1];
        return t;
    }

    // Sets g0..g2 and degenerate. A gradient whose denominator is exactly zero stays raw (a NaN
    // denominator is not zero) and marks the triangle degenerate.
    void computeGradients();
    // Coordinates of corners 0, 1 and 2, not clamped; (0, 0, 0) for a degenerate triangle.
    // Inline for the same reason as contains.
    std::array<T, 3> barycentric(const Vec2<T>& p)
    {
        if (!gradientsReady)
            computeGradients();
        if (degenerate)
            return {T(0), T(0), T(0)};
        return {(p[0] - x1) * g1[0] + (p[1] - y1) * g1[1],
                (p[0] - x2) * g2[0] + (p[1] - y2) * g2[1],
                (p[0] - x0) * g0[0] + (p[1] - y0) * g0[1]};
    }
    // w0 * corner 0 + w1 * corner 1 + w2 * corner 2; the weights are not normalised.
    Vec2<T> pointAt(const std::array<T, 3>& w) const;
    // Smallest x, largest x, smallest y, largest y of the corners.
    std::array<T, 4> bounds() const;
    // Inside or on an edge or corner; never for a degenerate triangle. Inline: rasterisers call
    // it for every pixel along the edges.
    bool contains(const Vec2<T>& p)
    {
        if (!gradientsReady)
            computeGradients();
        if (degenerate)
            return false;
        return !((p[0] - x0) * g0[0] + (p[1] - y0) * g0[1] < T(0) ||
                 (p[0] - x1) * g1[0] + (p[1] - y1) * g1[1] < T(0) ||
                 (p[0] - x2) * g2[0] + (p[1] - y2) * g2[1] < T(0));
    }
};

}  // namespace Vorn
