// Copies and conversions of whole surfaces, orientation reversal and renumbering, on the real
// meshes decorated with corner normals and atlas queues and on small fixtures.

#include <cmath>

#include <gtest/gtest.h>

#include "RealMeshes.h"
#include "SurfaceCheck.h"
#include "SurfaceFixture.h"
#include "SurfaceIds.h"
#include "surface/SurfaceM.h"

namespace {

template <class T>
class SurfaceCopy : public testing::Test {};
using Precisions = testing::Types<double, float>;
TYPED_TEST_SUITE(SurfaceCopy, Precisions);

// Each typed test here runs twice, once with double and once with float coordinates. For every
// real mesh, the copy constructor and copy assignment must both reproduce the source's id picture,
// and the copy must pass both consistency checks.
TYPED_TEST(SurfaceCopy, RealMeshCopiesEqualTheirSourceByIds)
{
    using T = TypeParam;
    VM_REQUIRE_REALDATA();
    for (const char* name : vmtest::kRealMeshes) {
        SCOPED_TRACE(name);
        Vorn::Surface<T> s;
        vmtest::buildRealMesh(name, s);
        vmtest::decorate(s, 5);
        const std::string picture = vmtest::idPicture(s);

        // c is the same object as copy, reached without const, so that it can be handed to the
        // check helpers below.
        const Vorn::Surface<T> copy(s);
        Vorn::Surface<T>& c = const_cast<Vorn::Surface<T>&>(copy);
        EXPECT_EQ(vmtest::idPicture(c), picture);
        EXPECT_EQ(vmtest::foreignLink(c), "");
        // checkConsistency reports on stderr, so its output is captured and attached to the
        // failure message rather than printed.
        testing::internal::CaptureStderr();
        const bool consistent = c.checkConsistency(true);
        const std::string warnings = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(consistent) << warnings;
        EXPECT_EQ(vmtest::surfaceProblem(c, true), "");

        Vorn::Surface<T> assigned;
        // The target already holds a different mesh, so the assignment must replace that content
        // rather than merge with it.
        vmtest::buildRealMesh("trimesh/fuze.obj", assigned);
        assigned = s;
        EXPECT_EQ(vmtest::idPicture(assigned), picture);
        EXPECT_EQ(vmtest::foreignLink(assigned), "");
        // Assigning through a reference to the same object must leave the picture unchanged and
        // must not release the records it is copying from.
        Vorn::Surface<T>& self = assigned;  // through a reference: a self-assignment on purpose
        assigned = self;
        EXPECT_EQ(vmtest::idPicture(assigned), picture);
        EXPECT_EQ(vmtest::idPicture(s), picture);  // the source is only read
    }
}

// x rounded to the nearest float. The volatile keeps GCC 12's vectoriser from dropping the
// narrowing of neighbouring values when it packs them.
double roundToFloat(double x)
{
    volatile float f = float(x);
    return f;
}

TEST(SurfaceConvert, DoubleToFloatAndBackRoundsEachCoordinate)
{
    // The first vertex gets coordinates that float cannot hold exactly: 0.1, -1/3 and 1e-7. After
    // double to float to double, x equals double(0.1f) and no longer equals 0.1, which shows that
    // rounding really took place.
    VM_REQUIRE_REALDATA();
    Vorn::Surface<double> s;
    vmtest::buildRealMesh("trimesh/rabbit.obj", s);
    vmtest::decorate(s, 9);
    const double point[3] = {0.1, -1.0 / 3, 1e-7};
    s.setVertexPosition(s.vertsBegin(), point);
    Vorn::Surface<float> f;
    f.convertFrom(s);
    Vorn::Surface<double> back;
    back.convertFrom(f);
    EXPECT_EQ(vmtest::foreignLink(f), "");
    EXPECT_EQ(vmtest::foreignLink(back), "");
    EXPECT_EQ(back.vertsBegin()->second.x, double(0.1f));
    EXPECT_NE(back.vertsBegin()->second.x, 0.1);
    auto v = s.vertsBegin();
    for (auto w = back.vertsBegin(); w != back.vertsEnd(); ++w, ++v) {
        // The conversion keeps vertex ids, so walking both maps in step pairs each vertex with its
        // source.
        ASSERT_EQ(w->first, v->first);
        EXPECT_EQ(w->second.x, roundToFloat(v->second.x));
        EXPECT_EQ(w->second.y, roundToFloat(v->second.y));
        EXPECT_EQ(w->second.z, roundToFloat(v->second.z));
    }
    // Links, normals and queues come through both conversions; only values are rounded.
    Vorn::Surface<double> rounded(s);
    // A double copy with every position, normal and texture coordinate rounded the same way must
    // give exactly the picture of the round trip; firstDifference returns "" when the two match.
    for (auto w = rounded.vertsBegin(); w != rounded.vertsEnd(); ++w) {
        const double p[3] = {roundToFloat(w->second.x), roundToFloat(w->second.y),
                             roundToFloat(w->second.z)};
        rounded.setVertexPosition(w, p);
    }
    for (auto n = rounded.normalsBegin(); n != rounded.normalsEnd(); ++n) {
        const double p[3] = {roundToFloat(n->second.nx), roundToFloat(n->second.ny),
                             roundToFloat(n->second.nz)};
        rounded.setNormalVector(n, p);
    }
    for (auto a = rounded.atlasesBegin(); a != rounded.atlasesEnd(); ++a)
        for (auto tv = a->second.texVerticesBegin(); tv != a->second.texVerticesEnd(); ++tv) {
            tv->second.u = roundToFloat(tv->second.u);
            tv->second.v = roundToFloat(tv->second.v);
        }
    EXPECT_EQ(vmtest::firstDifference(vmtest::idPicture(back), vmtest::idPicture(rounded)), "");
    EXPECT_TRUE(f.checkConsistency(true));
}

// The source never builds its boundary loops, yet its copy has one loop with id 0. Vertex 4 has no
// triangle, so it stays without a half-edge, and the vertex counter 5 is carried over.
TEST(SurfaceCopy, EmptySourceAndStaleLoops)
{
    vmtest::SmallSurface<double> f(5);
    f.tri(0, 1, 2);
    f.tri(0, 2, 3);
    // Loops never built in the source: the copy numbers them from 0.
    Vorn::Surface<double> c(f.s);
    EXPECT_EQ(c.numBoundaries(), 1u);
    EXPECT_NE(c.findBoundary(0), c.bdrysEnd());
    EXPECT_EQ(c.getNextVertexId(), 5u);
    EXPECT_EQ(c.findVertex(4)->second.halfEdge, nullptr);
    EXPECT_EQ(vmtest::foreignLink(c), "");

    Vorn::Surface<double> empty;
    empty.setNextVertexId(7);
    // Assigning an empty surface clears every element and also takes over its counters. The vertex
    // counter becomes 7 and the edge counter drops back to 0, although c had used edge ids.
    c = empty;
    EXPECT_EQ(c.numVertices() + c.numEdges() + c.numTriangles() + c.numBoundaries(), 0u);
    EXPECT_EQ(c.getNextVertexId(), 7u);
    EXPECT_EQ(c.getNextEdgeId(), 0u);
}

// The metadata map is copied by construction, and replaced as a whole by assignment, so the key
// "old" is gone afterwards. clear() also empties it.
TEST(SurfaceMCopy, MetadataIsCopiedAndReplacedOnAssignment)
{
    Vorn::SurfaceM<float> a;
    a.addVertex(Vorn::Vertex<float>(1, 2, 3));
    a.metadata["camera"] = "left";
    a.metadata["scale"] = "2";
    Vorn::SurfaceM<float> b(a);
    EXPECT_EQ(b.metadata, a.metadata);
    EXPECT_EQ(b.numVertices(), 1u);
    Vorn::SurfaceM<float> c;
    c.metadata["old"] = "gone";
    c = a;
    EXPECT_EQ(c.metadata, a.metadata);
    EXPECT_EQ(c.metadata.count("old"), 0u);
    c.clear();
    EXPECT_TRUE(c.metadata.empty());
}

// Signed volume of the closed parts, from the triangles' corners.
template <class T>
double signedVolume(Vorn::Surface<T>& s)
{
    double volume = 0;
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
        double c[3][3];
        for (unsigned k = 0; k < 3; ++k) {
            const auto& v = t->second.vertex(k)->second;
            c[k][0] = v.x;
            c[k][1] = v.y;
            c[k][2] = v.z;
        }
        // Each term is the determinant of the three corners over 6, the signed volume of the
        // tetrahedron they span with the origin. For corners (1,0,0), (0,1,0), (0,0,1) the
        // determinant is 1, so the term is 1/6. Over a closed part the origin cancels out, and
        // reversing the orientation negates the sum.
        volume += (c[0][0] * (c[1][1] * c[2][2] - c[1][2] * c[2][1]) +
                   c[0][1] * (c[1][2] * c[2][0] - c[1][0] * c[2][2]) +
                   c[0][2] * (c[1][0] * c[2][1] - c[1][1] * c[2][0])) /
                  6;
    }
    return volume;
}

TYPED_TEST(SurfaceCopy, FlipOrientationOnceReversesTwiceRestores)
{
    using T = TypeParam;
    VM_REQUIRE_REALDATA();
    for (const char* name : vmtest::kRealMeshes) {
        SCOPED_TRACE(name);
        Vorn::Surface<T> s;
        vmtest::buildRealMesh(name, s);
        vmtest::decorate(s, 3);
        // The normal is (0, 1, 0), so its nx is +0. Flipping negates it to -0, which only signbit
        // can tell apart, and a second flip restores +0.
        const T zero[3] = {0, 1, 0};
        const auto n0 = s.addNormal(zero);
        s.setHalfEdgeNormal(&s.edgesBegin()->second.halfEdges[0], n0);
        const std::string picture = vmtest::idPicture(s);
        const double volume = signedVolume(s);
        // Corner ids are recorded in triangle order so that each triangle can be compared after
        // the flip.
        std::vector<std::array<unsigned, 3>> corners;
        for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
            corners.push_back({t->second.vertex(0)->first, t->second.vertex(1)->first,
                               t->second.vertex(2)->first});

        s.flipOrientation();
        EXPECT_EQ(vmtest::surfaceProblem(s, true), "");
        testing::internal::CaptureStderr();
        EXPECT_TRUE(s.checkConsistency(true));
        // The warnings are captured only to keep them off the output; the result is what is
        // tested.
        testing::internal::GetCapturedStderr();
        // The corners start elsewhere, so the sums round differently.
        EXPECT_NEAR(signedVolume(s), -volume, 1e-5 * std::abs(volume));
        EXPECT_TRUE(std::signbit(n0->second.nx));
        std::size_t i = 0;
        for (auto t = s.trisBegin(); t != s.trisEnd(); ++t, ++i) {
            // The record keeps its half-edge, which now runs backwards: the corners are reversed
            // starting from the old second corner.
            const auto& c = corners[i];
            // A triangle with corners (a, b, c) reads (b, a, c) after the flip.
            EXPECT_EQ(t->second.vertex(0)->first, c[1]);
            EXPECT_EQ(t->second.vertex(1)->first, c[0]);
            EXPECT_EQ(t->second.vertex(2)->first, c[2]);
        }

        // Two flips together must restore every link, corner order and normal, so the full id
        // picture must match.
        s.flipOrientation();
        EXPECT_EQ(vmtest::idPicture(s), picture);
        EXPECT_FALSE(std::signbit(n0->second.nx));
    }
}

TEST(SurfaceEdit, RenumberingKeepsTheStructureUpToTheId)
{
    VM_REQUIRE_REALDATA();
    Vorn::Surface<double> s;
    vmtest::buildRealMesh("tinyobjloader/map-bump.obj", s);
    vmtest::decorate(s, 11);
    // Vertex half-edges may move to another half-edge of the same fan.
    const vmtest::PictureOptions ids{false, false, true};
    const std::string before = vmtest::idPicture(s, ids);

    // A triangle keeps its half-edges, normals and queues under the new id.
    const auto t = s.findTriangle(17);
    auto* h = static_cast<Vorn::HalfEdge<double>*>(t->second.halfEdge);
    // Renumbering to the current id returns the same iterator. Renumbering to an id another
    // triangle holds, such as 18, returns trisEnd().
    EXPECT_EQ(s.renumberTriangle(t, 17), t);
    EXPECT_EQ(s.renumberTriangle(t, 18), s.trisEnd());
    const auto t2 = s.renumberTriangle(t, 9000);
    ASSERT_NE(t2, s.trisEnd());
    EXPECT_EQ(s.findTriangle(17), s.trisEnd());
    // The record keeps its half-edge under id 9000, and the face link of the cycle's third
    // half-edge names the new iterator.
    EXPECT_EQ(static_cast<Vorn::HalfEdge<double>*>(t2->second.halfEdge), h);
    EXPECT_EQ(h->next->next->face, t2);
    EXPECT_EQ(vmtest::surfaceProblem(s, true), "");
    // Renumbering back to 17 must restore the picture taken before.
    ASSERT_NE(s.renumberTriangle(t2, 17), s.trisEnd());
    EXPECT_EQ(vmtest::idPicture(s, ids), before);

    // Interior and boundary edges: same origins, sides, normals and queues, face cycles intact.
    for (unsigned id : {40u, 0u, 1u, 2u, 3u}) {
        const auto e = s.findEdge(id);
        EXPECT_EQ(s.renumberEdge(e, id), e);
        // The id chosen is always one that is already in use: 1 for edge 0 and 0 for every other
        // edge, so the call must be refused.
        EXPECT_EQ(s.renumberEdge(e, id == 0 ? 1 : 0), s.edgesEnd());
        const auto e2 = s.renumberEdge(e, 5000);
        ASSERT_NE(e2, s.edgesEnd());
        EXPECT_EQ(s.findEdge(id), s.edgesEnd());
        EXPECT_EQ(vmtest::surfaceProblem(s, true), "") << id;
        EXPECT_TRUE(s.checkConsistency(true));
        ASSERT_NE(s.renumberEdge(e2, id), s.edgesEnd());
        EXPECT_EQ(vmtest::idPicture(s, ids), before) << id;
    }

    // A vertex with its whole fan.
    const auto v = s.findVertex(12);
    // Id 13 belongs to another vertex, so the request is refused. Id 8000 is free and moves vertex
    // 12 together with its links.
    EXPECT_EQ(s.renumberVertex(v, 13), s.vertsEnd());
    const auto v2 = s.renumberVertex(v, 8000);
    ASSERT_NE(v2, s.vertsEnd());
    EXPECT_EQ(s.findVertex(12), s.vertsEnd());
    EXPECT_EQ(vmtest::surfaceProblem(s, true), "");
    ASSERT_NE(s.renumberVertex(v2, 12), s.vertsEnd());
    EXPECT_EQ(vmtest::idPicture(s, ids), before);
}

TEST(SurfaceEdit, RenumberEdgeRefusesIdsNoHalfEdgeIdCanName)
{
    vmtest::SmallSurface<double> f(4);
    f.tri(0, 1, 2);
    f.tri(0, 2, 3);
    const std::string before = vmtest::fingerprint(f.s);
    // Ids from 0x80000000 up are refused and leave the fingerprint unchanged, while 0x7FFFFFFF,
    // the largest id below that, is accepted.
    for (unsigned id : {0x80000000u, 0x80000001u, 0xFFFFFFFFu}) {
        EXPECT_EQ(f.s.renumberEdge(f.s.findEdge(1), id), f.s.edgesEnd()) << id;
        EXPECT_EQ(vmtest::fingerprint(f.s), before);
    }
    EXPECT_NE(f.s.renumberEdge(f.s.findEdge(1), 0x7FFFFFFFu), f.s.edgesEnd());
}

TEST(SurfaceEdit, SmallEdits)
{
    vmtest::SmallSurface<float> f(4);
    const auto t = f.tri(0, 1, 2);
    // The triangle's handle is turned into a raw half-edge pointer with an explicit call to the
    // conversion operator.
    auto* h = t->second.halfEdge.operator Vorn::HalfEdge<float>*();
    // h starts at vertex 0, so only vertex 0 accepts it as its half-edge. findHalfEdge then
    // returns it for the pair 0 to 1, and nullptr for pairs that share no edge.
    EXPECT_FALSE(f.s.setVertexHalfEdge(f.v[1], h));
    EXPECT_TRUE(f.s.setVertexHalfEdge(f.v[0], h));
    EXPECT_EQ(f.s.findHalfEdge(f.v[0], f.v[1]), h);
    EXPECT_EQ(f.s.findHalfEdge(f.v[3], f.v[1]), nullptr);
    EXPECT_EQ(f.s.findHalfEdge(f.v[0], f.v[3]), nullptr);
    // Vertex 3 has no edges, while vertices 0 and 1 touch edges 0-1, 0-2 and 1-2. Their shared
    // edge counts once, so the result holds 3 edges, sorted.
    const auto around = f.s.edgesAroundVertices({f.v[0], f.v[1], f.v[3]});
    EXPECT_EQ(around.size(), 3u);
    EXPECT_TRUE(std::is_sorted(around.begin(), around.end()));
    EXPECT_TRUE(f.s.edgesAroundVertices({}).empty());
}

}  // namespace
