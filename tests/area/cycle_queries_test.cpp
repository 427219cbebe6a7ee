// Base triangles of fragment cycles, single-use loop edges and growing boxes.

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "area/fragments/CycleQueries.h"
#include "loops/LoopGeometry.h"

namespace {

using Vorn::LoopsOnSurface;
using Vorn::PointOnSurface;
using Vorn::Surface;

template <class T>
class CycleQueries : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(CycleQueries, Precisions);

// Two triangles (0,1,2) and (0,2,3) of the unit square.
template <class T>
struct Square {
    Surface<T> base;
    std::vector<typename Surface<T>::VertexIter> v;
    Square()
    {
        const T xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto& p : xy)
            v.push_back(base.addVertex(Vorn::Vertex<T>(p[0], p[1], T(0))));
        base.addTriangle(v[0], v[1], v[2]);
        base.addTriangle(v[0], v[2], v[3]);
        base.buildBoundaries();
    }
};

// A surface with one bare triangle cycle through vertices of the given ids; its inner half-edge.
template <class T>
Vorn::HalfEdge<T>* cycleOfIds(Surface<T>& s, const std::vector<unsigned>& ids)
{
    std::vector<typename Surface<T>::VertexIter> v;
    for (unsigned id : ids)
        v.push_back(s.addVertex(Vorn::Vertex<T>(), id));
    s.addEdge(v[0], v[1]);
    s.addEdgeAfter(s.findHalfEdge(v[0], v[1]), v[2]);
    s.addEdgeBetween(s.findHalfEdge(v[1], v[2]), s.findHalfEdge(v[0], v[1]));
    return s.findHalfEdge(v[0], v[1]);
}

TYPED_TEST(CycleQueries, BaseTriangleOfCycle)
{
    using T = TypeParam;
    Square<T> sq;
    LoopsOnSurface<T> loops;
    auto onDiagonal = [&](T t, unsigned id) {
        PointOnSurface<T> p;
        p.setOnEdge(sq.base.findHalfEdge(sq.v[0], sq.v[2]), t);
        loops.addVertex(p, id);
    };
    onDiagonal(T(0.25), 100);
    onDiagonal(T(0.5), 101);
    onDiagonal(T(0.75), 102);
    PointOnSurface<T> inside;
    inside.setInTriangle(sq.base.trisBegin(), Vorn::Vec3<T>(T(0.6), T(0.2), T(0.2)), true);
    loops.addVertex(inside, 103);

    Surface<T> f;
    // All three on the shared diagonal: both triangles hold them, so none is the one.
    Vorn::HalfEdge<T>* onEdge = cycleOfIds(f, {100, 101, 102});
    EXPECT_EQ(Vorn::commonBaseTriangles(loops, onEdge).size(), 2u);
    EXPECT_EQ(Vorn::baseTriangleOfCycle(sq.base, loops, onEdge), Surface<T>::nullFace);
    // With a point inside the first triangle, that triangle.
    Surface<T> g;
    Vorn::HalfEdge<T>* mixed = cycleOfIds(g, {100, 102, 103});
    EXPECT_EQ(Vorn::baseTriangleOfCycle(sq.base, loops, mixed), sq.base.trisBegin());
    // An origin without a loop vertex of its id gives no triangle.
    Surface<T> h;
    Vorn::HalfEdge<T>* unknown = cycleOfIds(h, {100, 101, 7});
    EXPECT_TRUE(Vorn::commonBaseTriangles(loops, unknown).empty());
    EXPECT_EQ(Vorn::baseTriangleOfCycle(sq.base, loops, unknown), Surface<T>::nullFace);
}

TYPED_TEST(CycleQueries, KeepSingleUseLoopEdges)
{
    using T = TypeParam;
    Square<T> sq;
    LoopsOnSurface<T> loops;
    std::vector<typename LoopsOnSurface<T>::LoopVertexIter> v;
    for (int k = 0; k < 4; ++k) {
        PointOnSurface<T> p;
        p.setOnVertex(sq.v[k]);
        v.push_back(loops.addVertex(p, unsigned(k)));
    }
    // Two triangles sharing the diagonal 0-2: each inner loop uses it once, both together twice.
    const unsigned ids[5][2] = {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 0}};
    for (const auto& e : ids)
        loops.connectVertices(v[e[0]], v[e[1]], unsigned(loops.getNextEdgeId()));
    ASSERT_EQ(loops.edgeCount(), 5u);
    auto innerLoopOf = [&](unsigned a, unsigned b) {
        for (auto h : Vorn::halfEdgesBetween<T>(v[a], v[b]))
            return h->loop;
        return loops.loopsEnd();
    };
    typename LoopsOnSurface<T>::LoopSet both{innerLoopOf(0, 1), innerLoopOf(2, 3)};
    LoopsOnSurface<T> reduced = loops;
    typename LoopsOnSurface<T>::LoopSet bothInCopy;
    for (auto L : both)
        bothInCopy.insert(reduced.findLoop(L->first));
    EXPECT_TRUE(Vorn::keepSingleUseLoopEdges<T>(bothInCopy, reduced));
    EXPECT_EQ(reduced.edgeCount(), 4u);
    EXPECT_EQ(reduced.vertexCount(), 4u);
    // One loop alone: the two edges it does not use go.
    typename LoopsOnSurface<T>::LoopSet one{innerLoopOf(0, 1)};
    EXPECT_TRUE(Vorn::keepSingleUseLoopEdges<T>(one, loops));
    EXPECT_EQ(loops.edgeCount(), 3u);
    // The triangle left: its inner loop uses each of its edges once.
    typename LoopsOnSurface<T>::LoopSet inner{innerLoopOf(0, 1)};
    EXPECT_FALSE(Vorn::keepSingleUseLoopEdges<T>(inner, loops));
    EXPECT_EQ(loops.edgeCount(), 3u);
}

TYPED_TEST(CycleQueries, GrowBox)
{
    using T = TypeParam;
    using Box = typename Vorn::KDTrie<T>::Box;
    const T big = std::numeric_limits<T>::max();
    Box empty{-big, -big, -big, big, big, big};
    Vorn::growBox<T>(empty, Vorn::Vec3<T>(T(1), T(-2), T(3)));
    EXPECT_EQ(empty.maxX, T(1));
    EXPECT_EQ(empty.minX, T(1));
    EXPECT_EQ(empty.maxY, T(-2));
    EXPECT_EQ(empty.minY, T(-2));
    EXPECT_EQ(empty.maxZ, T(3));
    EXPECT_EQ(empty.minZ, T(3));
    Vorn::growBox<T>(empty, Vorn::Vec3<T>(std::numeric_limits<T>::quiet_NaN(), T(5), T(0)));
    EXPECT_EQ(empty.maxX, T(1));
    EXPECT_EQ(empty.minX, T(1));
    EXPECT_EQ(empty.maxY, T(5));
    EXPECT_EQ(empty.minZ, T(0));
}

}  // namespace
