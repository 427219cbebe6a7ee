// Area records of one place written in several forms (a point of a base triangle's side with a
// weight at the opposite corner that normalises away): they are one corner to the joining, to the
// test for a side given twice, to the sweep and to the fill, on bases of every placing. Outlines
// running along one side the same way round are refused however their corners are written, and
// holes meeting at a point of the outline's side are filled exactly.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "OnePlaceRecords.h"
#include "area/PackedArea.h"
#include "area/TouchingRecords.h"

namespace {

using vmtest::OnePlaceBase;
using vmtest::OnePlaceRecords;

// The unit square at height z, (x0, y0) its first corner, halved along its diagonal into triangles
// a (corners 0, 1, 2) and b (0, 2, 3), with area records written in either.
struct HalvedSquare {
    HalvedSquare(double x0, double y0, double z)
    {
        const double xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int k = 0; k < 4; ++k)
            v[k] = base.addVertex(Vorn::Vertex<double>(x0 + xy[k][0], y0 + xy[k][1], z));
        a = base.addTriangle(v[0], v[1], v[2]);
        b = base.addTriangle(v[0], v[2], v[3]);
        base.buildBoundaries();
    }
    std::uint32_t record(Vorn::Surface<double>::TriangleIter t, float w0, float w1, float w2)
    {
        Vorn::PackedLoopVertex<float> r;
        r.triangleId = t->first;
        r.cornerVertexId = t->second.vertex(0)->first;
        r.bary[0] = w0, r.bary[1] = w1, r.bary[2] = w2;
        packed.vertices.push_back(r);
        packed.modes.push_back(0);
        return std::uint32_t(packed.vertices.size() - 1);
    }

    Vorn::Surface<double> base;
    Vorn::Surface<double>::VertexIter v[4];
    Vorn::Surface<double>::TriangleIter a, b;
    Vorn::PackedArea<float> packed;
};

struct Unpacked {
    std::string failure;
    double area = 0;
    double expected = 0;  // the records' area on the base
};

template <class S>
Unpacked unpack(const OnePlaceBase& b, const OnePlaceRecords& r)
{
    Vorn::Surface<S> base;
    typename Vorn::Surface<S>::VertexIter v[3];
    for (int k = 0; k < 3; ++k)
        v[k] = base.addVertex(Vorn::Vertex<S>(b.corner[k][0], b.corner[k][1], b.corner[k][2]));
    const auto t = base.addTriangle(v[0], v[1], v[2]);
    base.buildBoundaries();
    Vorn::PackedArea<float> packed;
    for (const auto& w : r.weights) {
        Vorn::PackedLoopVertex<float> record;
        record.triangleId = t->first;
        record.cornerVertexId = v[0]->first;
        for (int k = 0; k < 3; ++k)
            record.bary[k] = w[k];
        packed.vertices.push_back(record);
        packed.modes.push_back(0);
    }
    packed.edges = r.edges;
    Unpacked out;
    const Vorn::AreaOnSurface<S> area = packed.unpack(base, &out.failure);
    out.area = double(area.area());
    out.expected = r.twiceArea * double(t->second.area());
    return out;
}

// Whatever the forms of P, Q and of P', Q', the two outlines bound the region PQR twice over:
// refused, on every base, in double and in float, with or without a loop beside them (the sweep
// decides).
TEST(OnePlaceRecords, OutlinesAlongOneSideTheSameWayAreRefused)
{
    for (const OnePlaceBase& b : vmtest::onePlaceBases())
        for (const vmtest::CornerZeroForm& f : vmtest::cornerZeroForms())
            for (const bool beside : {false, true}) {
                SCOPED_TRACE(std::string(b.what) + ", corner 0 of P and P' written " + f.what +
                             (beside ? ", beside a loop of 20 corners" : ""));
                const OnePlaceRecords r = vmtest::overlappingOutlines(f, beside);
                const char* line = "failed to fill triangle 0: its loops cross";
                EXPECT_EQ(unpack<double>(b, r).failure, line);
                EXPECT_EQ(unpack<float>(b, r).failure, line);
            }
}

// Two holes meeting at a point M of the outline's side, their records of M in two forms: filled,
// with the area the records bound, on every base; M in the side's middle, and a third of the way
// along, where its weights written 0.5 and 0.25 normalise to a place 2^-54 off the side and the
// outline's side is split there all the same.
TEST(OnePlaceRecords, HolesMeetingOnTheOutlinesSideAreFilled)
{
    using vmtest::MeetingPoint;
    for (const OnePlaceBase& b : vmtest::onePlaceBases())
        for (const vmtest::CornerZeroForm& f : vmtest::cornerZeroForms())
            for (const MeetingPoint at : {MeetingPoint::middle, MeetingPoint::third})
                for (const bool beside : {false, true}) {
                    if (!vmtest::meetingPointIsOnePlace(f, at))
                        continue;
                    SCOPED_TRACE(std::string(b.what) + ", M " +
                                 (at == MeetingPoint::middle ? "in the middle" : "a third along") +
                                 ", its corner 0 written " + f.what +
                                 (beside ? ", beside a loop of 20 corners" : ""));
                    const OnePlaceRecords r = vmtest::holesMeetingOnASide(f, beside, at);
                    const Unpacked d = unpack<double>(b, r);
                    EXPECT_EQ(d.failure, "");
                    EXPECT_NEAR(d.area, d.expected, 1e-12 * d.expected);
                    const Unpacked s = unpack<float>(b, r);
                    EXPECT_EQ(s.failure, "");
                    EXPECT_NEAR(s.area, s.expected, 1e-5 * s.expected);
                }
}

// A point of a base edge is one place, and one point of space, from either triangle holding it:
// its weights at the edge's ends are made to sum to 1 exactly (the float weights 2/3 and 1/3 sum
// to 1 + 2^-25 and normalise to weights whose 1 - t rounds to another place and another point).
// Two loops through it the same way round along one side, one naming it from each triangle, are
// refused.
TEST(OnePlaceRecords, APointOfAnEdgeIsOnePlaceFromEitherTriangle)
{
    HalvedSquare s(0, 0, 0.3);
    const float third = 1.0f / 3, twoThirds = 2.0f / 3;
    const std::uint32_t fromA = s.record(s.a, twoThirds, 0, third);
    const std::uint32_t fromB = s.record(s.b, twoThirds, third, 0);
    // Two loops of a from the point along the same side, then round each by a corner of its own.
    const std::uint32_t q = s.record(s.a, 0.25f, 0.5f, 0.25f);
    const std::uint32_t r1 = s.record(s.a, 0.25f, 0.375f, 0.375f);
    const std::uint32_t r2 = s.record(s.a, 0.125f, 0.375f, 0.5f);
    s.packed.edges = {{fromA, q}, {q, r1}, {r1, fromA}, {fromB, q}, {q, r2}, {r2, fromB}};
    std::string failure;
    s.packed.unpack(s.base, &failure);
    EXPECT_EQ(failure,
              "failed to fill triangle " + std::to_string(s.a->first) + ": its loops cross");
}

// Records of two places whose points of space round alike (an ulp apart on a base far from the
// origin) are one corner too, the one on the base's edge: a hole of one triangle touching, at a
// record inside it a hair from the edge, an outline that crosses the edge there, is filled with
// the outline's sides into the other triangle kept.
TEST(OnePlaceRecords, RecordsAtOnePointOfSpaceKeepTheOneOnAnEdge)
{
    HalvedSquare s(1024, 1024, 1024);
    // The hole's corner at the diagonal's middle, 2^-55 into a (first), then the outline's.
    const std::uint32_t hair = s.record(s.a, 0.5f, std::ldexp(1.0f, -55), 0.5f);
    const std::uint32_t h1 = s.record(s.a, 0.4375f, 0.1875f, 0.375f);
    const std::uint32_t h2 = s.record(s.a, 0.5625f, 0.0625f, 0.375f);
    const std::uint32_t f = s.record(s.a, 0.75f, 0, 0.25f);     // (0.25, 0.25), on the diagonal
    const std::uint32_t x = s.record(s.a, 0.25f, 0.5f, 0.25f);  // (0.75, 0.25)
    const std::uint32_t e = s.record(s.a, 0.5f, 0, 0.5f);       // (0.5, 0.5), on the diagonal
    const std::uint32_t y = s.record(s.b, 0.25f, 0.25f, 0.5f);  // (0.25, 0.75)
    s.packed.edges = {{f, x}, {x, e}, {e, y}, {y, f}, {hair, h1}, {h1, h2}, {h2, hair}};
    testing::internal::CaptureStderr();
    std::string failure;
    const auto area = s.packed.unpack(s.base, &failure);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(failure, "");
    EXPECT_NEAR(area.area(), 0.125 - 0.0078125, 1e-12);
}

}  // namespace
