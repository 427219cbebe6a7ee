#pragma once
// Small base surfaces for the loop tests, a real mesh built from an OBJ file, and an independent
// walk of a loop graph's next cycles to compare its loops against.

#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ObjSubset.h"
#include "loops/LoopsOnSurface.h"
#include "realdata.h"

namespace vmtest {

// A planar fan in z = 0: hub vertex 0 at the origin, rim vertices 1..n at unit distance, at angles
// 2 pi k / n, and the triangles (0, k, k + 1) counter-clockwise about +z.
template <class T>
struct PlanarFan {
    using S = Vorn::Surface<T>;
    S s;
    std::vector<typename S::VertexIter> v;
    std::vector<typename S::TriangleIter> tri;

    explicit PlanarFan(int n = 6, bool closed = true)
    {
        v.push_back(s.addVertex(Vorn::Vertex<T>(T(0), T(0), T(0))));
        for (int k = 0; k < n; ++k) {
            const double a = 2 * std::numbers::pi * k / n;
            v.push_back(s.addVertex(Vorn::Vertex<T>(T(std::cos(a)), T(std::sin(a)), T(0))));
        }
        const int count = closed ? n : n - 1;
        for (int k = 0; k < count; ++k)
            tri.push_back(s.addTriangle(v[0], v[1 + k], v[1 + (k + 1) % n]));
        s.buildBoundaries();
    }
    Vorn::HalfEdge<T>* he(int a, int b) const { return s.findHalfEdge(v[a], v[b]); }
};

// A grid of n x n vertices (vertex i + n j at (i, j)), two counter-clockwise triangles per cell;
// flat in z = 0, or bumpy with z = 0.3 sin(i) cos(j).
template <class T>
struct PlanarGrid {
    using S = Vorn::Surface<T>;
    S s;
    std::vector<typename S::VertexIter> v;
    int n;

    explicit PlanarGrid(int size = 6, bool bumpy = false) : n(size)
    {
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const double z = bumpy ? 0.3 * std::sin(i) * std::cos(j) : 0.0;
                v.push_back(s.addVertex(Vorn::Vertex<T>(T(i), T(j), T(z))));
            }
        for (int j = 0; j + 1 < n; ++j)
            for (int i = 0; i + 1 < n; ++i) {
                const int a = i + n * j;
                s.addTriangle(v[a], v[a + 1], v[a + 1 + n]);
                s.addTriangle(v[a], v[a + 1 + n], v[a + n]);
            }
        s.buildBoundaries();
    }
    typename S::VertexIter at(int i, int j) const { return v[i + n * j]; }
};

template <class T>
bool buildRealMesh(const std::string& relative, Vorn::Surface<T>& s)
{
    vmtools::ObjMesh mesh;
    std::string error;
    if (!vmtools::readObjSubset((realdataDir() / "mesh" / relative).string(), mesh, error))
        return false;
    std::vector<typename Vorn::Surface<T>::VertexIter> vs;
    for (const auto& p : mesh.vertices)
        vs.push_back(s.addVertex(Vorn::Vertex<T>(T(p[0]), T(p[1]), T(p[2]))));
    for (const auto& f : mesh.triangles)
        s.addTriangle(vs[f[0]], vs[f[1]], vs[f[2]]);
    s.buildBoundaries();
    return true;
}

// Checks that the loops of los are exactly the cycles of the next pointers: one loop per cycle,
// every half-edge of a cycle labelled with it, and the loop's first on the cycle.
template <class T>
void expectLoopsMatchCycles(const Vorn::LoopsOnSurface<T>& los)
{
    using HE = Vorn::LoopHalfEdgeRecord<T>;
    std::set<const HE*> seen;
    std::set<unsigned> loopIds;
    for (auto e = los.edgesBegin(); e != los.edgesEnd(); ++e)
        for (const HE& h : e->second.halfEdges) {
            if (seen.count(&h))
                continue;
            const HE* q = &h;
            const unsigned id = h.loop->first;
            bool firstOnCycle = false;
            std::size_t steps = 0;
            do {
                seen.insert(q);
                ASSERT_EQ(q->loop->first, id);
                if (q == h.loop->second.first)
                    firstOnCycle = true;
                q = q->next;
                ASSERT_LE(++steps, 2 * los.edgeCount());
            } while (q != &h);
            EXPECT_TRUE(firstOnCycle);
            EXPECT_TRUE(loopIds.insert(id).second) << "two cycles share loop " << id;
        }
    EXPECT_EQ(loopIds.size(), los.loopCount());
}

}  // namespace vmtest
