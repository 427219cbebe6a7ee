// Orthographic camera through the camera interface, double and float.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "camera/CameraModel.h"
#include "camera/OrthoCameraModel.h"

template <class T>
class OrthoCamera : public testing::Test {
protected:
    using V3 = Vorn::SVector<3, T>;
    // Two world units per pixel, looking down -z.
    Vorn::OrthoCameraModel<T> make()
    {
        Vorn::OrthoCameraModel<T> c;
        c.origin = V3(T(10), T(20), T(5));
        c.xaxis = V3(T(2), T(0), T(0));
        c.yaxis = V3(T(0), T(-2), T(0));
        c.rowU = V3(T(0.5), T(0), T(0));
        c.rowV = V3(T(0), T(-0.5), T(0));
        c.viewdir = V3(T(0), T(0), T(-4));
        c.setImageDomain(Vorn::makeRect(0, 64, 0, 48));
        return c;
    }
};
using Reals = testing::Types<double, float>;
TYPED_TEST_SUITE(OrthoCamera, Reals);

// The vectors start at zero; the image domain starts unset, [INT_MIN, INT_MAX) on both axes, as
// a perspective camera's does, so that a view of a camera never given one fails.
TYPED_TEST(OrthoCamera, StartsAtZeroWithDomainUnset)
{
    using T = TypeParam;
    const Vorn::OrthoCameraModel<T> c;
    EXPECT_EQ(c.imageDomain(), Vorn::makeRect(INT_MIN, INT_MAX, INT_MIN, INT_MAX));
    EXPECT_EQ(c.imageDomain(), Vorn::CameraModel<double>().imageDomain());
    EXPECT_EQ(c.error, "");
    const Vorn::SVector<3, T> zero(T(0), T(0), T(0));
    EXPECT_EQ(c.origin, zero);
    EXPECT_EQ(c.xaxis, zero);
    EXPECT_EQ(c.yaxis, zero);
    EXPECT_EQ(c.rowU, zero);
    EXPECT_EQ(c.rowV, zero);
    EXPECT_EQ(c.viewdir, zero);
}

TYPED_TEST(OrthoCamera, InterfaceTable)
{
    using T = TypeParam;
    using V3 = Vorn::SVector<3, T>;
    using V2 = Vorn::SVector<2, T>;
    auto cam = this->make();
    const Vorn::AbstractCameraModel<T>& c = cam;
    V2 uv;
    // Points in front of and behind the image plane project alike.
    for (T z : {T(-100), T(100)}) {
        EXPECT_TRUE(c.project(V3(T(16), T(10), z), uv));
        EXPECT_EQ(uv, V2(T(3), T(5)));
    }
    const auto r = c.ray(V2(T(3), T(5)));
    EXPECT_EQ(r.origin, V3(T(16), T(10), T(5)));
    EXPECT_EQ(r.direction, V3(T(0), T(0), T(-1)));
    EXPECT_EQ(c.range(V3(T(0), T(0), T(1))), T(16));
    EXPECT_EQ(c.toCamera(V3(T(7), T(7), T(7))), V3(T(0), T(0), T(4)));
    EXPECT_EQ(c.unitToCamera(V3(T(7), T(7), T(7))), V3(T(0), T(0), T(1)));
    EXPECT_EQ(c.imageDomain(), Vorn::makeRect(0, 64, 0, 48));
    EXPECT_EQ(c.pixelSize(0, V3()), T(2));
    cam.yaxis = V3(T(0), T(-3), T(0));
    EXPECT_EQ(c.pixelSize(2, V3()), T(3));  // any axis but 0 is y
    EXPECT_EQ(c.pixelSizeAtDistance(1, T(1000)), T(3));
    EXPECT_EQ(c.pixelFootprint(V3()), T(6));
    EXPECT_EQ(c.blurredPixelFootprint(V3()), T(6));
    EXPECT_FALSE(c.hasFocusModel());
}

TYPED_TEST(OrthoCamera, NoFileFormAndZeroViewDirection)
{
    using T = TypeParam;
    auto c = this->make();
    EXPECT_FALSE(c.load("/nonexistent/any.sfcm"));
    EXPECT_EQ(c.lastError(), "not impl yet");
    c.error.clear();
    EXPECT_FALSE(c.save("/nonexistent/any.sfcm"));
    EXPECT_EQ(c.lastError(), "not impl yet");
    c.viewdir = Vorn::SVector<3, T>(T(0), T(0), T(0));
    EXPECT_TRUE(std::isnan(c.ray(Vorn::SVector<2, T>(T(1), T(1))).direction[0]));
}
