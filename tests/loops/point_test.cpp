// Points on surfaces: the setters and what they derive, the text form, the two equalities,
// rebasing onto a copy, closest-point results and the point record reader.

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "LoopFixture.h"
#include "loops/PointOnSurface.h"
#include "search/ClosestSurfacePoint.h"

namespace {

using Vorn::PointOnSurface;
using Vorn::Surface;
using Vorn::Vertex;
using V3 = Vorn::Vec3<double>;

template <class T>
class PointTest : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(PointTest, Precisions);

// Returns the slot, 0 to 2, at which v sits among t's corners, or 3 when v is no corner of t.
template <class T>
unsigned cornerIndex(typename Surface<T>::TriangleIter t, typename Surface<T>::VertexIter v)
{
    for (unsigned i = 0; i < 3; ++i)
        if (t->second.vertex(i) == v)
            return i;
    return 3;
}

// A half-edge parameter of 0 lands on the half-edge's origin and 1 on its end vertex, and both set
// all three flags. A parameter strictly between them leaves onVertex clear and reports the edge's
// id as featureId.
TYPED_TEST(PointTest, SetOnEdgeDerivesVertexAndTriangle)
{
    using T = TypeParam;
    vmtest::PlanarFan<T> fan(6, false);  // rim edge 6-1 has no triangle... open fan
    auto* inner = fan.he(0, 1);          // interior: both sides have faces
    ASSERT_NE(inner, nullptr);
    PointOnSurface<T> p;
    p.setOnEdge(inner, T(0));
    EXPECT_TRUE(p.onVertex && p.onEdge && p.inTriangle);
    EXPECT_EQ(p.vertex, fan.v[0]);
    EXPECT_EQ(p.featureId, 0);
    // At an end vertex all of the barycentric weight goes to that vertex's corner of the derived
    // triangle.
    EXPECT_EQ(p.bary[cornerIndex<T>(p.triangle, fan.v[0])], T(1));

    p.setOnEdge(inner, T(1));
    EXPECT_TRUE(p.onVertex);
    EXPECT_EQ(p.vertex, fan.v[1]);
    EXPECT_EQ(p.featureId, 1);
    EXPECT_EQ(p.bary[cornerIndex<T>(p.triangle, fan.v[1])], T(1));

    p.setOnEdge(inner, T(0.5));
    EXPECT_FALSE(p.onVertex);
    EXPECT_EQ(p.featureId, int(inner->edge->first));

    // A boundary half-edge takes its twin's face: 0.75 at its origin, 0.25 at its end.
    Vorn::HalfEdge<T>* border = fan.he(2, 1);
    // A boundary half-edge has no face of its own, so the triangle has to come from the twin.
    ASSERT_TRUE(border->isBoundary);
    p.setOnEdge(border, T(0.25));
    ASSERT_TRUE(p.inTriangle);
    EXPECT_EQ(p.triangle, border->twin->face);
    EXPECT_EQ(p.bary[cornerIndex<T>(p.triangle, fan.v[2])], T(0.75));
    EXPECT_EQ(p.bary[cornerIndex<T>(p.triangle, fan.v[1])], T(0.25));
    // isConsistentWith checks the derived flags, iterators and weights against the surface they
    // refer to.
    EXPECT_TRUE(p.isConsistentWith(fan.s));

    // An edge with no triangle on either side.
    Surface<T> bare;
    // This surface has two vertices and one edge and no triangle, so neither half-edge has a face.
    auto a = bare.addVertex(Vertex<T>(0, 0, 0));
    auto b = bare.addVertex(Vertex<T>(1, 0, 0));
    auto e = bare.addEdge(a, b);
    p.setOnEdge(&e->second.halfEdges[0], T(0.5));
    EXPECT_FALSE(p.inTriangle);
}

TYPED_TEST(PointTest, SetOnIsolatedVertex)
{
    using T = TypeParam;
    Surface<T> s;
    auto v = s.addVertex(Vertex<T>(1, 2, 3));
    PointOnSurface<T> p;
    p.setOnVertex(v);
    EXPECT_TRUE(p.onVertex);
    EXPECT_FALSE(p.onEdge);
    EXPECT_FALSE(p.inTriangle);
    // An isolated vertex has no half-edge, so onEdge stays clear and the point touches no edge or
    // triangle.
    EXPECT_TRUE(p.touchedEdges().empty());
    EXPECT_TRUE(p.touchedTriangles().empty());
    EXPECT_EQ(p.position(), (Vorn::Vec3<T>(T(1), T(2), T(3))));
}

// The table expects each weight clamped to [0,1] and then divided by the sum. For (2,-1,0.5) that
// gives (1,0,0.5)/1.5 = (2/3,0,1/3). Half-edge k runs from corner k to corner k+1, so a zero
// weight at corner 1 selects side 2 with t equal to corner 0's weight. When two weights are zero
// the rows expect side 1 ahead of side 2.
TYPED_TEST(PointTest, SetInTriangleTable)
{
    using T = TypeParam;
    vmtest::PlanarFan<T> fan;
    auto tri = fan.tri[0];
    struct Case {
        double w[3];
        double bary[3];
        int edgeSide;  // -1 strictly inside
        double t;
        int corner;  // corner the point is on, -1 none
    };
    // A sum of zero after clamping, or any NaN weight, is expected to fall back to the centroid.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double third = 1.0 / 3.0;
    const Case cases[] = {
        {{2, -1, 0.5}, {2.0 / 3, 0, 1.0 / 3}, 2, 2.0 / 3, -1},
        {{0, 0, 1}, {0, 0, 1}, 1, 1, 2},
        {{0, 1, 0}, {0, 1, 0}, 1, 0, 1},
        {{1, 0, 0}, {1, 0, 0}, 2, 1, 0},
        {{0.2, 0.3, 0.5}, {0.2, 0.3, 0.5}, -1, 0, -1},
        {{1e-300, 0.5, 0.5}, {T(1e-300) / T(1), 0.5, 0.5}, T(1e-300) == T(0) ? 1 : -1, 0.5, -1},
        // Nothing to normalise: the centroid.
        {{0, 0, 0}, {third, third, third}, -1, 0, -1},
        {{-1, -2, -3}, {third, third, third}, -1, 0, -1},
        {{nan, nan, nan}, {third, third, third}, -1, 0, -1},
        {{nan, 0.5, 0.5}, {third, third, third}, -1, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w[0] << " " << c.w[1] << " " << c.w[2]);
        PointOnSurface<T> p;
        p.setInTriangle(tri, Vorn::Vec3<T>(T(c.w[0]), T(c.w[1]), T(c.w[2])), true);
        ASSERT_TRUE(p.inTriangle);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(double(p.bary[i]), c.bary[i], 1e-6);
        EXPECT_EQ(p.onEdge, c.edgeSide >= 0);
        if (c.edgeSide >= 0) {
            EXPECT_EQ(p.halfEdge, tri->second.halfEdge(unsigned(c.edgeSide)));
            EXPECT_NEAR(double(p.t), c.t, 1e-6);
        }
        EXPECT_EQ(p.onVertex, c.corner >= 0);
        if (c.corner >= 0) {
            EXPECT_EQ(p.vertex, tri->second.vertex(unsigned(c.corner)));
            EXPECT_EQ(p.featureId, int(p.vertex->first));
        } else if (!p.onEdge) {
            EXPECT_EQ(p.featureId, int(tri->first));
        }
        EXPECT_TRUE(p.isConsistentWith(fan.s));
    }
}

// The text form lists the vertex id, then the edge id with its half-edge index and parameter, then
// the triangle id with its weights. An unset point prints empty parentheses.
TEST(PointText, VertexOnSecondHalfEdgeOfEdge40)
{
    Surface<double> s;
    auto a = s.addVertex(Vertex<double>(0, 0, 0), 12);
    auto b = s.addVertex(Vertex<double>(1, 0, 0), 13);
    auto c = s.addVertex(Vertex<double>(0, 1, 0), 14);
    // Since the corner order is b, a, c, vertex a sits at corner 1, which gives the expected
    // weights (0,1,0).
    auto t = s.addTriangle(b, a, c, 7);
    ASSERT_NE(t, s.trisEnd());
    ASSERT_EQ(t->second.vertex(1), a);
    Surface<double>::EdgeIter edge = s.edgesEnd();
    // Finds the edge whose second half-edge starts at a, so that the printed half-edge index is 1.
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e)
        if (e->second.halfEdges[1].vertex == a)
            edge = e;
    ASSERT_NE(edge, s.edgesEnd());
    // Later steps use the iterator that renumberEdge returns, not the old one.
    edge = s.renumberEdge(edge, 40);
    ASSERT_NE(edge, s.edgesEnd());
    // setOnVertex takes its half-edge from the vertex, and this line makes that half-edge index 1
    // of edge 40.
    ASSERT_TRUE(s.setVertexHalfEdge(a, &edge->second.halfEdges[1]));
    PointOnSurface<double> p;
    p.setOnVertex(a);
    std::ostringstream out;
    out << p;
    EXPECT_EQ(out.str(), "SurfPt(v 12; e 40,1 0; t 7 (0,1,0))");
    std::ostringstream unset;
    unset << PointOnSurface<float>();
    EXPECT_EQ(unset.str(), "SurfPt()");
}

// isSamePoint compares where two points lie, while == compares their stored fields. The midpoint
// seen from h and from its twin is the same place held in two different ways.
TYPED_TEST(PointTest, SamePointAgainstEquality)
{
    using T = TypeParam;
    vmtest::PlanarFan<T> fan;
    auto* h = fan.he(0, 2);
    PointOnSurface<T> p, q;
    p.setOnEdge(h, T(0.5));
    q.setOnEdge(h->twin, T(0.5));
    EXPECT_TRUE(p.isSamePoint(q));
    EXPECT_TRUE(q.isSamePoint(p));
    EXPECT_FALSE(p == q);
    p.setOnEdge(h, T(0.25));
    q.setOnEdge(h->twin, T(0.75));
    // 0.25 along h and 0.75 along the twin agree only up to rounding. For that reason the
    // expectation follows whether the two positions compare exactly equal.
    EXPECT_EQ(p.isSamePoint(q), p.position() == q.position());
    EXPECT_FALSE(p == q);
    PointOnSurface<T> copy = p;
    EXPECT_TRUE(copy == p);

    PointOnSurface<T> unset1, unset2, inside;
    // Two unset points count as the same point, but an unset point never matches a set one, in
    // either order.
    EXPECT_TRUE(unset1.isSamePoint(unset2));
    inside.setInTriangle(fan.tri[1], Vorn::Vec3<T>(T(0.2), T(0.3), T(0.5)), true);
    EXPECT_FALSE(unset1.isSamePoint(inside));
    EXPECT_FALSE(inside.isSamePoint(unset1));

    PointOnSurface<T> onV, onE;
    onV.setOnVertex(fan.v[0]);
    onE.setOnEdge(h, T(0));  // on vertex 0 as well
    EXPECT_TRUE(onV.isSamePoint(onE));
}

// Every point is rebased onto a copy of the surface that keeps the same ids. The point must then
// pass the copy's consistency check and keep its position.
TYPED_TEST(PointTest, RebaseOntoCopyKeepsPositions)
{
    using T = TypeParam;
    vmtest::PlanarGrid<T> grid(5, true);
    Surface<T> copy(grid.s);
    // The fixed seed makes the random triangle weights repeat from run to run.
    std::mt19937 rng(7);
    std::vector<PointOnSurface<T>> points;
    for (auto v = grid.s.vertsBegin(); v != grid.s.vertsEnd(); ++v) {
        PointOnSurface<T> p;
        p.setOnVertex(v);
        points.push_back(p);
    }
    for (auto e = grid.s.edgesBegin(); e != grid.s.edgesEnd(); ++e)
        for (auto& h : e->second.halfEdges) {
            PointOnSurface<T> p;
            p.setOnEdge(&h, T(0.25));
            points.push_back(p);
        }
    std::uniform_real_distribution<double> u(0.01, 1.0);
    for (auto t = grid.s.trisBegin(); t != grid.s.trisEnd(); ++t) {
        PointOnSurface<T> p;
        p.setInTriangle(t, Vorn::Vec3<T>(T(u(rng)), T(u(rng)), T(u(rng))), true);
        points.push_back(p);
    }
    for (const auto& p : points) {
        ASSERT_TRUE(p.canRebase(copy));
        const PointOnSurface<T> r = p.rebase(copy);
        EXPECT_TRUE(r.isConsistentWith(copy));
        // onEdge also holds for vertex points that carry a half-edge. Such points are rebuilt from
        // their ids, so the text and position must match exactly.
        if (p.onEdge) {
            // Vertex and edge points are set again from the same ids: exactly the same point.
            EXPECT_EQ(r.position(), p.position());
            std::ostringstream a, b;
            a << p;
            b << r;
            EXPECT_EQ(a.str(), b.str());
        } else {
            // Triangle weights are normalised once more.
            const double tol = std::is_same_v<T, double> ? 1e-14 : 1e-5;
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(double(r.position()[k]), double(p.position()[k]), tol);
        }
    }
    Surface<T> smaller(copy);
    // The copy loses its first triangle, and the test expects this to be the one inFirst refers
    // to, so rebasing has to be refused.
    smaller.removeTriangle(smaller.trisBegin());
    PointOnSurface<T> inFirst;
    inFirst.setInTriangle(grid.s.trisBegin(), Vorn::Vec3<T>(T(0.2), T(0.3), T(0.5)), true);
    EXPECT_FALSE(inFirst.canRebase(smaller));
}

// The nearest point of triangle abc to p (regions of the triangle's Voronoi diagram).
V3 closestOnTriangle(const V3& p, const V3& a, const V3& b, const V3& c)
{
    using Vorn::add;
    using Vorn::dot;
    using Vorn::scale;
    using Vorn::subtract;
    // Uses the dot products of the edges with p's offsets from each corner to place p in a vertex,
    // edge or interior region. Take a=(0,0,0), b=(1,0,0), c=(0,1,0) and p=(0.5,-1,0). Then d1=0.5,
    // d2=-1, d3=-0.5, d4=-1 and vc=-1, so p falls in region ab at a+0.5·ab=(0.5,0,0).
    const V3 ab = subtract(b, a), ac = subtract(c, a), ap = subtract(p, a);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    // Both dot products are non-positive, so p lies behind a along both edges and a is nearest.
    if (d1 <= 0 && d2 <= 0)
        return a;
    const V3 bp = subtract(p, b);
    const double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return b;
    // vc is proportional to the barycentric weight of c. If it is not positive and p projects
    // between a and b, the nearest point lies on edge ab.
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return add(a, scale(ab, d1 / (d1 - d3)));
    const V3 cp = subtract(p, c);
    const double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6)
        return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return add(a, scale(ac, d2 / (d2 - d6)));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return add(b, scale(subtract(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
    // Interior region: vb and vc divided by their total with va give the weights of b and c.
    const double denom = 1 / (va + vb + vc);
    return add(a, add(scale(ab, vb * denom), scale(ac, vc * denom)));
}

// Queries reach past the grid in x and y and leave its plane in z. The search result is compared
// by distance with the best of all triangles, because ties can give different but equally close
// points.
TYPED_TEST(PointTest, ClosestPointLandsOnBruteForceNearest)
{
    using T = TypeParam;
    vmtest::PlanarGrid<T> grid(6, true);
    Vorn::ClosestSurfacePoint<T> search(&grid.s);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> xy(-1.5, 6.5), z(-1.0, 1.0);
    const double tol = std::is_same_v<T, double> ? 1e-9 : 1e-4;
    for (int i = 0; i < 300; ++i) {
        const V3 q(xy(rng), xy(rng), z(rng));
        ASSERT_TRUE(search.findClosest(Vorn::Vec3<T>(T(q[0]), T(q[1]), T(q[2]))));
        PointOnSurface<T> p;
        p.setFromClosestPoint(search);
        ASSERT_TRUE(p.isConsistentWith(grid.s));
        double best = std::numeric_limits<double>::max();
        for (auto t = grid.s.trisBegin(); t != grid.s.trisEnd(); ++t) {
            V3 c[3];
            for (unsigned k = 0; k < 3; ++k) {
                const auto& v = t->second.vertex(k)->second;
                c[k] = V3(double(v.x), double(v.y), double(v.z));
            }
            best = std::min(best,
                            Vorn::norm(Vorn::subtract(q, closestOnTriangle(q, c[0], c[1], c[2]))));
        }
        const auto pos = p.position();
        const double got =
            Vorn::norm(Vorn::subtract(q, V3(double(pos[0]), double(pos[1]), double(pos[2]))));
        // The tolerance grows with the distance, since rounding error grows with the size of the
        // coordinates.
        EXPECT_NEAR(got, best, tol * (1 + best)) << "query " << q[0] << " " << q[1] << " " << q[2];
    }
}

// A search result given directly: an edge result whose projection lies before the edge's origin.
template <class T>
struct FixedResult {
    int kind = 1;
    const Surface<T>* s = nullptr;
    typename Surface<T>::VertexIter vertex{};
    typename Surface<T>::EdgeIter edge{};
    typename Surface<T>::TriangleIter triangle{};
    Vorn::Vec3<T> point;
    int featureKind() const { return kind; }
    typename Surface<T>::VertexIter closestVertex() const { return vertex; }
    typename Surface<T>::EdgeIter closestEdge() const { return edge; }
    typename Surface<T>::TriangleIter closestTriangle() const { return triangle; }
    Vorn::Vec3<T> closestPoint() const { return point; }
    const Surface<T>* surface() const { return s; }
};

// Parameters along the edge's first half-edge are expected clamped to [0,1]. So -0.3 becomes 0,
// 1.4 becomes 1, and 0.3 stays 0.3.
TYPED_TEST(PointTest, ClosestEdgeResultClampsSignedParameter)
{
    using T = TypeParam;
    vmtest::PlanarFan<T> fan;
    FixedResult<T> r;
    r.s = &fan.s;
    r.edge = fan.he(0, 1)->edge;
    auto* h0 = &r.edge->second.halfEdges[0];
    const auto& o = h0->vertex->second;
    const auto& e = h0->twin->vertex->second;
    auto along = [&](T s) {
        return Vorn::Vec3<T>(o.x + s * (e.x - o.x), o.y + s * (e.y - o.y), o.z + s * (e.z - o.z));
    };
    struct Case {
        double s;
        double t;
    };
    for (const Case c : {Case{-0.3, 0}, Case{0.3, 0.3}, Case{1.4, 1}, Case{0, 0}}) {
        r.point = along(T(c.s));
        PointOnSurface<T> p;
        p.setFromClosestPoint(r);
        EXPECT_EQ(p.halfEdge, h0);
        EXPECT_NEAR(double(p.t), c.t, 1e-6) << "s " << c.s;
    }
    // Without a result only the triangle changes.
    PointOnSurface<T> p;
    p.setOnVertex(fan.v[0]);
    const PointOnSurface<T> before = p;
    // With kind -1, setFromClosestPoint resets the triangle to trisEnd and keeps the vertex and
    // edge fields.
    r.kind = -1;
    p.setFromClosestPoint(r);
    EXPECT_EQ(p.triangle, fan.s.trisEnd());
    EXPECT_EQ(p.onVertex, before.onVertex);
    EXPECT_EQ(p.halfEdge, before.halfEdge);
}

// Writes v as four bytes, least significant first, so 3 becomes 03 00 00 00.
std::string u32(unsigned v)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char((v >> (8 * i)) & 0xff);
    return out;
}

// Copies the raw eight bytes of d in host byte order.
std::string f64(double d)
{
    std::string out(8, '\0');
    std::memcpy(out.data(), &d, 8);
    return out;
}

// A record is a tag byte and a flags byte. The parts whose flag bits are set follow in order:
// vertex id, then half-edge id with its parameter, then triangle id with three weights. With every
// part present, featureId is taken from the vertex ahead of the edge and the triangle.
TEST(PointLoad, RecordTable)
{
    vmtest::PlanarFan<double> fan;
    auto tri = fan.tri[2];
    auto* half = &fan.he(0, 3)->edge->second.halfEdges[1];
    const unsigned halfId = Surface<double>::halfEdgeId(half);
    const std::string vpart = u32(3);
    const std::string epart = u32(halfId) + f64(0.25);
    const std::string tpart = u32(tri->first) + f64(2) + f64(-1) + f64(0.5);
    struct Case {
        std::string record;
        bool ok;
        int flags;  // bit 0 vertex, 1 edge, 2 triangle
        int feature;
    };
    const int edgeId = int(half->edge->first);
    const Case cases[] = {
        {std::string("F\0", 2), true, 0, 0},
        {std::string("F\x01", 2) + vpart, true, 1, 3},
        {std::string("F\x02", 2) + epart, true, 2, edgeId},
        {std::string("F\x04", 2) + tpart, true, 4, int(tri->first)},
        {std::string("F\x07", 2) + vpart + epart + tpart, true, 7, 3},
        {std::string("F\xf8", 2), true, 0, 0},
        {std::string("F\x01", 2) + u32(999), false, 0, 0},
        {std::string("F\x02", 2) + u32(0x7ffffff0u) + f64(0.5), false, 0, 0},
        {std::string("F\x04", 2) + u32(999) + f64(1) + f64(0) + f64(0), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flags byte " << int((unsigned char)c.record[1]));
        std::istringstream in(c.record);
        PointOnSurface<double> p;
        EXPECT_EQ(p.load(in, fan.s), c.ok);
        EXPECT_EQ(p.onVertex, (c.flags & 1) != 0);
        EXPECT_EQ(p.onEdge, (c.flags & 2) != 0);
        EXPECT_EQ(p.inTriangle, (c.flags & 4) != 0);
        // After a failed load all flags are clear and the iterators are value-initialised.
        if (!c.ok) {
            EXPECT_EQ(p.triangle, Surface<double>::TriangleIter{});
            EXPECT_EQ(p.vertex, Surface<double>::VertexIter{});
            continue;
        }
        if (c.flags != 0) {
            EXPECT_EQ(p.featureId, c.feature);
        }
        if (c.flags & 1) {
            EXPECT_EQ(p.vertex, fan.v[3]);
        }
        if (c.flags & 2) {
            EXPECT_EQ(p.halfEdge, half);
            EXPECT_EQ(p.t, 0.25);
        }
        if (c.flags & 4) {
            EXPECT_EQ(p.triangle, tri);
            EXPECT_EQ(p.bary[0], 2.0);  // stored as read, neither clamped nor normalised
            EXPECT_EQ(p.bary[1], -1.0);
            EXPECT_EQ(p.bary[2], 0.5);
        }
    }
}

// The full record has 46 bytes: 2 head bytes plus 4 + 12 + 28 for the three parts. Each truncation
// from 2 to 45 bytes must fail with every flag clear, even one that ends right after the flags
// byte.
TEST(PointLoad, ShortRecordsFailWithFlagsClear)
{
    vmtest::PlanarFan<double> fan;
    auto* half = fan.he(0, 3);
    const std::string full = std::string("F\x07", 2) + u32(3) +
                             u32(Surface<double>::halfEdgeId(half)) + f64(0.5) +
                             u32(fan.tri[0]->first) + f64(0.2) + f64(0.3) + f64(0.5);
    ASSERT_EQ(full.size(), 46u);
    for (std::size_t n = 2; n < full.size(); ++n) {
        std::istringstream in(full.substr(0, n));
        PointOnSurface<double> p;
        EXPECT_FALSE(p.load(in, fan.s)) << n;
        EXPECT_FALSE(p.onVertex || p.onEdge || p.inTriangle) << n;
    }
}

// An empty stream, or a stream holding only the tag, fails before the point changes. A wrong tag
// byte prints a type mismatch message to stderr and also leaves the point as it was.
TEST(PointLoad, HeadFailuresLeaveThePointUntouched)
{
    vmtest::PlanarFan<double> fan;
    PointOnSurface<double> p;
    p.setOnVertex(fan.v[2]);
    const PointOnSurface<double> before = p;
    for (const std::string& rec : {std::string(), std::string("F")}) {
        std::istringstream in(rec);
        EXPECT_FALSE(p.load(in, fan.s));
        EXPECT_TRUE(p == before);
    }
    std::istringstream in(std::string("f\x01", 2) + u32(3));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(p.load(in, fan.s));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "PointOnSurface<T>::load - type mismatch\n");
    EXPECT_TRUE(p == before);
}

}  // namespace
