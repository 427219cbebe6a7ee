#pragma once
// The arena the exact shortest-distance search takes its corridors' waypoints from, and the
// allocator through which a corridor's waypoint list uses it.

#include <cstddef>
#include <new>
#include <type_traits>

namespace Vorn {

// Storage for the waypoints of one search's corridors, which it makes and drops by the hundred
// thousand: blocks are carved from chunks taken from the heap, a dropped block goes to a free
// list of its size and is handed out again first, and the chunks go back all at once when the
// arena ends. One thread at a time; the same in every build (under AddressSanitizer a kept block
// is poisoned until handed out again). Kept rather than std::pmr: on the geodesic benchmark's
// one-source queries (AMD EPYC, medians of 6 – 11 alternated runs) unsynchronized_pool_resource
// took 1.06 – 1.09 times as long over the six meshes (up to 1.26 – 1.36 on the smallest), and
// monotonic_buffer_resource, which never reuses a dropped block, 1.20 times.
class WaypointArena {
public:
    WaypointArena() = default;
    WaypointArena(const WaypointArena&) = delete;
    WaypointArena& operator=(const WaypointArena&) = delete;
    ~WaypointArena();
    void* take(std::size_t bytes);
    void give(void* p, std::size_t bytes) noexcept;

private:
    static constexpr std::size_t grain = 8;      // block sizes are counted in these
    static constexpr std::size_t classes = 256;  // blocks of up to classes * grain bytes
    void* free_[classes + 1] = {};
    void* chunks_ = nullptr;  // the newest chunk; each begins with a link to the one before
    char* at_ = nullptr;      // the unused rest of the newest chunk
    char* end_ = nullptr;
    std::size_t nextChunk_ = std::size_t(16) << 10;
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
    static_assert(sizeof(W) >= sizeof(void*) && alignof(W) <= 8);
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
