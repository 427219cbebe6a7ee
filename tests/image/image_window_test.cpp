// resize, setSize, setWindow and createSameType: windows change, pixels keep memory places.
#include <gtest/gtest.h>

#include <memory>

#include "image/HeightMap.h"
#include "image/Image.h"
#include "image_test_util.h"

using namespace Vorn;
using vmtest::fillDistinct;
using vmtest::memoryOf;
using vmtest::pixelValue;
using vmtest::rect;

namespace {

// Empty typed fixture, so each test below runs once for every pixel type in
// vmtest::RepresentativePixelTypes.
template <class P>
class ImageWindowTest : public ::testing::Test {};
TYPED_TEST_SUITE(ImageWindowTest, vmtest::RepresentativePixelTypes);

// Picks which of the four window-changing calls apply() makes for a table row.
enum class Op { Resize, SetSize, SetWindowInts, SetWindowRect };

// One table row: the call to make on a filled 10x10 image, and the window, stride and pixel count
// it must leave.
struct WindowCase {
    const char* name;
    Op op;
    long long a, b, c, d;  // resize: w, h; setSize: width, height fields; setWindow: x0, x1, y0, y1
    IntRect window;        // expected
    // count is also how many leading memory entries must survive the call unchanged.
    std::size_t stride, count;
};

// Traced rows: "resize smaller" 4x3 gives stride 4 and 4*3 = 12 pixels. "setSize low 32 bits"
// keeps only the low words 7 and 3, so 7*3 = 21. A crossed or negative-width window has stride 0.
// A window with columns but no rows keeps stride equal to its width, 5, and holds 0 pixels.
const WindowCase kWindowCases[] = {
    {"resize smaller", Op::Resize, 4, 3, 0, 0, rect(0, 4, 0, 3), 4, 12},
    {"resize no columns", Op::Resize, 0, 5, 0, 0, rect(0, 0, 0, 5), 0, 0},
    {"resize no rows", Op::Resize, 5, 0, 0, 0, rect(0, 5, 0, 0), 5, 0},
    {"resize negative width", Op::Resize, -3, 4, 0, 0, rect(0, -3, 0, 4), 0, 0},
    {"setSize low 32 bits", Op::SetSize, (1LL << 32) + 7, 5 * (1LL << 32) + 3, 0, 0,
     rect(0, 7, 0, 3), 7, 21},
    {"setSize width 2^32", Op::SetSize, 1LL << 32, 5, 0, 0, rect(0, 0, 0, 5), 0, 0},
    {"setSize negative low word", Op::SetSize, 0xFFFFFFFFLL, 5, 0, 0, rect(0, -1, 0, 5), 0, 0},
    {"setWindow crossed", Op::SetWindowInts, 5, 2, 0, 4, rect(5, 2, 0, 4), 0, 0},
    {"setWindow no rows", Op::SetWindowInts, 0, 5, 3, 3, rect(0, 5, 3, 3), 5, 0},
    {"setWindow negative", Op::SetWindowInts, -10, -5, -8, -2, rect(-10, -5, -8, -2), 5, 30},
    {"setWindow rect", Op::SetWindowRect, -10, -5, -8, -2, rect(-10, -5, -8, -2), 5, 30},
};

// All operations except setSize get their arguments narrowed to int here; setSize gets the full
// 64-bit values, so its rows exercise what setSize itself does with the high words.
void apply(ImageA& img, const WindowCase& c)
{
    switch (c.op) {
        case Op::Resize:
            img.resize(int(c.a), int(c.b));
            break;
        case Op::SetSize:
            img.setSize(ImageSize{c.a, c.b});
            break;
        case Op::SetWindowInts:
            img.setWindow(int(c.a), int(c.b), int(c.c), int(c.d));
            break;
        case Op::SetWindowRect:
            img.setWindow(rect(int(c.a), int(c.b), int(c.c), int(c.d)));
            break;
    }
}

TYPED_TEST(ImageWindowTest, WindowAndBufferTable)
{
    using P = TypeParam;
    // Each row starts from a fresh 10x10 image, so no row depends on the one before it.
    for (const auto& c : kWindowCases) {
        SCOPED_TRACE(c.name);
        Image<P> img(10, 10);
        fillDistinct(img);
        // The memory order before the call is what the kept pixels are compared against.
        const auto before = memoryOf(img);
        apply(static_cast<ImageA&>(img), c);  // through the base: reaches Image<P>'s version
        EXPECT_EQ(img.window_, c.window);
        EXPECT_EQ(img.stride(), c.stride);
        // ASSERT rather than EXPECT, because the next check slices before by count, and a count
        // above 100 would run past its end.
        ASSERT_EQ(img.pixelCount(), c.count);
        // Kept pixels are the first ones of the old memory order.
        EXPECT_EQ(memoryOf(img), std::vector<P>(before.begin(), before.begin() + c.count));
        // None of these calls reports an error, not even for crossed or negative bounds.
        EXPECT_TRUE(img.error_.empty());
    }
}

TYPED_TEST(ImageWindowTest, SameSizeElsewhereMovesThePicture)
{
    using P = TypeParam;
    Image<P> img(10, 10);
    fillDistinct(img);
    std::vector<P> row9;
    for (int x = 0; x < 10; ++x)
        row9.push_back(img.pixel(x, 9));
    const P* storage = img.pixels();
    // The y range 0..10 becomes 5..15, which is the same size, so the storage stays and each row
    // keeps its memory place. Only the coordinates rise by 5, so the row read at y 9 before is
    // read at y 14 after.
    img.setWindow(0, 10, 5, 15);
    EXPECT_EQ(img.pixelCount(), 100u);
    EXPECT_EQ(img.pixels(), storage);  // nothing reallocated
    for (int x = 0; x < 10; ++x)
        EXPECT_EQ(img.pixel(x, 14), row9[x]);
}

TYPED_TEST(ImageWindowTest, GrowingAtTheBottomKeepsCoordinates)
{
    using P = TypeParam;
    Image<P> img(10, 10);
    fillDistinct(img);
    // The copy is taken before growing, so the old pixels can be compared by coordinate
    // afterwards.
    const Image<P> before(img);
    // Extends y from 0 down to -5. That adds 5 rows of 10 (150 pixels in all): existing
    // coordinates keep their pixels and the new rows are value-initialised.
    img.setWindow(rect(0, 10, -5, 10));
    ASSERT_EQ(img.pixelCount(), 150u);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(img.pixel(x, y), before.pixel(x, y));
    for (int y = -5; y < 0; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(img.pixel(x, y), P{});
}

TYPED_TEST(ImageWindowTest, SameWindowChangesNothing)
{
    using P = TypeParam;
    Image<P> img(rect(2, 7, -3, 1));
    fillDistinct(img);
    const auto before = memoryOf(img);
    const P* storage = img.pixels();
    // Both setWindow forms, with the bounds the image already has, must leave the storage pointer
    // and every pixel as they were.
    img.setWindow(2, 7, -3, 1);
    img.setWindow(img.window_);
    EXPECT_EQ(img.pixels(), storage);
    EXPECT_EQ(memoryOf(img), before);
}

TYPED_TEST(ImageWindowTest, ShrinkThenGrowGivesNewPixels)
{
    using P = TypeParam;
    Image<P> img(10, 10);
    fillDistinct(img);
    // Shrinking to 4x3 keeps only the first 12 memory entries.
    img.resize(4, 3);
    // Growing back does not bring back the 88 dropped pixels; they return as P{}, while indices
    // 0..11 still hold what fillDistinct wrote there.
    img.resize(10, 10);
    ASSERT_EQ(img.pixelCount(), 100u);
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(img.pixels()[i], pixelValue<P>(int(i)));
    for (std::size_t i = 12; i < 100; ++i)
        ASSERT_EQ(img.pixels()[i], P{}) << i;
}

struct CreateCase {
    int w, h;
    IntRect window;
    std::size_t stride, count;
};

TYPED_TEST(ImageWindowTest, CreateSameType)
{
    using P = TypeParam;
    const CreateCase cases[] = {
        {640, 480, rect(0, 640, 0, 480), 640, 307200},
        {0, 5, rect(0, 0, 0, 5), 0, 0},
        {5, -2, rect(0, 5, 0, -2), 5, 0},
    };
    // The receiver has its own window (-4..3, 2..9) and error text "old". Neither may carry into
    // the images it creates, and neither may be changed by creating them.
    Image<P> receiver(rect(-4, 3, 2, 9));
    receiver.error_ = "old";
    for (const auto& c : cases) {
        // Called through the const base so the virtual createSameType is reached; the caller owns
        // the result.
        std::unique_ptr<ImageA> made(static_cast<const ImageA&>(receiver).createSameType(c.w, c.h));
        // imageCast gives null unless the made image really holds pixels of type P.
        auto* typed = imageCast<P>(made.get());
        ASSERT_NE(typed, nullptr);
        EXPECT_EQ(typed->window_, c.window);
        EXPECT_EQ(typed->stride(), c.stride);
        EXPECT_EQ(typed->pixelCount(), c.count);
        EXPECT_TRUE(typed->error_.empty());
    }
    EXPECT_EQ(receiver.window_, rect(-4, 3, 2, 9));
    EXPECT_EQ(receiver.error_, "old");
}

TEST(ImageWindowHeightMapTest, CreateSameTypeGivesPlainFloatImage)
{
    HeightMap<float, float> hm;
    hm.resize(3, 2);
    fillDistinct<float>(hm);
    std::unique_ptr<ImageA> made(hm.createSameType(4, 4));
    EXPECT_EQ(made->pixelType(), typeid(float));
    // The result is a plain float image, not a HeightMap: only the pixel type carries over, and
    // all 4x4 pixels start at zero.
    EXPECT_EQ((dynamic_cast<HeightMap<float, float>*>(made.get())), nullptr);
    for (float v : *imageCast<float>(made.get()))
        EXPECT_EQ(v, 0.0f);
}

}  // namespace
