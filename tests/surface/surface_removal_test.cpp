// Removing triangles, edges, vertices and normals: only what nothing depends on goes.

#include <gtest/gtest.h>

#include "SurfaceCheck.h"
#include "SurfaceFixture.h"

namespace {

using S = Vorn::Surface<double>;
using vmtest::fingerprint;

TEST(SurfaceRemoval, TriangleThenEdgesThenVertices)
{
    vmtest::SmallSurface<double> f(3);
    S& s = f.s;
    s.addTextureAtlas();
    f.tri(0, 1, 2);
    EXPECT_EQ(s.removeVertex(f.v[0]), f.v[0]);                    // still has edges
    EXPECT_EQ(s.removeEdge(s.findEdge(1), true), s.findEdge(1));  // a triangle on it
    EXPECT_EQ(s.removeTriangle(s.trisBegin()), s.trisEnd());
    EXPECT_EQ(s.getNextTriangleId(), 1u);
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e)
        for (const auto& h : e->second.halfEdges) {
            EXPECT_TRUE(h.isBoundary);
            EXPECT_EQ(h.face, s.bdrysEnd());
        }
    EXPECT_EQ(s.removeEdge(s.findEdge(0), false), s.findEdge(1));
    EXPECT_EQ(vmtest::surfaceProblem(s, false), "");
    EXPECT_EQ(s.removeEdge(s.findEdge(1), false), s.findEdge(2));
    EXPECT_NE(f.v[2]->second.halfEdge, nullptr);
    EXPECT_EQ(s.removeEdge(s.findEdge(2), false), s.edgesEnd());
    for (auto& v : f.v)
        EXPECT_EQ(v->second.halfEdge, nullptr);
    EXPECT_EQ(s.removeVertex(f.v[0]), f.v[1]);
    EXPECT_EQ(s.removeVertex(f.v[1]), f.v[2]);
    EXPECT_EQ(s.removeVertex(f.v[2]), s.vertsEnd());
    EXPECT_EQ(s.getNextEdgeId(), 3u);
    EXPECT_EQ(s.getNextVertexId(), 3u);
}

TEST(SurfaceRemoval, EdgeWithAtlasEntryNeedsForce)
{
    vmtest::SmallSurface<double> f(3);
    S& s = f.s;
    const auto e = s.addEdge(f.v[0], f.v[1]);
    s.addTextureAtlas();
    auto& atlas = s.addTextureAtlas()->second;
    const auto tv = atlas.addTexVertex({}, 0);
    atlas.attachTexVertex(&e->second.halfEdges[1], tv);
    const std::string before = fingerprint(s);
    EXPECT_EQ(s.removeEdge(e, false), e);
    EXPECT_EQ(fingerprint(s), before);
    EXPECT_EQ(atlas.numQueues(), 1u);
    EXPECT_EQ(s.removeEdge(e, true), s.edgesEnd());
    EXPECT_EQ(atlas.numQueues(), 0u);
    EXPECT_EQ(atlas.numTexVertices(), 0u);
    EXPECT_EQ(f.v[0]->second.halfEdge, nullptr);
    EXPECT_TRUE(atlas.checkConsistency());
}

// Cutting a hole into a closed surface and taking the freed edges out keeps every fan whole and
// every normal counted; handles of other elements stay valid.
TEST(SurfaceRemoval, HoleInClosedSurface)
{
    vmtest::SmallSurface<double> f(5);
    S& s = f.s;
    // A tetrahedron 0 1 2 3; vertex 4 stays isolated.
    f.tri(0, 1, 2);
    f.tri(0, 2, 3);
    f.tri(0, 3, 1);
    f.tri(1, 3, 2);
    ASSERT_EQ(s.eulerCharacteristic(), 3);  // a tetrahedron and the isolated vertex 4
    const double up[3] = {0, 0, 1};
    const auto n = s.addNormal(up);
    for (auto& v : f.v)
        s.setVertexNormal(v, n, false);
    EXPECT_EQ(n->second.refCount, 12u);
    const auto held = s.findTriangle(3);
    Vorn::HalfEdge<double>* heldHalfEdge = held->second.halfEdge;

    s.removeTriangle(s.findTriangle(0));
    s.removeTriangle(s.findTriangle(1));
    // Edge 0 -> 2 lay between them.
    S::EdgeIter between = s.edgesEnd();
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e) {
        const auto a = e->second.halfEdges[0].vertex->first,
                   b = e->second.halfEdges[1].vertex->first;
        if ((a == 0 && b == 2) || (a == 2 && b == 0))
            between = e;
    }
    ASSERT_NE(between, s.edgesEnd());
    s.removeEdge(between, false);
    EXPECT_EQ(n->second.refCount, 10u);
    EXPECT_EQ(held->second.halfEdge, heldHalfEdge);
    EXPECT_EQ(held->first, 3u);
    EXPECT_EQ(vmtest::surfaceProblem(s, false), "");
    s.buildBoundaries();
    EXPECT_EQ(s.numBoundaries(), 1u);
    EXPECT_EQ(vmtest::surfaceProblem(s, true), "");
    EXPECT_EQ(s.removeNormal(n), n);

    // Filling the hole again gives the closed surface back.
    EXPECT_NE(f.tri(0, 1, 2), s.trisEnd());
    EXPECT_NE(f.tri(0, 2, 3), s.trisEnd());
    EXPECT_EQ(s.eulerCharacteristic(), 3);
    EXPECT_EQ(vmtest::surfaceProblem(s, true), "");
}

}  // namespace

namespace {

// Handles and half-edge pointers stay valid while other elements come and go, also when the
// freed records are reused by new ones.
TEST(SurfaceRemoval, HeldHandlesSurviveOtherRemovals)
{
    constexpr int n = 20;
    Vorn::Surface<float> s;
    std::vector<Vorn::Surface<float>::VertexIter> v;
    for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
            v.push_back(s.addVertex(Vorn::Vertex<float>(float(x), float(y), 0)));
    auto at = [&](int x, int y) { return v[std::size_t(y * (n + 1) + x)]; };
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            s.addTriangle(at(x, y), at(x + 1, y), at(x + 1, y + 1));
            s.addTriangle(at(x, y), at(x + 1, y + 1), at(x, y + 1));
        }
    const auto heldTriangle = s.findTriangle(2 * n * n - 1);
    Vorn::HalfEdge<float>* heldHalfEdge = heldTriangle->second.halfEdge;
    const auto heldEdge = heldHalfEdge->edge;
    const unsigned heldEdgeId = heldEdge->first;
    const auto heldVertex = at(n, n);

    // Cut out the lower half, then fill it again.
    for (unsigned t = 0; t < unsigned(n * n); ++t)
        s.removeTriangle(s.findTriangle(t));
    for (auto e = s.edgesBegin(); e != s.edgesEnd();)
        e = e->second.halfEdges[0].isBoundary && e->second.halfEdges[1].isBoundary
                ? s.removeEdge(e, false)
                : std::next(e);
    EXPECT_EQ(vmtest::surfaceProblem(s, false), "");
    for (int y = 0; y < n / 2; ++y)
        for (int x = 0; x < n; ++x) {
            ASSERT_NE(s.addTriangle(at(x, y), at(x + 1, y), at(x + 1, y + 1)), s.trisEnd());
            ASSERT_NE(s.addTriangle(at(x, y), at(x + 1, y + 1), at(x, y + 1)), s.trisEnd());
        }
    EXPECT_EQ(s.findTriangle(2 * n * n - 1), heldTriangle);
    EXPECT_EQ(heldTriangle->second.halfEdge, heldHalfEdge);
    EXPECT_EQ(heldHalfEdge->face, heldTriangle);
    EXPECT_EQ(s.findEdge(heldEdgeId), heldEdge);
    EXPECT_EQ(heldVertex->second.x, float(n));
    EXPECT_EQ(s.numTriangles(), std::uint64_t(2 * n * n));
    EXPECT_EQ(s.eulerCharacteristic(), 2);  // a disc, its boundary loop counted as a face
    EXPECT_EQ(s.numBoundaries(), 1u);
    EXPECT_EQ(vmtest::surfaceProblem(s, true), "");
}

}  // namespace
