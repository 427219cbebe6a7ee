// Large blocks through the platform layer: sizes at and around the large-page size, contents kept
// while a block grows and shrinks, and requests no system can meet failing with std::bad_alloc.
// Built twice: with the system's own path and with the portable heap path.
#include "platform/LargeMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#include <gtest/gtest.h>
#include <malloc.h>

#if defined(VIEWMINT_PORTABLE_LARGE_MEMORY)
// The heap path hands impossible sizes to malloc: let the sanitizer's malloc return null for them
// as the C library's does, instead of stopping the process. Only AddressSanitizer reads it, and
// clang 14 defines no __SANITIZE_ADDRESS__ to test for.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

namespace {

constexpr std::size_t kHugeRequest = std::size_t(1) << 50;  // more than any address space holds

void fill(void* block, std::size_t from, std::size_t to)
{
    unsigned char* bytes = static_cast<unsigned char*>(block);
    for (std::size_t i = from; i < to; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + (i >> 12));
}

// The first byte in [0, to) that differs from what fill wrote, or `to`.
std::size_t firstDifference(const void* block, std::size_t to)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < to; ++i)
        if (bytes[i] != static_cast<unsigned char>(i * 7 + (i >> 12)))
            return i;
    return to;
}

TEST(LargeBlockSize, RoundsUpToWholeLargePages)
{
    const struct {
        std::size_t bytes, size;
    } cases[] = {
        {0, kLargePage},
        {1, kLargePage},
        {kLargePage - 1, kLargePage},
        {kLargePage, kLargePage},
        {kLargePage + 1, 2 * kLargePage},
        {5 * kLargePage - 1, 5 * kLargePage},
    };
    for (const auto& c : cases)
        EXPECT_EQ(largeBlockSize(c.bytes), c.size) << c.bytes;
    EXPECT_THROW(largeBlockSize(std::numeric_limits<std::size_t>::max()), std::bad_alloc);
}

TEST(LargeMemory, EveryByteOfABlockIsUsable)
{
    for (std::size_t bytes :
         {std::size_t(1), kLargePage - 1, kLargePage, kLargePage + 1, 3 * kLargePage + 12345}) {
        const std::size_t held = largeBytesInUse();
        void* block = allocateLarge(bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(largeBytesInUse() - held, largeBlockSize(bytes));
        fill(block, 0, largeBlockSize(bytes));
        EXPECT_EQ(firstDifference(block, largeBlockSize(bytes)), largeBlockSize(bytes)) << bytes;
        releaseLarge(block, bytes);
        EXPECT_EQ(largeBytesInUse(), held);
    }
}

TEST(LargeMemory, ResizingKeepsTheContents)
{
    // Across the large-page size, within one large page, far up and back down.
    const std::size_t steps[] = {1,
                                 kLargePage - 1,
                                 kLargePage,
                                 kLargePage + 1,
                                 2 * kLargePage - 100,
                                 9 * kLargePage + 1,
                                 kLargePage + 1};
    const std::size_t held = largeBytesInUse();
    std::size_t bytes = steps[0], written = bytes;
    void* block = allocateLarge(bytes);
    fill(block, 0, written);
    for (std::size_t next : steps) {
        block = resizeLarge(block, bytes, next);
        bytes = next;
        written = std::min(written, bytes);
        ASSERT_EQ(firstDifference(block, written), written) << "resized to " << next;
        EXPECT_EQ(largeBytesInUse() - held, largeBlockSize(bytes));
        fill(block, written, bytes);
        written = bytes;
    }
    releaseLarge(block, bytes);
    releaseLarge(nullptr, bytes);  // nothing to give back
    EXPECT_EQ(largeBytesInUse(), held);
}

TEST(LargeMemory, ImpossibleRequestsThrowBadAlloc)
{
    const std::size_t held = largeBytesInUse();
    EXPECT_THROW(allocateLarge(kHugeRequest), std::bad_alloc);
    EXPECT_THROW(allocateLarge(std::numeric_limits<std::size_t>::max()), std::bad_alloc);
    EXPECT_THROW(allocateLarge(std::numeric_limits<std::size_t>::max() - kLargePage),
                 std::bad_alloc);

    // A failed resize leaves the block as it was, still to be released.
    void* block = allocateLarge(kLargePage + 1);
    fill(block, 0, kLargePage + 1);
    EXPECT_THROW(resizeLarge(block, kLargePage + 1, kHugeRequest), std::bad_alloc);
    EXPECT_THROW(resizeLarge(block, kLargePage + 1, std::numeric_limits<std::size_t>::max()),
                 std::bad_alloc);
    EXPECT_EQ(firstDifference(block, kLargePage + 1), kLargePage + 1);
    EXPECT_EQ(largeBytesInUse() - held, 2 * kLargePage);
    releaseLarge(block, kLargePage + 1);
    EXPECT_EQ(largeBytesInUse(), held);
}

#if defined(__linux__) && !defined(VIEWMINT_PORTABLE_LARGE_MEMORY)

// The blocks a thread released come back to its next requests of a near size: the same block
// for the same size, a smaller one grown (still on a large-page boundary), a larger one cut down
// unless it is more than twice the request.
TEST(KeptLargeBlocks, ReleasedBlocksServeTheThreadsNextRequests)
{
    dropKeptLarge();
    const std::size_t held = largeBytesInUse();
    void* block = allocateLarge(4 * kLargePage);
    fill(block, 0, 4 * kLargePage);
    releaseLarge(block, 4 * kLargePage);
    EXPECT_EQ(largeBytesKept(), 4 * kLargePage);
    EXPECT_EQ(largeBytesInUse(), held);

    void* again = allocateLarge(4 * kLargePage - 10);
    EXPECT_EQ(again, block);
    EXPECT_EQ(largeBytesKept(), 0u);
    EXPECT_EQ(largeBytesInUse() - held, 4 * kLargePage);
    releaseLarge(again, 4 * kLargePage - 10);

    void* grown = allocateLarge(6 * kLargePage);
    EXPECT_EQ(largeBytesKept(), 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(grown) % kLargePage, 0u);
    fill(grown, 0, 6 * kLargePage);
    EXPECT_EQ(firstDifference(grown, 6 * kLargePage), 6 * kLargePage);
    releaseLarge(grown, 6 * kLargePage);

    // A block more than twice the request is not cut down for it.
    void* small = allocateLarge(2 * kLargePage);
    EXPECT_EQ(largeBytesKept(), 6 * kLargePage);
    releaseLarge(small, 2 * kLargePage);
    EXPECT_EQ(largeBytesKept(), 8 * kLargePage);

    // The nearest block serves: 6 large pages grown to 15, then 15 cut down to 10 in place.
    void* large = allocateLarge(15 * kLargePage);
    EXPECT_EQ(largeBytesKept(), 2 * kLargePage);
    fill(large, 0, 15 * kLargePage);
    releaseLarge(large, 15 * kLargePage);
    void* shrunk = allocateLarge(10 * kLargePage);
    EXPECT_EQ(shrunk, large);
    EXPECT_EQ(largeBytesKept(), 2 * kLargePage);
    EXPECT_EQ(firstDifference(shrunk, 10 * kLargePage), 10 * kLargePage);
    releaseLarge(shrunk, 10 * kLargePage);

    dropKeptLarge();
    EXPECT_EQ(largeBytesKept(), 0u);
    EXPECT_EQ(largeBytesInUse(), held);
}

TEST(KeptLargeBlocks, EachThreadKeepsItsOwn)
{
    dropKeptLarge();
    std::size_t keptThere = 0;
    std::thread worker([&] {
        releaseLarge(allocateLarge(3 * kLargePage), 3 * kLargePage);
        keptThere = largeBytesKept();
    });
    worker.join();
    EXPECT_EQ(keptThere, 3 * kLargePage);
    EXPECT_EQ(largeBytesKept(), 0u);
}

#endif

// Inside a scope large C-heap requests are large blocks and behave as the C library's own:
// calloc zeroes a reused block, realloc keeps the contents, malloc_usable_size answers, and free
// gives them back outside the scope too.
TEST(LargeHeapScope, LargeRequestsBecomeLargeBlocks)
{
    const std::size_t held = largeBytesInUse();
    const std::size_t bytes = kLargeHeapRequest + 12345;
    unsigned char* outside = static_cast<unsigned char*>(std::malloc(bytes));
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(largeBytesInUse(), held);

    unsigned char* first = nullptr;
    {
        const LargeHeapScope scope;
        if (!largeHeapRouted()) {
            std::free(outside);
            GTEST_SKIP() << "the C heap is not routed in this build";
        }
        first = static_cast<unsigned char*>(std::malloc(bytes));
        ASSERT_NE(first, nullptr);
        EXPECT_GT(largeBytesInUse(), held);
        std::memset(first, 0xAB, bytes);
        std::free(first);

        unsigned char* zeroed = static_cast<unsigned char*>(std::calloc(bytes, 1));
        ASSERT_NE(zeroed, nullptr);
        EXPECT_EQ(zeroed, first);  // the kept block, so the zeroes are calloc's own
        for (std::size_t i = 0; i < bytes; i += 4093)
            ASSERT_EQ(zeroed[i], 0) << i;
        fill(zeroed, 0, bytes);

        unsigned char* moved = static_cast<unsigned char*>(std::realloc(zeroed, 2 * bytes));
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(firstDifference(moved, bytes), bytes);
        EXPECT_GE(malloc_usable_size(moved), 2 * bytes);

        // A C-library block grown beyond the threshold inside the scope keeps its bytes too.
        fill(outside, 0, bytes);
        outside = static_cast<unsigned char*>(std::realloc(outside, 3 * bytes));
        ASSERT_NE(outside, nullptr);
        EXPECT_EQ(firstDifference(outside, bytes), bytes);
        std::free(moved);

        void* small = std::malloc(100);
        std::free(small);
    }
    std::free(outside);  // routed, given back outside the scope
    EXPECT_FALSE(largeHeapRouted());
    EXPECT_EQ(largeBytesInUse(), held);
    dropKeptLarge();
}

// calloc writes zeroes only over what a kept block held before: a kept block grown to the
// request (its tail fresh from the system) or cut down to it reads as zero all the same.
TEST(LargeHeapScope, CallocZeroesWhatAKeptBlockHeld)
{
    const std::size_t bytes = kLargeHeapRequest + 3 * kLargePage + 777;
    for (const std::size_t request : {bytes, bytes + 2 * kLargePage, bytes - 2 * kLargePage}) {
        SCOPED_TRACE(request);
        const LargeHeapScope scope;
        if (!largeHeapRouted())
            GTEST_SKIP() << "the C heap is not routed in this build";
        dropKeptLarge();
        unsigned char* dirty = static_cast<unsigned char*>(std::malloc(bytes));
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xCD, bytes);
        std::free(dirty);
        ASSERT_GT(largeBytesKept(), 0u);

        unsigned char* zeroed = static_cast<unsigned char*>(std::calloc(request, 1));
        ASSERT_NE(zeroed, nullptr);
        EXPECT_EQ(largeBytesKept(), 0u);  // the kept block served it
        for (std::size_t i = 0; i < request; i += 511)
            ASSERT_EQ(zeroed[i], 0) << i;
        EXPECT_EQ(zeroed[request - 1], 0);
        std::free(zeroed);
        dropKeptLarge();
    }
}

}  // namespace

namespace {

// A large request made inside a scope and freed on a thread without one (the owner of images
// that worker threads decoded) goes back to the system: that thread would otherwise keep it for
// good. Freed inside a scope, it is kept for the thread's next request.
TEST(LargeHeapScope, FreedOutsideAScopeIsNotKept)
{
    dropKeptLarge();
    const std::size_t held = largeBytesInUse();
    void* block = nullptr;
    bool routed = false;
    std::thread worker([&] {
        const LargeHeapScope scope;
        routed = largeHeapRouted();
        block = std::malloc(kLargeHeapRequest);
        if (block != nullptr)
            static_cast<volatile char*>(block)[0] = 1;
    });
    worker.join();
    if (!routed) {
        std::free(block);
        GTEST_SKIP() << "the C heap is not routed in this build";
    }
    ASSERT_NE(block, nullptr);
    std::free(block);
    EXPECT_EQ(largeBytesKept(), 0u);
    EXPECT_EQ(largeBytesInUse(), held);

    {
        const LargeHeapScope scope;
        void* kept = std::malloc(kLargeHeapRequest);
        ASSERT_NE(kept, nullptr);
        static_cast<volatile char*>(kept)[0] = 1;  // a pair with no use could be left out
        std::free(kept);
        EXPECT_GT(largeBytesKept(), 0u);
    }
    dropKeptLarge();
}

}  // namespace
