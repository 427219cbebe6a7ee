// Vertex normals filled from the triangles around each vertex, quaternions and rotations (against
// Eigen), rigid transforms of surfaces, and the removal of vertices beyond a height.

#include <array>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "SurfaceCheck.h"
#include "SurfaceFixture.h"
#include "surface/RigidTransform.h"
#include "surface/SurfaceEdit.h"

namespace {

using S = Vorn::Surface<double>;

S::VertexIter at(S& s, double x, double y, double z)
{
    return s.addVertex(Vorn::Vertex<double>(x, y, z));
}

TEST(FillVertexNormals, CornersWithoutNormalsGetTheirVertexNormal)
{
    S s;
    const auto c = at(s, 0, 0, 0);
    const auto a = at(s, 1, 0, 0);
    const auto b = at(s, 0, 1, 0);
    const auto d = at(s, -1, 0, 0);
    s.addTriangle(c, a, b);
    s.addTriangle(c, b, d);
    const double given[3] = {0.5, 0.5, 0.5};
    s.setVertexNormal(a, given, false);  // every corner of a has a normal already
    const auto kept = s.findNormal(0);
    // One corner of c lacks a normal; the others have the given one.
    s.setVertexNormal(c, kept, false);
    S::HalfEdgeT* bare = s.findHalfEdge(c, b);
    s.setHalfEdgeNormal(bare, S::nullNormal);

    testing::internal::CaptureStderr();
    Vorn::fillVertexNormals(s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(s.findHalfEdge(a, b)->normal, kept);
    EXPECT_EQ(s.findHalfEdge(c, a)->normal, kept);
    const auto made = bare->normal;
    ASSERT_NE(made, S::nullNormal);
    EXPECT_EQ(made->second.refCount, 1u);  // shared with no other vertex
    EXPECT_EQ(made->second.nz, 1);
    // b and d had none: each gets one unit normal for all its corners.
    EXPECT_EQ(s.findHalfEdge(b, c)->normal, s.findHalfEdge(b, d)->normal);
    EXPECT_EQ(s.findHalfEdge(d, c)->normal->second.nz, 1);
    EXPECT_EQ(vmtest::surfaceProblem(s, false), "");

    const auto area = Vorn::areaWeightedVertexNormal(c);
    EXPECT_EQ(area, (std::array<double, 3>{0, 0, 2}));
}

TEST(FillVertexNormals, ZeroSumFallsBackToEachCornersTriangle)
{
    // Two triangles meeting at vertex 0 whose normals cancel.
    S s;
    const auto o = at(s, 0, 0, 0);
    s.addTriangle(o, at(s, 1, 0, 0), at(s, 0, 1, 0));
    s.addTriangle(o, at(s, 0, -1, 0), at(s, -1, 0, 0));
    EXPECT_EQ(Vorn::areaWeightedVertexNormal(o), (std::array<double, 3>{0, 0, 0}));
    testing::internal::CaptureStderr();
    Vorn::fillVertexNormals(s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "zero length vertex normal - going to try individual vertex normals for each "
              "connected half-edge\n");
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e) {
        for (const auto& h : e->second.halfEdges) {
            if (h.vertex != o)
                continue;
            ASSERT_NE(h.normal, S::nullNormal);
            EXPECT_EQ(h.normal->second.refCount, 1u);
            const auto tri = h.isBoundary ? h.twin->face : h.face;
            EXPECT_EQ(h.normal->second.nz, tri->second.unitNormal()[2]);
        }
    }
    EXPECT_EQ(vmtest::surfaceProblem(s, false), "");

    // Edges without triangles: nothing to take a normal from.
    S lines;
    const auto m = at(lines, 0, 0, 0);
    const auto e1 = lines.addEdge(m, at(lines, 1, 0, 0));
    lines.addEdgeAfter(&e1->second.halfEdges[1], at(lines, 0, 1, 0));
    testing::internal::CaptureStderr();
    Vorn::fillVertexNormals(lines);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages.rfind("zero length vertex normal", 0), 0u);
    std::size_t doubles = 0;
    for (std::size_t at = 0;
         (at = messages.find("Vertex on double boundary, skipping vertex normal\n", at)) !=
         std::string::npos;
         ++at)
        ++doubles;
    EXPECT_EQ(doubles, 4u);  // two corners at m, one at each other end
    EXPECT_EQ(lines.numNormals(), 0u);
}

template <class T>
class Quaternions : public testing::Test {};
using Precisions = testing::Types<double, float>;
TYPED_TEST_SUITE(Quaternions, Precisions);

TYPED_TEST(Quaternions, RotationMatchesEigenAndRoundTrips)
{
    using T = TypeParam;
    const T tolerance = std::is_same_v<T, double> ? T(1e-12) : T(2e-6);
    std::mt19937 rng(3);
    std::normal_distribution<double> gauss;
    for (int k = 0; k < 500; ++k) {
        const double scale = k % 2 ? 1 : 5;  // also not of unit length
        const std::array<double, 4> qd = {scale * gauss(rng), scale * gauss(rng),
                                          scale * gauss(rng), scale * gauss(rng)};
        const std::array<T, 4> q = {T(qd[0]), T(qd[1]), T(qd[2]), T(qd[3])};
        const Eigen::Matrix3d want =
            Eigen::Quaterniond(q[0], q[1], q[2], q[3]).normalized().toRotationMatrix();
        const std::array<T, 9> r = Vorn::quaternionToRotation(q);
        for (int i = 0; i < 9; ++i)
            ASSERT_NEAR(r[i], want(i / 3, i % 3), tolerance) << k << " " << i;

        const std::array<T, 4> back = Vorn::rotationToQuaternion(r);
        const double norm = std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] +
                                      double(q[2]) * q[2] + double(q[3]) * q[3]);
        // q and -q are the same rotation; the largest candidate comes out non-negative.
        int largest = 0;
        for (int i = 1; i < 4; ++i)
            if (std::abs(back[i]) > std::abs(back[largest]))
                largest = i;
        EXPECT_GE(back[largest], 0);
        const double sign = back[largest] * q[largest] < 0 ? -1 : 1;
        for (int i = 0; i < 4; ++i)
            ASSERT_NEAR(back[i], sign * q[i] / norm, 10 * tolerance) << k;
    }
}

TYPED_TEST(Quaternions, FixedCases)
{
    using T = TypeParam;
    using Q = std::array<T, 4>;
    using R = std::array<T, 9>;
    const R identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(Vorn::quaternionToRotation(Q{2, 0, 0, 0}), identity);
    EXPECT_EQ(Vorn::quaternionToRotation(Q{1, 0, 0, 0}), identity);
    const struct {
        R r;
        Q q;
    } table[] = {
        {identity, {1, 0, 0, 0}},
        {{-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 0, 1}},
        {{1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, 1, 0, 0}},
        {{-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 0, 1, 0}},
    };
    for (const auto& row : table)
        EXPECT_EQ(Vorn::rotationToQuaternion(row.r), row.q);
}

TEST(RigidTransform, PoseAndSurfaceTransform)
{
    const double h = std::sqrt(0.5);
    const auto m = Vorn::poseToRigidTransform({h, 0, 0, h}, {1, 2, 3});
    const auto r = Vorn::quaternionToRotation<double>({h, 0, 0, h});
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(m[i], r[i]);
    EXPECT_EQ(m[9], 1);
    EXPECT_EQ(m[11], 3);

    vmtest::SmallSurface<float> f(3);
    f.tri(0, 1, 2);
    const float up[3] = {1, 0, 0};
    f.s.setVertexNormal(f.v[1], up, false);
    const std::string links = vmtest::fingerprint(f.s);
    // A quarter turn about z (x goes to y), then (10, 20, 30).
    const std::array<float, 12> quarter = {0, -1, 0, 1, 0, 0, 0, 0, 1, 10, 20, 30};
    Vorn::transformSurface(f.s, quarter);
    const auto& v1 = f.v[1]->second;  // was (1, 0, 1)
    EXPECT_EQ(v1.x, 10);
    EXPECT_EQ(v1.y, 21);
    EXPECT_EQ(v1.z, 31);
    const auto& n = f.s.normalsBegin()->second;
    EXPECT_EQ(n.nx, 0);
    EXPECT_EQ(n.ny, 1);
    EXPECT_EQ(n.nz, 0);
    EXPECT_EQ(vmtest::fingerprint(f.s), links);  // counts and links unchanged
}

TEST(RemoveVerticesBeyondZ, HeightsAboveTheLimitGoWithTheirTriangles)
{
    // A strip of four triangles over vertices 0..5; vertex 2 at 30.5, vertex 4 at NaN.
    S s;
    const double z[6] = {-30, 0, 30.5, 30, std::numeric_limits<double>::quiet_NaN(), -29};
    std::vector<S::VertexIter> v;
    for (int i = 0; i < 6; ++i)
        v.push_back(at(s, i / 2, i % 2, z[i]));
    const S::VertexIter extra = at(s, 9, 9, -31);  // isolated and beyond
    s.addTriangle(v[0], v[1], v[2]);
    s.addTriangle(v[2], v[1], v[3]);
    s.addTriangle(v[2], v[3], v[4]);
    s.addTriangle(v[4], v[3], v[5]);
    const double up[3] = {0, 0, 1};
    s.setVertexNormal(v[2], up, false);
    (void)extra;

    Vorn::removeVerticesBeyondZ(s, 30.0);
    EXPECT_EQ(s.findVertex(2), s.vertsEnd());
    EXPECT_EQ(s.findVertex(6), s.vertsEnd());
    for (unsigned id : {0u, 1u, 3u, 4u, 5u})
        EXPECT_NE(s.findVertex(id), s.vertsEnd()) << id;
    EXPECT_EQ(s.numTriangles(), 1u);
    EXPECT_EQ(s.numEdges(), 5u);  // the edges at vertex 2 went; 0-1 stays without triangles
    EXPECT_NE(s.findHalfEdge(s.findVertex(0), s.findVertex(1)), nullptr);
    // The normal of vertex 2's corners stays, unused.
    ASSERT_EQ(s.numNormals(), 1u);
    EXPECT_EQ(s.normalsBegin()->second.refCount, 0u);
    s.buildBoundaries();
    EXPECT_EQ(vmtest::surfaceProblem(s, true), "");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(s.checkConsistency(true));
    testing::internal::GetCapturedStderr();

    // removeEdgeWithFaces takes the triangles on both sides and what is left unused.
    S t;
    std::vector<S::VertexIter> w;
    for (int i = 0; i < 4; ++i)
        w.push_back(at(t, i % 2, i / 2, 0));
    t.addTriangle(w[0], w[1], w[3]);
    t.addTriangle(w[0], w[3], w[2]);
    t.setVertexNormal(w[0], up, false);
    Vorn::removeEdgeWithFaces(t, t.findHalfEdge(w[0], w[3])->edge);
    EXPECT_EQ(t.numTriangles(), 0u);
    EXPECT_EQ(t.numEdges(), 4u);
    EXPECT_EQ(t.numVertices(), 4u);
    EXPECT_EQ(t.numNormals(), 1u);  // still used by vertex 0's other corners
    Vorn::removeEdgeWithFaces(t, t.findHalfEdge(w[0], w[1])->edge);
    Vorn::removeEdgeWithFaces(t, t.findHalfEdge(w[0], w[2])->edge);
    EXPECT_EQ(t.findVertex(0), t.vertsEnd());
    EXPECT_EQ(t.numNormals(), 0u);
}

}  // namespace
