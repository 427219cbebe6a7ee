/*
 * Places a point on a half-edge surface as a vertex, a spot on an edge, or barycentric weights in
 * a triangle, and keeps those views and a numeric featureId in step. Setters fill every view that
 * applies, and featureId follows the most specific one: vertex, then edge, then triangle. load
 * reads the binary form whose flag bits and ids operator<< also prints. rebase and canRebase carry
 * a point to another surface by ids, and isConsistentWith checks the stored handles against a
 * surface.
 */
#include "loops/PointOnSurface.h"

#include <iostream>
#include <istream>
#include <mutex>
#include <ostream>

#include "platform/Console.h"
#include "platform/Process.h"
#include "surfacefile/metadata/Metadata.h"

namespace Vorn {

namespace {

// Corner index of v in tri (0, 1, 2), or 3 when v is none of its corners.
template <class T>
unsigned cornerOf(const Triangle<T>& tri, typename Surface<T>::VertexIter v)
{
    // Linear search over the three corners; callers use the result 3 to reject triangles that do
    // not contain v.
    for (unsigned i = 0; i < 3; ++i)
        if (tri.vertex(i) == v)
            return i;
    return 3;
}

}  // namespace

template <class T>
void PointOnSurface<T>::clearAll()
{
    // Resets every view, so a later setter starts from a point that lies nowhere.
    inTriangle = onEdge = onVertex = false;
    triangle = TriangleIter{};
    bary = Vec(T(0), T(0), T(0));
    halfEdge = nullptr;
    t = 0;
    vertex = VertexIter{};
    featureId = 0;
}

template <class T>
void PointOnSurface<T>::updateFeatureId()
{
    // The most specific flag wins. With no flag set, featureId keeps its previous value.
    if (onVertex)
        featureId = std::int32_t(vertex->first);
    else if (onEdge)
        featureId = std::int32_t(halfEdge->edge->first);
    else if (inTriangle)
        featureId = std::int32_t(triangle->first);
}

template <class T>
void PointOnSurface<T>::setTriangleFromVertex(VertexIter v)
{
    // Visits the half-edges around v; the callback returns true to end the walk at the first
    // usable triangle, and found records whether one was reached.
    const bool found = walkFan<T>(v->second.halfEdge, [&](HalfEdge<T>* h) {
        // Takes whichever of h and its twin bounds a face; a half-edge pair with boundary on both
        // sides has no triangle to offer.
        HalfEdge<T>* side = !h->isBoundary ? h : !h->twin->isBoundary ? h->twin : nullptr;
        if (side == nullptr)
            return false;
        const unsigned c = cornerOf<T>(side->face->second, v);
        if (c > 2)
            return false;
        triangle = side->face;
        bary = Vec(T(0), T(0), T(0));
        // v is exactly corner c, so the weights are 1 there and 0 elsewhere, e.g. c = 2 gives (0,
        // 0, 1).
        bary[c] = 1;
        return true;
    });
    inTriangle = found;
}

template <class T>
void PointOnSurface<T>::setOnVertex(VertexIter v)
{
    onVertex = true;
    vertex = v;
    // An isolated vertex has no edge or triangle, so only the vertex view is set; halfEdge,
    // triangle and bary keep their earlier values.
    if (v->second.halfEdge == nullptr) {
        onEdge = false;
        inTriangle = false;
    } else {
        onEdge = true;
        halfEdge = v->second.halfEdge;
        // t = 0 places the point at the start of halfEdge, which is v itself.
        t = 0;
        setTriangleFromVertex(v);
    }
    featureId = std::int32_t(v->first);
}

template <class T>
void PointOnSurface<T>::setOnEdge(HalfEdge<T>* h, T param)
{
    onEdge = true;
    halfEdge = h;
    t = param;
    // Only the exact end values 0 and 1 mark the point as a vertex: 0 is h's start and 1 is h's
    // other end.
    if (param == T(0)) {
        onVertex = true;
        vertex = h->vertex;
    } else if (param == T(1)) {
        onVertex = true;
        vertex = h->twin->vertex;
    } else {
        onVertex = false;
    }
    if (!h->isBoundary) {
        triangle = h->face;
        // The % 3 keeps the index in 0..2 even if cornerOf reports 3. h's start takes weight 1 -
        // param and the next corner takes param, e.g. param 0.25 gives 0.75 and 0.25.
        const unsigned c = cornerOf<T>(triangle->second, h->vertex) % 3;
        bary = Vec(T(0), T(0), T(0));
        bary[c] = 1 - param;
        bary[(c + 1) % 3] = param;
        inTriangle = true;
    } else if (onVertex) {
        // A point at a vertex on a boundary half-edge takes any triangle around that vertex.
        setTriangleFromVertex(vertex);
    } else if (!h->twin->isBoundary) {
        triangle = h->twin->face;
        const unsigned c = cornerOf<T>(triangle->second, h->twin->vertex) % 3;
        bary = Vec(T(0), T(0), T(0));
        // In the twin's face the twin starts at h's end, so that corner takes param and the next
        // corner takes 1 - param, e.g. param 0.25 gives 0.25 and 0.75.
        bary[c] = 1 - (1 - param);
        bary[(c + 1) % 3] = 1 - param;
        inTriangle = true;
    } else {
        inTriangle = false;
    }
    updateFeatureId();
}

template <class T>
void PointOnSurface<T>::setInTriangle(TriangleIter tri, const Vec& p, bool isBarycentric)
{
    clearAll();
    inTriangle = true;
    triangle = tri;
    // Weights given directly are used as they are; otherwise they are computed from the position p
    // in tri.
    Vec w = isBarycentric ? p : tri->second.barycentric(p);
    for (unsigned i = 0; i < 3; ++i) {
        // Clamps into [0, 1]. A NaN weight passes both tests unchanged and makes the sum NaN.
        if (w[i] < 0)
            w[i] = 0;
        else if (w[i] > 1)
            w[i] = 1;
    }
    const T sum = ((w[0] + T(0)) + w[1]) + w[2];
    // The test is written as !(sum > 0) so that a NaN sum is caught too.
    if (!(sum > 0) || !std::isfinite(sum)) {
        // Weights from a file or a failed projection: nothing to normalise, take the centroid.
        const T third = T(1) / T(3);
        w = Vec(third, third, third);
    } else {
        for (unsigned i = 0; i < 3; ++i)
            w[i] /= sum;
    }
    bary = w;
    // Only the first zero weight is used. Example: (0.5, -0.1, 0.7) clamps to (0.5, 0, 0.7) and
    // normalises to about (0.417, 0, 0.583). Then k = 1 picks halfEdge(2) with t = bary[0], about
    // 0.417. Weights (1, 0, 0) give t = 1, which makes the point a vertex.
    for (unsigned k = 0; k < 3; ++k) {
        if (bary[k] != T(0))
            continue;
        onEdge = true;
        halfEdge = tri->second.halfEdge((k + 1) % 3);
        t = bary[(k + 2) % 3];
        if (t == T(0)) {
            onVertex = true;
            vertex = halfEdge->vertex;
        } else if (t == T(1)) {
            onVertex = true;
            vertex = halfEdge->twin->vertex;
        }
        break;
    }
    if (!onEdge && !onVertex)
        featureId = std::int32_t(tri->first);
    else
        updateFeatureId();
}

template <class T>
bool PointOnSurface<T>::load(std::istream& in, const S& base) requires std::same_as<T, double>
{
    // The header is a type byte 'F' followed by a flags byte.
    char head[2];
    if (!in.read(head, 1) || !in.read(head + 1, 1))
        return false;
    if (head[0] != 'F') {
        writeConsoleLine(ConsoleStream::err, "PointOnSurface<T>::load - type mismatch");
        return false;
    }
    const unsigned flags = static_cast<unsigned char>(head[1]);
    // Bit 1 marks a vertex, bit 2 an edge and bit 4 a triangle; each bit that is set adds its own
    // record in that order.
    onVertex = (flags & 1) != 0;
    onEdge = (flags & 2) != 0;
    inTriangle = (flags & 4) != 0;
    // Clears the flags and iterators so a failed read leaves no usable point. Values read before
    // the failure, such as t and bary, stay in place.
    auto fail = [this] {
        inTriangle = onEdge = onVertex = false;
        triangle = TriangleIter{};
        vertex = VertexIter{};
        return false;
    };
    auto readId = [&in](unsigned& id) {
        unsigned char b[4];
        if (!in.read(reinterpret_cast<char*>(b), 4))
            return false;
        // Ids are stored as four bytes, least significant first.
        id = unsigned(b[0]) | (unsigned(b[1]) << 8) | (unsigned(b[2]) << 16) |
             (unsigned(b[3]) << 24);
        return true;
    };
    unsigned vertexId = 0;
    unsigned halfId = 0;
    unsigned triId = 0;
    if (onVertex) {
        if (!readId(vertexId))
            return fail();
        vertex = base.findVertex(vertexId);
        if (vertex == base.vertsEnd())
            return fail();
    }
    if (onEdge) {
        double param = 0;
        if (!readId(halfId) || !TOM::readBinary(in, param))
            return fail();
        t = param;
        // The low 31 bits give the edge id, and the top bit chooses which of its two half-edges is
        // meant.
        const auto e = base.findEdge(halfId & 0x7fffffffu);
        if (e == base.edgesEnd())
            return fail();
        halfEdge = &e->second.halfEdges[(halfId >> 31) & 1u];
    }
    if (inTriangle) {
        if (!readId(triId))
            return fail();
        for (unsigned i = 0; i < 3; ++i) {
            double w = 0;
            if (!TOM::readBinary(in, w))
                return fail();
            // Weights are stored exactly as read, without the clamping and normalising that
            // setInTriangle does.
            bary[i] = w;
        }
        triangle = base.findTriangle(triId);
        if (triangle == base.trisEnd())
            return fail();
    }
    if (onVertex)
        featureId = std::int32_t(vertexId);
    else if (onEdge)
        featureId = std::int32_t(halfId & 0x7fffffffu);
    else if (inTriangle)
        featureId = std::int32_t(triId);
    return true;
}

template <class T>
typename PointOnSurface<T>::Vec PointOnSurface<T>::position() const
{
    // Uses the same priority as featureId. A point with no flag set is at the origin.
    if (onVertex)
        return vertexPosition<T>(vertex);
    if (onEdge) {
        const Vec a = vertexPosition<T>(halfEdge->vertex);
        const Vec b = vertexPosition<T>(halfEdge->twin->vertex);
        // Linear blend along the half-edge: t = 0 is its start and t = 1 its end.
        return add(scale(a, T(1) - t), scale(b, t));
    }
    if (inTriangle) {
        Vec sum(T(0), T(0), T(0));
        for (unsigned i = 0; i < 3; ++i)
            sum = add(sum, scale(vertexPosition<T>(triangle->second.vertex(i)), bary[i]));
        return sum;
    }
    return Vec(T(0), T(0), T(0));
}

template <class T>
EdgeSet<T> PointOnSurface<T>::touchedEdges() const
{
    EdgeSet<T> out;
    if (!onEdge)
        return out;
    // A point inside an edge touches only that edge; a point at a vertex touches every edge around
    // it.
    if (!onVertex) {
        out.insert(halfEdge->edge);
        return out;
    }
    walkFan<T>(vertex->second.halfEdge, [&out](HalfEdge<T>* h) {
        out.insert(h->edge);
        return false;
    });
    return out;
}

template <class T>
TriangleSet<T> PointOnSurface<T>::touchedTriangles() const
{
    TriangleSet<T> out;
    // Returns nothing unless the triangle view is set, even when the point is on a vertex or an
    // edge.
    if (!inTriangle)
        return out;
    if (onVertex) {
        walkFan<T>(vertex->second.halfEdge, [&out](HalfEdge<T>* h) {
            if (!h->isBoundary)
                out.insert(h->face);
            return false;
        });
    } else if (onEdge) {
        if (!halfEdge->isBoundary)
            out.insert(halfEdge->face);
        if (!halfEdge->twin->isBoundary)
            out.insert(halfEdge->twin->face);
    } else {
        out.insert(triangle);
    }
    return out;
}

template <class T>
bool PointOnSurface<T>::edgeInTriangle() const
{
    // Holds trivially unless both the edge view and the triangle view are set; then at least one
    // end of the edge must be a corner of the triangle.
    if (!onEdge || !inTriangle)
        return true;
    const unsigned a = cornerOf<T>(triangle->second, halfEdge->vertex);
    const unsigned b = cornerOf<T>(triangle->second, halfEdge->twin->vertex);
    return a < 3 || b < 3;
}

template <class T>
bool PointOnSurface<T>::isConsistentWith(const S& s) const
{
    if (!onVertex && !onEdge && !inTriangle)
        return false;
    if (onVertex) {
        // featureId must look up to the very vertex handle stored, and any edge or triangle view
        // must appear around that vertex.
        if (s.findVertex(unsigned(featureId)) != vertex)
            return false;
        if (vertex->second.halfEdge != nullptr) {
            bool edgeSeen = !onEdge;
            bool faceSeen = !inTriangle;
            walkFan<T>(vertex->second.halfEdge, [&](HalfEdge<T>* h) {
                if (onEdge && (h == halfEdge || h->twin == halfEdge))
                    edgeSeen = true;
                if (inTriangle && !h->isBoundary && h->face == triangle)
                    faceSeen = true;
                return false;
            });
            if (!edgeSeen || !faceSeen)
                return false;
        }
        if (onEdge && s.findEdge(halfEdge->edge->first) != halfEdge->edge)
            return false;
        if (inTriangle && s.findTriangle(triangle->first) != triangle)
            return false;
    } else if (onEdge) {
        if (s.findEdge(unsigned(featureId)) != halfEdge->edge)
            return false;
        // Searches the half-edges around halfEdge for one whose face is the stored triangle.
        if (!halfEdge->isBoundary && inTriangle && !walkFan<T>(halfEdge, [this](HalfEdge<T>* h) {
                return !h->isBoundary && h->face == triangle;
            }))
            return false;
        if (inTriangle && s.findTriangle(triangle->first) != triangle)
            return false;
    } else if (s.findTriangle(unsigned(featureId)) != triangle) {
        return false;
    }
    return edgeInTriangle();
}

template <class T>
bool PointOnSurface<T>::operator==(const PointOnSurface& o) const
{
    // Exact comparison of only the views that are set, so equal positions reached through
    // different views still compare unequal.
    if (inTriangle != o.inTriangle || onEdge != o.onEdge || onVertex != o.onVertex)
        return false;
    if (inTriangle && (triangle != o.triangle || bary[0] != o.bary[0] || bary[1] != o.bary[1] ||
                       bary[2] != o.bary[2]))
        return false;
    if (onEdge && (halfEdge != o.halfEdge || t != o.t))
        return false;
    if (onVertex && vertex != o.vertex)
        return false;
    return true;
}

template <class T>
bool PointOnSurface<T>::isSamePoint(const PointOnSurface& o) const
{
    // Vertices match by identity only. Edge and triangle points must share the edge or triangle
    // and have exactly equal positions.
    if (onVertex)
        return o.onVertex && o.vertex == vertex;
    if (o.onVertex)
        return false;
    if (onEdge) {
        if (!o.onEdge || halfEdge->edge != o.halfEdge->edge)
            return false;
        return position() == o.position();
    }
    if (o.onEdge)
        return false;
    if (inTriangle)
        return o.inTriangle && o.triangle == triangle && position() == o.position();
    return !o.inTriangle;
}

template <class T>
PointOnSurface<T> PointOnSurface<T>::rebase(const S& other) const
{
    PointOnSurface out;
    // Looks up the same ids in other and rebuilds the point through the setters. The lookups are
    // not checked here; canRebase tests them first.
    if (onVertex)
        out.setOnVertex(other.findVertex(vertex->first));
    else if (onEdge)
        out.setOnEdge(other.halfEdgeById(S::halfEdgeId(halfEdge)), t);
    else if (inTriangle)
        out.setInTriangle(other.findTriangle(triangle->first), bary, true);
    return out;
}

template <class T>
bool PointOnSurface<T>::canRebase(const S& other) const
{
    if (onVertex && other.findVertex(vertex->first) == other.vertsEnd())
        return false;
    if (onEdge && other.findEdge(halfEdge->edge->first) == other.edgesEnd())
        return false;
    if (inTriangle && other.findTriangle(triangle->first) == other.trisEnd())
        return false;
    return true;
}

template <std::floating_point T>
std::ostream& operator<<(std::ostream& os, const SVector<3, T>& v)
{
    return os << "(" << double(v[0]) << "," << double(v[1]) << "," << double(v[2]) << ")";
}

template <class T>
std::ostream& operator<<(std::ostream& os, const PointOnSurface<T>& p)
{
    os << "SurfPt(";
    if (p.onVertex)
        os << "v " << p.vertex->first << "; ";
    if (p.onEdge) {
        // Prints the top bit of the half-edge id, the same half-edge selector that load reads.
        const unsigned side = (Surface<T>::halfEdgeId(p.halfEdge) >> 31) & 1u;
        os << "e " << p.halfEdge->edge->first << "," << side << " " << double(p.t) << "; ";
    }
    if (p.inTriangle)
        os << "t " << p.triangle->first << " " << p.bary;
    return os << ")";
}

// Instantiates both weight precisions and both stream operators for each.
template class PointOnSurface<double>;
template class PointOnSurface<float>;
template std::ostream& operator<<(std::ostream&, const PointOnSurface<double>&);
template std::ostream& operator<<(std::ostream&, const PointOnSurface<float>&);
template std::ostream& operator<<(std::ostream&, const SVector<3, double>&);
template std::ostream& operator<<(std::ostream&, const SVector<3, float>&);

}  // namespace Vorn
