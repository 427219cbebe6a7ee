/*
 * Keeps a half-edge structure of vertices, edges and loops in maps keyed by id. Each edge holds
 * two twin half-edges, and each half-edge names its start vertex, its edge, the next half-edge on
 * its loop and that loop. A loop is a cycle of next pointers, and a vertex's ring is walked by
 * stepping h->twin->next. Edits splice next pointers and keep each vertex's outgoing and each
 * loop's first on live half-edges; a cut creates a loop and a join erases one. When cycleTrees is
 * set, it is told of each splice and answers loop membership in place of the half-edges' own loop
 * fields.
 */
#include "loops/LoopsOnSurface.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "loops/LoopCycleTrees.h"
#include "loops/LoopGeometry.h"
#include "platform/Console.h"
#include "platform/Process.h"

namespace Vorn {

// Builds a vertex carrying only the point; the id comes from the counter.
template <class T>
typename LoopsOnSurface<T>::LoopVertexIter LoopsOnSurface<T>::addVertex(const Point& p)
{
    LoopVertex v;
    v.point = p;
    return addVertex(v);
}

// Same as above with a caller-chosen id; a taken id yields vertices.end().
template <class T>
typename LoopsOnSurface<T>::LoopVertexIter LoopsOnSurface<T>::addVertex(const Point& p, unsigned id)
{
    LoopVertex v;
    v.point = p;
    return addVertex(v, id);
}

// Once the counter reaches kIdLimit, no vertex is made and vertices.end() is returned.
template <class T>
typename LoopsOnSurface<T>::LoopVertexIter LoopsOnSurface<T>::addVertex(const LoopVertex& v)
{
    if (nextVertexId >= kIdLimit)
        return vertices.end();
    return addVertex(v, unsigned(nextVertexId));
}

template <class T>
typename LoopsOnSurface<T>::LoopVertexIter LoopsOnSurface<T>::addVertex(const LoopVertex& v,
                                                                        unsigned id)
{
    // Ids usually come in ascending order: one past the last is appended without a search.
    const auto hint = vertices.empty() || vertices.rbegin()->first < id ? vertices.end()
                                                                        : vertices.lower_bound(id);
    // A taken id leaves the map unchanged and returns end.
    if (hint != vertices.end() && hint->first == id)
        return vertices.end();
    const auto it = vertices.emplace_hint(hint, id, v);
    // The counter is 64-bit, so id 4294967295 sets it to 4294967296 instead of wrapping to 0.
    if (id >= nextVertexId)
        nextVertexId = std::uint64_t(id) + 1;
    return it;
}

// Only a vertex with no outgoing half-edge is erased, returning the next iterator; otherwise v
// comes back untouched.
template <class T>
typename LoopsOnSurface<T>::LoopVertexIter LoopsOnSurface<T>::removeVertex(LoopVertexIter v)
{
    if (v->second.outgoing != nullHalfEdge)
        return v;
    return vertices.erase(v);
}

template <class T>
void LoopsOnSurface<T>::clear()
{
    vertices.clear();
    edges.clear();
    loops.clear();
    halfEdgeTags.clear();
    // Counters reset too, so ids start again from 0.
    nextVertexId = nextEdgeId = nextLoopId = 0;
}

// Encodes a half-edge as its edge id, with the top bit set for the second half: edge 5 gives 5 and
// 0x80000005, the latter negative as an int.
template <class T>
int LoopsOnSurface<T>::halfEdgeId(const LoopHalfEdge* h)
{
    const unsigned id = h->edge->first;
    return int(h == &h->edge->second.halfEdges[0] ? id : (id | 0x80000000u));
}

// Inverse of halfEdgeId: the low 31 bits find the edge and the top bit picks the half. An unknown
// edge gives nullHalfEdge.
template <class T>
typename LoopsOnSurface<T>::LoopHalfEdge* LoopsOnSurface<T>::halfEdgeById(int id) const
{
    const unsigned u = unsigned(id);
    auto e = self().edges.find(u & 0x7fffffffu);
    if (e == self().edges.end())
        return nullHalfEdge;
    return &e->second.halfEdges[(u >> 31) & 1u];
}

// Copying the maps duplicates records whose pointers and iterators still point into other. Each is
// then re-pointed by id: half-edges by the halfEdgeId round trip, vertices and loops by find. All
// three maps must be copied before any of this.
template <class T>
void LoopsOnSurface<T>::copyFrom(const LoopsOnSurface& other)
{
    clear();
    nextVertexId = other.nextVertexId;
    nextEdgeId = other.nextEdgeId;
    nextLoopId = other.nextLoopId;
    vertices = other.vertices;
    edges = other.edges;
    loops = other.loops;
    for (auto& [id, v] : vertices) {
        const LoopHalfEdge* src = other.vertices.at(id).outgoing;
        v.outgoing = src == nullHalfEdge ? nullHalfEdge : halfEdgeById(halfEdgeId(src));
    }
    for (auto e = edges.begin(); e != edges.end(); ++e) {
        const LoopEdge& src = other.edges.at(e->first);
        for (int k = 0; k < 2; ++k) {
            const LoopHalfEdge& s = src.halfEdges[k];
            LoopHalfEdge& d = e->second.halfEdges[k];
            d.vertex = vertices.find(s.vertex->first);
            d.edge = e;
            d.twin = &e->second.halfEdges[1 - k];
            d.next = s.next == nullHalfEdge ? nullHalfEdge : halfEdgeById(halfEdgeId(s.next));
            d.loop = loops.end();
            if (s.loop != other.loops.end())
                d.loop = loops.find(s.loop->first);
            // A half-edge with no loop is reported, but the copy goes on.
            if (d.loop == loops.end()) {
                writeConsoleLine(ConsoleStream::err, "No loop attached to half edge");
            }
        }
    }
    for (auto& [id, L] : loops) {
        const LoopHalfEdge* src = other.loops.at(id).first;
        L.first = src == nullHalfEdge ? nullHalfEdge : halfEdgeById(halfEdgeId(src));
    }
}

template <class T>
typename LoopsOnSurface<T>::LoopIter LoopsOnSurface<T>::loopOf(LoopHalfEdge* h) const
{
    return cycleTrees == nullptr ? h->loop : cycleTrees->loopOf(h);
}

// Finds the half-edge whose next is h by walking h's start vertex ring. When r->twin->next is h,
// r->twin ends at that vertex and precedes h. A broken ring or one longer than walkLimit gives
// nullHalfEdge.
template <class T>
typename LoopsOnSurface<T>::LoopHalfEdge* LoopsOnSurface<T>::predecessor(LoopHalfEdge* h) const
{
    LoopHalfEdge* r = h;
    const std::uint64_t limit = walkLimit();
    for (std::uint64_t n = 0; n <= limit; ++n) {
        LoopHalfEdge* s = r->twin->next;
        if (s == h)
            return r->twin;
        if (s == nullHalfEdge)
            return nullHalfEdge;
        r = s;
    }
    return nullHalfEdge;
}

// Sets both halves' edge back-iterators and marks them as on no loop; next pointers are left to
// the caller. The edge counter is raised past id.
template <class T>
typename LoopsOnSurface<T>::LoopEdgeIter LoopsOnSurface<T>::insertEdge(LoopVertexIter a,
                                                                       LoopVertexIter b,
                                                                       unsigned id)
{
    auto [e, inserted] = edges.try_emplace(id, a, b);
    e->second.halfEdges[0].edge = e;
    e->second.halfEdges[1].edge = e;
    e->second.halfEdges[0].loop = loops.end();
    e->second.halfEdges[1].loop = loops.end();
    if (id >= nextEdgeId)
        nextEdgeId = std::uint64_t(id) + 1;
    return e;
}

template <class T>
typename LoopsOnSurface<T>::LoopEdgeIter LoopsOnSurface<T>::addEdge(LoopVertexIter a,
                                                                    LoopVertexIter b)
{
    if (nextEdgeId >= kEdgeIdLimit)
        return edges.end();
    return addEdge(a, b, unsigned(nextEdgeId));
}

// The new edge becomes its own two-half-edge loop, so it needs a free loop id as well as the edge
// id. Each end's outgoing becomes the new half-edge, whose ring holds nothing else.
template <class T>
typename LoopsOnSurface<T>::LoopEdgeIter LoopsOnSurface<T>::addEdge(LoopVertexIter a,
                                                                    LoopVertexIter b, unsigned id)
{
    if (!edgeIdUsable(id) || !loopIdAvailable())
        return edges.end();
    LoopEdgeIter e = insertEdge(a, b, id);
    LoopHalfEdge* he0 = &e->second.halfEdges[0];
    LoopHalfEdge* he1 = &e->second.halfEdges[1];
    he0->next = he1;
    he1->next = he0;
    if (cycleTrees != nullptr) {
        cycleTrees->newCycle(he0, he1);
        // The loop is cleared first so that addLoop can label the new cycle.
        cycleTrees->setLoop(he0, loops.end());
    }
    addLoop(he0);
    a->second.outgoing = he0;
    b->second.outgoing = he1;
    return e;
}

template <class T>
typename LoopsOnSurface<T>::LoopEdgeIter LoopsOnSurface<T>::addEdge(LoopVertexIter a,
                                                                    LoopHalfEdge* h)
{
    if (nextEdgeId >= kEdgeIdLimit)
        return edges.end();
    return addEdge(a, h, unsigned(nextEdgeId));
}

// Hangs a spur from h's start vertex out to a, just before h: the loop runs p, he1 out to a, he0
// back, then h. No loop is made, and p must exist because it is dereferenced.
template <class T>
typename LoopsOnSurface<T>::LoopEdgeIter LoopsOnSurface<T>::addEdge(LoopVertexIter a,
                                                                    LoopHalfEdge* h, unsigned id)
{
    if (!edgeIdUsable(id))
        return edges.end();
    LoopHalfEdge* p = predecessor(h);
    LoopEdgeIter e = insertEdge(a, h->vertex, id);
    LoopHalfEdge* he0 = &e->second.halfEdges[0];
    LoopHalfEdge* he1 = &e->second.halfEdges[1];
    if (cycleTrees != nullptr)
        cycleTrees->insertAfter(p, he1, he0);
    else
        he0->loop = he1->loop = p->loop;
    he0->next = h;
    he1->next = he0;
    p->next = he1;
    a->second.outgoing = he0;
    return e;
}

template <class T>
typename LoopsOnSurface<T>::LoopEdgeIter LoopsOnSurface<T>::addEdge(LoopHalfEdge* h,
                                                                    LoopVertexIter b)
{
    if (nextEdgeId >= kEdgeIdLimit)
        return edges.end();
    return addEdge(h, b, unsigned(nextEdgeId));
}

// Hangs a spur from h's end vertex out to b, just after h: h, he0 out to b, he1 back, then h's old
// next. The loop count does not change.
template <class T>
typename LoopsOnSurface<T>::LoopEdgeIter LoopsOnSurface<T>::addEdge(LoopHalfEdge* h,
                                                                    LoopVertexIter b, unsigned id)
{
    if (!edgeIdUsable(id))
        return edges.end();
    LoopEdgeIter e = insertEdge(h->twin->vertex, b, id);
    LoopHalfEdge* he0 = &e->second.halfEdges[0];
    LoopHalfEdge* he1 = &e->second.halfEdges[1];
    if (cycleTrees != nullptr)
        cycleTrees->insertAfter(h, he0, he1);
    else
        he0->loop = he1->loop = h->loop;
    he0->next = he1;
    he1->next = h->next;
    h->next = he0;
    b->second.outgoing = he1;
    return e;
}

template <class T>
typename LoopsOnSurface<T>::LoopEdgeIter LoopsOnSurface<T>::addEdge(LoopHalfEdge* a,
                                                                    LoopHalfEdge* b)
{
    if (nextEdgeId >= kEdgeIdLimit)
        return edges.end();
    return addEdge(a, b, unsigned(nextEdgeId));
}

// Links the end of a to the start of b: the loop runs a, he0, b and so on, while p, b's
// predecessor, now runs into he1 and then a's old next. If a and b share a loop, it is cut in two;
// otherwise their two loops are joined.
template <class T>
typename LoopsOnSurface<T>::LoopEdgeIter LoopsOnSurface<T>::addEdge(LoopHalfEdge* a,
                                                                    LoopHalfEdge* b, unsigned id)
{
    if (!edgeIdUsable(id))
        return edges.end();
    LoopHalfEdge* p = predecessor(b);
    const LoopIter keep = loopOf(a);
    const LoopIter other = loopOf(p);
    // Cutting a loop in two needs a new loop id.
    if (keep == other && !loopIdAvailable())
        return edges.end();
    // Vertex outgoing pointers are not touched, since both ends already had half-edges.
    LoopEdgeIter e = insertEdge(a->twin->vertex, b->vertex, id);
    LoopHalfEdge* he0 = &e->second.halfEdges[0];
    LoopHalfEdge* he1 = &e->second.halfEdges[1];
    if (cycleTrees == nullptr) {
        he0->loop = keep;
        he1->loop = other;
    } else if (keep == other) {
        cycleTrees->cutCycle(a, b, he0, he1);
    } else {
        cycleTrees->joinCycles(a, b, he0, he1);
    }
    he0->next = b;
    he1->next = a->next;
    a->next = he0;
    p->next = he1;
    if (keep == other) {
        // he0's side keeps the loop (its half-edges are labelled so already); he1's side is new.
        keep->second.first = he0;
        addLoop(he1);
    } else {
        // The other loop's half-edges now run from b to he1; only they are relabelled.
        if (cycleTrees == nullptr)
            relabelRun(b, other, keep);
        loops.erase(other);
    }
    return e;
}

// Drops h and the twin's return from h's start vertex ring. The predecessor now runs straight to
// h->twin->next. If that is h itself, h was alone there and the vertex gets no outgoing half-edge.
template <class T>
void LoopsOnSurface<T>::unlinkHalfEdge(LoopHalfEdge* h)
{
    LoopHalfEdge* p = predecessor(h);
    LoopHalfEdge* after = h->twin->next;
    if (p != nullHalfEdge)
        p->next = after;
    LoopVertex& v = h->vertex->second;
    if (v.outgoing == h)
        v.outgoing = after == h ? nullHalfEdge : after;
}

// Returns the iterator after e, or e itself when the removal was refused. A spur (one half
// directly follows the other) merely shortens its loop. Otherwise p0 and p1 are on he0's and he1's
// loops. If those are one loop, removal cuts it in two; if two loops, it joins them.
template <class T>
typename LoopsOnSurface<T>::LoopEdgeIter LoopsOnSurface<T>::removeEdge(LoopEdgeIter e)
{
    LoopHalfEdge* he0 = &e->second.halfEdges[0];
    LoopHalfEdge* he1 = &e->second.halfEdges[1];
    LoopHalfEdge* p0 = predecessor(he0);
    LoopHalfEdge* p1 = predecessor(he1);
    const bool bothKeep = !(p0 == he1 || p1 == he0);
    const LoopIter loop0 = loopOf(he0);
    const LoopIter loop1 = loopOf(he1);
    const LoopIter gone = bothKeep ? loopOf(p0) : loops.end();
    const LoopIter keep = bothKeep ? loopOf(p1) : loops.end();
    // Cutting a loop in two needs a new loop id; without one the edge stays.
    if (bothKeep && gone == keep && !loopIdAvailable())
        return e;
    // An edge forming a whole two-half-edge loop takes that loop with it. Otherwise any loop first
    // that is one of the halves is stepped forward past them.
    if (he0->next == he1 && he1->next == he0) {
        loops.erase(loop0);
    } else {
        for (LoopIter L : {loop0, loop1}) {
            while (L->second.first == he0 || L->second.first == he1)
                L->second.first = L->second.first->next;
        }
    }
    if (cycleTrees != nullptr) {
        if (!bothKeep)
            cycleTrees->removePair(p0 == he1 ? he1 : he0);
        else if (gone == keep)
            cycleTrees->removeCut(he0, he1);
        else
            cycleTrees->removeJoin(he0, he1);
    }
    // n0 is saved before unlinking: in a join it is the first half-edge of the loop being erased.
    LoopHalfEdge* n0 = he0->next;
    unlinkHalfEdge(he0);
    unlinkHalfEdge(he1);
    LoopEdgeIter after = std::next(e);
    edges.erase(e);
    if (bothKeep) {
        if (gone == keep) {
            // p0's side keeps the loop (labelled so already); p1's side becomes a new loop.
            keep->second.first = p0;
            addLoop(p1);
        } else {
            // The run of the loop that was gone goes from he0's old next to p0; only it is
            // relabelled.
            if (cycleTrees == nullptr)
                relabelRun(n0, gone, keep);
            loops.erase(gone);
        }
    }
    return after;
}

// Without a free loop id, no loop is made and loops.end() is returned.
template <class T>
typename LoopsOnSurface<T>::LoopIter LoopsOnSurface<T>::addLoop(LoopHalfEdge* h)
{
    if (!loopIdAvailable())
        return loops.end();
    return addLoop(h, unsigned(nextLoopId));
}

// A taken id returns end and leaves the labels as they are; otherwise the cycle through h is
// labelled with the new loop.
template <class T>
typename LoopsOnSurface<T>::LoopIter LoopsOnSurface<T>::addLoop(LoopHalfEdge* h, unsigned id)
{
    auto [L, inserted] = loops.try_emplace(id);
    if (!inserted)
        return loops.end();
    if (id >= nextLoopId)
        nextLoopId = std::uint64_t(id) + 1;
    L->second.first = h;
    relabelLoop(h, L);
    return L;
}

// Without cycleTrees, walks h's next cycle setting each loop field. The walk stops on return to h,
// on null, or past walkLimit.
template <class T>
void LoopsOnSurface<T>::relabelLoop(LoopHalfEdge* h, LoopIter L)
{
    if (h == nullHalfEdge)
        return;
    if (cycleTrees != nullptr) {
        cycleTrees->setLoop(h, L);
        return;
    }
    LoopHalfEdge* q = h;
    const std::uint64_t limit = walkLimit();
    std::uint64_t n = 0;
    do {
        q->loop = L;
        q = q->next;
    } while (q != nullHalfEdge && q != h && ++n <= limit);
}

// Relabels only the contiguous run from h that still carries from, stopping at the first half-edge
// with another label. For labels A,A,B,B from the first A, from=A and to=B change two half-edges.
template <class T>
void LoopsOnSurface<T>::relabelRun(LoopHalfEdge* h, LoopIter from, LoopIter to)
{
    const std::uint64_t limit = walkLimit();
    std::uint64_t n = 0;
    for (LoopHalfEdge* q = h; q != nullHalfEdge && q->loop == from && n++ <= limit; q = q->next)
        q->loop = to;
}

// Same id returns L, and a taken id returns end. Otherwise a new loop with the same first relabels
// the cycle, and then the old loop is erased.
template <class T>
typename LoopsOnSurface<T>::LoopIter LoopsOnSurface<T>::renumberLoop(LoopIter L, unsigned id)
{
    if (L->first == id)
        return L;
    if (loops.count(id) != 0)
        return loops.end();
    LoopIter N = addLoop(L->second.first, id);
    loops.erase(L);
    return N;
}

// Moves the edge to a new record under id. next, loop and vertex outgoing pointers that named the
// old halves are rewritten to the new ones before the old record is erased. Predecessors are found
// before any change, while the rings still run through the old halves.
template <class T>
typename LoopsOnSurface<T>::LoopEdgeIter LoopsOnSurface<T>::renumberEdge(LoopEdgeIter e,
                                                                         unsigned id)
{
    if (!edgeIdUsable(id))
        return edges.end();
    LoopHalfEdge* old[2] = {&e->second.halfEdges[0], &e->second.halfEdges[1]};
    LoopHalfEdge* pred[2] = {predecessor(old[0]), predecessor(old[1])};
    LoopEdgeIter n = insertEdge(old[0]->vertex, old[1]->vertex, id);
    LoopHalfEdge* nw[2] = {&n->second.halfEdges[0], &n->second.halfEdges[1]};
    // map sends an old half to its new counterpart; any other pointer is kept.
    auto map = [&](LoopHalfEdge* x) { return x == old[0] ? nw[0] : x == old[1] ? nw[1] : x; };
    for (int k = 0; k < 2; ++k) {
        nw[k]->next = map(old[k]->next);
        nw[k]->loop = old[k]->loop;
        // A predecessor that is one of this edge's own halves is already covered by map on next.
        if (pred[k] != old[0] && pred[k] != old[1] && pred[k] != nullHalfEdge)
            pred[k]->next = nw[k];
    }
    for (int k = 0; k < 2; ++k) {
        LoopIter L = old[k]->loop;
        if (L != loops.end())
            L->second.first = map(L->second.first);
    }
    nw[0]->vertex->second.outgoing = nw[0];
    nw[1]->vertex->second.outgoing = nw[1];
    edges.erase(e);
    return n;
}

// A taken id gives end. The new vertex copies only the point, takes over the outgoing half-edge,
// and has every half-edge on the ring re-pointed to it. The old vertex's outgoing is cleared so
// that removeVertex really erases it.
template <class T>
typename LoopsOnSurface<T>::LoopVertexIter LoopsOnSurface<T>::renumberVertex(LoopVertexIter v,
                                                                             unsigned id)
{
    if (vertices.count(id) != 0)
        return vertices.end();
    LoopVertex fresh;
    fresh.point = v->second.point;
    LoopVertexIter n = addVertex(fresh, id);
    if (n == vertices.end())
        return n;
    LoopHalfEdge* start = v->second.outgoing;
    n->second.outgoing = start;
    if (start != nullHalfEdge) {
        std::vector<LoopHalfEdge*> ring;
        LoopHalfEdge* h = start;
        const std::uint64_t limit = walkLimit();
        do {
            ring.push_back(h);
            h = h->twin->next;
        } while (h != start && ring.size() <= limit);
        for (LoopHalfEdge* r : ring)
            r->vertex = n;
    }
    v->second.outgoing = nullHalfEdge;
    removeVertex(v);
    return n;
}

// Swaps the contents of the edge's two half-edge slots, so halfEdges[0] now starts at the old
// second vertex. Every next, loop first and outgoing pointer to one slot is swapped to the other,
// so each loop keeps its order. The old contents are copied first because each slot is overwritten
// from the other.
template <class T>
void LoopsOnSurface<T>::flipEdge(LoopEdgeIter e)
{
    LoopHalfEdge* r0 = &e->second.halfEdges[0];
    LoopHalfEdge* r1 = &e->second.halfEdges[1];
    LoopHalfEdge* p0 = predecessor(r0);
    LoopHalfEdge* p1 = predecessor(r1);
    auto swap = [&](LoopHalfEdge* x) { return x == r0 ? r1 : x == r1 ? r0 : x; };
    const LoopHalfEdge old0 = *r0;
    const LoopHalfEdge old1 = *r1;
    r0->vertex = old1.vertex;
    r0->next = swap(old1.next);
    r0->loop = old1.loop;
    r1->vertex = old0.vertex;
    r1->next = swap(old0.next);
    r1->loop = old0.loop;
    if (p0 != r0 && p0 != r1 && p0 != nullHalfEdge)
        p0->next = r1;
    if (p1 != r0 && p1 != r1 && p1 != nullHalfEdge)
        p1->next = r0;
    LoopVertex& a = old0.vertex->second;
    LoopVertex& b = old1.vertex->second;
    if (a.outgoing == r0)
        a.outgoing = r1;
    if (b.outgoing == r1)
        b.outgoing = r0;
    if (old0.loop != loops.end())
        old0.loop->second.first = swap(old0.loop->second.first);
    if (old1.loop != loops.end() && old1.loop != old0.loop)
        old1.loop->second.first = swap(old1.loop->second.first);
}

// Rebuilds every loop from the next pointers alone. All labels are cleared, then each
// still-unlabelled half-edge starts a loop that labels its whole cycle, so ids follow edge-map
// order from 0.
template <class T>
void LoopsOnSurface<T>::rebuildLoops()
{
    loops.clear();
    nextLoopId = 0;
    for (auto& [id, e] : edges)
        e.halfEdges[0].loop = e.halfEdges[1].loop = loops.end();
    for (auto& [id, e] : edges)
        for (LoopHalfEdge& h : e.halfEdges)
            if (h.loop == loops.end())
                addLoop(&h);
}

// Counts the loop's half-edges and votes by tag; untagged ones count only toward n. Ties go to the
// smaller tag, since counts must beat best strictly. The share at or above threshold returns the
// tag; at or above one half, its complement; below that, nextLoopId. Example: 10 half-edges, 6
// tagged 3, threshold 0.8: share 0.6 gives ~3.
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

// Tags are keyed by half-edge address; any key that is not a half-edge of a current edge is
// erased.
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

// Explicit instantiations for double and float.
template class LoopsOnSurface<double>;
template class LoopsOnSurface<float>;

}  // namespace Vorn
