// Areas drawn through points on a planar grid: random simple polygons, convex and not, with
// corners inside triangles, on grid edges and on grid vertices. The area's measure must be the
// polygon's, its cut-out surface consistent, and the side of every test point the polygon's.

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "GridLoops.h"
#include "area/AreaOnSurface.h"

namespace {

using vmtools::GridPoint;
using Vorn::AreaOnSurface;
using Vorn::Surface;

template <class T>
class AreaFromPoints : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(AreaFromPoints, Precisions);

constexpr unsigned kGrid = 8;

double orient(const GridPoint& a, const GridPoint& b, const GridPoint& c)
{
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

bool segmentsMeet(const GridPoint& a, const GridPoint& b, const GridPoint& c, const GridPoint& d)
{
    const double d1 = orient(c, d, a);
    const double d2 = orient(c, d, b);
    const double d3 = orient(a, b, c);
    const double d4 = orient(a, b, d);
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
        return true;
    auto onSegment = [](const GridPoint& p, const GridPoint& q, const GridPoint& r) {
        return std::min(p[0], q[0]) <= r[0] && r[0] <= std::max(p[0], q[0]) &&
               std::min(p[1], q[1]) <= r[1] && r[1] <= std::max(p[1], q[1]);
    };
    return (d1 == 0 && onSegment(c, d, a)) || (d2 == 0 && onSegment(c, d, b)) ||
           (d3 == 0 && onSegment(a, b, c)) || (d4 == 0 && onSegment(a, b, d));
}

// Simple, with no corner on a straight angle and no two sides closer than 0.05 at a corner.
bool isSimple(const std::vector<GridPoint>& p)
{
    const std::size_t n = p.size();
    for (std::size_t i = 0; i < n; ++i) {
        const GridPoint& a = p[i];
        const GridPoint& b = p[(i + 1) % n];
        const GridPoint& c = p[(i + 2) % n];
        if (std::abs(orient(a, b, c)) < 0.05)
            return false;
        for (std::size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1)
                continue;
            if (segmentsMeet(a, b, p[j], p[(j + 1) % n]))
                return false;
        }
    }
    return true;
}

double shoelace(const std::vector<GridPoint>& p)
{
    double a = 0;
    for (std::size_t k = 0; k < p.size(); ++k)
        a += p[k][0] * p[(k + 1) % p.size()][1] - p[k][1] * p[(k + 1) % p.size()][0];
    return a / 2;
}

bool insidePolygon(const GridPoint& q, const std::vector<GridPoint>& p)
{
    bool in = false;
    for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
        if ((p[i][1] > q[1]) != (p[j][1] > q[1]) &&
            q[0] < (p[j][0] - p[i][0]) * (q[1] - p[i][1]) / (p[j][1] - p[i][1]) + p[i][0])
            in = !in;
    return in;
}

double distanceToBorder(const GridPoint& q, const std::vector<GridPoint>& p)
{
    double best = 1e300;
    for (std::size_t k = 0; k < p.size(); ++k) {
        const GridPoint& a = p[k];
        const GridPoint& b = p[(k + 1) % p.size()];
        const double dx = b[0] - a[0];
        const double dy = b[1] - a[1];
        double s = ((q[0] - a[0]) * dx + (q[1] - a[1]) * dy) / (dx * dx + dy * dy);
        s = std::clamp(s, 0.0, 1.0);
        best = std::min(best, std::hypot(q[0] - a[0] - s * dx, q[1] - a[1] - s * dy));
    }
    return best;
}

// A corner away from every grid line (0.05 at least, so the clean-up snaps nothing), or one put
// on a grid edge (vertical, horizontal or diagonal) or on a grid vertex.
GridPoint placeCorner(GridPoint c, int kind)
{
    switch (kind) {
        case 1:
            return {std::round(c[0]), c[1]};
        case 2:
            return {c[0], std::round(c[1])};
        case 3:
            return {c[0], c[1] - (c[1] - c[0] - std::round(c[1] - c[0]))};
        case 4:
            return {std::round(c[0]), std::round(c[1])};
        default:
            break;
    }
    auto away = [](double x) {
        const double f = x - std::floor(x);
        return std::floor(x) + std::clamp(f, 0.06, 0.94);
    };
    c = {away(c[0]), away(c[1])};
    const double d = (c[0] - c[1]) - std::round(c[0] - c[1]);
    if (std::abs(d) < 0.06)
        c[1] += d < 0 ? 0.06 + d : d - 0.06;
    return c;
}

// No side passes closer than 0.01 to a grid vertex other than its own ends: the clean-up of the
// drawn loops would merge crossing points that close (in float).
bool clearOfGridVertices(const std::vector<GridPoint>& poly)
{
    for (std::size_t k = 0; k < poly.size(); ++k) {
        const std::vector<GridPoint> side = {poly[k], poly[(k + 1) % poly.size()]};
        for (unsigned j = 0; j <= kGrid; ++j)
            for (unsigned i = 0; i <= kGrid; ++i) {
                const GridPoint v = {double(i), double(j)};
                if (v == side[0] || v == side[1])
                    continue;
                if (distanceToBorder(v, {side[0], side[1], side[0]}) < 0.01)
                    return false;
            }
    }
    return true;
}

// Star-shaped polygons round the grid's middle, counter-clockwise.
std::vector<std::vector<GridPoint>> randomPolygons(unsigned count)
{
    std::mt19937 rng(20261213);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::vector<GridPoint>> out;
    while (out.size() < count) {
        const unsigned n = 3 + unsigned(unit(rng) * 7);
        const bool convex = unit(rng) < 0.3;
        std::vector<double> angles;
        for (unsigned k = 0; k < n; ++k)
            angles.push_back(unit(rng) * 2 * M_PI);
        std::sort(angles.begin(), angles.end());
        const GridPoint centre = {3.5 + unit(rng), 3.5 + unit(rng)};
        const double r0 = 1.5 + 1.5 * unit(rng);
        std::vector<GridPoint> poly;
        for (double a : angles) {
            const double r = convex ? r0 : r0 * (0.35 + 0.65 * unit(rng));
            const int kind = unit(rng) < 0.5 ? 0 : 1 + int(unit(rng) * 4);
            GridPoint c =
                placeCorner({centre[0] + r * std::cos(a), centre[1] + r * std::sin(a)}, kind);
            c[0] = std::clamp(c[0], 0.0, double(kGrid));
            c[1] = std::clamp(c[1], 0.0, double(kGrid));
            poly.push_back(c);
        }
        if (isSimple(poly) && shoelace(poly) > 0.2 && clearOfGridVertices(poly))
            out.push_back(poly);
    }
    return out;
}

// The kGrid x kGrid grid with its point locator; rel is the relative tolerance of areas.
template <class T>
struct PlanarGrid {
    Surface<T> base;
    vmtools::GridDrawer<T> drawer{base, kGrid};
    double rel = std::is_same_v<T, float> ? 1e-4 : 1e-9;
    PlanarGrid()
    {
        vmtools::buildUnitGrid(base, kGrid);
        base.buildBoundaries();
    }
};

TYPED_TEST(AreaFromPoints, PlanarPolygons)
{
    using T = TypeParam;
    const PlanarGrid<T> grid;
    const Surface<T>& base = grid.base;
    const vmtools::GridDrawer<T>& drawer = grid.drawer;
    const double rel = grid.rel;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coord(0.0, double(kGrid));
    const auto polygons = randomPolygons(24);
    for (std::size_t k = 0; k < polygons.size(); ++k) {
        const auto& poly = polygons[k];
        const double expected = shoelace(poly);
        testing::internal::CaptureStderr();
        const AreaOnSurface<T> a(base, drawer.outline(poly));
        EXPECT_TRUE(a.checkConsistency());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "") << "polygon " << k;
        EXPECT_NEAR(double(a.area()), expected, rel * expected) << "polygon " << k;
        // Drawn clockwise, the area is the rest of the grid.
        std::vector<GridPoint> reversed(poly.rbegin(), poly.rend());
        const AreaOnSurface<T> rest(base, drawer.outline(reversed));
        EXPECT_NEAR(double(rest.area()), kGrid * kGrid - expected, rel * kGrid * kGrid)
            << "polygon " << k;
        // The cut-out surface: consistent, its triangles adding up to the area.
        const Surface<T> cut = a.extractSurface(false);
        EXPECT_TRUE(Surface<T>(cut).checkConsistency(true)) << "polygon " << k;
        double sum = 0;
        for (auto t = cut.trisBegin(); t != cut.trisEnd(); ++t)
            sum += double(t->second.area());
        EXPECT_NEAR(sum, double(a.area()), rel * expected) << "polygon " << k;
        // Test points off the border, and the corners themselves.
        for (int s = 0; s < 40; ++s) {
            const GridPoint q = {coord(rng), coord(rng)};
            if (distanceToBorder(q, poly) < 1e-3)
                continue;
            const int want = insidePolygon(q, poly) ? 0 : 2;
            EXPECT_EQ(a.classify(drawer.locate(q)), want)
                << "polygon " << k << " point " << q[0] << ", " << q[1];
            EXPECT_EQ(rest.classify(drawer.locate(q)), 2 - want)
                << "polygon " << k << " point " << q[0] << ", " << q[1];
        }
        for (auto v = a.loops().verticesBegin(); v != a.loops().verticesEnd(); ++v)
            EXPECT_EQ(a.classify(v->second.point), 1) << "polygon " << k << " loop vertex";
        for (const GridPoint& c : poly)
            EXPECT_EQ(a.classify(drawer.locate(c)), 1)
                << "polygon " << k << " corner " << c[0] << ", " << c[1];
    }
}

// Self-crossing curves keep their longest simple lobe; open curves leave an empty area.
TYPED_TEST(AreaFromPoints, CrossingAndOpenCurves)
{
    using T = TypeParam;
    const PlanarGrid<T> grid;
    const Surface<T>& base = grid.base;
    const vmtools::GridDrawer<T>& drawer = grid.drawer;
    const double rel = grid.rel;
    // A bow tie crossing itself at (4.25, 4.625): its left lobe (base 5 on x = 0.5, height 3.75)
    // runs counter-clockwise and is longer than the right one (base 3, height 2.25).
    const std::vector<GridPoint> bow = {{0.5, 1.5}, {6.5, 6.5}, {6.5, 3.5}, {0.5, 6.5}};
    const AreaOnSurface<T> a(base, drawer.outline(bow));
    ASSERT_EQ(a.boundingLoops().size(), 1u);
    EXPECT_NEAR(double(a.area()), 5 * 3.75 / 2, rel * 10);

    auto open = drawer.outline({{1.3, 2.2}, {5.1, 3.3}, {4.2, 6.1}});
    open.pop_back();
    open.pop_back();
    const AreaOnSurface<T> none(base, open);
    EXPECT_TRUE(none.boundingLoops().empty());
    EXPECT_TRUE(none.interior().empty());
    EXPECT_EQ(none.area(), T(0));
}

}  // namespace
