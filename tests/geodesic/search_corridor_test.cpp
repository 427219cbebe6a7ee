// Unfolded corridors on a flat grid, where every unfolded distance is a plain planar distance, and
// on bumpy grids, where the distances along a mouth read from its pieces meet those of the
// waypoints.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "GeodesicMeshes.h"
#include "geodesic/SearchCorridor.h"
#include "geom/PairedArithmetic.h"

namespace {

using vmtest::BuiltSurface;

template <class T>
class StripTest : public ::testing::Test {
protected:
    // A flat 4 x 4 grid of unit cells; vertex (i, j) sits at (i, j, 0).
    StripTest() : b(vmtest::flatGrid(4, 4, 1.0, 1.0)) {}

    typename Vorn::Surface<T>::VertexIter at(int i, int j) const { return b.v[j * 5 + i]; }
    Vorn::HalfEdge<T>* half(int i0, int j0, int i1, int j1) const
    {
        Vorn::HalfEdge<T>* h = b.s.findHalfEdge(at(i0, j0), at(i1, j1));
        EXPECT_NE(h, nullptr);
        return h;
    }
    static double planar(const Vorn::SVector<3, T>& p, double x, double y)
    {
        return std::hypot(double(p[0]) - x, double(p[1]) - y);
    }

    BuiltSurface<T> b;
};
TYPED_TEST_SUITE(StripTest, vmtest::Precisions);

TYPED_TEST(StripTest, SourceOnMouthOriginStaysTwoWaypointsAroundIt)
{
    using T = TypeParam;
    Vorn::PointOnSurface<T> s;
    s.setOnVertex(this->at(2, 2));
    // Triangle (1,1) (2,1) (2,2), leaving through its diagonal into (1,1) (2,2) (1,2).
    const Vorn::TStrip<T> first(s, this->half(2, 2, 1, 1));
    ASSERT_EQ(first.waypoints.size(), 2u);
    EXPECT_EQ(first.originIndex, 0u);
    EXPECT_EQ(first.waypoints[0].side(), 0);
    EXPECT_EQ(first.waypoints[0].distance, T(0));
    EXPECT_NEAR(double(first.endDistance()), std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(std::hypot(double(first.apexX - first.waypoints[0].x),
                           double(first.apexY - first.waypoints[0].y)),
                1.0, 1e-6);

    // Turning round the source vertex drops the replaced end again.
    const Vorn::TStrip<T> next(first, this->half(2, 2, 1, 2));
    ASSERT_EQ(next.waypoints.size(), 2u);
    EXPECT_EQ(next.triangle, first.triangle);
    EXPECT_NEAR(double(next.endDistance()), 1.0, 1e-6);
    EXPECT_EQ(Vorn::TStrip<T>::identity(next.waypoints[next.endIndex]), this->at(1, 2));
}

TYPED_TEST(StripTest, SourceSeeingTheNextTriangleReachesTheApexStraight)
{
    using T = TypeParam;
    Vorn::PointOnSurface<T> s;
    s.setInTriangle(this->b.t[2 * (1 * 4 + 1)], Vorn::SVector<3, T>(T(0.3), T(0.3), T(0.4)), true);
    const auto sp = s.position();
    const Vorn::TStrip<T> first(s, this->half(2, 2, 1, 1));
    ASSERT_EQ(first.waypoints.size(), 3u);
    EXPECT_NEAR(double(first.originDistance()), this->planar(sp, 2, 2), 1e-6);

    // Across (1,1) (2,2) (1,2), leaving through (2,2) -> (1,2): the apex is seen directly.
    const Vorn::TStrip<T> next(first, this->half(2, 2, 1, 2));
    EXPECT_EQ(Vorn::TStrip<T>::identity(next.waypoints[next.endIndex]), this->at(1, 2));
    EXPECT_NEAR(double(next.endDistance()), this->planar(sp, 1, 2), 1e-6);
    EXPECT_EQ(next.triangle, next.mouth->face);

    // A point on the far mouth end is at that waypoint's distance; one inside the next
    // triangle at its straight distance.
    Vorn::PointOnSurface<T> end;
    end.setOnVertex(this->at(1, 2));
    EXPECT_EQ(next.distanceTo(end), next.endDistance());
    Vorn::PointOnSurface<T> inside;
    inside.setInTriangle(next.mouth->twin->face, Vorn::SVector<3, T>(T(0.2), T(0.5), T(0.3)), true);
    EXPECT_NEAR(double(next.distanceTo(inside)),
                this->planar(sp, inside.position()[0], inside.position()[1]), 1e-6);

    // Erasing the waypoint at originIndex keeps the index, now on the waypoint after it.
    Vorn::TStrip<T> copy = first;
    const unsigned o = copy.originIndex;
    const unsigned e = copy.endIndex;
    copy.eraseWaypoint(o);
    EXPECT_EQ(copy.originIndex, o);
    EXPECT_EQ(copy.endIndex, e > o ? e - 1 : e);
}

// Corridors grown edge by edge from random sources on bumpy grids, only through edges that paths
// through the corridor's stretch reach, as the search grows them. `visit(strip, pick, where)`
// sees each corridor before it grows; `pick(n)` draws from the walk's own sequence.
template <class T, class Visit>
void walkCorridors(unsigned seeds, int walks, int steps, Visit visit)
{
    using Strip = Vorn::TStrip<T>;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        BuiltSurface<T> g(vmtest::bumpyGrid(8, seed));
        std::uint64_t state = seed;
        auto pick = [&](unsigned n) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return unsigned((state >> 33) % n);
        };
        for (int walk = 0; walk < walks; ++walk) {
            Vorn::PointOnSurface<T> s;
            s.setInTriangle(g.t[pick(unsigned(g.t.size()))],
                            Vorn::SVector<3, T>(T(0.2), T(0.3), T(0.5)), true);
            Vorn::HalfEdge<T>* first = s.triangle->second.halfEdge(pick(3));
            if (first->twin->isBoundary)
                continue;
            Strip strip(s, first);
            for (int step = 0; step < steps; ++step) {
                visit(std::as_const(strip), pick,
                      "seed " + std::to_string(seed) + " walk " + std::to_string(walk) + " step " +
                          std::to_string(step));
                if (::testing::Test::HasFatalFailure())
                    return;
                Vorn::HalfEdge<T>* in = strip.mouth->twin;
                Vorn::HalfEdge<T>* out = pick(2) == 0 ? in->next : in->next->next;
                if (out->twin->isBoundary)
                    break;
                const std::array<T, 2> shadow = Strip::shadowOn(strip, out);
                if (!(shadow[0] <= shadow[1]))
                    break;
                strip = Strip(strip, out, shadow);
            }
        }
    }
}

}  // namespace

// On bumpy grids, corridors grown edge by edge from a source (only through edges that paths
// through the corridor's stretch reach, as the search grows them): the distance along each mouth
// read from its pieces equals the least distance over the waypoints that see the point.
TYPED_TEST(StripTest, MouthPiecesGiveTheDistanceOfTheWaypointsThatSee)
{
    using T = TypeParam;
    const double tolerance = sizeof(T) == sizeof(double) ? 1e-12 : 1e-5;
    unsigned checked = 0;
    walkCorridors<T>(6, 40, 14, [&](const Vorn::TStrip<T>& strip, auto&, const std::string& where) {
        for (int q = 0; q <= 32; ++q) {
            const T t = T(q) / 32;
            Vorn::PointOnSurface<T> p;
            p.setOnEdge(strip.mouth, t);
            const auto p2 = strip.unfoldPoint(p);
            double best = 1e300;
            for (unsigned i = 0; i < strip.waypoints.size(); ++i)
                if (strip.isVisible(i, p))
                    best = std::min(best, double(strip.waypoints[i].distance +
                                                 Vorn::distance2D(strip.pos(i), p2)));
            ASSERT_NEAR(double(strip.mouthDistance(t)), best, tolerance * (1 + best))
                << where << " t " << double(t);
            ++checked;
        }
    });
    EXPECT_GT(checked, 1000u);
}

// The two extensions of a corridor made from what they share (its pieces, the reach of its
// stretch, the corner's distance worked out by the first) are the extensions made one by one,
// number for number, whichever side goes first.
TYPED_TEST(StripTest, ExtensionsFromTheSharedPartMatchTheSingleOnes)
{
    using T = TypeParam;
    using Strip = Vorn::TStrip<T>;
    auto same = [](const Strip& x, const Strip& y) {
        if (x.waypoints.size() != y.waypoints.size() || x.originIndex != y.originIndex ||
            x.endIndex != y.endIndex || x.triangle != y.triangle || x.apexX != y.apexX ||
            x.apexY != y.apexY || x.lo != y.lo || x.hi != y.hi)
            return false;
        for (std::size_t i = 0; i < x.waypoints.size(); ++i) {
            const auto& a = x.waypoints[i];
            const auto& b = y.waypoints[i];
            if (a.x != b.x || a.y != b.y || a.distance != b.distance || a.side() != b.side() ||
                a.vertex() != b.vertex() || a.atSource() != b.atSource())
                return false;
        }
        return true;
    };
    unsigned compared = 0;
    walkCorridors<T>(4, 30, 12, [&](const Strip& strip, auto& pick, const std::string& where) {
        Vorn::HalfEdge<T>* in = strip.mouth->twin;
        Vorn::HalfEdge<T>* sides[2] = {in->next, in->next->next};
        const unsigned firstSide = pick(2);
        typename Strip::Onward way;
        strip.onward(way);
        for (unsigned m = 0; m < 2; ++m) {
            Vorn::HalfEdge<T>* out = sides[(firstSide + m) % 2];
            if (out->twin->isBoundary)
                continue;
            const std::array<T, 2> shadow = Strip::shadowOn(strip, out);
            const std::array<T, 2> shared = Strip::shadowOn(strip, out, way);
            ASSERT_EQ(shadow, shared) << where;
            if (!(shadow[0] <= shadow[1]))
                continue;
            ASSERT_TRUE(same(Strip(strip, out, shadow), Strip(strip, out, shared, way))) << where;
            ++compared;
        }
    });
    EXPECT_GT(compared, 200u);
}

// The paired square roots and quotients are those taken one at a time, bit for bit, on the
// values that round on the way (ties of the products, squares that underflow or overflow,
// zeros, infinities and NaN) and on random ones, whichever lane they sit in.
TEST(PairedArithmetic, EqualsOneAtATime)
{
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double big = std::numeric_limits<double>::max();
    const double cases[][2] = {
        {0.0, 0.0},         {-0.0, 0.0},
        {tiny, tiny},       {1e-160, 3e-161},
        {1e160, 2e160},     {big, 1.0},
        {big / 2, big / 2}, {3.0, 4.0},
        {0.1, 0.2},         {1.0 + 1e-16, 1e-8},
        {-2.5, 1e-300},     {inf, 1.0},
        {1.0, -inf},        {nan, 1.0},
        {1.0, nan},         {0.7071067811865476, 0.7071067811865475},
    };
    auto bits = [](double x) { return std::isnan(x) ? ~0ull : std::bit_cast<std::uint64_t>(x); };
    auto check = [&](double u0, double v0, double u1, double v1) {
        const std::array<double, 2> r = Vorn::pairedRoots(u0, v0, u1, v1);
        const volatile double s0 = u0 * u0 + v0 * v0;
        const volatile double s1 = u1 * u1 + v1 * v1;
        EXPECT_EQ(bits(r[0]), bits(std::sqrt(double(s0)))) << u0 << " " << v0;
        EXPECT_EQ(bits(r[1]), bits(std::sqrt(double(s1)))) << u1 << " " << v1;
        const std::array<double, 2> q = Vorn::pairedQuotients(u0, v0, u1, v1);
        const volatile double q0 = u0 / v0;
        const volatile double q1 = u1 / v1;
        EXPECT_EQ(bits(q[0]), bits(q0)) << u0 << " / " << v0;
        EXPECT_EQ(bits(q[1]), bits(q1)) << u1 << " / " << v1;
    };
    for (const auto& a : cases)
        for (const auto& b : cases)
            check(a[0], a[1], b[0], b[1]);
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 20000; ++i) {
        const double scale = std::ldexp(1.0, int(random() % 40) - 20);
        const double u = unit(random) * scale;
        const double v = unit(random) * scale;
        // The second pair a few units in the last place from the first: near ties.
        const double u1 = std::nextafter(u, u + double(random() % 5) - 2);
        check(u, v, u1, v);
    }
    const std::array<float, 2> f = Vorn::pairedRoots(3.0f, 4.0f, 0.1f, 0.2f);
    EXPECT_EQ(f[0], 5.0f);
    EXPECT_EQ(f[1], std::sqrt(0.1f * 0.1f + 0.2f * 0.2f));
    const std::array<float, 2> g = Vorn::pairedQuotients(1.0f, 3.0f, 2.0f, 7.0f);
    EXPECT_EQ(g[0], 1.0f / 3.0f);
    EXPECT_EQ(g[1], 2.0f / 7.0f);
}

// Whether one corridor is no worse than another along a stretch of their mouth, asked alone, is
// what the reach along it says; on corridors whose distances nearly agree (waypoints a few units
// in the last place apart, as the same corner reached through two corridors is) as well as on
// unrelated ones. Where the reach stops short, it stops inside the stretch asked about.
TYPED_TEST(StripTest, NoWorseThroughoutAgreesWithTheReach)
{
    using T = TypeParam;
    using Strip = Vorn::TStrip<T>;
    using View = typename Strip::MouthView;
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto nudge = [&](T x) {
        for (unsigned k = random() % 4; k > 0; --k)
            x = std::nextafter(x, random() % 2 == 0 ? T(-1e30) : T(1e30));
        return x;
    };
    auto makeView = [&](unsigned pieces) {
        View v;
        v.length = T(0.5 + unit(random));
        T to = 0;
        for (unsigned i = 0; i < pieces; ++i) {
            to = i + 1 == pieces ? T(1) : T(to + (1 - to) * unit(random));
            v.pieces.push_back({to, T(2 * unit(random)), T(3 * unit(random) - 1),
                                T(unit(random) < 0.1 ? 0 : unit(random))});
        }
        return v;
    };
    unsigned shortOf = 0, whole = 0;
    for (int c = 0; c < 4000; ++c) {
        const View mine = makeView(1 + unsigned(random() % 3));
        View theirs;
        switch (c % 3) {
            case 0:  // unrelated
                theirs = makeView(1 + unsigned(random() % 3));
                theirs.length = mine.length;
                break;
            case 1:  // the same waypoints a few units in the last place away
                theirs = mine;
                for (auto& p : theirs.pieces) {
                    p.distance = nudge(p.distance);
                    p.along = nudge(p.along);
                    p.off = std::abs(nudge(p.off));
                }
                break;
            default:  // one waypoint the same, its distance a little shorter or longer
                theirs = mine;
                theirs.pieces[random() % theirs.pieces.size()].distance +=
                    T((unit(random) - 0.5) * 1e-9);
                break;
        }
        T from = T(unit(random));
        T to = T(unit(random));
        if (from > to)
            std::swap(from, to);
        if (c % 7 == 0)
            from = 0;
        if (c % 5 == 0)
            to = 1;
        for (const bool up : {true, false}) {
            const auto reach = Strip::noWorseReach(from, to, up, mine, theirs);
            if (up) {
                ASSERT_EQ(Strip::dominatesAlongMouth(from, to, mine, theirs), reach.whole)
                    << "case " << c;
            }
            if (!reach.whole) {
                ++shortOf;
                // A parameter goes through the mouth's length and back.
                const T slack = 4 * std::numeric_limits<T>::epsilon();
                EXPECT_GE(reach.at, from - slack) << "case " << c;
                EXPECT_LE(reach.at, to + slack) << "case " << c;
            } else {
                ++whole;
            }
        }
    }
    // Both outcomes were met many times.
    EXPECT_GT(shortOf, 1000u);
    EXPECT_GT(whole, 1000u);
}
