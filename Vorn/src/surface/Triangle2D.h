#pragma once
// A triangle in the plane (texture coordinates, projected pixel positions) with room for its
// barycentric gradients, computed lazily by its users.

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
    // corner 0, 1 and 2 respectively (x then y).
    T g0[2] = {0, 0};
    T g1[2] = {0, 0};
    T g2[2] = {0, 0};
};

}  // namespace Vorn
