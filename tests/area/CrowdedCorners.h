#pragma once
// Areas whose corners crowd together, as loop records on one base triangle, for the fill's
// growth tests and benchmark: a square whose bottom side holds many corners in a line, a square
// less many thin triangular holes each with a corner on its bottom side, and a square less many
// thin triangular holes that meet at its middle (touching only there). Corners lie on a lattice
// of 2^20 steps across [0.5, 1.5]^2 of the plane z = 0; the base triangle is (0, 0), (4, 0),
// (0, 4), so every place and weight is a dyadic fraction that float holds exactly.

#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "area/PackedArea.h"

namespace vmtest {

enum class Crowd { line, onSide, atPoint };

struct CrowdedArea {
    // Lattice corners of each loop, the area on each loop's left.
    std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> loops;
    // Twice the area, in lattice units squared (exact).
    __int128 twiceArea = 0;
};

inline constexpr std::int64_t kCrowdSide = std::int64_t(1) << 20;

// n corners crowded: n corners in a line on the square's bottom side, n holes with a corner on
// it, or n holes meeting at the middle.
inline CrowdedArea crowdedArea(Crowd crowd, std::int64_t n)
{
    const std::int64_t s = kCrowdSide;
    CrowdedArea a;
    std::vector<std::pair<std::int64_t, std::int64_t>> outline{{0, 0}};
    if (crowd == Crowd::line) {
        const std::int64_t step = s / (n + 1);
        for (std::int64_t i = 1; i <= n; ++i)
            outline.push_back({i * step, 0});
    }
    outline.insert(outline.end(), {{s, 0}, {s, s}, {0, s}});
    a.loops.push_back(outline);
    if (crowd == Crowd::onSide) {
        // Each hole: its apex on the bottom side, two corners a little above it.
        const std::int64_t step = s / (n + 1);
        const std::int64_t w = std::max<std::int64_t>(1, step / 4);
        for (std::int64_t i = 1; i <= n; ++i) {
            const std::int64_t x = i * step;
            a.loops.push_back({{x, 0}, {x - w, s / 2}, {x + w, s / 2}});
        }
    } else if (crowd == Crowd::atPoint) {
        // Each hole: the middle and two corners on a circle round it, a sliver of the turn.
        const std::int64_t c = s / 2;
        const double r = double(s / 2 - 16);
        for (std::int64_t i = 0; i < n; ++i) {
            const double t0 = 2 * std::numbers::pi * double(i) / double(n);
            const double t1 = 2 * std::numbers::pi * (double(i) + 0.4) / double(n);
            const std::pair<std::int64_t, std::int64_t> p0{c + std::llround(r * std::cos(t0)),
                                                           c + std::llround(r * std::sin(t0))};
            const std::pair<std::int64_t, std::int64_t> p1{c + std::llround(r * std::cos(t1)),
                                                           c + std::llround(r * std::sin(t1))};
            a.loops.push_back({{c, c}, p1, p0});
        }
    }
    for (const auto& loop : a.loops)
        for (std::size_t i = 0; i < loop.size(); ++i) {
            const auto& p = loop[i];
            const auto& q = loop[(i + 1) % loop.size()];
            a.twiceArea += __int128(p.first) * q.second - __int128(p.second) * q.first;
        }
    return a;
}

// The base the records are placed on: one triangle (0, 0), (4, 0), (0, 4).
template <class T>
void crowdBase(Vorn::Surface<T>& base)
{
    const auto a = base.addVertex(Vorn::Vertex<T>(0, 0, 0));
    const auto b = base.addVertex(Vorn::Vertex<T>(4, 0, 0));
    const auto c = base.addVertex(Vorn::Vertex<T>(0, 4, 0));
    base.addTriangle(a, b, c);
    base.buildBoundaries();
}

// The lattice point's place in the plane.
inline double crowdPlace(std::int64_t c)
{
    return 0.5 + double(c) / double(kCrowdSide);
}

// The loops as a file's records: one vertex record per place when share is set (a corner several
// loops pass is one record), else one per loop passing it; the base's triangle 0 and vertex 0.
inline Vorn::PackedArea<float> crowdRecords(const CrowdedArea& a, bool share)
{
    Vorn::PackedArea<float> packed;
    std::map<std::pair<std::int64_t, std::int64_t>, std::uint32_t> at;
    for (const auto& loop : a.loops) {
        const std::uint32_t first = std::uint32_t(packed.edges.size());
        for (std::size_t i = 0; i < loop.size(); ++i) {
            const auto it = share ? at.find(loop[i]) : at.end();
            std::uint32_t id = 0;
            if (it != at.end()) {
                id = it->second;
            } else {
                // Base (0, 0), (4, 0), (0, 4): weights x / 4, y / 4 of corners 1 and 2, exact.
                const double x = crowdPlace(loop[i].first), y = crowdPlace(loop[i].second);
                Vorn::PackedLoopVertex<float> v;
                v.bary[1] = float(x / 4);
                v.bary[2] = float(y / 4);
                v.bary[0] = float(1 - x / 4 - y / 4);
                id = std::uint32_t(packed.vertices.size());
                packed.vertices.push_back(v);
                packed.modes.push_back(0);
                at[loop[i]] = id;
            }
            packed.edges.push_back({id, 0});
        }
        const std::uint32_t last = std::uint32_t(packed.edges.size());
        for (std::uint32_t e = first; e < last; ++e)
            packed.edges[e].end = packed.edges[e + 1 == last ? first : e + 1].start;
    }
    return packed;
}

}  // namespace vmtest
