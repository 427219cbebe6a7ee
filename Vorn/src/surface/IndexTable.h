#pragma once
// Indices by key (an id, or a pair of vertex indices): open addressing over a power-of-two table,
// for the few hundred thousand keys of one fragments build (ids spread over the whole base), where
// a tree map's node per key and its scattered reads cost more than the work keyed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Prefetch.h"

namespace Vorn {

// The index find gives for a key without one.
inline constexpr std::size_t kNoIndex = ~std::size_t(0);

// The all-ones key is not a key; an index must fit in 32 bits. A slot holds its key and index
// together, so that a look-up costs one cache line, not two.
template <class Key>
class IndexTable {
public:
    void reserve(std::size_t n)
    {
        std::size_t capacity = 16;
        while (capacity < 2 * n)
            capacity *= 2;
        if (capacity > slots.size())
            rehash(capacity);
    }
    std::size_t find(Key k) const
    {
        if (slots.empty())
            return kNoIndex;
        for (std::size_t i = slotOf(k);; i = (i + 1) & (slots.size() - 1)) {
            if (slots[i].key == kEmpty)
                return kNoIndex;
            if (slots[i].key == k)
                return slots[i].value == kNoValue ? kNoIndex : slots[i].value;
        }
    }
    // Asks for k's slot ahead of a find or set.
    void prefetch(Key k) const
    {
        if (!slots.empty())
            prefetchMemory(&slots[slotOf(k)]);
    }
    // Sets k's index; kNoIndex takes it back.
    void set(Key k, std::size_t index)
    {
        if (2 * (used + 1) > slots.size())
            rehash(std::max<std::size_t>(16, 2 * slots.size()));
        std::size_t i = slotOf(k);
        while (slots[i].key != kEmpty && slots[i].key != k)
            i = (i + 1) & (slots.size() - 1);
        if (slots[i].key == kEmpty) {
            slots[i].key = k;
            ++used;
        }
        slots[i].value = index == kNoIndex ? kNoValue : std::uint32_t(index);
    }

private:
    static constexpr Key kEmpty = ~Key(0);
    static constexpr std::uint32_t kNoValue = ~std::uint32_t(0);
    struct Slot {
        Key key = kEmpty;
        std::uint32_t value = kNoValue;
    };
    std::size_t slotOf(Key k) const
    {
        return std::size_t((std::uint64_t(k) * 0x9E3779B97F4A7C15ull) >> 32) & (slots.size() - 1);
    }
    void rehash(std::size_t capacity)
    {
        std::vector<Slot> old(capacity);
        old.swap(slots);
        used = 0;
        for (const Slot& o : old)
            if (o.key != kEmpty) {
                std::size_t i = slotOf(o.key);
                while (slots[i].key != kEmpty)
                    i = (i + 1) & (slots.size() - 1);
                slots[i] = o;
                ++used;
            }
    }
    std::vector<Slot> slots;
    std::size_t used = 0;
};

using IdTable = IndexTable<std::uint32_t>;

}  // namespace Vorn
