// Large blocks through the platform layer: sizes at and around the large-page size, contents kept
// while a block grows and shrinks, and requests no system can meet failing with std::bad_alloc.
// Built twice: with the system's own path and with the portable heap path.
#include "platform/LargeMemory.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

#include <gtest/gtest.h>

#if defined(VIEWMINT_PORTABLE_LARGE_MEMORY) && defined(__SANITIZE_ADDRESS__)
// The heap path hands impossible sizes to malloc: let the sanitizer's malloc return null for them
// as the C library's does, instead of stopping the process.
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

}  // namespace
