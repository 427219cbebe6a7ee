#include "platform/LargeMemory.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

// VIEWMINT_PORTABLE_LARGE_MEMORY selects the heap path on Linux too (its tests build both).
#if defined(__linux__) && !defined(VIEWMINT_PORTABLE_LARGE_MEMORY)
#define VIEWMINT_LARGE_MEMORY_MAPPED 1
#include <sys/mman.h>
#endif

#ifdef __GLIBC__
#include <malloc.h>
#endif

#if defined(__linux__)
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

// A sanitizer's own malloc replaces glibc's: its heap has none of the settings below.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VIEWMINT_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define VIEWMINT_SANITIZED_HEAP 1
#endif
#endif

namespace {

std::atomic<std::size_t> bytesInUse{0};

}  // namespace

std::size_t largeBytesInUse() noexcept
{
    return bytesInUse.load(std::memory_order_relaxed);
}

std::size_t largeBlockSize(std::size_t bytes)
{
    if (bytes > std::numeric_limits<std::size_t>::max() - kLargePage)
        throw std::bad_alloc();
    return bytes == 0 ? kLargePage : (bytes + kLargePage - 1) / kLargePage * kLargePage;
}

#ifdef VIEWMINT_LARGE_MEMORY_MAPPED

namespace {

// An anonymous mapping of `size` bytes (whole large pages) starting on a large-page boundary:
// one large page more is mapped and cut down, so that every large page of it can be a huge page.
char* mapAligned(std::size_t size)
{
    if (size > std::numeric_limits<std::size_t>::max() - kLargePage)
        throw std::bad_alloc();
    const std::size_t span = size + kLargePage;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    char* const base = static_cast<char*>(mapped);
    const std::size_t head =
        (kLargePage - reinterpret_cast<std::uintptr_t>(base) % kLargePage) % kLargePage;
    if (head != 0)
        munmap(base, head);
    if (span - head != size)
        munmap(base + head + size, span - head - size);
    adviseHugePages(base + head, size);
    return base + head;
}

// The blocks a thread has released and keeps for its next requests. A fresh block costs a page
// fault per page (or per huge page) and the zeroing of every byte by the system; a kept one is
// mapped and touched already. Plain data, so that a release from a destructor that runs after
// the owner below still finds valid storage (and then unmaps the block at once).
struct KeptBlocks {
    static constexpr int kSlots = 16;
    char* block[kSlots];
    std::size_t size[kSlots];
    int count;
    std::size_t bytes;
    bool closed;
};
thread_local KeptBlocks kept{};

// Gives a thread's kept blocks back to the system when the thread ends.
struct KeptOwner {
    void enlist() noexcept {}
    ~KeptOwner()
    {
        dropKeptLarge();
        kept.closed = true;
    }
};
thread_local KeptOwner keptOwner;

void forgetKept(int k) noexcept
{
    kept.bytes -= kept.size[k];
    --kept.count;
    for (int j = k; j < kept.count; ++j) {
        kept.block[j] = kept.block[j + 1];
        kept.size[j] = kept.size[j + 1];
    }
}

// A kept block made `size` bytes long, or null when no kept block is near that size (within
// `size` bytes of it): a smaller one grows (its pages moved to an aligned block, the rest
// fresh), a larger one loses its tail. reused is set to how many of its first bytes held data
// before (the rest, fresh from the system, read as zero).
char* takeKept(std::size_t size, std::size_t& reused)
{
    reused = 0;
    int best = -1;
    std::size_t bestGap = size;
    for (int k = 0; k < kept.count; ++k) {
        const std::size_t s = kept.size[k];
        const std::size_t gap = s > size ? s - size : size - s;
        if (gap < bestGap) {
            best = k;
            bestGap = gap;
        }
    }
    if (best < 0)
        return nullptr;
    char* block = kept.block[best];
    const std::size_t s = kept.size[best];
    forgetKept(best);
    reused = std::min(s, size);
    if (s > size) {
        munmap(block + size, s - size);
    } else if (s < size) {
        char* grown = nullptr;
        try {
            grown = mapAligned(size);
        } catch (const std::bad_alloc&) {
            munmap(block, s);
            reused = 0;
            throw;
        }
        // The kept pages replace the head of the new block, huge pages intact: both ends lie on
        // large-page boundaries.
        if (mremap(block, s, s, MREMAP_MAYMOVE | MREMAP_FIXED, grown) == MAP_FAILED) {
            munmap(block, s);
            reused = 0;
        }
        block = grown;
    }
    return block;
}

// A block of `size` bytes (whole large pages), kept or fresh; reused as for takeKept.
char* takeBlock(std::size_t size, std::size_t& reused)
{
    char* block = takeKept(size, reused);
    if (block == nullptr)
        block = mapAligned(size);
    bytesInUse += size;
    return block;
}

}  // namespace

std::size_t largeBytesKept() noexcept
{
    return kept.bytes;
}

void dropKeptLarge() noexcept
{
    for (int k = 0; k < kept.count; ++k)
        munmap(kept.block[k], kept.size[k]);
    kept.count = 0;
    kept.bytes = 0;
}

void* allocateLarge(std::size_t bytes)
{
    std::size_t reused;
    return takeBlock(largeBlockSize(bytes), reused);
}

void* resizeLarge(void* block, std::size_t bytes, std::size_t newBytes)
{
    const std::size_t size = largeBlockSize(bytes), newSize = largeBlockSize(newBytes);
    if (newSize == size)
        return block;
    void* moved = mremap(block, size, newSize, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED)
        throw std::bad_alloc();
    adviseHugePages(moved, newSize);
    bytesInUse += newSize - size;  // modular: a shrink subtracts
    return moved;
}

void releaseLarge(void* block, std::size_t bytes) noexcept
{
    if (block == nullptr)
        return;
    const std::size_t size = largeBlockSize(bytes);
    bytesInUse -= size;
    if (kept.closed || size > kKeptPerThread) {
        munmap(block, size);
        return;
    }
    keptOwner.enlist();
    // The oldest kept blocks make room.
    while (kept.count > 0 &&
           (kept.count == KeptBlocks::kSlots || kept.bytes + size > kKeptPerThread)) {
        munmap(kept.block[0], kept.size[0]);
        forgetKept(0);
    }
    kept.block[kept.count] = static_cast<char*>(block);
    kept.size[kept.count] = size;
    ++kept.count;
    kept.bytes += size;
}

void releaseLargeNow(void* block, std::size_t bytes) noexcept
{
    if (block == nullptr)
        return;
    const std::size_t size = largeBlockSize(bytes);
    bytesInUse -= size;
    munmap(block, size);
}

void adviseHugePages(void* p, std::size_t bytes) noexcept
{
    madvise(p, bytes, MADV_HUGEPAGE);
}

#else

void* allocateLarge(std::size_t bytes)
{
    const std::size_t size = largeBlockSize(bytes);
    void* block = std::malloc(size);
    if (block == nullptr)
        throw std::bad_alloc();
    bytesInUse += size;
    return block;
}

void* resizeLarge(void* block, std::size_t bytes, std::size_t newBytes)
{
    const std::size_t size = largeBlockSize(bytes), newSize = largeBlockSize(newBytes);
    if (newSize == size)
        return block;
    void* moved = std::realloc(block, newSize);
    if (moved == nullptr)
        throw std::bad_alloc();
    bytesInUse += newSize - size;  // modular: a shrink subtracts
    return moved;
}

void releaseLarge(void* block, std::size_t bytes) noexcept
{
    if (block == nullptr)
        return;
    std::free(block);
    bytesInUse -= largeBlockSize(bytes);
}

void releaseLargeNow(void* block, std::size_t bytes) noexcept
{
    releaseLarge(block, bytes);
}

void adviseHugePages(void*, std::size_t) noexcept {}

std::size_t largeBytesKept() noexcept
{
    return 0;
}

void dropKeptLarge() noexcept {}

#endif

namespace {

// The perturb byte a value sets, as glibc's _dl_strtoul reads it and its tunable's bounds take
// it: spaces and tabs, a sign, then decimal digits, or hexadecimal after 0x, or octal after 0, up
// to the first other character (none read: 0); negated after '-' in 64 bits, 2^64 - 1 where the
// digits overflow. A value outside 0 to 255, read as a signed number, sets nothing (-1).
int perturbByteOf(const char* text) noexcept
{
    while (*text == ' ' || *text == '\t')
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    if (*text < '0' || *text > '9')
        return 0;
    unsigned base = 10;
    if (*text == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    } else if (*text == '0') {
        base = 8;
    }
    std::uint64_t value = 0;
    for (;; ++text) {
        unsigned digit = 0;
        if (*text >= '0' && *text <= '9' && unsigned(*text - '0') < base)
            digit = unsigned(*text - '0');
        else if (base == 16 && *text >= 'a' && *text <= 'f')
            digit = unsigned(*text - 'a') + 10;
        else if (base == 16 && *text >= 'A' && *text <= 'F')
            digit = unsigned(*text - 'A') + 10;
        else
            break;
        // glibc's own test of overflow, which takes a few values just below 2^64 for it too.
        if (value >= (std::numeric_limits<std::uint64_t>::max() - digit) / base)
            return -1;
        value = value * base + digit;
    }
    if (negative)
        value = 0 - value;
    return value <= 255 ? int(value) : -1;
}

// What follows the '=' of entry when it is name=...; else null.
const char* valueNamed(const char* entry, const char* name) noexcept
{
    while (*name != '\0' && *entry == *name) {
        ++entry;
        ++name;
    }
    return *name == '\0' && *entry == '=' ? entry + 1 : nullptr;
}

}  // namespace

// glibc 2.36's rule (elf/dl-tunables.c, __tunables_init; the tunable's bounds, 0 to 255, in
// elf/dl-tunables.list). It reads the environment once, at the process's start, entry by entry
// in its order, skipping an entry without '=':
// - GLIBC_TUNABLES=... holds name=value parts split at ':' (a part without '=' is skipped; a
//   value runs to the next ':'); each glibc.malloc.perturb=V whose V is valid sets the byte, over
//   whatever set it before;
// - MALLOC_PERTURB_=V, when V is valid, sets it only while nothing has (no valid entry of either
//   form before it).
// The byte set last fills the heap's blocks; 0, or none, fills nothing.
bool glibcPerturbsTheHeap(const char* const* environment) noexcept
{
    int byte = -1;
    for (const char* const* e = environment; e != nullptr && *e != nullptr; ++e) {
        if (const char* value = valueNamed(*e, "MALLOC_PERTURB_")) {
            if (byte < 0)
                byte = perturbByteOf(value);
            continue;
        }
        const char* part = valueNamed(*e, "GLIBC_TUNABLES");
        while (part != nullptr) {
            std::size_t name = 0;
            while (part[name] != '=' && part[name] != ':' && part[name] != '\0')
                ++name;
            if (part[name] == '\0')
                break;
            if (part[name] == ':') {
                part += name + 1;
                continue;
            }
            const char* const text = part + name + 1;
            std::size_t length = 0;
            while (text[length] != ':' && text[length] != '\0')
                ++length;
            if (valueNamed(part, "glibc.malloc.perturb") != nullptr) {
                const int set = perturbByteOf(text);
                if (set >= 0)
                    byte = set;
            }
            part = text[length] == '\0' ? nullptr : text + length + 1;
        }
    }
    return byte > 0;
}

std::size_t heapSpanForHugePages() noexcept
{
    // At most about what an eight-thread run holds in the C heap at its peak (the surface, and
    // LibRaw's buffers of eight images).
    constexpr std::size_t most = std::size_t(2) << 30;
#if defined(__linux__)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        return std::min(most, std::size_t(pages) / 4 * std::size_t(pageSize));
#endif
    return 0;
}

#if defined(__GLIBC__) && defined(VIEWMINT_LARGE_MEMORY_MAPPED) && !defined(VIEWMINT_SANITIZED_HEAP)

namespace {

// glibc offers its heap for transparent huge pages only through a tunable
// (glibc.malloc.hugetlb), which must be in the environment before the process starts. The same
// from inside: the heap grows once by a span, the span is offered for huge pages and freed. It
// stays the top of the heap (trimming is off), and the large buffers carved from it later (the
// surface's nodes, LibRaw's images) are faulted in 2 MiB at a time instead of 4 KiB. Only
// address space is taken until then. Skipped under an address-space limit, where the span
// would take the room that thread stacks and other mappings need, and where glibc perturbs its
// heap: it would fill the whole span as it hands it out and again as it takes it back, and those
// pages would then stay resident.
void offerHeapForHugePages() noexcept
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY)
        return;
    if (getauxval(AT_SECURE) == 0 && glibcPerturbsTheHeap(environ))
        return;
    const std::size_t bytes = heapSpanForHugePages();
    char* const span = bytes > 0 ? static_cast<char*>(std::malloc(bytes)) : nullptr;
    if (span == nullptr)
        return;
    const auto address = reinterpret_cast<std::uintptr_t>(span);
    const std::uintptr_t begin = (address + kLargePage - 1) / kLargePage * kLargePage;
    const std::uintptr_t end = (address + bytes) / kLargePage * kLargePage;
    if (begin < end)
        adviseHugePages(span + (begin - address), end - begin);
    std::free(span);
}

}  // namespace

#endif

void configureHeap() noexcept
{
#ifdef __GLIBC__
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TRIM_THRESHOLD, -1);  // -1: never trim
#if defined(VIEWMINT_LARGE_MEMORY_MAPPED) && !defined(VIEWMINT_SANITIZED_HEAP)
    offerHeapForHugePages();
#endif
#endif
}
