#pragma once
// The arena the exact shortest-distance search takes its corridors' waypoints from, and the
// allocator through which a corridor's waypoint list uses it.

#include <cstddef>
#include <memory_resource>
#include <new>
#include <type_traits>

namespace Vorn {

// Storage for the waypoints of one search's corridors, which it makes and drops by the hundred
// thousand: a pool of the standard library's, its blocks of up to 2 KiB kept per size and handed
// out again, all of it given back when the search ends. One thread at a time.
class WaypointArena {
public:
    WaypointArena() : pool_(std::pmr::pool_options{0, 2048}) {}
    WaypointArena(const WaypointArena&) = delete;
    WaypointArena& operator=(const WaypointArena&) = delete;
    void* take(std::size_t bytes) { return pool_.allocate(bytes, kAlign); }
    void give(void* p, std::size_t bytes) noexcept { pool_.deallocate(p, bytes, kAlign); }

    // Waypoints hold doubles and pointers.
    static constexpr std::size_t kAlign = 8;

private:
    std::pmr::unsynchronized_pool_resource pool_;
};

// Takes the waypoint blocks of a vector from an arena, or from the heap without one. A copied
// vector takes its blocks from the heap, so that a copy may outlive the arena.
template <class W>
struct WaypointAllocator {
    using value_type = W;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;
    WaypointArena* arena = nullptr;

    WaypointAllocator() = default;
    explicit WaypointAllocator(WaypointArena* a) : arena(a) {}
    template <class U>
    WaypointAllocator(const WaypointAllocator<U>& other) : arena(other.arena)
    {}
    W* allocate(std::size_t n);
    void deallocate(W* p, std::size_t n) noexcept;
    WaypointAllocator select_on_container_copy_construction() const { return {}; }
    friend bool operator==(const WaypointAllocator& a, const WaypointAllocator& b)
    {
        return a.arena == b.arena;
    }
};

template <class W>
W* WaypointAllocator<W>::allocate(std::size_t n)
{
    static_assert(alignof(W) <= WaypointArena::kAlign);
    if (arena != nullptr)
        return static_cast<W*>(arena->take(n * sizeof(W)));
    return static_cast<W*>(::operator new(n * sizeof(W)));
}

template <class W>
void WaypointAllocator<W>::deallocate(W* p, std::size_t n) noexcept
{
    if (arena != nullptr)
        arena->give(p, n * sizeof(W));
    else
        ::operator delete(p);
}

}  // namespace Vorn
