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
// Null is allowed.
void releaseLarge(void* block, std::size_t bytes) noexcept;

// Bytes of all large blocks now held in the process (what heap statistics such as mallinfo2 do
// not see of mapped blocks).
std::size_t largeBytesInUse() noexcept;

// Asks the system to back [p, p + bytes) with huge pages; only a hint, which it may ignore.
void adviseHugePages(void* p, std::size_t bytes) noexcept;
