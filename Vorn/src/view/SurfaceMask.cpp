#include "view/SurfaceMask.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "platform/LargeMemory.h"
#include "view/MaskSpan.h"
#include "view/ViewRaster.h"

namespace Vorn {

namespace {

using raster::RowBands;
using raster::ViewBuffer;
using raster::ViewVertices;

// Whether Triangle2D<T>::computeGradients finds tri degenerate (one of its three denominators,
// made the same way, exactly 0), without its six divisions: the bands only ask which triangles
// are drawn.
template <class T>
bool degenerate(const Triangle2D<T>& tri)
{
    const T xs[3] = {tri.x0, tri.x1, tri.x2};
    const T ys[3] = {tri.y0, tri.y1, tri.y2};
    for (int k = 0; k < 3; ++k) {
        const int i = k, j = (k + 1) % 3, m = (k + 2) % 3;
        if ((xs[m] - xs[i]) * (ys[i] - ys[j]) + (ys[m] - ys[i]) * (xs[j] - xs[i]) == T(0))
            return true;
    }
    return false;
}

// Where the drawing goes: the ranges into one band of depth rows, the ids as mask values into
// the mask's rows.
template <class T>
struct MaskRows {
    Image<unsigned char>& mask;
    int x0;
    bool acceptBackFaces;
    unsigned nullId;
    std::size_t width;
    ViewBuffer<T> depth;  // the rows of the band, lowest y first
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

// Draws rows ys of triangle id over columns xs into rows, as raster::drawRows does. A plain
// perspective camera in double precision takes the branch-free span loop of drawMaskSpan, with
// the same arithmetic per pixel; any other camera or precision takes drawRows itself.
template <class T, class Lens>
void drawTriangle(Triangle2D<T>& tri, const SVector<3, T> (&c)[3], const SVector<3, T>& normal,
                  unsigned id, const Lens& lens, const IntRange& xs, const IntRange& ys,
                  MaskRows<T>& rows)
{
    if constexpr (std::is_same_v<Lens, raster::PerspectiveCamera<double>>) {
        if (ys.lo >= ys.hi)
            return;
        const unsigned char value = id != rows.nullId ? 255 : 0;
        const raster::MaskSpanTerms t{
            {tri.x1, tri.x2, tri.x0},
            {tri.y1, tri.y2, tri.y0},
            {tri.g1[0], tri.g2[0], tri.g0[0]},
            {tri.g1[1], tri.g2[1], tri.g0[1]},
            {{c[0][0], c[0][1], c[0][2]}, {c[1][0], c[1][1], c[1][2]}, {c[2][0], c[2][1], c[2][2]}},
            {normal[0], normal[1], normal[2]},
            {lens.pos[0], lens.pos[1], lens.pos[2]},
            value,
            rows.acceptBackFaces ? value : static_cast<unsigned char>(0)};
        const auto first = rows.row(ys.lo);
        const std::size_t at = static_cast<std::size_t>(xs.lo - rows.x0);
        // Rows further on lie at fixed steps in the band's depths and in the mask.
        const std::ptrdiff_t maskStep =
            ys.hi - ys.lo > 1 ? rows.row(ys.lo + 1).mask - first.mask : 0;
        raster::drawMaskTriangle(t, xs.lo, xs.hi, ys.lo, ys.hi, first.depth + at,
                                 static_cast<std::ptrdiff_t>(rows.width), first.mask + at,
                                 maskStep);
    } else {
        raster::drawRows(tri, c, normal, id, lens, xs, ys, rows);
    }
}

// Draws every triangle of s seen by camera into rows, band by band: the rows of the image are
// cut into bands, every triangle setView would draw is filed under each band its rows touch,
// and each band draws its triangles in index order. A pixel lies in one band, so it meets the
// same triangles in the same order as setView's drawing in map order shows it, and ends with
// the same range and id; only a band of ranges is held, and it stays in cache. Per triangle only
// its corners and its pixel box are kept: its projection is made again from the projected
// vertices, with the same arithmetic, in each band it is drawn in.
template <class T>
void drawBands(const SurfaceMaskGeometry<T>& g, const AbstractCameraModel<T>& camera,
               const IntRect& win, int bandRows, MaskRows<T>& rows)
{
    using Corners = typename SurfaceMaskGeometry<T>::Corners;
    const ViewVertices<T> vs(g, camera);
    const auto& corners = g.corners();
    const std::uint32_t n = g.numTriangles();
    // Per triangle its pixel box; an empty one for a triangle not drawn.
    TriangleData<raster::PixelBox, LargeAllocator<raster::PixelBox>> boxes(g);
    RowBands bands(win.y, bandRows);
    for (std::uint32_t i = 0; i < n; ++i) {
        const Corners& k = corners[i];
        raster::PixelBox& box = boxes[i];
        if (!vs.seen(k))
            continue;
        const Triangle2D<T> tri = vs.projected(k);
        if (!raster::finite(tri))
            continue;
        const raster::PixelBox b = raster::pixelBox(tri, win);
        if (b.empty())
            continue;
        if (degenerate(tri))
            continue;
        box = b;
        bands.count(box.ys);
    }
    bands.placeCounted();
    for (std::uint32_t j = 0; j < n; ++j)
        if (!boxes[j].empty())
            bands.place(j, boxes[j].ys);

    raster::withCameraTerms(camera, [&](const auto& lens) {
        for (long long b = 0; b < bands.count(); ++b) {
            const IntRange band = bands.rows(b);
            rows.beginBand(band);
            for (const std::uint32_t* at = bands.begin(b); at != bands.end(b); ++at) {
                const Corners& k = corners[*at];
                Triangle2D<T> tri = vs.projected(k);
                tri.computeGradients();
                const raster::PixelBox& box = boxes[*at];
                const IntRange ys{std::max(box.ys.lo, band.lo), std::min(box.ys.hi, band.hi)};
                const SVector<3, T> c[3] = {vs.position(k[0]), vs.position(k[1]),
                                            vs.position(k[2])};
                // As Triangle<T>::normal makes it from the same corners.
                const SVector<3, T> normal = cross(subtract(c[1], c[0]), subtract(c[2], c[0]));
                drawTriangle(tri, c, normal, *at, lens, box.xs, ys, rows);
            }
        }
    });
}

}  // namespace

template <class T>
bool surfaceMask(const SurfaceMaskGeometry<T>& geometry, const AbstractCameraModel<T>& camera,
                 bool acceptBackFaces, Image<unsigned char>& mask, int bandRows)
{
    const IntRect domain = camera.imageDomain();
    if (!raster::domainFits(domain))
        return false;
    mask.setWindowFilled(domain, 0);
    if (mask.pixelCount() == 0 || geometry.numTriangles() == 0)
        return true;
    MaskRows<T> rows{
        mask, domain.x.lo, acceptBackFaces, 0xFFFFFFFFu, static_cast<std::size_t>(domain.width()),
        {},   {0, 0}};
    drawBands(geometry, camera, domain, bandRows, rows);
    return true;
}

template <class T>
bool surfaceMask(const Surface<T>& surface, const AbstractCameraModel<T>& camera,
                 bool acceptBackFaces, Image<unsigned char>& mask, int bandRows)
{
    // A refused domain is settled before the surface's maps are walked.
    if (!raster::domainFits(camera.imageDomain()))
        return false;
    return surfaceMask(SurfaceMaskGeometry<T>(surface), camera, acceptBackFaces, mask, bandRows);
}

template bool surfaceMask(const SurfaceMaskGeometry<double>&, const AbstractCameraModel<double>&,
                          bool, Image<unsigned char>&, int);
template bool surfaceMask(const SurfaceMaskGeometry<float>&, const AbstractCameraModel<float>&,
                          bool, Image<unsigned char>&, int);
template bool surfaceMask(const Surface<double>&, const AbstractCameraModel<double>&, bool,
                          Image<unsigned char>&, int);
template bool surfaceMask(const Surface<float>&, const AbstractCameraModel<float>&, bool,
                          Image<unsigned char>&, int);

}  // namespace Vorn
