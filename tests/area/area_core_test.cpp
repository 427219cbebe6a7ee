// Areas on surfaces: construction from triangles, loops and points, copies, assignment, clearing,
// border loops, the choice of the bounding loop and the interior flood fill.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GridAreaFixture.h"
#include "area/AreaOnSurface.h"

namespace {

using vmtest::Curve;
using vmtest::GridArea;
using vmtools::GridPoint;
using Vorn::AreaOnSurface;
using Vorn::LoopsOnSurface;
using Vorn::Surface;
using Vorn::TriangleSet;

template <class T>
class AreaCore : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(AreaCore, Precisions);

template <class T>
struct Grid {
    unsigned n;
    Surface<T> base;
    explicit Grid(unsigned size) : n(size)
    {
        vmtools::buildUnitGrid(base, n);
        base.buildBoundaries();
    }
    typename Surface<T>::VertexIter vertex(unsigned i, unsigned j) const
    {
        return base.findVertex(j * (n + 1) + i);
    }
    // The two triangles of every unit cell (i, j) with i0 <= i < i1, j0 <= j < j1.
    TriangleSet<T> cells(unsigned i0, unsigned i1, unsigned j0, unsigned j1) const
    {
        TriangleSet<T> out;
        for (unsigned j = j0; j < j1; ++j)
            for (unsigned i = i0; i < i1; ++i) {
                out.insert(base.findHalfEdge(vertex(i, j), vertex(i + 1, j))->face);
                out.insert(base.findHalfEdge(vertex(i, j), vertex(i + 1, j + 1))->face);
            }
        return out;
    }
    TriangleSet<T> all() const { return cells(0, n, 0, n); }
    std::vector<Vorn::PointOnSurface<T>> curve(const std::vector<GridPoint>& poly) const
    {
        return vmtools::GridDrawer<T>(base, n).outline(poly);
    }
};

template <class T>
typename LoopsOnSurface<T>::LoopSet loopSetOf(const GridArea<T>& g)
{
    return typename LoopsOnSurface<T>::LoopSet(g.bounding.begin(), g.bounding.end());
}

template <class T>
double tolerance()
{
    return std::is_same_v<T, float> ? 1e-4 : 1e-9;
}

// Signed half-edge id of a loop's first half-edge: the edge id and which half.
template <class T>
std::pair<unsigned, int> firstSide(typename LoopsOnSurface<T>::LoopIter L)
{
    const auto* h = L->second.first;
    return {h->edge->first, h == &h->edge->second.halfEdges[1] ? 1 : 0};
}

template <class T>
std::vector<std::pair<unsigned, std::pair<unsigned, int>>> boundingSummary(
    const AreaOnSurface<T>& a)
{
    std::vector<std::pair<unsigned, std::pair<unsigned, int>>> out;
    for (const auto& L : a.boundingLoops())
        out.push_back({L->first, firstSide<T>(L)});
    std::sort(out.begin(), out.end());
    return out;
}

template <class T>
std::set<unsigned> idsOf(const TriangleSet<T>& s)
{
    std::set<unsigned> out;
    for (const auto& t : s)
        out.insert(t->first);
    return out;
}

template <class T>
void expectEmpty(const AreaOnSurface<T>& a)
{
    EXPECT_TRUE(a.isEmpty());
    EXPECT_EQ(a.loops().vertexCount(), 0u);
    EXPECT_EQ(a.loops().edgeCount(), 0u);
    EXPECT_EQ(a.fragmentSurface().numVertices(), 0u);
    EXPECT_TRUE(a.fragments().boundingLoops().empty());
    EXPECT_TRUE(a.baseEdgeToFragments().empty());
    EXPECT_TRUE(a.baseTriangleToFragments().empty());
    EXPECT_EQ(a.name(), "");
    EXPECT_EQ(a.area(), T(0));
}

TYPED_TEST(AreaCore, EmptyAreasAndClearingTwice)
{
    using T = TypeParam;
    Grid<T> g(4);
    expectEmpty(AreaOnSurface<T>(g.base));
    expectEmpty(AreaOnSurface<T>(g.base, TriangleSet<T>()));
    AreaOnSurface<T> a(g.base, g.curve({{0.5, 0.5}, {3.2, 0.7}, {2.1, 3.3}}));
    a.setLabel("selection");
    ASSERT_FALSE(a.isEmpty());
    EXPECT_EQ(a.name(), "selection");
    a.clear();
    expectEmpty(a);
    EXPECT_EQ(a.base(), &g.base);
    a.clear();
    expectEmpty(a);
    EXPECT_EQ(a.base(), &g.base);
    a.setLabel("x");
    a.clearLabel();
    EXPECT_EQ(a.name(), "");
}

// A disc of whole triangles away from the border: two loops along its boundary, the bounding one
// running with the triangles' orientation (counter-clockwise about +z), no cut triangles.
TYPED_TEST(AreaCore, FromTrianglesOfADisc)
{
    using T = TypeParam;
    Grid<T> g(6);
    const TriangleSet<T> disc = g.cells(2, 4, 2, 5);
    const AreaOnSurface<T> a(g.base, disc);
    EXPECT_EQ(a.loops().loopCount(), 2u);
    ASSERT_EQ(a.boundingLoops().size(), 1u);
    EXPECT_GT(vmtest::signedLoopArea<T>(*a.boundingLoops().begin()), 0.0);
    EXPECT_EQ(idsOf<T>(a.interior()), idsOf<T>(disc));
    EXPECT_FALSE(a.hasCutTriangles());
    EXPECT_TRUE(a.cutTriangles().empty());
    EXPECT_TRUE(a.baseTriangleToFragments().empty());
    EXPECT_EQ(a.area(), T(6));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(a.checkConsistency());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// removeBorderLoops: the area of every triangle of an open surface keeps no loop; one that runs
// along the border for some edges only keeps its loops.
TYPED_TEST(AreaCore, BorderLoopsOfAnOpenSurface)
{
    using T = TypeParam;
    Grid<T> g(4);
    const AreaOnSurface<T> whole(g.base, g.all());
    EXPECT_TRUE(whole.boundingLoops().empty());
    EXPECT_EQ(whole.loops().edgeCount(), 0u);
    EXPECT_EQ(whole.loops().vertexCount(), 0u);
    EXPECT_EQ(whole.interior().size(), g.base.numTriangles());
    EXPECT_FALSE(whole.isEmpty());
    EXPECT_EQ(whole.area(), T(16));

    // Asked for its bounding loops, the whole surface's area gets the loop along the border.
    AreaOnSurface<T> rebuilt(whole);
    ASSERT_EQ(rebuilt.getBoundingLoops().size(), 1u);
    EXPECT_EQ(rebuilt.loops().edgeCount(), 16u);
    EXPECT_GT(vmtest::signedLoopArea<T>(*rebuilt.boundingLoops().begin()), 0.0);
    EXPECT_EQ(rebuilt.interior().size(), g.base.numTriangles());
    EXPECT_EQ(&rebuilt.getBoundingLoops(), &rebuilt.boundingLoops());

    const AreaOnSurface<T> corner(g.base, g.cells(0, 2, 0, 2));
    EXPECT_EQ(corner.boundingLoops().size(), 1u);
    EXPECT_EQ(corner.loops().edgeCount(), 8u);
    EXPECT_EQ(corner.area(), T(4));

    // All but one triangle: the loop runs along the border except round the missing corner.
    TriangleSet<T> most = g.all();
    most.erase(g.base.findHalfEdge(g.vertex(3, 3), g.vertex(4, 4))->face);
    const AreaOnSurface<T> notch(g.base, most);
    EXPECT_EQ(notch.boundingLoops().size(), 1u);
    EXPECT_EQ(notch.loops().edgeCount(), 17u);
}

// The whole-triangle regime on a closed surface (an octahedron): loops along the set's boundary,
// none for the whole surface, areas exact sums, no cut triangles.
TYPED_TEST(AreaCore, WholeTrianglesOnAClosedSurface)
{
    using T = TypeParam;
    Surface<T> oct;
    const T c[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    std::vector<typename Surface<T>::VertexIter> v;
    for (const auto& p : c)
        v.push_back(oct.addVertex(Vorn::Vertex<T>(p[0], p[1], p[2])));
    const int faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                             {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    for (const auto& f : faces)
        ASSERT_NE(oct.addTriangle(v[f[0]], v[f[1]], v[f[2]]), oct.trisEnd());
    oct.buildBoundaries();
    ASSERT_EQ(oct.numBoundaries(), 0u);
    TriangleSet<T> top;
    T topArea = 0;
    for (auto t = oct.trisBegin(); t != oct.trisEnd(); ++t)
        if (t->second.vertex(0) == v[4] || t->second.vertex(1) == v[4] ||
            t->second.vertex(2) == v[4]) {
            top.insert(t);
            topArea += t->second.area();
        }
    const AreaOnSurface<T> upper(oct, top);
    EXPECT_EQ(upper.loops().loopCount(), 2u);
    EXPECT_EQ(upper.boundingLoops().size(), 1u);
    EXPECT_FALSE(upper.hasCutTriangles());
    EXPECT_EQ(upper.area(), topArea);
    Vorn::PointOnSurface<T> p;
    p.setOnVertex(v[4]);
    EXPECT_EQ(upper.classify(p), 0);
    p.setOnVertex(v[5]);
    EXPECT_EQ(upper.classify(p), 2);
    p.setOnVertex(v[0]);
    EXPECT_EQ(upper.classify(p), 1);

    TriangleSet<T> every;
    for (auto t = oct.trisBegin(); t != oct.trisEnd(); ++t)
        every.insert(t);
    const AreaOnSurface<T> whole(oct, every);
    EXPECT_EQ(whole.loops().edgeCount(), 0u);
    EXPECT_TRUE(whole.boundingLoops().empty());
    EXPECT_EQ(whole.interior().size(), 8u);
    const Surface<T> cut = whole.extractSurface(false);
    EXPECT_EQ(cut.numTriangles(), 8u);
    EXPECT_EQ(cut.numBoundaries(), 0u);
}

// Flood fill: no seeds, an empty barrier (the seed's component only), a closed barrier, a seed
// fenced in on all three sides.
TYPED_TEST(AreaCore, FloodFillTable)
{
    using T = TypeParam;
    Grid<T> g(6);
    // A second component: one lone triangle.
    auto a = g.base.addVertex(Vorn::Vertex<T>(T(10), T(0), T(0)));
    auto b = g.base.addVertex(Vorn::Vertex<T>(T(11), T(0), T(0)));
    auto c = g.base.addVertex(Vorn::Vertex<T>(T(10), T(1), T(0)));
    ASSERT_NE(g.base.addTriangle(a, b, c), g.base.trisEnd());
    g.base.buildBoundaries();
    const TriangleSet<T> disc = g.cells(1, 4, 2, 4);
    // The half-edges of the disc's triangles on the disc's border.
    Vorn::HalfEdgeSet<T> fence;
    for (const auto& t : disc)
        for (unsigned i = 0; i < 3; ++i) {
            Vorn::HalfEdge<T>* h = t->second.halfEdge(i);
            if (h->twin->isBoundary || disc.count(h->twin->face) == 0)
                fence.insert(h);
        }
    const auto seed = *disc.begin();
    Vorn::HalfEdgeSet<T> ownSides;
    for (unsigned i = 0; i < 3; ++i)
        ownSides.insert(seed->second.halfEdge(i));
    struct Case {
        const char* name;
        const Vorn::HalfEdgeSet<T>* barrier;
        TriangleSet<T> seeds;
        std::set<unsigned> expected;
    };
    const Vorn::HalfEdgeSet<T> none;
    const std::vector<Case> cases = {
        {"no seeds", &none, {}, {}},
        {"empty barrier", &none, {seed}, idsOf<T>(g.all())},
        {"closed barrier", &fence, {seed}, idsOf<T>(disc)},
        {"fenced seed", &ownSides, {seed}, {seed->first}},
    };
    for (const Case& k : cases) {
        TriangleSet<T> out;
        out.insert(g.base.trisBegin());  // the fill starts from an empty set
        Vorn::floodFillTriangles<T>(*k.barrier, k.seeds, out);
        EXPECT_EQ(idsOf<T>(out), k.expected) << k.name;
    }
    // Seeded from the barrier itself.
    TriangleSet<T> interior;
    Vorn::fillInteriorFromBarrier<T>(fence, interior);
    EXPECT_EQ(idsOf<T>(interior), idsOf<T>(disc));
}

// chooseBoundingLoop: the loop with more half-edges running the edges' own way wins; on a tie the
// lower loop id; without vertices nothing.
TYPED_TEST(AreaCore, ChooseBoundingLoopTies)
{
    using T = TypeParam;
    Grid<T> g(4);
    AreaOnSurface<T> empty(g.base);
    empty.chooseBoundingLoop();
    EXPECT_TRUE(empty.boundingLoops().empty());

    // A unit square along base edges whose edges alternate in direction: each side has two
    // halfEdges[0].
    LoopsOnSurface<T> loops;
    std::vector<typename LoopsOnSurface<T>::LoopVertexIter> q;
    for (auto [i, j] : {std::pair{1u, 1u}, {2u, 1u}, {2u, 2u}, {1u, 2u}}) {
        Vorn::PointOnSurface<T> p;
        p.setOnVertex(g.vertex(i, j));
        q.push_back(loops.addVertex(p, g.vertex(i, j)->first));
    }
    for (auto [a, b] : {std::pair{0, 1}, {2, 1}, {2, 3}, {0, 3}}) {
        const auto* h = g.base.findHalfEdge(q[a]->second.point.vertex, q[b]->second.point.vertex);
        ASSERT_NE(loops.connectVertices(q[a], q[b], h->edge->first), loops.edgesEnd());
    }
    ASSERT_EQ(loops.loopCount(), 2u);
    // Edges against the base's direction: only the choice is looked at.
    testing::internal::CaptureStderr();
    AreaOnSurface<T> a(g.base, loops, typename LoopsOnSurface<T>::LoopSet());
    a.chooseBoundingLoop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(a.boundingLoops().size(), 1u);
    EXPECT_EQ((*a.boundingLoops().begin())->first, a.loops().loopsBegin()->first);

    // Drawn curves: counter-clockwise bounds the inside, clockwise the outside.
    const std::vector<GridPoint> tri = {{0.5, 0.5}, {3.5, 0.5}, {0.5, 3.5}};
    const AreaOnSurface<T> ccw(g.base, g.curve(tri));
    EXPECT_NEAR(double(ccw.area()), 4.5, 4.5 * tolerance<T>());
    const AreaOnSurface<T> cw(g.base, g.curve({tri[0], tri[2], tri[1]}));
    EXPECT_NEAR(double(cw.area()), 16 - 4.5, 16 * tolerance<T>());
}

// Copies keep the bounding loops' ids and sides, in loops of their own; assignment gives the same
// as a copy; self-assignment changes nothing.
TYPED_TEST(AreaCore, CopyAndAssignment)
{
    using T = TypeParam;
    Grid<T> g(6);
    AreaOnSurface<T> a(g.base, g.curve({{0.3, 0.4}, {5.2, 1.1}, {4.7, 5.3}, {1.2, 4.6}}));
    a.setLabel("first");
    ASSERT_EQ(a.boundingLoops().size(), 1u);
    ASSERT_TRUE(a.hasCutTriangles());
    auto same = [](const AreaOnSurface<T>& b, const AreaOnSurface<T>& a) {
        EXPECT_EQ(boundingSummary(b), boundingSummary(a));
        for (const auto& L : b.boundingLoops())
            EXPECT_TRUE(b.loops().ownsLoop(L));
        for (const auto& L : b.fragments().boundingLoops())
            EXPECT_TRUE(b.loops().ownsLoop(L));
        EXPECT_EQ(idsOf<T>(b.interior()), idsOf<T>(a.interior()));
        EXPECT_EQ(idsOf<T>(b.cutTriangles()), idsOf<T>(a.cutTriangles()));
        EXPECT_EQ(b.baseEdgeToFragments().size(), a.baseEdgeToFragments().size());
        EXPECT_EQ(b.area(), a.area());
        EXPECT_EQ(b.name(), a.name());
        EXPECT_TRUE(b.isBaseMappingCurrent());
        testing::internal::CaptureStderr();
        EXPECT_TRUE(b.checkConsistency());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    };
    const AreaOnSurface<T> copy(a);
    same(copy, a);
    AreaOnSurface<T> assigned(g.base, g.curve({{1.5, 1.5}, {2.5, 1.5}, {2.5, 2.5}}));
    assigned = a;
    same(assigned, a);
    const auto& self = a;
    a = self;
    same(a, copy);
    // The copy does not depend on the original.
    AreaOnSurface<T> lasting(a);
    a.clear();
    same(lasting, copy);
}

// A hole the filler cannot place: the constructor reports it in one line with the reason (or
// only tells it, when asked), throws nothing and keeps its loops and bounding loops with an
// empty interior.
TYPED_TEST(AreaCore, UnfillablePieceIsReported)
{
    using T = TypeParam;
    GridArea<T> g(6, {{{{0.5, 0.5}, {2.5, 0.5}, {2.2, 1.3}, {0.5, 2.5}}, 1},
                      {{{2.6, 1.2}, {2.9, 1.4}, {2.85, 1.7}}, -1}});
    testing::internal::CaptureStderr();
    const AreaOnSurface<T> a(g.base, g.loops, loopSetOf(g));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Uh oh - could not build interior of AreaOnSurface: failed to fill triangle 16: its "
              "outline runs clockwise\n");
    std::string failure = "old";
    testing::internal::CaptureStderr();
    const AreaOnSurface<T> told(g.base, g.loops, loopSetOf(g), &failure);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(failure, "failed to fill triangle 16: its outline runs clockwise");
    EXPECT_TRUE(told.interior().empty());
    const GridArea<T> plain(6, {{{{0.5, 0.5}, {2.5, 0.5}, {2.2, 1.3}, {0.5, 2.5}}, 1}});
    const AreaOnSurface<T> fine(plain.base, plain.loops, loopSetOf(plain), &failure);
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(fine.hasCutTriangles());
    EXPECT_EQ(a.loops().edgeCount(), g.loops.edgeCount());
    EXPECT_EQ(a.boundingLoops().size(), 2u);
    EXPECT_TRUE(a.interior().empty());
    EXPECT_FALSE(a.hasCutTriangles());
    EXPECT_TRUE(a.baseTriangleToFragments().empty());
}

// A region whose border passes a vertex the base lacks: that vertex and its edges are left out,
// the rest of the border becomes loops.
TYPED_TEST(AreaCore, RegionVertexOutsideTheBase)
{
    using T = TypeParam;
    Grid<T> g(4);
    Surface<T> region;
    g.base.copyTriangles(g.cells(1, 2, 1, 2), region, false, false);
    auto far = region.addVertex(Vorn::Vertex<T>(T(1.5), T(0.2), T(0)), 9999);
    ASSERT_NE(region.addTriangle(region.findVertex(g.vertex(1, 1)->first), far,
                                 region.findVertex(g.vertex(2, 1)->first)),
              region.trisEnd());
    region.buildBoundaries();
    AreaOnSurface<T> a(g.base);
    a.loopsFromBoundaries(region);
    EXPECT_FALSE(a.loops().hasVertex(9999));
    EXPECT_EQ(a.loops().vertexCount(), 4u);
    for (auto v = a.loops().verticesBegin(); v != a.loops().verticesEnd(); ++v)
        EXPECT_NE(g.base.findVertex(v->first), g.base.vertsEnd());
    // The three square sides that remain on the border.
    EXPECT_EQ(a.loops().edgeCount(), 3u);
}

}  // namespace
