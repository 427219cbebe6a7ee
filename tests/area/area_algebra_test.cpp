// The algebra of areas. On a planar grid, areas drawn from random simple polygons are united,
// subtracted, intersected and complemented, and each result is measured and classified against
// CGAL's exact Boolean set operations (a test-only oracle). On a closed mesh of two components,
// areas of whole triangles combine exactly as their triangle sets do.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ExactPolygons.h"
#include "GridBorder.h"
#include "GridLoops.h"
#include "area/AreaAlgebra.h"
#include "loops/LoopCleanup.h"

namespace {

using vmtools::GridPoint;
using Vorn::AreaOnSurface;
using Vorn::Surface;
using Polygon = std::vector<GridPoint>;

// The exact regions the results are held to (tests/support/ExactPolygons.h).
using ExactSet = vmtest::ExactPolygonSet;

template <class T>
constexpr bool kFloat = std::is_same_v<T, float>;

// Relative agreement of measured areas with the exact ones.
template <class T>
constexpr double kRelative = kFloat<T> ? 1e-4 : 1e-9;

// Points closer than this to a polygon side are not classified: float crossing points lie about
// 1e-6 off their exact place.
template <class T>
constexpr double kBorderGap = kFloat<T> ? 1e-4 : 1e-6;

struct Segment {
    GridPoint p, q;
};

double distance(const GridPoint& a, const GridPoint& b)
{
    return std::hypot(a[0] - b[0], a[1] - b[1]);
}

double distance(const GridPoint& p, const Segment& s)
{
    const double dx = s.q[0] - s.p[0];
    const double dy = s.q[1] - s.p[1];
    const double len2 = dx * dx + dy * dy;
    double u = len2 == 0 ? 0 : ((p[0] - s.p[0]) * dx + (p[1] - s.p[1]) * dy) / len2;
    u = std::clamp(u, 0.0, 1.0);
    return distance(p, GridPoint{s.p[0] + u * dx, s.p[1] + u * dy});
}

void addSides(const Polygon& poly, std::vector<Segment>& out)
{
    for (std::size_t k = 0; k < poly.size(); ++k)
        out.push_back({poly[k], poly[(k + 1) % poly.size()]});
}

// Random simple counter-clockwise polygons on the N x N grid, convex or star-shaped, some
// corners moved onto grid vertices, grid lines or diagonals, coordinates multiples of 1/64 (exact
// in float). Pairs are kept only in general position: every two distinct loop vertices (corners,
// side crossings with grid lines and with each other), and every such vertex and a grid line or
// side it is not on, lie farther apart than margin, so that no clean-up tolerance moves them.
class PolygonSource {
public:
    PolygonSource(unsigned n, double margin, unsigned seed) : n_(n), margin_(margin), rng_(seed) {}

    std::pair<Polygon, Polygon> pair()
    {
        for (int attempt = 0; attempt < 20000; ++attempt) {
            const Polygon a = polygon(nullptr);
            const Polygon b = polygon(rng_() % 2 == 0 ? &a : nullptr);
            if (generalPosition(a, b))
                return {a, b};
        }
        ADD_FAILURE() << "no polygon pair in general position";
        return {};
    }

    double uniform(double lo, double hi)
    {
        return std::uniform_real_distribution<double>(lo, hi)(rng_);
    }
    unsigned pick(unsigned count) { return unsigned(rng_() % count); }

private:
    static double quantize(double v) { return std::round(v * 64) / 64; }

    // Near is a polygon to overlap: the new one's centre lies near its first corner.
    Polygon polygon(const Polygon* near)
    {
        while (true) {
            const bool convex = pick(2) == 0;
            const unsigned corners = 3 + pick(5);
            const double r = uniform(0.4, std::min(2.2, n_ / 3.0));
            double cx = uniform(r, n_ - r);
            double cy = uniform(r, n_ - r);
            if (near != nullptr) {
                cx = std::clamp((*near)[0][0] + uniform(-1, 1), r, n_ - r);
                cy = std::clamp((*near)[0][1] + uniform(-1, 1), r, n_ - r);
            }
            std::vector<double> angles;
            for (unsigned k = 0; k < corners; ++k)
                angles.push_back(uniform(0, 2 * std::numbers::pi));
            std::sort(angles.begin(), angles.end());
            Polygon p;
            for (double a : angles) {
                const double radius = convex ? r : uniform(0.35 * r, r);
                double x = quantize(cx + radius * std::cos(a));
                double y = quantize(cy + radius * std::sin(a));
                switch (pick(8)) {
                    case 0:
                        x = std::round(x);
                        y = std::round(y);
                        break;
                    case 1:
                        x = std::round(x);
                        break;
                    case 2:
                        y = std::round(y);
                        break;
                    case 3:
                        y = x - std::round(x - y);
                        break;
                    default:
                        break;
                }
                p.push_back({std::clamp(x, 0.0, double(n_)), std::clamp(y, 0.0, double(n_))});
            }
            if (vmtest::simpleCounterClockwise(p, 0.2))
                return p;
        }
    }

    // Crossings of side s with the grid lines x = k, y = k and x - y = k.
    void gridCrossings(const Segment& s, std::vector<GridPoint>& out) const
    {
        auto family = [&](double from, double to, auto at) {
            const double lo = std::min(from, to);
            const double hi = std::max(from, to);
            for (double k = std::ceil(lo); k <= hi; ++k) {
                const double u = (k - from) / (to - from);
                if (u > 0 && u < 1)
                    out.push_back(at(u));
            }
        };
        auto along = [&s](double u) {
            return GridPoint{s.p[0] + u * (s.q[0] - s.p[0]), s.p[1] + u * (s.q[1] - s.p[1])};
        };
        if (s.p[0] != s.q[0])
            family(s.p[0], s.q[0], along);
        if (s.p[1] != s.q[1])
            family(s.p[1], s.q[1], along);
        if (s.p[0] - s.p[1] != s.q[0] - s.q[1])
            family(s.p[0] - s.p[1], s.q[0] - s.q[1], along);
    }

    bool generalPosition(const Polygon& a, const Polygon& b) const
    {
        std::vector<Segment> sa;
        std::vector<Segment> sb;
        addSides(a, sa);
        addSides(b, sb);
        std::vector<Segment> sides = sa;
        sides.insert(sides.end(), sb.begin(), sb.end());
        std::vector<GridPoint> pts(a.begin(), a.end());
        pts.insert(pts.end(), b.begin(), b.end());
        for (const Segment& s : sides)
            gridCrossings(s, pts);
        for (const Segment& s : sa)
            for (const Segment& t : sb) {
                const double dx = s.q[0] - s.p[0];
                const double dy = s.q[1] - s.p[1];
                const double ex = t.q[0] - t.p[0];
                const double ey = t.q[1] - t.p[1];
                const double den = dx * ey - dy * ex;
                if (den == 0)
                    continue;
                const double u = ((t.p[0] - s.p[0]) * ey - (t.p[1] - s.p[1]) * ex) / den;
                const double v = ((t.p[0] - s.p[0]) * dy - (t.p[1] - s.p[1]) * dx) / den;
                if (u >= 0 && u <= 1 && v >= 0 && v <= 1)
                    pts.push_back({s.p[0] + u * dx, s.p[1] + u * dy});
            }
        const std::size_t loopPoints = pts.size();
        for (unsigned j = 0; j <= n_; ++j)
            for (unsigned i = 0; i <= n_; ++i)
                pts.push_back({double(i), double(j)});
        auto clash = [this](double d) { return d > 1e-12 && d <= margin_; };
        for (std::size_t i = 0; i < loopPoints; ++i) {
            const GridPoint& p = pts[i];
            for (std::size_t j = i + 1; j < pts.size(); ++j)
                if (clash(distance(p, pts[j])))
                    return false;
            const double d = p[0] - p[1];
            if (clash(std::abs(p[0] - std::round(p[0]))) ||
                clash(std::abs(p[1] - std::round(p[1]))) ||
                clash(std::abs(d - std::round(d)) / std::numbers::sqrt2))
                return false;
            for (const Segment& s : sides)
                if (clash(distance(p, s)))
                    return false;
        }
        return true;
    }

    unsigned n_;
    double margin_;
    std::mt19937 rng_;
};

template <class T>
struct PlanarGrid {
    unsigned n;
    Surface<T> base;

    explicit PlanarGrid(unsigned size) : n(size)
    {
        vmtools::buildUnitGrid(base, n);
        base.buildBoundaries();
    }
    Vorn::PointOnSurface<T> at(const GridPoint& p) const
    {
        return vmtools::GridDrawer<T>(base, n).locate(p);
    }
    AreaOnSurface<T> area(const Polygon& poly) const
    {
        return AreaOnSurface<T>(base, vmtools::GridDrawer<T>(base, n).outline(poly));
    }
};

// Random points of the grid away from every side, some on grid vertices or grid lines, are
// classified as the exact set says; the result's loop vertices are on its border.
template <class T>
void checkClassify(const PlanarGrid<T>& g, const AreaOnSurface<T>& r, const ExactSet& exact,
                   const std::vector<Segment>& sides, PolygonSource& rng)
{
    const double n = g.n;
    for (int k = 0; k < 24; ++k) {
        GridPoint p{std::round(rng.uniform(0, n) * 1024) / 1024,
                    std::round(rng.uniform(0, n) * 1024) / 1024};
        const unsigned kind = rng.pick(6);
        if (kind == 0 || kind == 1)
            p[0] = std::round(p[0]);
        if (kind == 0 || kind == 2)
            p[1] = std::round(p[1]);
        bool clear = std::min({p[0], p[1], n - p[0], n - p[1]}) > kBorderGap<T>;
        for (const Segment& s : sides)
            clear = clear && distance(p, s) > kBorderGap<T>;
        if (!clear)
            continue;
        const int expected = exact.holdsInside(p) ? 0 : 2;
        EXPECT_EQ(r.classify(g.at(p)), expected) << "at (" << p[0] << ", " << p[1] << ")";
    }
    const auto& loops = r.loops();
    for (auto v = loops.verticesBegin(); v != loops.verticesEnd(); ++v)
        EXPECT_EQ(r.classify(v->second.point), 1) << "loop vertex " << v->first;
}

std::string describe(const Polygon& p)
{
    std::string s;
    for (const GridPoint& c : p)
        s += (s.empty() ? "" : ";") + std::to_string(c[0]) + "," + std::to_string(c[1]);
    return s;
}

template <class T>
void checkPair(const PlanarGrid<T>& g, const Polygon& pa, const Polygon& pb, PolygonSource& rng)
{
    SCOPED_TRACE("A " + describe(pa) + "  B " + describe(pb));
    const double total = double(g.n) * g.n;
    const ExactSet exactA(pa);
    const ExactSet exactB(pb);
    ExactSet exactUnion = exactA;
    exactUnion.join(exactB);
    ExactSet exactMeet = exactA;
    exactMeet.intersection(exactB);
    ExactSet exactDiff = exactA;
    exactDiff.difference(exactB);
    ExactSet exactRest({{0, 0}, {double(g.n), 0}, {double(g.n), double(g.n)}, {0, double(g.n)}});
    exactRest.difference(exactA);

    const AreaOnSurface<T> a = g.area(pa);
    const AreaOnSurface<T> b = g.area(pb);
    const double sizeA = exactA.measure();
    const double sizeB = exactB.measure();
    const double scale = sizeA + sizeB;
    EXPECT_NEAR(double(a.area()), sizeA, kRelative<T> * sizeA);
    EXPECT_NEAR(double(b.area()), sizeB, kRelative<T> * sizeB);

    std::vector<Segment> sides;
    addSides(pa, sides);
    addSides(pb, sides);
    struct Result {
        const char* name;
        AreaOnSurface<T> area;
        const ExactSet& exact;
        double scale;
    };
    const Result results[] = {
        {"union", Vorn::uniteAreas(a, b, false), exactUnion, scale},
        {"difference", Vorn::subtractArea(a, b), exactDiff, scale},
        {"intersection", Vorn::intersectAreas(a, b), exactMeet, scale},
        {"complement", Vorn::complementArea(a), exactRest, total},
    };
    for (const Result& r : results) {
        SCOPED_TRACE(r.name);
        EXPECT_NEAR(double(r.area.area()), r.exact.measure(), kRelative<T> * r.scale);
        EXPECT_TRUE(r.area.checkConsistency());
        checkClassify(g, r.area, r.exact, sides, rng);
        for (auto v = r.area.loops().verticesBegin(); v != r.area.loops().verticesEnd(); ++v)
            EXPECT_EQ(v->second.mode, 0);
    }
    // |A u B| + |A n B| = |A| + |B| and |not A| = total - |A|.
    EXPECT_NEAR(double(results[0].area.area()) + double(results[2].area.area()),
                double(a.area()) + double(b.area()), kRelative<T> * scale);
    EXPECT_NEAR(double(results[3].area.area()), total - double(a.area()), kRelative<T> * total);
    // A - A is empty; A - nothing is A.
    const AreaOnSurface<T> none = Vorn::subtractArea(a, a);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(double(none.area()), 0.0);
    const AreaOnSurface<T> same = Vorn::subtractArea(a, AreaOnSurface<T>(g.base));
    EXPECT_EQ(same.area(), a.area());
    EXPECT_EQ(same.interior(), a.interior());
}

// Float loop clean-up tolerances are coarse (10 x 4 x 2^-11.5 on a 4 x 4 grid), so float pairs
// keep a wider general-position margin than double pairs.
template <class T>
struct OracleSetup {
    static constexpr unsigned n = kFloat<T> ? 4 : 8;
    static double margin() { return 1.25 * 10 * n * double(Vorn::toleranceFactor<T>()); }
};

template <class T>
class AreaAlgebra : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(AreaAlgebra, Precisions);

TYPED_TEST(AreaAlgebra, RandomPolygonsAgainstExactBooleans)
{
    using T = TypeParam;
    const PlanarGrid<T> g(OracleSetup<T>::n);
    PolygonSource source(g.n, OracleSetup<T>::margin(), 20261213);
    for (int k = 0; k < 10; ++k) {
        const auto [pa, pb] = source.pair();
        if (pa.empty())
            return;
        checkPair(g, pa, pb, source);
    }
}

// Cases a random source meets rarely: one polygon inside the other (a hole), disjoint polygons,
// a shared grid vertex, polygons whose sides run along the same grid line.
TYPED_TEST(AreaAlgebra, NestedDisjointAndTouchingPolygons)
{
    using T = TypeParam;
    const PlanarGrid<T> g(OracleSetup<T>::n);
    PolygonSource rng(g.n, 0, 7);
    const Polygon outer = {{0.5, 0.5}, {3.5, 0.75}, {3.25, 3.5}, {0.75, 3.25}};
    const Polygon inner = {{1.25, 1.375}, {2.5, 1.5}, {1.75, 2.5}};
    const Polygon apart = {{3.5, 3.625}, {3.875, 3.75}, {3.625, 3.875}};
    const Polygon cornerA = {{0.25, 0.5}, {2, 2}, {0.5, 1.75}};
    const Polygon cornerB = {{2, 2}, {3.5, 2.25}, {3.25, 3.5}};
    const Polygon alongA = {{1, 0.5}, {1, 3.5}, {0.25, 2}};
    const Polygon alongB = {{1, 1}, {2.5, 2}, {1, 3}};
    checkPair(g, outer, inner, rng);
    checkPair(g, inner, outer, rng);
    checkPair(g, inner, apart, rng);
    checkPair(g, cornerA, cornerB, rng);
    checkPair(g, alongB, alongA, rng);
    // The difference of a polygon and one inside it has a hole: the inner polygon's border,
    // reversed, bounds it too.
    const AreaOnSurface<T> holed = Vorn::subtractArea(g.area(outer), g.area(inner));
    EXPECT_EQ(holed.boundingLoops().size(), 2u);
}

// Whole triangles on a closed surface of two components: the grid closed underneath by an apex,
// and a tetrahedron apart from it. Cell rectangles of the grid become areas of whole triangles.
template <class T>
struct ClosedMesh {
    static constexpr unsigned n = 6;
    Surface<T> base;
    std::vector<typename Surface<T>::TriangleIter> tetra;

    ClosedMesh()
    {
        const auto v = vmtools::buildUnitGrid(base, n);
        const auto apex = base.addVertex(Vorn::Vertex<T>(T(3), T(3), T(-3)));
        const std::vector<unsigned> ring = vmtools::gridBorderRing(n);
        for (std::size_t k = 0; k < ring.size(); ++k)
            base.addTriangle(v[ring[(k + 1) % ring.size()]], v[ring[k]], apex);
        typename Surface<T>::VertexIter t[4] = {base.addVertex(Vorn::Vertex<T>(T(10), T(0), T(0))),
                                                base.addVertex(Vorn::Vertex<T>(T(11), T(0), T(0))),
                                                base.addVertex(Vorn::Vertex<T>(T(10), T(1), T(0))),
                                                base.addVertex(Vorn::Vertex<T>(T(10), T(0), T(1)))};
        tetra.push_back(base.addTriangle(t[0], t[2], t[1]));
        tetra.push_back(base.addTriangle(t[0], t[1], t[3]));
        tetra.push_back(base.addTriangle(t[0], t[3], t[2]));
        tetra.push_back(base.addTriangle(t[1], t[2], t[3]));
        base.buildBoundaries();
    }

    // Both triangles of the cells [i0, i1) x [j0, j1).
    Vorn::TriangleSet<T> cells(unsigned i0, unsigned j0, unsigned i1, unsigned j1) const
    {
        Vorn::TriangleSet<T> out;
        for (auto t = base.trisBegin(); t != base.trisEnd(); ++t) {
            T cx = 0;
            T cy = 0;
            T cz = 0;
            for (unsigned c = 0; c < 3; ++c) {
                cx += t->second.vertex(c)->second.x / 3;
                cy += t->second.vertex(c)->second.y / 3;
                cz += t->second.vertex(c)->second.z;
            }
            if (cz == 0 && cx > T(i0) && cx < T(i1) && cy > T(j0) && cy < T(j1))
                out.insert(t);
        }
        return out;
    }
};

struct CellRect {
    unsigned i0, j0, i1, j1;
};

struct WholeCase {
    const char* name;
    CellRect a, b;
};

const WholeCase kWholeCases[] = {
    {"Overlapping", {0, 0, 3, 3}, {2, 1, 5, 4}}, {"Nested", {1, 1, 5, 5}, {2, 2, 3, 4}},
    {"Disjoint", {0, 0, 2, 2}, {3, 3, 6, 5}},    {"SharedSide", {0, 0, 3, 2}, {3, 0, 5, 2}},
    {"Equal", {1, 2, 4, 5}, {1, 2, 4, 5}},       {"WholeTop", {0, 0, 6, 6}, {2, 2, 4, 4}},
};

template <class T>
void checkWhole(const AreaOnSurface<T>& r, const Vorn::TriangleSet<T>& expected)
{
    EXPECT_FALSE(r.hasCutTriangles());
    EXPECT_TRUE(r.cutTriangles().empty());
    EXPECT_TRUE(r.interior() == expected) << r.interior().size() << " vs " << expected.size();
    EXPECT_TRUE(r.checkConsistency());
}

TYPED_TEST(AreaAlgebra, WholeTrianglesFollowTheSetAlgebra)
{
    using T = TypeParam;
    const ClosedMesh<T> m;
    Vorn::TriangleSet<T> all;
    for (auto t = m.base.trisBegin(); t != m.base.trisEnd(); ++t)
        all.insert(t);
    for (const WholeCase& c : kWholeCases) {
        SCOPED_TRACE(c.name);
        const auto sa = m.cells(c.a.i0, c.a.j0, c.a.i1, c.a.j1);
        const auto sb = m.cells(c.b.i0, c.b.j0, c.b.i1, c.b.j1);
        const AreaOnSurface<T> a(m.base, sa);
        const AreaOnSurface<T> b(m.base, sb);
        checkWhole(Vorn::uniteAreas(a, b, true), Vorn::setUnion(sa, sb));
        checkWhole(Vorn::subtractArea(a, b), Vorn::setDifference(sa, sb));
        checkWhole(Vorn::intersectAreas(a, b), Vorn::setIntersection(sa, sb));
        // The complement holds the tetrahedron, which no loop of A touches.
        const AreaOnSurface<T> rest = Vorn::complementArea(a);
        checkWhole(rest, Vorn::setDifference(all, sa));
        for (const auto& t : m.tetra)
            EXPECT_EQ(rest.interior().count(t), 1u);
    }
}

TYPED_TEST(AreaAlgebra, EmptyOperands)
{
    using T = TypeParam;
    const PlanarGrid<T> g(4);
    const AreaOnSurface<T> a = g.area({{0.5, 0.5}, {3.25, 1}, {1.5, 3.5}});
    const AreaOnSurface<T> none(g.base);
    EXPECT_EQ(Vorn::uniteAreas(none, a, false).area(), a.area());
    EXPECT_EQ(Vorn::uniteAreas(a, none, false).area(), a.area());
    EXPECT_TRUE(Vorn::uniteAreas(none, none, false).isEmpty());
    EXPECT_TRUE(Vorn::subtractArea(none, a).isEmpty());
    EXPECT_TRUE(Vorn::intersectAreas(none, a).isEmpty());
    EXPECT_TRUE(Vorn::intersectAreas(a, none).isEmpty());
    // The complement of nothing is every triangle, without loops.
    const AreaOnSurface<T> all = Vorn::complementArea(none);
    EXPECT_EQ(all.interior().size(), g.base.numTriangles());
    EXPECT_TRUE(all.boundingLoops().empty());
    EXPECT_NEAR(double(all.area()), 16.0, 1e-12);
}

// The union of the whole grid and a polygon inside it takes the loop path; only the loop along
// the grid's own border bounds it, and removeBorder drops that loop.
TYPED_TEST(AreaAlgebra, UnionDropsBorderLoopsOnRequest)
{
    using T = TypeParam;
    const PlanarGrid<T> g(4);
    const AreaOnSurface<T> all = g.area({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
    const AreaOnSurface<T> b = g.area({{0.5, 0.5}, {3.25, 1}, {1.5, 3.5}});
    ASSERT_TRUE(b.hasCutTriangles());
    const AreaOnSurface<T> kept = Vorn::uniteAreas(all, b, false);
    const AreaOnSurface<T> dropped = Vorn::uniteAreas(all, b, true);
    EXPECT_EQ(kept.boundingLoops().size(), 1u);
    EXPECT_TRUE(dropped.boundingLoops().empty());
    for (const AreaOnSurface<T>* r : {&kept, &dropped}) {
        EXPECT_EQ(r->interior().size(), g.base.numTriangles());
        EXPECT_FALSE(r->hasCutTriangles());
        EXPECT_NEAR(double(r->area()), 16.0, kRelative<T> * 16);
    }
}

// Operands on two different base surfaces give the empty area on the first one's base and one
// line, whichever operation it is.
TYPED_TEST(AreaAlgebra, DifferentBasesAreRefused)
{
    using T = TypeParam;
    const PlanarGrid<T> g(4);
    const PlanarGrid<T> h(4);
    const AreaOnSurface<T> a = g.area({{0.5, 0.5}, {3.25, 1}, {1.5, 3.5}});
    const AreaOnSurface<T> b = h.area({{1.5, 0.5}, {3.5, 2}, {1.5, 3.5}});
    const AreaOnSurface<T> none(h.base);
    using Op = AreaOnSurface<T> (*)(const AreaOnSurface<T>&, const AreaOnSurface<T>&);
    const Op ops[] = {
        [](const AreaOnSurface<T>& x, const AreaOnSurface<T>& y) {
            return Vorn::uniteAreas(x, y, true);
        },
        &Vorn::subtractArea<T>,
        &Vorn::intersectAreas<T>,
    };
    for (const Op op : ops)
        for (const AreaOnSurface<T>* other : {&b, &none}) {
            testing::internal::CaptureStderr();
            const AreaOnSurface<T> r = op(a, *other);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "Warning : areas on two different base surfaces are not combined\n");
            EXPECT_TRUE(r.isEmpty());
            EXPECT_EQ(r.base(), &g.base);
        }
}

// A triangle inside a square: the triangle's inside lies in both areas, the ring between them in
// the square only, the outside in neither. A loop running only along the base's open border has
// no test point and goes into neither set.
TYPED_TEST(AreaAlgebra, ClassifyFragmentsSortsRegions)
{
    using T = TypeParam;
    using Loops = Vorn::LoopsOnSurface<T>;
    const PlanarGrid<T> g(4);
    const AreaOnSurface<T> a = g.area({{0.5, 0.5}, {3.25, 0.75}, {3.5, 3.25}, {0.75, 3.5}});
    const AreaOnSurface<T> b = g.area({{1.25, 1.375}, {2.5, 1.5}, {1.75, 2.5}});
    Loops bc(b.loops());
    Loops m = Vorn::mergeLoops(a.loops(), bc, T(0));
    Vorn::adoptBaseIds(m);
    Vorn::orientEdgesLikeBase(g.base, m);
    ASSERT_EQ(m.loopCount(), 4u);
    typename Loops::LoopSet inA;
    typename Loops::LoopSet inB;
    Vorn::classifyFragments(a, b, m, inA, inB);
    EXPECT_EQ(inA.size(), 3u);
    ASSERT_EQ(inB.size(), 1u);
    EXPECT_EQ(inA.count(*inB.begin()), 1u);

    const AreaOnSurface<T> whole = Vorn::complementArea(AreaOnSurface<T>(g.base));
    Loops border;
    border.setNextVertexId(g.base.getNextVertexId());
    border.setNextEdgeId(g.base.getNextEdgeId());
    ASSERT_TRUE(vmtools::GridDrawer<T>(g.base, g.n).draw(border, {{0, 0}, {4, 0}, {4, 4}, {0, 4}}));
    Vorn::renumberToBaseIds(border, g.base);
    Vorn::orientEdgesLikeBase(g.base, border);
    ASSERT_EQ(border.loopCount(), 2u);
    Vorn::classifyFragments(whole, whole, border, inA, inB);
    EXPECT_EQ(inA.size(), 1u);  // the inner side
    EXPECT_EQ(inA, inB);

    // A curve along grid lines whose vertices keep ids the base does not have finds no place in
    // the fragments: its loops have no fragment edge of their ids and go into neither set.
    Loops stray;
    stray.setNextVertexId(g.base.getNextVertexId());
    stray.setNextEdgeId(g.base.getNextEdgeId());
    ASSERT_TRUE(vmtools::GridDrawer<T>(g.base, g.n).draw(stray, {{1, 1}, {3, 1}, {3, 3}, {1, 3}}));
    ASSERT_EQ(stray.loopCount(), 2u);
    testing::internal::CaptureStderr();
    Vorn::classifyFragments(whole, whole, stray, inA, inB);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("not found in overlay"), std::string::npos) << err;
    EXPECT_TRUE(inA.empty());
    EXPECT_TRUE(inB.empty());
}

// Moving an area onto a copy of its base keeps its measure and its classification; interior
// triangles the new base lacks are dropped.
TYPED_TEST(AreaAlgebra, RebaseOntoACopy)
{
    using T = TypeParam;
    const PlanarGrid<T> g(4);
    const AreaOnSurface<T> a = g.area({{0.5, 0.5}, {3.25, 1}, {3.5, 3.25}, {1.5, 3.5}});
    const Surface<T> copy(g.base);
    const AreaOnSurface<T> moved = Vorn::rebaseArea(a, copy);
    EXPECT_EQ(moved.base(), &copy);
    EXPECT_NEAR(double(moved.area()), double(a.area()), kRelative<T> * 16);
    EXPECT_TRUE(moved.checkConsistency());
    EXPECT_EQ(moved.interior().size(), a.interior().size());
    const AreaOnSurface<T> same = Vorn::rebaseInterior(a, g.base);
    EXPECT_EQ(same.area(), a.area());

    Surface<T> smaller(g.base);
    const auto gone = *a.interior().begin();
    smaller.removeTriangle(smaller.findTriangle(gone->first));
    smaller.buildBoundaries();
    const AreaOnSurface<T> part = Vorn::rebaseInterior(a, smaller);
    EXPECT_EQ(part.interior().size(), a.interior().size() - 1);
    EXPECT_FALSE(part.hasCutTriangles());
}

}  // namespace
