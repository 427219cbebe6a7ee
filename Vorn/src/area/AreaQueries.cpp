// The read-only side of an area: where a base point lies relative to it, its cut triangles, the
// area cut out as a surface, fragment points, surface measure and consistency.

#include <iostream>
#include <mutex>
#include <optional>

#include "area/AreaOnSurface.h"
#include "geom/Planar2D.h"
#include "loops/LoopGeometry.h"
#include "platform/Console.h"
#include "platform/Process.h"
#include "search/ClosestSurfacePoint.h"
#include "surface/Graft.h"
#include "surface/RigidTransform.h"

namespace Vorn {

namespace {

// Boundary half-edges have no face to test, so only real sides count.
template <class T>
bool anySideInside(const Edge<T>& e, const TriangleSet<T>& interior)
{
    for (const HalfEdge<T>& h : e.halfEdges)
        if (!h.isBoundary && interior.count(h.face) != 0)
            return true;
    return false;
}

// The point of surface x closest to q.
template <class T>
PointOnSurface<T> closestOn(const Surface<T>& x, const Vec3<T>& q)
{
    // Builds a fresh search over x for every call.
    ClosestSurfacePoint<T> search(&x);
    search.findClosest(q);
    PointOnSurface<T> r;
    r.setFromClosestPoint(search);
    return r;
}

}  // namespace

// Tested from the most specific location down. A point with none of the three flags lies outside.
template <class T>
int AreaOnSurface<T>::classify(const Point& p) const
{
    if (p.onVertex)
        return classifyOnVertex(p);
    if (p.onEdge)
        return classifyOnEdge(p);
    if (p.inTriangle)
        return classifyInTriangle(p);
    return 2;
}

template <class T>
int AreaOnSurface<T>::classifyOnVertex(const Point& p) const
{
    // A loop vertex with the base vertex's id is on the border. The fragment surface holding that
    // id means the vertex lies among the inside pieces.
    const unsigned id = p.vertex->first;
    if (loops_.hasVertex(id))
        return 1;
    if (fragmentSurface().findVertex(id) != fragmentSurface().vertsEnd())
        return 0;
    if (!p.inTriangle)
        return 2;
    // Turns round the vertex with twin->next and reports inside as soon as a side triangle is in
    // the interior. The limit of 2 edges + 2 steps stops a fan that never returns to its start.
    HalfEdge<T>* start = p.vertex->second.halfEdge;
    HalfEdge<T>* h = start;
    std::uint64_t steps = 0;
    const std::uint64_t limit = 2 * base_->numEdges() + 2;
    while (h != nullptr) {
        if (!h->isBoundary && interior_.count(h->face) != 0)
            return 0;
        h = h->twin->next;
        if (h == start || ++steps > limit)
            break;
    }
    return 2;
}

template <class T>
bool AreaOnSurface<T>::isLoopVertexAmongPieces(const Point& p) const
{
    // For each triangle p touches, checks the corners of its pieces for a loop vertex, matched by
    // id, at the same place as p.
    for (const TriangleIter& t : p.touchedTriangles()) {
        const auto range = baseTriangleToFragments_.equal_range(t);
        for (auto it = range.first; it != range.second; ++it)
            for (unsigned i = 0; i < 3; ++i) {
                const auto lv = loops_.findVertex(it->second->second.vertex(i)->first);
                if (lv != loops_.verticesEnd() && lv->second.point.isSamePoint(p))
                    return true;
            }
    }
    return false;
}

template <class T>
int AreaOnSurface<T>::classifyOnEdge(const Point& p) const
{
    const HalfEdge<T>* h = p.halfEdge;
    const EdgeIter e = h->edge;
    // A fragment edge under the base edge's id means the whole edge lies among the pieces. It is
    // on the border when it is also a loop edge, and inside otherwise.
    if (fragmentSurface().findEdge(e->first) != fragmentSurface().edgesEnd())
        return loops_.findEdge(e->first) != loops_.edgesEnd() ? 1 : 0;
    // A loop vertex on the edge lies on the border, whatever the pieces beside it.
    if (isLoopVertexAmongPieces(p))
        return 1;
    const auto pieces = baseEdgeToFragments_.equal_range(e);
    // When the edge has no pieces it is uncut, so a side triangle in the interior decides.
    if (pieces.first == pieces.second) {
        if (!p.inTriangle)
            return 2;
        return anySideInside(e->second, interior_) ? 0 : 2;
    }
    // Picks the piece whose parameter stretch holds p.t; ends are inclusive. For example, a piece
    // over [0.25, 0.6] with p.t = 0.4 decides, as border if it is a loop edge and inside
    // otherwise. A point at a shared end goes to the first such piece in map order.
    for (auto it = pieces.first; it != pieces.second; ++it) {
        const auto [lo, hi] = edgeParameterRange(it->second, h);
        if (lo <= p.t && p.t <= hi)
            return loops_.findEdge(it->second->first) != loops_.edgesEnd() ? 1 : 0;
    }
    return 2;
}

template <class T>
std::pair<T, T> AreaOnSurface<T>::edgeParameterRange(EdgeIter piece, const HalfEdge<T>* h) const
{
    // Each end of the piece is measured along h, with 0 at h->vertex. A vertex end gives 0 or 1,
    // and an end stored on the twin at t = 0.3 gives 0.7. A result of (1, 0) has lo > hi, so no t
    // falls inside it.
    T at[2];
    for (int k = 0; k < 2; ++k) {
        const Point b = fragments_.basePoint(piece->second.halfEdges[k].vertex);
        if (b.onVertex)
            at[k] = b.vertex == h->vertex ? T(0) : T(1);
        else if (b.onEdge)
            at[k] = b.halfEdge == h ? b.t : T(1) - b.t;
        else
            return {T(1), T(0)};  // an end off the base edges covers nothing
    }
    return {std::min(at[0], at[1]), std::max(at[0], at[1])};
}

template <class T>
int AreaOnSurface<T>::classifyInTriangle(const Point& p) const
{
    const TriangleIter F = p.triangle;
    // Whole interior triangles are inside, and triangles without pieces are outside.
    if (interior_.count(F) != 0)
        return 0;
    const auto range = baseTriangleToFragments_.equal_range(F);
    if (range.first == range.second)
        return 2;
    TriangleSet<T> pieces;
    for (auto it = range.first; it != range.second; ++it)
        pieces.insert(it->second);
    // Copies the pieces alone into x so that their own boundary loops can be built.
    S x;
    fragmentSurface().copyTriangles(pieces, x, false, false);
    x.buildBoundaries();
    for (auto v = x.vertsBegin(); v != x.vertsEnd(); ++v) {
        const auto lv = loops_.findVertex(v->first);
        if (lv != loops_.verticesEnd() && lv->second.point.isSamePoint(p))
            return 1;
    }
    // Ids of fragment edges that lie along F's own sides. Their polygon indices are handed to the
    // winding number as skipped.
    std::set<unsigned> ownSides;
    for (unsigned i = 0; i < 3; ++i) {
        const auto sides = baseEdgeToFragments_.equal_range(F->second.halfEdge(i)->edge);
        for (auto it = sides.first; it != sides.second; ++it)
            ownSides.insert(it->second->first);
    }
    const HalfEdge<T>* h0 = F->second.halfEdge;
    const Vec3<T> c0 = vertexPosition<T>(h0->vertex);
    const Vec3<T> c1 = vertexPosition<T>(h0->next->vertex);
    const Vec3<T> c2 = vertexPosition<T>(h0->next->next->vertex);
    // F's normal from its corners. The !(len > 0) test also catches a NaN length.
    const Vec3<T> n0 = cross(subtract(c1, c0), subtract(c2, c1));
    const T len = norm(n0);
    if (!(len > 0))
        return 2;  // a triangle without area holds no planar region
    const std::array<T, 9> frame = orthonormalFrame(scale(n0, T(1) / len));
    const Vec3<T> u(frame[1], frame[4], frame[7]);
    const Vec3<T> w(frame[2], frame[5], frame[8]);
    // Maps p and every corner into 2D by dot products with u and w.
    auto planar = [&u, &w](const Vec3<T>& q) { return Vec2<T>(dot(q, u), dot(q, w)); };
    const Vec2<T> p2 = planar(p.position());
    int sum = 0;
    for (auto b = x.bdrysBegin(); b != x.bdrysEnd(); ++b) {
        std::vector<Vec2<T>> polygon;
        std::set<unsigned> skip;
        HalfEdge<T>* first = b->second.halfEdge;
        HalfEdge<T>* h = first;
        std::uint64_t steps = 0;
        // Collects one piece boundary as a closed polygon, bounded by 2 x-edges + 2 steps, then
        // repeats its first corner to close it.
        do {
            if (ownSides.count(h->edge->first) != 0)
                skip.insert(unsigned(polygon.size()));
            polygon.push_back(planar(vertexPosition<T>(h->vertex)));
            h = h->next;
        } while (h != first && h != nullptr && ++steps <= 2 * x.numEdges() + 2);
        polygon.push_back(polygon.front());
        sum += windingNumberSkipping(p2, polygon, skip);
    }
    // The winding numbers are summed over all boundaries. Any nonzero sum is inside, and a zero
    // sum is outside.
    return sum == 0 ? 2 : 0;
}

template <class T>
TriangleSet<T> AreaOnSurface<T>::cutTriangles() const
{
    // A base triangle cut into several pieces appears once.
    TriangleSet<T> out;
    for (const auto& [b, f] : baseTriangleToFragments_)
        out.emplace_hint(out.end(), b);
    return out;
}

template <class T>
typename AreaOnSurface<T>::S AreaOnSurface<T>::extractSurface(bool withAtlases) const
{
    S r;
    // Whole interior triangles come from the base, and the pieces are grafted on after them.
    base_->copyTriangles(interior_, r, false, withAtlases);
    // With atlases the pieces come from a copy of the fragments whose triangles got texture
    // coordinates from the base.
    std::optional<Fragments> textured;
    // Texture coordinates go onto a copy, so this const method leaves fragments_ untouched.
    if (withAtlases) {
        textured.emplace(fragments_);
        textured->fillTexAtlases();
    }
    const S& pieces = textured ? textured->surface() : fragmentSurface();
    TriangleSet<T> all;
    for (auto t = pieces.trisBegin(); t != pieces.trisEnd(); ++t)
        all.insert(t);
    EdgeSet<T> taken;
    graftTriangles(pieces, taken, all, r, true);
    fillVertexNormals(r);
    return r;
}

template <class T>
typename AreaOnSurface<T>::Point AreaOnSurface<T>::fragmentPointFor(const Point& p) const
{
    const S& pieces = fragmentSurface();
    Point q;
    if (p.inTriangle) {
        // Any point carrying a triangle is first matched against the corners of the pieces of
        // every triangle it touches. A corner whose base point is the same point gives a fragment
        // vertex directly.
        VertexSet<T> corners;
        for (const TriangleIter& t : p.touchedTriangles()) {
            const auto range = baseTriangleToFragments_.equal_range(t);
            for (auto it = range.first; it != range.second; ++it)
                for (unsigned i = 0; i < 3; ++i)
                    corners.insert(it->second->second.vertex(i));
        }
        for (const VertexIter& x : corners)
            if (fragments_.basePoint(x).isSamePoint(p)) {
                q.setOnVertex(x);
                return q;
            }
    }
    // A base vertex maps to the fragment vertex of the same id, or to an unset point.
    if (p.onVertex) {
        const VertexIter v = pieces.findVertex(p.vertex->first);
        if (v != pieces.vertsEnd())
            q.setOnVertex(v);
        return q;
    }
    if (p.onEdge) {
        const EdgeIter e = p.halfEdge->edge;
        EdgeSet<T> along;
        // The whole base edge when it is kept among the pieces, else the pieces along it.
        const EdgeIter whole = pieces.findEdge(e->first);
        if (whole != pieces.edgesEnd()) {
            along.insert(whole);
        } else {
            const auto range = baseEdgeToFragments_.equal_range(e);
            for (auto it = range.first; it != range.second; ++it)
                along.insert(it->second);
        }
        if (along.empty())
            return q;
        S x;
        // Copies only those edges into x and takes the closest point there. That point is mapped
        // back to the fragment surface by id, with the half-edge index carried over.
        pieces.copyTrianglesMerging(TriangleSet<T>(), along, x, true, true);
        const Point r = closestOn(x, p.position());
        if (r.onVertex) {
            const VertexIter v = pieces.findVertex(r.vertex->first);
            if (v != pieces.vertsEnd())
                q.setOnVertex(v);
        } else if (r.onEdge) {
            const EdgeIter g = pieces.findEdge(r.halfEdge->edge->first);
            if (g != pieces.edgesEnd()) {
                const int half = r.halfEdge == &r.halfEdge->edge->second.halfEdges[1] ? 1 : 0;
                q.setOnEdge(&g->second.halfEdges[half], r.t);
            }
        }
        return q;
    }
    if (!p.inTriangle)
        return q;
    const auto range = baseTriangleToFragments_.equal_range(p.triangle);
    if (range.first == range.second)
        return q;
    TriangleSet<T> own;
    for (auto it = range.first; it != range.second; ++it)
        own.insert(it->second);
    // The closest point among the pieces of p's own triangle. The result keeps p's position inside
    // the matched piece.
    S x;
    pieces.copyTriangles(own, x, true, true);
    const Point r = closestOn(x, p.position());
    if (!r.inTriangle)
        return q;
    const TriangleIter g = pieces.findTriangle(r.triangle->first);
    if (g != pieces.trisEnd())
        q.setInTriangle(g, p.position(), false);
    return q;
}

template <class T>
T AreaOnSurface<T>::area() const
{
    // The interior's base triangles plus every fragment triangle. The fragment surface holds only
    // inside pieces, and an empty area gives 0.
    T whole = 0;
    for (const TriangleIter& t : interior_)
        whole += t->second.area();
    T cut = 0;
    for (auto t = fragmentSurface().trisBegin(); t != fragmentSurface().trisEnd(); ++t)
        cut += t->second.area();
    return whole + cut;
}

template <class T>
bool AreaOnSurface<T>::checkConsistency() const
{
    // Checked in this order, stopping at the first failure. Only the ownership message is written
    // here.
    if (!loops_.checkConsistency(true))
        return false;
    if (!fragments_.checkLoopsConsistency())
        return false;
    for (const LoopIter& L : boundingLoops_)
        if (!loops_.ownsLoop(L)) {
            writeConsoleLine(ConsoleStream::err, "Loops bdry is not owned by loops");
            return false;
        }
    return loops_.checkEmbedding(*base_);
}

template <class T>
bool AreaOnSurface<T>::isBaseMappingCurrent() const
{
    // Compares record addresses, since after a rebuild an id can survive and still name a
    // different record. An empty map counts as current.
    for (const auto& [b, f] : baseTriangleToFragments_) {
        const TriangleIter g = fragmentSurface().findTriangle(f->first);
        if (g == fragmentSurface().trisEnd() || &g->second != &f->second)
            return false;
    }
    return true;
}

template <class T>
bool AreaOnSurface<T>::hasLoopsInsideInterior() const
{
    // A loop vertex strictly inside an interior triangle.
    for (auto v = loops_.verticesBegin(); v != loops_.verticesEnd(); ++v) {
        const Point& q = v->second.point;
        if (!q.onEdge && !q.onVertex && q.inTriangle && interior_.count(q.triangle) != 0)
            return true;
    }
    // A loop edge whose ends lie on base edges or vertices and share exactly one base edge. It is
    // inside when both faces of that edge are interior, meaning the loop runs along a base edge
    // with the interior on both sides.
    for (auto e = loops_.edgesBegin(); e != loops_.edgesEnd(); ++e) {
        const Point& a = e->second.halfEdges[0].vertex->second.point;
        const Point& b = e->second.halfEdges[1].vertex->second.point;
        if (!(a.onEdge || a.onVertex) || !(b.onEdge || b.onVertex))
            continue;
        const EdgeSet<T> common = setIntersection(a.touchedEdges(), b.touchedEdges());
        if (common.size() != 1)
            continue;
        const auto& sides = (*common.begin())->second.halfEdges;
        if (!sides[0].isBoundary && !sides[1].isBoundary && interior_.count(sides[0].face) != 0 &&
            interior_.count(sides[1].face) != 0)
            return true;
    }
    return false;
}

template <class T>
Vec3<T> barycentricIn(const PointOnSurface<T>& p, typename Surface<T>::TriangleIter tri)
{
    if (p.inTriangle && p.triangle == tri)
        return p.bary;
    // A vertex that is no corner of tri leaves all weights zero.
    Vec3<T> out(T(0), T(0), T(0));
    if (p.onVertex) {
        for (unsigned i = 0; i < 3; ++i)
            if (tri->second.vertex(i) == p.vertex) {
                out[i] = 1;
                break;
            }
        return out;
    }
    if (p.onEdge && p.halfEdge != nullptr) {
        // Tries p's half-edge and then its twin, taking whichever has tri as its face.
        for (HalfEdge<T>* side : {p.halfEdge, p.halfEdge->twin}) {
            if (side->isBoundary || side->face != tri)
                continue;
            // Along side the point lies at t, or at 1 - t from the other half-edge.
            const T s = side == p.halfEdge ? p.t : T(1) - p.t;
            // For example, p.t = 0.3 seen from the twin gives s = 0.7. The twin's own vertex then
            // gets 0.3 and the other end gets 0.7, matching h's weights of 0.7 at h->vertex.
            for (unsigned i = 0; i < 3; ++i) {
                if (tri->second.vertex(i) == side->vertex)
                    out[i] = T(1) - s;
                else if (tri->second.vertex(i) == side->twin->vertex)
                    out[i] = s;
            }
            return out;
        }
    }
    // No side matched, so p's own weights are returned, which may belong to another triangle.
    return p.bary;
}

// Explicit instantiations of the query members and barycentricIn for each floating-point type.
#define VM_AREA_QUERIES(T)                                                                      \
    template int AreaOnSurface<T>::classify(const Point&) const;                                \
    template int AreaOnSurface<T>::classifyOnVertex(const Point&) const;                        \
    template int AreaOnSurface<T>::classifyOnEdge(const Point&) const;                          \
    template bool AreaOnSurface<T>::isLoopVertexAmongPieces(const Point&) const;                \
    template int AreaOnSurface<T>::classifyInTriangle(const Point&) const;                      \
    template std::pair<T, T> AreaOnSurface<T>::edgeParameterRange(EdgeIter, const HalfEdge<T>*) \
        const;                                                                                  \
    template TriangleSet<T> AreaOnSurface<T>::cutTriangles() const;                             \
    template AreaOnSurface<T>::S AreaOnSurface<T>::extractSurface(bool) const;                  \
    template AreaOnSurface<T>::Point AreaOnSurface<T>::fragmentPointFor(const Point&) const;    \
    template T AreaOnSurface<T>::area() const;                                                  \
    template bool AreaOnSurface<T>::checkConsistency() const;                                   \
    template bool AreaOnSurface<T>::isBaseMappingCurrent() const;                               \
    template bool AreaOnSurface<T>::hasLoopsInsideInterior() const;                             \
    template Vec3<T> barycentricIn<T>(const PointOnSurface<T>&, Surface<T>::TriangleIter);
VM_AREA_QUERIES(double)
VM_AREA_QUERIES(float)

}  // namespace Vorn
