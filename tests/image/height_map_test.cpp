// Height maps: copies move to the origin, named images are shared.
#include <gtest/gtest.h>

#include <memory>

#include "image/HeightMap.h"
#include "image_test_util.h"

using namespace Vorn;
using vmtest::fillDistinct;
using vmtest::memoryOf;
using vmtest::rect;

namespace {

using HM = HeightMap<float, float>;

// source has window x 5..8, y 2..4 (3 x 2, away from the origin), non-zero scales, an error text
// and one named image, "Texture", which it owns jointly with texture.
class HeightMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // texture is held as shared_ptr<ImageA>, so its use_count counts every holder, including
        // height maps that store it.
        texture = std::make_shared<Image<RGB<unsigned char>>>(2, 2);
        source.setWindow(5, 8, 2, 4);
        fillDistinct<float>(source);
        source.xScale = 0.5f;
        source.yScale = 0.25f;
        source.zScale = 1.0f;
        source.error_ = "source error";
        source.addNamedImage("Texture", texture);
    }
    std::shared_ptr<ImageA> texture;
    HM source;
};

TEST_F(HeightMapTest, DefaultIsEmpty)
{
    HM hm;
    EXPECT_EQ(hm.window_, rect(0, 0, 0, 0));
    EXPECT_EQ(hm.pixelCount(), 0u);
    EXPECT_EQ(hm.xScale, 0.0f);
    EXPECT_EQ(hm.yScale, 0.0f);
    EXPECT_EQ(hm.zScale, 0.0f);
    EXPECT_TRUE(hm.images.empty());
}

// Copying rebases the window to the origin, rect(5,8,2,4) becoming rect(0,3,0,2), and keeps the
// pixel order, so copy (0,0) is source (5,2). The named image is shared rather than duplicated, so
// its use count rises by exactly one.
TEST_F(HeightMapTest, CopyMovesToTheOrigin)
{
    const long before = texture.use_count();
    HM copy(source);
    EXPECT_EQ(copy.window_, rect(0, 3, 0, 2));
    EXPECT_EQ(copy.stride(), 3u);
    EXPECT_EQ(memoryOf<float>(copy), memoryOf<float>(source));
    EXPECT_EQ(copy.pixel(0, 0), source.pixel(5, 2));
    EXPECT_EQ(copy.pixel(2, 1), source.pixel(7, 3));
    EXPECT_EQ(copy.images.at("Texture"), texture);
    EXPECT_EQ(texture.use_count(), before + 1);
    EXPECT_EQ(copy.xScale, 0.5f);
    EXPECT_EQ(copy.yScale, 0.25f);
    EXPECT_EQ(copy.zScale, 1.0f);
    EXPECT_EQ(copy.error_, "source error");
    EXPECT_EQ(copy.pixelType(), typeid(float));
}

// The target's images are replaced ("Other" is gone), but its own error_ stays. Self-assignment
// leaves the window at 5..8 and does not rebase it to the origin.
TEST_F(HeightMapTest, AssignmentMovesToTheOriginAndKeepsTargetError)
{
    HM target;
    target.error_ = "target error";
    target.addNamedImage("Other", std::make_shared<Image<float>>(1, 1));
    target = source;
    EXPECT_EQ(target.window_, rect(0, 3, 0, 2));
    EXPECT_EQ(memoryOf<float>(target), memoryOf<float>(source));
    EXPECT_EQ(target.images.size(), 1u);
    EXPECT_EQ(target.images.at("Texture"), texture);
    EXPECT_EQ(target.xScale, 0.5f);
    EXPECT_EQ(target.error_, "target error");

    const auto before = memoryOf<float>(source);
    HM& self = source;
    source = self;
    EXPECT_EQ(source.window_, rect(5, 8, 2, 4));
    EXPECT_EQ(memoryOf<float>(source), before);
}

// Adding a name that already exists returns end() and keeps the first image; a new name returns an
// iterator to its entry, and "Depth" sorts before "Texture".
TEST_F(HeightMapTest, AddNamedImageKeepsTheFirst)
{
    auto second = std::make_shared<Image<float>>(1, 1);
    EXPECT_EQ(source.addNamedImage("Texture", second), source.images.end());
    EXPECT_EQ(source.images.size(), 1u);
    EXPECT_EQ(source.images.at("Texture"), texture);
    auto it = source.addNamedImage("Depth", second);
    ASSERT_NE(it, source.images.end());
    EXPECT_EQ(it->first, "Depth");
    EXPECT_EQ(source.images.begin()->first, "Depth");  // byte-wise name order
}

// The empty x range 4..4 copies as rect(0,0,0,5): the height of 5 rows is kept, with no pixels.
TEST_F(HeightMapTest, WindowWithoutColumnsCopiesWithoutPixels)
{
    HM flat;
    flat.setWindow(4, 4, 1, 6);
    HM copy(flat);
    EXPECT_EQ(copy.window_, rect(0, 0, 0, 5));
    EXPECT_EQ(copy.pixelCount(), 0u);
}

// After freeBuffer the window is still 3 x 2, and both copy and assignment come out with 6 pixels
// for that window.
TEST_F(HeightMapTest, ReleasedSourceCopiesToAConsistentImage)
{
    source.freeBuffer();
    HM copy(source);
    EXPECT_EQ(copy.window_, rect(0, 3, 0, 2));
    EXPECT_EQ(copy.pixelCount(), 6u);
    HM assigned;
    assigned = source;
    EXPECT_EQ(assigned.pixelCount(), 6u);
}

// Once texture is reset, only source and copy hold the image; emptying source leaves copy alive,
// and leaving the scope drops the last owner.
TEST_F(HeightMapTest, LastOwnerReleasesTheImage)
{
    std::weak_ptr<ImageA> watch = texture;
    texture.reset();
    {
        HM copy(source);
        source = HM();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

// A clone made through const ImageA& is not a height map, and unlike a copy it keeps the window at
// 5..8 and the error text.
TEST_F(HeightMapTest, CloneIsAPlainFloatImage)
{
    std::unique_ptr<ImageA> clone(static_cast<const ImageA&>(source).clone());
    EXPECT_EQ(dynamic_cast<HM*>(clone.get()), nullptr);
    EXPECT_EQ(clone->window_, rect(5, 8, 2, 4));
    EXPECT_EQ(clone->error_, "source error");
}

}  // namespace
