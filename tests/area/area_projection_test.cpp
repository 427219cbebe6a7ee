// Carrying areas onto other surfaces: onto an identical copy the bounding loops come back as they
// were; onto finer, rigidly moved grids of the same square the measure stays the polygon's exact
// area; curves matched only probably on both sides are kept or dropped by their combined
// confidence; an empty target or a bad source gives the labelled empty area and its line.

#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "GridLoops.h"
#include "area/AreaProjection.h"
#include "loops/LoopCleanup.h"

namespace {

using vmtools::GridPoint;
using Vorn::AreaOnSurface;
using Vorn::LoopsOnSurface;
using Vorn::Surface;

// Twice the signed area by the shoelace formula: exact for the small half-integer corners used.
double polygonArea(const std::vector<GridPoint>& poly)
{
    double twice = 0;
    for (std::size_t k = 0; k < poly.size(); ++k) {
        const GridPoint& p = poly[k];
        const GridPoint& q = poly[(k + 1) % poly.size()];
        twice += p[0] * q[1] - p[1] * q[0];
    }
    return std::abs(twice) / 2;
}

template <class T>
std::array<T, 12> identity()
{
    return {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
}

// A rotation by angle about the unit axis (ax, ay, az), then the translation (tx, ty, tz).
template <class T>
std::array<T, 12> rigid(double angle, double ax, double ay, double az, double tx, double ty,
                        double tz)
{
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double t = 1 - c;
    return {T(t * ax * ax + c),
            T(t * ax * ay - s * az),
            T(t * ax * az + s * ay),
            T(t * ax * ay + s * az),
            T(t * ay * ay + c),
            T(t * ay * az - s * ax),
            T(t * ax * az - s * ay),
            T(t * ay * az + s * ax),
            T(t * az * az + c),
            T(tx),
            T(ty),
            T(tz)};
}

// The n x n grid of [0, n]^2 with k cells per unit, every vertex moved by m.
template <class T>
void buildMovedGrid(Surface<T>& s, unsigned n, unsigned k, const std::array<T, 12>& m)
{
    vmtools::buildUnitGrid(s, n * k);
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v) {
        const double x = double(v->second.x) / k;
        const double y = double(v->second.y) / k;
        const T p[3] = {T(m[0] * x + m[1] * y + m[9]), T(m[3] * x + m[4] * y + m[10]),
                        T(m[6] * x + m[7] * y + m[11])};
        s.setVertexPosition(v, p);
    }
    s.buildBoundaries();
}

template <class T>
AreaOnSurface<T> areaOf(const Surface<T>& s, unsigned n, const std::vector<GridPoint>& poly)
{
    const vmtools::GridDrawer<T> drawer(s, n);
    return AreaOnSurface<T>(s, drawer.outline(poly));
}

// The directed segments of the bounding loops, as rounded position pairs.
template <class T>
std::multiset<std::array<long long, 6>> boundingSegments(const AreaOnSurface<T>& a)
{
    std::multiset<std::array<long long, 6>> out;
    auto key = [](T x) { return std::llround(double(x) * 1e4); };
    for (const auto& L : a.boundingLoops()) {
        const auto* first = L->second.first;
        const auto* h = first;
        do {
            const auto p = h->vertex->second.point.position();
            const auto q = h->twin->vertex->second.point.position();
            out.insert({key(p[0]), key(p[1]), key(p[2]), key(q[0]), key(q[1]), key(q[2])});
            h = h->next;
        } while (h != first);
    }
    return out;
}

const std::vector<std::vector<GridPoint>> kPolygons = {
    // Corners inside triangles.
    {{1.25, 1.5}, {4.5, 1.25}, {3.75, 4.5}, {1.5, 3.75}},
    // Corners on grid vertices and edges, not convex.
    {{1, 1}, {5, 1}, {5, 5}, {3, 2.5}, {1, 5}},
    // Along grid lines only.
    {{2, 2}, {4, 2}, {4, 4}, {2, 4}},
};

template <class T>
class AreaProjection : public testing::Test {};
using Precisions = testing::Types<double, float>;
TYPED_TEST_SUITE(AreaProjection, Precisions);

TYPED_TEST(AreaProjection, IdenticalCopyKeepsBoundingLoops)
{
    using T = TypeParam;
    for (const auto& poly : kPolygons) {
        Surface<T> s;
        vmtools::buildUnitGrid(s, 6);
        s.buildBoundaries();
        const AreaOnSurface<T> a = areaOf(s, 6, poly);
        ASSERT_FALSE(a.isEmpty());
        const Surface<T> copy(s);
        const AreaOnSurface<T> b = Vorn::projectArea(a, copy, identity<T>());
        EXPECT_EQ(b.name(), "");
        EXPECT_TRUE(b.checkConsistency());
        EXPECT_EQ(b.boundingLoops().size(), a.boundingLoops().size());
        EXPECT_EQ(boundingSegments(b), boundingSegments(a));
        EXPECT_NEAR(double(b.area()), polygonArea(poly), 1e-4);
    }
}

TYPED_TEST(AreaProjection, FinerMovedCopiesKeepTheMeasure)
{
    using T = TypeParam;
    // In float the projection's clean-up snaps loop points lying within 10 max|coordinate|
    // 2^-11.5 (about 0.04 here) of a target vertex or edge onto it, which moves the border.
    const double rel = std::is_same_v<T, double> ? 1e-9 : 2.5e-3;
    const std::array<T, 12> moves[] = {
        rigid<T>(std::acos(-1.0) / 6, 0, 0, 1, 5, -3, 2),
        rigid<T>(1.1, 0.6, 0, 0.8, -2, 7, 0.5),
    };
    for (std::size_t i = 0; i < kPolygons.size(); ++i)
        for (const unsigned k : {2u, 3u})
            for (std::size_t j = 0; j < 2; ++j) {
                const auto& poly = kPolygons[i];
                const auto& m = moves[j];
                const std::string where = "polygon " + std::to_string(i) + " k " +
                                          std::to_string(k) + " move " + std::to_string(j);
                Surface<T> s;
                vmtools::buildUnitGrid(s, 6);
                s.buildBoundaries();
                const AreaOnSurface<T> a = areaOf(s, 6, poly);
                Surface<T> target;
                buildMovedGrid(target, 6, k, m);
                const AreaOnSurface<T> b = Vorn::projectArea(a, target, m);
                const double want = polygonArea(poly);
                EXPECT_EQ(b.name(), "") << where;
                EXPECT_TRUE(b.checkConsistency()) << where;
                EXPECT_NEAR(double(b.area()), want, rel * want) << where;
            }
}

TYPED_TEST(AreaProjection, EmptyTargetIsRefused)
{
    using T = TypeParam;
    Surface<T> s;
    vmtools::buildUnitGrid(s, 4);
    s.buildBoundaries();
    const AreaOnSurface<T> a = areaOf(s, 4, {{1, 1}, {3, 1.5}, {2, 3}});
    const Surface<T> empty;
    testing::internal::CaptureStderr();
    const AreaOnSurface<T> b = Vorn::projectArea(a, empty, identity<T>());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nLOS projection failed\n");
    EXPECT_EQ(b.name(), "Area projection failed");
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.base(), &empty);
    EXPECT_EQ(b.loops().vertexCount(), 0u);
}

TYPED_TEST(AreaProjection, EmptySourceFindsNoBoundary)
{
    using T = TypeParam;
    Surface<T> s;
    vmtools::buildUnitGrid(s, 3);
    s.buildBoundaries();
    const AreaOnSurface<T> a(s);
    testing::internal::CaptureStderr();
    const AreaOnSurface<T> b = Vorn::projectArea(a, s, identity<T>());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nCouldn't identify boundary loops\n");
    EXPECT_EQ(b.name(), "Area projection failed");
    EXPECT_TRUE(b.isEmpty());
}

// Two closed curves along grid lines, each of 10 unit edges, as loops of a 7 x 7 grid: the
// old loops of a projection and, copied, the carried ones. Each curve has an inner loop (left
// of counter-clockwise drawing) and an outer one.
template <class T>
struct TwoCurves {
    Surface<T> s;
    LoopsOnSurface<T> old;
    unsigned inner[2] = {0, 0};
    unsigned outer[2] = {0, 0};

    TwoCurves()
    {
        vmtools::buildUnitGrid(s, 7);
        s.buildBoundaries();
        old.setNextVertexId(s.getNextVertexId());
        old.setNextEdgeId(s.getNextEdgeId());
        const vmtools::GridDrawer<T> drawer(s, 7);
        const std::vector<GridPoint> curves[2] = {{{1, 1}, {4, 1}, {4, 3}, {1, 3}},
                                                  {{1, 4}, {4, 4}, {4, 6}, {1, 6}}};
        for (int c = 0; c < 2; ++c) {
            std::vector<Vorn::PointOnSurface<T>> pts = drawer.outline(curves[c]);
            old.addPolyline(pts);
        }
        EXPECT_EQ(old.edgeCount(), 20u);
        Vorn::renumberToBaseIds(old, s);
        Vorn::orientEdgesLikeBase(s, old);
        // The inner loop turns counter-clockwise: positive signed area.
        for (auto L = old.loopsBegin(); L != old.loopsEnd(); ++L) {
            const int c = L->second.first->vertex->second.point.position()[1] < 3.5 ? 0 : 1;
            (vmtools::signedLoopArea<T>(L) > 0 ? inner : outer)[c] = L->first;
        }
    }

    // Tags `share` of the 10 half-edges of every loop of P with the loop's own id, the others with
    // an id no loop has; the id map follows the majority rule.
    typename LoopsOnSurface<T>::LoopIdMap tag(LoopsOnSurface<T>& P, int c, int share) const
    {
        typename LoopsOnSurface<T>::LoopIdMap ids;
        for (auto L = P.loopsBegin(); L != P.loopsEnd(); ++L) {
            const bool probable = L->first == inner[c] || L->first == outer[c];
            const auto* h = L->second.first;
            int k = 0;
            do {
                P.halfEdgeTags[h] = !probable || k < share ? std::int32_t(L->first) : 999;
                ++k;
                h = h->next;
            } while (h != L->second.first);
            ids[L->first] = P.majorityTag(L, T(0.8), nullptr);
        }
        return ids;
    }
};

TYPED_TEST(AreaProjection, ProbableCurvesKeptOrDroppedByCombinedConfidence)
{
    using T = TypeParam;
    // Six of ten on each side: 0.6 + 0.6 - 0.36 = 0.84, kept; five of ten: 0.75, dropped.
    for (const auto& [share, kept] : {std::tuple{6, true}, std::tuple{5, false}}) {
        const TwoCurves<T> f;
        ASSERT_EQ(f.old.loopCount(), 4u);
        Vorn::LoopSet<T> B0{f.old.findLoop(f.inner[0]), f.old.findLoop(f.inner[1])};
        LoopsOnSurface<T> P(f.old);
        auto ids = f.tag(P, 1, share);
        ASSERT_LT(ids[f.inner[1]], 0);
        ASSERT_LT(ids[f.outer[1]], 0);
        std::string failure;
        const Vorn::LoopSet<T> R = Vorn::projectedBoundingLoops(f.old, B0, P, ids, failure);
        EXPECT_EQ(failure, "");
        std::set<unsigned> chosen;
        for (const auto& L : R)
            chosen.insert(L->first);
        if (kept) {
            EXPECT_EQ(chosen, (std::set<unsigned>{f.inner[0], f.inner[1]})) << share;
            EXPECT_EQ(P.edgeCount(), 20u);
        } else {
            EXPECT_EQ(chosen, std::set<unsigned>{f.inner[0]}) << share;
            EXPECT_EQ(P.edgeCount(), 10u);
            EXPECT_EQ(P.vertexCount(), 10u);
        }
    }
}

TYPED_TEST(AreaProjection, OppositeLoopAndRemovingALoopsEdges)
{
    using T = TypeParam;
    TwoCurves<T> f;
    const auto in0 = f.old.findLoop(f.inner[0]);
    EXPECT_EQ(Vorn::oppositeLoop(f.old, in0)->first, f.outer[0]);
    EXPECT_EQ(Vorn::oppositeLoop(f.old, f.old.findLoop(f.outer[1]))->first, f.inner[1]);
    Vorn::removeLoopEdges(in0, f.old);
    EXPECT_EQ(f.old.edgeCount(), 10u);
    EXPECT_EQ(f.old.vertexCount(), 10u);
    EXPECT_EQ(f.old.loopCount(), 2u);
}

}  // namespace
