// Histograms: channel histograms (single and fused) against the three-pass definition, the
// value range, empty images, and the sum of histograms with gaps, overlaps and empties.
#include <gtest/gtest.h>

#include "filter_reference.h"
#include "image/Histogram.h"

namespace {

using Vorn::Histogram;
using Vorn::Image;
using Vorn::makeRect;
using Pixel = Vorn::RGB<unsigned short>;

// counts[i] is the number of pixels whose value is first + i.
Histogram hist(unsigned short first, std::vector<unsigned int> counts)
{
    Histogram h;
    h.first = first;
    h.counts = std::move(counts);
    return h;
}

void expectSame(const Histogram& a, const Histogram& b)
{
    EXPECT_EQ(a.first, b.first);
    EXPECT_EQ(a.counts, b.counts);
}

// One pixel gives first 7 with one bin; 20 pixels of value 60 give one bin of 20; values 0 and
// 65535 span all 65536 bins, so the range runs from the smallest value to the largest.
TEST(ChannelHistogram, SmallImages)
{
    Image<Pixel> one(makeRect(3, 4, -1, 0));
    one.pixel(3, -1) = Pixel(7, 8, 9);
    const Histogram h = Vorn::channelHistogram(one, 0);
    expectSame(h, hist(7, {1}));
    EXPECT_EQ(h.total(), 1u);

    Image<Pixel> flat(makeRect(0, 5, 0, 4));
    for (Pixel& p : flat)
        p = Pixel(40, 50, 60);
    expectSame(Vorn::channelHistogram(flat, 2), hist(60, {20}));

    Image<Pixel> extremes(makeRect(0, 2, 0, 1));
    extremes.pixel(0, 0) = Pixel(1, 0, 5);
    extremes.pixel(1, 0) = Pixel(2, 65535, 5);
    const Histogram wide = Vorn::channelHistogram(extremes, 1);
    EXPECT_EQ(wide.first, 0);
    ASSERT_EQ(wide.counts.size(), 65536u);
    EXPECT_EQ(wide.counts.front(), 1u);
    EXPECT_EQ(wide.counts.back(), 1u);
    EXPECT_EQ(wide.total(), 2u);
}

// Without pixels, here x 0..0 and the crossed x 4..2, first is 65535 and counts are empty, both
// single and fused. Channel 3 of a three-channel pixel gives an empty histogram.
TEST(ChannelHistogram, ImagesWithoutPixelsAndBadChannels)
{
    const Image<Pixel> none[] = {Image<Pixel>(makeRect(0, 0, 0, 5)),
                                 Image<Pixel>(makeRect(4, 2, 0, 5))};
    for (const Image<Pixel>& img : none) {
        for (unsigned c = 0; c < 3; ++c) {
            const Histogram h = Vorn::channelHistogram(img, c);
            EXPECT_EQ(h.first, 65535);
            EXPECT_TRUE(h.counts.empty());
            EXPECT_EQ(h.total(), 0u);
        }
        for (const Histogram& h : Vorn::channelHistograms(img)) {
            EXPECT_EQ(h.first, 65535);
            EXPECT_TRUE(h.counts.empty());
        }
    }
    const Image<Pixel> img = ref::randomImage(makeRect(0, 4, 0, 4), 1);
    EXPECT_TRUE(Vorn::channelHistogram(img, 3).empty());
}

TEST(ChannelHistogram, SingleAndFusedMatchTheDefinition)
{
    // Pixel counts around the vector width, several value ranges.
    struct Case {
        int w, h, maxValue;
    };
    // Widths 7, 8, 9 and 17 fall around the vector width, and maxValue limits the random values,
    // so the ranges run from 5 up to 65535.
    const Case cases[] = {{1, 1, 65535}, {7, 1, 300},     {8, 1, 65535}, {9, 3, 65535},
                          {17, 5, 1000}, {64, 33, 65535}, {33, 31, 5}};
    unsigned seed = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        // The window starts at (-2, 5), so it is off the origin as well.
        const Image<Pixel> img =
            ref::randomImage(makeRect(-2, c.w - 2, 5, c.h + 5), ++seed, c.maxValue);
        // The fused call builds all three channels at once; each channel must match both the
        // single-channel call and the reference, and the total must be w * h.
        const std::array<Histogram, 3> fused = Vorn::channelHistograms(img);
        for (unsigned ch = 0; ch < 3; ++ch) {
            const Histogram expected = ref::channelHistogram(img, ch);
            expectSame(Vorn::channelHistogram(img, ch), expected);
            expectSame(fused[ch], expected);
            EXPECT_EQ(fused[ch].total(), unsigned(c.w * c.h));
        }
    }
}

TEST(HistogramSum, RangesGapsAndEmpties)
{
    struct Case {
        Histogram a, b, sum;
    };
    const Histogram empty;
    const Histogram h = hist(4, {3, 0, 2});
    // The sum starts at the lower first and is zero in gaps: {10: 1, 2} + {13: 5} gives 1, 2, 0,
    // 5. Overlaps add up: {5: 1, 1, 1} + {6: 2} gives 1, 3, 1. The order of the operands does not
    // change the result.
    const Case cases[] = {
        {hist(10, {1, 2}), hist(13, {5}), hist(10, {1, 2, 0, 5})},
        {hist(13, {5}), hist(10, {1, 2}), hist(10, {1, 2, 0, 5})},
        {hist(5, {1, 1, 1}), hist(6, {2}), hist(5, {1, 3, 1})},
        {hist(6, {2}), hist(5, {1, 1, 1}), hist(5, {1, 3, 1})},
        {hist(65534, {1, 1}), hist(0, {4}),
         [] {
             // 65534..65535 plus 0 covers every value, so the sum has 65536 bins.
             Histogram s = hist(0, std::vector<unsigned>(65536, 0));
             s.counts[0] = 4;
             s.counts[65534] = s.counts[65535] = 1;
             return s;
         }()},
        {hist(0, {4294967295u}), hist(0, {2}), hist(0, {1})},  // counts wrap modulo 2^32
        {empty, h, h},
        {h, empty, h},
        {empty, hist(65535, {}), hist(65535, {})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a.first) + " + " + std::to_string(c.b.first));
        expectSame(c.a + c.b, c.sum);
        // += must give the same result as +, both in its return value and in acc itself.
        Histogram acc = c.a;
        expectSame(acc += c.b, c.sum);
        expectSame(acc, c.sum);
        // Totals add up as unsigned values, so the wrapped case matches as well.
        EXPECT_EQ((c.a + c.b).total(), c.a.total() + c.b.total());
    }
}

// When both operands are empty, the result takes first from the second operand.
TEST(HistogramSum, EmptyPlusEmptyCopiesTheSecondOperand)
{
    Histogram a, b;
    a.first = 3;
    b.first = 9;
    EXPECT_EQ((a + b).first, 9);
    EXPECT_TRUE((a + b).empty());
    a += b;
    EXPECT_EQ(a.first, 9);
    EXPECT_TRUE(a.empty());
}

}  // namespace
