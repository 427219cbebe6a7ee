// Real meshes built triangle by triangle, in file order and shuffled, in double and float: the
// structure must hold every invariant and match an independent count of the faces.

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "ObjSubset.h"
#include "RealMeshes.h"
#include "SurfaceCheck.h"
#include "realdata.h"

namespace {

// Vertices are added in file order, so vertex k gets id k. Triangles are added in the given order,
// and neither step may write anything to stderr.
template <class T>
void buildAndCheck(const vmtools::ObjMesh& mesh, const std::vector<std::size_t>& order)
{
    Vorn::Surface<T> s;
    std::vector<typename Vorn::Surface<T>::VertexIter> v;
    for (const auto& p : mesh.vertices)
        v.push_back(s.addVertex(Vorn::Vertex<T>(T(p[0]), T(p[1]), T(p[2]))));
    testing::internal::CaptureStderr();
    for (std::size_t i : order) {
        const auto& f = mesh.triangles[i];
        ASSERT_NE(s.addTriangle(v[f[0]], v[f[1]], v[f[2]]), s.trisEnd()) << "face " << i;
    }
    const int euler = s.eulerCharacteristic();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // countFaces derives the edge and loop counts from the face list alone, independent of the
    // surface. It only applies when every boundary is manifold.
    const vmtest::FaceCounts counts = vmtest::countFaces(mesh.triangles);
    ASSERT_TRUE(counts.manifoldBoundary);
    EXPECT_EQ(s.numVertices(), mesh.vertices.size());
    EXPECT_EQ(s.numTriangles(), mesh.triangles.size());
    EXPECT_EQ(s.numEdges(), counts.edges);
    EXPECT_EQ(s.numBoundaries(), counts.loops);
    // Boundary loops count as faces here. A single triangle gives 3 - 3 + 1 + 1 = 2.
    EXPECT_EQ(euler, int(mesh.vertices.size()) - int(counts.edges) + int(mesh.triangles.size()) +
                         int(counts.loops));
    // The triangle counter equals the face count, so ids 0 to n-1 were handed out without gaps.
    EXPECT_EQ(s.getNextTriangleId(), mesh.triangles.size());
    EXPECT_EQ(vmtest::surfaceProblem(s, true), "");

    // Triangle k is the k-th face added, with its corners in the file's order.
    for (std::size_t k = 0; k < order.size(); ++k) {
        const auto t = s.findTriangle(unsigned(k));
        ASSERT_NE(t, s.trisEnd());
        const auto& f = mesh.triangles[order[k]];
        for (unsigned c = 0; c < 3; ++c)
            ASSERT_EQ(t->second.vertex(c)->first, f[c]) << "triangle " << k;
    }
}

template <class T>
class RealMesh : public testing::Test {};
using Precisions = testing::Types<double, float>;
TYPED_TEST_SUITE(RealMesh, Precisions);

TYPED_TEST(RealMesh, BuiltInFileOrderAndShuffled)
{
    VM_REQUIRE_REALDATA();
    for (const char* name : vmtest::kRealMeshes) {
        SCOPED_TRACE(name);
        vmtools::ObjMesh mesh;
        std::string error;
        ASSERT_TRUE(
            vmtools::readObjSubset((vmtest::realdataDir() / "mesh" / name).string(), mesh, error))
            << error;
        // The identity order is built first, which is file order.
        std::vector<std::size_t> order(mesh.triangles.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        buildAndCheck<TypeParam>(mesh, order);
        // The fixed seed makes both shuffles repeat from run to run. Each round shuffles the order
        // left by the round before.
        std::mt19937 rng(17);
        for (int round = 0; round < 2; ++round) {
            std::shuffle(order.begin(), order.end(), rng);
            buildAndCheck<TypeParam>(mesh, order);
        }
    }
}

}  // namespace
