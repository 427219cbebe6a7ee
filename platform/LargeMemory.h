#pragma once
// Large blocks of memory (megabytes and more) suited to huge pages. On Linux a block is an
// anonymous mapping that starts on a large-page boundary, is offered for transparent huge pages
// and grows by remapping, so that its bytes are neither copied while it grows nor faulted in page
// by page; elsewhere it comes from the C heap (malloc, realloc, free). The functions that are not
// noexcept throw std::bad_alloc when memory runs out.

#include <cstddef>

// The huge-page size that block sizes are rounded up to.
inline constexpr std::size_t kLargePage = std::size_t(1) << 21;

// What a block for `bytes` really holds: `bytes` rounded up to whole large pages, at least one.
std::size_t largeBlockSize(std::size_t bytes);

// A block of largeBlockSize(bytes) bytes, contents unspecified.
void* allocateLarge(std::size_t bytes);

// The block of `bytes` resized to hold `newBytes`, its first min(bytes, newBytes) bytes kept; it
// may move. When that fails the block stays as it was.
void* resizeLarge(void* block, std::size_t bytes, std::size_t newBytes);

// Gives back a block of allocateLarge or resizeLarge; `bytes` is the size it was asked for last.
// Null is allowed. On Linux the calling thread keeps the block (its pages stay mapped and
// touched) for its next allocateLarge of a similar size, up to kKeptPerThread bytes; the blocks
// go back to the system when the thread ends.
void releaseLarge(void* block, std::size_t bytes) noexcept;

// Gives back a block at once, as releaseLarge does but keeping nothing for the calling thread.
void releaseLargeNow(void* block, std::size_t bytes) noexcept;

// Most bytes of released blocks a thread keeps for reuse.
inline constexpr std::size_t kKeptPerThread = std::size_t(1) << 30;

// Bytes of released blocks the calling thread keeps for reuse.
std::size_t largeBytesKept() noexcept;

// Gives the blocks the calling thread keeps back to the system.
void dropKeptLarge() noexcept;

// Bytes of all large blocks now held in the process (what heap statistics such as mallinfo2 do
// not see of mapped blocks).
std::size_t largeBytesInUse() noexcept;

// Asks the system to back [p, p + bytes) with huge pages; only a hint, which it may ignore.
void adviseHugePages(void* p, std::size_t bytes) noexcept;

// While a LargeHeapScope lives on a thread, that thread's C-heap requests (malloc, calloc,
// realloc, and so operator new) of kLargeHeapRequest bytes and more are served by large blocks:
// huge pages, and the pages of blocks released earlier on the thread reused instead of fresh
// ones from the system. free gives such a block back wherever it is called; the freeing thread
// keeps it for reuse only while a scope lives on it (a thread without one, such as the owner of
// images decoded by other threads, would hold it for good). Code that never
// opens a scope keeps the C library's own allocation. Builds with a sanitizer, or with the
// portable path, keep it everywhere (the scope does nothing there).
inline constexpr std::size_t kLargeHeapRequest = std::size_t(8) << 20;

class LargeHeapScope {
public:
    LargeHeapScope() noexcept;
    ~LargeHeapScope();
    LargeHeapScope(const LargeHeapScope&) = delete;
    LargeHeapScope& operator=(const LargeHeapScope&) = delete;
};

// Whether C-heap requests of the calling thread go to large blocks now.
bool largeHeapRouted() noexcept;
