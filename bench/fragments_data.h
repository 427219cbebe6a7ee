#pragma once
// The fragments benchmark's scene: the 1M-triangle planar grid (N = 707) and a wavy closed curve
// drawn on it as loops with base ids and directions, crossing about 20k triangles. Built once.

#include <cmath>
#include <numbers>
#include <vector>

#include "GridLoops.h"
#include "loops/LoopCleanup.h"

namespace benchfrag {

constexpr unsigned kN = 707;

struct Scene {
    Vorn::Surface<double> base;
    Vorn::LoopsOnSurface<double> loops;
    std::vector<vmtools::GridPoint> corners;
};

inline const Scene& scene()
{
    static const Scene* s = [] {
        auto* sc = new Scene();
        vmtools::buildUnitGrid(sc->base, kN);
        sc->base.buildBoundaries();
        const double c = kN / 2.0 + 0.137;
        const int count = 12000;
        for (int k = 0; k < count; ++k) {
            const double a = 2 * std::numbers::pi * k / count;
            const double r = 250 + 80 * std::sin(40 * a + 0.3);
            sc->corners.push_back({c + r * std::cos(a), c + 0.61 * r * std::sin(a)});
        }
        sc->loops.setNextVertexId(sc->base.getNextVertexId());
        sc->loops.setNextEdgeId(sc->base.getNextEdgeId());
        vmtools::GridDrawer<double>(sc->base, kN).draw(sc->loops, sc->corners);
        Vorn::renumberToBaseIds(sc->loops, sc->base);
        Vorn::orientEdgesLikeBase(sc->base, sc->loops);
        return sc;
    }();
    return *s;
}

// The base triangles the curve cuts: those touched by its points off the base vertices.
inline Vorn::TriangleSet<double> cutTriangles(const Scene& s)
{
    Vorn::TriangleSet<double> cut;
    for (auto v = s.loops.verticesBegin(); v != s.loops.verticesEnd(); ++v)
        if (!v->second.point.onVertex) {
            const auto t = v->second.point.touchedTriangles();
            cut.insert(t.begin(), t.end());
        }
    return cut;
}

}  // namespace benchfrag
