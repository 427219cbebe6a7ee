// Texture coordinates of surface fragments: a polygon cut out of a textured grid whose texture has
// a seam along x = 2 (the triangles on either side use texture vertices of their own there, each
// side an affine map of its own); every fragment corner must get its side's map at its base
// point.

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "GridLoops.h"
#include "area/AreaOnSurface.h"
#include "area/fragments/SurfaceFragments.h"
#include "image/Image.h"
#include "loops/LoopCleanup.h"

namespace {

using vmtools::GridPoint;

template <class T>
class FragmentAtlasTest : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(FragmentAtlasTest, Precisions);

// The same id is used for the base atlas and to find the copies on the fragment surface and the
// extracted surface.
constexpr unsigned kAtlasId = 3;

// u = u0 + ux x + uy y, v = v0 + vx x + vy y.
struct TexMap {
    double u0, ux, uy, v0, vx, vy;
    double u(double x, double y) const { return u0 + ux * x + uy * y; }
    double v(double x, double y) const { return v0 + vx * x + vy * y; }
};
// The maps disagree on the seam. At (2, 0), kLeft gives u 0.25, v -0.03125, while kRight gives u
// 0.75, v 0.1625. So a seam corner must take the texture vertex of its own triangle's side.
const TexMap kLeft{0, 0.125, 0.03125, 0, -0.015625, 0.25};
const TexMap kRight{0.5, 0.125, 0, 0.1, 0.03125, 0.25};

template <class T>
bool rightOfSeam(typename Vorn::Surface<T>::TriangleIter t)
{
    // The side is chosen by the centroid: the mean x of the three corners is compared with 2.
    double x = 0;
    for (unsigned i = 0; i < 3; ++i)
        x += double(t->second.vertex(i)->second.x);
    return x / 3 > 2;
}

// The 4 x 4 grid with its seamed atlas and the inside of a counter-clockwise polygon cut out.
template <class T>
struct SeamedCut {
    using LoopIter = typename Vorn::LoopsOnSurface<T>::LoopIter;
    Vorn::Surface<T> base;
    Vorn::LoopsOnSurface<T> loops;
    std::vector<LoopIter> bounding;
    // Every texture vertex points at this one image, and the tests compare against its pointer.
    boost::shared_ptr<Vorn::ImageA> image =
        boost::make_shared<Vorn::Image<Vorn::RGB<unsigned char>>>(8, 8);

    explicit SeamedCut(const std::vector<GridPoint>& polygon)
    {
        vmtools::buildUnitGrid(base, 4);
        base.buildBoundaries();
        auto& atlas = base.addTextureAtlas(kAtlasId)->second;
        atlas.images.push_back(image);
        // Texture vertices are keyed by base vertex id and side. Triangles on the same side share
        // one texture vertex per vertex, while a vertex on x = 2 gets one per side.
        std::map<std::pair<unsigned, bool>, typename Vorn::TextureAtlas<T>::TexVertexIter> made;
        for (auto t = base.trisBegin(); t != base.trisEnd(); ++t) {
            const bool right = rightOfSeam<T>(t);
            const TexMap& m = right ? kRight : kLeft;
            for (unsigned i = 0; i < 3; ++i) {
                auto* h = static_cast<Vorn::HalfEdge<T>*>(t->second.halfEdge(i));
                const auto& p = h->vertex->second;
                const std::pair<unsigned, bool> key{h->vertex->first, right};
                auto tv = made.find(key);
                if (tv == made.end()) {
                    Vorn::TexVertex<T> fresh;
                    fresh.u = T(m.u(p.x, p.y));
                    fresh.v = T(m.v(p.x, p.y));
                    fresh.image = image.get();
                    tv = made.emplace(key, atlas.addTexVertex(fresh)).first;
                }
                // Each corner half-edge of each triangle gets its texture vertex attached, so
                // lookups go by half-edge.
                atlas.attachTexVertex(h, tv->second);
            }
        }
        // Loop vertex and edge ids start at the base's next ids before the polygon is drawn.
        loops.setNextVertexId(base.getNextVertexId());
        loops.setNextEdgeId(base.getNextEdgeId());
        EXPECT_TRUE(vmtools::GridDrawer<T>(base, 4).draw(loops, polygon));
        Vorn::renumberToBaseIds(loops, base);
        Vorn::orientEdgesLikeBase(base, loops);
        // Only loops with positive signed area are kept. The counter-clockwise polygon must yield
        // exactly one.
        for (auto L = loops.loopsBegin(); L != loops.loopsEnd(); ++L)
            if (vmtools::signedLoopArea<T>(L) > 0)
                bounding.push_back(L);
        EXPECT_EQ(bounding.size(), 1u);
    }
    const Vorn::TextureAtlas<T>& baseAtlas() const
    {
        return base.findTextureAtlas(kAtlasId)->second;
    }
};

// Crosses the seam twice on grid edges, has one corner on the grid vertex (3, 3).
const std::vector<GridPoint> kPolygon = {{0.5, 0.7}, {3.4, 1.3}, {3, 3}, {0.8, 2.6}};

template <class T>
double tolerance()
{
    // Float coordinates carry far more rounding, so their tolerance is looser.
    return sizeof(T) == sizeof(double) ? 1e-12 : 2e-6;
}

TYPED_TEST(FragmentAtlasTest, CornersTakeTheirBaseTrianglesCoordinates)
{
    using T = TypeParam;
    SeamedCut<T> cut(kPolygon);
    Vorn::SurfaceFragments<T> frags(&cut.base, &cut.loops, cut.bounding);
    frags.fillTexAtlases();
    const auto& fs = frags.surface();
    ASSERT_GT(fs.numTriangles(), 0u);
    const auto fa = fs.findTextureAtlas(kAtlasId);
    ASSERT_NE(fa, fs.atlasesEnd());
    const auto& atlas = fa->second;
    ASSERT_EQ(atlas.images.size(), 1u);
    EXPECT_EQ(atlas.images[0], cut.image);

    // Both counters must end above zero, so the base-vertex case and the seam case are each
    // exercised.
    unsigned onBaseVertex = 0, onSeam = 0;
    for (auto t = fs.trisBegin(); t != fs.trisEnd(); ++t) {
        const auto bt = frags.baseTriangle(t);
        ASSERT_NE(bt, cut.base.trisEnd());
        const TexMap& m = rightOfSeam<T>(bt) ? kRight : kLeft;
        for (unsigned i = 0; i < 3; ++i) {
            auto* h = static_cast<Vorn::HalfEdge<T>*>(t->second.halfEdge(i));
            // The first texture vertex in the half-edge's queue is the one checked.
            const auto& q = atlas.texVertexQueue(h);
            ASSERT_FALSE(q.empty()) << "fragment triangle " << t->first << " corner " << i;
            const auto tv = q.front();
            const Vorn::PointOnSurface<T> p = frags.basePoint(h->vertex);
            const auto at = p.position();
            EXPECT_NEAR(double(tv->second.u), m.u(double(at[0]), double(at[1])), tolerance<T>());
            EXPECT_NEAR(double(tv->second.v), m.v(double(at[0]), double(at[1])), tolerance<T>());
            EXPECT_EQ(tv->second.image, cut.image.get());
            if (p.onVertex) {
                ++onBaseVertex;
                // Walking next from the base triangle's first half-edge reaches the corner at
                // p.vertex. Its texture vertex id, which carries that triangle's side, must be
                // reused unchanged.
                auto* b = static_cast<Vorn::HalfEdge<T>*>(bt->second.halfEdge(0));
                while (b->vertex != p.vertex)
                    b = b->next;
                EXPECT_EQ(tv->first, cut.baseAtlas().texVertexQueue(b).front()->first);
            } else {
                // A corner off the base vertices needs a new texture vertex, so its id must be at
                // or above the base atlas's next id.
                EXPECT_GE(tv->first, cut.baseAtlas().getNextTexVertexId());
                // Seam corners are counted by exact comparison with x = 2.
                onSeam += at[0] == T(2) ? 1 : 0;
            }
        }
    }
    EXPECT_GT(onBaseVertex, 0u);
    EXPECT_GT(onSeam, 0u);
}

TYPED_TEST(FragmentAtlasTest, SecondFillAddsNothing)
{
    using T = TypeParam;
    SeamedCut<T> cut(kPolygon);
    // A recognizable next normal id shows that filling texture atlases leaves normal ids alone.
    cut.base.setNextNormalId(17);
    Vorn::SurfaceFragments<T> frags(&cut.base, &cut.loops, cut.bounding);
    frags.fillTexAtlases();
    EXPECT_EQ(frags.surface().getNextNormalId(), 17u);
    const auto& atlas = frags.surface().findTextureAtlas(kAtlasId)->second;
    const auto vertices = atlas.numTexVertices();
    // The vertex count and each half-edge's queue length are recorded so the second fill can be
    // compared against them.
    std::map<const Vorn::HalfEdge<T>*, std::size_t> lengths;
    for (const auto& [h, q] : atlas.queues())
        lengths[h] = q.size();

    ::testing::internal::CaptureStderr();
    frags.fillTexAtlases();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("called SurfaceFragments<T>::fillFragmentTexAtlas  on an already populated "
                       "TextureAtlas - is this an inefficiency?"),
              std::string::npos)
        << err;
    EXPECT_EQ(atlas.numTexVertices(), vertices);
    EXPECT_EQ(atlas.images.size(), 1u);
    ASSERT_EQ(atlas.queues().size(), lengths.size());
    for (const auto& [h, q] : atlas.queues())
        EXPECT_EQ(q.size(), lengths[h]);
}

TYPED_TEST(FragmentAtlasTest, BaseWithoutAtlases)
{
    using T = TypeParam;
    SeamedCut<T> cut(kPolygon);
    // With the base's only atlas removed, the fragment surface must get no atlas and the normal id
    // must stay 5.
    cut.base.removeTextureAtlas(cut.base.findTextureAtlas(kAtlasId));
    cut.base.setNextNormalId(5);
    Vorn::SurfaceFragments<T> frags(&cut.base, &cut.loops, cut.bounding);
    frags.fillTexAtlases();
    EXPECT_EQ(frags.surface().numAtlases(), 0u);
    EXPECT_EQ(frags.surface().getNextNormalId(), 5u);
}

// Loops moved after the fragments were built: fragment triangles whose corners no longer share a
// base triangle, and corners whose base vertex is not a corner of the base triangle found, are
// left without texture.
TYPED_TEST(FragmentAtlasTest, StaleFragmentsAreSkipped)
{
    using T = TypeParam;
    SeamedCut<T> cut(kPolygon);
    // The fragments are built here, before the loops move, so the fill below works from the moved
    // loop points.
    Vorn::SurfaceFragments<T> frags(&cut.base, &cut.loops, cut.bounding);
    const vmtools::GridDrawer<T> drawer(cut.base, 4);
    // A loop vertex inside the grid moves to a far triangle; the one on (3, 3) moves to (3, 2).
    unsigned moved = 0;
    for (auto v = cut.loops.verticesBegin(); v != cut.loops.verticesEnd(); ++v) {
        const auto p = v->second.point;
        if (p.onVertex && p.position()[0] == T(3) && p.position()[1] == T(3)) {
            cut.loops.setVertexPoint(v, drawer.locate({3, 2}));
        } else if (!p.onVertex && moved == 0) {
            moved = v->first;
            cut.loops.setVertexPoint(v, drawer.locate({3.9, 3.7}));
        }
    }
    ASSERT_NE(moved, 0u);
    frags.fillTexAtlases();
    const auto& fs = frags.surface();
    const auto& atlas = fs.findTextureAtlas(kAtlasId)->second;
    unsigned withoutBase = 0;
    // Fragment triangles whose corners share no base triangle have no base triangle. Among these,
    // corners at the moved vertex must have empty queues.
    for (auto t = fs.trisBegin(); t != fs.trisEnd(); ++t)
        if (frags.baseTriangle(t) == cut.base.trisEnd()) {
            ++withoutBase;
            for (unsigned i = 0; i < 3; ++i) {
                auto* h = static_cast<Vorn::HalfEdge<T>*>(t->second.halfEdge(i));
                if (h->vertex->first == moved) {
                    EXPECT_TRUE(atlas.texVertexQueue(h).empty());
                }
            }
        }
    EXPECT_GT(withoutBase, 0u);
}

TYPED_TEST(FragmentAtlasTest, ExtractedAreaCarriesTheCoordinates)
{
    using T = TypeParam;
    SeamedCut<T> cut(kPolygon);
    // The area takes a loop set, so the bounding vector is copied into one.
    const typename Vorn::LoopsOnSurface<T>::LoopSet bounding(cut.bounding.begin(),
                                                             cut.bounding.end());
    const Vorn::AreaOnSurface<T> area(cut.base, cut.loops, bounding);
    ASSERT_FALSE(area.interior().empty());
    ASSERT_TRUE(area.hasCutTriangles());
    // Without the texture flag, the extracted surface carries no atlas.
    EXPECT_EQ(area.extractSurface(false).numAtlases(), 0u);

    const Vorn::Surface<T> r = area.extractSurface(true);
    // The extracted surface holds each interior base triangle plus each fragment piece.
    EXPECT_EQ(r.numTriangles(), area.interior().size() + area.fragmentSurface().numTriangles());
    const auto ra = r.findTextureAtlas(kAtlasId);
    ASSERT_NE(ra, r.atlasesEnd());
    const auto& pieces = area.fragmentSurface();
    for (auto t = r.trisBegin(); t != r.trisEnd(); ++t) {
        // An interior triangle keeps its base id; a piece keeps its fragment id.
        auto bt = cut.base.findTriangle(t->first);
        // An id can match a base triangle outside the interior. Only membership in the interior
        // decides that a triangle is a base triangle; otherwise it must be found among the pieces
        // and mapped back to its base triangle.
        if (bt == cut.base.trisEnd() || area.interior().count(bt) == 0) {
            const auto f = pieces.findTriangle(t->first);
            ASSERT_NE(f, pieces.trisEnd()) << "triangle " << t->first;
            bt = area.fragments().baseTriangle(f);
        }
        const TexMap& m = rightOfSeam<T>(bt) ? kRight : kLeft;
        for (unsigned i = 0; i < 3; ++i) {
            auto* h = static_cast<Vorn::HalfEdge<T>*>(t->second.halfEdge(i));
            const auto& q = ra->second.texVertexQueue(h);
            ASSERT_FALSE(q.empty()) << "triangle " << t->first << " corner " << i;
            const auto& p = h->vertex->second;
            // Expected coordinates come from the extracted surface's own vertex positions.
            EXPECT_NEAR(double(q.front()->second.u), m.u(p.x, p.y), tolerance<T>());
            EXPECT_NEAR(double(q.front()->second.v), m.v(p.x, p.y), tolerance<T>());
        }
    }
    // After all per-corner checks, the extracted atlas must also pass its own consistency check.
    EXPECT_TRUE(ra->second.checkConsistency());
}

}  // namespace
