// clearImage writes the background value of the pixel type and nothing else.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/ClearImage.h"
#include "image/HeightMap.h"
#include "image_test_util.h"

using namespace Vorn;
using vmtest::fillDistinct;
using vmtest::rect;

namespace {

// Copies pixelCount() * sizeof(P) raw bytes; memcpy is skipped for an image without pixels, so its
// data() is never passed in.
template <class P>
std::vector<unsigned char> bytesOf(const Image<P>& img)
{
    std::vector<unsigned char> out(img.pixelCount() * sizeof(P));
    if (!out.empty())
        std::memcpy(out.data(), img.data(), out.size());
    return out;
}

// Distinct values with seed 3 are written first, so any byte that clearImage leaves alone shows up
// as non-zero; the window, error_ and a stride equal to the width must all survive the clear.
template <class P>
std::vector<unsigned char> clearedBytes(IntRect window)
{
    Image<P> img(window);
    fillDistinct(img, 3);
    img.error_ = "kept";
    clearImage(&img);
    EXPECT_EQ(img.window_, window);
    EXPECT_EQ(img.error_, "kept");
    EXPECT_EQ(img.stride(), std::size_t(window.width()));
    return bytesOf(img);
}

// Turns channel values into bytes in host order, so that multi-byte channels compare byte for byte
// with bytesOf.
template <class T>
std::vector<unsigned char> asBytes(std::vector<T> values)
{
    std::vector<unsigned char> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.data(), out.size());
    return out;
}

TEST(ClearImageTest, BackgroundBytesPerType)
{
    // Types with an alpha channel get zero colour and alpha 1 (a 2 x 2 RGBA<unsigned char> image
    // gives four groups of 0,0,0,1, 16 bytes); types without alpha become all zero.
    const IntRect w = rect(-3, -1, 7, 9);  // 2 x 2, away from the origin
    EXPECT_EQ(clearedBytes<RGBA<unsigned char>>(w),
              (std::vector<unsigned char>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(clearedBytes<monoA<unsigned short>>(w),
              asBytes(std::vector<unsigned short>{0, 1, 0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(clearedBytes<monoA<unsigned char>>(w),
              (std::vector<unsigned char>{0, 1, 0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(clearedBytes<RGBA<unsigned short>>(w),
              asBytes(std::vector<unsigned short>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(clearedBytes<RGB<unsigned char>>(w), std::vector<unsigned char>(12, 0));
    EXPECT_EQ(clearedBytes<RGB<unsigned short>>(w), std::vector<unsigned char>(24, 0));
    EXPECT_EQ(clearedBytes<unsigned char>(w), std::vector<unsigned char>(4, 0));
    EXPECT_EQ(clearedBytes<unsigned short>(w), std::vector<unsigned char>(8, 0));
    // Types beyond the thumbnail textures follow the same rule.
    EXPECT_EQ(clearedBytes<RGBA<float>>(w),
              asBytes(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));
    // SVector<4, unsigned char> has four channels like RGBA, yet all 16 bytes are expected to be
    // zero.
    EXPECT_EQ((clearedBytes<SVector<4, unsigned char>>(w)), std::vector<unsigned char>(16, 0));
}

TEST(ClearImageTest, NullAndEmptyImagesAreAccepted)
{
    // A null pointer is accepted, and an image whose x range 4..4 is empty keeps its window and
    // still has no pixels.
    clearImage(nullptr);
    Image<RGBA<unsigned char>> empty(rect(4, 4, 0, 3));
    clearImage(&empty);
    EXPECT_EQ(empty.pixelCount(), 0u);
    EXPECT_EQ(empty.window_, rect(4, 4, 0, 3));

    // A height map goes through the same call, and every height becomes 0.
    HeightMap<float, float> hm;
    hm.resize(2, 2);
    fillDistinct<float>(hm);
    clearImage(&hm);
    for (float v : hm)
        EXPECT_EQ(v, 0.0f);
}

}  // namespace
