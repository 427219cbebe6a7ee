// Where the pieces lie on the base: the one base triangle holding a region (with its plane frame)
// and the base edge under a fragment edge.

#include "area/fragments/TriangleFiller.h"

#include <algorithm>

#include <boost/container/small_vector.hpp>

#include "area/fragments/CycleQueries.h"
#include "platform/Prefetch.h"

namespace Vorn {

namespace {

// Whether t is in p.touchedTriangles().
template <class T>
bool touchesTriangle(const PointOnSurface<T>& p, typename Surface<T>::TriangleIter t)
{
    if (!p.inTriangle)
        return false;
    if (p.onVertex)
        return walkFan<T>(p.vertex->second.halfEdge,
                          [&t](HalfEdge<T>* h) { return !h->isBoundary && h->face == t; });
    if (p.onEdge)
        return (!p.halfEdge->isBoundary && p.halfEdge->face == t) ||
               (!p.halfEdge->twin->isBoundary && p.halfEdge->twin->face == t);
    return p.triangle == t;
}

// Whether v is one of t's three corners.
template <class T>
bool isCornerOf(typename Surface<T>::VertexIter v, typename Surface<T>::TriangleIter t)
{
    const HalfEdge<T>* h = t->second.halfEdge;
    return h->vertex == v || h->next->vertex == v || h->next->next->vertex == v;
}

template <class T>
using FanEdges = boost::container::small_vector<typename Surface<T>::EdgeIter, 8>;

// The edges around a base vertex (its touchedEdges), each once.
template <class T>
void fanEdges(typename Surface<T>::VertexIter v, FanEdges<T>& out)
{
    out.clear();
    walkFan<T>(v->second.halfEdge, [&out](HalfEdge<T>* h) {
        if (std::find(out.begin(), out.end(), h->edge) == out.end())
            out.push_back(h->edge);
        return false;
    });
}

// The point of the loop vertex id in graph through its table (which cannot hold the all-ones id).
template <class T>
const PointOnSurface<T>* pointById(const LoopsOnSurface<T>& graph, const PointsById<T>& table,
                                   unsigned id)
{
    if (id == ~0u) {
        const auto v = graph.findVertex(id);
        return v == graph.verticesEnd() ? nullptr : &v->second.point;
    }
    return table.find(id);
}

// Keeps p in cycle (false for a missing point or one off the base), and the first point off the
// base vertices in few.
template <class T, class List>
bool takePoint(const PointOnSurface<T>* p, List& cycle, const PointOnSurface<T>*& few)
{
    if (p == nullptr || !p->inTriangle)
        return false;
    cycle.push_back(p);
    if (few == nullptr && !p->onVertex)
        few = p;
    return true;
}

}  // namespace

// The base triangle of every region, and its plane frame.
template <class T>
void TriangleFiller<T>::assignBaseTriangles()
{
    const bool nesting = !holeStarts.empty();
    regionBaseKept = true;
    regionBase.reserve(regionList.size());
    frameIndex.reserve(regionList.size());
    // At most one frame a region: reserved, so the pointers to them stay.
    frameList.reserve(regionList.size());
    regionFrame.assign(regionList.size(), nullptr);
    walkRegionCycles();
    findCyclePoints();
    const std::size_t count = regionList.size();
    for (std::size_t r = 0; r < count; ++r) {
        // The next regions' points and the base records they name asked for while this one is
        // worked on.
        if (r + 3 < count)
            prefetchRegion(r + 3, 1);
        if (r + 1 < count)
            prefetchRegion(r + 1, 2);
        HE* const Q = regionList[r];
        const CycleSpan& walked = cycleSpans[r];
        bool oneFace = walked.sameFace;
        const TriangleIter t =
            walked.closed ? pointsBaseTriangle(Q, &cyclePoints[walked.begin], walked.size, oneFace)
                          : regionBaseTriangle(Q, oneFace);
        regionBase.push_back(t);
        regionBaseKept =
            regionBaseKept && oneFace && Q->face != S::nullFace && Q->face != fragments->bdrysEnd();
        if (t == S::nullFace || t == base->trisEnd())
            continue;
        // The frame now, while the triangle's records are fresh from the search.
        std::size_t k = t->first == ~0u ? allOnesFrame : frameIndex.find(t->first);
        if (k == kNoIndex) {
            k = frameList.size();
            if (t->first == ~0u)
                allOnesFrame = k;
            else
                frameIndex.set(t->first, k);
            frameList.push_back(planeFrameOf(t));
        }
        regionFrame[regionBase.size() - 1] = &frameList[k];
        if (!nesting)
            continue;
        regionsByTriangle.push_back({t->first, t, Q, regionBase.size() - 1});
    }
    if (!nesting)
        return;
    // Grouped by triangle; each group keeps region order.
    std::stable_sort(regionsByTriangle.begin(), regionsByTriangle.end(),
                     [](const RegionEntry& a, const RegionEntry& b) { return a.id < b.id; });
    for (const RegionEntry& r : regionsByTriangle) {
        if (holeStarts.count(r.start) == 0)
            continue;
        if (holesByTriangle.empty() || holesByTriangle.back().id != r.id)
            holesByTriangle.push_back({r.id, r.triangle, {}});
        holesByTriangle.back().holes.insert(r.start);
    }
    makeTriangleOf();
}

// The base triangle of every region and of its triangle's outline (the half-edge with the id of
// the triangle's first half-edge). Only the nesting and merging read it: without holes it is made
// when a query first asks.
template <class T>
void TriangleFiller<T>::makeTriangleOf() const
{
    if (triangleOfMade)
        return;
    triangleOfMade = true;
    std::size_t i = 0;
    for (HE* Q : regionList) {
        const TriangleIter t = regionBase[i++];
        triangleOf.emplace(Q, t);
        if (t == S::nullFace || t == base->trisEnd()) {
            triangleOf[Q] = S::nullFace;
            continue;
        }
        if (HE* O = findMatchingHalfEdge(t))
            triangleOf.emplace(O, t);
    }
}

template <class T>
typename TriangleFiller<T>::TriangleIter TriangleFiller<T>::triangleOfStart(HE* h) const
{
    makeTriangleOf();
    const auto it = triangleOf.find(h);
    return it == triangleOf.end() ? S::nullFace : it->second;
}

template <class T>
const PointOnSurface<T>* TriangleFiller<T>::overlayPoint(unsigned id) const
{
    return pointById(*overlay, points, id);
}

template <class T>
typename TriangleFiller<T>::TriangleIter TriangleFiller<T>::regionBaseTriangle(const HE* h) const
{
    bool oneFace = true;
    return regionBaseTriangle(h, oneFace);
}

template <class T>
typename TriangleFiller<T>::TriangleIter TriangleFiller<T>::regionBaseTriangle(const HE* h,
                                                                               bool& oneFace) const
{
    oneFace = true;
    boost::container::small_vector<unsigned, 16> ids;
    bool sameFace = true;
    const std::uint64_t bound = 2 * fragments->numEdges() + 2;
    const HE* q = h;
    do {
        ids.push_back(q->vertex->first);
        sameFace = sameFace && q->face == h->face;
        q = q->next;
    } while (q != h && q != nullptr && ids.size() <= bound);
    if (q == h) {
        oneFace = sameFace;
        return cycleBaseTriangle(h, ids.data(), ids.size(), oneFace);
    }
    // A walk that did not come back (a broken cycle) goes on point by point.
    const PointOnSurface<T>* few = nullptr;
    PointList cycle;
    for (const unsigned id : ids)
        if (!takePoint(overlayPoint(id), cycle, few)) {
            oneFace = false;
            return S::nullFace;
        }
    for (; q != h; q = q->next) {
        if (!takePoint(overlayPoint(q->vertex->first), cycle, few)) {
            oneFace = false;
            return S::nullFace;
        }
        sameFace = sameFace && q->face == h->face;
    }
    oneFace = sameFace;
    return commonTriangle(cycle, few, h);
}

template <class T>
typename TriangleFiller<T>::TriangleIter TriangleFiller<T>::cycleBaseTriangle(const HE* h,
                                                                              const unsigned* ids,
                                                                              std::size_t count,
                                                                              bool& oneFace) const
{
    // The slots and points fetched together, so that the look-ups overlap instead of waiting one
    // by one; the points are then read in cycle order.
    for (std::size_t i = 0; i < count; ++i)
        points.prefetch(ids[i]);
    PointList found;
    for (std::size_t i = 0; i < count; ++i) {
        found.push_back(overlayPoint(ids[i]));
        prefetchMemory(found.back());
    }
    return pointsBaseTriangle(h, found.data(), count, oneFace);
}

template <class T>
typename TriangleFiller<T>::TriangleIter TriangleFiller<T>::pointsBaseTriangle(
    const HE* h, const PointOnSurface<T>* const* found, std::size_t count, bool& oneFace) const
{
    const PointOnSurface<T>* few = nullptr;
    PointList cycle;
    for (std::size_t i = 0; i < count; ++i)
        if (!takePoint(found[i], cycle, few)) {
            oneFace = false;
            return S::nullFace;
        }
    return commonTriangle(cycle, few, h);
}

template <class T>
typename TriangleFiller<T>::TriangleIter TriangleFiller<T>::commonTriangle(
    PointList& cycle, const PointOnSurface<T>* few, const HE* h) const
{
    // The candidates are the one or two triangles of a point off the base vertices; a cycle
    // through base vertices only takes the sets.
    if (few == nullptr)
        return baseTriangleOfCycle(*base, *overlay, h);
    TriangleIter candidate[2];
    int count = 0;
    if (few->onEdge) {
        for (const HE* side : {few->halfEdge, few->halfEdge->twin})
            if (!side->isBoundary && (count == 0 || candidate[0] != side->face))
                candidate[count++] = side->face;
    } else {
        candidate[count++] = few->triangle;
    }
    TriangleIter holder = S::nullFace;
    int holding = 0;
    // Points inside an edge or triangle first: they answer without walking a fan, and the order
    // does not change whether all touch.
    std::partition(cycle.begin(), cycle.end(), [](const auto* p) { return !p->onVertex; });
    for (int k = 0; k < count; ++k) {
        const bool all = std::all_of(cycle.begin(), cycle.end(), [&](const auto* p) {
            // The candidates are cut triangles (those of a loop point off the base vertices).
            if (p->onVertex && cornersOfCutTriangles)
                return isCornerOf<T>(p->vertex, candidate[k]);
            return touchesTriangle(*p, candidate[k]);
        });
        if (all) {
            holder = candidate[k];
            ++holding;
        }
    }
    if (holding != 1)
        return S::nullFace;
    return pointsOnBase ? holder : base->findTriangle(holder->first);
}

template <class T>
typename TriangleFiller<T>::EdgeIter TriangleFiller<T>::baseEdgeOfFragmentEdge(EdgeIter e) const
{
    return baseEdgeUnder(e, false);
}

template <class T>
typename TriangleFiller<T>::EdgeIter TriangleFiller<T>::baseEdgeUnder(EdgeIter e,
                                                                      bool openOnly) const
{
    // Each end is a loop point or a base vertex; the one edge both touch, without the sets.
    const PointOnSurface<T>* loopEnd[2] = {nullptr, nullptr};
    typename S::VertexIter baseEnd[2];
    for (int k = 0; k < 2; ++k) {
        const unsigned id = e->second.halfEdges[k].vertex->first;
        if (!loopPointsMade) {
            loopPoints.fill(*loops);
            loopPointsMade = true;
        }
        if (const PointOnSurface<T>* lp = pointById(*loops, loopPoints, id)) {
            loopEnd[k] = lp;
            if (!loopEnd[k]->onEdge)
                return base->edgesEnd();
            if (loopEnd[k]->onVertex)
                baseEnd[k] = loopEnd[k]->vertex;
            // Inside a base edge: that edge or none is the answer.
            else if (openOnly && !onOpenBaseEdge(loopEnd[k]->halfEdge->edge))
                return base->edgesEnd();
            continue;
        }
        const PointOnSurface<T>* corner = pointsOnBase ? overlayPoint(id) : nullptr;
        baseEnd[k] = corner != nullptr && corner->onVertex && corner->vertex->first == id
                         ? corner->vertex
                         : base->findVertex(id);
        if (baseEnd[k] == base->vertsEnd() || baseEnd[k]->second.halfEdge == nullptr)
            return base->edgesEnd();
    }
    const auto onVertex = [&](int k) { return loopEnd[k] == nullptr || loopEnd[k]->onVertex; };
    if (!onVertex(0) || !onVertex(1)) {
        // One end lies inside a base edge: that edge, if the other end touches it.
        const int k = onVertex(0) ? 1 : 0;
        const EdgeIter edge = loopEnd[k]->halfEdge->edge;
        const bool shared = onVertex(1 - k)
                                ? walkFan<T>(baseEnd[1 - k]->second.halfEdge,
                                             [&edge](HalfEdge<T>* h) { return h->edge == edge; })
                                : loopEnd[1 - k]->halfEdge->edge == edge;
        return shared ? edge : base->edgesEnd();
    }
    FanEdges<T> around[2];
    fanEdges<T>(baseEnd[0], around[0]);
    fanEdges<T>(baseEnd[1], around[1]);
    EdgeIter common = base->edgesEnd();
    int count = 0;
    for (const EdgeIter& x : around[0])
        if (std::find(around[1].begin(), around[1].end(), x) != around[1].end()) {
            common = x;
            ++count;
        }
    return count == 1 ? common : base->edgesEnd();
}

template class TriangleFiller<double>;
template class TriangleFiller<float>;

}  // namespace Vorn
