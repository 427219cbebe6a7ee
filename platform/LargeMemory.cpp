#include "platform/LargeMemory.h"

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

void* allocateLarge(std::size_t bytes)
{
    // Map one large page more than needed and cut the mapping down to an aligned block, so
    // that every large page of it can be a huge page.
    const std::size_t size = largeBlockSize(bytes);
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
    bytesInUse += size;
    return base + head;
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
    munmap(block, largeBlockSize(bytes));
    bytesInUse -= largeBlockSize(bytes);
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

void adviseHugePages(void*, std::size_t) noexcept {}

#endif
