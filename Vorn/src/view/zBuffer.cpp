#include "view/zBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "geom/Vector.h"
#include "surface/DenseIndex.h"
#include "view/ViewRaster.h"

namespace Vorn {

static_assert(zBuffer<double>::kMaxDomainSide == raster::kMaxDomainSide);

namespace {

using raster::RowBands;
using raster::ViewVertices;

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

// A projected triangle of the current run waiting to be drawn: its pixel box and index (its
// corners are read again from the view where it is drawn).
struct Pending {
    raster::PixelBox box;
    unsigned id;
};

// Runs of this many consecutive triangles are drawn band by band, in
// bands of this many rows; the pair was the fastest of those tried on a 1M-triangle sphere at
// 20 megapixels (runs of 2k to 128k triangles, bands of 8 to 64 rows).
constexpr std::size_t kRunTriangles = 32768;
constexpr int kBandRows = 16;

// Draws the pending triangles of one run band by band (RowBands). Neighbouring triangles of a
// surface lie near each other in its map, so a band's pixels stay in cache while the run's
// triangles are drawn over them, where drawing the triangles whole would walk down the image
// and back once for every strip of the surface.
template <class T, class Lens>
void drawRun(zBuffer<T>& z, const std::vector<Pending>& run, const ViewVertices<T>& vs,
             const DenseIndex<T>& dense, const Lens& lens, BufferRows<T>& rows, RowBands& bands)
{
    if (run.empty())
        return;
    bands.clear();
    for (const Pending& p : run)
        bands.count(p.box.ys);
    bands.placeCounted();
    for (std::uint32_t k = 0; k < run.size(); ++k)
        bands.place(k, run[k].box.ys);
    for (long long b = 0; b < bands.count(); ++b) {
        const IntRange band = bands.rows(b);
        for (const std::uint32_t* at = bands.begin(b); at != bands.end(b); ++at) {
            const Pending& p = run[*at];
            const IntRange ys{std::max(p.box.ys.lo, band.lo), std::min(p.box.ys.hi, band.hi)};
            const typename DenseIndex<T>::Corners& k = dense.corners()[p.id];
            const SVector<3, T> c[3] = {vs.position(k[0]), vs.position(k[1]), vs.position(k[2])};
            // As Triangle<T>::normal makes it from the same corners.
            const SVector<3, T> normal = cross(subtract(c[1], c[0]), subtract(c[2], c[0]));
            raster::drawRows(z.projected[p.id], c, normal, p.id, lens, p.box.xs, ys, rows);
        }
    }
}

// Projects every triangle of z's surface in map order and draws them in runs (drawRun), so
// that on equal range the lower index keeps the pixel.
template <class T, class Lens>
void drawTriangles(zBuffer<T>& z, const DenseIndex<T>& dense, const AbstractCameraModel<T>& camera,
                   const Lens& lens, const Image<unsigned char>& mask)
{
    const std::uint32_t n = dense.numTriangles();
    const IntRect& win = z.ids.window();
    BufferRows<T> rows{
        z, mask, mask.width() > 0 && mask.height() > 0, win.x.lo, z.acceptBackFaces, z.nullId};

    const ViewVertices<T> vs(dense, camera);
    std::vector<Pending> run;
    run.reserve(std::min<std::size_t>(n, kRunTriangles));
    RowBands bands(win.y, kBandRows);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (run.size() == kRunTriangles) {
            drawRun(z, run, vs, dense, lens, rows, bands);
            run.clear();
        }
        z.triangles[i] = dense.triangles()[i];
        const typename DenseIndex<T>::Corners& k = dense.corners()[i];
        if (!vs.seen(k)) {
            z.triangles[i] = z.nullTriangle;
            continue;
        }
        Triangle2D<T>& tri = z.projected[i];
        tri = vs.projected(k);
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
        run.push_back({box, i});
    }
    drawRun(z, run, vs, dense, lens, rows, bands);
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
    // The buffer may be given a changed surface between views, so each view walks the surface's
    // maps afresh.
    const DenseIndex<T> dense(*surface);
    raster::withCameraTerms(
        camera, [&](const auto& lens) { drawTriangles(*this, dense, camera, lens, mask); });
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
