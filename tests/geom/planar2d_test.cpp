// Planar helpers in double and float: the triangle's barycentric gradients, segment parameters,
// the side test, the winding number and the perpendicular frame.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "geom/Planar2D.h"

namespace {

// Empty fixture for a typed suite: every TYPED_TEST below runs once with T = double and once with
// T = float.
template <class T>
class Planar2DTest : public ::testing::Test {};
using Reals = ::testing::Types<double, float>;
TYPED_TEST_SUITE(Planar2DTest, Reals);

// Sets the six corner fields directly; the argument order fixes corners 0, 1 and 2, and so the
// order of the barycentric coordinates and gradients.
template <class T>
Vorn::Triangle2D<T> triangle(T x0, T y0, T x1, T y1, T x2, T y2)
{
    Vorn::Triangle2D<T> t;
    t.x0 = x0, t.y0 = y0, t.x1 = x1, t.y1 = y1, t.x2 = x2, t.y2 = y2;
    return t;
}

// Converts double literals to T; the values compared exactly, such as 0.25 and 0.5, are exact
// binary fractions in both types.
template <class T>
Vorn::Vec2<T> pt(double x, double y)
{
    return Vorn::Vec2<T>(T(x), T(y));
}

TYPED_TEST(Planar2DTest, UnitTriangle)
{
    using T = TypeParam;
    auto t = triangle<T>(0, 0, 1, 0, 0, 1);
    // With corners (0,0), (1,0), (0,1), corner 1's coordinate is x and corner 2's is y, so (0.25,
    // 0.25) gives 0.25 each and 1 - 0.5 = 0.5 for corner 0; the call also leaves gradientsReady
    // set.
    const auto b = t.barycentric(pt<T>(0.25, 0.25));
    EXPECT_EQ(b[0], T(0.5));
    EXPECT_EQ(b[1], T(0.25));
    EXPECT_EQ(b[2], T(0.25));
    EXPECT_TRUE(t.gradientsReady);
    EXPECT_FALSE(t.degenerate);
    // contains includes the boundary: (0.5, 0.5) has x + y = 1, while (0.6, 0.6) has 1.2 and
    // (-0.01, 0.5) a negative x.
    EXPECT_TRUE(t.contains(pt<T>(0.5, 0.5)));  // on the hypotenuse
    EXPECT_TRUE(t.contains(pt<T>(0, 0)));      // a corner
    EXPECT_FALSE(t.contains(pt<T>(0.6, 0.6)));
    EXPECT_FALSE(t.contains(pt<T>(-0.01, 0.5)));
    const auto p = t.pointAt({T(0.5), T(0.25), T(0.25)});
    EXPECT_EQ(p[0], T(0.25));
    EXPECT_EQ(p[1], T(0.25));
    const auto bb = t.bounds();
    // The unit triangle's answer fixes the layout as x minimum, x maximum, y minimum, y maximum.
    EXPECT_EQ(bb, (std::array<T, 4>{0, 1, 0, 1}));
}

TYPED_TEST(Planar2DTest, GradientsAnchoredAtTheirCorners)
{
    using T = TypeParam;
    auto t = triangle<T>(0, 0, 2, 0, 0, 4);
    // Called directly rather than through barycentric. Corner 1's coordinate here is x / 2, corner
    // 2's is y / 4 and corner 0's is 1 - x / 2 - y / 4; their gradients are the values below.
    t.computeGradients();
    // g0 gives corner 2's coordinate, g1 corner 0's, g2 corner 1's.
    EXPECT_EQ(t.g0[0], T(0));
    EXPECT_EQ(t.g0[1], T(0.25));
    EXPECT_EQ(t.g1[0], T(-0.5));
    EXPECT_EQ(t.g1[1], T(-0.25));
    EXPECT_EQ(t.g2[0], T(0.5));
    EXPECT_EQ(t.g2[1], T(0));
}

TYPED_TEST(Planar2DTest, OrientationDoesNotChangeCoordinates)
{
    using T = TypeParam;
    auto ccw = triangle<T>(0.5, 0.25, 3, 1, 1, 2.5);
    // The same corners with 1 and 2 swapped, so the winding reverses and ccw's coordinate for
    // corner 1 must equal cw's for corner 2.
    auto cw = triangle<T>(0.5, 0.25, 1, 2.5, 3, 1);
    const auto p = pt<T>(1.25, 1.0);
    const auto a = ccw.barycentric(p);
    const auto b = cw.barycentric(p);
    EXPECT_NEAR(a[0], b[0], 1e-6);
    EXPECT_NEAR(a[1], b[2], 1e-6);
    EXPECT_NEAR(a[2], b[1], 1e-6);
    EXPECT_NEAR(a[0] + a[1] + a[2], 1.0, 1e-6);
    EXPECT_TRUE(ccw.contains(p));
    EXPECT_TRUE(cw.contains(p));
}

TYPED_TEST(Planar2DTest, DegenerateTriangles)
{
    using T = TypeParam;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    struct Case {
        Vorn::Triangle2D<T> t;
        bool degenerate;
    } cases[] = {
        {triangle<T>(0, 0, 1, 1, 2, 2), true},     // collinear
        {triangle<T>(1, 1, 1, 1, 1, 1), true},     // one point
        {triangle<T>(0, 0, nan, 0, 0, 1), false},  // a NaN denominator is not zero
    };
    for (auto& c : cases) {
        // degenerate is read only after barycentric has run on the triangle; for the NaN case only
        // the flag is checked.
        const auto b = c.t.barycentric(pt<T>(1, 1));
        EXPECT_EQ(c.t.degenerate, c.degenerate);
        if (c.degenerate) {
            // A degenerate triangle yields all-zero coordinates, and contains rejects even (0,0),
            // a corner of the collinear triangle, and (1,1), all three corners of the one-point
            // one.
            EXPECT_EQ(b, (std::array<T, 3>{0, 0, 0}));
            EXPECT_FALSE(c.t.contains(pt<T>(1, 1)));
            EXPECT_FALSE(c.t.contains(pt<T>(0, 0)));
        }
    }
}

TYPED_TEST(Planar2DTest, Segments)
{
    using T = TypeParam;
    using S = Vorn::Segment2D<T>;
    const S h{pt<T>(0, 0), pt<T>(2, 0)};
    const S v{pt<T>(1, -1), pt<T>(1, 1)};
    EXPECT_TRUE(h.intersects(v));
    EXPECT_TRUE(v.intersects(h));
    // The crossing (1,0) lies halfway along both segments: 1 of 2 along h, and from y = -1 to 0 of
    // 2 along v.
    EXPECT_EQ(h.intersectionParameter(v), T(0.5));
    EXPECT_EQ(v.intersectionParameter(h), T(0.5));
    // The parameter is not clamped to the segment and ignores the perpendicular offset: x = 3
    // gives 3 / 2 = 1.5, and x = -1 gives -0.5.
    EXPECT_EQ(h.projectParameter(pt<T>(3, 7)), T(1.5));
    EXPECT_EQ(h.projectParameter(pt<T>(-1, -7)), T(-0.5));

    struct Case {
        S a, b;
        bool meets;
    } cases[] = {
        {{pt<T>(0, 0), pt<T>(1, 0)}, {pt<T>(2, 0), pt<T>(3, 0)}, true},    // collinear, apart
        {{pt<T>(0, 0), pt<T>(2, 0)}, {pt<T>(1, 0), pt<T>(3, 0)}, true},    // collinear, overlapping
        {{pt<T>(0, 0), pt<T>(1, 0)}, {pt<T>(1, 0), pt<T>(2, 5)}, true},    // touching at an end
        {{pt<T>(0, 0), pt<T>(1, 0)}, {pt<T>(2, -1), pt<T>(2, 1)}, false},  // beyond the end
        {{pt<T>(0, 0), pt<T>(1, 0)}, {pt<T>(0, 1), pt<T>(1, 1)}, false},   // parallel
    };
    // Each pair is tested both ways; collinear segments count as meeting even when they are apart.
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.intersects(c.b), c.meets);
        EXPECT_EQ(c.b.intersects(c.a), c.meets);
    }
}

TYPED_TEST(Planar2DTest, RightOf)
{
    using T = TypeParam;
    const auto a = pt<T>(0, 0), b = pt<T>(1, 0);
    // Along (0,0) to (1,0), a point below the line is right of it; a 0.2 margin exceeds that
    // point's 0.1 offset, and a point on the line is not right of it.
    EXPECT_TRUE(Vorn::isRightOf(a, b, pt<T>(0.5, -0.1), T(0)));
    EXPECT_FALSE(Vorn::isRightOf(a, b, pt<T>(0.5, -0.1), T(0.2)));
    EXPECT_FALSE(Vorn::isRightOf(a, b, pt<T>(0.5, 0), T(0)));
    EXPECT_FALSE(Vorn::isRightOf(a, b, pt<T>(0.5, 0.1), T(0)));
    EXPECT_FALSE(Vorn::isRightOf(a, a, pt<T>(0.5, -1), T(0)));  // zero-length line
}

TYPED_TEST(Planar2DTest, WindingNumber)
{
    using T = TypeParam;
    const std::vector<Vorn::Vec2<T>> ccw = {pt<T>(0, 0), pt<T>(1, 0), pt<T>(1, 1), pt<T>(0, 1),
                                            pt<T>(0, 0)};
    const std::vector<Vorn::Vec2<T>> cw(ccw.rbegin(), ccw.rend());
    struct Case {
        double x, y;
        int ccw, cw;
    } cases[] = {
        {0.5, 0.5, 1, -1}, {2, 0.5, 0, 0}, {0, 0.5, 1, -1},  // on the left edge
        {1, 0.5, 0, 0},                                      // on the right edge
        {0.5, -1, 0, 0},
    };
    // Boundary points follow a half-open rule here: the left edge x = 0 counts as inside and the
    // right edge x = 1 as outside.
    for (const auto& c : cases) {
        EXPECT_EQ(Vorn::windingNumber(pt<T>(c.x, c.y), ccw), c.ccw) << c.x << "," << c.y;
        EXPECT_EQ(Vorn::windingNumber(pt<T>(c.x, c.y), cw), c.cw) << c.x << "," << c.y;
    }
    EXPECT_EQ(Vorn::windingNumber(pt<T>(0.5, 0.5), std::vector<Vorn::Vec2<T>>{}), 0);
    EXPECT_EQ(Vorn::windingNumber(pt<T>(0.5, 0.5), std::vector<Vorn::Vec2<T>>{pt<T>(0, 0)}), 0);
    // Twice round the square.
    std::vector<Vorn::Vec2<T>> twice = ccw;
    // Appends the ring without its repeated start, so the path continues from (0,0) round the
    // square a second time.
    twice.insert(twice.end(), ccw.begin() + 1, ccw.end());
    EXPECT_EQ(Vorn::windingNumber(pt<T>(0.5, 0.5), twice), 2);
}

TYPED_TEST(Planar2DTest, Frames)
{
    using T = TypeParam;
    using V = Vorn::SVector<3, T>;
    struct Case {
        V n;
        std::array<T, 9> frame;  // row by row: columns n, u, w
    } cases[] = {
        {V(0, 0, 1), {0, -1, 0, 0, 0, -1, 1, 0, 0}}, {V(1, 0, 0), {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {V(0, 0, 0), {0, 0, 0, 0, 0, 0, 0, 0, 0}},   {V(0, 0, 2), {0, -2, 0, 0, 0, -4, 2, 0, 0}},
        {V(0, 1, 0), {0, -1, 0, 1, 0, 0, 0, 0, 1}},
    };
    // In each table row w = n × u; n = (0,0,2) gives u = (-2,0,0) and w = (0,-4,0), and the zero
    // vector gives an all-zero frame.
    for (const auto& c : cases)
        EXPECT_EQ(Vorn::orthonormalFrame(c.n), c.frame) << c.n[0] << c.n[1] << c.n[2];

    // A general unit vector: a right-handed orthonormal basis.
    const T s = T(1) / std::sqrt(T(14));
    const auto f = Vorn::orthonormalFrame(V(s, 2 * s, 3 * s));
    for (int c = 0; c < 3; ++c)
        for (int d = 0; d < 3; ++d) {
            // f[c], f[3 + c] and f[6 + c] form column c of the row-major frame, so this is entry
            // (c, d) of the frame's transpose times itself.
            const T dot = f[c] * f[d] + f[3 + c] * f[3 + d] + f[6 + c] * f[6 + d];
            EXPECT_NEAR(dot, c == d ? 1.0 : 0.0, 1e-6);
        }
}

TYPED_TEST(Planar2DTest, Norm)
{
    using T = TypeParam;
    EXPECT_EQ((Vorn::SVector<3, T>(3, 4, 12).norm()), T(13));
    EXPECT_EQ((Vorn::SVector<3, T>(0, 0, 0).norm()), T(0));
}

}  // namespace
