// Carrying loop edges between structures that share element ids: loop graph to loop graph, loop
// graph to surface and surface to loop graph. The new edge enters the rings of its two end
// vertices where the source's rings put it (the ring mirror), so ring order carries over.

#include <iostream>
#include <mutex>

#include "loops/LoopsOnSurface.h"
#include "platform/Console.h"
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
    writeConsoleLine(
        ConsoleStream::err,
        consoleText("Warning (LOS) : no place in the destination rings for edge ", edgeId));
}

unsigned sourceId(const LoopHalfEdgeRecord<double>* h)
{
    return unsigned(LoopsOnSurface<double>::halfEdgeId(h));
}
unsigned sourceId(const LoopHalfEdgeRecord<float>* h)
{
    return unsigned(LoopsOnSurface<float>::halfEdgeId(h));
}
template <class T>
unsigned sourceId(const HalfEdge<T>* h)
{
    return Surface<T>::halfEdgeId(h);
}

// The destination side of a transfer into a loop graph.
template <class T>
struct LoopDestination {
    using HE = LoopHalfEdgeRecord<T>;
    using VertexIter = typename LoopsOnSurface<T>::LoopVertexIter;
    using EdgeIter = typename LoopsOnSurface<T>::LoopEdgeIter;
    LoopsOnSurface<T>& d;

    EdgeIter none() const { return d.edgesEnd(); }
    bool hasEdge(unsigned k) const { return d.findEdge(k) != d.edgesEnd(); }
    VertexIter vertex(unsigned id) const { return d.findVertex(id); }
    bool missing(VertexIter v) const { return v == d.verticesEnd(); }
    bool hasEdges(VertexIter v) const { return v->second.outgoing != nullptr; }
    HE* halfEdge(unsigned id) const { return d.halfEdgeById(int(id)); }
    EdgeIter add(VertexIter a, VertexIter b, HE* pa, HE* nb, unsigned k) const
    {
        if (pa == nullptr && nb == nullptr)
            return d.addEdge(a, b, k);
        if (pa == nullptr)
            return d.addEdge(a, nb, k);
        if (nb == nullptr)
            return d.addEdge(pa, b, k);
        return d.addEdge(pa, nb, k);
    }
};

// The destination side of a transfer into a surface.
template <class T>
struct SurfaceDestination {
    using HE = HalfEdge<T>;
    using VertexIter = typename Surface<T>::VertexIter;
    using EdgeIter = typename Surface<T>::EdgeIter;
    Surface<T>& d;

    EdgeIter none() const { return d.edgesEnd(); }
    bool hasEdge(unsigned k) const { return d.findEdge(k) != d.edgesEnd(); }
    VertexIter vertex(unsigned id) const { return d.findVertex(id); }
    bool missing(VertexIter v) const { return v == d.vertsEnd(); }
    bool hasEdges(VertexIter v) const { return v->second.halfEdge != nullptr; }
    HE* halfEdge(unsigned id) const { return d.halfEdgeById(id); }
    EdgeIter add(VertexIter a, VertexIter b, HE* pa, HE* nb, unsigned k) const
    {
        if (pa == nullptr && nb == nullptr)
            return d.addEdge(a, b, k);
        if (pa == nullptr)
            return d.addEdgeBefore(a, nb, k);
        if (nb == nullptr)
            return d.addEdgeAfter(pa, b, k);
        return d.addEdgeBetween(pa, nb, k);
    }
};

// Adds to dst the counterpart of the source edge k whose first half-edge is s0, at the places
// the ring mirror gives; dst's end handle when it has the edge, lacks an end vertex, or shows no
// counterpart of the source ring at an end that has edges.
template <class Dst, class SrcHE>
typename Dst::EdgeIter mirrorEdge(const Dst& dst, unsigned k, SrcHE* s0)
{
    if (dst.hasEdge(k))
        return dst.none();
    const auto a = dst.vertex(s0->vertex->first);
    const auto b = dst.vertex(s0->twin->vertex->first);
    if (dst.missing(a) || dst.missing(b))
        return dst.none();
    typename Dst::HE* pa = nullptr;
    typename Dst::HE* nb = nullptr;
    auto counterpart = [&dst](SrcHE* x) { return dst.halfEdge(sourceId(x)); };
    if (!mirrorPlaces(s0, dst.hasEdges(a), dst.hasEdges(b), counterpart, pa, nb)) {
        reportNoRingPlace(k);
        return dst.none();
    }
    return dst.add(a, b, pa, nb, k);
}

}  // namespace

template <class T>
typename LoopsOnSurface<T>::LoopEdgeIter copyEdgeFrom(const LoopsOnSurface<T>&,
                                                      LoopsOnSurface<T>& dst,
                                                      typename LoopsOnSurface<T>::LoopEdgeIter e)
{
    return mirrorEdge(LoopDestination<T>{dst}, e->first, &e->second.halfEdges[0]);
}

template <class T>
typename Surface<T>::EdgeIter addLoopEdgeToSurface(Surface<T>& s,
                                                   typename LoopsOnSurface<T>::LoopEdgeIter e)
{
    return mirrorEdge(SurfaceDestination<T>{s}, e->first, &e->second.halfEdges[0]);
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
    return mirrorEdge(LoopDestination<T>{dst}, e->first, &e->second.halfEdges[0]);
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
        const T d0 = norm(subtract(x, Vec3<T>(P->second.x, P->second.y, P->second.z)));
        const T d1 = norm(subtract(x, Vec3<T>(Q->second.x, Q->second.y, Q->second.z)));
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
