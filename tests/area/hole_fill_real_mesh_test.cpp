// Holes punched into real closed meshes (the faces of 1- to 3-rings around a vertex, then the
// edges and vertices left bare) and filled again: no boundary loop is left, the Euler
// characteristic is the original one, the structure is consistent, and a simple hole of n edges
// gains n - 2 triangles.

#include <set>

#include <gtest/gtest.h>

#include "HoleFixtures.h"
#include "ObjSubset.h"
#include "realdata.h"

namespace {

// Each of these meshes must load as a closed surface, since the test asserts that it has no
// boundary loop before any hole is punched.
constexpr const char* kClosedMeshes[] = {
    "trimesh/ico4uv.obj", "trimesh/fuze.obj",  "trimesh/groups.obj",
    "trimesh/busted.STL", "trimesh/round.stl",
};

// Vertices are added in file order, so a triangle's corner index i maps to v[i]. The build stops
// with false at the first face that addTriangle refuses, leaving the surface partly built.
template <class T>
bool build(const vmtools::ObjMesh& mesh, Vorn::Surface<T>& s)
{
    std::vector<typename Vorn::Surface<T>::VertexIter> v;
    for (const auto& p : mesh.vertices)
        v.push_back(s.addVertex(Vorn::Vertex<T>(T(p[0]), T(p[1]), T(p[2]))));
    for (const auto& f : mesh.triangles)
        if (s.addTriangle(v[f[0]], v[f[1]], v[f[2]]) == s.trisEnd())
            return false;
    return true;
}

// Removes the triangles with a corner within rings - 1 edge steps of the seed, then the edges and
// vertices left bare.
template <class T>
void punch(Vorn::Surface<T>& s, typename Vorn::Surface<T>::VertexIter seed, int rings)
{
    // With rings = 1 the set stays at the seed alone, so only the seed's fan of faces is removed.
    Vorn::VertexSet<T> inner{seed};
    for (int r = 1; r < rings; ++r) {
        // Growing into a copy means vertices added in this round are not expanded until the next
        // one, so each round adds exactly one ring.
        Vorn::VertexSet<T> grown = inner;
        for (const auto& v : inner) {
            // This walks around the vertex: twin->vertex is a neighbour, and twin->next is the
            // next half-edge out of v. The walk needs every inner vertex to have a half-edge,
            // which holds on a closed mesh.
            Vorn::HalfEdge<T>* h = v->second.halfEdge;
            do {
                grown.insert(h->twin->vertex);
                h = h->twin->next;
            } while (h != v->second.halfEdge);
        }
        inner = grown;
    }
    // A triangle with two or three inner corners matches more than once, and the set keeps it only
    // once.
    Vorn::TriangleSet<T> tris;
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        for (unsigned c = 0; c < 3; ++c)
            if (inner.count(t->second.vertex(c)) != 0)
                tris.insert(t);
    for (const auto& t : tris)
        s.removeTriangle(t);
    // An edge whose two half-edges are both boundary has no face left on either side.
    for (auto e = s.edgesBegin(); e != s.edgesEnd();) {
        const bool bare = e->second.halfEdges[0].isBoundary && e->second.halfEdges[1].isBoundary;
        e = bare ? s.removeEdge(e, false) : std::next(e);
    }
    for (auto v = s.vertsBegin(); v != s.vertsEnd();)
        v = v->second.halfEdge == nullptr ? s.removeVertex(v) : std::next(v);
}

template <class T>
class HoleFillRealMesh : public testing::Test {};
using Precisions = testing::Types<double, float>;
TYPED_TEST_SUITE(HoleFillRealMesh, Precisions);

TYPED_TEST(HoleFillRealMesh, PunchedHolesAreFilled)
{
    using T = TypeParam;
    VM_REQUIRE_REALDATA();
    for (const char* name : kClosedMeshes) {
        SCOPED_TRACE(name);
        vmtools::ObjMesh mesh;
        std::string error;
        ASSERT_TRUE(
            vmtools::readMeshSubset((vmtest::realdataDir() / "mesh" / name).string(), mesh, error))
            << error;
        Vorn::Surface<T> original;
        ASSERT_TRUE(build(mesh, original));
        const int euler = original.eulerCharacteristic();
        ASSERT_EQ(original.numBoundaries(), 0u);
        for (int rings = 1; rings <= 3; ++rings) {
            for (int k = 0; k < 3; ++k) {
                SCOPED_TRACE(testing::Message() << rings << "-ring, seed " << k);
                // Each case starts from a fresh copy of the unchanged closed mesh.
                Vorn::Surface<T> s(original);
                auto seed = s.vertsBegin();
                // The seeds sit at 1/7, 3/7 and 5/7 of the vertex order. For example, 700 vertices
                // give offsets 100, 300 and 500.
                std::advance(seed, (k * 2 + 1) * s.numVertices() / 7);
                punch(s, seed, rings);
                s.buildBoundaries();
                ASSERT_GE(s.numBoundaries(), 1u);
                std::uint64_t simpleEdges = 0;  // edges of the hole, when it is one simple loop
                if (s.numBoundaries() == 1) {
                    Vorn::HalfEdge<T>* h = s.bdrysBegin()->second.halfEdge;
                    std::uint64_t n = 0;
                    // The n == 0 test lets the first step run, even though g starts equal to h.
                    for (Vorn::HalfEdge<T>* g = h; n == 0 || g != h; g = g->next)
                        ++n;
                    // The loop is simple when it meets as many distinct vertices as it has edges.
                    if (Vorn::loopVertexSet(h).size() == n)
                        simpleEdges = n;
                }
                // For a simple hole of, say, 6 edges, the fill must add exactly 4 triangles to
                // this count.
                const std::uint64_t tris = s.numTriangles();
                // The fill's messages are printed alongside any failure, and they must be empty
                // for a simple hole.
                testing::internal::CaptureStderr();
                Vorn::fillHoles<T>(s, vmtest::kNoLimit<T>);
                const std::string messages = testing::internal::GetCapturedStderr();
                EXPECT_EQ(s.eulerCharacteristic(), euler) << messages;
                EXPECT_EQ(s.numBoundaries(), 0u) << messages;
                EXPECT_TRUE(s.checkConsistency(true));
                if (simpleEdges != 0) {
                    EXPECT_EQ(messages, "");
                    EXPECT_EQ(s.numTriangles(), tris + simpleEdges - 2);
                }
            }
        }
    }
}

}  // namespace
