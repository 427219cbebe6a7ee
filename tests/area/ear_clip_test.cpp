// Ear clipping of one boundary cycle: orientation refusals, the cost choice, bridged holes,
// random simple polygons in random planes against the shoelace area, the clip with kept ears
// against the round-by-round one it replaced, and long outlines.

#include <cmath>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EarClipCubic.h"
#include "EarClipOutlines.h"
#include "HoleFixtures.h"
#include "area/fragments/EarClip.h"
#include "area/fragments/TriangleFiller.h"
#include "loops/LoopGeometry.h"

namespace {

using vmtest::Outlines;
using Vorn::Vec3;

template <class T>
class EarClip : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(EarClip, Precisions);

// A bare cycle through the given points, in order: its inner half-edges run 0 -> 1 -> ... -> 0.
template <class T>
Vorn::HalfEdge<T>* cycle(vmtest::Mesh<T>& m, const std::vector<Vec3<double>>& pts)
{
    const unsigned first = unsigned(m.v.size());
    for (const auto& p : pts)
        m.vertex(p[0], p[1], p[2]);
    const unsigned k = unsigned(pts.size());
    m.edge(first, first + 1);
    for (unsigned i = 2; i < k; ++i)
        m.edgeAfter(first + i - 2, first + i - 1, first + i);
    EXPECT_NE(m.s.addEdgeBetween(m.he(first + k - 2, first + k - 1), m.he(first, first + 1)),
              m.s.edgesEnd());
    return m.he(first, first + 1);
}

template <class T>
Vorn::PlaneFrame<T> frameOf(const Vec3<double>& n)
{
    Vorn::PlaneFrame<T> f;
    f.normal = Vec3<T>(T(n[0]), T(n[1]), T(n[2]));
    return f;
}

struct ClipCase {
    const char* what;
    std::vector<Vec3<double>> pts;
    bool filled;
    const char* message;
};

TYPED_TEST(EarClip, Table)
{
    using T = TypeParam;
    const std::vector<ClipCase> cases = {
        {"triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, true, ""},
        {"rectangle", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}, true, ""},
        {"clockwise square",
         {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}},
         false,
         "hole is CW, should be CCW\n"},
        {"figure eight",
         {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}},
         false,
         "hole is neither CW nor CCW\n"},
        {"reflex corner", {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {2, 1, 0}, {0, 4, 0}}, true, ""},
        // Turns once counter-clockwise but overlaps itself: every convex corner's ear holds
        // another corner, so no ear can be cut and the cycle is left as it was.
        {"no admissible ear",
         {{6, 3, 0}, {1, 3, 0}, {1, 0, 0}, {1, 2, 0}, {2, 1, 0}, {0, 0, 0}},
         false,
         ""},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.what);
        vmtest::Mesh<T> m;
        Vorn::HalfEdge<T>* h = cycle(m, c.pts);
        const std::uint64_t edgesBefore = m.s.numEdges();
        const std::uint64_t nextBefore = m.s.getNextEdgeId();
        testing::internal::CaptureStderr();
        const bool ok = Vorn::earClipHole(m.s, h, frameOf<T>({0, 0, 1}));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(ok, c.filled);
        const std::uint64_t k = c.pts.size();
        EXPECT_EQ(m.s.numTriangles(), c.filled ? k - 2 : 0);
        // k - 3 cutting edges, trial edges leave no trace.
        EXPECT_EQ(m.s.numEdges(), edgesBefore + (c.filled ? k - 3 : 0));
        EXPECT_EQ(m.s.getNextEdgeId(), nextBefore + (c.filled ? k - 3 : 0));
        EXPECT_TRUE(m.consistent());
    }
}

TYPED_TEST(EarClip, ReflexCornerIsNeverCut)
{
    using T = TypeParam;
    vmtest::Mesh<T> m;
    // The dent at vertex 3 is reflex; the only cut joining 3 to the far corners must run from it.
    Vorn::HalfEdge<T>* h = cycle(m, {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {2, 1, 0}, {0, 4, 0}});
    ASSERT_TRUE(Vorn::earClipHole(m.s, h, frameOf<T>({0, 0, 1})));
    for (auto t = m.s.trisBegin(); t != m.s.trisEnd(); ++t) {
        const auto n = t->second.normal();
        EXPECT_GT(double(n[2]), 0.0);
    }
    // Every cutting edge touches the reflex vertex: the ears at 2 and 4 contain it or are
    // reflex, so only 0-3, 1-3 style diagonals can appear.
    for (auto e = m.s.edgesBegin(); e != m.s.edgesEnd(); ++e) {
        const auto a = e->second.halfEdges[0].vertex;
        const auto b = e->second.halfEdges[1].vertex;
        const bool side = m.s.findHalfEdge(a, b)->isBoundary || m.s.findHalfEdge(b, a)->isBoundary;
        if (!side) {
            EXPECT_TRUE(a == m.v[3] || b == m.v[3]);
        }
    }
}

// The four ears of a square cost exactly the same: the last one round the cycle is cut, so the
// diagonal joins corners 1 and 3 (the ids of what filling adds follow this choice).
TYPED_TEST(EarClip, LastOfEqualEarsIsCut)
{
    using T = TypeParam;
    vmtest::Mesh<T> m;
    Vorn::HalfEdge<T>* h = cycle(m, {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}});
    ASSERT_TRUE(Vorn::earClipHole(m.s, h, frameOf<T>({0, 0, 1})));
    EXPECT_EQ(m.s.numTriangles(), 2u);
    EXPECT_NE(m.s.findHalfEdge(m.v[1], m.v[3]), nullptr);
    EXPECT_EQ(m.s.findHalfEdge(m.v[0], m.v[2]), nullptr);
    EXPECT_TRUE(m.consistent());
}

// A cut takes the surface's next edge id: with it taken (or past the id limit) no ear is
// admissible, and the cycle is left as it was.
TYPED_TEST(EarClip, NoFreeEdgeIdLeavesTheCycle)
{
    using T = TypeParam;
    for (const bool pastLimit : {false, true}) {
        vmtest::Mesh<T> m;
        Vorn::HalfEdge<T>* h = cycle(m, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}});
        const std::uint64_t next =
            pastLimit ? Vorn::Surface<T>::kEdgeIdLimit : std::uint64_t(m.s.edgesBegin()->first);
        m.s.setNextEdgeId(next);
        EXPECT_FALSE(Vorn::earClipHole(m.s, h, frameOf<T>({0, 0, 1}))) << pastLimit;
        EXPECT_EQ(m.s.numEdges(), 4u) << pastLimit;
        EXPECT_EQ(m.s.numTriangles(), 0u) << pastLimit;
        EXPECT_EQ(m.s.getNextEdgeId(), next) << pastLimit;
        EXPECT_EQ(h->next->next->next->next, h) << pastLimit;
    }
}

// A region with a square hole bridged into it: the bridge's two ends occur twice in the cycle.
TYPED_TEST(EarClip, BridgedHoleIsFilledCompletely)
{
    using T = TypeParam;
    vmtest::Mesh<T> m;
    Vorn::HalfEdge<T>* outer = cycle(m, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
    // The hole runs clockwise: its inner cycle is the region's hole side.
    Vorn::HalfEdge<T>* hole = cycle(m, {{4, 4, 0}, {4, 6, 0}, {6, 6, 0}, {6, 4, 0}});
    // Bridge from hole corner (6,6) (vertex 6) to outer corner (10,10) (vertex 2).
    Vorn::HalfEdge<T>* intoSix = m.he(5, 6);
    Vorn::HalfEdge<T>* fromTwo = m.he(2, 3);
    (void)hole;
    (void)outer;
    ASSERT_NE(m.s.addEdgeBetween(intoSix, fromTwo), m.s.edgesEnd());
    testing::internal::CaptureStderr();
    const bool ok = Vorn::earClipHole(m.s, m.he(6, 2), frameOf<T>({0, 0, 1}));
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << err;
    // 10 half-edges in the joined cycle: 8 triangles of total area 100 - 4.
    EXPECT_EQ(m.s.numTriangles(), 8u);
    double area = 0;
    for (auto t = m.s.trisBegin(); t != m.s.trisEnd(); ++t) {
        EXPECT_GT(double(t->second.normal()[2]), 0.0);
        area += double(t->second.area());
    }
    EXPECT_NEAR(area, 96.0, 1e-4);
    EXPECT_TRUE(m.consistent());
}

TYPED_TEST(EarClip, HelpersTable)
{
    using T = TypeParam;
    vmtest::Mesh<T> m;
    Vorn::HalfEdge<T>* right = cycle(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    EXPECT_TRUE(Vorn::earFacesNormal(right, Vec3<T>(0, 0, 1)));
    EXPECT_FALSE(Vorn::earFacesNormal(right, Vec3<T>(0, 0, -1)));
    EXPECT_NEAR(double(Vorn::loopShapeCost(right)), std::pow(2 + std::sqrt(2.0), 2) / 0.5, 1e-4);
    Vorn::HalfEdge<T>* flat = cycle(m, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    EXPECT_FALSE(Vorn::earFacesNormal(flat, Vec3<T>(0, 0, 1)));
    EXPECT_TRUE(std::isinf(double(Vorn::loopShapeCost(flat))));
    const double s3 = std::sqrt(3.0);
    Vorn::HalfEdge<T>* equilateral = cycle(m, {{0, 0, 0}, {2, 0, 0}, {1, s3, 0}});
    EXPECT_NEAR(double(Vorn::loopShapeCost(equilateral)), 12 * s3, 1e-4);
    // A vertex exactly on the ear's side does not block it; one strictly inside does.
    Vorn::HalfEdge<T>* onSide = cycle(m, {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 2, 0}});
    EXPECT_TRUE(Vorn::earIsEmpty(onSide, Vec3<T>(0, 0, 1)));
    Vorn::HalfEdge<T>* inside = cycle(m, {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {1, 1, 0}});
    EXPECT_FALSE(Vorn::earIsEmpty(inside, Vec3<T>(0, 0, 1)));
}

// Random star-shaped (hence simple) polygons in random planes: k - 2 triangles facing n whose
// areas add up to the shoelace area.
TYPED_TEST(EarClip, RandomPolygonsInRandomPlanes)
{
    using T = TypeParam;
    std::mt19937 rng(6103);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_real_distribution<double> radius(0.3, 1.0);
    std::uniform_int_distribution<int> corners(3, 24);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        Vec3<double> n(unit(rng), unit(rng), unit(rng));
        n = Vorn::scale(n, 1 / Vorn::norm(n));
        Vec3<double> u =
            Vorn::cross(n, std::abs(n[0]) < 0.9 ? Vec3<double>(1, 0, 0) : Vec3<double>(0, 1, 0));
        u = Vorn::scale(u, 1 / Vorn::norm(u));
        const Vec3<double> w = Vorn::cross(n, u);
        const Vec3<double> origin(3 * unit(rng), 3 * unit(rng), 3 * unit(rng));
        const int k = corners(rng);
        std::vector<double> angles;
        for (int i = 0; i < k; ++i)
            angles.push_back((i + 0.1 + 0.8 * (unit(rng) + 1) / 2) * 2 * std::numbers::pi / k);
        std::vector<Vec3<double>> pts;
        std::vector<std::array<double, 2>> flat;
        for (double a : angles) {
            const double r = radius(rng);
            const double x = r * std::cos(a);
            const double y = r * std::sin(a);
            flat.push_back({x, y});
            pts.push_back(Vorn::add(origin, Vorn::add(Vorn::scale(u, x), Vorn::scale(w, y))));
        }
        double shoelace = 0;
        for (int i = 0; i < k; ++i) {
            const auto& a = flat[i];
            const auto& b = flat[(i + 1) % k];
            shoelace += a[0] * b[1] - a[1] * b[0];
        }
        shoelace /= 2;
        vmtest::Mesh<T> m;
        Vorn::HalfEdge<T>* h = cycle(m, pts);
        ASSERT_TRUE(Vorn::earClipHole(m.s, h, frameOf<T>(n)));
        EXPECT_EQ(m.s.numTriangles(), std::uint64_t(k - 2));
        double area = 0;
        for (auto t = m.s.trisBegin(); t != m.s.trisEnd(); ++t) {
            const auto tn = t->second.normal();
            const double along = double(tn[0]) * n[0] + double(tn[1]) * n[1] + double(tn[2]) * n[2];
            EXPECT_GT(along, 0.0);
            area += double(t->second.area());
        }
        EXPECT_NEAR(area, shoelace, (std::is_same_v<T, float> ? 1e-4 : 1e-12));
        EXPECT_TRUE(m.consistent());
    }
}

// Clips the cycle through pts about +z and expects the orientation refusal (or none) that
// loopOrientation's answer calls for; gives that answer.
template <class T>
int clipAsLoopOrientation(const std::vector<Vec3<double>>& pts)
{
    vmtest::Mesh<T> m;
    Vorn::HalfEdge<T>* h = cycle(m, pts);
    const int expected = Vorn::loopOrientation<T>(h, Vec3<T>(T(0), T(0), T(1)));
    testing::internal::CaptureStderr();
    Vorn::earClipHole(m.s, h, frameOf<T>({0, 0, 1}));
    const std::string err = testing::internal::GetCapturedStderr();
    const char* message = expected == 0   ? "hole is CW, should be CCW\n"
                          : expected == 2 ? "hole is neither CW nor CCW\n"
                                          : "";
    EXPECT_EQ(err.rfind("hole is", 0) == 0 ? err : std::string(), message);
    return expected;
}

// The orientation check against loopOrientation on random cycles that wind once either way,
// twice, or fold over themselves, lifted off their plane by various amounts (which moves the
// corner angles' sum towards and across the 0.1 windows) and with corners that turn nearly back:
// the refusal message is the one loopOrientation's code calls for, cycle by cycle.
TYPED_TEST(EarClip, OrientationAsLoopOrientation)
{
    using T = TypeParam;
    std::mt19937 rng(6101);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_int_distribution<int> corners(3, 80);
    const double lifts[] = {0, 1e-9, 0.05, 0.3, 1, 4};
    int seen[3] = {0, 0, 0};
    for (int round = 0; round < 1500; ++round) {
        SCOPED_TRACE(round);
        const int k = corners(rng);
        const double turns = std::vector<double>{1, -1, 2, 0.5}[round % 4];
        const double lift = lifts[(round / 4) % 6];
        std::vector<Vec3<double>> pts;
        for (int i = 0; i < k; ++i) {
            const double a = turns * (i + 0.45 * (unit(rng) + 1)) * 2 * std::numbers::pi / k;
            const double r = 1 + 0.4 * unit(rng);
            pts.emplace_back(r * std::cos(a), r * std::sin(a), lift * unit(rng));
            // Now and then a corner that turns back along the edge it came by.
            if (round % 7 == 0 && i == k / 2)
                pts.emplace_back(pts.back()[0] * 0.5 + 1e-7 * unit(rng), pts.back()[1] * 0.5,
                                 pts.back()[2]);
        }
        ++seen[clipAsLoopOrientation<T>(pts)];
    }
    // Small integer corners: straight runs and exact turns back, whose cross products are zeros
    // of either sign.
    std::uniform_int_distribution<int> coordinate(-3, 3);
    std::uniform_int_distribution<int> few(3, 9);
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE(round);
        std::vector<Vec3<double>> pts;
        const int k = few(rng);
        for (int i = 0; i < k; ++i) {
            pts.emplace_back(coordinate(rng), coordinate(rng),
                             round % 3 == 0 ? coordinate(rng) : 0);
            if (i > 0 && round % 2 == 0 && coordinate(rng) > 0) {
                // Back half-way along the edge just made.
                const Vec3<double>& a = pts[pts.size() - 2];
                const Vec3<double>& b = pts.back();
                pts.emplace_back((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2);
            }
        }
        bool repeated = false;
        for (std::size_t i = 0; i < pts.size(); ++i)
            for (std::size_t j = i + 1; j < pts.size(); ++j)
                repeated = repeated || (pts[i][0] == pts[j][0] && pts[i][1] == pts[j][1] &&
                                        pts[i][2] == pts[j][2]);
        if (repeated)
            continue;
        ++seen[clipAsLoopOrientation<T>(pts)];
    }
    // Every answer occurs.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(seen[2], 0);
}

// Lays the outline into the plane through origin spanned by u and w (lift moves corners off it).
std::vector<Vec3<double>> placed(const std::vector<Vec3<double>>& flat, const Vec3<double>& origin,
                                 const Vec3<double>& u, const Vec3<double>& w,
                                 const Vec3<double>& n, double lift, Outlines& gen)
{
    std::vector<Vec3<double>> out;
    for (const auto& p : flat)
        out.push_back(
            Vorn::add(Vorn::add(origin, Vorn::add(Vorn::scale(u, p[0]), Vorn::scale(w, p[1]))),
                      Vorn::scale(n, lift * (gen.unit() - 0.5))));
    return out;
}

// Everything a clip leaves: its answer and reason, the repeated-corner note, each triangle's id
// and corners in order, each edge's id and ends, the next ids.
template <class T>
std::string clipped(vmtest::Mesh<T>& m, bool ok, const Vorn::EarClipScratch<T>& scratch)
{
    std::ostringstream out;
    out << ok << ' ' << int(scratch.failure) << ' ' << scratch.repeatedVertex << '\n';
    for (auto t = m.s.trisBegin(); t != m.s.trisEnd(); ++t) {
        const Vorn::HalfEdge<T>* h = t->second.halfEdge;
        out << 't' << t->first << ' ' << h->vertex->first << ' ' << h->next->vertex->first << ' '
            << h->next->next->vertex->first << '\n';
    }
    for (auto e = m.s.edgesBegin(); e != m.s.edgesEnd(); ++e)
        out << 'e' << e->first << ' ' << e->second.halfEdges[0].vertex->first << ' '
            << e->second.halfEdges[1].vertex->first << '\n';
    out << m.s.getNextEdgeId() << ' ' << m.s.getNextTriangleId() << '\n';
    return out.str();
}

// Builds the cycle (and, when hole is given, a clockwise hole bridged into it) twice and clips it
// with the product and with the round-by-round clipper; the texts of what each left.
template <class T>
std::pair<std::string, std::string> clipBoth(const std::vector<Vec3<double>>& pts,
                                             const std::vector<Vec3<double>>& hole,
                                             const Vec3<double>& n)
{
    std::string texts[2];
    for (int side = 0; side < 2; ++side) {
        vmtest::Mesh<T> m;
        Vorn::HalfEdge<T>* h = cycle(m, pts);
        if (!hole.empty()) {
            const unsigned first = unsigned(m.v.size());
            cycle(m, hole);
            // The bridge from the hole's corner of largest x to the outer corner it sees.
            std::vector<Vorn::Vec2<T>> outer2, hole2;
            for (const auto& p : pts)
                outer2.emplace_back(T(p[0]), T(p[1]));
            outer2.push_back(outer2.front());
            for (const auto& p : hole)
                hole2.emplace_back(T(p[0]), T(p[1]));
            hole2.push_back(hole2.front());
            Vorn::Surface<T> b, f;
            Vorn::LoopsOnSurface<T> l, o;
            std::vector<typename Vorn::LoopsOnSurface<T>::LoopIter> none;
            const Vorn::TriangleFiller<T> filler(b, f, l, none, o);
            const auto [i, j] = filler.holeBridgeVertex(hole2, outer2);
            const unsigned k = unsigned(hole.size());
            const unsigned hv = first + i, before = first + (i + k - 1) % k;
            const unsigned ov = unsigned(j % pts.size());
            const unsigned after = unsigned((ov + 1) % pts.size());
            EXPECT_NE(m.s.addEdgeBetween(m.he(before, hv), m.he(ov, after)), m.s.edgesEnd());
            h = m.he(hv, ov);
        }
        Vorn::PlaneFrame<T> frame;
        frame.normal = Vec3<T>(T(n[0]), T(n[1]), T(n[2]));
        Vorn::EarClipScratch<T> scratch;
        const bool ok = side == 0 ? Vorn::earClipHole<T>(m.s, h, frame, scratch, nullptr)
                                  : vmtest::cubic::earClipHole(m.s, h, frame, scratch);
        texts[side] = clipped(m, ok, scratch);
    }
    return {texts[0], texts[1]};
}

// Over many outlines of every kind, in random planes, flat and lifted off their plane: the kept
// ears cut the same ears in the same order as the round-by-round clipper, with the same ids and
// the same refusals.
TYPED_TEST(EarClip, KeptEarsCutAsRoundByRound)
{
    using T = TypeParam;
    Outlines gen{std::mt19937(1024)};
    int filled = 0;
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        std::vector<Vec3<double>> flat;
        std::vector<Vec3<double>> hole;
        // A few long ones (the round-by-round clipper takes most of a second for 200
        // corners), many short.
        const bool longer = round < 8;
        switch (round % 8) {
            case 0:
                flat = gen.star(gen.between(4, 40));
                break;
            case 1:
                flat = gen.star(gen.between(20, longer ? 200 : 60));
                break;
            case 2:
                flat = gen.sawtooth(gen.between(2, 30), 0.3);
                break;
            case 3:
                flat = gen.sawtooth(gen.between(2, longer ? 100 : 20), 0);
                break;
            case 4:
                flat = gen.spiral(gen.between(6, longer ? 100 : 25), 1 + 2 * gen.unit());
                break;
            case 5:
                flat = gen.staircase(gen.between(2, 30));
                break;
            case 6:
                flat = gen.star(gen.between(8, 50), 0, 0, 3, 10);
                hole = gen.star(gen.between(3, 20), 0.3 * gen.unit(), 0.3 * gen.unit(), 0.5, 1.5);
                std::reverse(hole.begin(), hole.end());
                break;
            default: {
                // Clockwise or winding twice: refused alike.
                flat = gen.star(gen.between(5, 30));
                if (round % 16 == 7)
                    std::reverse(flat.begin(), flat.end());
                else
                    flat.insert(flat.end(), flat.begin(), flat.end());
                break;
            }
        }
        Vec3<double> n(0, 0, 1), u(1, 0, 0), w(0, 1, 0), origin(0, 0, 0);
        double lift = 0;
        if (round % 3 != 0 && hole.empty()) {
            n = Vec3<double>(gen.unit() - 0.5, gen.unit() - 0.5, gen.unit() - 0.5);
            n = Vorn::scale(n, 1 / Vorn::norm(n));
            u = Vorn::cross(n,
                            std::abs(n[0]) < 0.9 ? Vec3<double>(1, 0, 0) : Vec3<double>(0, 1, 0));
            u = Vorn::scale(u, 1 / Vorn::norm(u));
            w = Vorn::cross(n, u);
            origin = Vec3<double>(40 * gen.unit(), -7 * gen.unit(), 3 * gen.unit());
            lift = round % 3 == 2 ? 0.02 : 0;
        }
        const auto pts = placed(flat, origin, u, w, n, lift, gen);
        const auto [kept, rounds] = clipBoth<T>(pts, hole, n);
        EXPECT_EQ(kept, rounds);
        filled += kept[0] == '1';
    }
    EXPECT_GT(filled, 300);
}

// Long outlines (far past what the round-by-round clipper takes in reasonable time, which grew
// with the cube of the corners: 2000 corners took 15 s, 6000 six minutes) fill completely, each
// triangle facing the normal, their areas adding up to the outline's, within work that grows as
// n log n. (In float the corner angles of outlines this long add up beyond the orientation's
// window: they are refused as running neither way round.)
TEST(EarClipLong, OutlinesFillWithinTheirWork)
{
    using T = double;
    Outlines gen{std::mt19937(73)};
    struct Row {
        const char* what;
        std::vector<Vec3<double>> pts;
    };
    const Row rows[] = {
        {"sawtooth of 10,000 teeth", gen.sawtooth(10000, 0)},
        {"jagged sawtooth of 5000 teeth", gen.sawtooth(5000, 0.3)},
        {"spiral of 6000 corners", gen.spiral(3000, 12)},
        {"star of 20,000 corners", gen.star(20000)},
        {"sawtooth just past the exact clip", gen.sawtooth(int(Vorn::kExactEarCorners) / 2 + 1, 0)},
        {"sawtooth as long as the exact clip takes",
         gen.sawtooth(int(Vorn::kExactEarCorners) / 2 - 2, 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        double shoelace = 0;
        for (std::size_t i = 0; i < row.pts.size(); ++i) {
            const auto& a = row.pts[i];
            const auto& b = row.pts[(i + 1) % row.pts.size()];
            shoelace += (a[0] * b[1] - a[1] * b[0]) / 2;
        }
        vmtest::Mesh<T> m;
        Vorn::HalfEdge<T>* h = cycle(m, row.pts);
        Vorn::EarClipScratch<T> scratch;
        const bool ok = Vorn::earClipHole<T>(m.s, h, frameOf<T>({0, 0, 1}), scratch, nullptr);
        EXPECT_TRUE(ok) << Vorn::earClipFailureText(scratch.failure);
        // The work counted (corners tested and costed, queue entries, the tree's boxes and corners
        // looked at): within n log n beyond the exact clip's length, where a quadratic clip would
        // take a hundred times more; within the cube of the length up to it, where every ear tied
        // to the rounding is costed against the whole cycle each round.
        const double n = double(row.pts.size());
        const double bound =
            n > double(Vorn::kExactEarCorners) ? 64 * n * std::log2(n) : n * n * n / 4;
        EXPECT_LE(double(scratch.work), bound);
        if (!ok)
            continue;
        EXPECT_EQ(m.s.numTriangles(), row.pts.size() - 2);
        double area = 0;
        for (auto t = m.s.trisBegin(); t != m.s.trisEnd(); ++t) {
            EXPECT_GT(double(t->second.normal()[2]), 0.0) << t->first;
            area += double(t->second.area());
        }
        EXPECT_NEAR(area, shoelace, 1e-9 * std::abs(shoelace));
        EXPECT_TRUE(m.consistent());
    }
}

// A long cycle the kept ears do not take (here its normal is far from unit length) is read whole
// each round within an allowance: one of 30,000 corners, whose every round would read about 10^9
// corners, is refused at once with that reason and left as it was.
TEST(EarClipLong, RoundByRoundWithinItsAllowance)
{
    Outlines gen{std::mt19937(29)};
    Vorn::Surface<double> s;
    Vorn::HalfEdge<double>* h = vmtest::buildCycle(s, gen.sawtooth(15000, 0));
    ASSERT_NE(h, nullptr);
    const std::uint64_t edges = s.numEdges();
    Vorn::PlaneFrame<double> frame;
    frame.normal = Vec3<double>(0, 0, 4);
    Vorn::EarClipScratch<double> scratch;
    EXPECT_FALSE(Vorn::earClipHole<double>(s, h, frame, scratch, nullptr));
    EXPECT_EQ(scratch.failure, Vorn::EarClipFailure::tooMuchWork);
    EXPECT_STREQ(Vorn::earClipFailureText(scratch.failure),
                 "its outline takes more work to fill than allowed");
    EXPECT_EQ(s.numEdges(), edges);
    EXPECT_EQ(s.numTriangles(), 0u);
}

}  // namespace
