/*
 * Implements the segment, side, winding and frame routines on Vec2 and SVector cross and dot
 * products, and instantiates them for double and float only.
 */
#include "geom/Planar2D.h"

#include <cmath>

namespace Vorn {

template <class T>
T Segment2D<T>::projectParameter(const Vec2<T>& p) const
{
    const Vec2<T> d = subtract(b, a);
    return dot(subtract(p, a), d) / dot(d, d);
}

template <class T>
bool Segment2D<T>::intersects(const Segment2D& o) const
{
    const Vec2<T> d = subtract(b, a);
    const Vec2<T> od = subtract(o.b, o.a);
    // This is a straddle test: each product is at most zero when the two ends lie on opposite
    // sides of the other line or touch it.
    return cross(d, subtract(o.a, a)) * cross(d, subtract(o.b, a)) <= T(0) &&
           cross(od, subtract(a, o.a)) * cross(od, subtract(b, o.a)) <= T(0);
}

template <class T>
T Segment2D<T>::intersectionParameter(const Segment2D& o) const
{
    const Vec2<T> d = subtract(b, a);
    // For example, this segment (0,0)-(1,0) and other (0,-1)-(0,1) give (-1) / (-2) = 0.5, the
    // midpoint of other.
    return cross(subtract(a, o.a), d) / cross(subtract(o.b, o.a), d);
}

template <class T>
bool isRightOf(const Vec2<T>& a, const Vec2<T>& b, const Vec2<T>& p, T tol)
{
    const Vec2<T> d = subtract(b, a);
    return cross(d, subtract(p, a)) < -tol * norm(d);
}

template <class T>
int windingNumber(const Vec2<T>& p, const std::vector<Vec2<T>>& poly)
{
    int w = 0;
    for (std::size_t i = 0; i + 1 < poly.size(); ++i) {
        const Vec2<T>& s = poly[i];
        const Vec2<T>& e = poly[i + 1];
        // The half-open test on y counts a vertex at p's height for only one of its two edges.
        // Upward edges count when p is strictly left, downward edges when it is strictly right.
        if (s[1] <= p[1] && e[1] > p[1]) {
            if (cross(subtract(e, s), subtract(p, s)) > T(0))
                ++w;
        } else if (s[1] > p[1] && e[1] <= p[1]) {
            if (isRightOf(s, e, p, T(0)))
                --w;
        }
    }
    return w;
}

template <class T>
std::array<T, 9> orthonormalFrame(const SVector<3, T>& n)
{
    const T x = n[0], y = n[1], z = n[2];
    // The largest component of n decides the perpendicular: (-z, 0, x) when z dominates, otherwise
    // (-y, x, 0), both with zero dot product with n.
    const bool yWins = std::abs(y) > std::abs(x);
    const T m = yWins ? std::abs(y) : std::abs(x);
    SVector<3, T> s;
    if (std::abs(z) > m) {
        s = SVector<3, T>(-z, T(0), x);
    } else if ((yWins ? y : x) == T(0)) {
        return {x, x, T(0), y, y, T(0), z, z, T(0)};
    } else {
        s = SVector<3, T>(-y, x, T(0));
    }
    // Because u is perpendicular to n and has length |n|, w has length |n|^2, and the frame is
    // orthonormal only for unit n.
    const SVector<3, T> u = scale(s, norm(n) / norm(s));
    const SVector<3, T> w = cross(n, u);
    return {x, u[0], w[0], y, u[1], w[1], z, u[2], w[2]};
}

#define VM_PLANAR2D(T)                                                             \
    template struct Segment2D<T>;                                                  \
    template bool isRightOf<T>(const Vec2<T>&, const Vec2<T>&, const Vec2<T>&, T); \
    template int windingNumber<T>(const Vec2<T>&, const std::vector<Vec2<T>>&);    \
    template std::array<T, 9> orthonormalFrame<T>(const SVector<3, T>&);
VM_PLANAR2D(double)
VM_PLANAR2D(float)
#undef VM_PLANAR2D

}  // namespace Vorn
