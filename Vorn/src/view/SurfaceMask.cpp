#include "view/SurfaceMask.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/LargeMemory.h"
#include "view/ViewRaster.h"

namespace Vorn {

namespace {

// The mask's working arrays: for a million-triangle surface several of them are tens of
// megabytes, made again for every image, so they are large blocks like the images' pixels.
template <class V>
using MaskBuffer = std::vector<V, LargeAllocator<V>>;

// Every vertex of a surface seen through one camera, in flat arrays by a dense index (the
// vertex's position in map order): whether the camera projects it, its pixel coordinates and its
// position. Each vertex is projected once however many triangles share it.
template <class T>
class ViewVertices {
public:
    using VertexIter = typename Surface<T>::VertexIter;

    ViewVertices(const Surface<T>& s, const AbstractCameraModel<T>& camera)
    {
        const std::size_t n = static_cast<std::size_t>(s.numVertices());
        seen_.resize(n);
        uv_.resize(n);
        pos_.resize(n);
        // Ids map to dense indices through a table when they are dense enough, else by a search
        // of the ids, which map order gives sorted.
        const std::uint64_t next = s.getNextVertexId();
        const bool table = next <= 2 * s.numVertices() + 4096;
        if (table)
            index_.assign(static_cast<std::size_t>(next), 0);
        else
            ids_.resize(n);
        std::size_t k = 0;
        for (VertexIter v = s.vertsBegin(); k < n; ++v, ++k) {
            const Vertex<T>& p = v->second;
            pos_[k] = SVector<3, T>(p.x, p.y, p.z);
            seen_[k] = camera.project(pos_[k], uv_[k]);
            if (table)
                index_[v->first] = static_cast<std::uint32_t>(k);
            else
                ids_[k] = v->first;
        }
    }

    std::uint32_t index(const VertexIter& v) const
    {
        if (!index_.empty())
            return index_[v->first];
        return static_cast<std::uint32_t>(std::lower_bound(ids_.begin(), ids_.end(), v->first) -
                                          ids_.begin());
    }
    bool seen(std::uint32_t k) const { return seen_[k] != 0; }
    const SVector<2, T>& uv(std::uint32_t k) const { return uv_[k]; }
    const SVector<3, T>& position(std::uint32_t k) const { return pos_[k]; }

private:
    MaskBuffer<unsigned char> seen_;
    MaskBuffer<SVector<2, T>> uv_;
    MaskBuffer<SVector<3, T>> pos_;
    MaskBuffer<std::uint32_t> index_;
    MaskBuffer<unsigned> ids_;
};

// Corner k of the triangle at vertex k's pixel coordinates, gradients not computed.
template <class T>
Triangle2D<T> projectedTriangle(const ViewVertices<T>& vs, const std::array<std::uint32_t, 3>& c)
{
    return Triangle2D<T>::ofCorners(vs.uv(c[0]), vs.uv(c[1]), vs.uv(c[2]));
}

// Triangle indices filed under the bands of rows they touch, each band's in increasing order
// (compressed rows: band b holds entries [start[b], start[b + 1]) of order). Filled in two
// passes over the same triangles: count each, then place each in increasing index order.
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
    MaskBuffer<std::size_t> start_;
    MaskBuffer<std::size_t> next_;
    MaskBuffer<std::uint32_t> order_;
};

using Corners = std::array<std::uint32_t, 3>;

// Where the drawing goes: the ranges into one band of depth rows, the ids as mask values into
// the mask's rows.
template <class T>
struct MaskRows {
    Image<unsigned char>& mask;
    int x0;
    bool acceptBackFaces;
    unsigned nullId;
    std::size_t width;
    MaskBuffer<T> depth;  // the rows of the band, lowest y first
    IntRange band{0, 0};

    void beginBand(const IntRange& rows)
    {
        band = rows;
        const std::size_t n = static_cast<std::size_t>(rows.hi - rows.lo) * width;
        depth.resize(std::max(depth.size(), n));
        std::fill(depth.begin(), depth.begin() + static_cast<std::ptrdiff_t>(n),
                  std::numeric_limits<T>::max());
    }

    struct Row {
        T* depth;
        unsigned char* mask;
        unsigned nullId;
        bool skip(int) const { return false; }
        void set(std::size_t at, unsigned id) { mask[at] = id != nullId ? 255 : 0; }
    };
    Row row(int y)
    {
        return {depth.data() + static_cast<std::size_t>(y - band.lo) * width, &mask.pixel(x0, y),
                nullId};
    }
};

// Draws every triangle of s seen by camera into rows, band by band: the rows of the image are
// cut into bands, every triangle setView would draw is filed under each band its rows touch,
// and each band draws its triangles in index order. A pixel lies in one band, so it meets the
// same triangles in the same order as setView's drawing in map order shows it, and ends with
// the same range and id; only a band of ranges is held, and it stays in cache. Nothing is kept
// per triangle but its corners: its projection is made again, with the same arithmetic, in
// each band it is drawn in.
template <class T>
void drawBands(const Surface<T>& s, const AbstractCameraModel<T>& camera, const IntRect& win,
               int bandRows, MaskRows<T>& rows)
{
    const ViewVertices<T> vs(s, camera);
    const std::size_t n = static_cast<std::size_t>(s.numTriangles());
    MaskBuffer<Corners> corners(n);
    RowBands bands(win.y, bandRows);
    // Marks a triangle not drawn in its first corner (no vertex has this index).
    constexpr std::uint32_t skip = std::numeric_limits<std::uint32_t>::max();
    std::size_t i = 0;
    for (auto t = s.trisBegin(); i < n; ++t, ++i) {
        const Triangle<T>& face = t->second;
        Corners& k = corners[i];
        for (unsigned j = 0; j < 3; ++j)
            k[j] = vs.index(face.vertex(j));
        if (!vs.seen(k[0]) || !vs.seen(k[1]) || !vs.seen(k[2])) {
            k[0] = skip;
            continue;
        }
        Triangle2D<T> tri = projectedTriangle(vs, k);
        if (!raster::finite(tri)) {
            k[0] = skip;
            continue;
        }
        const raster::PixelBox box = raster::pixelBox(tri, win);
        if (box.empty()) {
            k[0] = skip;
            continue;
        }
        tri.computeGradients();
        if (tri.degenerate) {
            k[0] = skip;
            continue;
        }
        bands.count(box.ys);
    }
    bands.placeCounted();
    for (std::size_t j = 0; j < n; ++j)
        if (corners[j][0] != skip)
            bands.place(static_cast<std::uint32_t>(j),
                        raster::pixelBox(projectedTriangle(vs, corners[j]), win).ys);

    raster::withCameraTerms(camera, [&](const auto& lens) {
        for (long long b = 0; b < bands.count(); ++b) {
            const IntRange band = bands.rows(b);
            rows.beginBand(band);
            for (const std::uint32_t* at = bands.begin(b); at != bands.end(b); ++at) {
                const Corners& k = corners[*at];
                Triangle2D<T> tri = projectedTriangle(vs, k);
                tri.computeGradients();
                const raster::PixelBox box = raster::pixelBox(tri, win);
                const IntRange ys{std::max(box.ys.lo, band.lo), std::min(box.ys.hi, band.hi)};
                const SVector<3, T> c[3] = {vs.position(k[0]), vs.position(k[1]),
                                            vs.position(k[2])};
                // As Triangle<T>::normal makes it from the same corners.
                const SVector<3, T> normal = cross(subtract(c[1], c[0]), subtract(c[2], c[0]));
                raster::drawRows(tri, c, normal, *at, lens, box.xs, ys, rows);
            }
        }
    });
}

}  // namespace

template <class T>
bool surfaceMask(const Surface<T>& surface, const AbstractCameraModel<T>& camera,
                 bool acceptBackFaces, Image<unsigned char>& mask, int bandRows)
{
    const IntRect domain = camera.imageDomain();
    if (!raster::domainFits(domain))
        return false;
    mask.setWindowFilled(domain, 0);
    if (mask.pixelCount() == 0 || surface.numTriangles() == 0)
        return true;
    MaskRows<T> rows{
        mask, domain.x.lo, acceptBackFaces, 0xFFFFFFFFu, static_cast<std::size_t>(domain.width()),
        {},   {0, 0}};
    drawBands(surface, camera, domain, bandRows, rows);
    return true;
}

template bool surfaceMask(const Surface<double>&, const AbstractCameraModel<double>&, bool,
                          Image<unsigned char>&, int);
template bool surfaceMask(const Surface<float>&, const AbstractCameraModel<float>&, bool,
                          Image<unsigned char>&, int);

}  // namespace Vorn
