// Areas built from drawn loops alone: the longest simple closed curve bounds the area, open curves
// leave nothing.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "GridLoops.h"
#include "area/AreaOnSurface.h"

namespace {

using vmtools::GridPoint;

// Each typed test runs once with double and once with float coordinates.
template <class T>
class AreaFromLoopsTest : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(AreaFromLoopsTest, Precisions);

// Shoelace formula; the absolute value makes the result independent of winding. For the large
// curve the cross terms sum to 15.98, giving 7.99.
double polygonArea(const std::vector<GridPoint>& p)
{
    double a = 0;
    for (std::size_t k = 0; k < p.size(); ++k) {
        // The modulo wraps the last corner back to the first, closing the polygon.
        const GridPoint& q = p[(k + 1) % p.size()];
        a += p[k][0] * q[1] - p[k][1] * q[0];
    }
    return std::abs(a) / 2;
}

template <class T>
struct Grid {
    Vorn::Surface<T> base;
    Vorn::LoopsOnSurface<T> loops;
    // A 6 x 6 unit grid; the loop id counters continue from the base's next ids.
    Grid()
    {
        vmtools::buildUnitGrid(base, 6);
        base.buildBoundaries();
        loops.setNextVertexId(base.getNextVertexId());
        loops.setNextEdgeId(base.getNextEdgeId());
    }
};

TYPED_TEST(AreaFromLoopsTest, TwoClosedCurvesKeepTheLonger)
{
    using T = TypeParam;
    const std::vector<GridPoint> small = {{0.4, 0.3}, {1.7, 0.6}, {1.2, 1.8}};
    const std::vector<GridPoint> large = {{2.3, 2.2}, {5.6, 2.7}, {5.2, 5.4}, {2.6, 4.9}};
    // Both drawing orders are tried, so the larger curve must win regardless of which came first.
    for (bool largeFirst : {false, true}) {
        SCOPED_TRACE(largeFirst ? "large drawn first" : "small drawn first");
        Grid<T> g;
        const vmtools::GridDrawer<T> drawer(g.base, 6);
        ASSERT_TRUE(drawer.draw(g.loops, largeFirst ? large : small));
        ASSERT_TRUE(drawer.draw(g.loops, largeFirst ? small : large));
        const Vorn::AreaOnSurface<T> area(g.base, g.loops);
        EXPECT_EQ(area.boundingLoops().size(), 1u);
        // The one kept curve still gives two loops, one for each of its sides, while only one
        // bounds the area.
        EXPECT_EQ(area.loops().loopCount(), 2u);
        // Loops made only of closed curves have as many vertices as edges.
        EXPECT_EQ(area.loops().vertexCount(), area.loops().edgeCount());
        EXPECT_FALSE(area.interior().empty());
        EXPECT_NEAR(double(area.area()), polygonArea(large), 1e-4);
        // No loop vertex of the small curve survives.
        for (auto v = area.loops().verticesBegin(); v != area.loops().verticesEnd(); ++v)
            EXPECT_GE(double(v->second.point.position()[0]), 2.2);
        EXPECT_TRUE(area.checkConsistency());
    }
}

TYPED_TEST(AreaFromLoopsTest, OpenCurvesLeaveNothing)
{
    using T = TypeParam;
    Grid<T> g;
    const vmtools::GridDrawer<T> drawer(g.base, 6);
    // Neither polyline returns to its start: one is a four-point open path, the other a single
    // segment.
    for (const auto& curve : std::vector<std::vector<GridPoint>>{
             {{0.4, 0.3}, {1.7, 0.6}, {1.2, 1.8}, {3.1, 2.5}}, {{3.3, 3.2}, {5.5, 4.1}}}) {
        std::vector<Vorn::PointOnSurface<T>> pts;
        for (const GridPoint& p : curve)
            pts.push_back(drawer.locate(p));
        g.loops.addPolyline(pts);
    }
    // Guards that edges were really added, so the empty area comes from discarding open curves.
    ASSERT_GT(g.loops.edgeCount(), 0u);
    const Vorn::AreaOnSurface<T> area(g.base, g.loops);
    EXPECT_TRUE(area.isEmpty());
    EXPECT_EQ(area.loops().edgeCount(), 0u);
    EXPECT_EQ(area.loops().vertexCount(), 0u);
    EXPECT_EQ(area.fragmentSurface().numTriangles(), 0u);
}

}  // namespace
