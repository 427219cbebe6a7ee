#pragma once
// A point of a half-edge surface named by the elements it lies on: a vertex, a parameter along a
// half-edge, barycentric weights in a triangle, or several of these at once. The setters take one
// description and derive the others that apply. A point holds handles into one surface and is
// meaningful only while that surface keeps those elements.

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <iosfwd>

#include "geom/Vector.h"
#include "surface/ElementSets.h"
#include "surface/Surface.h"

namespace Vorn {

template <class T>
class PointOnSurface {
public:
    using S = Surface<T>;
    using VertexIter = typename S::VertexIter;
    using TriangleIter = typename S::TriangleIter;
    using EdgeIter = typename S::EdgeIter;
    using Vec = Vec3<T>;

    bool inTriangle = false;  // triangle and bary are valid
    bool onEdge = false;      // halfEdge and t are valid
    bool onVertex = false;    // vertex is valid
    TriangleIter triangle{};
    Vec bary{T(0), T(0), T(0)};  // weights of corners 0, 1, 2 of triangle
    HalfEdge<T>* halfEdge = nullptr;
    T t = 0;  // 0 at halfEdge's origin, 1 at its end
    VertexIter vertex{};
    // Vertex id when onVertex, else edge id when onEdge, else triangle id.
    std::int32_t featureId = 0;

    void setOnVertex(VertexIter v);
    void setOnEdge(HalfEdge<T>* h, T param);
    // p is a 3-D point, or the three weights themselves when isBarycentric. Weights are clamped
    // to [0, 1] and normalised; a sum that is zero or not finite gives the centroid.
    void setInTriangle(TriangleIter tri, const Vec& p, bool isBarycentric);
    void setTriangleFromVertex(VertexIter v);

    // The point where a closest-point search ended (a searcher exposing featureKind,
    // closestVertex, closestEdge, closestTriangle, closestPoint and surface). On an edge the
    // parameter is the projection (q - o).(e - o) / L^2 clamped to [0, 1]. Without a result only
    // triangle changes, to the searched surface's trisEnd().
    template <class Search>
    void setFromClosestPoint(const Search& c);

    // Reads a point record ("F", flags, then the vertex, edge and triangle parts), resolving ids
    // in base. False on a short record, a wrong type or an id base lacks.
    bool load(std::istream& in, const S& base) requires std::same_as<T, double>;

    Vec position() const;
    EdgeSet<T> touchedEdges() const;
    TriangleSet<T> touchedTriangles() const;
    bool edgeInTriangle() const;
    bool isConsistentWith(const S& s) const;
    bool operator==(const PointOnSurface& other) const;
    bool isSamePoint(const PointOnSurface& other) const;
    PointOnSurface rebase(const S& other) const;
    bool canRebase(const S& other) const;

private:
    void clearAll();
    void updateFeatureId();
};

template <class T>
std::ostream& operator<<(std::ostream& os, const PointOnSurface<T>& p);
// Only for positions: pixel vectors keep their own printing.
template <std::floating_point T>
std::ostream& operator<<(std::ostream& os, const SVector<3, T>& v);

template <class T>
template <class Search>
void PointOnSurface<T>::setFromClosestPoint(const Search& c)
{
    const int kind = c.featureKind();
    if (kind < 0) {
        if (c.surface() != nullptr)
            triangle = c.surface()->trisEnd();
        return;
    }
    if (kind == 0) {
        setOnVertex(c.closestVertex());
        return;
    }
    const Vec q = c.closestPoint();
    if (kind == 1) {
        HalfEdge<T>* h = &c.closestEdge()->second.halfEdges[0];
        const Vertex<T>& a = h->vertex->second;
        const Vertex<T>& b = h->twin->vertex->second;
        const Vec o(a.x, a.y, a.z);
        const Vec d = subtract(Vec(b.x, b.y, b.z), o);
        const T len = norm(d);
        if (len == 0) {
            setOnEdge(h, T(0));
            return;
        }
        // Signed projection: a point before the origin clamps to 0, not mirrored into the edge.
        T s = dot(subtract(q, o), d) / (len * len);
        if (std::isnan(s))
            s = 1;
        setOnEdge(h, std::clamp(s, T(0), T(1)));
        return;
    }
    setInTriangle(c.closestTriangle(), q, false);
}

}  // namespace Vorn
