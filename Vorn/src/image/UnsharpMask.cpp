// The luminance unsharp mask of 16-bit RGB images, into a new image or in place.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "image/FilterBands.h"
#include "image/FilterLanes.h"
#include "image/GaussianBlur.h"

namespace Vorn {

namespace {

using namespace filter;

// Luminance ((float)r + (float)g + (float)b) / 3.0f of n interleaved RGB pixels, stored as
// double for the row pass (exactly the float value). The float sum of three 16-bit values is
// exact (below 2^24), so it is formed as an integer sum and converted once.
template <int P>
VM_INLINE void luminanceRow(const std::uint16_t* p, double* out, int n)
{
    using D = typename Lanes<P>::D;
    using F = typename Lanes<P>::F;
    using I = typename Lanes<P>::I;
    int j = 0;
    for (; j + P <= n; j += P) {
        I s[3];
        loadSamples<P>(p + 3 * j, s);
        const I sum = channel<P, 0>(s[0], s[1], s[2]) + channel<P, 1>(s[0], s[1], s[2]) +
                      channel<P, 2>(s[0], s[1], s[2]);
        storeLanes(out + j, __builtin_convertvector(__builtin_convertvector(sum, F) / 3.0f, D));
    }
    if constexpr (P > 1)
        luminanceRow<1>(p + 3 * j, out + j, n - j);
}

// The largest float not above t (NaN stays NaN): for a float x, x <= t exactly when
// x <= floatAtMost(t), so the threshold test of a float detail needs no double lanes.
float floatAtMost(double t)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float big = std::numeric_limits<float>::max();
    if (std::isnan(t))
        return std::numeric_limits<float>::quiet_NaN();
    if (t >= big)
        return t == double(inf) ? inf : big;
    if (t < -big)
        return -inf;
    float f = float(t);
    if (double(f) > t)
        f = std::nextafter(f, -inf);
    return f;
}

// The per-pixel step of the unsharp mask for n pixels of one row. src and dst are interleaved
// RGB, lum the luminance (as double) and blurred the blurred luminance of the same pixels.
//
// Every pixel gets one factor for its three samples: 1 where |d| <= threshold (c * 1.0f is c),
// 0 for a black pixel (lum 0: its samples are 0 and stay 0; the division there would be 0/0 or
// d/0, so it divides by 1 and the result is discarded), else (float)(1 + d * amount / lum).
// Then all samples take the same path: c * factor in float, clamped to [0, 65535] (NaN, from
// a NaN amount, to 0) and truncated.
template <int P>
VM_INLINE void sharpenRow(const std::uint16_t* src, const double* lum, const float* blurred,
                          std::uint16_t* dst, int n, float threshold, double amount)
{
    using D = typename Lanes<P>::D;
    using F = typename Lanes<P>::F;
    using I = typename Lanes<P>::I;
    using H = typename Lanes<P>::H;
    constexpr auto lanes = std::make_index_sequence<P>{};
    int j = 0;
    for (; j + P <= n; j += P) {
        const F l = __builtin_convertvector(loadLanes<D>(lum + j), F);
        const F d = l - loadLanes<F>(blurred + j);
        const I keep = (d < 0.0f ? -d : d) <= threshold;
        const I black = l == 0.0f;
        const F divisor = black ? splat<F>(1.0f) : l;
        const F scaled = __builtin_convertvector(
            1.0 + (__builtin_convertvector(d, D) * amount) / __builtin_convertvector(divisor, D),
            F);
        const F factor = keep ? splat<F>(1.0f) : black ? splat<F>(0.0f) : scaled;
        const F spread[3] = {shuffleLanes<Spread<P, 0>>(factor, factor, lanes),
                             shuffleLanes<Spread<P, 1>>(factor, factor, lanes),
                             shuffleLanes<Spread<P, 2>>(factor, factor, lanes)};
        I s[3];
        loadSamples<P>(src + 3 * j, s);
        for (int v = 0; v < 3; ++v) {
            F x = __builtin_convertvector(s[v], F) * spread[v];
            x = x >= 0.0f ? x : splat<F>(0.0f);
            x = x > 65535.0f ? splat<F>(65535.0f) : x;
            storeLanes(dst + 3 * j + v * P,
                       __builtin_convertvector(__builtin_convertvector(x, I), H));
        }
    }
    if constexpr (P > 1)
        sharpenRow<1>(src + 3 * j, lum + j, blurred + j, dst + 3 * j, n - j, threshold, amount);
}

// Input rows that two neighbouring bands both read while one of them rewrites them in place.
struct SharedRows {
    int begin = 0, end = 0;
    std::vector<std::uint16_t> samples;
};

struct UnsharpJob {
    const std::uint16_t* src;  // interleaved samples, srcStride per memory row
    std::size_t srcStride;
    int srcRows;
    std::uint16_t* dst;  // the sample of output row 0, column 0
    std::size_t dstStride;
    float threshold;  // floatAtMost of the caller's threshold
    double amount;
    // In place (dst inside src): per band, a copy of the 2m input rows it shares with the band
    // above, taken before any band writes. Null when the result is a separate image.
    std::vector<SharedRows>* shared = nullptr;

    bool sharesInputRows() const { return shared != nullptr; }
    // Band t (t > 0) starting at output row r0 keeps input rows [r0, r0 + 2m).
    void keepSharedRows(int t, int r0, int m) const
    {
        SharedRows& z = (*shared)[std::size_t(t)];
        z.begin = r0;
        z.end = std::min(r0 + 2 * m, srcRows);
        const std::uint16_t* first = src + std::size_t(r0) * srcStride;
        z.samples.assign(first, first + std::size_t(z.end - z.begin) * srcStride);
    }
    const std::uint16_t* row(int r) const
    {
        if (shared)
            for (const SharedRows& z : *shared)
                if (r >= z.begin && r < z.end)
                    return z.samples.data() + std::size_t(r - z.begin) * srcStride;
        return src + std::size_t(r) * srcStride;
    }

    template <int N, int P>
    VM_INLINE void inputRow(int r, int col, int n, double* line) const
    {
        luminanceRow<P>(row(r) + 3 * std::size_t(col), line, n);
    }
    template <int N, int P>
    VM_INLINE void outputRow(int r, int col, int n, const double* const* rows, const double* k,
                             int m, const double* centreLine, Scratch& s) const
    {
        columnPass<N, 4>(rows, s.blurred.data(), 0, n, k, m);
        const std::uint16_t* centre = row(r + m) + 3 * (std::size_t(col) + std::size_t(m));
        sharpenRow<P>(centre, centreLine + m, s.blurred.data(),
                      dst + std::size_t(r) * dstStride + 3 * std::size_t(col), n, threshold,
                      amount);
    }
};

// The kernel of the unsharp mask; without a usable one the blur is a copy of the luminance,
// which the kernel {1} gives exactly (x * 1.0 and 1.0 * x change no bit), with m = 0.
std::vector<double> unsharpKernel(double sigma)
{
    std::vector<double> kernel;
    if (sigma > 0)
        gaussianKernel(kernel, sigma, 3.0);
    if (kernel.size() < 2)
        kernel.assign(1, 1.0);
    return kernel;
}

std::uint16_t* samples(Image<RGB<unsigned short>>& img)
{
    static_assert(sizeof(RGB<unsigned short>) == 3 * sizeof(std::uint16_t));
    return reinterpret_cast<std::uint16_t*>(img.pixels());
}

}  // namespace

Image<RGB<unsigned short>> unsharpMask(const Image<RGB<unsigned short>>& source, double sigma,
                                       double threshold, double amount)
{
    const std::vector<double> kernel = unsharpKernel(sigma);
    const int m = int(kernel.size()) - 1;
    const IntRect detailWindow = intersectRects(source.window_, shrinkRect(source.window_, m));
    Image<RGB<unsigned short>> result(detailWindow);
    if (result.pixelCount() == 0 || !holdsPixels(source))
        return result;
    const UnsharpJob job{reinterpret_cast<const std::uint16_t*>(source.pixels()),
                         3 * source.stride(),
                         source.height(),
                         samples(result),
                         3 * result.stride(),
                         floatAtMost(threshold),
                         amount};
    runBands(job, result.width(), result.height(), kernel);
    return result;
}

void unsharpMaskInPlace(Image<RGB<unsigned short>>& image, double sigma, double threshold,
                        double amount)
{
    const std::vector<double> kernel = unsharpKernel(sigma);
    const int m = int(kernel.size()) - 1;
    const IntRect inner = shrinkRect(image.window_, m);
    if (inner.empty() || !holdsPixels(image))
        return;
    std::vector<SharedRows> shared(static_cast<std::size_t>(omp_get_max_threads()));
    const std::size_t stride = 3 * image.stride();
    std::uint16_t* first = samples(image);
    const UnsharpJob job{first,          stride,
                         image.height(), first + std::size_t(m) * stride + 3 * std::size_t(m),
                         stride,         floatAtMost(threshold),
                         amount,         &shared};
    runBands(job, inner.width(), inner.height(), kernel);
}

}  // namespace Vorn
