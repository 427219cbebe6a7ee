// Running a filter job over a whole result: bands of rows over an OpenMP team, each band
// streamed as one tile on the chosen vector path. A job that rewrites its input in place says so
// (sharesInputRows) and keeps the rows two bands both read (keepSharedRows) before any band
// writes.
//
// Used by the image filters only.
#pragma once

#include <omp.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <vector>

#include "image/FilterPath.h"
#include "image/Image.h"

namespace Vorn::filter {

// Columns per strip: the 2m+1 row-pass rows of a strip (30 KB for m = 7) stay in the first-level
// cache while the vertical pass reads each of them 2m+1 times.
constexpr int kStrip = 256;
// Below this many output pixels a single thread is quicker than starting a team.
constexpr long long kParallelPixels = 1 << 18;

// Runs the job over an outW x outH result, split into bands of rows over an OpenMP team.
template <class Job>
void runBands(const Job& job, int outW, int outH, const std::vector<double>& kernel)
{
    if (outW <= 0 || outH <= 0)
        return;
    const int m = int(kernel.size()) - 1;
    const TileFn<Job> fn = tileFunction<Job>();
    // Rewriting in place, a strip would overwrite input columns that the next strip reads.
    const int strip = job.sharesInputRows() ? outW : std::min(outW, kStrip);
    // Every band recomputes the 2m rows above it; keep bands much taller than that.
    const int maxBands = std::max(1, outH / (8 * (2 * m + 1)));
    const int teamSize = std::max(1, std::min(omp_get_max_threads(), maxBands));
    const bool parallel = teamSize > 1 && (long long)outW * outH >= kParallelPixels;
    std::exception_ptr failure;
    auto fail = [&failure] {
#pragma omp critical(vm_filter_failure)
        if (!failure)
            failure = std::current_exception();
    };
#pragma omp parallel num_threads(teamSize) if (parallel)
    {
        const int nt = omp_get_num_threads();
        const int t = omp_get_thread_num();
        const int r0 = int((long long)outH * t / nt);
        const int r1 = int((long long)outH * (t + 1) / nt);
        if (job.sharesInputRows()) {
            try {
                if (t > 0)
                    job.keepSharedRows(t, r0, m);
            } catch (...) {
                fail();
            }
#pragma omp barrier
        }
        if (r0 < r1 && !failure) {
            try {
                Scratch s(strip, m);
                fn(job, Tile{r0, r1, 0, outW}, kernel.data(), m, strip, s);
            } catch (...) {
                fail();
            }
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// The window shrunk by m on every side, saturating instead of overflowing int.
inline IntRect shrinkRect(const IntRect& w, int m)
{
    auto up = [](int v, int d) { return int(std::min<long long>((long long)v + d, INT_MAX)); };
    auto down = [](int v, int d) { return int(std::max<long long>((long long)v - d, INT_MIN)); };
    return makeRect(up(w.x.lo, m), down(w.x.hi, m), up(w.y.lo, m), down(w.y.hi, m));
}

// True when the image holds the pixels its window promises (not so after freeBuffer).
template <class P>
bool holdsPixels(const Image<P>& img)
{
    return img.pixelCount() == std::size_t(img.width()) * std::size_t(img.height());
}

}  // namespace Vorn::filter
