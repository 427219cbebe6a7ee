/*
 * Checks the rectangle helpers and the pixel-type machinery that images rely on. IntRect cases pin
 * down intersection (symmetric, with crossed bounds kept when the inputs are disjoint),
 * containment (an empty rectangle counts as contained anywhere), bound-by-bound equality, and
 * width and height that never go negative. Pixel-type cases fix the packed sample layout of every
 * type that forEachPixelType visits. They show that pixelType and imageCast go by the exact C++
 * type rather than the memory layout. They also check that dispatchPixelType maps each registered
 * typeid back to its single type and rejects any other.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <vector>

#include "image/HeightMap.h"
#include "image/PixelTypes.h"
#include "image_test_util.h"

using namespace Vorn;
using vmtest::rect;

namespace {

struct IntersectCase {
    IntRect a, b, expected;
};

TEST(IntRectTest, IntersectRects)
{
    // Each bound pair is (larger lo, smaller hi): 0..10 with 5..20 gives 5..10, and 0..10 with
    // -5..3 gives 0..3.
    const IntersectCase cases[] = {
        {rect(0, 10, 0, 10), rect(5, 20, -5, 3), rect(5, 10, 0, 3)},
        // Disjoint: crossed bounds are kept, not normalised.
        {rect(0, 4, 0, 4), rect(6, 8, 0, 4), rect(6, 4, 0, 4)},
        {rect(-5, 5, -5, 5), rect(-5, 5, -5, 5), rect(-5, 5, -5, 5)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(intersectRects(c.a, c.b), c.expected);
        EXPECT_EQ(intersectRects(c.b, c.a), c.expected);
    }
    // The crossed result 6..4 still reports width 0 rather than -2.
    EXPECT_EQ(intersectRects(rect(0, 4, 0, 4), rect(6, 8, 0, 4)).width(), 0);
}

struct ContainsCase {
    IntRect self, other;
    bool expected;
};

TEST(IntRectTest, Contains)
{
    // Any rectangle with an empty x or y range is contained, even far outside self; a non-empty
    // one must lie within self's bounds on both axes.
    const ContainsCase cases[] = {
        {rect(0, 10, 0, 10), rect(2, 5, 3, 10), true},
        {rect(0, 10, 0, 10), rect(2, 11, 3, 4), false},
        {rect(0, 10, 0, 10), rect(20, 20, 3, 4), true},  // empty x range
        {rect(0, 10, 0, 10), rect(7, 3, 50, 40), true},  // both ranges empty
        {rect(0, 0, 0, 0), rect(5, 5, 1, 1), true},
        {rect(0, 0, 0, 0), rect(0, 1, 0, 1), false},
        {rect(0, 10, 0, 10), rect(-1, 3, 2, 3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.self.contains(c.other), c.expected)
            << testing::PrintToString(c.self) << " contains " << testing::PrintToString(c.other);
}

TEST(IntRectTest, EqualityComparesAllBounds)
{
    // Two empty rectangles with different bounds are unequal, so equality compares the four
    // bounds, not emptiness.
    EXPECT_FALSE(rect(0, 0, 0, 0) == rect(1, 1, 0, 0));
    EXPECT_FALSE(rect(0, 1, 0, 1) == rect(0, 1, 0, 2));
    EXPECT_TRUE(rect(-3, 7, 2, -1) == rect(-3, 7, 2, -1));
}

TEST(IntRectTest, WidthAndHeightOfExtremeBoundsDoNotOverflow)
{
    // A crossed rectangle spanning the whole int range has no width, and no overflow occurs.
    EXPECT_EQ(rect(INT_MAX, INT_MIN, INT_MAX, INT_MIN).width(), 0);
    // The crossed x range 5..2 gives width 0, while y 0..4 still gives height 4.
    EXPECT_EQ(rect(5, 2, 0, 4).width(), 0);
    EXPECT_EQ(rect(5, 2, 0, 4).height(), 4);
}

TEST(PixelTypeTest, LayoutIsPackedSamples)
{
    // Compile-time checks run for every pixel type: no padding between samples, sample alignment,
    // and plain copyable memory.
    forEachPixelType([](auto tag) {
        using P = typename decltype(tag)::type;
        using Tr = PixelTraits<P>;
        static_assert(sizeof(P) == Tr::channels * sizeof(typename Tr::Sample));
        static_assert(alignof(P) == alignof(typename Tr::Sample));
        static_assert(std::is_trivially_copyable_v<P> && std::is_standard_layout_v<P>);
    });
    // Three 1-byte samples make 3 bytes; four 4-byte samples make 16.
    static_assert(sizeof(RGB<unsigned char>) == 3 && sizeof(RGBA<float>) == 16);

    std::vector<RGB<unsigned short>> v(10);
    for (int i = 0; i < 10; ++i)
        v[i] = RGB<unsigned short>(100 + i, 200 + i, 300 + i);
    unsigned short raw[30];
    // Copies the pixels out as raw samples to see their memory order: red, green, blue for pixel
    // 0, then pixel 1, and so on.
    std::memcpy(raw, v.data(), sizeof raw);
    EXPECT_EQ(raw[0], 100);  // red of pixel 0 first
    EXPECT_EQ(raw[1], 200);
    EXPECT_EQ(raw[2], 300);
    // Sample 29 is the blue of pixel 9: 300 + 9.
    EXPECT_EQ(raw[29], 309);
}

TEST(PixelTypeTest, IdentityIsTheTypeNotTheLayout)
{
    // RGB and SVector<3> have the same layout but are distinct types.
    EXPECT_NE(typeid(RGB<unsigned char>), typeid(SVector<3, unsigned char>));
    Image<RGB<unsigned char>> rgb(1, 1);
    EXPECT_EQ(rgb.pixelType(), typeid(RGB<unsigned char>));
    // imageCast refuses a layout-compatible type; only the exact pixel type matches.
    EXPECT_EQ((imageCast<SVector<3, unsigned char>>(&rgb)), nullptr);
    EXPECT_EQ(imageCast<RGB<unsigned char>>(&rgb), &rgb);

    HeightMap<float, float> hm;
    // A HeightMap<float, float> reports plain float as its pixel type, and imageCast<float>
    // returns the same object.
    EXPECT_EQ(hm.pixelType(), Image<float>().pixelType());
    EXPECT_EQ(imageCast<float>(static_cast<ImageA*>(&hm)), &hm);
}

TEST(PixelTypeTest, DispatchFindsEveryTypeExactlyOnce)
{
    std::set<std::string> names;
    forEachPixelType([&](auto tag) {
        using P = typename decltype(tag)::type;
        int calls = 0;
        bool exact = false;
        // dispatchPixelType returns true and calls the visitor with a tag; each registered type
        // must be reached exactly once, and with itself.
        EXPECT_TRUE(dispatchPixelType(typeid(P), [&](auto found) {
            ++calls;
            exact = std::is_same_v<typename decltype(found)::type, P>;
        }));
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(exact) << pixelTypeName<P>();
        names.insert(pixelTypeName<P>());
    });
    // 39 distinct names, one for each type visited.
    EXPECT_EQ(names.size(), 39u);
    // A typeid outside the set returns false.
    EXPECT_FALSE(dispatchPixelType(typeid(int), [](auto) {}));
    EXPECT_EQ(pixelTypeName<RGB<unsigned short>>(), "RGB<unsigned short>");
    // The naming puts a space inside "unsigned short" but none after the comma between template
    // arguments.
    EXPECT_EQ((pixelTypeName<SVector<2, float>>()), "SVector<2,float>");
}

TEST(PixelTypeTest, ValueConstructionGivesZeros)
{
    // Value-initialised pixels have every channel zero.
    EXPECT_EQ(RGBA<float>{}, RGBA<float>(0, 0, 0, 0));
    EXPECT_EQ((monoA<unsigned short>{}), (monoA<unsigned short>(0, 0)));
    const monoA<unsigned char> m(7, 9);
    // For monoA, the first constructor argument is grey and the second is alpha.
    EXPECT_EQ(m.grey(), 7);
    EXPECT_EQ(m.alpha(), 9);
}

}  // namespace
