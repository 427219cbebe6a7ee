// Queries of an area on a planar grid: classification of base points on vertices, edges and in
// triangles, fragment points, cut-out surfaces, barycentric weights and the plain accessors.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GridAreaFixture.h"
#include "area/AreaOnSurface.h"

namespace {

using vmtest::GridArea;
using vmtools::GridPoint;
using Vorn::AreaOnSurface;
using Vorn::LoopsOnSurface;
using Vorn::PointOnSurface;
using Vorn::Surface;
using Vorn::TriangleSet;

template <class T>
class AreaQueries : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(AreaQueries, Precisions);

// A quadrilateral with one corner on grid vertex (4, 4) and a hole inside the lower triangle of
// cell (2, 2).
const std::vector<GridPoint> kOuter = {{1.3, 0.6}, {4.6, 1.2}, {4, 4}, {1.4, 4.3}};
const std::vector<GridPoint> kHole = {{2.5, 2.2}, {2.9, 2.4}, {2.8, 2.7}};

template <class T>
struct HoledArea {
    GridArea<T> g{6, {{kOuter, 1}, {kHole, -1}}};
    AreaOnSurface<T> area{
        g.base, g.loops, typename LoopsOnSurface<T>::LoopSet(g.bounding.begin(), g.bounding.end())};

    PointOnSurface<T> at(const GridPoint& p) const
    {
        return vmtools::GridDrawer<T>(g.base, g.n).locate(p);
    }
    typename Surface<T>::VertexIter vertex(unsigned i, unsigned j) const
    {
        return g.base.findVertex(j * (g.n + 1) + i);
    }
    PointOnSurface<T> onEdge(unsigned i0, unsigned j0, unsigned i1, unsigned j1, T t) const
    {
        PointOnSurface<T> p;
        p.setOnEdge(g.base.findHalfEdge(vertex(i0, j0), vertex(i1, j1)), t);
        return p;
    }
};

double shoelace(const std::vector<GridPoint>& poly)
{
    double a = 0;
    for (std::size_t k = 0; k < poly.size(); ++k) {
        const GridPoint& p = poly[k];
        const GridPoint& q = poly[(k + 1) % poly.size()];
        a += p[0] * q[1] - p[1] * q[0];
    }
    return a / 2;
}

TYPED_TEST(AreaQueries, ClassifyTable)
{
    using T = TypeParam;
    HoledArea<T> h;
    const auto& a = h.area;
    ASSERT_EQ(a.boundingLoops().size(), 2u);
    ASSERT_TRUE(a.hasCutTriangles());
    // The grid line x = 2 is crossed by the lower side at y = 0.6 + 0.6 * 0.7 / 3.3.
    // Under an id far above the loops' ids.
    auto isolated = h.g.base.addVertex(Vorn::Vertex<T>(T(9), T(9), T(0)), 100000);
    PointOnSurface<T> lone;
    lone.setOnVertex(isolated);
    struct Case {
        const char* name;
        PointOnSurface<T> p;
        int expected;
    };
    const std::vector<Case> cases = {
        {"loop corner on a grid vertex", h.at({4, 4}), 1},
        {"grid vertex inside", h.at({3, 3}), 0},
        {"corner of a piece", h.at({2, 1}), 0},
        {"grid vertex outside", h.at({5, 5}), 2},
        {"isolated vertex", lone, 2},
        {"whole base edge in a cut region", h.onEdge(2, 1, 3, 1, T(0.5)), 0},
        {"split edge, inside piece", h.onEdge(2, 0, 2, 1, T(0.9)), 0},
        {"split edge, uncovered part", h.onEdge(2, 0, 2, 1, T(0.3)), 2},
        {"split edge, other half-edge", h.onEdge(2, 1, 2, 0, T(0.1)), 0},
        {"edge of a cut triangle", h.onEdge(3, 3, 3, 2, T(0.5)), 0},
        {"interior edge", h.onEdge(3, 3, 4, 3, T(0.5)), 0},
        {"interior edge, twin", h.onEdge(4, 3, 3, 3, T(0.5)), 0},
        {"edge outside", h.onEdge(5, 5, 6, 5, T(0.5)), 2},
        {"interior triangle", h.at({3.3, 3.1}), 0},
        {"triangle outside", h.at({5.5, 5.2}), 2},
        {"cut triangle, inside the pieces", h.at({3.2, 0.98}), 0},
        {"cut triangle, outside the pieces", h.at({3.2, 0.9}), 2},
        {"cut triangle, in the hole", h.at({2.733, 2.433}), 2},
        {"cut triangle, beside the hole", h.at({2.3, 2.1}), 0},
        {"loop vertex inside a triangle", h.at({1.3, 0.6}), 1},
        {"hole corner", h.at({2.9, 2.4}), 1},
        {"unset point", PointOnSurface<T>(), 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(a.classify(c.p), c.expected) << c.name;
        EXPECT_EQ(a.isInside(c.p), c.expected == 0) << c.name;
        EXPECT_EQ(a.isOnBoundary(c.p), c.expected == 1) << c.name;
        EXPECT_EQ(a.isOutside(c.p), c.expected == 2) << c.name;
    }
}

// A corner on the grid line y = 1 whose sides leave the line on both sides puts both parts of the
// split edge in the area: points on either piece are inside, the shared end (the corner, a loop
// vertex) is on the border.
TYPED_TEST(AreaQueries, SharedEndOfTwoPieces)
{
    using T = TypeParam;
    GridArea<T> g(4, {{{{1.5, 0.3}, {3.5, 0.3}, {3.5, 1.6}, {2.5, 1.0}, {1.5, 1.6}}, 1}});
    const AreaOnSurface<T> a(
        g.base, g.loops, typename LoopsOnSurface<T>::LoopSet(g.bounding.begin(), g.bounding.end()));
    const auto e = g.base.findHalfEdge(g.base.findVertex(7), g.base.findVertex(8));
    ASSERT_NE(e, nullptr);
    const auto pieces = a.baseEdgeToFragments().equal_range(e->edge);
    ASSERT_EQ(std::distance(pieces.first, pieces.second), 2);
    for (auto it = pieces.first; it != pieces.second; ++it)
        EXPECT_EQ(a.loops().findEdge(it->second->first), a.loops().edgesEnd());
    PointOnSurface<T> p;
    p.setOnEdge(e, T(0.5));
    EXPECT_EQ(a.classify(p), 1);
    p.setOnEdge(e->twin, T(0.5));
    EXPECT_EQ(a.classify(p), 1);
    p.setOnEdge(e, T(0.25));
    EXPECT_EQ(a.classify(p), 0);
    p.setOnEdge(e, T(0.75));
    EXPECT_EQ(a.classify(p), 0);
}

TYPED_TEST(AreaQueries, FragmentPoints)
{
    using T = TypeParam;
    HoledArea<T> h;
    const auto& a = h.area;
    const auto& pieces = a.fragmentSurface();
    const double tol = std::is_same_v<T, float> ? 1e-5 : 1e-12;
    auto samePlace = [tol](const PointOnSurface<T>& p, const PointOnSurface<T>& q) {
        const auto x = p.position();
        const auto y = q.position();
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(double(x[k]), double(y[k]), tol);
    };
    // Inside the pieces of a cut triangle: a point in a fragment triangle at the same place.
    const auto in = h.at({3.2, 0.98});
    auto q = a.fragmentPointFor(in);
    ASSERT_TRUE(q.inTriangle);
    EXPECT_NE(pieces.findTriangle(q.triangle->first), pieces.trisEnd());
    samePlace(in, q);
    // A loop vertex: the fragment vertex of its id.
    const auto corner = h.at({1.3, 0.6});
    q = a.fragmentPointFor(corner);
    ASSERT_TRUE(q.onVertex);
    EXPECT_EQ(&q.vertex->second, &pieces.findVertex(q.vertex->first)->second);
    samePlace(corner, q);
    // A base vertex among the pieces.
    q = a.fragmentPointFor(h.at({2, 1}));
    ASSERT_TRUE(q.onVertex);
    EXPECT_EQ(q.vertex->first, h.vertex(2, 1)->first);
    // A split edge: a point on the piece.
    const auto split = h.onEdge(2, 0, 2, 1, T(0.9));
    q = a.fragmentPointFor(split);
    ASSERT_TRUE(q.onEdge);
    samePlace(split, q);
    // Places the pieces do not cover give unset points.
    for (const auto& p :
         {h.at({5.5, 5.2}), h.at({0, 0}), h.onEdge(5, 5, 6, 5, T(0.5)), h.at({3.3, 3.1})}) {
        q = a.fragmentPointFor(p);
        EXPECT_FALSE(q.inTriangle || q.onEdge || q.onVertex);
    }
}

TYPED_TEST(AreaQueries, ExtractSurface)
{
    using T = TypeParam;
    HoledArea<T> h;
    const auto& a = h.area;
    const Surface<T> cut = a.extractSurface(false);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Surface<T>(cut).checkConsistency(true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(cut.numTriangles(), a.interior().size() + a.fragmentSurface().numTriangles());
    double sum = 0;
    for (auto t = cut.trisBegin(); t != cut.trisEnd(); ++t)
        sum += double(t->second.area());
    const double expected = shoelace(kOuter) - shoelace(kHole);
    const double tol = std::is_same_v<T, float> ? 1e-4 : 1e-9;
    EXPECT_NEAR(sum, double(a.area()), tol * expected);
    EXPECT_NEAR(double(a.area()), expected, tol * expected);
    // Outer border and hole.
    EXPECT_EQ(cut.numBoundaries(), 2u);
    EXPECT_EQ(cut.numNormals() > 0, true);

    // Without atlases on the base, asking for them changes nothing.
    const Surface<T> textured = a.extractSurface(true);
    EXPECT_EQ(textured.numTriangles(), cut.numTriangles());
    EXPECT_EQ(textured.numAtlases(), 0u);
}

TYPED_TEST(AreaQueries, Accessors)
{
    using T = TypeParam;
    HoledArea<T> h;
    auto& a = h.area;
    EXPECT_EQ(a.base(), &h.g.base);
    EXPECT_TRUE(a.isBaseMappingCurrent());
    EXPECT_FALSE(a.hasLoopsInsideInterior());
    const TriangleSet<T> cut = a.cutTriangles();
    EXPECT_FALSE(cut.empty());
    for (const auto& t : cut) {
        EXPECT_EQ(a.interior().count(t), 0u);
        EXPECT_GE(a.baseTriangleToFragments().count(t), 1u);
    }
    for (const auto& [b, f] : a.baseEdgeToFragments())
        EXPECT_EQ(h.g.base.findEdge(f->first), h.g.base.edgesEnd());
    EXPECT_TRUE(a.hasLoopEdgeFor(a.fragmentSurface().findEdge(a.loops().edgesBegin()->first)));
    EXPECT_FALSE(a.hasLoopEdgeFor(h.g.base.findEdge(0)));
    // A cut triangle taken into the interior puts a loop vertex inside it.
    a.editInterior().insert(h.at({1.3, 0.6}).triangle);
    EXPECT_TRUE(a.hasLoopsInsideInterior());

    // An island inside one base triangle: a bounding loop, no interior, not empty.
    const AreaOnSurface<T> island(h.g.base, vmtools::GridDrawer<T>(h.g.base, h.g.n).outline(kHole));
    EXPECT_TRUE(island.interior().empty());
    EXPECT_EQ(island.boundingLoops().size(), 1u);
    EXPECT_FALSE(island.isEmpty());
    EXPECT_EQ(island.cutTriangles().size(), 1u);
    const double tol = std::is_same_v<T, float> ? 1e-4 : 1e-9;
    EXPECT_NEAR(double(island.area()), shoelace(kHole), tol);
}

// Weights of points in the triangles they touch put the point back at its own position.
TYPED_TEST(AreaQueries, BarycentricIn)
{
    using T = TypeParam;
    HoledArea<T> h;
    auto rebuilt = [](const PointOnSurface<T>& p, typename Surface<T>::TriangleIter t) {
        const auto w = Vorn::barycentricIn(p, t);
        Vorn::Vec3<T> x(T(0), T(0), T(0));
        for (unsigned i = 0; i < 3; ++i)
            x = Vorn::add(x, Vorn::scale(Vorn::vertexPosition<T>(t->second.vertex(i)), w[i]));
        return x;
    };
    const double tol = std::is_same_v<T, float> ? 1e-6 : 1e-14;
    for (const auto& p :
         {h.at({2, 2}), h.at({3.25, 3.0}), h.onEdge(3, 3, 3, 2, T(0.25)),
          h.onEdge(3, 2, 3, 3, T(0.25)), h.onEdge(1, 1, 2, 2, T(0.7)), h.at({3.3, 3.1})}) {
        for (const auto& t : p.touchedTriangles()) {
            const auto x = rebuilt(p, t);
            const auto y = p.position();
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(double(x[k]), double(y[k]), tol);
        }
    }
    // A vertex that is no corner of the triangle.
    const auto far = h.at({0, 0});
    const auto w = Vorn::barycentricIn(far, *h.at({3.3, 3.1}).touchedTriangles().begin());
    EXPECT_EQ(w[0] + w[1] + w[2], T(0));
}

}  // namespace
