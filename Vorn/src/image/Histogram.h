// Counts of 16-bit sample values over the contiguous range that starts at the smallest value
// present.
#pragma once

#include <array>
#include <vector>

#include "image/Image.h"

namespace Vorn {

// counts[i] is the number of samples equal to first + i. The bins cover first ...
// first + counts.size() - 1, never beyond 65535. No bins: empty, and first means nothing.
// Counts add modulo 2^32.
struct Histogram {
    unsigned short first = 65535;
    std::vector<unsigned int> counts;

    bool empty() const { return counts.empty(); }
    // Sum of all bins (modulo 2^32); 0 when empty.
    unsigned int total() const;
    // Becomes *this + other.
    Histogram& operator+=(const Histogram& other);
};

// Bins from the smaller first up to the larger last value; values covered by neither operand
// count 0. An empty operand gives a copy of the other (empty + empty copies the second).
Histogram operator+(const Histogram& a, const Histogram& b);

// Histogram of channel 0 (red), 1 (green) or 2 (blue) of every pixel. An image without pixels,
// or any other channel number, gives the empty histogram with first = 65535.
Histogram channelHistogram(const Image<RGB<unsigned short>>& image, unsigned int channel);

// The three channel histograms at once: one pass for the ranges, one for the counts. Equal to
// channelHistogram(image, 0), (image, 1) and (image, 2).
std::array<Histogram, 3> channelHistograms(const Image<RGB<unsigned short>>& image);

}  // namespace Vorn
