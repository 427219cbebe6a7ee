// Triangle strips: exact results on tiny surfaces (seams, the parity cut at the front) and a
// complete, valid cover on real meshes.

#include <map>

#include <gtest/gtest.h>

#include "ObjSubset.h"
#include "RealMeshes.h"
#include "area/TriangleStrips.h"
#include "realdata.h"
#include "surface/ElementSets.h"
#include "surface/Triangle.h"

namespace {

template <class T>
class Strips : public testing::Test {};
using Precisions = testing::Types<double, float>;
TYPED_TEST_SUITE(Strips, Precisions);

// A row of n triangles over two rails of points: triangle k uses the corners k, k + 1, k + 2.
template <class T>
std::vector<typename Vorn::Surface<T>::TriangleIter> addRow(Vorn::Surface<T>& s, unsigned n)
{
    std::vector<typename Vorn::Surface<T>::VertexIter> v;
    for (unsigned i = 0; i < n + 2; ++i)
        v.push_back(s.addVertex(Vorn::Vertex<T>(T(i / 2), T(i % 2), T(0))));
    std::vector<typename Vorn::Surface<T>::TriangleIter> t;
    for (unsigned k = 0; k < n; ++k)
        t.push_back(k % 2 == 0 ? s.addTriangle(v[k], v[k + 1], v[k + 2])
                               : s.addTriangle(v[k + 1], v[k], v[k + 2]));
    s.buildBoundaries();
    return t;
}

// Every triangle in exactly one strip, each strip a chain of distinct adjacent triangles that
// starts with the front parity set.
template <class T>
void expectCover(const Vorn::Surface<T>& s, const std::vector<Vorn::TriangleStrip<T>>& strips)
{
    std::map<const void*, int> seen;
    std::uint64_t total = 0;
    for (const auto& strip : strips) {
        EXPECT_TRUE(strip.frontParity);
        ASSERT_GE(strip.triangleCount, 1u);
        total += strip.triangleCount;
        for (const auto& face : Vorn::stripTriangles(strip))
            ++seen[&face->second];
    }
    EXPECT_EQ(total, s.numTriangles());
    EXPECT_EQ(seen.size(), s.numTriangles());
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        EXPECT_EQ(seen[&t->second], 1) << "triangle " << t->first;
}

// The plain greedy cover, with ordered sets of triangles by record address: the fast builder
// must choose exactly the same strips.
template <class T>
std::vector<Vorn::TriangleStrip<T>> referenceStrips(const Vorn::Surface<T>& surface)
{
    using Set = Vorn::TriangleSet<T>;
    const auto canCross = [](const Vorn::HalfEdge<T>* h, const Set& remaining, const Set& used) {
        const Vorn::HalfEdge<T>* g = h->twin;
        if (g->isBoundary || used.count(g->face) != 0 || remaining.count(g->face) == 0)
            return false;
        return h->normal == g->next->normal && h->next->normal == g->normal;
    };
    Set remaining;
    for (auto t = surface.trisBegin(); t != surface.trisEnd(); ++t)
        remaining.insert(t);
    std::vector<Vorn::TriangleStrip<T>> strips;
    while (!remaining.empty()) {
        const auto t = *remaining.begin();
        Vorn::TriangleStrip<T> best;
        for (unsigned i = 0; i < 3; ++i) {
            Set used{t};
            Vorn::TriangleStrip<T> s;
            s.front = t->second.halfEdge(i);
            s.back = s.front->next->twin;
            s.triangleCount = 1;
            while (canCross(s.front, remaining, used)) {
                Vorn::HalfEdge<T>* g = s.front->twin;
                used.insert(g->face);
                ++s.triangleCount;
                s.front = s.frontParity ? g->next : g->next->next;
                s.frontParity = !s.frontParity;
            }
            while (canCross(s.back->twin, remaining, used)) {
                Vorn::HalfEdge<T>* b = s.back;
                used.insert(b->face);
                ++s.triangleCount;
                s.back = s.backParity ? b->next->twin : b->next->next->twin;
                s.backParity = !s.backParity;
            }
            if (!s.frontParity) {
                s.front = s.front->next->next->twin;
                s.frontParity = true;
                --s.triangleCount;
            }
            if (s.triangleCount > best.triangleCount)
                best = s;
        }
        for (const auto& face : Vorn::stripTriangles(best))
            remaining.erase(face);
        strips.push_back(best);
    }
    return strips;
}

template <class T>
void expectSameStrips(const std::vector<Vorn::TriangleStrip<T>>& a,
                      const std::vector<Vorn::TriangleStrip<T>>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].front, b[i].front) << i;
        EXPECT_EQ(a[i].back, b[i].back) << i;
        EXPECT_EQ(a[i].backParity, b[i].backParity) << i;
        EXPECT_EQ(a[i].triangleCount, b[i].triangleCount) << i;
    }
}

TYPED_TEST(Strips, OneTriangleIsOneStrip)
{
    Vorn::Surface<TypeParam> s;
    const auto t = addRow(s, 1);
    std::vector<Vorn::TriangleStrip<TypeParam>> strips(3);
    Vorn::buildTriangleStrips(s, strips);
    ASSERT_EQ(strips.size(), 1u);
    EXPECT_EQ(strips[0].triangleCount, 1u);
    EXPECT_EQ(strips[0].front->face, t[0]);
}

TYPED_TEST(Strips, TwoTrianglesMakeOneStripUnlessANormalSeamSplitsThem)
{
    for (bool seam : {false, true}) {
        SCOPED_TRACE(seam ? "seam" : "shared normals");
        Vorn::Surface<TypeParam> s;
        const auto t = addRow(s, 2);
        if (seam) {
            // Corner 1 of the row is on the shared edge; the two triangles get own records there.
            const TypeParam up[3] = {0, 0, 1};
            const auto na = s.addNormal(up);
            const auto nb = s.addNormal(up);
            for (unsigned k = 0; k < 2; ++k)
                for (unsigned i = 0; i < 3; ++i) {
                    auto* h = t[k]->second.halfEdge(i);
                    if (h->vertex->first == 1)
                        s.setHalfEdgeNormal(h, k == 0 ? na : nb);
                }
        }
        std::vector<Vorn::TriangleStrip<TypeParam>> strips;
        Vorn::buildTriangleStrips(s, strips);
        ASSERT_EQ(strips.size(), seam ? 2u : 1u);
        for (const auto& strip : strips)
            EXPECT_EQ(strip.triangleCount, seam ? 1u : 2u);
        expectCover(s, strips);
    }
}

// Rows whose first strip grows an odd number of triangles at its front: the cut triangle is
// covered by a later strip, and the first strip keeps the longest even-front candidate.
TYPED_TEST(Strips, RowsOfEveryLengthAreCoveredOnce)
{
    for (unsigned n = 1; n <= 9; ++n) {
        SCOPED_TRACE(n);
        Vorn::Surface<TypeParam> s;
        addRow(s, n);
        std::vector<Vorn::TriangleStrip<TypeParam>> strips;
        Vorn::buildTriangleStrips(s, strips);
        expectCover(s, strips);
        // A row starting at its first triangle grows only at the back: one strip.
        EXPECT_EQ(strips.size(), 1u);
    }
}

TYPED_TEST(Strips, OddFrontGrowthLeavesItsLastTriangleToALaterStrip)
{
    // Three triangles: from the middle one, the front grows one step (odd, cut back) and the back
    // one step, so the middle triangle's strip has 2 and the cut triangle forms its own strip.
    Vorn::Surface<TypeParam> s;
    std::vector<typename Vorn::Surface<TypeParam>::VertexIter> v;
    for (unsigned i = 0; i < 5; ++i)
        v.push_back(s.addVertex(Vorn::Vertex<TypeParam>(TypeParam(i / 2), TypeParam(i % 2), 0)));
    // The middle triangle first, so it has the smallest record and starts the first strip.
    const auto mid = s.addTriangle(v[2], v[1], v[3]);
    const auto left = s.addTriangle(v[0], v[1], v[2]);
    const auto right = s.addTriangle(v[2], v[3], v[4]);
    ASSERT_NE(mid, s.trisEnd());
    ASSERT_NE(left, s.trisEnd());
    ASSERT_NE(right, s.trisEnd());
    s.buildBoundaries();
    std::vector<Vorn::TriangleStrip<TypeParam>> strips;
    Vorn::buildTriangleStrips(s, strips);
    expectCover(s, strips);
    ASSERT_GE(strips.size(), 1u);
    const auto first = Vorn::stripTriangles(strips[0]);
    EXPECT_TRUE(std::find(first.begin(), first.end(), mid) != first.end());
    EXPECT_LT(strips[0].triangleCount, 3u);
}

TYPED_TEST(Strips, RealMeshesAreCoveredOnce)
{
    VM_REQUIRE_REALDATA();
    for (const char* name : vmtest::kRealMeshes) {
        SCOPED_TRACE(name);
        vmtools::ObjMesh mesh;
        std::string error;
        ASSERT_TRUE(
            vmtools::readObjSubset((vmtest::realdataDir() / "mesh" / name).string(), mesh, error))
            << error;
        Vorn::Surface<TypeParam> s;
        std::vector<typename Vorn::Surface<TypeParam>::VertexIter> v;
        for (const auto& p : mesh.vertices)
            v.push_back(s.addVertex(
                Vorn::Vertex<TypeParam>(TypeParam(p[0]), TypeParam(p[1]), TypeParam(p[2]))));
        // The second copy numbers its triangles sparsely (ids 7000 apart).
        Vorn::Surface<TypeParam> sparse;
        std::vector<typename Vorn::Surface<TypeParam>::VertexIter> w;
        for (const auto& p : mesh.vertices)
            w.push_back(sparse.addVertex(
                Vorn::Vertex<TypeParam>(TypeParam(p[0]), TypeParam(p[1]), TypeParam(p[2]))));
        testing::internal::CaptureStderr();
        unsigned id = 0;
        for (const auto& f : mesh.triangles) {
            s.addTriangle(v[f[0]], v[f[1]], v[f[2]]);
            sparse.addTriangle(w[f[0]], w[f[1]], w[f[2]], id);
            id += 7000;
        }
        s.buildBoundaries();
        sparse.buildBoundaries();
        testing::internal::GetCapturedStderr();
        for (const Vorn::Surface<TypeParam>* surface : {&s, &sparse}) {
            std::vector<Vorn::TriangleStrip<TypeParam>> strips;
            Vorn::buildTriangleStrips(*surface, strips);
            expectCover(*surface, strips);
            EXPECT_LT(strips.size(), surface->numTriangles() / 2 + 1);
            expectSameStrips(strips, referenceStrips(*surface));
        }
    }
}

}  // namespace
