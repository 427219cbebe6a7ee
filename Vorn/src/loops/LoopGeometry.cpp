/*
 * Geometric helpers over half-edge cycles, loop vertex rings and 2-D polylines, instantiated for
 * double and float. Corner angles come from each half-edge's direction and the direction of its
 * next, and loopOrientation sums them for orientationOfAngleSum. Ring walks on loop vertices turn
 * with twin->next and stop at a null link, on return to the start, or after 2^32 steps.
 */
#include "loops/LoopGeometry.h"

#include <cmath>
#include <limits>

namespace Vorn {

namespace {

// From h's origin to its twin's vertex.
template <class T>
Vec3<T> halfEdgeDirection(const HalfEdge<T>* h)
{
    return subtract(vertexPosition<T>(h->twin->vertex), vertexPosition<T>(h->vertex));
}

}  // namespace

template <class T>
double cornerAngle(HalfEdge<T>* h, const Vec3<T>& n)
{
    return cornerAngleBetween(halfEdgeDirection(h), halfEdgeDirection(h->next), n);
}

// Example: a flat convex quadrilateral taken counter-clockwise about n sums to 2 pi = (4 - 2) pi,
// giving 1. Taken clockwise, each corner reads 2 pi minus its interior angle, summing to 6 pi and
// giving 0.
template <class T>
int loopOrientation(HalfEdge<T>* const& h, const Vec3<T>& n)
{
    std::uint64_t count = 0;
    T sum = 0;
    HalfEdge<T>* e = h;
    do {
        ++count;
        sum += T(cornerAngle(e, n));
        e = e->next;
    } while (e != h && count < (std::uint64_t(1) << 32));
    return orientationOfAngleSum(sum, count);
}

// Each half-edge strictly between h and the one that returns to o adds the cross product of its
// ends, both taken from o. Example: the unit square from (0,0) adds (0,0,1) twice, halved to
// (0,0,1); a two-half-edge cycle gives zero.
template <class T>
Vec3<T> loopVectorArea(HalfEdge<T>* h)
{
    const Vec3<T> o = vertexPosition<T>(h->vertex);
    Vec3<T> sum(T(0), T(0), T(0));
    for (HalfEdge<T>* q = h->next; q->next != h; q = q->next)
        sum = add(sum, cross(subtract(vertexPosition<T>(q->vertex), o),
                             subtract(vertexPosition<T>(q->twin->vertex), o)));
    return scale(sum, T(0.5));
}

// Non-template overload, chosen for a float call made without template arguments.
Vec3<float> loopVectorArea(HalfEdge<float>* h)
{
    return loopVectorArea<float>(h);
}

// Parallel edges give several members; a with no edges gives an empty set.
template <class T>
LoopHalfEdgeSet<T> halfEdgesBetween(typename LoopMaps<T>::LoopVertexIter a,
                                    typename LoopMaps<T>::LoopVertexIter b)
{
    LoopHalfEdgeSet<T> out;
    LoopHalfEdgeRecord<T>* start = a->second.outgoing;
    if (start == nullptr)
        return out;
    LoopHalfEdgeRecord<T>* r = start;
    std::uint64_t steps = 0;
    do {
        if (r->twin->vertex == b)
            out.insert(r);
        r = r->twin->next;
    } while (r != nullptr && r != start && ++steps < (std::uint64_t(1) << 32));
    return out;
}

template <class T>
std::uint64_t ringSize(typename LoopMaps<T>::LoopVertexIter v)
{
    LoopHalfEdgeRecord<T>* start = v->second.outgoing;
    std::uint64_t n = 0;
    for (LoopHalfEdgeRecord<T>* r = start; r != nullptr && n < (std::uint64_t(1) << 32);) {
        ++n;
        r = r->twin->next;
        if (r == start)
            break;
    }
    return n;
}

// Zero for an empty graph.
template <class T>
T maxAbsCoordinate(const LoopsOnSurface<T>& loops)
{
    T m = 0;
    for (auto v = loops.verticesBegin(); v != loops.verticesEnd(); ++v) {
        const Vec3<T> p = v->second.point.position();
        m = std::max({m, std::abs(p[0]), std::abs(p[1]), std::abs(p[2])});
    }
    return m;
}

// Points in a triangle but not on an edge move onto the side whose line is nearest, measured by |u
// x (P - A)| with unit u, when that distance is below tol. t is the straight distance from
// halfEdges[0]'s origin to P over the edge length, capped at 1. Example: edge (0,0,0)-(2,0,0) and
// P (1, 0.01, 0) give distance 0.01 and t about 0.50002.
template <class T>
void snapLoopVerticesToEdges(LoopsOnSurface<T>& loops, T tol)
{
    for (auto v = loops.verticesBegin(); v != loops.verticesEnd(); ++v) {
        const PointOnSurface<T>& pt = v->second.point;
        if (pt.onEdge || !pt.inTriangle)
            continue;
        const Vec3<T> P = pt.position();
        HalfEdge<T>* best = nullptr;
        T bestDist = 0;
        for (unsigned i = 0; i < 3; ++i) {
            HalfEdge<T>* side = pt.triangle->second.halfEdge(i);
            const Vec3<T> A = vertexPosition<T>(side->vertex);
            Vec3<T> u = halfEdgeDirection(side);
            u = scale(u, T(1) / norm(u));
            const T d = norm(cross(u, subtract(P, A)));
            // A NaN distance never wins, and ties keep the earlier side.
            if (best == nullptr ? !std::isnan(d) : d < bestDist) {
                best = side;
                bestDist = d;
            }
        }
        // A distance equal to tol, or a NaN tol, does not snap.
        if (best == nullptr || !(tol > bestDist))
            continue;
        HalfEdge<T>* h0 = &best->edge->second.halfEdges[0];
        const T len = norm(halfEdgeDirection(h0));
        const T t = len == 0
                        ? T(0)
                        : std::min(norm(subtract(P, vertexPosition<T>(h0->vertex))) / len, T(1));
        PointOnSurface<T> snapped;
        snapped.setOnEdge(h0, t);
        loops.setVertexPoint(v, snapped);
    }
}

// Example: a = x, b = y gives pi/2 about +z and -pi/2 about -z.
template <class T>
T signedAngle(const Vec3<T>& a, const Vec3<T>& b, const Vec3<T>& axis)
{
    const Vec3<T> c = cross(a, b);
    T s = norm(c);
    if (dot(axis, c) < 0)
        s = -s;
    return std::atan2(s, dot(a, b));
}

// c > 0 puts p left of a->b. Upward segments with p on their left add 1, and downward ones with p
// on their right subtract 1. Each test is half-open in y, so a shared end counts once. Example:
// (0.5, 0.5) in the counter-clockwise unit square gets +1 from the side at x = 1 only.
template <class T>
int windingNumberSkipping(const Vec2<T>& p, const std::vector<Vec2<T>>& poly,
                          const std::set<unsigned>& skip)
{
    int w = 0;
    for (std::size_t k = 0; k + 1 < poly.size(); ++k) {
        const Vec2<T>& a = poly[k];
        const Vec2<T>& b = poly[k + 1];
        const T c = (p[1] - a[1]) * (b[0] - a[0]) - (p[0] - a[0]) * (b[1] - a[1]);
        const bool skipped = skip.count(unsigned(k)) != 0;
        if (a[1] <= p[1] && p[1] < b[1]) {
            if (!skipped && c > 0)
                ++w;
        } else if (b[1] <= p[1] && p[1] < a[1]) {
            if (skipped || c < 0)
                --w;
        }
    }
    return w;
}

// g is where the segment meets the line y = p[1], and x is how far right of p that point lies; the
// smallest x > 0 with g in [0, 1] wins, and earlier segments win ties. A horizontal segment counts
// only when it lies on that line with its first end right of p, and then at its left end. Example:
// p (0,0) and segment (2,-1)-(2,1) give g 0.5 and x 2.
template <class T>
std::pair<std::uint32_t, T> firstRayCrossing(const Vec2<T>& p, const std::vector<Vec2<T>>& poly)
{
    T best = std::numeric_limits<T>::max();
    std::pair<std::uint32_t, T> result(0, T(0));
    for (std::size_t i = 0; i + 1 < poly.size(); ++i) {
        const T dy0 = poly[i][1] - p[1];
        const T dy1 = poly[i + 1][1] - p[1];
        const T dx0 = poly[i][0] - p[0];
        const T dx1 = poly[i + 1][0] - p[0];
        T g;
        if (dy0 != dy1) {
            g = -dy0 / (dy1 - dy0);
        } else {
            if (!(dy0 == 0 && dx0 > 0))
                continue;
            g = dx1 <= dx0 ? T(1) : T(0);
        }
        const T x = dx0 + g * (dx1 - dx0);
        if (x > 0 && g >= 0 && g <= 1 && x < best) {
            best = x;
            result = {std::uint32_t(i), g};
        }
    }
    return result;
}

#define VM_LOOP_GEOMETRY(T)                                                            \
    template double cornerAngle<T>(HalfEdge<T>*, const Vec3<T>&);                      \
    template int loopOrientation<T>(HalfEdge<T>* const&, const Vec3<T>&);              \
    template Vec3<T> loopVectorArea<T>(HalfEdge<T>*);                                  \
    template LoopHalfEdgeSet<T> halfEdgesBetween<T>(LoopMaps<T>::LoopVertexIter,       \
                                                    LoopMaps<T>::LoopVertexIter);      \
    template std::uint64_t ringSize<T>(LoopMaps<T>::LoopVertexIter);                   \
    template T maxAbsCoordinate<T>(const LoopsOnSurface<T>&);                          \
    template void snapLoopVerticesToEdges<T>(LoopsOnSurface<T>&, T);                   \
    template T signedAngle<T>(const Vec3<T>&, const Vec3<T>&, const Vec3<T>&);         \
    template int windingNumberSkipping<T>(const Vec2<T>&, const std::vector<Vec2<T>>&, \
                                          const std::set<unsigned>&);                  \
    template std::pair<std::uint32_t, T> firstRayCrossing<T>(const Vec2<T>&,           \
                                                             const std::vector<Vec2<T>>&);
VM_LOOP_GEOMETRY(double)
VM_LOOP_GEOMETRY(float)
#undef VM_LOOP_GEOMETRY

}  // namespace Vorn
