// Distances from one source to every vertex of real meshes against CGAL's exact shortest paths
// (Surface_mesh_shortest_path), an independent implementation used only here.

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_shortest_path.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../search/SearchMeshes.h"
#include "MeshFile.h"
#include "geodesic/ShortestSurfaceDistance.h"
#include "realdata.h"

namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using CgalMesh = CGAL::Surface_mesh<Kernel::Point_3>;
using CgalPaths =
    CGAL::Surface_mesh_shortest_path<CGAL::Surface_mesh_shortest_path_traits<Kernel, CgalMesh>>;

// Distances from a point inside face `face` (weights 0.2, 0.3, 0.5 of CGAL's corners) to every
// vertex that has a triangle: CGAL's, then ours, in vertex order.
template <class T>
void compareWithCgal(const std::string& name, std::size_t face, double tolerance)
{
    vmtools::ObjMesh m;
    std::string error;
    ASSERT_TRUE(vmtest::readMeshFile((vmtest::realdataDir() / "mesh" / name).string(), m, error))
        << error;
    ASSERT_GT(m.triangles.size(), face);

    CgalMesh mesh;
    std::vector<CgalMesh::Vertex_index> cv;
    for (const auto& p : m.vertices)
        cv.push_back(mesh.add_vertex(Kernel::Point_3(p[0], p[1], p[2])));
    for (const auto& t : m.triangles)
        ASSERT_NE(mesh.add_face(cv[t[0]], cv[t[1]], cv[t[2]]), CgalMesh::null_face());
    CgalPaths paths(mesh);
    const CgalMesh::Face_index f(static_cast<CgalMesh::size_type>(face));
    const CgalPaths::Barycentric_coordinates weights = {{0.2, 0.3, 0.5}};
    const Kernel::Point_3 at = paths.point(f, weights);
    paths.add_source_point(f, weights);
    paths.build_sequence_tree();

    vmtest::BuiltSurface<T> b(m);
    Vorn::PointOnSurface<T> source;
    source.setInTriangle(b.t[face], Vorn::SVector<3, T>(T(at.x()), T(at.y()), T(at.z())), false);
    Vorn::ShortestSurfaceDistance<T> search(&b.s);
    double worst = 0;
    unsigned compared = 0;
    for (std::size_t i = 0; i < m.vertices.size(); ++i) {
        if (b.v[i]->second.halfEdge == nullptr)
            continue;
        const double expected = paths.shortest_distance_to_source_points(cv[i]).first;
        Vorn::PointOnSurface<T> target;
        target.setOnVertex(b.v[i]);
        search.distance(source, target);
        ASSERT_TRUE(search.found()) << "vertex " << i;
        const double got = double(search.bestDistance());
        EXPECT_NEAR(got, expected, tolerance * expected) << name << " vertex " << i;
        worst = std::max(worst, std::abs(got - expected) / expected);
        ++compared;
    }
    std::cout << name << ": " << compared << " vertices, largest relative difference " << worst
              << std::endl;
}

class GeodesicOracle : public ::testing::TestWithParam<const char*> {};

TEST_P(GeodesicOracle, EveryVertexMatchesCgalDouble)
{
    VM_REQUIRE_REALDATA();
    compareWithCgal<double>(GetParam(), 7, 1e-9);
}

TEST_P(GeodesicOracle, EveryVertexMatchesCgalFloat)
{
    VM_REQUIRE_REALDATA();
    compareWithCgal<float>(GetParam(), 7, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(RealMeshes, GeodesicOracle,
                         ::testing::Values("trimesh/fuze.obj", "trimesh/ico4uv.obj"),
                         [](const auto& info) {
                             std::string s = info.param;
                             s = s.substr(s.find('/') + 1);
                             return s.substr(0, s.find('.'));
                         });

}  // namespace
