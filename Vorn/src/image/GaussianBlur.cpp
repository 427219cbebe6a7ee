// The Gaussian kernel and the separable blur of float images.
#include "image/GaussianBlur.h"

#include <climits>
#include <cmath>
#include <vector>

#include "image/FilterBands.h"
#include "image/FilterLanes.h"

namespace Vorn {

void gaussianKernel(std::vector<double>& kernel, double sigma, double n)
{
    // For example, sigma 1.5 and n 3 give ceil(4.5) = 5 entries, so half-width m = 4.
    const double c = std::ceil(n * sigma);
    // NaN, negative products and sizes beyond int give no kernel instead of a wild allocation.
    const int size = (c >= 0 && c <= double(INT_MAX)) ? int(c) : 0;
    kernel.resize(std::size_t(size));
    if (size == 0)
        return;
    // kernel[i] follows the Gaussian shape at distance i; the constant factor cancels in the
    // normalisation below.
    for (int i = 0; i < size; ++i) {
        double t = double(i) / sigma;
        t = t * t;
        t = t * -0.5;
        kernel[i] = std::exp(t) * 0.3989422804014327 / sigma;
    }
    // The centre counts once and every other weight twice, since each stands for two samples.
    // After dividing, the two-sided sum is 1; a one-entry kernel becomes {1}.
    double s = kernel[0];
    for (int i = 1; i < size; ++i)
        s += (kernel[i] + kernel[i]);
    for (double& k : kernel)
        k /= s;
}

namespace {

using namespace filter;

// Float row to double row (exact).
template <int P>
VM_INLINE void widenRow(const float* in, double* out, int n)
{
    using D = typename Lanes<P>::D;
    using F = typename Lanes<P>::F;
    int j = 0;
    for (; j + P <= n; j += P)
        storeLanes(out + j, __builtin_convertvector(loadLanes<F>(in + j), D));
    // The remainder after the last full group of P goes through widenRow<1> one value at a time.
    // For example, n = 10 with P = 4 converts 8 values by vector and 2 singly.
    if constexpr (P > 1)
        widenRow<1>(in + j, out + j, n - j);
}

struct BlurJob {
    const float* in;
    std::size_t inStride;
    float* out;
    std::size_t outStride;

    bool sharesInputRows() const { return false; }
    void keepSharedRows(int, int, int) const {}

    template <int N, int P>
    VM_INLINE void inputRow(int r, int col, int n, double* line) const
    {
        // runTile asks for n + 2m values, so the line covers the m margin columns on both sides.
        widenRow<P>(in + std::size_t(r) * inStride + std::size_t(col), line, n);
    }
    template <int N, int P>
    VM_INLINE void outputRow(int r, int col, int n, const double* const* rows, const double* k,
                             int m, const double*, Scratch&) const
    {
        // Writes straight into the result row, with no intermediate image.
        columnPass<N, 4>(rows, out + std::size_t(r) * outStride + std::size_t(col), 0, n, k, m);
    }
};

}  // namespace

Image<float> gaussianBlur(const Image<float>& input, double sigma, double n)
{
    if (!(sigma > 0))
        return Image<float>(input);
    std::vector<double> kernel;
    gaussianKernel(kernel, sigma, n);
    // Fewer than 2 entries means m = 0 and nothing to blur. For example, sigma 0.2 and n 3 give
    // ceil(0.6) = 1 entry.
    if (kernel.size() < 2)
        return Image<float>(input);
    const int m = int(kernel.size()) - 1;
    Image<float> result(shrinkRect(input.window_, m));
    // The window may be empty when the input is narrower or lower than 2m + 1. In the other early
    // case, the sized result keeps its zero pixels.
    if (result.pixelCount() == 0 || !holdsPixels(input))
        return result;
    const BlurJob job{input.pixels(), input.stride(), result.pixels(), result.stride()};
    runBands(job, result.width(), result.height(), kernel);
    return result;
}

}  // namespace Vorn
