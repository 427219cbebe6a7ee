// Packed areas: packing an area's boundary, the round trip through the TOM writer and reader with
// renumbered triangles, the packing messages for bounding loops that do not cover every edge once,
// edge records that leave the surface, and the empty area.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../surfacefile/tom/TomTestUtil.h"
#include "GridLoops.h"
#include "area/PackedArea.h"
#include "loops/LoopCleanup.h"
#include "surfacefile/tom/Reader.h"
#include "surfacefile/tom/Writer.h"

namespace {

using vmtools::GridPoint;
using Vorn::AreaOnSurface;
using Vorn::LoopsOnSurface;
using Vorn::PackedArea;
using Vorn::PackedLoops;

constexpr unsigned kN = 8;

template <class T>
struct Grid {
    Vorn::Surface<T> s;
    Grid()
    {
        vmtools::buildUnitGrid(s, kN);
        s.buildBoundaries();
    }
    std::vector<Vorn::PointOnSurface<T>> outline(const std::vector<GridPoint>& corners) const
    {
        return vmtools::GridDrawer<T>(s, kN).outline(corners);
    }
};

// The records written into a TOM file and read back.
PackedArea<float> throughFile(const PackedArea<float>& p)
{
    const std::string bytes = vmtest::tomWith([&](TOM::Writer& w) { p.write(w); });
    vmtest::FilePtr f = vmtest::fileWith(bytes);
    TOM::Reader r(f.get());
    PackedLoops<float> back;
    std::string error;
    EXPECT_TRUE(back.read(r, error)) << error;
    return PackedArea<float>(back);
}

// Half-edges of the bounding loops that run along a base edge against that edge's halfEdges[0]:
// those that the unpacking's edge orientation flips.
template <class T>
int againstBase(const AreaOnSurface<T>& a)
{
    int count = 0;
    for (const auto& loop : a.boundingLoops()) {
        const auto* first = loop->second.first;
        const auto* h = first;
        do {
            if (Vorn::runsAlongBaseEdge(h)) {
                const auto be = Vorn::loopEdgeBaseEdge(h);
                count += h->vertex->first != be->second.halfEdges[0].vertex->first ? 1 : 0;
            }
            h = h->next;
        } while (h != first);
    }
    return count;
}

template <class T>
class PackedAreas : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(PackedAreas, Precisions);

struct Shape {
    const char* what;
    std::vector<GridPoint> corners;
};

// Counter-clockwise shapes bound their inside, clockwise ones the rest of the grid.
const std::vector<Shape>& shapes()
{
    static const std::vector<Shape> all = {
        {"square on grid lines", {{2, 2}, {5, 2}, {5, 5}, {2, 5}}},
        {"square on grid lines, clockwise", {{2, 2}, {2, 5}, {5, 5}, {5, 2}}},
        {"corners inside triangles", {{1.3, 1.2}, {6.7, 2.1}, {5.4, 6.6}, {2.2, 5.1}}},
        {"non-convex, clockwise", {{1.5, 1.5}, {1.5, 6.5}, {4, 3}, {6.5, 6.5}, {6.5, 1.5}}},
        {"corners on edges and vertices", {{1, 1}, {4.5, 1}, {7, 4}, {3, 7}, {1, 3.5}}},
    };
    return all;
}

// Renumbers triangle and corner-vertex numbers by a permutation and back, as saving and loading
// a surface file do, with the file in between.
template <class T>
PackedArea<float> savedAndLoaded(const PackedArea<float>& packed, const Vorn::Surface<T>& s,
                                 std::mt19937& rng)
{
    std::vector<unsigned> perm(s.numTriangles());
    std::iota(perm.begin(), perm.end(), 0u);
    std::shuffle(perm.begin(), perm.end(), rng);
    std::map<unsigned, unsigned> there;
    std::map<unsigned, unsigned> back;
    for (unsigned k = 0; k < perm.size(); ++k) {
        there[k] = perm[k];
        back[perm[k]] = k;
    }
    PackedArea<float> out = packed;
    out.remapIds(there, there);
    out = throughFile(out);
    out.remapIds(back, back);
    return out;
}

TYPED_TEST(PackedAreas, RoundTripKeepsAreaAndSides)
{
    using T = TypeParam;
    const Grid<T> g;
    const double total = double(kN) * kN;
    const double tol = std::is_same_v<T, float> ? 1e-4 : 1e-9;
    std::mt19937 rng(7);
    int flipped = 0;
    for (const Shape& shape : shapes()) {
        SCOPED_TRACE(shape.what);
        const AreaOnSurface<T> a(g.s, g.outline(shape.corners));
        ASSERT_EQ(a.boundingLoops().size(), 1u);
        ASSERT_GT(a.area(), T(0));
        ASSERT_LT(a.area(), T(total));
        flipped += againstBase(a);

        testing::internal::CaptureStderr();
        const PackedArea<float> packed(a);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(packed.vertices.size(), a.loops().vertexCount());
        EXPECT_EQ(packed.edges.size(), a.loops().edgeCount());
        // One bounding loop: the records chain end to start round the curve.
        for (std::size_t k = 0; k < packed.edges.size(); ++k)
            EXPECT_EQ(packed.edges[k].end, packed.edges[(k + 1) % packed.edges.size()].start);

        const PackedArea<float> loaded = savedAndLoaded(packed, g.s, rng);
        testing::internal::CaptureStderr();
        const AreaOnSurface<T> b = loaded.unpack(g.s);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(b.checkConsistency());
        EXPECT_EQ(b.boundingLoops().size(), 1u);
        EXPECT_NEAR(double(b.area()), double(a.area()), tol * total);
        EXPECT_EQ(b.interior().size(), a.interior().size());
        EXPECT_EQ(b.loops().edgeCount(), a.loops().edgeCount());
        // Loop ids start above the base's, apart from those taken over from base elements.
        for (auto v = b.loops().verticesBegin(); v != b.loops().verticesEnd(); ++v) {
            if (!v->second.point.onVertex) {
                EXPECT_GE(v->first, g.s.getNextVertexId());
            }
        }

        if constexpr (std::is_same_v<T, double>) {
            // In memory, in double, the area comes back to rounding.
            const PackedArea<double> exact(a);
            const AreaOnSurface<double> c = exact.unpack(g.s);
            EXPECT_NEAR(c.area(), a.area(), 1e-12 * total);
            EXPECT_EQ(c.interior().size(), a.interior().size());
        }
    }
    // The fixture exercises the edge flips of the unpacking.
    EXPECT_GT(flipped, 0);
}

// An area whose bounding-loop set is not one side of each edge.
template <class T>
struct LoopCase {
    const char* what;
    std::function<AreaOnSurface<T>(const Grid<T>&)> make;
    std::string messages;
};

template <class T>
LoopsOnSurface<T> drawnLoops(const Grid<T>& g, const std::vector<std::vector<GridPoint>>& curves)
{
    LoopsOnSurface<T> loops;
    loops.setNextVertexId(g.s.getNextVertexId());
    loops.setNextEdgeId(g.s.getNextEdgeId());
    for (const auto& c : curves)
        vmtools::GridDrawer<T>(g.s, kN).draw(loops, c);
    Vorn::renumberToBaseIds(loops, g.s);
    Vorn::orientEdgesLikeBase(g.s, loops);
    return loops;
}

TYPED_TEST(PackedAreas, BoundingLoopsNotCoveringEachEdgeOnce)
{
    using T = TypeParam;
    const Grid<T> g;
    const std::vector<GridPoint> tri = {{1.2, 1.3}, {3.7, 1.6}, {2.4, 3.8}};
    const std::vector<GridPoint> other = {{5.2, 5.3}, {6.7, 5.6}, {6.4, 6.8}};

    // Both loops of one curve: every edge twice.
    {
        const LoopsOnSurface<T> loops = drawnLoops(g, {tri});
        typename LoopsOnSurface<T>::LoopSet both;
        for (auto L = loops.loopsBegin(); L != loops.loopsEnd(); ++L)
            both.insert(L);
        ASSERT_EQ(both.size(), 2u);
        testing::internal::CaptureStderr();
        const AreaOnSurface<T> a(g.s, loops, both);
        testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        const PackedArea<float> packed(a);
        std::string expected;
        for (std::uint64_t k = 0; k < loops.edgeCount(); ++k)
            expected += "Edge already present!\n";
        expected += "etable size not equal to num edges in loops!\n";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
        EXPECT_EQ(packed.edges.size(), 2 * loops.edgeCount());
    }
    // Two curves, one bounding: the other's edges are named missing.
    {
        const LoopsOnSurface<T> loops = drawnLoops(g, {tri, other});
        const LoopsOnSurface<T> first = drawnLoops(g, {tri});
        typename LoopsOnSurface<T>::LoopSet one = {loops.counterClockwiseLoop()};
        const AreaOnSurface<T> a(g.s, loops, one);
        std::string expected;
        for (auto e = loops.edgesBegin(); e != loops.edgesEnd(); ++e)
            if (first.findEdge(e->first) == first.edgesEnd())
                expected += "Missing edge: " + std::to_string(e->first) + "\n";
        ASSERT_FALSE(expected.empty());
        expected += "etable size not equal to num edges in loops!\n";
        testing::internal::CaptureStderr();
        const PackedArea<float> packed(a);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
        EXPECT_EQ(packed.edges.size(), first.edgeCount());
        EXPECT_EQ(packed.vertices.size(), loops.vertexCount());
    }
}

TYPED_TEST(PackedAreas, RecordsOffTheSurface)
{
    using T = TypeParam;
    const Grid<T> g;
    const AreaOnSurface<T> a(g.s, g.outline({{1.3, 1.2}, {6.7, 2.1}, {5.4, 6.6}, {2.2, 5.1}}));
    const PackedArea<float> packed(a);
    // The corners lie strictly inside triangles, the other points on grid edges.
    std::vector<std::uint32_t> corners;
    for (std::uint32_t k = 0; k < packed.vertices.size(); ++k) {
        const auto& w = packed.vertices[k].bary;
        if (w[0] > 0 && w[1] > 0 && w[2] > 0)
            corners.push_back(k);
    }
    ASSERT_EQ(corners.size(), 4u);

    // A chord between two opposite corners shares no triangle: reported once and skipped, the
    // rest unpacks to the same area.
    PackedArea<float> chord = packed;
    chord.edges.push_back({corners[0], corners[2]});
    testing::internal::CaptureStderr();
    const AreaOnSurface<T> b = chord.unpack(g.s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Edge in PackedLoops is not properly embedded in manifold - skipping this edge\n");
    EXPECT_TRUE(b.checkConsistency());
    EXPECT_EQ(b.loops().edgeCount(), a.loops().edgeCount());
    EXPECT_NEAR(double(b.area()), double(a.area()), 1e-4);

    // A record naming no triangle of the surface: nothing is unpacked.
    PackedArea<float> stray = packed;
    stray.vertices[corners[1]].triangleId = 1u << 30;
    testing::internal::CaptureStderr();
    const AreaOnSurface<T> c = stray.unpack(g.s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Packed loop vertex names no triangle of the surface - nothing unpacked\n");
    EXPECT_TRUE(c.isEmpty());
    EXPECT_EQ(c.loops().vertexCount(), 0u);
}

// Records that pass the reader's range checks but describe no sound curve (repeated points,
// edges back and forth, crossings, spurs), as a damaged or hostile file holds: the unpacking
// reports and goes on, nothing escapes.
TYPED_TEST(PackedAreas, ArbitraryRecordsInRange)
{
    using T = TypeParam;
    Vorn::Surface<T> s;
    vmtools::buildUnitGrid(s, 4u);
    s.buildBoundaries();
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        PackedArea<float> p;
        const std::uint32_t n = 3 + rng() % 8;
        for (std::uint32_t k = 0; k < n; ++k) {
            Vorn::PackedLoopVertex<float> v;
            v.triangleId = rng() % 6;  // few triangles, so that many edges lie in one
            for (float& w : v.bary)
                w = float(rng() % 4) / 3.0f;
            p.vertices.push_back(v);
            p.modes.push_back(std::int32_t(rng() % 4));
        }
        for (std::uint32_t k = rng() % 12; k > 0; --k)
            p.edges.push_back({std::uint32_t(rng() % n), std::uint32_t(rng() % n)});
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW({
            const AreaOnSurface<T> a = p.unpack(s);
            EXPECT_LE(a.loops().vertexCount(), n);
            EXPECT_LE(a.loops().edgeCount(), p.edges.size());
            EXPECT_GE(a.area(), T(0));
        });
        testing::internal::GetCapturedStderr();
    }
}

TYPED_TEST(PackedAreas, EmptyArea)
{
    using T = TypeParam;
    const Grid<T> g;
    const AreaOnSurface<T> empty(g.s);
    testing::internal::CaptureStderr();
    const PackedArea<float> packed(empty);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(packed.empty());
    EXPECT_TRUE(packed.modes.empty());
    EXPECT_TRUE(packed.edges.empty());
    EXPECT_EQ(vmtest::tomWith([&](TOM::Writer& w) { packed.write(w); }),
              vmtest::tomWith([](TOM::Writer&) {}));
    const AreaOnSurface<T> back = throughFile(packed).unpack(g.s);
    EXPECT_TRUE(back.isEmpty());
    EXPECT_EQ(back.loops().vertexCount(), 0u);
    EXPECT_EQ(back.base(), &g.s);
    EXPECT_EQ(back.area(), T(0));
}

}  // namespace
