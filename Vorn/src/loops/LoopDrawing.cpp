// Drawing polylines as loop edges, splitting edges, exploring and pruning the graph, and the
// counter-clockwise one of the first two loops.

#include <vector>

#include "loops/LoopGeometry.h"
#include "loops/LoopsOnSurface.h"
#include "surface/RigidTransform.h"

namespace Vorn {

// Rewrites points in place without consecutive repeats. When more than three points are left and
// the last equals the first, the last is dropped and the chain is closed. Each point becomes a new
// vertex, and each edge continues from the end of the previous one. Example: A,B,C,D,A gives edges
// AB, BC, CD, DA; A,B,A stays open with two A vertices. Returns the first vertex, or end for empty
// input.
template <class T>
typename LoopsOnSurface<T>::LoopVertexIter LoopsOnSurface<T>::addPolyline(
    std::vector<Point>& points)
{
    if (points.empty())
        return vertices.end();
    std::vector<Point> kept;
    kept.reserve(points.size());
    for (const Point& p : points)
        if (kept.empty() || !p.isSamePoint(kept.back()))
            kept.push_back(p);
    points = kept;
    bool closed = false;
    if (points.size() > 3 && points.front().isSamePoint(points.back())) {
        points.pop_back();
        closed = true;
    }
    std::vector<LoopVertexIter> added;
    added.reserve(points.size());
    for (const Point& p : points) {
        LoopVertex v;
        v.point = p;
        added.push_back(addVertex(v));
    }
    if (added.size() >= 2) {
        LoopEdgeIter firstEdge = addEdge(added[0], added[1]);
        LoopEdgeIter last = firstEdge;
        for (std::size_t i = 2; i < added.size(); ++i)
            last = addEdge(&last->second.halfEdges[0], added[i]);
        // The closing edge runs from the last vertex into the first edge.
        if (closed)
            addEdge(&last->second.halfEdges[0], &firstEdge->second.halfEdges[0]);
    }
    return added.front();
}

// Replaces e by edges a-w and w-b through a new vertex w at p, in e's ring places. The all-ones id
// asks for nextVertexId, and a failed addVertex leaves e as it was.
template <class T>
typename LoopsOnSurface<T>::LoopVertexIter LoopsOnSurface<T>::splitEdge(LoopEdgeIter e,
                                                                        const Point& p, unsigned id)
{
    if (id == 0xFFFFFFFFu)
        id = unsigned(nextVertexId);
    LoopVertex fresh;
    fresh.point = p;
    LoopVertexIter w = addVertex(fresh, id);
    if (w == vertices.end())
        return w;
    LoopHalfEdge* he0 = &e->second.halfEdges[0];
    LoopHalfEdge* he1 = &e->second.halfEdges[1];
    LoopVertexIter a = he0->vertex;
    LoopVertexIter b = he1->vertex;
    // Both neighbours are read before removeEdge frees he0 and he1: pa precedes he0 in its cycle
    // and nb followed it out of b. Each is dropped when it is the edge's own other half, meaning
    // that end had no other edge.
    LoopHalfEdge* pa = predecessor(he0);
    if (pa == he1)
        pa = nullHalfEdge;
    LoopHalfEdge* nb = he0->next == he1 ? nullHalfEdge : he0->next;
    removeEdge(e);
    LoopEdgeIter first = pa == nullHalfEdge ? addEdge(a, w) : addEdge(pa, w);
    LoopHalfEdge* h = &first->second.halfEdges[0];
    if (nb == nullHalfEdge)
        addEdge(h, b);
    else
        addEdge(h, nb);
    return w;
}

// Depth-first walk over rings via twin->next, v included; a vertex pushed twice is skipped by the
// failed insert, and a vertex without edges ends its branch.
template <class T>
typename LoopsOnSurface<T>::LoopVertexSet connectedVertices(
    typename LoopsOnSurface<T>::LoopVertexIter v)
{
    typename LoopsOnSurface<T>::LoopVertexSet out;
    std::vector<typename LoopsOnSurface<T>::LoopVertexIter> stack{v};
    while (!stack.empty()) {
        auto u = stack.back();
        stack.pop_back();
        if (!out.insert(u).second)
            continue;
        LoopHalfEdgeRecord<T>* start = u->second.outgoing;
        if (start == nullptr)
            continue;
        LoopHalfEdgeRecord<T>* r = start;
        do {
            if (out.count(r->twin->vertex) == 0)
                stack.push_back(r->twin->vertex);
            r = r->twin->next;
        } while (r != start);
    }
    return out;
}

// Collects vertices with no edge or with one (a one-half-edge ring), then from each removes edge
// and vertex inward until it reaches a vertex that keeps two or more edges. Returns the number
// collected, not removed. Example: a lone path A-B-C collects A and C; from A it removes AB, A,
// BC, B and C, so C's id is then not found; the result is 2.
template <class T>
unsigned LoopsOnSurface<T>::pruneDanglingLoopVertices()
{
    std::vector<unsigned> ids;
    for (const auto& [id, v] : vertices)
        if (v.outgoing == nullHalfEdge || v.outgoing->twin->next == v.outgoing)
            ids.push_back(id);
    for (unsigned id : ids) {
        LoopVertexIter v = vertices.find(id);
        if (v == vertices.end())
            continue;
        while (true) {
            LoopHalfEdge* h = v->second.outgoing;
            if (h == nullHalfEdge) {
                removeVertex(v);
                break;
            }
            if (h->twin->next != h)
                break;
            LoopVertexIter w = h->twin->vertex;
            removeEdge(h->edge);
            removeVertex(v);
            // w has just lost an edge: it is removed if none remain, followed if one remains, and
            // otherwise the chain stops.
            LoopHalfEdge* wh = w->second.outgoing;
            if (wh == nullHalfEdge) {
                removeVertex(w);
                break;
            }
            if (wh->twin->next != wh)
                break;
            v = w;
        }
    }
    return unsigned(ids.size());
}

// Runs backwards and takes before while v still exists, ahead of removeVertex; isFirst keeps prev
// off begin.
template <class T>
void LoopsOnSurface<T>::removeIsolatedVertices()
{
    if (vertices.empty())
        return;
    auto v = std::prev(vertices.end());
    while (true) {
        const bool isFirst = v == vertices.begin();
        auto before = isFirst ? v : std::prev(v);
        if (v->second.outgoing == nullHalfEdge)
            removeVertex(v);
        if (isFirst)
            break;
        v = before;
    }
}

namespace {

// Unit v, or fallback when its length is zero or NaN.
template <class T>
Vec3<T> unitOr(const Vec3<T>& v, const Vec3<T>& fallback)
{
    const T len = norm(v);
    return len > 0 ? scale(v, T(1) / len) : fallback;
}

// The surface normal at a corner of a loop, for its turning sum; zero where there is none.
template <class T>
Vec3<T> cornerNormal(const PointOnSurface<T>& p)
{
    const Vec3<T> zero(T(0), T(0), T(0));
    // At a vertex: the shared stored normal if the whole ring carries one non-null normal, else
    // the area-weighted normal, else the first face with a non-zero normal, else +x.
    if (p.onVertex) {
        HalfEdge<T>* start = p.vertex->second.halfEdge;
        if (start == nullptr)
            return zero;
        auto first = start->normal;
        bool same = first != Surface<T>::nullNormal;
        HalfEdge<T>* h = start;
        do {
            if (h->normal != first)
                same = false;
            h = h->twin->next;
        } while (h != start);
        if (same) {
            const VertexNormal<T>& n = first->second;
            return unitOr(Vec3<T>(n.nx, n.ny, n.nz), zero);
        }
        const auto sum = areaWeightedVertexNormal(p.vertex);
        const Vec3<T> s(sum[0], sum[1], sum[2]);
        if (norm(s) > 0)
            return unitOr(s, zero);
        h = start;
        do {
            if (!h->isBoundary) {
                const Vec3<T> n = h->face->second.normal();
                if (norm(n) > 0)
                    return unitOr(n, zero);
            }
            h = h->twin->next;
        } while (h != start);
        return Vec3<T>(T(1), T(0), T(0));
    }
    if (p.onEdge) {
        // Either side that has a face gives its normal; a border edge uses its one face.
        const auto& E = p.halfEdge->edge->second;
        // Opposite unit normals cancel to zero, and counterClockwiseLoop then skips the corner.
        Vec3<T> sum = zero;
        for (const HalfEdge<T>& side : E.halfEdges)
            if (!side.isBoundary)
                sum = add(sum, side.face->second.unitNormal());
        return unitOr(sum, zero);
    }
    if (p.inTriangle)
        return unitOr(p.triangle->second.normal(), zero);
    return zero;
}

}  // namespace

// Sums the first loop's signed turns. At each corner w, neighbours u and x are projected onto the
// plane through w normal to cornerNormal(w), and the angle from u->w to w->x about that normal is
// added. A total of zero or more returns the first loop, otherwise the next one, which is end when
// there is one loop. Example: a flat square turning left at each corner sums to 2 pi, and its
// reverse to -2 pi.
template <class T>
typename LoopsOnSurface<T>::LoopIter LoopsOnSurface<T>::counterClockwiseLoop() const
{
    if (loops.empty())
        return self().loops.end();
    LoopIter L = self().loops.begin();
    const LoopHalfEdge* first = L->second.first;
    T total = 0;
    const LoopHalfEdge* s = first;
    std::uint64_t steps = 0;
    do {
        const Vec3<T> u = s->vertex->second.point.position();
        const PointOnSurface<T>& wp = s->twin->vertex->second.point;
        const Vec3<T> w = wp.position();
        const Vec3<T> x = s->next->twin->vertex->second.point.position();
        const T l1 = norm(subtract(w, u));
        const T l2 = norm(subtract(x, w));
        const Vec3<T> n = cornerNormal(wp);
        if (l1 > 0 && l2 > 0 && norm(n) > 0) {
            const T wn = dot(w, n);
            // Subtracts n times the height above w's plane, dot(u, n) - dot(w, n); corners with a
            // zero-length side or no normal were skipped above.
            const Vec3<T> up = subtract(u, scale(n, dot(u, n) - wn));
            const Vec3<T> xp = subtract(x, scale(n, dot(x, n) - wn));
            const Vec3<T> d1 = subtract(w, up);
            const Vec3<T> d2 = subtract(xp, w);
            if (norm(d1) > 0 && norm(d2) > 0)
                total += signedAngle(d1, d2, n);
        }
        s = s->next;
    } while (s != first && ++steps <= walkLimit());
    if (total >= 0)
        return L;
    return std::next(L);
}

template LoopsOnSurface<double>::LoopVertexSet connectedVertices<double>(
    LoopsOnSurface<double>::LoopVertexIter);
template LoopsOnSurface<float>::LoopVertexSet connectedVertices<float>(
    LoopsOnSurface<float>::LoopVertexIter);
// Explicit instantiations, so other units link these definitions for double and float.
#define VM_LOOP_DRAWING(T)                                                     \
    template LoopsOnSurface<T>::LoopVertexIter LoopsOnSurface<T>::addPolyline( \
        std::vector<Point>&);                                                  \
    template LoopsOnSurface<T>::LoopVertexIter LoopsOnSurface<T>::splitEdge(   \
        LoopEdgeIter, const Point&, unsigned);                                 \
    template unsigned LoopsOnSurface<T>::pruneDanglingLoopVertices();          \
    template void LoopsOnSurface<T>::removeIsolatedVertices();                 \
    template LoopsOnSurface<T>::LoopIter LoopsOnSurface<T>::counterClockwiseLoop() const;
VM_LOOP_DRAWING(double)
VM_LOOP_DRAWING(float)
#undef VM_LOOP_DRAWING

}  // namespace Vorn
