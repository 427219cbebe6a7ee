// How two loop edges meet (every kind of crossing record), the edits that turn a record into a
// shared vertex, joining two vertices at one place and snapping vertices on one base edge; on the
// unit grid, double and float.

#include <memory>

#include <gtest/gtest.h>

#include "CrossingFixture.h"
#include "LoopFixture.h"
#include "loops/EdgeCrossing.h"
#include "loops/LoopGeometry.h"

namespace {

using vmtest::CrossingGrid;
using vmtest::stderrOf;
using Vorn::ringSize;

template <class T>
class EdgeCrossingTest : public testing::Test {};
TYPED_TEST_SUITE(EdgeCrossingTest, vmtest::Precisions);

struct KindCase {
    const char* name;
    double a[4];  // x0, y0, x1, y1 of edge a
    double b[4];
    bool shareB0;  // b starts at a's end vertex (one vertex, not two at one place)
    int kind;
};

// Lower triangle of cell (0,0) is y < x; the bottom grid edge runs (0,0)-(1,0).
const KindCase kKinds[] = {
    {"Crossing", {0.25, 0.125, 0.75, 0.125}, {0.5, 0.0625, 0.5, 0.25}, false, 0},
    {"Apart", {0.25, 0.125, 0.75, 0.125}, {3.5, 3.25, 3.75, 3.5}, false, 3},
    {"SameTriangleApart", {0.25, 0.125, 0.75, 0.125}, {0.5, 0.25, 0.75, 0.5}, false, 3},
    {"OneLoopSharedVertex", {0.25, 0.125, 0.75, 0.125}, {0.75, 0.125, 0.875, 0.5}, true, 1},
    {"SamePointsSameWay", {0.25, 0.125, 0.75, 0.125}, {0.25, 0.125, 0.75, 0.125}, false, 2},
    {"SamePointsReversed", {0.25, 0.125, 0.75, 0.125}, {0.75, 0.125, 0.25, 0.125}, false, 2},
    {"CollinearEndInside", {0.25, 0.125, 0.75, 0.125}, {0.5, 0.125, 0.875, 0.125}, false, 2},
    {"CollinearContainsA", {0.375, 0.125, 0.625, 0.125}, {0.25, 0.125, 0.75, 0.125}, false, 3},
    {"ExactlyAtEndOfA", {0.25, 0.125, 0.75, 0.125}, {0.75, 0.0625, 0.75, 0.25}, false, 1},
    {"BaseEdgeOverlap", {0, 0, 0.5, 0}, {0.25, 0, 1, 0}, false, 2},
    {"BaseEdgeTouch", {0, 0, 0.5, 0}, {0.5, 0, 1, 0}, false, 1},
    {"BaseEdgeApart", {0, 0, 0.25, 0}, {0.5, 0, 1, 0}, false, 3},
    {"EndOnBaseEdgeInside", {0, 0, 1, 0}, {0.5, 0, 0.75, 0.5}, false, 1},
    {"EndOnBaseEdgeOutside", {0, 0, 0.25, 0}, {0.5, 0, 0.75, 0.5}, false, 3},
    {"InsideAgainstAlong", {0.5, 0.0625, 0.5, 0.25}, {0, 0, 1, 0}, false, 3},
    // Edges whose ends lie in two different triangles lie in none: only shared ends could meet.
    {"EndsShareNoTriangle", {0.25, 0.125, 1.75, 0.125}, {0.5, 0.0625, 1.5, 0.25}, false, 3},
};

TYPED_TEST(EdgeCrossingTest, KindOfEveryMeeting)
{
    using T = TypeParam;
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.name);
        CrossingGrid<T> g;
        auto a = g.edge(c.a[0], c.a[1], c.a[2], c.a[3]);
        auto b = c.shareB0 ? g.loops.addEdge(&a->second.halfEdges[0], g.vertex(c.b[2], c.b[3]))
                           : g.edge(c.b[0], c.b[1], c.b[2], c.b[3]);
        Vorn::EdgeCrossing<T> x(a, b);
        EXPECT_EQ(x.kind, c.kind);
        EXPECT_EQ(x.idA, int(a->first));
        EXPECT_EQ(x.idB, int(b->first));
        EXPECT_TRUE(x.a == a && x.b == b);
        if (c.kind == 3 && std::string(c.name) == "Apart") {
            EXPECT_FALSE(x.point.inTriangle || x.point.onEdge || x.point.onVertex);
        }
        if (c.kind == 0) {
            const auto p = x.point.position();
            EXPECT_NEAR(p[0], 0.5, 1e-6);
            EXPECT_NEAR(p[1], 0.125, 1e-6);
        }
    }
}

TYPED_TEST(EdgeCrossingTest, TouchCarriesTheVertexPoint)
{
    using T = TypeParam;
    CrossingGrid<T> g;
    auto a = g.edge(0.25, 0.125, 0.75, 0.125);
    auto b = g.loops.addEdge(&a->second.halfEdges[0], g.vertex(0.875, 0.5));
    const Vorn::EdgeCrossing<T> x(a, b);
    EXPECT_EQ(x.kind, 1);
    EXPECT_TRUE(x.point == a->second.halfEdges[1].vertex->second.point);
}

TYPED_TEST(EdgeCrossingTest, NearEndIsSnappedWithMessageExactEndIsNot)
{
    using T = TypeParam;
    {
        // Along a, b meets it at 1 - 1e-14.
        CrossingGrid<double> g;
        auto a = g.edge(0.25, 0.125, 0.75, 0.125);
        auto b = g.edge(0.75 - 5e-15, 0.0625, 0.75 - 5e-15, 0.25);
        std::unique_ptr<Vorn::EdgeCrossing<double>> x;
        const std::string err =
            stderrOf([&] { x = std::make_unique<Vorn::EdgeCrossing<double>>(a, b); });
        EXPECT_EQ(x->kind, 1);
        EXPECT_EQ(err, "Snapped an intersection alpha for (0.75,0.125,0)\n");
        EXPECT_TRUE(x->point == a->second.halfEdges[1].vertex->second.point);
    }
    CrossingGrid<T> g;
    auto a = g.edge(0.25, 0.125, 0.75, 0.125);
    auto b = g.edge(0.75, 0.0625, 0.75, 0.25);
    int kind = -1;
    EXPECT_EQ(stderrOf([&] { kind = Vorn::EdgeCrossing<T>(a, b).kind; }), "");
    EXPECT_EQ(kind, 1);
}

TYPED_TEST(EdgeCrossingTest, BaryOfVertexAndEdgePointsSeenFromATriangle)
{
    using T = TypeParam;
    CrossingGrid<T> g;
    const auto lower = g.at(0.75, 0.25).triangle;  // (0,0) (1,0) (1,1)
    const auto corner = g.at(1, 0);
    const auto w = Vorn::pointBaryInTriangle(corner, lower);
    EXPECT_EQ(w[0] + w[1] + w[2], T(1));
    for (unsigned c = 0; c < 3; ++c)
        EXPECT_EQ(w[c], lower->second.vertex(c) == corner.vertex ? T(1) : T(0));
    // The diagonal point seen from the triangle on the other side has the same position.
    const auto diag = g.at(0.25, 0.25);
    for (const auto& t : diag.touchedTriangles()) {
        const auto v = Vorn::pointBaryInTriangle(diag, t);
        double x = 0;
        for (unsigned c = 0; c < 3; ++c)
            x += double(v[c]) * double(t->second.vertex(c)->second.x);
        EXPECT_NEAR(x, 0.25, 1e-6);
    }
    // A vertex the triangle lacks.
    const auto far = Vorn::pointBaryInTriangle(g.at(3, 3), lower);
    EXPECT_EQ(far[0] + far[1] + far[2], T(0));
}

TYPED_TEST(EdgeCrossingTest, MergingKeepsTheSmallerIdWithEveryEdgeInRingOrder)
{
    using T = TypeParam;
    CrossingGrid<T> g;
    auto v4 = g.vertex(1.5, 1.25, 4);
    auto v7 = g.vertex(1.5, 1.25, 7);
    // Vertex 4 reaches right and left, vertex 7 up and down.
    g.loops.addEdge(v4, g.vertex(1.75, 1.25));
    g.loops.addEdge(v4->second.outgoing->twin, g.vertex(1.375, 1.25));
    g.loops.addEdge(v7, g.vertex(1.5, 1.4375));
    g.loops.addEdge(v7->second.outgoing->twin, g.vertex(1.5, 1.0625));
    const auto kept = Vorn::mergeLoopVertices(g.loops, v7, v4);
    EXPECT_EQ(kept->first, 4u);
    EXPECT_FALSE(g.loops.hasVertex(7));
    EXPECT_EQ(ringSize<T>(kept), 4u);
    EXPECT_TRUE(Vorn::isRingOrdered<T>(kept));
    EXPECT_TRUE(g.loops.checkConsistency(true));
    vmtest::expectLoopsMatchCycles(g.loops);
}

TYPED_TEST(EdgeCrossingTest, MergingDropsAnEdgeBetweenTheTwoVertices)
{
    using T = TypeParam;
    CrossingGrid<T> g;
    // 4 - 7 - far: merging 7 into 4 would leave the edge 4 - 7 running from 4 to itself.
    auto v4 = g.vertex(1.5, 1.25, 4);
    auto v7 = g.vertex(1.5, 1.25, 7);
    auto e = g.loops.addEdge(v4, v7);
    g.loops.addEdge(&e->second.halfEdges[0], g.vertex(1.75, 1.25));
    const auto kept = Vorn::mergeLoopVertices(g.loops, v4, v7);
    EXPECT_EQ(kept->first, 4u);
    EXPECT_EQ(g.loops.edgeCount(), 1u);
    EXPECT_EQ(ringSize<T>(kept), 1u);
    EXPECT_TRUE(g.loops.checkConsistency(true));
}

TYPED_TEST(EdgeCrossingTest, ProperCrossingBecomesOneVertexOfFourEdges)
{
    using T = TypeParam;
    CrossingGrid<T> g;
    auto a = g.edge(0.25, 0.125, 0.75, 0.125);
    auto b = g.edge(0.5, 0.0625, 0.5, 0.25);
    const unsigned next = unsigned(g.loops.getNextVertexId());
    const Vorn::EdgeCrossing<T> x(a, b);
    std::string err = stderrOf([&] {
        const auto v = Vorn::insertCrossing(g.loops, x, T(1e-3));
        EXPECT_EQ(v->first, next);  // split from a first, so the smaller id
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(g.loops.edgeCount(), 4u);
    EXPECT_EQ(g.loops.vertexCount(), 5u);
    EXPECT_EQ(ringSize<T>(g.loops.findVertex(next)), 4u);
    EXPECT_TRUE(g.loops.checkConsistency(true));
}

TYPED_TEST(EdgeCrossingTest, TouchAtAnEndSplitsOnlyTheOtherEdge)
{
    using T = TypeParam;
    CrossingGrid<T> g;
    auto a = g.edge(0.25, 0.125, 0.75, 0.125);
    const unsigned endA = a->second.halfEdges[1].vertex->first;
    auto b = g.edge(0.75, 0.0625, 0.75, 0.25);
    const auto v = Vorn::insertCrossing(g.loops, Vorn::EdgeCrossing<T>(a, b), T(1e-3));
    EXPECT_EQ(v->first, endA);
    EXPECT_EQ(ringSize<T>(v), 3u);
    EXPECT_EQ(g.loops.edgeCount(), 3u);
    EXPECT_EQ(g.loops.vertexCount(), 4u);
    EXPECT_TRUE(g.loops.checkConsistency(true));
}

TEST(InsertCrossing, CrossingCloseToAnEndWarnsAndStillInserts)
{
    using T = double;
    CrossingGrid<T> g;
    auto a = g.edge(0.25, 0.125, 0.75, 0.125);
    auto b = g.edge(0.25 + 1e-9, 0.0625, 0.25 + 1e-9, 0.25);
    const Vorn::EdgeCrossing<T> x(a, b);
    ASSERT_EQ(x.kind, 0);
    const std::string err = stderrOf([&] { Vorn::insertCrossing(g.loops, x, T(1e-8)); });
    const std::string head =
        "**WARNING: intersection point is dangerously close to segment end : \n";
    ASSERT_EQ(err.substr(0, head.size()), head);
    EXPECT_EQ(err.substr(err.size() - 19), "\ntolerance : 1e-08\n");
    EXPECT_EQ(g.loops.edgeCount(), 4u);
    EXPECT_TRUE(g.loops.checkConsistency(false));
    std::cerr.precision(6);
}

// Along the bottom grid edge, from x0 to x1 for a and from x2 to x3 for b.
struct OverlapCase {
    const char* name;
    double a0, a1, b0, b1;
    std::size_t edges;  // loop edges left
};

const OverlapCase kOverlaps[] = {
    {"Staggered", 0.125, 0.625, 0.375, 0.875, 3},
    {"BInsideA", 0.125, 0.875, 0.375, 0.625, 3},
    {"Reversed", 0.625, 0.125, 0.875, 0.375, 3},
};

TYPED_TEST(EdgeCrossingTest, OverlapKeepsOneEdgeForTheSharedStretch)
{
    using T = TypeParam;
    for (const OverlapCase& c : kOverlaps) {
        SCOPED_TRACE(c.name);
        CrossingGrid<T> g;
        auto a = g.edge(c.a0, 0, c.a1, 0);
        auto b = g.edge(c.b0, 0, c.b1, 0);
        const Vorn::EdgeCrossing<T> x(a, b);
        ASSERT_EQ(x.kind, 2);
        Vorn::insertCrossing(g.loops, x, T(1e-6));
        EXPECT_EQ(g.loops.edgeCount(), c.edges);
        EXPECT_EQ(g.loops.vertexCount(), 4u);
        EXPECT_TRUE(g.loops.checkConsistency(true));
        // One path through the four points in order along x.
        std::size_t ends = 0;
        for (auto v = g.loops.verticesBegin(); v != g.loops.verticesEnd(); ++v)
            ends += ringSize<T>(v) == 1;
        EXPECT_EQ(ends, 2u);
    }
}

TYPED_TEST(EdgeCrossingTest, StaggeredOverlapKeepsTheSmallerIdBetweenTheSplits)
{
    using T = TypeParam;
    CrossingGrid<T> g;
    auto a = g.edge(0.125, 0, 0.625, 0);  // E1..E3
    auto b = g.edge(0.375, 0, 0.875, 0);  // E2..E4
    Vorn::insertCrossing(g.loops, Vorn::EdgeCrossing<T>(a, b), T(1e-6));
    // E1-S, S-T, T-E4: the middle edge is the older of the two parallel ones.
    std::vector<double> lengths;
    unsigned middle = 0;
    std::vector<unsigned> ids;
    for (auto e = g.loops.edgesBegin(); e != g.loops.edgesEnd(); ++e) {
        const double x0 = e->second.halfEdges[0].vertex->second.point.position()[0];
        const double x1 = e->second.halfEdges[1].vertex->second.point.position()[0];
        ids.push_back(e->first);
        if (std::min(x0, x1) == 0.375 && std::max(x0, x1) == 0.625)
            middle = e->first;
    }
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_NE(middle, 0u);
    EXPECT_LT(middle, ids.back());
}

// Three loop vertices at one place on the bottom grid edge (ids 2, 3, 1) and one apart (id 0):
// a = 0 -> 2, b = 3 -> 1 (no length), c = 1 -> 2 (no length). The overlap of a and b joins at
// the shared place S = 2 (3 merges into it, b folds onto c), then joining again at the same place
// merges S itself into vertex 1, which is older. Nothing of S may be read after that; a single
// edge between 1 and 0 remains.
TYPED_TEST(EdgeCrossingTest, OverlapWhoseSecondJoinMergesTheFirstAway)
{
    using T = TypeParam;
    CrossingGrid<T> g;
    auto v0 = g.vertex(0.5, 0, 0);
    auto v2 = g.vertex(0.25, 0, 2);
    auto v3 = g.vertex(0.25, 0, 3);
    auto v1 = g.vertex(0.25, 0, 1);
    auto a = g.loops.addEdge(v0, v2);
    auto b = g.loops.addEdge(v3, v1);
    g.loops.connectVertices(v1, v2, unsigned(g.loops.getNextEdgeId()));
    ASSERT_EQ(g.loops.edgeCount(), 3u);
    const Vorn::EdgeCrossing<T> x(a, b);
    ASSERT_EQ(x.kind, 2);
    stderrOf([&] { Vorn::insertCrossing(g.loops, x, T(1e-6)); });
    EXPECT_TRUE(g.loops.checkConsistency(true));
    ASSERT_EQ(g.loops.vertexCount(), 2u);
    ASSERT_EQ(g.loops.edgeCount(), 1u);
    const auto& e = g.loops.edgesBegin()->second;
    EXPECT_EQ(e.halfEdges[0].vertex->first + e.halfEdges[1].vertex->first, 1u);
    ASSERT_NE(g.loops.findVertex(1), g.loops.verticesEnd());
    EXPECT_EQ(g.loops.findVertex(1)->second.point.position()[0], T(0.25));
}

struct SnapCase {
    const char* name;
    double p[2];
    double q[2];
    double tol;
    char endP;  // whose original point p holds afterwards
    char endQ;
};

// Along the bottom grid edge; p gets the smaller id.
const SnapCase kSnaps[] = {
    {"BothOnEdgeLaterMoves", {0.5, 0}, {0.5 + 1e-10, 0}, 1e-8, 'p', 'p'},
    {"BothOnEdgeLaterMovesBack", {0.5 + 1e-10, 0}, {0.5, 0}, 1e-8, 'p', 'p'},
    {"EdgePointOntoVertex", {1e-10, 0}, {0, 0}, 1e-8, 'q', 'q'},
    {"VertexStays", {0, 0}, {1e-10, 0}, 1e-8, 'p', 'p'},
    {"TwoVerticesStay", {0, 0}, {1, 0}, 2, 'p', 'q'},
    {"FartherThanTol", {0.5, 0}, {0.5 + 1e-6, 0}, 1e-8, 'p', 'q'},
};

TEST(SnapCloseVerticesOnEdges, MovesTheLessConstrainedPoint)
{
    for (const SnapCase& c : kSnaps) {
        SCOPED_TRACE(c.name);
        CrossingGrid<double> g;
        auto p = g.vertex(c.p[0], c.p[1]);
        auto q = g.vertex(c.q[0], c.q[1]);
        const auto p0 = p->second.point;
        const auto q0 = q->second.point;
        Vorn::snapCloseVerticesOnEdges(g.loops, c.tol);
        EXPECT_TRUE(p->second.point == (c.endP == 'p' ? p0 : q0));
        EXPECT_TRUE(q->second.point == (c.endQ == 'p' ? p0 : q0));
    }
}

TYPED_TEST(EdgeCrossingTest, SetUnionOfTriangleAndHalfEdgeSets)
{
    using T = TypeParam;
    CrossingGrid<T> g;
    const auto a = g.at(1, 1).touchedTriangles();
    const auto b = g.at(2, 1).touchedTriangles();
    const auto u = Vorn::setUnion(a, b);
    EXPECT_EQ(u.size(), a.size() + b.size() - Vorn::setIntersection(a, b).size());
    for (const auto& t : a)
        EXPECT_EQ(u.count(t), 1u);
    for (const auto& t : b)
        EXPECT_EQ(u.count(t), 1u);
    EXPECT_EQ(Vorn::setUnion(a, a), a);
    EXPECT_EQ(Vorn::setUnion(a, decltype(a){}), a);
    EXPECT_EQ(Vorn::setUnion(decltype(a){}, b), b);
    auto e = g.chain({{0.25, 0.125}, {0.5, 0.125}, {0.75, 0.125}});
    const auto mid = e[0]->second.halfEdges[1].vertex;
    const auto left = Vorn::halfEdgesBetween<T>(mid, e[0]->second.halfEdges[0].vertex);
    const auto right = Vorn::halfEdgesBetween<T>(mid, e[1]->second.halfEdges[1].vertex);
    const auto both = Vorn::setUnion(left, right);
    EXPECT_EQ(both.size(), 2u);
    EXPECT_EQ(Vorn::setUnion(both, left), both);
}

}  // namespace
