// Contrast stretch: the cut at 99.8 percent, the common gain and its report, the table, masks
// matched by window coordinates, images that do not count, and the refusals.
#include <gtest/gtest.h>
#include <omp.h>

#include <random>
#include <sstream>
#include <string>

#include "app/Contrast.h"
#include "filter_reference.h"
#include "filter_test_util.h"

namespace {

using Vorn::Image;
using Vorn::makeRect;
using Pixel = Vorn::RGB<unsigned short>;
using Mask = Image<unsigned char>;

const ChannelLevels kLow{0, 0, 0};
const ChannelLevels kHigh{1000, 1000, 1000};

Image<Pixel> filled(const Vorn::IntRect& window, Pixel value)
{
    Image<Pixel> img(window);
    for (Pixel& p : img)
        p = value;
    return img;
}

Mask maskOf(const Vorn::IntRect& window, unsigned char value)
{
    Mask m(window);
    for (unsigned char& v : m)
        v = value;
    return m;
}

// Runs the stretch and returns what it printed.
std::string stretch(const std::vector<Image<Pixel>*>& images, const std::vector<Mask>& masks,
                    bool expectedResult = true, ChannelLevels low = kLow,
                    ChannelLevels high = kHigh)
{
    testing::internal::CaptureStdout();
    const bool ok = stretchContrast(images, masks, low, high);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ok, expectedResult);
    return out;
}

TEST(StretchContrast, TenLevelsOfAHundredPixels)
{
    Image<Pixel> img(makeRect(0, 40, 0, 25));
    for (std::size_t i = 0; i < img.pixelCount(); ++i) {
        const unsigned short v = (unsigned short)(i / 100);
        img.pixels()[i] = Pixel(v, v, v);
    }
    EXPECT_EQ(stretch({&img}, {}), "contrast sfs: 7281.67 7281.67 7281.67\n");
    EXPECT_EQ(img.pixels()[999], Pixel(65535, 65535, 65535));
    EXPECT_EQ(img.pixels()[500], Pixel(36408, 36408, 36408));  // 5 * 65535 / 9, rounded
    EXPECT_EQ(img.pixels()[0], Pixel(0, 0, 0));
}

TEST(StretchContrast, CommonGainFromTheLargestCut)
{
    // Cuts (13107, 1000, 200): the factors are all 5; every channel's table is j -> 5j up to
    // 13107 and 65535 above. The second image has no mask, so it does not count.
    Image<Pixel> counted = filled(makeRect(0, 10, 0, 10), Pixel(13107, 1000, 200));
    Image<Pixel> ramp(makeRect(0, 300, 0, 1));
    const unsigned short values[] = {0, 1, 2, 999, 13106, 13107, 13108, 40000, 65535};
    for (int x = 0; x < 300; ++x) {
        const unsigned short v = values[x % 9];
        ramp.pixel(x, 0) = Pixel(v, v, v);
    }
    EXPECT_EQ(stretch({&counted, &ramp}, {maskOf(counted.window_, 255)}), "contrast sfs: 5 5 5\n");
    EXPECT_EQ(counted.pixel(0, 0), Pixel(65535, 5000, 1000));
    for (int x = 0; x < 9; ++x) {
        const unsigned v = values[x];
        const unsigned short want = v <= 13107 ? (unsigned short)(5 * v) : 65535;
        EXPECT_EQ(ramp.pixel(x, 0), Pixel(want, want, want)) << v;
    }
}

TEST(StretchContrast, AllBlackGivesTheIdentity)
{
    Image<Pixel> black = filled(makeRect(0, 8, 0, 8), Pixel(0, 0, 0));
    Image<Pixel> other = ref::randomImage(makeRect(0, 20, 0, 20), 3);
    const Image<Pixel> before = other;
    EXPECT_EQ(stretch({&black, &other}, {maskOf(black.window_, 1)}), "contrast sfs: 1 1 1\n");
    EXPECT_TRUE(vmtest::sameImage(other, before));
}

TEST(StretchContrast, UniformImageMapsToFullScale)
{
    Image<Pixel> img = filled(makeRect(-5, 5, 0, 7), Pixel(321, 321, 321));
    EXPECT_EQ(stretch({&img}, {}), "contrast sfs: 204.159 204.159 204.159\n");
    for (const Pixel& p : img)
        ASSERT_EQ(p, Pixel(65535, 65535, 65535));
}

TEST(StretchContrast, RefusalsChangeAndPrintNothing)
{
    const Image<Pixel> original = ref::randomImage(makeRect(0, 12, 0, 9), 5);
    struct Case {
        const char* name;
        std::vector<Mask> masks;
        ChannelLevels high;
    };
    const Case cases[] = {
        {"mask with no pixel set", {maskOf(original.window_, 0)}, kHigh},
        {"mask beside the image", {maskOf(makeRect(12, 20, 0, 9), 255)}, kHigh},
        {"mask without pixels", {Mask()}, kHigh},
        {"equal levels", {}, ChannelLevels{1000, 0, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image<Pixel> img = original;
        EXPECT_EQ(stretch({&img}, c.masks, false, kLow, c.high), "");
        EXPECT_TRUE(vmtest::sameImage(img, original));
    }
    EXPECT_EQ(stretch({}, {}, false), "");
}

TEST(StretchContrast, MasksMatchByWindowCoordinates)
{
    // The mask lies partly outside the image and starts elsewhere: only the pixels of the
    // intersection where the mask is set count, found by coordinates, not memory position.
    Image<Pixel> img = ref::randomImage(makeRect(0, 30, 0, 20), 8);
    Mask mask(makeRect(10, 45, -5, 12));
    for (int y = -5; y < 12; ++y)
        for (int x = 10; x < 45; ++x)
            mask.pixel(x, y) = (x + y) % 3 == 0 ? 0 : 200;
    std::vector<Image<Pixel>*> refImages{&img};
    const ref::Stretch expected = ref::stretch(refImages, {mask}, kLow, kHigh);
    ASSERT_FALSE(expected.table.empty());
    const Image<Pixel> before = img;
    stretch({&img}, {mask});
    for (std::size_t i = 0; i < img.pixelCount(); ++i) {
        const Pixel& p = before.pixels()[i];
        ASSERT_EQ(img.pixels()[i], Pixel(expected.table[p[0]], expected.table[65536 + p[1]],
                                         expected.table[2 * 65536 + p[2]]))
            << i;
    }
}

// Several images with and without masks, other levels, one and several threads.
TEST(StretchContrast, MatchesTheDefinition)
{
    struct Case {
        int images;
        int masks;  // -1: no masks
        ChannelLevels low, high;
        int maxValue;
    };
    const Case cases[] = {
        {1, -1, kLow, kHigh, 65535},
        {3, -1, kLow, kHigh, 4000},
        {3, 2, kLow, kHigh, 65535},
        {2, 2, {100, 200, 0}, {900, 5000, 65535}, 30000},
        {2, 1, {500, 500, 500}, {100, 100, 100}, 1000},  // high below low: inverted gain
    };
    unsigned seed = 70;
    for (const Case& c : cases)
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::to_string(c.images) + " images, " + std::to_string(c.masks) +
                         " masks, " + std::to_string(threads) + " threads");
            std::vector<Image<Pixel>> imgs, before;
            std::vector<Mask> masks;
            for (int k = 0; k < c.images; ++k)
                imgs.push_back(
                    ref::randomImage(makeRect(k, 23 + 3 * k, -k, 17 + k), ++seed, c.maxValue));
            for (int k = 0; k < c.masks; ++k) {
                Mask m(makeRect(k - 2, 20 + k, 0, 15));
                std::mt19937 rng(seed + 1000);
                for (unsigned char& x : m)
                    x = rng() % 3 == 0 ? 0 : (unsigned char)(1 + rng() % 255);
                masks.push_back(m);
            }
            before = imgs;
            std::vector<Image<Pixel>*> ptrs;
            for (Image<Pixel>& img : imgs)
                ptrs.push_back(&img);
            const ref::Stretch expected = ref::stretch(ptrs, masks, c.low, c.high);
            ASSERT_FALSE(expected.table.empty());
            const int team = omp_get_max_threads();
            omp_set_num_threads(threads);
            const std::string printed = stretch(ptrs, masks, true, c.low, c.high);
            omp_set_num_threads(team);
            std::ostringstream line;
            line << "contrast sfs: " << expected.factor[0] << ' ' << expected.factor[1] << ' '
                 << expected.factor[2] << '\n';
            EXPECT_EQ(printed, line.str());
            for (int k = 0; k < c.images; ++k)
                for (std::size_t i = 0; i < imgs[k].pixelCount(); ++i) {
                    const Pixel& p = before[k].pixels()[i];
                    ASSERT_EQ(imgs[k].pixels()[i],
                              Pixel(expected.table[p[0]], expected.table[65536 + p[1]],
                                    expected.table[2 * 65536 + p[2]]))
                        << "image " << k << " pixel " << i;
                }
        }
}

}  // namespace
