// KD-trie structure: split rules, membership on split values, statistics, triangle insertion,
// copies and the parallel build.

#include <omp.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "SearchMeshes.h"
#include "search/KDTrie.h"

namespace {

template <class T>
class KDTrieTest : public testing::Test {};
TYPED_TEST_SUITE(KDTrieTest, vmtest::Precisions);

template <class T>
std::string statistics(const Vorn::KDTrie<T>& trie)
{
    testing::internal::CaptureStderr();
    trie.printStatistics();
    return testing::internal::GetCapturedStderr();
}

template <class T>
const typename Vorn::KDTrie<T>::Branch& asBranch(const typename Vorn::KDTrie<T>::Node* n)
{
    EXPECT_NE(n, nullptr);
    EXPECT_TRUE(n->isBranch());
    return static_cast<const typename Vorn::KDTrie<T>::Branch&>(*n);
}

template <class T>
const typename Vorn::KDTrie<T>::Leaf& asLeaf(const typename Vorn::KDTrie<T>::Node* n)
{
    EXPECT_NE(n, nullptr);
    EXPECT_TRUE(n->isLeaf());
    return static_cast<const typename Vorn::KDTrie<T>::Leaf&>(*n);
}

TYPED_TEST(KDTrieTest, EmptySurfaceGivesNoRootAndZeroBox)
{
    using T = TypeParam;
    Vorn::Surface<T> s;
    Vorn::KDTrie<T> trie;
    trie.build(s);
    Vorn::KDTrie<T> copy(trie);
    Vorn::KDTrie<T> assigned;
    assigned = trie;
    for (const auto* t : {&trie, &copy, &assigned}) {
        EXPECT_EQ(t->root(), nullptr);
        const auto b = t->box();
        EXPECT_EQ(std::vector<T>({b.maxX, b.maxY, b.maxZ, b.minX, b.minY, b.minZ}),
                  std::vector<T>(6, T(0)));
        EXPECT_EQ(statistics(*t), "Trie has 0 leaves and a maximum depth of 0\n");
    }
    // Without a root, insertion does nothing: the next build indexes everything.
    vmtest::BuiltSurface<T> one(vmtest::gridMesh(1, false, 1, 1));
    trie.insertTriangle(one.t[0]);
    EXPECT_EQ(trie.root(), nullptr);
    EXPECT_EQ(trie.box().maxX, T(0));
}

TYPED_TEST(KDTrieTest, IsolatedVertexSplitsOnZAtItsCoordinate)
{
    using T = TypeParam;
    Vorn::Surface<T> s;
    const auto v = s.addVertex(Vorn::Vertex<T>(T(1), T(2), T(3)));
    Vorn::KDTrie<T> trie;
    trie.build(s);
    const auto& root = asBranch<T>(trie.root());
    EXPECT_EQ(root.axis(), 2u);
    EXPECT_EQ(root.splitValue(), T(3));
    EXPECT_TRUE(asLeaf<T>(root.below()).isEmpty());
    EXPECT_EQ(asLeaf<T>(root.above()).vertices(), std::vector({v}));
    EXPECT_EQ(statistics(trie), "Trie has 2 leaves and a maximum depth of 1\n");
}

TYPED_TEST(KDTrieTest, CoincidentVerticesChainDownToTheDepthCap)
{
    using T = TypeParam;
    Vorn::Surface<T> s;
    for (int i = 0; i < 11; ++i)
        s.addVertex(Vorn::Vertex<T>(T(0.5), T(-2), T(7)));
    Vorn::KDTrie<T> trie;
    trie.build(s);
    EXPECT_EQ(statistics(trie), "Trie has 26 leaves and a maximum depth of 25\n");
    const typename Vorn::KDTrie<T>::Node* n = trie.root();
    while (n->isBranch()) {
        const auto& b = asBranch<T>(n);
        EXPECT_TRUE(asLeaf<T>(b.below()).isEmpty());
        n = b.above();
    }
    EXPECT_EQ(asLeaf<T>(n).vertices().size(), 11u);
}

TYPED_TEST(KDTrieTest, ChildOfTenVerticesStaysALeafElevenSplit)
{
    using T = TypeParam;
    for (int count : {10, 11}) {
        Vorn::Surface<T> s;
        // One far vertex puts the root's split between it and the cluster.
        s.addVertex(Vorn::Vertex<T>(T(0), T(0), T(1000)));
        for (int i = 0; i < count; ++i)
            s.addVertex(Vorn::Vertex<T>(T(i), T(i % 3), T(i % 5)));
        Vorn::KDTrie<T> trie;
        trie.build(s);
        const auto& root = asBranch<T>(trie.root());
        EXPECT_EQ(root.below()->isBranch(), count == 11) << count;
        if (count == 11) {
            const auto& b = asBranch<T>(root.below());
            for (const auto* c : {b.below(), b.above()})
                EXPECT_EQ(asLeaf<T>(c).vertices().capacity(), 7u);
        }
    }
}

// Leaf contents and box of the content-rule cases: a box (0..10)^3 and vertices filling x from
// x0 to x1 and all of y and z.
template <class T>
struct ContentCase {
    Vorn::Surface<T> s;
    typename Vorn::KDTrie<T>::Leaf leaf;
    typename Vorn::KDTrie<T>::Box box{T(10), T(10), T(10), T(0), T(0), T(0)};

    ContentCase(T x0, T x1)
    {
        std::vector<typename Vorn::Surface<T>::VertexIter> v;
        for (int i = 0; i < 12; ++i)
            v.push_back(s.addVertex(
                Vorn::Vertex<T>(i % 2 ? x1 : x0, T(i % 3 == 0 ? 0 : 10), T(i % 4 < 2 ? 0 : 10))));
        leaf = typename Vorn::KDTrie<T>::Leaf(v, {}, {});
    }
};

TYPED_TEST(KDTrieTest, ContentRuleCutsALargeEmptySlab)
{
    using T = TypeParam;
    ContentCase<T> c(T(6), T(10));
    const auto branch = c.leaf.split(c.box, 5);
    EXPECT_EQ(branch->axis(), 0u);
    EXPECT_EQ(branch->splitValue(), T(6) - T(1e-6));
    EXPECT_EQ(branch->below(), nullptr);
    EXPECT_EQ(asLeaf<T>(branch->above()).vertices(), c.leaf.vertices());
    EXPECT_TRUE(branch->hasEmptyChild());

    // At depth 4 the mean rule splits the box's longest axis (equal extents: z) at the mean.
    const auto mean = c.leaf.split(c.box, 4);
    EXPECT_EQ(mean->axis(), 2u);
    EXPECT_EQ(mean->splitValue(), T(5));
}

TYPED_TEST(KDTrieTest, ContentRuleFallsBackToTheMidpointRule)
{
    using T = TypeParam;
    // The upper slab (x 8..10) holds 200, not more than 300: split V's longest axis (z, as y and z
    // tie at 10) between V's middle and the mean.
    ContentCase<T> c(T(0), T(8));
    auto top = c.s.addVertex(Vorn::Vertex<T>(T(0), T(0), T(10)));
    auto v = c.leaf.vertices();
    v.push_back(top);
    c.leaf = typename Vorn::KDTrie<T>::Leaf(v, {}, {});
    const auto branch = c.leaf.split(c.box, 6);
    EXPECT_EQ(branch->axis(), 2u);
    const T mean = T(70) / T(13);
    EXPECT_EQ(branch->splitValue(), ((T(0) + T(0.5) * T(10)) + mean) * T(0.5));
    EXPECT_EQ(
        asLeaf<T>(branch->below()).vertices().size() + asLeaf<T>(branch->above()).vertices().size(),
        13u);
}

// Vertices 0 (0,0,0), 1 (4,0,0), 2 (2,1,0), 3 (2,-1,0): the root splits x at the mean 2.
template <class T>
struct SplitCase {
    vmtest::BuiltSurface<T> b;
    SplitCase()
    {
        vmtools::ObjMesh m;
        m.vertices = {{0, 0, 0}, {4, 0, 0}, {2, 1, 0}, {2, -1, 0}};
        m.triangles = {{0, 3, 2}, {2, 3, 1}};
        b.add(m, 0, 2);
    }
};

TYPED_TEST(KDTrieTest, MembershipOnTheSplitValue)
{
    using T = TypeParam;
    SplitCase<T> c;
    Vorn::KDTrie<T> trie;
    trie.build(c.b.s);
    const auto& root = asBranch<T>(trie.root());
    ASSERT_EQ(root.axis(), 0u);
    ASSERT_EQ(root.splitValue(), T(2));
    const auto& below = asLeaf<T>(root.below());
    const auto& above = asLeaf<T>(root.above());
    EXPECT_EQ(below.vertices(), std::vector({c.b.v[0]}));
    EXPECT_EQ(above.vertices(), std::vector({c.b.v[1], c.b.v[2], c.b.v[3]}));
    auto edgeIds = [](const auto& leaf) {
        std::vector<unsigned> ids;
        for (const auto& e : leaf.edges()) {
            const unsigned a = e->second.halfEdges[0].vertex->first;
            const unsigned b = e->second.halfEdges[1].vertex->first;
            ids.push_back(std::min(a, b) * 10 + std::max(a, b));
        }
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    // Edges ending on the plane from below are in both; those starting on it only above.
    EXPECT_EQ(edgeIds(below), std::vector<unsigned>({2, 3}));
    EXPECT_EQ(edgeIds(above), std::vector<unsigned>({2, 3, 12, 13, 23}));
    EXPECT_EQ(below.triangles(), std::vector({c.b.t[0]}));
    EXPECT_EQ(above.triangles(), std::vector({c.b.t[0], c.b.t[1]}));

    // Insertion uses closed boxes: the triangle whose least x is the split value reaches below
    // too; a second insertion adds nothing.
    trie.insertTriangle(c.b.t[1]);
    trie.insertTriangle(c.b.t[1]);
    EXPECT_EQ(below.triangles(), std::vector({c.b.t[0], c.b.t[1]}));
    EXPECT_EQ(above.triangles(), std::vector({c.b.t[0], c.b.t[1]}));
}

TYPED_TEST(KDTrieTest, InsertionGrowsTheBoxAndFillsNullChildren)
{
    using T = TypeParam;
    // A cluster that ends in slab cuts, then a triangle far outside it.
    vmtools::ObjMesh m = vmtest::gridMesh(3, false, 12, 12);
    const std::size_t old = m.triangles.size();
    const unsigned n = unsigned(m.vertices.size());
    m.vertices.push_back({-20, -20, 30});
    m.vertices.push_back({-19, -20, 30});
    m.vertices.push_back({-20, -19, 31});
    m.triangles.push_back({n, n + 1, n + 2});
    vmtest::BuiltSurface<T> b;
    b.add(m, 0, old);
    Vorn::KDTrie<T> trie;
    trie.build(b.s);
    b.add(m, old, old + 1);
    trie.insertTriangle(b.t.back());
    EXPECT_EQ(trie.box().minX, T(-20));
    EXPECT_EQ(trie.box().maxZ, T(31));
    // The new vertices each lie in the one leaf their coordinates lead to. Every leaf, new ones
    // included, knows its content box: the bounding box of its vertices, edge ends and triangle
    // corners (inverted when empty).
    int found = 0;
    std::function<void(const typename Vorn::KDTrie<T>::Node*)> walk = [&](const auto* node) {
        if (node == nullptr)
            return;
        if (node->isLeaf()) {
            const auto& leaf = asLeaf<T>(node);
            for (const auto& v : leaf.vertices())
                found += v->first >= n;
            auto content = Vorn::KDTrie<T>::Box::empty();
            auto add = [&](const auto& v) { content.add(v->second.x, v->second.y, v->second.z); };
            for (const auto& v : leaf.vertices())
                add(v);
            for (const auto& e : leaf.edges())
                for (const auto& h : e->second.halfEdges)
                    add(h.vertex);
            for (const auto& t : leaf.triangles())
                for (unsigned k = 0; k < 3; ++k)
                    add(t->second.vertex(k));
            EXPECT_TRUE(leaf.contentKnown());
            for (unsigned a = 0; a < 3; ++a) {
                EXPECT_EQ(leaf.content().lo(a), content.lo(a));
                EXPECT_EQ(leaf.content().hi(a), content.hi(a));
            }
            return;
        }
        walk(asBranch<T>(node).below());
        walk(asBranch<T>(node).above());
    };
    walk(trie.root());
    EXPECT_EQ(found, 3);
}

TYPED_TEST(KDTrieTest, CopiesSurviveClearingTheOriginal)
{
    using T = TypeParam;
    vmtest::BuiltSurface<T> b(vmtest::gridMesh(5, true));
    Vorn::KDTrie<T> trie;
    trie.build(b.s);
    const std::string print = vmtest::trieFingerprint<T>(trie.root());
    Vorn::KDTrie<T> copy(trie);
    Vorn::KDTrie<T> assigned;
    assigned.build(vmtest::BuiltSurface<T>(vmtest::gridMesh(6, false)).s);
    assigned = trie;
    Vorn::KDTrie<T>& self = assigned;  // through a reference: a self-assignment on purpose
    assigned = self;
    trie.clear();
    EXPECT_EQ(trie.root(), nullptr);
    EXPECT_EQ(vmtest::trieFingerprint<T>(copy.root()), print);
    EXPECT_EQ(vmtest::trieFingerprint<T>(assigned.root()), print);
    EXPECT_EQ(copy.box().maxX, assigned.box().maxX);
    trie.build(b.s);
    EXPECT_EQ(vmtest::trieFingerprint<T>(trie.root()), print);
}

TYPED_TEST(KDTrieTest, OneThreadBuildsTheSameTrieAsSeveral)
{
    using T = TypeParam;
    vmtest::BuiltSurface<T> b(vmtest::gridMesh(8, true, 40, 30));
    const int levels = omp_get_max_active_levels();
    std::string prints[3];
    const int settings[3] = {0, 1, 4};
    for (int i = 0; i < 3; ++i) {
        omp_set_max_active_levels(settings[i]);
        Vorn::KDTrie<T> trie;
        trie.build(b.s);
        prints[i] = vmtest::trieFingerprint<T>(trie.root());
    }
    omp_set_max_active_levels(levels);
    EXPECT_EQ(prints[0], prints[1]);
    EXPECT_EQ(prints[0], prints[2]);
    EXPECT_GT(prints[0].size(), 1000u);
}

// Everything of a tree a query or a holder can read: branches, each leaf's lists with their
// reserved room, and whether and what content box it knows.
template <class T>
std::string nodeRecord(const typename Vorn::KDTrie<T>::Node* n)
{
    std::ostringstream out;
    out.precision(17);
    if (n == nullptr) {
        out << "-";
    } else if (n->isBranch()) {
        const auto& br = asBranch<T>(n);
        out << "B" << br.axis() << "@" << double(br.splitValue()) << "["
            << nodeRecord<T>(br.below()) << "][" << nodeRecord<T>(br.above()) << "]";
    } else {
        const auto& l = asLeaf<T>(n);
        out << vmtest::trieFingerprint<T>(n) << " room " << l.vertices().capacity() << " "
            << l.edges().capacity() << " " << l.triangles().capacity() << " known "
            << l.contentKnown();
        for (unsigned a = 0; a < 3; ++a)
            out << " " << double(l.content().lo(a)) << " " << double(l.content().hi(a));
    }
    return out.str();
}
// The build partitions dense indices read from the surface's dense view; applying the same rules
// to a leaf of the surface's handles (the root by the mean rule, then every branch's children)
// must give the same tree, down to the reserved room and content box of every leaf, on meshes
// that take every rule: the mean and midpoint rules, slab cuts, coincident vertices at the
// depth cap.
TYPED_TEST(KDTrieTest, DenseBuildGivesTheTreeOfTheHandleRules)
{
    using T = TypeParam;
    using Trie = Vorn::KDTrie<T>;
    std::vector<std::pair<std::string, vmtools::ObjMesh>> meshes;
    for (unsigned seed : {1u, 2u, 7u})
        for (bool closed : {true, false})
            meshes.emplace_back("grid " + std::to_string(seed) + (closed ? " closed" : " open"),
                                vmtest::gridMesh(seed, closed, 30, 20));
    vmtools::ObjMesh cluster = vmtest::gridMesh(3, false, 12, 12);
    const unsigned n = unsigned(cluster.vertices.size());
    cluster.vertices.push_back({-20, -20, 30});
    cluster.vertices.push_back({-19, -20, 30});
    cluster.vertices.push_back({-20, -19, 31});
    cluster.triangles.push_back({n, n + 1, n + 2});
    for (int i = 0; i < 12; ++i)
        cluster.vertices.push_back({5, 5, 5});
    meshes.emplace_back("cluster, far triangle and coincident vertices", cluster);

    for (const auto& [name, mesh] : meshes) {
        SCOPED_TRACE(name);
        vmtest::BuiltSurface<T> b(mesh);
        Trie trie;
        trie.build(b.s);

        const typename Trie::Leaf whole(b.s);
        auto box = Trie::Box::at(b.v[0]->second.x, b.v[0]->second.y, b.v[0]->second.z);
        for (const auto& v : b.v)
            box.add(v->second.x, v->second.y, v->second.z);
        const auto root = whole.splitMean(box);
        root->splitChildren(box, 0);
        EXPECT_EQ(nodeRecord<T>(trie.root()), nodeRecord<T>(root.get()));
    }
}

}  // namespace
