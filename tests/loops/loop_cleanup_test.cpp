// The clean-up operations of loop graphs: default tolerances, tidying, the crossing search and its
// resolution, merging two graphs, and aligning ids and directions with the base surface.

#include <gtest/gtest.h>

#include "CrossingFixture.h"
#include "LoopFixture.h"
#include "loops/EdgeCrossing.h"
#include "loops/LoopCleanup.h"

namespace {

using vmtest::CrossingGrid;
using vmtest::stderrOf;

// Empty typed fixture, run for each type in vmtest::Precisions.
template <class T>
class LoopCleanupTest : public testing::Test {};
TYPED_TEST_SUITE(LoopCleanupTest, vmtest::Precisions);

// One triangle with corners (0,0,0), (1000,0,0), (0,1000,0) and loop vertices on its bottom
// side at the given x.
template <class T>
struct BigTriangle {
    Vorn::Surface<T> s;
    Vorn::LoopsOnSurface<T> loops;
    Vorn::HalfEdge<T>* bottom;

    // Builds the single base triangle and puts one loop vertex on corner (1000,0,0), so the loop
    // graph's coordinates reach 1000 before any edge exists. at(x) places a loop vertex on the
    // bottom side at parameter x/1000, which is coordinate x.
    BigTriangle()
    {
        auto a = s.addVertex(Vorn::Vertex<T>(T(0), T(0), T(0)));
        auto b = s.addVertex(Vorn::Vertex<T>(T(1000), T(0), T(0)));
        auto c = s.addVertex(Vorn::Vertex<T>(T(0), T(1000), T(0)));
        s.addTriangle(a, b, c);
        s.buildBoundaries();
        bottom = s.findHalfEdge(a, b);
        Vorn::PointOnSurface<T> corner;
        corner.setOnVertex(b);
        loops.addVertex(corner);
    }
    typename Vorn::LoopsOnSurface<T>::LoopVertexIter at(double x)
    {
        Vorn::PointOnSurface<T> p;
        p.setOnEdge(bottom, T(x / 1000));
        return loops.addVertex(p);
    }
};

TYPED_TEST(LoopCleanupTest, DefaultToleranceAtCoordinateThousand)
{
    using T = TypeParam;
    const T factor = std::is_same_v<T, double> ? T(1.4901161193847656e-08) : T(3.4526698e-04f);
    EXPECT_EQ(Vorn::toleranceFactor<T>(), factor);
    BigTriangle<T> g;
    // A requested tolerance of 0 yields the default, expected to be 1000 times the factor. A
    // negative request of -1 is returned unchanged.
    const T tol = Vorn::effectiveTolerance(g.loops, T(0));
    EXPECT_EQ(tol, T(1000) * factor);
    EXPECT_EQ(Vorn::effectiveTolerance(g.loops, T(-1)), T(-1));
    // An edge of half the default tolerance collapses, one of twice it stays.
    g.loops.addEdge(g.at(500), g.at(500 + 0.5 * double(tol)));
    g.loops.addEdge(g.at(600), g.at(600 + 2 * double(tol)));
    Vorn::tidyLoops(g.loops, T(0));
    EXPECT_EQ(g.loops.edgeCount(), 1u);
    // The corner vertex plus four edge ends make five vertices. Collapsing the half-tolerance edge
    // merges two of them, leaving four.
    EXPECT_EQ(g.loops.vertexCount(), 4u);
}

// Every coordinate is zero, so the default tolerance is zero, and even the zero-length edge from
// (0,0) to (0,0) is kept.
TYPED_TEST(LoopCleanupTest, AllAtTheOriginMeansToleranceZero)
{
    using T = TypeParam;
    CrossingGrid<T> g;
    g.loops.addEdge(g.vertex(0, 0), g.vertex(0, 0));
    EXPECT_EQ(Vorn::effectiveTolerance(g.loops, T(0)), T(0));
    Vorn::tidyLoops(g.loops, T(0));
    EXPECT_EQ(g.loops.edgeCount(), 1u);
}

// In the first block, two chain edges share a vertex without overlapping, so nothing is found. In
// the second, an edge from a's end at (1,0) runs back to (0.5,0) along a, and the pair is reported
// once as kind 2.
TYPED_TEST(LoopCleanupTest, SharedEndVertexCountsOnlyWhenTheEdgesOverlap)
{
    using T = TypeParam;
    {
        CrossingGrid<T> g;
        g.chain({{0.25, 0.125}, {0.5, 0.125}, {0.75, 0.375}});
        EXPECT_TRUE(g.loops.findEdgeCrossings(0).empty());
    }
    CrossingGrid<T> g;
    auto v = g.vertex(0, 0);
    auto a = g.loops.addEdge(v, g.vertex(1, 0));
    g.loops.addEdge(&a->second.halfEdges[1], g.vertex(0.5, 0));
    const auto found = g.loops.findEdgeCrossings(0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, 2);
}

TYPED_TEST(LoopCleanupTest, SearchFromAnIdSkipsOlderPairs)
{
    using T = TypeParam;
    CrossingGrid<T> g;
    g.edge(0.25, 0.125, 0.75, 0.125);  // edge 0
    g.edge(0.5, 0.0625, 0.5, 0.25);    // edge 1
    g.edge(3.25, 3.125, 3.75, 3.125);  // edge 2, apart
    // The crossing pair 0-1 is reported when the search starts at id 0 or 1, but not from 2. A
    // pair counts only if its larger id is not below the argument.
    EXPECT_EQ(g.loops.findEdgeCrossings(0).size(), 1u);
    EXPECT_EQ(g.loops.findEdgeCrossings(1).size(), 1u);
    EXPECT_TRUE(g.loops.findEdgeCrossings(2).empty());
}

// Edge 0 runs from (0.75,0.25) in the lower triangle to (0.25,0.75) in the upper one, so its ends
// share no triangle.
TYPED_TEST(LoopCleanupTest, EdgeWhoseEndsShareNoTriangleIsStillCompared)
{
    using T = TypeParam;
    CrossingGrid<T> g;
    // Edge 0 jumps over a triangle; edge 1 crosses its end's triangle, edge 2 sits elsewhere.
    g.edge(0.75, 0.25, 0.25, 0.75);
    g.edge(0.5, 0.125, 0.875, 0.5);
    g.edge(2.5, 2.25, 2.75, 2.5);
    std::vector<Vorn::EdgeCrossing<T>> found;
    EXPECT_NO_FATAL_FAILURE(found = g.loops.findEdgeCrossings(0));
    // Edge 0 is compared with edge 1 (no common triangle: kind 3, nothing reported) and no edge is
    // filed under an arbitrary triangle.
    EXPECT_TRUE(found.empty());
    // A fourth edge starts from a separate loop vertex at (0.75, 0.25). The search must report
    // exactly one meeting, a touch of kind 1.
    auto touching = g.edge(0.75, 0.25, 0.875, 0.375);  // from edge 0's end point, another vertex
    (void)touching;
    found = g.loops.findEdgeCrossings(0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].kind, 1);
}

TYPED_TEST(LoopCleanupTest, NoCrossingsChangesNothing)
{
    using T = TypeParam;
    for (bool fixRings : {false, true}) {
        CrossingGrid<T> g;
        g.polygon({{0.5, 0.5}, {2.5, 0.5}, {1.5, 2.5}});
        const auto edges = g.loops.edgeCount();
        const auto vertices = g.loops.vertexCount();
        // n starts at 99, so a result of zero shows the call really returned it.
        unsigned n = 99;
        EXPECT_EQ(stderrOf([&] { n = g.loops.resolveCrossings(fixRings, T(0)); }), "");
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(g.loops.edgeCount(), edges);
        EXPECT_EQ(g.loops.vertexCount(), vertices);
    }
}

// The rectangle's horizontal sides cross the square's right side x = 2.5 at y = 1.3 and y = 1.9.
// That gives two new crossing vertices and four loops, and a second pass finds nothing left.
TYPED_TEST(LoopCleanupTest, TwoCurvesCrossingTwiceInsideTriangles)
{
    using T = TypeParam;
    CrossingGrid<T> g;
    g.polygon({{0.5, 0.5}, {2.5, 0.5}, {2.5, 2.5}, {0.5, 2.5}});
    g.polygon({{1.7, 1.3}, {3.3, 1.3}, {3.3, 1.9}, {1.7, 1.9}});
    const auto vertices = g.loops.vertexCount();
    EXPECT_EQ(g.loops.resolveCrossings(true, T(0)), 2u);
    EXPECT_EQ(g.loops.vertexCount(), vertices + 2);
    EXPECT_EQ(vmtools::crossingVertices(g.loops), 2u);
    EXPECT_EQ(g.loops.loopCount(), 4u);
    EXPECT_TRUE(g.loops.checkConsistency(true));
    EXPECT_EQ(g.loops.resolveCrossings(true, T(0)), 0u);
}

// ga holds vertices 4 and 5 (mode 2), gb holds 2 and 5 (mode 3). In the result, id 5 stays with
// ga's vertex. gb's clashing vertex is renamed to 6 inside gb itself, and appears in the result
// with mode 0. gb's edge takes id 1 and keeps its direction 2 to 6.
TYPED_TEST(LoopCleanupTest, MergeRenumbersClashingIdsOfTheSecond)
{
    using T = TypeParam;
    CrossingGrid<T> ga;
    CrossingGrid<T> gb;
    auto a4 = ga.vertex(0.25, 0.125, 4);
    auto a5 = ga.vertex(0.5, 0.125, 5);
    ga.loops.setVertexMode(a5, 2);
    ga.loops.addEdge(a4, a5, 0);
    auto b2 = gb.loops.addVertex(ga.at(2.25, 2.125), 2);
    auto b5 = gb.loops.addVertex(ga.at(2.5, 2.125), 5);
    gb.loops.setVertexMode(b5, 3);
    gb.loops.addEdge(b2, b5, 0);
    const auto r = Vorn::mergeLoops(ga.loops, gb.loops, T(0));
    EXPECT_EQ(r.vertexCount(), 4u);
    EXPECT_EQ(r.edgeCount(), 2u);
    EXPECT_EQ(r.findVertex(5)->second.mode, 2);
    EXPECT_EQ(r.findVertex(5)->second.point.position()[0], T(0.5));
    ASSERT_TRUE(gb.loops.hasVertex(6));
    EXPECT_FALSE(gb.loops.hasVertex(5));
    ASSERT_TRUE(r.hasVertex(6));
    EXPECT_EQ(r.findVertex(6)->second.mode, 0);
    EXPECT_EQ(r.findVertex(6)->second.point.position()[0], T(2.5));
    const auto e = r.findEdge(1);
    ASSERT_NE(e, r.edgesEnd());
    EXPECT_EQ(e->second.halfEdges[0].vertex->first, 2u);
    EXPECT_EQ(e->second.halfEdges[1].vertex->first, 6u);
    EXPECT_TRUE(r.checkConsistency(true));
}

// With no edges, both calls leave ids 100 and 6 alone. The next vertex id is 101, one past the
// largest, and the next edge id stays 0.
TYPED_TEST(LoopCleanupTest, BaseIdsLeaveLoopsWithoutEdgesAlone)
{
    using T = TypeParam;
    CrossingGrid<T> g;
    g.vertex(1, 1, 100);
    g.vertex(1.5, 1.25, 6);
    Vorn::adoptBaseIds(g.loops);
    Vorn::renumberToBaseIds(g.loops, g.s);
    EXPECT_TRUE(g.loops.hasVertex(100));
    EXPECT_TRUE(g.loops.hasVertex(6));
    EXPECT_EQ(g.loops.getNextVertexId(), 101u);
    EXPECT_EQ(g.loops.getNextEdgeId(), 0u);
}

// Loop vertex 0 sits on the base vertex with id 6, while the interior loop vertex already uses id
// 6. After renumbering, 6 belongs to the on-vertex loop vertex, no other loop vertex uses a base
// vertex id, and the edge's id matches no base edge.
TYPED_TEST(LoopCleanupTest, RenumberToBaseIdsFreesAndTakesBaseIds)
{
    using T = TypeParam;
    CrossingGrid<T> g;  // base vertex (1,1) has id 6
    auto onBase = g.vertex(1, 1, 0);
    auto inside = g.vertex(1.5, 1.25, 6);
    g.loops.addEdge(onBase, inside, 0);
    Vorn::renumberToBaseIds(g.loops, g.s);
    ASSERT_TRUE(g.loops.hasVertex(6));
    EXPECT_TRUE(g.loops.findVertex(6)->second.point.onVertex);
    for (auto v = g.loops.verticesBegin(); v != g.loops.verticesEnd(); ++v)
        if (!v->second.point.onVertex) {
            EXPECT_EQ(g.s.findVertex(v->first), g.s.vertsEnd());
        }
    ASSERT_EQ(g.loops.edgeCount(), 1u);
    EXPECT_EQ(g.s.findEdge(g.loops.edgesBegin()->first), g.s.edgesEnd());
}

// Base edge 12 runs from vertex 7 to vertex 3; the loop edge from base vertex 3 to 7.
template <class T>
struct EdgeTwelve {
    Vorn::Surface<T> s;
    Vorn::LoopsOnSurface<T> loops;
    typename Vorn::LoopsOnSurface<T>::LoopEdgeIter e;

    // Base edge 12 is added from 7 to 3 before the triangle exists. Loop edge 50 runs from loop
    // vertex 100 on base vertex 3 to loop vertex 101 on base vertex 7. from() returns the id at
    // halfEdges[0], the edge's start.
    EdgeTwelve()
    {
        auto v3 = s.addVertex(Vorn::Vertex<T>(T(0), T(0), T(0)), 3);
        auto v7 = s.addVertex(Vorn::Vertex<T>(T(1), T(0), T(0)), 7);
        auto v9 = s.addVertex(Vorn::Vertex<T>(T(0), T(1), T(0)), 9);
        s.addEdge(v7, v3, 12);
        s.addTriangle(v3, v7, v9);
        s.buildBoundaries();
        Vorn::PointOnSurface<T> p3, p7;
        p3.setOnVertex(v3);
        p7.setOnVertex(v7);
        e = loops.addEdge(loops.addVertex(p3, 100), loops.addVertex(p7, 101), 50);
    }
    unsigned from() const { return loops.edgesBegin()->second.halfEdges[0].vertex->first; }
};

// adoptBaseIds renames the edge to 12 and its ends to 3 and 7, keeping the 3-to-7 direction.
// orientEdgesLikeBase then silently flips it to start at 7, like base edge 12.
TYPED_TEST(LoopCleanupTest, AdoptedIdsThenOrientedLikeTheBaseEdge)
{
    using T = TypeParam;
    EdgeTwelve<T> g;
    ASSERT_EQ(g.s.findEdge(12)->second.halfEdges[0].vertex->first, 7u);
    Vorn::adoptBaseIds(g.loops);
    ASSERT_EQ(g.loops.edgesBegin()->first, 12u);
    EXPECT_TRUE(g.loops.hasVertex(3));
    EXPECT_TRUE(g.loops.hasVertex(7));
    EXPECT_EQ(g.from(), 3u);
    EXPECT_EQ(stderrOf([&] { Vorn::orientEdgesLikeBase(g.s, g.loops); }), "");
    EXPECT_EQ(g.from(), 7u);
    EXPECT_TRUE(g.loops.checkConsistency(true));
    vmtest::expectLoopsMatchCycles(g.loops);
}

// Without adopted ids, loop edge 50 is under a different id from base edge 12. Orienting prints
// "le != be" and leaves the edge starting at vertex 101.
TYPED_TEST(LoopCleanupTest, OrientingAnEdgeUnderAnotherIdSaysSo)
{
    using T = TypeParam;
    EdgeTwelve<T> g;
    EXPECT_EQ(stderrOf([&] { Vorn::orientEdgesLikeBase(g.s, g.loops); }), "le != be\n");
    EXPECT_EQ(g.from(), 101u);
}

}  // namespace
