#pragma once
// What zBuffer::setView and surfaceMask share (internal to view): the domain limits, which
// triangles are drawn over which pixels, and the per-pixel drawing itself, so that both give
// every pixel the same range and id. They differ only in where a drawn pixel's range and id go
// (the buffer's whole images, or a band of depth rows and the rows of a mask) and in the order
// the triangles come in.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "camera/AbstractCameraModel.h"
#include "camera/CameraModel.h"
#include "geom/Triangle2D.h"
#include "geom/Vector.h"
#include "image/Image.h"
#include "platform/LargeMemory.h"
#include "surface/DenseIndex.h"
#include "surface/Triangle.h"

namespace Vorn::raster {

// A view's per-image working arrays: for a million-triangle surface several of them are tens of
// megabytes, made again for every image, so they are large blocks like the images' pixels.
template <class V>
using ViewBuffer = std::vector<V, LargeAllocator<V>>;

// Widest and highest image domain a view accepts.
constexpr long long kMaxDomainSide = 1000000;

// Whether a view can be laid out over domain: no side above kMaxDomainSide and no more pixels
// than an image can hold (a domain within the side limit can still hold up to 10^12).
inline bool domainFits(const IntRect& domain)
{
    const long long w = static_cast<long long>(domain.x.hi) - domain.x.lo;
    const long long h = static_cast<long long>(domain.y.hi) - domain.y.lo;
    return w <= kMaxDomainSide && h <= kMaxDomainSide && imageSizeFits(w, h);
}

// [lo, hi) of real pixel bounds already rounded to whole numbers, limited to the window. The
// bounds are clamped while still floating point: a corner projected far outside the image (or
// beyond the range of int) would otherwise overflow the conversion.
inline IntRange clampedRange(double lo, double hi, const IntRange& window)
{
    if (window.lo >= window.hi)
        return {window.lo, window.lo};
    const double wlo = window.lo, whi = window.hi;
    return {static_cast<int>(std::clamp(lo, wlo, whi)), static_cast<int>(std::clamp(hi, wlo, whi))};
}

template <class T>
bool finite(const Triangle2D<T>& t)
{
    return std::isfinite(t.x0) && std::isfinite(t.y0) && std::isfinite(t.x1) &&
           std::isfinite(t.y1) && std::isfinite(t.x2) && std::isfinite(t.y2);
}

// The candidate pixels of a projected triangle within a window: the centres inside its
// corners' bounding box.
struct PixelBox {
    IntRange xs;
    IntRange ys;
    bool empty() const { return xs.lo >= xs.hi || ys.lo >= ys.hi; }
};

template <class T>
PixelBox pixelBox(const Triangle2D<T>& tri, const IntRect& win)
{
    const auto box = tri.bounds();
    const double minx = box[0], maxx = box[1], miny = box[2], maxy = box[3];
    return {clampedRange(std::ceil(minx), std::floor(maxx) + 1, win.x),
            clampedRange(std::ceil(miny), std::floor(maxy) + 1, win.y)};
}

// True when the triangle's pixel box, widened by one pixel to the right and to the top, lies
// wholly inside the window.
template <class T>
bool wellInside(const Triangle2D<T>& tri, const IntRect& win)
{
    const auto box = tri.bounds();
    const double minx = box[0], maxx = box[1], miny = box[2], maxy = box[3];
    return std::floor(minx) >= win.x.lo && std::floor(maxx) + 2 <= win.x.hi &&
           std::floor(miny) >= win.y.lo && std::floor(maxy) + 2 <= win.y.hi;
}

// Every vertex of a surface's dense view seen through one camera: whether the camera projects
// it and its pixel coordinates. Each vertex is projected once however many triangles share it.
template <class T>
class ViewVertices {
public:
    ViewVertices(const DenseIndex<T>& dense, const AbstractCameraModel<T>& camera)
        : pos_(dense.positions()), seen_(dense), uv_(dense)
    {
        for (std::uint32_t k = 0; k < dense.numVertices(); ++k)
            seen_[k] = camera.project(pos_[k], uv_[k]);
    }

    bool seen(std::uint32_t k) const { return seen_[k] != 0; }
    bool seen(const typename DenseIndex<T>::Corners& c) const
    {
        return seen(c[0]) && seen(c[1]) && seen(c[2]);
    }
    const SVector<2, T>& uv(std::uint32_t k) const { return uv_[k]; }
    const SVector<3, T>& position(std::uint32_t k) const { return pos_[k]; }
    // Corner k of the triangle at vertex k's pixel coordinates, gradients not computed.
    Triangle2D<T> projected(const typename DenseIndex<T>::Corners& c) const
    {
        return Triangle2D<T>::ofCorners(uv_[c[0]], uv_[c[1]], uv_[c[2]]);
    }

private:
    const typename DenseIndex<T>::template Array<SVector<3, T>>& pos_;
    VertexData<unsigned char, LargeAllocator<unsigned char>> seen_;
    VertexData<SVector<2, T>, LargeAllocator<SVector<2, T>>> uv_;
};

// Triangle indices filed under the bands of rows they touch, each band's in increasing order
// (compressed rows: band b holds entries [start[b], start[b + 1]) of order). Filled in two
// passes over the same triangles: count each, then place each in increasing index order. Drawing
// band by band, each band's triangles in index order, a pixel meets its triangles in the same
// order as drawing them one after the other would, while the band's pixels stay in cache.
class RowBands {
public:
    RowBands(const IntRange& rows, int bandRows)
        : rows_(rows),
          bandRows_(std::max(bandRows, 1)),
          count_(rows.hi > rows.lo
                     ? (static_cast<long long>(rows.hi) - rows.lo + bandRows_ - 1) / bandRows_
                     : 0),
          start_(static_cast<std::size_t>(count_) + 1, 0)
    {}

    // Empties the bands for another set of triangles.
    void clear() { std::fill(start_.begin(), start_.end(), 0); }
    // First pass: a triangle drawn on rows ys (not empty, inside the rows).
    void count(const IntRange& ys)
    {
        for (std::size_t b = band(ys.lo); b <= band(ys.hi - 1); ++b)
            ++start_[b + 1];
    }
    // Between the passes.
    void placeCounted()
    {
        for (std::size_t b = 1; b < start_.size(); ++b)
            start_[b] += start_[b - 1];
        order_.resize(start_.back());
        next_.assign(start_.begin(), start_.end() - 1);
    }
    // Second pass: triangle i, counted with rows ys.
    void place(std::uint32_t i, const IntRange& ys)
    {
        for (std::size_t b = band(ys.lo); b <= band(ys.hi - 1); ++b)
            order_[next_[b]++] = i;
    }

    long long count() const { return count_; }
    // Rows of band b.
    IntRange rows(long long b) const
    {
        const long long lo = rows_.lo + b * bandRows_;
        return {static_cast<int>(lo),
                static_cast<int>(std::min<long long>(lo + bandRows_, rows_.hi))};
    }
    const std::uint32_t* begin(long long b) const
    {
        return order_.data() + start_[static_cast<std::size_t>(b)];
    }
    const std::uint32_t* end(long long b) const
    {
        return order_.data() + start_[static_cast<std::size_t>(b) + 1];
    }

private:
    std::size_t band(int y) const
    {
        return static_cast<std::size_t>((static_cast<long long>(y) - rows_.lo) / bandRows_);
    }

    IntRange rows_;
    long long bandRows_;
    long long count_;
    ViewBuffer<std::size_t> start_;
    ViewBuffer<std::size_t> next_;
    ViewBuffer<std::uint32_t> order_;
};

// The per-pixel camera terms of the drawing loop. A plain perspective camera's range and
// direction to the camera are computed inline, with the same operations as its own members;
// any other camera goes through its virtual members.
template <class T>
struct AnyCamera {
    const AbstractCameraModel<T>& camera;
    T range(const SVector<3, T>& p) const { return camera.range(p); }
    SVector<3, T> toCamera(const SVector<3, T>& p) const { return camera.toCamera(p); }
};

template <class T>
struct PerspectiveCamera {
    T pos[3];
    T range(const SVector<3, T>& p) const
    {
        const T d[3] = {p[0] - pos[0], p[1] - pos[1], p[2] - pos[2]};
        return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    }
    SVector<3, T> toCamera(const SVector<3, T>& p) const
    {
        return SVector<3, T>(pos[0] - p[0], pos[1] - p[1], pos[2] - p[2]);
    }
};

// Calls draw with the camera terms of camera: inline when it is exactly a CameraModel (a
// subclass might range otherwise), else through its virtual members.
template <class T, class Draw>
void withCameraTerms(const AbstractCameraModel<T>& camera, Draw&& draw)
{
    if constexpr (std::is_same_v<T, double>) {
        if (typeid(camera) == typeid(CameraModel<T>)) {
            const auto& pos = static_cast<const CameraModel<T>&>(camera).pos;
            draw(PerspectiveCamera<T>{{pos[0], pos[1], pos[2]}});
            return;
        }
    }
    draw(AnyCamera<T>{camera});
}

// Draws rows ys of triangle index id (projected as tri, gradients computed and not degenerate;
// 3-D corners c, unnormalised normal) over the columns xs into rows. At each pixel centre the
// triangle covers, the camera's range of the triangle's point there replaces the row's range
// when strictly smaller, with id, or nullId for a face turned away unless back faces are
// accepted. Rows has x0 (the window's first column), acceptBackFaces and nullId, and row(y)
// gives a Row with T* depth (indexed by at = x - x0), set(at, id) to store the id, and skip(x),
// true for a pixel not to be drawn.
template <class T, class Lens, class Rows>
void drawRows(Triangle2D<T>& tri, const SVector<3, T> (&c)[3], const SVector<3, T>& normal,
              unsigned id, const Lens& lens, const IntRange& xs, const IntRange& ys, Rows& rows)
{
    for (int y = ys.lo; y < ys.hi; ++y) {
        const T py = static_cast<T>(y);
        int first = xs.lo;
        while (first < xs.hi && !tri.contains(SVector<2, T>(static_cast<T>(first), py)))
            ++first;
        if (first == xs.hi)
            continue;
        int last = xs.hi - 1;
        while (last > first && !tri.contains(SVector<2, T>(static_cast<T>(last), py)))
            --last;

        auto row = rows.row(y);
        for (int x = first; x <= last; ++x) {
            if (row.skip(x))
                continue;
            const std::array<T, 3> b = tri.barycentric(SVector<2, T>(static_cast<T>(x), py));
            const SVector<3, T> p = weightedCorners(c, SVector<3, T>(b[0], b[1], b[2]));
            const T r = lens.range(p);
            const std::size_t at = static_cast<std::size_t>(x - rows.x0);
            if (r < row.depth[at]) {
                row.depth[at] = r;
                row.set(at, rows.acceptBackFaces || dot(normal, lens.toCamera(p)) > 0
                                ? id
                                : rows.nullId);
            }
        }
    }
}

}  // namespace Vorn::raster
