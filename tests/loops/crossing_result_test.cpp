// The whole graph after resolving crossings, compared with fingerprints taken from the result of
// the straightforward loop bookkeeping (every split and join relabelling half-edge by half-edge):
// vertex, edge and loop ids, the points, every next link, every half-edge's loop, each loop's
// first half-edge and the id counters must all come out the same. Only scenes whose result does
// not depend on the heap are listed: where several records meet at one place, their order follows
// record addresses, and so do the ids of what resolving them creates.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CrossingFixture.h"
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

std::uint64_t fingerprint(const std::string& text)
{
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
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
         {4336115004688624353ull, 4166302604667790873ull}},
        {"a plus of two rectangles, rings left alone",
         {{{0.3, 2.2}, {7.6, 2.2}, {7.6, 3.7}, {0.3, 3.7}},
          {{3.1, 0.4}, {4.7, 0.4}, {4.7, 7.3}, {3.1, 7.3}}},
         {},
         false,
         7,
         {3675278929964169607ull, 17511880563435406517ull}},
        {"three overlapping polygons",
         {{{0.4, 0.4}, {4.6, 0.6}, {4.4, 4.5}, {0.6, 4.3}},
          {{2.3, 2.2}, {6.7, 2.4}, {6.5, 6.6}, {2.2, 6.4}},
          {{1.2, 3.3}, {5.3, 1.2}, {7.4, 5.1}, {3.3, 7.4}}},
         {},
         true,
         12,
         {8393941406558248878ull, 2331916814195518203ull}},
        {"lone edges across a polygon's side",
         {{{1.3, 1.3}, {5.6, 1.4}, {5.4, 5.7}, {1.4, 5.5}}},
         {{1.2, 3.1, 1.45, 3.15}, {5.45, 2.2, 5.7, 2.15}, {3.1, 1.25, 3.2, 1.55}},
         true,
         3,
         {16440409720731982189ull, 5372032358880311265ull}},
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
        EXPECT_EQ(fingerprint(text), scene.expected[precision]) << text;
    }
}

}  // namespace
