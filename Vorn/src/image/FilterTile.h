// The streaming both image filters run on, one tile of output rows and columns at a time.
//
// Each filter runs as one pass over the image: each input row is blurred horizontally (in
// double) into a ring of 2m+1 rows; as soon as the ring holds the rows around an output row,
// the vertical pass (in double, rounded to float) makes that row of the blurred image, and the
// unsharp mask turns it into sharpened pixels at once. No full-size intermediate exists.
// Columns are processed in strips so that the ring stays in the processor's cache.
//
// A job says what a filter reads and writes. Output row r / column c comes from input memory
// row r + m, column c + m. inputRow<N, P>(r, col, n, line) fills the line with n input values
// starting at column col; outputRow<N, P>(r, col, n, rows, k, m, centreLine, scratch) gets the
// 2m+1 row-pass rows around output row r and the line of its centre row.
//
// Used by the image filters only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "image/FilterLanes.h"

namespace Vorn::filter {

// Per-thread buffers: the ring of row-pass rows, a ring of as many input lines (the unsharp
// mask reads the centre line's luminance again) and one blurred line.
struct Scratch {
    Scratch(int strip, int m)
        : span(2 * m + 1),
          lineLength(std::size_t(strip) + 2 * std::size_t(m)),
          ring(std::size_t(span) * std::size_t(strip)),
          rowPtrs(std::size_t(span)),
          lines(std::size_t(span) * lineLength),
          blurred(std::size_t(strip))
    {}
    double* line(int slot) { return lines.data() + std::size_t(slot) * lineLength; }

    int span;
    std::size_t lineLength;
    std::vector<double> ring;
    std::vector<const double*> rowPtrs;
    std::vector<double> lines;
    std::vector<float> blurred;
};

// Output memory rows [row0, row1) and output columns [col0, col1) of one thread.
struct Tile {
    int row0, row1, col0, col1;
};

// Streams one tile through the rings, strip by strip. N: doubles per register, P: floats.
template <int N, int P, class Job>
VM_INLINE void runTile(const Job& job, const Tile& t, const double* k, int m, int strip, Scratch& s)
{
    const int span = s.span;
    for (int c0 = t.col0; c0 < t.col1; c0 += strip) {
        const int n = std::min(strip, t.col1 - c0);
        for (int r = t.row0; r < t.row1 + 2 * m; ++r) {
            const int slot = (r - t.row0) % span;
            double* line = s.line(slot);
            job.template inputRow<N, P>(r, c0, n + 2 * m, line);
            rowPass<N, 4>(line, s.ring.data() + std::size_t(slot) * std::size_t(strip), 0, n, k, m);
            const int out = r - 2 * m;
            if (out < t.row0)
                continue;
            for (int i = 0; i < span; ++i)
                s.rowPtrs[i] =
                    s.ring.data() + std::size_t((out - t.row0 + i) % span) * std::size_t(strip);
            job.template outputRow<N, P>(out, c0, n, s.rowPtrs.data(), k, m,
                                         s.line((out + m - t.row0) % span), s);
        }
    }
}

}  // namespace Vorn::filter
