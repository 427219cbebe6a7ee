// Large blocks through the platform layer: sizes at and around the large-page size, contents kept
// while a block grows and shrinks, and requests no system can meet failing with std::bad_alloc.
// Built twice: with the system's own path and with the portable heap path.
#include "platform/LargeMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <malloc.h>

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VIEWMINT_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define VIEWMINT_TEST_SANITIZED 1
#endif
#endif

#if defined(VIEWMINT_PORTABLE_LARGE_MEMORY)
// The heap path hands impossible sizes to malloc: the sanitizer's malloc returns null for them as
// the C library's does, instead of stopping the process.
#include "platform/SanitizerAllocator.h"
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

// After configureHeap a large request is served from the heap, not mapped for itself, and the
// memory a thread frees serves another thread's next request of that size instead of being given
// back to the system.
[[maybe_unused]] bool largeRequestsShareOneHeap()
{
    configureHeap();
    constexpr std::size_t bytes = std::size_t(64) << 20;
    void* first = nullptr;
    std::thread([&] {
        first = std::malloc(bytes);
        std::memset(first, 1, bytes);
        std::free(first);
    }).join();
    const struct mallinfo2 afterFree = mallinfo2();
    void* second = nullptr;
    std::thread([&] { second = std::malloc(bytes); }).join();
    const struct mallinfo2 now = mallinfo2();
    std::free(second);
    return second == first && now.hblks == 0 && afterFree.arena >= bytes;
}

// Run in a fresh process (the death-test child), where no thread has an arena of its own yet.
TEST(ConfigureHeap, LargeRequestsShareOneHeapAcrossThreads)
{
#if !defined(__GLIBC__) || defined(VIEWMINT_TEST_SANITIZED)
    GTEST_SKIP() << "the settings are glibc's";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(largeRequestsShareOneHeap() ? 0 : 1), testing::ExitedWithCode(0), "");
#endif
}

#if defined(__linux__) && !defined(VIEWMINT_PORTABLE_LARGE_MEMORY)

// Whether a mapping of the heap is offered for huge pages ("hg" among its VmFlags).
bool heapOfferedForHugePages()
{
    std::ifstream smaps("/proc/self/smaps");
    bool inHeap = false;
    for (std::string line; std::getline(smaps, line);) {
        if (line.find("VmFlags:") == 0) {
            if (inHeap && (line + " ").find(" hg ") != std::string::npos)
                return true;
        } else if (line.find(':') != std::string::npos && line.find(' ') > line.find(':')) {
            continue;  // another field of the same mapping
        } else {
            inHeap = line.find("[heap]") != std::string::npos;
        }
    }
    return false;
}

// Whether configureHeap offers the heap for huge pages, under an address-space limit or not, with
// an environment that perturbs the heap or not (the setting is added to the environment, which
// configureHeap reads; this process's heap is filled only where it started so).
[[maybe_unused]] bool heapOfferedAfterConfiguring(bool limitAddressSpace, const char* perturbing)
{
    if (limitAddressSpace) {
        const rlimit limit{rlim_t(4) << 30, rlim_t(4) << 30};
        setrlimit(RLIMIT_AS, &limit);
    }
    if (perturbing != nullptr)
        putenv(const_cast<char*>(perturbing));
    configureHeap();
    return heapOfferedForHugePages();
}

#endif

// configureHeap offers a span of the heap for huge pages, except under an address-space limit,
// where the span would take the room that thread stacks need, and where glibc perturbs the heap
// (either form of the setting), which would fill the span. Each case in a fresh process; where
// the suite itself runs with the heap perturbed, no case offers it.
TEST(ConfigureHeap, OffersTheHeapForHugePagesUnlessAddressSpaceIsLimitedOrTheHeapPerturbed)
{
#if !defined(__GLIBC__) || defined(VIEWMINT_TEST_SANITIZED) || \
    defined(VIEWMINT_PORTABLE_LARGE_MEMORY) || !defined(__linux__)
    GTEST_SKIP() << "huge pages for the heap are offered only on Linux with glibc's own malloc";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const bool perturbedHere = glibcPerturbsTheHeap(environ);
    const struct {
        const char* name;
        bool limited;
        const char* perturbing;
    } cases[] = {
        {"no limit", false, nullptr},
        {"address space limited", true, nullptr},
        {"MALLOC_PERTURB_", false, "MALLOC_PERTURB_=165"},
        {"glibc.malloc.perturb", false,
         "GLIBC_TUNABLES=glibc.malloc.tcache_count=0:glibc.malloc.perturb=90"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool offered = !c.limited && c.perturbing == nullptr && !perturbedHere;
        EXPECT_EXIT(
            std::exit(heapOfferedAfterConfiguring(c.limited, c.perturbing) == offered ? 0 : 1),
            testing::ExitedWithCode(0), "");
    }
#endif
}

}  // namespace

// Each request goes back the way it came: below kLargeAllocation through the C heap, from it on
// as a large block (counted in largeBytesInUse), also when a vector grows across the bound.
TEST(LargeAllocator, RequestsFromTheBoundOnAreLargeBlocks)
{
    struct Case {
        std::size_t first, second;  // element counts of std::uint16_t, one after the other
    };
    const std::size_t bound = kLargeAllocation / sizeof(std::uint16_t);
    const Case cases[] = {
        {16, 1000},              // both on the C heap
        {bound - 1, bound},      // the heap, then exactly the bound
        {bound, bound + 1},      // a block, then a larger one
        {bound / 2, 3 * bound},  // growing across the bound
        {3 * bound, bound - 1},  // shrinking across it (a fresh vector)
    };
    auto large = [](std::size_t n) {
        const std::size_t bytes = n * sizeof(std::uint16_t);
        return bytes >= kLargeAllocation ? largeBlockSize(bytes) : 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        const std::size_t before = largeBytesInUse();
        {
            std::vector<std::uint16_t, LargeAllocator<std::uint16_t>> v(c.first);
            for (std::size_t k = 0; k < v.size(); ++k)
                v[k] = static_cast<std::uint16_t>(k * 7);
            EXPECT_EQ(largeBytesInUse() - before, large(c.first));
            if (c.second > c.first) {
                v.reserve(c.second);
                EXPECT_EQ(largeBytesInUse() - before, large(c.second));
            } else {
                v = std::vector<std::uint16_t, LargeAllocator<std::uint16_t>>(c.second);
                EXPECT_EQ(largeBytesInUse() - before, large(c.second));
            }
            if (c.second > c.first) {
                for (std::size_t k = 0; k < c.first; ++k)
                    ASSERT_EQ(v[k], static_cast<std::uint16_t>(k * 7)) << k;
            }
        }
        EXPECT_EQ(largeBytesInUse(), before);
    }
    LargeAllocator<std::uint64_t> a;
    EXPECT_THROW(static_cast<void>(a.allocate(std::numeric_limits<std::size_t>::max() / 4)),
                 std::bad_alloc);
}
