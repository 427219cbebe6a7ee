/*
 * Serves small requests from chunks carved front to back, rounded up to whole grains and recycled
 * through one free list per grain count; larger requests go straight to the heap. Chunks are
 * chained through their first word and all freed in the destructor, and idle memory is poisoned
 * for AddressSanitizer.
 */
#include "geodesic/WaypointArena.h"

#include <algorithm>

#include <sanitizer/asan_interface.h>

namespace Vorn {

WaypointArena::~WaypointArena()
{
    while (chunks_ != nullptr) {
        void* previous = *static_cast<void**>(chunks_);
        ::operator delete(chunks_);
        chunks_ = previous;
    }
}

void* WaypointArena::take(std::size_t bytes)
{
    // Rounds up, so bytes = grain + 1 gives 2 units.
    const std::size_t units = (bytes + grain - 1) / grain;
    if (units <= classes) {
        const std::size_t size = units * grain;
        if (void* p = free_[units]) {
            // The free list's next link lives in the block's first word, so the block is
            // unpoisoned before that link is read.
            ASAN_UNPOISON_MEMORY_REGION(p, size);
            free_[units] = *static_cast<void**>(p);
            return p;
        }
        if (std::size_t(end_ - at_) < size) {
            // Chunks grow with the search, so that a small one holds little unused.
            const std::size_t head = 2 * sizeof(void*);
            const std::size_t chunk = std::max(nextChunk_, head + size);
            char* c = static_cast<char*>(::operator new(chunk));
            *reinterpret_cast<void**>(c) = chunks_;
            chunks_ = c;
            at_ = c + head;
            end_ = c + chunk;
            // Doubles the size for the next chunk, capped at 256 KiB.
            nextChunk_ = std::min(2 * nextChunk_, std::size_t(256) << 10);
            ASAN_POISON_MEMORY_REGION(at_, std::size_t(end_ - at_));
        }
        void* p = at_;
        at_ += size;
        ASAN_UNPOISON_MEMORY_REGION(p, size);
        return p;
    }
    return ::operator new(units* grain);
}

void WaypointArena::give(void* p, std::size_t bytes) noexcept
{
    // Must be the size passed to take, so the block returns to the list it came from.
    const std::size_t units = (bytes + grain - 1) / grain;
    if (units <= classes) {
        *static_cast<void**>(p) = free_[units];
        free_[units] = p;
        // A block kept for reuse is out of bounds until handed out again.
        ASAN_POISON_MEMORY_REGION(p, units * grain);
        return;
    }
    ::operator delete(p);
}

}  // namespace Vorn
