// Loop graphs carried onto another surface, the majority rule that relates new loops to old ones,
// and loop edges laid along shortest surface paths.

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "GeodesicMeshes.h"
#include "geodesic/GeodesicPath.h"
#include "geodesic/LoopGeodesics.h"
#include "loops/EdgeCrossing.h"
#include "loops/LoopCleanup.h"
#include "loops/LoopGeometry.h"
#include "loops/LoopsOnSurface.h"

namespace {

using vmtest::BuiltSurface;
using P3 = std::array<double, 3>;

// Empty fixture so that each typed test below runs once for every type in vmtest::Precisions.
template <class T>
class LoopProjectionTest : public ::testing::Test {};
TYPED_TEST_SUITE(LoopProjectionTest, vmtest::Precisions);

template <class T>
using Loops = Vorn::LoopsOnSurface<T>;

// Counts each edge once, through its first half-edge, so the result is the total over all loops
// and not per loop.
template <class T>
double loopLength(const Loops<T>& los)
{
    double sum = 0;
    for (auto e = los.edgesBegin(); e != los.edgesEnd(); ++e)
        sum += double(Vorn::loopEdgeLength<T>(&e->second.halfEdges[0]));
    return sum;
}

// Follows next pointers from the loop's first half-edge until it comes back round, so the order is
// the loop's own; a chain that never closes would not end.
template <class T>
std::vector<Vorn::LoopHalfEdgeRecord<T>*> cycleOf(typename Loops<T>::LoopIter L)
{
    std::vector<Vorn::LoopHalfEdgeRecord<T>*> out;
    auto* h = L->second.first;
    do {
        out.push_back(h);
        h = h->next;
    } while (h != L->second.first);
    return out;
}

// An open polyline of n edges across a flat grid: one loop of 2 n half-edges.
template <class T>
typename Loops<T>::LoopIter openPolyline(const BuiltSurface<T>& b, Loops<T>& los, int n)
{
    // Points at x = 0.3 + 0.5 i on the line y = 0.4; for n = 5 they run from x = 0.3 to 2.8,
    // inside the 6 by 2 grid of the test below.
    std::vector<Vorn::PointOnSurface<T>> pts;
    for (int i = 0; i <= n; ++i)
        pts.push_back(vmtest::pointAt(b, {0.3 + 0.5 * i, 0.4, 0}));
    los.addPolyline(pts);
    EXPECT_EQ(los.loopCount(), 1u);
    // The first loop is the only one, as checked just above.
    return los.loopsBegin();
}

TYPED_TEST(LoopProjectionTest, MajorityRule)
{
    using T = TypeParam;
    // Tags in runs along one cycle; the rest stay untagged but still count in the fraction, so 8
    // tagged of 10 gives 0.8. As the cases show, a fraction at the threshold or above gives the
    // tag, 0.5 gives its complement, 0.4 or none gives the next loop id.
    struct Case {
        const char* name;
        int edges;
        std::vector<std::pair<std::int32_t, int>> runs;  // tag, how many half-edges in a row
        double threshold;
        bool ownId;             // the outcome is the next loop id
        std::int32_t expected;  // otherwise
        double fraction;
    };
    // Ties go to the smaller tag compared as unsigned, so -1 loses to 7; 6 of 10 reaches a
    // threshold of 0.6 but not 0.8.
    const Case cases[] = {
        {"8 of 10", 5, {{3, 8}}, 0.8, false, 3, 0.8},
        {"6 of 10", 5, {{3, 6}}, 0.8, false, ~std::int32_t(3), 0.6},
        {"4 of 10", 5, {{3, 4}}, 0.8, true, 0, 0.4},
        {"tie, smaller wins", 4, {{9, 4}, {2, 4}}, 0.8, false, ~std::int32_t(2), 0.5},
        {"tie, compared unsigned", 4, {{-1, 4}, {7, 4}}, 0.8, false, ~std::int32_t(7), 0.5},
        {"no tags", 5, {}, 0.8, true, 0, 0.0},
        {"lower threshold", 5, {{3, 6}}, 0.6, false, 3, 0.6},
    };
    const BuiltSurface<T> b(vmtest::flatGrid(6, 2, 1, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loops<T> los;
        const auto L = openPolyline(b, los, c.edges);
        const auto cycle = cycleOf<T>(L);
        ASSERT_EQ(cycle.size(), std::size_t(2 * c.edges));
        // Runs are laid from cycle[0] onwards, and k never exceeds the cycle's 2 n half-edges.
        std::size_t k = 0;
        for (const auto& [tag, count] : c.runs)
            for (int i = 0; i < count; ++i)
                los.halfEdgeTags[cycle[k++]] = tag;
        // Seeded out of range, so a call that never writes the fraction fails the check below.
        T fraction = -1;
        const int got = los.majorityTag(L, T(c.threshold), &fraction);
        // The next loop id is read after the call, so asking for the majority must not use up the
        // id.
        EXPECT_EQ(got, c.ownId ? std::int32_t(los.getNextLoopId()) : c.expected);
        EXPECT_NEAR(double(fraction), c.fraction, 1e-6);
        // Passing no fraction pointer must not change the outcome.
        EXPECT_EQ(los.majorityTag(L, T(c.threshold), nullptr), got);
    }
}

// A closed curve of straight loop edges through points inside triangles of a flat grid, laid
// along the grid (shortest paths) and cleaned like projected loops are.
template <class T>
void closedCurve(const BuiltSurface<T>& b, Loops<T>& los, const std::vector<P3>& corners)
{
    std::vector<Vorn::PointOnSurface<T>> pts;
    for (const P3& p : corners)
        pts.push_back(vmtest::pointAt(b, p));
    // The first point repeated closes the polyline.
    pts.push_back(pts.front());
    los.addPolyline(pts);
    // A failed ASSERT in this helper returns from the helper only, not from the calling test.
    ASSERT_TRUE(makeAllEdgesGeodesic(los, b.s));
    Vorn::tidyLoops(los, T(0));
    Vorn::renumberToBaseIds(los, b.s);
    // A closed curve gives two loops, one for each side.
    ASSERT_EQ(los.loopCount(), 2u);
    ASSERT_TRUE(los.checkConsistency(true));
}

// A quadrilateral whose corners lie inside cells of a 6 by 6 unit grid, with no side along a grid
// line.
const std::vector<P3> kCurve = {{1.3, 1.2, 0}, {4.6, 1.55, 0}, {4.2, 4.7, 0}, {1.55, 4.1, 0}};

TYPED_TEST(LoopProjectionTest, IdenticalCopyKeepsTheLoops)
{
    using T = TypeParam;
    const BuiltSurface<T> b(vmtest::flatGrid(6, 6, 1, 1));
    Loops<T> src;
    closedCurve(b, src, kCurve);
    Vorn::Surface<T> copy;
    copy.copyFrom(b.s);
    // Twelve numbers: a 3 by 3 matrix by rows, then a translation, as applied by hand in the test
    // below.
    const T identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    Loops<T> out;
    // The map runs from each new loop id to the old loop id it came from.
    const auto map = projectLoopsFrom(out, src, copy, identity);

    EXPECT_EQ(out.vertexCount(), src.vertexCount());
    EXPECT_EQ(out.edgeCount(), src.edgeCount());
    for (auto v = src.verticesBegin(); v != src.verticesEnd(); ++v) {
        // An identical copy keeps vertex ids, so each old vertex is looked up by its id.
        const auto w = out.findVertex(v->first);
        ASSERT_NE(w, out.verticesEnd()) << "vertex " << v->first;
        EXPECT_LT(double(Vorn::norm(
                      Vorn::subtract(w->second.point.position(), v->second.point.position()))),
                  1e-5);
        // The projected point must belong to the copy's triangles, not to the source surface's.
        EXPECT_TRUE(w->second.point.isConsistentWith(copy));
    }
    for (auto e = src.edgesBegin(); e != src.edgesEnd(); ++e)
        EXPECT_NE(out.findEdge(e->first), out.edgesEnd()) << "edge " << e->first;
    ASSERT_EQ(map.size(), src.loopCount());
    for (auto L = src.loopsBegin(); L != src.loopsEnd(); ++L) {
        ASSERT_EQ(map.count(L->first), 1u);
        // On an identical copy every loop keeps its id.
        EXPECT_EQ(map.at(L->first), std::int32_t(L->first));
    }
    EXPECT_TRUE(out.checkEmbedding(copy));
}

// Each triangle split into four at its edge midpoints.
vmtools::ObjMesh subdivided(const vmtools::ObjMesh& m)
{
    vmtools::ObjMesh out;
    out.vertices = m.vertices;
    // Midpoints are keyed by the sorted pair of corner indices, so two triangles sharing an edge
    // share its midpoint and the result stays connected.
    std::map<std::pair<unsigned, unsigned>, unsigned> mid;
    auto middle = [&](unsigned a, unsigned b) {
        const auto key = std::minmax(a, b);
        // A new midpoint takes the next vertex index; an existing one returns the index it got
        // first.
        const auto [it, added] = mid.emplace(key, unsigned(out.vertices.size()));
        if (added) {
            const P3& p = m.vertices[a];
            const P3& q = m.vertices[b];
            out.vertices.push_back({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2});
        }
        return it->second;
    };
    for (const auto& f : m.triangles) {
        const unsigned ab = middle(f[0], f[1]), bc = middle(f[1], f[2]), ca = middle(f[2], f[0]);
        // The three corner triangles and the middle one keep the winding of their parent.
        out.triangles.push_back({f[0], ab, ca});
        out.triangles.push_back({ab, f[1], bc});
        out.triangles.push_back({ca, bc, f[2]});
        out.triangles.push_back({ab, bc, ca});
    }
    return out;
}

TYPED_TEST(LoopProjectionTest, SubdividedMovedCopyKeepsTheCurve)
{
    using T = TypeParam;
    const vmtools::ObjMesh mesh = vmtest::flatGrid(6, 6, 1, 1);
    const BuiltSurface<T> b(mesh);
    Loops<T> src;
    closedCurve(b, src, kCurve);

    // 30 degrees about z, then (5, -3, 2).
    const double c = std::cos(std::numbers::pi / 6), s = std::sin(std::numbers::pi / 6);
    // Rotation by rows, then translation; the zero entries are left out of the product below, so
    // (1, 0, 0) goes to (c + 5, s - 3, 2), about (5.866, -2.5, 2).
    const double m[12] = {c, -s, 0, s, c, 0, 0, 0, 1, 5, -3, 2};
    vmtools::ObjMesh moved = subdivided(mesh);
    for (P3& p : moved.vertices)
        p = {m[0] * p[0] + m[1] * p[1] + m[9], m[3] * p[0] + m[4] * p[1] + m[10], p[2] + m[11]};
    const BuiltSurface<T> target(moved);
    T transform[12];
    for (int i = 0; i < 12; ++i)
        transform[i] = T(m[i]);

    Loops<T> out;
    // The loops stay on the unmoved grid; the transform carries them into the frame of the
    // subdivided, moved copy.
    const auto map = projectLoopsFrom(out, src, target.s, transform);
    EXPECT_TRUE(out.checkConsistency(true));
    EXPECT_TRUE(out.checkEmbedding(target.s));
    ASSERT_EQ(out.loopCount(), 2u);
    // A rigid motion keeps lengths, and subdividing a flat grid leaves straight paths straight, so
    // the total length must hold to 1e-4.
    EXPECT_NEAR(loopLength(out), loopLength(src), 1e-4 * loopLength(src));
    // Both sides descend wholly from the two old loops, one each.
    std::set<std::int32_t> old;
    for (auto L = src.loopsBegin(); L != src.loopsEnd(); ++L)
        old.insert(std::int32_t(L->first));
    std::set<std::int32_t> got;
    // The values are old loop ids; together they must be exactly the two old loops.
    for (const auto& [id, from] : map)
        got.insert(from);
    EXPECT_EQ(got, old);
    // The tags that tie them to their old loops survive the new ids of vertices and edges.
    for (auto L = out.loopsBegin(); L != out.loopsEnd(); ++L) {
        T fraction = 0;
        // Only the fraction is checked: at least 80 % of each new loop's half-edges carry one old
        // tag.
        out.majorityTag(L, T(0.8), &fraction);
        EXPECT_GE(double(fraction), 0.8) << "loop " << L->first;
    }
    // Every projected vertex lies on the moved source curve, up to the snapping of the clean-up
    // (ten times the largest coordinate times the tolerance factor).
    const double snap =
        20 * double(Vorn::maxAbsCoordinate(out)) * double(Vorn::toleranceFactor<T>()) + 1e-9;
    for (auto v = out.verticesBegin(); v != out.verticesEnd(); ++v) {
        const auto p = v->second.point.position();
        double best = 1e30;
        for (auto e = src.edgesBegin(); e != src.edgesEnd(); ++e) {
            const auto a = e->second.halfEdges[0].vertex->second.point.position();
            const auto q = e->second.halfEdges[1].vertex->second.point.position();
            // The source edge's ends are moved with the same transform, leaving out its zero
            // entries.
            const P3 A = {m[0] * a[0] + m[1] * a[1] + m[9], m[3] * a[0] + m[4] * a[1] + m[10],
                          a[2] + m[11]};
            const P3 B = {m[0] * q[0] + m[1] * q[1] + m[9], m[3] * q[0] + m[4] * q[1] + m[10],
                          q[2] + m[11]};
            double d[3], w[3], dd = 0, wd = 0;
            for (int k = 0; k < 3; ++k) {
                d[k] = B[k] - A[k];
                w[k] = double(p[k]) - A[k];
                dd += d[k] * d[k];
                wd += w[k] * d[k];
            }
            // The parameter is clamped to [0, 1], so beyond an end the distance is taken to that
            // end.
            const double t = std::clamp(wd / dd, 0.0, 1.0);
            best = std::min(best, std::hypot(w[0] - t * d[0], w[1] - t * d[1], w[2] - t * d[2]));
        }
        EXPECT_LT(best, snap) << "vertex " << v->first;
    }
}

// Two closed curves that cross twice: the projection joins them at two shared vertices.
TYPED_TEST(LoopProjectionTest, CrossingCurvesMeetAtSharedVertices)
{
    using T = TypeParam;
    const vmtools::ObjMesh mesh = vmtest::flatGrid(6, 6, 1, 1);
    const BuiltSurface<T> b(mesh);
    Loops<T> src;
    for (const auto& corners :
         {kCurve, std::vector<P3>{{2.5, 2.3, 0}, {5.5, 2.65, 0}, {5.4, 5.5, 0}, {2.7, 5.2, 0}}}) {
        std::vector<Vorn::PointOnSurface<T>> pts;
        for (const P3& p : corners)
            pts.push_back(vmtest::pointAt(b, p));
        pts.push_back(pts.front());
        src.addPolyline(pts);
    }
    ASSERT_TRUE(makeAllEdgesGeodesic(src, b.s));
    // On the source the two curves cross without meeting at a vertex.
    ASSERT_FALSE(src.findEdgeCrossings(0).empty());

    const BuiltSurface<T> target(subdivided(mesh));
    const T identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    Loops<T> out;
    const auto map = projectLoopsFrom(out, src, target.s, identity);
    EXPECT_TRUE(out.findEdgeCrossings(0).empty());
    unsigned shared = 0;
    for (auto v = out.verticesBegin(); v != out.verticesEnd(); ++v)
        shared += Vorn::ringSize<T>(v) == 4 ? 1 : 0;
    EXPECT_EQ(shared, 2u);
    // Each new loop has one entry in the map.
    EXPECT_EQ(map.size(), out.loopCount());
    EXPECT_TRUE(out.checkConsistency(true));
    EXPECT_TRUE(out.checkEmbedding(target.s));
}

TYPED_TEST(LoopProjectionTest, TargetWithoutVerticesRefuses)
{
    using T = TypeParam;
    const BuiltSurface<T> b(vmtest::flatGrid(6, 6, 1, 1));
    Loops<T> src;
    closedCurve(b, src, kCurve);
    const Vorn::Surface<T> empty;
    const T identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    // The output starts as a full copy with a tag set, to show that refusing clears its old
    // contents, tags included.
    Loops<T> out(src);
    out.halfEdgeTags[&out.edgesBegin()->second.halfEdges[0]] = 4;
    EXPECT_TRUE(projectLoopsFrom(out, src, empty, identity).empty());
    EXPECT_EQ(out.vertexCount(), 0u);
    EXPECT_EQ(out.edgeCount(), 0u);
    EXPECT_EQ(out.loopCount(), 0u);
    EXPECT_TRUE(out.halfEdgeTags.empty());

    Loops<T> simple(src);
    // The simple projection likewise leaves nothing behind on an empty target.
    projectLoopsFromSimple(simple, src, empty, identity);
    EXPECT_EQ(simple.vertexCount(), 0u);
    EXPECT_EQ(simple.edgeCount(), 0u);
}

// A strip 2 long and 1 wide folded by 90 degrees along x = 1: the flap x > 1 stands up in z.
vmtools::ObjMesh foldedStrip()
{
    // A 2 by 1 strip of 0.25 cells; each vertex with x > 1 goes to (1, y, x - 1), so (1.5, 0.5, 0)
    // becomes (1, 0.5, 0.5).
    vmtools::ObjMesh m = vmtest::flatGrid(8, 4, 0.25, 0.25);
    for (P3& p : m.vertices)
        if (p[0] > 1)
            p = {1, p[1], p[0] - 1};
    return m;
}

TYPED_TEST(LoopProjectionTest, GeodesicEdgeOnAFoldedStripIsTheUnfoldedLine)
{
    using T = TypeParam;
    const BuiltSurface<T> b(foldedStrip());
    Loops<T> los;
    // (0.2, 0.15) on the flat part, (1.8, 0.9) unfolded on the flap; the line between them
    // meets no grid vertex.
    const auto A = los.addVertex(vmtest::pointAt(b, {0.2, 0.15, 0}));
    // On the flap, (1, 0.9, 0.8) unfolds to (1.8, 0.9); the straight line from (0.2, 0.15) then
    // has length hypot(1.6, 0.75).
    const auto B = los.addVertex(vmtest::pointAt(b, {1, 0.9, 0.8}));
    const auto e = los.addEdge(A, B);
    // A third vertex joined through the first half-edge, so the edge made geodesic does not form a
    // loop on its own.
    los.addEdge(&e->second.halfEdges[0], los.addVertex(vmtest::pointAt(b, {0.3, 0.8, 0})));
    const unsigned loopId = e->second.halfEdges[0].loop->first;
    EXPECT_TRUE(makeEdgeGeodesic(los, b.s, e));

    // The chain from A to B, through new vertices of degree 2.
    double length = 0;
    // Walks the half-edge chain from A until it reaches B; the step bound stops a chain that never
    // gets there.
    auto* h = A->second.outgoing;
    std::size_t steps = 0;
    while (h->vertex != B) {
        length += double(Vorn::loopEdgeLength<T>(h));
        h = h->next;
        ASSERT_LT(++steps, los.edgeCount());
    }
    EXPECT_NEAR(length, std::hypot(1.6, 0.75), 1e-9 + vmtest::exactTolerance<T>());
    EXPECT_GT(los.edgeCount(), 2u);
    EXPECT_EQ(los.loopCount(), 1u);
    // Splitting the edge into a chain keeps the loop's id.
    EXPECT_EQ(los.loopsBegin()->first, loopId);
    EXPECT_TRUE(los.checkConsistency(false));
}

TYPED_TEST(LoopProjectionTest, SingleEdgeLoopKeepsItsIdAndTags)
{
    using T = TypeParam;
    const BuiltSurface<T> b(foldedStrip());
    Loops<T> los;
    // Loops 0 .. 2 used and gone, so the rebuilt chain starts with a fresh id.
    for (int i = 0; i < 3; ++i) {
        const auto a = los.addVertex(vmtest::pointAt(b, {0.1, 0.1, 0}));
        const auto c = los.addVertex(vmtest::pointAt(b, {0.2, 0.1, 0}));
        los.removeEdge(los.addEdge(a, c));
        los.removeVertex(a);
        los.removeVertex(c);
    }
    const auto A = los.addVertex(vmtest::pointAt(b, {0.2, 0.1, 0}));
    const auto B = los.addVertex(vmtest::pointAt(b, {1, 0.9, 0.8}));
    const auto e = los.addEdge(A, B);
    const unsigned loopId = e->second.halfEdges[0].loop->first;
    los.halfEdgeTags[&e->second.halfEdges[0]] = 11;
    los.halfEdgeTags[&e->second.halfEdges[1]] = 12;
    ASSERT_TRUE(makeEdgeGeodesic(los, b.s, e));

    ASSERT_EQ(los.loopCount(), 1u);
    EXPECT_EQ(los.loopsBegin()->first, loopId);
    EXPECT_GT(los.edgeCount(), 1u);
    for (auto g = los.edgesBegin(); g != los.edgesEnd(); ++g) {
        // Every piece of the split edge keeps the tag of the half-edge on its side.
        EXPECT_EQ(los.halfEdgeTags.at(&g->second.halfEdges[0]), 11);
        EXPECT_EQ(los.halfEdgeTags.at(&g->second.halfEdges[1]), 12);
    }
    // The loop's half-edges are split evenly between tags 11 and 12: a fraction of 0.5 and a tie,
    // so the smaller tag 11 wins, and it is below 0.8, so its complement is returned.
    EXPECT_EQ(los.majorityTag(los.loopsBegin(), T(0.8), nullptr), ~std::int32_t(11));
    EXPECT_TRUE(los.checkConsistency(false));
}

TYPED_TEST(LoopProjectionTest, ShortPathsChangeNothing)
{
    using T = TypeParam;
    const BuiltSurface<T> b(foldedStrip());
    Loops<T> los;
    // Both ends in one triangle: a path of two points.
    const auto A = los.addVertex(vmtest::pointAt(b, {0.05, 0.02, 0}));
    const auto B = los.addVertex(vmtest::pointAt(b, {0.2, 0.03, 0}));
    const auto e = los.addEdge(A, B);
    // Both ends at the same surface point: a path of one point.
    const auto C = los.addVertex(vmtest::pointAt(b, {0.6, 0.6, 0}));
    const auto D = los.addVertex(vmtest::pointAt(b, {0.6, 0.6, 0}));
    const auto f = los.addEdge(C, D);
    const unsigned idE = e->first, idF = f->first;
    // With a path of two points or one, the edge stays as it was, and so does its id.
    EXPECT_TRUE(makeEdgeGeodesic(los, b.s, e));
    EXPECT_TRUE(makeEdgeGeodesic(los, b.s, f));
    // Running over all edges again must add nothing either.
    EXPECT_TRUE(makeAllEdgesGeodesic(los, b.s));
    EXPECT_EQ(los.edgeCount(), 2u);
    EXPECT_EQ(los.vertexCount(), 4u);
    EXPECT_NE(los.findEdge(idE), los.edgesEnd());
    EXPECT_NE(los.findEdge(idF), los.edgesEnd());
}

}  // namespace
