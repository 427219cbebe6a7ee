// The filler's queries: where a hole is bridged to its outer polygon, projected cycles, island
// loops, strict boundary cycles, the order of nested regions and each enclosed loop standing once
// in the nesting tree.

#include <cmath>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HoleFixtures.h"
#include "area/fragments/TriangleFiller.h"

namespace {

using Vorn::LoopsOnSurface;
using Vorn::PointOnSurface;
using Vorn::Surface;

template <class T>
using Poly = std::vector<Vorn::Vec2<T>>;

template <class T>
Poly<T> closedPolygon(const std::vector<std::array<double, 2>>& pts)
{
    Poly<T> p;
    for (const auto& q : pts)
        p.emplace_back(T(q[0]), T(q[1]));
    p.push_back(p.front());
    return p;
}

// A filler over an empty fragment surface and no loops: enough for its queries.
template <class T>
struct EmptyFiller {
    Surface<T> base;
    Surface<T> fragments;
    LoopsOnSurface<T> loops;
    LoopsOnSurface<T> overlay;
    std::vector<typename LoopsOnSurface<T>::LoopIter> bounding;
    Vorn::TriangleFiller<T> filler{base, fragments, loops, bounding, overlay};
};

template <class T>
class FillerQueries : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(FillerQueries, Precisions);

TYPED_TEST(FillerQueries, HoleBridgeVertexTable)
{
    using T = TypeParam;
    EmptyFiller<T> f;
    const auto square = closedPolygon<T>({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    struct Row {
        const char* what;
        std::vector<std::array<double, 2>> hole;
        std::vector<std::array<double, 2>> outer;
        std::uint32_t holeIndex;
        std::uint32_t outerIndex;
    };
    const std::vector<Row> rows = {
        {"ray hits the right side inside",
         {{4, 4}, {4, 6}, {6, 6}, {6, 4}},
         {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
         2,
         2},
        {"hole corner on the bottom side's line",
         {{4, 2}, {6, 0}, {5, 3}},
         {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
         1,
         1},
        // A reflex corner (7, 5.5) inside the triangle of the hole corner, the hit point and the
        // candidate corner is taken instead of the candidate.
        {"reflex corner inside the triangle",
         {{4, 4}, {4, 5}, {5, 5}, {5, 4}},
         {{0, 0}, {10, 0}, {10, 10}, {7, 5.5}, {0, 10}},
         2,
         3},
    };
    (void)square;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto [h, o] =
            f.filler.holeBridgeVertex(closedPolygon<T>(r.hole), closedPolygon<T>(r.outer));
        EXPECT_EQ(h, r.holeIndex);
        EXPECT_EQ(o, r.outerIndex);
    }
}

template <class T>
bool segmentsCross(const Vorn::Vec2<T>& a, const Vorn::Vec2<T>& b, const Vorn::Vec2<T>& c,
                   const Vorn::Vec2<T>& d)
{
    auto orient = [](const Vorn::Vec2<T>& p, const Vorn::Vec2<T>& q, const Vorn::Vec2<T>& r) {
        const double v = (double(q[0]) - p[0]) * (double(r[1]) - p[1]) -
                         (double(q[1]) - p[1]) * (double(r[0]) - p[0]);
        return (v > 0) - (v < 0);
    };
    // Proper crossings and touching in the interior of the bridge count; shared end points not.
    auto same = [](const Vorn::Vec2<T>& p, const Vorn::Vec2<T>& q) {
        return p[0] == q[0] && p[1] == q[1];
    };
    if (same(a, c) || same(a, d) || same(b, c) || same(b, d))
        return false;
    const int o1 = orient(a, b, c);
    const int o2 = orient(a, b, d);
    const int o3 = orient(c, d, a);
    const int o4 = orient(c, d, b);
    if (o1 * o2 < 0 && o3 * o4 < 0)
        return true;
    auto onSegment = [&](const Vorn::Vec2<T>& p, const Vorn::Vec2<T>& q, const Vorn::Vec2<T>& r) {
        return std::min(p[0], q[0]) <= r[0] && r[0] <= std::max(p[0], q[0]) &&
               std::min(p[1], q[1]) <= r[1] && r[1] <= std::max(p[1], q[1]);
    };
    return (o1 == 0 && onSegment(a, b, c)) || (o2 == 0 && onSegment(a, b, d)) ||
           (o3 == 0 && onSegment(c, d, a)) || (o4 == 0 && onSegment(c, d, b));
}

// Random star-shaped outer polygons (counter-clockwise) with a small star-shaped hole
// (clockwise) inside: the bridge crosses no edge of either.
TYPED_TEST(FillerQueries, HoleBridgeCrossesNoEdge)
{
    using T = TypeParam;
    EmptyFiller<T> f;
    std::mt19937 rng(6110);
    std::uniform_real_distribution<double> u01(0, 1);
    auto star = [&](double cx, double cy, double rmin, double rmax, bool ccw, int fewest) {
        const int k = std::uniform_int_distribution<int>(fewest, 30)(rng);
        std::vector<std::array<double, 2>> pts;
        for (int i = 0; i < k; ++i) {
            const double a = (i + 0.1 + 0.8 * u01(rng)) * 2 * std::numbers::pi / k;
            const double r = rmin + (rmax - rmin) * u01(rng);
            pts.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
        }
        if (!ccw)
            std::reverse(pts.begin(), pts.end());
        return closedPolygon<T>(pts);
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // Eight or more outer corners keep every outer side beyond 2.2 from the centre; the hole
        // reaches 1.95 at most.
        const Poly<T> outer = star(0, 0, 3, 10, true, 8);
        const Poly<T> hole = star(0.3 * u01(rng), 0.3 * u01(rng), 0.5, 1.5, false, 3);
        const auto [i, j] = f.filler.holeBridgeVertex(hole, outer);
        ASSERT_LT(i, hole.size() - 1);
        ASSERT_LT(j, outer.size());
        const auto a = hole[i];
        const auto b = outer[j];
        for (const Poly<T>* p : {&outer, &hole})
            for (std::size_t s = 0; s + 1 < p->size(); ++s)
                EXPECT_FALSE(segmentsCross(a, b, (*p)[s], (*p)[s + 1]))
                    << "bridge " << i << " -> " << j << " crosses segment " << s;
    }
}

// Islands among other pieces: a long run of points inside triangles before the curve meets a
// base edge is no island, a closed curve beside a crossing one still is, and a lone point off the
// edges is reported once.
TYPED_TEST(FillerQueries, IslandsAmongOtherPieces)
{
    using T = TypeParam;
    vmtest::Mesh<T> m;
    vmtest::grid(m, 3, [](unsigned, unsigned) { return true; });
    m.s.buildBoundaries();
    const auto t0 = m.s.trisBegin();
    const auto inside = [&](double a, double b) {
        PointOnSurface<T> p;
        p.setInTriangle(t0, Vorn::Vec3<T>(T(a), T(b), T(1 - a - b)), true);
        return p;
    };
    std::vector<PointOnSurface<T>> run;
    for (int i = 0; i < 60; ++i)
        run.push_back(inside(0.2 + 0.005 * i, 0.3));
    run.emplace_back();
    run.back().setOnEdge(m.he(5, 10), T(0.5));
    std::vector<PointOnSurface<T>> closed{inside(0.1, 0.1), inside(0.15, 0.1), inside(0.1, 0.15),
                                          inside(0.1, 0.1)};
    struct Case {
        const char* what;
        bool withRun, withClosed, withLone;
        std::size_t islands;
        const char* message;
    };
    const Case cases[] = {
        {"long run to an edge", true, false, false, 0, ""},
        {"closed curve beside a run", true, true, false, 2, ""},
        {"lone point beside a run", true, false, true, 0,
         "Loop consisting of singleton vertex found!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Surface<T> fragments;
        LoopsOnSurface<T> overlay;
        std::vector<typename LoopsOnSurface<T>::LoopIter> bounding;
        LoopsOnSurface<T> loops;
        if (c.withRun) {
            auto points = run;
            loops.addPolyline(points);
        }
        if (c.withClosed) {
            auto points = closed;
            loops.addPolyline(points);
        }
        if (c.withLone)
            loops.addVertex(inside(0.05, 0.05));
        LoopsOnSurface<T> none;
        Vorn::TriangleFiller<T> filler(m.s, fragments, none, bounding, overlay);
        testing::internal::CaptureStderr();
        EXPECT_EQ(filler.islandLoops(loops).size(), c.islands);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

TYPED_TEST(FillerQueries, ProjectionIslandsAndStrictBoundaries)
{
    using T = TypeParam;
    vmtest::Mesh<T> m;
    vmtest::grid(m, 3, [](unsigned, unsigned) { return true; });
    m.s.buildBoundaries();
    Surface<T> fragments;
    LoopsOnSurface<T> loops;
    LoopsOnSurface<T> overlay;
    std::vector<typename LoopsOnSurface<T>::LoopIter> bounding;
    // A closed curve inside triangle 0 (cell (0,0), below the diagonal) and an open one crossing
    // the edge between cells (1,1) and (2,1).
    const auto t0 = m.s.trisBegin();
    std::vector<PointOnSurface<T>> island;
    for (const auto& b : {std::array<double, 3>{0.6, 0.2, 0.2},
                          {0.2, 0.6, 0.2},
                          {0.2, 0.2, 0.6},
                          {0.6, 0.2, 0.2}}) {
        PointOnSurface<T> p;
        p.setInTriangle(t0, Vorn::Vec3<T>(T(b[0]), T(b[1]), T(b[2])), true);
        island.push_back(p);
    }
    loops.addPolyline(island);
    ASSERT_EQ(loops.loopCount(), 2u);
    LoopsOnSurface<T> crossing;
    std::vector<PointOnSurface<T>> across(2);
    across[0].setInTriangle(m.s.findTriangle(8), Vorn::Vec3<T>(T(0.3), T(0.3), T(0.4)), true);
    across[1].setOnEdge(m.he(5, 10), T(0.5));
    crossing.addPolyline(across);
    Vorn::TriangleFiller<T> filler(m.s, fragments, loops, bounding, overlay);
    EXPECT_TRUE(filler.islandLoops(crossing).empty());
    const auto islands = filler.islandLoops(loops);
    EXPECT_EQ(islands.size(), 2u);

    // projectLoop2D: four half-edges give five points, the last the first.
    std::vector<typename Surface<T>::VertexIter> q;
    for (const auto& p : {std::array<double, 2>{0, 0}, {2, 0}, {2, 1}, {0, 1}})
        q.push_back(fragments.addVertex(Vorn::Vertex<T>(T(p[0]), T(p[1]), T(0))));
    fragments.addEdge(q[0], q[1]);
    fragments.addEdgeAfter(fragments.findHalfEdge(q[0], q[1]), q[2]);
    fragments.addEdgeAfter(fragments.findHalfEdge(q[1], q[2]), q[3]);
    fragments.addEdgeBetween(fragments.findHalfEdge(q[2], q[3]),
                             fragments.findHalfEdge(q[0], q[1]));
    Vorn::HalfEdge<T>* quad = fragments.findHalfEdge(q[0], q[1]);
    Vorn::PlaneFrame<T> up = Vorn::TriangleFiller<T>::planeFrameOf(t0);
    const auto poly = filler.projectLoop2D(quad, up);
    ASSERT_EQ(poly.size(), 5u);
    EXPECT_EQ(poly.front(), poly.back());
    // Counter-clockwise about +z stays counter-clockwise in the plane.
    double area = 0;
    for (std::size_t k = 0; k + 1 < poly.size(); ++k)
        area += double(poly[k][0]) * poly[k + 1][1] - double(poly[k][1]) * poly[k + 1][0];
    EXPECT_NEAR(area / 2, 2.0, 1e-6);

    // A face cycle is not a strict boundary: one line per half-edge, ids signed (the second
    // triangle of a cell holds the second half of its diagonal).
    const auto t1 = m.s.findTriangle(1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(filler.isStrictBoundaryLoop(t1->second.halfEdge));
    const std::string err = testing::internal::GetCapturedStderr();
    std::string expected;
    Vorn::HalfEdge<T>* h = t1->second.halfEdge;
    for (int k = 0; k < 3; ++k, h = h->next)
        expected += "half edge " + std::to_string(std::int32_t(Surface<T>::halfEdgeId(h))) +
                    " not strict boundary edge\n";
    EXPECT_EQ(err, expected);
    EXPECT_NE(err.find("half edge -"), std::string::npos);
    EXPECT_TRUE(filler.isStrictBoundaryLoop(quad));
}

TYPED_TEST(FillerQueries, LoopNodeOrder)
{
    using T = TypeParam;
    using Node = Vorn::LoopNode<T>;
    vmtest::Mesh<T> m;
    for (int k = 0; k < 4; ++k)
        m.vertex(k, 0, 0);
    m.edge(0, 1);
    m.edge(2, 3);
    auto node = [&](Vorn::HalfEdge<T>* h, std::vector<std::array<double, 2>> pts) {
        return std::make_shared<Node>(nullptr, Surface<T>::nullFace, h, closedPolygon<T>(pts));
    };
    Vorn::HalfEdge<T>* low = m.he(0, 1);   // half-edge id 0
    Vorn::HalfEdge<T>* high = m.he(3, 2);  // second half of edge 1: id with bit 31
    const auto a = node(low, {{0, 0}, {5, 0}, {1, 1}});
    const auto b = node(high, {{0, 0}, {5, 0}, {2, 2}});
    const auto c = node(low, {{0, 0}, {4, 0}, {1, 1}});
    // Decreasing largest x, ties by decreasing half-edge id.
    EXPECT_TRUE(Vorn::TriangleFiller<T>::loopNodeLess(a, c));
    EXPECT_FALSE(Vorn::TriangleFiller<T>::loopNodeLess(c, a));
    EXPECT_TRUE(Vorn::TriangleFiller<T>::loopNodeLess(b, a));
    EXPECT_FALSE(Vorn::TriangleFiller<T>::loopNodeLess(a, b));
    // The last point is not counted: it repeats the first.
    const auto d = node(low, {{9, 0}, {1, 0}, {1, 1}});
    EXPECT_TRUE(Vorn::TriangleFiller<T>::loopNodeLess(d, a));
}

}  // namespace

namespace {

// Makes fragments what a filler starts from: the loops' vertices under their ids, joined by the
// loop edges, with boundaries built.
template <class T>
void loopEdgesAsSurface(const LoopsOnSurface<T>& loops, Surface<T>& fragments)
{
    for (auto v = loops.verticesBegin(); v != loops.verticesEnd(); ++v) {
        const auto p = v->second.point.position();
        fragments.addVertex(Vorn::Vertex<T>(p[0], p[1], p[2]), v->first);
    }
    loops.addLoopEdgesToSurface(fragments);
    fragments.buildBoundaries();
}

// One unit cell (two triangles) and loops numbered after its vertices and edges.
template <class T>
struct OneCell {
    vmtest::Mesh<T> m;
    LoopsOnSurface<T> loops;
    OneCell()
    {
        vmtest::grid(m, 1, [](unsigned, unsigned) { return true; });
        m.s.buildBoundaries();
        loops.setNextVertexId(m.s.getNextVertexId());
        loops.setNextEdgeId(m.s.getNextEdgeId());
    }
    // A loop through the middles of triangle 0's sides.
    void addMiddleLoop()
    {
        std::vector<PointOnSurface<T>> pts(4);
        pts[0].setOnEdge(m.he(0, 1), T(0.5));
        pts[1].setOnEdge(m.he(1, 3), T(0.5));
        pts[2].setOnEdge(m.he(3, 0), T(0.5));
        pts[3] = pts[0];
        loops.addPolyline(pts);
    }
};

// A region whose points all lie on one base edge has no single base triangle, hence no plane to
// be filled in: the filler throws, saying so, instead of filling in a frame of zeros.
TYPED_TEST(FillerQueries, RegionWithoutBaseTriangleThrows)
{
    using T = TypeParam;
    OneCell<T> cell;
    vmtest::Mesh<T>& m = cell.m;
    LoopsOnSurface<T>& loops = cell.loops;
    std::vector<PointOnSurface<T>> pts(4);
    const T at[3] = {T(0.25), T(0.5), T(0.75)};
    for (int k = 0; k < 3; ++k)
        pts[k].setOnEdge(m.he(0, 3), at[k]);
    pts[3] = pts[0];
    loops.addPolyline(pts);
    ASSERT_EQ(loops.edgeCount(), 3u);
    LoopsOnSurface<T> overlay = loops;
    Surface<T> fragments;
    loopEdgesAsSurface(loops, fragments);
    const std::vector<typename LoopsOnSurface<T>::LoopIter> bounding{loops.loopsBegin()};
    Vorn::TriangleFiller<T> filler(m.s, fragments, loops, bounding, overlay);
    ASSERT_EQ(filler.regions().size(), 1u);
    testing::internal::CaptureStderr();
    try {
        filler.fillAll();
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(),
                     "failed to fill triangle: a piece of the cut lies in no one triangle");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fragments.numTriangles(), 0u);
}

// A loop through the midpoints of triangle 0's sides, counter-clockwise: one region, no holes.
// The outline map (read by the nesting only) must still answer queries, and the fill must use the
// base triangle the analysis found.
TYPED_TEST(FillerQueries, RegionWithoutHolesKeepsItsOutlineAndFills)
{
    using T = TypeParam;
    OneCell<T> cell;
    vmtest::Mesh<T>& m = cell.m;
    LoopsOnSurface<T>& loops = cell.loops;
    const auto t0 = m.s.trisBegin();
    cell.addMiddleLoop();
    typename LoopsOnSurface<T>::LoopIter inside = loops.loopsEnd();
    // The loop that walks p0 -> p1 has the midpoint triangle on its left.
    for (auto L = loops.loopsBegin(); L != loops.loopsEnd(); ++L) {
        const auto* h = L->second.first;
        for (int k = 0; k < 3 && h->vertex->second.point.halfEdge != m.he(0, 1); ++k)
            h = h->next;
        if (h->twin->vertex->second.point.halfEdge == m.he(1, 3))
            inside = L;
    }
    ASSERT_NE(inside, loops.loopsEnd());
    LoopsOnSurface<T> overlay = loops;
    Surface<T> fragments;
    loopEdgesAsSurface(loops, fragments);
    const std::vector<typename LoopsOnSurface<T>::LoopIter> bounding{inside};
    Vorn::TriangleFiller<T> filler(m.s, fragments, loops, bounding, overlay);
    ASSERT_EQ(filler.regions().size(), 1u);
    EXPECT_TRUE(filler.holes().empty());
    Vorn::HalfEdge<T>* q = *filler.regions().begin();
    EXPECT_EQ(filler.regionBaseTriangle(q), t0);
    // The outline is t0's own first half-edge (the fragments have no edge of its id).
    EXPECT_EQ(filler.findMatchingHalfEdge(t0), t0->second.halfEdge);
    EXPECT_TRUE(filler.isTriangleOutline(t0->second.halfEdge));
    EXPECT_FALSE(filler.isTriangleOutline(q));
    filler.fillAll();
    ASSERT_EQ(fragments.numTriangles(), 1u);
    EXPECT_FALSE(q->isBoundary);
}

}  // namespace

namespace {

// The signed area of a loop's points in the plane z = 0.
template <class T>
double loopArea(const Vorn::LoopHalfEdgeRecord<T>* first)
{
    double a = 0;
    const auto* h = first;
    do {
        const auto p = h->vertex->second.point.position();
        const auto q = h->next->vertex->second.point.position();
        a += double(p[0]) * double(q[1]) - double(p[1]) * double(q[0]);
        h = h->next;
    } while (h != first);
    return a / 2;
}

// How often each region start stands in the nesting tree below the root.
template <class T>
void countNodes(const Vorn::LoopNode<T>& n, std::map<const Vorn::HalfEdge<T>*, int>& seen)
{
    for (const auto& c : n.children) {
        ++seen[c->halfEdge];
        countNodes(*c, seen);
    }
}

// A triangle cut by a loop through the middles of its sides, a hole in the middle triangle and an
// island in a corner outside it: each enclosed loop stands once in the nesting tree, also where
// the fragment edges' addresses fall in the other order from their ids (the pool hands out the
// nodes freed last first).
TYPED_TEST(FillerQueries, EachEnclosedLoopStandsOnceInTheNestingTree)
{
    using T = TypeParam;
    OneCell<T> cell;
    vmtest::Mesh<T>& m = cell.m;
    LoopsOnSurface<T>& loops = cell.loops;
    const auto t0 = m.s.trisBegin();
    const auto inTriangle = [&](std::initializer_list<std::array<double, 3>> weights) {
        std::vector<PointOnSurface<T>> pts;
        for (const auto& b : weights) {
            PointOnSurface<T> p;
            p.setInTriangle(t0, Vorn::Vec3<T>(T(b[0]), T(b[1]), T(b[2])), true);
            pts.push_back(p);
        }
        pts.push_back(pts.front());
        return pts;
    };
    // The island first: its edges take the lower ids.
    auto island = inTriangle({{0.8, 0.1, 0.1}, {0.7, 0.1, 0.2}, {0.7, 0.2, 0.1}});
    loops.addPolyline(island);
    cell.addMiddleLoop();
    auto hole = inTriangle({{0.3, 0.4, 0.3}, {0.3, 0.3, 0.4}, {0.4, 0.3, 0.3}});
    loops.addPolyline(hole);
    // The loops with the area on their left: the middle triangle counter-clockwise, the hole
    // clockwise, the island counter-clockwise.
    std::vector<typename LoopsOnSurface<T>::LoopIter> bounding;
    for (auto L = loops.loopsBegin(); L != loops.loopsEnd(); ++L) {
        const double a = loopArea(L->second.first);
        bool onEdge = false;
        const auto* h = L->second.first;
        do {
            onEdge = onEdge || h->vertex->second.point.onEdge;
            h = h->next;
        } while (h != L->second.first);
        // (The island lies by t0's corner (0, 0), the hole by its middle.)
        const bool isHole = !onEdge && h->vertex->second.point.position()[0] > T(0.4);
        if ((a > 0) != isHole)
            bounding.push_back(L);
    }
    ASSERT_EQ(bounding.size(), 3u);
    LoopsOnSurface<T> overlay = loops;
    Surface<T> fragments;
    // Edges made and taken out again in ascending ids: the pool hands their nodes out again
    // from the last freed, at falling addresses.
    {
        std::vector<typename Surface<T>::VertexIter> v;
        for (int k = 0; k < 64; ++k)
            v.push_back(fragments.addVertex(Vorn::Vertex<T>(T(k), T(0), T(9))));
        for (int k = 0; k + 1 < 64; k += 2)
            fragments.addEdge(v[std::size_t(k)], v[std::size_t(k + 1)]);
        for (auto e = fragments.edgesBegin(); e != fragments.edgesEnd();)
            e = fragments.removeEdge(e, true);
        for (auto x = fragments.vertsBegin(); x != fragments.vertsEnd();)
            x = fragments.removeVertex(x);
    }
    loopEdgesAsSurface(loops, fragments);
    Vorn::TriangleFiller<T> filler(m.s, fragments, loops, bounding, overlay);
    ASSERT_EQ(filler.holes().size(), 2u);
    std::map<const Vorn::HalfEdge<T>*, int> seen;
    countNodes(*filler.nestingRoot(), seen);
    for (Vorn::HalfEdge<T>* h : filler.holes())
        EXPECT_EQ(seen[h], 1);
    for (const auto& [h, n] : seen)
        EXPECT_EQ(n, 1);
}

}  // namespace
