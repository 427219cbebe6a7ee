// The order of the half-edges around a vertex (its fan) and the boundary loops that the
// half-edges without a triangle form.

#include <vector>

#include "platform/Prefetch.h"
#include "surface/HalfEdgeIndex.h"
#include "surface/SurfaceInternals.h"

namespace Vorn {

using namespace surface_detail;

template <class T>
void Surface<T>::sortVertexFan(VertexIter v)
{
    HalfEdgeT* first = v->second.halfEdge;
    if (first == nullptr)
        return;
    const std::uint64_t limit = walkLimit();
    HalfEdgeT* s = fanFind(first, [](HalfEdgeT* h) { return h->isBoundary; });
    if (s == nullptr)
        s = first;
    HalfEdgeT* cur = s;
    for (std::uint64_t round = 0; round < limit; ++round) {
        const TriangleIter f = cur->twin->face;
        HalfEdgeT* nxt = cur->twin->next;
        if (nxt == nullptr)
            return;
        if (nxt->face == f) {
            cur = nxt;
        } else {
            HalfEdgeT* prevCand = nxt;
            HalfEdgeT* found = nullptr;
            for (std::uint64_t steps = 0; steps < limit; ++steps) {
                HalfEdgeT* c = prevCand->twin->next;
                if (c == nullptr || c == cur)
                    break;
                if (c->face == f) {
                    found = c;
                    break;
                }
                prevCand = c;
            }
            bool report = found == nullptr;
            if (found != nullptr) {
                prevCand->twin->next = found->twin->next;
                report = prevCand->twin->next == cur;
                found->twin->next = cur->twin->next;
                cur->twin->next = found;
            }
            if (report) {
                warnLine("----Debug info-----");
                dumpVertexFan(s);
            }
            cur = cur->twin->next;
        }
        if (cur == s)
            return;
    }
}

template <class T>
void Surface<T>::linkFanHalfEdges(VertexIter v, HalfEdgeT* h1, HalfEdgeT* h2)
{
    HalfEdgeT* first = v->second.halfEdge;
    if (first != nullptr && h1->twin->next == nullptr)
        fanInsertAfter(first, h1);
    if (h2->twin->next == nullptr)
        fanInsertAfter(h1, h2);
    sortVertexFan(v);
}

template <class T>
HalfEdge<T>* Surface<T>::fanRemoveNext(HalfEdgeT* h)
{
    HalfEdgeT* s = h->twin->next;
    h->twin->next = s->twin->next;
    return s;
}

template <class T>
void Surface<T>::fanInsertAfter(HalfEdgeT* h, HalfEdgeT* s)
{
    s->twin->next = h->twin->next;
    h->twin->next = s;
}

template <class T>
void Surface<T>::buildBoundaries()
{
    // One pass over the edge nodes (walking the whole tree is what costs here) gathers the
    // boundary half-edges in id order, and the numbering runs over those alone. Only they can
    // open a loop: a walk marks every half-edge it passes as boundary, but also claims it.
    std::vector<HalfEdgeT*> open;
    for (auto& [id, e] : edges)
        for (HalfEdgeT& h : e.halfEdges)
            if (h.isBoundary)
                open.push_back(&h);
    buildBoundaries(open);
}

template <class T>
void Surface<T>::buildBoundaries(const std::vector<HalfEdgeT*>& open)
{
    boundaries.clear();
    nextBoundaryId = 0;
    if (numberLoopsByIndex(open))
        return;
    for (HalfEdgeT* h : open)
        h->face = bdrysEnd();
    const std::uint64_t limit = walkLimit();
    for (HalfEdgeT* h : open) {
        if (h->face != bdrysEnd())
            continue;
        const TriangleIter loop =
            boundaries.emplace_hint(boundaries.end(), unsigned(nextBoundaryId), Triangle<T>(h));
        ++nextBoundaryId;
        HalfEdgeT* g = h;
        for (std::uint64_t steps = 0; steps < limit && g != nullptr; ++steps) {
            g->isBoundary = true;
            g->face = loop;
            g = g->next;
            if (g == h)
                break;
        }
    }
}

template <class T>
bool Surface<T>::numberLoopsByIndex(const std::vector<HalfEdgeT*>& open)
{
    // Short lists are walked at once: their records are few and soon in cache.
    constexpr std::size_t kIndexedFrom = 64;
    const std::size_t n = open.size();
    if (n < kIndexedFrom || n > walkLimit())
        return false;
    HalfEdgeIndex<HalfEdgeT> index;
    if (!index.build(open))
        return false;
    constexpr std::uint32_t kNone = HalfEdgeIndex<HalfEdgeT>::kNone;
    constexpr std::uint32_t kReached = kNone - 1;
    // The position of each half-edge's next, read in list order. When every next is in the list
    // and no two share one, next permutes the list: the walks from each unclaimed half-edge are
    // its cycles, and each loop is the cycle, numbered by its first half-edge in the list.
    // Anything else (a next off the list, a broken link) is left to the walks themselves.
    std::vector<std::uint32_t> succ(n);
    std::vector<std::uint32_t> loopOf(n, kNone);
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kAhead < n)
            prefetchMemory(open[i + kAhead]);
        const HalfEdgeT* g = open[i]->next;
        const std::uint32_t j = g == nullptr ? kNone : index.find(g);
        if (j == kNone || loopOf[j] == kReached)
            return false;
        loopOf[j] = kReached;
        succ[i] = j;
    }
    std::vector<TriangleIter> loops;
    for (std::size_t i = 0; i < n; ++i) {
        if (loopOf[i] != kReached)
            continue;
        const auto id = std::uint32_t(loops.size());
        loops.push_back(boundaries.emplace_hint(boundaries.end(), unsigned(nextBoundaryId),
                                                Triangle<T>(open[i])));
        ++nextBoundaryId;
        for (std::uint32_t j = std::uint32_t(i); loopOf[j] == kReached; j = succ[j])
            loopOf[j] = id;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kAhead < n)
            prefetchMemory(open[i + kAhead]);
        open[i]->isBoundary = true;
        open[i]->face = loops[loopOf[i]];
    }
    return true;
}

template <class T>
int Surface<T>::eulerCharacteristic()
{
    buildBoundaries();
    return int(std::uint32_t(numVertices()) - std::uint32_t(numEdges()) +
               std::uint32_t(numTriangles()) + std::uint32_t(numBoundaries()));
}

template class Surface<double>;
template class Surface<float>;

}  // namespace Vorn
