// Carrying loop edges between structures that share element ids: loop graph to loop graph, loop
// graph to surface and surface to loop graph. The new edge enters the rings of its two end
// vertices where the source's rings put it (the ring mirror), so ring order carries over.

#include <iostream>
#include <mutex>

#include "loops/LoopsOnSurface.h"
#include "platform/Process.h"

namespace Vorn {

namespace {

constexpr std::uint64_t kTurnLimit = 1u << 24;

// The outgoing half-edge before o in its origin's ring.
template <class HE>
HE* ringPredecessor(HE* o)
{
    HE* r = o;
    for (std::uint64_t n = 0; r->twin->next != o && n < kTurnLimit; ++n)
        r = r->twin->next;
    return r;
}

// Ring places of a new edge in the destination, mirrored from the source edge whose first
// half-edge is s0 (from A to B). counterpart maps a source half-edge to the destination's
// half-edge with the same signed id, or null. False when a vertex that has edges in the
// destination shows no counterpart in one full turn of the source ring.
template <class SrcHE, class DstHE, class Counterpart>
bool mirrorPlaces(SrcHE* s0, bool aHasEdges, bool bHasEdges, Counterpart counterpart, DstHE*& pa,
                  DstHE*& nb)
{
    SrcHE* s1 = s0->twin;
    pa = nullptr;
    nb = nullptr;
    if (bHasEdges) {
        std::uint64_t n = 0;
        for (SrcHE* x = s0->next; x != s1 && n < kTurnLimit; x = x->twin->next, ++n)
            if ((nb = counterpart(x)) != nullptr)
                break;
        if (nb == nullptr)
            return false;
    }
    if (aHasEdges) {
        std::uint64_t n = 0;
        for (SrcHE* c = ringPredecessor(s0)->twin; c != s1 && n < kTurnLimit;
             c = ringPredecessor(c->twin)->twin, ++n)
            if ((pa = counterpart(c)) != nullptr)
                break;
        if (pa == nullptr)
            return false;
    }
    return true;
}

void reportNoRingPlace(unsigned edgeId)
{
    std::lock_guard<std::mutex> lock(consoleMutex);
    std::cerr << "Warning (LOS) : no place in the destination rings for edge " << edgeId
              << std::endl;
}

// Adds the loop edge k from a to b at the mirrored places, by the form the places call for.
template <class T>
typename LoopsOnSurface<T>::LoopEdgeIter addMirroredLoopEdge(
    LoopsOnSurface<T>& dst, typename LoopsOnSurface<T>::LoopVertexIter a,
    typename LoopsOnSurface<T>::LoopVertexIter b, LoopHalfEdgeRecord<T>* pa,
    LoopHalfEdgeRecord<T>* nb, unsigned k)
{
    if (pa == nullptr && nb == nullptr)
        return dst.addEdge(a, b, k);
    if (pa == nullptr)
        return dst.addEdge(a, nb, k);
    if (nb == nullptr)
        return dst.addEdge(pa, b, k);
    return dst.addEdge(pa, nb, k);
}

}  // namespace

template <class T>
typename LoopsOnSurface<T>::LoopEdgeIter copyEdgeFrom(const LoopsOnSurface<T>&,
                                                      LoopsOnSurface<T>& dst,
                                                      typename LoopsOnSurface<T>::LoopEdgeIter e)
{
    using L = LoopsOnSurface<T>;
    const unsigned k = e->first;
    if (dst.findEdge(k) != dst.edgesEnd())
        return dst.edgesEnd();
    LoopHalfEdgeRecord<T>* s0 = &e->second.halfEdges[0];
    auto a = dst.findVertex(s0->vertex->first);
    auto b = dst.findVertex(s0->twin->vertex->first);
    if (a == dst.verticesEnd() || b == dst.verticesEnd())
        return dst.edgesEnd();
    LoopHalfEdgeRecord<T>* pa = nullptr;
    LoopHalfEdgeRecord<T>* nb = nullptr;
    auto counterpart = [&dst](LoopHalfEdgeRecord<T>* x) {
        return dst.halfEdgeById(L::halfEdgeId(x));
    };
    if (!mirrorPlaces(s0, a->second.outgoing != nullptr, b->second.outgoing != nullptr, counterpart,
                      pa, nb)) {
        reportNoRingPlace(k);
        return dst.edgesEnd();
    }
    return addMirroredLoopEdge(dst, a, b, pa, nb, k);
}

template <class T>
typename Surface<T>::EdgeIter addLoopEdgeToSurface(Surface<T>& s,
                                                   typename LoopsOnSurface<T>::LoopEdgeIter e)
{
    using L = LoopsOnSurface<T>;
    const unsigned k = e->first;
    if (s.findEdge(k) != s.edgesEnd())
        return s.edgesEnd();
    LoopHalfEdgeRecord<T>* s0 = &e->second.halfEdges[0];
    auto a = s.findVertex(s0->vertex->first);
    auto b = s.findVertex(s0->twin->vertex->first);
    if (a == s.vertsEnd() || b == s.vertsEnd())
        return s.edgesEnd();
    HalfEdge<T>* pa = nullptr;
    HalfEdge<T>* nb = nullptr;
    auto counterpart = [&s](LoopHalfEdgeRecord<T>* x) {
        return s.halfEdgeById(unsigned(L::halfEdgeId(x)));
    };
    if (!mirrorPlaces(s0, a->second.halfEdge != nullptr, b->second.halfEdge != nullptr, counterpart,
                      pa, nb)) {
        reportNoRingPlace(k);
        return s.edgesEnd();
    }
    if (pa == nullptr && nb == nullptr)
        return s.addEdge(a, b, k);
    if (pa == nullptr)
        return s.addEdgeBefore(a, nb, k);
    if (nb == nullptr)
        return s.addEdgeAfter(pa, b, k);
    return s.addEdgeBetween(pa, nb, k);
}

template <class T>
void LoopsOnSurface<T>::addLoopEdgesToSurface(Base& s) const
{
    for (auto e = edgesBegin(); e != edgesEnd(); ++e)
        addLoopEdgeToSurface<T>(s, e);
}

template <class T>
typename LoopsOnSurface<T>::LoopEdgeIter addLoopEdgeForSurfaceEdge(const Surface<T>&,
                                                                   LoopsOnSurface<T>& dst,
                                                                   typename Surface<T>::EdgeIter e)
{
    const unsigned k = e->first;
    if (dst.findEdge(k) != dst.edgesEnd())
        return dst.edgesEnd();
    HalfEdge<T>* s0 = &e->second.halfEdges[0];
    auto a = dst.findVertex(s0->vertex->first);
    auto b = dst.findVertex(s0->twin->vertex->first);
    if (a == dst.verticesEnd() || b == dst.verticesEnd())
        return dst.edgesEnd();
    LoopHalfEdgeRecord<T>* pa = nullptr;
    LoopHalfEdgeRecord<T>* nb = nullptr;
    auto counterpart = [&dst](HalfEdge<T>* x) {
        return dst.halfEdgeById(int(Surface<T>::halfEdgeId(x)));
    };
    if (!mirrorPlaces(s0, a->second.outgoing != nullptr, b->second.outgoing != nullptr, counterpart,
                      pa, nb)) {
        reportNoRingPlace(k);
        return dst.edgesEnd();
    }
    return addMirroredLoopEdge(dst, a, b, pa, nb, k);
}

template <class T>
void addLoopEdgesForSurfaceEdges(const Surface<T>& src, LoopsOnSurface<T>& dst,
                                 const EdgeSet<T>& edges)
{
    for (auto e : edges)
        addLoopEdgeForSurfaceEdge(src, dst, e);
}

template <class T>
LoopsOnSurface<T> rebaseLoops(const LoopsOnSurface<T>& src, const Surface<T>& other)
{
    LoopsOnSurface<T> out;
    for (auto v = src.verticesBegin(); v != src.verticesEnd(); ++v) {
        typename LoopsOnSurface<T>::LoopVertex nv;
        nv.point = v->second.point.rebase(other);
        nv.mode = v->second.mode;
        out.addVertex(nv, v->first);
    }
    for (auto e = src.edgesBegin(); e != src.edgesEnd(); ++e)
        copyEdgeFrom(src, out, e);
    return out;
}

template <class T>
void LoopsOnSurface<T>::snapToEdgeEnds(T tol)
{
    for (auto& [id, v] : vertices) {
        const Point& p = v.point;
        if (!p.onEdge || p.onVertex)
            continue;
        const auto& E = p.halfEdge->edge->second;
        const auto P = E.halfEdges[0].vertex;
        const auto Q = E.halfEdges[1].vertex;
        const Vec3<T> x = p.position();
        const T d0 = norm(vsub(x, Vec3<T>(P->second.x, P->second.y, P->second.z)));
        const T d1 = norm(vsub(x, Vec3<T>(Q->second.x, Q->second.y, Q->second.z)));
        Point snapped;
        if (d0 < tol && d0 <= d1) {
            snapped.setOnVertex(P);
            v.point = snapped;
        } else if (d1 < tol && d1 < d0) {
            snapped.setOnVertex(Q);
            v.point = snapped;
        }
    }
}

#define VM_LOOPS_ACROSS(T)                                                                  \
    template LoopsOnSurface<T> rebaseLoops<T>(const LoopsOnSurface<T>&, const Surface<T>&); \
    template LoopsOnSurface<T>::LoopEdgeIter copyEdgeFrom<T>(                               \
        const LoopsOnSurface<T>&, LoopsOnSurface<T>&, LoopsOnSurface<T>::LoopEdgeIter);     \
    template Surface<T>::EdgeIter addLoopEdgeToSurface<T>(Surface<T>&,                      \
                                                          LoopsOnSurface<T>::LoopEdgeIter); \
    template LoopsOnSurface<T>::LoopEdgeIter addLoopEdgeForSurfaceEdge<T>(                  \
        const Surface<T>&, LoopsOnSurface<T>&, Surface<T>::EdgeIter);                       \
    template void addLoopEdgesForSurfaceEdges<T>(const Surface<T>&, LoopsOnSurface<T>&,     \
                                                 const EdgeSet<T>&);                        \
    template void LoopsOnSurface<T>::addLoopEdgesToSurface(Base&) const;                    \
    template void LoopsOnSurface<T>::snapToEdgeEnds(T);
VM_LOOPS_ACROSS(double)
VM_LOOPS_ACROSS(float)
#undef VM_LOOPS_ACROSS

}  // namespace Vorn
