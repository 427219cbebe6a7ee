#pragma once
// The per-corner queues of a texture atlas, kept in flat pages indexed by half-edge id.
//
// A textured surface of a million triangles has three million textured corners. Keyed by
// half-edge in a tree, every corner costs a node of its own and every lookup a walk down twenty
// levels; here a corner's entry sits at slot 2 * edge id + half (0 for halfEdges[0], 1 for
// halfEdges[1]) of pages of 1024 entries, so a lookup is two loads and a walk over all corners
// runs through memory in half-edge id order. The pages come from a node pool, whose large blocks
// are offered for huge pages: the entries of a large atlas cost a few dozen page faults instead of
// tens of thousands. The owner computes the slot of a half-edge (it
// knows the surface's records); a half-edge without a usable slot (not in an edge record, an id
// beyond the page table's reach, or a slot another half-edge holds, as a half-edge of another
// surface may) is kept in a side map by address and walked after the pages.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "surface/NodePool.h"

namespace Vorn {

template <class Key, class Queue>
class CornerQueues {
public:
    // The half-edge and its queue; a free slot has a null half-edge.
    using Entry = std::pair<Key*, Queue>;

    // No slot: the entry lives in the side map.
    static constexpr std::uint64_t kNoSlot = ~std::uint64_t(0);
    // Slots from here on go to the side map, which bounds the page table to 2 MiB of pointers
    // whatever ids a surface holds.
    static constexpr std::uint64_t kSlotLimit = std::uint64_t(1) << 28;

    CornerQueues() = default;
    CornerQueues(const CornerQueues&) = delete;
    CornerQueues& operator=(const CornerQueues&) = delete;
    ~CornerQueues() { clear(); }

    // The queue of key, or null.
    const Queue* find(const Key* key, std::uint64_t slot) const
    {
        if (const Entry* e = slotEntry(slot); e != nullptr && e->first == key)
            return &e->second;
        if (strays_.empty())
            return nullptr;
        const auto s = strays_.find(key);
        return s == strays_.end() ? nullptr : &s->second.second;
    }
    Queue* find(const Key* key, std::uint64_t slot)
    {
        return const_cast<Queue*>(std::as_const(*this).find(key, slot));
    }

    // The queue of key, made empty where key has none; the caller fills it.
    Queue& obtain(Key* key, std::uint64_t slot)
    {
        if (Queue* q = find(key, slot))
            return *q;
        ++count_;
        if (slot < kSlotLimit) {
            const std::size_t page = std::size_t(slot >> kPageBits);
            if (page >= pages_.size())
                pages_.resize(page + 1);
            if (pages_[page] == nullptr)
                pages_[page] = ::new (pool_.allocate(sizeof(Page))) Page();
            Entry& e = (*pages_[page])[slot & kPageMask];
            if (e.first == nullptr) {
                e.first = key;
                return e.second;
            }
        }
        Entry& e = strays_[key];
        e.first = key;
        return e.second;
    }

    // Drops key's entry, if it has one.
    void erase(const Key* key, std::uint64_t slot)
    {
        if (Entry* e = const_cast<Entry*>(slotEntry(slot)); e != nullptr && e->first == key) {
            e->first = nullptr;
            e->second.clear();
            --count_;
        } else if (!strays_.empty() && strays_.erase(key) != 0) {
            --count_;
        }
    }

    void clear()
    {
        for (Page* page : pages_) {
            if (page != nullptr) {
                page->~Page();
                pool_.deallocate(page, sizeof(Page));
            }
        }
        pages_.clear();
        strays_.clear();
        count_ = 0;
    }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

    // Walks the entries in slot order, then the side map's in address order.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using pointer = const Entry*;
        using reference = const Entry&;

        reference operator*() const
        {
            return slot_ < end_ ? (*owner_->pages_[slot_ >> kPageBits])[slot_ & kPageMask]
                                : stray_->second;
        }
        pointer operator->() const { return &**this; }
        const_iterator& operator++()
        {
            if (slot_ < end_) {
                ++slot_;
                skipFree();
            } else {
                ++stray_;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b)
        {
            return a.slot_ == b.slot_ && a.stray_ == b.stray_;
        }
        friend bool operator!=(const const_iterator& a, const const_iterator& b)
        {
            return !(a == b);
        }

    private:
        friend class CornerQueues;
        const_iterator(const CornerQueues* owner, std::uint64_t slot,
                       typename std::map<const Key*, Entry>::const_iterator stray)
            : owner_(owner),
              slot_(slot),
              end_(std::uint64_t(owner->pages_.size()) << kPageBits),
              stray_(stray)
        {
            skipFree();
        }
        void skipFree()
        {
            while (slot_ < end_) {
                const Page* page = owner_->pages_[slot_ >> kPageBits];
                if (page == nullptr)
                    slot_ = (slot_ | kPageMask) + 1;
                else if ((*page)[slot_ & kPageMask].first == nullptr)
                    ++slot_;
                else
                    break;
            }
        }

        const CornerQueues* owner_;
        std::uint64_t slot_;
        std::uint64_t end_;
        typename std::map<const Key*, Entry>::const_iterator stray_;
    };
    using iterator = const_iterator;

    const_iterator begin() const { return const_iterator(this, 0, strays_.begin()); }
    // From the first entry at or after slot; past the pages, the side map's entries. With
    // slotEnd(), splits the walk into slot ranges (the last one ending at end()).
    const_iterator fromSlot(std::uint64_t slot) const
    {
        return const_iterator(this, slot < slotEnd() ? slot : slotEnd(), strays_.begin());
    }
    std::uint64_t slotEnd() const { return std::uint64_t(pages_.size()) << kPageBits; }
    const_iterator end() const
    {
        return const_iterator(this, std::uint64_t(pages_.size()) << kPageBits, strays_.end());
    }

private:
    static constexpr unsigned kPageBits = 10;
    static constexpr std::uint64_t kPageMask = (std::uint64_t(1) << kPageBits) - 1;
    using Page = std::array<Entry, std::size_t(1) << kPageBits>;

    const Entry* slotEntry(std::uint64_t slot) const
    {
        if (slot >= kSlotLimit)
            return nullptr;
        const std::size_t page = std::size_t(slot >> kPageBits);
        if (page >= pages_.size() || pages_[page] == nullptr)
            return nullptr;
        return &(*pages_[page])[slot & kPageMask];
    }

    NodePool pool_;
    std::vector<Page*> pages_;  // null where no slot of the page was ever used
    std::map<const Key*, Entry> strays_;
    std::size_t count_ = 0;
};

}  // namespace Vorn
