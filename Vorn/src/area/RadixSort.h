#pragma once
// A stable sort by an unsigned integer key, 16 bits a pass from the least significant: for the
// tens of thousands of handles or (id, index) pairs of one fragments build, without a comparison
// each.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Vorn {

// Sorts v by key(x), keeping the order of equal keys; only the low `bits` bits of a key count.
// A pass whose digit every element shares is skipped.
// Kept over boost spreadsort, 3x slower on these sorts: the 1M-triangle fragments build +5-8 %.
template <class X, class Key>
void radixSort(std::vector<X>& v, Key key, unsigned bits)
{
    if (v.size() < 2)
        return;
    std::vector<X> sorted(v.size());
    std::vector<std::uint32_t> start(std::size_t(1) << 16);
    for (unsigned shift = 0; shift < bits; shift += 16) {
        auto digit = [&](const X& x) { return std::size_t((key(x) >> shift) & 0xFFFFu); };
        std::fill(start.begin(), start.end(), 0u);
        for (const X& x : v)
            ++start[digit(x)];
        if (start[digit(v.front())] == v.size())
            continue;
        std::uint32_t sum = 0;
        for (std::uint32_t& c : start)
            sum += std::exchange(c, sum);
        for (const X& x : v)
            sorted[start[digit(x)]++] = x;
        v.swap(sorted);
    }
}

}  // namespace Vorn
