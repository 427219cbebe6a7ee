// The vector path of the image filters: the best one this processor runs, or the one set.

#include <algorithm>
#include <atomic>
#include <vector>

#include "image/GaussianBlur.h"

namespace Vorn {

namespace {

// -1 until the first filterPath() or setFilterPath(); atomic so threads may read it concurrently.
std::atomic<int> chosenPath{-1};

FilterPath bestPath()
{
#if defined(__x86_64__) || defined(__i386__)
    // Fills the CPU feature data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl"))
        return FilterPath::Avx512;
    if (__builtin_cpu_supports("avx2"))
        return FilterPath::Avx2;
    return FilterPath::Sse2;
#else
    return FilterPath::Scalar;
#endif
}

}  // namespace

std::vector<FilterPath> availableFilterPaths()
{
    std::vector<FilterPath> paths{FilterPath::Scalar};
    const FilterPath best = bestPath();
    // Uses the enumerators' integer values as a rank, listing every path up to the best one.
    for (FilterPath p : {FilterPath::Sse2, FilterPath::Avx2, FilterPath::Avx512})
        if (int(p) <= int(best))
            paths.push_back(p);
    return paths;
}

void setFilterPath(FilterPath path)
{
    // A request above what this processor runs is lowered to the best path it supports.
    chosenPath.store(int(std::min(int(path), int(bestPath()))));
}

FilterPath filterPath()
{
    int p = chosenPath.load();
    // Lazy detection. Threads racing here all store the same value.
    if (p < 0) {
        p = int(bestPath());
        chosenPath.store(p);
    }
    return FilterPath(p);
}

const char* filterPathName(FilterPath path)
{
    switch (path) {
        case FilterPath::Scalar:
            return "scalar";
        case FilterPath::Sse2:
            return "sse2";
        case FilterPath::Avx2:
            return "avx2";
        case FilterPath::Avx512:
            return "avx512";
    }
    // Reached only for a value outside the four enumerators.
    return "?";
}

}  // namespace Vorn
