// Crossing oracle: random closed polygons on the planar grid, some crossing themselves, drawn as
// loops two at a time and merged. Afterwards no crossing is left, the rings are ordered, the
// vertices where four or more edges meet are exactly the side intersections found by brute force,
// and the loops number crossings + 2 x components, as E - V + 2 faces per component of a planar
// graph whose closed curves have as many edges as vertices.

#include <algorithm>
#include <array>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "CrossingFixture.h"
#include "loops/LoopCleanup.h"

namespace {

using vmtools::GridPoint;
using Polygon = std::vector<GridPoint>;

constexpr unsigned kGrid = 8;

double cross(const GridPoint& o, const GridPoint& a, const GridPoint& b)
{
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// The proper intersection of segments pq and rs, if any.
bool intersect(const GridPoint& p, const GridPoint& q, const GridPoint& r, const GridPoint& s,
               GridPoint& x)
{
    const double d1 = cross(p, q, r);
    const double d2 = cross(p, q, s);
    const double d3 = cross(r, s, p);
    const double d4 = cross(r, s, q);
    if (!((d1 > 0) != (d2 > 0) && (d3 > 0) != (d4 > 0)))
        return false;
    const double t = d3 / (d3 - d4);
    x = {p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])};
    return true;
}

struct Sides {
    std::vector<GridPoint> points;
    std::size_t components = 0;
};

// Every intersection of two sides (of one polygon or of both) and the components of the union.
Sides bruteForce(const std::vector<Polygon>& polys)
{
    Sides out;
    std::vector<std::size_t> parent(polys.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto root = [&parent](std::size_t i) {
        while (parent[i] != i)
            i = parent[i];
        return i;
    };
    for (std::size_t a = 0; a < polys.size(); ++a)
        for (std::size_t b = a; b < polys.size(); ++b) {
            const Polygon& A = polys[a];
            const Polygon& B = polys[b];
            for (std::size_t i = 0; i < A.size(); ++i)
                for (std::size_t j = a == b ? i + 2 : 0; j < B.size(); ++j) {
                    // Neighbouring sides of one polygon only share their corner.
                    if (a == b && i == 0 && j + 1 == B.size())
                        continue;
                    GridPoint x;
                    if (intersect(A[i], A[(i + 1) % A.size()], B[j], B[(j + 1) % B.size()], x)) {
                        out.points.push_back(x);
                        parent[root(b)] = root(a);
                    }
                }
        }
    for (std::size_t i = 0; i < polys.size(); ++i)
        out.components += root(i) == i;
    return out;
}

Polygon randomPolygon(std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> coord(0.3, kGrid - 0.3);
    std::uniform_int_distribution<int> corners(3, 7);
    Polygon p(std::size_t(corners(rng)));
    for (GridPoint& c : p)
        c = {coord(rng), coord(rng)};
    return p;
}

template <class T>
class CrossingOracleTest : public testing::Test {};
TYPED_TEST_SUITE(CrossingOracleTest, vmtest::Precisions);

TYPED_TEST(CrossingOracleTest, MergedRandomPolygonsMatchBruteForce)
{
    using T = TypeParam;
    // Positions carry the rounding of T's coordinates.
    const double tol = std::is_same_v<T, double> ? 1e-12 : 1e-4;
    std::mt19937_64 rng(20261213);
    std::size_t totalCrossings = 0;
    std::size_t selfCrossing = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        vmtest::CrossingGrid<T> g(kGrid);
        Vorn::LoopsOnSurface<T> la;
        Vorn::LoopsOnSurface<T> lb;
        for (auto* l : {&la, &lb}) {
            l->setNextVertexId(g.s.getNextVertexId());
            l->setNextEdgeId(g.s.getNextEdgeId());
        }
        const std::vector<Polygon> polys = {randomPolygon(rng), randomPolygon(rng)};
        ASSERT_TRUE(g.drawer.draw(la, polys[0]));
        ASSERT_TRUE(g.drawer.draw(lb, polys[1]));
        const Sides expected = bruteForce(polys);
        selfCrossing += bruteForce({polys[0]}).points.size() != 0;
        totalCrossings += expected.points.size();

        auto merged = Vorn::mergeLoops(la, lb, T(0));
        EXPECT_EQ(merged.resolveCrossings(true, T(0)), 0u);
        EXPECT_TRUE(merged.checkConsistency(true));
        std::vector<GridPoint> found;
        for (auto v = merged.verticesBegin(); v != merged.verticesEnd(); ++v)
            if (Vorn::ringSize<T>(v) >= 4) {
                EXPECT_EQ(Vorn::ringSize<T>(v), 4u);
                const auto p = v->second.point.position();
                found.push_back({double(p[0]), double(p[1])});
            }
        ASSERT_EQ(found.size(), expected.points.size());
        std::vector<bool> used(found.size(), false);
        for (const GridPoint& x : expected.points) {
            std::size_t best = found.size();
            double bestDist = tol;
            for (std::size_t k = 0; k < found.size(); ++k) {
                const double d = std::hypot(found[k][0] - x[0], found[k][1] - x[1]);
                if (!used[k] && d <= bestDist) {
                    best = k;
                    bestDist = d;
                }
            }
            ASSERT_LT(best, found.size()) << "no vertex at (" << x[0] << ", " << x[1] << ")";
            used[best] = true;
        }
        EXPECT_EQ(merged.loopCount(), expected.points.size() + 2 * expected.components);
    }
    // The rounds include crossings and polygons that cross themselves.
    EXPECT_GT(totalCrossings, 40u);
    EXPECT_GT(selfCrossing, 5u);
}

}  // namespace
