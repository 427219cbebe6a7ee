// Gaussian blur and unsharp mask, streamed through a ring of row-pass rows.
//
// Both filters run as one pass over the image: each input row is blurred horizontally (in
// double) into a ring of 2m+1 rows; as soon as the ring holds the rows around an output row,
// the vertical pass (in double, rounded to float) makes that row of the blurred image, and the
// unsharp mask turns it into sharpened pixels at once. No full-size intermediate exists.
// Columns are processed in strips so that the ring stays in the processor's cache.
//
// The arithmetic is written once over "lanes": GCC/Clang vector types of N pixels. Every lane
// does exactly the operations of one pixel of the plain definition, in the same order, so the
// bits do not depend on N, on the instruction set or on the band split. The build forbids FMA
// contraction, which would otherwise change the roundings.
#include "image/GaussianBlur.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#define VM_INLINE inline __attribute__((always_inline))

// The lane helpers pass vectors by value, but they are always inlined into code of the matching
// instruction set, so the calling convention the warning is about never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace Vorn {

void gaussianKernel(std::vector<double>& kernel, double sigma, double n)
{
    const double c = std::ceil(n * sigma);
    // NaN, negative products and sizes beyond int give no kernel instead of a wild allocation.
    const int size = (c >= 0 && c <= double(INT_MAX)) ? int(c) : 0;
    kernel.resize(std::size_t(size));
    if (size == 0)
        return;
    for (int i = 0; i < size; ++i) {
        double t = double(i) / sigma;
        t = t * t;
        t = t * -0.5;
        kernel[i] = std::exp(t) * 0.3989422804014327 / sigma;
    }
    double s = kernel[0];
    for (int i = 1; i < size; ++i)
        s += (kernel[i] + kernel[i]);
    for (double& k : kernel)
        k /= s;
}

namespace {

// N lanes of each element type. The filters use N = doubles per vector register for the two
// passes and N = floats per register for the per-pixel stages; arithmetic on vectors of twice
// the register width is split into two register operations by the compiler.
template <int N>
struct Lanes {
    typedef double D __attribute__((vector_size(8 * N)));
    typedef float F __attribute__((vector_size(4 * N)));
    typedef std::int32_t I __attribute__((vector_size(4 * N)));
    typedef std::uint16_t H __attribute__((vector_size(2 * N)));
};

template <class V, class T>
VM_INLINE V loadLanes(const T* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V, class T>
VM_INLINE void storeLanes(T* p, const V& v)
{
    std::memcpy(p, &v, sizeof v);
}

template <class V, class S>
VM_INLINE V splat(S s)
{
    V v;
    for (int l = 0; l < int(sizeof v / sizeof v[0]); ++l)
        v[l] = s;
    return v;
}

// Lane l of the result is element Pick::index(l) of the concatenation of a and b.
template <class Pick, class V, std::size_t... L>
VM_INLINE V shuffleLanes(const V& a, const V& b, std::index_sequence<L...>)
{
    return __builtin_shufflevector(a, b, Pick::index(int(L))...);
}

// Three vectors of P lanes hold P interleaved RGB pixels (3P samples). Channel C is gathered in
// two shuffles: first the samples that lie in the first two vectors, then those of the third.
template <int P, int C>
struct FromFirstTwo {
    static constexpr int index(int l)
    {
        const int s = 3 * l + C;
        return s < 2 * P ? s : 0;  // 0: filled in by FromThird
    }
};
template <int P, int C>
struct FromThird {
    static constexpr int index(int l)
    {
        const int s = 3 * l + C;
        return s < 2 * P ? l : P + (s - 2 * P);
    }
};
template <int P, int C, class V>
VM_INLINE V channel(const V& a, const V& b, const V& c)
{
    constexpr auto lanes = std::make_index_sequence<P>{};
    return shuffleLanes<FromThird<P, C>>(shuffleLanes<FromFirstTwo<P, C>>(a, b, lanes), c, lanes);
}

// The reverse: the per-pixel value of P pixels repeated for the three samples of each pixel,
// part V (0, 1, 2) of the interleaved order.
template <int P, int V>
struct Spread {
    static constexpr int index(int l) { return (V * P + l) / 3; }
};

template <int P>
VM_INLINE void loadSamples(const std::uint16_t* p, typename Lanes<P>::I s[3])
{
    using H = typename Lanes<P>::H;
    using I = typename Lanes<P>::I;
    for (int v = 0; v < 3; ++v)
        s[v] = __builtin_convertvector(loadLanes<H>(p + v * P), I);
}

#define VM_UNROLL _Pragma("GCC unroll 8")

// Each step of the two passes handles U vectors of N lanes, so that the processor has U
// independent chains of additions in flight; the remainder falls back to one vector, then to
// single lanes.

// Horizontal pass: out[j] = in[j+m]*k[0] + sum over i = 1..m of (in[j+m-i] + in[j+m+i]) * k[i],
// in double, in increasing i; columns j .. n-1.
template <int N, int U>
VM_INLINE void rowPass(const double* in, double* out, int j, int n, const double* k, int m)
{
    using D = typename Lanes<N>::D;
    for (; j + N * U <= n; j += N * U) {
        const double* c = in + j + m;
        D acc[U];
        VM_UNROLL for (int u = 0; u < U; ++u) acc[u] = loadLanes<D>(c + u * N) * k[0];
        for (int i = 1; i <= m; ++i) {
            const double w = k[i];
            VM_UNROLL for (int u = 0; u < U; ++u) acc[u] =
                acc[u] + (loadLanes<D>(c + u * N - i) + loadLanes<D>(c + u * N + i)) * w;
        }
        VM_UNROLL for (int u = 0; u < U; ++u) storeLanes(out + j + u * N, acc[u]);
    }
    if constexpr (U > 1)
        rowPass<N, 1>(in, out, j, n, k, m);
    else if constexpr (N > 1)
        rowPass<1, 1>(in, out, j, n, k, m);
}

// Vertical pass over 2m+1 row-pass rows (rows[m] is the centre), rounded to float at the end;
// columns j .. n-1.
template <int N, int U>
VM_INLINE void columnPass(const double* const* rows, float* out, int j, int n, const double* k,
                          int m)
{
    using D = typename Lanes<N>::D;
    using F = typename Lanes<N>::F;
    for (; j + N * U <= n; j += N * U) {
        D acc[U];
        VM_UNROLL for (int u = 0; u < U; ++u) acc[u] = k[0] * loadLanes<D>(rows[m] + j + u * N);
        for (int i = 1; i <= m; ++i) {
            const double w = k[i];
            const double* up = rows[m - i] + j;
            const double* down = rows[m + i] + j;
            VM_UNROLL for (int u = 0; u < U; ++u) acc[u] =
                acc[u] + (loadLanes<D>(up + u * N) + loadLanes<D>(down + u * N)) * w;
        }
        VM_UNROLL for (int u = 0; u < U; ++u)
            storeLanes(out + j + u * N, __builtin_convertvector(acc[u], F));
    }
    if constexpr (U > 1)
        columnPass<N, 1>(rows, out, j, n, k, m);
    else if constexpr (N > 1)
        columnPass<1, 1>(rows, out, j, n, k, m);
}

// Float row to double row (exact).
template <int P>
VM_INLINE void widenRow(const float* in, double* out, int n)
{
    using D = typename Lanes<P>::D;
    using F = typename Lanes<P>::F;
    int j = 0;
    for (; j + P <= n; j += P)
        storeLanes(out + j, __builtin_convertvector(loadLanes<F>(in + j), D));
    if constexpr (P > 1)
        widenRow<1>(in + j, out + j, n - j);
}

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

// Per-thread buffers: the ring of row-pass rows, a ring of as many input lines (the unsharp
// mask reads the centre line's luminance again) and one blurred line.
struct Scratch {
    Scratch(int strip, int m)
        : span(2 * m + 1),
          lineLength(std::size_t(strip) + 2 * std::size_t(m)),
          ring(std::size_t(span) * std::size_t(strip)),
          rowPtrs(std::size_t(span)),
          lines(std::size_t(span) * lineLength),
          blurred(std::size_t(strip))
    {}
    double* line(int slot) { return lines.data() + std::size_t(slot) * lineLength; }

    int span;
    std::size_t lineLength;
    std::vector<double> ring;
    std::vector<const double*> rowPtrs;
    std::vector<double> lines;
    std::vector<float> blurred;
};

// Output memory rows [row0, row1) and output columns [col0, col1) of one thread.
struct Tile {
    int row0, row1, col0, col1;
};

// Output row r / column c comes from input memory row r + m, column c + m. inputRow fills the
// given line with n input values starting at column col; outputRow gets the 2m+1 row-pass rows
// around output row r and the line slot of its centre row.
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
        widenRow<P>(in + std::size_t(r) * inStride + std::size_t(col), line, n);
    }
    template <int N, int P>
    VM_INLINE void outputRow(int r, int col, int n, const double* const* rows, const double* k,
                             int m, const double*, Scratch&) const
    {
        columnPass<N, 4>(rows, out + std::size_t(r) * outStride + std::size_t(col), 0, n, k, m);
    }
};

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

// Streams one tile through the rings, strip by strip. N: doubles per register, P: floats.
template <int N, int P, class Job>
VM_INLINE void runTile(const Job& job, const Tile& t, const double* k, int m, int strip, Scratch& s)
{
    const int span = s.span;
    for (int c0 = t.col0; c0 < t.col1; c0 += strip) {
        const int n = std::min(strip, t.col1 - c0);
        for (int r = t.row0; r < t.row1 + 2 * m; ++r) {
            const int slot = (r - t.row0) % span;
            double* line = s.line(slot);
            job.template inputRow<N, P>(r, c0, n + 2 * m, line);
            rowPass<N, 4>(line, s.ring.data() + std::size_t(slot) * std::size_t(strip), 0, n, k, m);
            const int out = r - 2 * m;
            if (out < t.row0)
                continue;
            for (int i = 0; i < span; ++i)
                s.rowPtrs[i] =
                    s.ring.data() + std::size_t((out - t.row0 + i) % span) * std::size_t(strip);
            job.template outputRow<N, P>(out, c0, n, s.rowPtrs.data(), k, m,
                                         s.line((out + m - t.row0) % span), s);
        }
    }
}

template <class Job>
using TileFn = void (*)(const Job&, const Tile&, const double*, int, int, Scratch&);

template <class Job>
void tileScalar(const Job& job, const Tile& t, const double* k, int m, int strip, Scratch& s)
{
    runTile<1, 1>(job, t, k, m, strip, s);
}

#if defined(__x86_64__) || defined(__i386__)
template <class Job>
void tileSse2(const Job& job, const Tile& t, const double* k, int m, int strip, Scratch& s)
{
    runTile<2, 4>(job, t, k, m, strip, s);
}

template <class Job>
__attribute__((target("avx2"))) void tileAvx2(const Job& job, const Tile& t, const double* k, int m,
                                              int strip, Scratch& s)
{
    runTile<4, 8>(job, t, k, m, strip, s);
}

template <class Job>
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))) void tileAvx512(
    const Job& job, const Tile& t, const double* k, int m, int strip, Scratch& s)
{
    runTile<8, 16>(job, t, k, m, strip, s);
}
#endif

std::atomic<int> chosenPath{-1};

FilterPath bestPath()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
        return FilterPath::Avx512;
    if (__builtin_cpu_supports("avx2"))
        return FilterPath::Avx2;
    return FilterPath::Sse2;
#else
    return FilterPath::Scalar;
#endif
}

template <class Job>
TileFn<Job> tileFunction()
{
    switch (filterPath()) {
#if defined(__x86_64__) || defined(__i386__)
        case FilterPath::Avx512:
            return tileAvx512<Job>;
        case FilterPath::Avx2:
            return tileAvx2<Job>;
        case FilterPath::Sse2:
            return tileSse2<Job>;
#endif
        default:
            return tileScalar<Job>;
    }
}

// Columns per strip: the 2m+1 row-pass rows of a strip (30 KB for m = 7) stay in the first-level
// cache while the vertical pass reads each of them 2m+1 times.
constexpr int kStrip = 256;
// Below this many output pixels a single thread is quicker than starting a team.
constexpr long long kParallelPixels = 1 << 18;

// Runs the job over an outW x outH result, split into bands of rows over an OpenMP team.
template <class Job>
void runBands(const Job& job, int outW, int outH, const std::vector<double>& kernel)
{
    if (outW <= 0 || outH <= 0)
        return;
    const int m = int(kernel.size()) - 1;
    const TileFn<Job> fn = tileFunction<Job>();
    // Rewriting in place, a strip would overwrite input columns that the next strip reads.
    const int strip = job.sharesInputRows() ? outW : std::min(outW, kStrip);
    // Every band recomputes the 2m rows above it; keep bands much taller than that.
    const int maxBands = std::max(1, outH / (8 * (2 * m + 1)));
    const int teamSize = std::max(1, std::min(omp_get_max_threads(), maxBands));
    const bool parallel = teamSize > 1 && (long long)outW * outH >= kParallelPixels;
    std::exception_ptr failure;
    auto fail = [&failure] {
#pragma omp critical(vm_filter_failure)
        if (!failure)
            failure = std::current_exception();
    };
#pragma omp parallel num_threads(teamSize) if (parallel)
    {
        const int nt = omp_get_num_threads();
        const int t = omp_get_thread_num();
        const int r0 = int((long long)outH * t / nt);
        const int r1 = int((long long)outH * (t + 1) / nt);
        if (job.sharesInputRows()) {
            try {
                if (t > 0)
                    job.keepSharedRows(t, r0, m);
            } catch (...) {
                fail();
            }
#pragma omp barrier
        }
        if (r0 < r1 && !failure) {
            try {
                Scratch s(strip, m);
                fn(job, Tile{r0, r1, 0, outW}, kernel.data(), m, strip, s);
            } catch (...) {
                fail();
            }
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// The window shrunk by m on every side, saturating instead of overflowing int.
IntRect shrinkRect(const IntRect& w, int m)
{
    auto up = [](int v, int d) { return int(std::min<long long>((long long)v + d, INT_MAX)); };
    auto down = [](int v, int d) { return int(std::max<long long>((long long)v - d, INT_MIN)); };
    return makeRect(up(w.x.lo, m), down(w.x.hi, m), up(w.y.lo, m), down(w.y.hi, m));
}

// True when the image holds the pixels its window promises (not so after freeBuffer).
template <class P>
bool holdsPixels(const Image<P>& img)
{
    return img.pixelCount() == std::size_t(img.width()) * std::size_t(img.height());
}

}  // namespace

std::vector<FilterPath> availableFilterPaths()
{
    std::vector<FilterPath> paths{FilterPath::Scalar};
    const FilterPath best = bestPath();
    for (FilterPath p : {FilterPath::Sse2, FilterPath::Avx2, FilterPath::Avx512})
        if (int(p) <= int(best))
            paths.push_back(p);
    return paths;
}

void setFilterPath(FilterPath path)
{
    chosenPath.store(int(std::min(int(path), int(bestPath()))));
}

FilterPath filterPath()
{
    int p = chosenPath.load();
    if (p < 0) {
        p = int(bestPath());
        chosenPath.store(p);
    }
    return FilterPath(p);
}

const char* filterPathName(FilterPath path)
{
    switch (path) {
        case FilterPath::Scalar:
            return "scalar";
        case FilterPath::Sse2:
            return "sse2";
        case FilterPath::Avx2:
            return "avx2";
        case FilterPath::Avx512:
            return "avx512";
    }
    return "?";
}

Image<float> gaussianBlur(const Image<float>& input, double sigma, double n)
{
    if (!(sigma > 0))
        return Image<float>(input);
    std::vector<double> kernel;
    gaussianKernel(kernel, sigma, n);
    if (kernel.size() < 2)
        return Image<float>(input);
    const int m = int(kernel.size()) - 1;
    Image<float> result(shrinkRect(input.window_, m));
    if (result.pixelCount() == 0 || !holdsPixels(input))
        return result;
    const BlurJob job{input.pixels(), input.stride(), result.pixels(), result.stride()};
    runBands(job, result.width(), result.height(), kernel);
    return result;
}

namespace {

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
