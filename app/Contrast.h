// The contrast stretch of the per-image step: one common gain for the three channels, chosen so
// that all but the brightest 0.2 percent of the counted pixels fall inside the 16-bit range.
#pragma once

#include <array>
#include <boost/multi_array.hpp>
#include <vector>

#include "image/Image.h"

// Input levels per channel (red, green, blue).
using ChannelLevels = std::array<unsigned short, 3>;

// Per channel (first index), the output value of each 16-bit input value.
using ContrastTable = boost::multi_array<unsigned short, 2>;

// Rewrites every image in place through a 3 x 65536 table built from the histograms of the
// counted pixels: all pixels when masks is empty, else the pixels of image k where mask k
// (matched by window coordinates) is not 0; images beyond the last mask do not count but are
// rewritten too. Prints "contrast sfs: f0 f1 f2" on standard output under consoleMutex.
// Returns false, with nothing printed or changed, when some channel has no counted sample or
// when a channel's low and high levels are equal (no gain can be derived).
bool stretchContrast(const std::vector<Vorn::Image<Vorn::RGB<unsigned short>>*>& images,
                     const std::vector<Vorn::Image<unsigned char>>& masks, const ChannelLevels& low,
                     const ChannelLevels& high);

// The table stretchContrast would rewrite the images through, given 3 x 65536 extents, without
// rewriting them: so a caller can fold it into a later pass over the pixels. Prints and
// refuses as stretchContrast does (table unchanged when false).
bool contrastTable(const std::vector<Vorn::Image<Vorn::RGB<unsigned short>>*>& images,
                   const std::vector<Vorn::Image<unsigned char>>& masks, const ChannelLevels& low,
                   const ChannelLevels& high, ContrastTable& table);
