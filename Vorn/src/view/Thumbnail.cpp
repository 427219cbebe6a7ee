#include "view/Thumbnail.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>

#include "camera/AppSurface.h"
#include "geom/Rotation.h"
#include "image/ClearImage.h"
#include "image/Image.h"
#include "imagefile/ImageLoader.h"
#include "platform/Console.h"
#include "platform/StringUtil.h"
#include "surfacefile/tomimage/TomImage.h"
#include "view/GenerateView.h"
#include "view/zBuffer.h"

namespace Vorn {

namespace {

ThumbnailSurfaceLoad thumbnailSurfaceLoad = nullptr;

const std::array<float, 12>& identityTransform()
{
    static const std::array<float, 12> identity = [] {
        const std::array<float, 9> r = quaternionToRotation(std::array<float, 4>{1, 0, 0, 0});
        std::array<float, 12> m{};
        std::copy(r.begin(), r.end(), m.begin());
        return m;
    }();
    return identity;
}

template <class T>
boost::shared_ptr<ImageA> blankThumbnail(const Surface<T>& surface,
                                         typename Surface<T>::AtlasIter atlas, int width,
                                         int height, bool transparent)
{
    boost::shared_ptr<ImageA> blank;
    if (atlas == surface.atlasesEnd()) {
        if (transparent)
            blank = boost::make_shared<Image<monoA<unsigned char>>>(width, height);
        else
            blank = boost::make_shared<Image<unsigned char>>(width, height);
    } else if (!GenerateView<T>(&surface).sameImageTypes(atlas, true)) {
        writeConsoleLine(ConsoleStream::err, "genThumbnail: mixed image types in atlas");
        return blank;
    } else {
        // Any pixel type, float included: a blank of the atlas's own type.
        blank.reset(atlas->second.images.front()->createSameType(width, height));
    }
    clearImage(blank.get());
    return blank;
}

template <class T>
boost::shared_ptr<ImageA> thumbnailOf(const Surface<T>& surface, unsigned width, unsigned height,
                                      bool transparent, const std::array<T, 12>& transform)
{
    if (width > unsigned(INT_MAX) || height > unsigned(INT_MAX))
        return nullptr;
    OrthoCameraModel<T> camera;
    camera.error = "";
    camera.setImageDomain(makeRect(INT_MIN, INT_MAX, INT_MIN, INT_MAX));
    const bool fitted = setElevation(surface, camera, width, height, transform);
    auto atlas = surface.atlasesBegin();
    while (atlas != surface.atlasesEnd() && atlas->second.images.empty())
        ++atlas;
    if (fitted) {
        GenerateView<T> view(&surface);
        return view.generate(atlas, camera, transparent);
    }
    writeConsoleLine(ConsoleStream::err, "genThumbnail: setElevation failed");
    return blankThumbnail(surface, atlas, int(width), int(height), transparent);
}

// Whether triangle t, seen through transform, covers any area of the view's plane. The two
// sides are scaled to about unit length first (in double), so that neither a tiny nor a huge
// surface loses its area to the range of its numbers; rounding of a transform that turns a plane
// exactly edge-on leaves a cross product far below the tolerance.
template <class T>
bool facesView(typename Surface<T>::TriangleIter t, const std::array<T, 12>& m)
{
    double q[3][2];
    for (unsigned k = 0; k < 3; ++k) {
        const Vertex<T>& v = t->second.vertex(k)->second;
        const double p[3] = {double(v.x), double(v.y), double(v.z)};
        for (int r = 0; r < 2; ++r)
            q[k][r] =
                double(m[3 * r]) * p[0] + double(m[3 * r + 1]) * p[1] + double(m[3 * r + 2]) * p[2];
    }
    double a[2] = {q[1][0] - q[0][0], q[1][1] - q[0][1]};
    double b[2] = {q[2][0] - q[0][0], q[2][1] - q[0][1]};
    const double big = std::max({std::abs(a[0]), std::abs(a[1]), std::abs(b[0]), std::abs(b[1])});
    if (!(big > 0))
        return false;
    if (!std::isfinite(big))
        return true;  // the view decides
    const int e = std::ilogb(big);
    for (double* c : {&a[0], &a[1], &b[0], &b[1]})
        *c = std::ldexp(*c, -e);
    return std::abs(a[0] * b[1] - a[1] * b[0]) > 64 * std::numeric_limits<double>::epsilon();
}

template <class T>
std::array<T, 12> transformOf(const AppSurface<T>& surface)
{
    return surface.transform();
}

}  // namespace

template <class T>
bool setElevation(const Surface<T>& surface, OrthoCameraModel<T>& camera, unsigned width,
                  unsigned height, const std::array<T, 12>& m)
{
    if (width < 2 || height < 2)
        return false;
    const T big = std::numeric_limits<T>::max();
    T lo[3] = {big, big, big};
    T hi[3] = {-big, -big, -big};
    for (auto v = surface.vertsBegin(); v != surface.vertsEnd(); ++v) {
        const T p[3] = {v->second.x, v->second.y, v->second.z};
        for (int r = 0; r < 3; ++r) {
            const T q = m[3 * r] * p[0] + m[3 * r + 1] * p[1] + m[3 * r + 2] * p[2] + m[9 + r];
            lo[r] = std::min(lo[r], q);
            hi[r] = std::max(hi[r], q);
        }
    }
    // The world size of one pixel; over halves of the bounds where the extent itself is beyond
    // the range of T (exactly the same value where it is not).
    const auto step = [](T low, T high, unsigned pixels) {
        const T extent = high - low;
        if (std::isfinite(extent))
            return extent / T(pixels - 1);
        return (high / 2 - low / 2) / T(pixels - 1) * 2;
    };
    const T s = std::max(step(lo[0], hi[0], width), step(lo[1], hi[1], height));
    if (!(s > 0)) {
        writeConsoleLine(ConsoleStream::err, "setElevation: degenerate (0 extent) surface");
        return false;
    }
    if (!std::isfinite(s)) {
        writeConsoleLine(ConsoleStream::err,
                         "setElevation: surface too large to frame (its pixel size is beyond the "
                         "range of the coordinates)");
        return false;
    }
    const auto middle = [](T low, T high) {
        const T sum = low + high;
        return std::isfinite(sum) ? sum / 2 : low / 2 + high / 2;
    };
    const T c[3] = {middle(lo[0], hi[0]), middle(lo[1], hi[1]), middle(lo[2], hi[2])};
    camera.origin = rotateBack(m.data(), Vec3<T>(c[0] - m[9], c[1] - m[10], c[2] - m[11]));
    camera.xaxis = rotateBack(m.data(), Vec3<T>(s, T(0), T(0)));
    camera.yaxis = rotateBack(m.data(), Vec3<T>(T(0), s, T(0)));
    // The inverse rows and the view direction are taken of the axes at about unit length (s
    // scaled by a power of two, which changes no digit) and scaled back: the squares of a pixel
    // size of a huge or tiny surface are beyond the range of T, where the axes themselves are not.
    const int e = std::ilogb(s);
    const T unit = std::ldexp(s, -e);
    const Vec3<T> ux = rotateBack(m.data(), Vec3<T>(unit, T(0), T(0)));
    const Vec3<T> uy = rotateBack(m.data(), Vec3<T>(T(0), unit, T(0)));
    const T xx = dot(ux, ux);
    const T yy = dot(uy, uy);
    camera.rowU =
        Vec3<T>(std::ldexp(ux[0] / xx, -e), std::ldexp(ux[1] / xx, -e), std::ldexp(ux[2] / xx, -e));
    camera.rowV =
        Vec3<T>(std::ldexp(uy[0] / yy, -e), std::ldexp(uy[1] / yy, -e), std::ldexp(uy[2] / yy, -e));
    camera.viewdir = scale(normalised(cross(ux, uy)), T(-1));
    const int w = int(width);
    const int h = int(height);
    camera.setImageDomain(makeRect(-(w / 2), w - w / 2, -(h / 2), h - h / 2));
    return true;
}

template <class T>
std::string thumbnailRefusal(const Surface<T>& surface, unsigned width, unsigned height,
                             const std::array<T, 12>& transform)
{
    if (surface.numTriangles() == 0)
        return "the surface has no triangles";
    for (const T v : transform)
        if (!std::isfinite(v))
            return "its transform holds a value that is not finite";
    bool facing = false;
    for (auto t = surface.trisBegin(); t != surface.trisEnd() && !facing; ++t)
        facing = facesView<T>(t, transform);
    if (!facing)
        return "nothing of the surface faces the view (every triangle is seen edge-on)";
    OrthoCameraModel<T> camera;
    camera.error = "";
    if (!setElevation(surface, camera, width, height, transform))
        return "its size is beyond what the view can frame";
    zBuffer<T> depth;
    depth.surface = &surface;
    depth.nullTriangle = surface.trisEnd();
    depth.acceptBackFaces = true;  // a thumbnail draws back faces too
    if (!depth.setView(camera))
        return "its size is beyond what the view can frame";
    if (std::any_of(depth.ids.begin(), depth.ids.end(),
                    [&](unsigned id) { return id != depth.nullId; }))
        return "";
    // A pixel size below the normal range of T leaves too few digits to place the corners.
    if (norm(camera.xaxis) < std::numeric_limits<T>::min())
        return "its size is beyond what the view can frame (too small for the precision of its "
               "coordinates)";
    return "no triangle of the surface covers the centre of a pixel of the view";
}

boost::shared_ptr<ImageA> genThumbnail(const AppSurface<double>& surface, bool transparent)
{
    return genThumbnail(surface, 320, 240, transparent);
}

boost::shared_ptr<ImageA> genThumbnail(const AppSurface<double>& surface, unsigned width,
                                       unsigned height, bool transparent)
{
    return thumbnailOf<double>(surface, width, height, transparent, transformOf(surface));
}

boost::shared_ptr<ImageA> genThumbnail(const AppSurface<float>& surface, bool transparent)
{
    return genThumbnail(surface, 320, 240, transparent);
}

boost::shared_ptr<ImageA> genThumbnail(const AppSurface<float>& surface, unsigned width,
                                       unsigned height, bool transparent)
{
    return thumbnailOf<float>(surface, width, height, transparent, transformOf(surface));
}

boost::shared_ptr<ImageA> genThumbnail(const Surface<float>& surface, bool transparent)
{
    return genThumbnail(surface, 320, 240, transparent, identityTransform());
}

boost::shared_ptr<ImageA> genThumbnail(const Surface<float>& surface, unsigned width,
                                       unsigned height, bool transparent,
                                       const std::array<float, 12>& transform)
{
    return thumbnailOf<float>(surface, width, height, transparent, transform);
}

void setThumbnailSurfaceLoad(ThumbnailSurfaceLoad load)
{
    thumbnailSurfaceLoad = load;
}

template std::string thumbnailRefusal(const Surface<double>&, unsigned, unsigned,
                                      const std::array<double, 12>&);
template std::string thumbnailRefusal(const Surface<float>&, unsigned, unsigned,
                                      const std::array<float, 12>&);
template bool setElevation(const Surface<double>&, OrthoCameraModel<double>&, unsigned, unsigned,
                           const std::array<double, 12>&);
template bool setElevation(const Surface<float>&, OrthoCameraModel<float>&, unsigned, unsigned,
                           const std::array<float, 12>&);

}  // namespace Vorn

namespace {

// An image file named after the surface file: base + ".thumb" + a known image extension.
void findThumbnailBeside(ThumbnailResult& result, const std::string& path)
{
    ImageLoader loader;
    loader.raw2cooking_ = {2, 1, 1};
    result.thumbnail.reset(loadImage(loader, removeExtension(path) + ".thumb", true));
    result.error = loader.error_;
}

// Rendering a thumbnail from the surface itself when the file holds none; the loader's own
// message is dropped. The surface is released afterwards: the image does not depend on it.
void generateMissingThumbnail(ThumbnailResult& result, const std::string& path)
{
    Vorn::Surface<float> surface;
    if (!Vorn::thumbnailSurfaceLoad || !Vorn::thumbnailSurfaceLoad(path, surface)) {
        result.error = "failed to generate thumbnail, because couldn't load surface";
        return;
    }
    result.thumbnail = Vorn::genThumbnail(surface, 320, 240, true, Vorn::identityTransform());
}

}  // namespace

bool getThumbnail(ThumbnailResult& result, const std::string& path, bool generateIfMissing)
{
    result.error.clear();
    result.thumbnail.reset();
    if (endsWithIgnoreCase(path, ".tom"))
        result.thumbnail = TOM::getTOMthumbnail(path, result.error);
    else
        findThumbnailBeside(result, path);
    if (!result.thumbnail && generateIfMissing)
        generateMissingThumbnail(result, path);
    return result.thumbnail != nullptr;
}
