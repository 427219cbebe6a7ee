#pragma once
// Large blocks of memory (megabytes and more) suited to huge pages. On Linux a block is an
// anonymous mapping that starts on a large-page boundary, is offered for transparent huge pages
// and grows by remapping, so that its bytes are neither copied while it grows nor faulted in page
// by page; elsewhere it comes from the C heap (malloc, realloc, free). The functions that are not
// noexcept throw std::bad_alloc when memory runs out.

#include <cstddef>
#include <limits>
#include <memory>
#include <new>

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

// Smallest request that LargeAllocator takes from large blocks.
inline constexpr std::size_t kLargeAllocation = std::size_t(8) << 20;

// An allocator for containers that may hold one image's worth of data: requests of
// kLargeAllocation bytes and more are large blocks (huge pages, and on the thread that releases
// one, the pages reused by its next image instead of fresh pages faulted in 4 KiB at a time by
// the C heap); smaller ones come from the C heap. Contents of a new block are unspecified, as
// with std::allocator.
template <class T>
struct LargeAllocator {
    static_assert(alignof(T) <= alignof(std::max_align_t), "large blocks are heap-aligned");
    using value_type = T;

    LargeAllocator() = default;
    template <class U>
    LargeAllocator(const LargeAllocator<U>&) noexcept
    {}

    T* allocate(std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        if (n * sizeof(T) >= kLargeAllocation)
            return static_cast<T*>(allocateLarge(n * sizeof(T)));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n * sizeof(T) >= kLargeAllocation)
            releaseLarge(p, n * sizeof(T));
        else
            std::allocator<T>().deallocate(p, n);
    }

    friend bool operator==(const LargeAllocator&, const LargeAllocator&) noexcept { return true; }
};

// Sets the C library's heap up for a process that handles buffers of hundreds of megabytes on
// several threads: with glibc, every request is served from one heap (no mapping of its own per
// large request, one arena for all threads) and freed memory stays with the process, so the
// pages of one image's buffers serve the next image's, whichever thread asks, instead of being
// given back and faulted in again. One arena rather than glibc's default of one per thread: on
// one thread (the surface loading beside it) the default arenas took about a third more CPU; on
// eight they peaked lower but took no less. With glibc on Linux it also offers a span of the heap
// (up to 2 GiB, a quarter of the memory at most) for transparent huge pages, as glibc's
// glibc.malloc.hugetlb tunable would: LibRaw's image buffers then cost a page fault per 2 MiB
// rather than per 4 KiB. Call it at the start of main, before any thread starts; elsewhere it does
// nothing. The span is not set apart under an address-space limit, nor where glibc fills its heap
// (glibcPerturbsTheHeap): the fill would write every byte of it.
void configureHeap() noexcept;

// The size of that span: 2 GiB, or a quarter of the machine's memory where that is less; 0 where
// the machine's memory is not known.
std::size_t heapSpanForHugePages() noexcept;

// Whether a process started with this environment (a null-terminated list of NAME=VALUE
// entries, as environ) has glibc fill every block its heap hands out and takes back, as its
// setting meant to show reads of uninitialised memory asks (MALLOC_PERTURB_, or
// glibc.malloc.perturb in GLIBC_TUNABLES); read as glibc 2.36 reads it at the process's start.
// A set-user-ID or set-group-ID program's glibc reads neither, which the environment cannot
// tell.
bool glibcPerturbsTheHeap(const char* const* environment) noexcept;
