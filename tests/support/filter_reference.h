// Plain, literal versions of the filters, histograms and contrast stretch: full-size
// intermediate images, one pixel at a time, window coordinates throughout. The fast library
// code must match them bit for bit.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "image/Histogram.h"
#include "image/Image.h"

namespace ref {

using Vorn::Image;
using Vorn::IntRect;
using Pixel = Vorn::RGB<unsigned short>;

inline std::vector<double> kernel(double sigma, double n)
{
    // The half-kernel has ceil(n * sigma) taps, centre first; for example sigma 1 and n 3 give
    // taps at t = 0, 1 and 2.
    std::vector<double> k(std::size_t(int(std::ceil(n * sigma))));
    for (std::size_t i = 0; i < k.size(); ++i) {
        const double t = double(i) / sigma;
        // This is the normal density at t. Its scale cancels in the normalisation below, apart
        // from rounding.
        k[i] = std::exp(-0.5 * (t * t)) * 0.3989422804014327 / sigma;
    }
    if (k.empty())
        return k;
    // The centre tap is counted once and every other tap twice, because the blur applies each
    // off-centre tap on both sides. After the division, the full symmetric kernel sums to 1.
    double s = k[0];
    for (std::size_t i = 1; i < k.size(); ++i)
        s += (k[i] + k[i]);
    for (double& v : k)
        v /= s;
    return k;
}

// The blur is separable: a horizontal pass into doubles, then a vertical pass. The result's window
// shrinks by m = taps - 1 on every side, so only pixels whose whole neighbourhood lies in the
// input are produced. With sigma <= 0, or fewer than two taps, the input is returned unshrunk.
inline Image<float> blur(const Image<float>& in, double sigma, double n)
{
    if (sigma <= 0)
        return in;
    const std::vector<double> k = kernel(sigma, n);
    if (k.size() < 2)
        return in;
    const int m = int(k.size()) - 1;
    const IntRect w = in.window_;
    // Only x shrinks here. Every row is kept so that the vertical pass can reach y - m through y +
    // m.
    Image<double> row(Vorn::makeRect(w.x.lo + m, w.x.hi - m, w.y.lo, w.y.hi));
    for (int y = w.y.lo; y < w.y.hi; ++y)
        for (int x = w.x.lo + m; x < w.x.hi - m; ++x) {
            // The two mirrored pixels are added before the multiply, and the accumulation runs
            // from the centre outward. The fast code must keep this order to match bit for bit.
            double acc = (double)in.pixel(x, y) * k[0];
            for (int i = 1; i <= m; ++i)
                acc += ((double)in.pixel(x - i, y) + (double)in.pixel(x + i, y)) * k[i];
            row.pixel(x, y) = acc;
        }
    Image<float> out(Vorn::makeRect(w.x.lo + m, w.x.hi - m, w.y.lo + m, w.y.hi - m));
    for (int x = w.x.lo + m; x < w.x.hi - m; ++x)
        for (int y = w.y.lo + m; y < w.y.hi - m; ++y) {
            double acc = k[0] * row.pixel(x, y);
            for (int i = 1; i <= m; ++i)
                acc += (row.pixel(x, y - i) + row.pixel(x, y + i)) * k[i];
            // The vertical sum stays in double and is rounded to float only once, here.
            out.pixel(x, y) = (float)acc;
        }
    return out;
}

inline float luminance(const Pixel& p)
{
    // This is the plain channel mean in float, summed left to right.
    return ((float)p[0] + (float)p[1] + (float)p[2]) / 3.0f;
}

// One result pixel from the source pixel, its luminance and its detail.
inline Pixel sharpen(const Pixel& p, float lum, float d, double threshold, double amount)
{
    // A detail no larger than the threshold leaves the pixel as it is.
    if (std::fabs((double)d) <= threshold)
        return p;
    // A luminance of 0 means every channel is 0, so the division below is skipped and black is
    // returned.
    if (lum == 0)
        return Pixel(0, 0, 0);
    // One factor scales all three channels alike. For example, lum 100, d 10 and amount 1 give a
    // factor of 1.1.
    const float factor = (float)(1.0 + ((double)d * amount) / (double)lum);
    Pixel out;
    for (int c = 0; c < 3; ++c) {
        const float v = (float)p[c] * factor;
        // A negative value, or NaN, becomes 0; a value above 65535 clamps; anything else truncates
        // toward zero.
        out[c] = !(v >= 0) ? 0 : v > 65535 ? 65535 : (unsigned short)v;
    }
    return out;
}

inline Image<Pixel> unsharpMask(const Image<Pixel>& src, double sigma, double threshold,
                                double amount)
{
    Image<float> lum(src.window_);
    for (std::size_t j = 0; j < src.pixelCount(); ++j)
        lum.pixels()[j] = luminance(src.pixels()[j]);
    const Image<float> blurred = blur(lum, sigma, 3.0);
    // The detail window is the blurred one, so the result is smaller than src by the kernel radius
    // on each side.
    const IntRect dw = Vorn::intersectRects(lum.window_, blurred.window_);
    Image<float> detail(dw);
    for (int y = dw.y.lo; y < dw.y.hi; ++y)
        for (int x = dw.x.lo; x < dw.x.hi; ++x)
            detail.pixel(x, y) = lum.pixel(x, y) - blurred.pixel(x, y);
    Image<Pixel> out(dw);
    for (int y = dw.y.lo; y < dw.y.hi; ++y)
        for (int x = dw.x.lo; x < dw.x.hi; ++x)
            out.pixel(x, y) =
                sharpen(src.pixel(x, y), lum.pixel(x, y), detail.pixel(x, y), threshold, amount);
    return out;
}

// The bins run from the channel's minimum to its maximum. An empty image gives an empty histogram.
inline Vorn::Histogram channelHistogram(const Image<Pixel>& img, unsigned c)
{
    Vorn::Histogram h;
    if (img.width() == 0 || img.height() == 0)
        return h;
    unsigned short lo = 65535, hi = 0;
    for (const Pixel& p : img)
        lo = std::min(lo, p[c]);
    for (const Pixel& p : img)
        hi = std::max(hi, p[c]);
    h.first = lo;
    h.counts.assign(hi - lo + 1, 0);
    for (const Pixel& p : img)
        h.counts[p[c] - lo] += 1;
    return h;
}

// The contrast stretch as written: statistics, cut values, factors, table; returns the table
// (3 x 65536) and the factors, or an empty table when some channel counts nothing.
struct Stretch {
    // One 65536-entry table per channel, indexed by c * 65536 + value.
    std::vector<unsigned short> table;
    // The factors after division by the largest scaled cut.
    std::array<double, 3> factor{};
};

inline Stretch stretch(const std::vector<Image<Pixel>*>& images,
                       const std::vector<Image<unsigned char>>& masks,
                       std::array<unsigned short, 3> low, std::array<unsigned short, 3> high)
{
    double lo[3], factor[3];
    for (int c = 0; c < 3; ++c) {
        lo[c] = low[c] / 65535.0;
        // Maps low to 0 and high to 1 on the unit scale.
        factor[c] = 1 / (high[c] / 65535.0 - lo[c]);
    }
    unsigned cut[3];
    for (int c = 0; c < 3; ++c) {
        Vorn::Histogram H;
        for (std::size_t k = 0; k < images.size(); ++k) {
            if (masks.empty()) {
                H += ref::channelHistogram(*images[k], unsigned(c));
                continue;
            }
            // When masks are given, an image without a mask contributes nothing.
            if (k >= masks.size())
                continue;
            const IntRect r = Vorn::intersectRects(images[k]->window_, masks[k].window_);
            bool any = false;
            unsigned short lo2 = 65535, hi2 = 0;
            for (int y = r.y.lo; y < r.y.hi; ++y)
                for (int x = r.x.lo; x < r.x.hi; ++x)
                    if (masks[k].pixel(x, y)) {
                        any = true;
                        lo2 = std::min(lo2, images[k]->pixel(x, y)[c]);
                        hi2 = std::max(hi2, images[k]->pixel(x, y)[c]);
                    }
            Vorn::Histogram h;
            // A mask with no set pixel gives a single empty bin at 0, which adds no counts.
            h.first = any ? lo2 : 0;
            h.counts.assign(any ? hi2 - lo2 + 1 : 1, 0);
            for (int y = r.y.lo; y < r.y.hi; ++y)
                for (int x = r.x.lo; x < r.x.hi; ++x)
                    if (masks[k].pixel(x, y))
                        h.counts[images[k]->pixel(x, y)[c] - h.first] += 1;
            H += h;
        }
        const unsigned total = H.total();
        if (total == 0)
            return {};
        // For example, a total of 1000 gives a target of 998.
        const auto target = (std::uint32_t)std::ceil(total * 0.998);
        unsigned v = H.first;
        std::uint32_t cum = H.counts[0];
        // The walk stops at the first value whose cumulative count reaches the target. The target
        // never exceeds the total, so it stays inside the bins.
        while (target > cum) {
            v = v + 1;
            cum = cum + H.counts[v - H.first];
        }
        cut[c] = v;
    }
    double d[3];
    for (int c = 0; c < 3; ++c)
        d[c] = (cut[c] / 65535.0 - lo[c]) * factor[c];
    // m is the largest of the three scaled cuts.
    double m = d[1] > d[0] ? d[1] : d[0];
    m = d[2] > m ? d[2] : m;
    Stretch s;
    for (int c = 0; c < 3; ++c)
        s.factor[c] = factor[c] = m > 0 ? factor[c] / m : 1.0;
    s.table.resize(3 * 65536);
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j <= 65535; ++j) {
            const double v = (j / 65535.0 - lo[c]) * factor[c];
            // Values clamp to [0, 65535] and round to nearest, halves away from zero.
            s.table[c * 65536 + j] = v < 0   ? 0
                                     : v > 1 ? 65535
                                             : (unsigned short)std::lround(v * 65535);
        }
    return s;
}

// Seeded test pictures: noise over smooth shading, with black and saturated patches so that
// every branch of the unsharp mask is taken.
inline Image<Pixel> randomImage(const IntRect& window, unsigned seed, int maxValue = 65535)
{
    Image<Pixel> img(window);
    // The same seed always gives the same picture.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(0, maxValue);
    std::uniform_int_distribution<int> kind(0, 15);
    const int w = img.width(), h = img.height();
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            Pixel& p = img.pixels()[std::size_t(r) * w + c];
            const int k = kind(rng);
            // Black comes either at random, one pixel in 16, or in a block pattern.
            if (k == 0 || ((r / 7 + c / 5) % 11 == 0)) {
                p = Pixel(0, 0, 0);
            } else if (k == 1 || ((r / 6 + c / 9) % 13 == 0)) {
                // Saturated in two channels, with noise in the third.
                p = Pixel(maxValue, maxValue, noise(rng));
            } else if (k < 8) {
                for (int ch = 0; ch < 3; ++ch)
                    p[ch] = (unsigned short)noise(rng);
            } else {
                // Smooth shading that changes steadily across rows and columns, offset by the
                // pixel's kind.
                const int base = (r * 37 + c * 53 + 997 * k) % (maxValue + 1);
                for (int ch = 0; ch < 3; ++ch)
                    p[ch] = (unsigned short)std::min(maxValue, base + ch * 11 + k);
            }
        }
    return img;
}

}  // namespace ref
