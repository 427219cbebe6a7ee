// The vector arithmetic every library shares: the order of its sums, the sign of a zero sum, and
// the edge cases (parallel and zero vectors) the way callers rely on them.
#include <gtest/gtest.h>

#include <cmath>

#include "geom/Vector.h"

namespace {

using Vorn::Vec2;
using Vorn::Vec3;

template <class T>
class VectorTest : public ::testing::Test {};
using Reals = ::testing::Types<double, float>;
TYPED_TEST_SUITE(VectorTest, Reals);

TYPED_TEST(VectorTest, DotSumsInIndexOrder)
{
    using T = TypeParam;
    // 1 + big rounds back to big, so only the x, y, z order gives 0 here and 1 in the mirror case.
    const T big = std::is_same_v<T, float> ? T(1e9) : T(1e17);
    const Vec3<T> ones(T(1), T(1), T(1));
    EXPECT_EQ(Vorn::dot(Vec3<T>(T(1), big, -big), ones), T(0));
    EXPECT_EQ(Vorn::dot(Vec3<T>(big, -big, T(1)), ones), T(1));
    EXPECT_EQ(Vorn::dot(Vec2<T>(T(1), big), Vec2<T>(T(1), T(1))), big);
    // The sums are formed in T: in double this would not round back to 1.
    const T expected = std::is_same_v<T, float> ? T(1) : T(1.00000001);
    EXPECT_EQ(Vorn::dot(Vec3<T>(T(1), T(1e-8), T(0)), ones), expected);
}

TYPED_TEST(VectorTest, ZeroSumIsPositiveZero)
{
    using T = TypeParam;
    // Every product is -0: a sum started from +0 stays +0, and atan2 sees +0.
    const T d = Vorn::dot(Vec3<T>(T(-1), T(1), T(-1)), Vec3<T>(T(0), T(-0.0), T(0)));
    EXPECT_EQ(d, T(0));
    EXPECT_FALSE(std::signbit(d));
    EXPECT_FALSE(std::signbit(Vorn::dot(Vec2<T>(T(-1), T(-1)), Vec2<T>(T(0), T(0)))));
    EXPECT_EQ(std::atan2(Vorn::dot(Vec3<T>(T(-1), T(-1), T(-1)), Vec3<T>(T(0), T(0), T(0))), T(-1)),
              std::atan2(T(0), T(-1)));
}

TYPED_TEST(VectorTest, NormMatchesTheVectorsOwnLength)
{
    using T = TypeParam;
    EXPECT_EQ(Vorn::norm(Vec3<T>(T(3), T(4), T(12))), T(13));
    EXPECT_EQ(Vorn::norm(Vec2<T>(T(3), T(-4))), T(5));
    EXPECT_EQ(Vorn::norm(Vec3<T>(T(0), T(0), T(0))), T(0));
    const Vec3<T> samples[] = {
        {T(0.1), T(0.2), T(0.3)}, {T(-1e-3), T(7), T(1e5)}, {T(1) / 3, T(2) / 7, T(-5) / 11}};
    for (const Vec3<T>& v : samples)
        EXPECT_EQ(Vorn::norm(v), v.norm());
}

TYPED_TEST(VectorTest, CrossProducts)
{
    using T = TypeParam;
    const Vec3<T> x(T(1), T(0), T(0)), y(T(0), T(1), T(0)), z(T(0), T(0), T(1));
    EXPECT_EQ(Vorn::cross(x, y), z);
    EXPECT_EQ(Vorn::cross(y, z), x);
    EXPECT_EQ(Vorn::cross(z, x), y);
    EXPECT_EQ(Vorn::cross(y, x), Vec3<T>(T(0), T(0), T(-1)));
    const Vec3<T> a(T(1), T(2), T(3));
    EXPECT_EQ(Vorn::cross(a, Vorn::scale(a, T(2))), Vec3<T>(T(0), T(0), T(0)));  // parallel
    EXPECT_EQ(Vorn::cross(a, Vec3<T>(T(0), T(0), T(0))), Vec3<T>(T(0), T(0), T(0)));
    EXPECT_EQ(Vorn::cross(Vec3<T>(T(2), T(3), T(4)), Vec3<T>(T(5), T(6), T(7))),
              Vec3<T>(T(-3), T(6), T(-3)));
    // The planar one is the z of the spatial one.
    EXPECT_EQ(Vorn::cross(Vec2<T>(T(2), T(3)), Vec2<T>(T(5), T(6))), T(-3));
    EXPECT_EQ(Vorn::cross(Vec2<T>(T(1), T(0)), Vec2<T>(T(0), T(1))), T(1));
}

TYPED_TEST(VectorTest, SumsDifferencesAndScaling)
{
    using T = TypeParam;
    const Vec3<T> a(T(1), T(-2), T(0.5)), b(T(4), T(8), T(-16));
    EXPECT_EQ(Vorn::add(a, b), Vec3<T>(T(5), T(6), T(-15.5)));
    EXPECT_EQ(Vorn::subtract(a, b), Vec3<T>(T(-3), T(-10), T(16.5)));
    EXPECT_EQ(Vorn::scale(a, T(-2)), Vec3<T>(T(-2), T(4), T(-1)));
    EXPECT_EQ(Vorn::subtract(Vec2<T>(T(1), T(2)), Vec2<T>(T(3), T(5))), Vec2<T>(T(-2), T(-3)));
    EXPECT_EQ(Vorn::add(Vec2<T>(T(1), T(2)), Vec2<T>(T(3), T(5))), Vec2<T>(T(4), T(7)));
}

TYPED_TEST(VectorTest, NormalisedDividesByTheLength)
{
    using T = TypeParam;
    EXPECT_EQ(Vorn::normalised(Vec3<T>(T(0), T(-3), T(4))), Vec3<T>(T(0), T(-0.6), T(0.8)));
    EXPECT_EQ(Vorn::normalised(Vec2<T>(T(5), T(0))), Vec2<T>(T(1), T(0)));
    // Divided by the length, not multiplied by its reciprocal, which rounds differently here.
    const Vec3<T> v(T(3), T(1), T(10));
    const T n = v.norm();
    EXPECT_EQ(Vorn::normalised(v)[0], T(3) / n);
    EXPECT_NE(Vorn::normalised(v)[0], T(3) * (T(1) / n));
    // The zero vector has no direction: NaN components, which callers test for or avoid.
    const Vec3<T> zero = Vorn::normalised(Vec3<T>(T(0), T(0), T(0)));
    EXPECT_TRUE(std::isnan(zero[0]) && std::isnan(zero[1]) && std::isnan(zero[2]));
}

}  // namespace
