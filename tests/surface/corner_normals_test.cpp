// Corner normals: reference counts follow every assignment; a vertex that owns its normal alone
// is updated in place.

#include <gtest/gtest.h>

#include "SurfaceCheck.h"
#include "SurfaceFixture.h"

namespace {

using S = Vorn::Surface<double>;

// A fan of three triangles around vertex 0 (four outgoing half-edges), and vertex 5 isolated.
struct NormalFixture : testing::Test {
    // Six vertices; the triangles added in SetUp use vertices 0 to 4, so vertex 5 has no
    // half-edges.
    vmtest::SmallSurface<double> f{6};
    S& s = f.s;
    const double up[3] = {0, 0, 1};
    const double side[3] = {1, 0, 0};

    void SetUp() override
    {
        f.tri(0, 1, 2);
        f.tri(0, 2, 3);
        f.tri(0, 3, 4);
    }
    // Counts the outgoing half-edges of vertex v, boundary ones included, by turning from one to
    // the next with twin->next until the start comes back; for vertex 0 of this fan that gives 4.
    std::uint64_t fanSize(int v)
    {
        std::uint64_t k = 0;
        auto* start = f.v[v]->second.halfEdge;
        auto* h = start;
        do {
            ++k;
            h = h->twin->next;
        } while (h != start);
        return k;
    }
};

TEST_F(NormalFixture, VertexNormalCountsEveryCorner)
{
    const auto n = s.addNormal(up);
    EXPECT_EQ(n->second.refCount, 0u);
    EXPECT_EQ(n->second.nz, 1.0);
    s.setVertexNormal(f.v[0], n, false);
    // One count per outgoing half-edge of the vertex, so the boundary corners count too.
    EXPECT_EQ(n->second.refCount, fanSize(0));
    EXPECT_EQ(fanSize(0), 4u);
    // A normal still in use is not removed; the call hands back the same iterator.
    EXPECT_EQ(s.removeNormal(n), n);  // in use
    auto* h = f.v[0]->second.halfEdge;
    // Setting a corner to the normal it already has leaves the count unchanged.
    EXPECT_EQ(s.setHalfEdgeNormal(h, n), n);
    EXPECT_EQ(n->second.refCount, 4u);
    EXPECT_EQ(vmtest::surfaceProblem(s, false), "");
}

TEST_F(NormalFixture, DropUnusedRemovesOldNormalsOnly)
{
    const auto a = s.addNormal(up);
    const auto b = s.addNormal(side);
    const auto m = s.addNormal(up);
    auto* h = f.v[0]->second.halfEdge;
    s.setHalfEdgeNormal(h, a);
    s.setHalfEdgeNormal(h->twin->next, b);
    s.setHalfEdgeNormal(h->twin->next->twin->next, m);
    // The flag drops a and b once the call takes their counts to 0; m ends at 4, not 5, so its
    // earlier corner was released before the four were counted.
    s.setVertexNormal(f.v[0], m, true);
    EXPECT_EQ(s.numNormals(), 1u);
    EXPECT_EQ(s.normalsBegin(), m);
    EXPECT_EQ(m->second.refCount, 4u);

    // Without the flag, normals left at 0 stay.
    const auto c = s.addNormal(side);
    s.setVertexNormal(f.v[0], c, false);
    EXPECT_EQ(m->second.refCount, 0u);
    EXPECT_EQ(s.numNormals(), 2u);
    // m stays at count 0 without the flag; removing it returns c, the next normal in id order.
    EXPECT_EQ(s.removeNormal(m), c);  // the one that follows in id order
    EXPECT_EQ(vmtest::surfaceProblem(s, false), "");
}

TEST_F(NormalFixture, VectorFormUpdatesOwnNormalInPlace)
{
    s.setVertexNormal(f.v[0], up, false);
    ASSERT_EQ(s.numNormals(), 1u);
    const auto own = s.normalsBegin();
    // Vertex 0 holds the only references, so the record is rewritten rather than a new one added.
    s.setVertexNormal(f.v[0], side, false);
    EXPECT_EQ(s.numNormals(), 1u);
    EXPECT_EQ(own->second.nx, 1.0);

    // Shared with vertex 1: vertex 0 gets a record of its own, vertex 1 keeps the shared one.
    s.setVertexNormal(f.v[1], own, false);
    s.setVertexNormal(f.v[0], up, true);
    EXPECT_EQ(s.numNormals(), 2u);
    EXPECT_EQ(own->second.nx, 1.0);
    EXPECT_EQ(own->second.refCount, fanSize(1));
    EXPECT_EQ(f.v[0]->second.halfEdge->normal->second.nz, 1.0);
    EXPECT_EQ(vmtest::surfaceProblem(s, false), "");
}

TEST_F(NormalFixture, TriangleNormalsAndIsolatedVertex)
{
    const auto a = s.addNormal(up), b = s.addNormal(side), c = s.addNormal(up, 10);
    const auto t = s.findTriangle(1);
    s.setTriangleNormals(t, a, b, c);
    EXPECT_EQ(t->second.halfEdge->normal, a);
    EXPECT_EQ(t->second.halfEdge(2)->normal, c);
    EXPECT_EQ(a->second.refCount + b->second.refCount + c->second.refCount, 3u);
    s.setTriangleNormals(t, S::nullNormal, S::nullNormal, S::nullNormal);
    EXPECT_EQ(a->second.refCount + b->second.refCount + c->second.refCount, 0u);
    EXPECT_EQ(s.numNormals(), 3u);
    EXPECT_EQ(s.addNormal(up, 10), s.normalsEnd());

    // Vertex 5 has no corners, so nothing is counted, and a, b and c stay although unused, since
    // none was released by this call.
    s.setVertexNormal(f.v[5], a, true);
    EXPECT_EQ(a->second.refCount, 0u);
    s.setVertexNormal(f.v[5], up, true);
    EXPECT_EQ(s.numNormals(), 4u);
    // The new record takes id 11, the one after the explicit id 10.
    EXPECT_EQ(s.findNormal(11)->second.refCount, 0u);
}

}  // namespace
