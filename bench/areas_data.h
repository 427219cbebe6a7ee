#pragma once
// The areas benchmark's scene: the 199,712-triangle planar grid (N = 316) and two wavy closed
// curves of 2,000 corners each, the second shifted so that the two overlap in part. Each curve is
// located on the grid as the points an area is drawn through (its corners plus one point on
// every grid edge a side crosses). Built once.

#include <cmath>
#include <numbers>
#include <vector>

#include "GridLoops.h"

namespace benchareas {

constexpr unsigned kN = 316;
constexpr int kCorners = 2000;

struct Curve {
    std::vector<vmtools::GridPoint> corners;           // counter-clockwise
    std::vector<Vorn::PointOnSurface<double>> points;  // on the grid, first repeated at the end
    double polygonArea = 0;                            // shoelace area of the corners
};

struct Scene {
    Vorn::Surface<double> base;
    Curve a;
    Curve b;
};

inline Curve wavyCurve(const Vorn::Surface<double>& base, double cx, double cy)
{
    Curve c;
    for (int k = 0; k < kCorners; ++k) {
        const double t = 2 * std::numbers::pi * k / kCorners;
        const double r = 100 + 18 * std::sin(7 * t + 0.3);
        c.corners.push_back({cx + r * std::cos(t), cy + 0.8 * r * std::sin(t)});
    }
    for (std::size_t k = 0; k < c.corners.size(); ++k) {
        const auto& p = c.corners[k];
        const auto& q = c.corners[(k + 1) % c.corners.size()];
        c.polygonArea += 0.5 * (p[0] * q[1] - q[0] * p[1]);
    }
    c.points = vmtools::GridDrawer<double>(base, kN).outline(c.corners);
    return c;
}

inline const Scene& scene()
{
    static const Scene* s = [] {
        auto* sc = new Scene();
        vmtools::buildUnitGrid(sc->base, kN);
        sc->base.buildBoundaries();
        sc->a = wavyCurve(sc->base, kN / 2.0 + 0.137, kN / 2.0 + 0.291);
        sc->b = wavyCurve(sc->base, kN / 2.0 + 30.213, kN / 2.0 + 15.377);
        return sc;
    }();
    return *s;
}

}  // namespace benchareas
