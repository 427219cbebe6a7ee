// Depth buffer: domain limits, the rules at shared edges, back faces, masks and insideOnly,
// far-projected vertices, and pixel-for-pixel agreement with a brute-force loop over random
// scenes in both precisions, and a large surface drawn as in map order.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "ViewScenes.h"
#include "camera/CameraModel.h"
#include "view/ViewRaster.h"
#include "view/zBuffer.h"

namespace {

using vmtest::V2;
using vmtest::V3;

template <class T>
using Surface = Vorn::Surface<T>;

// Sets the fields the buffer needs before setView. nullTriangle is trisEnd, so a triangles entry
// equal to trisEnd marks a triangle that was not projected. Every test compares uncovered pixels
// against the nullId set here.
template <class T>
Vorn::zBuffer<T> bufferFor(const Surface<T>& s, bool acceptBackFaces = false)
{
    Vorn::zBuffer<T> z;
    z.surface = &s;
    z.nullTriangle = s.trisEnd();
    z.nullId = 0xFFFFFFFFu;
    z.acceptBackFaces = acceptBackFaces;
    return z;
}

// A triangle in the plane z = 0 through the given points (world units equal pixels for the
// unit orthographic camera below).
template <class T>
typename Surface<T>::TriangleIter flatTriangle(Surface<T>& s, V2<double> a, V2<double> b,
                                               V2<double> c, double z = 0)
{
    // Each call adds fresh vertices, so two triangles built here never share corner vertices, even
    // where their corners coincide.
    auto v = [&](V2<double> p) { return s.addVertex(Vorn::Vertex<T>(T(p[0]), T(p[1]), T(z))); };
    return s.addTriangle(v(a), v(b), v(c));
}

// Looks down -z with one world unit per pixel, pixel (0, 0) over the world origin.
template <class T>
Vorn::OrthoCameraModel<T> unitCamera(int width, int height)
{
    // Puts the projection centre at (width - 1) / 2 pixels, e.g. 4 for a width of 9, so that with
    // one unit per pixel the world origin falls on pixel (0, 0).
    return vmtest::orthoCamera<T>((width - 1) / 2.0, (height - 1) / 2.0, 1, width, height);
}

// A crossed rectangle with lo above hi on both axes. It is compared exactly, because coveredRect
// returns this value when no triangle has been projected.
const Vorn::IntRect noRect{{INT_MAX, INT_MIN + 1}, {INT_MAX, INT_MIN + 1}};

template <class T>
class DepthBuffer : public testing::Test {};
using Reals = testing::Types<double, float>;
// Every TYPED_TEST below runs once with double and once with float.
TYPED_TEST_SUITE(DepthBuffer, Reals);

TYPED_TEST(DepthBuffer, DomainLimits)
{
    using T = TypeParam;
    Surface<T> s;
    flatTriangle<T>(s, {1, 1}, {5, 1}, {1, 5});
    struct Case {
        const char* name;
        Vorn::IntRect domain;
        bool accepted;
    };
    // A domain is accepted when each side is at most 1000000 pixels, even if it is empty or
    // crossed. The last case has sides of 1000000 and is still refused, because of its total pixel
    // count.
    const Case cases[] = {
        {"empty", Vorn::makeRect(3, 3, 0, 10), true},
        {"crossed", Vorn::makeRect(10, 3, 5, 0), true},
        {"1000000 wide", Vorn::makeRect(-10, 999990, 0, 1), true},
        {"1000000 high", Vorn::makeRect(0, 1, -500000, 500000), true},
        {"1000001 wide", Vorn::makeRect(0, 1000001, 0, 1), false},
        {"1000001 high", Vorn::makeRect(0, 1, 0, 1000001), false},
        {"never set", Vorn::makeRect(INT_MIN, INT_MAX, INT_MIN, INT_MAX), false},
        {"more pixels than an image holds", Vorn::makeRect(0, 1000000, 0, 1000000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cam = unitCamera<T>(8, 8);
        auto z = bufferFor(s);
        ASSERT_TRUE(z.setView(cam));
        // The storage address is kept so a refused setView can be shown to leave the earlier
        // buffers in place, not just equal contents.
        const T* depthBefore = z.depth.pixels();
        cam.setImageDomain(c.domain);
        EXPECT_EQ(z.setView(cam), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(z.ids.window(), c.domain);
            EXPECT_EQ(z.depth.window(), c.domain);
            EXPECT_EQ(z.ids.pixelCount(),
                      std::size_t(c.domain.width()) * std::size_t(c.domain.height()));
        } else {
            // Nothing changed: the earlier view is still there.
            EXPECT_EQ(z.ids.window(), Vorn::makeRect(0, 8, 0, 8));
            EXPECT_EQ(z.depth.pixels(), depthBefore);
            // Pixel (2, 2) lies inside the triangle, so it still holds id 0 from the accepted 8 x
            // 8 view.
            EXPECT_EQ(z.ids.pixel(2, 2), 0u);
        }
    }
}

// A camera whose image domain was never set is refused, orthographic or perspective, however
// well its other fields are set.
TYPED_TEST(DepthBuffer, CameraWithoutDomainIsRefused)
{
    using T = TypeParam;
    Surface<T> s;
    flatTriangle<T>(s, {1, 1}, {5, 1}, {1, 5});
    Vorn::OrthoCameraModel<T> ortho = unitCamera<T>(8, 8);
    // Copies the image domain of a default-constructed camera, which is the never-set value, while
    // every other field stays as unitCamera made it.
    ortho.imDomain = Vorn::OrthoCameraModel<T>().imDomain;
    auto z = bufferFor(s);
    EXPECT_FALSE(z.setView(ortho));
    EXPECT_FALSE(z.viewSet);
    EXPECT_EQ(z.ids.pixelCount(), 0u);
    // Only double is tried here, because the perspective model is CameraModel<double>.
    if constexpr (std::is_same_v<T, double>) {
        const Vorn::CameraModel<double> perspective;
        EXPECT_FALSE(z.setView(perspective));
        EXPECT_FALSE(z.viewSet);
    }
}

TYPED_TEST(DepthBuffer, EmptyDomainAndEmptySurface)
{
    using T = TypeParam;
    Surface<T> s;
    auto cam = unitCamera<T>(0, 0);
    {
        auto z = bufferFor(s);
        EXPECT_FALSE(z.viewSet);
        // Before any view is set, coveredRect already gives the crossed noRect.
        EXPECT_EQ(z.coveredRect(), noRect);
        EXPECT_TRUE(z.setView(cam));
        EXPECT_TRUE(z.viewSet);
        EXPECT_EQ(z.ids.pixelCount(), 0u);
        EXPECT_EQ(z.coveredRect(), noRect);
    }
    flatTriangle<T>(s, {1, 1}, {5, 1}, {1, 5});
    {
        auto z = bufferFor(s);
        EXPECT_TRUE(z.setView(cam));
        EXPECT_EQ(z.depth.pixelCount(), 0u);
        // With a triangle present but a 0 x 0 domain, coveredRect only has to be empty, not
        // exactly noRect.
        EXPECT_TRUE(z.coveredRect().empty());
    }
    Surface<T> none;
    auto z = bufferFor(none);
    ASSERT_TRUE(z.setView(unitCamera<T>(4, 3)));
    // With no triangles, every depth pixel keeps the largest finite value and every id stays null.
    for (T d : z.depth)
        EXPECT_EQ(d, std::numeric_limits<T>::max());
    for (unsigned id : z.ids)
        EXPECT_EQ(id, 0xFFFFFFFFu);
    EXPECT_EQ(z.coveredRect(), noRect);
    EXPECT_TRUE(z.triangles.empty());
}

TYPED_TEST(DepthBuffer, SharedEdgeThroughPixelCentresGoesToTheLowerIndex)
{
    using T = TypeParam;
    Surface<T> s;
    // The shared edge runs along x = 4 through the pixel centres (4, 0) ... (4, 8); both
    // triangles lie in one plane facing the camera, so their ranges are equal there.
    flatTriangle<T>(s, {4, -1}, {9, 4}, {4, 9});   // right of the edge, index 0
    // Both halves wind the same way in z = 0, so at each centre on x = 4 their depths tie exactly.
    // The tie must go to index 0.
    flatTriangle<T>(s, {4, -1}, {4, 9}, {-1, 4});  // left of the edge, index 1
    auto z = bufferFor(s);
    ASSERT_TRUE(z.setView(unitCamera<T>(9, 9)));
    // The neighbour columns are checked only on rows 2 to 6, away from the diamond's outer edges.
    // At y = 0, for example, the left half's outer edge passes through x = 3.
    for (int y = 0; y < 9; ++y) {
        EXPECT_EQ(z.ids.pixel(4, y), 0u) << y;
        if (y >= 2 && y <= 6) {
            EXPECT_EQ(z.ids.pixel(3, y), 1u) << y;
            EXPECT_EQ(z.ids.pixel(5, y), 0u) << y;
        }
    }
    // Range of the orthographic camera: (p - origin) . viewdir = 100 everywhere on z = 0.
    EXPECT_EQ(z.depth.pixel(4, 4), T(100));
}

TYPED_TEST(DepthBuffer, NearerBackFaceHidesFrontFace)
{
    using T = TypeParam;
    Surface<T> s;
    // Index 0 faces the camera (counter-clockwise seen from +z), index 1 faces away and lies
    // nearer over part of it.
    flatTriangle<T>(s, {0, 0}, {8, 0}, {0, 8}, 0);
    // Its corners run clockwise seen from +z, so it faces away. At z = 1 its range is 99 against
    // 100 for index 0.
    flatTriangle<T>(s, {0, 0}, {0, 4}, {4, 0}, 1);
    for (bool accept : {false, true}) {
        auto z = bufferFor(s, accept);
        ASSERT_TRUE(z.setView(unitCamera<T>(9, 9)));
        // The back face writes its depth 99 whether or not back faces are accepted. It hides index
        // 0 at (1, 1) either way; only the id changes, between 1 and null.
        EXPECT_EQ(z.ids.pixel(1, 1), accept ? 1u : 0xFFFFFFFFu);
        EXPECT_EQ(z.depth.pixel(1, 1), T(99));
        EXPECT_EQ(z.ids.pixel(5, 1), 0u);
        EXPECT_EQ(z.ids.pixel(8, 8), 0xFFFFFFFFu);
        EXPECT_EQ(z.depth.pixel(8, 8), std::numeric_limits<T>::max());
    }
}

TYPED_TEST(DepthBuffer, ThinTriangleAndDegenerateTriangleWidenCoveredRectOnly)
{
    using T = TypeParam;
    Surface<T> s;
    // The thin triangle lies between the pixel centres at x = 2 and x = 3, so it covers no centre.
    flatTriangle<T>(s, {2.2, 1.5}, {2.8, 1.5}, {2.5, 6.5});   // between the centres x = 2 and 3
    // All three corners lie on y = 1, so this triangle has zero area.
    flatTriangle<T>(s, {5.5, 1.0}, {7.0, 1.0}, {6.25, 1.0});  // zero area on the row y = 1
    auto z = bufferFor(s);
    ASSERT_TRUE(z.setView(unitCamera<T>(10, 10)));
    // No pixel receives an id, yet both triangles count as projected. They still widen coveredRect
    // to x 2 to 8 and y 1 to 8.
    for (unsigned id : z.ids)
        EXPECT_EQ(id, 0xFFFFFFFFu);
    EXPECT_NE(z.triangles[0], s.trisEnd());
    EXPECT_NE(z.triangles[1], s.trisEnd());
    EXPECT_EQ(z.coveredRect(), Vorn::makeRect(2, 8, 1, 8));
}

TYPED_TEST(DepthBuffer, MaskWindowCoversPartOfTheDomain)
{
    using T = TypeParam;
    Surface<T> s;
    flatTriangle<T>(s, {-1, -1}, {20, -1}, {-1, 20});
    // Inside the mask window a zero pixel is skipped and any nonzero value draws. Pixels outside
    // the window are always drawn.
    Vorn::Image<unsigned char> mask(Vorn::makeRect(2, 6, 1, 4));
    std::fill(mask.begin(), mask.end(), 0);
    // 7 stands for any nonzero value: only zero and nonzero are told apart.
    mask.pixel(3, 2) = 7;
    auto z = bufferFor(s);
    ASSERT_TRUE(z.setView(unitCamera<T>(8, 6), mask));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inWindow = x >= 2 && x < 6 && y >= 1 && y < 4;
            const bool drawn = !inWindow || (x == 3 && y == 2);
            EXPECT_EQ(z.ids.pixel(x, y), drawn ? 0u : 0xFFFFFFFFu) << x << "," << y;
        }
}

TYPED_TEST(DepthBuffer, InsideOnlyDropsTrianglesTouchingTheLastColumnOrRow)
{
    using T = TypeParam;
    struct Case {
        const char* name;
        V2<double> a, b, c;
        bool kept;
    };
    // The image is 10 x 8: the last column is x = 9, the last row y = 7.
    const Case cases[] = {
        {"well inside", {1, 1}, {7.9, 1}, {1, 5.9}, true},
        {"partly left of the image", {-0.5, 1}, {5, 1}, {1, 5}, false},
        {"largest x in the last column", {1, 1}, {9.0, 1}, {1, 5}, false},
        {"largest y in the last row", {1, 1}, {5, 1}, {1, 7.0}, false},
        {"largest x just short of the last column", {0, 0}, {8.999, 1}, {1, 5}, true},
    };
    // Pixel (1, 2) lies inside every case's triangle, so its id shows whether the triangle was
    // kept. insideOnly false keeps all of them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surface<T> s;
        flatTriangle<T>(s, c.a, c.b, c.c);
        for (bool insideOnly : {false, true}) {
            auto z = bufferFor(s);
            z.insideOnly = insideOnly;
            ASSERT_TRUE(z.setView(unitCamera<T>(10, 8)));
            const bool kept = !insideOnly || c.kept;
            EXPECT_EQ(z.triangles[0] != s.trisEnd(), kept);
            EXPECT_EQ(z.ids.pixel(1, 2), kept ? 0u : 0xFFFFFFFFu);
        }
    }
}

TYPED_TEST(DepthBuffer, VerticesProjectedFarOutsideTheImage)
{
    using T = TypeParam;
    // Corners a trillion pixels away (beyond int) and at infinity: the bounds are clamped
    // before they become ints; the wedge that reaches into the image is drawn as the brute
    // force draws it.
    Surface<T> s;
    // Its corner at x = 1e12 is beyond int, so the pixel bounds must be clamped before conversion.
    // The wedge near x 2 to 30 reaches into the image.
    flatTriangle<T>(s, {2, 2}, {1e12, 3}, {2, 30});
    // Lies wholly a trillion pixels below and left of the image, so it covers nothing.
    flatTriangle<T>(s, {-1e12, -1e12}, {-1e12 + 5, -1e12}, {-1e12, -1e12 + 5});
    // Encloses the whole 24 x 16 image, so every pixel is covered by something, which coveredRect
    // must show as the full domain.
    flatTriangle<T>(s, {1e12, 1e12}, {-1e12, 1e12}, {0, -1e12});
    const auto cam = unitCamera<T>(24, 16);
    auto z = bufferFor(s, true);
    ASSERT_TRUE(z.setView(cam));
    const auto brute = vmtest::bruteForceDepth<T>(s, cam, true, 0xFFFFFFFFu);
    std::size_t k = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x, ++k) {
            EXPECT_EQ(z.ids.pixel(x, y), brute.ids[k]) << x << "," << y;
            EXPECT_EQ(z.depth.pixel(x, y), brute.depth[k]) << x << "," << y;
        }
    // Pixel (10, 3) lies inside the wedge of index 0 and is nearer than nothing else, so the wedge
    // must win there.
    EXPECT_EQ(z.ids.pixel(10, 3), 0u);
    // Pixel (1, 1) lies left of the wedge, so only the enclosing index 2 covers it.
    EXPECT_EQ(z.ids.pixel(1, 1), 2u);
    EXPECT_EQ(z.coveredRect(), Vorn::makeRect(0, 24, 0, 16));
}

TYPED_TEST(DepthBuffer, SameDomainKeepsTheBuffers)
{
    using T = TypeParam;
    Surface<T> s;
    flatTriangle<T>(s, {1, 1}, {5, 1}, {1, 5});
    auto cam = unitCamera<T>(16, 12);
    auto z = bufferFor(s);
    ASSERT_TRUE(z.setView(cam));
    const T* d = z.depth.pixels();
    const unsigned* ids = z.ids.pixels();
    // The new domain is still 16 x 12 but shifted. The buffers must be reused at the same
    // addresses and redrawn for the new window.
    cam.setImageDomain(Vorn::makeRect(-4, 12, 3, 15));
    ASSERT_TRUE(z.setView(cam));
    EXPECT_EQ(z.depth.pixels(), d);
    EXPECT_EQ(z.ids.pixels(), ids);
    // Pixel (2, 3) lies in the triangle and in the new domain, which runs over y 3 to 15.
    EXPECT_EQ(z.ids.pixel(2, 3), 0u);
    // Pixel (2, 14) is inside the new domain but outside the triangle, so it must read null.
    EXPECT_EQ(z.ids.pixel(2, 0 + 14), 0xFFFFFFFFu);
}

TEST(DepthBufferPerspective, CameraInsideAClosedSurfaceSeesOnlyBackFaces)
{
    std::mt19937 rng(5);
    Surface<double> s;
    vmtest::addBlob(s, rng, {0, 0, 0}, 2.0, 12, 20);
    for (const auto& eye : {std::array<double, 3>{0.1, -0.2, 0.05}, {0, -12, 1}}) {
        // Only the first eye, near the blob's centre, has y above -5.
        const bool inside = eye[1] > -5;
        const auto cam = vmtest::perspectiveCamera(eye, {0, 3, 0}, 3.0, 48, 32);
        auto z = bufferFor(s);
        ASSERT_TRUE(z.setView(cam));
        std::size_t seen = 0, drawn = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x) {
                // Depth is counted apart from ids because back faces write depth even when their
                // id stays null.
                drawn += z.depth.pixel(x, y) < std::numeric_limits<double>::max();
                seen += z.ids.pixel(x, y) != 0xFFFFFFFFu;
            }
        EXPECT_GT(drawn, 0u);
        if (inside) {
            // From inside a closed surface every visible triangle faces away, so with back faces
            // refused no pixel may hold an id.
            EXPECT_EQ(seen, 0u);
            // Some triangles are behind the camera and are not drawn at all.
            std::size_t dropped = 0;
            // Triangles with a corner behind the camera are left as trisEnd.
            for (const auto& t : z.triangles)
                dropped += t == s.trisEnd();
            EXPECT_GT(dropped, 0u);
        } else {
            // From outside nearly every covered pixel shows a front face; only near the
            // silhouette can an interpolated back face come out nearer.
            EXPECT_GT(seen, drawn * 9 / 10);
        }
    }
}

// ---- Agreement with the brute force ----

template <class T>
void expectSameAsBruteForce(const Surface<T>& s, const Vorn::AbstractCameraModel<T>& cam,
                            bool acceptBackFaces, const Vorn::Image<unsigned char>* mask)
{
    // Builds the buffer through setView, with or without the mask, and compares it with vmtest's
    // brute force built from the same camera, flag and mask.
    auto z = bufferFor(s, acceptBackFaces);
    ASSERT_TRUE(mask ? z.setView(cam, *mask) : z.setView(cam));
    const auto brute = vmtest::bruteForceDepth<T>(s, cam, acceptBackFaces, 0xFFFFFFFFu, mask);
    const Vorn::IntRect d = cam.imageDomain();
    const auto [depth, ids] = vmtest::pixelsOf(z, d);
    const std::size_t covered =
        ids.size() - std::size_t(std::count(ids.begin(), ids.end(), 0xFFFFFFFFu));
    ASSERT_EQ(ids.size(), brute.ids.size());
    EXPECT_EQ(ids, brute.ids);
    // Depth is compared bit for bit with memcmp, so results that only compare equal, such as -0
    // and +0, would still count as a mismatch.
    EXPECT_EQ(std::memcmp(depth.data(), brute.depth.data(), depth.size() * sizeof(T)), 0)
        << "depth differs in its bits";
    // Guards against a scene that misses the image, where agreement on empty buffers would prove
    // nothing. At least 1 pixel in 20 must hold an id.
    EXPECT_GT(covered, ids.size() / 20) << "the scene should fill part of the image";
    // Every pixel that can hold an id lies in coveredRect.
    const Vorn::IntRect r = z.coveredRect();
    for (int y = d.y.lo; y < d.y.hi; ++y)
        for (int x = d.x.lo; x < d.x.hi; ++x)
            if (z.ids.pixel(x, y) != 0xFFFFFFFFu) {
                // coveredRect may be larger than the set of id pixels, but never smaller.
                ASSERT_TRUE(x >= r.x.lo && x < r.x.hi && y >= r.y.lo && y < r.y.hi);
            }
}

Vorn::Image<unsigned char> checkerMask()
{
    // The window is 34 x 23 with cells 3 wide and 2 high. x starts at 6 and y at -3, so x / 3 + y
    // / 2 is at least 2 - 1 = 1, and % 2 never sees a negative sum.
    Vorn::Image<unsigned char> mask(Vorn::makeRect(6, 40, -3, 20));
    // Since y / 2 truncates toward zero, rows -1, 0 and 1 all give 0, so the cell row around y = 0
    // is three pixels high.
    for (int y = -3; y < 20; ++y)
        for (int x = 6; x < 40; ++x)
            mask.pixel(x, y) = ((x / 3 + y / 2) % 2) ? 255 : 0;
    return mask;
}

TEST(DepthBufferBruteForce, DoubleCameras)
{
    const Vorn::Image<unsigned char> mask = checkerMask();
    for (unsigned seed = 1; seed <= 3; ++seed) {
        const Surface<double> s = vmtest::randomScene<double>(seed);
        // The three double cameras for each seed come from sceneCameras. Each is run with back
        // faces refused and accepted, and with and without the mask.
        const auto [pinhole, barrel, ortho] = vmtest::sceneCameras(seed);
        const Vorn::AbstractCameraModel<double>* cams[] = {&pinhole, &barrel, &ortho};
        for (const auto* cam : cams)
            for (bool accept : {false, true})
                for (bool masked : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "seed " << seed << " camera "
                                 << (cam == &pinhole  ? "pinhole"
                                     : cam == &barrel ? "barrel"
                                                      : "ortho")
                                 << " back faces " << accept << " mask " << masked);
                    expectSameAsBruteForce<double>(s, *cam, accept, masked ? &mask : nullptr);
                }
    }
}

TEST(DepthBufferBruteForce, FloatCameras)
{
    const Vorn::Image<unsigned char> mask = checkerMask();
    for (unsigned seed = 4; seed <= 6; ++seed) {
        const Surface<float> s = vmtest::randomScene<float>(seed);
        // The eye moves round a circle of radius 6 at z = -2 as the seed changes, always aimed at
        // the origin.
        const std::array<double, 3> eye{6.0 * std::cos(seed), 6.0 * std::sin(seed), -2.0};
        const vmtest::PinholeCamera<float> pinhole(
            vmtest::perspectiveCamera(eye, {0, 0, 0}, 2.6, 56, 40));
        const auto ortho = vmtest::orthoCamera<float>(0.1, -0.2, 0.095, 56, 40, 0.3 * seed);
        const Vorn::AbstractCameraModel<float>* cams[] = {&pinhole, &ortho};
        for (const auto* cam : cams)
            for (bool accept : {false, true})
                for (bool masked : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "seed " << seed << " camera "
                                 << (cam == &pinhole ? "pinhole" : "ortho") << " back faces "
                                 << accept << " mask " << masked);
                    expectSameAsBruteForce<float>(s, *cam, accept, masked ? &mask : nullptr);
                }
    }
}

// ---- Drawing order on a large surface ----

// A bumpy latitude-longitude sphere of 2 x segments x (rings - 1) triangles around the origin,
// each triangle followed by a coincident copy over copied corners: every pixel the sphere covers
// is a tie between a triangle and its copy, which the lower index must keep.
template <class T>
Surface<T> doubledSphere(int rings, int segments, double radius)
{
    Surface<T> s;
    // v[0] holds the original vertices and v[1] their copies, added pairwise, so the same index
    // names the same position in both.
    std::vector<typename Surface<T>::VertexIter> v[2];
    auto add = [&](double theta, double phi) {
        // Bumps the radius by up to 3% so neighbouring triangles do not share one plane.
        const double r = radius * (1 + 0.03 * std::sin(7 * phi) * std::sin(5 * theta));
        for (auto& copy : v)
            copy.push_back(s.addVertex(Vorn::Vertex<T>(T(r * std::sin(theta) * std::cos(phi)),
                                                       T(r * std::sin(theta) * std::sin(phi)),
                                                       T(r * std::cos(theta)))));
    };
    // The north pole is vertex 0. Rings 1 to rings - 1 follow with segments vertices each, and the
    // south pole comes last.
    add(0, 0);
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segments; ++j)
            add(M_PI * i / rings, 2 * M_PI * j / segments);
    add(M_PI, 0);
    const std::size_t south = v[0].size() - 1;
    // Maps ring i and segment j to a vertex index, wrapping j. With 200 segments, at(1, 200) = 1,
    // the same as at(1, 0).
    auto at = [&](int i, int j) { return std::size_t(1 + (i - 1) * segments + j % segments); };
    auto tri = [&](std::size_t a, std::size_t b, std::size_t c) {
        // The original is added first and its copy right after, so originals get even indices and
        // copies odd ones.
        for (auto& copy : v)
            s.addTriangle(copy[a], copy[b], copy[c]);
    };
    // Each segment adds 2 polar triangles and 2 x (rings - 2) band triangles, i.e. 2 x (rings -
    // 1), before doubling. For 120 rings and 200 segments that is 47,600 pairs, or 95,200
    // triangles.
    for (int j = 0; j < segments; ++j) {
        tri(0, at(1, j), at(1, j + 1));
        for (int i = 1; i + 1 < rings; ++i) {
            tri(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            tri(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
        tri(at(rings - 1, j), south, at(rings - 1, j + 1));
    }
    return s;
}

// The buffer as drawing every triangle whole, one after the other in map order, with the
// buffer's own per-pixel code would make it; rows from the bottom up.
template <class T>
vmtest::DepthPixels<T> drawnInMapOrder(const Surface<T>& s, const Vorn::AbstractCameraModel<T>& cam,
                                       bool acceptBackFaces, const Vorn::Image<unsigned char>& mask)
{
    const Vorn::IntRect d = cam.imageDomain();
    // w and h are the domain's sides; out is indexed row by row from d.y.lo.
    const int w = d.x.hi - d.x.lo, h = d.y.hi - d.y.lo;
    vmtest::DepthPixels<T> out{std::vector<T>(std::size_t(w) * h, std::numeric_limits<T>::max()),
                               std::vector<unsigned>(std::size_t(w) * h, 0xFFFFFFFFu)};
    // Row sink handed to drawRows. row(y) gives pointers into out for one image row, and a Row
    // decides masking and stores ids through skip and set.
    struct Rows {
        vmtest::DepthPixels<T>& out;
        const Vorn::Image<unsigned char>& mask;
        Vorn::IntRect d;
        int x0;
        bool acceptBackFaces;
        unsigned nullId;
        struct Row {
            T* depth;
            unsigned* ids;
            const Vorn::Image<unsigned char>* mask;
            int y;
            bool skip(int x) const
            {
                const Vorn::IntRect& mw = mask->window();
                // A pixel is skipped only when the mask window is non-empty, holds the pixel, and
                // the mask value there is zero. An empty mask skips nothing.
                return !mw.empty() && x >= mw.x.lo && x < mw.x.hi && y >= mw.y.lo && y < mw.y.hi &&
                       mask->pixel(x, y) == 0;
            }
            void set(std::size_t at, unsigned id) { ids[at] = id; }
        };
        Row row(int y)
        {
            // Offset of row y's first pixel. For a domain 400 wide starting at y = 0, row 2 starts
            // at 800.
            const std::size_t r = std::size_t(y - d.y.lo) * std::size_t(d.x.hi - d.x.lo);
            return {out.depth.data() + r, out.ids.data() + r, &mask, y};
        }
    } rows{out, mask, d, d.x.lo, acceptBackFaces, 0xFFFFFFFFu};
    Vorn::raster::withCameraTerms(cam, [&](const auto& lens) {
        unsigned index = 0;
        // index advances for every triangle, skipped ones included, so ids stay the triangle's
        // position in map order.
        for (auto t = s.trisBegin(); t != s.trisEnd(); ++t, ++index) {
            V2<T> uv[3];
            V3<T> c[3];
            bool ok = true;
            for (unsigned k = 0; k < 3 && ok; ++k) {
                const auto& p = t->second.vertex(k)->second;
                c[k] = V3<T>(p.x, p.y, p.z);
                // Stops at the first corner the camera cannot project. That triangle is then
                // dropped whole.
                ok = cam.project(c[k], uv[k]);
            }
            Vorn::Triangle2D<T> tri = vmtest::triangleOf(uv);
            // Triangles with a failed projection or non-finite projected corners draw nothing.
            if (!ok || !Vorn::raster::finite(tri))
                continue;
            // The pixel box is clipped to the domain before gradients are computed. Triangles with
            // an empty box or a degenerate projection are skipped.
            const Vorn::raster::PixelBox box = Vorn::raster::pixelBox(tri, d);
            tri.computeGradients();
            if (box.empty() || tri.degenerate)
                continue;
            Vorn::raster::drawRows(tri, c, t->second.normal(), index, lens, box.xs, box.ys, rows);
        }
    });
    return out;
}

// The buffer draws a large surface in its own order (runs of triangles, band by band), yet
// every pixel, ties between coincident triangles included, comes out as in map order.
template <class T>
void expectMapOrderResult(const Surface<T>& s, const Vorn::AbstractCameraModel<T>& cam)
{
    // The mask window covers 200 x 160 pixels of the 400 x 300 image, in cells 5 wide and 3 high.
    Vorn::Image<unsigned char> mask(Vorn::makeRect(100, 300, 40, 200));
    for (int y = 40; y < 200; ++y)
        for (int x = 100; x < 300; ++x)
            mask.pixel(x, y) = ((x / 5 + y / 3) % 2) ? 255 : 0;
    for (bool accept : {false, true})
        for (bool masked : {false, true}) {
            SCOPED_TRACE(testing::Message() << "back faces " << accept << " mask " << masked);
            const Vorn::Image<unsigned char> none;
            // An empty image stands for no mask, so both cases go through the same setView
            // overload.
            const Vorn::Image<unsigned char>& m = masked ? mask : none;
            auto z = bufferFor(s, accept);
            ASSERT_TRUE(z.setView(cam, m));
            const auto expected = drawnInMapOrder(s, cam, accept, m);
            const auto [depth, ids] = vmtest::pixelsOf(z, cam.imageDomain());
            // Odd ids are copies. Since every covered pixel is a tie with the original, any odd id
            // means a copy won.
            const auto odd = std::count_if(ids.begin(), ids.end(), [](unsigned id) {
                return id != 0xFFFFFFFFu && id % 2 == 1;
            });
            EXPECT_EQ(ids, expected.ids);
            EXPECT_EQ(std::memcmp(depth.data(), expected.depth.data(), depth.size() * sizeof(T)), 0)
                << "depth differs in its bits";
            EXPECT_EQ(odd, 0) << "a copy won a tie against its original";
            // The view must leave some pixels empty and cover others, so the border and the ties
            // are both exercised.
            EXPECT_GT(std::count(ids.begin(), ids.end(), 0xFFFFFFFFu), 0);
            EXPECT_LT(std::count(ids.begin(), ids.end(), 0xFFFFFFFFu), std::ptrdiff_t(ids.size()));
        }
}

TEST(DepthBufferOrder, LargeSurfaceAsInMapOrder)
{
    // 95,200 triangles, seen large, off-centre and cut by the image's border.
    const Surface<double> s = doubledSphere<double>(120, 200, 1.0);
    expectMapOrderResult(s,
                         vmtest::perspectiveCamera({0.3, -3.2, 0.6}, {0.2, 0, 0.1}, 1.1, 400, 300));
    // Second view from the opposite side, from below and behind the sphere, with an extra camera
    // term 3e-4 passed through unchanged.
    expectMapOrderResult(
        s, vmtest::perspectiveCamera({-2.5, -2.0, -1.0}, {0, 0, 0}, 1.4, 400, 300, 3e-4));
    // The float sphere has 2 x 120 x 59 = 14,160 pairs, i.e. 28,320 triangles, drawn through the
    // float pinhole built from the first double camera.
    const Surface<float> f = doubledSphere<float>(60, 120, 1.0);
    expectMapOrderResult(f, vmtest::PinholeCamera<float>(vmtest::perspectiveCamera(
                                {0.3, -3.2, 0.6}, {0.2, 0, 0.1}, 1.1, 400, 300)));
}

}  // namespace
