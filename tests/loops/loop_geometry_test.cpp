// Loop and polygon geometry helpers: corner angles and orientation of half-edge cycles, vector
// area, loop half-edges between vertices, scale, snapping onto edges, signed angles, and the
// winding number and ray crossing against brute force on random polygons.

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "LoopFixture.h"
#include "loops/LoopGeometry.h"

namespace {

using Vorn::PointOnSurface;
using V3 = Vorn::Vec3<double>;
using V2 = Vorn::Vec2<double>;
constexpr double kPi = std::numbers::pi;

template <class T>
class GeometryTest : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(GeometryTest, Precisions);

TYPED_TEST(GeometryTest, CornerAnglesAndOrientation)
{
    using T = TypeParam;
    using Vec = Vorn::Vec3<T>;
    const Vec up(T(0), T(0), T(1)), down(T(0), T(0), T(-1)), side(T(1), T(0), T(0));
    // A 3 x 2 grid: its boundary loop has six half-edges, two of them straight corners, and runs
    // clockwise about +z (against its triangles).
    vmtest::PlanarGrid<T> grid(2);
    Vorn::HalfEdge<T>* border = grid.s.bdrysBegin()->second.halfEdge;
    Vorn::HalfEdge<T>* h = border;
    do {
        EXPECT_NEAR(Vorn::cornerAngle(h, up), 1.5 * kPi, 1e-5);
        EXPECT_NEAR(Vorn::cornerAngle(h, down), 0.5 * kPi, 1e-5);
        h = h->next;
    } while (h != border);
    EXPECT_EQ(Vorn::loopOrientation(border, up), 0);
    EXPECT_EQ(Vorn::loopOrientation(border, down), 1);
    EXPECT_EQ(Vorn::loopOrientation(border, side), 2);

    Vorn::Surface<T> s;
    std::vector<typename Vorn::Surface<T>::VertexIter> v;
    for (auto [x, y] : {std::pair{0, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}})
        v.push_back(s.addVertex(Vorn::Vertex<T>(T(x), T(y), T(0))));
    s.addTriangle(v[0], v[1], v[4]);
    s.addTriangle(v[0], v[4], v[5]);
    s.addTriangle(v[1], v[2], v[3]);
    s.addTriangle(v[1], v[3], v[4]);
    s.buildBoundaries();
    ASSERT_EQ(s.numBoundaries(), 1u);
    Vorn::HalfEdge<T>* ring = s.bdrysBegin()->second.halfEdge;
    int straight = 0;
    h = ring;
    do {
        if (std::abs(Vorn::cornerAngle(h, down) - kPi) < 1e-5)
            ++straight;
        h = h->next;
    } while (h != ring);
    EXPECT_EQ(straight, 2);
    EXPECT_EQ(Vorn::loopOrientation(ring, down), 1);

    // A triangle's own cycle about its normal.
    Vorn::HalfEdge<T>* face = s.trisBegin()->second.halfEdge;
    EXPECT_EQ(Vorn::loopOrientation(face, up), 1);
}

TEST(Geometry, VectorAreaOfFloatCycles)
{
    vmtest::PlanarGrid<float> grid(3);
    const auto area = Vorn::loopVectorArea(grid.s.trisBegin()->second.halfEdge);
    EXPECT_EQ(area, (Vorn::Vec3<float>(0.0f, 0.0f, 0.5f)));
    const auto border = Vorn::loopVectorArea(grid.s.bdrysBegin()->second.halfEdge);
    EXPECT_EQ(border, (Vorn::Vec3<float>(0.0f, 0.0f, -4.0f)));
}

TEST(Geometry, SignedAngleTable)
{
    const V3 x(1, 0, 0), y(0, 2, 0), z(0, 0, 1), mz(0, 0, -1);
    struct Case {
        V3 a, b, axis;
        double angle;
    };
    const Case cases[] = {
        {x, y, z, kPi / 2},
        {x, y, mz, -kPi / 2},
        {x, x, z, 0},
        {x, V3(-3, 0, 0), z, kPi},
        {x, V3(1, 1, 0), V3(0, 1, 0), kPi / 4},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(Vorn::signedAngle(c.a, c.b, c.axis), c.angle, 1e-12);
        const Vorn::Vec3<float> af(float(c.a[0]), float(c.a[1]), float(c.a[2]));
        const Vorn::Vec3<float> bf(float(c.b[0]), float(c.b[1]), float(c.b[2]));
        const Vorn::Vec3<float> nf(float(c.axis[0]), float(c.axis[1]), float(c.axis[2]));
        EXPECT_NEAR(Vorn::signedAngle(af, bf, nf), c.angle, 1e-6);
    }
}

TEST(Geometry, HalfEdgesBetweenScaleAndSnapping)
{
    vmtest::PlanarGrid<double> grid(4);
    using LOS = Vorn::LoopsOnSurface<double>;
    LOS los;
    EXPECT_EQ(Vorn::maxAbsCoordinate(los), 0.0);
    std::vector<LOS::LoopVertexIter> v;
    for (int i : {0, 5, 15}) {
        PointOnSurface<double> p;
        p.setOnVertex(grid.v[i]);
        v.push_back(los.addVertex(p));
    }
    EXPECT_EQ(Vorn::maxAbsCoordinate(los), 3.0);
    auto e = los.addEdge(v[0], v[1]);
    EXPECT_TRUE(Vorn::halfEdgesBetween<double>(v[2], v[0]).empty());
    // A second edge between the same two vertices, closing the loop round the first one.
    los.addEdge(&e->second.halfEdges[0], &e->second.halfEdges[0]);
    EXPECT_EQ(Vorn::halfEdgesBetween<double>(v[0], v[1]).size(), 2u);

    // Snapping: points in the triangle (0,0) (1,0) (1,1) near its bottom side.
    LOS snap;
    auto tri = grid.s.trisBegin();
    auto addAt = [&](double x, double y) {
        PointOnSurface<double> p;
        p.setInTriangle(tri, V3(x, y, 0), false);
        return snap.addVertex(p);
    };
    auto near = addAt(0.5, 0.05);
    auto atTol = addAt(0.7, 0.25);
    auto inner = addAt(0.7, 0.32);
    // The distance to the bottom side's line is |y|; the tolerance is exactly that of atTol.
    Vorn::snapLoopVerticesToEdges(snap, atTol->second.point.position()[1]);
    const auto& n = near->second.point;
    ASSERT_TRUE(n.onEdge);
    EXPECT_EQ(n.halfEdge, &n.halfEdge->edge->second.halfEdges[0]);
    // The parameter is the distance from the edge's origin over its length.
    const V3 origin(n.halfEdge->vertex->second.x, n.halfEdge->vertex->second.y, 0);
    EXPECT_NEAR(n.t, Vorn::norm(Vorn::subtract(V3(0.5, 0.05, 0), origin)), 1e-9);
    EXPECT_EQ(n.position()[1], 0.0);
    EXPECT_FALSE(atTol->second.point.onEdge);  // exactly at the tolerance: stays
    EXPECT_FALSE(inner->second.point.onEdge);
}

// Winding number by summing the angles the polygon turns round p.
int angleWinding(const V2& p, const std::vector<V2>& poly)
{
    double sum = 0;
    for (std::size_t k = 0; k + 1 < poly.size(); ++k) {
        const double a = std::atan2(poly[k][1] - p[1], poly[k][0] - p[0]);
        double d = std::atan2(poly[k + 1][1] - p[1], poly[k + 1][0] - p[0]) - a;
        while (d > kPi)
            d -= 2 * kPi;
        while (d < -kPi)
            d += 2 * kPi;
        sum += d;
    }
    return int(std::lround(sum / (2 * kPi)));
}

TEST(Geometry, WindingNumberTable)
{
    const std::vector<V2> ccw = {V2(0, 0), V2(1, 0), V2(1, 1), V2(0, 1), V2(0, 0)};
    const std::vector<V2> cw(ccw.rbegin(), ccw.rend());
    const V2 c(0.5, 0.5);
    EXPECT_EQ(Vorn::windingNumberSkipping(c, ccw, {}), 1);
    EXPECT_EQ(Vorn::windingNumberSkipping(c, cw, {}), -1);
    EXPECT_EQ(Vorn::windingNumberSkipping(c, ccw, {1}), 0);  // the upward right side
    EXPECT_EQ(Vorn::windingNumberSkipping(c, ccw, {3}), 0);  // the downward left side
    EXPECT_EQ(Vorn::windingNumberSkipping(c, std::vector<V2>{V2(0, 0)}, {}), 0);
    EXPECT_EQ(Vorn::windingNumberSkipping(c, std::vector<V2>{}, {}), 0);
}

TEST(Geometry, RayCrossingTable)
{
    const std::vector<V2> ccw = {V2(0, 0), V2(1, 0), V2(1, 1), V2(0, 1), V2(0, 0)};
    auto r = Vorn::firstRayCrossing(V2(0.5, 0.5), ccw);
    EXPECT_EQ(r.first, 1u);
    EXPECT_EQ(r.second, 0.5);
    // Through the vertex (1, 1): the first segment that reaches it wins.
    r = Vorn::firstRayCrossing(
        V2(0.5, 1.0), std::vector<V2>{V2(0, 0), V2(1, 1), V2(2, 0), V2(2, 2), V2(0, 2), V2(0, 0)});
    EXPECT_EQ(r.first, 0u);
    EXPECT_EQ(r.second, 1.0);
    // A horizontal segment on the ray's line to the right: its nearer end.
    r = Vorn::firstRayCrossing(V2(0, 0), std::vector<V2>{V2(3, 0), V2(2, 0)});
    EXPECT_EQ(r.first, 0u);
    EXPECT_EQ(r.second, 1.0);
    r = Vorn::firstRayCrossing(V2(0, 0), std::vector<V2>{});
    EXPECT_EQ(r.first, 0u);
    EXPECT_EQ(r.second, 0.0);
}

TEST(Geometry, WindingAndRayAgainstBruteForce)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int round = 0; round < 200; ++round) {
        // A random closed polygon (possibly self-crossing) and a random point.
        const int n = 3 + int(rng() % 8);
        std::vector<V2> poly;
        for (int i = 0; i < n; ++i)
            poly.push_back(V2(u(rng), u(rng)));
        poly.push_back(poly.front());
        const V2 p(u(rng), u(rng));
        EXPECT_EQ(Vorn::windingNumberSkipping(p, poly, {}), angleWinding(p, poly));

        // A skipped segment that crosses p's line counts -1 when it passes right of p going up
        // or left of p going down, and otherwise as usual.
        std::set<unsigned> skip;
        int expected = angleWinding(p, poly);
        double nearest = std::numeric_limits<double>::max();
        unsigned nearestSegment = 0;
        for (unsigned k = 0; k + 1 < poly.size(); ++k) {
            const V2 a = poly[k], b = poly[k + 1];
            const bool up = a[1] <= p[1] && p[1] < b[1];
            const bool down = b[1] <= p[1] && p[1] < a[1];
            if (!up && !down)
                continue;
            const double x = a[0] + (p[1] - a[1]) / (b[1] - a[1]) * (b[0] - a[0]);
            if (x > p[0] && x - p[0] < nearest) {
                nearest = x - p[0];
                nearestSegment = k;
            }
            if (rng() % 2 == 0) {
                skip.insert(k);
                if ((up && x > p[0]) || (down && x < p[0]))
                    expected -= 1;
            }
        }
        EXPECT_EQ(Vorn::windingNumberSkipping(p, poly, skip), expected);
        const auto r = Vorn::firstRayCrossing(p, poly);
        if (nearest < std::numeric_limits<double>::max()) {
            EXPECT_EQ(r.first, nearestSegment);
            const V2 a = poly[r.first], b = poly[r.first + 1];
            EXPECT_NEAR(a[1] + r.second * (b[1] - a[1]), p[1], 1e-9);
            EXPECT_NEAR(a[0] + r.second * (b[0] - a[0]) - p[0], nearest, 1e-9);
        }
    }
}

}  // namespace
