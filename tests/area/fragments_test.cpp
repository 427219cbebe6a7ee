// Surface fragments on a planar grid: polygons drawn as loops cut the grid's triangles; the
// pieces inside must be filled consistently, facing +z, and each cut triangle's filled area must
// equal the area of the triangle clipped to the polygon, as CGAL's Boolean set operations give it
// (a test-only oracle). Also many loops inside one triangle: holes in rows and at random, islands.

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExactPolygons.h"
#include "GridAreaFixture.h"
#include "area/fragments/EarClip.h"
#include "area/fragments/SurfaceFragments.h"
#include "loops/LoopCleanup.h"

namespace {

using vmtest::Curve;
using vmtest::GridArea;
using vmtools::GridPoint;
using Vorn::LoopsOnSurface;
using Vorn::Surface;
using Vorn::SurfaceFragments;

// The area of a polygon clipped to a triangle, exactly, then rounded.
using vmtest::clippedArea;

// Area inside the curves (inside sides minus outside sides) clipped to one triangle.
double areaIn(const std::vector<Curve>& curves, const std::vector<GridPoint>& tri)
{
    double a = 0;
    for (const Curve& c : curves)
        a += c.side * clippedArea(c.corners, tri);
    return a;
}

template <class T>
void checkFragments(const std::vector<Curve>& curves, unsigned n = 6)
{
    GridArea<T> g(n, curves);
    ASSERT_FALSE(g.bounding.empty());
    testing::internal::CaptureStderr();
    std::string failure;
    std::unique_ptr<SurfaceFragments<T>> made;
    try {
        made = std::make_unique<SurfaceFragments<T>>(&g.base, &g.loops, g.bounding);
    } catch (const std::logic_error& e) {
        failure = e.what();
    }
    // Nothing on the console but the note that an ear's corner was met again (as the ends of a
    // hole's bridge are).
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(said.empty() || said == std::string(Vorn::kEarVertexAgain) + "\n") << said;
    ASSERT_TRUE(made) << failure;
    const SurfaceFragments<T>& frag = *made;
    const Surface<T>& f = frag.surface();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(frag.checkLoopsConsistency());
    EXPECT_TRUE(Surface<T>(f).checkConsistency(true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Only loop edges may lack triangles.
    for (auto e = f.edgesBegin(); e != f.edgesEnd(); ++e) {
        if (e->second.halfEdges[0].isBoundary && e->second.halfEdges[1].isBoundary) {
            EXPECT_NE(g.loops.findEdge(e->first), g.loops.edgesEnd()) << "bare edge " << e->first;
        }
    }
    // Cut triangles: those touched by loop points off the base vertices.
    Vorn::TriangleSet<T> cut;
    for (auto v = g.loops.verticesBegin(); v != g.loops.verticesEnd(); ++v)
        if (!v->second.point.onVertex) {
            const auto t = v->second.point.touchedTriangles();
            cut.insert(t.begin(), t.end());
        }
    std::map<unsigned, double> filled;
    for (auto t = f.trisBegin(); t != f.trisEnd(); ++t) {
        EXPECT_GT(double(t->second.normal()[2]), 0.0);
        const auto b = frag.baseTriangle(t);
        ASSERT_NE(b, g.base.trisEnd());
        EXPECT_EQ(cut.count(b), 1u) << "fragment over an uncut triangle " << b->first;
        filled[b->first] += double(t->second.area());
    }
    const double tol = std::is_same_v<T, float> ? 1e-5 : 1e-12;
    for (const auto& t : cut) {
        std::vector<GridPoint> tri;
        for (unsigned c = 0; c < 3; ++c) {
            const auto& v = t->second.vertex(c)->second;
            tri.push_back({double(v.x), double(v.y)});
        }
        const double expected = areaIn(curves, tri);
        EXPECT_NEAR(filled[t->first], expected, tol * 0.5) << "base triangle " << t->first;
    }
}

template <class T>
class Fragments : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(Fragments, Precisions);

TYPED_TEST(Fragments, PolygonAcrossManyTriangles)
{
    checkFragments<TypeParam>({{{{0.3, 0.4}, {5.2, 1.1}, {4.7, 5.3}, {1.2, 4.6}}, 1}});
    checkFragments<TypeParam>({{{{0.7, 0.2}, {5.6, 0.9}, {2.35, 2.9}, {5.1, 5.5}, {0.4, 4.1}}, 1}});
}

TYPED_TEST(Fragments, CornerTouchingAnEdge)
{
    // The corner (2.5, 1) lies on a horizontal grid edge with the polygon above it.
    checkFragments<TypeParam>({{{{2.5, 1.0}, {4.3, 2.2}, {3.1, 4.4}, {1.4, 3.3}}, 1}});
    // A corner on a grid vertex and one on a diagonal.
    checkFragments<TypeParam>({{{{2, 1}, {4.5, 2.5}, {3.2, 4.2}, {1.5, 1.5}}, 1}});
}

TYPED_TEST(Fragments, AlongBaseEdgesAndAtTheBorder)
{
    checkFragments<TypeParam>({{{{1, 1}, {4, 1}, {3.5, 3.7}}, 1}});
    checkFragments<TypeParam>({{{{0, 0.5}, {3.3, 0}, {6, 2.2}, {2.1, 2.9}}, 1}});
    checkFragments<TypeParam>({{{{0, 0}, {6, 0}, {6, 6}, {0, 6}, {0, 3.5}, {2.5, 3}}, 1}});
    checkFragments<TypeParam>({{{{1, 6}, {0.3, 2.2}, {5.5, 0.4}, {6, 5.5}}, 1}});
}

TYPED_TEST(Fragments, IslandsAndHoles)
{
    // An island inside one base triangle (cell (2,1), below its diagonal).
    const std::vector<GridPoint> island = {{2.5, 1.2}, {2.9, 1.4}, {2.8, 1.7}};
    checkFragments<TypeParam>({{island, 1}});
    // A hole in one triangle of a polygon; two holes in one triangle; an island in a hole.
    const std::vector<GridPoint> outer = {{0.5, 0.5}, {5.5, 0.7}, {5.2, 5.4}, {0.8, 5.1}};
    checkFragments<TypeParam>({{outer, 1}, {island, -1}});
    checkFragments<TypeParam>({{outer, 1},
                               {{{2.1, 1.05}, {2.3, 1.1}, {2.25, 1.2}}, -1},
                               {{{2.6, 1.3}, {2.9, 1.5}, {2.85, 1.7}}, -1}});
    checkFragments<TypeParam>({{outer, 1},
                               {{{2.2, 1.05}, {2.95, 1.1}, {2.9, 1.85}}, -1},
                               {{{2.7, 1.3}, {2.85, 1.4}, {2.8, 1.6}}, 1}});
    // A triangle wholly inside the area with a hole: the hole is bridged into the outline.
    checkFragments<TypeParam>(
        {{{{0.5, 0.5}, {5.5, 0.5}, {5.5, 5.5}, {0.5, 5.5}}, 1}, {island, -1}});
}

TYPED_TEST(Fragments, UnmergeableHoleThrows)
{
    using T = TypeParam;
    // The hole lies in a triangle the polygon crosses, but outside the polygon: no region of its
    // triangle surrounds it, and its clockwise cycle cannot be filled.
    GridArea<T> g(6, {{{{0.5, 0.5}, {2.5, 0.5}, {2.2, 1.3}, {0.5, 2.5}}, 1},
                      {{{2.6, 1.2}, {2.9, 1.4}, {2.85, 1.7}}, -1}});
    testing::internal::CaptureStderr();
    try {
        SurfaceFragments<T> frag(&g.base, &g.loops, g.bounding);
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        // The triangle and why, for its catcher's one line; nothing on the console meanwhile.
        EXPECT_STREQ(e.what(), "failed to fill triangle 16: its outline runs clockwise");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TYPED_TEST(Fragments, QueriesAndCopies)
{
    using T = TypeParam;
    GridArea<T> g(6, {{{{0.3, 0.4}, {5.2, 1.1}, {4.7, 5.3}, {1.2, 4.6}}, 1}});
    SurfaceFragments<T> frag(&g.base, &g.loops, g.bounding);
    // basePoint: a base vertex's own point; a loop vertex's point; unknown ids unset.
    for (auto v = frag.surface().vertsBegin(); v != frag.surface().vertsEnd(); ++v) {
        const auto p = frag.basePoint(v);
        if (g.base.findVertex(v->first) != g.base.vertsEnd() &&
            g.loops.findVertex(v->first) == g.loops.verticesEnd()) {
            EXPECT_TRUE(p.onVertex && p.onEdge);
        }
    }
    // A loop edge crossing a triangle lies on no base edge.
    for (auto e = g.loops.edgesBegin(); e != g.loops.edgesEnd(); ++e) {
        const auto fe = frag.surface().findEdge(e->first);
        ASSERT_NE(fe, frag.surface().edgesEnd());
        const auto& a = e->second.halfEdges[0].vertex->second.point;
        const auto& b = e->second.halfEdges[1].vertex->second.point;
        if (Vorn::setIntersection(a.touchedEdges(), b.touchedEdges()).empty()) {
            EXPECT_EQ(frag.baseEdge(fe), g.base.edgesEnd());
        }
    }
    // Copies: the re-mapping copy over a copy of the loops, and assignment.
    const LoopsOnSurface<T> loopsCopy = g.loops;
    const SurfaceFragments<T> remapped(&loopsCopy, frag);
    ASSERT_EQ(remapped.boundingLoops().size(), frag.boundingLoops().size());
    EXPECT_EQ(remapped.boundingLoops()[0]->first, frag.boundingLoops()[0]->first);
    EXPECT_TRUE(loopsCopy.ownsLoop(remapped.boundingLoops()[0]));
    EXPECT_EQ(remapped.surface().numTriangles(), frag.surface().numTriangles());
    SurfaceFragments<T> empty(&g.base, &g.loops);
    EXPECT_EQ(empty.surface().numVertices(), 0u);
    empty = frag;
    EXPECT_EQ(empty.surface().numTriangles(), frag.surface().numTriangles());
    testing::internal::CaptureStderr();
    EXPECT_TRUE(empty.checkLoopsConsistency());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Moving the base: fragment vertices follow.
    Surface<T>& base = g.base;
    const T up[3] = {T(0), T(0), T(1)};
    for (auto v = base.vertsBegin(); v != base.vertsEnd(); ++v) {
        const T p[3] = {v->second.x, v->second.y, up[2]};
        base.setVertexPosition(v, p);
    }
    frag.updateVertexPositions();
    for (auto v = frag.surface().vertsBegin(); v != frag.surface().vertsEnd(); ++v) {
        if (base.findVertex(v->first) != base.vertsEnd()) {
            EXPECT_EQ(v->second.z, T(1));
        }
    }
    frag.clear();
    EXPECT_EQ(frag.surface().numVertices(), 0u);
    EXPECT_TRUE(frag.boundingLoops().empty());
}

// Fragments assigned to an object over another base: ids that base lacks give unset points and
// no base triangle, never a guess.
TYPED_TEST(Fragments, QueriesOverAnotherBase)
{
    using T = TypeParam;
    GridArea<T> g(6, {{{{0.3, 0.4}, {5.2, 1.1}, {4.7, 5.3}, {1.2, 4.6}}, 1}});
    const SurfaceFragments<T> frag(&g.base, &g.loops, g.bounding);
    Surface<T> small;
    vmtools::buildUnitGrid(small, 1);
    small.buildBoundaries();
    const LoopsOnSurface<T> none;
    SurfaceFragments<T> other(&small, &none);
    other = frag;
    ASSERT_GT(other.surface().numTriangles(), 0u);
    for (auto v = other.surface().vertsBegin(); v != other.surface().vertsEnd(); ++v) {
        const auto p = other.basePoint(v);
        if (small.findVertex(v->first) == small.vertsEnd()) {
            EXPECT_FALSE(p.onVertex || p.onEdge || p.inTriangle) << v->first;
        }
    }
    for (auto t = other.surface().trisBegin(); t != other.surface().trisEnd(); ++t)
        EXPECT_EQ(other.baseTriangle(t), small.trisEnd());
}

TYPED_TEST(Fragments, NoLoopsGiveNoFragments)
{
    using T = TypeParam;
    Surface<T> base;
    vmtools::buildUnitGrid(base, 3);
    base.buildBoundaries();
    LoopsOnSurface<T> none;
    const SurfaceFragments<T> frag(&base, &none, {});
    EXPECT_EQ(frag.surface().numVertices(), 0u);
    EXPECT_EQ(frag.surface().numEdges(), 0u);
}

// Small squares (counter-clockwise corners about their centre, turned by an angle) for loops in
// triangle 0 of the one-cell grid, below its diagonal.
std::vector<GridPoint> smallSquare(double cx, double cy, double half, double turn)
{
    std::vector<GridPoint> p;
    for (int k = 0; k < 4; ++k) {
        const double a = turn + k * std::numbers::pi / 2;
        p.push_back({cx + half * std::cos(a), cy + half * std::sin(a)});
    }
    return p;
}

// The square [0.45, 0.95] x [0.02, 0.4] with holes of side 0.01 in rows: columns x rows at the
// given step.
std::vector<Curve> squareWithHoles(int columns, int rows, double step)
{
    std::vector<Curve> c{{{{0.45, 0.02}, {0.95, 0.02}, {0.95, 0.4}, {0.45, 0.4}}, 1}};
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            const double x = 0.5 + step * i, y = 0.05 + step * j;
            c.push_back({{{x, y}, {x, y + 0.01}, {x + 0.01, y + 0.01}, {x + 0.01, y}}, -1});
        }
    return c;
}

// Loops at random places in the square, none nearer another than four half-sides (a third of
// the square at most taken): holes in it, or islands alone.
std::vector<Curve> scattered(int count, unsigned seed, bool holes)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> x(0.46, 0.93), y(0.03, 0.38),
        turn(0, 2 * std::numbers::pi);
    std::vector<Curve> c;
    if (holes)
        c.push_back({{{0.45, 0.02}, {0.95, 0.02}, {0.95, 0.4}, {0.45, 0.4}}, 1});
    const double half = count >= 300 ? 0.002 : 0.006;
    std::vector<GridPoint> centres;
    while (int(centres.size()) < count) {
        const GridPoint p{x(rng), y(rng)};
        if (std::any_of(centres.begin(), centres.end(), [&](const GridPoint& q) {
                return std::hypot(p[0] - q[0], p[1] - q[1]) < 4 * half;
            }))
            continue;
        centres.push_back(p);
        std::vector<GridPoint> square = smallSquare(p[0], p[1], half, turn(rng));
        if (holes)
            std::reverse(square.begin(), square.end());
        c.push_back({square, holes ? -1 : 1});
    }
    return c;
}

// Many loops inside one triangle fill it exactly: holes in rows (corners of neighbouring holes in
// line, so that a bridge or a cut can run along a row) and scattered holes were bridged across
// holes not yet joined, or along a row, and left an outline that ran neither way round or could
// not be cut; the fragments must be the square less its holes, triangle for triangle facing +z.
TYPED_TEST(Fragments, ManyLoopsInOneTriangle)
{
    const std::vector<std::pair<const char*, std::vector<Curve>>> rows = {
        {"30 holes in rows", squareWithHoles(6, 5, 0.07)},
        {"60 holes in rows", squareWithHoles(10, 6, 0.045)},
        {"21 scattered holes", scattered(21, 21, true)},
        {"25 scattered holes", scattered(25, 25, true)},
        {"30 scattered holes", scattered(30, 30, true)},
        {"100 scattered islands", scattered(100, 100, false)},
    };
    for (const auto& [what, curves] : rows) {
        SCOPED_TRACE(what);
        checkFragments<TypeParam>(curves, 1);
    }
}

// The same with many more loops, in double (in float the corner angles of a cycle of thousands of
// corners add up beyond the window that tells its orientation): within the work the filler
// allows a triangle's holes.
TEST(FragmentsMany, HundredsOfHolesAndThousandIslands)
{
    const std::vector<std::pair<const char*, std::vector<Curve>>> rows = {
        {"100 holes in rows", squareWithHoles(10, 10, 0.035)},
        {"60 scattered holes", scattered(60, 60, true)},
        {"100 scattered holes", scattered(100, 101, true)},
        {"300 scattered holes", scattered(300, 300, true)},
        {"1000 scattered islands", scattered(1000, 1000, false)},
    };
    for (const auto& [what, curves] : rows) {
        SCOPED_TRACE(what);
        checkFragments<double>(curves, 1);
    }
}

}  // namespace
