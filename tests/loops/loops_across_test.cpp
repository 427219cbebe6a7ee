// Loops across structures that share ids: rebasing onto a copy, edges copied between loop graphs,
// surface edges as loop edges and back, and snapping onto edge ends.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LoopFixture.h"
#include "loops/LoopsOnSurface.h"

namespace {

using Vorn::PointOnSurface;
using Vorn::Surface;
using LOS = Vorn::LoopsOnSurface<double>;
using HE = LOS::LoopHalfEdge;

// Every vertex's ring as signed half-edge ids, from its outgoing half-edge.
std::string rings(const LOS& los)
{
    std::ostringstream out;
    for (auto v = los.verticesBegin(); v != los.verticesEnd(); ++v) {
        out << v->first << " m" << v->second.mode << ":";
        // The walk follows h->twin->next, which leaves the same vertex again, so each half-edge of
        // the ring is printed once until the walk returns to outgoing; a vertex with no edges
        // prints only its id and mode.
        const HE* h = v->second.outgoing;
        if (h != nullptr)
            do {
                out << " " << LOS::halfEdgeId(h);
                h = h->twin->next;
            } while (h != v->second.outgoing);
        out << "\n";
    }
    return out.str();
}

TEST(LoopsAcross, RebaseOntoACopy)
{
    vmtest::PlanarGrid<double> grid(5);
    LOS los;
    auto onV = [&](int i, int j) {
        PointOnSurface<double> p;
        p.setOnVertex(grid.at(i, j));
        return p;
    };
    std::vector<PointOnSurface<double>> square = {onV(1, 1), onV(2, 1), onV(2, 2), onV(1, 2),
                                                  onV(1, 1)};
    // The first corner repeated at the end closes the square into one loop.
    los.addPolyline(square);
    // A spur from a corner to a point a quarter along the second half-edge of a base edge.
    auto* base = grid.s.findHalfEdge(grid.at(3, 3), grid.at(3, 2));
    // Taking halfEdges[1] of the edge picks its second half whatever direction findHalfEdge
    // returned, so the rebase must keep the half as well as the edge.
    base = &base->edge->second.halfEdges[1];
    PointOnSurface<double> quarter;
    quarter.setOnEdge(base, 0.25);
    auto q = los.addVertex(quarter);
    PointOnSurface<double> pin;
    pin.setOnVertex(base->vertex);
    auto w = los.addVertex(pin);
    // The explicit ids 20 and 21 let the later loop over edges find the spur edges in the rebased
    // copy by id.
    los.connectVertices(los.findVertex(2), w, 20);
    los.connectVertices(w, q, 21);
    // Nonzero modes make the ring strings compare modes as well as connectivity.
    los.setVertexMode(los.findVertex(1), 5);
    los.setVertexMode(q, 2);
    ASSERT_TRUE(los.checkConsistency(true));

    Surface<double> copy(grid.s);
    // rebaseLoops returns loops whose points refer to copy rather than to grid.s.
    const LOS moved = Vorn::rebaseLoops(los, copy);
    EXPECT_EQ(rings(moved), rings(los));
    EXPECT_TRUE(moved.verticesConsistentWith(copy));
    EXPECT_TRUE(moved.checkConsistency(true));
    vmtest::expectLoopsMatchCycles(moved);
    const auto& mq = moved.findVertex(q->first)->second.point;
    ASSERT_TRUE(mq.onEdge);
    EXPECT_EQ(Surface<double>::halfEdgeId(mq.halfEdge), Surface<double>::halfEdgeId(base));
    EXPECT_EQ(mq.t, 0.25);
    // The half-edge id is kept, and the pointer now belongs to copy, as halfEdgeById on copy
    // shows.
    EXPECT_EQ(mq.halfEdge, copy.halfEdgeById(Surface<double>::halfEdgeId(base)));
    // Every edge keeps its id and the origin of its first half.
    for (auto e = los.edgesBegin(); e != los.edgesEnd(); ++e) {
        auto m = moved.findEdge(e->first);
        ASSERT_NE(m, moved.edgesEnd());
        EXPECT_EQ(m->second.halfEdges[0].vertex->first, e->second.halfEdges[0].vertex->first);
    }
}

TEST(LoopsAcross, CopyEdgesOfAClosedLoop)
{
    vmtest::PlanarGrid<double> grid(3);
    LOS src;
    std::vector<PointOnSurface<double>> pts;
    // Vertices 0, 1 and 4 of the grid, with 0 repeated, form a closed triangle.
    for (int i : {0, 1, 4, 0}) {
        PointOnSurface<double> p;
        p.setOnVertex(grid.v[i]);
        pts.push_back(p);
    }
    src.addPolyline(pts);
    ASSERT_EQ(src.edgeCount(), 3u);
    LOS dst;
    // dst gets the same vertices under the same ids but no edges, so each copied edge can find its
    // ends by id.
    for (auto v = src.verticesBegin(); v != src.verticesEnd(); ++v)
        dst.addVertex(v->second.point, v->first);
    for (auto e = src.edgesBegin(); e != src.edgesEnd(); ++e)
        EXPECT_NE(Vorn::copyEdgeFrom(src, dst, e), dst.edgesEnd());
    EXPECT_EQ(dst.edgeCount(), 3u);
    // The closed triangle makes two loops, one on each side of its edges.
    EXPECT_EQ(dst.loopCount(), 2u);
    EXPECT_EQ(rings(dst), rings(src));
    EXPECT_TRUE(dst.checkConsistency(true));
    // A second copy of edges already present is refused, and the edge count stays at 3.
    for (auto e = src.edgesBegin(); e != src.edgesEnd(); ++e)
        EXPECT_EQ(Vorn::copyEdgeFrom(src, dst, e), dst.edgesEnd());
    EXPECT_EQ(dst.edgeCount(), 3u);
}

// A destination vertex whose edges the source ring lacks: the transfer is refused.
TEST(LoopsAcross, RingMirrorWithoutCounterpartRefuses)
{
    vmtest::PlanarGrid<double> grid(3);
    LOS src, dst;
    std::vector<LOS::LoopVertexIter> s, d;
    for (int i = 0; i < 4; ++i) {
        PointOnSurface<double> p;
        // The fourth vertex sits on grid vertex 4, not 3.
        p.setOnVertex(grid.v[i == 3 ? 4 : i]);
        s.push_back(src.addVertex(p, unsigned(i)));
        d.push_back(dst.addVertex(p, unsigned(i)));
    }
    auto e0 = src.addEdge(s[0], s[1], 0);
    src.addEdge(&e0->second.halfEdges[1], s[2], 1);  // a second edge at vertex 0
    // dst vertex 0 holds edge 7, which the source ring at vertex 0 (edges 0 and 1) has no
    // counterpart for, so edge 0 has no slot there.
    dst.addEdge(d[0], d[3], 7);                      // an edge the source does not have
    const std::string before = rings(dst);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Vorn::copyEdgeFrom(src, dst, e0), dst.edgesEnd());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning (LOS) : no place in the destination rings for edge 0\n");
    // A refused transfer leaves the destination rings untouched.
    EXPECT_EQ(rings(dst), before);

    Surface<double> target;
    std::vector<Surface<double>::VertexIter> tv;
    for (int i = 0; i < 4; ++i)
        tv.push_back(target.addVertex(Vorn::Vertex<double>(i, i * i, 0), unsigned(i)));
    // The surface target repeats the situation: its vertex 0 already has edge 7, unknown to the
    // source ring, so addLoopEdgeToSurface refuses with the same warning.
    target.addEdge(tv[0], tv[3], 7);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Vorn::addLoopEdgeToSurface<double>(target, e0), target.edgesEnd());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning (LOS) : no place in the destination rings for edge 0\n");
    EXPECT_EQ(target.numEdges(), 1u);
}

class RealMeshEdges : public ::testing::TestWithParam<const char*> {};

TEST_P(RealMeshEdges, LoopEdgesForEverySurfaceEdgeAndBack)
{
    VM_REQUIRE_REALDATA();
    Surface<double> s;
    ASSERT_TRUE(vmtest::buildRealMesh(GetParam(), s));
    LOS los;
    // One loop vertex per surface vertex, under the same id, so each surface edge can become a
    // loop edge between matching ids.
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v) {
        PointOnSurface<double> p;
        p.setOnVertex(v);
        los.addVertex(p, v->first);
    }
    Vorn::EdgeSet<double> all;
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e)
        all.insert(e);
    Vorn::addLoopEdgesForSurfaceEdges(s, los, all);
    EXPECT_EQ(los.edgeCount(), s.numEdges());
    // The edges of each triangle bound one loop, and each boundary bounds one more.
    EXPECT_EQ(los.loopCount(), s.numTriangles() + s.numBoundaries());
    EXPECT_TRUE(los.checkConsistency(false));
    EXPECT_TRUE(los.checkEmbedding(s));
    vmtest::expectLoopsMatchCycles(los);

    Surface<double> edgesOnly;
    // A surface with the same vertices and ids but no edges or triangles, to take the loop edges
    // back.
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v)
        edgesOnly.addVertex(Vorn::Vertex<double>(v->second.x, v->second.y, v->second.z), v->first);
    los.addLoopEdgesToSurface(edgesOnly);
    ASSERT_EQ(edgesOnly.numEdges(), s.numEdges());
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e) {
        auto f = edgesOnly.findEdge(e->first);
        ASSERT_NE(f, edgesOnly.edgesEnd());
        EXPECT_EQ(f->second.halfEdges[0].vertex->first, e->second.halfEdges[0].vertex->first);
        EXPECT_EQ(f->second.halfEdges[1].vertex->first, e->second.halfEdges[1].vertex->first);
    }
    edgesOnly.buildBoundaries();
    // With no triangles, the boundaries rebuilt from the edges alone are expected to match the
    // loops one for one.
    EXPECT_EQ(edgesOnly.numBoundaries(), los.loopCount());
}

INSTANTIATE_TEST_SUITE_P(Meshes, RealMeshEdges,
                         ::testing::Values("trimesh/ico4uv.obj", "trimesh/capsule.obj"));

TEST(LoopsAcross, SnapToEdgeEnds)
{
    vmtest::PlanarGrid<double> grid(3);
    auto* h = grid.s.findHalfEdge(grid.at(0, 0), grid.at(1, 0));
    auto* h0 = &h->edge->second.halfEdges[0];
    LOS los;
    // Three points on half 0 of the bottom edge of cell (0, 0): near its start, in the middle, and
    // near its end.
    for (double t : {0.001, 0.5, 0.999}) {
        PointOnSurface<double> p;
        p.setOnEdge(h0, t);
        los.addVertex(p);
    }
    const std::string before = rings(los);
    // A tolerance of 0 moves nothing, so t stays 0.001.
    los.snapToEdgeEnds(0.0);
    EXPECT_EQ(los.findVertex(0)->second.point.t, 0.001);
    // With 0.01, t = 0.001 snaps to h0's vertex and t = 0.999 snaps to the twin's vertex; the
    // point at 0.5 stays on the edge.
    los.snapToEdgeEnds(0.01);
    const auto& a = los.findVertex(0)->second.point;
    EXPECT_TRUE(a.onVertex);
    EXPECT_EQ(a.vertex, h0->vertex);
    // The snapped point still reports a triangle as well as a vertex.
    EXPECT_TRUE(a.inTriangle);
    EXPECT_FALSE(los.findVertex(1)->second.point.onVertex);
    const auto& c = los.findVertex(2)->second.point;
    EXPECT_TRUE(c.onVertex);
    EXPECT_EQ(c.vertex, h0->twin->vertex);
    // The vertices have no edges, and snapping keeps ids and modes, so the ring strings are
    // unchanged.
    EXPECT_EQ(rings(los), before);
}

}  // namespace
