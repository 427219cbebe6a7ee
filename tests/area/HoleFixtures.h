#pragma once
// Small surfaces for the hole-filling tests: built triangle by triangle, with handles on their
// vertices and half-edges found by their ends.

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "GridBorder.h"
#include "area/HoleFill.h"

namespace vmtest {

template <class T>
struct Mesh {
    using S = Vorn::Surface<T>;
    S s;
    std::vector<typename S::VertexIter> v;

    unsigned vertex(double x, double y, double z)
    {
        v.push_back(s.addVertex(Vorn::Vertex<T>(T(x), T(y), T(z))));
        return unsigned(v.size() - 1);
    }
    void tri(unsigned a, unsigned b, unsigned c)
    {
        ASSERT_NE(s.addTriangle(v[a], v[b], v[c]), s.trisEnd()) << a << " " << b << " " << c;
    }
    // A bare edge between two vertices without edges.
    void edge(unsigned a, unsigned b) { ASSERT_NE(s.addEdge(v[a], v[b]), s.edgesEnd()); }
    // An edge from b on to a vertex c without edges, after the half-edge a -> b in its cycle.
    void edgeAfter(unsigned a, unsigned b, unsigned c)
    {
        ASSERT_NE(s.addEdgeAfter(he(a, b), v[c]), s.edgesEnd());
    }
    Vorn::HalfEdge<T>* he(unsigned a, unsigned b) const { return s.findHalfEdge(v[a], v[b]); }
    // Boundary loops rebuilt, then the product's consistency check.
    bool consistent()
    {
        s.buildBoundaries();
        return s.checkConsistency(true);
    }
};

// Tetrahedron with outward faces; `skip` leaves one face out (-1: none).
template <class T>
void tetrahedron(Mesh<T>& m, int skip = -1)
{
    m.vertex(0, 0, 0);
    m.vertex(1, 0, 0);
    m.vertex(0, 1, 0);
    m.vertex(0, 0, 1);
    const std::array<std::array<unsigned, 3>, 4> faces{
        {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}};
    for (int f = 0; f < 4; ++f)
        if (f != skip)
            m.tri(faces[f][0], faces[f][1], faces[f][2]);
}

// n x n unit cells in the plane z = 0, vertex (i, j) at index j (n + 1) + i, each cell split
// into two counter-clockwise triangles; cells for which `keep` is false are left out.
template <class T, class Keep>
void grid(Mesh<T>& m, unsigned n, Keep keep)
{
    for (unsigned j = 0; j <= n; ++j)
        for (unsigned i = 0; i <= n; ++i)
            m.vertex(i, j, 0);
    for (unsigned j = 0; j < n; ++j)
        for (unsigned i = 0; i < n; ++i) {
            if (!keep(i, j))
                continue;
            const unsigned a = j * (n + 1) + i;
            m.tri(a, a + 1, a + n + 2);
            m.tri(a, a + n + 2, a + n + 1);
        }
}

// The grid closed underneath: a triangle from every outer border edge to an apex at
// (n/2, n/2, -n/2). The cells left out (none on the border) are then its only holes.
template <class T, class Keep>
void closedGrid(Mesh<T>& m, unsigned n, Keep keep)
{
    grid(m, n, keep);
    const unsigned apex = m.vertex(n / 2.0, n / 2.0, -(n / 2.0));
    // The border counter-clockwise; the triangles run the other way along it.
    const std::vector<unsigned> ring = vmtools::gridBorderRing(n);
    for (std::size_t k = 0; k < ring.size(); ++k)
        m.tri(ring[(k + 1) % ring.size()], ring[k], apex);
}

// An nu x nv torus of quads split along their diagonals; cells for which `keep` is false are left
// out. Vertex (i, j) has index j nu + i.
template <class T, class Keep>
void torus(Mesh<T>& m, unsigned nu, unsigned nv, Keep keep)
{
    for (unsigned j = 0; j < nv; ++j)
        for (unsigned i = 0; i < nu; ++i) {
            const double a = 2 * M_PI * i / nu, b = 2 * M_PI * j / nv;
            m.vertex((2 + std::cos(b)) * std::cos(a), (2 + std::cos(b)) * std::sin(a), std::sin(b));
        }
    for (unsigned j = 0; j < nv; ++j)
        for (unsigned i = 0; i < nu; ++i) {
            if (!keep(i, j))
                continue;
            const unsigned a = j * nu + i, b = j * nu + (i + 1) % nu;
            const unsigned c = ((j + 1) % nv) * nu + (i + 1) % nu, d = ((j + 1) % nv) * nu + i;
            m.tri(a, b, c);
            m.tri(a, c, d);
        }
}

// Removes the edges left with no triangle on either side.
template <class T>
void removeBareEdges(Mesh<T>& m)
{
    for (auto e = m.s.edgesBegin(); e != m.s.edgesEnd();) {
        const bool bare = e->second.halfEdges[0].isBoundary && e->second.halfEdges[1].isBoundary;
        e = bare ? m.s.removeEdge(e, false) : std::next(e);
    }
}

template <class T>
constexpr T kNoLimit = std::numeric_limits<T>::max();

}  // namespace vmtest
