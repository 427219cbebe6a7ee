#pragma once
// Indices by key (an id, or a pair of vertex indices): open addressing over a power-of-two table,
// for the few hundred thousand keys of one fragments build (ids spread over the whole base), where
// a tree map's node per key and its scattered reads cost more than the work keyed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vorn {

// The index find gives for a key without one.
inline constexpr std::size_t kNoIndex = ~std::size_t(0);

// The all-ones key is not a key; an index must fit in 32 bits.
template <class Key>
class IndexTable {
public:
    void reserve(std::size_t n)
    {
        std::size_t capacity = 16;
        while (capacity < 2 * n)
            capacity *= 2;
        if (capacity > keys.size())
            rehash(capacity);
    }
    std::size_t find(Key k) const
    {
        if (keys.empty())
            return kNoIndex;
        for (std::size_t i = slotOf(k);; i = (i + 1) & (keys.size() - 1)) {
            if (keys[i] == kEmpty)
                return kNoIndex;
            if (keys[i] == k)
                return values[i] == kNoValue ? kNoIndex : values[i];
        }
    }
    // Sets k's index; kNoIndex takes it back.
    void set(Key k, std::size_t index)
    {
        if (2 * (used + 1) > keys.size())
            rehash(std::max<std::size_t>(16, 2 * keys.size()));
        std::size_t i = slotOf(k);
        while (keys[i] != kEmpty && keys[i] != k)
            i = (i + 1) & (keys.size() - 1);
        if (keys[i] == kEmpty) {
            keys[i] = k;
            ++used;
        }
        values[i] = index == kNoIndex ? kNoValue : std::uint32_t(index);
    }

private:
    static constexpr Key kEmpty = ~Key(0);
    static constexpr std::uint32_t kNoValue = ~std::uint32_t(0);
    std::size_t slotOf(Key k) const
    {
        return std::size_t((std::uint64_t(k) * 0x9E3779B97F4A7C15ull) >> 32) & (keys.size() - 1);
    }
    void rehash(std::size_t capacity)
    {
        std::vector<Key> oldKeys(capacity, kEmpty);
        std::vector<std::uint32_t> oldValues(capacity, kNoValue);
        oldKeys.swap(keys);
        oldValues.swap(values);
        used = 0;
        for (std::size_t j = 0; j < oldKeys.size(); ++j)
            if (oldKeys[j] != kEmpty) {
                std::size_t i = slotOf(oldKeys[j]);
                while (keys[i] != kEmpty)
                    i = (i + 1) & (keys.size() - 1);
                keys[i] = oldKeys[j];
                values[i] = oldValues[j];
                ++used;
            }
    }
    std::vector<Key> keys;
    std::vector<std::uint32_t> values;
    std::size_t used = 0;
};

using IdTable = IndexTable<std::uint32_t>;

}  // namespace Vorn
