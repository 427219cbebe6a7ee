// Unsharp mask: bit-identity with the literal definition for the program's (sigma, amount)
// pairs on every vector path, the result windows, the threshold boundary, black pixels,
// clamping and the degenerate sigmas.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "filter_reference.h"
#include "filter_test_util.h"
#include "image/GaussianBlur.h"

namespace {

using Vorn::Image;
using Vorn::makeRect;
using Pixel = Vorn::RGB<unsigned short>;

// Builds an image over the given window with every pixel set to value; it is used for flat grounds
// with one spot changed.
Image<Pixel> filled(const Vorn::IntRect& window, Pixel value)
{
    Image<Pixel> img(window);
    for (Pixel& p : img)
        p = value;
    return img;
}

// The expected channels show truncation: 1100 * 1.0125 = 1113.75 becomes 1113, and 1000 * 1.0125 =
// 1012.5 becomes 1012.
TEST(UnsharpMask, WorkedExampleOfThePerPixelStep)
{
    // Luminance 1000, blurred 990: detail 10, factor 1.0125.
    EXPECT_EQ(ref::sharpen(Pixel(900, 1000, 1100), 1000.0f, 10.0f, 1.0, 1.25),
              Pixel(911, 1012, 1113));
}

struct ProgramSetting {
    double sigma, amount;
};
// The (sigma, amount) pairs the program uses; each is run with threshold 1.0.
const ProgramSetting kProgramSettings[] = {{2.0, 1.25}, {2.5, 1.25}, {2.75, 1.5}, {3.0, 1.25}};

TEST(UnsharpMask, BitIdenticalForTheProgramsSettingsOnEveryPath)
{
    // The windows are at the origin, shifted into negative x, and one that is 1100 columns wide.
    const Vorn::IntRect windows[] = {makeRect(0, 61, 0, 47), makeRect(-13, 30, 7, 40),
                                     makeRect(0, 1100, 0, 24)};
    unsigned seed = 100;
    for (const Vorn::IntRect& w : windows)
        for (const ProgramSetting& s : kProgramSettings) {
            SCOPED_TRACE(vmtest::rectText(w) + " sigma " + std::to_string(s.sigma));
            // Each window and setting pair gets its own seed, so the source images differ.
            const Image<Pixel> src = ref::randomImage(w, ++seed);
            const Image<Pixel> expected = ref::unsharpMask(src, s.sigma, 1.0, s.amount);
            // The lambda runs once under each filter setup, and every setup must give the
            // reference result bit for bit.
            vmtest::forEachFilterSetup([&] {
                EXPECT_TRUE(
                    vmtest::sameImage(Vorn::unsharpMask(src, s.sigma, 1.0, s.amount), expected));
            });
        }
}

TEST(UnsharpMask, BitIdenticalOverBandsAndStrips)
{
    // Large enough to be split into bands of rows and strips of columns.
    const Image<Pixel> src = ref::randomImage(makeRect(5, 1105, -3, 297), 7);
    const Image<Pixel> expected = ref::unsharpMask(src, 2.5, 1.0, 1.25);
    vmtest::forEachFilterSetup(
        [&] { EXPECT_TRUE(vmtest::sameImage(Vorn::unsharpMask(src, 2.5, 1.0, 1.25), expected)); });
}

// In place: the inner window as unsharpMask's result, the border band untouched; over several
// bands the rows that neighbouring bands share must be read before either rewrites them.
TEST(UnsharpMaskInPlace, EqualsCopyingTheResultBack)
{
    struct Case {
        Vorn::IntRect window;
        double sigma, threshold, amount;
    };
    // The 16x16 case at sigma 3 has an empty result window (8..8 in ResultWindows), so in place
    // the image must stay exactly the source.
    const Case cases[] = {
        {makeRect(0, 61, 0, 47), 2.0, 1.0, 1.25},   {makeRect(-13, 30, 7, 40), 2.5, 1.0, 1.25},
        {makeRect(0, 45, 0, 45), 2.75, 1.0, 1.5},   {makeRect(3, 50, -8, 30), 3.0, 1.0, 1.25},
        {makeRect(0, 600, 0, 500), 2.5, 1.0, 1.25},  // several bands
        {makeRect(0, 20, 0, 20), 0.0, -1.0, 1.25},   // no blur: every pixel
        {makeRect(0, 16, 0, 16), 3.0, 1.0, 1.25},    // nothing inside the border
    };
    unsigned seed = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(vmtest::rectText(c.window) + " sigma " + std::to_string(c.sigma));
        const Image<Pixel> src = ref::randomImage(c.window, ++seed);
        // The expected image is the source with only the sharpened result's window copied in; the
        // border band keeps its source pixels.
        Image<Pixel> expected = src;
        const Image<Pixel> sharpened = ref::unsharpMask(src, c.sigma, c.threshold, c.amount);
        const Vorn::IntRect& w = sharpened.window_;
        for (int y = w.y.lo; y < w.y.hi; ++y)
            for (int x = w.x.lo; x < w.x.hi; ++x)
                expected.pixel(x, y) = sharpened.pixel(x, y);
        vmtest::forEachFilterSetup([&] {
            // Each setup works on a fresh copy, because the call overwrites img.
            Image<Pixel> img = src;
            Vorn::unsharpMaskInPlace(img, c.sigma, c.threshold, c.amount);
            EXPECT_TRUE(vmtest::sameImage(img, expected));
        });
    }
}

TEST(UnsharpMask, BitIdenticalForOtherThresholdsAndAmounts)
{
    struct Case {
        double sigma, threshold, amount;
        int maxValue;
    };
    // These settings go beyond the program's: threshold 0 and 100, a negative threshold, amounts
    // from -2 to 40, and sources limited to 4095 or 255 through maxValue.
    const Case cases[] = {{2.5, 0.0, 1.25, 65535}, {2.0, 100.0, 3.0, 65535},
                          {2.5, 0.1, 1.25, 65535}, {3.0, -1.0, 0.5, 4095},
                          {1.0, 1.0, 40.0, 65535}, {0.34, 0.25, 1.25, 255},
                          {2.75, 1.0, -2.0, 65535}};
    unsigned seed = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sigma) + " " + std::to_string(c.threshold) + " " +
                     std::to_string(c.amount));
        const Image<Pixel> src = ref::randomImage(makeRect(-2, 45, 0, 38), ++seed, c.maxValue);
        const Image<Pixel> expected = ref::unsharpMask(src, c.sigma, c.threshold, c.amount);
        vmtest::forEachFilterSetup([&] {
            EXPECT_TRUE(vmtest::sameImage(Vorn::unsharpMask(src, c.sigma, c.threshold, c.amount),
                                          expected));
        });
    }
}

TEST(UnsharpMask, ResultWindows)
{
    struct Case {
        Vorn::IntRect in;
        double sigma;
        Vorn::IntRect out;
    };
    // Traced borders: sigma 2.5 trims 7 from each side (0..40 to 7..33), 2.75 and 3.0 trim 8, and
    // 2.0 trims 5. A 3-wide input therefore gives the crossed x range 5..-2, which is kept as is.
    const Case cases[] = {
        {makeRect(0, 40, 0, 30), 2.5, makeRect(7, 33, 7, 23)},
        {makeRect(-20, 20, 10, 50), 2.75, makeRect(-12, 12, 18, 42)},
        {makeRect(0, 16, 0, 16), 3.0, makeRect(8, 8, 8, 8)},
        {makeRect(0, 3, 0, 20), 2.0, makeRect(5, -2, 5, 15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vmtest::rectText(c.in));
        Image<Pixel> src = ref::randomImage(c.in, 3);
        // The result starts with an empty error text, whatever the source's.
        src.error_ = "old";
        const Image<Pixel> out = Vorn::unsharpMask(src, c.sigma, 1.0, 1.25);
        EXPECT_EQ(vmtest::rectText(out.window_), vmtest::rectText(c.out));
        // For a crossed window the width is 0, so the pixel count is 0 too.
        EXPECT_EQ(out.pixelCount(), std::size_t(out.width()) * out.height());
        EXPECT_EQ(out.error_, "");
    }
}

TEST(UnsharpMask, DegenerateSigmasReturnTheSource)
{
    const Image<Pixel> src = ref::randomImage(makeRect(-3, 20, 4, 19), 9);
    // Sigma 0, a negative sigma, 0.3 and NaN all return the source unchanged, window included,
    // while 0.34 in the earlier table does filter.
    for (double sigma : {0.0, -2.0, 0.3, std::numeric_limits<double>::quiet_NaN()})
        for (double threshold : {1.0, -1.0}) {
            SCOPED_TRACE(std::to_string(sigma) + " " + std::to_string(threshold));
            EXPECT_TRUE(vmtest::sameImage(Vorn::unsharpMask(src, sigma, threshold, 1.25), src));
        }
}

// Detail exactly at the threshold keeps the pixel; the next smaller threshold scales it.
TEST(UnsharpMask, ThresholdBoundary)
{
    Image<Pixel> src = filled(makeRect(0, 21, 0, 21), Pixel(1000, 2000, 3000));
    src.pixel(10, 10) = Pixel(1400, 2500, 3100);
    const float lum = ref::luminance(src.pixel(10, 10));
    // A luminance image of the same window lets the test work out the detail at the spot the way
    // the reference does.
    Image<float> lumImage(src.window_);
    for (std::size_t j = 0; j < src.pixelCount(); ++j)
        lumImage.pixels()[j] = ref::luminance(src.pixels()[j]);
    const float d = lum - ref::blur(lumImage, 2.0, 3.0).pixel(10, 10);
    // The detail must be positive and above 1, so the scaled branch below can raise red above
    // 1400.
    ASSERT_GT(d, 1.0f);

    // Using |d| as the threshold puts the detail exactly on the boundary.
    const double at = std::fabs((double)d);
    EXPECT_EQ(Vorn::unsharpMask(src, 2.0, at, 1.25).pixel(10, 10), src.pixel(10, 10));
    // std::nextafter toward 0 gives the next smaller double, which puts the detail just above the
    // threshold, so the pixel is scaled as if the threshold were 0.
    const Pixel scaled = Vorn::unsharpMask(src, 2.0, std::nextafter(at, 0.0), 1.25).pixel(10, 10);
    EXPECT_GT(scaled[0], 1400);
    EXPECT_EQ(scaled, ref::sharpen(src.pixel(10, 10), lum, d, 0.0, 1.25));
}

TEST(UnsharpMask, BlackPixelsStayBlack)
{
    // A black pixel among bright ones has a large negative detail and luminance 0; a wholly
    // black image with a negative threshold has detail 0 over luminance 0.
    Image<Pixel> spot = filled(makeRect(0, 25, 0, 25), Pixel(30000, 30000, 30000));
    spot.pixel(12, 12) = Pixel(0, 0, 0);
    const Image<Pixel> black = filled(makeRect(0, 25, 0, 25), Pixel(0, 0, 0));
    vmtest::forEachFilterSetup([&] {
        EXPECT_EQ(Vorn::unsharpMask(spot, 2.5, 1.0, 1.25).pixel(12, 12), Pixel(0, 0, 0));
        // Even an amount of 1e300 leaves the black pixel at 0.
        EXPECT_EQ(Vorn::unsharpMask(spot, 2.5, 1.0, 1e300).pixel(12, 12), Pixel(0, 0, 0));
        // All-black with a negative threshold: every pixel, not only the centre, must stay 0.
        for (const Pixel& p : Vorn::unsharpMask(black, 2.5, -1.0, 1.25))
            ASSERT_EQ(p, Pixel(0, 0, 0));
    });
}

TEST(UnsharpMask, ScaledChannelsClampToTheSixteenBitRange)
{
    // A bright spot on a dark ground is pushed above 65535; a dim spot on a bright ground gets
    // a negative factor and turns black.
    Image<Pixel> bright = filled(makeRect(0, 25, 0, 25), Pixel(100, 100, 100));
    bright.pixel(12, 12) = Pixel(60000, 65000, 50000);
    Image<Pixel> dim = filled(makeRect(0, 25, 0, 25), Pixel(50000, 50000, 50000));
    dim.pixel(12, 12) = Pixel(10, 20, 30);
    vmtest::forEachFilterSetup([&] {
        EXPECT_EQ(Vorn::unsharpMask(bright, 2.0, 1.0, 1.25).pixel(12, 12),
                  Pixel(65535, 65535, 65535));
        EXPECT_EQ(Vorn::unsharpMask(dim, 2.0, 1.0, 1.25).pixel(12, 12), Pixel(0, 0, 0));
    });
}

TEST(UnsharpMask, NonFiniteAmountGivesZeroNotGarbage)
{
    const Image<Pixel> src = ref::randomImage(makeRect(0, 30, 0, 30), 4);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN amount is judged against whatever the reference gives, bit for bit, under every
    // setup.
    const Image<Pixel> expected = ref::unsharpMask(src, 2.0, 1.0, nan);
    vmtest::forEachFilterSetup(
        [&] { EXPECT_TRUE(vmtest::sameImage(Vorn::unsharpMask(src, 2.0, 1.0, nan), expected)); });
}

}  // namespace
