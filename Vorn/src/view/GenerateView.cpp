#include "view/GenerateView.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <typeinfo>

#include <boost/make_shared.hpp>

#include "camera/OrthoCameraModel.h"
#include "geom/Vector.h"
#include "platform/Console.h"
#include "surface/Triangle.h"
#include "surface/Vertex.h"
#include "view/zBuffer.h"

namespace Vorn {

namespace {

template <class P>
constexpr std::size_t channels()
{
    if constexpr (std::is_arithmetic_v<P>)
        return 1;
    else
        return P::size();
}

template <class P>
auto& channel(P& p, std::size_t i)
{
    if constexpr (std::is_arithmetic_v<P>) {
        (void)i;
        return p;
    } else {
        return p[i];
    }
}

// The unit normal of a triangle, its sides first scaled by powers of two to about unit length:
// that changes no digit of the result, and the normal of a tiny or huge triangle, whose cross
// product would underflow or overflow, keeps its direction.
template <class T>
Vec3<T> unitNormalOf(const Triangle<T>& t)
{
    Vec3<T> c[3];
    for (unsigned k = 0; k < 3; ++k) {
        const Vertex<T>& v = t.vertex(k)->second;
        c[k] = Vec3<T>(v.x, v.y, v.z);
    }
    Vec3<T> sides[2] = {subtract(c[1], c[0]), subtract(c[2], c[0])};
    for (Vec3<T>& side : sides) {
        const T big = std::max({std::fabs(side[0]), std::fabs(side[1]), std::fabs(side[2])});
        if (big > 0 && std::isfinite(big)) {
            const int e = std::ilogb(big);
            side =
                Vec3<T>(std::ldexp(side[0], -e), std::ldexp(side[1], -e), std::ldexp(side[2], -e));
        }
    }
    const Vec3<T> n = cross(sides[0], sides[1]);
    const T len = n.norm();
    return Vec3<T>(n[0] / len, n[1] / len, n[2] / len);
}

// How each output pixel type shows a texture sample of type X and a grey level.
template <class O>
struct ViewPixel;

template <>
struct ViewPixel<RGB<unsigned char>> {
    using X = RGB<unsigned char>;
    static constexpr bool wide = false;
    static RGB<unsigned char> textured(const X& s) { return s; }
    static RGB<unsigned char> grey(int g)
    {
        const auto v = static_cast<unsigned char>(g);
        return {v, v, v};
    }
};

template <class C>
struct ViewPixel<RGBA<C>> {
    using X = RGB<C>;
    static constexpr bool wide = sizeof(C) == 2;
    static constexpr C opaque = C(~C(0));
    static RGBA<C> textured(const X& s) { return {s[0], s[1], s[2], opaque}; }
    static RGBA<C> grey(int g)
    {
        const auto v = static_cast<C>(g);
        return {v, v, v, opaque};
    }
};

template <class C>
struct ViewPixel<monoA<C>> {
    using X = C;
    static constexpr bool wide = sizeof(C) == 2;
    static constexpr C opaque = C(~C(0));
    static monoA<C> textured(const X& s) { return {s, opaque}; }
    static monoA<C> grey(int g) { return {static_cast<C>(g), opaque}; }
};

template <>
struct ViewPixel<unsigned char> {
    using X = unsigned char;
    static constexpr bool wide = false;
    static unsigned char textured(X s) { return s; }
    static unsigned char grey(int g) { return static_cast<unsigned char>(g); }
};

template <>
struct ViewPixel<unsigned short> {
    using X = unsigned short;
    static constexpr bool wide = true;
    static unsigned short textured(X s) { return s; }
    static unsigned short grey(int g) { return static_cast<unsigned short>(g); }
};

// The bilinear sample of bilinearSample, inline for the renderers' pixel loops.
template <class P, class F>
inline bool sampleAt(const Image<P>& image, F x, F y, P& out)
{
    const IntRect& w = image.window();
    // Both xi and xi + 1 (and yi, yi + 1) must lie in the window; positions far outside, or not
    // numbers, fail here before any conversion to int.
    if (!(x >= F(w.x.lo) && x < F(w.x.hi) - 1 && y >= F(w.y.lo) && y < F(w.y.hi) - 1))
        return false;
    const int xi = static_cast<int>(std::floor(x));
    const int yi = static_cast<int>(std::floor(y));
    const F a = x - F(xi);
    const F c = y - F(yi);
    const P& p00 = image.pixel(xi, yi);
    const P& p10 = image.pixel(xi + 1, yi);
    const P& p01 = image.pixel(xi, yi + 1);
    const P& p11 = image.pixel(xi + 1, yi + 1);
    for (std::size_t k = 0; k < channels<P>(); ++k) {
        const F v = (F(channel(p00, k)) * (1 - a) + F(channel(p10, k)) * a) * (1 - c) +
                    (F(channel(p01, k)) * (1 - a) + F(channel(p11, k)) * a) * c;
        using C = std::remove_reference_t<decltype(channel(out, k))>;
        channel(out, k) = static_cast<C>(v);
    }
    return true;
}

// The texture of every triangle the view draws, by the depth buffer's triangle index: the
// corners' texture coordinates and the image, looked up in the atlas on the first pixel the
// triangle owns and read from this flat table for every further pixel. A triangle gets a texture
// when each corner has a first texture vertex, all three on one image, and that image is an
// Image<X>; otherwise (a missing image or one of another type) it is grey. Entries are filled
// only for drawn triangles, so a small view of a large surface (a thumbnail) looks up no more
// corners than it shows triangles.
template <class T, class X>
class TriangleTextures {
public:
    struct Entry {
        T u[3];
        T v[3];
        const Image<X>* image;  // null: grey
    };

    TriangleTextures(const TextureAtlas<T>& atlas, const zBuffer<T>& depth)
        : atlas_(atlas),
          triangles_(depth.triangles),
          // Uninitialised: an entry is written before its flag is set.
          entries_(new Entry[triangles_.size()]),
          filled_(triangles_.size(), 0)
    {}

    const Entry& operator[](std::uint32_t i)
    {
        if (!filled_[i]) {
            fill(i);
            filled_[i] = 1;
        }
        return entries_[i];
    }

private:
    void fill(std::uint32_t i)
    {
        Entry& e = entries_[i];
        e.image = nullptr;
        HalfEdge<T>* h = triangles_[i]->second.halfEdge;
        const TexVertex<T>* corner[3];
        for (int k = 0; k < 3; ++k, h = h->next) {
            const auto& queue = atlas_.texVertexQueue(h);
            if (queue.empty())
                return;
            corner[k] = &queue.front()->second;
        }
        const ImageA* image = corner[0]->image;
        if (corner[1]->image != image || corner[2]->image != image)
            return;
        for (int k = 0; k < 3; ++k) {
            e.u[k] = corner[k]->u;
            e.v[k] = corner[k]->v;
        }
        // Nearly every triangle shares its image with the one before.
        if (image != lastImage_) {
            lastImage_ = image;
            lastTexture_ = dynamic_cast<const Image<X>*>(image);
        }
        e.image = lastTexture_;
    }

    const TextureAtlas<T>& atlas_;
    const std::vector<typename Surface<T>::TriangleIter>& triangles_;
    std::unique_ptr<Entry[]> entries_;
    std::vector<unsigned char> filled_;
    const ImageA* lastImage_ = nullptr;
    const Image<X>* lastTexture_ = nullptr;
};

}  // namespace

template <class T>
int greyLevel8(T d)
{
    return d > 0 ? static_cast<int>((d * T(0.8) + T(0.2)) * T(204)) : 40;
}

template <class T>
int greyLevel16(T d)
{
    return d > 0 ? static_cast<int>((d * T(0.8) + T(0.2)) * T(52428)) : 10485;
}

template <class P, class F>
bool bilinearSample(const Image<P>& image, F x, F y, P& out)
{
    return sampleAt(image, x, y, out);
}

template <class P>
void clearAlpha(Image<P>& image)
{
    const IntRect& w = image.window();
    for (int y = w.y.lo; y < w.y.hi; ++y)
        for (int x = w.x.lo; x < w.x.hi; ++x)
            channel(image.pixel(x, y), channels<P>() - 1) = 0;
}

template <class T>
bool GenerateView<T>::sameImageTypes(AtlasIter atlas, bool whenEmpty) const
{
    const auto& images = atlas->second.images;
    if (images.empty())
        return whenEmpty;
    for (const auto& img : images)
        if (!img || !images.front() || img->pixelType() != images.front()->pixelType())
            return false;
    return true;
}

template <class T>
template <class O, class X>
void GenerateView<T>::renderTyped(zBuffer<T>& depth, AtlasIter atlas,
                                  const AbstractCameraModel<T>& camera)
{
    using Pixel = ViewPixel<O>;
    // A new image is all zeros: the background of every output type, alpha included.
    auto view = boost::make_shared<Image<O>>(camera.imageDomain());
    image = view;

    // An atlas without images textures nothing: every covered pixel is grey.
    std::optional<TriangleTextures<T, X>> textures;
    if (atlas != surface->atlasesEnd() && !atlas->second.images.empty())
        textures.emplace(atlas->second, depth);
    // An orthographic camera sees every point from the same direction.
    std::optional<Vec3<T>> direction;
    if (typeid(camera) == typeid(OrthoCameraModel<T>))
        direction = camera.unitToCamera(Vec3<T>(T(0), T(0), T(0)));
    // The unit normal of the triangle of the last grey pixel.
    std::uint32_t normalOf = depth.nullId;
    Vec3<T> unitNormal(T(0), T(0), T(0));

    const IntRect r = depth.coveredRect();
    for (int y = r.y.lo; y < r.y.hi; ++y) {
        const unsigned int* ids = &depth.ids.pixel(r.x.lo, y);
        O* out = &view->pixel(r.x.lo, y);
        for (int x = r.x.lo; x < r.x.hi; ++x, ++ids, ++out) {
            const std::uint32_t i = *ids;
            if (i == depth.nullId)
                continue;
            const std::array<T, 3> b = depth.projected[i].barycentric(Vec2<T>(T(x), T(y)));
            if (textures) {
                const auto& e = (*textures)[i];
                if (e.image) {
                    // The texture triangle's point at b, as Triangle2D::pointAt gives it.
                    const T u = b[0] * e.u[0] + b[1] * e.u[1] + b[2] * e.u[2];
                    const T v = b[0] * e.v[0] + b[1] * e.v[1] + b[2] * e.v[2];
                    const IntRect& w = e.image->window();
                    const T sx = u * T(w.width()) - T(0.5) + T(w.x.lo);
                    const T sy = v * T(w.height()) - T(0.5) + T(w.y.lo);
                    X sample;
                    if (sampleAt(*e.image, sx, sy, sample)) {
                        *out = Pixel::textured(sample);
                        continue;
                    }
                }
            }
            const auto& t = depth.triangles[i]->second;
            if (i != normalOf) {
                normalOf = i;
                unitNormal = unitNormalOf(t);
            }
            const Vec3<T> c =
                direction ? *direction : camera.unitToCamera(t.pointAt(Vec3<T>(b[0], b[1], b[2])));
            const Vec3<T>& n = unitNormal;
            const T d = n[0] * c[0] + n[1] * c[1] + n[2] * c[2];
            *out = Pixel::grey(Pixel::wide ? greyLevel16(d) : greyLevel8(d));
        }
    }
}

template <class T>
boost::shared_ptr<ImageA> GenerateView<T>::generate(AtlasIter atlas,
                                                    const AbstractCameraModel<T>& camera,
                                                    bool transparentBackground)
{
    image.reset();
    if (!surface)
        return image;
    const bool haveAtlas = atlas != surface->atlasesEnd();
    if (haveAtlas && !sameImageTypes(atlas, true)) {
        writeConsoleLine(ConsoleStream::err,
                         "GenerateView<T>: can't handle mixed image types in a texture atlas");
        return image;
    }
    zBuffer<T> depth;
    depth.surface = surface;
    depth.nullTriangle = surface->trisEnd();
    depth.nullId = 0xFFFFFFFFu;
    depth.acceptBackFaces = true;
    if (!depth.setView(camera))
        return image;

    if (!haveAtlas || atlas->second.images.empty()) {
        if (transparentBackground)
            renderTyped<monoA<unsigned char>, unsigned char>(depth, atlas, camera);
        else
            renderTyped<unsigned char, unsigned char>(depth, atlas, camera);
        return image;
    }
    const std::type_info& type = atlas->second.images.front()->pixelType();
    if (type == typeid(unsigned char)) {
        if (transparentBackground)
            renderTyped<monoA<unsigned char>, unsigned char>(depth, atlas, camera);
        else
            renderTyped<unsigned char, unsigned char>(depth, atlas, camera);
    } else if (type == typeid(unsigned short)) {
        if (transparentBackground)
            renderTyped<monoA<unsigned short>, unsigned short>(depth, atlas, camera);
        else
            renderTyped<unsigned short, unsigned short>(depth, atlas, camera);
    } else if (type == typeid(RGB<unsigned char>)) {
        if (transparentBackground)
            renderTyped<RGBA<unsigned char>, RGB<unsigned char>>(depth, atlas, camera);
        else
            renderTyped<RGB<unsigned char>, RGB<unsigned char>>(depth, atlas, camera);
    } else if (type == typeid(RGB<unsigned short>)) {
        renderTyped<RGBA<unsigned short>, RGB<unsigned short>>(depth, atlas, camera);
    } else if (transparentBackground) {
        writeConsoleLine(ConsoleStream::err,
                         "GenerateView<T>: pixel type currently unsupported with transparent "
                         "background",
                         ConsoleEnd::none);
    } else {
        writeConsoleLine(ConsoleStream::err,
                         "GenerateView<T>: pixel type currently unsupported with nontransparent "
                         "background",
                         ConsoleEnd::none);
    }
    return image;
}

template class GenerateView<double>;
template class GenerateView<float>;
template int greyLevel8(double);
template int greyLevel8(float);
template int greyLevel16(double);
template int greyLevel16(float);

#define VM_BILINEAR(P)                                                 \
    template bool bilinearSample(const Image<P>&, double, double, P&); \
    template bool bilinearSample(const Image<P>&, float, float, P&);
VM_BILINEAR(RGB<unsigned char>)
VM_BILINEAR(RGB<unsigned short>)
VM_BILINEAR(unsigned char)
VM_BILINEAR(unsigned short)
#undef VM_BILINEAR
template void clearAlpha(Image<RGBA<unsigned char>>&);
template void clearAlpha(Image<monoA<unsigned char>>&);
template void clearAlpha(Image<RGBA<unsigned short>>&);
template void clearAlpha(Image<monoA<unsigned short>>&);

}  // namespace Vorn
