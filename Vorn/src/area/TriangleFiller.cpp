#include "area/TriangleFiller.h"

#include <algorithm>
#include <deque>
#include <iostream>
#include <limits>
#include <mutex>
#include <stdexcept>

#include <boost/container/small_vector.hpp>

#include "area/CycleQueries.h"
#include "geom/Planar2D.h"
#include "loops/LoopCleanup.h"
#include "platform/Console.h"
#include "platform/Prefetch.h"
#include "platform/Process.h"

namespace Vorn {

namespace {

template <class T>
HalfEdge<T>* stepsAlong(HalfEdge<T>* h, std::uint32_t steps)
{
    for (std::uint32_t k = 0; k < steps; ++k)
        h = h->next;
    return h;
}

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

// Whether a loop vertex at the other end of one of the half-edges of start's ring lies on a base
// edge.
template <class T>
bool besideBaseEdge(const LoopHalfEdgeRecord<T>* start)
{
    const LoopHalfEdgeRecord<T>* r = start;
    for (std::uint64_t steps = 0; r != nullptr && steps < (std::uint64_t(1) << 32); ++steps) {
        if (r->twin->vertex->second.point.onEdge)
            return true;
        r = r->twin->next;
        if (r == start)
            break;
    }
    return false;
}

// Whether a loop vertex on a base edge is reached from v along loop edges within a few vertices
// (false when it is not, or not soon).
template <class T>
bool reachesBaseEdge(const LoopVertexRecord<T>* v)
{
    boost::container::small_vector<const LoopVertexRecord<T>*, 32> seen{v};
    for (std::size_t k = 0; k < seen.size(); ++k) {
        const LoopHalfEdgeRecord<T>* const start = seen[k]->outgoing;
        const LoopHalfEdgeRecord<T>* r = start;
        for (std::size_t steps = 0; r != nullptr && steps < 64; ++steps) {
            const LoopVertexRecord<T>* w = &r->twin->vertex->second;
            if (w->point.onEdge)
                return true;
            if (std::find(seen.begin(), seen.end(), w) == seen.end()) {
                if (seen.size() == 32)
                    return false;
                seen.push_back(w);
            }
            r = r->twin->next;
            if (r == start)
                break;
        }
    }
    return false;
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

}  // namespace

template <class T>
PlaneFrame<T> TriangleFiller<T>::planeFrameOf(TriangleIter t)
{
    PlaneFrame<T> f;
    const Triangle<T>& tri = t->second;
    const Vec3<T> c0 = vertexPosition<T>(tri.halfEdge(0)->vertex);
    const Vec3<T> c1 = vertexPosition<T>(tri.halfEdge(1)->vertex);
    const Vec3<T> c2 = vertexPosition<T>(tri.halfEdge(2)->vertex);
    const Vec3<T> raw = cross(subtract(c1, c0), subtract(c2, c1));
    f.normal = scale(raw, T(1) / raw.norm());
    f.offset = dot(c0, f.normal);
    const auto m = orthonormalFrame(f.normal);
    for (int i = 0; i < 9; ++i)
        f.frame[i] = m[i];
    return f;
}

template <class T>
TriangleFiller<T>::TriangleFiller(const S& baseSurface, S& fragmentSurface, const Loops& areaLoops,
                                  const std::vector<LoopIter>& bounding, Loops& overlayLoops)
    : TriangleFiller(baseSurface, fragmentSurface, areaLoops, bounding, overlayLoops,
                     EdgeGraphHandOver<T>{})
{}

template <class T>
TriangleFiller<T>::TriangleFiller(const S& baseSurface, S& fragmentSurface, const Loops& areaLoops,
                                  const std::vector<LoopIter>& bounding, Loops& overlayLoops,
                                  const EdgeGraphHandOver<T>& handOver)
    : base(&baseSurface),
      fragments(&fragmentSurface),
      loops(&areaLoops),
      boundingLoops(&bounding),
      overlay(&overlayLoops)
{
    points.fill(*overlay);
    const PointOnSurface<T>* sample = nullptr;
    for (auto v = overlay->verticesBegin(); v != overlay->verticesEnd() && sample == nullptr; ++v)
        if (v->second.point.inTriangle && !v->second.point.onVertex)
            sample = &v->second.point;
    // Points drawn on base itself name its triangles and vertices: no look-up by id then.
    pointsOnBase =
        sample != nullptr && base->findTriangle(sample->triangle->first) == sample->triangle;
    cornersOfCutTriangles = handOver.made && handOver.cornerFansHoldCopied && pointsOnBase;
    findRegions();
    assignBaseTriangles();
    projectRegions();
    buildNestingTree();
    regionsByTriangle.clear();
}

// Regions: the fragment cycles to the left of the bounding loops' half-edges; those left of a
// loop enclosed by another are holes.
template <class T>
void TriangleFiller<T>::findRegions()
{
    const typename Loops::LoopSet enclosed = islandLoops(*loops);
    // Only membership is asked: a hash of the loops' edge ids instead of a tree search each.
    loopEdgeIds.reserve(loops->edgeCount());
    for (auto e = loops->edgesBegin(); e != loops->edgesEnd(); ++e)
        if (e->first != ~0u)
            loopEdgeIds.set(e->first, 0);
    Found found;
    // About one region a loop edge or fewer: a table that stays small enough to keep cached
    // (it grows if needed).
    found.faces.reserve(loops->edgeCount() / 2 + 16);
    for (const LoopIter& L : *boundingLoops) {
        const bool hole = enclosed.count(L) != 0;
        LoopHalfEdgeRecord<T>* first = L->second.first;
        LoopHalfEdgeRecord<T>* P = first;
        std::uint64_t steps = 0;
        HE* previous = nullptr;
        do {
            LoopHalfEdgeRecord<T>* const cur = P;
            P = P->next;
            previous = findRegionsBeside(cur, hole, previous, found);
        } while (P != first && P != nullptr && ++steps <= loops->walkLimit());
    }
    // Every region found is new (its face was not seen), so the sets take them in id order. The
    // loops' edge ids mostly rise along the loops: often two runs in order, merged.
    const auto keep = [](std::vector<std::pair<std::uint64_t, HE*>>& from, HalfEdgeSet* into) {
        const auto run = std::is_sorted_until(from.begin(), from.end());
        if (run != from.end() && std::is_sorted(run, from.end()))
            std::inplace_merge(from.begin(), run, from.end());
        else if (run != from.end())
            std::sort(from.begin(), from.end());
        if (into != nullptr)
            for (const auto& [key, q] : from)
                into->emplace_hint(into->end(), q);
    };
    // The set of regions is made when first asked for; the analysis and the fill read the list.
    keep(found.regions, nullptr);
    keep(found.holes, &holeStarts);
    regionList.reserve(found.regions.size());
    for (const auto& [key, q] : found.regions)
        regionList.push_back(q);
}

template <class T>
const typename TriangleFiller<T>::HalfEdgeSet& TriangleFiller<T>::regions() const
{
    if (regionStarts.size() != regionList.size())
        for (HE* q : regionList)
            regionStarts.emplace_hint(regionStarts.end(), q);
    return regionStarts;
}

template <class T>
bool TriangleFiller<T>::isLoopEdgeId(unsigned id) const
{
    if (id == ~0u)
        return loops->findEdge(id) != loops->edgesEnd();
    return loopEdgeIds.find(id) != kNoIndex;
}

// The fragment edge with id: looked for first among the edges leaving the end of the fragment
// half-edge before it along the loop (the same edge, as ids are unique), else by id.
template <class T>
typename TriangleFiller<T>::EdgeIter TriangleFiller<T>::fragmentEdgeAfter(HE* previous,
                                                                          unsigned id) const
{
    if (previous != nullptr) {
        HE* const start = previous->twin;
        HE* y = start;
        for (std::uint64_t steps = 0; steps < kFanWalkLimit; ++steps) {
            if (y->edge->first == id)
                return y->edge;
            y = y->twin->next;
            if (y == nullptr || y == start)
                break;
        }
    }
    return fragments->findEdge(id);
}

// The region to the left of one loop half-edge, and those that touch the loop only at its
// origin where that lies on a base edge.
template <class T>
typename TriangleFiller<T>::HE* TriangleFiller<T>::findRegionsBeside(
    typename Loops::LoopHalfEdge* cur, bool hole, HE* previous, Found& found)
{
    const auto& from = cur->vertex->second.point;
    // Along a whole base edge, or along one with nothing beyond it: no region here.
    // (runsAlongBaseEdge asks loopEdgeOnBaseEdge first: asked once here.)
    if (loopEdgeOnBaseEdge<T>(cur) &&
        (runsAlongBaseEdge<T>(cur) || onOpenBaseEdge(loopEdgeBaseEdge<T>(cur))))
        return nullptr;
    const EdgeIter fe = fragmentEdgeAfter(previous, cur->edge->first);
    if (fe == fragments->edgesEnd())
        return nullptr;
    HE* Q = fe->second.halfEdges[0].vertex->first == cur->vertex->first ? &fe->second.halfEdges[0]
                                                                        : &fe->second.halfEdges[1];
    addRegion(Q, hole, found);
    if (!from.onEdge || from.onVertex)
        return Q;
    // Q's origin is this loop point: inside a base edge off the border, no edge round it lies on
    // an open base edge (baseEdgeUnder gives none as soon as it reads this end).
    const bool passOpen =
        Q->vertex->first != cur->vertex->first || onOpenBaseEdge(from.halfEdge->edge);
    findRegionsTouchingAt(Q, hole, passOpen, found);
    return Q;
}

// The loop meets a base edge at Q's origin: the regions round that vertex up to the next loop
// edge (passing open base edges, when there can be any) touch the loop only there.
template <class T>
void TriangleFiller<T>::findRegionsTouchingAt(HE* Q, bool hole, bool passOpen, Found& found)
{
    HE* const start = Q;
    for (std::uint64_t turn = 0; turn <= fragments->numEdges(); ++turn) {
        HE* before = cyclePredecessor(Q);
        if (before == nullptr)
            break;
        Q = before->twin;
        while (passOpen && Q != start && onOpenBaseEdge(baseEdgeUnder(Q->edge, true))) {
            before = cyclePredecessor(Q);
            if (before == nullptr)
                break;
            Q = before->twin;
        }
        if (Q == start || isLoopEdgeId(Q->edge->first))
            break;
        addRegion(Q, hole, found);
    }
}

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
    frameTriangles.reserve(regionList.size());
    regionFrame.assign(regionList.size(), nullptr);
    std::size_t allOnesFrame = kNoIndex;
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
            frameTriangles.push_back(t);
        }
        regionFrame[regionBase.size() - 1] = &frameList[k];
        if (!nesting)
            continue;
        regionsByTriangle.push_back({t->first, t, Q, regionBase.size() - 1});
        if (holeStarts.count(Q) != 0)
            holesByTriangle[t].insert(Q);
    }
    if (!nesting)
        return;
    // Grouped by triangle; each group keeps region order.
    std::stable_sort(regionsByTriangle.begin(), regionsByTriangle.end(),
                     [](const RegionEntry& a, const RegionEntry& b) { return a.id < b.id; });
    makeTriangleOf();
}

template <class T>
void TriangleFiller<T>::walkRegionCycles()
{
    const std::uint64_t bound = 2 * fragments->numEdges() + 2;
    const std::size_t count = regionList.size();
    cycleSpans.assign(count, CycleSpan{});
    cycleHalf.clear();
    cycleIds.clear();
    cycleAt.clear();
    cycleHalf.reserve(5 * count);
    cycleIds.reserve(5 * count);
    cycleAt.reserve(5 * count);
    using VertexIter = typename S::VertexIter;
    // One walk: the half-edge read next (asked for a round before), the vertices met (their
    // records asked for as met, read when the walk ends) and the vertex the previous half-edge
    // ends at.
    struct Lane {
        std::size_t region = 0;
        HE* start = nullptr;
        HE* q = nullptr;
        VertexIter twinEnd{};
        bool sameFace = true;
        bool joined = true;
        boost::container::small_vector<HE*, 16> half;
        boost::container::small_vector<VertexIter, 16> vertex;
    };
    constexpr std::size_t kLanes = 8;
    Lane lanes[kLanes];
    std::size_t nextRegion = 0;
    std::size_t live = 0;
    const auto begin = [&](Lane& lane) {
        if (nextRegion == count) {
            lane.q = nullptr;
            return;
        }
        lane.region = nextRegion;
        lane.start = lane.q = regionList[nextRegion++];
        lane.sameFace = lane.joined = true;
        lane.half.clear();
        lane.vertex.clear();
        prefetchMemory(lane.q);
        ++live;
    };
    const auto end = [&](Lane& lane, bool closed) {
        CycleSpan& span = cycleSpans[lane.region];
        span.begin = cycleHalf.size();
        span.size = std::uint32_t(lane.half.size());
        span.closed = closed;
        span.sameFace = lane.sameFace;
        span.joined = lane.joined;
        for (std::size_t i = 0; i < lane.half.size(); ++i) {
            cycleHalf.push_back(lane.half[i]);
            cycleIds.push_back(lane.vertex[i]->first);
            cycleAt.push_back(vertexPosition<T>(lane.vertex[i]));
        }
        --live;
        begin(lane);
    };
    for (Lane& lane : lanes)
        begin(lane);
    while (live > 0) {
        for (Lane& lane : lanes) {
            HE* const q = lane.q;
            if (q == nullptr)
                continue;
            const VertexIter v = q->vertex;
            prefetchMemory(&*v);
            // As the orientation check reads the cycle: each half-edge ends where the next starts.
            if (!lane.half.empty())
                lane.joined = lane.joined && lane.twinEnd == v;
            lane.half.push_back(q);
            lane.vertex.push_back(v);
            lane.sameFace = lane.sameFace && q->face == lane.start->face;
            lane.twinEnd = q->twin->vertex;
            HE* const next = q->next;
            lane.q = next;
            if (next == lane.start || next == nullptr || lane.half.size() > bound) {
                if (next == lane.start)
                    lane.joined = lane.joined && lane.twinEnd == lane.start->vertex;
                end(lane, next == lane.start);
            } else {
                prefetchMemory(next);
            }
        }
    }
}

// Every walked cycle's points, looked up in one pass over their ids with the table's slots asked
// for some ids ahead: the look-ups' misses overlap.
template <class T>
void TriangleFiller<T>::findCyclePoints()
{
    constexpr std::size_t kSlotsAhead = 16;
    const std::size_t n = cycleIds.size();
    cyclePoints.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kSlotsAhead < n)
            points.prefetch(cycleIds[i + kSlotsAhead]);
        cyclePoints[i] = overlayPoint(cycleIds[i]);
    }
}

template <class T>
void TriangleFiller<T>::prefetchRegion(std::size_t r, int stage) const
{
    const CycleSpan& span = cycleSpans[r];
    if (!span.closed)
        return;
    for (std::size_t i = span.begin; i < span.begin + span.size; ++i) {
        const PointOnSurface<T>* p = cyclePoints[i];
        if (p == nullptr)
            continue;
        if (stage == 1) {
            prefetchMemory(p);
        } else if (p->inTriangle) {
            // What touchesTriangle reads first.
            if (p->onVertex)
                prefetchMemory(&p->vertex->second);
            else if (p->onEdge)
                prefetchMemory(p->halfEdge);
        }
    }
}

template <class T>
const std::map<typename TriangleFiller<T>::TriangleIter, PlaneFrame<T>,
               typename TriangleFiller<T>::TriangleLess>&
TriangleFiller<T>::framesByTriangle() const
{
    if (!framesMade) {
        framesMade = true;
        for (std::size_t k = 0; k < frameList.size(); ++k)
            frames.emplace(frameTriangles[k], frameList[k]);
    }
    return frames;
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

// For the nesting: each cut triangle's outline and regions projected into its plane.
template <class T>
void TriangleFiller<T>::projectRegions()
{
    for (std::size_t i = 0; i < regionsByTriangle.size(); ++i) {
        const TriangleIter t = regionsByTriangle[i].triangle;
        HE* const q = regionsByTriangle[i].start;
        const PlaneFrame<T>& f = *regionFrame[regionsByTriangle[i].region];
        if (i == 0 || regionsByTriangle[i - 1].triangle != t) {
            if (HE* outline = fragments->halfEdgeById(S::halfEdgeId(t->second.halfEdge)))
                polygons.emplace(outline, projectLoop2D(outline, f));
        }
        polygons.emplace(q, projectLoop2D(q, f));
    }
}

template <class T>
void TriangleFiller<T>::addRegion(HE* q, bool hole, Found& found)
{
    const void* face = q->face == S::nullFace || q->face == fragments->bdrysEnd()
                           ? static_cast<const void*>(q)
                           : static_cast<const void*>(&q->face->second);
    const auto key = std::uint64_t(reinterpret_cast<std::uintptr_t>(face));
    // Loop edges one after another mostly border the same region.
    if (key == found.lastFace || found.faces.find(key) != kNoIndex)
        return;
    found.lastFace = key;
    found.faces.set(key, 0);
    // HalfEdgeLess as one number: edge id, then side.
    const std::uint64_t order =
        2 * std::uint64_t(q->edge->first) + (q == &q->edge->second.halfEdges[0] ? 0 : 1);
    found.regions.emplace_back(order, q);
    if (hole)
        found.holes.emplace_back(order, q);
}

template <class T>
bool TriangleFiller<T>::onOpenBaseEdge(EdgeIter e) const
{
    return e != base->edgesEnd() && e != S::nullEdge &&
           (e->second.halfEdges[0].isBoundary || e->second.halfEdges[1].isBoundary);
}

template <class T>
typename TriangleFiller<T>::HE* TriangleFiller<T>::findMatchingHalfEdge(TriangleIter t) const
{
    if (t == S::nullFace || t == base->trisEnd())
        return nullptr;
    const unsigned id = S::halfEdgeId(t->second.halfEdge);
    if (HE* h = fragments->halfEdgeById(id))
        return h;
    return base->halfEdgeById(id);
}

template <class T>
typename TriangleFiller<T>::TriangleIter TriangleFiller<T>::triangleOfStart(HE* h) const
{
    makeTriangleOf();
    const auto it = triangleOf.find(h);
    return it == triangleOf.end() ? S::nullFace : it->second;
}

namespace {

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

}  // namespace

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

namespace {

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
const typename TriangleFiller<T>::Polygon* TriangleFiller<T>::polygonOf(HE* h) const
{
    const auto it = polygons.find(h);
    return it == polygons.end() ? nullptr : &it->second;
}

template <class T>
void TriangleFiller<T>::fillAll()
{
    if (boundingLoops->empty())
        return;
    if (holeStarts.empty()) {
        const bool kept = regionBaseKept;
        regionBaseKept = false;
        for (std::size_t i = 0; i < regionList.size(); ++i) {
            HE* const q = regionList[i];
            if (!kept) {
                fillTriangle(q, regionBaseTriangle(q));
                continue;
            }
            // Filling the regions before left this one's cycle as the analysis walked it.
            const CycleSpan& c = cycleSpans[i];
            const WalkedCycle<T> walked{&cycleHalf[c.begin], &cycleAt[c.begin], c.size, c.joined};
            fillRegion(q, regionFrame[i], c.closed ? &walked : nullptr);
        }
        return;
    }
    makeTriangleOf();
    mergeHoles();
    const auto entries = triangleOf;
    for (const auto& [q, t] : entries) {
        if (findMatchingHalfEdge(t) == q)
            continue;
        if (!isStrictBoundaryLoop(q))
            continue;
        fillTriangle(q, t);
    }
}

template <class T>
void TriangleFiller<T>::fillTriangle(HE* start, TriangleIter t)
{
    // A region without a base triangle has no plane to be filled in.
    const auto& byTriangle = framesByTriangle();
    const auto f = t == S::nullFace || t == base->trisEnd() ? byTriangle.end() : byTriangle.find(t);
    fillRegion(start, f == byTriangle.end() ? nullptr : &f->second);
}

template <class T>
void TriangleFiller<T>::fillRegion(HE* start, const PlaneFrame<T>* frame,
                                   const WalkedCycle<T>* walked)
{
    if (frame == nullptr || !earClipHole(*fragments, start, *frame, scratch, walked)) {
        writeConsoleLine(ConsoleStream::err, "Uh oh - failed to fill triangle");
        throw std::logic_error("failed to fill triangle");
    }
}

// ---- Nesting and bridging -----------------------------------------------------------------

template <class T>
void TriangleFiller<T>::buildNestingTree()
{
    root = std::make_shared<Node>();
    std::vector<std::shared_ptr<Node>> stack;
    for (const auto& [t, holesHere] : holesByTriangle) {
        HE* O = findMatchingHalfEdge(t);
        HalfEdgeSet outer;
        const auto group = std::equal_range(
            regionsByTriangle.begin(), regionsByTriangle.end(),
            RegionEntry{t->first, t, nullptr, 0},
            [](const RegionEntry& a, const RegionEntry& b) { return a.id < b.id; });
        for (auto r = group.first; r != group.second; ++r)
            if (holesHere.count(r->start) == 0)
                outer.insert(r->start);
        if (outer.empty()) {
            const Polygon* poly = polygonOf(O);
            stack.push_back(std::make_shared<Node>(root, t, O, poly ? *poly : Polygon()));
        } else {
            for (HE* y : outer)
                stack.push_back(std::make_shared<Node>(root, t, y, *polygonOf(y)));
        }
    }
    while (!stack.empty()) {
        std::shared_ptr<Node> N = stack.back();
        stack.pop_back();
        N->parent.lock()->children.push_back(N);
        const TriangleIter t = triangleOfStart(N->halfEdge);
        const auto h = holesByTriangle.find(t);
        if (h == holesByTriangle.end())
            continue;
        for (HE* y : outermostHolesInside(N->halfEdge, h->second)) {
            // Coincident polygons could nest each other: never place a region below itself.
            bool ancestor = false;
            for (std::shared_ptr<Node> a = N; a && !ancestor; a = a->parent.lock())
                ancestor = a->halfEdge == y;
            if (!ancestor)
                stack.push_back(std::make_shared<Node>(N, t, y, *polygonOf(y)));
        }
    }
    if (!root->children.empty())
        sortNestingTree();
}

template <class T>
typename TriangleFiller<T>::HalfEdgeSet TriangleFiller<T>::holesInside(
    HE* h, const HalfEdgeSet& candidates) const
{
    makeTriangleOf();
    HalfEdgeSet out;
    const auto ti = triangleOf.find(h);
    if (ti == triangleOf.end())
        return out;
    const TriangleIter t = ti->second;
    const auto holesHere = holesByTriangle.find(t);
    if (h == findMatchingHalfEdge(t))
        return holesHere == holesByTriangle.end() ? out : holesHere->second;
    HE* x = nullptr;
    if (holesHere != holesByTriangle.end() && holesHere->second.count(h) != 0) {
        HE* q = h->twin;
        std::uint64_t steps = 0;
        do {
            if (triangleOf.count(q) != 0) {
                x = q;
                break;
            }
            q = q->next;
        } while (q != h->twin && ++steps <= 2 * fragments->numEdges() + 2);
    }
    const Polygon* outer = polygonOf(h);
    if (outer == nullptr)
        return out;
    for (HE* c : candidates) {
        if (c == h || c == x)
            continue;
        const Polygon* inner = polygonOf(c);
        if (inner != nullptr && !inner->empty() && windingNumber(inner->front(), *outer) != 0)
            out.insert(c);
    }
    return out;
}

template <class T>
typename TriangleFiller<T>::HalfEdgeSet TriangleFiller<T>::outermostHolesInside(
    HE* h, const HalfEdgeSet& candidates) const
{
    const HalfEdgeSet R = holesInside(h, candidates);
    HalfEdgeSet U;
    for (HE* r : R) {
        const HalfEdgeSet inner = holesInside(r, R);
        U.insert(inner.begin(), inner.end());
    }
    HalfEdgeSet out;
    std::set_difference(R.begin(), R.end(), U.begin(), U.end(), std::inserter(out, out.end()));
    return out;
}

template <class T>
bool TriangleFiller<T>::loopNodeLess(const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b)
{
    auto largestX = [](const Node& v) {
        T m = -std::numeric_limits<T>::max();
        for (std::size_t k = 0; k + 1 < v.polygon.size(); ++k)
            m = std::max(m, v.polygon[k][0]);
        return m;
    };
    if (a->polygon.size() == 1)
        return false;
    const T ma = largestX(*a);
    const T mb = largestX(*b);
    if (ma > mb)
        return true;
    if (ma == mb)
        return S::halfEdgeId(a->halfEdge) > S::halfEdgeId(b->halfEdge);
    return false;
}

template <class T>
void TriangleFiller<T>::sortNestingTree()
{
    std::deque<std::shared_ptr<Node>> queue(root->children.begin(), root->children.end());
    while (!queue.empty()) {
        std::shared_ptr<Node> node = queue.front();
        queue.pop_front();
        if (node->children.size() >= 2)
            node->children.sort(&TriangleFiller::loopNodeLess);
        queue.insert(queue.end(), node->children.begin(), node->children.end());
    }
}

template <class T>
bool TriangleFiller<T>::isTriangleOutline(HE* h) const
{
    makeTriangleOf();
    const auto it = triangleOf.find(h);
    return it != triangleOf.end() && findMatchingHalfEdge(it->second) == h;
}

template <class T>
void TriangleFiller<T>::mergeHoles()
{
    makeTriangleOf();
    const std::list<std::shared_ptr<Node>> top = root->children;
    for (const std::shared_ptr<Node>& N : top) {
        std::vector<std::shared_ptr<Node>> stack{N};
        while (!stack.empty()) {
            std::shared_ptr<Node> X = stack.back();
            if (!X->children.empty()) {
                stack.insert(stack.end(), X->children.rbegin(), X->children.rend());
                continue;
            }
            std::shared_ptr<Node> parent = X->parent.lock();
            if (parent && parent != root) {
                if (!parent->polygon.empty() && mergeHole(X->halfEdge, parent->halfEdge))
                    triangleOf.erase(isTriangleOutline(parent->halfEdge) ? parent->halfEdge
                                                                         : X->halfEdge);
                parent->children.remove(X);
            }
            stack.pop_back();
        }
    }
}

template <class T>
bool TriangleFiller<T>::mergeHole(HE* h, HE* p)
{
    makeTriangleOf();
    const auto ti = triangleOf.find(h);
    if (ti == triangleOf.end())
        return false;
    const auto f = framesByTriangle().find(ti->second);
    if (f == framesByTriangle().end())
        return false;
    const Triangle<T>& tri = ti->second->second;
    const Vec3<T> c0 = vertexPosition<T>(tri.halfEdge(0)->vertex);
    const Vec3<T> c1 = vertexPosition<T>(tri.halfEdge(1)->vertex);
    const Vec3<T> c2 = vertexPosition<T>(tri.halfEdge(2)->vertex);
    Vec3<T> n = cross(subtract(c1, c0), subtract(c2, c0));
    n = scale(n, T(1) / n.norm());
    const int oh = loopOrientation<T>(h, n);
    if (loopOrientation<T>(p, n) == oh || oh == 1)
        return false;
    bridgeHole(h, p, n);
    polygons[p] = projectLoop2D(p, f->second);
    polygons[h] = projectLoop2D(h, f->second);
    return true;
}

template <class T>
void TriangleFiller<T>::bridgeHole(HE* h, HE* p, const Vec3<T>& n)
{
    const Polygon* hole = polygonOf(h);
    const Polygon* outer = polygonOf(p);
    if (hole == nullptr || outer == nullptr)
        return;
    const auto [i, j] = holeBridgeVertex(*hole, *outer);
    HE* hv = stepsAlong(h, i);
    HE* ov = stepsAlong(p, j);
    HE* before = cyclePredecessor(hv);
    if (before == nullptr)
        return;
    EdgeIter e = fragments->addEdgeBetween(before, ov);
    if (e == fragments->edgesEnd())
        return;
    if (loopOrientation<T>(h, n) == 2) {
        fragments->removeEdge(e, true);
        fragments->setNextEdgeId(fragments->getNextEdgeId() - 1);
        ov = ov->twin;
        before = cyclePredecessor(hv);
        if (before == nullptr || fragments->addEdgeBetween(before, ov) == fragments->edgesEnd())
            return;
    }
    // The same bridge in the overlay, which keeps a loop edge for every fragment edge.
    LoopHalfEdgeRecord<T>* lh = overlay->halfEdgeById(int(S::halfEdgeId(hv)));
    LoopHalfEdgeRecord<T>* lo = overlay->halfEdgeById(int(S::halfEdgeId(ov)));
    if (lh == nullptr || lo == nullptr)
        return;
    if (LoopHalfEdgeRecord<T>* lp = overlay->predecessor(lh))
        overlay->addEdge(lp, lo);
}

// ---- Queries --------------------------------------------------------------------------------

template <class T>
std::pair<std::uint32_t, std::uint32_t> TriangleFiller<T>::holeBridgeVertex(
    const Polygon& hole, const Polygon& outer) const
{
    const std::size_t m = hole.empty() ? 0 : hole.size() - 1;
    std::uint32_t mi = 0;
    T best = -std::numeric_limits<T>::max();
    for (std::size_t k = 0; k < m; ++k)
        if (hole[k][0] > best) {
            best = hole[k][0];
            mi = std::uint32_t(k);
        }
    if (hole.empty() || outer.empty())
        return {mi, 0};
    const Vec2<T> M = hole[mi];
    const std::size_t k = outer.size();
    T bestD = std::numeric_limits<T>::max();
    std::uint32_t g = 0;
    T t = 0;
    for (std::size_t s = 0; s + 1 < k; ++s) {
        const Vec2<T>& a = outer[s];
        const Vec2<T>& b = outer[s + 1];
        const T dy0 = a[1] - M[1];
        const T dy1 = b[1] - M[1];
        const T dx0 = a[0] - M[0];
        T ts;
        if (dy0 != dy1) {
            ts = -dy0 / (dy1 - dy0);
        } else {
            if (!(dy0 == 0 && dx0 > 0))
                continue;
            ts = b[0] <= a[0] ? T(1) : T(0);
        }
        const T d = dx0 + ts * (b[0] - a[0]);
        if (d > 0 && ts >= 0 && ts <= 1 && d < bestD) {
            bestD = d;
            g = std::uint32_t(s);
            t = ts;
        }
    }
    if (t == 0)
        return {mi, g};
    if (t == 1)
        return {mi, g + 1};
    const Vec2<T>& Og = outer[g];
    const Vec2<T>& Og1 = outer[g + 1];
    const Vec2<T> I(Og[0] + t * (Og1[0] - Og[0]), Og[1] + t * (Og1[1] - Og[1]));
    std::uint32_t c = Og[0] > Og1[0] ? g : g + 1;
    const Vec2<T> Oc = outer[c];
    const Vec2<T> L = Oc[1] > I[1] ? I : Oc;
    const Vec2<T> U = Oc[1] > I[1] ? Oc : I;
    if (k == 1)
        return {mi, c};
    std::uint32_t kept = c;
    bool found = false;
    T keptDy = 0;
    T keptX = 0;
    const T tol = T(1e-8);
    for (std::size_t F = 1; F < k; ++F) {
        if (F == c)
            continue;
        const Vec2<T>& OF = outer[F];
        const Vec2<T>& Op = outer[F - 1];
        const Vec2<T>& On = outer[(F + 1) % (k - 1)];
        if (cross(subtract(OF, Op), subtract(On, Op)) > 0)
            continue;
        if (isRightOf(M, L, OF, tol) || isRightOf(L, U, OF, tol) || isRightOf(U, M, OF, tol))
            continue;
        const T dy = std::abs(OF[1] - M[1]);
        if (!found || dy < keptDy || (dy == keptDy && OF[0] < keptX)) {
            found = true;
            kept = std::uint32_t(F);
            keptDy = dy;
            keptX = OF[0];
        }
    }
    return {mi, found ? kept : c};
}

template <class T>
typename TriangleFiller<T>::Polygon TriangleFiller<T>::projectLoop2D(
    HE* h, const PlaneFrame<T>& plane) const
{
    const Vec3<T> u(plane.frame[1], plane.frame[4], plane.frame[7]);
    const Vec3<T> w(plane.frame[2], plane.frame[5], plane.frame[8]);
    Polygon out;
    HE* q = h;
    std::uint64_t steps = 0;
    do {
        const Vec3<T> p = vertexPosition<T>(q->vertex);
        out.emplace_back(-dot(p, u), -dot(p, w));
        q = q->next;
    } while (q != h && q != nullptr && ++steps <= 2 * fragments->numEdges() + 2);
    out.push_back(out.front());
    return out;
}

template <class T>
typename TriangleFiller<T>::Loops::LoopSet TriangleFiller<T>::islandLoops(const Loops& graph) const
{
    typename Loops::LoopSet out;
    // An island's vertices all lie off the base edges: when every vertex off them reaches one on
    // a base edge within a few steps, there is none (and nothing to report), without collecting
    // the pieces.
    const auto mayBeIsland = [](const auto& v) {
        return !v.second.point.onEdge && !reachesBaseEdge<T>(&v.second);
    };
    if (std::none_of(graph.verticesBegin(), graph.verticesEnd(), mayBeIsland))
        return out;
    for (const auto& seed : graph.componentSeeds()) {
        // A seed on a base edge, or next to one, settles it without collecting its piece.
        if (seed->second.point.onEdge || besideBaseEdge<T>(seed->second.outgoing))
            continue;
        const auto piece = connectedVertices<T>(seed);
        const bool touchesEdge = std::any_of(piece.begin(), piece.end(),
                                             [](const auto& v) { return v->second.point.onEdge; });
        if (touchesEdge)
            continue;
        const auto first = *piece.begin();
        LoopHalfEdgeRecord<T>* h = first->second.outgoing;
        if (h == nullptr) {
            writeConsoleLine(ConsoleStream::err, "Loop consisting of singleton vertex found!");
            continue;
        }
        out.insert(h->loop);
        out.insert(h->twin->loop);
    }
    return out;
}

template <class T>
bool TriangleFiller<T>::isStrictBoundaryLoop(HE* h) const
{
    bool strict = true;
    HE* q = h;
    std::uint64_t steps = 0;
    do {
        if (!q->isBoundary) {
            strict = false;
            writeConsoleLine(ConsoleStream::err,
                             consoleText("half edge ", std::int32_t(S::halfEdgeId(q)),
                                         " not strict boundary edge"));
        }
        q = q->next;
    } while (q != h && ++steps <= 2 * fragments->numEdges() + 2);
    return strict;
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
