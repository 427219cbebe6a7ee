#pragma once
// Small geometric helpers shared by the loop and area code: corner angles, orientation and vector
// area of half-edge cycles of a surface; the loop half-edges between two loop vertices, the scale
// of a loop graph and the snapping of its vertices onto base edges; and plain vector and 2-D
// polygon operations. Orientation codes: 0 clockwise, 1 counter-clockwise, 2 neither, seen from
// the tip of the normal.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <set>
#include <utility>
#include <vector>

#include "geom/Triangle2D.h"
#include "loops/LoopsOnSurface.h"

namespace Vorn {

// Loop half-edges of one graph by their signed ids: edge id, then halfEdges[0] before
// halfEdges[1]. Callers take "the first two" of such sets, so the order follows the graph rather
// than the heap and repeats from run to run. Every member must still exist when the set compares.
template <class T>
struct LoopHalfEdgeIdLess {
    bool operator()(const LoopHalfEdgeRecord<T>* a, const LoopHalfEdgeRecord<T>* b) const
    {
        const unsigned ea = a->edge->first;
        const unsigned eb = b->edge->first;
        if (ea != eb)
            return ea < eb;
        return a == &a->edge->second.halfEdges[0] && b != &b->edge->second.halfEdges[0];
    }
};

template <class T>
using LoopHalfEdgeSet = std::set<LoopHalfEdgeRecord<T>*, LoopHalfEdgeIdLess<T>>;

// The angle of the cycle's corner at the end of h about n, in [0, 2 pi].
template <class T>
double cornerAngle(HalfEdge<T>* h, const Vec3<T>& n);
// The same angle from the directions d1 into and d2 out of the corner, for callers that hold the
// corners' positions.
template <class T>
double cornerAngleBetween(Vec3<T> d1, Vec3<T> d2, const Vec3<T>& n)
{
    d1 = scale(d1, T(1) / norm(d1));
    d2 = scale(d2, T(1) / norm(d2));
    const double twoPi = 2 * std::numbers::pi;
    const double a = std::atan2(double(dot(n, cross(d1, d2))), double(dot(d1, d2)));
    T angle = T(std::numbers::pi - a);
    if (angle < 0)
        angle = T(double(angle) + twoPi);
    else if (angle > twoPi)
        angle = T(double(angle) - twoPi);
    return double(angle);
}
template <class T>
int loopOrientation(HalfEdge<T>* const& h, const Vec3<T>& n);
// How far a cycle's corner angle sum may lie from (count -/+ 2) pi and still tell its orientation.
inline constexpr double kAngleSumWindow = 0.1;
// The orientation code of a cycle of count corners whose corner angles sum to sum: within
// kAngleSumWindow of (count - 2) pi counter-clockwise, of (count + 2) pi clockwise, else neither.
template <class T>
int orientationOfAngleSum(T sum, std::uint64_t count)
{
    const T pi = T(std::numbers::pi);
    const T tol = T(kAngleSumWindow);
    const T ccw = T(double(count) - 2) * pi;
    const T cw = T(double(count) + 2) * pi;
    if (ccw - tol <= sum && sum <= ccw + tol)
        return 1;
    if (cw - tol <= sum && sum <= cw + tol)
        return 0;
    return 2;
}
// Half the sum of the fan cross products of h's cycle from its origin.
template <class T>
Vec3<T> loopVectorArea(HalfEdge<T>* h);
Vec3<float> loopVectorArea(HalfEdge<float>* h);

// Every half-edge that leaves a and ends at b.
template <class T>
LoopHalfEdgeSet<T> halfEdgesBetween(typename LoopMaps<T>::LoopVertexIter a,
                                    typename LoopMaps<T>::LoopVertexIter b);
// Number of half-edges leaving v.
template <class T>
std::uint64_t ringSize(typename LoopMaps<T>::LoopVertexIter v);
template <class T>
T maxAbsCoordinate(const LoopsOnSurface<T>& loops);
template <class T>
void snapLoopVerticesToEdges(LoopsOnSurface<T>& loops, T tol);

// The angle from a to b in (-pi, pi], positive when a x b points along axis.
template <class T>
T signedAngle(const Vec3<T>& a, const Vec3<T>& b, const Vec3<T>& axis);
// Winding number of p about a closed polyline (last point repeats the first); a skipped segment
// counts as if p lay to its right. An empty polyline gives 0.
template <class T>
int windingNumberSkipping(const Vec2<T>& p, const std::vector<Vec2<T>>& polyline,
                          const std::set<unsigned>& skip);
// Segment index and parameter where the ray from p along +x first meets the polyline; (0, 0)
// when it meets none (and for an empty polyline).
template <class T>
std::pair<std::uint32_t, T> firstRayCrossing(const Vec2<T>& p,
                                             const std::vector<Vec2<T>>& polyline);

// Calls f on every half-edge of L's cycle from its first, at most limit steps.
template <class T, class F>
void forEachInLoop(typename LoopsOnSurface<T>::LoopIter L, std::uint64_t limit, F f)
{
    using HE = LoopHalfEdgeRecord<T>;
    HE* first = L->second.first;
    if (first == nullptr)
        return;
    HE* h = first;
    std::uint64_t n = 0;
    do {
        f(h);
        h = h->next;
    } while (h != nullptr && h != first && ++n <= limit);
}

}  // namespace Vorn
