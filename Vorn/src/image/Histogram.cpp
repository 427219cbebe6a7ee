/*
 * Builds histograms of the 16-bit samples of interleaved RGB images and adds them together.
 * Counting takes two passes: a vector pass over the raw samples finds each channel's smallest and
 * largest value, then the bins for exactly that range are allocated and a plain pass counts into
 * them. Addition widens the result to cover both operands' ranges. The in-place form adds directly
 * into the existing bins when the other range already lies inside them.
 */
#include "image/Histogram.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Vorn {

unsigned int Histogram::total() const
{
    // Unsigned addition wraps, which gives the documented modulo 2^32 total.
    unsigned int sum = 0;
    for (unsigned int c : counts)
        sum += c;
    return sum;
}

namespace {

std::size_t lastValue(const Histogram& h)
{
    // Only for a non-empty histogram, since an empty one would wrap. The sum is taken in size_t so
    // that 65535 plus bins cannot wrap at 16 bits; for example, first 100 with 5 bins gives 104.
    return std::size_t(h.first) + h.counts.size() - 1;
}

// Adds the bins of h into counts, whose bin 0 stands for the value first.
void addBins(std::vector<unsigned int>& counts, unsigned short first, const Histogram& h)
{
    // The caller guarantees that h's range lies inside counts' range, so h.first - first is a
    // valid offset.
    unsigned int* dst = counts.data() + (h.first - first);
    for (std::size_t i = 0; i < h.counts.size(); ++i)
        dst[i] += h.counts[i];
}

typedef std::uint16_t U16Lanes __attribute__((vector_size(16)));
constexpr int kLanes = 8;

U16Lanes loadU16(const std::uint16_t* p)
{
    U16Lanes v;
    // memcpy loads through an unaligned pointer.
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Smallest and largest value of each channel over n interleaved RGB pixels (n > 0). Eight
// pixels are three vectors of samples whose lanes cycle through the channels.
void channelRanges(const std::uint16_t* p, std::size_t n, std::uint16_t lo[3], std::uint16_t hi[3])
{
    lo[0] = lo[1] = lo[2] = 65535;
    hi[0] = hi[1] = hi[2] = 0;
    std::size_t i = 0;
    if (n >= kLanes) {
        // Eight pixels are 24 samples, a multiple of 3, so lane l of vector v always holds channel
        // (8v + l) % 3 in every block. The vectors start from the first block, not from 65535 and
        // 0.
        U16Lanes mn[3], mx[3];
        for (int v = 0; v < 3; ++v) {
            mn[v] = loadU16(p + kLanes * v);
            mx[v] = mn[v];
        }
        for (; i + kLanes <= n; i += kLanes) {
            for (int v = 0; v < 3; ++v) {
                const U16Lanes s = loadU16(p + 3 * i + kLanes * v);
                mn[v] = s < mn[v] ? s : mn[v];
                mx[v] = s > mx[v] ? s : mx[v];
            }
        }
        // Folds lanes into channels: for example, v = 1, l = 0 is sample 8, which is channel 2.
        for (int v = 0; v < 3; ++v)
            for (int l = 0; l < kLanes; ++l) {
                const int c = (kLanes * v + l) % 3;
                lo[c] = std::min(lo[c], mn[v][l]);
                hi[c] = std::max(hi[c], mx[v][l]);
            }
    }
    // Covers the pixels after the last full block of eight, or every pixel when n < 8.
    for (; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            lo[c] = std::min(lo[c], p[3 * i + c]);
            hi[c] = std::max(hi[c], p[3 * i + c]);
        }
}

Histogram emptyRange(std::uint16_t lo, std::uint16_t hi)
{
    Histogram h;
    h.first = lo;
    // One bin per value from lo to hi, with hi >= lo as set by channelRanges; 0 to 65535 gives
    // 65536 bins.
    h.counts.assign(std::size_t(hi) - lo + 1, 0u);
    return h;
}

const std::uint16_t* samples(const Image<RGB<unsigned short>>& image)
{
    static_assert(sizeof(RGB<unsigned short>) == 3 * sizeof(std::uint16_t));
    return reinterpret_cast<const std::uint16_t*>(image.pixels());
}

}  // namespace

Histogram operator+(const Histogram& a, const Histogram& b)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    Histogram sum;
    sum.first = std::min(a.first, b.first);
    // If a covers 10 to 14 and b covers 12 to 17, sum has first 10 and 8 bins.
    sum.counts.assign(std::max(lastValue(a), lastValue(b)) - sum.first + 1, 0u);
    addBins(sum.counts, sum.first, a);
    addBins(sum.counts, sum.first, b);
    return sum;
}

Histogram& Histogram::operator+=(const Histogram& other)
{
    // An empty other changes no counts.
    if (other.empty()) {
        if (empty())
            first = other.first;  // empty + empty is a copy of the second operand
        return *this;
    }
    // The usual case, other inside this range, needs no new buffer; the sum is the same.
    if (!empty() && other.first >= first && lastValue(other) <= lastValue(*this))
        addBins(counts, first, other);
    else
        *this = *this + other;
    return *this;
}

Histogram channelHistogram(const Image<RGB<unsigned short>>& image, unsigned int channel)
{
    const std::size_t n = image.pixelCount();
    if (channel > 2 || n == 0)
        return Histogram{};
    const std::uint16_t* p = samples(image);
    std::uint16_t lo[3], hi[3];
    channelRanges(p, n, lo, hi);
    Histogram h = emptyRange(lo[channel], hi[channel]);
    unsigned int* bins = h.counts.data();
    const unsigned first = lo[channel];
    // Every sample lies in the range lo to hi, so the index is within the bins.
    for (std::size_t i = 0; i < n; ++i)
        ++bins[p[3 * i + channel] - first];
    return h;
}

std::array<Histogram, 3> channelHistograms(const Image<RGB<unsigned short>>& image)
{
    std::array<Histogram, 3> h;
    const std::size_t n = image.pixelCount();
    if (n == 0)
        return h;
    const std::uint16_t* p = samples(image);
    std::uint16_t lo[3], hi[3];
    channelRanges(p, n, lo, hi);
    for (int c = 0; c < 3; ++c)
        h[c] = emptyRange(lo[c], hi[c]);
    unsigned int* r = h[0].counts.data();
    unsigned int* g = h[1].counts.data();
    unsigned int* b = h[2].counts.data();
    const unsigned r0 = lo[0], g0 = lo[1], b0 = lo[2];
    // One pass fills all three channels.
    for (std::size_t i = 0; i < n; ++i) {
        ++r[p[3 * i] - r0];
        ++g[p[3 * i + 1] - g0];
        ++b[p[3 * i + 2] - b0];
    }
    return h;
}

}  // namespace Vorn
