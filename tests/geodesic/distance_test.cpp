// Shortest surface distances on surfaces whose answer is known in closed form, the reuse of a
// search for further targets, and the failures.

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "GeodesicMeshes.h"
#include "geodesic/ShortestSurfaceDistance.h"
#include "surface/DenseIndex.h"

namespace {

using vmtest::BuiltSurface;
using P3 = std::array<double, 3>;

template <class T>
class GeodesicDistanceTest : public ::testing::Test {};
TYPED_TEST_SUITE(GeodesicDistanceTest, vmtest::Precisions);

// One analytic case: a mesh, two points on it (by position, or by vertex index when the
// position is empty), and the exact distance.
struct AnalyticCase {
    std::string name;
    std::function<vmtools::ObjMesh()> mesh;
    P3 from;
    P3 to;
    int fromVertex = -1;
    int toVertex = -1;
    double expected = 0;
};

P3 lerp(const P3& a, const P3& b, double t)
{
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

const std::vector<AnalyticCase>& analyticCases()
{
    static const std::vector<AnalyticCase> cases = [] {
        std::vector<AnalyticCase> c;
        auto skinny = [] { return vmtest::tilted(vmtest::flatGrid(40, 3, 1.0, 0.05)); };
        c.push_back({"skinny grid, along", skinny, vmtest::tilt({0.3, 0.02, 0}),
                     vmtest::tilt({38.7, 0.13, 0}), -1, -1, std::hypot(38.4, 0.11)});
        c.push_back({"skinny grid, corner to corner",
                     skinny,
                     {},
                     {},
                     0,
                     40 * 3 + 43,
                     std::hypot(40.0, 0.15)});
        c.push_back({"square grid, diagonal",
                     [] { return vmtest::tilted(vmtest::flatGrid(12, 12, 0.5, 0.5)); },
                     vmtest::tilt({0.1, 0.2, 0}), vmtest::tilt({5.9, 5.3, 0}), -1, -1,
                     std::hypot(5.8, 5.1)});
        const double chord = 2 * std::sin(M_PI / 16);
        auto cylinder = [] { return vmtest::openCylinder(16, 6, 1.0, 0.4); };
        c.push_back({"cylinder, vertex to vertex",
                     cylinder,
                     {},
                     {},
                     0,
                     6 * 16 + 5,
                     std::hypot(5 * chord, 2.4)});
        c.push_back({"cylinder, across the seam",
                     cylinder,
                     {},
                     {},
                     1 * 16 + 2,
                     5 * 16 + 13,
                     std::hypot(5 * chord, 1.6)});
        auto ring = [](double i, double z) {
            const int a = int(std::floor(i));
            const double f = i - a;
            const P3 p = {std::cos(2 * M_PI * a / 16), std::sin(2 * M_PI * a / 16), z};
            const P3 q = {std::cos(2 * M_PI * (a + 1) / 16), std::sin(2 * M_PI * (a + 1) / 16), z};
            return lerp(p, q, f);
        };
        c.push_back({"cylinder, inner points", cylinder, ring(3.25, 0.5), ring(12.6, 2.1), -1, -1,
                     std::hypot(6.65 * chord, 1.6)});
        auto cube = [] { return vmtest::unitCube(2); };
        c.push_back({"cube, opposite corners", cube, {0, 0, 0}, {1, 1, 1}, -1, -1, std::sqrt(5.0)});
        c.push_back({"cube, opposite faces over a side",
                     cube,
                     {0.2, 0.3, 0},
                     {0.1, 0.6, 1},
                     -1,
                     -1,
                     std::sqrt(1.3 * 1.3 + 0.3 * 0.3)});
        auto tetra = [] { return vmtest::regularTetrahedron(); };
        const auto t = vmtest::regularTetrahedron().vertices;
        c.push_back({"tetrahedron, vertex to vertex", tetra, {}, {}, 0, 3, 1.0});
        c.push_back({"tetrahedron, opposite edge midpoints", tetra, lerp(t[0], t[1], 0.5),
                     lerp(t[2], t[3], 0.5), -1, -1, 1.0});
        auto centroid = [&](int a, int b, int d) {
            return P3{(t[a][0] + t[b][0] + t[d][0]) / 3, (t[a][1] + t[b][1] + t[d][1]) / 3,
                      (t[a][2] + t[b][2] + t[d][2]) / 3};
        };
        c.push_back({"tetrahedron, face centroids", tetra, centroid(0, 1, 2), centroid(1, 3, 2), -1,
                     -1, std::sqrt(3.0) / 3});
        c.push_back({"one triangle", tetra, centroid(0, 1, 2), lerp(t[0], t[1], 0.3), -1, -1, 0});
        return c;
    }();
    return cases;
}

template <class T>
Vorn::PointOnSurface<T> casePoint(const BuiltSurface<T>& b, const P3& at, int vertex)
{
    return vertex >= 0 ? vmtest::vertexPoint(b, unsigned(vertex)) : vmtest::pointAt(b, at);
}

TYPED_TEST(GeodesicDistanceTest, AnalyticCases)
{
    using T = TypeParam;
    for (const AnalyticCase& c : analyticCases()) {
        SCOPED_TRACE(c.name);
        BuiltSurface<T> b(c.mesh());
        const auto from = casePoint(b, c.from, c.fromVertex);
        const auto to = casePoint(b, c.to, c.toVertex);
        double expected = c.expected;
        if (expected == 0) {
            const auto d = Vorn::subtract(to.position(), from.position());
            expected = double(Vorn::norm(d));
        }
        Vorn::ShortestSurfaceDistance<T> search(&b.s);
        search.distance(from, to);
        ASSERT_TRUE(search.found());
        EXPECT_NEAR(double(search.bestDistance()), expected,
                    expected * vmtest::exactTolerance<T>());
        // The other way round gives the same length.
        Vorn::ShortestSurfaceDistance<T> back(&b.s);
        back.distance(to, from);
        EXPECT_NEAR(double(back.bestDistance()), expected, expected * vmtest::exactTolerance<T>());
    }
}

TYPED_TEST(GeodesicDistanceTest, SameSourceReusesItsRecords)
{
    using T = TypeParam;
    BuiltSurface<T> b(vmtest::unitCube(3));
    const auto from = vmtest::pointAt(b, {0.2, 0.7, 0});
    const P3 targets[] = {{0.5, 0.5, 1}, {1, 0.3, 0.4}, {0.9, 0.1, 0}, {0.5, 0.5, 1}};
    Vorn::ShortestSurfaceDistance<T> reused(&b.s);
    for (const P3& at : targets) {
        const auto to = vmtest::pointAt(b, at);
        reused.distance(from, to);
        Vorn::ShortestSurfaceDistance<T> fresh(&b.s);
        fresh.distance(from, to);
        ASSERT_TRUE(reused.found());
        ASSERT_TRUE(fresh.found());
        EXPECT_NEAR(double(reused.bestDistance()), double(fresh.bestDistance()),
                    double(fresh.bestDistance()) * vmtest::exactTolerance<T>());
        // Repeating the query changes nothing, path included.
        const T before = reused.bestDistance();
        const auto path = reused.path();
        reused.distance(from, to);
        EXPECT_EQ(reused.bestDistance(), before);
        EXPECT_EQ(reused.path().size(), path.size());
    }
}

TYPED_TEST(GeodesicDistanceTest, BoundaryEdgesAreNotCrossed)
{
    using T = TypeParam;
    // An 8 x 4 grid of unit cells with the cells of column 3, rows 0 to 2 cut out: the path
    // from one side of the cut to the other goes round its top.
    vmtools::ObjMesh m = vmtest::flatGrid(8, 4, 1.0, 1.0);
    std::vector<std::array<unsigned, 3>> kept;
    for (std::size_t i = 0; i < m.triangles.size(); ++i) {
        const std::size_t cell = i / 2;
        if (!(cell % 8 == 3 && cell / 8 < 3))
            kept.push_back(m.triangles[i]);
    }
    m.triangles = kept;
    BuiltSurface<T> b(m);
    Vorn::ShortestSurfaceDistance<T> search(&b.s);
    search.distance(vmtest::pointAt(b, {2.5, 0.5, 0}), vmtest::pointAt(b, {4.5, 0.5, 0}));
    ASSERT_TRUE(search.found());
    const double expected = 2 * std::hypot(0.5, 2.5) + 1;
    EXPECT_NEAR(double(search.bestDistance()), expected, expected * vmtest::exactTolerance<T>());
}

TYPED_TEST(GeodesicDistanceTest, CorridorBetterInsideItsMouthIsKept)
{
    using T = TypeParam;
    // On this bumpy grid two corridors reach one edge on the way to the target: one is longer
    // at both ends of the edge but shorter in between, where the shortest path crosses. Dropping
    // it for its ends made the distance 6.0380884672, 0.075 % too long; CGAL's
    // Surface_mesh_shortest_path gives 6.0335373678351454.
    BuiltSurface<T> b(vmtest::bumpyGrid(5, 366));
    const auto from =
        vmtest::pointAt(b, {4.5742408659508786, 0.16097209032704091, 0.73177800247512015});
    const auto to =
        vmtest::pointAt(b, {0.81470399006495309, 3.1518113713888711, 0.43508688539718204});
    const double expected = 6.0335373678351454;
    const double tol = std::max(1e-9, vmtest::exactTolerance<T>()) * expected;
    Vorn::ShortestSurfaceDistance<T> search(&b.s);
    search.distance(from, to);
    ASSERT_TRUE(search.found());
    EXPECT_NEAR(double(search.bestDistance()), expected, tol);
    // The same target reached while continuing from the source.
    Vorn::ShortestSurfaceDistance<T> continued(&b.s);
    for (unsigned i = 0; i < b.v.size(); ++i)
        continued.distance(from, vmtest::vertexPoint(b, i));
    continued.distance(from, to);
    EXPECT_NEAR(double(continued.bestDistance()), expected, tol);
}

TYPED_TEST(GeodesicDistanceTest, MovedSearchOutlivesTheOriginal)
{
    using T = TypeParam;
    using Search = Vorn::ShortestSurfaceDistance<T>;
    // Records, heap and corridors point at one another and at the source point: a copy would
    // point into the original, so there is none; a move must take everything along.
    static_assert(!std::is_copy_constructible_v<Search> && !std::is_copy_assignable_v<Search>);
    BuiltSurface<T> b(vmtest::unitCube(4));
    const auto from = vmtest::pointAt(b, {0.2, 0.7, 0});
    const auto first = vmtest::pointAt(b, {0.5, 0.6, 1});
    const auto other = vmtest::pointAt(b, {1, 0.3, 0.4});
    // Targets of the moved search after the original took another source and went.
    const std::vector<Vorn::PointOnSurface<T>> later = {vmtest::pointAt(b, {0.9, 0.1, 0}),
                                                        vmtest::pointAt(b, {0.3, 1, 0.6}), first};
    auto expectLike = [&](Search& moved, const char* how) {
        SCOPED_TRACE(how);
        for (const auto& to : later) {
            moved.distance(from, to);
            Search fresh(&b.s);
            fresh.distance(from, to);
            ASSERT_TRUE(moved.found());
            ASSERT_TRUE(fresh.found());
            EXPECT_NEAR(double(moved.bestDistance()), double(fresh.bestDistance()),
                        double(fresh.bestDistance()) * vmtest::exactTolerance<T>());
            const auto a = moved.path();
            const auto f = fresh.path();
            ASSERT_EQ(a.size(), f.size());
            EXPECT_TRUE(a.back().isSamePoint(from));
        }
    };
    auto searched = [&] {
        auto original = std::make_unique<Search>(&b.s);
        original->distance(from, first);
        EXPECT_TRUE(original->found());
        return original;
    };
    {
        auto original = searched();
        Search moved(std::move(*original));
        // The original is left empty and usable: it takes another source, then goes.
        EXPECT_FALSE(original->found());
        original->distance(other, first);
        EXPECT_TRUE(original->found());
        original.reset();
        expectLike(moved, "move-constructed");
    }
    {
        auto original = searched();
        Search assigned(&b.s);
        assigned.distance(other, first);  // records of its own, which the assignment drops
        assigned = std::move(*original);
        original->distance(other, first);
        original.reset();
        expectLike(assigned, "move-assigned");
    }
}

TYPED_TEST(GeodesicDistanceTest, EarlierStateOfTheSurfaceIsNotUsed)
{
    using T = TypeParam;
    using Search = Vorn::ShortestSurfaceDistance<T>;
    // The grid's lower half first, then its upper half: a view made or ids counted in between
    // know none of the upper triangles, where both queries start and end.
    const vmtools::ObjMesh m = vmtest::flatGrid(6, 4, 1.0, 1.0);
    BuiltSurface<T> b;
    b.add(m, 0, m.triangles.size() / 2);
    const auto early = std::make_shared<const Vorn::DenseIndex<T>>(b.s);
    Search searched(&b.s);
    searched.distance(vmtest::pointAt(b, {0.5, 0.5, 0}), vmtest::pointAt(b, {5.5, 1.5, 0}));
    ASSERT_TRUE(searched.found());
    b.add(m, m.triangles.size() / 2, m.triangles.size());

    const auto from = vmtest::pointAt(b, {0.25, 3.5, 0});
    const auto to = vmtest::pointAt(b, {5.5, 3.25, 0});
    const double expected = std::hypot(5.25, 0.25);
    struct Case {
        const char* name;
        Search* search;
    };
    Search handedEarly(&b.s, early);
    const Case cases[] = {{"handed a view of the earlier surface", &handedEarly},
                          {"searched on the earlier surface", &searched}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.search->distance(from, to);
        EXPECT_TRUE(c.search->found());
        if (!c.search->found())
            continue;
        EXPECT_NEAR(double(c.search->bestDistance()), expected,
                    expected * vmtest::exactTolerance<T>());
        EXPECT_TRUE(c.search->path().back().isSamePoint(from));
    }
}

TYPED_TEST(GeodesicDistanceTest, SparseIdsGiveWhatDenseIdsGive)
{
    using T = TypeParam;
    using Search = Vorn::ShortestSurfaceDistance<T>;
    // The same bumpy grid twice: with the ids as built, and with triangle ids 7919 apart, too
    // sparse to index anything by. Records are found by id on the first, by a view's numbering
    // on the second, and by a handed view's on both; every answer must agree to the bit.
    const vmtools::ObjMesh m = vmtest::bumpyGrid(6, 91);
    const BuiltSurface<T> dense(m);
    Vorn::Surface<T> sparse;
    std::vector<typename Vorn::Surface<T>::VertexIter> v;
    for (const auto& p : m.vertices)
        v.push_back(sparse.addVertex(Vorn::Vertex<T>(T(p[0]), T(p[1]), T(p[2]))));
    std::vector<typename Vorn::Surface<T>::TriangleIter> t;
    for (std::size_t i = 0; i < m.triangles.size(); ++i) {
        const auto& f = m.triangles[i];
        t.push_back(sparse.addTriangle(v[f[0]], v[f[1]], v[f[2]], unsigned(7919 * i + 3)));
        ASSERT_NE(t.back(), sparse.trisEnd());
    }
    auto on = [](const auto& triangles, std::size_t face) {
        Vorn::PointOnSurface<T> p;
        p.setInTriangle(triangles[face], Vorn::SVector<3, T>(T(0.2), T(0.3), T(0.5)), true);
        return p;
    };
    const std::pair<std::size_t, std::size_t> pairs[] = {{0, 71}, {40, 3}, {12, 60}, {5, 5}};
    const auto denseView = std::make_shared<const Vorn::DenseIndex<T>>(dense.s);
    const auto sparseView = std::make_shared<const Vorn::DenseIndex<T>>(sparse);
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE("faces " + std::to_string(a) + " to " + std::to_string(b));
        Search byId(&dense.s), byOwnView(&sparse), byDenseView(&dense.s, denseView),
            bySparseView(&sparse, sparseView);
        byId.distance(on(dense.t, a), on(dense.t, b));
        ASSERT_TRUE(byId.found());
        const auto expected = byId.path();
        for (Search* s : {&byOwnView, &byDenseView, &bySparseView}) {
            const bool onSparse = s->surface() == &sparse;
            s->distance(on(onSparse ? t : dense.t, a), on(onSparse ? t : dense.t, b));
            ASSERT_TRUE(s->found());
            EXPECT_EQ(s->bestDistance(), byId.bestDistance());
            const auto path = s->path();
            ASSERT_EQ(path.size(), expected.size());
            for (std::size_t i = 0; i < path.size(); ++i)
                EXPECT_EQ(path[i].position(), expected[i].position()) << "point " << i;
        }
    }
}

TYPED_TEST(GeodesicDistanceTest, TargetOnAnotherComponentHasNoPath)
{
    using T = TypeParam;
    vmtools::ObjMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}};
    m.triangles = {{0, 1, 2}, {3, 4, 5}};
    BuiltSurface<T> b(m);
    const auto from = vmtest::pointAt(b, {0.25, 0.25, 0});
    const auto to = vmtest::pointAt(b, {5.5, 0.25, 0});
    Vorn::ShortestSurfaceDistance<T> search(&b.s);
    testing::internal::CaptureStderr();
    search.distance(from, to);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(search.found());
    EXPECT_EQ(search.bestDistance(), std::numeric_limits<T>::max());
    EXPECT_EQ(err, "ShortestSurfaceDistance: no path from  (0.25,0.25,0) to (5.5,0.25,0)\n");

    // A point without a triangle part ends the query without a message.
    testing::internal::CaptureStderr();
    search.distance(from, Vorn::PointOnSurface<T>());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(search.found());
}

}  // namespace
