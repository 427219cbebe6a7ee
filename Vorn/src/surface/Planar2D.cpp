/*
 * Small 2D tools for the surface code: parameters along segments and the crossing test, a
 * side-of-line test with tolerance, a winding number and a frame built around a 3D normal. Each is
 * a template, instantiated at the end for double and float only.
 */
#include "surface/Planar2D.h"

#include <cmath>

namespace Vorn {

namespace {

template <class T>
Vec2<T> minus(const Vec2<T>& u, const Vec2<T>& v)
{
    return Vec2<T>(u[0] - v[0], u[1] - v[1]);
}

template <class T>
T dot2(const Vec2<T>& u, const Vec2<T>& v)
{
    return u[0] * v[0] + u[1] * v[1];
}

}  // namespace

// The parameter t of p's projection onto the line a + t(b - a), as dot(p - a, d) / |d|^2. For
// example, a = (0,0), b = (2,0) and p = (1,5) give 2 / 4 = 0.5.
template <class T>
T Segment2D<T>::projectParameter(const Vec2<T>& p) const
{
    const Vec2<T> d = minus(b, a);
    return dot2(minus(p, a), d) / dot2(d, d);
}

template <class T>
bool Segment2D<T>::intersects(const Segment2D& o) const
{
    // True when each segment's end points lie on opposite sides of the other's line or on it. A
    // product of the two cross terms that is at most zero means exactly that.
    const Vec2<T> d = minus(b, a);
    const Vec2<T> od = minus(o.b, o.a);
    return cross2(d, minus(o.a, a)) * cross2(d, minus(o.b, a)) <= T(0) &&
           cross2(od, minus(a, o.a)) * cross2(od, minus(b, o.a)) <= T(0);
}

template <class T>
T Segment2D<T>::intersectionParameter(const Segment2D& o) const
{
    // Solving o.a + s(o.b - o.a) on this segment's line gives s = cross(a - o.a, d) / cross(od,
    // d). So the result is the parameter along o, 0 at o.a and 1 at o.b, not along this segment.
    const Vec2<T> d = minus(b, a);
    return cross2(minus(a, o.a), d) / cross2(minus(o.b, o.a), d);
}

template <class T>
bool isRightOf(const Vec2<T>& a, const Vec2<T>& b, const Vec2<T>& p, T tol)
{
    // cross(d, p - a) / |d| is p's signed distance from the line. p counts as right only when that
    // distance is more than tol past the line on the negative side.
    const Vec2<T> d = minus(b, a);
    return cross2(d, minus(p, a)) < -tol * std::sqrt(dot2(d, d));
}

template <class T>
int windingNumber(const Vec2<T>& p, const std::vector<Vec2<T>>& poly)
{
    // Edges are taken only between consecutive entries, so a closed polygon must list its first
    // point again at the end. A crossing counts when s[1] <= p[1] < e[1] or the reverse, so a
    // vertex at p's height is counted once.
    int w = 0;
    for (std::size_t i = 0; i + 1 < poly.size(); ++i) {
        const Vec2<T>& s = poly[i];
        const Vec2<T>& e = poly[i + 1];
        if (s[1] <= p[1] && e[1] > p[1]) {
            if (cross2(minus(e, s), minus(p, s)) > T(0))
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
    // Builds a vector s perpendicular to n from its largest component, so that s is never short.
    // For n = (0,0,1): s = (-1,0,0), u = s, and w = n x u = (0,-1,0).
    const T x = n[0], y = n[1], z = n[2];
    const bool yWins = std::abs(y) > std::abs(x);
    const T m = yWins ? std::abs(y) : std::abs(x);
    SVector<3, T> s;
    if (std::abs(z) > m) {
        s = SVector<3, T>(-z, T(0), x);
    } else if ((yWins ? y : x) == T(0)) {
        // Reached only when x = y = z = 0, so the zero matrix is returned.
        return {x, x, T(0), y, y, T(0), z, z, T(0)};
    } else {
        s = SVector<3, T>(-y, x, T(0));
    }
    // u is scaled to |n| and w = n x u has length |n|^2. The columns n, u, w are therefore
    // orthonormal only when n is a unit vector.
    const T scale = n.norm() / s.norm();
    const SVector<3, T> u(s[0] * scale, s[1] * scale, s[2] * scale);
    const SVector<3, T> w(y * u[2] - z * u[1], z * u[0] - x * u[2], x * u[1] - y * u[0]);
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
