// Ring order: the sort keys round a hub on a base vertex, inside a base edge and inside a
// triangle; stars connected in random order against an independent angle sort; scrambled rings
// restored.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "LoopFixture.h"
#include "loops/LoopGeometry.h"
#include "loops/LoopsOnSurface.h"

namespace {

using Vorn::PointOnSurface;
using LOS = Vorn::LoopsOnSurface<double>;
using HE = LOS::LoopHalfEdge;
using Fan = vmtest::PlanarFan<double>;

PointOnSurface<double> onVertex(const Fan& f, int i)
{
    PointOnSurface<double> p;
    p.setOnVertex(f.v[i]);
    return p;
}

PointOnSurface<double> onEdge(const Fan& f, int a, int b, double t)
{
    PointOnSurface<double> p;
    p.setOnEdge(f.he(a, b), t);
    return p;
}

// The point of triangle (0, a, b) of the fan with weights w at 0, a and b.
PointOnSurface<double> inTriangle(const Fan& f, int a, int b, double w0, double wa, double wb)
{
    for (auto t : f.tri) {
        double w[3] = {0, 0, 0};
        bool found[3] = {false, false, false};
        for (unsigned k = 0; k < 3; ++k) {
            if (t->second.vertex(k) == f.v[0]) {
                w[k] = w0;
                found[0] = true;
            } else if (t->second.vertex(k) == f.v[a]) {
                w[k] = wa;
                found[1] = true;
            } else if (t->second.vertex(k) == f.v[b]) {
                w[k] = wb;
                found[2] = true;
            }
        }
        if (found[0] && found[1] && found[2]) {
            PointOnSurface<double> p;
            p.setInTriangle(t, Vorn::Vec3<double>(w[0], w[1], w[2]), true);
            return p;
        }
    }
    ADD_FAILURE() << "no triangle 0 " << a << " " << b;
    return {};
}

// A hub with spokes; spoke() returns the half-edge leaving the hub.
struct Star {
    LOS los;
    LOS::LoopVertexIter hub;
    explicit Star(const PointOnSurface<double>& p) { hub = los.addVertex(p); }
    HE* spoke(const PointOnSurface<double>& p)
    {
        auto v = los.addVertex(p);
        auto e = hub->second.outgoing == nullptr ? los.addEdge(v, hub)
                                                 : los.addEdge(v, hub->second.outgoing);
        return &e->second.halfEdges[1];
    }
};

double angleOf(const HE* h)
{
    const auto d = Vorn::loopEdgeVector<double>(h);
    return std::atan2(d[1], d[0]);
}

TEST(RingKeys, HubOnBaseVertex)
{
    Fan f;
    // Fan steps run clockwise about +z: after 0->1 comes 0->6.
    ASSERT_EQ(f.he(0, 1)->twin->next, f.he(0, 6));
    Star s(onVertex(f, 0));
    HE* ref = s.spoke(onVertex(f, 1));
    HE* along = s.spoke(onVertex(f, 6));
    HE* across = s.spoke(inTriangle(f, 6, 1, 0.2, 0.4, 0.4));
    HE* own = s.spoke(onEdge(f, 0, 1, 0.5));
    struct Case {
        HE* q;
        unsigned sector;
    };
    for (const Case c : {Case{ref, 0}, Case{along, 2}, Case{across, 1}, Case{own, 0}}) {
        const auto k = Vorn::hubOrderKey<double>(ref, c.q);
        EXPECT_EQ(k.sector, c.sector);
        if (c.q == ref || c.q == own) {
            EXPECT_EQ(k.angle, 0.0);
        }
    }
    // A reference inside triangle (0, 6, 1).
    Star t(onVertex(f, 0));
    HE* r = t.spoke(inTriangle(f, 6, 1, 0.2, 0.4, 0.4));       // 30 degrees below 0->1 direction
    HE* larger = t.spoke(inTriangle(f, 6, 1, 0.2, 0.7, 0.1));  // nearer 0->6: larger clockwise
    HE* smaller = t.spoke(inTriangle(f, 6, 1, 0.2, 0.1, 0.7));
    HE* start = t.spoke(onVertex(f, 1));  // the base edge that starts the reference's sector
    const auto kl = Vorn::hubOrderKey<double>(r, larger);
    EXPECT_EQ(kl.sector, 1u);
    EXPECT_GT(kl.angle, 0.0);
    const auto ks = Vorn::hubOrderKey<double>(r, smaller);
    EXPECT_EQ(ks.sector, 13u);
    EXPECT_GT(ks.angle, std::numbers::pi);
    EXPECT_EQ(Vorn::hubOrderKey<double>(r, start).sector, 12u);
}

// A loop edge whose ends share no base triangle (or no base edge) gets the surface's null
// handles, which callers can compare with; the sector search then has no start.
TEST(RingKeys, EdgeSharingNoTriangleGetsTheNullHandles)
{
    Fan f;
    for (const auto& [from, to] : {std::pair{onVertex(f, 1), onVertex(f, 3)},
                                   std::pair{onEdge(f, 1, 2, 0.5), onEdge(f, 3, 4, 0.5)}}) {
        Star s(from);
        HE* q = s.spoke(to);
        EXPECT_EQ(Vorn::loopEdgeCommonTriangle<double>(q), Vorn::Surface<double>::nullFace);
        EXPECT_EQ(Vorn::loopEdgeBaseEdge<double>(q), Vorn::Surface<double>::nullEdge);
        if (from.onVertex) {
            EXPECT_EQ(Vorn::hubSectorStart<double>(q), nullptr);
        }
        // A neighbour that does share a triangle with the hub still gets a real one.
        HE* near = s.spoke(onVertex(f, 2));
        const auto tri = Vorn::loopEdgeCommonTriangle<double>(near);
        ASSERT_NE(tri, Vorn::Surface<double>::nullFace);
        EXPECT_NE(tri, f.s.trisEnd());
    }
}

TEST(RingKeys, HubInsideBaseEdge)
{
    Fan f;
    Vorn::HalfEdge<double>* e0 = &f.he(0, 1)->edge->second.halfEdges[0];
    PointOnSurface<double> hubPoint;
    hubPoint.setOnEdge(e0, 0.5);
    Star s(hubPoint);
    PointOnSurface<double> alongFirst;
    alongFirst.setOnEdge(e0, 1.0);  // the end of the first half-edge
    HE* ref = s.spoke(alongFirst);
    PointOnSurface<double> alongSecond;
    alongSecond.setOnEdge(e0, 0.0);
    HE* second = s.spoke(alongSecond);
    // Into the face of the first half-edge and into the face of the second.
    auto faceOf = [&](Vorn::HalfEdge<double>* h) {
        PointOnSurface<double> p;
        p.setInTriangle(h->face, Vorn::Vec3<double>(0.3, 0.3, 0.4), true);
        return p;
    };
    HE* intoFirst = s.spoke(faceOf(e0));
    HE* intoSecond = s.spoke(faceOf(e0->twin));
    EXPECT_EQ(Vorn::hubOrderKey<double>(ref, intoSecond).sector, 1u);
    EXPECT_EQ(Vorn::hubOrderKey<double>(ref, second).sector, 2u);
    EXPECT_EQ(Vorn::hubOrderKey<double>(ref, intoFirst).sector, 3u);
}

TEST(RingKeys, HubInsideTriangle)
{
    Fan f;
    Star s(inTriangle(f, 1, 2, 1.0 / 3, 1.0 / 3, 1.0 / 3));
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(0.05, 1.0);
    HE* ref = s.spoke(inTriangle(f, 1, 2, 0.1, 0.8, 0.1));
    for (int i = 0; i < 20; ++i) {
        HE* q = s.spoke(inTriangle(f, 1, 2, u(rng), u(rng), u(rng)));
        const auto k = Vorn::hubOrderKey<double>(ref, q);
        EXPECT_EQ(k.sector, 0u);
        EXPECT_GE(k.angle, 0.0);
        EXPECT_LT(k.angle, 2 * std::numbers::pi);
        // Clockwise angle from the reference direction.
        double cw = angleOf(ref) - angleOf(q);
        if (cw < 0)
            cw += 2 * std::numbers::pi;
        EXPECT_NEAR(k.angle, cw, 1e-9);
    }
}

// Spoke points round a hub: random points in the triangles around it and the rim vertices.
std::vector<PointOnSurface<double>> spokePoints(const Fan& f, const PointOnSurface<double>& hub,
                                                std::mt19937& rng)
{
    std::uniform_real_distribution<double> u(0.05, 1.0);
    std::vector<PointOnSurface<double>> out;
    for (auto t : hub.touchedTriangles())
        for (int i = 0; i < 3; ++i) {
            PointOnSurface<double> p;
            p.setInTriangle(t, Vorn::Vec3<double>(u(rng), u(rng), u(rng)), true);
            out.push_back(p);
        }
    if (hub.onVertex)
        for (int i = 1; i <= 6; ++i)
            out.push_back(onVertex(f, i));
    (void)f;
    return out;
}

std::vector<HE*> ringOf(LOS::LoopVertexIter v)
{
    std::vector<HE*> ring;
    HE* h = v->second.outgoing;
    do {
        ring.push_back(h);
        h = h->twin->next;
    } while (h != v->second.outgoing);
    return ring;
}

// The ring as a cyclic sequence equals the spokes sorted clockwise by their direction.
void expectClockwiseRing(LOS::LoopVertexIter hub)
{
    auto ring = ringOf(hub);
    std::vector<HE*> sorted = ring;
    std::sort(sorted.begin(), sorted.end(),
              [](const HE* a, const HE* b) { return angleOf(a) > angleOf(b); });
    auto at = std::find(ring.begin(), ring.end(), sorted[0]);
    std::rotate(ring.begin(), at, ring.end());
    EXPECT_EQ(ring, sorted);
}

TEST(RingOrder, ConnectedStarsMatchAngleSort)
{
    Fan f;
    std::vector<PointOnSurface<double>> hubs = {onVertex(f, 0), onEdge(f, 0, 2, 0.4),
                                                inTriangle(f, 3, 4, 0.5, 0.2, 0.3)};
    for (unsigned seed = 1; seed <= 8; ++seed)
        for (const auto& hubPoint : hubs) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " hub " << hubPoint);
            std::mt19937 rng(seed);
            auto points = spokePoints(f, hubPoint, rng);
            std::shuffle(points.begin(), points.end(), rng);
            LOS los;
            auto hub = los.addVertex(hubPoint);
            for (const auto& p : points) {
                auto v = los.addVertex(p);
                ASSERT_NE(los.connectVertices(hub, v, unsigned(los.getNextEdgeId())),
                          los.edgesEnd());
            }
            EXPECT_TRUE(Vorn::isRingOrdered<double>(hub));
            expectClockwiseRing(hub);
            EXPECT_TRUE(los.checkConsistency(true));
            vmtest::expectLoopsMatchCycles(los);
            EXPECT_EQ(los.connectVertices(hub, los.findVertex(1), 999), los.edgesEnd());
        }
}

TEST(RingOrder, ScrambledRingIsRestored)
{
    Fan f;
    for (unsigned seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto points = spokePoints(f, onVertex(f, 0), rng);
        LOS los;
        auto hub = los.addVertex(onVertex(f, 0));
        for (const auto& p : points)
            los.connectVertices(hub, los.addVertex(p), unsigned(los.getNextEdgeId()));
        // Move some spokes to random ring places.
        for (int i = 0; i < 4; ++i) {
            auto ring = ringOf(hub);
            HE* s = ring[rng() % ring.size()];
            HE* at = ring[rng() % ring.size()]->twin;
            if (at == s->twin)
                continue;
            los.reattachEdge(s, hub, at);
        }
        ::testing::internal::CaptureStderr();
        Vorn::fixRingOrder(los, hub);
        const bool ordered = Vorn::isRingOrdered<double>(hub);
        const bool consistent = los.checkConsistency(true);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ordered) << err;
        EXPECT_TRUE(consistent) << err;
        EXPECT_EQ(err.rfind("Fixing disordered vertex loop...\n", 0), 0u);
        expectClockwiseRing(hub);
        vmtest::expectLoopsMatchCycles(los);
        EXPECT_EQ(los.edgeCount(), points.size());
    }
}

TEST(RingOrder, DisorderedRingFailsTheStrictCheckAndPrintsTheHub)
{
    Fan f;
    LOS los;
    auto hub = los.addVertex(onVertex(f, 0), 4);
    for (int i : {1, 3, 5})
        los.connectVertices(hub, los.addVertex(onVertex(f, i)), unsigned(los.getNextEdgeId()));
    // Clockwise the ring runs 1, 5, 3; moving the spoke to 3 before the one to 5 reverses it.
    auto ring = ringOf(hub);
    ASSERT_EQ(ring.size(), 3u);
    los.reattachEdge(ring[2], hub, ring[0]->twin);
    ::testing::internal::CaptureStderr();
    const bool ok = los.checkConsistency(true);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    std::ostringstream first;
    first << "Hub point : [4] " << hub->second.point << "\n";
    EXPECT_NE(err.find(first.str()), std::string::npos) << err;
    EXPECT_NE(err.find("vertex: 4\nWarning (LOS) : The loop around a vertex was not ordered "
                       "clockwise\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(los.checkConsistency(false));
}

}  // namespace
