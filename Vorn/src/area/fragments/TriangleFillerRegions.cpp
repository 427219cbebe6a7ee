// Finding the regions: the fragment cycles beside the bounding loops' half-edges, and the loops
// enclosed by others (their regions are holes).

#include "area/fragments/TriangleFiller.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include <boost/container/small_vector.hpp>

#include "area/fragments/EarClip.h"
#include "loops/LoopCleanup.h"
#include "platform/Console.h"
#include "platform/ConsoleTally.h"

namespace Vorn {

namespace {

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

}  // namespace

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
void TriangleFiller<T>::checkRegionSides()
{
    std::unordered_set<const void*> sides;
    for (const LoopIter& L : *boundingLoops)
        sides.insert(&L->second);
    // Whether each curve has the area on one side only (the area algebra fills both sides of
    // every curve, to tell them apart).
    bool oneSided = true;
    for (const LoopIter& L : *boundingLoops) {
        const LoopHalfEdgeRecord<T>* const start = L->second.first;
        const LoopHalfEdgeRecord<T>* h = start;
        for (std::uint64_t steps = 0; h != nullptr && steps <= loops->walkLimit() && oneSided;
             ++steps) {
            oneSided = sides.count(&h->twin->loop->second) == 0;
            h = h->next;
            if (h == start)
                break;
        }
    }
    if (!oneSided)
        return;
    // Then each region has the area on the same side of every loop edge round it: one that has it
    // on the other side of some lies between loops that disagree (an outline within another
    // running the same way round bounds what lies within it twice).
    for (std::size_t r = 0; r < regionList.size(); ++r) {
        const CycleSpan& span = cycleSpans[r];
        for (std::size_t i = span.begin; i < span.begin + span.size; ++i) {
            const HE* q = cycleHalf[i];
            if (!isLoopEdgeId(q->edge->first))
                continue;
            const auto e = loops->findEdge(q->edge->first);
            if (e == loops->edgesEnd())
                continue;
            const auto& halves = e->second.halfEdges;
            const auto* along =
                halves[0].vertex->first == q->vertex->first ? &halves[0] : &halves[1];
            if (sides.count(&along->loop->second) != 0)
                continue;
            const TriangleIter t = regionBase[r];
            throw std::logic_error(
                consoleText("failed to fill triangle ",
                            t == S::nullFace || t == base->trisEnd() ? 0u : t->first,
                            ": its loops disagree on which side the area lies"));
        }
    }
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
    std::uint64_t singletons = 0;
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
        if (first->second.outgoing == nullptr) {
            ++singletons;
            continue;
        }
        // Every loop of the piece: curves that touch make one piece of more than two loops (two
        // holes sharing a corner: the inside of each, and the outline round both).
        for (const auto& v : piece) {
            const LoopHalfEdgeRecord<T>* const start = v->second.outgoing;
            const LoopHalfEdgeRecord<T>* r = start;
            for (std::uint64_t steps = 0; r != nullptr && steps <= graph.walkLimit(); ++steps) {
                out.insert(r->loop);
                r = r->twin->next;
                if (r == start)
                    break;
            }
        }
    }
    // One line however many: a damaged loop record can hold thousands.
    if (singletons == 1)
        writeConsoleLine(ConsoleStream::err, "Loop consisting of singleton vertex found!");
    else if (singletons > 1)
        writeConsoleLine(ConsoleStream::err,
                         consoleText("Loops consisting of singleton vertex found: ", singletons));
    return out;
}

template class TriangleFiller<double>;
template class TriangleFiller<float>;

}  // namespace Vorn
