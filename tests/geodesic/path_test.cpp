// Shortest paths read back from a search, the point at a fraction of a path, and geodesic paths
// through several points.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "GeodesicMeshes.h"
#include "geodesic/GeodesicPath.h"
#include "geodesic/ShortestSurfaceDistance.h"
#include "surface/ElementSets.h"

namespace {

using vmtest::BuiltSurface;
using P3 = std::array<double, 3>;

template <class T>
class GeodesicPathTest : public ::testing::Test {};
TYPED_TEST_SUITE(GeodesicPathTest, vmtest::Precisions);

// Adds the straight chord between each pair of consecutive positions, so it matches a path whose
// legs each lie in one triangle. An empty or one-point path gives 0.
template <class T>
double pathLength(const std::vector<Vorn::PointOnSurface<T>>& p)
{
    double sum = 0;
    for (std::size_t i = 0; i + 1 < p.size(); ++i)
        sum += double(Vorn::norm(Vorn::subtract(p[i + 1].position(), p[i].position())));
    return sum;
}

// Compares positions rather than surface representations, so a point on an edge and the same point
// given by triangle weights still come out 0 apart.
template <class T>
double gap(const Vorn::PointOnSurface<T>& a, const Vorn::PointOnSurface<T>& b)
{
    return double(Vorn::norm(Vorn::subtract(a.position(), b.position())));
}

// Consecutive points differ and lie in a common triangle.
template <class T>
void expectWellFormed(const std::vector<Vorn::PointOnSurface<T>>& p)
{
    for (std::size_t i = 0; i + 1 < p.size(); ++i) {
        EXPECT_FALSE(p[i].isSamePoint(p[i + 1])) << "point " << i;
        EXPECT_FALSE(
            Vorn::setIntersection(p[i].touchedTriangles(), p[i + 1].touchedTriangles()).empty())
            << "point " << i;
    }
}

// `mesh` is a plain function pointer that captureless lambdas convert to, so each case builds its
// own fresh mesh inside the loop.
struct PathCase {
    const char* name;
    vmtools::ObjMesh (*mesh)();
    P3 from;
    P3 to;
};

TYPED_TEST(GeodesicPathTest, PathLengthIsTheDistance)
{
    using T = TypeParam;
    const PathCase cases[] = {
        {"cube", [] { return vmtest::unitCube(3); }, {0.2, 0.3, 0}, {0.9, 0.6, 1}},
        {"cube corners", [] { return vmtest::unitCube(2); }, {0, 0, 0}, {1, 1, 1}},
        {"cylinder",
         [] { return vmtest::openCylinder(16, 6, 1.0, 0.4); },
         {1, 0, 0.1},
         {-0.9619397662556434, -0.1913417161825449, 2.0}},
        {"tetrahedron",
         [] { return vmtest::regularTetrahedron(); },
         {0.21213203435596428, 0.1414213562373095, 0},
         {-0.21213203435596428, -0.1414213562373095, 0}},
        {"grid", [] { return vmtest::flatGrid(10, 3, 1.0, 0.05); }, {0.3, 0.01, 0}, {9.6, 0.14, 0}},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new surface and a new search for every case, so no state carries over between cases.
        BuiltSurface<T> b(c.mesh());
        const auto from = vmtest::pointAt(b, c.from);
        const auto to = vmtest::pointAt(b, c.to);
        Vorn::ShortestSurfaceDistance<T> search(&b.s);
        search.distance(from, to);
        ASSERT_TRUE(search.found());
        const auto path = search.path();
        ASSERT_GE(path.size(), 2u);
        // The path runs from the target back to the source. The front must equal `to` exactly,
        // while the back only needs to be the same point as `from`.
        EXPECT_TRUE(path.front() == to);
        EXPECT_TRUE(path.back().isSamePoint(from));
        const double best = double(search.bestDistance());
        // The tolerance is relative to the distance, so long and short cases are held to the same
        // precision.
        EXPECT_NEAR(pathLength(path), best, best * vmtest::exactTolerance<T>());
        expectWellFormed(path);

        // Ten times looser than the length check, because `pointAtFraction` places a point partway
        // along a leg, which adds rounding.
        const double tol = 10 * best * vmtest::exactTolerance<T>();
        EXPECT_NEAR(gap(search.pointAtFraction(T(0)), from), 0, tol);
        EXPECT_NEAR(gap(search.pointAtFraction(T(1)), to), 0, tol);
        // Halfway along the path is half the distance from the source.
        const auto mid = search.pointAtFraction(T(0.5));
        // A second search from the source to the midpoint; for example, a best distance of 2
        // should give 1 here.
        Vorn::ShortestSurfaceDistance<T> half(&b.s);
        half.distance(from, mid);
        ASSERT_TRUE(half.found());
        EXPECT_NEAR(double(half.bestDistance()), best / 2, tol);
    }
}

TYPED_TEST(GeodesicPathTest, SameTriangleGivesTheTwoPoints)
{
    using T = TypeParam;
    BuiltSurface<T> b(vmtest::regularTetrahedron());
    const Vorn::SVector<3, T> w1(T(0.2), T(0.3), T(0.5)), w2(T(0.6), T(0.2), T(0.2));
    Vorn::PointOnSurface<T> from, to;
    // Both points use weights summing to 1 in the same triangle `b.t[0]`, so the shortest path
    // needs no edge crossing.
    from.setInTriangle(b.t[0], w1, true);
    to.setInTriangle(b.t[0], w2, true);
    Vorn::ShortestSurfaceDistance<T> search(&b.s);
    search.distance(from, to);
    const auto path = search.path();
    // Only the two endpoints, target first.
    ASSERT_EQ(path.size(), 2u);
    EXPECT_TRUE(path[0] == to);
    EXPECT_TRUE(path[1] == from);
    // The same search object is reused. From a point to itself the distance is exactly zero and
    // the path is that one point.
    search.distance(from, from);
    EXPECT_EQ(search.bestDistance(), T(0));
    EXPECT_EQ(search.path().size(), 1u);
}

TYPED_TEST(GeodesicPathTest, ShortListsGiveNothingQuietly)
{
    using T = TypeParam;
    BuiltSurface<T> b(vmtest::unitCube(2));
    // Captures stderr so the test also checks that lists of fewer than two points print nothing.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Vorn::geodesicPath<T>(&b.s, {}).empty());
    EXPECT_TRUE(Vorn::geodesicPath<T>(&b.s, {vmtest::pointAt(b, {0.5, 0.5, 0})}).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    const auto p = vmtest::pointAt(b, {0.2, 0.7, 1});
    // Two equal waypoints give one point rather than an empty path.
    const auto same = Vorn::geodesicPath<T>(&b.s, {p, p});
    ASSERT_EQ(same.size(), 1u);
    EXPECT_TRUE(same[0].isSamePoint(p));
}

TYPED_TEST(GeodesicPathTest, CollinearWaypointsGiveOneStraightPath)
{
    using T = TypeParam;
    // Here `m` lies on the line from `a` to `c`: from `a` it is offset by (4.0, 0.8) and `c` by
    // (9.0, 1.8), both with slope 0.2. The joined path should therefore be one straight segment.
    BuiltSurface<T> b(vmtest::flatGrid(10, 4, 1.0, 0.5));
    const auto a = vmtest::pointAt(b, {0.3, 0.2, 0});
    const auto m = vmtest::pointAt(b, {4.3, 1.0, 0});
    const auto c = vmtest::pointAt(b, {9.3, 2.0, 0});
    const auto through = Vorn::geodesicPath<T>(&b.s, {a, m, c});
    ASSERT_GE(through.size(), 3u);
    EXPECT_TRUE(through.front().isSamePoint(a));
    EXPECT_TRUE(through.back().isSamePoint(c));
    // The shared waypoint between the two legs must appear exactly once in the joined path.
    int middles = 0;
    for (const auto& p : through)
        middles += p.isSamePoint(m) ? 1 : 0;
    EXPECT_EQ(middles, 1);
    expectWellFormed(through);
    const double straight = std::hypot(9.0, 1.8);
    EXPECT_NEAR(pathLength(through), straight, straight * vmtest::exactTolerance<T>());
    // Every point lies on the straight segment from a to c.
    for (const auto& p : through) {
        const auto q = p.position();
        // This is the 2D cross product of (q − a) with the direction (9, 1.8), which is zero only
        // on the line through `a` and `c`.
        EXPECT_NEAR((double(q[0]) - 0.3) * 1.8 - (double(q[1]) - 0.2) * 9.0, 0,
                    10 * vmtest::exactTolerance<T>());
    }
}

TYPED_TEST(GeodesicPathTest, FailingLegEmptiesTheResult)
{
    using T = TypeParam;
    // The two triangles share no vertex, so nothing connects the first to the second.
    vmtools::ObjMesh two;
    two.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}};
    two.triangles = {{0, 1, 2}, {3, 4, 5}};
    BuiltSurface<T> b(two);
    const auto p = vmtest::pointAt(b, {0.25, 0.25, 0});
    const auto q = vmtest::pointAt(b, {0.5, 0.25, 0});
    const auto far = vmtest::pointAt(b, {5.5, 0.25, 0});
    testing::internal::CaptureStderr();
    // The leg from p to q succeeds but the leg from q to far cannot, and one failed leg empties
    // the whole result.
    EXPECT_TRUE(Vorn::geodesicPath<T>(&b.s, {p, q, far}).empty());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ShortestSurfaceDistance: no path from  (0.5,0.25,0) to (5.5,0.25,0)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(" Could not create total path\n"), std::string::npos) << err;

    // A leg from a point without a triangle part fails the same way, with only the second
    // message.
    testing::internal::CaptureStderr();
    // A default-constructed point as the first waypoint. The search for that leg prints nothing of
    // its own.
    EXPECT_TRUE(Vorn::geodesicPath<T>(&b.s, {Vorn::PointOnSurface<T>(), p}).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), " Could not create total path\n");
}

TYPED_TEST(GeodesicPathTest, UnreachedTargetGivesAnEmptyPath)
{
    using T = TypeParam;
    // The grid is 30 cells long, but the search below stops once it reaches a target one cell from
    // the source.
    BuiltSurface<T> b(vmtest::flatGrid(30, 2, 1.0, 1.0));
    const auto from = vmtest::pointAt(b, {0.5, 0.5, 0});
    Vorn::ShortestSurfaceDistance<T> search(&b.s);
    search.distance(from, vmtest::pointAt(b, {1.5, 0.5, 0}));
    // This search reaches its own target, so any emptiness below comes only from the far point
    // having no records.
    ASSERT_TRUE(search.found());
    // Far beyond where the search stopped: no records there, so no walk.
    EXPECT_TRUE(search.path(vmtest::pointAt(b, {29.5, 1.5, 0})).empty());
}

}  // namespace
