// The work of joining and repairing packed loop sets, counted rather than timed: the crossing
// search within one base triangle grows with the edges, not their square; a set whose edges
// cross or meet at one point so often that its repair would take minutes is dropped within its
// allowance, with one line; a set of a few dozen crossings is still repaired.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CrossingFixture.h"
#include "LoopFixture.h"
#include "RandomTangle.h"
#include "loops/EdgeCrossing.h"
#include "loops/LoopCleanup.h"
#include "loops/PackedLoops.h"

namespace {

using Vorn::ConnectedPackedLoops;
using Vorn::CrossingWork;
using Vorn::LoopsOnSurface;

// count loop vertices at random in base triangle 0, and count edge records: random pairs, or
// every vertex joined to the first (a fan).
ConnectedPackedLoops<float> oneTriangleSet(std::uint32_t count, bool fan, unsigned seed)
{
    const vmtest::RandomTangle t = vmtest::randomTangle(count, seed, fan);
    ConnectedPackedLoops<float> p;
    for (const auto& at : t.points) {
        p.vertices.push_back({0, 0, {at[0], at[1], at[2]}});
        p.modes.push_back(0);
    }
    for (const auto& [from, to] : t.edges)
        p.edges.push_back(::PackedLoopEdge{from, to});
    return p;
}

template <class T>
class RepairWork : public testing::Test {};
TYPED_TEST_SUITE(RepairWork, vmtest::Precisions);

// Random pairs crossing thousands of times, and a fan of thousands of edges at one vertex (with
// one record twice, so that it goes to repair): each is dropped once its work passes the
// allowance, not long after, and says so on one line.
TEST(RepairWork, HostileSetsAreDroppedWithinTheirAllowance)
{
    vmtest::PlanarGrid<double> g(4);
    for (const bool fan : {false, true}) {
        SCOPED_TRACE(fan ? "fan" : "random pairs");
        ConnectedPackedLoops<float> p = oneTriangleSet(fan ? 2500 : 300, fan, 3);
        p.edges.push_back(p.edges[1]);
        CrossingWork work;
        work.limit = p.kRepairWorkFloor + p.repairAllowance();
        const std::string err = vmtest::stderrOf([&] {
            const LoopsOnSurface<double> out = p.unpack(g.s, work);
            EXPECT_EQ(out.vertexCount(), 0u);
            EXPECT_EQ(out.edgeCount(), 0u);
        });
        EXPECT_TRUE(work.exhausted());
        EXPECT_LT(work.spent, work.limit + work.limit / 8);
        // Joining the fan is no repair; only the repair's notes, one line each kind (crossings
        // close to an end).
        EXPECT_EQ(err.find("PackedLoops is not well formed"), 0u) << err;
        EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 6) << err;
    }
    // Without a caller's work the set's own allowance holds, and the drop has its line.
    ConnectedPackedLoops<float> p = oneTriangleSet(300, false, 3);
    p.edges.push_back(p.edges[1]);
    const std::string err = vmtest::stderrOf([&] { EXPECT_EQ(p.unpack(g.s).edgeCount(), 0u); });
    const std::string dropped =
        "PackedLoops dropped - too many of its edges cross or meet at one point\n";
    ASSERT_GE(err.size(), dropped.size());
    EXPECT_EQ(err.substr(err.size() - dropped.size()), dropped);
}

// A few dozen crossings are repaired within the allowance, as without any: the same graph.
TYPED_TEST(RepairWork, ModerateSetIsRepaired)
{
    using T = TypeParam;
    vmtest::PlanarGrid<T> g(4);
    ConnectedPackedLoops<float> p = oneTriangleSet(12, false, 5);
    p.edges.push_back(p.edges[0]);
    const std::string err = vmtest::stderrOf([&] {
        const LoopsOnSurface<T> out = p.unpack(g.s);
        CrossingWork unlimited;
        const LoopsOnSurface<T> free = p.unpack(g.s, unlimited);
        EXPECT_GT(out.edgeCount(), p.edges.size());
        EXPECT_EQ(out.vertexCount(), free.vertexCount());
        EXPECT_EQ(out.edgeCount(), free.edgeCount());
        EXPECT_EQ(out.loopCount(), free.loopCount());
        EXPECT_TRUE(out.checkConsistency(false));
    });
    EXPECT_EQ(err.find("dropped"), std::string::npos) << err;
}

// Short edges apart from each other in one base triangle: the search's work grows with their
// count (a plain scan of the triangle compares every pair, sixteen times the work for four times
// the edges) and finds nothing.
TYPED_TEST(RepairWork, SearchWorkGrowsWithTheEdgesNotTheirSquare)
{
    using T = TypeParam;
    std::uint64_t spent[2] = {0, 0};
    for (int run = 0; run < 2; ++run) {
        const int side = run == 0 ? 16 : 32;  // side x side edges
        vmtest::CrossingGrid<T> g(4);
        for (int j = 0; j < side; ++j)
            for (int i = 0; i < side; ++i) {
                // Inside the triangle below the diagonal of the square [1, 2]^2.
                const double x = 1.5 + 0.45 * (i + 0.5) / side;
                const double y = 1.02 + 0.45 * (j + 0.5) / side;
                g.edge(x, y, x + 0.2 / side, y + 0.1 / side);
            }
        CrossingWork work;
        EXPECT_TRUE(g.loops.findEdgeCrossings(0, &work).empty());
        spent[run] = work.spent;
    }
    EXPECT_LT(spent[1], 6 * spent[0]) << spent[0] << " then " << spent[1];
}

}  // namespace
