// Reducing a loop graph to its longest simple loop.

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "LoopFixture.h"
#include "loops/LoopsOnSurface.h"

namespace {

using Vorn::LoopsOnSurface;
using Vorn::PointOnSurface;

// Empty typed fixture that runs each test for both double and float, from its own Precisions list.
template <class T>
class LongestLoop : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(LongestLoop, Precisions);

// A loop graph on the grid's vertices: corners by grid position, edges between corner numbers.
template <class T>
struct Drawing {
    // v holds the loop vertices in creation order. Corner numbers index v and, in these tests,
    // equal the vertex ids that vertexIds reports.
    vmtest::PlanarGrid<T> g{9};
    LoopsOnSurface<T> los;
    std::vector<typename LoopsOnSurface<T>::LoopVertexIter> v;

    // Puts a loop vertex exactly on grid vertex (i, j) and returns its index in v.
    unsigned corner(int i, int j)
    {
        PointOnSurface<T> p;
        p.setOnVertex(g.at(i, j));
        v.push_back(los.addVertex(p));
        return unsigned(v.size() - 1);
    }
    void edge(unsigned a, unsigned b)
    {
        // An ASSERT inside this void helper only leaves the helper, not the test, when
        // connectVertices returns edgesEnd.
        ASSERT_NE(los.connectVertices(v[a], v[b], unsigned(los.getNextEdgeId())), los.edgesEnd());
    }
    // Adds the points as new corners and joins each to the next, then the last back to the first.
    // For example, four points starting at index 4 give edges 4-5, 5-6, 6-7 and 7-4.
    void closed(const std::vector<std::pair<int, int>>& pts)
    {
        const unsigned first = unsigned(v.size());
        for (const auto& [i, j] : pts)
            corner(i, j);
        for (unsigned k = 0; k < pts.size(); ++k)
            edge(first + k, first + (k + 1) % unsigned(pts.size()));
    }
    // Ids of the vertices left.
    std::vector<unsigned> vertexIds() const
    {
        std::vector<unsigned> ids;
        for (auto it = los.verticesBegin(); it != los.verticesEnd(); ++it)
            ids.push_back(it->first);
        return ids;
    }
};

// A square (corners 0 to 3) has a chain from corner 2 through (5,5) to (6,7). The dangling chain
// must go, leaving only the square's four edges.
TYPED_TEST(LongestLoop, ClosedCurveWithDanglingChain)
{
    Drawing<TypeParam> d;
    d.closed({{1, 1}, {3, 1}, {3, 3}, {1, 3}});
    const unsigned a = d.corner(5, 5);
    const unsigned b = d.corner(6, 7);
    d.edge(2, a);
    d.edge(a, b);
    d.los.keepLongestSimpleLoop();
    EXPECT_EQ(d.los.edgeCount(), 4u);
    EXPECT_EQ(d.vertexIds(), (std::vector<unsigned>{0, 1, 2, 3}));
    EXPECT_TRUE(d.los.checkConsistency(true));
}

// First block: a small triangle against a square of side 3, so the square's ids 3 to 6 survive.
// Second block: two squares of side 2 tie, so the one with lower ids 0 to 3 is kept.
TYPED_TEST(LongestLoop, LongerOfTwoAndLowerIdOnTies)
{
    {
        Drawing<TypeParam> d;
        d.closed({{1, 1}, {2, 1}, {2, 2}});
        d.closed({{4, 4}, {7, 4}, {7, 7}, {4, 7}});
        d.los.keepLongestSimpleLoop();
        EXPECT_EQ(d.vertexIds(), (std::vector<unsigned>{3, 4, 5, 6}));
    }
    {
        Drawing<TypeParam> d;
        d.closed({{1, 1}, {3, 1}, {3, 3}, {1, 3}});
        d.closed({{5, 5}, {7, 5}, {7, 7}, {5, 7}});
        d.los.keepLongestSimpleLoop();
        EXPECT_EQ(d.vertexIds(), (std::vector<unsigned>{0, 1, 2, 3}));
    }
}

// Lobe a (c, a1, a2) is 2 + √2 ≈ 3.41 long with three edges. Lobe b (c, b1, b2, b3) is 3 + √2 ≈
// 4.41 long with four edges, so lobe b must be what remains.
TYPED_TEST(LongestLoop, FigureEightKeepsTheLongerLobe)
{
    Drawing<TypeParam> d;
    const unsigned c = d.corner(4, 4);
    const unsigned a1 = d.corner(5, 4);
    const unsigned a2 = d.corner(5, 5);
    // Both lobes run along base edges, so that the ring at the shared vertex is ordered.
    const unsigned b1 = d.corner(3, 4);
    const unsigned b2 = d.corner(2, 3);
    const unsigned b3 = d.corner(3, 3);
    d.edge(c, a1);
    d.edge(a1, a2);
    d.edge(a2, c);
    d.edge(c, b1);
    d.edge(b1, b2);
    d.edge(b2, b3);
    d.edge(b3, c);
    d.los.keepLongestSimpleLoop();
    EXPECT_EQ(d.los.edgeCount(), 4u);
    EXPECT_EQ(d.vertexIds(), (std::vector<unsigned>{c, b1, b2, b3}));
}

// The open path 0-1-2 and the bare vertex 3 hold no loop, so every edge and vertex is removed.
TYPED_TEST(LongestLoop, OpenPolylineAndBareVerticesVanish)
{
    Drawing<TypeParam> d;
    d.corner(1, 1);
    d.corner(2, 2);
    d.corner(4, 2);
    d.edge(0, 1);
    d.edge(1, 2);
    d.corner(7, 7);
    d.los.keepLongestSimpleLoop();
    EXPECT_EQ(d.los.edgeCount(), 0u);
    EXPECT_EQ(d.los.vertexCount(), 0u);
}

}  // namespace
