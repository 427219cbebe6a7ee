#include "surface/Surface.h"

#include <iostream>
#include <mutex>

#include "platform/Console.h"
#include "platform/Process.h"

namespace Vorn {

namespace {

constexpr std::uint64_t kLastId = 0xFFFFFFFFu;

// The counter rule for an accepted explicit id.
void raiseCounter(std::uint64_t& counter, unsigned id)
{
    if (id >= counter)
        counter = std::uint64_t(id) + 1;
}

// Whether id is free in map: ids usually come in ascending order, so a key above the largest
// one is answered without a search.
template <class Map>
bool idFree(const Map& map, unsigned id)
{
    return map.empty() || map.rbegin()->first < id || map.find(id) == map.end();
}

template <class Map>
Map& neverFilled()
{
    static Map map;
    return map;
}

void warnLine(const char* text)
{
    writeConsoleLine(ConsoleStream::err, text);
}

}  // namespace

template <class T>
const typename Surface<T>::VertexIter Surface<T>::nullVertex =
    neverFilled<typename SurfaceHandles<T>::VertexMap>().end();
template <class T>
const typename Surface<T>::EdgeIter Surface<T>::nullEdge =
    neverFilled<typename SurfaceHandles<T>::EdgeMap>().end();
template <class T>
const typename Surface<T>::TriangleIter Surface<T>::nullFace =
    neverFilled<typename SurfaceHandles<T>::TriangleMap>().end();
template <class T>
const typename Surface<T>::NormalIter Surface<T>::nullNormal =
    neverFilled<typename SurfaceHandles<T>::NormalMap>().end();

// ---- Data model ----------------------------------------------------------------------------

template <class T>
void Surface<T>::clear()
{
    vertices.clear();
    edges.clear();
    triangles.clear();
    boundaries.clear();
    normals.clear();
    atlases.clear();
    nextVertexId = nextEdgeId = nextTriangleId = nextBoundaryId = 0;
    nextAtlasId = nextNormalId = 0;
}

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

template <class T>
HalfEdge<T>* Surface<T>::halfEdgeById(unsigned id) const
{
    const auto e = self().edges.find(id & 0x7FFFFFFFu);
    if (e == self().edges.end())
        return nullptr;
    return &e->second.halfEdges[(id & 0x80000000u) ? 1 : 0];
}

template <class T>
unsigned Surface<T>::halfEdgeId(const HalfEdgeT* h)
{
    const Edge<T>& e = h->edge->second;
    return halfEdgeIdOf(h->edge->first, h == &e.halfEdges[0] ? 0 : 1);
}

template <class T>
int Surface<T>::eulerNumber() const
{
    return int(std::uint32_t(numVertices()) + std::uint32_t(numTriangles()) -
               std::uint32_t(numEdges()));
}

template <class T>
template <class Pred>
HalfEdge<T>* Surface<T>::fanFind(HalfEdgeT* start, Pred pred) const
{
    HalfEdgeT* h = start;
    for (std::uint64_t steps = walkLimit(); steps > 0 && h != nullptr; --steps) {
        if (pred(h))
            return h;
        h = h->twin->next;
        if (h == start)
            break;
    }
    return nullptr;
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
    const EdgeIter e = edges.emplace_hint(hint, id, Edge<T>(a, b));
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
    return e;
}

template <class T>
HalfEdge<T>* Surface<T>::fanPrev(HalfEdgeT* q) const
{
    // The incoming half-edge whose next is q: the twin of the outgoing half-edge of q's origin
    // that comes just before q in its fan.
    HalfEdgeT* g = q;
    for (std::uint64_t steps = walkLimit(); steps > 0; --steps) {
        if (g->twin->next == q)
            return g->twin;
        g = g->twin->next;
        if (g == nullptr || g == q)
            break;
    }
    return nullptr;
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
    const EdgeIter e = insertEdge(v, q->vertex, id);
    HalfEdgeT* h0 = &e->second.halfEdges[0];
    HalfEdgeT* h1 = &e->second.halfEdges[1];
    pq->next = h1;
    h1->next = h0;
    h0->next = q;
    h0->face = h1->face = pq->face;
    v->second.halfEdge = h0;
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
        warnLine("Warning: attempt to add degenerate triangle");
        return trisEnd();
    }
    const VertexIter corner[3] = {a, b, c};
    HalfEdgeT* side[3] = {nullptr, nullptr, nullptr};  // side[i] runs from corner i to i + 1

    for (int i = 0; i < 3; ++i) {
        HalfEdgeT* start = corner[i]->second.halfEdge;
        if (start == nullptr)
            continue;
        const VertexIter q = corner[(i + 1) % 3];
        side[i] = fanFind(start, [&](HalfEdgeT* h) { return h->twin->vertex == q; });
        if (side[i] != nullptr) {
            if (side[i]->isBoundary)
                continue;
            warnLine(side[i]->twin->isBoundary
                         ? "Warning: orientation mismatch when adding triangle"
                         : "Warning: attempt to add non-manifold triangle (2)");
            return trisEnd();
        }
        const bool open = fanFind(start, [](HalfEdgeT* h) {
                              return h->isBoundary || h->twin->isBoundary;
                          }) != nullptr;
        if (!open) {
            warnLine("Warning: attempt to add non-manifold triangle (1)");
            return trisEnd();
        }
    }

    for (int i = 0; i < 3; ++i) {
        HalfEdgeT* out = side[i];
        HalfEdgeT* in = side[(i + 2) % 3];
        if (out == nullptr || in == nullptr || in->next == out)
            continue;
        int boundaryCount = 0;
        fanFind(corner[i]->second.halfEdge, [&](HalfEdgeT* h) {
            boundaryCount += h->isBoundary ? 1 : 0;
            return false;
        });
        if (boundaryCount <= 2) {
            warnLine("Warning: attempt to add non-manifold triangle (3)");
            return trisEnd();
        }
    }

    // The ids of the edges to create must be free, or nothing is added.
    int missing = 0;
    for (HalfEdgeT* s : side)
        missing += s == nullptr ? 1 : 0;
    for (int k = 0; k < missing; ++k)
        if (nextEdgeId + k >= kEdgeIdLimit || !edgeIdFree(unsigned(nextEdgeId + k)))
            return trisEnd();

    bool created[3] = {false, false, false};
    for (int i = 0; i < 3; ++i) {
        if (side[i] != nullptr)
            continue;
        const VertexIter p = corner[i];
        const VertexIter q = corner[(i + 1) % 3];
        HalfEdgeT* in = side[(i + 2) % 3];
        if (in == nullptr) {
            HalfEdgeT* g =
                fanFind(p->second.halfEdge, [](HalfEdgeT* h) { return h->twin->isBoundary; });
            in = g != nullptr ? g->twin : nullptr;
        }
        HalfEdgeT* out = side[(i + 1) % 3];
        if (out == nullptr)
            out = fanFind(q->second.halfEdge, [](HalfEdgeT* h) { return h->isBoundary; });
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
                if (created[k])
                    removeEdge(side[k]->edge, true);
            return trisEnd();
        }
        side[i] = &e->second.halfEdges[0];
        created[i] = true;
    }

    const std::uint64_t rememberedTriangleId = nextTriangleId;
    const TriangleIter t = insertTriangle(side[0], side[1], side[2], id);
    for (const VertexIter& v : corner)
        sortVertexFan(v);
    auto closed = [&] {
        return side[0]->next == side[1] && side[1]->next == side[2] && side[2]->next == side[0];
    };
    if (closed())
        return t;
    writeConsoleLine(
        ConsoleStream::err,
        consoleText("Triangle ", id, " is inconsistent - attempting to fix once more..."));
    for (const VertexIter& v : corner)
        sortVertexFan(v);
    if (closed()) {
        warnLine("Hey that fixed it - what a surprise");
        return t;
    }
    warnLine("That didn't work - rejecting triangle instead");
    for (HalfEdgeT* s : side) {
        s->isBoundary = true;
        s->face = bdrysEnd();
    }
    triangles.erase(t);
    for (const VertexIter& v : corner)
        sortVertexFan(v);
    // Only the edges this call created go again; an edge that was there before stays.
    for (int i = 0; i < 3; ++i) {
        if (!created[i] || !side[i]->isBoundary || !side[i]->twin->isBoundary)
            continue;
        const EdgeIter e = side[i]->edge;
        writeConsoleLine(ConsoleStream::err, consoleText("Also rejecting edge ", e->first));
        removeEdge(e, true);
    }
    nextTriangleId = rememberedTriangleId;
    return trisEnd();
}

// ---- Fans and loops ------------------------------------------------------------------------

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
    boundaries.clear();
    nextBoundaryId = 0;
    for (auto& [id, e] : edges)
        for (HalfEdgeT& h : e.halfEdges)
            if (h.isBoundary)
                h.face = bdrysEnd();
    const std::uint64_t limit = walkLimit();
    for (auto& [id, e] : edges) {
        for (HalfEdgeT& h : e.halfEdges) {
            if (!h.isBoundary || h.face != bdrysEnd())
                continue;
            const TriangleIter loop = boundaries.emplace_hint(
                boundaries.end(), unsigned(nextBoundaryId), Triangle<T>(&h));
            ++nextBoundaryId;
            HalfEdgeT* g = &h;
            for (std::uint64_t steps = 0; steps < limit && g != nullptr; ++steps) {
                g->isBoundary = true;
                g->face = loop;
                g = g->next;
                if (g == &h)
                    break;
            }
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

// ---- Texture atlases -----------------------------------------------------------------------

template <class T>
typename Surface<T>::AtlasIter Surface<T>::addTextureAtlas()
{
    if (nextAtlasId > kLastId)
        return atlasesEnd();
    return addTextureAtlas(unsigned(nextAtlasId));
}

template <class T>
typename Surface<T>::AtlasIter Surface<T>::addTextureAtlas(unsigned id)
{
    const auto [it, inserted] = atlases.try_emplace(id, this);
    if (!inserted)
        return atlasesEnd();
    raiseCounter(nextAtlasId, id);
    return it;
}

template <class T>
void Surface<T>::removeTextureAtlas(AtlasIter a)
{
    atlases.erase(a);
}

template <class T>
void Surface<T>::clearTextureAtlases()
{
    atlases.clear();
    nextAtlasId = 0;
}

// ---- Dumps ---------------------------------------------------------------------------------

namespace {

template <class T, class Step>
void dumpWalk(const Surface<T>& surface, HalfEdge<T>* s, bool withVertex, Step step,
              std::uint64_t limit)
{
    std::ostringstream text;
    const void* endFace = &*surface.bdrysEnd();
    text << "bdrysEnd() = " << endFace;
    auto side = [&](const HalfEdge<T>* h) {
        text << (h->isBoundary ? "boundary : " : "triangle : ")
             << static_cast<const void*>(&*h->face);
    };
    HalfEdge<T>* h = s;
    for (std::uint64_t steps = 0; steps < limit && h != nullptr; ++steps) {
        text << '\n';
        if (withVertex)
            text << "vi : " << static_cast<const void*>(&*h->vertex) << " ; ";
        side(h);
        text << " -> ";
        side(h->twin);
        h = step(h);
        if (h == s)
            break;
    }
    writeConsoleLine(ConsoleStream::err, text.str());
}

}  // namespace

template <class T>
void Surface<T>::dumpVertexFan(HalfEdgeT* s)
{
    dumpWalk<T>(
        *this, s, false, [](HalfEdgeT* h) { return h->twin->next; }, walkLimit());
}

template <class T>
void Surface<T>::dumpFaceLoop(HalfEdgeT* s)
{
    dumpWalk<T>(
        *this, s, true, [](HalfEdgeT* h) { return h->next; }, walkLimit());
}

// ---- Corner normals ------------------------------------------------------------------------

template <class T>
typename Surface<T>::NormalIter Surface<T>::addNormal(const T (&v)[3])
{
    if (nextNormalId > kLastId)
        return normalsEnd();
    return addNormal(v, unsigned(nextNormalId));
}

template <class T>
typename Surface<T>::NormalIter Surface<T>::addNormal(const T (&v)[3], unsigned id)
{
    VertexNormal<T> n;
    n.nx = v[0];
    n.ny = v[1];
    n.nz = v[2];
    const auto [it, inserted] = normals.try_emplace(id, n);
    if (!inserted)
        return normalsEnd();
    raiseCounter(nextNormalId, id);
    return it;
}

template <class T>
typename Surface<T>::NormalIter Surface<T>::setHalfEdgeNormal(HalfEdgeT* h, NormalIter n)
{
    const NormalIter old = h->normal;
    if (old != nullNormal)
        --old->second.refCount;
    if (n != nullNormal)
        ++n->second.refCount;
    h->normal = n;
    return old;
}

template <class T>
void Surface<T>::setTriangleNormals(TriangleIter t, NormalIter na, NormalIter nb, NormalIter nc)
{
    HalfEdgeT* h = t->second.halfEdge;
    setHalfEdgeNormal(h, na);
    setHalfEdgeNormal(h->next, nb);
    setHalfEdgeNormal(h->next->next, nc);
}

template <class T>
void Surface<T>::setVertexNormal(VertexIter v, NormalIter n, bool dropUnused)
{
    fanFind(v->second.halfEdge, [&](HalfEdgeT* h) {
        const NormalIter old = setHalfEdgeNormal(h, n);
        if (dropUnused && old != n && old != nullNormal && old->second.refCount == 0)
            removeNormal(old);
        return false;
    });
}

template <class T>
void Surface<T>::setVertexNormal(VertexIter v, const T (&vec)[3], bool dropUnused)
{
    HalfEdgeT* start = v->second.halfEdge;
    if (start != nullptr && start->normal != nullNormal) {
        const NormalIter m = start->normal;
        std::uint64_t count = 0;
        const bool allM = fanFind(start, [&](HalfEdgeT* h) {
                              ++count;
                              return h->normal != m;
                          }) == nullptr;
        if (allM && count == m->second.refCount) {
            m->second.nx = vec[0];
            m->second.ny = vec[1];
            m->second.nz = vec[2];
            return;
        }
    }
    const NormalIter n = addNormal(vec);
    if (n == normalsEnd())
        return;
    setVertexNormal(v, n, dropUnused);
}

// ---- Removal -------------------------------------------------------------------------------

template <class T>
typename Surface<T>::VertexIter Surface<T>::removeVertex(VertexIter v)
{
    if (v->second.halfEdge != nullptr)
        return v;
    return vertices.erase(v);
}

template <class T>
typename Surface<T>::TriangleIter Surface<T>::removeTriangle(TriangleIter t)
{
    HalfEdgeT* h = t->second.halfEdge;
    for (int i = 0; i < 3 && h != nullptr; ++i) {
        h->isBoundary = true;
        h->face = bdrysEnd();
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
    return edges.erase(e);
}

template <class T>
typename Surface<T>::NormalIter Surface<T>::removeNormal(NormalIter n)
{
    if (n->second.refCount != 0)
        return n;
    return normals.erase(n);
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
    for (auto& [id, atlas] : atlases)
        atlas.removeHalfEdge(h);
}

template class Surface<double>;
template class Surface<float>;

}  // namespace Vorn
