#include "view/zBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "surface/Vertex.h"
#include "view/ViewRaster.h"

namespace Vorn {

static_assert(zBuffer<double>::kMaxDomainSide == raster::kMaxDomainSide);

namespace {

template <class V>
auto position(const V& v)
{
    const auto& p = v->second;
    return SVector<3, decltype(p.x)>(p.x, p.y, p.z);
}

// The camera's projections of the surface's vertices, each made on first use and kept by
// vertex id, so that a vertex shared by six triangles is projected once. Used when the ids are
// dense enough for a table indexed by id; otherwise every corner is projected where it is met.
template <class T>
class VertexProjections {
public:
    VertexProjections(const Surface<T>& s, const AbstractCameraModel<T>& camera) : camera_(camera)
    {
        const std::uint64_t next = s.getNextVertexId();
        if (next <= 2 * s.numVertices() + 4096) {
            uv_.resize(static_cast<std::size_t>(next));
            state_.assign(static_cast<std::size_t>(next), kUnknown);
        }
    }

    bool project(const typename Surface<T>::VertexIter& v, SVector<2, T>& uv)
    {
        const Vertex<T>& p = v->second;
        const std::size_t id = v->first;
        if (id >= state_.size())
            return camera_.project(SVector<3, T>(p.x, p.y, p.z), uv);
        if (state_[id] == kUnknown)
            state_[id] = camera_.project(SVector<3, T>(p.x, p.y, p.z), uv_[id]) ? kSeen : kUnseen;
        uv = uv_[id];
        return state_[id] == kSeen;
    }

private:
    static constexpr unsigned char kUnknown = 0, kSeen = 1, kUnseen = 2;
    const AbstractCameraModel<T>& camera_;
    std::vector<SVector<2, T>> uv_;
    std::vector<unsigned char> state_;
};

// Where setView's pixels go: the buffer's whole images; inside a non-empty mask's window only
// pixels whose mask value is not 0 are drawn.
template <class T>
struct BufferRows {
    zBuffer<T>& z;
    const Image<unsigned char>& mask;
    bool haveMask;
    int x0;
    bool acceptBackFaces;
    unsigned nullId;

    struct Row {
        T* depth;
        unsigned int* ids;
        const unsigned char* mask;  // the mask's row, or null where no mask applies
        IntRange mx;
        bool skip(int x) const { return mask && x >= mx.lo && x < mx.hi && mask[x - mx.lo] == 0; }
        void set(std::size_t at, unsigned id) { ids[at] = id; }
    };
    Row row(int y)
    {
        const std::size_t r = static_cast<std::size_t>(z.ids.window().y.hi - 1 - y);
        const IntRect& mwin = mask.window();
        const bool masked = haveMask && y >= mwin.y.lo && y < mwin.y.hi;
        return {z.depth.pixels() + r * z.depth.stride(), z.ids.pixels() + r * z.ids.stride(),
                masked ? &mask.pixel(mwin.x.lo, y) : nullptr, mwin.x};
    }
};

// A projected triangle of the current run waiting to be drawn: what the per-pixel code needs
// besides its Triangle2D (the buffer's projected entry).
template <class T>
struct Pending {
    SVector<3, T> c[3];
    SVector<3, T> normal;
    raster::PixelBox box;
    unsigned id;
};

// Runs of this many consecutive triangles (about 4 MB pending) are drawn band by band, in
// bands of this many rows; the pair was the fastest of those tried on a 1M-triangle sphere at
// 20 megapixels (runs of 2k to 128k triangles, bands of 8 to 64 rows).
constexpr std::size_t kRunTriangles = 32768;
constexpr int kBandRows = 16;

// Draws the pending triangles of one run band by band: the rows of every band get the run's
// triangles that reach them in index order, so each pixel meets its triangles in the same order
// as drawing them one after the other would, with the same arithmetic (each row of a triangle is
// drawn on its own). Neighbouring triangles of a surface lie near each other in its map, so a
// band's pixels stay in cache while the run's triangles are drawn over them, where drawing the
// triangles whole would walk down the image and back once for every strip of the surface.
template <class T, class Lens>
void drawRun(zBuffer<T>& z, const std::vector<Pending<T>>& run, int y0, const Lens& lens,
             BufferRows<T>& rows, std::vector<std::uint32_t>& counts,
             std::vector<std::uint32_t>& order)
{
    if (run.empty())
        return;
    int b0 = std::numeric_limits<int>::max(), b1 = 0;
    for (const Pending<T>& p : run) {
        b0 = std::min(b0, (p.box.ys.lo - y0) / kBandRows);
        b1 = std::max(b1, (p.box.ys.hi - 1 - y0) / kBandRows);
    }
    // A stable counting sort of the (band, triangle) pairs by band.
    counts.assign(static_cast<std::size_t>(b1 - b0 + 2), 0);
    for (const Pending<T>& p : run)
        for (int b = (p.box.ys.lo - y0) / kBandRows; b <= (p.box.ys.hi - 1 - y0) / kBandRows; ++b)
            ++counts[static_cast<std::size_t>(b - b0 + 1)];
    for (std::size_t b = 1; b < counts.size(); ++b)
        counts[b] += counts[b - 1];
    order.resize(counts.back());
    for (std::uint32_t k = 0; k < run.size(); ++k) {
        const Pending<T>& p = run[k];
        for (int b = (p.box.ys.lo - y0) / kBandRows; b <= (p.box.ys.hi - 1 - y0) / kBandRows; ++b)
            order[counts[static_cast<std::size_t>(b - b0)]++] = k;
    }
    // counts[b - b0] is now the end of band b's pairs.
    std::size_t at = 0;
    for (int b = b0; b <= b1; ++b) {
        const int lo = y0 + b * kBandRows, hi = lo + kBandRows;
        for (const std::size_t end = counts[static_cast<std::size_t>(b - b0)]; at < end; ++at) {
            const Pending<T>& p = run[order[at]];
            const IntRange ys{std::max(p.box.ys.lo, lo), std::min(p.box.ys.hi, hi)};
            raster::drawRows(z.projected[p.id], p.c, p.normal, p.id, lens, p.box.xs, ys, rows);
        }
    }
}

// Projects every triangle of z's surface in map order and draws them in runs (drawRun), so
// that on equal range the lower index keeps the pixel.
template <class T, class Lens>
void drawTriangles(zBuffer<T>& z, const AbstractCameraModel<T>& camera, const Lens& lens,
                   const Image<unsigned char>& mask)
{
    using TriangleIter = typename zBuffer<T>::TriangleIter;
    const std::size_t n = z.triangles.size();
    const IntRect& win = z.ids.window();
    BufferRows<T> rows{
        z, mask, mask.width() > 0 && mask.height() > 0, win.x.lo, z.acceptBackFaces, z.nullId};

    VertexProjections<T> projections(*z.surface, camera);
    std::vector<Pending<T>> run;
    run.reserve(std::min(n, kRunTriangles));
    std::vector<std::uint32_t> counts, order;
    std::size_t i = 0;
    for (TriangleIter t = z.surface->trisBegin(); i < n; ++t, ++i) {
        if (run.size() == kRunTriangles) {
            drawRun(z, run, win.y.lo, lens, rows, counts, order);
            run.clear();
        }
        z.triangles[i] = t;
        const Triangle<T>& face = t->second;
        const typename Surface<T>::VertexIter v[3] = {face.vertex(0), face.vertex(1),
                                                      face.vertex(2)};
        SVector<2, T> uv[3];
        if (!projections.project(v[0], uv[0]) || !projections.project(v[1], uv[1]) ||
            !projections.project(v[2], uv[2])) {
            z.triangles[i] = z.nullTriangle;
            continue;
        }
        Triangle2D<T>& tri = z.projected[i];
        tri = Triangle2D<T>::ofCorners(uv[0], uv[1], uv[2]);
        // A camera may hand back infinite or NaN coordinates for points it still accepts; such a
        // triangle covers no pixel centre and has no box to widen coveredRect with.
        if (!raster::finite(tri) || (z.insideOnly && !raster::wellInside(tri, win))) {
            z.triangles[i] = z.nullTriangle;
            continue;
        }
        const raster::PixelBox box = raster::pixelBox(tri, win);
        if (box.empty())
            continue;
        tri.computeGradients();
        if (tri.degenerate)
            continue;
        run.push_back({{position(v[0]), position(v[1]), position(v[2])},
                       face.normal(),
                       box,
                       static_cast<unsigned int>(i)});
    }
    drawRun(z, run, win.y.lo, lens, rows, counts, order);
}

}  // namespace

template <class T>
bool zBuffer<T>::setView(const AbstractCameraModel<T>& camera)
{
    return setView(camera, Image<unsigned char>());
}

template <class T>
bool zBuffer<T>::setView(const AbstractCameraModel<T>& camera, const Image<unsigned char>& mask)
{
    const IntRect domain = camera.imageDomain();
    if (!raster::domainFits(domain))
        return false;

    const std::size_t n = surface ? static_cast<std::size_t>(surface->numTriangles()) : 0;
    depth.setWindowFilled(domain, std::numeric_limits<T>::max());
    ids.setWindowFilled(domain, nullId);
    triangles.resize(n);
    projected.resize(n);
    viewSet = true;

    if (n == 0)
        return true;
    raster::withCameraTerms(camera,
                            [&](const auto& lens) { drawTriangles(*this, camera, lens, mask); });
    return true;
}

template <class T>
IntRect zBuffer<T>::coveredRect() const
{
    const IntRect none{{std::numeric_limits<int>::max(), std::numeric_limits<int>::min() + 1},
                       {std::numeric_limits<int>::max(), std::numeric_limits<int>::min() + 1}};
    double minx = std::numeric_limits<double>::infinity(), miny = minx;
    double maxx = -minx, maxy = -minx;
    bool any = false;
    for (std::size_t i = 0; i < triangles.size() && i < projected.size(); ++i) {
        if (triangles[i] == nullTriangle)
            continue;
        const Triangle2D<T>& t = projected[i];
        minx = std::min({minx, double(t.x0), double(t.x1), double(t.x2)});
        maxx = std::max({maxx, double(t.x0), double(t.x1), double(t.x2)});
        miny = std::min({miny, double(t.y0), double(t.y1), double(t.y2)});
        maxy = std::max({maxy, double(t.y0), double(t.y1), double(t.y2)});
        any = true;
    }
    if (!any)
        return none;
    const IntRect& win = ids.window();
    return IntRect{raster::clampedRange(std::floor(minx), std::ceil(maxx) + 1, win.x),
                   raster::clampedRange(std::floor(miny), std::ceil(maxy) + 1, win.y)};
}

template class zBuffer<double>;
template class zBuffer<float>;

}  // namespace Vorn
