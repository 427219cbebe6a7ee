// How an area gets its bounding loops and its interior: from a drawn curve, from the boundary of
// a set of whole triangles, or by flooding the base triangles inside the fragments' border.

#include <algorithm>
#include <deque>
#include <iostream>
#include <mutex>
#include <stack>
#include <stdexcept>

#include "area/AreaOnSurface.h"
#include "loops/LoopCleanup.h"
#include "loops/LoopGeometry.h"
#include "platform/Console.h"
#include "platform/Process.h"

namespace Vorn {

namespace {

// The half-edge before h in its face or boundary cycle: the twin of the outgoing half-edge
// that precedes h round h's origin.
template <class T>
HalfEdge<T>* previousInCycle(HalfEdge<T>* h)
{
    if (!h->isBoundary && h->next != nullptr && h->next->next != nullptr &&
        h->next->next->next == h)
        return h->next->next;
    HalfEdge<T>* x = h;
    while (x->twin->next != h) {
        x = x->twin->next;
        if (x == h || x == nullptr)
            return nullptr;
    }
    return x->twin;
}

// Calls f on every half-edge of the loop cycle from first; stops early when f returns false.
template <class T, class F>
void forEachInCycle(const LoopsOnSurface<T>& loops, LoopHalfEdgeRecord<T>* first, F f)
{
    LoopHalfEdgeRecord<T>* h = first;
    std::uint64_t steps = 0;
    const std::uint64_t limit = loops.walkLimit();
    do {
        if (!f(h))
            return;
        h = h->next;
    } while (h != first && h != nullptr && ++steps <= limit);
}

// Calls f on every half-edge of the boundary loop record b.
template <class T, class F>
void forEachOnBoundary(const Surface<T>& s, typename Surface<T>::TriangleIter b, F f)
{
    HalfEdge<T>* first = b->second.halfEdge;
    HalfEdge<T>* h = first;
    std::uint64_t steps = 0;
    const std::uint64_t limit = 2 * s.numEdges() + 2;
    do {
        f(h);
        h = h->next;
    } while (h != first && h != nullptr && ++steps <= limit);
}

// Whether loop half-edge h lies on a base border edge between two base vertices, its origin
// having exactly two edges.
template <class T>
bool onBaseBorder(LoopHalfEdgeRecord<T>* h)
{
    const auto v = h->vertex;
    if (v->second.outgoing == nullptr || ringSize<T>(v) != 2)
        return false;
    if (!loopEdgeOnBaseEdge<T>(h))
        return false;
    const PointOnSurface<T>& a = v->second.point;
    const PointOnSurface<T>& b = h->twin->vertex->second.point;
    if (!a.onVertex || !b.onVertex || a.vertex == b.vertex)
        return false;
    const EdgeSet<T> common = setIntersection(a.touchedEdges(), b.touchedEdges());
    if (common.empty())
        return false;
    const auto& e = (*common.begin())->second;
    return e.halfEdges[0].isBoundary || e.halfEdges[1].isBoundary;
}

}  // namespace

template <class T>
void AreaOnSurface<T>::chooseBoundingLoop()
{
    boundingLoops_.clear();
    if (loops_.vertexCount() == 0)
        return;
    LoopIter best = loops_.loopsEnd();
    std::int64_t bestCount = -1;
    for (auto L = loops_.loopsBegin(); L != loops_.loopsEnd(); ++L) {
        std::int64_t count = 0;
        if (L->second.first != nullptr)
            forEachInCycle<T>(loops_, L->second.first, [&count](LoopHalfEdgeRecord<T>* h) {
                count += h == &h->edge->second.halfEdges[0] ? 1 : 0;
                return true;
            });
        if (count > bestCount) {
            best = L;
            bestCount = count;
        }
    }
    if (best != loops_.loopsEnd())
        boundingLoops_.insert(best);
}

template <class T>
void AreaOnSurface<T>::buildFromPoints(const std::vector<Point>& points)
{
    // New loop elements take ids above the base's, so that only elements on base elements carry
    // base ids.
    loops_.setNextVertexId(std::max(loops_.getNextVertexId(), base_->getNextVertexId()));
    loops_.setNextEdgeId(std::max(loops_.getNextEdgeId(), base_->getNextEdgeId()));
    std::vector<Point> curve = points;
    loops_.addPolyline(curve);
    loops_.removeIsolatedVertices();
    if (loops_.loopCount() == 0)
        return;
    tidyLoops(loops_, T(0));
    loops_.resolveCrossings(true, T(0));
    loops_.keepLongestSimpleLoop();
    if (loops_.edgeCount() != 0)
        adoptBaseIds(loops_);
    chooseBoundingLoop();
    orientEdgesLikeBase(*base_, loops_);
    // The pieces are built inside the guard: a piece that cannot be filled leaves the loops.
    try {
        rebuildFragments();
        fillInteriorFromFragments();
        rebuildBaseMapping();
    } catch (const std::logic_error& e) {
        writeConsoleLine(ConsoleStream::err,
                         consoleText("Uh oh - failed to build interior boundaries : ", e.what()));
    }
}

template <class T>
void AreaOnSurface<T>::loopsFromBoundaries(const S& region)
{
    for (auto b = region.bdrysBegin(); b != region.bdrysEnd(); ++b)
        forEachOnBoundary(region, b, [this](HalfEdge<T>* h) {
            const unsigned id = h->vertex->first;
            const VertexIter v = base_->findVertex(id);
            // A vertex the base lacks cannot be placed; its edges are left out with it.
            if (v == base_->vertsEnd() || loops_.hasVertex(id))
                return;
            typename Loops::LoopVertex lv;
            lv.point.setOnVertex(v);
            lv.mode = 0;
            loops_.addVertex(lv, id);
        });
    for (auto b = region.bdrysBegin(); b != region.bdrysEnd(); ++b)
        forEachOnBoundary(region, b, [this, &region](HalfEdge<T>* h) {
            addLoopEdgeForSurfaceEdge(region, loops_, h->edge);
        });
    for (auto L = loops_.loopsBegin(); L != loops_.loopsEnd(); ++L)
        boundingLoops_.insert(L);
    for (auto b = region.bdrysBegin(); b != region.bdrysEnd(); ++b) {
        const auto* h = loops_.halfEdgeById(int(S::halfEdgeId(b->second.halfEdge)));
        if (h != nullptr)
            boundingLoops_.erase(h->loop);
    }
    rebuildFragments();
}

template <class T>
void AreaOnSurface<T>::removeBorderLoops()
{
    std::set<typename Loops::LoopEdgeIter, RecordAddressLess> border;
    for (auto L = loops_.loopsBegin(); L != loops_.loopsEnd(); ++L) {
        if (L->second.first == nullptr)
            continue;
        bool all = true;
        forEachInCycle<T>(loops_, L->second.first, [&all](LoopHalfEdgeRecord<T>* h) {
            all = onBaseBorder<T>(h);
            return all;
        });
        if (!all)
            continue;
        forEachInCycle<T>(loops_, L->second.first, [&border](LoopHalfEdgeRecord<T>* h) {
            border.insert(h->edge);
            return true;
        });
        boundingLoops_.erase(L);
    }
    for (const auto& e : border) {
        const auto a = e->second.halfEdges[0].vertex;
        const auto b = e->second.halfEdges[1].vertex;
        loops_.removeEdge(e);
        if (a->second.outgoing == nullptr)
            loops_.removeVertex(a);
        if (b->second.outgoing == nullptr)
            loops_.removeVertex(b);
    }
    if (!border.empty())
        rebuildFragments();
}

template <class T>
const typename AreaOnSurface<T>::LoopSet& AreaOnSurface<T>::getBoundingLoops()
{
    if (!boundingLoops_.empty())
        return boundingLoops_;
    S region;
    base_->copyTriangles(interior_, region, false, false);
    const S& pieces = fragments_.surface();
    TriangleSet<T> all;
    for (auto t = pieces.trisBegin(); t != pieces.trisEnd(); ++t)
        all.insert(t);
    pieces.copyTriangles(all, region, false, false);
    loopsFromBoundaries(region);
    return boundingLoops_;
}

template <class T>
void floodFillTriangles(const HalfEdgeSet<T>& barrier, const TriangleSet<T>& seeds,
                        TriangleSet<T>& out)
{
    using TriangleIter = typename Surface<T>::TriangleIter;
    out.clear();
    std::stack<TriangleIter, std::deque<TriangleIter>> work;
    for (const TriangleIter& s : seeds) {
        out.insert(s);
        work.push(s);
    }
    auto reach = [&out, &work](HalfEdge<T>* h) {
        if (!h->isBoundary && out.insert(h->face).second)
            work.push(h->face);
    };
    while (!work.empty()) {
        const TriangleIter t = work.top();
        work.pop();
        HalfEdge<T>* h0 = t->second.halfEdge;
        for (int side = 0; side < 3 && h0 != nullptr; ++side, h0 = h0->next) {
            // Round h0's origin one way: leaving h's face across h's edge.
            for (HalfEdge<T>* h = h0;;) {
                reach(h);
                if (barrier.count(h) != 0)
                    break;
                h = h->twin->next;
                if (h == h0 || h == nullptr)
                    break;
            }
            // And the other way: leaving h's face across the edge of the half-edge before h.
            for (HalfEdge<T>* h = h0;;) {
                reach(h);
                HalfEdge<T>* p = previousInCycle(h);
                if (p == nullptr || barrier.count(p) != 0)
                    break;
                h = p->twin;
                if (h == h0)
                    break;
            }
        }
    }
}

template <class T>
void fillInteriorFromBarrier(const HalfEdgeSet<T>& barrier, TriangleSet<T>& interior)
{
    TriangleSet<T> seeds;
    for (HalfEdge<T>* h : barrier)
        if (!h->isBoundary)
            seeds.insert(h->face);
    floodFillTriangles(barrier, seeds, interior);
}

#define VM_AREA_BOUNDARIES(T)                                                         \
    template void AreaOnSurface<T>::chooseBoundingLoop();                             \
    template void AreaOnSurface<T>::buildFromPoints(const std::vector<Point>&);       \
    template void AreaOnSurface<T>::loopsFromBoundaries(const S&);                    \
    template void AreaOnSurface<T>::removeBorderLoops();                              \
    template const AreaOnSurface<T>::LoopSet& AreaOnSurface<T>::getBoundingLoops();   \
    template void floodFillTriangles<T>(const HalfEdgeSet<T>&, const TriangleSet<T>&, \
                                        TriangleSet<T>&);                             \
    template void fillInteriorFromBarrier<T>(const HalfEdgeSet<T>&, TriangleSet<T>&);
VM_AREA_BOUNDARIES(double)
VM_AREA_BOUNDARIES(float)

}  // namespace Vorn
