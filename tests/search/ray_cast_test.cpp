// Ray casting against a loop over every triangle, origins on dividing planes, slab-parallel
// directions and the distance bounds.

#include <random>

#include <gtest/gtest.h>

#include "SearchMeshes.h"
#include "SearchOracle.h"
#include "search/ClosestSurfacePoint.h"

namespace {

template <class T>
class RayCastTest : public testing::Test {};
TYPED_TEST_SUITE(RayCastTest, vmtest::Precisions);

using vmtest::Vec;

template <class T>
void expectMatchesBruteForce(Vorn::ClosestSurfacePoint<T>& cp, const Vorn::Surface<T>& s,
                             const Vec<T>& o, const Vec<T>& d, T maxDistance, T minDistance)
{
    const vmtest::BruteRay<T> brute(s, o, d, maxDistance, minDistance);
    const bool hit = cp.castRay(o, d, maxDistance, minDistance);
    SCOPED_TRACE(testing::Message() << "origin " << o[0] << " " << o[1] << " " << o[2] << " dir "
                                    << d[0] << " " << d[1] << " " << d[2]);
    ASSERT_EQ(hit, brute.found());
    if (!hit)
        return;
    EXPECT_EQ(cp.distance(), brute.best);
    if (brute.count == 1) {
        EXPECT_EQ(cp.closestTriangle(), brute.triangle);
    }
}

TYPED_TEST(RayCastTest, MatchesAllTrianglesOnSeededMeshes)
{
    using T = TypeParam;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        for (bool closed : {true, false}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << (closed ? " closed" : " open"));
            vmtest::BuiltSurface<T> b(vmtest::gridMesh(seed, closed, 24, 16));
            Vorn::ClosestSurfacePoint<T> cp(&b.s);
            cp.castRay(Vec<T>(0, 0, 0), Vec<T>(1, 0, 0), 1, 0);
            const auto box = cp.trie().box();
            std::vector<std::pair<unsigned, T>> planes;
            vmtest::splitPlanes<T>(cp.trie().root(), planes);
            std::mt19937 rng(seed);
            std::uniform_real_distribution<T> unit(T(-1), T(1));
            auto inBox = [&](unsigned a) {
                return std::uniform_real_distribution<T>(box.lo(a), box.hi(a))(rng);
            };
            for (int i = 0; i < 500; ++i) {
                Vec<T> o(inBox(0), inBox(1), inBox(2));
                Vec<T> d(unit(rng), unit(rng), unit(rng));
                if (i % 3 == 1) {
                    // On a dividing plane, leaving it to either side.
                    const auto& [axis, value] = planes[rng() % planes.size()];
                    o[axis] = value;
                    d[axis] = (i % 2 ? 1 : -1) * std::abs(d[axis]);
                }
                if (i % 5 == 2)
                    d[rng() % 3] = T(i % 2 ? 4e-7 : 0);
                const T minDistance = i % 7 == 3 ? T(0.5) : T(0);
                expectMatchesBruteForce(cp, b.s, o, d, T(1000), minDistance);
            }
        }
    }
}

// Two triangles: one at y 0..1 (only below the root plane) and one at y 3..4 (only above it).
template <class T>
struct TwoTriangles {
    vmtest::BuiltSurface<T> b;
    TwoTriangles()
    {
        vmtools::ObjMesh m;
        m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 3, 0}, {1, 3, 0}, {0, 4, 0}};
        m.triangles = {{0, 1, 2}, {3, 4, 5}};
        b.add(m, 0, 2);
    }
};

TYPED_TEST(RayCastTest, OriginOnTheDividingPlaneEntersTheSideItsDirectionPoints)
{
    using T = TypeParam;
    TwoTriangles<T> f;
    Vorn::ClosestSurfacePoint<T> cp(&f.b.s);
    ASSERT_FALSE(cp.castRay(Vec<T>(5, 5, 5), Vec<T>(1, 0, 0), 10, 0));
    const auto& root = static_cast<const typename Vorn::KDTrie<T>::Branch&>(*cp.trie().root());
    ASSERT_EQ(root.axis(), 1u);
    const T s = root.splitValue();
    ASSERT_TRUE(cp.castRay(Vec<T>(T(0.2), s, 1), Vec<T>(0, T(-1.5), -1), 10, 0));
    EXPECT_EQ(cp.closestTriangle(), f.b.t[0]);
    EXPECT_EQ(cp.distance(), T(1));
    ASSERT_TRUE(cp.castRay(Vec<T>(T(0.2), s, 1), Vec<T>(0, T(1.5), -1), 10, 0));
    EXPECT_EQ(cp.closestTriangle(), f.b.t[1]);
}

// A ray through a ring meets it four times. The cast does not descend the subtrees of the trie
// beyond its first meeting, so it descends the same subtrees and tests the same triangles as a
// cast whose distance bound ends just past that meeting, and fewer than one made to look past it.
TYPED_TEST(RayCastTest, AHitEndsTheDescentBeyondIt)
{
    using T = TypeParam;
    vmtest::BuiltSurface<T> b(vmtest::gridMesh(3, true, 60, 40));
    Vorn::ClosestSurfacePoint<T> cp(&b.s);
    const Vec<T> origin(-10, T(0.013), T(0.021));
    const Vec<T> along(1, 0, 0);
    struct Counts {
        T distance;
        std::int32_t entries, triangles;
    };
    auto cast = [&](T maxDistance, T minDistance) {
        cp.resetStatistics();
        EXPECT_TRUE(cp.castRay(origin, along, maxDistance, minDistance));
        return Counts{cp.distance(), cp.secondBranchesTaken(), cp.triangleChecks()};
    };
    cast(100, 0);  // builds the trie
    const Counts open = cast(100, 0);
    const Counts bounded = cast(open.distance + T(0.0011), 0);
    EXPECT_EQ(bounded.distance, open.distance);
    EXPECT_EQ(open.entries, bounded.entries);
    EXPECT_EQ(open.triangles, bounded.triangles);
    const Counts past = cast(100, open.distance + 1);
    EXPECT_GT(past.distance, open.distance + 1);
    EXPECT_LT(open.entries, past.entries);
}

TYPED_TEST(RayCastTest, DistanceBoundsAndResults)
{
    using T = TypeParam;
    TwoTriangles<T> f;
    Vorn::ClosestSurfacePoint<T> cp(&f.b.s);
    const Vec<T> down(0, 0, -1);
    struct Case {
        T height, maxDistance, minDistance;
        bool hit;
    };
    const Case cases[] = {
        {2, 10, 0, true},        {T(0.0005), 10, 0, false},  // below the least parameter 0.001
        {2, T(2.001), 0, false},                             // at maxDistance - 0.001
        {2, T(2.01), 0, true},   {2, 10, 2, false},          // at minDistance
        {2, 10, T(1.5), true},   {0, T(0.001), -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.height << " " << c.maxDistance << " " << c.minDistance);
        EXPECT_EQ(
            cp.castRay(Vec<T>(T(0.25), T(0.25), c.height), down, c.maxDistance, c.minDistance),
            c.hit);
        EXPECT_EQ(cp.found(), c.hit);
    }
    ASSERT_TRUE(cp.castRay(Vec<T>(T(0.25), T(0.25), 2), Vec<T>(0, 0, T(-0.5)), 10, 0));
    EXPECT_EQ(cp.distance(), T(4));
    EXPECT_EQ(cp.featureKind(), 2);
    EXPECT_EQ(cp.closestPoint(), Vec<T>(T(0.25), T(0.25), 0));
    EXPECT_EQ(cp.normalAt(), Vec<T>(0, 0, 1));
    EXPECT_FALSE(cp.isOnBoundary());

    // A direction component below 1e-6 is parallel to its slab: outside the slab, no hit.
    EXPECT_FALSE(cp.castRay(Vec<T>(T(0.25), T(-0.5), 2), Vec<T>(0, T(5e-7), -1), 10, 0));
    EXPECT_TRUE(cp.castRay(Vec<T>(T(0.25), T(0.5), 2), Vec<T>(0, T(5e-7), -1), 10, 0));
}

}  // namespace
