// The order of the half-edges around a vertex (its fan) and the boundary loops that the
// half-edges without a triangle form.

#include <vector>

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
int Surface<T>::eulerCharacteristic()
{
    buildBoundaries();
    return int(std::uint32_t(numVertices()) - std::uint32_t(numEdges()) +
               std::uint32_t(numTriangles()) + std::uint32_t(numBoundaries()));
}

template class Surface<double>;
template class Surface<float>;

}  // namespace Vorn
