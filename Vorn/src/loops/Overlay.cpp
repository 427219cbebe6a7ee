// Overlays: the edge graph of cut base triangles with loops laid onto it, and reduction of a loop
// graph to its longest simple loop.

#include <algorithm>
#include <iostream>
#include <mutex>
#include <set>

#include "loops/LoopGeometry.h"
#include "loops/LoopsOnSurface.h"
#include "platform/Console.h"
#include "platform/Process.h"

namespace Vorn {

namespace {

// Parameter of base point q along base half-edge h: 0 at h's origin, 1 at its end.
template <class T>
T parameterAlong(const PointOnSurface<T>& q, const HalfEdge<T>* h)
{
    // A point on a base vertex is taken to be at one of h's ends: 0 at h's origin, 1 otherwise. A
    // point on h's edge stores t along q.halfEdge, which is h or its twin; along the twin the
    // parameter flips, so t = 0.25 on the twin gives 0.75 along h.
    if (q.onVertex)
        return q.vertex == h->vertex ? T(0) : T(1);
    return q.halfEdge == h ? q.t : T(1) - q.t;
}

template <class T>
bool endTouches(const LoopHalfEdgeRecord<T>* g, const typename Surface<T>::EdgeIter& e)
{
    // g's end is the origin of its twin; the test asks whether that point counts base edge e among
    // the edges it touches.
    return g->twin->vertex->second.point.touchedEdges().count(e) != 0;
}

// Rotates g about its origin (g := g.twin.next) until its end touches base edge e; nullptr after
// one turn without it.
template <class T>
LoopHalfEdgeRecord<T>* rotateToEdge(LoopHalfEdgeRecord<T>* g,
                                    const typename Surface<T>::EdgeIter& e)
{
    // Kept so the walk stops after one full turn round the origin instead of circling forever.
    LoopHalfEdgeRecord<T>* const start = g;
    do {
        if (endTouches<T>(g, e))
            return g;
        // The twin's next leaves the same origin, so this steps to the following half-edge of the
        // ring.
        g = g->twin->next;
    } while (g != nullptr && g != start);
    return nullptr;
}

}  // namespace

template <class T>
std::vector<LoopHalfEdgeRecord<T>*> overlayPathAlongBaseEdge(const LoopsOnSurface<T>& overlay,
                                                             const HalfEdge<T>* h)
{
    std::vector<LoopHalfEdgeRecord<T>*> path;
    // The overlay holds base vertices under their base ids, so h's two ends are looked up by id.
    const auto A = overlay.findVertex(h->vertex->first);
    const auto B = overlay.findVertex(h->twin->vertex->first);
    // No path when either end is missing or A has no edges to rotate through.
    if (A == overlay.verticesEnd() || B == overlay.verticesEnd() || A->second.outgoing == nullptr)
        return path;
    // From A's ring, pick the first half-edge whose end lies on h's base edge.
    LoopHalfEdgeRecord<T>* g = rotateToEdge<T>(A->second.outgoing, h->edge);
    while (g != nullptr) {
        path.push_back(g);
        // Reaching B's id completes the path from h's origin to its end.
        if (g->twin->vertex == B)
            return path;
        // A path longer than the edge count must have revisited an edge, so the walk stops and
        // yields nothing.
        if (path.size() > overlay.edgeCount())
            break;
        // g->next starts at g's end; rotating round that vertex finds the next piece lying along
        // the base edge.
        g = rotateToEdge<T>(g->next, h->edge);
    }
    // Any failure yields an empty path, never the partial one.
    return {};
}

template <class T>
typename LoopsOnSurface<T>::LoopVertexIter splitOverlayEdge(
    LoopsOnSurface<T>& overlay, typename LoopsOnSurface<T>::LoopEdgeIter E,
    const PointOnSurface<T>& p, unsigned id)
{
    using LoopHalfEdge = LoopHalfEdgeRecord<T>;
    // 0xFFFFFFFF asks for the next vertex id; once that counter has passed the last 32-bit id,
    // nothing is added.
    if (id == 0xFFFFFFFFu) {
        if (overlay.getNextVertexId() >= LoopsOnSurface<T>::kIdLimit)
            return overlay.verticesEnd();
        id = unsigned(overlay.getNextVertexId());
    }
    typename LoopsOnSurface<T>::LoopVertex fresh;
    fresh.point = p;
    // With an explicit id, addVertex gives end when the id is taken; E is then left whole.
    const auto V = overlay.addVertex(fresh, id);
    if (V == overlay.verticesEnd())
        return V;
    LoopHalfEdge* h0 = &E->second.halfEdges[0];
    LoopHalfEdge* h1 = &E->second.halfEdges[1];
    const auto A = h0->vertex;
    const auto B = h1->vertex;
    // When the predecessor of h0 is h1, E is A's only edge, so the first piece is started from A
    // alone.
    LoopHalfEdge* prev = overlay.predecessor(h0);
    if (prev == h1)
        prev = nullptr;
    // Likewise, when h0->next is h1, E is B's only edge and the second piece ends at B itself.
    LoopHalfEdge* nxt = h0->next == h1 ? nullptr : h0->next;
    // prev and nxt belong to other edges, so they stay valid after E's map node is erased.
    overlay.removeEdge(E);
    // Anchoring at prev, when A has other edges, joins the new edge to A's ring at prev rather
    // than from A alone.
    const auto first = prev == nullptr ? overlay.addEdge(A, V) : overlay.addEdge(prev, V);
    // If the first piece is refused, V stays as an isolated vertex and is still returned.
    if (first == overlay.edgesEnd())
        return V;
    // halfEdges[0] of the first piece leaves A's side and ends at V, so the second piece is
    // anchored from V.
    LoopHalfEdge* g = &first->second.halfEdges[0];
    if (nxt == nullptr)
        overlay.addEdge(g, B);
    else
        overlay.addEdge(g, nxt);
    return V;
}

template <class T>
void LoopsOnSurface<T>::copyToOverlay(const LoopsOnSurface& src)
{
    // Raising the counter past the source's edge ids keeps the automatic ids that splits take from
    // colliding with loop edge ids added below.
    nextEdgeId = std::max(nextEdgeId, src.nextEdgeId);
    for (auto v = src.verticesBegin(); v != src.verticesEnd(); ++v) {
        const unsigned id = v->first;
        const Point& p = v->second.point;
        const auto mine = findVertex(id);
        // A loop vertex on a base vertex is expected under that id already; it is only reported
        // when missing.
        if (p.onVertex) {
            if (mine == verticesEnd()) {
                writeConsoleLine(ConsoleStream::err,
                                 consoleText("vert id: ", id, " not found in overlay"));
            }
            continue;
        }
        if (mine != verticesEnd()) {
            writeConsoleLine(ConsoleStream::err,
                             consoleText("vert: ", p.position(),
                                         ", overlay vert: ", mine->second.point.position()));
            // The id is taken: the vertex cannot join.
            continue;
        }
        // A point inside a triangle, on no base edge, joins as an isolated vertex.
        if (!p.onEdge) {
            LoopVertex fresh;
            fresh.point = p;
            addVertex(fresh, id);
            continue;
        }
        // While the base edge is still one overlay edge under the base edge's id, that edge is
        // split directly.
        const auto baseEdge = p.halfEdge->edge;
        const auto whole = findEdge(baseEdge->first);
        if (whole != edgesEnd()) {
            splitOverlayEdge(*this, whole, p, id);
            continue;
        }
        // Otherwise the base edge was already cut; walk its pieces from halfEdges[0]'s origin and
        // split the one whose parameter range holds s. If none does, the vertex is not added and
        // its edges are skipped below.
        const HalfEdge<T>* h0 = &baseEdge->second.halfEdges[0];
        const T s = parameterAlong(p, h0);
        for (LoopHalfEdge* piece : overlayPathAlongBaseEdge(*this, h0)) {
            const T a = parameterAlong(piece->vertex->second.point, h0);
            const T b = parameterAlong(piece->twin->vertex->second.point, h0);
            if (a <= s && s <= b) {
                splitOverlayEdge(*this, piece->edge, p, id);
                break;
            }
        }
    }
    for (auto e = src.edgesBegin(); e != src.edgesEnd(); ++e) {
        // An overlay edge already holding this id is left as it is.
        if (findEdge(e->first) != edgesEnd())
            continue;
        const auto A = findVertex(e->second.halfEdges[0].vertex->first);
        const auto B = findVertex(e->second.halfEdges[1].vertex->first);
        // An edge at a loop vertex that found no place in the overlay cannot join either.
        if (A == verticesEnd() || B == verticesEnd() || A == B)
            continue;
        // An overlay edge already joining A and B (a piece of a cut base edge) gives way to the
        // loop edge; only the first one found is removed.
        const LoopHalfEdgeSet<T> joining = halfEdgesBetween<T>(A, B);
        if (!joining.empty())
            removeEdge((*joining.begin())->edge);
        // connectVertices places the loop edge in ring order under its own id.
        connectVertices(A, B, e->first);
    }
}

template <class T>
void LoopsOnSurface<T>::keepLongestSimpleLoop()
{
    // True when v has exactly one edge: the only outgoing half-edge's twin leads straight back to
    // it.
    auto ringOfOne = [](LoopVertexIter v) {
        LoopHalfEdge* h = v->second.outgoing;
        return h != nullHalfEdge && h->twin->next == h;
    };
    // Ids are gathered first and looked up again, so a vertex gone by the time its turn comes is
    // skipped.
    std::vector<unsigned> danglingIds;
    for (auto v = vertices.begin(); v != vertices.end(); ++v)
        if (ringOfOne(v))
            danglingIds.push_back(v->first);
    for (unsigned id : danglingIds) {
        LoopVertexIter v = vertices.find(id);
        if (v == vertices.end())
            continue;
        // Strips a chain from its free end: after each removal the other end may dangle in turn. A
        // chain v1–v2–v3 hanging off v4 loses all three edges and stops at v4.
        while (ringOfOne(v)) {
            LoopHalfEdge* h = v->second.outgoing;
            const LoopVertexIter other = h->twin->vertex;
            removeEdge(h->edge);
            v = other;
        }
    }
    // Among simple loops, the one with the largest sum of straight-line edge lengths; a
    // zero-length loop is never chosen.
    LoopIter chosen = loops.end();
    T best = 0;
    for (auto L = loops.begin(); L != loops.end(); ++L) {
        T length = 0;
        bool simple = true;
        std::set<const LoopVertex*> origins;
        LoopHalfEdge* q = L->second.first;
        std::uint64_t steps = 0;
        do {
            length += norm(subtract(q->twin->vertex->second.point.position(),
                                    q->vertex->second.point.position()));
            // The insert runs first so every origin is recorded; one repeated origin makes the
            // loop not simple.
            simple = origins.insert(&q->vertex->second).second && simple;
            q = q->next;
        } while (q != nullHalfEdge && q != L->second.first && ++steps <= walkLimit());
        // A strict comparison keeps the first loop, in id order, among equal lengths.
        if (simple && length > best) {
            best = length;
            chosen = L;
        }
    }
    std::vector<unsigned> edgeIds;
    for (const auto& [id, e] : edges)
        edgeIds.push_back(id);
    // Ids are collected before any removal because removeEdge erases map entries; they are walked
    // from the highest.
    for (auto it = edgeIds.rbegin(); it != edgeIds.rend(); ++it) {
        const LoopEdgeIter e = edges.find(*it);
        if (e == edges.end())
            continue;
        // With no loop chosen, every edge is removed.
        const bool onChosen = chosen != loops.end() && (e->second.halfEdges[0].loop == chosen ||
                                                        e->second.halfEdges[1].loop == chosen);
        if (!onChosen)
            removeEdge(e);
    }
    std::vector<unsigned> vertexIds;
    for (const auto& [id, v] : vertices)
        vertexIds.push_back(id);
    for (auto it = vertexIds.rbegin(); it != vertexIds.rend(); ++it) {
        const LoopVertexIter v = vertices.find(*it);
        if (v->second.outgoing == nullHalfEdge)
            removeVertex(v);
    }
}

#define VM_OVERLAY(T)                                                                             \
    template std::vector<LoopHalfEdgeRecord<T>*> overlayPathAlongBaseEdge<T>(                     \
        const LoopsOnSurface<T>&, const HalfEdge<T>*);                                            \
    template LoopsOnSurface<T>::LoopVertexIter splitOverlayEdge<T>(                               \
        LoopsOnSurface<T>&, LoopsOnSurface<T>::LoopEdgeIter, const PointOnSurface<T>&, unsigned); \
    template void LoopsOnSurface<T>::copyToOverlay(const LoopsOnSurface<T>&);                     \
    template void LoopsOnSurface<T>::keepLongestSimpleLoop();
// Instantiations for double and float.
VM_OVERLAY(double)
VM_OVERLAY(float)
#undef VM_OVERLAY

}  // namespace Vorn
