/*
 * Answers which base triangle a cycle of loop vertices lies in, and prunes a loop graph down to
 * the edges a set of loops walks exactly once. commonBaseTriangles intersects the touched-triangle
 * sets of the loop vertices that share ids with the cycle's origins. baseTriangleOfCycle accepts
 * that intersection only when it holds exactly one triangle. keepSingleUseLoopEdges counts each
 * loop's edge ids, then removes every other edge; the three templates are instantiated for double
 * and float.
 */
#include "area/fragments/CycleQueries.h"

#include <set>

namespace Vorn {

template <class T>
TriangleSet<T> commonBaseTriangles(const LoopsOnSurface<T>& loops, const HalfEdge<T>* h)
{
    // Looks up q's origin id among the loop vertices; on a miss it reports found false and yields
    // an empty set.
    auto touched = [&](const HalfEdge<T>* q, bool& found) {
        const auto v = loops.findVertex(q->vertex->first);
        found = v != loops.verticesEnd();
        return found ? v->second.point.touchedTriangles() : TriangleSet<T>();
    };
    bool found = false;
    TriangleSet<T> result = touched(h, found);
    // Stops early once the intersection is empty; if h's own origin has no loop vertex, result
    // starts empty and the loop never runs.
    for (const HalfEdge<T>* q = h->next; q != h && !result.empty(); q = q->next) {
        const TriangleSet<T> more = touched(q, found);
        if (!found)
            return TriangleSet<T>();
        result = setIntersection(result, more);
    }
    return result;
}

template <class T>
typename Surface<T>::TriangleIter baseTriangleOfCycle(const Surface<T>& base,
                                                      const LoopsOnSurface<T>& loops,
                                                      const HalfEdge<T>* h)
{
    const TriangleSet<T> s = commonBaseTriangles(loops, h);
    if (s.size() != 1)
        return Surface<T>::nullFace;
    return base.findTriangle((*s.begin())->first);
}

template <class T>
bool keepSingleUseLoopEdges(const typename LoopsOnSurface<T>::LoopSet& loopSet,
                            LoopsOnSurface<T>& graph)
{
    std::set<unsigned> used;
    std::set<unsigned> twice;
    for (const auto& L : loopSet) {
        const LoopHalfEdgeRecord<T>* first = L->second.first;
        const LoopHalfEdgeRecord<T>* q = first;
        std::uint64_t steps = 0;
        // The walk also ends on a null next (an open loop) or after walkLimit steps.
        do {
            const unsigned id = q->edge->first;
            // A failed insert means the id was met before, for example twice in one loop or once
            // in each of two loops.
            if (!used.insert(id).second)
                twice.insert(id);
            q = q->next;
        } while (q != nullptr && q != first && ++steps <= graph.walkLimit());
    }
    bool removed = false;
    std::vector<unsigned> ids;
    for (auto e = graph.edgesBegin(); e != graph.edgesEnd(); ++e)
        ids.push_back(e->first);
    // Ids are copied first and each is looked up again, so no edge iterator is held across
    // removeEdge.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        if (used.count(*it) != 0 && twice.count(*it) == 0)
            continue;
        const auto e = graph.findEdge(*it);
        if (e == graph.edgesEnd())
            continue;
        const std::uint64_t before = graph.edgeCount();
        graph.removeEdge(e);
        // Counts as removed only when the edge count actually changed.
        removed = removed || graph.edgeCount() != before;
    }
    return removed;
}

#define VM_CYCLE_QUERIES(T)                                                                       \
    template TriangleSet<T> commonBaseTriangles<T>(const LoopsOnSurface<T>&, const HalfEdge<T>*); \
    template Surface<T>::TriangleIter baseTriangleOfCycle<T>(                                     \
        const Surface<T>&, const LoopsOnSurface<T>&, const HalfEdge<T>*);                         \
    template bool keepSingleUseLoopEdges<T>(const LoopsOnSurface<T>::LoopSet&, LoopsOnSurface<T>&);
VM_CYCLE_QUERIES(double)
VM_CYCLE_QUERIES(float)
#undef VM_CYCLE_QUERIES

}  // namespace Vorn
