// Textured views and thumbnails in software: which renderer each texture type gets, the grey
// levels, bilinear samples at the texture borders, and the blank and fallback thumbnails.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "camera/AppSurface.h"
#include "geom/Rotation.h"
#include "view/GenerateView.h"
#include "view/Thumbnail.h"

namespace {

using Vorn::Image;
using Vorn::RGB;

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
    const T xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::vector<typename Vorn::Surface<T>::VertexIter> v;
    for (const auto& p : xy)
        v.push_back(s.addVertex(Vorn::Vertex<T>(p[0], p[1], 0)));
    s.addTriangle(v[0], v[1], v[2]);
    s.addTriangle(v[0], v[2], v[3]);
    auto atlas = s.addTextureAtlas();
    if (image)
        atlas->second.images.push_back(image);
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        for (unsigned i = 0; i < 3; ++i) {
            auto* h = static_cast<Vorn::HalfEdge<T>*>(t->second.halfEdge(i));
            Vorn::TexVertex<T> tv;
            tv.u = h->vertex->second.x;
            tv.v = h->vertex->second.y;
            tv.image = cornerImage ? cornerImage : image.get();
            atlas->second.attachTexVertex(h, atlas->second.addTexVertex(tv));
        }
    return atlas;
}

template <class P>
boost::shared_ptr<Vorn::ImageA> uniform(P value, int side = 8)
{
    auto img = boost::make_shared<Image<P>>(side, side);
    std::fill(img->begin(), img->end(), value);
    return img;
}

Vorn::OrthoCameraModel<float> fittedCamera(const Vorn::Surface<float>& s, unsigned w, unsigned h)
{
    Vorn::OrthoCameraModel<float> camera;
    EXPECT_TRUE(Vorn::setElevation(s, camera, w, h, identity<float>()));
    return camera;
}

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
        auto atlas = texturedSquare<float>(s, c.first);
        if (c.second)
            atlas->second.images.push_back(c.second);
        const auto camera = fittedCamera(s, 20, 20);
        for (const bool transparent : {false, true}) {
            const std::type_info* expected = transparent ? c.transparent : c.opaque;
            Vorn::GenerateView<float> view(&s);
            testing::internal::CaptureStderr();
            const auto image = view.generate(atlas, camera, transparent);
            const std::string err = testing::internal::GetCapturedStderr();
            if (expected) {
                ASSERT_NE(image, nullptr);
                EXPECT_EQ(image->pixelType(), *expected);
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
        EXPECT_EQ(Vorn::greyLevel8(float(c.d)), c.level8) << c.d;
    }
}

TEST(GenerateView, BilinearSampleAtTheBorders)
{
    Image<unsigned short> img(Vorn::makeRect(10, 13, -1, 2));  // 3 x 3 from (10, -1)
    unsigned short v = 0;
    for (int y = -1; y < 2; ++y)
        for (int x = 10; x < 13; ++x)
            img.pixel(x, y) = static_cast<unsigned short>(v += 100);
    struct Case {
        double x, y;
        bool ok;
        unsigned short value;
    };
    const Case cases[] = {
        {10, -1, true, 100},    {10.5, -0.5, true, 300}, {11.999, 0.999, true, 899},
        {12, 0, false, 7},      {11, 1, false, 7},       {9.999, 0, false, 7},
        {10, -1.001, false, 7}, {1e300, 0, false, 7},    {std::nan(""), 0, false, 7},
        {10.25, -1, true, 125},
    };
    for (const Case& c : cases) {
        unsigned short out = 7;
        EXPECT_EQ(Vorn::bilinearSample(img, c.x, c.y, out), c.ok) << c.x << "," << c.y;
        EXPECT_EQ(out, c.value) << c.x << "," << c.y;
        unsigned short outF = 7;
        EXPECT_EQ(Vorn::bilinearSample(img, float(c.x), float(c.y), outF), c.ok);
        EXPECT_EQ(outF, c.value) << c.x << "," << c.y;
    }
}

TEST(GenerateView, EmptyDomainGivesAnImageWithoutPixels)
{
    Vorn::Surface<float> s;
    texturedSquare<float>(s, nullptr);
    auto camera = fittedCamera(s, 20, 20);
    camera.setImageDomain(Vorn::makeRect(0, 0, 0, 0));
    Vorn::GenerateView<float> view(&s);
    const auto image = view.generate(s.atlasesEnd(), camera, false);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width() * image->height(), 0);
}

TEST(GenerateView, MissingOrMistypedTextureImagesAreGrey)
{
    const auto rgb = uniform(RGB<unsigned char>(10, 20, 30));
    const auto grey = uniform<unsigned char>(99);
    struct Case {
        const char* what;
        Vorn::ImageA* cornerImage;
        RGB<unsigned char> centre;
    };
    const Case cases[] = {{"its image", nullptr, {10, 20, 30}},
                          {"an image of another type", grey.get(), {204, 204, 204}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Vorn::Surface<float> s;
        const auto atlas = texturedSquare<float>(s, rgb, c.cornerImage);
        Vorn::GenerateView<float> view(&s);
        const auto image = view.generate(atlas, fittedCamera(s, 21, 21), false);
        const auto* out = dynamic_cast<const Image<RGB<unsigned char>>*>(image.get());
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->pixel(3, 2), c.centre);
    }
}

TEST(Thumbnail, BlankAndFallbackThumbnails)
{
    struct Case {
        const char* what;
        std::function<void(Vorn::Surface<float>&)> build;
        unsigned width;
        const char* messages;
        const std::type_info* type;
    };
    const auto pointSurface = [](Vorn::Surface<float>& s) {
        s.addVertex(Vorn::Vertex<float>(1, 2, 3));
    };
    const Case cases[] = {
        {"width 1", [](Vorn::Surface<float>& s) { texturedSquare<float>(s, nullptr); }, 1,
         "genThumbnail: setElevation failed\n", &typeid(unsigned char)},
        {"no extent", pointSurface, 320,
         "setElevation: degenerate (0 extent) surface\ngenThumbnail: setElevation failed\n",
         &typeid(unsigned char)},
        {"float atlas without extent",
         [&](Vorn::Surface<float>& s) {
             pointSurface(s);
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
        const auto image = Vorn::genThumbnail(s, c.width, 240, false, identity<float>());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->pixelType(), *c.type);
        EXPECT_EQ(image->window(), Vorn::makeRect(0, int(c.width), 0, 240));
    }
}

TEST(Thumbnail, FirstAtlasWithImagesIsUsed)
{
    Vorn::Surface<float> s;
    s.addTextureAtlas();  // id 0, no images
    const auto rgb = uniform(RGB<unsigned char>(10, 20, 30));
    texturedSquare<float>(s, rgb);  // id 1
    const auto image = Vorn::genThumbnail(s, 41, 31, false, identity<float>());
    const auto* out = dynamic_cast<const Image<RGB<unsigned char>>*>(image.get());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->window(), Vorn::makeRect(-20, 21, -15, 16));
    EXPECT_EQ(out->pixel(0, 0), (RGB<unsigned char>(10, 20, 30)));
}

TEST(Thumbnail, DoubleAppSurfaceUsesItsStoredTransform)
{
    Vorn::AppSurface<double> s;
    texturedSquare<double>(s, nullptr);
    // Turned half a turn about x: the square faces -z of the frame, so it shows its back.
    s.setTransform({1, 0, 0, 0, -1, 0, 0, 0, -1, 5, 5, 5});
    const auto image = Vorn::genThumbnail(s, 21, 21, false);
    const auto* out = dynamic_cast<const Image<unsigned char>*>(image.get());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->pixel(0, 0), 40);
    EXPECT_EQ(out->pixel(-9, -9), 40);
}

}  // namespace
