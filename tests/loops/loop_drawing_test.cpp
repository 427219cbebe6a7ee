// Drawing polylines, splitting edges, exploring and pruning, and the counter-clockwise loop.

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "LoopFixture.h"
#include "loops/LoopsOnSurface.h"

namespace {

using Vorn::PointOnSurface;
using LOS = Vorn::LoopsOnSurface<double>;

// Typed fixture: every test in the suite runs once with double and once with float coordinates.
template <class T>
class DrawingTest : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(DrawingTest, Precisions);

// Builds a point sitting exactly on the base grid vertex (i, j), so loop vertices made from it
// compare equal with isSamePoint whenever they share i and j.
template <class T>
PointOnSurface<T> at(const vmtest::PlanarGrid<T>& g, int i, int j)
{
    PointOnSurface<T> p;
    p.setOnVertex(g.at(i, j));
    return p;
}

// Each case gives the drawn points and the expected results: the points left in the vector after
// addPolyline, then the vertex, edge and loop counts. {A,A,B,B,C} shows repeated neighbours
// collapsing to A,B,C, an open path of two edges with one loop. {A,B,C,A} closes on its first
// vertex: a triangle of three edges with two loops. {A,B,A} keeps three vertices and two edges, so
// it does not close.
TYPED_TEST(DrawingTest, PolylineTable)
{
    using T = TypeParam;
    vmtest::PlanarGrid<T> g(4);
    const auto A = at(g, 0, 0), B = at(g, 1, 0), C = at(g, 1, 1);
    struct Case {
        std::vector<PointOnSurface<T>> in;
        std::size_t kept, vertices, edges, loops;
    };
    const std::vector<Case> cases = {
        {{A, B, C, A}, 3, 3, 3, 2},
        {{A, B, A}, 3, 3, 2, 1},
        {{A, A, B, B, C}, 3, 3, 2, 1},
        {{A}, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        Vorn::LoopsOnSurface<T> los;
        // addPolyline edits its argument, so each case draws from a copy and checks the copy's
        // size afterwards.
        auto points = c.in;
        auto first = los.addPolyline(points);
        ASSERT_NE(first, los.verticesEnd());
        EXPECT_EQ(points.size(), c.kept);
        EXPECT_EQ(los.vertexCount(), c.vertices);
        EXPECT_EQ(los.edgeCount(), c.edges);
        EXPECT_EQ(los.loopCount(), c.loops);
        EXPECT_TRUE(first->second.point.isSamePoint(A));
        EXPECT_TRUE(los.checkConsistency(true));
        vmtest::expectLoopsMatchCycles(los);
        // Every first half-edge runs in drawing order; the closing one from the last vertex back.
        unsigned k = 0;
        // Relies on edges being visited in id order and vertex ids 0..n-1 following the drawing.
        // Only a closed triangle wraps (k + 1) % 3 back to 0; with three vertices and two edges
        // the modulo never wraps.
        for (auto e = los.edgesBegin(); e != los.edgesEnd(); ++e, ++k) {
            EXPECT_EQ(e->second.halfEdges[0].vertex->first, k);
            EXPECT_EQ(e->second.halfEdges[1].vertex->first, (k + 1) % los.vertexCount());
        }
    }
    // An empty polyline is the only input here that returns verticesEnd, and it adds no vertex.
    Vorn::LoopsOnSurface<T> los;
    std::vector<PointOnSurface<T>> none;
    EXPECT_EQ(los.addPolyline(none), los.verticesEnd());
    EXPECT_EQ(los.vertexCount(), 0u);
}

TYPED_TEST(DrawingTest, SplitConnectPruneAndIsolated)
{
    using T = TypeParam;
    vmtest::PlanarGrid<T> g(4);
    Vorn::LoopsOnSurface<T> los;
    std::vector<PointOnSurface<T>> ab = {at(g, 0, 0), at(g, 2, 0)};
    auto a = los.addPolyline(ab);
    auto e = los.edgesBegin();
    const unsigned oldId = e->first;
    PointOnSurface<T> mid;
    // Parameter 1 on the base half-edge from (0,0) to (1,0) puts the new point at the grid vertex
    // (1,0), between the loop edge's two ends.
    mid.setOnEdge(g.s.findHalfEdge(g.at(0, 0), g.at(1, 0)), T(1));
    auto w = los.splitEdge(e, mid, 0xFFFFFFFFu);
    // The new vertex takes id 2, the next one after the polyline's 0 and 1, and the two halves
    // take edge ids 1 and 2 while id 0 disappears.
    EXPECT_EQ(w->first, 2u);
    EXPECT_EQ(los.edgeCount(), 2u);
    EXPECT_EQ(los.findEdge(oldId), los.edgesEnd());
    EXPECT_NE(los.findEdge(1), los.edgesEnd());
    EXPECT_NE(los.findEdge(2), los.edgesEnd());
    EXPECT_EQ(Vorn::connectedVertices<T>(a).size(), 3u);
    EXPECT_TRUE(los.checkConsistency(true));
    vmtest::expectLoopsMatchCycles(los);

    // A vertex without edges still counts itself as connected: the set holds just that vertex.
    auto lone = los.addVertex(at(g, 3, 3));
    const auto only = Vorn::connectedVertices<T>(lone);
    EXPECT_EQ(only.size(), 1u);
    EXPECT_EQ(*only.begin(), lone);

    // A path of three edges is pruned away; two ids were collected at the start.
    Vorn::LoopsOnSurface<T> path;
    std::vector<PointOnSurface<T>> pts = {at(g, 0, 0), at(g, 1, 0), at(g, 2, 0), at(g, 3, 0)};
    path.addPolyline(pts);
    // The return is 2, the two end vertices found at the start, but pruning goes on until all four
    // vertices, three edges and the loop are gone.
    EXPECT_EQ(path.pruneDanglingLoopVertices(), 2u);
    EXPECT_EQ(path.vertexCount(), 0u);
    EXPECT_EQ(path.edgeCount(), 0u);
    EXPECT_EQ(path.loopCount(), 0u);

    // A closed loop with a spur keeps the closed loop.
    Vorn::LoopsOnSurface<T> spur;
    // The repeated (0,0) closes the square, giving vertices 0..3, four edges and two loops.
    std::vector<PointOnSurface<T>> square = {at(g, 0, 0), at(g, 1, 0), at(g, 1, 1), at(g, 0, 1),
                                             at(g, 0, 0)};
    spur.addPolyline(square);
    auto tip = spur.addVertex(at(g, 2, 2));
    // A two-edge spur hangs off vertex 2. Only tip2 dangles at first, so the count is 1, but tip
    // goes too once its spur edge is removed, leaving the square untouched.
    spur.connectVertices(tip, spur.findVertex(2), 50);
    auto tip2 = spur.addVertex(at(g, 3, 3));
    spur.connectVertices(tip2, tip, 51);
    EXPECT_EQ(spur.pruneDanglingLoopVertices(), 1u);
    EXPECT_EQ(spur.vertexCount(), 4u);
    EXPECT_EQ(spur.edgeCount(), 4u);
    EXPECT_EQ(spur.loopCount(), 2u);
    EXPECT_TRUE(spur.checkConsistency(true));

    // Isolated vertices 0 and 5 go, the cycle 1..4 stays.
    Vorn::LoopsOnSurface<T> iso;
    iso.addVertex(at(g, 3, 3));
    std::vector<PointOnSurface<T>> cyc = square;
    iso.addPolyline(cyc);
    iso.addVertex(at(g, 3, 2));
    ASSERT_EQ(iso.vertexCount(), 6u);
    // Vertex ids are not renumbered: the survivors keep 1..4, which the iteration returns in
    // ascending order.
    iso.removeIsolatedVertices();
    std::vector<unsigned> ids;
    for (auto v = iso.verticesBegin(); v != iso.verticesEnd(); ++v)
        ids.push_back(v->first);
    EXPECT_EQ(ids, (std::vector<unsigned>{1, 2, 3, 4}));
}

// Loops drawn round the 1-ring of vertices of a real mesh, in the faces' turning order (loop 0
// is counter-clockwise) and the other way (loop 1 is).
TYPED_TEST(DrawingTest, OneRingsOfARealMesh)
{
    VM_REQUIRE_REALDATA();
    using T = TypeParam;
    Vorn::Surface<T> s;
    ASSERT_TRUE(vmtest::buildRealMesh("trimesh/ico4uv.obj", s));
    int tested = 0;
    int index = 0;
    // Tests every 37th mesh vertex; a vertex without an outgoing half-edge has no ring to draw.
    for (auto g = s.vertsBegin(); g != s.vertsEnd(); ++g, ++index) {
        if (index % 37 != 0 || g->second.halfEdge == nullptr)
            continue;
        std::vector<PointOnSurface<T>> fanOrder;
        bool border = false;
        // Stepping h = h->twin->next circles the vertex's outgoing half-edges, collecting each far
        // end. A boundary half-edge on either side means the ring is open, and such vertices are
        // skipped.
        auto* h = g->second.halfEdge;
        do {
            border = border || h->isBoundary || h->twin->isBoundary;
            PointOnSurface<T> p;
            p.setOnVertex(h->twin->vertex);
            fanOrder.push_back(p);
            h = h->twin->next;
        } while (h != g->second.halfEdge);
        if (border)
            continue;
        // The fan steps clockwise about the normals: the faces turn the other way.
        std::vector<PointOnSurface<T>> ccw(fanOrder.rbegin(), fanOrder.rend());
        // Way 0 draws the reversed fan and expects loop 0 to be the counter-clockwise one; way 1
        // draws the fan order and expects loop 1.
        for (int way = 0; way < 2; ++way) {
            auto points = way == 0 ? ccw : fanOrder;
            // Repeating the first point closes the ring, so the drawing has an inside and an
            // outside loop.
            points.push_back(points.front());
            Vorn::LoopsOnSurface<T> los;
            los.addPolyline(points);
            ASSERT_EQ(los.loopCount(), 2u);
            auto L = los.counterClockwiseLoop();
            ASSERT_NE(L, los.loopsEnd());
            EXPECT_EQ(L->first, unsigned(way)) << "vertex " << g->first;
        }
        ++tested;
    }
    // Requires more than ten interior vertices to have been sampled.
    EXPECT_GT(tested, 10);
}

// A loop whose corners all lie inside border edges whose first half-edge is the boundary side.
TYPED_TEST(DrawingTest, CornersOnBorderEdgesTakeTheirFace)
{
    using T = TypeParam;
    Vorn::Surface<T> s;
    std::vector<typename Vorn::Surface<T>::VertexIter> v;
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}})
        v.push_back(s.addVertex(Vorn::Vertex<T>(T(x), T(y), T(0))));
    // Three sides are made first by triangles outside the square, which are removed again: the
    // first half-edge of each of those sides is then the boundary side.
    const T outside[3][2] = {{T(0.5), T(-1)}, {T(2), T(0.5)}, {T(0.5), T(2)}};
    std::vector<typename Vorn::Surface<T>::TriangleIter> outer;
    std::vector<typename Vorn::Surface<T>::VertexIter> extra;
    // Each outer triangle is built on v[i+1], v[i] before the square's triangles exist, so it
    // creates that side's edge first.
    for (int i = 0; i < 3; ++i) {
        extra.push_back(s.addVertex(Vorn::Vertex<T>(outside[i][0], outside[i][1], T(0))));
        outer.push_back(s.addTriangle(v[i + 1], v[i], extra.back()));
    }
    ASSERT_NE(s.addTriangle(v[0], v[1], v[2]), s.trisEnd());
    ASSERT_NE(s.addTriangle(v[0], v[2], v[3]), s.trisEnd());
    for (auto t : outer)
        s.removeTriangle(t);
    // An extra vertex can only be removed once all of its edges are gone, so edges are removed
    // while it still has an outgoing half-edge.
    for (auto x : extra) {
        while (x->second.halfEdge != nullptr)
            s.removeEdge(x->second.halfEdge->edge, false);
        s.removeVertex(x);
    }
    // Boundaries are rebuilt after the edits so that the isBoundary flags describe the square's
    // outline.
    s.buildBoundaries();
    ASSERT_EQ(s.numTriangles(), 2u);
    std::vector<PointOnSurface<T>> corners;
    for (int i = 0; i < 3; ++i) {
        auto e = s.findHalfEdge(v[(i + 1) % 4], v[i])->edge;
        ASSERT_TRUE(e->second.halfEdges[0].isBoundary);
        PointOnSurface<T> p;
        // Each corner is placed halfway along the side, recorded through the boundary half-edge
        // rather than the square's own side.
        p.setOnEdge(&e->second.halfEdges[0], T(0.5));
        corners.push_back(p);
    }
    // Midpoints of sides 0-1, 1-2, 2-3: counter-clockwise about +z in this order.
    std::vector<PointOnSurface<T>> ccw = {corners[0], corners[1], corners[2], corners[0]};
    // The reversed order turns clockwise, so here loop 1 must be the counter-clockwise one.
    std::vector<PointOnSurface<T>> cw = {corners[0], corners[2], corners[1], corners[0]};
    for (int way = 0; way < 2; ++way) {
        Vorn::LoopsOnSurface<T> los;
        auto points = way == 0 ? ccw : cw;
        los.addPolyline(points);
        auto L = los.counterClockwiseLoop();
        ASSERT_NE(L, los.loopsEnd());
        EXPECT_EQ(L->first, unsigned(way));
    }
}

}  // namespace
