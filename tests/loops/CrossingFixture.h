#pragma once
// Loop graphs on the unit grid for the crossing, collapse and clean-up tests: vertices placed by
// grid coordinates, chains of edges, ring sizes and the stderr of one call.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GridLoops.h"
#include "loops/LoopGeometry.h"

namespace vmtest {

using Precisions = testing::Types<double, float>;

template <class T>
struct CrossingGrid {
    using Loops = Vorn::LoopsOnSurface<T>;
    using VIter = typename Loops::LoopVertexIter;
    using EIter = typename Loops::LoopEdgeIter;

    Vorn::Surface<T> s;
    vmtools::GridDrawer<T> drawer;
    Loops loops;

    explicit CrossingGrid(unsigned n = 4) : drawer(s, n)
    {
        vmtools::buildUnitGrid(s, n);
        s.buildBoundaries();
    }

    Vorn::PointOnSurface<T> at(double x, double y) const { return drawer.locate({x, y}); }
    VIter vertex(double x, double y) { return loops.addVertex(at(x, y)); }
    VIter vertex(double x, double y, unsigned id) { return loops.addVertex(at(x, y), id); }
    // A lone edge between two new vertices.
    EIter edge(double x0, double y0, double x1, double y1)
    {
        const VIter a = vertex(x0, y0);
        return loops.addEdge(a, vertex(x1, y1));
    }
    // An open chain through the points; returns its edges in order.
    std::vector<EIter> chain(const std::vector<vmtools::GridPoint>& pts)
    {
        std::vector<EIter> out;
        const VIter first = vertex(pts[0][0], pts[0][1]);
        out.push_back(loops.addEdge(first, vertex(pts[1][0], pts[1][1])));
        for (std::size_t k = 2; k < pts.size(); ++k)
            out.push_back(
                loops.addEdge(&out.back()->second.halfEdges[0], vertex(pts[k][0], pts[k][1])));
        return out;
    }
    // A closed polygon drawn through the grid.
    void polygon(const std::vector<vmtools::GridPoint>& pts)
    {
        ASSERT_TRUE(drawer.draw(loops, pts));
    }
};

inline std::string stderrOf(const std::function<void()>& run)
{
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

}  // namespace vmtest
