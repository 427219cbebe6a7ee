// Cutting an area out of a textured grid capture surface: the surface stays consistent, loses
// exactly the area's measure and keeps no triangle inside the polygon; the grafted pieces carry
// the texture coordinates the grid's linear texture gives at their corners; landmarks inside go,
// those on the removed triangles move onto the pieces at the same place, the others stay; named
// loop sets lose exactly the vertices on removed elements; an area whose complement cannot be
// built, or an empty one, removes nothing.

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "GridLoops.h"
#include "camera/CutAreaOut.h"
#include "image/Image.h"
#include "image/PixelTypes.h"
#include "loops/LoopPruning.h"

namespace {

using vmtools::GridPoint;
using Vorn::AppSurface;
using Vorn::AreaOnSurface;
using Vorn::LoopsOnSurface;
using Vorn::PointOnSurface;

constexpr unsigned kN = 6;
const std::vector<GridPoint> kPolygon = {{1.25, 1.5}, {4.5, 1.25}, {3.75, 4.5}, {1.5, 3.75}};

double polygonArea(const std::vector<GridPoint>& poly)
{
    double twice = 0;
    for (std::size_t k = 0; k < poly.size(); ++k)
        twice += poly[k][0] * poly[(k + 1) % poly.size()][1] -
                 poly[k][1] * poly[(k + 1) % poly.size()][0];
    return std::abs(twice) / 2;
}

// Even-odd test of (x, y) against the polygon.
bool insidePolygon(double x, double y, const std::vector<GridPoint>& poly)
{
    bool in = false;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const GridPoint& a = poly[i];
        const GridPoint& b = poly[j];
        if ((a[1] > y) != (b[1] > y) && x < (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]) + a[0])
            in = !in;
    }
    return in;
}

// The kN x kN grid as a capture surface whose one atlas maps (x, y) to (x / kN, y / kN).
template <class T>
struct TexturedGrid {
    AppSurface<T> s;

    TexturedGrid()
    {
        vmtools::buildUnitGrid<T>(s, kN);
        auto atlas = s.addTextureAtlas();
        auto image = boost::make_shared<Vorn::Image<Vorn::RGB<float>>>(8, 8);
        atlas->second.images.push_back(image);
        for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
            for (unsigned i = 0; i < 3; ++i) {
                auto* h = t->second.halfEdge(i);
                Vorn::TexVertex<T> tv;
                tv.u = h->vertex->second.x / T(kN);
                tv.v = h->vertex->second.y / T(kN);
                tv.image = image.get();
                atlas->second.attachTexVertex(h, atlas->second.addTexVertex(tv));
            }
        s.buildBoundaries();
    }

    PointOnSurface<T> at(double x, double y) const
    {
        return vmtools::GridDrawer<T>(s, kN).locate({x, y});
    }

    AreaOnSurface<T> area(const std::vector<GridPoint>& poly) const
    {
        return AreaOnSurface<T>(s, vmtools::GridDrawer<T>(s, kN).outline(poly));
    }

    LoopsOnSurface<T> curve(const std::vector<GridPoint>& poly) const
    {
        LoopsOnSurface<T> loops;
        loops.setNextVertexId(s.getNextVertexId());
        loops.setNextEdgeId(s.getNextEdgeId());
        EXPECT_TRUE(vmtools::GridDrawer<T>(s, kN).draw(loops, poly));
        return loops;
    }

    double totalArea() const
    {
        double a = 0;
        for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
            a += double(t->second.area());
        return a;
    }
};

template <class T>
double tolerance()
{
    return std::is_same_v<T, double> ? 1e-9 : 2e-4;
}

template <class T>
class CutAreaOut : public testing::Test {};
using Precisions = testing::Types<double, float>;
TYPED_TEST_SUITE(CutAreaOut, Precisions);

TYPED_TEST(CutAreaOut, RemovesExactlyTheAreaAndKeepsTextureCoordinates)
{
    using T = TypeParam;
    TexturedGrid<T> g;
    const AreaOnSurface<T> a = g.area(kPolygon);
    ASSERT_NEAR(double(a.area()), polygonArea(kPolygon), tolerance<T>() * 10);
    testing::internal::CaptureStderr();
    Vorn::cutAreaOut(g.s, a);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("***base.numEdges() : "), std::string::npos) << err;

    EXPECT_TRUE(g.s.checkConsistency(true));
    EXPECT_NEAR(g.totalArea(), kN * kN - polygonArea(kPolygon), tolerance<T>() * kN * kN);
    const auto& atlas = g.s.atlasesBegin()->second;
    for (auto t = g.s.trisBegin(); t != g.s.trisEnd(); ++t) {
        double cx = 0;
        double cy = 0;
        for (unsigned i = 0; i < 3; ++i) {
            auto* h = t->second.halfEdge(i);
            const auto& v = h->vertex->second;
            cx += double(v.x) / 3;
            cy += double(v.y) / 3;
            const auto& q = atlas.texVertexQueue(h);
            ASSERT_FALSE(q.empty()) << "triangle " << t->first;
            EXPECT_NEAR(double(q.front()->second.u), double(v.x) / kN, tolerance<T>());
            EXPECT_NEAR(double(q.front()->second.v), double(v.y) / kN, tolerance<T>());
        }
        EXPECT_FALSE(insidePolygon(cx, cy, kPolygon)) << "triangle " << t->first;
    }
}

TYPED_TEST(CutAreaOut, LandmarksAndNamedLoopSets)
{
    using T = TypeParam;
    TexturedGrid<T> g;
    // Inside a whole triangle the area covers; on the border (a corner of the polygon); on a
    // triangle the border crosses, outside the polygon; far away.
    const PointOnSurface<T> far = g.at(5.5, 0.25);
    g.s.setLandmark("inside", g.at(3.1, 2.9));
    g.s.setLandmark("border", g.at(1.25, 1.5));
    g.s.setLandmark("crossed", g.at(1.1, 1.45));
    g.s.setLandmark("far", far);
    const LoopsOnSurface<T> away = g.curve({{5, 5}, {5.8, 5.2}, {5.4, 5.8}});
    const LoopsOnSurface<T> through = g.curve({{0.5, 0.5}, {3, 3}, {0.5, 5.5}});
    g.s.setNamedLoops("away", away);
    g.s.setNamedLoops("through", through);
    const AreaOnSurface<T> a = g.area(kPolygon);

    testing::internal::CaptureStderr();
    Vorn::cutAreaOut(g.s, a);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Relocating landmark border\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Relocating landmark crossed\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Relocating landmark far"), std::string::npos) << err;

    EXPECT_EQ(g.s.landmarkNames(), (std::vector<std::string>{"border", "crossed", "far"}));
    EXPECT_TRUE(g.s.checkLandmarks());
    EXPECT_TRUE(*g.s.landmark("far") == far);
    const struct {
        const char* name;
        double x, y;
    } moved[] = {{"border", 1.25, 1.5}, {"crossed", 1.1, 1.45}};
    for (const auto& m : moved) {
        const auto p = g.s.landmark(m.name)->position();
        EXPECT_NEAR(double(p[0]), m.x, tolerance<T>()) << m.name;
        EXPECT_NEAR(double(p[1]), m.y, tolerance<T>()) << m.name;
    }

    EXPECT_EQ(g.s.namedLoops("away").vertexCount(), away.vertexCount());
    EXPECT_EQ(g.s.namedLoops("away").edgeCount(), away.edgeCount());
    const LoopsOnSurface<T>& cut = g.s.namedLoops("through");
    EXPECT_LT(cut.vertexCount(), through.vertexCount());
    EXPECT_GT(cut.vertexCount(), 0u);
    for (auto v = cut.verticesBegin(); v != cut.verticesEnd(); ++v)
        EXPECT_TRUE(Vorn::pointStillOn(v->second.point, static_cast<Vorn::Surface<T>&>(g.s)));
    for (auto e = cut.edgesBegin(); e != cut.edgesEnd(); ++e)
        for (const auto& h : e->second.halfEdges) {
            const auto p = h.vertex->second.point.position();
            EXPECT_FALSE(insidePolygon(double(p[0]), double(p[1]), kPolygon));
        }
}

// Cutting out the surface's own area clears it (its triangles are gone); an own area elsewhere
// stays as it was.
TYPED_TEST(CutAreaOut, OwnArea)
{
    using T = TypeParam;
    {
        TexturedGrid<T> g;
        g.s.setArea(g.area(kPolygon));
        testing::internal::CaptureStderr();
        Vorn::cutAreaOut(g.s, g.s.area());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(
            err.find("cutAreaOut: the surface's area lay on removed triangles and was cleared\n"),
            std::string::npos)
            << err;
        EXPECT_TRUE(g.s.area().isEmpty());
        EXPECT_TRUE(g.s.checkConsistency(true));
        EXPECT_NEAR(g.totalArea(), kN * kN - polygonArea(kPolygon), tolerance<T>() * kN * kN);
    }
    {
        TexturedGrid<T> g;
        const std::vector<GridPoint> corner = {{4.5, 4.5}, {5.5, 4.5}, {5.5, 5.5}, {4.5, 5.5}};
        ASSERT_NEAR(double(g.area(corner).area()), polygonArea(corner), tolerance<T>());
        g.s.setArea(g.area(corner));
        ASSERT_NEAR(double(g.s.area().area()), polygonArea(corner), tolerance<T>());
        testing::internal::CaptureStderr();
        Vorn::cutAreaOut(g.s, g.area(kPolygon));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("was cleared"), std::string::npos) << err;
        EXPECT_NEAR(double(g.s.area().area()), polygonArea(corner), tolerance<T>());
        EXPECT_TRUE(g.s.area().checkConsistency());
    }
}

// An area of whole triangles: landmarks on its border keep their place on the triangles left.
TYPED_TEST(CutAreaOut, WholeTriangleAreaKeepsBorderLandmarks)
{
    using T = TypeParam;
    TexturedGrid<T> g;
    g.s.setLandmark("corner", g.at(2, 2));
    g.s.setLandmark("side", g.at(3, 2));
    testing::internal::CaptureStderr();
    Vorn::cutAreaOut(g.s, g.area({{2, 2}, {4, 2}, {4, 4}, {2, 4}}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Relocating landmark corner\n"), std::string::npos) << err;
    EXPECT_EQ(g.s.numTriangles(), 2u * kN * kN - 8);
    EXPECT_EQ(g.s.numLandmarks(), 2u);
    EXPECT_TRUE(g.s.checkLandmarks());
    for (const auto& [name, x, y] :
         {std::tuple{"corner", 2.0, 2.0}, std::tuple{"side", 3.0, 2.0}}) {
        const auto p = g.s.landmark(name)->position();
        EXPECT_NEAR(double(p[0]), x, tolerance<T>()) << name;
        EXPECT_NEAR(double(p[1]), y, tolerance<T>()) << name;
    }
}

TYPED_TEST(CutAreaOut, EmptyAreaRemovesNothing)
{
    using T = TypeParam;
    TexturedGrid<T> g;
    g.s.setLandmark("far", g.at(5.5, 0.25));
    const AreaOnSurface<T> a(g.s);
    testing::internal::CaptureStderr();
    Vorn::cutAreaOut(g.s, a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "***base.numEdges() : " + std::to_string(3 * kN * kN + 2 * kN) + "\n");
    EXPECT_EQ(g.s.numTriangles(), 2u * kN * kN);
    EXPECT_EQ(g.s.numLandmarks(), 1u);
    EXPECT_TRUE(g.s.checkConsistency(true));
}

// An area whose loops were located on a twin of the surface (same ids, other records) is not
// embedded in the surface, so neither is its complement.
TYPED_TEST(CutAreaOut, ComplementThatCannotBeBuiltRemovesNothing)
{
    using T = TypeParam;
    TexturedGrid<T> g;
    TexturedGrid<T> twin;
    g.s.setLandmark("inside", g.at(3.1, 2.9));
    g.s.setNamedLoops("through", g.curve({{0.5, 0.5}, {3, 3}, {0.5, 5.5}}));
    testing::internal::CaptureStderr();
    const AreaOnSurface<T> a(g.s, vmtools::GridDrawer<T>(twin.s, kN).outline(kPolygon));
    testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    Vorn::cutAreaOut(g.s, a);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        err.find(
            "cutAreaOut: the complement of the area could not be built; nothing was removed\n"),
        std::string::npos)
        << err;
    EXPECT_EQ(err.find("***base.numEdges()"), std::string::npos) << err;
    EXPECT_EQ(g.s.numTriangles(), 2u * kN * kN);
    EXPECT_EQ(g.s.numLandmarks(), 1u);
    EXPECT_EQ(g.s.namedLoops("through").vertexCount(),
              g.curve({{0.5, 0.5}, {3, 3}, {0.5, 5.5}}).vertexCount());
    EXPECT_TRUE(g.s.checkConsistency(true));
}

TYPED_TEST(CutAreaOut, AreaOfAnotherSurfaceRemovesNothing)
{
    using T = TypeParam;
    TexturedGrid<T> g;
    TexturedGrid<T> other;
    const AreaOnSurface<T> a = other.area(kPolygon);
    testing::internal::CaptureStderr();
    Vorn::cutAreaOut(g.s, a);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "cutAreaOut: the area lies on another surface; nothing was removed\n");
    EXPECT_EQ(g.s.numTriangles(), 2u * kN * kN);
}

}  // namespace
