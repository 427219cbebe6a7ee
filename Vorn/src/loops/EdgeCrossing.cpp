/*
 * Decides how two loop edges lying on a triangulated base surface meet, and edits the loops so
 * they share a vertex there. The EdgeCrossing constructor first rejects edges whose boxes or
 * triangles are apart. It then dispatches on whether each edge runs along a base edge: both on one
 * base edge compare parameters along it, and both free compare barycentric segments in a shared
 * triangle. insertCrossing turns the resulting kind and point into edits through joinEdgesAtPoint,
 * which splits edges and calls mergeLoopVertices. snapCloseVerticesOnEdges is a separate pass that
 * makes nearly coincident vertices on one base edge identical.
 */
#include "loops/EdgeCrossing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "geom/Planar2D.h"
#include "loops/LoopGeometry.h"
#include "loops/TouchedElements.h"
#include "platform/Console.h"
#include "platform/ConsoleTally.h"

namespace Vorn {

namespace {

template <class T>
using LoopVertexIterOf = typename LoopsOnSurface<T>::LoopVertexIter;

template <class T>
LoopVertexIterOf<T> startOf(typename LoopsOnSurface<T>::LoopEdgeIter e)
{
    return e->second.halfEdges[0].vertex;
}

template <class T>
LoopVertexIterOf<T> endOf(typename LoopsOnSurface<T>::LoopEdgeIter e)
{
    return e->second.halfEdges[1].vertex;
}

template <class T>
const PointOnSurface<T>& startPoint(typename LoopsOnSurface<T>::LoopEdgeIter e)
{
    return startOf<T>(e)->second.point;
}

template <class T>
const PointOnSurface<T>& endPoint(typename LoopsOnSurface<T>::LoopEdgeIter e)
{
    return endOf<T>(e)->second.point;
}

// The first base edge both ends of e touch (e runs along it), or the null edge.
template <class T>
typename Surface<T>::EdgeIter edgeUnderBoth(typename LoopsOnSurface<T>::LoopEdgeIter e)
{
    return firstCommonEdge(startPoint<T>(e), endPoint<T>(e));
}

// Within 1e-13 of 1 becomes 1, else within 1e-13 of 0 becomes 0; true when the value changed.
template <class T>
bool snapAlpha(T& alpha)
{
    // For example, 1 - 5e-14 snaps to 1 and 3e-14 snaps to 0, while 1e-12 stays as it is.
    const T eps = T(1e-13);
    T snapped = alpha;
    if (std::abs(alpha - T(1)) < eps)
        snapped = T(1);
    else if (std::abs(alpha) < eps)
        snapped = T(0);
    const bool changed = snapped != alpha;
    alpha = snapped;
    return changed;
}

template <class T>
bool clampAlpha(T& alpha)
{
    if (alpha < T(0)) {
        alpha = T(0);
        return true;
    }
    if (alpha > T(1)) {
        alpha = T(1);
        return true;
    }
    return false;
}

// The parameter of p along base edge E (0 at its first vertex).
template <class T>
T parameterAlong(const PointOnSurface<T>& p, typename Surface<T>::EdgeIter E)
{
    const HalfEdge<T>* e0 = &E->second.halfEdges[0];
    if (p.onVertex)
        return p.vertex == e0->vertex ? T(0) : T(1);
    // On the twin half-edge the parameter runs the other way: t = 0.3 on the twin is 0.7 along E.
    return p.halfEdge == e0 ? p.t : T(1) - p.t;
}

}  // namespace

template <class T>
EdgeCrossing<T>::EdgeCrossing(LoopEdgeIter ea, LoopEdgeIter eb)
    : a(ea), b(eb), idA(std::int32_t(ea->first)), idB(std::int32_t(eb->first))
{
    // Edges whose bounding boxes are apart share no point: the common case, decided without
    // building any set.
    const Vec3<T> p[4] = {startPoint<T>(a).position(), endPoint<T>(a).position(),
                          startPoint<T>(b).position(), endPoint<T>(b).position()};
    for (int axis = 0; axis < 3; ++axis)
        if (std::max(p[0][axis], p[1][axis]) < std::min(p[2][axis], p[3][axis]) ||
            std::max(p[2][axis], p[3][axis]) < std::min(p[0][axis], p[1][axis]))
            return;
    // Some triangle touched by an end of a is touched by an end of b.
    bool meet = false;
    for (const PointOnSurface<T>* pa : {&startPoint<T>(a), &endPoint<T>(a)})
        for (const PointOnSurface<T>* pb : {&startPoint<T>(b), &endPoint<T>(b)})
            meet = meet || firstCommonTriangle(*pa, *pb) != Surface<T>::nullFace;
    if (!meet)
        return;
    const auto Ea = edgeUnderBoth<T>(a);
    const auto Eb = edgeUnderBoth<T>(b);
    const auto none = Surface<T>::nullEdge;
    // Swapping keeps the one-edge-along-a-base-edge case in a. Only kind and point are copied
    // back, so a and b keep their order.
    if (Ea == none && Eb != none) {
        EdgeCrossing swapped(b, a);
        kind = swapped.kind;
        point = swapped.point;
        return;
    }
    if (Ea == none) {
        // An edge whose ends share no triangle lies in none: only shared ends can meet.
        const auto tri = loopEdgeCommonTriangle<T>(&a->second.halfEdges[0]);
        if (tri == Surface<T>::nullFace ||
            loopEdgeCommonTriangle<T>(&b->second.halfEdges[0]) != tri) {
            sharedEndPoint();
            return;
        }
        inTriangle(tri);
        return;
    }
    const auto E = Ea;
    // a runs along E but b does not, so b can only meet a with an end lying on E; the start is
    // checked first.
    if (Eb == none) {
        const PointOnSurface<T>* onE = nullptr;
        if (startPoint<T>(b).touchedEdges().count(E) != 0)
            onE = &startPoint<T>(b);
        else if (endPoint<T>(b).touchedEdges().count(E) != 0)
            onE = &endPoint<T>(b);
        if (onE == nullptr)
            return;
        const T u0 = parameterAlong(startPoint<T>(a), E);
        const T u1 = parameterAlong(endPoint<T>(a), E);
        const T u = parameterAlong(*onE, E);
        // The end counts if its parameter lies within a's range, ends included. For example, a
        // from 0.2 to 0.7 and b's end at 0.5 gives a touch at b's end.
        if (std::min(u0, u1) <= u && u <= std::max(u0, u1)) {
            point = *onE;
            kind = kTouch;
        }
        return;
    }
    // Edges along two different base edges can only share an end point.
    if (Eb != E) {
        sharedEndPoint();
        return;
    }
    alongBaseEdge(E);
}

template <class T>
void EdgeCrossing<T>::alongBaseEdge(typename Surface<T>::EdgeIter E)
{
    // The shared-end result stands unless the parameter ranges show a longer common stretch.
    sharedEndPoint();
    const T a0 = parameterAlong(startPoint<T>(a), E);
    const T a1 = parameterAlong(endPoint<T>(a), E);
    const T b0 = parameterAlong(startPoint<T>(b), E);
    const T b1 = parameterAlong(endPoint<T>(b), E);
    const T loA = std::min(a0, a1);
    const T hiA = std::max(a0, a1);
    const T loB = std::min(b0, b1);
    const T hiB = std::max(b0, b1);
    // Identical ranges keep sharedEndPoint's verdict, which is overlap when both ends of a match
    // ends of b.
    if (loA == loB && hiA == hiB)
        return;
    auto strictlyIn = [](T x, T lo, T hi) { return lo < x && x < hi; };
    // For example, a over [0.2, 0.6] and b over [0.4, 0.9] overlap because 0.4 lies strictly
    // inside a. With b over [0.6, 0.9] they only share 0.6 and keep the touch.
    const bool endInside = strictlyIn(loB, loA, hiA) || strictlyIn(hiB, loA, hiA) ||
                           strictlyIn(loA, loB, hiB) || strictlyIn(hiA, loB, hiB);
    const bool contains = (loA <= loB && hiB <= hiA) || (loB <= loA && hiA <= hiB);
    if (endInside || contains)
        kind = kOverlap;
}

template <class T>
void EdgeCrossing<T>::inTriangle(typename Surface<T>::TriangleIter tri)
{
    if (sharedEndPoint())
        return;
    const Vec3<T> w[4] = {
        pointBaryInTriangle(startPoint<T>(a), tri), pointBaryInTriangle(endPoint<T>(a), tri),
        pointBaryInTriangle(startPoint<T>(b), tri), pointBaryInTriangle(endPoint<T>(b), tri)};
    // The segments use the first two weights of their ends.
    const Segment2D<T> sa{Vec2<T>(w[0][0], w[0][1]), Vec2<T>(w[1][0], w[1][1])};
    const Segment2D<T> sb{Vec2<T>(w[2][0], w[2][1]), Vec2<T>(w[3][0], w[3][1])};
    // A box test on the two weight axes, so separated segments skip the line arithmetic.
    for (int axis = 0; axis < 2; ++axis) {
        const T aLo = std::min(w[0][axis], w[1][axis]);
        const T aHi = std::max(w[0][axis], w[1][axis]);
        const T bLo = std::min(w[2][axis], w[3][axis]);
        const T bHi = std::max(w[2][axis], w[3][axis]);
        if (aHi < bLo || bHi < aLo)
            return;
    }
    const T dax = w[1][0] - w[0][0];
    const T day = w[1][1] - w[0][1];
    const T cross = (w[3][1] - w[2][1]) * dax - (w[3][0] - w[2][0]) * day;
    // A zero cross product means parallel directions. A nonzero distance of b's start from a's
    // line means no meeting; otherwise b's ends are projected onto a as parameters.
    if (cross == T(0)) {
        const T len = std::sqrt(dax * dax + day * day);
        const T dist = (dax / len) * (w[2][1] - w[0][1]) - (day / len) * (w[2][0] - w[0][0]);
        if (dist != T(0))
            return;
        auto param = [&](const Vec3<T>& p) {
            return ((p[0] - w[0][0]) * dax + (p[1] - w[0][1]) * day) / (len * len);
        };
        const T p2 = param(w[2]);
        const T p3 = param(w[3]);
        // Collinear edges overlap only if an end of b falls strictly between a's ends. Meeting
        // exactly at an end is left to sharedEndPoint, which already ran.
        if ((T(0) < p2 && p2 < T(1)) || (T(0) < p3 && p3 < T(1)))
            kind = kOverlap;
        return;
    }
    if (!sa.intersects(sb))
        return;
    // alphaA is used below as the parameter along a (from w[0] to w[1]) and alphaB as the
    // parameter along b.
    T alphaA = sb.intersectionParameter(sa);
    T alphaB = sa.intersectionParameter(sb);
    // At most one parameter is snapped: b's is tried only when a's did not change.
    bool snapped = snapAlpha(alphaA);
    if (!snapped)
        snapped = snapAlpha(alphaB);
    // Both are clamped into [0, 1] so that the point built below stays on both segments.
    bool clamped = clampAlpha(alphaA);
    clamped = clampAlpha(alphaB) || clamped;
    if (clamped) {
        writeTalliedLine(ConsoleStream::err, "Had to clamp at least one intersection alpha value");
    }
    // A parameter at 0 or 1 means the meeting is at an existing end. The end is chosen in the
    // order a's start, a's end, b's start, b's end.
    if (alphaA == T(0) || alphaA == T(1) || alphaB == T(0) || alphaB == T(1)) {
        kind = kTouch;
        if (alphaA == T(0))
            point = startPoint<T>(a);
        else if (alphaA == T(1))
            point = endPoint<T>(a);
        else if (alphaB == T(0))
            point = startPoint<T>(b);
        else
            point = endPoint<T>(b);
    } else {
        kind = kCross;
        // The new point's weights interpolate all three weights of a's ends, not only the two used
        // for the 2D test.
        const T ka = T(1) - alphaA;
        const Vec3<T> weights(ka * w[0][0] + alphaA * w[1][0], ka * w[0][1] + alphaA * w[1][1],
                              ka * w[0][2] + alphaA * w[1][2]);
        point.setInTriangle(tri, weights, true);
    }
    if (snapped)
        writeTalliedLine(ConsoleStream::err, "Snapped an intersection alpha",
                         consoleText("Snapped an intersection alpha for ", point.position()));
}

template <class T>
bool EdgeCrossing<T>::sharedEndPoint()
{
    const PointOnSurface<T>& sa = startPoint<T>(a);
    const PointOnSurface<T>& ea = endPoint<T>(a);
    const PointOnSurface<T>& sb = startPoint<T>(b);
    const PointOnSurface<T>& eb = endPoint<T>(b);
    // Compares all four pairs of ends, so a shared end is found whichever edge direction each has.
    const bool s00 = sa.isSamePoint(sb);
    const bool s01 = sa.isSamePoint(eb);
    const bool s10 = ea.isSamePoint(sb);
    const bool s11 = ea.isSamePoint(eb);
    kind = kNone;
    if (s00 || s01) {
        point = sa;
        kind = kTouch;
        if (s10 || s11)
            kind = kOverlap;
    } else if (s10 || s11) {
        point = ea;
        kind = kTouch;
    }
    return kind != kNone;
}

template <class T>
Vec3<T> pointBaryInTriangle(const PointOnSurface<T>& p, typename Surface<T>::TriangleIter t)
{
    if (p.inTriangle && p.triangle == t)
        return p.bary;
    if (p.onVertex) {
        // Turns round the base vertex by twin->next, looking for a half-edge on face t. The 2^24
        // step cap stops a ring that never closes.
        HalfEdge<T>* start = p.vertex->second.halfEdge;
        HalfEdge<T>* h = start;
        std::uint64_t steps = 0;
        while (h != nullptr) {
            if (!h->isBoundary && h->face == t) {
                PointOnSurface<T> q;
                // The vertex is restated as parameter 0 on h, which borders t, and its weights
                // then come from the edge case.
                q.setOnEdge(h, T(0));
                return pointBaryInTriangle(q, t);
            }
            h = h->twin->next;
            if (h == start || ++steps > (std::uint64_t(1) << 24))
                break;
        }
        return Vec3<T>(T(0), T(0), T(0));
    }
    if (p.onEdge) {
        PointOnSurface<T> q;
        // The point is restated on the twin half-edge with its parameter mirrored (t to 1 - t) so
        // it names the same place, and that record's weights are returned.
        q.setOnEdge(p.halfEdge->twin, T(1) - p.t);
        return q.bary;
    }
    return p.bary;
}

template <class T>
typename LoopsOnSurface<T>::LoopVertexIter mergeLoopVertices(
    LoopsOnSurface<T>& s, typename LoopsOnSurface<T>::LoopVertexIter x,
    typename LoopsOnSurface<T>::LoopVertexIter y)
{
    using HE = LoopHalfEdgeRecord<T>;
    if (x == y)
        return x;
    const auto survivor = y->first < x->first ? y : x;
    const auto victim = y->first < x->first ? x : y;
    auto ringOf = [&s](typename LoopsOnSurface<T>::LoopVertexIter v) {
        std::vector<HE*> ring;
        HE* start = v->second.outgoing;
        // Collects the vertex's outgoing half-edges in ring order, capped by walkLimit so a broken
        // ring cannot loop forever.
        for (HE* h = start; h != nullptr && ring.size() <= s.walkLimit();) {
            ring.push_back(h);
            h = h->twin->next;
            if (h == start)
                break;
        }
        return ring;
    };
    std::vector<HE*> S = ringOf(survivor);
    const std::vector<HE*> V = ringOf(victim);
    // ref is the reference for hubOrderKey. S is treated as sorted by that key, and each insert at
    // the upper bound below keeps it so.
    HE* ref = S.empty() ? nullptr : S.front();
    for (auto it = V.rbegin(); it != V.rend(); ++it) {
        HE* v = *it;
        // An edge from the victim straight to the survivor would become a loop of zero length, so
        // it is deleted instead of moved.
        if (v->twin->vertex == survivor) {
            // An edge between the two vertices would shrink to nothing; its other half leaves
            // the survivor's ring with it.
            S.erase(std::remove(S.begin(), S.end(), v->twin), S.end());
            if (ref == v->twin)
                ref = S.empty() ? nullptr : S.front();
            s.removeEdge(v->edge);
            continue;
        }
        std::size_t pos = 0;
        HE* after = nullptr;
        if (ref != nullptr) {
            const HubOrderKey<T> key = hubOrderKey<T>(ref, v);
            std::size_t lo = 0;
            std::size_t hi = S.size();
            // An upper-bound binary search gives pos, the first entry whose key exceeds v's.
            while (lo < hi) {
                const std::size_t mid = (lo + hi) / 2;
                if (key < hubOrderKey<T>(ref, S[mid]))
                    hi = mid;
                else
                    lo = mid + 1;
            }
            pos = lo;
            // The ring is cyclic: inserting past the last entry goes before S[0]. The place passed
            // to reattachEdge is the predecessor of the entry v must precede.
            after = s.predecessor(S[lo < S.size() ? lo : 0]);
        }
        const auto moved = s.reattachEdge(v, survivor, after);
        if (moved == s.edgesEnd())
            continue;
        HE* leaving = moved->second.halfEdges[0].vertex == survivor ? &moved->second.halfEdges[0]
                                                                    : &moved->second.halfEdges[1];
        // The moved edge's outgoing half is added to S unless it is already there. When the
        // survivor had no edges, it becomes the reference.
        if (std::find(S.begin(), S.end(), leaving) != S.end())
            continue;
        S.insert(S.begin() + std::ptrdiff_t(pos), leaving);
        if (ref == nullptr)
            ref = leaving;
    }
    s.removeVertex(victim);
    return survivor;
}

template <class T>
typename LoopsOnSurface<T>::LoopVertexIter joinEdgesAtPoint(
    LoopsOnSurface<T>& loops, typename LoopsOnSurface<T>::LoopEdgeIter a,
    typename LoopsOnSurface<T>::LoopEdgeIter b, const PointOnSurface<T>& point)
{
    const PointOnSurface<T> p = point;  // point may live in a vertex that merging removes
    auto placeOn = [&loops, &p](typename LoopsOnSurface<T>::LoopEdgeIter e) {
        if (p.isSamePoint(startPoint<T>(e)))
            return startOf<T>(e);
        if (p.isSamePoint(endPoint<T>(e)))
            return endOf<T>(e);
        // A point that is neither end splits the edge and yields the new vertex.
        return loops.splitEdge(e, p, 0xFFFFFFFFu);
    };
    const auto va = placeOn(a);
    if (va == loops.verticesEnd())
        return va;
    const auto vb = placeOn(b);
    // If b already passes through va, that vertex is the answer and no merge is needed.
    if (vb == loops.verticesEnd() || vb == va)
        return vb;
    return mergeLoopVertices(loops, va, vb);
}

template <class T>
typename LoopsOnSurface<T>::LoopVertexIter insertCrossing(LoopsOnSurface<T>& loops,
                                                          const EdgeCrossing<T>& c, T tol)
{
    if (c.kind == EdgeCrossing<T>::kCross) {
        const Vec3<T> x = c.point.position();
        const T d[4] = {norm(subtract(x, startPoint<T>(c.a).position())),
                        norm(subtract(x, endPoint<T>(c.a).position())),
                        norm(subtract(x, startPoint<T>(c.b).position())),
                        norm(subtract(x, endPoint<T>(c.b).position()))};
        // A new crossing closer than tol to an end is still inserted, but a warning with all four
        // distances is written.
        if (tol > d[0] || tol > d[1] || tol > d[2] || tol > d[3]) {
            std::ostringstream text;
            text.precision(16);
            text << "**WARNING: intersection point is dangerously close to segment end : \n"
                 << d[0] << ", " << d[1] << ", " << d[2] << ", " << d[3] << "\ntolerance : " << tol;
            writeTalliedLine(ConsoleStream::err, "intersection point dangerously close",
                             text.str());
        }
    }
    if (c.kind == EdgeCrossing<T>::kCross || c.kind == EdgeCrossing<T>::kTouch)
        return joinEdgesAtPoint(loops, c.a, c.b, c.point);
    if (c.kind != EdgeCrossing<T>::kOverlap)
        return loops.verticesEnd();

    // The overlap ends are ordered along the axis where a changes most, so the ordering is not
    // degenerate for a nearly axis-aligned edge.
    const Vec3<T> d = subtract(endPoint<T>(c.a).position(), startPoint<T>(c.a).position());
    int axis = 0;
    if (std::abs(d[1]) > std::abs(d[0]))
        axis = 1;
    if (std::abs(d[2]) > std::abs(d[axis]))
        axis = 2;
    std::array<typename LoopsOnSurface<T>::LoopVertexIter, 4> E = {startOf<T>(c.a), endOf<T>(c.a),
                                                                   startOf<T>(c.b), endOf<T>(c.b)};
    auto coord = [axis](typename LoopsOnSurface<T>::LoopVertexIter v) {
        return v->second.point.position()[axis];
    };
    // Bubble-sorts the four end vertices by that coordinate. E[1] and E[2] then bound the common
    // stretch. For example, a at 0 and 4 and b at 1 and 6 sort to 0, 1, 4, 6, giving a stretch
    // from 1 to 4.
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (std::size_t i = 0; i + 1 < E.size(); ++i)
            if (coord(E[i]) > coord(E[i + 1])) {
                std::swap(E[i], E[i + 1]);
                swapped = true;
            }
    }
    // The ids and E[2]'s point are kept because the first join can split or merge these vertices.
    // The vertices are looked up again by id afterwards.
    const unsigned id3 = E[2]->first;
    const unsigned id4 = E[3]->first;
    const PointOnSurface<T> p3 = E[2]->second.point;
    const auto S = joinEdgesAtPoint(loops, c.a, c.b, E[1]->second.point);
    const auto e3 = loops.findVertex(id3);
    const auto e4 = loops.findVertex(id4);
    if (S == loops.verticesEnd() || e3 == loops.verticesEnd() || e4 == loops.verticesEnd())
        return loops.verticesEnd();
    // After joining at E[1], the two edges leaving S toward the far ends carry the common stretch.
    // The first two in set order are joined at E[2]'s point.
    const LoopHalfEdgeSet<T> both =
        setUnion(halfEdgesBetween<T>(S, e3), halfEdgesBetween<T>(S, e4));
    if (both.size() < 2)
        return loops.verticesEnd();
    auto first = both.begin();
    const auto edge1 = (*first)->edge;
    const auto edge2 = (*std::next(first))->edge;
    const unsigned idS = S->first;
    const auto Tv = joinEdgesAtPoint(loops, edge1, edge2, p3);
    if (Tv == loops.verticesEnd())
        return Tv;
    // When S lies at E3's place as well, the second join may merge S away into T: the stretch
    // between them is gone with it and S is looked up again rather than read.
    const auto Snow = loops.findVertex(idS);
    if (Snow == loops.verticesEnd() || Snow == Tv)
        return loops.verticesEnd();
    // S and Tv are now linked by duplicate edges along the stretch, and the one with the larger id
    // is removed.
    const LoopHalfEdgeSet<T> parallel = halfEdgesBetween<T>(Snow, Tv);
    if (parallel.size() >= 2) {
        const auto p1 = (*parallel.begin())->edge;
        const auto p2 = (*std::next(parallel.begin()))->edge;
        loops.removeEdge(p1->first > p2->first ? p1 : p2);
    }
    // An overlap always returns end(), even when its joins succeed.
    return loops.verticesEnd();
}

template <class T>
void snapCloseVerticesOnEdges(LoopsOnSurface<T>& loops, T tol)
{
    using VIter = typename LoopsOnSurface<T>::LoopVertexIter;
    // Lists by base edge id: a vertex on a base vertex sits in several lists, and the list met
    // first decides where it goes, so the order follows the surface rather than the heap.
    std::map<unsigned, std::vector<VIter>> lists;
    // A vertex is listed under every base edge its point touches.
    for (auto v = loops.verticesBegin(); v != loops.verticesEnd(); ++v)
        for (const auto& e : v->second.point.touchedEdges())
            lists[e->first].push_back(v);
    for (auto& [edge, list] : lists)
        for (VIter l : list)
            for (VIter h : list) {
                if (l == h)
                    continue;
                PointOnSurface<T>& pl = l->second.point;
                PointOnSurface<T>& ph = h->second.point;
                if (!(tol > norm(subtract(pl.position(), ph.position()))))
                    continue;
                // Two distinct base vertices are never moved onto each other.
                if (pl.onVertex && ph.onVertex)
                    continue;
                if (pl.onVertex)
                    ph = pl;
                else if (ph.onVertex)
                    pl = ph;
                else
                    ph = pl;
            }
}

// Explicit instantiations of the struct and the free functions for double and float.
#define VM_EDGE_CROSSING(T)                                                                        \
    template struct EdgeCrossing<T>;                                                               \
    template Vec3<T> pointBaryInTriangle<T>(const PointOnSurface<T>&, Surface<T>::TriangleIter);   \
    template LoopsOnSurface<T>::LoopVertexIter mergeLoopVertices<T>(                               \
        LoopsOnSurface<T>&, LoopsOnSurface<T>::LoopVertexIter, LoopsOnSurface<T>::LoopVertexIter); \
    template LoopsOnSurface<T>::LoopVertexIter joinEdgesAtPoint<T>(                                \
        LoopsOnSurface<T>&, LoopsOnSurface<T>::LoopEdgeIter, LoopsOnSurface<T>::LoopEdgeIter,      \
        const PointOnSurface<T>&);                                                                 \
    template LoopsOnSurface<T>::LoopVertexIter insertCrossing<T>(LoopsOnSurface<T>&,               \
                                                                 const EdgeCrossing<T>&, T);       \
    template void snapCloseVerticesOnEdges<T>(LoopsOnSurface<T>&, T);
VM_EDGE_CROSSING(double)
VM_EDGE_CROSSING(float)
#undef VM_EDGE_CROSSING

}  // namespace Vorn
