// crop and subImage keep window coordinates.
#include <gtest/gtest.h>

#include <memory>

#include "image/Image.h"
#include "image_test_util.h"

using namespace Vorn;
using vmtest::fillDistinct;
using vmtest::memoryOf;
using vmtest::rect;

namespace {

template <class P>
class ImageCropTest : public ::testing::Test {};
// Each test runs for every type in RepresentativePixelTypes.
TYPED_TEST_SUITE(ImageCropTest, vmtest::RepresentativePixelTypes);

// stride and count are what the image should have after the cut; the stride equals the width of
// the cut.
struct CutCase {
    IntRect source;
    IntRect cut;
    std::size_t stride, count;
};

// Rectangles inside the source window (or without pixels), as callers pass them.
const CutCase kCutCases[] = {
    {rect(0, 4, 0, 3), rect(1, 3, 1, 2), 2, 2},     {rect(0, 4, 0, 3), rect(0, 4, 0, 3), 4, 12},
    {rect(0, 4, 0, 3), rect(2, 2, 0, 3), 0, 0},     {rect(0, 4, 0, 3), rect(0, 4, 1, 1), 4, 0},
    {rect(10, 20, 5, 8), rect(12, 15, 6, 8), 3, 6}, {rect(-6, 1, -4, 3), rect(-6, -5, -4, 3), 1, 7},
    {rect(-6, 1, -4, 3), rect(-2, 1, 2, 3), 3, 3},
};

// Both images keep window coordinates, so each pixel of the cut is checked against the source at
// the same (x, y).
template <class P>
void expectPixelsFrom(const Image<P>& cut, const Image<P>& source)
{
    for (int y = cut.window_.y.lo; y < cut.window_.y.hi; ++y)
        for (int x = cut.window_.x.lo; x < cut.window_.x.hi; ++x)
            ASSERT_EQ(cut.pixel(x, y), source.pixel(x, y)) << x << "," << y;
}

TYPED_TEST(ImageCropTest, CropAndSubImageTable)
{
    using P = TypeParam;
    for (const auto& c : kCutCases) {
        SCOPED_TRACE(testing::PrintToString(c.source) + " -> " + testing::PrintToString(c.cut));
        Image<P> source(c.source);
        fillDistinct(source);
        source.error_ = "kept";
        // original is copied before any cut and stays the reference for pixel values.
        const Image<P> original(source);

        // subImage must leave the source's memory unchanged and start with an empty error_.
        std::unique_ptr<ImageA> sub(source.subImage(c.cut));
        auto* typed = imageCast<P>(sub.get());
        ASSERT_NE(typed, nullptr);
        EXPECT_EQ(typed->window_, c.cut);
        EXPECT_EQ(typed->stride(), c.stride);
        ASSERT_EQ(typed->pixelCount(), c.count);
        EXPECT_TRUE(typed->error_.empty());
        expectPixelsFrom(*typed, original);
        EXPECT_EQ(memoryOf(source), memoryOf(original));  // source unchanged

        ImageA& base = source;
        // crop through the ImageA reference keeps the source's error_.
        base.crop(c.cut);
        EXPECT_EQ(source.window_, c.cut);
        EXPECT_EQ(source.stride(), c.stride);
        ASSERT_EQ(source.pixelCount(), c.count);
        expectPixelsFrom(source, original);
        EXPECT_EQ(source.error_, "kept");

        // Cropping by four ints must give the same memory as cropping by the rectangle.
        Image<P> byInts(original);
        byInts.crop(c.cut.x.lo, c.cut.x.hi, c.cut.y.lo, c.cut.y.hi);
        EXPECT_EQ(memoryOf(byInts), memoryOf(source));
    }
}

TYPED_TEST(ImageCropTest, CropOrderInMemory)
{
    using P = TypeParam;
    Image<P> img(4, 3);
    fillDistinct(img);
    const P p11 = img.pixel(1, 1), p21 = img.pixel(2, 1);
    // Cutting to x 1..3, y 1..2 leaves one row, stored as (1,1) then (2,1).
    img.crop(1, 3, 1, 2);
    EXPECT_EQ(memoryOf(img), (std::vector<P>{p11, p21}));

    Image<P> off(rect(10, 20, 5, 8));
    fillDistinct(off);
    const P p127 = off.pixel(12, 7);
    // Rows are stored from y.hi - 1 downwards, so after cutting to y 6..8 the first stored pixel
    // is the one at y 7.
    off.crop(rect(12, 15, 6, 8));
    EXPECT_EQ(off.pixels()[0], p127);
}

TYPED_TEST(ImageCropTest, CropToCurrentWindowKeepsEverything)
{
    using P = TypeParam;
    Image<P> img(rect(3, 8, -2, 2));
    fillDistinct(img);
    const auto before = memoryOf(img);
    const P* storage = img.pixels();
    // Cropping to the current window keeps the same storage pointer and the same contents.
    img.crop(img.window_);
    EXPECT_EQ(img.pixels(), storage);
    EXPECT_EQ(memoryOf(img), before);
}

TYPED_TEST(ImageCropTest, RectangleReachingOutsideIsNotReadBeyondTheBuffer)
{
    // Outside parts of the rectangle get new (zero) pixels; the overlap keeps its values.
    using P = TypeParam;
    Image<P> img(rect(0, 4, 0, 3));
    fillDistinct(img);
    const Image<P> original(img);
    // x -2..3, y 1..6 is 5 x 5 = 25 pixels; only x 0..2, y 1..2 overlap the source and keep their
    // values, and the rest are P{}.
    const IntRect outside = rect(-2, 3, 1, 6);

    std::unique_ptr<ImageA> sub(img.subImage(outside));
    img.crop(outside);
    const Image<P>* cuts[] = {imageCast<P>(sub.get()), &img};
    for (const Image<P>* cut : cuts) {
        EXPECT_EQ(cut->window_, outside);
        ASSERT_EQ(cut->pixelCount(), 25u);
        for (int y = 1; y < 6; ++y)
            for (int x = -2; x < 3; ++x) {
                const bool inside = x >= 0 && y < 3;
                EXPECT_EQ(cut->pixel(x, y), inside ? original.pixel(x, y) : P{}) << x << "," << y;
            }
    }

    // A rectangle with no overlap gives an image whose pixels are all P{}.
    std::unique_ptr<ImageA> disjoint(original.subImage(rect(50, 52, 50, 51)));
    for (const P& p : *imageCast<P>(disjoint.get()))
        EXPECT_EQ(p, P{});
}

}  // namespace
