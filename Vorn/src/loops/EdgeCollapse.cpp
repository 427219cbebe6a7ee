/*
 * Merges loop edges of near-zero length into single loop vertices placed where the base-surface
 * constraints allow. mergedPoint picks the merged place from the more constrained end and refuses
 * incompatible constraints. collapseEdge checks that place is within tol of both ends, then keeps
 * the vertex with the smaller id. It deletes e and any parallel edges, moves the other vertex's
 * remaining edges into the survivor's ring in order, and removes that vertex. collapseShortEdges
 * repeats this until a pass of short edges makes no change.
 */
#include "loops/EdgeCollapse.h"

#include <iostream>
#include <mutex>
#include <set>
#include <vector>

#include "loops/LoopGeometry.h"
#include "platform/Console.h"
#include "platform/ConsoleTally.h"
#include "platform/Process.h"

namespace Vorn {

namespace {

// The merged point of P (the more constrained end) and Q; false when the constraints refuse.
template <class T>
bool mergedPoint(typename LoopsOnSurface<T>::LoopVertexIter P,
                 typename LoopsOnSurface<T>::LoopVertexIter Q, PointOnSurface<T>& X)
{
    const PointOnSurface<T>& p = P->second.point;
    const PointOnSurface<T>& q = Q->second.point;
    // A base-vertex end wins outright; the other end must be that same vertex, lie on a base edge
    // the vertex touches, or lie inside a triangle.
    if (p.onVertex) {
        X = p;
        if (q.onVertex)
            return q.vertex == p.vertex;
        if (q.onEdge)
            return X.touchedEdges().count(q.halfEdge->edge) != 0;
        return true;
    }
    if (p.onEdge && !q.onEdge) {
        X = p;
        return true;
    }
    // Two edge points on one base edge meet at the midpoint of their parameters along p's
    // half-edge. For example, p.t = 0.2 and q on the twin with t = 0.4 gives tq = 0.6 and X.t =
    // 0.4.
    if (p.onEdge) {
        if (q.halfEdge->edge == p.halfEdge->edge) {
            const T tq = q.halfEdge == p.halfEdge ? q.t : T(1) - q.t;
            X.setOnEdge(p.halfEdge, (p.t + tq) / T(2));
            return true;
        }
        // On different base edges the merge goes to a base vertex, which is refused if either loop
        // vertex has more than two edges.
        if (ringSize<T>(P) > 2 || ringSize<T>(Q) > 2)
            return false;
        const auto& pe = p.halfEdge->edge->second;
        const auto& qe = q.halfEdge->edge->second;
        // Takes p's first base vertex if q's base edge also ends there, otherwise p's second base
        // vertex.
        const auto start = pe.halfEdges[0].vertex;
        const bool shared = start == qe.halfEdges[0].vertex || start == qe.halfEdges[1].vertex;
        X.setOnVertex(shared ? start : pe.halfEdges[1].vertex);
        return true;
    }
    // Both ends are inside triangles: q's weights are averaged with p's as they stand, and the
    // result is placed in p's triangle.
    const Vec3<T> w((p.bary[0] + q.bary[0]) / T(2), (p.bary[1] + q.bary[1]) / T(2),
                    (p.bary[2] + q.bary[2]) / T(2));
    X.setInTriangle(p.triangle, w, true);
    return true;
}

}  // namespace

template <class T>
bool collapseEdge(LoopsOnSurface<T>& loops, typename LoopsOnSurface<T>::LoopEdgeIter e, T tol)
{
    using HE = LoopHalfEdgeRecord<T>;
    HE* he0 = &e->second.halfEdges[0];
    HE* he1 = &e->second.halfEdges[1];
    const auto A = he0->vertex;
    const auto B = he1->vertex;
    const PointOnSurface<T>& a = A->second.point;
    const PointOnSurface<T>& b = B->second.point;
    // s is the half-edge whose vertex is treated as more constrained (base vertex over base edge
    // over triangle), so mergedPoint receives it as P.
    HE* s = he0;
    if (a.onVertex)
        s = he0;
    else if (a.onEdge)
        s = b.onVertex ? he1 : he0;
    else
        s = b.onEdge ? he1 : he0;
    PointOnSurface<T> X;
    if (!mergedPoint(s->vertex, s->twin->vertex, X))
        return false;
    // The merged place must lie within tol of both old positions, otherwise nothing is changed.
    const Vec3<T> x = X.position();
    if (norm(subtract(x, a.position())) > tol || norm(subtract(x, b.position())) > tol)
        return false;

    // The smaller id survives and is moved to X; W disappears at the end.
    const auto V = A->first < B->first ? A : B;
    const auto W = A->first < B->first ? B : A;
    loops.setVertexPoint(V, X);
    HE* h = he0->vertex == V ? he0 : he1;
    // Other edges joining V and W vanish with e; the ring places next to them are stepped over.
    std::set<unsigned> extra;
    for (HE* r : halfEdgesBetween<T>(V, W))
        if (r != h)
            extra.insert(r->edge->first);
    auto isExtra = [&extra](const HE* r) { return extra.count(r->edge->first) != 0; };
    // p is the ring place at V after which W's edges will be inserted, stepped back past edges
    // that are about to vanish. It becomes null if the walk comes round to h, meaning V keeps no
    // other edge.
    HE* p = loops.predecessor(h);
    for (std::uint64_t n = 0; p != nullptr && p->twin != h && isExtra(p); ++n)
        p = n > loops.walkLimit() ? nullptr : loops.predecessor(p->twin);
    if (p != nullptr && p->twin == h)
        p = nullptr;
    // next is the first of W's other edges, found by turning round W past the vanishing edges. It
    // becomes null if W has none left.
    HE* next = h->next;
    for (std::uint64_t n = 0; next != h->twin && isExtra(next); ++n)
        next = n > loops.walkLimit() ? h->twin : next->twin->next;
    if (next == h->twin)
        next = nullptr;

    loops.removeEdge(e);
    if (!extra.empty()) {
        writeTalliedLine(
            ConsoleStream::err, "extra edges in an edge collapse",
            consoleText("Hmmm, got ", extra.size(),
                        " extra edges between the two vertices in an edge collapse - deleting "
                        "them all."));
        for (unsigned id : extra)
            loops.removeEdge(loops.findEdge(id));
    }
    // Each pass moves one of W's edges to V. The following edge is read before the move because
    // reattachEdge changes the links. p then becomes the moved edge's half that does not start at
    // V, so W's edges keep their order around V.
    for (std::uint64_t n = 0; W->second.outgoing != nullptr && next != nullptr; ++n) {
        if (n > loops.walkLimit())
            break;
        HE* cur = next;
        next = cur->twin->next == cur ? nullptr : cur->twin->next;
        const auto moved = loops.reattachEdge(cur, V, p);
        if (moved == loops.edgesEnd())
            break;
        p = moved->second.halfEdges[0].vertex == V ? &moved->second.halfEdges[1]
                                                   : &moved->second.halfEdges[0];
    }
    loops.removeVertex(W);
    return true;
}

template <class T>
void collapseShortEdges(LoopsOnSurface<T>& loops, T tol)
{
    auto length = [](typename LoopsOnSurface<T>::LoopEdgeIter e) {
        return loopEdgeLength<T>(&e->second.halfEdges[0]);
    };
    // Ids are gathered before any collapse because collapsing removes edges. Each id is looked up
    // again and rechecked, since earlier collapses in the pass can delete or lengthen it.
    while (true) {
        std::vector<unsigned> ids;
        for (auto e = loops.edgesBegin(); e != loops.edgesEnd(); ++e)
            if (length(e) < tol)
                ids.push_back(e->first);
        if (ids.empty())
            return;
        unsigned done = 0;
        for (unsigned id : ids) {
            const auto e = loops.findEdge(id);
            if (e == loops.edgesEnd() || !(length(e) < tol))
                continue;
            if (collapseEdge(loops, e, tol)) {
                ++done;
            } else {
                writeTalliedLine(
                    ConsoleStream::err, "WARNING: failed to collapse edge",
                    consoleText("WARNING: failed to collapse edge number ", std::int32_t(id)));
            }
        }
        // Each success removes at least one edge, so passes end. A pass with only refusals also
        // ends the loop, so it does not repeat forever.
        if (done == 0)
            return;
    }
}

// Explicit instantiations for double and float, so the template bodies stay in this file.
#define VM_EDGE_COLLAPSE(T)                                                                \
    template bool collapseEdge<T>(LoopsOnSurface<T>&, LoopsOnSurface<T>::LoopEdgeIter, T); \
    template void collapseShortEdges<T>(LoopsOnSurface<T>&, T);
VM_EDGE_COLLAPSE(double)
VM_EDGE_COLLAPSE(float)
#undef VM_EDGE_COLLAPSE

}  // namespace Vorn
