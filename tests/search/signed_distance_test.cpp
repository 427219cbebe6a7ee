// The side that signedDistance gives against CGAL's exact side-of-mesh test: uniform points in the
// bounding box of real closed meshes (several of high genus, with many saddle vertices), each of
// whose signs must agree with the oracle, whatever feature is nearest.

#include <random>
#include <string>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>
#include <gtest/gtest.h>

#include "MeshFile.h"
#include "SearchMeshes.h"
#include "realdata.h"
#include "search/ClosestSurfacePoint.h"

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using CgalMesh = CGAL::Surface_mesh<K::Point_3>;

CgalMesh cgalMesh(const vmtools::ObjMesh& m)
{
    CgalMesh out;
    std::vector<CgalMesh::Vertex_index> v;
    for (const auto& p : m.vertices)
        v.push_back(out.add_vertex(K::Point_3(p[0], p[1], p[2])));
    for (const auto& t : m.triangles)
        EXPECT_NE(out.add_face(v[t[0]], v[t[1]], v[t[2]]), CgalMesh::null_face());
    return out;
}

struct MeshCase {
    const char* file;
    int genus;  // of the closed surface: 1 - (V - E + F) / 2
};

// Closed, consistently oriented meshes whose every edge has two faces.
const MeshCase kMeshes[] = {
    {"trimesh/ADIS16480.STL", 24},
    {"trimesh/1002_tray_bottom.STL", 23},
    {"numpy-stl/stl_binary_rear_case.stl", 1},
    {"trimesh/round.stl", 1},
    {"trimesh/busted.STL", 0},
    {"trimesh/fuze.obj", 0},
};

// Whether an edge's two faces lie within about 3 degrees of folded flat onto each other.
bool isFold(const Vorn::Edge<double>& e)
{
    const Vorn::HalfEdge<double>* h = e.halfEdges;
    if (h[0].isBoundary || h[1].isBoundary)
        return false;
    return Vorn::norm(Vorn::add(h[0].face->second.unitNormal(), h[1].face->second.unitNormal())) <
           0.05;
}

TEST(SignedDistance, SideAgreesWithExactOracleOnRealClosedMeshes)
{
    VM_REQUIRE_REALDATA();
    int vertexNearest = 0;
    for (const MeshCase& c : kMeshes) {
        SCOPED_TRACE(c.file);
        vmtools::ObjMesh mesh;
        std::string error;
        ASSERT_TRUE(
            vmtest::readMeshFile((vmtest::realdataDir() / "mesh" / c.file).string(), mesh, error))
            << error;
        vmtest::BuiltSurface<double> b(mesh);
        const long long edges = (long long)b.s.numEdges();
        EXPECT_EQ(
            1 - ((long long)mesh.vertices.size() - edges + (long long)mesh.triangles.size()) / 2,
            c.genus);
        const CgalMesh cm = cgalMesh(mesh);
        const CGAL::Side_of_triangle_mesh<CgalMesh, K> side(cm);

        Vorn::ClosestSurfacePoint<double> cp(&b.s);
        ASSERT_TRUE(cp.findClosest(vmtest::Vec<double>(0, 0, 0)));
        const auto box = cp.trie().box();
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u[3] = {
            std::uniform_real_distribution<double>(box.lo(0), box.hi(0)),
            std::uniform_real_distribution<double>(box.lo(1), box.hi(1)),
            std::uniform_real_distribution<double>(box.lo(2), box.hi(2))};
        int byKind[3] = {0, 0, 0};
        int wrong[3] = {0, 0, 0};
        for (int i = 0; i < 10000; ++i) {
            const vmtest::Vec<double> q(u[0](rng), u[1](rng), u[2](rng));
            const CGAL::Bounded_side where = side(K::Point_3(q[0], q[1], q[2]));
            ASSERT_TRUE(cp.findClosest(q));
            if (where == CGAL::ON_BOUNDARY || cp.distance() == 0)
                continue;
            const int kind = cp.featureKind();
            // An edge whose two faces fold back onto each other (rear_case has such fins) gives a
            // side that depends on the last bits of the closest point: the oracle is not asked.
            if (kind == 1 && isFold(cp.closestEdge()->second))
                continue;
            ++byKind[kind];
            const bool inside = cp.signedDistance() < 0;
            if (inside != (where == CGAL::ON_BOUNDED_SIDE)) {
                ++wrong[kind];
                ADD_FAILURE() << "point " << q[0] << " " << q[1] << " " << q[2] << " nearest "
                              << (kind == 0   ? "vertex"
                                  : kind == 1 ? "edge"
                                              : "triangle")
                              << " at " << cp.distance() << " reads "
                              << (inside ? "inside" : "outside");
            }
        }
        EXPECT_EQ(wrong[0] + wrong[1] + wrong[2], 0)
            << "vertex " << wrong[0] << ", edge " << wrong[1] << ", triangle " << wrong[2];
        vertexNearest += byKind[0];
    }
    // The sample reaches vertices as the nearest feature, where the sign used to go wrong.
    EXPECT_GT(vertexNearest, 100);
}

}  // namespace
