// Carrying loop graphs onto another surface and laying loop edges along shortest surface paths,
// which need the path search, so they live above the loops library.

#include <cstdint>
#include <map>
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
bool makeEdgeGeodesic(LoopsOnSurface<T>& los, const Surface<T>& base,
                      const typename LoopsOnSurface<T>::LoopEdgeIter& e)
{
    using LoopHalfEdge = LoopHalfEdgeRecord<T>;
    using LoopVertexIter = typename LoopsOnSurface<T>::LoopVertexIter;
    using LoopEdgeIter = typename LoopsOnSurface<T>::LoopEdgeIter;
    LoopHalfEdge* he0 = &e->second.halfEdges[0];
    LoopHalfEdge* he1 = &e->second.halfEdges[1];
    const LoopVertexIter A = he0->vertex;
    const LoopVertexIter B = he1->vertex;
    const std::vector<PointOnSurface<T>> path =
        geodesicPath(&base, {A->second.point, B->second.point});
    if (path.empty())
        return false;
    if (path.size() <= 2)
        return true;
    // The chain needs fresh vertex, edge and loop ids; without them the edge stays as it is.
    const std::uint64_t inner = path.size() - 2;
    if (!los.idsLeftFor(inner, inner + 1, 2))
        return false;

    LoopHalfEdge* p = los.predecessor(he0);
    LoopHalfEdge* F = he0->next;
    // A broken ring or loop label leaves nothing to rebuild the chain from.
    if (p == nullptr || F == nullptr || he0->loop == los.loopsEnd() || he1->loop == los.loopsEnd())
        return false;
    const bool tipA = p == he1;
    const bool tipB = F == he1;
    const unsigned loop0 = he0->loop->first;
    const unsigned loop1 = he1->loop->first;
    std::optional<std::int32_t> tag0, tag1;
    for (auto [h, tag] : {std::pair{he0, &tag0}, std::pair{he1, &tag1}}) {
        const auto found = los.halfEdgeTags.find(h);
        if (found != los.halfEdgeTags.end()) {
            *tag = found->second;
            los.halfEdgeTags.erase(found);
        }
    }

    los.removeEdge(e);
    std::vector<LoopEdgeIter> chain;
    for (std::size_t i = 1; i + 1 < path.size(); ++i) {
        const LoopVertexIter v = los.addVertex(path[i]);
        LoopEdgeIter added;
        if (!chain.empty())
            added = los.addEdge(&chain.back()->second.halfEdges[0], v);
        else if (tipA)
            added = los.addEdge(A, v);
        else
            added = los.addEdge(p, v);
        chain.push_back(added);
    }
    LoopHalfEdge* last = &chain.back()->second.halfEdges[0];
    if (tipB) {
        chain.push_back(los.addEdge(last, B));
        F = &chain.back()->second.halfEdges[1];
    } else {
        chain.push_back(los.addEdge(last, F));
    }
    for (const LoopEdgeIter& c : chain) {
        if (tag0)
            los.halfEdgeTags[&c->second.halfEdges[0]] = *tag0;
        if (tag1)
            los.halfEdgeTags[&c->second.halfEdges[1]] = *tag1;
    }
    los.renumberLoop(F->next->loop, loop0);
    los.renumberLoop(F->next->twin->loop, loop1);
    return true;
}

template <class T>
bool makeAllEdgesGeodesic(LoopsOnSurface<T>& los, const Surface<T>& base)
{
    std::vector<typename LoopsOnSurface<T>::LoopEdgeIter> snapshot;
    for (auto e = los.edgesBegin(); e != los.edgesEnd(); ++e)
        snapshot.push_back(e);
    for (const auto& e : snapshot)
        if (!makeEdgeGeodesic(los, base, e))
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
typename LoopsOnSurface<T>::LoopIdMap projectLoopsFrom(LoopsOnSurface<T>& los,
                                                       const LoopsOnSurface<T>& src,
                                                       const Surface<T>& target,
                                                       const T transform[12])
{
    if (&src == &los) {
        const LoopsOnSurface<T> copy(src);
        return projectLoopsFrom(los, copy, target, transform);
    }
    typename LoopsOnSurface<T>::LoopIdMap result;
    if (!placeOnTarget(los, src, target, transform))
        return result;
    const T w = projectionTolerance(los);
    tidyLoops(los, w);
    los.purgeStaleTags();
    std::vector<typename LoopsOnSurface<T>::LoopEdgeIter> snapshot;
    for (auto e = los.edgesBegin(); e != los.edgesEnd(); ++e)
        snapshot.push_back(e);
    for (auto e = snapshot.rbegin(); e != snapshot.rend(); ++e)
        makeEdgeGeodesic(los, target, *e);
    tidyLoops(los, w);
    // Every crossing becomes a shared vertex (the rounds bounded by a multiple of the first
    // count, with one line when the bound is reached), then disordered rings are sorted.
    los.resolveCrossings(true, maxAbsCoordinate(los) * toleranceFactor<T>());
    los.pruneDanglingLoopVertices();
    los.removeIsolatedVertices();
    los.purgeStaleTags();
    const TagsByLoop saved = tagsByLoop(los);
    renumberToBaseIds(los, target);
    restoreTags(los, saved);
    for (auto L = los.loopsBegin(); L != los.loopsEnd(); ++L) {
        const int outcome = los.majorityTag(L, T(0.8), nullptr);
        result[L->first] = outcome == std::int32_t(std::uint32_t(los.upcomingLoopId()))
                               ? std::int32_t(L->first)
                               : outcome;
    }
    return result;
}

template <class T>
void projectLoopsFromSimple(LoopsOnSurface<T>& los, const LoopsOnSurface<T>& src,
                            const Surface<T>& target, const T transform[12])
{
    if (&src == &los) {
        const LoopsOnSurface<T> copy(src);
        projectLoopsFromSimple(los, copy, target, transform);
        return;
    }
    if (!placeOnTarget(los, src, target, transform))
        return;
    makeAllEdgesGeodesic(los, target);
    tidyLoops(los, projectionTolerance(los));
}

#define VM_LOOP_PROJECTION(T)                                                          \
    template LoopsOnSurface<T>::LoopIdMap projectLoopsFrom(                            \
        LoopsOnSurface<T>&, const LoopsOnSurface<T>&, const Surface<T>&, const T[12]); \
    template void projectLoopsFromSimple(LoopsOnSurface<T>&, const LoopsOnSurface<T>&, \
                                         const Surface<T>&, const T[12]);              \
    template bool makeEdgeGeodesic(LoopsOnSurface<T>&, const Surface<T>&,              \
                                   const LoopsOnSurface<T>::LoopEdgeIter&);            \
    template bool makeAllEdgesGeodesic(LoopsOnSurface<T>&, const Surface<T>&);
VM_LOOP_PROJECTION(double)
VM_LOOP_PROJECTION(float)
#undef VM_LOOP_PROJECTION

}  // namespace Vorn
