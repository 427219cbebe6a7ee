// The area of a capture surface: the signals of its members, adding and removing triangles,
// copies and assignment re-made on the new surface's elements, the area's pieces following vertex
// moves, and cutting an area out as a surface of its own (whole surface, a region of a real mesh,
// a region with cut triangles).

#include <algorithm>
#include <deque>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "AppSurfaceFixture.h"

namespace {

using vmtest::addGrid;
using vmtest::expectPointIn;
using vmtest::SignalLog;

template <class T>
class AppSurfaceArea : public testing::Test {};
using Precisions = testing::Types<double, float>;
TYPED_TEST_SUITE(AppSurfaceArea, Precisions);

template <class T>
using Area = Vorn::AreaOnSurface<T>;
template <class T>
using Point = Vorn::PointOnSurface<T>;

// The triangles of s with the given ids.
template <class T>
Vorn::TriangleSet<T> triangles(const Vorn::Surface<T>& s, std::initializer_list<unsigned> ids)
{
    Vorn::TriangleSet<T> out;
    for (unsigned id : ids)
        out.insert(s.findTriangle(id));
    return out;
}

template <class T>
std::vector<unsigned> ids(const Vorn::TriangleSet<T>& set)
{
    std::vector<unsigned> out;
    for (const auto& t : set)
        out.push_back(t->first);
    std::sort(out.begin(), out.end());
    return out;
}

// The closed curve through the midpoints of the six edges around vertex (1, 1) of a grid made
// by addGrid, counter-clockwise: an area of six cut triangles and no whole one.
template <class T>
std::vector<Point<T>> hexagonAroundVertex(const Vorn::Surface<T>& s, unsigned n)
{
    auto v = [&s, n](unsigned i, unsigned j) { return s.findVertex(j * (n + 1) + i); };
    const unsigned around[6][2] = {{2, 1}, {2, 2}, {1, 2}, {0, 1}, {0, 0}, {1, 0}};
    std::vector<Point<T>> points;
    for (unsigned k = 0; k <= 6; ++k) {
        Point<T> p;
        p.setOnEdge(s.findHalfEdge(v(1, 1), v(around[k % 6][0], around[k % 6][1])), T(0.5));
        points.push_back(p);
    }
    return points;
}

// Every handle the area holds is an element of s, of its own loops or of its own fragment
// surface.
template <class T>
void expectAreaIn(const Area<T>& a, const Vorn::Surface<T>& s)
{
    ASSERT_EQ(a.base(), &s);
    for (const auto& t : a.interior())
        EXPECT_EQ(s.findTriangle(t->first), t);
    for (auto v = a.loops().verticesBegin(); v != a.loops().verticesEnd(); ++v)
        expectPointIn(v->second.point, s, "loop vertex " + std::to_string(v->first));
    for (const auto& L : a.boundingLoops())
        EXPECT_TRUE(a.loops().ownsLoop(L));
    const Vorn::Surface<T>& pieces = a.fragmentSurface();
    for (auto v = pieces.vertsBegin(); v != pieces.vertsEnd(); ++v)
        expectPointIn(a.fragments().basePoint(v), s, "fragment vertex " + std::to_string(v->first));
    for (const auto& [base, piece] : a.baseTriangleToFragments()) {
        EXPECT_EQ(s.findTriangle(base->first), base);
        EXPECT_EQ(pieces.findTriangle(piece->first), piece);
    }
    for (const auto& [base, piece] : a.baseEdgeToFragments()) {
        EXPECT_EQ(s.findEdge(base->first), base);
        EXPECT_EQ(pieces.findEdge(piece->first), piece);
    }
    EXPECT_TRUE(a.checkConsistency());
}

// A 3 x 3 grid whose area is the two triangles of the corner square, with one cache entry.
template <class T>
struct WithArea {
    Vorn::AppSurface<T> s;
    WithArea()
    {
        addGrid<T>(s, 3);
        s.setArea(Area<T>(s, triangles(s, {0, 1})));
        s.cache()[1] = 1.0;
    }
};

TYPED_TEST(AppSurfaceArea, SignalTable)
{
    using T = TypeParam;
    using S = Vorn::AppSurface<T>;
    S moved;
    addGrid<T>(moved, 3);
    moved.setArea(Area<T>(moved, triangles(moved, {4, 5, 6})));
    moved.setTransform({1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 0, 0});
    Vorn::TriangleSet<T> scratch;
    const std::vector<vmtest::SignalRow<T>> rows = {
        {"setArea",
         [](S& s) {
             s.setArea(Area<T>(s, triangles(s, {2, 3, 4})));
         },
         {"area tris=3"}},
        {"clearArea twice",
         [](S& s) {
             s.clearArea();
             s.clearArea();
         },
         {"area tris=0"}},
        {"setAreaToWholeSurface", [](S& s) { s.setAreaToWholeSurface(); }, {"area tris=18"}},
        {"addToArea of new triangles",
         [&scratch](S& s) {
             s.addToArea(triangles(s, {1, 2, 3}), scratch);
         },
         {"area tris=4"}},
        {"addToArea of triangles inside",
         [&scratch](S& s) { s.addToArea(triangles(s, {0}), scratch); },
         {}},
        {"removeFromArea of triangles inside",
         [&scratch](S& s) {
             s.removeFromArea(triangles(s, {0, 7}), scratch);
         },
         {"area tris=1"}},
        {"removeFromArea of triangles outside",
         [&scratch](S& s) {
             s.removeFromArea(triangles(s, {7, 8}), scratch);
         },
         {}},
        {"reading",
         [](S& s) {
             (void)s.area().area();
             (void)s.areaTriangles();
         },
         {}},
        {"assign", [&moved](S& s) { s.assign(moved); }, {}},
        {"copy construction", [](S& s) { S c(s); }, {}},
        {"clear", [](S& s) { s.clear(); }, {"surface"}},
        {"notifications",
         [](S& s) {
             s.surfaceModified();
             s.geometryUpdated(nullptr);
         },
         {"surface", "surface"}},
        {"extractAreaSurface into it",
         [&moved](S& s) { Vorn::extractAreaSurface(moved, moved.area(), s); },
         {"surface", "transform cache=0", "surface"}},
    };
    vmtest::expectSignalRows<WithArea<T>>(rows);

    // A surface without triangles still announces its whole-surface area.
    S empty;
    SignalLog log(empty);
    empty.setAreaToWholeSurface();
    EXPECT_EQ(log.events, std::vector<std::string>{"area tris=0"});
    EXPECT_TRUE(empty.area().isEmpty());
}

TYPED_TEST(AppSurfaceArea, AddAndRemoveReportTheTrianglesThatMoved)
{
    using T = TypeParam;
    WithArea<T> w;
    Vorn::AppSurface<T>& s = w.s;
    EXPECT_EQ(ids<T>(s.areaTriangles()), (std::vector<unsigned>{0, 1}));
    EXPECT_EQ(&s.areaTriangles(), &s.area().interior());

    // added is replaced, not extended.
    Vorn::TriangleSet<T> added = triangles(s, {17});
    s.addToArea(triangles(s, {1, 2, 3}), added);
    EXPECT_EQ(ids<T>(added), (std::vector<unsigned>{2, 3}));
    EXPECT_EQ(ids<T>(s.areaTriangles()), (std::vector<unsigned>{0, 1, 2, 3}));
    s.addToArea(triangles(s, {0, 3}), added);
    EXPECT_TRUE(added.empty());

    Vorn::TriangleSet<T> removed = triangles(s, {17});
    s.removeFromArea(triangles(s, {3, 9}), removed);
    EXPECT_EQ(ids<T>(removed), std::vector<unsigned>{3});
    EXPECT_EQ(ids<T>(s.areaTriangles()), (std::vector<unsigned>{0, 1, 2}));
    s.removeFromArea(triangles(s, {9}), removed);
    EXPECT_TRUE(removed.empty());
    expectAreaIn(s.area(), s);

    // Adding every triangle leaves no loop along the grid's own border.
    Vorn::TriangleSet<T> all;
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        all.insert(t);
    s.addToArea(all, added);
    EXPECT_EQ(added.size(), 15u);
    EXPECT_TRUE(s.area().boundingLoops().empty());

    s.clearArea();
    EXPECT_TRUE(s.area().isEmpty());
    EXPECT_EQ(s.area().base(), &s);
}

TYPED_TEST(AppSurfaceArea, CopyAndAssignRemakeTheAreaOnTheirOwnElements)
{
    using T = TypeParam;
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut triangles" : "whole triangles");
        auto source = std::make_unique<Vorn::AppSurface<T>>();
        addGrid<T>(*source, 3);
        if (cut)
            source->setArea(Area<T>(*source, hexagonAroundVertex(*source, 3)));
        else
            source->setArea(Area<T>(*source, triangles(*source, {4, 5, 6, 10})));
        ASSERT_FALSE(source->area().isEmpty());
        ASSERT_EQ(source->area().hasCutTriangles(), cut);
        const std::vector<unsigned> interior = ids<T>(source->areaTriangles());
        const T size = source->area().area();

        auto copy = std::make_unique<Vorn::AppSurface<T>>(*source);
        Vorn::AppSurface<T> target;
        addGrid<T>(target, 4);
        target.setAreaToWholeSurface();
        target.assign(*source);
        source.reset();  // a handle left in the source would now be a use after free
        for (const Vorn::AppSurface<T>* s : {copy.get(), &target}) {
            expectAreaIn(s->area(), *s);
            EXPECT_EQ(ids<T>(s->areaTriangles()), interior);
            EXPECT_NEAR(s->area().area(), size, std::numeric_limits<T>::epsilon() * 8);
            EXPECT_EQ(s->area().hasCutTriangles(), cut);
        }
        target.clear();
        EXPECT_TRUE(target.area().isEmpty());
        EXPECT_EQ(target.area().base(), &target);
    }
}

// After vertex moves, both notifications move the area's pieces with the surface.
TYPED_TEST(AppSurfaceArea, NotificationsMoveThePieces)
{
    using T = TypeParam;
    Vorn::AppSurface<T> s;
    addGrid<T>(s, 3);
    s.setArea(Area<T>(s, hexagonAroundVertex(s, 3)));
    ASSERT_GT(s.area().fragmentSurface().numTriangles(), 0u);
    auto piecesFollow = [&s] {
        const Vorn::Surface<T>& pieces = s.area().fragmentSurface();
        for (auto v = pieces.vertsBegin(); v != pieces.vertsEnd(); ++v)
            if (Vorn::vertexPosition<T>(v) != s.area().fragments().basePoint(v).position())
                return false;
        return true;
    };
    ASSERT_TRUE(piecesFollow());
    const auto hub = s.findVertex(5);  // (1, 1)
    const std::vector<std::function<void()>> notifications = {
        [&s] { s.surfaceModified(); },
        [&s] { s.geometryUpdated(nullptr); },
    };
    T z = 0;
    for (const auto& notify : notifications) {
        z += T(0.5);
        const T p[3] = {1, 1, z};
        s.setVertexPosition(hub, p);
        EXPECT_FALSE(piecesFollow());
        notify();
        EXPECT_TRUE(piecesFollow());
    }
}

// Sum of the triangle areas of s.
template <class T>
double surfaceArea(const Vorn::Surface<T>& s)
{
    double sum = 0;
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        sum += double(t->second.area());
    return sum;
}

// The triangles, with their corners' ids and positions, are the same in both surfaces.
template <class T>
void expectSameTriangles(const Vorn::Surface<T>& a, const Vorn::Surface<T>& b)
{
    ASSERT_EQ(a.numTriangles(), b.numTriangles());
    for (auto t = a.trisBegin(); t != a.trisEnd(); ++t) {
        const auto u = b.findTriangle(t->first);
        ASSERT_NE(u, b.trisEnd()) << t->first;
        for (unsigned i = 0; i < 3; ++i) {
            EXPECT_EQ(t->second.vertex(i)->first, u->second.vertex(i)->first);
            EXPECT_EQ(Vorn::vertexPosition<T>(t->second.vertex(i)),
                      Vorn::vertexPosition<T>(u->second.vertex(i)));
        }
    }
}

TYPED_TEST(AppSurfaceArea, ExtractTheWholeSurface)
{
    using T = TypeParam;
    Vorn::AppSurface<T> source;
    addGrid<T>(source, 3);
    source.setTransform({0, -1, 0, 1, 0, 0, 0, 0, 1, 7, 8, 9});
    source.setAreaToWholeSurface();

    Vorn::AppSurface<T> target;
    addGrid<T>(target, 1, T(4));
    target.setName("kept");
    target.setPath("a/kept.tom");
    target.setTextureType(3);
    target.setLandmark("gone", Point<T>());
    target.setNamedLoops("gone", Vorn::LoopsOnSurface<T>());
    target.setAreaToWholeSurface();
    Vorn::extractAreaSurface(source, source.area(), target);

    expectSameTriangles<T>(source, target);
    // Taken through setTransform, which orthonormalises the rotation once more.
    for (std::size_t k = 0; k < 12; ++k)
        EXPECT_NEAR(target.transform()[k], source.transform()[k],
                    4 * std::numeric_limits<T>::epsilon())
            << k;
    EXPECT_TRUE(target.checkConsistency(true));
    EXPECT_EQ(target.numBoundaries(), 1u);
    EXPECT_EQ(target.name(), "kept");
    EXPECT_EQ(target.path(), "a/kept.tom");
    EXPECT_EQ(target.textureType(), 3);
    EXPECT_EQ(target.numLandmarks(), 0u);
    EXPECT_TRUE(target.namedLoopSets().empty());
    EXPECT_TRUE(target.area().isEmpty());
    EXPECT_EQ(target.pointLocator().root(), nullptr);
}

// A region grown from a seed triangle of a real closed mesh, and a region of cut triangles, cut
// out: consistent surfaces of the region's area.
TYPED_TEST(AppSurfaceArea, ExtractARegion)
{
    VM_REQUIRE_REALDATA();
    using T = TypeParam;
    Vorn::AppSurface<T> source;
    vmtest::loadRealMesh<T>("trimesh/ico4uv.obj", source);
    ASSERT_GT(source.numTriangles(), 150u);

    // The whole closed mesh first: no loops, every triangle.
    Vorn::AppSurface<T> whole;
    source.setAreaToWholeSurface();
    Vorn::extractAreaSurface(source, source.area(), whole);
    expectSameTriangles<T>(source, whole);

    // Breadth first across edges from the seed, up to 150 triangles.
    Vorn::TriangleSet<T> region;
    std::deque<typename Vorn::Surface<T>::TriangleIter> queue = {source.trisBegin()};
    region.insert(source.trisBegin());
    while (!queue.empty() && region.size() < 150) {
        const auto t = queue.front();
        queue.pop_front();
        for (unsigned i = 0; i < 3 && region.size() < 150; ++i) {
            const Vorn::HalfEdge<T>* h = t->second.halfEdge(i)->twin;
            if (!h->isBoundary && region.insert(h->face).second)
                queue.push_back(h->face);
        }
    }
    source.clearArea();
    Vorn::TriangleSet<T> added;
    source.addToArea(region, added);
    EXPECT_EQ(added, region);
    ASSERT_EQ(source.areaTriangles().size(), 150u);
    Vorn::AppSurface<T> piece;
    Vorn::extractAreaSurface(source, source.area(), piece);
    EXPECT_TRUE(piece.checkConsistency(true));
    EXPECT_EQ(piece.numTriangles(), 150u);
    EXPECT_EQ(piece.numBoundaries(), 1u);
    double regionArea = 0;
    for (const auto& t : source.areaTriangles()) {
        regionArea += double(t->second.area());
        EXPECT_NE(piece.findTriangle(t->first), piece.trisEnd());
    }
    const double tol = std::is_same_v<T, float> ? 1e-5 : 1e-12;
    EXPECT_NEAR(surfaceArea<T>(piece), regionArea, tol * regionArea);
    EXPECT_NEAR(double(source.area().area()), regionArea, tol * regionArea);

    // Six cut triangles around a grid vertex: the pieces alone.
    Vorn::AppSurface<T> grid;
    addGrid<T>(grid, 3);
    grid.setArea(Area<T>(grid, hexagonAroundVertex(grid, 3)));
    Vorn::AppSurface<T> hexagon;
    Vorn::extractAreaSurface(grid, grid.area(), hexagon);
    EXPECT_TRUE(hexagon.checkConsistency(true));
    EXPECT_EQ(hexagon.numBoundaries(), 1u);
    EXPECT_NEAR(surfaceArea<T>(hexagon), 0.75, 1e-6);
    EXPECT_NEAR(double(grid.area().area()), 0.75, 1e-6);
}

}  // namespace
