#pragma once
// A uniform grid over the bounding boxes of the loop edges filed under one base triangle, so that
// the crossing search compares an edge only with the edges whose boxes its own box meets instead
// of with every edge of the triangle. Internal to the crossing search.
//
// It changes no record the search makes: two boxes meet only where they overlap on every axis,
// and a coordinate's cell never decreases as the coordinate grows, so an edge left out has a box
// strictly apart from the query's on one axis, which EdgeCrossing decides as "none" before it
// looks at anything else. The candidates come in filing order, the order of the plain scan.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "geom/SVector.h"

namespace Vorn::crossing_detail {

template <class T>
struct EdgeBox {
    T lo[3] = {0, 0, 0};
    T hi[3] = {0, 0, 0};
    bool finite = true;
};

// The box of a segment as EdgeCrossing bounds it: per axis the smaller and the larger end.
template <class T>
EdgeBox<T> boxOf(const SVector<3, T>& a, const SVector<3, T>& b)
{
    EdgeBox<T> box;
    for (int k = 0; k < 3; ++k) {
        box.lo[k] = std::min(a[k], b[k]);
        box.hi[k] = std::max(a[k], b[k]);
        box.finite = box.finite && std::isfinite(a[k]) && std::isfinite(b[k]);
    }
    return box;
}

// Whether two boxes are strictly apart on an axis: EdgeCrossing's first test, made on the same
// values (a NaN makes no box apart).
template <class T>
bool apart(const EdgeBox<T>& a, const EdgeBox<T>& b)
{
    for (int k = 0; k < 3; ++k)
        if (a.hi[k] < b.lo[k] || b.hi[k] < a.lo[k])
            return true;
    return false;
}

template <class T>
class EdgeBoxGrid {
public:
    // Below this many boxes a plain scan costs less than the grid.
    static constexpr std::size_t kMinBoxes = 48;

    // Over count boxes (their positions are the box numbers the grid lists).
    EdgeBoxGrid(const EdgeBox<T>* boxes, std::size_t count) : count_(count)
    {
        T lo[3], hi[3];
        bool any = false;
        for (std::size_t i = 0; i < count_; ++i) {
            const EdgeBox<T>& b = boxes[i];
            if (!b.finite)
                continue;
            for (int k = 0; k < 3; ++k) {
                lo[k] = any ? std::min(lo[k], b.lo[k]) : b.lo[k];
                hi[k] = any ? std::max(hi[k], b.hi[k]) : b.hi[k];
            }
            any = true;
        }
        if (!any) {
            for (std::uint32_t i = 0; i < count_; ++i)
                wide_.push_back(i);
            return;
        }
        // The two axes of largest extent: the edges of one base triangle lie in its plane.
        int order[3] = {0, 1, 2};
        std::sort(order, order + 3, [&](int x, int y) { return hi[x] - lo[x] > hi[y] - lo[y]; });
        const double extent[2] = {double(hi[order[0]] - lo[order[0]]),
                                  double(hi[order[1]] - lo[order[1]])};
        // About one box per cell, the cells as square as the extents allow.
        const double cells = double(std::min<std::size_t>(count_, kMaxCells));
        double n0 = extent[1] > 0 ? std::sqrt(cells * extent[0] / extent[1]) : cells;
        n0 = std::clamp(std::round(n0), 1.0, cells);
        const double n1 = extent[1] > 0 ? std::clamp(std::round(cells / n0), 1.0, cells) : 1.0;
        const double n[2] = {n0, n1};
        for (int j = 0; j < 2; ++j) {
            axis_[j] = order[j];
            lo_[j] = lo[order[j]];
            n_[j] = int(n[j]);
            scale_[j] = extent[j] > 0 ? T(n[j] / extent[j]) : T(0);
        }
        // Counting pass, then filling: cells hold box positions in ascending order.
        std::vector<int> span(4 * count_);
        start_.assign(std::size_t(n_[0]) * std::size_t(n_[1]) + 1, 0);
        for (std::uint32_t i = 0; i < count_; ++i) {
            int* s = &span[4 * i];
            if (!cellRange(boxes[i], s) || cellsIn(s) > kMaxCellsPerBox) {
                s[0] = -1;
                wide_.push_back(i);
                continue;
            }
            for (int y = s[2]; y <= s[3]; ++y)
                for (int x = s[0]; x <= s[1]; ++x)
                    ++start_[cellIndex(x, y) + 1];
        }
        for (std::size_t c = 1; c < start_.size(); ++c)
            start_[c] += start_[c - 1];
        items_.resize(start_.back());
        std::vector<std::uint32_t> fill(start_.begin(), start_.end() - 1);
        for (std::uint32_t i = 0; i < count_; ++i) {
            const int* s = &span[4 * i];
            if (s[0] < 0)
                continue;
            for (int y = s[2]; y <= s[3]; ++y)
                for (int x = s[0]; x <= s[1]; ++x)
                    items_[fill[cellIndex(x, y)]++] = i;
        }
    }

    // The positions, ascending, of the boxes that may meet q, into out (replaced); false when q
    // reaches so much of the grid that a plain scan of every box costs less (out then holds
    // nothing of use).
    bool candidates(const EdgeBox<T>& q, std::vector<std::uint32_t>& out) const
    {
        int s[4];
        if (start_.empty() || !cellRange(q, s) || cellsIn(s) > kMaxCellsPerQuery)
            return false;
        out.assign(wide_.begin(), wide_.end());
        for (int y = s[2]; y <= s[3]; ++y)
            for (int x = s[0]; x <= s[1]; ++x) {
                const std::size_t c = cellIndex(x, y);
                out.insert(out.end(), items_.begin() + start_[c], items_.begin() + start_[c + 1]);
            }
        if (out.size() > count_ / 2)
            return false;
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return true;
    }

private:
    static constexpr std::size_t kMaxCells = std::size_t(1) << 22;
    static constexpr long kMaxCellsPerBox = 64;
    static constexpr long kMaxCellsPerQuery = 256;

    // The cell of x along grid axis j: never smaller for a larger x.
    int cell(int j, T x) const
    {
        const T f = std::floor((x - lo_[j]) * scale_[j]);
        return f <= T(0) ? 0 : f >= T(n_[j] - 1) ? n_[j] - 1 : int(f);
    }
    // x0, x1, y0, y1 of the cells a box reaches; false for a box that is not finite.
    bool cellRange(const EdgeBox<T>& b, int* s) const
    {
        if (!b.finite)
            return false;
        s[0] = cell(0, b.lo[axis_[0]]);
        s[1] = cell(0, b.hi[axis_[0]]);
        s[2] = cell(1, b.lo[axis_[1]]);
        s[3] = cell(1, b.hi[axis_[1]]);
        return true;
    }
    static long cellsIn(const int* s) { return long(s[1] - s[0] + 1) * long(s[3] - s[2] + 1); }
    std::size_t cellIndex(int x, int y) const { return std::size_t(y) * std::size_t(n_[0]) + x; }

    std::size_t count_;
    int axis_[2] = {0, 1};
    T lo_[2] = {0, 0};
    T scale_[2] = {0, 0};
    int n_[2] = {1, 1};
    std::vector<std::uint32_t> start_;  // per cell its first item; one more at the end
    std::vector<std::uint32_t> items_;
    std::vector<std::uint32_t> wide_;  // boxes over many cells or not finite: always candidates
};

}  // namespace Vorn::crossing_detail
