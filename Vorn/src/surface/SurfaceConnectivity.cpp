// Connectivity: adding and removing vertices, edges and triangles, and the half-edge links each
// of them makes or takes back.

#include <tuple>
#include <utility>

#include "platform/ConsoleTally.h"
#include "surface/SurfaceInternals.h"

namespace Vorn {

using namespace surface_detail;

namespace {

// The warnings of adding triangles come once per refused triangle: a loader that adds millions
// of bad ones has them counted (platform/ConsoleTally.h) instead of repeated.
void warnCounted(const char* text)
{
    writeTalliedLine(ConsoleStream::err, text);
}

}  // namespace

// ---- Vertices ------------------------------------------------------------------------------

template <class T>
typename Surface<T>::VertexIter Surface<T>::addVertex(const Vertex<T>& v)
{
    if (nextVertexId > kLastId)
        return vertsEnd();
    return addVertex(v, unsigned(nextVertexId));
}

template <class T>
typename Surface<T>::VertexIter Surface<T>::addVertex(const Vertex<T>& v, unsigned id)
{
    // Ids usually come in ascending order: the hint makes those inserts constant time.
    const auto hint = vertices.empty() || vertices.rbegin()->first < id ? vertices.end()
                                                                        : vertices.lower_bound(id);
    if (hint != vertices.end() && hint->first == id)
        return vertsEnd();
    const auto it = vertices.emplace_hint(hint, id, v);
    raiseCounter(nextVertexId, id);
    return it;
}

// ---- Edges ---------------------------------------------------------------------------------

template <class T>
bool Surface<T>::edgeIdFree(unsigned id) const
{
    return id < kEdgeIdLimit && idFree(edges, id);
}

template <class T>
typename Surface<T>::EdgeIter Surface<T>::insertEdge(VertexIter a, VertexIter b, unsigned id)
{
    const auto hint =
        edges.empty() || edges.rbegin()->first < id ? edges.end() : edges.lower_bound(id);
    // Built in its node: the record is not written twice.
    const EdgeIter e = edges.emplace_hint(hint, std::piecewise_construct, std::forward_as_tuple(id),
                                          std::forward_as_tuple(a, b));
    raiseCounter(nextEdgeId, id);
    for (HalfEdgeT& h : e->second.halfEdges) {
        h.edge = e;
        h.face = bdrysEnd();
    }
    return e;
}

template <class T>
typename Surface<T>::EdgeIter Surface<T>::addEdge(VertexIter a, VertexIter b)
{
    if (nextEdgeId >= kEdgeIdLimit)
        return edgesEnd();
    return addEdge(a, b, unsigned(nextEdgeId));
}

template <class T>
typename Surface<T>::EdgeIter Surface<T>::addEdge(VertexIter a, VertexIter b, unsigned id)
{
    if (!edgeIdFree(id))
        return edgesEnd();
    const EdgeIter e = insertEdge(a, b, id);
    HalfEdgeT* h0 = &e->second.halfEdges[0];
    HalfEdgeT* h1 = &e->second.halfEdges[1];
    h0->next = h1;
    h1->next = h0;
    a->second.halfEdge = h0;
    b->second.halfEdge = h1;
    if (fanIndex_) {
        // Each end now starts a fan of its own (the old one, if any, left behind).
        fanIndex_->drop(a->second);
        fanIndex_->drop(b->second);
    }
    return e;
}

template <class T>
typename Surface<T>::EdgeIter Surface<T>::addEdgeByIds(unsigned vertexA, unsigned vertexB,
                                                       unsigned id)
{
    const VertexIter a = findVertex(vertexA);
    const VertexIter b = findVertex(vertexB);
    if (a == vertsEnd() || b == vertsEnd())
        return edgesEnd();
    return addEdge(a, b, id);
}

template <class T>
typename Surface<T>::EdgeIter Surface<T>::addEdgeAfter(HalfEdgeT* p, VertexIter v)
{
    if (nextEdgeId >= kEdgeIdLimit)
        return edgesEnd();
    return addEdgeAfter(p, v, unsigned(nextEdgeId));
}

template <class T>
typename Surface<T>::EdgeIter Surface<T>::addEdgeAfter(HalfEdgeT* p, VertexIter v, unsigned id)
{
    if (!edgeIdFree(id))
        return edgesEnd();
    const EdgeIter e = insertEdge(p->twin->vertex, v, id);
    HalfEdgeT* h0 = &e->second.halfEdges[0];
    HalfEdgeT* h1 = &e->second.halfEdges[1];
    h1->next = p->next;
    h0->next = h1;
    p->next = h0;
    h0->face = h1->face = p->face;
    v->second.halfEdge = h1;
    if (fanIndex_) {
        fanIndex_->drop(v->second);
        fanIndex_->linkedAfter(p->twin, h0);
        for (HalfEdgeT* h : {p, h0, h1})
            fanIndex_->touched(h);
    }
    return e;
}

template <class T>
HalfEdge<T>* Surface<T>::fanPrev(HalfEdgeT* q) const
{
    if (fanIndex_ && fanIndex_->holds(q))
        return fanIndex_->before(q)->twin;
    return fanPredecessor(q, walkLimit());
}

template <class T>
typename Surface<T>::EdgeIter Surface<T>::addEdgeBefore(VertexIter v, HalfEdgeT* q)
{
    if (nextEdgeId >= kEdgeIdLimit)
        return edgesEnd();
    return addEdgeBefore(v, q, unsigned(nextEdgeId));
}

template <class T>
typename Surface<T>::EdgeIter Surface<T>::addEdgeBefore(VertexIter v, HalfEdgeT* q, unsigned id)
{
    if (!edgeIdFree(id))
        return edgesEnd();
    HalfEdgeT* pq = fanPrev(q);
    if (pq == nullptr)
        return edgesEnd();
    return linkEdgeBefore(v, q, pq, id);
}

template <class T>
typename Surface<T>::EdgeIter Surface<T>::addEdgeBefore(VertexIter v, HalfEdgeT* q,
                                                        HalfEdgeT* intoQ, unsigned id)
{
    if (intoQ == nullptr || intoQ->next != q || !edgeIdFree(id))
        return edgesEnd();
    return linkEdgeBefore(v, q, intoQ, id);
}

template <class T>
typename Surface<T>::EdgeIter Surface<T>::linkEdgeBefore(VertexIter v, HalfEdgeT* q, HalfEdgeT* pq,
                                                         unsigned id)
{
    const EdgeIter e = insertEdge(v, q->vertex, id);
    HalfEdgeT* h0 = &e->second.halfEdges[0];
    HalfEdgeT* h1 = &e->second.halfEdges[1];
    pq->next = h1;
    h1->next = h0;
    h0->next = q;
    h0->face = h1->face = pq->face;
    v->second.halfEdge = h0;
    if (fanIndex_) {
        fanIndex_->drop(v->second);
        fanIndex_->linkedAfter(pq->twin, h1);
        for (HalfEdgeT* h : {pq, h0, h1})
            fanIndex_->touched(h);
    }
    return e;
}

template <class T>
typename Surface<T>::EdgeIter Surface<T>::addEdgeBetween(HalfEdgeT* p, HalfEdgeT* q)
{
    if (nextEdgeId >= kEdgeIdLimit)
        return edgesEnd();
    return addEdgeBetween(p, q, unsigned(nextEdgeId));
}

template <class T>
typename Surface<T>::EdgeIter Surface<T>::addEdgeBetween(HalfEdgeT* p, HalfEdgeT* q, unsigned id)
{
    if (!edgeIdFree(id))
        return edgesEnd();
    HalfEdgeT* pq = fanPrev(q);
    if (pq == nullptr)
        return edgesEnd();
    return linkEdgeBetween(p, q, pq, id);
}

template <class T>
typename Surface<T>::EdgeIter Surface<T>::addEdgeBetween(HalfEdgeT* p, HalfEdgeT* q,
                                                         HalfEdgeT* intoQ)
{
    if (nextEdgeId >= kEdgeIdLimit)
        return edgesEnd();
    return addEdgeBetween(p, q, intoQ, unsigned(nextEdgeId));
}

template <class T>
typename Surface<T>::EdgeIter Surface<T>::addEdgeBetween(HalfEdgeT* p, HalfEdgeT* q,
                                                         HalfEdgeT* intoQ, unsigned id)
{
    if (intoQ == nullptr || intoQ->next != q || !edgeIdFree(id))
        return edgesEnd();
    return linkEdgeBetween(p, q, intoQ, id);
}

template <class T>
typename Surface<T>::EdgeIter Surface<T>::linkEdgeBetween(HalfEdgeT* p, HalfEdgeT* q, HalfEdgeT* pq,
                                                          unsigned id)
{
    const EdgeIter e = insertEdge(p->twin->vertex, q->vertex, id);
    HalfEdgeT* h0 = &e->second.halfEdges[0];
    HalfEdgeT* h1 = &e->second.halfEdges[1];
    HalfEdgeT* pNext = p->next;
    p->next = h0;
    h0->next = q;
    pq->next = h1;
    h1->next = pNext;
    h0->face = p->face;
    h1->face = pq->face;
    if (fanIndex_) {
        fanIndex_->linkedAfter(p->twin, h0);
        fanIndex_->linkedAfter(pq->twin, h1);
        for (HalfEdgeT* h : {p, pq, h0, h1})
            fanIndex_->touched(h);
    }
    return e;
}

// ---- Triangles -----------------------------------------------------------------------------

template <class T>
typename Surface<T>::TriangleIter Surface<T>::insertTriangle(HalfEdgeT* a, HalfEdgeT* b,
                                                             HalfEdgeT* c)
{
    if (nextTriangleId > kLastId)
        return trisEnd();
    return insertTriangle(a, b, c, unsigned(nextTriangleId));
}

template <class T>
typename Surface<T>::TriangleIter Surface<T>::insertTriangle(HalfEdgeT* a, HalfEdgeT* b,
                                                             HalfEdgeT* c, unsigned id)
{
    const auto hint = triangles.empty() || triangles.rbegin()->first < id
                          ? triangles.end()
                          : triangles.lower_bound(id);
    if (hint != triangles.end() && hint->first == id)
        return trisEnd();
    const TriangleIter t = triangles.emplace_hint(hint, id, Triangle<T>(a));
    raiseCounter(nextTriangleId, id);
    for (HalfEdgeT* h : {a, b, c}) {
        h->face = t;
        h->isBoundary = false;
    }
    if (fanIndex_)
        for (HalfEdgeT* h : {a, b, c})
            fanIndex_->touched(h);
    return t;
}

template <class T>
typename Surface<T>::TriangleIter Surface<T>::closeTriangle(HalfEdgeT* h)
{
    if (nextTriangleId > kLastId)
        return trisEnd();
    return closeTriangle(h, unsigned(nextTriangleId));
}

template <class T>
typename Surface<T>::TriangleIter Surface<T>::closeTriangle(HalfEdgeT* h, unsigned id)
{
    if (h == nullptr || !h->isBoundary || h->next == nullptr || h->next->next == nullptr ||
        h->next->next->next != h)
        return trisEnd();
    return insertTriangle(h, h->next, h->next->next, id);
}

template <class T>
typename Surface<T>::TriangleIter Surface<T>::addTriangle(VertexIter a, VertexIter b, VertexIter c)
{
    if (nextTriangleId > kLastId)
        return trisEnd();
    return addTriangle(a, b, c, unsigned(nextTriangleId));
}

template <class T>
typename Surface<T>::TriangleIter Surface<T>::addTriangle(VertexIter a, VertexIter b, VertexIter c,
                                                          unsigned id)
{
    if (!idFree(triangles, id))
        return trisEnd();
    return addTriangleWithId(a, b, c, id);
}

template <class T>
typename Surface<T>::TriangleIter Surface<T>::addTriangleWithId(VertexIter a, VertexIter b,
                                                                VertexIter c, unsigned id)
{
    if (a == b || b == c || c == a) {
        warnCounted("Warning: attempt to add degenerate triangle");
        return trisEnd();
    }
    NewTriangle n{{a, b, c}};
    TriangleIter t = trisEnd();
    if (findExistingSides(n) && cornersLeaveRoom(n) && missingEdgeIdsFree(n) &&
        createMissingSides(n))
        t = placeTriangle(n, id);
    fanStepsWalked_ += n.walked[0] + n.walked[1] + n.walked[2];
    indexLongFans(n);
    return t;
}

// An existing edge along a side must still have its boundary half-edge on the triangle's side,
// and a corner with edges must have a gap in its fan for the triangle to go in.
template <class T>
bool Surface<T>::findExistingSides(NewTriangle& n) const
{
    for (int i = 0; i < 3; ++i) {
        HalfEdgeT* start = n.corner[i]->second.halfEdge;
        if (start == nullptr)
            continue;
        const VertexIter q = n.corner[(i + 1) % 3];
        const FanIndexT* index = indexedFan(n.corner[i]);
        std::uint64_t steps = 0;
        n.side[i] = index != nullptr
                        ? index->firstTo(start, &q->second)
                        : fanFindCounting(
                              start, [&](HalfEdgeT* h) { return h->twin->vertex == q; },
                              walkLimit(), steps);
        n.noteWalk(i, steps);
        if (n.side[i] != nullptr) {
            if (n.side[i]->isBoundary)
                continue;
            warnCounted(n.side[i]->twin->isBoundary
                            ? "Warning: orientation mismatch when adding triangle"
                            : "Warning: attempt to add non-manifold triangle (2)");
            return false;
        }
        const bool open =
            index != nullptr
                ? index->count(n.corner[i]->second, FanIndexT::kOpen) > 0
                : fanFindCounting(
                      start, [](HalfEdgeT* h) { return h->isBoundary || h->twin->isBoundary; },
                      walkLimit(), steps) != nullptr;
        n.noteWalk(i, steps);
        if (!open) {
            warnCounted("Warning: attempt to add non-manifold triangle (1)");
            return false;
        }
    }
    return true;
}

// A corner whose two sides both exist but are not neighbours in its fan can only have them
// brought together when the fan has another gap to leave open.
template <class T>
bool Surface<T>::cornersLeaveRoom(NewTriangle& n) const
{
    for (int i = 0; i < 3; ++i) {
        HalfEdgeT* out = n.side[i];
        HalfEdgeT* in = n.side[(i + 2) % 3];
        if (out == nullptr || in == nullptr || in->next == out)
            continue;
        std::uint64_t boundaryCount = 0;
        if (const FanIndexT* index = indexedFan(n.corner[i])) {
            boundaryCount = index->count(n.corner[i]->second, FanIndexT::kBoundary);
        } else {
            std::uint64_t steps = 0;
            fanFindCounting(
                n.corner[i]->second.halfEdge,
                [&](HalfEdgeT* h) {
                    boundaryCount += h->isBoundary ? 1 : 0;
                    return false;
                },
                walkLimit(), steps);
            n.noteWalk(i, steps);
        }
        if (boundaryCount <= 2) {
            warnCounted("Warning: attempt to add non-manifold triangle (3)");
            return false;
        }
    }
    return true;
}

// The ids of the edges to create must be free, or nothing is added.
template <class T>
bool Surface<T>::missingEdgeIdsFree(const NewTriangle& n) const
{
    int missing = 0;
    for (HalfEdgeT* s : n.side)
        missing += s == nullptr ? 1 : 0;
    for (int k = 0; k < missing; ++k)
        if (nextEdgeId + k >= kEdgeIdLimit || !edgeIdFree(unsigned(nextEdgeId + k)))
            return false;
    return true;
}

// Each missing side becomes an edge linked into the gaps of its two corners' fans; when one
// cannot be made, the ones this add made go again.
template <class T>
bool Surface<T>::createMissingSides(NewTriangle& n)
{
    for (int i = 0; i < 3; ++i) {
        if (n.side[i] != nullptr)
            continue;
        const VertexIter p = n.corner[i];
        const VertexIter q = n.corner[(i + 1) % 3];
        HalfEdgeT* in = n.side[(i + 2) % 3];
        if (in == nullptr) {
            HalfEdgeT* g = firstBoundaryInFan(p, true, n.walked[i]);
            in = g != nullptr ? g->twin : nullptr;
        }
        HalfEdgeT* out = n.side[(i + 1) % 3];
        if (out == nullptr)
            out = firstBoundaryInFan(q, false, n.walked[(i + 1) % 3]);
        const unsigned edgeId = unsigned(nextEdgeId);
        EdgeIter e;
        if (in == nullptr && out == nullptr)
            e = addEdge(p, q, edgeId);
        else if (out == nullptr)
            e = addEdgeAfter(in, q, edgeId);
        else if (in == nullptr)
            e = addEdgeBefore(p, out, edgeId);
        else
            e = addEdgeBetween(in, out, edgeId);
        if (e == edgesEnd()) {
            // Only a fan broken beyond walking gets here; take back what this call added.
            for (int k = 0; k < 3; ++k)
                if (n.created[k])
                    removeEdge(n.side[k]->edge, true);
            return false;
        }
        n.side[i] = &e->second.halfEdges[0];
        n.created[i] = true;
    }
    return true;
}

// The triangle goes in and its corners' fans are put in face order; a triangle whose sides do
// not close after a second sort is taken out again.
template <class T>
typename Surface<T>::TriangleIter Surface<T>::placeTriangle(NewTriangle& n, unsigned id)
{
    const std::uint64_t rememberedTriangleId = nextTriangleId;
    const TriangleIter t = insertTriangle(n.side[0], n.side[1], n.side[2], id);
    sortCornerFans(n);
    if (sidesClosed(n))
        return t;
    writeTalliedLine(
        ConsoleStream::err, "Triangle is inconsistent",
        consoleText("Triangle ", id, " is inconsistent - attempting to fix once more..."));
    sortCornerFans(n);
    if (sidesClosed(n)) {
        warnCounted("Hey that fixed it - what a surprise");
        return t;
    }
    warnCounted("That didn't work - rejecting triangle instead");
    takeBackTriangle(t, n);
    nextTriangleId = rememberedTriangleId;
    return trisEnd();
}

// Whether the three sides form the triangle's face loop.
template <class T>
bool Surface<T>::sidesClosed(const NewTriangle& n) const
{
    return n.side[0]->next == n.side[1] && n.side[1]->next == n.side[2] &&
           n.side[2]->next == n.side[0];
}

// The fans of the three corners, in corner order.
template <class T>
void Surface<T>::sortCornerFans(NewTriangle& n)
{
    for (int i = 0; i < 3; ++i)
        n.noteWalk(i, sortFan(n.corner[i]));
}

// Undoes placeTriangle's insert: the sides become boundary again, and only the edges this add
// created go; an edge that was there before stays.
template <class T>
void Surface<T>::takeBackTriangle(TriangleIter t, NewTriangle& n)
{
    for (HalfEdgeT* s : n.side) {
        s->isBoundary = true;
        s->face = bdrysEnd();
    }
    if (fanIndex_)
        for (HalfEdgeT* s : n.side)
            fanIndex_->touched(s);
    triangles.erase(t);
    sortCornerFans(n);
    for (int i = 0; i < 3; ++i) {
        if (!n.created[i] || !n.side[i]->isBoundary || !n.side[i]->twin->isBoundary)
            continue;
        const EdgeIter e = n.side[i]->edge;
        writeTalliedLine(ConsoleStream::err, "Also rejecting edge",
                         consoleText("Also rejecting edge ", e->first));
        removeEdge(e, true);
    }
}

// ---- Removal -------------------------------------------------------------------------------

template <class T>
typename Surface<T>::VertexIter Surface<T>::removeVertex(VertexIter v)
{
    if (v->second.halfEdge != nullptr)
        return v;
    if (fanIndex_)
        fanIndex_->drop(v->second);
    return vertices.erase(v);
}

template <class T>
typename Surface<T>::TriangleIter Surface<T>::removeTriangle(TriangleIter t)
{
    HalfEdgeT* h = t->second.halfEdge;
    for (int i = 0; i < 3 && h != nullptr; ++i) {
        h->isBoundary = true;
        h->face = bdrysEnd();
        if (fanIndex_)
            fanIndex_->touched(h);
        h = h->next;
    }
    return triangles.erase(t);
}

template <class T>
typename Surface<T>::EdgeIter Surface<T>::removeEdge(EdgeIter e, bool force)
{
    HalfEdgeT* h0 = &e->second.halfEdges[0];
    HalfEdgeT* h1 = &e->second.halfEdges[1];
    if (!h0->isBoundary || !h1->isBoundary)
        return e;
    for (auto& [id, atlas] : atlases) {
        for (HalfEdgeT* h : {h0, h1}) {
            if (atlas.texVertexQueue(h).empty())
                continue;
            if (!force)
                return e;
            atlas.removeHalfEdge(h);
        }
    }
    unlinkHalfEdge(h0);
    unlinkHalfEdge(h1);
    if (fanIndex_) {
        // Only a broken fan still holds them here: it goes before the records do.
        fanIndex_->dropFanOf(h0);
        fanIndex_->dropFanOf(h1);
    }
    return edges.erase(e);
}

template <class T>
void Surface<T>::unlinkHalfEdge(HalfEdgeT* h)
{
    Vertex<T>& v = h->vertex->second;
    if (v.halfEdge == nullptr)
        return;
    if (h->normal != nullNormal)
        --h->normal->second.refCount;
    HalfEdgeT* p = fanPrev(h);
    HalfEdgeT* after = h->twin->next;
    if (p != nullptr)
        p->next = after;
    if (v.halfEdge == h)
        v.halfEdge = after == h ? nullptr : after;
    if (fanIndex_) {
        if (p == nullptr) {
            fanIndex_->dropFanOf(h);
        } else {
            fanIndex_->unlinked(h);
            fanIndex_->touched(p);
        }
    }
    for (auto& [id, atlas] : atlases)
        atlas.removeHalfEdge(h);
}

template class Surface<double>;
template class Surface<float>;

}  // namespace Vorn
