#include "view/zBuffer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <typeinfo>

#include "camera/CameraModel.h"
#include "geom/Vector.h"
#include "surface/Vertex.h"

namespace Vorn {

namespace {

// [lo, hi) of real pixel bounds already rounded to whole numbers, limited to the window. The
// bounds are clamped while still floating point: a corner projected far outside the image (or
// beyond the range of int) would otherwise overflow the conversion.
IntRange clampedRange(double lo, double hi, const IntRange& window)
{
    if (window.lo >= window.hi)
        return {window.lo, window.lo};
    const double wlo = window.lo, whi = window.hi;
    return {static_cast<int>(std::clamp(lo, wlo, whi)), static_cast<int>(std::clamp(hi, wlo, whi))};
}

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

// The camera's position when it is exactly a CameraModel (a subclass might range otherwise).
template <class T>
const CameraModel<T>* plainPerspective(const AbstractCameraModel<T>& camera)
{
    if constexpr (std::is_same_v<T, double>) {
        if (typeid(camera) == typeid(CameraModel<T>))
            return static_cast<const CameraModel<T>*>(&camera);
    }
    return nullptr;
}

template <class T>
bool finite(const Triangle2D<T>& t)
{
    return std::isfinite(t.x0) && std::isfinite(t.y0) && std::isfinite(t.x1) &&
           std::isfinite(t.y1) && std::isfinite(t.x2) && std::isfinite(t.y2);
}

// Projects and draws every triangle of z's surface in map order (the lower index first, so that
// it keeps a pixel on equal range).
template <class T, class Lens>
void drawTriangles(zBuffer<T>& z, const AbstractCameraModel<T>& camera, const Lens& lens,
                   const Image<unsigned char>& mask)
{
    using TriangleIter = typename zBuffer<T>::TriangleIter;
    const std::size_t n = z.triangles.size();
    const IntRect& win = z.ids.window();
    const bool haveMask = mask.width() > 0 && mask.height() > 0;
    const IntRect& mwin = mask.window();
    const std::size_t depthStride = z.depth.stride();
    const std::size_t idStride = z.ids.stride();

    VertexProjections<T> projections(*z.surface, camera);
    std::size_t i = 0;
    for (TriangleIter t = z.surface->trisBegin(); i < n; ++t, ++i) {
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
        tri = Triangle2D<T>();
        tri.x0 = uv[0][0];
        tri.y0 = uv[0][1];
        tri.x1 = uv[1][0];
        tri.y1 = uv[1][1];
        tri.x2 = uv[2][0];
        tri.y2 = uv[2][1];
        // A camera may hand back infinite or NaN coordinates for points it still accepts; such a
        // triangle covers no pixel centre and has no box to widen coveredRect with.
        if (!finite(tri)) {
            z.triangles[i] = z.nullTriangle;
            continue;
        }
        const auto box = tri.bounds();
        const double minx = box[0], maxx = box[1], miny = box[2], maxy = box[3];
        if (z.insideOnly && !(std::floor(minx) >= win.x.lo && std::floor(maxx) + 2 <= win.x.hi &&
                              std::floor(miny) >= win.y.lo && std::floor(maxy) + 2 <= win.y.hi)) {
            z.triangles[i] = z.nullTriangle;
            continue;
        }
        const IntRange xs = clampedRange(std::ceil(minx), std::floor(maxx) + 1, win.x);
        const IntRange ys = clampedRange(std::ceil(miny), std::floor(maxy) + 1, win.y);
        if (xs.lo >= xs.hi || ys.lo >= ys.hi)
            continue;
        tri.computeGradients();
        if (tri.degenerate)
            continue;
        const SVector<3, T> normal = face.normal();
        const SVector<3, T> c[3] = {position(v[0]), position(v[1]), position(v[2])};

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

            const std::size_t row = static_cast<std::size_t>(win.y.hi - 1 - y);
            T* depthRow = z.depth.pixels() + row * depthStride;
            unsigned int* idRow = z.ids.pixels() + row * idStride;
            const unsigned char* maskRow = nullptr;
            if (haveMask && y >= mwin.y.lo && y < mwin.y.hi)
                maskRow = &mask.pixel(mwin.x.lo, y);

            for (int x = first; x <= last; ++x) {
                if (maskRow && x >= mwin.x.lo && x < mwin.x.hi && maskRow[x - mwin.x.lo] == 0)
                    continue;
                const std::array<T, 3> b = tri.barycentric(SVector<2, T>(static_cast<T>(x), py));
                const SVector<3, T> p = weightedCorners(c, SVector<3, T>(b[0], b[1], b[2]));
                const T r = lens.range(p);
                const std::size_t at = static_cast<std::size_t>(x - win.x.lo);
                if (r < depthRow[at]) {
                    depthRow[at] = r;
                    idRow[at] = z.acceptBackFaces || dot(normal, lens.toCamera(p)) > 0
                                    ? static_cast<unsigned int>(i)
                                    : z.nullId;
                }
            }
        }
    }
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
    const long long w = static_cast<long long>(domain.x.hi) - domain.x.lo;
    const long long h = static_cast<long long>(domain.y.hi) - domain.y.lo;
    if (w > kMaxDomainSide || h > kMaxDomainSide)
        return false;
    // A domain within the side limit can still hold more pixels than an image can (up to 10^12).
    if (!imageSizeFits(w, h))
        return false;

    depth.setWindowFilled(domain, std::numeric_limits<T>::max());
    ids.setWindowFilled(domain, nullId);

    const std::size_t n = surface ? static_cast<std::size_t>(surface->numTriangles()) : 0;
    triangles.resize(n);
    projected.resize(n);
    viewSet = true;

    if (n == 0)
        return true;
    if (const CameraModel<T>* perspective = plainPerspective(camera)) {
        const auto& pos = perspective->pos;
        drawTriangles(*this, camera, PerspectiveCamera<T>{{pos[0], pos[1], pos[2]}}, mask);
    } else {
        drawTriangles(*this, camera, AnyCamera<T>{camera}, mask);
    }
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
    return IntRect{clampedRange(std::floor(minx), std::ceil(maxx) + 1, win.x),
                   clampedRange(std::floor(miny), std::ceil(maxy) + 1, win.y)};
}

template class zBuffer<double>;
template class zBuffer<float>;

}  // namespace Vorn
