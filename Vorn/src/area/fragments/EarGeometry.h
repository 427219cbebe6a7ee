#pragma once
// The arithmetic an ear's tests and cost are made of, shared by the two ways a cycle is clipped
// (round by round, and with its ears kept between cuts): both must compute every value with the
// same operations in the same order, so that they choose the same ears.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "area/ExactOrientation.h"
#include "area/FlatPointTree.h"
#include "geom/Vector.h"
#include "surface/Surface.h"

namespace Vorn::ear_detail {

template <class T>
Vec3<T> originOf(const HalfEdge<T>* h)
{
    const Vertex<T>& v = h->vertex->second;
    return Vec3<T>(v.x, v.y, v.z);
}

// Perimeter squared over the length of the vector area of the closed polygon P[0], ..., P[n - 1]
// (a fan from P[0]), with the perimeter summed by the caller; +infinity for a zero perimeter or
// area.
template <class T>
T polygonShapeCost(const Vec3<T>* P, std::size_t n, T perimeter)
{
    Vec3<T> sum(T(0), T(0), T(0));
    for (std::size_t k = 1; k + 1 < n; ++k)
        sum = add(sum, cross(subtract(P[k], P[0]), subtract(P[k + 1], P[0])));
    const T area = norm(scale(sum, T(0.5)));
    if (perimeter == 0 || area == 0)
        return std::numeric_limits<T>::infinity();
    return perimeter * perimeter / area;
}

// The cost of the ear triangle C, A, B as the clippers sum it: the side C - A first, then the
// cycle's sides from A and from B.
template <class T>
T earTriangleCost(const Vec3<T>& A, const Vec3<T>& B, const Vec3<T>& C, T lengthAB, T lengthBC)
{
    T perimeter = 0;
    perimeter += norm(subtract(A, C));
    perimeter += lengthAB;
    perimeter += lengthBC;
    const Vec3<T> ear[3] = {C, A, B};
    return polygonShapeCost(ear, 3, perimeter);
}

// The cost the round-by-round clipper gives the ear at corner i of the cycle at[0], ..., at[m - 1]
// (side j of length length[j], from corner j): the rest's shape cost from A, its perimeter summed
// from the cut C - A on, plus the ear triangle's C, A, B, its perimeter from its cut A - C on.
// rest is the caller's buffer.
template <class T>
T roundEarCost(const Vec3<T>* at, const T* length, std::size_t m, std::size_t i,
               std::vector<Vec3<T>>& rest)
{
    const Vec3<T>& A = at[i];
    const Vec3<T>& B = at[(i + 1) % m];
    const Vec3<T>& C = at[(i + 2) % m];
    rest.clear();
    rest.push_back(A);
    for (std::size_t j = 2; j < m; ++j)
        rest.push_back(at[(i + j) % m]);
    T restPerimeter = 0;
    restPerimeter += norm(subtract(C, A));
    for (std::size_t j = 2; j < m; ++j)
        restPerimeter += length[(i + j) % m];
    T earPerimeter = 0;
    earPerimeter += norm(subtract(A, C));
    earPerimeter += length[i];
    earPerimeter += length[(i + 1) % m];
    const Vec3<T> ear[3] = {C, A, B};
    return polygonShapeCost(rest.data(), rest.size(), restPerimeter) +
           polygonShapeCost(ear, 3, earPerimeter);
}

// The corner at B of A, B, C turns counter-clockwise about n, strictly.
template <class T>
bool facesNormal(const Vec3<T>& A, const Vec3<T>& B, const Vec3<T>& C, const Vec3<T>& n)
{
    return dot(n, cross(subtract(B, A), subtract(C, A))) > 0;
}

// Triangle::insidePrism for the triangle c[0], c[1], c[2]: p strictly inside the prism it sweeps
// along dir.
template <class T>
bool insidePrism(const Vec3<T>* c, const Vec3<T>& p, const Vec3<T>& dir)
{
    for (unsigned i = 0; i < 3; ++i) {
        const Vec3<T> e = subtract(c[(i + 1) % 3], c[i]);
        if (dot(subtract(p, c[i]), cross(e, dir)) >= 0)
            return false;
    }
    return true;
}

// A corner's place in a plane frame about the cycle's normal. The ear tests are decided on these
// places exactly, so that every triangle cut turns counter-clockwise in them.
using Flat = FlatPointTree::Place;

// The corners' places in the frame about n (u square to n, n x u), from the origin, so that a
// corner's place does not hang on the cycle it is read in: in the plane z = 0 about +z they are
// (y, -x), without rounding.
template <class T>
void flatten(const Vec3<T>* at, std::size_t count, const Vec3<T>& n, std::vector<Flat>& out)
{
    using D3 = Vec3<double>;
    const D3 nd{double(n[0]), double(n[1]), double(n[2])};
    const D3 unitN = scale(nd, 1 / norm(nd));
    D3 u = cross(unitN, std::abs(unitN[0]) < 0.6 ? D3(1, 0, 0) : D3(0, 1, 0));
    u = scale(u, 1 / norm(u));
    const D3 w = cross(unitN, u);
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const D3 q{double(at[i][0]), double(at[i][1]), double(at[i][2])};
        out[i] = Flat{dot(q, u), dot(q, w)};
    }
}

inline int turn(const Flat& a, const Flat& b, const Flat& c)
{
    return orientation(a.x, a.y, b.x, b.y, c.x, c.y);
}

inline bool samePlace(const Flat& a, const Flat& b)
{
    return a.x == b.x && a.y == b.y;
}

// Whether b lies strictly between a and c on their line.
inline bool between(const Flat& a, const Flat& b, const Flat& c)
{
    if (a.x != c.x)
        return (a.x < b.x && b.x < c.x) || (c.x < b.x && b.x < a.x);
    return (a.y < b.y && b.y < c.y) || (c.y < b.y && b.y < a.y);
}

// Whether q lies strictly inside the corner at x of a cycle that comes from p and goes on to nx,
// the inside on the cycle's left: a cut from x towards q starts into the inside.
inline bool insideCorner(const Flat& p, const Flat& x, const Flat& nx, const Flat& q)
{
    if (samePlace(p, x))
        return turn(x, nx, q) > 0;
    if (samePlace(nx, x))
        return turn(p, x, q) > 0;
    const int o = turn(p, x, nx);
    if (o > 0)
        return turn(x, nx, q) > 0 && turn(p, x, q) > 0;
    if (o < 0)
        return turn(x, nx, q) > 0 || turn(p, x, q) > 0;
    // Straight on: the half-plane on the left; turning back: everywhere but along the way on.
    if (between(p, x, nx))
        return turn(x, nx, q) > 0;
    return turn(x, nx, q) != 0 || !(between(x, nx, q) || between(x, q, nx) || samePlace(q, nx));
}

// Whether v lies in the closed triangle a, b, c (counter-clockwise) away from its corners'
// places: on its sides too, where a cut through it would leave it on an edge.
inline bool inEar(const Flat& a, const Flat& b, const Flat& c, const Flat& v)
{
    if (samePlace(v, a) || samePlace(v, b) || samePlace(v, c))
        return false;
    return turn(a, b, v) >= 0 && turn(b, c, v) >= 0 && turn(c, a, v) >= 0;
}

// Whether the ear at b (between a and c, the cycle coming to a from p and leaving c to d) may be
// cut as far as its own corners tell: b turns strictly counter-clockwise, and the cut from a to c
// leaves both into the inside. (Corners of the cycle met again at a, b or c, as the ends of a
// bridge and the corners where curves touch are, lie outside the inside there.)
inline bool earOpens(const Flat& p, const Flat& a, const Flat& b, const Flat& c, const Flat& d)
{
    return turn(a, b, c) > 0 && insideCorner(p, a, b, c) && insideCorner(b, c, d, a);
}

// Whether the ear at corner i of a cycle of m corners (half-edges half, their origins at and those
// places in the plane, flat) may be cut: its own corners let it (earOpens), and no other corner
// lies in it (inEar). A corner of the ear met again lets it be (it lies outside the inside at that
// corner); one that the prism along n holds strictly inside is noted in repeated. The corners
// looked at are added to work.
template <class T>
bool earAdmissible(HalfEdge<T>* const* half, const Vec3<T>* at, const Flat* flat, std::size_t m,
                   std::size_t i, const Vec3<T>& n, bool& repeated, std::uint64_t& work)
{
    const std::size_t a = i, b = (i + 1) % m, c = (i + 2) % m;
    if (!earOpens(flat[(i + m - 1) % m], flat[a], flat[b], flat[c], flat[(i + 3) % m]))
        return false;
    const Vec3<T> corners[3] = {at[a], at[b], at[c]};
    for (std::size_t step = 3; step < m; ++step) {
        const std::size_t j = (i + step) % m;
        ++work;
        const auto v = half[j]->vertex;
        if (v == half[a]->vertex || v == half[b]->vertex || v == half[c]->vertex) {
            if (insidePrism(corners, at[j], n))
                repeated = true;
            continue;
        }
        if (inEar(flat[a], flat[b], flat[c], flat[j]))
            return false;
    }
    return true;
}

// Whether the surface has an edge with this id; ids above the largest (the edge map's last key)
// are settled without a search.
template <class T>
bool hasEdgeId(const Surface<T>& surface, std::uint64_t id)
{
    if (surface.edgesBegin() == surface.edgesEnd() || id > std::prev(surface.edgesEnd())->first)
        return false;
    return surface.findEdge(unsigned(id)) != surface.edgesEnd();
}

// A cut takes the surface's next edge id: whether that id is free to take.
template <class T>
bool nextEdgeIdFree(const Surface<T>& surface)
{
    const std::uint64_t next = surface.getNextEdgeId();
    return next < Surface<T>::kEdgeIdLimit && !hasEdgeId(surface, next);
}

}  // namespace Vorn::ear_detail
