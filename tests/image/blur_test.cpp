// Gaussian kernel and blur: the kernel's values and sizes, the degenerate sigmas, the shrinking
// window, and bit-identity with the literal two-pass definition on every vector path.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "filter_reference.h"
#include "filter_test_util.h"
#include "image/GaussianBlur.h"

namespace {

using Vorn::Image;
using Vorn::makeRect;

Image<float> randomFloatImage(const Vorn::IntRect& window, unsigned seed)
{
    Image<float> img(window);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(0.0f, 65535.0f);
    for (float& v : img)
        v = value(rng);
    return img;
}

// Rows mirrored about the centre row with opposite signs on even columns (large values) and
// independent tiny values on odd columns; the centre row is tiny. The large parts cancel in
// the centre output row, leaving the tiny parts and the rounding errors of the large ones in
// the float result: any other order or grouping of the double additions shows there.
Image<float> cancellingImage(const Vorn::IntRect& window, unsigned seed)
{
    Image<float> img(window);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    const int h = img.height(), centre = h / 2;
    for (int r = 0; r <= centre; ++r)
        for (int x = 0; x < img.width(); ++x) {
            float* top = img.pixels() + std::size_t(r) * img.stride() + x;
            float* bottom = img.pixels() + std::size_t(h - 1 - r) * img.stride() + x;
            if (x % 2 == 0 && r != centre) {
                *top = std::ldexp(mantissa(rng), 20);
                *bottom = -*top;
            } else {
                *top = std::ldexp(mantissa(rng), -20);
                *bottom = r == centre ? *top : std::ldexp(mantissa(rng), -20);
            }
        }
    return img;
}

TEST(GaussianKernel, ValuesForTheProgramsRadii)
{
    std::vector<double> k;
    Vorn::gaussianKernel(k, 2.0, 3.0);
    const double sigma2[] = {0.2006, 0.1770, 0.1216, 0.0651, 0.0271, 0.0088};
    ASSERT_EQ(k.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(k[i], sigma2[i], 5e-5) << i;

    Vorn::gaussianKernel(k, 3.0, 3.0);
    ASSERT_EQ(k.size(), 9u);
    EXPECT_NEAR(k.front(), 0.1336, 5e-5);
    EXPECT_NEAR(k.back(), 0.0038, 5e-5);
    for (std::size_t i = 1; i < k.size(); ++i)
        EXPECT_LT(k[i], k[i - 1]);
}

TEST(GaussianKernel, SizesAndNormalisation)
{
    struct Case {
        double sigma, n;
        std::size_t size;
    };
    const Case cases[] = {{2.0, 3.0, 6},     {2.5, 3.0, 8},  {2.75, 3.0, 9}, {3.0, 3.0, 9},
                          {1.0 / 3, 3.0, 1}, {0.34, 3.0, 2}, {0.0, 3.0, 0},  {5.5, 2.0, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sigma);
        std::vector<double> k(20, 7.0);  // old contents must not survive
        Vorn::gaussianKernel(k, c.sigma, c.n);
        ASSERT_EQ(k.size(), c.size);
        if (k.empty())
            continue;
        double sum = k[0];
        for (std::size_t i = 1; i < k.size(); ++i)
            sum += 2 * k[i];
        EXPECT_NEAR(sum, 1.0, 1e-14);
        if (k.size() == 1) {
            EXPECT_EQ(k[0], 1.0);
        }
        EXPECT_EQ(k, ref::kernel(c.sigma, c.n));  // same operations, same bits
    }
}

TEST(GaussianKernel, UnusableProductsGiveNoKernel)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double sigma : {-2.0, nan, inf, 1e300}) {
        std::vector<double> k(3, 1.0);
        Vorn::gaussianKernel(k, sigma, 3.0);
        EXPECT_TRUE(k.empty()) << sigma;
    }
}

TEST(GaussianBlur, DegenerateSigmasCopyTheInput)
{
    Image<float> in = randomFloatImage(makeRect(-4, 9, 3, 11), 5);
    in.error_ = "kept";
    for (double sigma : {0.0, -1.5, 1.0 / 3, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(sigma);
        const Image<float> out = Vorn::gaussianBlur(in, sigma, 3.0);
        EXPECT_TRUE(vmtest::sameImage(out, in));
        EXPECT_EQ(out.error_, "kept");
    }
}

TEST(GaussianBlur, ResultWindowShrinksByTheHalfWidth)
{
    struct Case {
        Vorn::IntRect in;
        double sigma;
        Vorn::IntRect out;
    };
    const Case cases[] = {
        {makeRect(0, 40, 0, 30), 2.5, makeRect(7, 33, 7, 23)},
        {makeRect(-10, 10, 100, 120), 0.34, makeRect(-9, 9, 101, 119)},
        {makeRect(0, 3, 0, 20), 2.0, makeRect(5, -2, 5, 15)},  // x bounds cross
        {makeRect(0, 16, 0, 16), 3.0, makeRect(8, 8, 8, 8)},   // nothing left
        {makeRect(0, 10, 0, 0), 2.0, makeRect(5, 5, 5, -5)},   // no rows at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vmtest::rectText(c.in));
        const Image<float> in = randomFloatImage(c.in, 1);
        const Image<float> out = Vorn::gaussianBlur(in, c.sigma, 3.0);
        EXPECT_EQ(vmtest::rectText(out.window_), vmtest::rectText(c.out));
        EXPECT_EQ(out.pixelCount(), std::size_t(out.width()) * out.height());
        EXPECT_TRUE(vmtest::sameImage(out, ref::blur(in, c.sigma, 3.0)));
    }
}

TEST(GaussianBlur, ConstantImageStaysConstant)
{
    Image<float> in(makeRect(0, 50, 0, 40));
    for (float& v : in)
        v = 1234.5f;
    const Image<float> out = Vorn::gaussianBlur(in, 3.0, 3.0);
    ASSERT_EQ(out.pixelCount(), 34u * 24u);
    for (float v : out)
        EXPECT_NEAR(v, 1234.5f, 1e-3f);
}

// Widths around the lane counts and the column strips, odd offsets, several sigmas and n.
TEST(GaussianBlur, BitIdenticalToTheDefinitionOnEveryPath)
{
    struct Case {
        Vorn::IntRect window;
        double sigma, n;
    };
    const Case cases[] = {
        {makeRect(-7, 30, 2, 41), 2.0, 3.0},   {makeRect(0, 17, 0, 17), 2.5, 3.0},
        {makeRect(3, 40, -9, 9), 2.75, 3.0},   {makeRect(0, 64, 0, 25), 3.0, 3.0},
        {makeRect(0, 33, 0, 12), 0.34, 3.0},   {makeRect(0, 71, 0, 60), 5.5, 2.5},
        {makeRect(0, 1100, 0, 30), 2.5, 3.0},   // more than one column strip
        {makeRect(0, 1100, 0, 290), 2.0, 3.0},  // enough rows for several bands
    };
    unsigned seed = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(vmtest::rectText(c.window) + " sigma " + std::to_string(c.sigma));
        const Image<float> in = randomFloatImage(c.window, ++seed);
        const Image<float> expected = ref::blur(in, c.sigma, c.n);
        vmtest::forEachFilterSetup([&] {
            EXPECT_TRUE(vmtest::sameImage(Vorn::gaussianBlur(in, c.sigma, c.n), expected));
        });
    }
}

// Random pictures almost never reveal a different rounding of the double sums (the float
// result hides it); these pictures do.
TEST(GaussianBlur, OrderOfTheDoubleAdditionsIsTheDefinitions)
{
    unsigned seed = 60;
    for (double sigma : {2.0, 2.5, 2.75, 3.0}) {
        const int m = int(std::ceil(3 * sigma)) - 1;
        for (int width : {2 * m + 1, 2 * m + 37}) {
            SCOPED_TRACE(std::to_string(sigma) + " " + std::to_string(width));
            const Image<float> in = cancellingImage(makeRect(-3, width - 3, 9, 10 + 2 * m), ++seed);
            const Image<float> expected = ref::blur(in, sigma, 3.0);
            ASSERT_EQ(expected.height(), 1);
            vmtest::forEachFilterSetup([&] {
                EXPECT_TRUE(vmtest::sameImage(Vorn::gaussianBlur(in, sigma, 3.0), expected));
            });
        }
    }
}

}  // namespace
