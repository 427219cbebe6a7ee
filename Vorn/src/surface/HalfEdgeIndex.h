#pragma once
// The position of each half-edge in a list, found from its address: open addressing over the
// list's indices, so that a look-up reads one slot and the list entry it names. Not part of the
// surface's interface.
//
// The surface's walks that follow `next` from record to record wait on one cache miss a step;
// with the targets' positions looked up here, the same links are read in the list's order, and
// the misses of one step no longer wait for the step before.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vorn::surface_detail {

template <class Node>
class HalfEdgeIndex {
public:
    static constexpr std::uint32_t kNone = ~std::uint32_t(0);

    // Indexes list; false when an entry appears twice (the index is then unusable) or the list
    // is too long for 32-bit positions.
    bool build(const std::vector<Node*>& list)
    {
        list_ = &list;
        if (list.size() >= kNone / 2)
            return false;
        std::size_t capacity = 64;
        while (capacity < 2 * list.size())
            capacity *= 2;
        shift_ = 64;
        for (std::size_t c = capacity; c > 1; c /= 2)
            --shift_;
        slots_.assign(capacity, kNone);
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::size_t s = slotOf(list[i]);
            while (slots_[s] != kNone) {
                if ((*list_)[slots_[s]] == list[i])
                    return false;
                s = (s + 1) & (capacity - 1);
            }
            slots_[s] = std::uint32_t(i);
        }
        return true;
    }

    // The position of p in the list, or kNone.
    std::uint32_t find(const Node* p) const
    {
        std::size_t s = slotOf(p);
        for (;;) {
            const std::uint32_t i = slots_[s];
            if (i == kNone || (*list_)[i] == p)
                return i;
            s = (s + 1) & (slots_.size() - 1);
        }
    }

private:
    std::size_t slotOf(const Node* p) const
    {
        return std::size_t((reinterpret_cast<std::uintptr_t>(p) * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    const std::vector<Node*>* list_ = nullptr;
    std::vector<std::uint32_t> slots_;
    unsigned shift_ = 64;
};

}  // namespace Vorn::surface_detail
