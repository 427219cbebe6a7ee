// Every operation of the image interface, once for each of the 39 pixel types, through ImageA.
#include <gtest/gtest.h>

#include <memory>

#include "image/ClearImage.h"
#include "image/Image.h"
#include "image_test_util.h"

using namespace Vorn;
using vmtest::fillDistinct;
using vmtest::memoryOf;
using vmtest::rect;

namespace {

template <class P>
class AllPixelTypesTest : public ::testing::Test {};
// Each type in AllPixelTypes becomes one gtest type through GtestTypes, so EveryOperation runs
// once per pixel type.
TYPED_TEST_SUITE(AllPixelTypesTest, vmtest::GtestTypes<AllPixelTypes>::type);

TYPED_TEST(AllPixelTypesTest, EveryOperation)
{
    using P = TypeParam;
    // The window is x -1..3 and y 2..5: 4 x 3 = 12 pixels, off the origin so that window offsets
    // matter.
    Image<P> typed(rect(-1, 3, 2, 5));
    fillDistinct(typed);
    const auto original = memoryOf(typed);
    // Every later call goes through this ImageA reference, so the type-erased overrides are what
    // gets tested, while typed stays at hand for checking the results.
    ImageA& img = typed;

    EXPECT_EQ(img.pixelType(), typeid(P));
    EXPECT_TRUE(img.isContiguous());
    EXPECT_EQ(img.data(), static_cast<const void*>(typed.pixels()));
    EXPECT_EQ(static_cast<const ImageA&>(img).data(), img.data());

    std::unique_ptr<ImageA> clone(img.clone());
    ASSERT_NE(imageCast<P>(clone.get()), nullptr);
    EXPECT_EQ(memoryOf(*imageCast<P>(clone.get())), original);

    // The sub-image keeps window coordinates, so pixel (1,3) is read at the same coordinates in
    // both images.
    std::unique_ptr<ImageA> sub(img.subImage(rect(0, 2, 3, 4)));
    ASSERT_NE(imageCast<P>(sub.get()), nullptr);
    EXPECT_EQ(imageCast<P>(sub.get())->pixel(1, 3), typed.pixel(1, 3));

    std::unique_ptr<ImageA> made(img.createSameType(3, 2));
    ASSERT_NE(imageCast<P>(made.get()), nullptr);
    EXPECT_EQ(imageCast<P>(made.get())->pixelCount(), 6u);

    // The clone is cut first by four ints to x 0..2, y 3..5, then by a rectangle down to the
    // single pixel (1,3); typed is not touched and still serves as the reference.
    clone->crop(0, 2, 3, 5);
    EXPECT_EQ(imageCast<P>(clone.get())->pixel(1, 4), typed.pixel(1, 4));
    clone->crop(rect(1, 2, 3, 4));
    EXPECT_EQ(imageCast<P>(clone.get())->pixelCount(), 1u);
    EXPECT_EQ(imageCast<P>(clone.get())->pixel(1, 3), typed.pixel(1, 3));

    // The pixel counts follow the windows: 2x2 = 4, 3x3 = 9, 4x5 = 20, and finally x 1..3, y 1..3
    // = 4.
    img.resize(2, 2);
    EXPECT_EQ(typed.pixelCount(), 4u);
    img.setSize(ImageSize{3, 3});
    EXPECT_EQ(typed.pixelCount(), 9u);
    img.setWindow(0, 4, 0, 5);
    EXPECT_EQ(typed.pixelCount(), 20u);
    img.setWindow(rect(1, 3, 1, 3));
    EXPECT_EQ(typed.pixelCount(), 4u);
    EXPECT_EQ(typed.pixels()[0], original[0]);

    // A name no format claims is refused without writing anything, whatever the pixel type.
    img.error_.clear();
    EXPECT_FALSE(img.save("no-extension"));
    EXPECT_FALSE(img.error_.empty());

    // freeBuffer drops the storage, so data() becomes null, but the window stays, so the width is
    // still 2.
    clearImage(&img);
    img.freeBuffer();
    EXPECT_EQ(img.data(), nullptr);
    EXPECT_EQ(typed.width(), 2);
}

}  // namespace
