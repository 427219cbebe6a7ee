// Textured views and thumbnails in software: which renderer each texture type gets, the grey
// levels, bilinear samples at the texture borders, the blank and fallback thumbnails, and the
// exact pixels of every renderer on a textured blob (checksums of known-good renders).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <type_traits>

#include <boost/make_shared.hpp>

#include "Fnv1a.h"
#include "ViewScenes.h"
#include "camera/AppSurface.h"
#include "geom/Rotation.h"
#include "view/GenerateView.h"
#include "view/Thumbnail.h"

namespace {

using Vorn::Image;
using Vorn::RGB;

// Returns one function-local static per T, so every caller shares the same array; its first nine
// entries form the identity rotation (row-major) and the last three a zero shift, the same
// 12-value layout as the transform handed to setTransform further down.
template <class T>
const std::array<T, 12>& identity()
{
    static const std::array<T, 12> m{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    return m;
}

// The unit square in z = 0 (normal +z) textured with u = x, v = y through `image`; the texture
// vertices refer to `cornerImage` (the atlas's image unless given).
template <class T>
typename Vorn::Surface<T>::AtlasIter texturedSquare(Vorn::Surface<T>& s,
                                                    const boost::shared_ptr<Vorn::ImageA>& image,
                                                    Vorn::ImageA* cornerImage = nullptr)
{
    // Corners in counter-clockwise order seen from +z; both triangles below, (0,1,2) and (0,2,3),
    // keep that winding, which gives the +z normal.
    const T xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::vector<typename Vorn::Surface<T>::VertexIter> v;
    for (const auto& p : xy)
        v.push_back(s.addVertex(Vorn::Vertex<T>(p[0], p[1], 0)));
    s.addTriangle(v[0], v[1], v[2]);
    s.addTriangle(v[0], v[2], v[3]);
    // The atlas is added only after the triangles; a null image leaves it without images, which is
    // how the "no images" cases get an untextured square.
    auto atlas = s.addTextureAtlas();
    if (image)
        atlas->second.images.push_back(image);
    // Walks every triangle of s, not only the two just added, so s should hold nothing but the
    // square when this is called.
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        for (unsigned i = 0; i < 3; ++i) {
            // Each half-edge gets its own texture vertex, so a corner shared by both triangles
            // ends up with two equal ones; u and v copy the vertex's x and y, e.g. corner (1, 1)
            // maps to u = 1, v = 1.
            auto* h = static_cast<Vorn::HalfEdge<T>*>(t->second.halfEdge(i));
            Vorn::TexVertex<T> tv;
            tv.u = h->vertex->second.x;
            tv.v = h->vertex->second.y;
            // With a null image and no cornerImage the texture vertices name no image at all.
            tv.image = cornerImage ? cornerImage : image.get();
            atlas->second.attachTexVertex(h, atlas->second.addTexVertex(tv));
        }
    return atlas;
}

// Returned through the abstract image pointer so one table can hold textures of different pixel
// types.
template <class P>
boost::shared_ptr<Vorn::ImageA> uniform(P value, int side = 8)
{
    auto img = boost::make_shared<Image<P>>(side, side);
    std::fill(img->begin(), img->end(), value);
    return img;
}

// setElevation frames s with the identity turn at w by h pixels; EXPECT_TRUE records a failure but
// still returns the camera.
Vorn::OrthoCameraModel<float> fittedCamera(const Vorn::Surface<float>& s, unsigned w, unsigned h)
{
    Vorn::OrthoCameraModel<float> camera;
    EXPECT_TRUE(Vorn::setElevation(s, camera, w, h, identity<float>()));
    return camera;
}

// For each texture pixel type and background, pins the pixel type of the view and the single
// stderr line printed when no renderer exists.
TEST(GenerateView, RendererChoiceTable)
{
    struct Case {
        const char* what;
        boost::shared_ptr<Vorn::ImageA> first;
        boost::shared_ptr<Vorn::ImageA> second;
        const std::type_info* opaque;       // null: no image
        const std::type_info* transparent;  // null: no image
    };
    using Vorn::monoA;
    using Vorn::RGBA;
    // 16-bit RGB is the one case whose opaque and transparent views share a type, RGBA of unsigned
    // short; float images and atlases mixing two pixel types get no view with either background.
    const Case cases[] = {
        {"no images", nullptr, nullptr, &typeid(unsigned char), &typeid(monoA<unsigned char>)},
        {"8-bit grey", uniform<unsigned char>(9), nullptr, &typeid(unsigned char),
         &typeid(monoA<unsigned char>)},
        {"16-bit grey", uniform<unsigned short>(9), nullptr, &typeid(unsigned short),
         &typeid(monoA<unsigned short>)},
        {"8-bit RGB", uniform(RGB<unsigned char>(1, 2, 3)), nullptr, &typeid(RGB<unsigned char>),
         &typeid(RGBA<unsigned char>)},
        {"16-bit RGB", uniform(RGB<unsigned short>(1, 2, 3)), nullptr,
         &typeid(RGBA<unsigned short>), &typeid(RGBA<unsigned short>)},
        {"float", uniform<float>(0.5f), nullptr, nullptr, nullptr},
        {"mixed", uniform(RGB<unsigned char>(1, 2, 3)), uniform<unsigned char>(9), nullptr,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vorn::Surface<float> s;
        // Only the first image is named by texture vertices; the second is merely added to the
        // atlas, which is enough to make it mixed.
        auto atlas = texturedSquare<float>(s, c.first);
        if (c.second)
            atlas->second.images.push_back(c.second);
        const auto camera = fittedCamera(s, 20, 20);
        for (const bool transparent : {false, true}) {
            const std::type_info* expected = transparent ? c.transparent : c.opaque;
            // A fresh GenerateView per render, so the view.image checked below reflects this call
            // alone.
            Vorn::GenerateView<float> view(&s);
            // stderr is captured so that supported cases can be required to print nothing; the
            // mixed-types message wins whenever a second image is present, and only that message
            // ends in a newline.
            testing::internal::CaptureStderr();
            const auto image = view.generate(atlas, camera, transparent);
            const std::string err = testing::internal::GetCapturedStderr();
            if (expected) {
                ASSERT_NE(image, nullptr);
                EXPECT_EQ(image->pixelType(), *expected);
                // The view covers exactly the camera's image domain.
                EXPECT_EQ(image->window(), camera.imageDomain());
                EXPECT_EQ(err, "");
            } else {
                EXPECT_EQ(image, nullptr);
                EXPECT_EQ(view.image, nullptr);
                EXPECT_EQ(err, c.second ? "GenerateView<T>: can't handle mixed image types in a "
                                          "texture atlas\n"
                               : transparent ? "GenerateView<T>: pixel type currently "
                                               "unsupported with transparent background"
                                             : "GenerateView<T>: pixel type currently "
                                               "unsupported with nontransparent background");
            }
        }
    }
}

// Pins greyLevel8 and greyLevel16 for the same d: 1 gives 204 of 255 and 52428 of 65535, 80% of
// each range; 0, a negative d and 1e-9 all give the floor of 40 and 10485, so no input drops below
// it.
TEST(GenerateView, GreyLevelTable)
{
    struct Case {
        double d;
        int level8;
        int level16;
    };
    const Case cases[] = {{1, 204, 52428}, {0.5, 122, 31456}, {0, 40, 10485},
                          {-1, 40, 10485}, {1e-9, 40, 10485}, {0.25, 81, 20971}};
    for (const Case& c : cases) {
        EXPECT_EQ(Vorn::greyLevel8(c.d), c.level8) << c.d;
        EXPECT_EQ(Vorn::greyLevel16(c.d), c.level16) << c.d;
        // The float overload of greyLevel8 must agree with the double one for every row.
        EXPECT_EQ(Vorn::greyLevel8(float(c.d)), c.level8) << c.d;
    }
}

TEST(GenerateView, BilinearSampleAtTheBorders)
{
    // makeRect bounds are half-open, so the window is x 10..12 and y -1..1.
    Image<unsigned short> img(Vorn::makeRect(10, 13, -1, 2));  // 3 x 3 from (10, -1)
    // v is increased before it is stored, so rows read 100 200 300 at y = -1, 400 500 600 at y = 0
    // and 700 800 900 at y = 1.
    unsigned short v = 0;
    for (int y = -1; y < 2; ++y)
        for (int x = 10; x < 13; ++x)
            img.pixel(x, y) = static_cast<unsigned short>(v += 100);
    struct Case {
        double x, y;
        bool ok;
        unsigned short value;
    };
    // (10.5, -0.5) averages 100, 200, 400 and 500 into 300; (10.25, -1) gives 100 + 0.25 * 100 =
    // 125; (11.999, 0.999) comes just below 900. x = 12 or y = 1 is refused although those pixels
    // exist, as are points just left of or below the window, huge values and NaN.
    const Case cases[] = {
        {10, -1, true, 100},    {10.5, -0.5, true, 300}, {11.999, 0.999, true, 899},
        {12, 0, false, 7},      {11, 1, false, 7},       {9.999, 0, false, 7},
        {10, -1.001, false, 7}, {1e300, 0, false, 7},    {std::nan(""), 0, false, 7},
        {10.25, -1, true, 125},
    };
    for (const Case& c : cases) {
        // Preset to 7 so a refused sample is shown to leave the output untouched.
        unsigned short out = 7;
        EXPECT_EQ(Vorn::bilinearSample(img, c.x, c.y, out), c.ok) << c.x << "," << c.y;
        EXPECT_EQ(out, c.value) << c.x << "," << c.y;
        unsigned short outF = 7;
        // The float overload must accept and refuse the same points with the same values.
        EXPECT_EQ(Vorn::bilinearSample(img, float(c.x), float(c.y), outF), c.ok);
        EXPECT_EQ(outF, c.value) << c.x << "," << c.y;
    }
}

// An empty domain still yields an image object, only with no pixels.
TEST(GenerateView, EmptyDomainGivesAnImageWithoutPixels)
{
    Vorn::Surface<float> s;
    texturedSquare<float>(s, nullptr);
    auto camera = fittedCamera(s, 20, 20);
    camera.setImageDomain(Vorn::makeRect(0, 0, 0, 0));
    Vorn::GenerateView<float> view(&s);
    // atlasesEnd() stands for no atlas, so the square is drawn untextured.
    const auto image = view.generate(s.atlasesEnd(), camera, false);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width() * image->height(), 0);
}

// A texture vertex naming an image of another pixel type than the atlas's RGB image gives 204
// grey, the value greyLevel8 gives for 1 in the table above, instead of a sample.
TEST(GenerateView, MissingOrMistypedTextureImagesAreGrey)
{
    const auto rgb = uniform(RGB<unsigned char>(10, 20, 30));
    const auto grey = uniform<unsigned char>(99);
    struct Case {
        const char* what;
        Vorn::ImageA* cornerImage;
        RGB<unsigned char> centre;
    };
    // With cornerImage null the corners name the atlas's own RGB image, whose colour must reach
    // the view.
    const Case cases[] = {{"its image", nullptr, {10, 20, 30}},
                          {"an image of another type", grey.get(), {204, 204, 204}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vorn::Surface<float> s;
        const auto atlas = texturedSquare<float>(s, rgb, c.cornerImage);
        Vorn::GenerateView<float> view(&s);
        const auto image = view.generate(atlas, fittedCamera(s, 21, 21), false);
        // dynamic_cast yields null when the view is not 8-bit RGB, so the ASSERT fails instead of
        // the test crashing.
        const auto* out = dynamic_cast<const Image<RGB<unsigned char>>*>(image.get());
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->pixel(3, 2), c.centre);
    }
}

// When setElevation fails, genThumbnail still returns a width by 240 image starting at (0, 0),
// typed after the atlas image if there is one, else unsigned char, and prints each failing step in
// order.
TEST(Thumbnail, BlankAndFallbackThumbnails)
{
    struct Case {
        const char* what;
        std::function<void(Vorn::Surface<float>&)> build;
        unsigned width;
        const char* messages;
        const std::type_info* type;
    };
    // One vertex and no triangles: a surface of zero extent.
    const auto pointSurface = [](Vorn::Surface<float>& s) {
        s.addVertex(Vorn::Vertex<float>(1, 2, 3));
    };
    // Width 1 fails inside setElevation without its own message, so only genThumbnail's line is
    // expected; zero extent adds setElevation's line first.
    const Case cases[] = {
        {"width 1", [](Vorn::Surface<float>& s) { texturedSquare<float>(s, nullptr); }, 1,
         "genThumbnail: setElevation failed\n", &typeid(unsigned char)},
        {"no extent", pointSurface, 320,
         "setElevation: degenerate (0 extent) surface\ngenThumbnail: setElevation failed\n",
         &typeid(unsigned char)},
        {"float atlas without extent",
         [&](Vorn::Surface<float>& s) {
             pointSurface(s);
             // A float RGB image: the fallback takes its pixel type although GenerateView has no
             // renderer for float textures.
             s.addTextureAtlas()->second.images.push_back(uniform(RGB<float>(1, 2, 3)));
         },
         320, "setElevation: degenerate (0 extent) surface\ngenThumbnail: setElevation failed\n",
         &typeid(RGB<float>)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vorn::Surface<float> s;
        c.build(s);
        testing::internal::CaptureStderr();
        // The fixed arguments are height 240, an opaque background and the identity turn.
        const auto image = Vorn::genThumbnail(s, c.width, 240, false, identity<float>());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->pixelType(), *c.type);
        // The fallback window starts at 0, unlike the centred window of a successful thumbnail
        // below.
        EXPECT_EQ(image->window(), Vorn::makeRect(0, int(c.width), 0, 240));
    }
}

TEST(Thumbnail, FirstAtlasWithImagesIsUsed)
{
    Vorn::Surface<float> s;
    // An atlas without images comes first, so genThumbnail has to pass over it to the textured
    // one.
    s.addTextureAtlas();  // id 0, no images
    const auto rgb = uniform(RGB<unsigned char>(10, 20, 30));
    texturedSquare<float>(s, rgb);  // id 1
    const auto image = Vorn::genThumbnail(s, 41, 31, false, identity<float>());
    const auto* out = dynamic_cast<const Image<RGB<unsigned char>>*>(image.get());
    ASSERT_NE(out, nullptr);
    // An odd 41 by 31 thumbnail is centred on the origin: -20..20 by -15..15.
    EXPECT_EQ(out->window(), Vorn::makeRect(-20, 21, -15, 16));
    // The centre pixel shows the uniform texture colour.
    EXPECT_EQ(out->pixel(0, 0), (RGB<unsigned char>(10, 20, 30)));
}

TEST(Thumbnail, DoubleAppSurfaceUsesItsStoredTransform)
{
    // AppSurface of double keeps its own transform, which genThumbnail uses when no turn is given.
    Vorn::AppSurface<double> s;
    texturedSquare<double>(s, nullptr);
    // Turned half a turn about x: the square faces -z of the frame, so it shows its back.
    s.setTransform({1, 0, 0, 0, -1, 0, 0, 0, -1, 5, 5, 5});
    const auto image = Vorn::genThumbnail(s, 21, 21, false);
    const auto* out = dynamic_cast<const Image<unsigned char>*>(image.get());
    ASSERT_NE(out, nullptr);
    // 40 is the level greyLevel8 gives for 0 and below in GreyLevelTable.
    EXPECT_EQ(out->pixel(0, 0), 40);
    EXPECT_EQ(out->pixel(-9, -9), 40);
}

// A blob of about 540 triangles textured from two images of pixel type X (the second with its
// window away from the origin), with the cases a renderer must tell apart: corners without a
// texture vertex, triangles whose corners name different images, a corner with two texture
// vertices (the first is used), texture coordinates near and beyond the images' borders, and
// back faces seen through the camera.
template <class T, class X>
typename Vorn::Surface<T>::AtlasIter texturedBlob(
    Vorn::Surface<T>& s, bool withImages, std::vector<boost::shared_ptr<Vorn::ImageA>>& keep)
{
    // A fixed seed makes the blob, and with it every checksum, repeat exactly.
    std::mt19937 rng(20261213);
    // 14 rings and 20 segments give 2 + 13 * 20 = 262 vertices and 20 * (2 + 2 * 12) = 520
    // triangles.
    vmtest::addBlob(s, rng, {0, 0, 0}, 1.0, 14, 20);
    auto atlas = s.addTextureAtlas();
    // Without images the atlas gets no images and no texture vertices, so every triangle is
    // untextured.
    if (!withImages)
        return atlas;
    auto first = boost::make_shared<Image<X>>(40, 30);
    // Same 40 by 30 size as the first image but with its window shifted to x 5..44, y -3..26.
    auto second = boost::make_shared<Image<X>>(Vorn::makeRect(5, 45, -3, 27));
    int k = 0;
    for (auto* img : {first.get(), second.get()}) {
        const Vorn::IntRect w = img->window();
        for (int y = w.y.lo; y < w.y.hi; ++y)
            for (int x = w.x.lo; x < w.x.hi; ++x) {
                // The sum can be negative for the second image; conversion to unsigned and the
                // multiply both wrap modulo 2^32, which is well defined, and k keeps the two
                // images apart.
                const unsigned v = unsigned(x * 37 + y * 101 + k * 53) * 2654435761u;
                X& p = img->pixel(x, y);
                if constexpr (std::is_arithmetic_v<X>) {
                    // Scalar pixels take bits from v >> 13 truncated to X; colour pixels take
                    // three shifted windows of v, one per channel.
                    p = static_cast<X>(v >> 13);
                } else {
                    using C = std::remove_reference_t<decltype(p[0])>;
                    p = X(static_cast<C>(v >> 7), static_cast<C>(v >> 15), static_cast<C>(v >> 23));
                }
            }
        ++k;
    }
    atlas->second.images = {first, second};
    keep = {first, second};
    unsigned index = 0;
    // index counts triangles in map order, so each rule below always hits the same triangles.
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t, ++index) {
        for (unsigned c = 0; c < 3; ++c) {
            // Triangles 5, 16, 27 and so on lose the texture vertex of corner 1.
            if (index % 11 == 5 && c == 1)
                continue;  // untextured: grey
            auto* h = static_cast<Vorn::HalfEdge<T>*>(t->second.halfEdge(c));
            const auto& p = h->vertex->second;
            Vorn::TexVertex<T> tv;
            // u follows the azimuth stretched by 1.04, so it runs from about -0.02 to 1.02; radii
            // reach at most 1.5, so v = (z + 1.2) / 2.4 can run from -0.125 to 1.125, past both
            // borders.
            tv.u = T(0.5 + std::atan2(double(p.y), double(p.x)) / (2 * M_PI) * 1.04);
            tv.v = T((double(p.z) + 1.2) / 2.4);
            const bool mixed = index % 7 == 3 && c == 2;
            // != acts as exclusive or: corner 2 of triangles 3, 10, 17 and so on names the image
            // opposite to its side of x = 0.
            tv.image = (p.x > 0) != mixed ? first.get() : second.get();
            // Corner 0 of triangles 8, 21, 34 and so on gets a second texture vertex differing
            // only in u = 0.5.
            if (index % 13 == 8 && c == 0) {
                Vorn::TexVertex<T> other = tv;
                other.u = T(0.5);
                atlas->second.attachTexVertex(h, atlas->second.addTexVertex(tv));
                atlas->second.attachTexVertex(h, atlas->second.addTexVertex(other));
            } else {
                atlas->second.attachTexVertex(h, atlas->second.addTexVertex(tv));
            }
        }
    }
    return atlas;
}

// FNV-1a over the window and the pixel bytes of a rendered view.
template <class O>
std::uint64_t viewChecksum(const Vorn::ImageA& image)
{
    // A reference dynamic_cast throws std::bad_cast if the view has another pixel type.
    const auto& view = dynamic_cast<const Image<O>&>(image);
    vmtest::Fnv1a h;
    const Vorn::IntRect& w = view.window();
    const int bounds[4] = {w.x.lo, w.x.hi, w.y.lo, w.y.hi};
    // Hashing the bounds first keeps equal pixels under different windows apart.
    h.add(bounds, sizeof bounds);
    for (int y = w.y.lo; y < w.y.hi; ++y)
        h.add(&view.pixel(w.x.lo, y), sizeof(O) * std::size_t(w.width()));
    return h.value();
}

// Covers the seven pixel types that RendererChoiceTable lists as outputs; any other type fails the
// test and gives 0.
std::uint64_t anyViewChecksum(const Vorn::ImageA& image)
{
    using namespace Vorn;
    const std::type_info& t = image.pixelType();
    if (t == typeid(unsigned char))
        return viewChecksum<unsigned char>(image);
    if (t == typeid(unsigned short))
        return viewChecksum<unsigned short>(image);
    if (t == typeid(monoA<unsigned char>))
        return viewChecksum<monoA<unsigned char>>(image);
    if (t == typeid(monoA<unsigned short>))
        return viewChecksum<monoA<unsigned short>>(image);
    if (t == typeid(RGB<unsigned char>))
        return viewChecksum<RGB<unsigned char>>(image);
    if (t == typeid(RGBA<unsigned char>))
        return viewChecksum<RGBA<unsigned char>>(image);
    if (t == typeid(RGBA<unsigned short>))
        return viewChecksum<RGBA<unsigned short>>(image);
    ADD_FAILURE() << "unexpected view type";
    return 0;
}

// The checksums of the views of texturedBlob<T, X> through each camera, opaque then transparent.
template <class T, class X>
std::vector<std::uint64_t> blobViews(bool withImages,
                                     const std::vector<const Vorn::AbstractCameraModel<T>*>& cams)
{
    // Each call builds its own blob from the fixed seed, and keep holds the images for as long as
    // the views are rendered.
    Vorn::Surface<T> s;
    std::vector<boost::shared_ptr<Vorn::ImageA>> keep;
    const auto atlas = texturedBlob<T, X>(s, withImages, keep);
    std::vector<std::uint64_t> sums;
    for (const auto* camera : cams)
        for (const bool transparent : {false, true}) {
            // A fresh view per render, so nothing carries over between cameras or backgrounds.
            Vorn::GenerateView<T> view(&s);
            const auto image = view.generate(atlas, *camera, transparent);
            // A 0 keeps the vector's length, so the missing view shows at its own slot in the
            // comparison.
            if (image == nullptr) {
                ADD_FAILURE() << "no view";
                sums.push_back(0);
                continue;
            }
            sums.push_back(anyViewChecksum(*image));
        }
    return sums;
}

// Every renderer, in both precisions, through an orthographic camera turned about the blob and
// (double) a perspective camera close enough to show back faces at the rim, gives the pixels the
// plain per-pixel renderer gave when these checksums were taken.
TEST(GenerateView, PixelsOfEveryRendererStayTheSame)
{
    using Vorn::RGB;
    // A turn about y with cosine 0.8 and sine 0.6 and no shift, written out for each precision.
    const std::array<float, 12> turnF{0.8f, 0, 0.6f, 0, 1, 0, -0.6f, 0, 0.8f, 0, 0, 0};
    const std::array<double, 12> turnD{0.8, 0, 0.6, 0, 1, 0, -0.6, 0, 0.8, 0, 0, 0};
    Vorn::Surface<float> fShape;
    Vorn::Surface<double> dShape;
    std::vector<boost::shared_ptr<Vorn::ImageA>> keep;
    // Blobs without images are built only to frame the cameras; the same seed makes them match the
    // blobs blobViews renders.
    texturedBlob<float, unsigned char>(fShape, false, keep);
    texturedBlob<double, unsigned char>(dShape, false, keep);
    Vorn::OrthoCameraModel<float> orthoF;
    Vorn::OrthoCameraModel<double> orthoD;
    ASSERT_TRUE(Vorn::setElevation(fShape, orthoF, 67, 49, turnF));
    ASSERT_TRUE(Vorn::setElevation(dShape, orthoD, 67, 49, turnD));
    // k1 = 3e-3 bends this perspective camera; it exists in double only, so float gets the
    // orthographic view alone.
    const auto pinhole = vmtest::perspectiveCamera({0.4, -2.6, 0.9}, {0, 0, 0}, 1.1, 64, 48, 3e-3);
    const std::vector<const Vorn::AbstractCameraModel<float>*> fCams{&orthoF};
    const std::vector<const Vorn::AbstractCameraModel<double>*> dCams{&orthoD, &pinhole};

    struct Case {
        const char* what;
        std::vector<std::uint64_t> sums;
        std::vector<std::uint64_t> expected;
    };
    // The orthographic checksums of float and double agree for 8-bit grey and 8-bit RGB but not
    // for no images or 16-bit grey; 16-bit RGB repeats per camera because both backgrounds give
    // RGBA of unsigned short.
    const Case cases[] = {
        {"float, no images",
         blobViews<float, unsigned char>(false, fCams),
         {10056676633805755405ull, 9661475307231360063ull}},
        {"float, 8-bit grey",
         blobViews<float, unsigned char>(true, fCams),
         {2963490892990821326ull, 11498283760833118390ull}},
        {"float, 16-bit grey",
         blobViews<float, unsigned short>(true, fCams),
         {8461040428307974377ull, 11858807530219639177ull}},
        {"float, 8-bit RGB",
         blobViews<float, RGB<unsigned char>>(true, fCams),
         {12854261067364165762ull, 15303875420528224202ull}},
        {"float, 16-bit RGB",
         blobViews<float, RGB<unsigned short>>(true, fCams),
         {4365352824695303017ull, 4365352824695303017ull}},
        {"double, no images",
         blobViews<double, unsigned char>(false, dCams),
         {10205899120018475808ull, 15434650442165859974ull, 14097199096223971666ull,
          3603529259584381110ull}},
        {"double, 8-bit grey",
         blobViews<double, unsigned char>(true, dCams),
         {2963490892990821326ull, 11498283760833118390ull, 16341022249749258207ull,
          8737220694227529933ull}},
        {"double, 16-bit grey",
         blobViews<double, unsigned short>(true, dCams),
         {16963374277230707896ull, 2251099201986780880ull, 5034181531158224105ull,
          12457760295269985457ull}},
        {"double, 8-bit RGB",
         blobViews<double, RGB<unsigned char>>(true, dCams),
         {12854261067364165762ull, 15303875420528224202ull, 3930982676770033224ull,
          13064797476388083076ull}},
        {"double, 16-bit RGB",
         blobViews<double, RGB<unsigned short>>(true, dCams),
         {7767801929198225062ull, 7767801929198225062ull, 17134699052901851498ull,
          17134699052901851498ull}},
    };
    // got lists the actual sums in the expected table's own format.
    for (const Case& c : cases) {
        std::string got;
        for (const auto v : c.sums)
            got += std::to_string(v) + "ull, ";
        EXPECT_EQ(c.sums, c.expected) << c.what << ": " << got;
    }
}

// The blob of texturedBlob, untextured, every coordinate multiplied by 2^k: a power of two, so
// that a framing that does not depend on the surface's size gives every scale the same pixels.
template <class T>
boost::shared_ptr<Vorn::ImageA> scaledBlobThumbnail(int k, const std::array<T, 12>& turn)
{
    // The double form renders a capture surface through its stored transform.
    std::conditional_t<std::is_same_v<T, float>, Vorn::Surface<T>, Vorn::AppSurface<T>> s;
    std::vector<boost::shared_ptr<Vorn::ImageA>> keep;
    texturedBlob<T, unsigned char>(s, false, keep);
    // ldexp multiplies by 2^k exactly while results stay normal, so each scale holds the same
    // shape.
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v) {
        const T p[3] = {std::ldexp(v->second.x, k), std::ldexp(v->second.y, k),
                        std::ldexp(v->second.z, k)};
        s.setVertexPosition(v, p);
    }
    // The float surface takes the turn as an argument; the AppSurface stores it and genThumbnail
    // reads it back.
    if constexpr (std::is_same_v<T, float>) {
        return Vorn::genThumbnail(s, 64, 48, true, turn);
    } else {
        s.setTransform(turn);
        return Vorn::genThumbnail(s, 64, 48, true);
    }
}

// A thumbnail frames a surface of any finite size alike: from sizes near the smallest normal
// number of the precision to sizes whose squares are far beyond its range, the pixels are those
// of the blob at its own size (the shading included), not a blank or flat picture.
TEST(Thumbnail, FramesEverySizeAlike)
{
    struct Case {
        const char* what;
        std::vector<int> exponents;
        std::function<boost::shared_ptr<Vorn::ImageA>(int)> render;
    };
    const std::array<float, 12> turnF{0.8f, 0, 0.6f, 0, 1, 0, -0.6f, 0, 0.8f, 0, 0, 0};
    const std::array<double, 12> turnD{0.8, 0, 0.6, 0, 1, 0, -0.6, 0, 0.8, 0, 0, 0};
    // With coordinates up to 1.5, 2^120 in float and 2^1000 in double stay finite while their
    // squares overflow.
    const Case cases[] = {
        {"float",
         {-110, -34, -20, 20, 66, 70, 110, 120},
         [&](int k) { return scaledBlobThumbnail<float>(k, turnF); }},
        {"double",
         {-1000, -34, 70, 520, 1000},
         [&](int k) { return scaledBlobThumbnail<double>(k, turnD); }},
    };
    for (const Case& c : cases) {
        // k = 0 renders the blob at its own size; its checksum is the reference for every
        // exponent.
        const auto own = c.render(0);
        ASSERT_NE(own, nullptr);
        const std::uint64_t expected = anyViewChecksum(*own);
        for (const int k : c.exponents) {
            SCOPED_TRACE(std::string(c.what) + " 2^" + std::to_string(k));
            const auto image = c.render(k);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(anyViewChecksum(*image), expected);
        }
    }
}

}  // namespace
