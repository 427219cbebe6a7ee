#pragma once
// The N x N unit grid on [0,N]^2 at z = 0 (vertex (i,j) with id j(N+1)+i, each unit square split
// along (i,j)-(i+1,j+1) into two counter-clockwise triangles) and closed polygons drawn on it as
// loops: the corners where they lie plus one point on every grid edge a side crosses (a grid
// vertex where a side passes through one). Shared by grid-lab, the loop tests and the benchmark.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "loops/LoopGeometry.h"
#include "surface/Surface.h"

namespace vmtools {

using GridPoint = std::array<double, 2>;

template <class T>
std::vector<typename Vorn::Surface<T>::VertexIter> buildUnitGrid(Vorn::Surface<T>& s, unsigned n)
{
    std::vector<typename Vorn::Surface<T>::VertexIter> v;
    v.reserve(std::size_t(n + 1) * (n + 1));
    for (unsigned j = 0; j <= n; ++j)
        for (unsigned i = 0; i <= n; ++i)
            v.push_back(s.addVertex(Vorn::Vertex<T>(T(i), T(j), T(0))));
    auto at = [n](unsigned i, unsigned j) { return j * (n + 1) + i; };
    for (unsigned j = 0; j < n; ++j)
        for (unsigned i = 0; i < n; ++i) {
            s.addTriangle(v[at(i, j)], v[at(i + 1, j)], v[at(i + 1, j + 1)]);
            s.addTriangle(v[at(i, j)], v[at(i + 1, j + 1)], v[at(i, j + 1)]);
        }
    return v;
}

// The signed area of L's cycle projected onto the xy-plane, counter-clockwise positive.
template <class T>
double signedLoopArea(typename Vorn::LoopsOnSurface<T>::LoopIter L)
{
    double a = 0;
    const auto* h = L->second.first;
    do {
        const auto p = h->vertex->second.point.position();
        const auto q = h->twin->vertex->second.point.position();
        a += double(p[0]) * double(q[1]) - double(p[1]) * double(q[0]);
        h = h->next;
    } while (h != L->second.first);
    return a / 2;
}

// Vertices where four or more loop edges meet.
template <class T>
std::uint64_t crossingVertices(const Vorn::LoopsOnSurface<T>& loops)
{
    std::uint64_t k = 0;
    for (auto v = loops.verticesBegin(); v != loops.verticesEnd(); ++v)
        k += Vorn::ringSize<T>(v) >= 4 ? 1 : 0;
    return k;
}

// Locates points of [0,N]^2 on a grid built by buildUnitGrid (boundaries built).
template <class T>
class GridDrawer {
public:
    using S = Vorn::Surface<T>;
    using Point = Vorn::PointOnSurface<T>;

    GridDrawer(const S& s, unsigned n) : s_(s), n_(n) {}

    bool inside(const GridPoint& p) const
    {
        return p[0] >= 0 && p[1] >= 0 && p[0] <= n_ && p[1] <= n_;
    }

    // The grid vertex, grid edge or triangle holding p (p inside the grid).
    Point locate(const GridPoint& p) const
    {
        const double x = p[0];
        const double y = p[1];
        const bool xi = x == std::floor(x);
        const bool yi = y == std::floor(y);
        if (xi && yi)
            return onVertex(unsigned(x), unsigned(y));
        const unsigned i = cell(x);
        const unsigned j = cell(y);
        // On a grid line the line itself, also the last one (x or y = N) that cell() steps back
        // from.
        if (yi)
            return onEdge(i, unsigned(y), i + 1, unsigned(y), x - i);
        if (xi)
            return onEdge(unsigned(x), j, unsigned(x), j + 1, y - j);
        const double fx = x - i;
        const double fy = y - j;
        if (fx == fy)
            return onEdge(i, j, i + 1, j + 1, fx);
        Point q;
        if (fy < fx) {
            const auto tri = s_.findHalfEdge(vertex(i, j), vertex(i + 1, j))->face;
            q.setInTriangle(
                tri, weights(tri, {{i, j, 1 - fx}, {i + 1, j, fx - fy}, {i + 1, j + 1, fy}}), true);
        } else {
            const auto tri = s_.findHalfEdge(vertex(i, j), vertex(i + 1, j + 1))->face;
            q.setInTriangle(
                tri, weights(tri, {{i, j, 1 - fy}, {i + 1, j + 1, fx}, {i, j + 1, fy - fx}}), true);
        }
        return q;
    }

    // The points of the closed polygon's outline, the first repeated at the end; empty when a
    // corner lies outside the grid.
    std::vector<Point> outline(const std::vector<GridPoint>& poly) const
    {
        std::vector<Point> out;
        for (const GridPoint& c : poly)
            if (!inside(c))
                return {};
        for (std::size_t k = 0; k < poly.size(); ++k) {
            out.push_back(locate(poly[k]));
            sidePoints(poly[k], poly[(k + 1) % poly.size()], out);
        }
        if (!out.empty())
            out.push_back(out.front());
        return out;
    }

    // Draws the polygon as a closed loop; false when it lies outside the grid or has fewer than
    // three distinct points.
    bool draw(Vorn::LoopsOnSurface<T>& loops, const std::vector<GridPoint>& poly) const
    {
        std::vector<Point> pts = outline(poly);
        if (pts.size() < 4)
            return false;
        const std::uint64_t before = loops.edgeCount();
        loops.addPolyline(pts);
        return loops.edgeCount() > before + 2;
    }

private:
    struct Weight {
        unsigned i, j;
        double w;
    };
    enum Family { kVertical, kHorizontal, kDiagonal };
    struct Hit {
        double s;
        Family family;
        double k;
    };

    typename S::VertexIter vertex(unsigned i, unsigned j) const
    {
        return s_.findVertex(j * (n_ + 1) + i);
    }
    unsigned cell(double x) const { return std::min(unsigned(std::floor(x)), n_ - 1); }
    Point onVertex(unsigned i, unsigned j) const
    {
        Point q;
        q.setOnVertex(vertex(i, j));
        return q;
    }
    Point onEdge(unsigned i0, unsigned j0, unsigned i1, unsigned j1, double t) const
    {
        Point q;
        q.setOnEdge(s_.findHalfEdge(vertex(i0, j0), vertex(i1, j1)), T(t));
        return q;
    }
    Vorn::SVector<3, T> weights(typename S::TriangleIter tri,
                                std::initializer_list<Weight> ws) const
    {
        Vorn::SVector<3, T> out(T(0), T(0), T(0));
        for (const Weight& w : ws)
            for (unsigned c = 0; c < 3; ++c)
                if (tri->second.vertex(c) == vertex(w.i, w.j))
                    out[c] = T(w.w);
        return out;
    }

    // The grid-line crossings strictly between a and b, in order from a.
    void sidePoints(const GridPoint& a, const GridPoint& b, std::vector<Point>& out) const
    {
        const double dx = b[0] - a[0];
        const double dy = b[1] - a[1];
        std::vector<Hit> hits;
        auto family = [&hits](Family f, double from, double d) {
            if (d == 0)
                return;
            const double lo = std::min(from, from + d);
            const double hi = std::max(from, from + d);
            for (double k = std::ceil(lo); k <= hi; ++k) {
                const double s = (k - from) / d;
                if (s > 0 && s < 1)
                    hits.push_back({s, f, k});
            }
        };
        family(kVertical, a[0], dx);
        family(kHorizontal, a[1], dy);
        family(kDiagonal, a[0] - a[1], dx - dy);
        std::sort(hits.begin(), hits.end(), [](const Hit& p, const Hit& q) { return p.s < q.s; });
        for (std::size_t k = 0; k < hits.size();) {
            std::size_t m = k + 1;
            while (m < hits.size() && hits[m].s - hits[k].s < 1e-12)
                ++m;
            const Hit& h = hits[k];
            if (m - k > 1) {
                // Two grid lines meet only at grid vertices.
                out.push_back(onVertex(unsigned(std::lround(a[0] + h.s * dx)),
                                       unsigned(std::lround(a[1] + h.s * dy))));
            } else if (h.family == kVertical) {
                const double y = a[1] + h.s * dy;
                const unsigned j = cell(y);
                out.push_back(onEdge(unsigned(h.k), j, unsigned(h.k), j + 1, y - j));
            } else if (h.family == kHorizontal) {
                const double x = a[0] + h.s * dx;
                const unsigned i = cell(x);
                out.push_back(onEdge(i, unsigned(h.k), i + 1, unsigned(h.k), x - i));
            } else {
                // On x - y = k: the cell (i, i - k) where i = floor(x).
                const double x = a[0] + h.s * dx;
                const unsigned i = cell(x);
                const unsigned j = unsigned(std::lround(double(i) - h.k));
                out.push_back(onEdge(i, j, i + 1, j + 1, x - i));
            }
            k = m;
        }
    }

    const S& s_;
    unsigned n_;
};

}  // namespace vmtools
