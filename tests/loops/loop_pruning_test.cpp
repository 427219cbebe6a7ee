// Loop graphs fitted to a surface that lost elements: vertices on removed vertices, edges and
// triangles go with their edges, found by id without following the stale handles; the rest stay.
// Component seeds: the lowest-id vertex of every connected piece.

#include <vector>

#include <gtest/gtest.h>

#include "GridLoops.h"
#include "loops/LoopPruning.h"

namespace {

using Vorn::LoopsOnSurface;
using Vorn::Surface;

// The 4 x 4 grid.
template <class T>
class LoopPruning : public testing::Test {
protected:
    LoopPruning()
    {
        vmtools::buildUnitGrid(s, 4);
        s.buildBoundaries();
    }

    Surface<T> s;
    const vmtools::GridDrawer<T> drawer{s, 4};
};
using Precisions = testing::Types<double, float>;
TYPED_TEST_SUITE(LoopPruning, Precisions);

// Removes triangle t with the edges and vertices it leaves bare.
template <class T>
void removeWithBareElements(Surface<T>& s, typename Surface<T>::TriangleIter t)
{
    Vorn::HalfEdge<T>* h[3];
    typename Surface<T>::VertexIter v[3];
    for (unsigned i = 0; i < 3; ++i) {
        h[i] = t->second.halfEdge(i);
        v[i] = t->second.vertex(i);
    }
    s.removeTriangle(t);
    for (unsigned i = 0; i < 3; ++i)
        if (h[i]->isBoundary && h[i]->twin->isBoundary)
            s.removeEdge(h[i]->edge, true);
    for (unsigned i = 0; i < 3; ++i)
        if (v[i]->second.halfEdge == nullptr)
            s.removeVertex(v[i]);
}

TYPED_TEST(LoopPruning, DropsVerticesOnRemovedElements)
{
    using T = TypeParam;
    Surface<T>& s = this->s;
    const auto& drawer = this->drawer;
    LoopsOnSurface<T> loops;
    loops.setNextVertexId(s.getNextVertexId());
    loops.setNextEdgeId(s.getNextEdgeId());
    // A triangle with a corner inside the grid's corner cell, and one with a corner on the grid's
    // corner vertex (0, 0).
    ASSERT_TRUE(drawer.draw(loops, {{0.6, 0.3}, {2.5, 0.5}, {2.5, 2.5}}));
    LoopsOnSurface<T> onCorner;
    onCorner.setNextVertexId(s.getNextVertexId());
    ASSERT_TRUE(drawer.draw(onCorner, {{0, 0}, {3.5, 0.5}, {3.5, 3.5}}));
    const auto before = loops.vertexCount();
    const auto cornerBefore = onCorner.vertexCount();

    // Nothing removed: nothing changes.
    Vorn::pruneLoopsToSurface(loops, s);
    EXPECT_EQ(loops.vertexCount(), before);

    // The corner cell's two triangles go, with vertex (0, 0) and the edges left bare.
    removeWithBareElements(s, s.findHalfEdge(s.findVertex(0), s.findVertex(1))->face);
    removeWithBareElements(s, s.findHalfEdge(s.findVertex(0), s.findVertex(6))->face);
    ASSERT_EQ(s.findVertex(0), s.vertsEnd());
    Vorn::pruneLoopsToSurface(loops, s);
    Vorn::pruneLoopsToSurface(onCorner, s);
    EXPECT_LT(loops.vertexCount(), before);
    EXPECT_LT(onCorner.vertexCount(), cornerBefore);
    EXPECT_FALSE(onCorner.hasVertex(unsigned(s.getNextVertexId())));
    for (const auto* l : {&loops, &onCorner}) {
        for (auto v = l->verticesBegin(); v != l->verticesEnd(); ++v)
            EXPECT_TRUE(Vorn::pointStillOn(v->second.point, s));
        EXPECT_TRUE(l->checkConsistency(false));
    }
}

TYPED_TEST(LoopPruning, ComponentSeeds)
{
    using T = TypeParam;
    const auto& drawer = this->drawer;
    LoopsOnSurface<T> loops;
    EXPECT_TRUE(loops.componentSeeds().empty());
    loops.setNextVertexId(10);
    loops.setNextEdgeId(0);
    ASSERT_TRUE(drawer.draw(loops, {{2.5, 2.5}, {3.5, 2.5}, {3.5, 3.5}}));
    loops.setNextVertexId(1);
    ASSERT_TRUE(drawer.draw(loops, {{0.5, 0.5}, {1.5, 0.5}, {1.5, 1.5}}));
    loops.addVertex(drawer.locate({0.5, 3.5}), 50);
    std::vector<unsigned> seeds;
    for (const auto& v : loops.componentSeeds())
        seeds.push_back(v->first);
    EXPECT_EQ(seeds, (std::vector<unsigned>{1, 10, 50}));
}

}  // namespace
