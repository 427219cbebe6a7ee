// Carrying loop graphs onto another surface and laying loop edges along shortest surface paths:
// members of LoopsOnSurface that need the path search, so they live above the loops library.

#include <cstdint>
#include <optional>
#include <vector>

#include "geodesic/GeodesicPath.h"
#include "geodesic/LoopGeodesics.h"
#include "loops/LoopCleanup.h"
#include "loops/LoopGeometry.h"
#include "search/ClosestSurfacePoint.h"

namespace Vorn {

namespace {

template <class T>
Vec3<T> applyRigid(const T m[12], const Vec3<T>& p)
{
    return Vec3<T>(m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[9],
                   m[3] * p[0] + m[4] * p[1] + m[5] * p[2] + m[10],
                   m[6] * p[0] + m[7] * p[1] + m[8] * p[2] + m[11]);
}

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

// The tags of every loop's cycle in walk order, by loop id. Giving vertices and edges new ids
// replaces edge records but keeps each loop's id, its cycle and the place of its first, so the
// tags can be laid back position by position.
using TagsByLoop = std::map<unsigned, std::vector<std::optional<std::int32_t>>>;

template <class T>
TagsByLoop tagsByLoop(const LoopsOnSurface<T>& los)
{
    TagsByLoop out;
    for (auto L = los.loopsBegin(); L != los.loopsEnd(); ++L) {
        auto& list = out[L->first];
        forEachInLoop<T>(L, los.walkLimit(), [&](const LoopHalfEdgeRecord<T>* h) {
            const auto tag = los.halfEdgeTags.find(h);
            list.push_back(tag == los.halfEdgeTags.end()
                               ? std::nullopt
                               : std::optional<std::int32_t>(tag->second));
        });
    }
    return out;
}

template <class T>
void restoreTags(LoopsOnSurface<T>& los, const TagsByLoop& saved)
{
    los.halfEdgeTags.clear();
    for (auto L = los.loopsBegin(); L != los.loopsEnd(); ++L) {
        const auto list = saved.find(L->first);
        if (list == saved.end())
            continue;
        std::size_t k = 0;
        forEachInLoop<T>(L, los.walkLimit(), [&](const LoopHalfEdgeRecord<T>* h) {
            if (k < list->second.size() && list->second[k])
                los.halfEdgeTags[h] = *list->second[k];
            ++k;
        });
    }
}

}  // namespace

template <class T>
int LoopsOnSurface<T>::majorityTag(LoopIter L, T threshold, T* fraction) const
{
    std::map<std::uint32_t, std::uint64_t> votes;
    std::uint64_t n = 0;
    forEachInLoop<T>(L, walkLimit(), [&](const LoopHalfEdge* h) {
        ++n;
        const auto tag = halfEdgeTags.find(h);
        if (tag != halfEdgeTags.end())
            ++votes[std::uint32_t(tag->second)];
    });
    std::uint32_t winner = 0;
    std::uint64_t best = 0;
    for (const auto& [tag, count] : votes)
        if (count > best) {
            winner = tag;
            best = count;
        }
    const T share = n == 0 ? T(0) : T(best) / T(n);
    if (fraction != nullptr)
        *fraction = share;
    if (share >= threshold)
        return std::int32_t(winner);
    if (share >= T(0.5))
        return std::int32_t(~winner);
    return std::int32_t(std::uint32_t(nextLoopId));
}

template <class T>
void LoopsOnSurface<T>::purgeStaleTags()
{
    std::set<const LoopHalfEdge*> live;
    for (const auto& [id, e] : edges) {
        live.insert(&e.halfEdges[0]);
        live.insert(&e.halfEdges[1]);
    }
    for (auto t = halfEdgeTags.begin(); t != halfEdgeTags.end();)
        t = live.count(t->first) ? std::next(t) : halfEdgeTags.erase(t);
}

template <class T>
bool LoopsOnSurface<T>::makeEdgeGeodesic(const Base& base, const LoopEdgeIter& e)
{
    LoopHalfEdge* he0 = &e->second.halfEdges[0];
    LoopHalfEdge* he1 = &e->second.halfEdges[1];
    const LoopVertexIter A = he0->vertex;
    const LoopVertexIter B = he1->vertex;
    const std::vector<Point> path = geodesicPath(&base, {A->second.point, B->second.point});
    if (path.empty())
        return false;
    if (path.size() <= 2)
        return true;
    // The chain needs fresh vertex, edge and loop ids; without them the edge stays as it is.
    const std::uint64_t inner = path.size() - 2;
    if (nextVertexId + inner > kIdLimit || nextEdgeId + inner + 1 > kEdgeIdLimit ||
        nextLoopId + 2 > kIdLimit)
        return false;

    LoopHalfEdge* p = predecessor(he0);
    LoopHalfEdge* F = he0->next;
    // A broken ring or loop label leaves nothing to rebuild the chain from.
    if (p == nullHalfEdge || F == nullHalfEdge || he0->loop == loops.end() ||
        he1->loop == loops.end())
        return false;
    const bool tipA = p == he1;
    const bool tipB = F == he1;
    const unsigned loop0 = he0->loop->first;
    const unsigned loop1 = he1->loop->first;
    std::optional<std::int32_t> tag0, tag1;
    for (auto [h, tag] : {std::pair{he0, &tag0}, std::pair{he1, &tag1}}) {
        const auto found = halfEdgeTags.find(h);
        if (found != halfEdgeTags.end()) {
            *tag = found->second;
            halfEdgeTags.erase(found);
        }
    }

    removeEdge(e);
    std::vector<LoopEdgeIter> chain;
    for (std::size_t i = 1; i + 1 < path.size(); ++i) {
        const LoopVertexIter v = addVertex(path[i]);
        LoopEdgeIter added;
        if (!chain.empty())
            added = addEdge(&chain.back()->second.halfEdges[0], v);
        else if (tipA)
            added = addEdge(A, v);
        else
            added = addEdge(p, v);
        chain.push_back(added);
    }
    LoopHalfEdge* last = &chain.back()->second.halfEdges[0];
    if (tipB) {
        chain.push_back(addEdge(last, B));
        F = &chain.back()->second.halfEdges[1];
    } else {
        chain.push_back(addEdge(last, F));
    }
    for (const LoopEdgeIter& c : chain) {
        if (tag0)
            halfEdgeTags[&c->second.halfEdges[0]] = *tag0;
        if (tag1)
            halfEdgeTags[&c->second.halfEdges[1]] = *tag1;
    }
    renumberLoop(F->next->loop, loop0);
    renumberLoop(F->next->twin->loop, loop1);
    return true;
}

template <class T>
bool LoopsOnSurface<T>::makeAllEdgesGeodesic(const Base& base)
{
    std::vector<LoopEdgeIter> snapshot;
    for (auto e = edges.begin(); e != edges.end(); ++e)
        snapshot.push_back(e);
    for (const LoopEdgeIter& e : snapshot)
        if (!makeEdgeGeodesic(base, e))
            return false;
    return true;
}

namespace {

// Copies src into los and moves every vertex to the point of target closest to its transformed
// position, then tags every half-edge with its loop's id. False, and los left empty, when some
// search finds nothing.
template <class T>
bool placeOnTarget(LoopsOnSurface<T>& los, const LoopsOnSurface<T>& src, const Surface<T>& target,
                   const T transform[12])
{
    los.copyFrom(src);
    ClosestSurfacePoint<T> search(&target);
    for (auto v = src.verticesBegin(); v != src.verticesEnd(); ++v) {
        if (!search.findClosest(applyRigid(transform, v->second.point.position()))) {
            los.clear();
            return false;
        }
        PointOnSurface<T> at;
        at.setFromClosestPoint(search);
        los.setVertexPoint(los.findVertex(v->first), at);
    }
    for (auto L = los.loopsBegin(); L != los.loopsEnd(); ++L)
        forEachInLoop<T>(L, los.walkLimit(), [&](const LoopHalfEdgeRecord<T>* h) {
            los.halfEdgeTags[h] = std::int32_t(L->first);
        });
    return true;
}

template <class T>
T projectionTolerance(const LoopsOnSurface<T>& los)
{
    return T(10) * maxAbsCoordinate(los) * toleranceFactor<T>();
}

}  // namespace

template <class T>
typename LoopsOnSurface<T>::LoopIdMap LoopsOnSurface<T>::projectFrom(const LoopsOnSurface& src,
                                                                     const Base& target,
                                                                     const T transform[12])
{
    if (&src == this) {
        const LoopsOnSurface copy(src);
        return projectFrom(copy, target, transform);
    }
    LoopIdMap result;
    if (!placeOnTarget(*this, src, target, transform))
        return result;
    const T w = projectionTolerance(*this);
    tidyLoops(*this, w);
    purgeStaleTags();
    std::vector<LoopEdgeIter> snapshot;
    for (auto e = edges.begin(); e != edges.end(); ++e)
        snapshot.push_back(e);
    for (auto e = snapshot.rbegin(); e != snapshot.rend(); ++e)
        makeEdgeGeodesic(target, *e);
    tidyLoops(*this, w);
    // Every crossing becomes a shared vertex (the rounds bounded by a multiple of the first
    // count, with one line when the bound is reached), then disordered rings are sorted.
    resolveCrossings(true, maxAbsCoordinate(*this) * toleranceFactor<T>());
    pruneDanglingLoopVertices();
    removeIsolatedVertices();
    purgeStaleTags();
    const TagsByLoop saved = tagsByLoop(*this);
    renumberToBaseIds(*this, target);
    restoreTags(*this, saved);
    for (auto L = loops.begin(); L != loops.end(); ++L) {
        const int outcome = majorityTag(L, T(0.8), nullptr);
        result[L->first] =
            outcome == std::int32_t(std::uint32_t(nextLoopId)) ? std::int32_t(L->first) : outcome;
    }
    return result;
}

template <class T>
void LoopsOnSurface<T>::projectFromSimple(const LoopsOnSurface& src, const Base& target,
                                          const T transform[12])
{
    if (&src == this) {
        const LoopsOnSurface copy(src);
        projectFromSimple(copy, target, transform);
        return;
    }
    if (!placeOnTarget(*this, src, target, transform))
        return;
    makeAllEdgesGeodesic(target);
    tidyLoops(*this, projectionTolerance(*this));
}

#define VM_LOOP_PROJECTION(T)                                                                    \
    template LoopsOnSurface<T>::LoopIdMap LoopsOnSurface<T>::projectFrom(                        \
        const LoopsOnSurface&, const Surface<T>&, const T[12]);                                  \
    template void LoopsOnSurface<T>::projectFromSimple(const LoopsOnSurface&, const Surface<T>&, \
                                                       const T[12]);                             \
    template int LoopsOnSurface<T>::majorityTag(LoopIter, T, T*) const;                          \
    template void LoopsOnSurface<T>::purgeStaleTags();                                           \
    template bool LoopsOnSurface<T>::makeEdgeGeodesic(const Surface<T>&, const LoopEdgeIter&);   \
    template bool LoopsOnSurface<T>::makeAllEdgesGeodesic(const Surface<T>&);
VM_LOOP_PROJECTION(double)
VM_LOOP_PROJECTION(float)
#undef VM_LOOP_PROJECTION

}  // namespace Vorn
