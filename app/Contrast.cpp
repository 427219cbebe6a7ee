#include "app/Contrast.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <sstream>
#include <vector>

#include "image/Histogram.h"
#include "platform/Console.h"
#include "platform/Process.h"

namespace {

using Vorn::Histogram;
using Vorn::Image;
using Pixel = Vorn::RGB<unsigned short>;

using ChannelHistograms = std::array<Histogram, 3>;

// Calls f(pixel) for every pixel of image inside window r whose mask pixel is not 0.
template <class F>
void forMaskedPixels(const Image<Pixel>& image, const Image<unsigned char>& mask,
                     const Vorn::IntRect& r, F&& f)
{
    const int w = r.width();
    for (int y = r.y.lo; y < r.y.hi; ++y) {
        const Pixel* p = &image.pixel(r.x.lo, y);
        const unsigned char* mk = &mask.pixel(r.x.lo, y);
        for (int x = 0; x < w; ++x)
            if (mk[x] != 0)
                f(p[x]);
    }
}

template <class P>
bool holdsPixels(const Image<P>& img)
{
    return img.pixelCount() == std::size_t(img.width()) * std::size_t(img.height());
}

// The three channel histograms of the pixels where the mask is set, over the intersection of
// the two windows, in one pass: every value is counted in a bin of its own while the ranges are
// followed, and the bins of each range are kept. Without such a pixel every channel gets
// {first 0, one bin holding 0}.
ChannelHistograms maskedHistograms(const Image<Pixel>& image, const Image<unsigned char>& mask)
{
    ChannelHistograms h;
    Vorn::IntRect r = Vorn::intersectRects(image.window_, mask.window_);
    if (!holdsPixels(image) || !holdsPixels(mask))
        r = Vorn::makeRect(0, 0, 0, 0);
    unsigned short lo[3] = {65535, 65535, 65535};
    unsigned short hi[3] = {0, 0, 0};
    bool any = false;
    std::vector<unsigned int> all;
    if (!r.empty()) {
        all.assign(3 * 65536, 0u);
        unsigned int* bins[3] = {all.data(), all.data() + 65536, all.data() + 2 * 65536};
        forMaskedPixels(image, mask, r, [&](const Pixel& p) {
            any = true;
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::min(lo[c], p[c]);
                hi[c] = std::max(hi[c], p[c]);
                ++bins[c][p[c]];
            }
        });
    }
    if (!any) {
        for (Histogram& hc : h) {
            hc.first = 0;
            hc.counts.assign(1, 0u);
        }
        return h;
    }
    for (int c = 0; c < 3; ++c) {
        const unsigned int* bins = all.data() + std::size_t(c) * 65536;
        h[c].first = lo[c];
        h[c].counts.assign(bins + lo[c], bins + hi[c] + 1);
    }
    return h;
}

// The smallest value at which the running count reaches ceil(total * 0.998); false when the
// histogram counts nothing.
bool cutValue(const Histogram& h, unsigned int& cut)
{
    const unsigned int total = h.total();
    if (total == 0)
        return false;
    const auto target = std::uint32_t(std::ceil(double(total) * 0.998));
    std::size_t i = 0;
    std::uint32_t cum = h.counts[0];
    while (target > cum && i + 1 < h.counts.size())
        cum += h.counts[++i];
    cut = h.first + unsigned(i);
    return true;
}

// Rewrites the pixel vector through the table as one parallel region; thread t of N takes a
// contiguous block, the first n mod N threads one pixel more.
void applyTable(Image<Pixel>& image, const ContrastTable& table)
{
    Pixel* px = image.pixels();
    const long long n = (long long)image.pixelCount();
    const unsigned short* red = &table[0][0];
    const unsigned short* green = &table[1][0];
    const unsigned short* blue = &table[2][0];
#pragma omp parallel
    {
        const long long nt = omp_get_num_threads();
        const long long t = omp_get_thread_num();
        const long long q = n / nt;
        const long long s = n % nt;
        const long long begin = t < s ? t * (q + 1) : t * q + s;
        const long long end = begin + (t < s ? q + 1 : q);
        for (long long i = begin; i < end; ++i) {
            Pixel& p = px[i];
            p = Pixel(red[p[0]], green[p[1]], blue[p[2]]);
        }
    }
}

}  // namespace

bool contrastTable(const std::vector<Image<Pixel>*>& images,
                   const std::vector<Image<unsigned char>>& masks, const ChannelLevels& low,
                   const ChannelLevels& high, ContrastTable& table)
{
    double lo[3], factor[3];
    for (int c = 0; c < 3; ++c) {
        if (low[c] == high[c])
            return false;
        lo[c] = low[c] / 65535.0;
        const double hi = high[c] / 65535.0;
        factor[c] = 1 / (hi - lo[c]);
    }

    ChannelHistograms stats;
    for (std::size_t k = 0; k < images.size(); ++k) {
        if (!images[k])
            continue;
        if (masks.empty()) {
            const ChannelHistograms h = Vorn::channelHistograms(*images[k]);
            for (int c = 0; c < 3; ++c)
                stats[c] += h[c];
        } else if (k < masks.size()) {
            const ChannelHistograms h = maskedHistograms(*images[k], masks[k]);
            for (int c = 0; c < 3; ++c)
                stats[c] += h[c];
        }
    }
    unsigned int cut[3];
    for (int c = 0; c < 3; ++c)
        if (!cutValue(stats[c], cut[c]))
            return false;

    double d[3];
    for (int c = 0; c < 3; ++c)
        d[c] = (cut[c] / 65535.0 - lo[c]) * factor[c];
    double m = d[1] > d[0] ? d[1] : d[0];
    m = d[2] > m ? d[2] : m;
    for (int c = 0; c < 3; ++c)
        factor[c] = m > 0 ? factor[c] / m : 1.0;

    // Formatted apart, so that whatever format state std::cout carries does not matter.
    writeConsoleLine(ConsoleStream::out,
                     consoleText("contrast sfs: ", factor[0], ' ', factor[1], ' ', factor[2]));

    table.resize(boost::extents[3][65536]);
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j < 65536; ++j) {
            const double v = (j / 65535.0 - lo[c]) * factor[c];
            table[c][j] = v < 0 ? 0 : v > 1 ? 65535 : (unsigned short)std::round(v * 65535);
        }
    return true;
}

bool stretchContrast(const std::vector<Image<Pixel>*>& images,
                     const std::vector<Image<unsigned char>>& masks, const ChannelLevels& low,
                     const ChannelLevels& high)
{
    ContrastTable table;
    if (!contrastTable(images, masks, low, high, table))
        return false;
    for (Image<Pixel>* image : images)
        if (image)
            applyTable(*image, table);
    return true;
}
