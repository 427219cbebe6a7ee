#pragma once
// Node-stable ordered maps keyed by element id, with their nodes carved out of large blocks.
//
// A surface keeps every element kind in an ordered map whose iterators are its handles: they must
// stay valid while other elements come and go, and iteration must follow ascending ids. std::map
// gives both; what it costs is one heap allocation per element. The pool below hands out nodes of
// one size from blocks that grow geometrically and recycles freed nodes through a free list, so a
// surface of a million triangles makes a few dozen allocations instead of three million, and
// elements added together lie together in memory.

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <vector>

namespace Vorn {

// Nodes of a single size (fixed by the first request), recycled through a free list. Requests of
// another size, or for more than one object, go to the global heap.
class NodePool {
public:
    NodePool() = default;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    void* allocate(std::size_t bytes)
    {
        if (nodeSize_ == 0)
            nodeSize_ = roundUp(bytes);
        if (roundUp(bytes) != nodeSize_)
            return ::operator new(bytes);
        if (free_ != nullptr) {
            FreeNode* n = free_;
            free_ = n->next;
            return n;
        }
        if (used_ == capacity_)
            grow();
        return blocks_.back().get() + nodeSize_ * used_++;
    }

    void deallocate(void* p, std::size_t bytes) noexcept
    {
        if (roundUp(bytes) != nodeSize_) {
            ::operator delete(p);
            return;
        }
        FreeNode* n = static_cast<FreeNode*>(p);
        n->next = free_;
        free_ = n;
    }

private:
    struct FreeNode {
        FreeNode* next;
    };
    // Nodes hold pointers, ids and floating-point values: 8-byte alignment is all they need.
    static constexpr std::size_t kAlign = 8;
    static std::size_t roundUp(std::size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

    struct FreeBlock {
        void operator()(std::byte* p) const { std::free(p); }
    };
    using Block = std::unique_ptr<std::byte[], FreeBlock>;
    static constexpr std::size_t kHugePage = std::size_t(2) << 20;

    void grow()
    {
        // Blocks double from 64 nodes up to 64k nodes each. Blocks of 2 MiB and more are aligned
        // to 2 MiB and offered to the kernel for huge pages: a large surface then costs a few
        // hundred page faults instead of a hundred thousand, and walks over it miss the TLB far
        // less often.
        std::size_t nodes = capacity_ == 0 ? 64 : std::min<std::size_t>(capacity_ * 2, 65536);
        std::size_t bytes = nodes * nodeSize_;
        void* p = nullptr;
        if (bytes >= kHugePage) {
            const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
            nodes = rounded / nodeSize_;  // the whole of the rounded block is used
            bytes = rounded;
            p = std::aligned_alloc(kHugePage, rounded);
            if (p != nullptr)
                madvise(p, bytes, MADV_HUGEPAGE);
        } else {
            p = std::malloc(bytes);
        }
        if (p == nullptr)
            throw std::bad_alloc();
        blocks_.push_back(Block(static_cast<std::byte*>(p)));
        capacity_ = nodes;
        used_ = 0;
    }

    std::size_t nodeSize_ = 0;
    std::size_t used_ = 0;
    std::size_t capacity_ = 0;
    FreeNode* free_ = nullptr;
    std::vector<Block> blocks_;
};

// Allocator over a shared NodePool. A default-constructed allocator (and every container copy)
// starts a pool of its own; rebinding (the map's node allocator) shares it.
template <class U>
class PoolAllocator {
public:
    using value_type = U;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    PoolAllocator() : pool_(std::make_shared<NodePool>()) {}
    template <class V>
    PoolAllocator(const PoolAllocator<V>& other) noexcept : pool_(other.pool_)
    {}

    U* allocate(std::size_t n)
    {
        if (n != 1 || alignof(U) > 8)
            return static_cast<U*>(::operator new(n * sizeof(U)));
        return static_cast<U*>(pool_->allocate(sizeof(U)));
    }
    void deallocate(U* p, std::size_t n) noexcept
    {
        if (n != 1 || alignof(U) > 8) {
            ::operator delete(p);
            return;
        }
        pool_->deallocate(p, sizeof(U));
    }

    PoolAllocator select_on_container_copy_construction() const { return PoolAllocator(); }

    template <class V>
    bool operator==(const PoolAllocator<V>& other) const noexcept
    {
        return pool_ == other.pool_;
    }

private:
    template <class V>
    friend class PoolAllocator;
    std::shared_ptr<NodePool> pool_;
};

// Ordered map from an unsigned 32-bit id to a record, nodes drawn from a pool of its own.
template <class Record>
using IdMap = std::map<unsigned, Record, std::less<unsigned>,
                       PoolAllocator<std::pair<const unsigned, Record>>>;

}  // namespace Vorn
