// The whole graph after resolving crossings, compared with fingerprints taken from the result of
// the straightforward loop bookkeeping (every split and join relabelling half-edge by half-edge):
// vertex, edge and loop ids, the points, every next link, every half-edge's loop, each loop's
// first half-edge and the id counters must all come out the same. Only scenes whose result does
// not depend on the heap are listed: where several records meet at one place, their order follows
// record addresses, and so do the ids of what resolving them creates.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CrossingFixture.h"
#include "Fnv1a.h"
#include "loops/EdgeCollapse.h"
#include "loops/EdgeCrossing.h"
#include "loops/LoopCleanup.h"

namespace {

using vmtest::CrossingGrid;

template <class T>
std::string describe(const Vorn::LoopsOnSurface<T>& loops)
{
    using Loops = Vorn::LoopsOnSurface<T>;
    std::string out;
    char buf[160];
    std::snprintf(
        buf, sizeof buf, "next %llu %llu %llu\n", (unsigned long long)loops.getNextVertexId(),
        (unsigned long long)loops.getNextEdgeId(), (unsigned long long)loops.getNextLoopId());
    out += buf;
    for (auto v = loops.verticesBegin(); v != loops.verticesEnd(); ++v) {
        const auto p = v->second.point.position();
        const int out0 = v->second.outgoing ? Loops::halfEdgeId(v->second.outgoing) : -1;
        std::snprintf(buf, sizeof buf, "v %u %a %a %a %d\n", v->first, double(p[0]), double(p[1]),
                      double(p[2]), out0);
        out += buf;
    }
    for (auto e = loops.edgesBegin(); e != loops.edgesEnd(); ++e)
        for (const auto& h : e->second.halfEdges) {
            std::snprintf(buf, sizeof buf, "h %d from %u next %d loop %u\n", Loops::halfEdgeId(&h),
                          h.vertex->first, Loops::halfEdgeId(h.next), h.loop->first);
            out += buf;
        }
    for (auto L = loops.loopsBegin(); L != loops.loopsEnd(); ++L) {
        std::snprintf(buf, sizeof buf, "L %u first %d\n", L->first,
                      Loops::halfEdgeId(L->second.first));
        out += buf;
    }
    return out;
}

// The star polygon {n/k} on a circle: corner i is point i * k (mod n).
std::vector<vmtools::GridPoint> star(int n, int k, double x, double y, double r)
{
    std::vector<vmtools::GridPoint> out;
    for (int i = 0; i < n; ++i) {
        const double t = 2 * std::numbers::pi * double((i * k) % n) / n;
        out.push_back({x + r * std::cos(t), y + r * std::sin(t)});
    }
    return out;
}

struct Scene {
    const char* name;
    std::vector<std::vector<vmtools::GridPoint>> polygons;
    std::vector<std::array<double, 4>> edges;  // lone edges x0, y0, x1, y1
    bool fixRings;
    unsigned crossings;
    std::uint64_t expected[2];  // double, float
};

const std::vector<Scene>& scenes()
{
    static const std::vector<Scene> all = {
        {"two squares crossing twice",
         {{{0.5, 0.5}, {2.5, 0.5}, {2.5, 2.5}, {0.5, 2.5}},
          {{1.7, 1.3}, {3.3, 1.3}, {3.3, 1.9}, {1.7, 1.9}}},
         {},
         true,
         2,
         {0xc27ec19b19cf6283ull, 0x7b54bac7c122093ull}},
        {"a plus of two rectangles, rings left alone",
         {{{0.3, 2.2}, {7.6, 2.2}, {7.6, 3.7}, {0.3, 3.7}},
          {{3.1, 0.4}, {4.7, 0.4}, {4.7, 7.3}, {3.1, 7.3}}},
         {},
         false,
         7,
         {0x7c17d764a92f70c5ull, 0x7c823c6201341d8bull}},
        {"three overlapping polygons",
         {{{0.4, 0.4}, {4.6, 0.6}, {4.4, 4.5}, {0.6, 4.3}},
          {{2.3, 2.2}, {6.7, 2.4}, {6.5, 6.6}, {2.2, 6.4}},
          {{1.2, 3.3}, {5.3, 1.2}, {7.4, 5.1}, {3.3, 7.4}}},
         {},
         true,
         12,
         {0x1c50c795a43dff40ull, 0xd9736f11140fbf55ull}},
        {"lone edges across a polygon's side",
         {{{1.3, 1.3}, {5.6, 1.4}, {5.4, 5.7}, {1.4, 5.5}}},
         {{1.2, 3.1, 1.45, 3.15}, {5.45, 2.2, 5.7, 2.15}, {3.1, 1.25, 3.2, 1.55}},
         true,
         3,
         {0x65e51f36da2d7697ull, 0xff45423e5d991107ull}},
        // Hundreds of crossings inside one base triangle, where the search compares edges
        // through the grid of their boxes, and a star across several triangles.
        {"a star {41/15} inside one triangle",
         {star(41, 15, 2.75, 2.2, 0.15)},
         {},
         true,
         574,
         {0xf6c35b2dc490831eull, 0x8ecc990234d4fb9bull}},
        {"a star {23/7} across triangles, rings left alone",
         {star(23, 7, 4.1, 3.9, 1.7)},
         {},
         false,
         138,
         {0x9952cc364c7e41e6ull, 0x63a079c268f159edull}},
    };
    return all;
}

template <class T>
class CrossingResultTest : public testing::Test {};
TYPED_TEST_SUITE(CrossingResultTest, vmtest::Precisions);

TYPED_TEST(CrossingResultTest, GraphAfterResolutionIsUnchanged)
{
    using T = TypeParam;
    const int precision = std::is_same_v<T, double> ? 0 : 1;
    for (const Scene& scene : scenes()) {
        SCOPED_TRACE(scene.name);
        CrossingGrid<T> g(8);
        for (const auto& p : scene.polygons)
            g.polygon(p);
        for (const auto& e : scene.edges)
            g.edge(e[0], e[1], e[2], e[3]);
        testing::internal::CaptureStderr();
        const unsigned found = g.loops.resolveCrossings(scene.fixRings, T(0));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(found, scene.crossings);
        EXPECT_TRUE(g.loops.checkConsistency(false));
        const std::string text = describe(g.loops);
        EXPECT_EQ(vmtest::fnv1a(text), scene.expected[precision])
            << scene.name << " 0x" << std::hex << vmtest::fnv1a(text) << '\n'
            << text;
    }
}

// Curves long enough that their loops are cut and joined far from where they cross, resolved
// once by resolveCrossings and once by its steps called one by one, whose edits relabel loops
// half-edge by half-edge: the two graphs must be the same to the last link and id.
std::vector<vmtools::GridPoint> wavyCurve(double radius, double amplitude, int waves, double phase)
{
    std::vector<vmtools::GridPoint> out;
    const int corners = 24 * waves;
    for (int i = 0; i < corners; ++i) {
        const double t = 2 * std::numbers::pi * i / corners;
        const double r = radius + amplitude * std::sin(waves * t + phase);
        out.push_back({20.0 + r * std::cos(t), 20.0 + r * std::sin(t)});
    }
    return out;
}

template <class T>
unsigned resolveStepByStep(Vorn::LoopsOnSurface<T>& loops, bool fixRings)
{
    auto list = loops.findEdgeCrossings(0);
    const unsigned count = unsigned(list.size());
    const T tol = Vorn::effectiveTolerance(loops, T(0));
    while (!list.empty()) {
        const unsigned first = unsigned(loops.getNextEdgeId());
        bool collapsed = false;
        for (; !list.empty(); list.pop_back()) {
            Vorn::EdgeCrossing<T> c = list.back();
            const auto a = loops.findEdge(unsigned(c.idA));
            const auto b = loops.findEdge(unsigned(c.idB));
            if (a == loops.edgesEnd() || b == loops.edgesEnd())
                continue;
            if (&a->second != &c.a->second || &b->second != &c.b->second)
                c = Vorn::EdgeCrossing<T>(a, b);
            if (c.kind != Vorn::EdgeCrossing<T>::kNone)
                Vorn::insertCrossing(loops, c, tol);
        }
        if (fixRings) {
            const auto before = loops.edgeCount();
            Vorn::collapseShortEdges(loops, Vorn::effectiveTolerance(loops, T(0)));
            collapsed = loops.edgeCount() != before;
        }
        list = loops.findEdgeCrossings(collapsed ? 0 : first);
    }
    if (fixRings)
        for (auto v = loops.verticesBegin(); v != loops.verticesEnd(); ++v)
            if (!Vorn::isRingOrdered<T>(v))
                Vorn::fixRingOrder(loops, v);
    return count;
}

TYPED_TEST(CrossingResultTest, LongCurvesComeOutAsWithWalkedLabels)
{
    using T = TypeParam;
    for (const bool fixRings : {true, false}) {
        SCOPED_TRACE(fixRings ? "rings fixed" : "rings left alone");
        CrossingGrid<T> run(40);
        CrossingGrid<T> steps(40);
        for (CrossingGrid<T>* g : {&run, &steps}) {
            g->polygon(wavyCurve(12.0, 2.0, 8, 0.0));
            g->polygon(wavyCurve(12.0, 2.0, 8, 1.0));
            g->polygon(wavyCurve(13.0, 3.5, 5, 2.0));
        }
        testing::internal::CaptureStderr();
        const unsigned found = run.loops.resolveCrossings(fixRings, T(0));
        const unsigned expected = resolveStepByStep(steps.loops, fixRings);
        EXPECT_TRUE(run.loops.checkConsistency(false));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(found, 36u);
        EXPECT_EQ(found, expected);
        EXPECT_EQ(describe(run.loops), describe(steps.loops));
    }
}

}  // namespace
