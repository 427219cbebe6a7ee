// SmallVector against std::vector: the same operations in the same order leave the same
// elements, whether they sit in place or on the heap, through copies and moves.

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "surface/SmallVector.h"

namespace {

using Small = Vorn::SmallVector<std::uint64_t, 2>;

std::vector<std::uint64_t> items(const Small& s)
{
    return std::vector<std::uint64_t>(s.begin(), s.end());
}

TEST(SmallVector, FollowsStdVector)
{
    Small s;
    std::vector<std::uint64_t> model;
    std::uint32_t seed = 12345;
    for (int step = 0; step < 2000; ++step) {
        seed = seed * 1103515245u + 12345u;
        const unsigned op = (seed >> 16) % 8;
        if (op <= 3) {
            s.push_back(step);
            model.push_back(step);
        } else if (op == 4 && !model.empty()) {
            const std::size_t at = (seed >> 8) % model.size();
            s.erase(s.begin() + at);
            model.erase(model.begin() + std::ptrdiff_t(at));
        } else if (op == 5 && !model.empty()) {
            s.pop_back();
            model.pop_back();
        } else if (op == 6) {
            Small copy(s);
            s = copy;  // copy assignment over a vector of the same size
            Small moved(std::move(copy));
            EXPECT_TRUE(copy.empty());
            s = std::move(moved);
        } else if ((seed >> 4) % 16 == 0) {
            s.clear();
            model.clear();
            EXPECT_EQ(s.capacity(), 2u);
        }
        ASSERT_EQ(items(s), model) << "step " << step;
        ASSERT_EQ(s.size(), model.size());
        if (!model.empty()) {
            ASSERT_EQ(s.front(), model.front());
            ASSERT_EQ(s.back(), model.back());
        }
    }
}

TEST(SmallVector, KeepsElementsInPlaceUntilFull)
{
    Small s{7};
    const std::uint64_t* local = s.data();
    s.push_back(8);
    EXPECT_EQ(s.data(), local);
    s.push_back(s.front());  // an element of its own storage, pushed while it moves
    EXPECT_NE(s.data(), local);
    EXPECT_EQ(items(s), (std::vector<std::uint64_t>{7, 8, 7}));
    EXPECT_TRUE(s == (Small{7, 8, 7}));
    EXPECT_TRUE(s != (Small{7, 8}));
    Small other;
    other = s;
    EXPECT_EQ(items(other), items(s));
    other = Small{1};
    EXPECT_EQ(items(other), (std::vector<std::uint64_t>{1}));
}

}  // namespace
