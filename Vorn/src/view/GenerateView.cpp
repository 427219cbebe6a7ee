#include "view/GenerateView.h"

#include <cmath>
#include <type_traits>

#include <boost/make_shared.hpp>

#include "platform/Console.h"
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

// The texture image of a triangle of the atlas and its texture triangle, when the triangle has
// a texture there (a first texture vertex at each corner, all three on one image) and that image
// is an Image<X>; null otherwise (no texture, a missing image or one of another type: grey).
// Each corner's queue is looked up once.
template <class T, class X>
const Image<X>* textureOf(const TextureAtlas<T>& atlas, typename Surface<T>::TriangleIter t,
                          Triangle2D<T>& tex)
{
    HalfEdge<T>* h = t->second.halfEdge;
    const TexVertex<T>* corner[3];
    for (int k = 0; k < 3; ++k, h = h->next) {
        const auto& queue = atlas.texVertexQueue(h);
        if (queue.empty())
            return nullptr;
        corner[k] = &queue.front()->second;
    }
    if (corner[1]->image != corner[0]->image || corner[2]->image != corner[0]->image)
        return nullptr;
    tex = Triangle2D<T>();
    tex.x0 = corner[0]->u;
    tex.y0 = corner[0]->v;
    tex.x1 = corner[1]->u;
    tex.y1 = corner[1]->v;
    tex.x2 = corner[2]->u;
    tex.y2 = corner[2]->v;
    return dynamic_cast<const Image<X>*>(corner[0]->image);
}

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
    auto view = boost::make_shared<Image<O>>(camera.imageDomain());
    image = view;
    std::fill(view->begin(), view->end(), O{});
    if constexpr (!std::is_arithmetic_v<O>)
        clearAlpha(*view);

    const bool haveAtlas = atlas != surface->atlasesEnd();
    // What each drawn triangle needs, worked out on its first pixel; only drawn triangles get
    // an entry, so a view of few pixels over many triangles stays cheap.
    struct TriangleView {
        const Image<X>* texture = nullptr;  // null: grey
        Triangle2D<T> tex;
        Vec3<T> unitNormal;
    };
    std::vector<std::int32_t> slotOf(depth.triangles.size(), -1);
    std::vector<TriangleView> views;

    const IntRect r = depth.coveredRect();
    for (int y = r.y.lo; y < r.y.hi; ++y)
        for (int x = r.x.lo; x < r.x.hi; ++x) {
            const std::uint32_t i = depth.ids.pixel(x, y);
            if (i == depth.nullId)
                continue;
            const auto t = depth.triangles[i];
            if (slotOf[i] < 0) {
                slotOf[i] = static_cast<std::int32_t>(views.size());
                TriangleView tv;
                if (haveAtlas)
                    tv.texture = textureOf<T, X>(atlas->second, t, tv.tex);
                const Vec3<T> n = t->second.normal();
                const T len = n.norm();
                tv.unitNormal = Vec3<T>(n[0] / len, n[1] / len, n[2] / len);
                views.push_back(tv);
            }
            const TriangleView& tv = views[std::size_t(slotOf[i])];
            const std::array<T, 3> b = depth.projected[i].barycentric(Vec2<T>(T(x), T(y)));
            if (tv.texture) {
                const Vec2<T> uv = tv.tex.pointAt(b);
                const IntRect& w = tv.texture->window();
                const T sx = uv[0] * T(w.width()) - T(0.5) + T(w.x.lo);
                const T sy = uv[1] * T(w.height()) - T(0.5) + T(w.y.lo);
                X sample;
                if (bilinearSample(*tv.texture, sx, sy, sample)) {
                    view->pixel(x, y) = Pixel::textured(sample);
                    continue;
                }
            }
            const Vec3<T> p = t->second.pointAt(Vec3<T>(b[0], b[1], b[2]));
            const Vec3<T> c = camera.unitToCamera(p);
            const Vec3<T>& n = tv.unitNormal;
            const T d = n[0] * c[0] + n[1] * c[1] + n[2] * c[2];
            view->pixel(x, y) = Pixel::grey(Pixel::wide ? greyLevel16(d) : greyLevel8(d));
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
        writeConsoleLineUnlocked(
            ConsoleStream::err,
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
        writeConsoleLineUnlocked(
            ConsoleStream::err,
            "GenerateView<T>: pixel type currently unsupported with transparent "
            "background",
            ConsoleEnd::none);
    } else {
        writeConsoleLineUnlocked(
            ConsoleStream::err,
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
