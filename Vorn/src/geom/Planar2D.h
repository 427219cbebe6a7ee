#pragma once
// Planar geometry shared by the surface algorithms: a 2-D segment with projection and
// intersection parameters, the signed side test, the winding number of a point about a closed
// polyline, and a frame perpendicular to a 3-vector. All arithmetic is done in T.

#include <array>
#include <vector>

#include "geom/Triangle2D.h"

namespace Vorn {

template <class T>
struct Segment2D {
    Vec2<T> a;  // start
    Vec2<T> b;  // end

    // Parameter of the orthogonal projection of p on the line (0 at a, 1 at b; not clamped). A
    // zero-length segment divides by zero.
    T projectParameter(const Vec2<T>& p) const;
    // Neither segment has both ends strictly on one side of the other's line; touching and
    // collinear segments count.
    bool intersects(const Segment2D& other) const;
    // Parameter along `other` where it meets this segment's line; parallel segments divide by
    // zero.
    T intersectionParameter(const Segment2D& other) const;
};

// cross(b - a, p - a) < -tol * |b - a|: strictly right of the directed line a -> b.
template <class T>
bool isRightOf(const Vec2<T>& a, const Vec2<T>& b, const Vec2<T>& p, T tol);

// Winding number of p about a polyline whose last point repeats the first. Non-zero means inside
// (+1 counter-clockwise, -1 clockwise); points on the boundary are not reliably either.
template <class T>
int windingNumber(const Vec2<T>& p, const std::vector<Vec2<T>>& polyline);

// Columns n, u, w stored row by row (row r, column c at 3r + c): u perpendicular to n with
// |u| = |n|, w = n x u. The zero vector gives the zero frame.
template <class T>
std::array<T, 9> orthonormalFrame(const SVector<3, T>& n);

}  // namespace Vorn
