// Quaternion and rotation conversions (double and float).
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "geom/Rotation.h"

using Vorn::quaternionToRotation;
using Vorn::rotationToQuaternion;

template <class T>
class RotationTest : public testing::Test {};
using Reals = testing::Types<double, float>;
TYPED_TEST_SUITE(RotationTest, Reals);

TYPED_TEST(RotationTest, FixedCases)
{
    using T = TypeParam;
    const std::array<T, 9> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(quaternionToRotation<T>({1, 0, 0, 0}), identity);
    EXPECT_EQ(quaternionToRotation<T>({2, 0, 0, 0}), identity);  // normalised first
    EXPECT_EQ(rotationToQuaternion<T>(identity), (std::array<T, 4>{1, 0, 0, 0}));
    const std::array<T, 9> halfTurnZ = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
    EXPECT_EQ(rotationToQuaternion<T>(halfTurnZ), (std::array<T, 4>{0, 0, 0, 1}));
    // A quarter turn about z maps x to y: row-major R10 = 1.
    const T h = std::sqrt(T(0.5));
    const auto r = quaternionToRotation<T>({h, 0, 0, h});
    const std::array<T, 9> quarterZ = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(r[i], quarterZ[i], 4 * std::numeric_limits<T>::epsilon());
}

TYPED_TEST(RotationTest, NormScalesFirstSoExtremeMagnitudesNormalise)
{
    using T = TypeParam;
    // Squaring these components directly would overflow to infinity or underflow to zero.
    const T big = std::numeric_limits<T>::max() / 4, tiny = std::numeric_limits<T>::min() * 4;
    const std::array<T, 9> quarterZ = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (T s : {big, tiny}) {
        const auto r = quaternionToRotation<T>({s, 0, 0, s});
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(r[i], quarterZ[i], 4 * std::numeric_limits<T>::epsilon()) << s << " " << i;
    }
}

TYPED_TEST(RotationTest, RoundTripOverEachWinningComponent)
{
    using T = TypeParam;
    // Quaternions whose largest component is w, x, y and z in turn, with w >= 0 where it wins
    // and a non-negative winner, as rotationToQuaternion returns them.
    const std::array<T, 4> cases[] = {{0.9, 0.1, -0.3, 0.2},
                                      {0.1, 0.8, 0.4, -0.2},
                                      {-0.2, 0.3, 0.85, 0.1},
                                      {0.05, -0.4, 0.2, 0.9}};
    for (const auto& q : cases) {
        T n = 0;
        for (T v : q)
            n += v * v;
        n = std::sqrt(n);
        const auto back = rotationToQuaternion(quaternionToRotation(q));
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(back[i], q[i] / n, 8 * std::numeric_limits<T>::epsilon()) << i;
    }
}
