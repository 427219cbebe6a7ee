// Area records of one place written in several forms (a point of a base triangle's side with a
// weight at the opposite corner that normalises away): they are one corner to the joining, to the
// test for a side given twice, to the sweep and to the fill, on bases of every placing. Outlines
// running along one side the same way round are refused however their corners are written, and
// holes meeting at a point of the outline's side are filled exactly.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "OnePlaceRecords.h"
#include "WeightForms.h"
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

// Two records of one point M of a base edge, one named through each triangle of the edge, whose
// points of space differ in their last bits: the first on the edge (weight 0 across it), the
// second inside the other triangle, its weight across the edge just too large to be put on the
// edge (above half an ulp of the sum) yet too small to change the sum, so that its place is M's.
// They are one corner, the one on the edge, whichever comes first: joined by their place, which
// their points of space cannot tell. The triangles are folded along the edge, so that the second
// triangle's corner across it adds to every coordinate of the second point.
template <class S>
void expectOneCornerAtAPlaceOfAnEdge()
{
    Vorn::Surface<S> base;
    const auto p = base.addVertex(Vorn::Vertex<S>(0, 1, 1));
    const auto q = base.addVertex(Vorn::Vertex<S>(1, 1, 1));
    const auto r = base.addVertex(Vorn::Vertex<S>(0.5, 0, 1));
    const auto apex = base.addVertex(Vorn::Vertex<S>(0.5, 2, 2));
    const auto a = base.addTriangle(p, q, r);
    const auto b = base.addTriangle(apex, q, p);  // corner 0 across the edge p-q
    base.buildBoundaries();
    const float m = 0.25f;  // M = 0.75 p + 0.25 q
    const float across = std::ldexp(1 + std::ldexp(1.0f, -7), -std::numeric_limits<S>::digits);
    const vmtest::Weights throughA{1 - m, m, 0}, throughB{across, m, 1 - m};
    {
        Vorn::PointOnSurface<S> x, y;
        x.setInTriangle(a, Vorn::Vec3<S>(throughA[0], throughA[1], throughA[2]), true);
        y.setInTriangle(b, Vorn::Vec3<S>(throughB[0], throughB[1], throughB[2]), true);
        ASSERT_TRUE(x.onEdge);
        ASSERT_FALSE(y.onEdge);
        ASSERT_EQ(y.bary[1], S(m));
        ASSERT_EQ(y.bary[2], S(1 - m));
        ASSERT_NE(x.position(), y.position());
    }
    for (const bool aFirst : {true, false}) {
        SCOPED_TRACE(aFirst ? "the record through the edge's first triangle first"
                            : "the record through the second triangle first");
        // An outline X (in a), M, M again, Y (in b), N (on the edge, 0.25 p + 0.75 q).
        Vorn::PackedArea<float> packed;
        const auto add = [&](typename Vorn::Surface<S>::TriangleIter t, const vmtest::Weights& w) {
            packed.vertices.push_back({t->first, t->second.vertex(0)->first, {w[0], w[1], w[2]}});
            packed.modes.push_back(0);
        };
        add(a, {0.25f, 0.25f, 0.5f});
        add(aFirst ? a : b, aFirst ? throughA : throughB);
        add(aFirst ? b : a, aFirst ? throughB : throughA);
        add(b, {0.5f, 0.25f, 0.25f});
        add(a, {0.25f, 0.75f, 0});
        packed.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}};
        std::string failure;
        const Vorn::AreaOnSurface<S> area = packed.unpack(base, &failure);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(area.loops().vertexCount(), 4u);
        EXPECT_EQ(area.loops().edgeCount(), 4u);
        // A quarter of each triangle's weights: of a (area 1/2) and of b (area sqrt(2) / 2).
        EXPECT_NEAR(double(area.area()), 0.125 + std::sqrt(2.0) / 8, 1e-6);
    }
}

TEST(OnePlaceRecords, RecordsAtOnePlaceOfAnEdgeThroughItsTwoTrianglesAreOneCorner)
{
    expectOneCornerAtAPlaceOfAnEdge<double>();
    expectOneCornerAtAPlaceOfAnEdge<float>();
}

// The pentagon A (1/8, 1/8), B (1/2, 1/4), E (1/2, 1/2), C (1/8, 1/2), D (0, 1/4) in the base
// triangle (0, 0, 0), (1, 0, 0), (0, 1, 0): E on the side across corner 0, D on the side across
// corner 1. Its area is 9/64.
constexpr std::array<vmtest::Weights, 5> kPentagon = {{{0.75f, 0.125f, 0.125f},
                                                       {0.25f, 0.5f, 0.25f},
                                                       {0, 0.5f, 0.5f},
                                                       {0.375f, 0.125f, 0.5f},
                                                       {0.75f, 0, 0.25f}}};

struct PentagonFill {
    std::string failure;
    double area = 0;
    // The place record k came out at (its weights of corners 1 and 2).
    std::optional<std::array<double, 2>> place;
};

template <class S>
PentagonFill fillPentagon(std::size_t k, const vmtest::Weights& w)
{
    Vorn::Surface<S> base;
    const auto a = base.addVertex(Vorn::Vertex<S>(0, 0, 0));
    const auto b = base.addVertex(Vorn::Vertex<S>(1, 0, 0));
    const auto c = base.addVertex(Vorn::Vertex<S>(0, 1, 0));
    const auto t = base.addTriangle(a, b, c);
    base.buildBoundaries();
    Vorn::PackedArea<float> packed;
    for (std::size_t i = 0; i < kPentagon.size(); ++i) {
        const vmtest::Weights& x = i == k ? w : kPentagon[i];
        packed.vertices.push_back({t->first, a->first, {x[0], x[1], x[2]}});
        packed.modes.push_back(0);
        packed.edges.push_back({std::uint32_t(i), std::uint32_t((i + 1) % kPentagon.size())});
    }
    PentagonFill out;
    const unsigned first = unsigned(base.getNextVertexId());
    const Vorn::AreaOnSurface<S> area = packed.unpack(base, &out.failure);
    out.area = double(area.area());
    if (const auto v = area.loops().findVertex(first + unsigned(k));
        v != area.loops().verticesEnd())
        out.place = {double(v->second.point.bary[1]), double(v->second.point.bary[2])};
    return out;
}

// Each corner of the pentagon written in each form of its weights a file may give (times any
// positive number, up to the largest float weights, whose float sum overflows, and down to the
// smallest; a sum an ulp off 1; a 0 written as -0 or a rounding below 0): the same pentagon,
// filled exactly, in double and in float, each corner where the rule puts it. Written in a form
// that names no place (a weight below 0 beyond rounding, not a number, infinite, all 0), the area
// is refused naming the corner's record. Clipping the weights to 1 before normalising them moved
// a corner written (1, 2, 1) to the centroid; a negative weight was clipped to 0, a sum of 0 or
// not a number put the corner at the centroid.
TEST(OnePlaceRecords, EachFormOfACornersWeightsNamesItsPlace)
{
    for (std::size_t k = 0; k < kPentagon.size(); ++k) {
        for (const vmtest::WeightForm& f : vmtest::namingForms()) {
            const std::optional<vmtest::Weights> w = vmtest::samePlaceIn(f, kPentagon[k]);
            if (!w)
                continue;
            SCOPED_TRACE("corner " + std::to_string(k) + " written " + f.what);
            const PentagonFill d = fillPentagon<double>(k, *w);
            EXPECT_EQ(d.failure, "");
            EXPECT_EQ(d.area, 9.0 / 64);
            EXPECT_EQ(d.place, vmtest::placeOf(kPentagon[k]));
            const PentagonFill s = fillPentagon<float>(k, *w);
            EXPECT_EQ(s.failure, "");
            EXPECT_NEAR(s.area, 9.0 / 64, 1e-7);
        }
        for (const vmtest::RefusedForm& f : vmtest::refusedForms()) {
            SCOPED_TRACE("corner " + std::to_string(k) + " written " + f.what);
            const vmtest::Weights w = f.write(kPentagon[k]);
            EXPECT_EQ(fillPentagon<double>(k, w).failure, vmtest::noPlaceText(k, w, f.why));
            EXPECT_EQ(fillPentagon<float>(k, w).failure, vmtest::noPlaceText(k, w, f.why));
        }
    }
    // Weights that sum to 1 within an ulp or two, as a writer rounds them, land at their weights
    // over their sum (as they always did), with nothing taken off or added.
    const float up = std::nextafter(0.25f, 1.0f), down = std::nextafter(0.5f, 0.0f);
    const vmtest::Weights nearB[] = {
        {0.25f, 0.5f, up}, {up, down, up}, {0.25f, down, 0.25f}, {0.2500001f, 0.4999999f, 0.25f}};
    for (const vmtest::Weights& w : nearB) {
        const PentagonFill d = fillPentagon<double>(1, w);
        EXPECT_EQ(d.failure, "");
        EXPECT_EQ(d.place, vmtest::placeOf(w));
        EXPECT_NEAR(d.area, 9.0 / 64, 1e-6);
    }
}

}  // namespace
