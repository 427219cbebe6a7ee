// heap-perturb-probe: what glibc's heap does in a process started with the environment it was
// given, beside what glibcPerturbsTheHeap reads from that environment. Prints one line:
//   <byte> <read>
// byte: the perturb byte glibc fills the blocks it hands out with the complement of (0: it fills
// none; -1: the block was not handed back, so nothing could be seen); read: 1 where
// glibcPerturbsTheHeap(environ) says that glibc perturbs the heap, else 0.

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "platform/LargeMemory.h"

namespace {

unsigned char pattern(std::size_t i)
{
    return static_cast<unsigned char>(i * 7 + 1);
}

}  // namespace

int main()
{
    // A block larger than the per-thread cache takes and smaller than glibc maps for itself,
    // written with a pattern, freed while a block after it keeps it from the heap's top: the next
    // request of its size gets it back, filled where glibc perturbs, else as written. Written and
    // read through volatile, so that no write before the free is dropped as dead.
    constexpr std::size_t size = 64 * 1024, edge = 64;
    volatile unsigned char* const first = static_cast<unsigned char*>(std::malloc(size));
    void* const after = std::malloc(edge);
    for (std::size_t i = 0; i < size; ++i)
        first[i] = pattern(i);
    std::free(const_cast<unsigned char*>(first));
    volatile unsigned char* const again = static_cast<unsigned char*>(std::malloc(size));
    int byte = -1;
    if (again == first) {
        // The block's ends hold the heap's own records once it is freed.
        bool written = true, filled = true;
        for (std::size_t i = edge; i < size - edge; ++i) {
            written = written && again[i] == pattern(i);
            filled = filled && again[i] == again[edge];
        }
        byte = written ? 0 : filled ? again[edge] ^ 0xFF : -1;
    }
    std::printf("%d %d\n", byte, glibcPerturbsTheHeap(environ) ? 1 : 0);
    std::free(const_cast<unsigned char*>(again));
    std::free(after);
    return 0;
}
