// Areas whose corners crowd together (CrowdedCorners.h): many corners in a line on a square's
// side, many holes with a corner on that side, many thin holes meeting at one point. Each is
// filled as a load fills it and checked exactly (FillReference.h); the ear clipping of a cycle
// that meets itself thousands of times at one point stays within n log n of counted work, where
// looking at every corner of that point for every ear there takes the square of their number.

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CrowdedCorners.h"
#include "EarClipOutlines.h"
#include "FillReference.h"
#include "area/FlatPointTree.h"
#include "area/fragments/EarClip.h"

namespace {

using vmtest::Crowd;

vmtest::LoopSet asLoopSet(const vmtest::CrowdedArea& a, bool share)
{
    vmtest::LoopSet set;
    set.shareCorners = share;
    for (const auto& loop : a.loops) {
        set.loops.emplace_back();
        for (const auto& [x, y] : loop)
            set.loops.back().push_back({x, y});
    }
    return set;
}

// Each shape filled exactly, with one loop record a place and one for each loop passing it.
TEST(CrowdedCorners, FilledExactly)
{
    static_assert(vmtest::kCrowdSide == vmtest::LoopSetMaker::kSide);
    struct Row {
        const char* what;
        Crowd crowd;
        std::int64_t n;
    };
    const Row rows[] = {
        {"corners in a line on a side", Crowd::line, 3000},
        {"holes with a corner on a side", Crowd::onSide, 300},
        {"holes meeting at one point", Crowd::atPoint, 300},
        {"holes meeting at one point (thousands of edges there)", Crowd::atPoint, 1200},
    };
    for (const Row& row : rows)
        for (const bool share : {true, false}) {
            const std::string what =
                std::string(row.what) + (share ? "" : ", a record each loop passing");
            SCOPED_TRACE(what);
            const vmtest::CrowdedArea shape = vmtest::crowdedArea(row.crowd, row.n);
            const vmtest::FillCheck c = vmtest::fillAndCheck(asLoopSet(shape, share));
            EXPECT_EQ(c.failure, "");
            for (const std::string& f : c.faults)
                ADD_FAILURE() << f;
            ASSERT_GT(c.triangles, 0u);
            // The exact area against the shape's own, in lattice units squared.
            const double unit = 1.0 / double(vmtest::kCrowdSide);
            EXPECT_EQ(c.exactArea, vmtest::ExactNumber(double(shape.twiceArea)) / 2 *
                                       vmtest::ExactNumber(unit) * vmtest::ExactNumber(unit));
            EXPECT_NEAR(c.measure, CGAL::to_double(c.exactArea), 1e-9);
        }
}

// A square less k thin triangular holes meeting at its middle, as the fill joins them: one cycle,
// the square's sides, a bridge to the holes' outline and round it, through the middle k times.
struct FanCycle {
    Vorn::Surface<double> s;
    Vorn::HalfEdge<double>* start = nullptr;
    std::size_t corners = 0;
    double area = 0;
};

void buildFan(FanCycle& f, int k)
{
    Vorn::Surface<double>& s = f.s;
    const auto at = [&](double x, double y) {
        // On a dyadic lattice, so that the places are exact.
        return s.addVertex(Vorn::Vertex<double>(std::round(x * 0x1p20) / 0x1p20,
                                                std::round(y * 0x1p20) / 0x1p20, 0));
    };
    // The outline of the holes, with the region on its left: from the middle out along a hole's
    // later side and back along its earlier one, the holes in descending turn.
    const auto c = at(5, 5);
    std::vector<Vorn::Surface<double>::VertexIter> far, near;
    f.area = 100;
    for (int i = 0; i < k; ++i) {
        const double t0 = 2 * std::numbers::pi * i / k, t1 = 2 * std::numbers::pi * (i + 0.4) / k;
        near.push_back(at(5 + 4 * std::cos(t0), 5 + 4 * std::sin(t0)));
        far.push_back(at(5 + 4 * std::cos(t1), 5 + 4 * std::sin(t1)));
        const auto& p0 = near.back()->second;
        const auto& p1 = far.back()->second;
        f.area -= ((p0.x - 5) * (p1.y - 5) - (p0.y - 5) * (p1.x - 5)) / 2;
    }
    s.addEdge(c, far[k - 1]);
    Vorn::HalfEdge<double>* first = s.findHalfEdge(c, far[k - 1]);
    Vorn::HalfEdge<double>* last = first;
    Vorn::HalfEdge<double>* bridgeFrom = nullptr;
    for (int i = k - 1; i >= 0; --i) {
        if (i != k - 1) {
            s.addEdgeAfter(last, far[i]);
            last = s.findHalfEdge(c, far[i]);
        }
        s.addEdgeAfter(last, near[i]);
        last = s.findHalfEdge(far[i], near[i]);
        if (i == 0)
            bridgeFrom = last;
        if (i != 0) {
            s.addEdgeAfter(last, c);
            last = s.findHalfEdge(near[i], c);
        }
    }
    s.addEdgeBetween(last, first);
    // The square, counter-clockwise, and the bridge from the hole corner furthest in +x to it.
    Vorn::HalfEdge<double>* square =
        vmtest::buildCycle<double>(s, {{10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}});
    ASSERT_NE(square, nullptr);
    ASSERT_NE(s.addEdgeBetween(bridgeFrom, square), s.edgesEnd());
    f.start = square;
    f.corners = 0;
    Vorn::HalfEdge<double>* q = square;
    do {
        ++f.corners;
        q = q->next;
    } while (q != square && f.corners <= 4 * std::size_t(k) + 16);
}

TEST(CrowdedCorners, CycleThroughOnePointFillsWithinItsWork)
{
    for (const int k : {40, 3000}) {
        SCOPED_TRACE(std::to_string(k) + " holes");
        FanCycle f;
        buildFan(f, k);
        ASSERT_EQ(f.corners, 3 * std::size_t(k) + 6);
        Vorn::PlaneFrame<double> frame;
        frame.normal = Vorn::Vec3<double>(0, 0, 1);
        Vorn::EarClipScratch<double> scratch;
        ASSERT_TRUE(Vorn::earClipHole<double>(f.s, f.start, frame, scratch, nullptr))
            << Vorn::earClipFailureText(scratch.failure);
        EXPECT_EQ(f.s.numTriangles(), f.corners - 2);
        double area = 0;
        for (auto t = f.s.trisBegin(); t != f.s.trisEnd(); ++t) {
            EXPECT_GT(t->second.normal()[2], 0.0) << t->first;
            area += t->second.area();
        }
        EXPECT_NEAR(area, f.area, 1e-9 * f.area);
        // Corners tested, costed, queued and looked at in the tree: n log n, where every ear at
        // the middle looking at the k corners there would take several times k^2.
        const double n = double(f.corners);
        if (n > double(Vorn::kExactEarCorners)) {
            EXPECT_LE(double(scratch.work), 64 * n * std::log2(n));
        }
    }
}

// The tree passes over a box that is only a polygon corner's place, however many points share
// it, and hands over the points off the corners as the plain search does (those sharing a place
// on a side too).
TEST(CrowdedCorners, TreePassesOverTheCornersPlaces)
{
    using Place = Vorn::FlatPointTree::Place;
    std::vector<Place> points(20000, Place{0, 0});
    for (int i = 0; i < 200; ++i)
        points.push_back({0.001 * (i + 1), 0.0005 * (i + 1)});
    // Points that share one place, on a side through a corner, each line of a corner's.
    for (int i = 0; i < 20; ++i) {
        points.push_back({0.5, 0});
        points.push_back({1, 0.25});
    }
    Vorn::FlatPointTree tree;
    tree.build(points);
    const Place triangle[3] = {{0, 0}, {1, 0}, {1, 1}};
    std::vector<std::uint32_t> plain, away;
    std::uint64_t plainWork = 0, awayWork = 0;
    // The points handed over off the corner (0, 0), which the tests here never take.
    const auto offCorner = [&points](std::vector<std::uint32_t>& into) {
        return [&points, &into](std::uint32_t i) {
            if (points[i].x != 0 || points[i].y != 0)
                into.push_back(i);
            return false;
        };
    };
    tree.search(triangle, 3, 1e-12, offCorner(plain), plainWork);
    tree.searchAwayFromCorners(triangle, 3, 1e-12, offCorner(away), awayWork);
    EXPECT_EQ(away, plain);
    EXPECT_EQ(away.size(), 240u);
    EXPECT_GE(plainWork, 20000u);
    EXPECT_LE(awayWork, 2000u);
}

}  // namespace
