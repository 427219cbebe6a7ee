#pragma once
// A square whose bottom side is a sawtooth of one-step teeth, on CrowdedCorners.h's lattice (one
// base triangle): its fill fans about half of its pieces from one corner, which is what the
// extraction of an area grafts round one vertex.

#include <cstdint>
#include <utility>
#include <vector>

#include "CrowdedCorners.h"

namespace vmtest {

// The square with n corners on its bottom side, every other one a lattice step above the side.
inline CrowdedArea sawtoothSquare(std::int64_t n)
{
    const std::int64_t s = kCrowdSide;
    const std::int64_t step = s / (n + 1);
    CrowdedArea a;
    std::vector<std::pair<std::int64_t, std::int64_t>> outline{{0, 0}};
    for (std::int64_t i = 1; i <= n; ++i)
        outline.push_back({i * step, i % 2});
    outline.insert(outline.end(), {{s, 0}, {s, s}, {0, s}});
    a.loops.push_back(outline);
    return a;
}

}  // namespace vmtest
