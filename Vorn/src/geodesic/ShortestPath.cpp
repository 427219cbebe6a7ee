// Shortest paths read from the records a search left: the walk from the target back through the
// corridors to the source, and the point at a fraction of that path.

#include <algorithm>
#include <cmath>

#include "geodesic/ShortestSurfaceDistance.h"
#include "platform/Console.h"
#include "surface/Edge.h"
#include "surface/Triangle.h"
#include "surface/Vertex.h"

namespace Vorn {

namespace {

// Where the path from cur (at p2) towards the waypoint at w2 crosses the strip's mouth, as a
// parameter along the mouth from its origin, clamped to [0, 1].
template <class T>
T mouthCrossing(const TStrip<T>& s, const PointOnSurface<T>& cur, const Vec2<T>& p2,
                const Vec2<T>& w2, bool& ok)
{
    // ok turns false only for a zero-length mouth; path() then uses the origin waypoint instead.
    ok = true;
    const Vec2<T> o2 = s.pos(s.originIndex);
    const Vec2<T> e2 = s.pos(s.endIndex);
    if (distance2D(o2, e2) == 0) {
        writeConsoleLine(ConsoleStream::err, "TStrip mouth has 0 length!");
        ok = false;
        return 0;
    }
    const Segment2D<T> mouth{o2, e2};
    if (distance2D(p2, w2) == 0) {
        writeConsoleLine(ConsoleStream::err, "not coincident, but 0 length to next waypoint!");
        const Vec3<T> a = vertexPosition<T>(s.mouth->vertex);
        const T len = norm(subtract(vertexPosition<T>(s.mouth->twin->vertex), a));
        // With no direction to follow, the parameter is cur's 3D distance from the mouth
        // half-edge's vertex over the mouth length, capped at 1. For example, 0.5 over a length of
        // 2 gives 0.25.
        return len == 0 ? T(0) : std::min(norm(subtract(a, cur.position())) / len, T(1));
    }
    const Vec2<T> wp(w2[0] - p2[0], w2[1] - p2[1]);
    const Vec2<T> oe(e2[0] - o2[0], e2[1] - o2[1]);
    T d = 0;
    // This is the sine of the angle between the direction and the mouth. Below 1e-4 the
    // intersection is ill-conditioned, so the waypoint's projection onto the mouth is used.
    if (std::abs(cross(wp, oe)) / (distance2D(w2, p2) * distance2D(e2, o2)) < T(1e-4)) {
        writeConsoleLine(ConsoleStream::err,
                         "dirn to next waypoint, and TStrip mouth, are (nearly) parallel");
        d = mouth.projectParameter(w2);
    } else {
        const T v = Segment2D<T>{p2, w2}.intersectionParameter(mouth);
        const T a = mouth.projectParameter(w2);
        const T b = mouth.projectParameter(p2);
        // The crossing v is held between the projections of p2 and w2. For example, a 0.6, b 0.2
        // and v 0.9 give 0.6.
        d = a >= b ? std::min(a, std::max(b, v)) : std::min(b, std::max(a, v));
    }
    return std::clamp(d, T(0), T(1));
}

}  // namespace

// Yields no corridor for the source's own record; there the walk in path() stops. Otherwise it
// takes the corridor with the least distanceTo(p) over all three sides.
template <class T>
const typename ShortestSurfaceDistance<T>::Strip*
ShortestSurfaceDistance<T>::TriangleRecord::bestStrip(const Point& p) const
{
    if (source != nullptr)
        return nullptr;
    // flagged[k] is true when p lies on the edge of side k. It stays false for every side when p
    // is not on an edge.
    bool flagged[3] = {false, false, false};
    if (p.onEdge) {
        const EdgeSet<T> edges = p.touchedEdges();
        for (unsigned k = 0; k < 3; ++k)
            flagged[k] = edges.count(triangle->second.halfEdge(k)->edge) != 0;
    }
    const Strip* best = nullptr;
    T bestDistance = 0;
    bool bestFlagged = false;
    for (unsigned k = 0; k < 3; ++k) {
        for (const Strip& s : windows[k]) {
            const T d = s.distanceTo(p);
            // The strict comparison keeps the first corridor found among equals unless the tie
            // rules below replace it.
            if (best == nullptr || d < bestDistance) {
                best = &s;
                bestDistance = d;
                bestFlagged = flagged[k];
            } else if (d == bestDistance) {
                // A tie prefers a corridor that does not run along p's own edge, unless it
                // starts at p.
                if (!flagged[k]) {
                    best = &s;
                    bestFlagged = false;
                } else if (bestFlagged &&
                           s.waypointPoint(s.waypoints[s.originIndex]).isSamePoint(p)) {
                    best = &s;
                }
            }
        }
    }
    return best;
}

template <class T>
const typename ShortestSurfaceDistance<T>::TriangleRecord* ShortestSurfaceDistance<T>::recordFor(
    const Point& p) const
{
    if (!p.inTriangle)
        return nullptr;
    // A point on an edge or at a vertex may name a triangle that has no corridors yet. The other
    // triangles it touches are then tried in the order touchedTriangles() gives.
    const TriangleRecord* own = findRecord(p.triangle);
    if (own != nullptr && own->hasWindows())
        return own;
    for (const TriangleIter t : p.touchedTriangles()) {
        if (t == p.triangle)
            continue;
        const TriangleRecord* r = findRecord(t);
        if (r != nullptr && r->hasWindows())
            return r;
    }
    return nullptr;
}

template <class T>
std::vector<PointOnSurface<T>> ShortestSurfaceDistance<T>::path(const Point& target) const
{
    std::vector<Point> out{target};
    const TriangleRecord* r = recordFor(target);
    // A shortest path crosses a triangle once: a longer walk is lost in the records.
    const std::size_t bound = 2 * records_.size();
    std::size_t steps = 0;
    while (r != nullptr && r->source == nullptr) {
        if (++steps > bound)
            return {};
        const Point cur = out.back();
        const Strip* s = r->bestStrip(cur);
        if (s == nullptr)
            return {};
        const auto& wps = s->waypoints;
        Point next;
        bool hasNext = true;
        // The next waypoint minimises its stored distance plus the unfolded straight distance from
        // cur. The last waypoint is the default even when not visible; others count only if
        // visible.
        if (wps.size() > 2) {
            const Vec2<T> p2 = s->unfoldPoint(cur);
            auto value = [&](unsigned i) { return wps[i].distance + distance2D(s->pos(i), p2); };
            unsigned chosen = unsigned(wps.size() - 1);
            T chosenValue = value(chosen);
            for (unsigned i = 0; i + 1 < wps.size(); ++i) {
                const T v = value(i);
                if (s->isVisible(i, cur) && v < chosenValue) {
                    chosen = i;
                    chosenValue = v;
                }
            }
            // A chosen mouth end is a vertex the path passes through. For an inner waypoint the
            // path crosses the mouth, and when cur already lies on the mouth edge no point is
            // added; the walk only moves on to the strip's triangle.
            if (chosen == s->originIndex || chosen == s->endIndex) {
                next = s->waypointPoint(wps[chosen]);
            } else if (cur.touchedEdges().count(s->mouth->edge) != 0) {
                hasNext = false;
            } else {
                bool ok = true;
                // If the mouth has zero length, the strip's origin waypoint stands in for the
                // crossing.
                const T d = mouthCrossing(*s, cur, p2, s->pos(chosen), ok);
                if (ok)
                    next.setOnEdge(s->mouth, d);
                else
                    next = s->waypointPoint(wps[s->originIndex]);
            }
        } else {
            // With two waypoints the one with the smaller distance is taken; on a tie wps[1].
            next = s->waypointPoint(wps[1].distance > wps[0].distance ? wps[0] : wps[1]);
        }
        // Skipping a repeated point keeps zero-length segments out of the result.
        if (hasNext && !next.isSamePoint(out.back()))
            out.push_back(next);
        // The walk continues in the strip's own triangle. A triangle without a record ends it with
        // an empty path below.
        r = findRecord(s->triangle);
    }
    if (r == nullptr)
        return {};
    // The path is target first, so the source is appended last unless the walk already ended on
    // it.
    if (!from().isSamePoint(out.back()))
        out.push_back(from());
    return out;
}

template <class T>
PointOnSurface<T> ShortestSurfaceDistance<T>::pointAtFraction(T x) const
{
    const std::vector<Point> p = path();
    if (p.size() <= 1)
        return p.empty() ? Point() : p.front();
    // The path runs from the target, so the fraction from the source becomes a distance from the
    // target. For example, bestDistance_ 10 and x 0.3 give wanted 7.
    const T wanted = (1 - x) * bestDistance_;
    T sum = 0;
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        const Vec3<T> a = p[i].position();
        const Vec3<T> d = subtract(p[i + 1].position(), a);
        const T len = norm(d);
        // The last segment is never skipped. A wanted length past the end is capped at that
        // segment's end by the min below.
        if (sum + len < wanted && i + 2 < p.size()) {
            sum += len;
            continue;
        }
        const Vec3<T> at = len > 0 ? add(a, scale(d, std::min(wanted - sum, len) / len)) : a;
        // The point is placed in a triangle that both segment ends touch, the first of the set.
        // Without one, the segment's start is returned.
        const TriangleSet<T> shared =
            setIntersection(p[i].touchedTriangles(), p[i + 1].touchedTriangles());
        Point r;
        if (shared.empty())
            return p[i];
        r.setInTriangle(*shared.begin(), at, false);
        return r;
    }
    return p.back();
}

// These members are defined only here, so they are instantiated for double and float, matching the
// class's own instantiations.
#define VM_PATH_MEMBERS(T)                                                           \
    template std::vector<PointOnSurface<T>> ShortestSurfaceDistance<T>::path(        \
        const PointOnSurface<T>&) const;                                             \
    template PointOnSurface<T> ShortestSurfaceDistance<T>::pointAtFraction(T) const; \
    template const ShortestSurfaceDistance<T>::TriangleRecord*                       \
    ShortestSurfaceDistance<T>::recordFor(const PointOnSurface<T>&) const;           \
    template const TStrip<T>* ShortestSurfaceDistance<T>::TriangleRecord::bestStrip( \
        const PointOnSurface<T>&) const;
VM_PATH_MEMBERS(double)
VM_PATH_MEMBERS(float)
#undef VM_PATH_MEMBERS

}  // namespace Vorn
