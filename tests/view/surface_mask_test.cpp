// surfaceMask against the mask of a whole depth buffer (255 where its id is not nullId): the
// same bytes for pinhole, distorted, orthographic and float cameras, back faces that hide front
// faces, surfaces partly behind the camera or outside the image, triangles across band edges,
// sparse vertex ids and ids above the id counter, empty surfaces and domains, and the same refusals
// as setView; also through a surface's geometry taken once and shared by several cameras.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "ViewScenes.h"
#include "view/SurfaceMask.h"
#include "view/zBuffer.h"

namespace {

template <class T>
using Surface = Vorn::Surface<T>;

// The mask the depth buffer's ids give, or an image with no pixels and a window of -1 when
// setView refuses the camera.
template <class T>
Vorn::Image<unsigned char> bufferMask(const Surface<T>& s, const Vorn::AbstractCameraModel<T>& cam,
                                      bool acceptBackFaces, bool* refused = nullptr)
{
    Vorn::zBuffer<T> z;
    z.surface = &s;
    z.nullTriangle = s.trisEnd();
    z.acceptBackFaces = acceptBackFaces;
    Vorn::Image<unsigned char> mask;
    const bool ok = z.setView(cam);
    if (refused)
        *refused = !ok;
    if (!ok)
        return mask;
    mask.setWindow(z.ids.window());
    const Vorn::IntRect w = z.ids.window();
    for (int y = w.y.lo; y < w.y.hi; ++y)
        for (int x = w.x.lo; x < w.x.hi; ++x)
            mask.pixel(x, y) = z.ids.pixel(x, y) != z.nullId ? 255 : 0;
    return mask;
}

// A nearer back face must hide something somewhere, or the case would not show that the mask
// keeps depths of back faces.
template <class T>
std::size_t hiddenByBackFaces(const Surface<T>& s, const Vorn::AbstractCameraModel<T>& cam)
{
    const Vorn::Image<unsigned char> front = bufferMask(s, cam, false);
    const Vorn::Image<unsigned char> all = bufferMask(s, cam, true);
    std::size_t n = 0;
    for (std::size_t k = 0; k < front.pixelCount(); ++k)
        n += all.pixels()[k] != 0 && front.pixels()[k] == 0;
    return n;
}

// Pixel by pixel, with the first few differences named.
void expectSameMask(const Vorn::Image<unsigned char>& got, const Vorn::Image<unsigned char>& want)
{
    ASSERT_EQ(got.window(), want.window());
    const Vorn::IntRect w = want.window();
    int shown = 0;
    for (int y = w.y.lo; y < w.y.hi; ++y)
        for (int x = w.x.lo; x < w.x.hi; ++x)
            if (got.pixel(x, y) != want.pixel(x, y) && shown++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(got.pixel(x, y))
                              << " instead of " << int(want.pixel(x, y));
    EXPECT_EQ(shown, 0) << "pixels that differ";
}

// A flat triangle in the plane z over the unit orthographic camera below (world units are
// pixels).
template <class T>
void flatTriangle(Surface<T>& s, vmtest::V2<double> a, vmtest::V2<double> b, vmtest::V2<double> c,
                  double z)
{
    auto v = [&](vmtest::V2<double> p) {
        return s.addVertex(Vorn::Vertex<T>(T(p[0]), T(p[1]), T(z)));
    };
    s.addTriangle(v(a), v(b), v(c));
}

template <class T>
Vorn::OrthoCameraModel<T> unitCamera(int width, int height)
{
    return vmtest::orthoCamera<T>((width - 1) / 2.0, (height - 1) / 2.0, 1, width, height);
}

const int bandHeights[] = {1, 3, 7, 64, 100000};

// surfaceMask with every band height and both back-face settings against the depth buffer's
// mask.
// The same through the surface's geometry: the one given (shared by several cameras) or one
// made here.
template <class T>
void expectSameAsBuffer(const Surface<T>& s, const Vorn::AbstractCameraModel<T>& cam,
                        bool expectCovered = true,
                        const Vorn::SurfaceMaskGeometry<T>* shared = nullptr)
{
    const Vorn::SurfaceMaskGeometry<T> own(s);
    const Vorn::SurfaceMaskGeometry<T>& geometry = shared ? *shared : own;
    for (bool accept : {false, true}) {
        const Vorn::Image<unsigned char> want = bufferMask(s, cam, accept);
        std::size_t covered = 0;
        for (unsigned char m : want)
            covered += m != 0;
        if (expectCovered) {
            EXPECT_GT(covered, want.pixelCount() / 20) << "the scene should fill part of the image";
        }
        for (int rows : bandHeights) {
            SCOPED_TRACE(testing::Message() << "back faces " << accept << " band rows " << rows);
            Vorn::Image<unsigned char> got;
            ASSERT_TRUE(Vorn::surfaceMask(s, cam, accept, got, rows));
            expectSameMask(got, want);
            Vorn::Image<unsigned char> fromGeometry;
            ASSERT_TRUE(Vorn::surfaceMask(geometry, cam, accept, fromGeometry, rows));
            expectSameMask(fromGeometry, want);
        }
    }
}

TEST(SurfaceMask, EqualsTheBuffersMaskForDoubleCameras)
{
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const Surface<double> s = vmtest::randomScene<double>(seed);
        const Vorn::SurfaceMaskGeometry<double> shared(s);
        const auto [pinhole, barrel, ortho] = vmtest::sceneCameras(seed);
        const std::array<double, 3> eye{6.0 * std::cos(seed), 6.0 * std::sin(seed), 2.5};
        // Zoomed in: much of the surface projects outside the image.
        const auto close = vmtest::perspectiveCamera(eye, {0.3, 0, 0}, 0.7, 56, 40);
        auto offset = pinhole;
        offset.imDomain = Vorn::makeRect(-9, 47, 5, 45);
        struct Cam {
            const char* name;
            const Vorn::AbstractCameraModel<double>* cam;
        };
        for (const Cam& c : {Cam{"pinhole", &pinhole}, Cam{"barrel", &barrel}, Cam{"ortho", &ortho},
                             Cam{"close", &close}, Cam{"domain not at the origin", &offset}}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " camera " << c.name);
            expectSameAsBuffer(s, *c.cam, true, &shared);
        }
        SCOPED_TRACE("sparse vertex ids");
        expectSameAsBuffer(vmtest::randomScene<double>(seed, 20000), barrel);
        // A counter set back below the ids in use (as a caller may set it): the ids must still
        // all find their vertices.
        SCOPED_TRACE("vertex ids above the id counter");
        Surface<double> setBack = vmtest::randomScene<double>(seed);
        setBack.setNextVertexId(0);
        expectSameAsBuffer(setBack, barrel);
    }
}

TEST(SurfaceMask, EqualsTheBuffersMaskForFloatCameras)
{
    for (unsigned seed = 4; seed <= 5; ++seed) {
        const Surface<float> s = vmtest::randomScene<float>(seed);
        const std::array<double, 3> eye{6.0 * std::cos(seed), 6.0 * std::sin(seed), -2.0};
        const vmtest::PinholeCamera<float> pinhole(
            vmtest::perspectiveCamera(eye, {0, 0, 0}, 2.6, 56, 40));
        const auto ortho = vmtest::orthoCamera<float>(0.1, -0.2, 0.095, 56, 40, 0.3 * seed);
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        expectSameAsBuffer(s, pinhole);
        expectSameAsBuffer(s, ortho);
    }
}

// Back faces hide front faces behind them: from outside a bumpy blob where the interpolated back
// face comes out nearer near the silhouette, and a flat back face laid over a front face.
TEST(SurfaceMask, NearerBackFacesHideFrontFaces)
{
    std::mt19937 rng(11);
    Surface<double> blob;
    vmtest::addBlob(blob, rng, {0, 0, 0}, 2.0, 9, 14);
    vmtest::addSoup(blob, rng, 60, 2.4, 0.8);
    const auto cam = vmtest::perspectiveCamera({0, -9, 2}, {0, 0, 0}, 2.8, 64, 48);
    EXPECT_GT(hiddenByBackFaces(blob, cam), 0u);
    expectSameAsBuffer(blob, cam);

    Surface<double> flat;
    flatTriangle(flat, {0, 0}, {30, 0}, {0, 20}, 0);      // faces the camera
    flatTriangle(flat, {2, 2}, {2, 15}, {20, 3}, 1);      // turned away, nearer
    flatTriangle(flat, {10, -3}, {25, 12}, {12, 12}, 2);  // faces the camera, nearest
    const auto ortho = unitCamera<double>(32, 24);
    EXPECT_GT(hiddenByBackFaces(flat, ortho), 20u);
    expectSameAsBuffer(flat, ortho);
}

// The camera inside a closed blob: triangles behind it are not drawn, every face seen is turned
// away, so the mask is empty unless back faces are accepted.
TEST(SurfaceMask, SurfacePartlyBehindTheCamera)
{
    std::mt19937 rng(5);
    Surface<double> s;
    vmtest::addBlob(s, rng, {0, 0, 0}, 2.0, 12, 20);
    const auto cam = vmtest::perspectiveCamera({0.1, -0.2, 0.05}, {0, 3, 0}, 3.0, 48, 32);
    Vorn::Image<unsigned char> mask;
    ASSERT_TRUE(Vorn::surfaceMask(s, cam, false, mask));
    for (unsigned char m : mask)
        ASSERT_EQ(m, 0);
    expectSameAsBuffer(s, cam, false);
    ASSERT_TRUE(Vorn::surfaceMask(s, cam, true, mask));
    std::size_t covered = 0;
    for (unsigned char m : mask)
        covered += m != 0;
    EXPECT_EQ(covered, mask.pixelCount());
}

// Corners a trillion pixels away and at infinity, and a triangle crossing many bands.
TEST(SurfaceMask, FarProjectedCornersAndTallTriangles)
{
    Surface<double> s;
    flatTriangle(s, {2, 2}, {1e12, 3}, {2, 30}, 0);
    flatTriangle(s, {-1e12, -1e12}, {-1e12 + 5, -1e12}, {-1e12, -1e12 + 5}, 0);
    flatTriangle(s, {1e12, 1e12}, {-1e12, 1e12}, {0, -1e12}, -1);
    flatTriangle(s, {5, -4}, {9, 40}, {4, 20}, 0.5);
    expectSameAsBuffer(s, unitCamera<double>(24, 16));
}

TEST(SurfaceMask, EmptySurfaceAndEmptyDomain)
{
    const Surface<double> none;
    Vorn::Image<unsigned char> mask;
    ASSERT_TRUE(Vorn::surfaceMask(none, unitCamera<double>(7, 5), false, mask));
    EXPECT_EQ(mask.window(), Vorn::makeRect(0, 7, 0, 5));
    for (unsigned char m : mask)
        EXPECT_EQ(m, 0);

    Surface<double> s;
    flatTriangle(s, {1, 1}, {5, 1}, {1, 5}, 0);
    auto cam = unitCamera<double>(7, 5);
    for (const Vorn::IntRect& d : {Vorn::makeRect(3, 3, 0, 10), Vorn::makeRect(10, 3, 5, 0)}) {
        cam.setImageDomain(d);
        ASSERT_TRUE(Vorn::surfaceMask(s, cam, false, mask));
        EXPECT_EQ(mask.window(), bufferMask(s, cam, false).window());
        EXPECT_EQ(mask.pixelCount(), 0u);
    }
}

// Where setView refuses the camera, so does surfaceMask, and the mask keeps what it held.
TEST(SurfaceMask, RefusesTheDomainsTheBufferRefuses)
{
    Surface<double> s;
    flatTriangle(s, {1, 1}, {5, 1}, {1, 5}, 0);
    const Vorn::IntRect domains[] = {
        Vorn::makeRect(-10, 999990, 0, 1),      Vorn::makeRect(0, 1000001, 0, 1),
        Vorn::makeRect(0, 1, 0, 1000001),       Vorn::makeRect(INT_MIN, INT_MAX, INT_MIN, INT_MAX),
        Vorn::makeRect(0, 1000000, 0, 1000000),
    };
    for (const Vorn::IntRect& d : domains) {
        SCOPED_TRACE(testing::Message() << "[" << d.x.lo << ", " << d.x.hi << ") x [" << d.y.lo
                                        << ", " << d.y.hi << ")");
        auto cam = unitCamera<double>(4, 4);
        cam.setImageDomain(d);
        bool refused = false;
        const Vorn::Image<unsigned char> want = bufferMask(s, cam, false, &refused);
        Vorn::Image<unsigned char> mask(Vorn::makeRect(0, 3, 0, 2));
        mask.pixel(1, 1) = 9;
        EXPECT_EQ(Vorn::surfaceMask(s, cam, false, mask), !refused);
        if (refused) {
            EXPECT_EQ(mask.window(), Vorn::makeRect(0, 3, 0, 2));
            EXPECT_EQ(mask.pixel(1, 1), 9);
        } else {
            EXPECT_EQ(mask.window(), want.window());
        }
    }
}

}  // namespace
