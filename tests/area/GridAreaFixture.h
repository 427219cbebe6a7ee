#pragma once
// Closed polygons drawn as loops on the unit grid of GridLoops.h, with loop ids placed on the
// base's (renumbered to base ids, oriented like the base) and, per curve, the loop on the chosen
// side as bounding loop: the inside (+1) or the outside (-1).

#include <vector>

#include <gtest/gtest.h>

#include "GridLoops.h"
#include "loops/LoopCleanup.h"

namespace vmtest {

using vmtools::GridPoint;

struct Curve {
    std::vector<GridPoint> corners;
    int side;
};

template <class T>
double signedLoopArea(typename Vorn::LoopsOnSurface<T>::LoopIter L)
{
    double a = 0;
    const auto* first = L->second.first;
    const auto* h = first;
    do {
        const auto p = h->vertex->second.point.position();
        const auto q = h->twin->vertex->second.point.position();
        a += double(p[0]) * double(q[1]) - double(p[1]) * double(q[0]);
        h = h->next;
    } while (h != first);
    return a / 2;
}

template <class T>
struct GridArea {
    unsigned n;
    Vorn::Surface<T> base;
    Vorn::LoopsOnSurface<T> loops;
    std::vector<typename Vorn::LoopsOnSurface<T>::LoopIter> bounding;

    GridArea(unsigned size, const std::vector<Curve>& curves) : n(size)
    {
        vmtools::buildUnitGrid(base, n);
        base.buildBoundaries();
        loops.setNextVertexId(base.getNextVertexId());
        loops.setNextEdgeId(base.getNextEdgeId());
        const vmtools::GridDrawer<T> drawer(base, n);
        std::vector<unsigned> firstVertex;
        for (const Curve& c : curves) {
            firstVertex.push_back(unsigned(loops.getNextVertexId()));
            EXPECT_TRUE(drawer.draw(loops, c.corners));
        }
        Vorn::renumberToBaseIds(loops, base);
        Vorn::orientEdgesLikeBase(base, loops);
        // Each curve's loops: the one on its inside has positive area about +z.
        for (std::size_t k = 0; k < curves.size(); ++k) {
            const auto piece = Vorn::connectedVertices<T>(vertexOfCurve(k, curves));
            for (auto L = loops.loopsBegin(); L != loops.loopsEnd(); ++L) {
                if (piece.count(L->second.first->vertex) == 0)
                    continue;
                if ((signedLoopArea<T>(L) > 0) == (curves[k].side > 0))
                    bounding.push_back(L);
            }
        }
    }

    // A loop vertex of curve k: the grid-located point of its first corner.
    typename Vorn::LoopsOnSurface<T>::LoopVertexIter vertexOfCurve(std::size_t k,
                                                                   const std::vector<Curve>& curves)
    {
        const vmtools::GridDrawer<T> drawer(base, n);
        const auto at = drawer.locate(curves[k].corners.front()).position();
        for (auto v = loops.verticesBegin(); v != loops.verticesEnd(); ++v) {
            const auto p = v->second.point.position();
            if (p[0] == at[0] && p[1] == at[1])
                return v;
        }
        ADD_FAILURE() << "curve " << k << " not found";
        return loops.verticesBegin();
    }
};

}  // namespace vmtest
