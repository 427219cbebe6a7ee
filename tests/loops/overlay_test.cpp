// Overlays of cut triangles: loop vertices split the overlay edges of the base edges they lie on,
// loop edges join under their own ids, and what cannot be placed is left out without harm.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LoopFixture.h"
#include "loops/LoopGeometry.h"
#include "loops/LoopsOnSurface.h"

namespace {

using Vorn::LoopsOnSurface;
using Vorn::PointOnSurface;

template <class T>
class Overlay : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(Overlay, Precisions);

// The overlay of the grid's base vertices and the base edges of the given triangles.
template <class T>
LoopsOnSurface<T> overlayOf(const vmtest::PlanarGrid<T>& g, std::vector<unsigned> triangles)
{
    LoopsOnSurface<T> o;
    Vorn::EdgeSet<T> edges;
    for (unsigned t : triangles)
        for (unsigned i = 0; i < 3; ++i)
            edges.insert(g.s.findTriangle(t)->second.halfEdge(i)->edge);
    for (auto v = g.s.vertsBegin(); v != g.s.vertsEnd(); ++v) {
        PointOnSurface<T> p;
        p.setOnVertex(v);
        o.addVertex(p, v->first);
    }
    Vorn::addLoopEdgesForSurfaceEdges(g.s, o, edges);
    return o;
}

TYPED_TEST(Overlay, SplitsAndReplaces)
{
    using T = TypeParam;
    vmtest::PlanarGrid<T> g(4);
    LoopsOnSurface<T> o = overlayOf(g, {0, 1});
    ASSERT_EQ(o.edgeCount(), 5u);
    // Two loop vertices on the bottom edge of cell (0,0) and a loop edge between them.
    Vorn::HalfEdge<T>* bottom = g.s.findHalfEdge(g.at(0, 0), g.at(1, 0));
    const unsigned bottomId = bottom->edge->first;
    LoopsOnSurface<T> loops;
    loops.setNextVertexId(g.s.getNextVertexId());
    loops.setNextEdgeId(g.s.getNextEdgeId() + 10);
    PointOnSurface<T> a;
    PointOnSurface<T> b;
    a.setOnEdge(bottom, T(0.3));
    b.setOnEdge(bottom, T(0.6));
    const auto va = loops.addVertex(a);
    const auto vb = loops.addVertex(b);
    const auto e = loops.addEdge(va, vb);
    o.copyToOverlay(loops);
    // The base edge is gone, replaced by three pieces, the middle one the loop edge itself.
    EXPECT_EQ(o.findEdge(bottomId), o.edgesEnd());
    EXPECT_EQ(o.edgeCount(), 7u);
    ASSERT_NE(o.findEdge(e->first), o.edgesEnd());
    EXPECT_GE(o.getNextEdgeId(), loops.getNextEdgeId());
    const auto path = Vorn::overlayPathAlongBaseEdge(o, bottom);
    ASSERT_EQ(path.size(), 3u);
    EXPECT_EQ(path[0]->twin->vertex->first, va->first);
    EXPECT_EQ(path[1]->edge->first, e->first);
    EXPECT_EQ(path[2]->twin->vertex->first, g.at(1, 0)->first);
    EXPECT_TRUE(o.checkConsistency(false));
}

TYPED_TEST(Overlay, UnplacedVerticesAndTheirEdgesAreLeftOut)
{
    using T = TypeParam;
    vmtest::PlanarGrid<T> g(4);
    // Base vertices only: no overlay edge to split.
    LoopsOnSurface<T> o = overlayOf(g, {});
    LoopsOnSurface<T> loops;
    loops.setNextVertexId(g.s.getNextVertexId());
    loops.setNextEdgeId(g.s.getNextEdgeId());
    PointOnSurface<T> onEdge;
    onEdge.setOnEdge(g.s.findHalfEdge(g.at(1, 1), g.at(2, 1)), T(0.5));
    PointOnSurface<T> inside;
    inside.setInTriangle(g.s.findHalfEdge(g.at(1, 1), g.at(2, 1))->face,
                         Vorn::Vec3<T>(T(0.2), T(0.5), T(0.3)), true);
    const auto a = loops.addVertex(onEdge);
    const auto b = loops.addVertex(inside);
    loops.addEdge(a, b);
    // A loop vertex on a base vertex the overlay lacks.
    LoopsOnSurface<T> other;
    PointOnSurface<T> corner;
    corner.setOnVertex(g.at(3, 3));
    other.addVertex(corner, 999);
    testing::internal::CaptureStderr();
    o.copyToOverlay(loops);
    o.copyToOverlay(other);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "vert id: 999 not found in overlay\n");
    EXPECT_FALSE(o.hasVertex(a->first));
    EXPECT_TRUE(o.hasVertex(b->first));
    EXPECT_EQ(o.edgeCount(), 0u);
    // The path along an edge the overlay does not hold is empty after one turn round its start.
    LoopsOnSurface<T> spur = overlayOf(g, {0});
    EXPECT_TRUE(
        Vorn::overlayPathAlongBaseEdge(spur, g.s.findHalfEdge(g.at(0, 0), g.at(0, 1))).empty());
    // A vertex whose id the overlay already uses is reported and not placed.
    LoopsOnSurface<T> clash;
    clash.addVertex(inside, g.at(2, 2)->first);
    testing::internal::CaptureStderr();
    o.copyToOverlay(clash);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("vert: ", 0), 0u) << err;
    EXPECT_NE(err.find(", overlay vert: "), std::string::npos);
    EXPECT_TRUE(o.findVertex(g.at(2, 2)->first)->second.point.onVertex);
}

}  // namespace
