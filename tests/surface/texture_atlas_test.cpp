// Texture atlases: queues, reference counts, lookups, assignment, merging and the check.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include "SurfaceFixture.h"
#include "image/Image.h"

namespace {

using S = Vorn::Surface<double>;
using Atlas = Vorn::TextureAtlas<double>;
using Queue = Atlas::TexVertexQueue;
using Small = vmtest::SmallSurface<double>;

// Two triangles 0 1 2 and 0 2 3 and one atlas.
struct AtlasFixture : testing::Test {
    // Surface fixture built with argument 4; SetUp adds its two triangles over vertex indices 0 to
    // 3.
    Small f{4};
    // Points at the atlas record held in f.s, so the surface owns it and the tests never delete
    // it.
    Atlas* atlas = nullptr;
    S::TriangleIter t0, t1;
    // Queues are keyed by half-edge, so most tests hang their queues on this one corner.
    Vorn::HalfEdge<double>* h0 = nullptr;  // corner 0 of triangle 0

    void SetUp() override
    {
        t0 = f.tri(0, 1, 2);
        t1 = f.tri(0, 2, 3);
        atlas = &f.s.addTextureAtlas()->second;
        h0 = t0->second.halfEdge;
    }
    // Builds a texture vertex from u, v and image and adds it under the given id. The returned
    // iterator is what the attach and set calls take.
    Atlas::TexVertexIter tv(unsigned id, double u = 0, double v = 0, Vorn::ImageA* img = nullptr)
    {
        Vorn::TexVertex<double> x;
        x.u = u;
        x.v = v;
        x.image = img;
        x.refCount = 99;  // ignored: a new texture vertex starts at 0
        return atlas->addTexVertex(x, id);
    }
    // Reads the ids (first of each entry) of h's queue in queue order, so a test can compare both
    // membership and order with a plain vector.
    std::vector<unsigned> ids(Vorn::HalfEdge<double>* h)
    {
        std::vector<unsigned> out;
        for (const auto& x : atlas->texVertexQueue(h))
            out.push_back(x->first);
        return out;
    }
};

TEST_F(AtlasFixture, NewAtlas)
{
    EXPECT_TRUE(atlas->images.empty());
    EXPECT_TRUE(atlas->name.empty());
    EXPECT_EQ(atlas->numTexVertices(), 0u);
    EXPECT_EQ(atlas->numQueues(), 0u);
    // The id counter starts at 0 before any texture vertex is added.
    EXPECT_EQ(atlas->getNextTexVertexId(), 0u);
    EXPECT_EQ(atlas->surface(), &f.s);
    // The refCount of 99 passed in is not kept; nothing is attached yet, so the count is 0.
    EXPECT_EQ(tv(0)->second.refCount, 0u);
    EXPECT_TRUE(atlas->checkConsistency());
}

TEST_F(AtlasFixture, AttachCountsOncePerQueue)
{
    const auto a = tv(0), b = tv(1), c = tv(2);
    atlas->attachTexVertex(h0, a);
    // A second attach of the same vertex to the same queue changes nothing: the queue stays [0]
    // and the count stays 1.
    atlas->attachTexVertex(h0, a);
    EXPECT_EQ(ids(h0), std::vector<unsigned>({0}));
    EXPECT_EQ(a->second.refCount, 1u);
    atlas->attachTexVertex(h0, c);
    // Attaching adds at the back and attachTexVertexFirst at the front, so the queue becomes [1,
    // 0, 2].
    atlas->attachTexVertexFirst(h0, b);
    EXPECT_EQ(ids(h0), std::vector<unsigned>({1, 0, 2}));
    EXPECT_EQ(b->second.refCount, 1u);
    atlas->setTexVertices(h0, Queue{a, b, c});
    // b is already in the queue [0, 1, 2]; attaching it first moves it to the front and does not
    // add a second reference.
    atlas->attachTexVertexFirst(h0, b);
    EXPECT_EQ(ids(h0), std::vector<unsigned>({1, 0, 2}));
    EXPECT_EQ(b->second.refCount, 1u);
    EXPECT_TRUE(atlas->checkConsistency());
}

TEST_F(AtlasFixture, SetDetachAndRemoveQueues)
{
    const auto a = tv(0), x = tv(1);
    atlas->attachTexVertex(h0, a);
    // Replacing a non-empty queue with another non-empty one drops a's reference.
    atlas->setTexVertices(h0, Queue{x});
    EXPECT_EQ(a->second.refCount, 0u);  // kept at 0
    EXPECT_EQ(atlas->findTexVertex(0), a);
    // An empty queue removes the queue itself, so numQueues falls back to 0.
    atlas->setTexVertices(h0, Queue{});
    EXPECT_EQ(atlas->findTexVertex(1), atlas->texVerticesEnd());  // erased with its last queue
    EXPECT_EQ(atlas->numQueues(), 0u);

    const auto b = tv(2);
    atlas->setTexVertices(h0, Queue{a, b, a});  // twice in one queue: both entries count
    EXPECT_EQ(a->second.refCount, 2u);
    EXPECT_TRUE(atlas->checkConsistency());
    // Taken by value before the detach, so the entries survive to be set on another half-edge.
    const Queue kept = atlas->texVertexQueue(h0);
    // Detaching drops the queue and its references but keeps the texture vertices: both are still
    // there, a at count 0.
    atlas->detachHalfEdge(h0);
    EXPECT_EQ(a->second.refCount, 0u);
    EXPECT_EQ(atlas->numTexVertices(), 2u);
    // Setting the saved queue on a new key restores the counts: 2 for a, which appears twice, and
    // 1 for b.
    atlas->setTexVertices(h0->next, kept);
    EXPECT_EQ(a->second.refCount, 2u);
    EXPECT_EQ(b->second.refCount, 1u);
    EXPECT_TRUE(atlas->checkConsistency());
    // Unlike detach, removeHalfEdge erases the vertices whose count reaches 0, so none are left.
    atlas->removeHalfEdge(h0->next);
    EXPECT_EQ(atlas->numTexVertices(), 0u);
}

boost::shared_ptr<Vorn::ImageA> newImage()
{
    // A 2 by 2 image is enough; the tests only need distinct image pointers.
    return boost::make_shared<Vorn::Image<unsigned char>>(2, 2);
}

TEST_F(AtlasFixture, HasTextureAndTexTriangle)
{
    const auto img1 = newImage(), img2 = newImage();
    atlas->images = {img1, img2};
    // The three corners of triangle 0, in halfEdge, next, next->next order, which matches
    // texTriangle's corners 0, 1 and 2.
    Vorn::HalfEdge<double>* corners[3] = {h0, h0->next, h0->next->next};
    const auto a = tv(0, 0.25, 0.5, img1.get()), b = tv(1, 0.75, 0.5, img1.get()),
               c = tv(2, 0.5, 1.0, img2.get());
    atlas->attachTexVertex(corners[0], a);
    atlas->attachTexVertex(corners[1], b);
    EXPECT_FALSE(atlas->hasTexture(t0));  // corner 2 has no entry
    // With corner 2 lacking a queue, texTriangle leaves its coordinates at 0.
    const Vorn::Triangle2D<double> partial = atlas->texTriangle(t0);
    EXPECT_EQ(partial.x2, 0.0);
    EXPECT_EQ(partial.y2, 0.0);
    atlas->attachTexVertex(corners[2], c);
    EXPECT_FALSE(atlas->hasTexture(t0));  // corner 2 on another image, corner 1 agrees
    // Putting a at the front of corner 2 makes all three first entries use img1. Corner 2 still
    // holds c behind it, so only the first entry of each queue decides.
    atlas->attachTexVertexFirst(corners[2], a);
    EXPECT_TRUE(atlas->hasTexture(t0));
    const Vorn::Triangle2D<double> tri = atlas->texTriangle(t0);
    EXPECT_EQ(tri.x0, 0.25);
    EXPECT_EQ(tri.y0, 0.5);
    EXPECT_EQ(tri.x1, 0.75);
    // Corner 2's coordinates come from a, its first entry, so x2 is 0.25 and not c's 0.5.
    EXPECT_EQ(tri.x2, 0.25);
    EXPECT_FALSE(tri.gradientsReady);
    EXPECT_TRUE(atlas->checkConsistency());

    // Corner 2 goes back to c alone; corners 0 and 1 keep a and b.
    atlas->setTexVertices(corners[2], Atlas::TexVertexQueue{c});
    // A null image empties the image list and clears the image pointer of every texture vertex, c
    // included.
    atlas->setImage(nullptr);
    EXPECT_TRUE(atlas->images.empty());
    EXPECT_EQ(c->second.image, nullptr);
    EXPECT_TRUE(atlas->hasTexture(t0));  // all three null
    // Triangle 1 has no queues at all, so matching null images alone do not count as a texture.
    EXPECT_FALSE(atlas->hasTexture(t1));
    atlas->setImage(img2);
    EXPECT_EQ(a->second.image, img2.get());
    EXPECT_TRUE(atlas->checkConsistency());
}

TEST_F(AtlasFixture, CheckNamesTheFirstFault)
{
    const auto img = newImage();
    const auto a = tv(0, 0, 0, img.get());
    // Each stage makes exactly one fault, checks that only its warning is printed, then repairs it
    // before the next. Here a's image is missing from atlas->images.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(atlas->checkConsistency());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning : texture vertex has bad image pointer\n");
    atlas->images.push_back(img);

    Small other(3);
    other.tri(0, 1, 2);
    // A half-edge of another surface used as a queue key.
    atlas->attachTexVertex(other.s.trisBegin()->second.halfEdge, a);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(atlas->checkConsistency());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning : bad half-edge in atlas map\n");
    atlas->removeHalfEdge(other.s.trisBegin()->second.halfEdge);

    auto& second = f.s.addTextureAtlas()->second;
    // A texture vertex owned by a second atlas of the same surface, put into this atlas's queue.
    const auto foreign = second.addTexVertex({}, 0);
    atlas->setTexVertices(h0, Atlas::TexVertexQueue{foreign});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(atlas->checkConsistency());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning : bad texture vertex in queue\n");
}

// Copies re-key queues by half-edge id into their own surface and count references from the
// queues they keep.
TEST_F(AtlasFixture, AssignmentIntoSurfaceLackingEdges)
{
    // unused is never attached, yet assignment copies it, so the copy holds 3 texture vertices
    // while the merge below carries only 2.
    const auto a = tv(0, 0.1, 0.2), b = tv(1, 0.3, 0.4), unused = tv(2);
    atlas->name = "skin";
    atlas->images = {newImage()};
    atlas->attachTexVertex(h0, a);
    atlas->attachTexVertex(h0, b);
    atlas->attachTexVertex(t1->second.halfEdge->next->next, a);  // corner 3: edge 4, absent below
    (void)unused;

    Small g(4);
    g.tri(0, 1, 2);  // edges 0, 1, 2 only
    // The target atlas is created in g with id 3; assignment keeps its surface, g.s, and takes
    // everything else from the source.
    auto target = g.s.addTextureAtlas(3);
    // Queues are re-keyed by half-edge id into g.s. Triangle 0's corner lies on edges 0 to 2 and
    // survives; the queue at corner 3 has no half-edge there and is dropped.
    target->second = *atlas;
    const Atlas& copy = target->second;
    EXPECT_EQ(copy.surface(), &g.s);
    EXPECT_EQ(copy.name, "skin");
    EXPECT_EQ(copy.images, atlas->images);
    EXPECT_EQ(copy.numTexVertices(), 3u);
    EXPECT_EQ(copy.numQueues(), 1u);
    const auto& q = copy.texVertexQueue(g.s.trisBegin()->second.halfEdge);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0]->first, 0u);
    EXPECT_EQ(q[0]->second.refCount, 1u);  // recounted: the entry at corner 3 was dropped
    EXPECT_TRUE(copy.checkConsistency());

    // Merging keeps the counts as well, and carries only texture vertices that queues hold.
    auto merged = g.s.addTextureAtlas(4);
    Vorn::mergeTextureAtlas(f.s.atlasesBegin(), merged);
    EXPECT_EQ(merged->second.numTexVertices(), 2u);
    EXPECT_EQ(merged->second.images.size(), 1u);
    EXPECT_TRUE(merged->second.checkConsistency());
    // Merging the same atlas a second time does not add its image again.
    Vorn::mergeTextureAtlas(f.s.atlasesBegin(), merged);
    EXPECT_EQ(merged->second.images.size(), 1u);
    EXPECT_TRUE(merged->second.checkConsistency());

    // Self-assignment changes nothing; the copy constructor keeps the source's surface.
    target->second = target->second;
    EXPECT_EQ(target->second.numQueues(), 1u);
    // A copy made by the constructor stays on f.s, so both of the source's queues keep their keys.
    const Atlas twin(*atlas);
    EXPECT_EQ(twin.surface(), &f.s);
    EXPECT_EQ(twin.numQueues(), 2u);
    EXPECT_TRUE(twin.checkConsistency());
}

TEST_F(AtlasFixture, AssignmentLeavesOutVerticesTheSourceLacks)
{
    auto& second = f.s.addTextureAtlas()->second;
    // Id 5 belongs to the second atlas; the source atlas has no vertex with that id.
    const auto foreign = second.addTexVertex({}, 5);
    const auto own = tv(0);
    atlas->setTexVertices(h0, Atlas::TexVertexQueue{foreign, own});
    auto copy = f.s.addTextureAtlas();
    // The copy keeps only the queue entries whose vertices the source atlas itself owns, so
    // [foreign, own] becomes [own].
    copy->second = *atlas;
    ASSERT_EQ(copy->second.texVertexQueue(h0).size(), 1u);
    EXPECT_EQ(copy->second.texVertexQueue(h0)[0]->first, 0u);
    EXPECT_TRUE(copy->second.checkConsistency());
}

TEST_F(AtlasFixture, ConvertFromOtherPrecision)
{
    // 1/3 has no exact value in either precision, so the check below compares with the double
    // rounded to float.
    const auto a = tv(0, 0.1, 1.0 / 3);
    atlas->attachTexVertex(t1->second.halfEdge, a);
    vmtest::SmallSurface<float> g(4);
    g.tri(0, 1, 2);
    g.tri(0, 2, 3);
    auto& target = g.s.addTextureAtlas()->second;
    target.convertFrom(*atlas);
    // Triangle 1 of g is 0 2 3, the same corners as t1, so its halfEdge stands where the source
    // queue was keyed.
    const auto& q = target.texVertexQueue(g.s.findTriangle(1)->second.halfEdge);
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0]->second.u, 0.1f);
    EXPECT_EQ(q[0]->second.v, float(1.0 / 3));
    // The count is rebuilt from the converted queues, not carried from the source.
    EXPECT_EQ(q[0]->second.refCount, 1u);
    EXPECT_TRUE(target.checkConsistency());
}

}  // namespace

// Queues are kept by half-edge id; a half-edge of another surface with the same id, and one whose
// edge id lies beyond the id-indexed store, still get queues of their own.
TEST_F(AtlasFixture, QueuesOfHalfEdgesSharingAnIdStayApart)
{
    const auto a = tv(0), b = tv(1);
    Small other(3);
    other.tri(0, 1, 2);
    Vorn::HalfEdge<double>* foreign = other.s.trisBegin()->second.halfEdge;
    // Both first half-edges have the same id, so the two keys meet only if the atlas tells them
    // apart.
    ASSERT_EQ(S::halfEdgeId(foreign), S::halfEdgeId(h0));
    atlas->attachTexVertex(foreign, a);
    atlas->attachTexVertex(h0, b);
    atlas->attachTexVertex(h0, a);
    EXPECT_EQ(atlas->numQueues(), 2u);
    EXPECT_EQ(ids(foreign), std::vector<unsigned>({0}));
    EXPECT_EQ(ids(h0), std::vector<unsigned>({1, 0}));
    // Removing foreign's queue leaves h0's untouched and takes a's count from 2 to 1.
    atlas->removeHalfEdge(foreign);
    EXPECT_EQ(ids(h0), std::vector<unsigned>({1, 0}));
    EXPECT_EQ(a->second.refCount, 1u);
    atlas->attachTexVertex(foreign, b);  // the slot is h0's now
    atlas->detachHalfEdge(h0);
    EXPECT_EQ(ids(foreign), std::vector<unsigned>({1}));
    EXPECT_TRUE(ids(h0).empty());
    atlas->removeHalfEdge(foreign);
    EXPECT_EQ(atlas->numQueues(), 0u);
    EXPECT_TRUE(atlas->checkConsistency());

    EXPECT_EQ(atlas->findTexVertex(1), atlas->texVerticesEnd());  // erased with its last queue
    // a reached 0 through detach, not remove, so it stays.
    EXPECT_EQ(a->second.refCount, 0u);                            // detached: kept

    // Edges numbered far beyond the store's reach.
    const auto c = tv(2), d = tv(3);
    // The edge is given an explicit, very large id.
    const auto e = f.s.addEdge(f.v[1], f.v[3], 0x7FFFFFF0u);
    ASSERT_NE(e, f.s.edgesEnd());
    Vorn::HalfEdge<double>* far[2] = {&e->second.halfEdges[0], &e->second.halfEdges[1]};
    atlas->attachTexVertex(far[1], c);
    atlas->attachTexVertex(far[0], d);
    // c is already at the back of far[1]'s queue; at the front of far[0]'s it gives [2, 3], so c's
    // count is 2.
    atlas->attachTexVertexFirst(far[0], c);
    EXPECT_EQ(ids(far[0]), std::vector<unsigned>({2, 3}));
    EXPECT_EQ(ids(far[1]), std::vector<unsigned>({2}));
    EXPECT_EQ(atlas->numQueues(), 2u);
    atlas->removeHalfEdge(far[0]);
    atlas->removeHalfEdge(far[1]);
    EXPECT_EQ(atlas->numQueues(), 0u);
    // Removing both far keys erases c and d, whose counts reach 0.
    EXPECT_EQ(atlas->numTexVertices(), 1u);  // a, kept at 0 by the detach
}

// The walk over the queues follows half-edge ids (edge id, then halfEdges[0] before
// halfEdges[1]) whatever order the corners were given texture in, and sees each queue once.
TEST_F(AtlasFixture, QueuesAreWalkedInHalfEdgeIdOrder)
{
    const auto a = tv(0), b = tv(1);
    std::vector<Vorn::HalfEdge<double>*> corners;
    // Triangle 1 before triangle 0 and corners from 2 down to 0, so the attach order differs from
    // half-edge id order.
    for (auto t : {t1, t0})
        for (int k = 2; k >= 0; --k)
            corners.push_back(t->second.halfEdge(unsigned(k)));
    // All six corners get a and corners at even positions also get b. With the boundary twin
    // below, that makes seven queues.
    for (std::size_t i = 0; i < corners.size(); ++i) {
        atlas->attachTexVertex(corners[i], a);
        if (i % 2 == 0)
            atlas->attachTexVertex(corners[i], b);
    }
    atlas->attachTexVertex(corners[0]->twin, b);  // a boundary half-edge
    std::vector<std::uint64_t> walked;
    std::size_t entries = 0;
    for (const auto& [h, q] : atlas->queues()) {
        // Sort key: twice the edge id, plus 1 for halfEdges[1]. For example, edge 3's halfEdges[1]
        // gives 7, after halfEdges[0]'s 6 and before edge 4's 8.
        walked.push_back(2 * std::uint64_t(h->edge->first) + (h == &h->edge->second.halfEdges[1]));
        EXPECT_EQ(q, atlas->texVertexQueue(h));
        entries += q.size();
    }
    EXPECT_EQ(walked.size(), atlas->numQueues());
    EXPECT_EQ(atlas->queues().size(), 7u);
    EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
    EXPECT_EQ(std::adjacent_find(walked.begin(), walked.end()), walked.end());
    // Each entry holds one reference: a sits in 6 queues and b in 3 corner queues plus the
    // boundary one, so there are 10 entries and counts of 6 and 4.
    EXPECT_EQ(entries, a->second.refCount + b->second.refCount);
}
