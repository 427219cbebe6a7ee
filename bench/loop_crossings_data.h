#pragma once
// Two closed wavy curves on the 1M-triangle planar grid (N = 707), drawn into one loop graph
// with one point per grid edge crossed: r = R + A sin(k t + phase) about the grid's centre, the
// second curve one radian of phase behind the first, so they cross 2k times (never at a corner).
// The amplitude sets the length and so the number of loop edges.

#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "GridLoops.h"

namespace benchcross {

constexpr unsigned kGrid = 707;
constexpr int kWaves = 150;  // 300 crossings

struct Scene {
    Vorn::Surface<double> surface;
    Vorn::LoopsOnSurface<double> loops;
    std::vector<std::array<double, 4>> segments;  // the loop edges in the plane
};

inline std::vector<vmtools::GridPoint> wavyCurve(double amplitude, double phase, int corners)
{
    const double c = kGrid / 2.0;
    std::vector<vmtools::GridPoint> out;
    out.reserve(std::size_t(corners));
    for (int i = 0; i < corners; ++i) {
        const double t = 2 * std::numbers::pi * i / corners;
        const double r = 250 + amplitude * std::sin(kWaves * t + phase);
        out.push_back({c + r * std::cos(t), c + r * std::sin(t)});
    }
    return out;
}

// Draws both curves into loops (fresh), with ids after the grid's.
inline void drawCurves(const Vorn::Surface<double>& surface, double amplitude, int corners,
                       Vorn::LoopsOnSurface<double>& loops)
{
    const vmtools::GridDrawer<double> drawer(surface, kGrid);
    loops.clear();
    loops.setNextVertexId(surface.getNextVertexId());
    loops.setNextEdgeId(surface.getNextEdgeId());
    drawer.draw(loops, wavyCurve(amplitude, 0, corners));
    drawer.draw(loops, wavyCurve(amplitude, 1.0, corners));
}

// The grid with both curves drawn into one loop graph.
inline std::unique_ptr<Scene> makeScene(double amplitude, int corners)
{
    auto s = std::make_unique<Scene>();
    vmtools::buildUnitGrid(s->surface, kGrid);
    s->surface.buildBoundaries();
    drawCurves(s->surface, amplitude, corners, s->loops);
    for (auto e = s->loops.edgesBegin(); e != s->loops.edgesEnd(); ++e) {
        const auto a = e->second.halfEdges[0].vertex->second.point.position();
        const auto b = e->second.halfEdges[1].vertex->second.point.position();
        s->segments.push_back({a[0], a[1], b[0], b[1]});
    }
    return s;
}

struct Size {
    const char* name;
    double amplitude;
    int corners;
};

// About 10k and 100k loop edges per curve.
inline const std::vector<Size>& sizes()
{
    static const std::vector<Size> all = {{"10k", 6, 1200}, {"100k", 75, 6000}};
    return all;
}

}  // namespace benchcross
