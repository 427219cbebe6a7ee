// The radix sort against std::stable_sort on the key's counted bits: order of equal keys, passes
// skipped where every element shares a digit, bits beyond the counted ones ignored.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "area/RadixSort.h"

namespace {

// A key and the element's place in the input, which tells equal keys apart.
using Item = std::pair<std::uint64_t, int>;

std::vector<Item> numbered(const std::vector<std::uint64_t>& keys)
{
    std::vector<Item> out;
    for (const std::uint64_t k : keys)
        out.emplace_back(k, int(out.size()));
    return out;
}

std::vector<std::uint64_t> pseudoRandom(std::size_t n, std::uint64_t range)
{
    std::mt19937_64 gen(7);
    std::vector<std::uint64_t> out(n);
    for (std::uint64_t& k : out)
        k = gen() % range;
    return out;
}

struct Case {
    std::string name;
    std::vector<std::uint64_t> keys;
    unsigned bits;
};

TEST(RadixSort, OrdersLikeAStableSortOnTheCountedBits)
{
    const std::uint64_t high = std::uint64_t(1) << 63;
    const std::vector<Case> cases = {
        {"empty", {}, 32},
        {"one", {42}, 32},
        {"allEqual", {5, 5, 5, 5}, 32},
        {"oneDigit", {3, 1, 2, 1, 3, 0}, 16},
        {"lowDigitShared", {0x30000, 0x10000, 0x20000, 0x10000}, 32},
        {"highDigitShared", {0x7FFF0003, 0x7FFF0001, 0x7FFF0002, 0x7FFF0001}, 32},
        {"wholeWord", {high | 1, 1, high, ~std::uint64_t(0), 0, high | 1}, 64},
        {"bitsBeyondIgnored", {0x100000002, 0x200000001, 0x000000002, 0x300000001}, 32},
        {"manyWithRepeats", pseudoRandom(5000, 700), 32},
        {"manyWide", pseudoRandom(5000, std::uint64_t(1) << 40), 48},
    };
    for (const Case& c : cases) {
        const std::uint64_t mask =
            c.bits >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << c.bits) - 1;
        std::vector<Item> expected = numbered(c.keys);
        std::stable_sort(expected.begin(), expected.end(), [mask](const Item& a, const Item& b) {
            return (a.first & mask) < (b.first & mask);
        });
        std::vector<Item> sorted = numbered(c.keys);
        Vorn::radixSort(
            sorted, [](const Item& x) { return x.first; }, c.bits);
        EXPECT_EQ(sorted, expected) << c.name;
    }
}

// (id, index) keys added with ascending indices come out in (id, index) order when sorted by
// the id alone, as the edge graph's commit reads them.
TEST(RadixSort, IdThenIndexKeysByIdAloneComeOutWhole)
{
    std::vector<std::uint64_t> keys;
    const std::vector<std::uint64_t> ids = pseudoRandom(3000, 1000);
    for (std::size_t i = 0; i < ids.size(); ++i)
        keys.push_back(ids[i] << 32 | i);
    std::vector<std::uint64_t> expected = keys;
    std::sort(expected.begin(), expected.end());
    Vorn::radixSort(
        keys, [](std::uint64_t k) { return k >> 32; }, 32);
    EXPECT_EQ(keys, expected);
}

}  // namespace
