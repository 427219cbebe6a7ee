#pragma once
// Sawtooth outlines as loop records on one base triangle, for the crossing check of an area's
// unpacking: `teeth` long teeth leaning right, nearly parallel (each side's box meets most
// others'), over a bar; 2 * teeth + 3 sides, none crossing. Places are multiples of 2^-20 of
// the triangle's weights.

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "loops/LoopsOnSurface.h"
#include "surfacefile/tom/Format.h"

namespace benchsaw {

struct Records {
    Vorn::Surface<double> base;
    Vorn::LoopsOnSurface<double> loops;
    std::vector<::PackedLoopEdge> edges;
    // Each side's ends as weights of the base triangle's corners 1 and 2.
    std::vector<std::array<double, 4>> sides;
};

inline void sawtooth(int teeth, Records& r)
{
    const auto a = r.base.addVertex(Vorn::Vertex<double>(0, 0, 0));
    const auto b = r.base.addVertex(Vorn::Vertex<double>(1, 0, 0));
    const auto c = r.base.addVertex(Vorn::Vertex<double>(0, 1, 0));
    r.base.addTriangle(a, b, c);
    r.base.buildBoundaries();
    const std::int64_t x0 = 450000, y0 = 200000, lean = 150000, height = 200000, bar = 100000;
    const std::int64_t d = 400000 / teeth;
    std::vector<std::pair<std::int64_t, std::int64_t>> p{{x0, y0 - bar},
                                                         {x0 + teeth * d, y0 - bar}};
    p.push_back({x0 + teeth * d, y0});
    for (int k = teeth - 1; k >= 0; --k) {
        p.push_back({x0 + k * d + lean, y0 + height});
        p.push_back({x0 + k * d, y0});
    }
    r.loops.setNextVertexId(r.base.getNextVertexId());
    std::vector<std::array<double, 2>> at;
    for (const auto& [x, y] : p) {
        Vorn::LoopsOnSurface<double>::LoopVertex v;
        const double w1 = std::ldexp(double(x), -21), w2 = std::ldexp(double(y), -21);
        v.point.setInTriangle(r.base.trisBegin(), Vorn::Vec3<double>(1 - w1 - w2, w1, w2), true);
        r.loops.addVertex(v);
        at.push_back({w1, w2});
    }
    for (std::uint32_t k = 0; k < p.size(); ++k) {
        const std::uint32_t next = k + 1 == p.size() ? 0 : k + 1;
        r.edges.push_back({k, next});
        r.sides.push_back({at[k][0], at[k][1], at[next][0], at[next][1]});
    }
}

}  // namespace benchsaw
