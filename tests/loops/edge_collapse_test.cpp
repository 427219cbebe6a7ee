// Collapsing short loop edges: where the merged vertex lands for each pair of base constraints,
// which collapses are refused, the messages, and the passes of collapseShortEdges.

#include <gtest/gtest.h>

#include "CrossingFixture.h"
#include "loops/EdgeCollapse.h"

namespace {

using vmtest::CrossingGrid;
using vmtest::stderrOf;

// Empty typed fixture, so each TYPED_TEST below runs once for every type listed in
// vmtest::Precisions.
template <class T>
class EdgeCollapseTest : public testing::Test {};
TYPED_TEST_SUITE(EdgeCollapseTest, vmtest::Precisions);

// Joins the chain's last edge back to its first, turning an open chain into a closed loop: a chain
// of four points and three edges becomes four vertices and four edges.
template <class T>
void closeChain(CrossingGrid<T>& g, const std::vector<typename CrossingGrid<T>::EIter>& e)
{
    g.loops.addEdge(&e.back()->second.halfEdges[0], &e.front()->second.halfEdges[0]);
}

TYPED_TEST(EdgeCollapseTest, ZeroLengthEdgeInsideATriangle)
{
    using T = TypeParam;
    CrossingGrid<T> g;
    // Points two and three coincide at (0.5, 0.25), so e[1] has zero length and is the only edge
    // shorter than the 1e-6 tolerance.
    const auto e = g.chain({{0.25, 0.125}, {0.5, 0.25}, {0.5, 0.25}, {0.75, 0.125}});
    closeChain(g, e);
    // A is the start vertex of e[1], because halfEdges[0].vertex is the first vertex given to
    // addEdge. The test expects A's id and exact position to survive the collapse.
    const auto A = e[1]->second.halfEdges[0].vertex;
    const unsigned idA = A->first;
    const auto before = A->second.point.position();
    EXPECT_EQ(stderrOf([&] { Vorn::collapseShortEdges(g.loops, T(1e-6)); }), "");
    // The zero-length edge and one of its ends disappear, so four vertices and four edges become
    // three of each.
    EXPECT_EQ(g.loops.vertexCount(), 3u);
    EXPECT_EQ(g.loops.edgeCount(), 3u);
    EXPECT_EQ(g.loops.loopCount(), 2u);
    ASSERT_TRUE(g.loops.hasVertex(idA));
    EXPECT_EQ(g.loops.findVertex(idA)->second.point.position(), before);
    EXPECT_TRUE(g.loops.checkConsistency(true));
}

// The edge runs from base vertex (1,1) to (0.5, 0). Its length is about 1.118, under the tolerance
// of 2, so it counts as short. The collapse is still refused: only the warning naming its id is
// printed, and the edge and both vertices stay.
TYPED_TEST(EdgeCollapseTest, VertexAndAnEdgeAwayFromItIsRefused)
{
    using T = TypeParam;
    CrossingGrid<T> g;
    const auto e = g.edge(1, 1, 0.5, 0);  // both in the triangle (0,0) (1,0) (1,1)
    const std::string expected =
        "WARNING: failed to collapse edge number " + std::to_string(e->first) + "\n";
    EXPECT_EQ(stderrOf([&] { Vorn::collapseShortEdges(g.loops, T(2)); }), expected);
    EXPECT_EQ(g.loops.edgeCount(), 1u);
    EXPECT_EQ(g.loops.vertexCount(), 2u);
}

// Double only. Both ends lie on base half-edge h, 1e-12 apart. In the twin case the second end is
// stored on h->twin at 0.7 - 1e-12. The test expects the same result either way, so a twin
// parameter t is read as 1 - t on h.
TEST(EdgeCollapse, SameBaseEdgeLandsHalfWayWhicheverHalfEdgeIsStored)
{
    for (bool twin : {false, true}) {
        SCOPED_TRACE(twin ? "twin" : "same half-edge");
        CrossingGrid<double> g;
        auto* h = g.s.findHalfEdge(g.s.findVertex(0), g.s.findVertex(1));
        Vorn::PointOnSurface<double> p, q;
        p.setOnEdge(h, 0.3);
        if (twin)
            q.setOnEdge(h->twin, 0.7 - 1e-12);
        else
            q.setOnEdge(h, 0.3 + 1e-12);
        const auto e = g.loops.addEdge(g.loops.addVertex(p), g.loops.addVertex(q));
        // The tolerance of 1e-8 is far above the 1e-12 separation, so the collapse must succeed.
        ASSERT_TRUE(Vorn::collapseEdge(g.loops, e, 1e-8));
        const auto& x = g.loops.verticesBegin()->second.point;
        EXPECT_EQ(g.loops.vertexCount(), 1u);
        EXPECT_EQ(g.loops.verticesBegin()->first, 0u);
        EXPECT_EQ(x.halfEdge, h);
        // 0.3 + 5e-13 is the mean of 0.3 and 0.3 + 1e-12, so the merged vertex lands halfway along
        // h.
        EXPECT_NEAR(x.t, 0.3 + 5e-13, 1e-16);
    }
}

// Ends on the bottom and right sides of the lower triangle of cell (0,0), next to base vertex
// (1,0).
TYPED_TEST(EdgeCollapseTest, EndsOnTwoBaseEdgesMoveOntoTheirCommonVertex)
{
    using T = TypeParam;
    // In the ring-of-three case, an extra edge to (0.5, 0.125) is attached where e[0] meets e[1].
    // The test expects collapseEdge to refuse e[1] then and leave all four edges.
    for (bool third : {false, true}) {
        SCOPED_TRACE(third ? "ring of three" : "rings of two");
        CrossingGrid<T> g;
        // e[1] runs from (1 - d, 0) to (1, d) and is about 1.41e-4 long, under the tolerance of
        // 1e-3. Base vertex (1,0) lies within d of both ends.
        const double d = 1e-4;
        const auto e = g.chain({{0.75, 0.25}, {1 - d, 0}, {1, d}, {1.25, 0.5}});
        if (third)
            g.loops.addEdge(e[0]->second.halfEdges[1].twin, g.vertex(0.5, 0.125));
        const bool done = Vorn::collapseEdge(g.loops, e[1], T(1e-3));
        EXPECT_EQ(done, !third);
        if (done) {
            // The kept vertex, loop id 1, must sit exactly on the base vertex whose id is 1, the
            // corner (1,0).
            const auto& x = g.loops.findVertex(1)->second.point;
            EXPECT_TRUE(x.onVertex);
            EXPECT_EQ(x.vertex->first, 1u);
            EXPECT_TRUE(g.loops.checkConsistency(true));
        }
        EXPECT_EQ(g.loops.edgeCount(), third ? 4u : 2u);
    }
}

// e[1] runs from (0.5,0) on the bottom side to (1,0.5) on the right side. Their common base vertex
// (1,0) is 0.5 from each end, so a tolerance of 0.4 refuses the move and 0.6 allows it.
TYPED_TEST(EdgeCollapseTest, MergedPointFartherThanTolIsRefused)
{
    using T = TypeParam;
    CrossingGrid<T> g;
    const auto e = g.chain({{0.75, 0.25}, {0.5, 0}, {1, 0.5}, {1.25, 0.75}});
    EXPECT_FALSE(Vorn::collapseEdge(g.loops, e[1], T(0.4)));
    // After the refusal, vertex 1 must still be on its base edge, untouched.
    EXPECT_TRUE(g.loops.findVertex(1)->second.point.onEdge);
    EXPECT_FALSE(g.loops.findVertex(1)->second.point.onVertex);
    EXPECT_TRUE(Vorn::collapseEdge(g.loops, e[1], T(0.6)));
    EXPECT_TRUE(g.loops.findVertex(1)->second.point.onVertex);
}

TYPED_TEST(EdgeCollapseTest, ExtraEdgesBetweenTheEndsAreDeleted)
{
    using T = TypeParam;
    CrossingGrid<T> g;
    const auto e = g.edge(0.25, 0.125, 0.25 + 1e-5, 0.125);
    // Joining halfEdges[0] to itself adds a second edge between the same two vertices, parallel to
    // the 1e-5-long edge.
    g.loops.addEdge(&e->second.halfEdges[0], &e->second.halfEdges[0]);
    ASSERT_EQ(g.loops.edgeCount(), 2u);
    EXPECT_EQ(stderrOf([&] { Vorn::collapseShortEdges(g.loops, T(1e-3)); }),
              "Hmmm, got 1 extra edges between the two vertices in an edge collapse - deleting "
              "them all.\n");
    // Both edges go: the collapsed one and the single extra edge the message counts. One vertex
    // with no loop is left.
    EXPECT_EQ(g.loops.edgeCount(), 0u);
    EXPECT_EQ(g.loops.vertexCount(), 1u);
    EXPECT_EQ(g.loops.loopCount(), 0u);
}

// Every side of the triangle is far longer than 1e-3, so nothing may change and nothing may be
// printed.
TYPED_TEST(EdgeCollapseTest, NothingShortChangesNothing)
{
    using T = TypeParam;
    CrossingGrid<T> g;
    g.polygon({{0.5, 0.5}, {2.5, 0.5}, {1.5, 2.5}});
    const auto edges = g.loops.edgeCount();
    const auto vertices = g.loops.vertexCount();
    EXPECT_EQ(stderrOf([&] { Vorn::collapseShortEdges(g.loops, T(1e-3)); }), "");
    EXPECT_EQ(g.loops.edgeCount(), edges);
    EXPECT_EQ(g.loops.vertexCount(), vertices);
}

}  // namespace
