#pragma once
// Asking the processor for memory some steps before it is read, so that the misses of records
// scattered over a large heap overlap. A hint only: it never faults, whatever the address.

#if defined(_MSC_VER) && !defined(__clang__)
#include <xmmintrin.h>
#endif

inline void prefetchMemory(const void* p) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#elif defined(_MSC_VER)
    _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0);
#else
    (void)p;
#endif
}
