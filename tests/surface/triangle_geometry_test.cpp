// Geometry of a triangle record: corners, normal, area, barycentric weights, prism and ray
// tests.

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "surface/Surface.h"

namespace {

// Three-component vector of the tested precision, used for corners, points, weights and
// directions.
template <class T>
using Vec3 = Vorn::SVector<3, T>;

// A surface holding the one triangle of three given corners.
template <class T>
struct OneTriangle {
    // Vertices are added in corner order, so they get ids 0, 1 and 2, which the corner checks rely
    // on.
    Vorn::Surface<T> s;
    typename Vorn::Surface<T>::TriangleIter t;

    OneTriangle(Vec3<T> a, Vec3<T> b, Vec3<T> c)
    {
        auto va = s.addVertex(Vorn::Vertex<T>(a[0], a[1], a[2]));
        auto vb = s.addVertex(Vorn::Vertex<T>(b[0], b[1], b[2]));
        auto vc = s.addVertex(Vorn::Vertex<T>(c[0], c[1], c[2]));
        t = s.addTriangle(va, vb, vc);
    }
    // Gives the triangle record itself, so tests write (*f).area() and so on.
    const Vorn::Triangle<T>& operator*() const { return t->second; }
};

template <class T>
class TriangleGeometry : public testing::Test {};
using Precisions = testing::Types<double, float>;
// Each typed test runs once for double and once for float.
TYPED_TEST_SUITE(TriangleGeometry, Precisions);

TYPED_TEST(TriangleGeometry, CornersNormalArea)
{
    using T = TypeParam;
    // The legs are 3 along x and 4 along y from (1, 1, 0). The cross product of (3, 0, 0) and (0,
    // 4, 0) is (0, 0, 12), and the area is half its length, 6.
    OneTriangle<T> f(Vec3<T>(1, 1, 0), Vec3<T>(4, 1, 0), Vec3<T>(1, 5, 0));
    const Vorn::Triangle<T>& t = *f;
    EXPECT_EQ(t.halfEdge(0), t.halfEdge);
    EXPECT_EQ(t.halfEdge(2)->next, t.halfEdge(0));
    // Corner indices past 2 give no half-edge, while vertex(3) wraps round to vertex 0.
    EXPECT_EQ(t.halfEdge(3), nullptr);
    EXPECT_EQ(t.vertex(1)->first, 1u);
    EXPECT_EQ(t.vertex(2)->first, 2u);
    EXPECT_EQ(t.vertex(3)->first, 0u);
    EXPECT_EQ(t.normal(), Vec3<T>(0, 0, 12));
    EXPECT_EQ(t.unitNormal(), Vec3<T>(0, 0, 1));
    EXPECT_EQ(t.area(), T(6));
    // Weights 0.5, 0.25, 0.25 give 0.5*(1,1) + 0.25*(4,1) + 0.25*(1,5) = (1.75, 2).
    EXPECT_EQ(t.pointAt(Vec3<T>(0.5, 0.25, 0.25)), Vec3<T>(1.75, 2, 0));

    OneTriangle<T> flat(Vec3<T>(0, 0, 0), Vec3<T>(1, 1, 1), Vec3<T>(2, 2, 2));
    EXPECT_EQ((*flat).area(), T(0));
    // With all three corners on one line, the normal has zero length, so the unit normal is not
    // finite.
    EXPECT_FALSE(std::isfinite((*flat).unitNormal()[0]));
}

struct BaryRow {
    const char* name;
    double c[3][3];
    double p[3];
    double expect[3];
};

TYPED_TEST(TriangleGeometry, BarycentricTable)
{
    using T = TypeParam;
    // Coordinates are chosen so every expected weight is exact in float as well. In "outside",
    // -1*(0,0) + 1*(4,0) + 1*(0,4) gives (4,4), and the weights still sum to 1. The degenerate
    // rows pin the fallbacks: with corners 1 and 2 both at (2,0), (0.5,1) maps to (0.5,0) with
    // corner 1's weight 0; with collinear corners, (3,5) maps to (3,0) over the outer corners,
    // 0.25*0 + 0.75*4.
    const BaryRow rows[] = {
        {"corner 0", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {0, 0, 0}, {1, 0, 0}},
        {"corner 2", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {0, 4, 0}, {0, 0, 1}},
        {"inside", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {1, 2, 0}, {0.25, 0.25, 0.5}},
        {"off the plane", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {1, 2, 7}, {0.25, 0.25, 0.5}},
        {"outside", {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {4, 4, 0}, {-1, 1, 1}},
        {"two corners coincide", {{0, 0, 0}, {2, 0, 0}, {2, 0, 0}}, {0.5, 1, 0}, {0.75, 0, 0.25}},
        {"collinear", {{0, 0, 0}, {1, 0, 0}, {4, 0, 0}}, {3, 5, 0}, {0.25, 0, 0.75}},
        {"all corners coincide",
         {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
         {0, 0, 0},
         {1. / 3, 1. / 3, 1. / 3}},
    };
    for (const BaryRow& row : rows) {
        // Names the failing row in the message, since every row shares one loop.
        SCOPED_TRACE(row.name);
        OneTriangle<T> f(Vec3<T>(row.c[0][0], row.c[0][1], row.c[0][2]),
                         Vec3<T>(row.c[1][0], row.c[1][1], row.c[1][2]),
                         Vec3<T>(row.c[2][0], row.c[2][1], row.c[2][2]));
        const Vec3<T> b = (*f).barycentric(Vec3<T>(row.p[0], row.p[1], row.p[2]));
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(b[k], T(row.expect[k])) << k;
    }
}

TYPED_TEST(TriangleGeometry, InsidePrism)
{
    using T = TypeParam;
    OneTriangle<T> f(Vec3<T>(0, 0, 0), Vec3<T>(4, 0, 0), Vec3<T>(0, 4, 0));
    const Vec3<T> up(0, 0, 1), down(0, 0, -1);
    // A point below the triangle also counts when the direction agrees with the normal (+z); the
    // direction is a line, not a ray.
    EXPECT_TRUE((*f).insidePrism(Vec3<T>(1, 1, 5), up));
    EXPECT_TRUE((*f).insidePrism(Vec3<T>(1, 1, -5), up));
    EXPECT_FALSE((*f).insidePrism(Vec3<T>(1, 1, 5), down));             // from the back
    EXPECT_FALSE((*f).insidePrism(Vec3<T>(2, 0, 5), up));               // on side 0
    EXPECT_FALSE((*f).insidePrism(Vec3<T>(0, 0, 5), up));               // on a corner
    EXPECT_FALSE((*f).insidePrism(Vec3<T>(3, 3, 5), up));               // outside
    // (6,6,5) minus 5*(1,1,1) is (1,1,0), inside the triangle.
    EXPECT_TRUE((*f).insidePrism(Vec3<T>(6, 6, 5), Vec3<T>(1, 1, 1)));  // meets (1, 1, 0)
    // Along (1,1,1) this point meets z = 0 at (-3,-4.5,0), outside.
    EXPECT_FALSE((*f).insidePrism(Vec3<T>(2, 0.5, 5), Vec3<T>(1, 1, 1)));
}

TYPED_TEST(TriangleGeometry, IntersectRayBoundaryCases)
{
    using T = TypeParam;
    OneTriangle<T> f(Vec3<T>(0, 0, 0), Vec3<T>(4, 0, 0), Vec3<T>(0, 4, 0));
    const Vorn::Triangle<T>& tri = *f;
    const Vec3<T> n = tri.unitNormal();
    const Vec3<T> down(0, 0, -1);
    // t is both the farthest accepted distance and, on a hit, where the hit distance is written.
    T t = 100;
    EXPECT_TRUE(tri.intersectRay(Vec3<T>(1, 1, 2), down, n, t));
    // Going straight down from z = 2, the plane is 2 away.
    EXPECT_EQ(t, T(2));
    t = 2;  // a hit exactly at t is taken
    EXPECT_TRUE(tri.intersectRay(Vec3<T>(1, 1, 2), down, n, t));
    t = T(1.5);  // farther than t: miss, t unchanged
    EXPECT_FALSE(tri.intersectRay(Vec3<T>(1, 1, 2), down, n, t));
    EXPECT_EQ(t, T(1.5));
    t = 100;  // nearer than 0.001: a ray leaving the surface does not hit it again
    EXPECT_FALSE(tri.intersectRay(Vec3<T>(1, 1, T(0.0005)), down, n, t));
    EXPECT_EQ(t, T(100));
    t = 100;  // behind the origin
    EXPECT_FALSE(tri.intersectRay(Vec3<T>(1, 1, -2), down, n, t));
    t = 100;  // parallel, off the plane
    EXPECT_FALSE(tri.intersectRay(Vec3<T>(1, 1, 2), Vec3<T>(1, 0, 0), n, t));
    EXPECT_EQ(t, T(100));
    t = 100;  // on side 0 and on side 2: hits
    EXPECT_TRUE(tri.intersectRay(Vec3<T>(2, 0, 2), down, n, t));
    t = 100;
    EXPECT_TRUE(tri.intersectRay(Vec3<T>(0, 3, 2), down, n, t));
    t = 100;  // just beyond side 1: a miss, but t already holds the plane distance
    EXPECT_FALSE(tri.intersectRay(Vec3<T>(2, T(2.01), 2), down, n, t));
    EXPECT_EQ(t, T(2));
}

// Moller-Trumbore in long double: hit flag, distance and the smallest barycentric margin.
struct Reference {
    bool hit = false;
    long double margin = 0;
};

// Long double reference for the same query. e1 and e2 are the sides from corner 0, and the
// barycentric u and v of corner 1 and 2 come from the standard determinant ratios.
Reference mollerTrumbore(const long double c[3][3], const long double o[3], const long double d[3],
                         long double tMax)
{
    long double e1[3], e2[3], s[3], pv[3], qv[3];
    for (int k = 0; k < 3; ++k) {
        e1[k] = c[1][k] - c[0][k];
        e2[k] = c[2][k] - c[0][k];
        s[k] = o[k] - c[0][k];
    }
    auto cross = [](const long double* a, const long double* b, long double* r) {
        r[0] = a[1] * b[2] - a[2] * b[1];
        r[1] = a[2] * b[0] - a[0] * b[2];
        r[2] = a[0] * b[1] - a[1] * b[0];
    };
    auto dot = [](const long double* a, const long double* b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    cross(d, e2, pv);
    const long double det = dot(e1, pv);
    Reference r;
    // A zero determinant means the ray is parallel to the plane: no hit, and margin 0, so the
    // comparison skips that round.
    if (det == 0)
        return r;
    const long double u = dot(s, pv) / det;
    cross(s, e1, qv);
    const long double v = dot(d, qv) / det;
    const long double t = dot(e2, qv) / det;
    // The smallest of the three weights; near 0 the hit point lies on a side, where rounding may
    // decide either way.
    r.margin = std::min({u, v, 1 - u - v});
    // Uses the same 0.001 near limit and inclusive far limit that the boundary-case test shows for
    // intersectRay.
    r.hit = t >= 0.001L && t <= tMax && u >= 0 && v >= 0 && u + v <= 1;
    return r;
}

TYPED_TEST(TriangleGeometry, IntersectRayAgreesWithMollerTrumbore)
{
    using T = TypeParam;
    // Rounds whose reference hit lies this close to a side are not compared; float needs a far
    // wider band than double.
    const long double sideMargin = std::is_same_v<T, double> ? 1e-9L : 1e-3L;
    // Fixed seed, so every run draws the same 10000 triangles and rays.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> coord(-10, 10);
    int hits = 0, compared = 0;
    for (int round = 0; round < 10000; ++round) {
        Vec3<T> c[3];
        long double cl[3][3];
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) {
                c[i][k] = T(coord(rng));
                // Coordinates are rounded to T first and then widened, so both computations see
                // the same corners.
                cl[i][k] = c[i][k];
            }
        Vec3<T> o, d;
        long double ol[3], dl[3];
        for (int k = 0; k < 3; ++k) {
            o[k] = T(coord(rng));
            d[k] = T(coord(rng));
            ol[k] = o[k];
            dl[k] = d[k];
        }
        OneTriangle<T> f(c[0], c[1], c[2]);
        const Vec3<T> n = (*f).unitNormal();
        T t = 1000;
        const bool got = (*f).intersectRay(o, d, n, t);
        const Reference ref = mollerTrumbore(cl, ol, dl, 1000);
        if (std::fabs(ref.margin) <= sideMargin)
            continue;
        ++compared;
        hits += ref.hit ? 1 : 0;
        ASSERT_EQ(got, ref.hit) << "round " << round;
    }
    // Guards against a draw that compares too few rounds, or that almost never hits.
    EXPECT_GT(hits, 300);
    EXPECT_GT(compared, 9500);
}

}  // namespace
