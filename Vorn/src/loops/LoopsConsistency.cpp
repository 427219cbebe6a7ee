// The consistency checks of the loops: what a well-formed loop structure must hold, each failing
// check named in a warning.

#include "loops/LoopsOnSurface.h"

#include <cstdio>

#include "loops/LoopGeometry.h"
#include "platform/Console.h"

namespace Vorn {

// Finds v's id in this object's vertex map and compares record addresses, so an iterator into
// another object holding the same id gives false.
template <class T>
bool LoopsOnSurface<T>::ownsVertex(LoopVertexIter v) const
{
    auto f = self().vertices.find(v->first);
    return f != self().vertices.end() && &f->second == &v->second;
}

// Same test for edges: the id must be present and its record must be the one e points at.
template <class T>
bool LoopsOnSurface<T>::ownsEdge(LoopEdgeIter e) const
{
    auto f = self().edges.find(e->first);
    return f != self().edges.end() && &f->second == &e->second;
}

// Same test for loops, by id and record address.
template <class T>
bool LoopsOnSurface<T>::ownsLoop(LoopIter L) const
{
    auto f = self().loops.find(L->first);
    return f != self().loops.end() && &f->second == &L->second;
}

// Half-edges live inside their edge record, so the owning edge decides.
template <class T>
bool LoopsOnSurface<T>::ownsHalfEdge(const LoopHalfEdge* h) const
{
    return ownsEdge(h->edge);
}

// Always returns false, so a check can fail and report in one `return warn(...)`.
template <class T>
bool LoopsOnSurface<T>::warn(const char* text) const
{
    writeConsoleLine(ConsoleStream::err, consoleText("Warning (LOS) : ", text));
    return false;
}

// Runs the structural checks in order and stops at the first that fails. A zero-length edge only
// warns. Clockwise ring order is checked only when strict and every edge is embedded, and the
// duplicate-edge check comes last.
template <class T>
bool LoopsOnSurface<T>::checkConsistency(bool strict) const
{
    if (!checkVertexRings() || !checkEdgeLinks() || !checkEdgeShapes() || !checkLoops() ||
        !checkLoopMembership())
        return false;
    reportZeroLengthEdge();
    if (strict && isEmbedded() && !checkRingOrder())
        return false;
    return checkSingleEdges();
}

// Each vertex's ring returns to its start through half-edges that leave that vertex.
template <class T>
bool LoopsOnSurface<T>::checkVertexRings() const
{
    char buf[160];
    // The bound keeps a next chain that never closes from looping forever.
    const std::uint64_t limit = walkLimit();
    for (auto v = vertices.begin(); v != vertices.end(); ++v) {
        const LoopHalfEdge* start = v->second.outgoing;
        if (start == nullHalfEdge)
            continue;
        const LoopHalfEdge* h = start;
        std::uint64_t count = 0;
        do {
            if (++count > limit) {
                std::snprintf(buf, sizeof buf, "ring of vertex %u does not return to its start",
                              v->first);
                return warn(buf);
            }
            // Every half-edge met on v's ring must start at v itself, tested by record address.
            if (&h->vertex->second != &v->second) {
                std::snprintf(buf, sizeof buf,
                              "half-edge (%d) doesn't point to connected vertex %d", halfEdgeId(h),
                              int(v->first));
                return warn(buf);
            }
            // Fires once, on the 101st half-edge, and does not stop the check.
            if (count == 101) {
                std::snprintf(buf, sizeof buf,
                              "suspiciously many edges (>99) connected to vertex %u", v->first);
                warn(buf);
            }
            if (h->twin->next == nullHalfEdge) {
                std::snprintf(buf, sizeof buf, "ring of vertex %u does not return to its start",
                              v->first);
                return warn(buf);
            }
            // h leaves v, so h->twin arrives at v and its next is the following half-edge leaving
            // v.
            h = h->twin->next;
        } while (h != start);
    }
    return true;
}

// Each half-edge names its own edge and a vertex of this object, on whose ring it lies.
template <class T>
bool LoopsOnSurface<T>::checkEdgeLinks() const
{
    const std::uint64_t limit = walkLimit();
    // Walks the ring from the half-edge's vertex outgoing, stopping on null, on return to start,
    // or past the limit.
    auto onRing = [limit](const LoopHalfEdge* h) {
        const LoopHalfEdge* start = h->vertex->second.outgoing;
        const LoopHalfEdge* r = start;
        std::uint64_t n = 0;
        while (r != nullHalfEdge && n++ <= limit) {
            if (r == h)
                return true;
            r = r->twin->next;
            if (r == start)
                break;
        }
        return false;
    };
    for (auto e = edges.begin(); e != edges.end(); ++e)
        for (const LoopHalfEdge& h : e->second.halfEdges) {
            // The edge back-iterator must point at the record that holds this half-edge.
            if (&h.edge->second != &e->second)
                return warn("half-edge has wrong edge iterator");
            // The vertex iterator must name this object's record with that id, not just any vertex
            // with the same id.
            auto found = vertices.find(h.vertex->first);
            if (found == vertices.end() || &found->second != &h.vertex->second)
                return warn("dangling vertex iterator in a half-edge");
            if (!onRing(&h))
                return warn("half-edge was not reachable from its vertex iter");
        }
    return true;
}

// Each edge's two halves are twins between two different vertices.
template <class T>
bool LoopsOnSurface<T>::checkEdgeShapes() const
{
    for (const auto& [id, e] : edges) {
        if (e.halfEdges[0].twin != &e.halfEdges[1] || e.halfEdges[1].twin != &e.halfEdges[0])
            return warn("corrupt edge");
        if (e.halfEdges[0].vertex == e.halfEdges[1].vertex)
            return warn("degenerate edge");
        if (e.halfEdges[0].next == &e.halfEdges[0] || e.halfEdges[1].next == &e.halfEdges[1])
            return warn("half-edge connected to itself");
    }
    return true;
}

// Each loop closes through half-edges that name it.
template <class T>
bool LoopsOnSurface<T>::checkLoops() const
{
    for (auto L = loops.begin(); L != loops.end(); ++L) {
        const LoopHalfEdge* h = L->second.first;
        std::uint64_t count = 0;
        do {
            // An edge set has 2 * edges.size() half-edges. With 3 edges, a seventh step without
            // closing back to first fails.
            if (++count > 2 * edges.size() || h == nullHalfEdge)
                return warn("impossibly long loop");
            // The half-edge's loop must be this very loop, not end and not another loop.
            if (h->loop == self().loops.end() || &h->loop->second != &L->second)
                return warn("inconsistent loop iterator held by half-edge");
            h = h->next;
        } while (h != L->second.first);
    }
    return true;
}

// Every half-edge lies on a loop of this object.
template <class T>
bool LoopsOnSurface<T>::checkLoopMembership() const
{
    for (const auto& [id, e] : edges)
        for (const LoopHalfEdge& h : e.halfEdges) {
            if (h.loop == self().loops.end())
                return warn("no loop attached to half-edge");
            // Checked by id and record address, so an iterator into another object's loop map
            // fails.
            auto found = loops.find(h.loop->first);
            if (found == loops.end() || &found->second != &h.loop->second)
                return warn("no loop attached to half-edge");
        }
    return true;
}

// A zero-length edge is reported once and does not fail the check.
template <class T>
void LoopsOnSurface<T>::reportZeroLengthEdge() const
{
    for (const auto& [id, e] : edges)
        if (loopEdgeLength<T>(&e.halfEdges[0]) == T(0)) {
            warn("0-length edge");
            break;
        }
}

// Each vertex's ring runs clockwise round it (embedded loops only).
template <class T>
bool LoopsOnSurface<T>::checkRingOrder() const
{
    for (auto v = self().vertices.begin(); v != self().vertices.end(); ++v)
        if (!isRingOrdered<T>(v)) {
            // The vertex id is written before the warning line.
            writeConsoleLine(ConsoleStream::err, consoleText("vertex: ", v->first));
            return warn("The loop around a vertex was not ordered clockwise");
        }
    return true;
}

// No two edges join the same two vertices.
template <class T>
bool LoopsOnSurface<T>::checkSingleEdges() const
{
    for (const auto& [id, e] : edges)
        if (halfEdgesBetween<T>(e.halfEdges[0].vertex, e.halfEdges[1].vertex).size() > 1)
            return warn("More than one edge joining two vertices");
    return true;
}

// Stops at the first vertex whose point fails against base, printing a line without the warning
// prefix.
template <class T>
bool LoopsOnSurface<T>::verticesConsistentWith(const Base& base) const
{
    for (const auto& [id, v] : vertices)
        if (!v.point.isConsistentWith(base)) {
            writeConsoleLine(ConsoleStream::err, "vertex not consistent with base");
            return false;
        }
    return true;
}

// Only the first endpoint's kind picks the test. In a triangle, both ends must share a touched
// triangle; on an edge, a touched edge; on a vertex, the other end must be on that same vertex. A
// point of none of these kinds fails, and no edges gives true.
template <class T>
bool LoopsOnSurface<T>::isEmbedded() const
{
    for (const auto& [id, e] : edges) {
        const Point& a = e.halfEdges[0].vertex->second.point;
        const Point& b = e.halfEdges[1].vertex->second.point;
        if (a.inTriangle) {
            if (setIntersection(a.touchedTriangles(), b.touchedTriangles()).empty())
                return false;
        } else if (a.onEdge) {
            if (setIntersection(a.touchedEdges(), b.touchedEdges()).empty())
                return false;
        } else if (a.onVertex) {
            if (!b.onVertex || b.vertex != a.vertex)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

template <class T>
bool LoopsOnSurface<T>::checkEmbedding(const Base& base) const
{
    if (!verticesConsistentWith(base))
        return false;
    // Prints a line and returns false, for one-line failures.
    auto say = [](const std::string& line) {
        writeConsoleLine(ConsoleStream::err, line);
        return false;
    };
    if (!isEmbedded())
        return say("LoopsOnSurface is not fully embedded in base surface");
    for (const auto& [id, e] : edges) {
        const LoopHalfEdge* h = &e.halfEdges[0];
        // Only edges lying along a base edge are compared with it.
        if (!loopEdgeOnBaseEdge<T>(h))
            continue;
        const Point& a = h->vertex->second.point;
        const Point& b = h->twin->vertex->second.point;
        // Skips edges unless both ends sit on two different base vertices.
        if (!a.onVertex || !b.onVertex || a.vertex == b.vertex)
            continue;
        auto be = loopEdgeBaseEdge<T>(h);
        const unsigned b0 = be->second.halfEdges[0].vertex->first;
        const unsigned b1 = be->second.halfEdges[1].vertex->first;
        // Such an edge must carry the base edge's id, with its vertex ids in the same order.
        if (id != be->first)
            return say("edge does not match base edge id");
        const unsigned v0 = h->vertex->first;
        const unsigned v1 = h->twin->vertex->first;
        // Prints the message, then the loop edge's ids, then the base edge's ids.
        if (v0 != b0 || v1 != b1) {
            say("edge vertex ids does not match base edge vertex ids");
            say(std::to_string(id) + " " + std::to_string(v0) + " " + std::to_string(v1));
            return say(std::to_string(be->first) + " " + std::to_string(b0) + " " +
                       std::to_string(b1));
        }
        // The points' base vertex iterators must match the base edge's ends, in order.
        if (a.vertex != be->second.halfEdges[0].vertex ||
            b.vertex != be->second.halfEdges[1].vertex)
            return say("edge vertex point vertex iters dont match base edge vertex iters");
    }
    return true;
}

// Explicit instantiations for double and float.
template class LoopsOnSurface<double>;
template class LoopsOnSurface<float>;

}  // namespace Vorn
