#pragma once
// A pixel block that an image takes over instead of allocating its own: a decoder's buffer, in
// which the decoder has already laid out the image's pixels. Sparing the copy spares holding the
// picture twice at the decoder's worst moment.

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace Vorn {

namespace detail {

// The block while someone may still use it; it is released exactly once: when the vector that
// took it gives it back, or, never taken, when the last allocator that offered it goes.
struct AdoptedBlock {
    void* block;
    std::size_t bytes;
    void (*release)(void*) noexcept;
    enum class State { offered, taken, released } state = State::offered;

    AdoptedBlock(void* b, std::size_t n, void (*r)(void*) noexcept) : block(b), bytes(n), release(r)
    {}
    AdoptedBlock(const AdoptedBlock&) = delete;
    AdoptedBlock& operator=(const AdoptedBlock&) = delete;
    ~AdoptedBlock() { drop(); }
    void drop() noexcept
    {
        if (state != State::released)
            release(block);
        state = State::released;
    }
};

}  // namespace detail

// Ownership of `count` pixels at `block`, which `release` frees (with the deallocation function
// that matches how the block was allocated). If even the handle cannot be made, the block is
// released and std::bad_alloc thrown.
template <class P>
class AdoptedPixels {
public:
    AdoptedPixels(P* block, std::size_t count, void (*release)(void*) noexcept)
    {
        try {
            block_ = std::make_shared<detail::AdoptedBlock>(block, count * sizeof(P), release);
        } catch (...) {
            release(block);
            throw;
        }
    }
    std::size_t count() const { return block_ ? block_->bytes / sizeof(P) : 0; }

private:
    template <class A>
    friend class AdoptingAllocator;
    std::shared_ptr<detail::AdoptedBlock> block_;
};

// Allocator A, except that its first allocation that fits is the adopted block, which it then
// gives back through the block's own release. Copies share the block (a container may free
// through a copy of its allocator); the allocator travels with the container's storage on move
// and swap, so the block is always released by the allocator that handed it out.
template <class A>
class AdoptingAllocator : public A {
    using Traits = std::allocator_traits<A>;

public:
    using value_type = typename Traits::value_type;
    using propagate_on_container_copy_assignment = std::false_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;
    template <class U>
    struct rebind {
        using other = AdoptingAllocator<typename Traits::template rebind_alloc<U>>;
    };

    AdoptingAllocator() = default;
    template <class B>
    AdoptingAllocator(const AdoptingAllocator<B>& other) noexcept : A(other)
    {}
    explicit AdoptingAllocator(AdoptedPixels<value_type> pixels) : block_(std::move(pixels.block_))
    {}

    // A copied container gets fresh storage of its own.
    AdoptingAllocator select_on_container_copy_construction() const { return AdoptingAllocator(); }

    value_type* allocate(std::size_t n)
    {
        if (block_ && block_->state == detail::AdoptedBlock::State::offered) {
            if (n * sizeof(value_type) <= block_->bytes) {
                block_->state = detail::AdoptedBlock::State::taken;
                return static_cast<value_type*>(block_->block);
            }
            block_->drop();  // too small to serve: not kept beside the storage that does
        }
        return Traits::allocate(base(), n);
    }
    void deallocate(value_type* p, std::size_t n) noexcept
    {
        if (block_ && block_->state == detail::AdoptedBlock::State::taken && p == block_->block) {
            block_->drop();
            return;
        }
        Traits::deallocate(base(), p, n);
    }

    friend bool operator==(const AdoptingAllocator& a, const AdoptingAllocator& b) noexcept
    {
        return a.block_ == b.block_;
    }

private:
    template <class B>
    friend class AdoptingAllocator;
    A& base() { return *this; }

    std::shared_ptr<detail::AdoptedBlock> block_;
};

}  // namespace Vorn
