// The ear queue against a brute-force maximum over random push/update/remove/pop sequences, and
// its tie rules.

#include <map>
#include <random>

#include <gtest/gtest.h>

#include "area/HoleFill.h"

namespace {

template <class T>
class EarQueueTest : public testing::Test {};
using Precisions = testing::Types<double, float>;
TYPED_TEST_SUITE(EarQueueTest, Precisions);

// Heap order, index and contents agree with the reference map.
template <class T>
void expectMatches(const Vorn::EarQueue<T>& q, const std::map<std::uint64_t, T>& ref)
{
    ASSERT_EQ(q.size(), ref.size());
    // Positions are 1-based and the parent of position i is i / 2, so position 5 is checked
    // against position 2. Each parent's priority must be at least its child's.
    for (std::uint32_t i = 2; i <= q.size(); ++i)
        ASSERT_GE(q.at(i / 2).priority, q.at(i).priority) << "position " << i;
    // Every reference key must be indexed at a position of 1 or more, and the entry there must
    // hold that key with its current priority.
    for (const auto& [key, p] : ref) {
        const std::uint32_t i = q.positionOf(key);
        ASSERT_GE(i, 1u);
        ASSERT_EQ(q.at(i).key, key);
        ASSERT_EQ(q.at(i).priority, p);
    }
    // With ties, any key holding the maximum may be on top, so the top's key is checked only for
    // carrying the maximum in the reference.
    if (!ref.empty()) {
        T best = ref.begin()->second;
        for (const auto& kv : ref)
            best = std::max(best, kv.second);
        ASSERT_EQ(q.top().priority, best);
        ASSERT_EQ(ref.at(q.top().key), best);
    }
}

TYPED_TEST(EarQueueTest, RandomSequencesKeepTheMaximumAndTheIndex)
{
    using T = TypeParam;
    // A fixed seed replays the same sequences, so a failing run and step can be reproduced.
    std::mt19937 rng(29);
    for (int run = 0; run < 40; ++run) {
        Vorn::EarQueue<T> q;
        std::map<std::uint64_t, T> ref;
        for (int step = 0; step < 400; ++step) {
            // Keys are the multiples of 8 from 8 to 480, only 60 of them, so updates and removals
            // often hit keys that are present.
            const std::uint64_t key = 8 * (1 + rng() % 60);
            // rng() % 9 gives 0..8, so priorities run from -2 to 6.
            const T p = T(int(rng() % 9) - 2);  // few values: many ties
            switch (rng() % 4) {
                case 0:
                    // Push is only given absent keys. Replacing an existing key's priority goes
                    // through update.
                    if (ref.count(key) == 0) {
                        q.push(key, p);
                        ref[key] = p;
                    }
                    break;
                case 1:
                    // The key may be absent. Update then inserts it, as ref[key] does.
                    q.update(key, p);
                    ref[key] = p;
                    break;
                case 2:
                    // Removing an absent key must leave the queue unchanged, just as erase does on
                    // the map.
                    q.remove(key);
                    ref.erase(key);
                    break;
                default:
                    if (!ref.empty()) {
                        // The top key is read and erased from the reference before pop discards
                        // that entry.
                        ref.erase(q.top().key);
                        q.pop();
                    }
                    break;
            }
            ASSERT_NO_FATAL_FAILURE(expectMatches(q, ref)) << "run " << run << " step " << step;
            ASSERT_EQ(q.empty(), ref.empty());
        }
    }
}

TYPED_TEST(EarQueueTest, TiesStayBelowTheParentAndSiftToTheLeft)
{
    using T = TypeParam;
    Vorn::EarQueue<T> q;
    q.push(1, T(5));
    q.push(2, T(5));  // equal to its parent: stays below
    EXPECT_EQ(q.top().key, 1u);
    EXPECT_EQ(q.positionOf(2), 2u);

    Vorn::EarQueue<T> r;
    r.push(10, T(10));
    r.push(20, T(5));
    r.push(30, T(5));
    r.push(40, T(1));
    // After the pop, 40 sits at the root between 20 (5) and 30 (5). The tie sends it left, so 20
    // rises to position 1 and 40 lands at 2.
    r.pop();  // 40 moves to the root and sinks past equal children to the left one
    EXPECT_EQ(r.top().key, 20u);
    EXPECT_EQ(r.positionOf(40), 2u);
    EXPECT_EQ(r.positionOf(30), 3u);
}

TYPED_TEST(EarQueueTest, UpdatePushesRemoveOfAbsentOrLastKeyDisturbsNothing)
{
    using T = TypeParam;
    Vorn::EarQueue<T> q;
    // Updating a key the queue has never held inserts it.
    q.update(7, T(3));
    EXPECT_TRUE(q.contains(7));
    q.push(8, T(2));
    q.push(9, T(1));
    q.remove(1234);
    EXPECT_EQ(q.size(), 3u);
    q.remove(9);  // the last position
    // Removing the entry at the last position needs no re-sift, so 7 and 8 keep positions 1 and 2.
    EXPECT_EQ(q.positionOf(7), 1u);
    EXPECT_EQ(q.positionOf(8), 2u);
    EXPECT_FALSE(q.contains(9));
    q.pop();
    q.pop();
    EXPECT_TRUE(q.empty());
}

}  // namespace
