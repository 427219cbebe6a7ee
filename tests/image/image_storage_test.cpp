// Construction, addressing, copying and buffer release of Image<P>.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <stdexcept>

#include "image/Image.h"
#include "image_test_util.h"

using namespace Vorn;
using vmtest::fillDistinct;
using vmtest::memoryOf;
using vmtest::pixelValue;
using vmtest::rect;

namespace {

template <class P>
class ImageStorageTest : public ::testing::Test {};
TYPED_TEST_SUITE(ImageStorageTest, vmtest::RepresentativePixelTypes);

struct ConstructCase {
    IntRect window;      // for the rectangle constructor
    std::size_t stride;  // expected
    std::size_t count;   // expected
};

TYPED_TEST(ImageStorageTest, ConstructorsFitTheBuffer)
{
    using P = TypeParam;
    const ConstructCase cases[] = {
        {rect(0, 4, 0, 3), 4, 12}, {rect(-2, 3, 5, 7), 5, 10}, {rect(0, 0, 0, 5), 0, 0},
        {rect(0, 5, 0, 0), 5, 0},  {rect(0, -3, 0, 4), 0, 0},  // crossed, stored unchanged
        {rect(5, 2, 9, 1), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.window));
        Image<P> byRect(c.window);
        EXPECT_EQ(byRect.window_, c.window);
        EXPECT_EQ(byRect.stride(), c.stride);
        EXPECT_EQ(byRect.pixelCount(), c.count);
        EXPECT_EQ(byRect.data() == nullptr, c.count == 0);
        EXPECT_TRUE(byRect.error_.empty());
        EXPECT_EQ(byRect.pixelType(), typeid(P));

        if (c.window.x.lo == 0 && c.window.y.lo == 0) {
            Image<P> bySize(c.window.x.hi, c.window.y.hi);
            EXPECT_EQ(bySize.window_, c.window);
            EXPECT_EQ(bySize.stride(), c.stride);
            EXPECT_EQ(bySize.pixelCount(), c.count);
        }
    }
    Image<P> empty;
    EXPECT_EQ(empty.window_, rect(0, 0, 0, 0));
    EXPECT_EQ(empty.stride(), 0u);
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_TRUE(empty.isContiguous());
}

TYPED_TEST(ImageStorageTest, NewPixelsAreZero)
{
    // Scalars are zero by definition; the channel types are zeroed too, by value-initialisation.
    using P = TypeParam;
    Image<P> img(rect(-2, 3, 5, 7));
    for (const P& p : img)
        EXPECT_EQ(p, P{});
}

TYPED_TEST(ImageStorageTest, AddressingTopRowFirst)
{
    using P = TypeParam;
    Image<P> img(4, 3);
    P* first = img.pixels();
    EXPECT_EQ(img.data(), static_cast<void*>(first));
    EXPECT_EQ(&img.pixel(0, 2), first + 0);
    EXPECT_EQ(&img.pixel(3, 2), first + 3);
    EXPECT_EQ(&img.pixel(0, 1), first + 4);
    EXPECT_EQ(&img.pixel(3, 0), first + 11);

    Image<P> offset(rect(-2, 3, 5, 7));
    EXPECT_EQ(&offset.pixel(-2, 6), offset.pixels() + 0);
    EXPECT_EQ(&offset.pixel(2, 5), offset.pixels() + 9);
    EXPECT_EQ(offset.width(), 5);
    EXPECT_EQ(offset.height(), 2);
}

TYPED_TEST(ImageStorageTest, FitBufferKeepsMemoryPlaces)
{
    using P = TypeParam;
    const P a = pixelValue<P>(1), b = pixelValue<P>(2), c = pixelValue<P>(3), d = pixelValue<P>(4);
    Image<P> img(2, 2);
    img.pixel(0, 1) = a;
    img.pixel(1, 1) = b;
    img.pixel(0, 0) = c;
    img.pixel(1, 0) = d;

    // Wider: rows re-wrap, two new pixels at the end.
    img.window_ = rect(0, 3, 0, 2);
    img.fitBuffer();
    ASSERT_EQ(img.pixelCount(), 6u);
    EXPECT_EQ(img.stride(), 3u);
    EXPECT_EQ(img.pixel(0, 1), a);
    EXPECT_EQ(img.pixel(1, 1), b);
    EXPECT_EQ(img.pixel(2, 1), c);
    EXPECT_EQ(img.pixel(0, 0), d);
    EXPECT_EQ(img.pixel(1, 0), P{});

    // Lower: the top memory rows stay and become the new top window rows.
    Image<P> tall(2, 3);
    fillDistinct(tall);
    const auto before = memoryOf(tall);
    const P oldRow2 = tall.pixel(0, 2), oldRow1 = tall.pixel(1, 1);
    tall.window_ = rect(0, 2, 0, 2);
    tall.fitBuffer();
    EXPECT_EQ(memoryOf(tall), std::vector<P>(before.begin(), before.begin() + 4));
    EXPECT_EQ(tall.pixel(0, 1), oldRow2);
    EXPECT_EQ(tall.pixel(1, 0), oldRow1);
}

TYPED_TEST(ImageStorageTest, CloneIsAnIndependentCopy)
{
    using P = TypeParam;
    Image<P> src(rect(3, 6, -1, 1));
    fillDistinct(src);
    src.error_ = "earlier failure";
    std::unique_ptr<ImageA> copy(src.clone());
    auto* typed = imageCast<P>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->error_, "earlier failure");
    EXPECT_EQ(typed->window_, src.window_);
    EXPECT_EQ(typed->stride(), src.stride());
    EXPECT_EQ(memoryOf(*typed), memoryOf(src));
    EXPECT_EQ(copy->pixelType(), src.pixelType());

    typed->pixel(3, 0) = pixelValue<P>(50);
    EXPECT_NE(src.pixel(3, 0), pixelValue<P>(50));

    Image<P> constructed(src);
    EXPECT_EQ(memoryOf(constructed), memoryOf(src));
    EXPECT_EQ(constructed.error_, src.error_);
}

TYPED_TEST(ImageStorageTest, FreeBufferKeepsWindowAndStaysSafe)
{
    using P = TypeParam;
    Image<P> img(rect(0, 4, 0, 3));
    fillDistinct(img);
    img.freeBuffer();
    EXPECT_EQ(img.data(), nullptr);
    EXPECT_EQ(img.width(), 4);
    EXPECT_EQ(img.height(), 3);
    EXPECT_EQ(img.stride(), 4u);

    std::unique_ptr<ImageA> copy(img.clone());
    EXPECT_EQ(copy->window_, img.window_);
    EXPECT_EQ(copy->data(), nullptr);
    img.freeBuffer();  // second release does nothing
    EXPECT_EQ(img.data(), nullptr);

    // Operations that read pixels must not reach into the released buffer.
    std::unique_ptr<ImageA> sub(img.subImage(rect(1, 3, 1, 2)));
    EXPECT_EQ(imageCast<P>(sub.get())->pixelCount(), 2u);
    img.crop(1, 3, 0, 2);
    EXPECT_EQ(img.window_, rect(1, 3, 0, 2));
    EXPECT_EQ(img.pixelCount(), 4u);
    for (const P& p : img)
        EXPECT_EQ(p, P{});

    // A window operation refits the buffer.
    Image<P> again(2, 2);
    again.freeBuffer();
    again.setWindow(again.window_);
    EXPECT_EQ(again.pixelCount(), 4u);
}

TYPED_TEST(ImageStorageTest, MoveLeavesAnEmptySource)
{
    using P = TypeParam;
    Image<P> src(3, 2);
    fillDistinct(src);
    const auto before = memoryOf(src);
    Image<P> moved(std::move(src));
    EXPECT_EQ(memoryOf(moved), before);
    EXPECT_EQ(moved.window_, rect(0, 3, 0, 2));
    // The moved-from state is what is checked here.
    EXPECT_EQ(src.window_, rect(0, 0, 0, 0));  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(src.pixelCount(), 0u);
    EXPECT_EQ(src.stride(), 0u);

    Image<P> assigned;
    assigned = moved;
    EXPECT_EQ(memoryOf(assigned), before);
    EXPECT_EQ(assigned.stride(), 3u);
    assigned = std::move(moved);
    EXPECT_EQ(moved.window_, rect(0, 0, 0, 0));  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.pixelCount(), 0u);
}

// An image whose pixels the caller overwrites has the window, stride and pixel count of the
// ordinary one; written whole, it addresses like one.
TYPED_TEST(ImageStorageTest, UninitialisedPixelsKeepTheInvariants)
{
    using P = TypeParam;
    const ConstructCase cases[] = {
        {rect(0, 4, 0, 3), 4, 12},    {rect(0, 1, 0, 7), 1, 7}, {rect(-2, 3, 5, 7), 5, 10},
        {rect(0, 33, 0, 5), 33, 165}, {rect(0, 0, 0, 5), 0, 0}, {rect(0, 5, 0, 0), 5, 0},
        {rect(0, -3, 0, 4), 0, 0},    {rect(5, 2, 9, 1), 0, 0},
    };
    Image<P> refitted(2, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.window));
        Image<P> byRect(c.window, uninitialisedPixels);
        refitted.fitForOverwrite(c.window);  // grows and shrinks through the table
        for (Image<P>* img : {&byRect, &refitted}) {
            EXPECT_EQ(img->window_, c.window);
            EXPECT_EQ(img->stride(), c.stride);
            EXPECT_EQ(img->pixelCount(), c.count);
            EXPECT_EQ(img->data() == nullptr, c.count == 0);
            EXPECT_EQ(img->pixelType(), typeid(P));
            fillDistinct(*img);
            if (c.count > 0) {
                EXPECT_EQ(img->pixel(c.window.x.lo, c.window.y.hi - 1), pixelValue<P>(0));
                EXPECT_EQ(img->pixel(c.window.x.hi - 1, c.window.y.lo),
                          pixelValue<P>(int(c.count) - 1));
            }
        }
        if (c.window.x.lo == 0 && c.window.y.lo == 0) {
            Image<P> bySize(c.window.x.hi, c.window.y.hi, uninitialisedPixels);
            EXPECT_EQ(bySize.window_, c.window);
            EXPECT_EQ(bySize.stride(), c.stride);
            EXPECT_EQ(bySize.pixelCount(), c.count);
        }
    }
}

// An overwrite within the storage it already has writes nothing first: what the storage held
// is still there, not zeroed, so a decoder pays once per pixel.
TYPED_TEST(ImageStorageTest, OverwriteWithinTheStorageWritesNothingFirst)
{
    using P = TypeParam;
    Image<P> img(rect(0, 6, 0, 5), uninitialisedPixels);
    fillDistinct(img);
    const P* storage = img.pixels();
    img.fitForOverwrite(rect(0, 2, 0, 1));
    img.fitForOverwrite(rect(0, 6, 0, 5));
    ASSERT_EQ(img.pixels(), storage);
    for (std::size_t i = 0; i < img.pixelCount(); ++i)
        ASSERT_EQ(img.pixels()[i], pixelValue<P>(int(i))) << i;
}

// Storage that held pixels before (dropped by a shrink, or left unwritten for an overwrite) must
// not show through when an ordinary operation grows the image again: its new pixels are zero.
TYPED_TEST(ImageStorageTest, GrowingAfterAShrinkGivesZeroPixels)
{
    using P = TypeParam;
    Image<P> img(5, 4);
    fillDistinct(img);
    img.resize(2, 1);
    img.resize(5, 4);  // within the storage kept by the shrink
    EXPECT_EQ(img.pixels()[0], pixelValue<P>(0));
    EXPECT_EQ(img.pixels()[1], pixelValue<P>(1));
    for (std::size_t i = 2; i < img.pixelCount(); ++i)
        ASSERT_EQ(img.pixels()[i], P{}) << i;

    Image<P> overwritten(rect(0, 3, 0, 3), uninitialisedPixels);
    fillDistinct(overwritten);
    overwritten.fitForOverwrite(rect(0, 1, 0, 1));
    overwritten.pixels()[0] = pixelValue<P>(5);
    overwritten.setWindow(rect(0, 40, 0, 30));  // beyond the storage: a fresh block
    EXPECT_EQ(overwritten.pixels()[0], pixelValue<P>(5));
    for (std::size_t i = 1; i < overwritten.pixelCount(); ++i)
        ASSERT_EQ(overwritten.pixels()[i], P{}) << i;

    // Copies carry exactly the pixels, however they were made.
    const Image<P> copy(overwritten);
    EXPECT_EQ(memoryOf(copy), memoryOf(overwritten));
    Image<P> assigned(1, 1);
    assigned = overwritten;
    EXPECT_EQ(memoryOf(assigned), memoryOf(overwritten));
}

TEST(ImageSizeLimitTest, SizesAreCheckedIn64Bits)
{
    EXPECT_TRUE(imageSizeFits(INT_MAX, 1));
    EXPECT_TRUE(imageSizeFits(46340, 46340));
    EXPECT_FALSE(imageSizeFits(65536, 32768));  // 2^31 pixels
    EXPECT_FALSE(imageSizeFits(4294967296LL, 0));
    EXPECT_TRUE(imageSizeFits(-5, 100));

    // 32-bit arithmetic would wrap 65536 * 65536 to 0 and give an empty buffer behind a huge
    // window; the image refuses instead.
    EXPECT_THROW(Image<unsigned char>(65536, 65536), std::length_error);
    EXPECT_THROW(Image<float>(rect(0, 65536, 0, 32768)), std::length_error);
}

TEST(ImageSizeLimitTest, RefusedWindowLeavesTheImageUsable)
{
    Image<unsigned short> img(3, 2);
    fillDistinct(img);
    const auto before = memoryOf(img);

    // Width INT_MAX - INT_MIN does not even fit in an int.
    EXPECT_THROW(img.setWindow(INT_MIN, INT_MAX, 0, 0), std::length_error);
    EXPECT_THROW(img.resize(100000, 100000), std::length_error);
    EXPECT_THROW(img.setSize(ImageSize{65536, 65536}), std::length_error);
    EXPECT_THROW(img.setWindowFilled(rect(0, 65536, 0, 65536), 7), std::length_error);
    EXPECT_THROW(img.fitForOverwrite(rect(0, 65536, 0, 65536)), std::length_error);
    EXPECT_THROW(Image<float>(65536, 65536, uninitialisedPixels), std::length_error);
    EXPECT_EQ(img.window_, rect(0, 3, 0, 2));
    EXPECT_EQ(memoryOf(img), before);

    // fitBuffer works on a window already stored: it empties the image rather than leave a
    // window without pixels behind it.
    img.window_ = rect(0, 100000, 0, 100000);
    EXPECT_THROW(img.fitBuffer(), std::length_error);
    EXPECT_EQ(img.window_, rect(0, 0, 0, 0));
    EXPECT_EQ(img.pixelCount(), 0u);
}

// setWindowFilled lays out any window, negative and empty ones included, with every pixel the
// value, whether the buffer grows, shrinks or keeps its size.
// The pixels of a large image are one large block, counted as such while the image holds it;
// a smaller image's come from the C heap.
TEST(ImageStorageTest, LargeImagesHoldLargeBlocks)
{
    struct Case {
        int width, height;  // of an image of floats
    };
    const int largeRows = int(kLargeAllocation / sizeof(float) / 1024);
    const Case cases[] = {{1024, largeRows}, {1024, largeRows - 1}, {4096, 2 * largeRows}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const std::size_t bytes = std::size_t(c.width) * std::size_t(c.height) * sizeof(float);
        const std::size_t expected = bytes >= kLargeAllocation ? largeBlockSize(bytes) : 0;
        const std::size_t before = largeBytesInUse();
        {
            Image<float> overwritten(c.width, c.height, uninitialisedPixels);
            EXPECT_EQ(largeBytesInUse() - before, expected);
            Image<float> zeroed(c.width, c.height);
            EXPECT_EQ(largeBytesInUse() - before, 2 * expected);
        }
        EXPECT_EQ(largeBytesInUse(), before);
    }
}

TEST(ImageStorageTest, SetWindowFilledSetsEveryPixel)
{
    Image<RGB<unsigned short>> img(4, 3);
    fillDistinct(img);
    const RGB<unsigned short> value(1, 2, 3);
    for (const IntRect& r : {rect(-2, 5, -1, 2), rect(0, 2, 0, 1), rect(10, 30, 5, 25),
                             rect(0, 0, 0, 0), rect(3, 7, -4, -1)}) {
        img.setWindowFilled(r, value);
        EXPECT_EQ(img.window_, r);
        EXPECT_EQ(img.stride(), std::size_t(r.width()));
        ASSERT_EQ(img.pixelCount(), std::size_t(r.width()) * std::size_t(r.height()));
        for (const RGB<unsigned short>& p : img)
            ASSERT_TRUE(p[0] == 1 && p[1] == 2 && p[2] == 3);
    }
}

}  // namespace
