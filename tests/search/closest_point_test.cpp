// Closest-point search against brute force on seeded meshes, after insertions, and the derived
// results (closest point, normal, signed distance, border) on small fixtures.

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MeshFile.h"
#include "SearchMeshes.h"
#include "SearchOracle.h"
#include "realdata.h"
#include "search/ClosestSurfacePoint.h"

namespace {

template <class T>
class ClosestPointTest : public testing::Test {};
TYPED_TEST_SUITE(ClosestPointTest, vmtest::Precisions);

using vmtest::Vec;

// Query points: uniform in the grown box, on vertices, on edges, and with one coordinate on a
// split value of the trie.
template <class T>
std::vector<Vec<T>> queryPoints(const Vorn::Surface<T>& s, const Vorn::KDTrie<T>& trie,
                                unsigned seed, int count)
{
    std::mt19937 rng(seed);
    const auto b = trie.box();
    std::vector<Vec<T>> out;
    auto uniform = [&](unsigned a) {
        const T pad = T(0.2) * (b.hi(a) - b.lo(a)) + T(0.5);
        return std::uniform_real_distribution<T>(b.lo(a) - pad, b.hi(a) + pad)(rng);
    };
    std::vector<typename Vorn::Surface<T>::VertexIter> verts;
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v)
        verts.push_back(v);
    std::vector<typename Vorn::Surface<T>::EdgeIter> edges;
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e)
        edges.push_back(e);
    std::vector<std::pair<unsigned, T>> planes;
    vmtest::splitPlanes<T>(trie.root(), planes);
    for (int i = 0; i < count; ++i) {
        Vec<T> p(uniform(0), uniform(1), uniform(2));
        switch (i % 4) {
            case 1:
                p = vmtest::pos<T>(verts[rng() % verts.size()]);
                break;
            case 2: {
                const auto e = edges[rng() % edges.size()];
                const Vec<T> a = vmtest::pos<T>(e->second.halfEdges[0].vertex);
                const Vec<T> c = vmtest::pos<T>(e->second.halfEdges[1].vertex);
                const T f = T((rng() % 5) / 4.0);
                p = Vec<T>(a[0] + f * (c[0] - a[0]), a[1] + f * (c[1] - a[1]),
                           a[2] + f * (c[2] - a[2]));
                break;
            }
            case 3: {
                const auto& [axis, value] = planes[rng() % planes.size()];
                p[axis] = value;
                break;
            }
        }
        out.push_back(p);
    }
    return out;
}

template <class T>
void expectMatchesBruteForce(Vorn::ClosestSurfacePoint<T>& cp, const Vorn::Surface<T>& s,
                             const Vec<T>& q)
{
    const vmtest::BruteClosest<T> brute(s, q);
    ASSERT_TRUE(cp.findClosest(q));
    EXPECT_EQ(cp.distance(), brute.best) << q[0] << " " << q[1] << " " << q[2];
    if (brute.count == 1) {
        ASSERT_EQ(cp.featureKind(), brute.kind);
        if (brute.kind == 0) {
            EXPECT_EQ(cp.closestVertex(), brute.vertex);
        } else if (brute.kind == 1) {
            EXPECT_EQ(cp.closestEdge(), brute.edge);
        } else {
            EXPECT_EQ(cp.closestTriangle(), brute.triangle);
        }
    }
    if constexpr (std::is_same_v<T, double>) {
        const double exact = vmtest::surfaceDistance(s, vmtest::V3<double>(q[0], q[1], q[2]));
        EXPECT_NEAR(cp.distance(), exact, 1e-12 * std::max(1.0, exact));
    }
}

TYPED_TEST(ClosestPointTest, MatchesBruteForceOnSeededMeshes)
{
    using T = TypeParam;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        for (bool closed : {true, false}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << (closed ? " closed" : " open"));
            vmtest::BuiltSurface<T> b(vmtest::gridMesh(seed, closed, 24, 16));
            Vorn::ClosestSurfacePoint<T> cp(&b.s);
            cp.findClosest(Vec<T>(T(0), T(0), T(0)));
            for (const Vec<T>& q : queryPoints(b.s, cp.trie(), seed, 400))
                expectMatchesBruteForce(cp, b.s, q);
        }
    }
}

// The real meshes of the search benchmark and two more, read as STL or OBJ with equal corners
// merged.
TYPED_TEST(ClosestPointTest, MatchesBruteForceOnRealMeshes)
{
    using T = TypeParam;
    VM_REQUIRE_REALDATA();
    const std::pair<const char*, std::size_t> files[] = {
        {"trimesh/capsule.obj", 10000},           {"numpy-stl/stl_binary_rear_case.stl", 18808},
        {"trimesh/ADIS16480.STL", 7436},          {"trimesh/featuretype.STL", 3476},
        {"numpy-stl/stl_ascii_HalfDonut.stl", 0}, {"trimesh/fuze.obj", 0},
    };
    for (const auto& [name, triangles] : files) {
        SCOPED_TRACE(name);
        vmtools::ObjMesh mesh;
        std::string error;
        ASSERT_TRUE(
            vmtest::readMeshFile((vmtest::realdataDir() / "mesh" / name).string(), mesh, error))
            << error;
        if (triangles != 0) {
            EXPECT_EQ(mesh.triangles.size(), triangles);
        }
        vmtest::BuiltSurface<T> b(mesh);
        Vorn::ClosestSurfacePoint<T> cp(&b.s);
        cp.findClosest(Vec<T>(T(0), T(0), T(0)));
        for (const Vec<T>& q : queryPoints(b.s, cp.trie(), 3, 12))
            expectMatchesBruteForce(cp, b.s, q);
    }
}

TYPED_TEST(ClosestPointTest, InsertedTrianglesWithNewVerticesAndEdgesAreFound)
{
    using T = TypeParam;
    for (bool closed : {true, false}) {
        vmtools::ObjMesh m = vmtest::gridMesh(21, closed, 20, 12);
        // Triangles added later: the last rows of the grid, then a fan outside the box.
        const std::size_t first = m.triangles.size() * 3 / 4;
        const unsigned n = unsigned(m.vertices.size());
        m.vertices.push_back({30, 2, 1});
        m.vertices.push_back({31, -3, 2});
        m.vertices.push_back({29, 0, -6});
        m.vertices.push_back({30, 2, 1});
        m.vertices.push_back({-12, 3, -4});
        m.triangles.push_back({n, n + 1, n + 2});
        m.triangles.push_back({n, n + 2, n + 3});
        m.triangles.push_back({n + 1, n + 4, n + 2});
        vmtest::BuiltSurface<T> b;
        b.add(m, 0, first);
        Vorn::ClosestSurfacePoint<T> cp(&b.s);
        cp.findClosest(Vec<T>(T(0), T(0), T(0)));
        b.add(m, first, m.triangles.size());
        for (std::size_t i = first; i < b.t.size(); ++i)
            cp.insertTriangle(b.t[i]);
        EXPECT_FALSE(cp.found());
        ASSERT_NE(cp.trie().root(), nullptr);
        std::vector<Vec<T>> queries = queryPoints(b.s, cp.trie(), 5, 300);
        for (unsigned k = n; k < n + 5; ++k)
            queries.push_back(vmtest::pos<T>(b.v[k]));
        queries.push_back(Vec<T>(T(30.5), T(-0.5), T(1.5)));
        for (const Vec<T>& q : queries)
            expectMatchesBruteForce(cp, b.s, q);
    }
}

// One triangle (0,0,0), (1,0,0), (0,1,0).
template <class T>
struct OneTriangle {
    vmtest::BuiltSurface<T> b;
    OneTriangle()
    {
        vmtools::ObjMesh m;
        m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        m.triangles = {{0, 1, 2}};
        b.add(m, 0, 1);
    }
};

TYPED_TEST(ClosestPointTest, FeatureRulesOnOneTriangle)
{
    using T = TypeParam;
    OneTriangle<T> f;
    Vorn::ClosestSurfacePoint<T> cp(&f.b.s);
    struct Case {
        Vec<T> q;
        int kind;
        T distance;
        Vec<T> point;
        T signedDistance;
    };
    const Case cases[] = {
        // At a vertex the vertex wins over its edges and the triangle.
        {Vec<T>(1, 0, 0), 0, 0, Vec<T>(1, 0, 0), 0},
        // Foot of the perpendicular beyond an end: the end vertex.
        {Vec<T>(2, 0, 0), 0, 1, Vec<T>(1, 0, 0), 1},
        // Foot exactly at an end still tests the edge, but the vertex came first.
        {Vec<T>(0, -1, 0), 0, 1, Vec<T>(0, 0, 0), 1},
        {Vec<T>(T(0.5), -2, 0), 1, 2, Vec<T>(T(0.5), 0, 0), 2},
        {Vec<T>(T(0.25), T(0.25), 3), 2, 3, Vec<T>(T(0.25), T(0.25), 0), 3},
        {Vec<T>(T(0.25), T(0.25), -3), 2, 3, Vec<T>(T(0.25), T(0.25), 0), -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.q[0] << " " << c.q[1] << " " << c.q[2]);
        ASSERT_TRUE(cp.findClosest(c.q));
        EXPECT_EQ(cp.featureKind(), c.kind);
        EXPECT_EQ(cp.distance(), c.distance);
        EXPECT_EQ(cp.closestPoint(), c.point);
        EXPECT_EQ(cp.signedDistance(), c.signedDistance);
        EXPECT_EQ(cp.normalAt(), Vec<T>(0, 0, 1));
        EXPECT_EQ(cp.isOnBoundary(), c.kind != 2);
    }
}

TYPED_TEST(ClosestPointTest, NormalsAtVerticesAndEdges)
{
    using T = TypeParam;
    // Two faces on an edge from (0,0,0) to (1,0,0): one in the plane z = 0, one folded up into
    // y = 0, and, on a second surface, one folded back flat onto the first.
    for (int fold = 0; fold < 2; ++fold) {
        vmtools::ObjMesh m;
        m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        if (fold == 1)
            m.vertices[3] = {0, 1, 0};
        m.triangles = {{0, 1, 2}, {1, 0, 3}};
        vmtest::BuiltSurface<T> b(m);
        Vorn::ClosestSurfacePoint<T> cp(&b.s);
        const T r = T(1) / std::sqrt(T(2));
        if (fold == 0) {
            // Edge shared by faces of normals (0,0,1) and (0,1,0).
            ASSERT_TRUE(cp.findClosest(Vec<T>(T(0.5), -1, -1)));
            EXPECT_EQ(cp.featureKind(), 1);
            EXPECT_EQ(cp.normalAt(), Vec<T>(0, r, r));
            EXPECT_FALSE(cp.isOnBoundary());
            // Vertex (1,0,0): both faces meet it at 45 degrees and weigh alike.
            ASSERT_TRUE(cp.findClosest(Vec<T>(2, -1, -1)));
            EXPECT_EQ(cp.featureKind(), 0);
            const T eps = 4 * std::numeric_limits<T>::epsilon();
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(cp.normalAt()[i], Vec<T>(0, r, r)[i], eps) << i;
            EXPECT_TRUE(cp.isOnBoundary());
            // A normal shared by every corner of the vertex is returned as stored.
            const T stored[3] = {0, 0, 2};
            b.s.setVertexNormal(b.v[1], stored, true);
            ASSERT_TRUE(cp.findClosest(Vec<T>(2, -1, -1)));
            EXPECT_EQ(cp.normalAt(), Vec<T>(0, 0, 2));
        } else {
            // Folded flat: the normals cancel; the edge direction crossed with the first face's
            // normal, and at the vertex the first face's normal.
            ASSERT_TRUE(cp.findClosest(Vec<T>(T(0.5), -1, 0)));
            EXPECT_EQ(cp.featureKind(), 1);
            EXPECT_EQ(cp.normalAt(), Vec<T>(0, -1, 0));
            EXPECT_EQ(cp.signedDistance(), T(1));
            ASSERT_TRUE(cp.findClosest(Vec<T>(2, 0, 0)));
            EXPECT_EQ(cp.featureKind(), 0);
            const Vorn::HalfEdge<T>* h = b.v[1]->second.halfEdge;
            while (h->isBoundary)
                h = h->twin->next;
            EXPECT_EQ(cp.normalAt(), h->face->second.unitNormal());
        }
    }
}

// At a vertex each face's unit normal weighs by the face's angle there, not by its area: the
// faces (1,0,0)-(0,1,0) at 45 degrees in the plane z = 0 and (1,0,0)-(0,0,h) at atan(h) in the
// plane y = 0, whatever their areas.
TYPED_TEST(ClosestPointTest, VertexNormalWeighsFacesByTheirAngles)
{
    using T = TypeParam;
    for (double h : {0.25, 1.0, 4.0, 16.0}) {
        SCOPED_TRACE(h);
        vmtools::ObjMesh m;
        m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, h}};
        m.triangles = {{0, 1, 2}, {1, 0, 3}};
        vmtest::BuiltSurface<T> b(m);
        Vorn::ClosestSurfacePoint<T> cp(&b.s);
        ASSERT_TRUE(cp.findClosest(Vec<T>(2, -1, -1)));
        ASSERT_EQ(cp.closestVertex(), b.v[1]);
        const double a = std::atan(h);
        const double y = a / std::hypot(a, M_PI / 4);
        const double z = (M_PI / 4) / std::hypot(a, M_PI / 4);
        const Vec<T> n = cp.normalAt();
        const double eps = std::is_same_v<T, float> ? 1e-6 : 1e-14;
        EXPECT_NEAR(n[0], 0, eps);
        EXPECT_NEAR(n[1], y, eps);
        EXPECT_NEAR(n[2], z, eps);
    }
}

TYPED_TEST(ClosestPointTest, IsolatedVertexAndUnboundOrEmptySurfaces)
{
    using T = TypeParam;
    Vorn::ClosestSurfacePoint<T> none;
    EXPECT_FALSE(none.findClosest(Vec<T>(0, 0, 0)));
    EXPECT_EQ(none.trie().root(), nullptr);
    EXPECT_FALSE(none.castRay(Vec<T>(0, 0, 0), Vec<T>(1, 0, 0), 10, 0));

    Vorn::Surface<T> empty;
    Vorn::ClosestSurfacePoint<T> cp(&empty);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(cp.findClosest(Vec<T>(0, 0, 0)));
        EXPECT_EQ(cp.featureKind(), -1);
    }
    const auto v = empty.addVertex(Vorn::Vertex<T>(1, 2, 3));
    ASSERT_TRUE(cp.findClosest(Vec<T>(1, 2, 5)));
    EXPECT_EQ(cp.closestVertex(), v);
    EXPECT_EQ(cp.distance(), T(2));
    EXPECT_TRUE(cp.isOnBoundary());
    EXPECT_EQ(cp.normalAt(), Vec<T>(0, 0, 0));
    // Nothing is found from a NaN point; the undefined sign gives the negative.
    const T nan = std::numeric_limits<T>::quiet_NaN();
    EXPECT_FALSE(cp.findClosest(Vec<T>(nan, 0, 0)));
    EXPECT_EQ(cp.signedDistance(), -std::numeric_limits<T>::max());
    EXPECT_EQ(cp.closestPoint(), Vec<T>(0, 0, 0));
}

TYPED_TEST(ClosestPointTest, BindingAndStatistics)
{
    using T = TypeParam;
    OneTriangle<T> f;
    Vorn::ClosestSurfacePoint<T> cp(&f.b.s);
    testing::internal::CaptureStderr();
    cp.printStatistics();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "trie has no root\n");

    ASSERT_TRUE(cp.findClosest(Vec<T>(T(0.25), T(0.25), 1)));
    // The triangle reaches both leaves and is tested in each.
    EXPECT_EQ(cp.vertexChecks(), 3);
    EXPECT_EQ(cp.triangleChecks(), 2);
    testing::internal::CaptureStderr();
    cp.printStatistics();
    const std::string expected =
        "Trie has 2 leaves and a maximum depth of 1\n"
        "number of second branches taken : " +
        std::to_string(cp.secondBranchesTaken()) +
        "\n"
        "number of leaf checks           : " +
        std::to_string(cp.leafChecks()) +
        "\n"
        "number of vertex checks         : 3\n"
        "number of edge checks           : " +
        std::to_string(cp.edgeChecks()) +
        "\n"
        "number of triangle checks       : 2\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);

    // Binding the same surface keeps everything; clearTrie keeps the counters; a new surface
    // or reset starts afresh.
    cp.setSurface(&f.b.s);
    EXPECT_TRUE(cp.found());
    cp.clearTrie();
    EXPECT_FALSE(cp.found());
    EXPECT_EQ(cp.trie().root(), nullptr);
    EXPECT_EQ(cp.vertexChecks(), 3);
    OneTriangle<T> other;
    cp.setSurface(&other.b.s);
    EXPECT_EQ(cp.vertexChecks(), 0);
    EXPECT_EQ(cp.surface(), &other.b.s);
    cp.reset();
    EXPECT_FALSE(cp.hasSurface());
}

// Forgets the content box of every leaf below n (through the lists' non-const accessors).
template <class T>
void forgetContent(typename Vorn::KDTrie<T>::Node* n)
{
    using Trie = Vorn::KDTrie<T>;
    if (n == nullptr)
        return;
    if (n->isLeaf()) {
        (void)static_cast<typename Trie::Leaf*>(n)->vertices();
        return;
    }
    auto* b = static_cast<typename Trie::Branch*>(n);
    forgetContent<T>(b->below());
    forgetContent<T>(b->above());
}

// Leaves whose listed content lies beyond the best distance or the nearest vertex's bound are
// passed over, and so are far children beyond that bound: every result (kind, handle, distance)
// is the one the full descent gives (no bound, no content boxes), ties included, and the counters
// only drop. Also after insertTriangle, which keeps the content boxes.
TYPED_TEST(ClosestPointTest, PassingOverFarLeavesChangesNoResult)
{
    using T = TypeParam;
    for (bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "open");
        vmtest::BuiltSurface<T> b(vmtest::gridMesh(7, closed, 40, 30));
        Vorn::ClosestSurfacePoint<T> cp(&b.s);
        cp.setVertexBound(true);
        cp.findClosest(Vec<T>(T(0), T(0), T(0)));
        for (bool inserted : {false, true}) {
            if (inserted) {
                // A far triangle added to the surface and the trie.
                auto v0 = b.s.addVertex(Vorn::Vertex<T>(T(9), T(9), T(9)));
                auto v1 = b.s.addVertex(Vorn::Vertex<T>(T(10), T(9), T(9)));
                auto v2 = b.s.addVertex(Vorn::Vertex<T>(T(9), T(10), T(9.5)));
                cp.insertTriangle(b.s.addTriangle(v0, v1, v2));
            }
            Vorn::KDTrie<T> full(cp.trie());
            forgetContent<T>(const_cast<typename Vorn::KDTrie<T>::Node*>(full.root()));
            Vorn::ClosestSurfacePoint<T> reference;
            reference.setVertexBound(false);
            std::int32_t skipped = 0;
            for (const Vec<T>& q : queryPoints(b.s, cp.trie(), 11, 300)) {
                cp.resetStatistics();
                reference.resetStatistics();
                ASSERT_TRUE(cp.findClosest(q));
                ASSERT_TRUE(reference.findClosestIn(full, q));
                ASSERT_EQ(cp.featureKind(), reference.featureKind());
                EXPECT_EQ(cp.distance(), reference.distance());
                if (cp.featureKind() == 0) {
                    EXPECT_EQ(cp.closestVertex(), reference.closestVertex());
                } else if (cp.featureKind() == 1) {
                    EXPECT_EQ(cp.closestEdge(), reference.closestEdge());
                } else {
                    EXPECT_EQ(cp.closestTriangle(), reference.closestTriangle());
                }
                EXPECT_LE(cp.secondBranchesTaken(), reference.secondBranchesTaken());
                EXPECT_LE(cp.leafChecks(), reference.leafChecks());
                EXPECT_LE(cp.vertexChecks(), reference.vertexChecks());
                EXPECT_LE(cp.edgeChecks(), reference.edgeChecks());
                EXPECT_LE(cp.triangleChecks(), reference.triangleChecks());
                skipped += reference.leafChecks() - cp.leafChecks();
            }
            EXPECT_GT(skipped, 0);
        }
    }
}

TYPED_TEST(ClosestPointTest, SearchInAnotherObjectsTrie)
{
    using T = TypeParam;
    vmtest::BuiltSurface<T> b(vmtest::gridMesh(2, true));
    Vorn::KDTrie<T> trie;
    Vorn::ClosestSurfacePoint<T> cp;
    EXPECT_FALSE(cp.findClosestIn(trie, Vec<T>(0, 0, 0)));
    trie.build(b.s);
    const Vec<T> q(T(1), T(5), T(0.5));
    ASSERT_TRUE(cp.findClosestIn(trie, q));
    EXPECT_EQ(cp.distance(), vmtest::BruteClosest<T>(b.s, q).best);
}

// Separate triangles with corners anywhere in a cube: every leaf lists many of them, so that
// leaves reach more vertices than a byte tells apart.
vmtools::ObjMesh triangleSoup(unsigned seed, int count)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> at(-10, 10);
    vmtools::ObjMesh m;
    for (int i = 0; i < count; ++i) {
        const unsigned n = unsigned(m.vertices.size());
        for (int k = 0; k < 3; ++k)
            m.vertices.push_back({vmtest::quantised(at(rng)), vmtest::quantised(at(rng)),
                                  vmtest::quantised(at(rng))});
        m.triangles.push_back({n, n + 1, n + 2});
    }
    return m;
}

// A built trie answers through its flat form; inserting a triangle it lists already changes no
// list but sends the queries through the nodes. Both ways, and a copy made before the original
// was cleared, give the same features at the same distances, and the same ray hits: on grids,
// whose leaves reach few vertices, and on triangle soups, where some leaves reach too many for
// the compact references.
TYPED_TEST(ClosestPointTest, FlatFormAndNodesGiveTheSameResults)
{
    using T = TypeParam;
    struct Case {
        std::string name;
        unsigned seed;  // of the mesh and the queries
        vmtools::ObjMesh mesh;
        bool wide;  // whether some leaf reaches more vertices than a byte tells apart
    };
    std::vector<Case> cases;
    for (unsigned seed = 1; seed <= 3; ++seed)
        for (bool closed : {true, false})
            cases.push_back({"grid " + std::to_string(seed) + (closed ? " closed" : " open"), seed,
                             vmtest::gridMesh(seed, closed, 24, 16), false});
    for (unsigned seed = 1; seed <= 2; ++seed)
        cases.push_back({"soup " + std::to_string(seed), seed, triangleSoup(seed, 400), true});
    for (const Case& c : cases) {
        const unsigned seed = c.seed;
        SCOPED_TRACE(c.name);
        vmtest::BuiltSurface<T> b(c.mesh);
        Vorn::KDTrie<T> flat;
        flat.build(b.s);
        ASSERT_FALSE(flat.flatNodes().empty());
        const auto& leaves = flat.flatLeaves();
        EXPECT_EQ(std::any_of(leaves.begin(), leaves.end(), [](const auto& l) { return l.wide; }),
                  c.wide);
        Vorn::KDTrie<T> nodes(flat);
        nodes.insertTriangle(b.t[0]);
        ASSERT_TRUE(nodes.flatNodes().empty());
        Vorn::KDTrie<T> copy(flat);
        {
            Vorn::KDTrie<T> dropped;
            dropped.build(b.s);
            copy = dropped;
        }
        Vorn::ClosestSurfacePoint<T> x, y, z;
        auto same = [&] {
            ASSERT_EQ(x.featureKind(), y.featureKind());
            EXPECT_EQ(x.distance(), y.distance());
            EXPECT_EQ(x.featureKind(), z.featureKind());
            EXPECT_EQ(x.distance(), z.distance());
            if (x.featureKind() == 0) {
                EXPECT_EQ(x.closestVertex(), y.closestVertex());
                EXPECT_EQ(x.closestVertex(), z.closestVertex());
            } else if (x.featureKind() == 1) {
                EXPECT_EQ(x.closestEdge(), y.closestEdge());
                EXPECT_EQ(x.closestEdge(), z.closestEdge());
            } else if (x.featureKind() == 2) {
                EXPECT_EQ(x.closestTriangle(), y.closestTriangle());
                EXPECT_EQ(x.closestTriangle(), z.closestTriangle());
            }
        };
        const auto points = queryPoints(b.s, flat, seed, 300);
        for (const Vec<T>& q : points) {
            x.findClosestIn(flat, q);
            y.findClosestIn(nodes, q);
            z.findClosestIn(copy, q);
            same();
        }
        const T far = std::numeric_limits<T>::max();
        for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
            const Vec<T> d(points[i + 1][0] - points[i][0], points[i + 1][1] - points[i][1],
                           points[i + 1][2] - points[i][2]);
            EXPECT_EQ(x.castRayIn(flat, points[i], d, far, T(0)),
                      y.castRayIn(nodes, points[i], d, far, T(0)));
            z.castRayIn(copy, points[i], d, far, T(0));
            same();
        }
    }
}

}  // namespace
