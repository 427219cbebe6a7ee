/*
 * Gives the reference answers for the closest-point and ray tests. BruteClosest and BruteRay each
 * make two passes over the surface: the first keeps the strictly smallest value and its handle,
 * and the second counts the features that reach exactly that value, so a caller can tell a single
 * winner from a tie. segmentDistance and triangleDistance work in double with clamped segments and
 * Voronoi regions, and surfaceDistance takes their minimum over every vertex, edge and triangle
 * without the search's per-feature skipping.
 */
#pragma once
// Brute-force answers to the search queries: every feature of the surface tested in id order with
// the same arithmetic as the search, and an independent point-to-surface distance.

#include <algorithm>
#include <cmath>
#include <limits>

#include "geom/Vector.h"
#include "surface/Surface.h"

namespace vmtest {

template <class T>
using V3 = Vorn::SVector<3, T>;

using Vorn::cross;
using Vorn::dot;
using Vorn::subtract;

template <class T>
V3<T> pos(typename Vorn::Surface<T>::VertexIter v)
{
    // Copies the vertex's stored coordinates into a vector.
    return V3<T>(v->second.x, v->second.y, v->second.z);
}

// The nearest feature; ties keep the first in the order vertices, edges, triangles, each by id.
// count is the number of features at the best distance.
template <class T>
struct BruteClosest {
    using S = Vorn::Surface<T>;
    // Starts at the largest value, so the first feature offered in pass 0 always replaces it.
    T best = std::numeric_limits<T>::max();
    // -1 while nothing is found; then 0 for a vertex, 1 for an edge, 2 for a triangle.
    int kind = -1;
    typename S::VertexIter vertex;
    typename S::EdgeIter edge;
    typename S::TriangleIter triangle;
    // Filled only in pass 1. It is at least 1 whenever pass 0 found a feature, because the winner
    // recomputes its own value.
    int count = 0;

    BruteClosest(const S& s, const V3<T>& q)
    {
        // Pass 0 finds the best distance, pass 1 counts the features at it.
        for (int pass = 0; pass < 2; ++pass) {
            // set runs only on a strict improvement in pass 0, so on a tie the feature seen first
            // keeps the result.
            auto offer = [&](T d, int k, auto set) {
                if (pass == 1) {
                    // Exact comparison is intended: each pass repeats the same arithmetic, so
                    // equal distances compare equal.
                    count += d == best;
                } else if (d < best) {
                    best = d;
                    kind = k;
                    set();
                }
            };
            for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v) {
                const V3<T> w = subtract(q, pos<T>(v));
                const T d2 = dot(w, w);
                if (pass == 1) {
                    count += std::sqrt(d2) == best;
                } else if (best * best > d2) {
                    best = std::sqrt(d2);
                    kind = 0;
                    vertex = v;
                }
            }
            for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e) {
                const V3<T> a = pos<T>(e->second.halfEdges[0].vertex);
                const V3<T> u = subtract(pos<T>(e->second.halfEdges[1].vertex), a);
                const T uu = dot(u, u);
                const V3<T> w = subtract(q, a);
                const T g = dot(u, w);
                // Skips zero-length edges and edges whose perpendicular foot lies past an end. For
                // example, with a=(0,0,0), b=(1,0,0) and q=(2,0,0), g=2 > uu=1, so only the vertex
                // can answer. A foot exactly at an end (g==0 or g==uu) is still tested.
                if (!(uu > 0) || g < 0 || g > uu)
                    continue;
                const T l = std::sqrt(uu);
                // The length of the cross product of the unit direction with q−a is the distance
                // from q to the edge's line.
                const V3<T> c = cross(V3<T>(u[0] / l, u[1] / l, u[2] / l), w);
                offer(std::sqrt(dot(c, c)), 1, [&] { edge = e; });
            }
            for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
                const V3<T> n = t->second.normal();
                const T nn = dot(n, n);
                // Triangles with a zero normal are skipped.
                if (!(nn > 0))
                    continue;
                bool outside = false;
                for (unsigned i = 0; i < 3 && !outside; ++i) {
                    const auto* h = t->second.halfEdge(i);
                    const V3<T> p = pos<T>(h->vertex);
                    // q counts as outside when this dot is positive for any half-edge. A zero
                    // value, with q on that side's plane, keeps the triangle.
                    outside =
                        dot(cross(subtract(pos<T>(h->twin->vertex), p), n), subtract(q, p)) > 0;
                }
                if (outside)
                    continue;
                const V3<T> p0 = pos<T>(t->second.vertex(0));
                // Distance to the triangle's plane: |(q−p0)·n| / |n|.
                offer(std::abs(dot(subtract(q, p0), n) / std::sqrt(nn)), 2, [&] { triangle = t; });
            }
        }
    }
};

// Distance from q to the segment ab, clamped to its ends.
inline double segmentDistance(const V3<double>& q, const V3<double>& a, const V3<double>& b)
{
    const V3<double> u = subtract(b, a);
    const double uu = dot(u, u);
    // Clamps the projection parameter to the segment; a zero-length segment uses a. For example,
    // with a=(0,0,0), b=(2,0,0) and q=(3,1,0), 6/4=1.5 clamps to 1, which gives c=b and a distance
    // of √2.
    const double s = uu > 0 ? std::clamp(dot(subtract(q, a), u) / uu, 0.0, 1.0) : 0.0;
    const V3<double> c(a[0] + s * u[0], a[1] + s * u[1], a[2] + s * u[2]);
    const V3<double> w = subtract(q, c);
    return std::sqrt(dot(w, w));
}

// Distance from q to the triangle abc by its Voronoi regions (corners, sides, face).
inline double triangleDistance(const V3<double>& q, const V3<double>& a, const V3<double>& b,
                               const V3<double>& c)
{
    const V3<double> n = cross(subtract(b, a), subtract(c, a));
    // For a degenerate triangle, the nearest of its three sides gives the distance.
    if (!(dot(n, n) > 0))
        return std::min(
            {segmentDistance(q, a, b), segmentDistance(q, b, c), segmentDistance(q, c, a)});
    const V3<double> ab = subtract(b, a), ac = subtract(c, a), ap = subtract(q, a);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    const V3<double> bp = subtract(q, b);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    const V3<double> cp = subtract(q, c);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    const double va = d3 * d6 - d5 * d4, vb = d5 * d2 - d1 * d6, vc = d1 * d4 - d3 * d2;
    // Any vertex or side region puts the nearest point on the border, so the minimum over the
    // sides is used; only the face region falls through to the plane distance.
    if ((d1 <= 0 && d2 <= 0) || (d3 >= 0 && d4 <= d3) || (d6 >= 0 && d5 <= d6) ||
        (vc <= 0 && d1 >= 0 && d3 <= 0) || (vb <= 0 && d2 >= 0 && d6 <= 0) ||
        (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0))
        return std::min(
            {segmentDistance(q, a, b), segmentDistance(q, b, c), segmentDistance(q, c, a)});
    return std::abs(dot(ap, n)) / std::sqrt(dot(n, n));
}

// The distance from q to the nearest point of any vertex, edge or triangle.
template <class T>
double surfaceDistance(const Vorn::Surface<T>& s, const V3<double>& q)
{
    auto p = [](auto v) { return V3<double>(v->second.x, v->second.y, v->second.z); };
    // An empty surface returns infinity.
    double best = std::numeric_limits<double>::infinity();
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v)
        best = std::min(best, std::sqrt(dot(subtract(q, p(v)), subtract(q, p(v)))));
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e)
        best = std::min(best, segmentDistance(q, p(e->second.halfEdges[0].vertex),
                                              p(e->second.halfEdges[1].vertex)));
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        best = std::min(best, triangleDistance(q, p(t->second.vertex(0)), p(t->second.vertex(1)),
                                               p(t->second.vertex(2))));
    return best;
}

// The first hit of a ray over all triangles in id order, within the bounds of the ray cast.
template <class T>
struct BruteRay {
    // Starts 0.001 below maxDistance, computed in double, and after each hit holds the nearest hit
    // so far.
    T best;
    // -1 until a triangle is hit in pass 0, then 0.
    int hits = -1;
    typename Vorn::Surface<T>::TriangleIter triangle;
    int count = 0;

    BruteRay(const Vorn::Surface<T>& s, const V3<T>& o, const V3<T>& d, T maxDistance,
             T minDistance)
        : best(T(double(maxDistance) - 0.001))
    {
        for (int pass = 0; pass < 2; ++pass)
            for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
                const V3<T> n = t->second.normal();
                const T len = std::sqrt(dot(n, n));
                if (!(len > 0))
                    continue;
                // Each triangle gets a fresh copy of the current best to pass to intersectRay.
                T hit = best;
                const bool ok =
                    t->second.intersectRay(o, d, V3<T>(n[0] / len, n[1] / len, n[2] / len), hit);
                if (pass == 1) {
                    // Counts triangles that hit at exactly the final best, and only when pass 0
                    // found a hit.
                    count += ok && hit == best && hit > minDistance && hits == 0;
                } else if (ok && hit < best && hit > minDistance) {
                    best = hit;
                    hits = 0;
                    triangle = t;
                }
            }
    }
    bool found() const { return hits == 0; }
};

}  // namespace vmtest
