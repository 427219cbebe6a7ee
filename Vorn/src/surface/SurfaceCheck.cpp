// The consistency check of a whole surface and the read-only lookups it shares. Every walk is
// bounded by the number of half-edges and every link is checked to lie in this surface before it
// is followed, so a broken structure ends the check with its stage's message, never a hang.

#include <cmath>
#include <iostream>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/Console.h"
#include "platform/Process.h"
#include "surface/Surface.h"

namespace Vorn {

template <class T>
bool Surface<T>::warning(const char* text) const
{
    writeConsoleLine(ConsoleStream::err, consoleText("Warning : ", text));
    return false;
}

template <class T>
bool Surface<T>::warning(const std::string& text) const
{
    return warning(text.c_str());
}

template <class T>
HalfEdge<T>* Surface<T>::findHalfEdge(VertexIter from, VertexIter to) const
{
    HalfEdgeT* start = from->second.halfEdge;
    HalfEdgeT* h = start;
    for (std::uint64_t steps = walkLimit(); steps > 0 && h != nullptr; --steps) {
        if (h->twin->vertex == to)
            return h;
        h = h->twin->next;
        if (h == start)
            break;
    }
    return nullptr;
}

namespace {

// The records of one surface, by address, for telling links into it from stray ones.
template <class T>
struct SurfaceMembers {
    std::unordered_set<const HalfEdge<T>*> halfEdges;
    std::unordered_set<const Vertex<T>*> vertices;
    std::unordered_set<const VertexNormal<T>*> normals;

    bool has(const HalfEdge<T>* h) const { return h != nullptr && halfEdges.count(h) != 0; }
    // A half-edge of this surface whose twin and next are too.
    bool linked(const HalfEdge<T>* h) const { return has(h) && has(h->twin) && has(h->next); }
};

}  // namespace

template <class T>
bool Surface<T>::checkConsistency(bool checkBoundaries) const
{
    SurfaceMembers<T> in;
    in.halfEdges.reserve(2 * edges.size());
    for (const auto& [id, e] : edges)
        for (const HalfEdgeT& h : e.halfEdges)
            in.halfEdges.insert(&h);
    for (const auto& [id, v] : vertices)
        in.vertices.insert(&v);
    for (const auto& [id, n] : normals)
        in.normals.insert(&n);
    const std::uint64_t limit = 2 * edges.size() + 1;
    auto originIn = [&](const HalfEdgeT* h) {
        return h->vertex != nullVertex && in.vertices.count(&h->vertex->second) != 0;
    };

    // Triangles.
    for (auto t = self().triangles.begin(); t != self().triangles.end(); ++t) {
        HalfEdgeT* h0 = t->second.halfEdge;
        if (!in.linked(h0) || !in.linked(h0->next) || !in.linked(h0->next->next))
            return warning("triangle not closed");
        HalfEdgeT* h1 = h0->next;
        HalfEdgeT* h2 = h1->next;
        if (h0->vertex == h1->vertex || h1->vertex == h2->vertex || h0->vertex == h2->vertex)
            return warning("degenerate triangle (1)");
        if (h2->next != h0)
            return warning("triangle not closed");
        const HalfEdgeT* side[3] = {h0, h1, h2};
        for (int i = 0; i < 3; ++i) {
            if (side[(i + 1) % 3]->vertex != side[i]->twin->vertex)
                return warning("consecutive half-edges don't share vertex");
            if (side[i]->face != t)
                return warning("half-edge points to wrong triangle");
        }
    }

    // Vertex fans.
    for (auto v = self().vertices.begin(); v != self().vertices.end(); ++v) {
        HalfEdgeT* s = v->second.halfEdge;
        if (s == nullptr)
            continue;
        HalfEdgeT* h = s;
        for (std::uint64_t n = 0;;) {
            if (!in.linked(h) || h->vertex != v || n >= limit)
                return warning("half-edge doesn't point to connected vertex");
            h = h->twin->next;
            if (h == s)
                break;
            if (++n == 100)
                warning("suspiciously many edges (>99) connected to vertex " +
                        std::to_string(int(v->first)));
        }
    }

    // Edges: their own links and the reachability of each half-edge from its origin.
    for (auto e = self().edges.begin(); e != self().edges.end(); ++e) {
        for (HalfEdgeT& h : e->second.halfEdges) {
            if (h.edge != e)
                return warning("half-edge has wrong edge iterator");
            if (!originIn(&h))
                continue;  // reported with the dangling handles below
            HalfEdgeT* start = h.vertex->second.halfEdge;
            if (start == &h)
                continue;
            HalfEdgeT* g = start;
            bool reached = false;
            for (std::uint64_t n = 0; n < limit && in.linked(g); ++n) {
                g = g->twin->next;
                if (g == &h) {
                    reached = true;
                    break;
                }
                if (g == start)
                    break;
            }
            if (!reached)
                return warning("half-edge was not reachable from its vertex iter");
        }
    }
    for (const auto& [id, e] : edges) {
        const HalfEdgeT& h0 = e.halfEdges[0];
        const HalfEdgeT& h1 = e.halfEdges[1];
        if (h0.twin != &h1 || h1.twin != &h0)
            return warning("corrupt edge");
        if (h0.vertex == h1.vertex)
            return warning("degenerate edge");
        if (h0.next == &h0 || h1.next == &h1)
            return warning("half-edge connected to itself");
        if (!h0.isBoundary && !h1.isBoundary && h0.face == h1.face)
            return warning("edge connected to one triangle on both sides");
    }

    // Boundary loops.
    if (checkBoundaries) {
        for (auto b = self().boundaries.begin(); b != self().boundaries.end(); ++b) {
            HalfEdgeT* s = b->second.halfEdge;
            HalfEdgeT* h = s;
            for (std::uint64_t k = 1;; ++k) {
                if (k > 2 * edges.size() || !in.linked(h))
                    return warning("impossibly long boundary");
                if (!h->isBoundary && !h->twin->isBoundary)
                    return warning("boundary appears to be not boundary");
                if (h->face != b)
                    return warning("incorrectly set boundary iterator");
                h = h->next;
                if (h == s)
                    break;
            }
        }
    }

    // Dangling handles and normal reference counts.
    std::unordered_map<const VertexNormal<T>*, std::uint32_t> uses;
    for (const auto& [id, e] : edges) {
        for (const HalfEdgeT& h : e.halfEdges) {
            if (!originIn(&h))
                return warning("dangling vertex iterator in a half-edge");
            if (h.normal == nullNormal)
                continue;
            if (in.normals.count(&h.normal->second) == 0)
                return warning("dangling vertex normal iterator in a half-edge");
            ++uses[&h.normal->second];
        }
    }
    for (const auto& [id, n] : normals) {
        const auto use = uses.find(&n);
        const std::uint32_t count = use == uses.end() ? 0 : use->second;
        if (count != std::uint32_t(n.refCount))
            return warning("normals reference count mismatch");
    }

    for (const auto& [id, atlas] : atlases)
        if (!atlas.checkConsistency())
            return warning("bad texture atlas");

    // Soft findings: reported, the result stays true.
    for (const auto& [id, e] : edges) {
        const Vertex<T>& a = e.halfEdges[0].vertex->second;
        const Vertex<T>& b = e.halfEdges[1].vertex->second;
        const T dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
        if (std::sqrt(dx * dx + dy * dy + dz * dz) == 0) {
            warning("0-length edge(s)");
            break;
        }
    }
    for (const auto& [id, t] : triangles) {
        if (t.area() == 0) {
            warning("0-area triangle(s)");
            break;
        }
    }
    for (const auto& [id, e] : edges) {
        const HalfEdgeT& h0 = e.halfEdges[0];
        HalfEdgeT* start = h0.vertex->second.halfEdge;
        const VertexIter end = h0.twin->vertex;
        if (start == nullptr)
            continue;
        std::uint64_t count = 0;
        HalfEdgeT* h = start;
        for (std::uint64_t n = 0;; ++n) {
            if (n >= limit)
                return warning("multiply connected edge(s)");
            count += h->twin->vertex == end ? 1 : 0;
            h = h->twin->next;
            if (h == start)
                break;
        }
        if (count > 1) {
            warning("multiply connected edge(s)");
            break;
        }
    }
    return true;
}

template class Surface<double>;
template class Surface<float>;

}  // namespace Vorn
