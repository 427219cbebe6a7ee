// The surface of a capture: default state, clear, copy and assign, the change notifications
// with what they discard or extend, the transform, the height-map test and the home folder.

#include <fstream>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include "AppSurfaceFixture.h"
#include "Scratch.h"
#include "camera/AppSurface.h"
#include "surface/Triangle.h"

namespace {

template <class T>
class AppSurfaceTest : public testing::Test {};
using Precisions = testing::Types<double, float>;
TYPED_TEST_SUITE(AppSurfaceTest, Precisions);

using vmtest::addGrid;
using vmtest::SignalCounts;

template <class T>
typename Vorn::AppSurface<T>::Transform identity()
{
    return {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
}

// A fresh surface has the identity transform, texture type 1, an empty name and path, no height
// map, a locator bound to this surface and an empty cache.
TYPED_TEST(AppSurfaceTest, DefaultState)
{
    const Vorn::AppSurface<TypeParam> s;
    EXPECT_EQ(s.transform(), identity<TypeParam>());
    EXPECT_EQ(s.textureType(), 1);
    EXPECT_EQ(s.name(), "");
    EXPECT_EQ(s.path(), "");
    EXPECT_FALSE(s.hasHeightMap());
    EXPECT_EQ(s.pointLocator().surface(), &s);
    EXPECT_TRUE(s.cache().empty());
    // Building strips writes a log to stderr (see NotificationsDiscardDerivedData), so an empty
    // surface must ask for strips without producing any log.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(s.strips().empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TYPED_TEST(AppSurfaceTest, ClearKeepsTheCaptureFieldsAndEmitsOnlySurfaceChanged)
{
    Vorn::AppSurface<TypeParam> s;
    addGrid<TypeParam>(s, 2);
    // Every field that clear() might touch is set first, so the test can tell which ones it resets
    // and which it keeps.
    s.metadata["key"] = "value";
    s.setTransform({0, -1, 0, 1, 0, 0, 0, 0, 1, 5, 6, 7});
    s.setName("n");
    s.setPath("p/q.tom");
    s.setTextureType(2);
    Vorn::HeightMap<float, float> map;
    // The map gets a 3 by 2 window before it is stored, and it must survive clear().
    map.setWindow(0, 3, 0, 2);
    s.setHeightMap(map);
    s.cache()[1] = 2.0;
    const auto transform = s.transform();

    // From here on, counts records each signal emitted by s; surface-change emissions go in
    // counts.surface and all of them in total().
    SignalCounts counts(s);
    // Clear drops triangles, vertices, metadata and cache, and emits a single surface-change
    // signal. Transform, name, path, texture type and height map stay as they were.
    s.clear();
    EXPECT_EQ(counts.surface, 1);
    EXPECT_EQ(counts.total(), 1);
    EXPECT_EQ(s.numTriangles(), 0u);
    EXPECT_EQ(s.numVertices(), 0u);
    EXPECT_TRUE(s.metadata.empty());
    EXPECT_TRUE(s.cache().empty());
    EXPECT_EQ(s.transform(), transform);
    EXPECT_EQ(s.name(), "n");
    EXPECT_EQ(s.path(), "p/q.tom");
    EXPECT_EQ(s.textureType(), 2);
    EXPECT_TRUE(s.hasHeightMap());
}

TYPED_TEST(AppSurfaceTest, CopyHasNoSlotsKeepsNameAndLocatesOnItsOwnSurface)
{
    Vorn::AppSurface<TypeParam> s;
    addGrid<TypeParam>(s, 3);
    s.setName("source");
    s.setPath("a/b.tom");
    s.setTextureType(3);
    // The slot belongs to the source only. A copy that carried it would raise calls on
    // c.surfaceModified(), and the check after that would fail.
    int calls = 0;
    s.connectSurfaceChanged([&calls] { ++calls; });
    // The source index is built before copying, so the copy must not reuse a locator that points
    // into s.
    ASSERT_TRUE(s.pointLocator().findClosest({TypeParam(1.2), TypeParam(1.3), TypeParam(1)}));

    Vorn::AppSurface<TypeParam> c(s);
    EXPECT_EQ(c.name(), "source");
    EXPECT_EQ(c.path(), "a/b.tom");
    EXPECT_EQ(c.textureType(), 3);
    EXPECT_EQ(c.numTriangles(), s.numTriangles());
    c.surfaceModified();
    EXPECT_EQ(calls, 0);
    s.surfaceModified();
    EXPECT_EQ(calls, 1);

    EXPECT_EQ(c.pointLocator().surface(), &c);
    ASSERT_TRUE(c.pointLocator().findClosest({TypeParam(1.2), TypeParam(1.3), TypeParam(1)}));
    // closestTriangle() is compared only when featureKind() is 2, so the test stops here
    // otherwise.
    ASSERT_EQ(c.pointLocator().featureKind(), 2);
    const auto t = c.pointLocator().closestTriangle();
    // Looking the id up in c returns the same iterator the locator gave, which proves the locator
    // searched c's triangles and not those of s.
    EXPECT_EQ(c.findTriangle(t->first), t);
}

TYPED_TEST(AppSurfaceTest, AssignTakesPathKeepsNameAndOnItselfDoesNothing)
{
    Vorn::AppSurface<TypeParam> a;
    addGrid<TypeParam>(a, 2);
    a.setName("a");
    a.setPath("x/a.tom");
    a.setTextureType(0);
    a.setTransform({0, 1, 0, -1, 0, 0, 0, 0, 1, 1, 2, 3});
    Vorn::AppSurface<TypeParam> b;
    addGrid<TypeParam>(b, 1);
    b.setName("b");
    // A cache entry and a built index on b give assign() something to discard.
    b.cache()[3] = 4.0;
    ASSERT_TRUE(b.pointLocator().findClosest({0, 0, 1}));

    SignalCounts counts(b);
    // Assign emits nothing and keeps b's own name. It takes a's path, texture type, transform and
    // geometry, and empties the cache and the index root.
    b.assign(a);
    EXPECT_EQ(counts.total(), 0);
    EXPECT_EQ(b.name(), "b");
    EXPECT_EQ(b.path(), "x/a.tom");
    EXPECT_EQ(b.textureType(), 0);
    EXPECT_EQ(b.transform(), a.transform());
    EXPECT_EQ(b.numTriangles(), a.numTriangles());
    EXPECT_TRUE(b.cache().empty());
    EXPECT_EQ(b.pointLocator().root(), nullptr);
    // The point lies on a's 2-cell grid, and the first search after assign builds a new index over
    // that geometry.
    ASSERT_TRUE(b.pointLocator().findClosest({TypeParam(1.2), TypeParam(1.7), 1}));
    ASSERT_EQ(b.pointLocator().featureKind(), 2);
    EXPECT_EQ(b.findTriangle(b.pointLocator().closestTriangle()->first),
              b.pointLocator().closestTriangle());

    const auto before = b.transform();
    b.cache()[5] = 6.0;
    auto& self = b;  // through a reference: a self-assignment on purpose
    // Self-assignment through operator= must change nothing. Cache key 5 stays, the transform
    // stays and the index built above keeps its root.
    b = self;
    EXPECT_EQ(counts.total(), 0);
    // Size 1, because assign() already cleared key 3 and only key 5 was added afterwards.
    EXPECT_EQ(b.cache().size(), 1u);
    EXPECT_EQ(b.transform(), before);
    EXPECT_NE(b.pointLocator().root(), nullptr);
}

TYPED_TEST(AppSurfaceTest, NotificationsDiscardDerivedData)
{
    Vorn::AppSurface<TypeParam> s;
    addGrid<TypeParam>(s, 2);
    SignalCounts counts(s);
    // The three calls are applied in turn to the same surface, and each one must discard the
    // cached strips.
    const std::vector<std::function<void()>> notifications = {
        [&s] { s.surfaceModified(); },
        [&s] { s.geometryUpdated(nullptr); },
        [&s] { s.texturesModified(); },
    };
    testing::internal::CaptureStderr();
    ASSERT_FALSE(s.strips().empty());
    const std::string log = testing::internal::GetCapturedStderr();
    // rfind with position 0 checks for a prefix, so the header must open the log and the three
    // statistics lines follow it.
    EXPECT_EQ(log.rfind("AppSurface<T>::buildStripsInternal() ...\n", 0), 0u) << log;
    EXPECT_NE(log.find("\nnumber of strips : "), std::string::npos) << log;
    EXPECT_NE(log.find("\ntriangles/strips : "), std::string::npos) << log;
    EXPECT_NE(log.find("\nvertex ratio : "), std::string::npos) << log;
    for (std::size_t k = 0; k < notifications.size(); ++k) {
        SCOPED_TRACE(k);
        testing::internal::CaptureStderr();
        // A second request builds nothing and so logs nothing.
        s.strips();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // kept until the next change
        // A built index and a cache entry before each notification give it derived data to drop.
        ASSERT_TRUE(s.pointLocator().findClosest({0, 0, 1}));
        s.cache()[1] = 1.0;
        const int before = counts.surface;
        notifications[k]();
        EXPECT_EQ(counts.surface, before + 1);
        // Each notification adds exactly one surface-change emission and no signal of any other
        // kind.
        EXPECT_EQ(counts.total(), counts.surface);
        testing::internal::CaptureStderr();
        s.strips();
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");  // rebuilt
        // Only k 0 and 1, that is surfaceModified() and geometryUpdated(nullptr), are checked for
        // clearing the cache and index; texturesModified() is held only to the strip rebuild.
        if (k < 2) {
            EXPECT_TRUE(s.cache().empty());
            EXPECT_EQ(s.pointLocator().root(), nullptr);
        }
    }
}

// Appended triangles extend a built index; searches then agree with a fresh build. Triangle ids
// the surface lacks are skipped.
TYPED_TEST(AppSurfaceTest, GeometryUpdatedExtendsABuiltIndex)
{
    using T = TypeParam;
    // The loop runs twice, once with the index never built and once with it built before the
    // update.
    for (bool queried : {false, true}) {
        SCOPED_TRACE(queried ? "index built" : "index not built");
        Vorn::AppSurface<T> s;
        addGrid<T>(s, 4);
        if (queried) {
            ASSERT_TRUE(s.pointLocator().findClosest({1, 1, 1}));
        }

        // One triangle appended away from the grid; `added` names it by id, and one id more
        // that this surface does not have.
        std::vector<typename Vorn::Surface<T>::VertexIter> v;
        for (unsigned i = 0; i < 3; ++i)
            v.push_back(s.addVertex(Vorn::Vertex<T>(T(10 + i), T(i % 2), T(2))));
        const auto t = s.addTriangle(v[0], v[1], v[2]);
        ASSERT_NE(t, s.trisEnd());
        Vorn::Surface<T> added;
        std::vector<typename Vorn::Surface<T>::VertexIter> w;
        for (unsigned i = 0; i < 6; ++i)
            w.push_back(added.addVertex(Vorn::Vertex<T>(T(i), T(i % 2), T(i / 3))));
        ASSERT_NE(added.addTriangle(w[0], w[1], w[2], t->first), added.trisEnd());
        ASSERT_NE(added.addTriangle(w[3], w[4], w[5], t->first + 100), added.trisEnd());

        s.geometryUpdated(&added);
        // Without a prior search, geometryUpdated() does not build an index.
        if (!queried) {
            EXPECT_EQ(s.pointLocator().root(), nullptr);
            continue;
        }
        ASSERT_NE(s.pointLocator().root(), nullptr);
        // A locator built from scratch over the same surface serves as the reference.
        Vorn::ClosestSurfacePoint<T> fresh(&s);
        // Seed 5 makes the 200 points repeatable. x spans [-2, 14), which covers the grid and the
        // triangle at x 10 to 12; y and z span [-0.5, 3.5).
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(-2, 14);
        for (int k = 0; k < 200; ++k) {
            const typename Vorn::ClosestSurfacePoint<T>::Vec3 p(T(u(rng)), T(u(rng) / 4),
                                                                T(u(rng) / 4));
            ASSERT_TRUE(s.pointLocator().findClosest(p));
            ASSERT_TRUE(fresh.findClosest(p));
            // Distances must match exactly, not within a tolerance, so the extended index has to
            // find the same closest feature as a full build.
            EXPECT_EQ(s.pointLocator().distance(), fresh.distance());
        }
    }
}

TYPED_TEST(AppSurfaceTest, SetTransform)
{
    using T = TypeParam;
    Vorn::AppSurface<T> s;
    std::vector<typename Vorn::AppSurface<T>::Transform> seen;
    // One slot records the stored transform at emission time; the other records the cache size
    // then.
    s.connectTransformChanged([&] { seen.push_back(s.transform()); });
    std::vector<std::size_t> cacheSizes;
    s.connectTransformChanged([&] { cacheSizes.push_back(s.cache().size()); });

    // Equal values: nothing.
    s.cache()[1] = 1.0;
    // The identity is already stored, so this call emits nothing and leaves the cache entry in
    // place.
    s.setTransform(identity<T>());
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(s.cache().size(), 1u);

    // Twice the identity: stored as the identity, emitted each time; slots see the old cache.
    typename Vorn::AppSurface<T>::Transform twice = identity<T>();
    // The diagonal is scaled by 2 and entry 9 is set to 7.
    twice[0] = twice[4] = twice[8] = 2;
    twice[9] = 7;
    for (int round = 1; round <= 2; ++round) {
        s.setTransform(twice);
        ASSERT_EQ(seen.size(), std::size_t(round));
        auto expected = identity<T>();
        expected[9] = 7;
        // The unit diagonal is restored and entry 9 keeps its 7.
        EXPECT_EQ(s.transform(), expected);
        EXPECT_EQ(seen.back(), expected);
        EXPECT_EQ(cacheSizes.back(), round == 1 ? 1u : 0u);
        EXPECT_TRUE(s.cache().empty());
    }

    // A NaN never equals the stored value.
    auto withNan = s.transform();
    withNan[10] = std::numeric_limits<T>::quiet_NaN();
    s.setTransform(withNan);
    s.setTransform(withNan);
    // Both NaN calls emit, so seen grows from 2 to 4.
    EXPECT_EQ(seen.size(), 4u);

    // A rotation about z stays itself.
    const T c = T(0.6), d = T(0.8);
    // 0.6 and 0.8 make an orthonormal rotation, so storing it may change it only by rounding,
    // within 8 epsilons.
    s.setTransform({c, -d, 0, d, c, 0, 0, 0, 1, 0, 0, 0});
    const auto& r = s.transform();
    const T tol = std::numeric_limits<T>::epsilon() * 8;
    EXPECT_NEAR(r[0], c, tol);
    EXPECT_NEAR(r[1], -d, tol);
    EXPECT_NEAR(r[3], d, tol);
    EXPECT_NEAR(r[8], 1, tol);
}

TEST(AppSurfaceHeightMap, WindowAreaIsFormedIn64Bits)
{
    using S = Vorn::AppSurface<double>;
    struct Case {
        int x0, x1, y0, y1;
        bool area;
    };
    // The first three cases have zero width, zero height or a reversed x range. The last three
    // each have an area that is a multiple of 2^32: 65536 by 65536, 131072 by 32768, and 131072 by
    // 65536 (2^33), all of which wrap to zero in 32 bits.
    const Case cases[] = {
        {0, 0, 0, 5, false},
        {0, 5, 3, 3, false},
        {5, 0, 0, 5, false},
        {0, 1, 0, 1, true},
        {0, 65536, 0, 65536, true},  // 2^32: zero in 32 bits
        {-65536, 65536, 0, 32768, true},
        {0, 131072, 0, 65536, true},
    };
    for (const Case& c : cases) {
        Vorn::IntRect w{{c.x0, c.x1}, {c.y0, c.y1}};
        EXPECT_EQ(S::windowHasArea(w), c.area) << c.x0 << " " << c.x1 << " " << c.y0 << " " << c.y1;
    }
}

TEST(AppSurfaceHomeFolder, CaptureFolderCases)
{
    vmtest::ScratchDir dir;
    const std::string caps = dir.file("caps");
    std::filesystem::create_directories(caps + "/s7");
    Vorn::AppSurface<double> s;

    // Without a capture file, the home folder is the folder that holds the .tom file.
    s.setPath(caps + "/s7/s7.tom");
    EXPECT_EQ(s.homeFolder(), caps + "/s7");
    // Once capture.cptr exists in s7, the home folder moves up to caps.
    std::ofstream(caps + "/s7/capture.cptr") << "Taken 2020-01-01T00:00:00Z\n";
    EXPECT_EQ(s.homeFolder(), caps);

    // model.tom does not share its folder's name, so even with capture.cptr present the home
    // folder stays s7.
    s.setPath(caps + "/s7/model.tom");
    EXPECT_EQ(s.homeFolder(), caps + "/s7");

    // A bare file name with no folder gives ".".
    s.setPath("s7.tom");
    EXPECT_EQ(s.homeFolder(), ".");
}

}  // namespace
