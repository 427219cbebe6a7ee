#pragma once
// Sides in one base triangle for the crossing sweep's agreement test, drawn in the shapes where
// its fine points decide: many sides ending and starting at one event, fans of nearly parallel
// sides from one place (or from places a rounding apart), sides nested along one line with sides
// ending on it, corners off any lattice (ends placed at a fraction along another side, in double),
// and corners placed from points of space on a base off z = 0 (their weights found from the
// point, rounded). A shape gives records and the sides to draw, in order; the test takes them as
// drawn or keeps those crossing none before them.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "FillReference.h"
#include "loops/LoopsOnSurface.h"

namespace vmtest {

class ShapeRecords {
public:
    using Place = std::array<double, 2>;

    // On the base triangle (0, 0), (4, 0), (0, 4) in z = 0, or on one tilted off it.
    explicit ShapeRecords(bool tilted)
    {
        if (tilted) {
            const auto v0 = base.addVertex(Vorn::Vertex<double>(0.3, -1.2, 2.5));
            const auto v1 = base.addVertex(Vorn::Vertex<double>(4.1, 0.7, 1.9));
            const auto v2 = base.addVertex(Vorn::Vertex<double>(-0.8, 3.9, 3.3));
            base.addTriangle(v0, v1, v2);
            base.buildBoundaries();
        } else {
            fill_detail::buildBase(base, 0);
        }
        tilted_ = tilted;
        loops.setNextVertexId(base.getNextVertexId());
    }

    // A record at the place of weights (w1, w2): on a tilted base, at the point of space there
    // (summed in double), its weights found from that point.
    std::uint32_t at(double w1, double w2)
    {
        Vorn::LoopsOnSurface<double>::LoopVertex v;
        const auto t = base.trisBegin();
        if (tilted_) {
            Vorn::Vec3<double> q(0, 0, 0);
            const double w[3] = {1 - w1 - w2, w1, w2};
            for (unsigned k = 0; k < 3; ++k) {
                const auto& c = t->second.vertex(k)->second;
                q = Vorn::add(q, Vorn::scale(Vorn::Vec3<double>(c.x, c.y, c.z), w[k]));
            }
            v.point.setInTriangle(t, q, false);
        } else {
            v.point.setInTriangle(t, Vorn::Vec3<double>(1 - w1 - w2, w1, w2), true);
        }
        const auto added = loops.addVertex(v);
        // The place the check reads: the weights as unpacking normalised them.
        places.push_back({added->second.point.bary[1], added->second.point.bary[2]});
        return std::uint32_t(places.size() - 1);
    }
    std::uint32_t at(const Place& p) { return at(p[0], p[1]); }

    Vorn::Surface<double> base;
    Vorn::LoopsOnSurface<double> loops;
    std::vector<Place> places;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sides;  // to draw, in order

private:
    bool tilted_ = false;
};

enum class SweepShape {
    oneEvent,
    afterSidesGo,
    nearParallelFans,
    nestedAlongALine,
    offTheLattice,
    tiltedBase
};

namespace shape_detail {

using Place = ShapeRecords::Place;

inline Place along(const Place& a, const Place& b, double t)
{
    return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])};
}

// A point off the line a-b at a fraction t along it, off times a-b turned a quarter away.
inline Place beside(const Place& a, const Place& b, double t, double off)
{
    const Place m = along(a, b, t);
    return {m[0] - off * (b[1] - a[1]), m[1] + off * (b[0] - a[0])};
}

}  // namespace shape_detail

// Records and sides of one shape drawn from rng; the shape's places keep within weights 0.05 to
// 0.45.
inline ShapeRecords drawShape(SweepShape shape, std::mt19937& rng)
{
    using namespace shape_detail;
    const auto unit = [&] { return std::uniform_real_distribution<double>(0, 1)(rng); };
    const auto any = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    const auto place = [&] { return Place{0.05 + 0.4 * unit(), 0.05 + 0.4 * unit()}; };
    ShapeRecords r(shape == SweepShape::tiltedBase);
    auto& sides = r.sides;
    // Short sides in a row right of the shape, each in a strip of its own, meeting nothing: with
    // them a set holds more sides than are compared pair by pair, and the sweep decides.
    const auto row = [&] {
        for (int k = 0; k < 17; ++k) {
            const double x = 0.5 + 0.008 * k;
            sides.push_back({r.at(x + 0.006 * unit(), 0.05 + 0.3 * unit()),
                             r.at(x + 0.006 * unit(), 0.05 + 0.3 * unit())});
        }
    };
    switch (shape) {
        case SweepShape::oneEvent: {
            // Hubs, each with sides arriving from its left and leaving to its right (the sweep
            // runs along the first weight), some ending at another hub; long sides between.
            std::vector<std::uint32_t> hub;
            for (int h = 0; h < 3; ++h)
                hub.push_back(r.at(0.15 + 0.1 * h + 0.02 * unit(), 0.1 + 0.3 * unit()));
            for (const std::uint32_t h : hub) {
                const Place c = r.places[h];
                for (int k = 0; k < 4 + int(any(5)); ++k) {
                    const double dx = 0.02 + 0.1 * unit(), dy = 0.2 * unit() - 0.1;
                    sides.push_back({r.at(c[0] - dx, c[1] + dy), h});
                    sides.push_back({h, r.at(c[0] + dx * unit(), c[1] + dy * unit())});
                }
                sides.push_back({h, hub[any(hub.size())]});
            }
            for (int k = 0; k < 6; ++k)
                sides.push_back({r.at(place()), r.at(place())});
            break;
        }
        case SweepShape::afterSidesGo: {
            // A long side t rising through c and, drawn last, a side s falling through it, with
            // short sides between them at s's start that end before c (at one place, at times):
            // s and t lie side by side only once those have gone.
            const Place c{0.15 + 0.03 * unit(), 0.2 + 0.1 * unit()};
            const double length = 0.05 + 0.05 * unit(), rise = 0.3 + unit(), fall = 0.3 + unit();
            const auto onT = [&](double x) { return c[1] + (x - c[0]) * rise; };
            const auto onS = [&](double x) { return c[1] - (x - c[0]) * fall; };
            const double s0 = c[0] - length * (0.5 + 0.4 * unit());
            sides.push_back(
                {r.at(c[0] - length, onT(c[0] - length)), r.at(c[0] + length, onT(c[0] + length))});
            const bool oneEnd = any(2) == 0;
            const double endX = s0 + (c[0] - s0) * (0.2 + 0.6 * unit());
            const std::uint32_t end = r.at(endX, onT(endX) + 0.5 * (onS(endX) - onT(endX)));
            const int shorts = 1 + int(any(4));
            for (int k = 0; k < shorts; ++k) {
                const double f = (k + 0.5 + 0.4 * (unit() - 0.5)) / shorts;
                const double x0 = s0 - (s0 - (c[0] - length)) * unit();
                const double x1 = s0 + (c[0] - s0) * (0.1 + 0.8 * unit());
                sides.push_back({r.at(x0, onT(x0) + f * (onS(x0) - onT(x0))),
                                 oneEnd ? end : r.at(x1, onT(x1) + f * (onS(x1) - onT(x1)))});
            }
            row();
            std::shuffle(sides.begin(), sides.end(), rng);
            sides.push_back({r.at(s0, onS(s0)), r.at(c[0] + length, onS(c[0] + length))});
            return r;
        }
        case SweepShape::nearParallelFans: {
            // Two hubs a rounding apart (or one), each with sides in directions a few roundings
            // apart, of many lengths; sides across the fans.
            const Place h = place();
            const double tiny = std::ldexp(1.0, -52) * (any(3) == 0 ? 0.0 : 1.0 + any(4));
            const std::uint32_t hubs[2] = {r.at(h), r.at(h[0] + tiny, h[1] - tiny)};
            const double angle = 6.283185307179586 * unit();
            for (int k = 0; k < 14; ++k) {
                const double turned = angle + std::ldexp(double(int(any(9)) - 4), -50);
                const double length = 0.02 + 0.2 * unit();
                const Place end{std::clamp(h[0] + length * std::cos(turned), 0.05, 0.45),
                                std::clamp(h[1] + length * std::sin(turned), 0.05, 0.45)};
                sides.push_back({hubs[any(2)], r.at(end)});
            }
            for (int k = 0; k < 8; ++k)
                sides.push_back({r.at(place()), r.at(place())});
            break;
        }
        case SweepShape::nestedAlongALine: {
            // Places at fractions along a line (each a rounding off it), sides nested between
            // them, and sides ending on the line from either side of it.
            const Place a = place(), b = place();
            std::vector<double> t;
            for (int k = 0; k < 12; ++k)
                t.push_back(unit());
            std::sort(t.begin(), t.end());
            std::vector<std::uint32_t> on;
            for (const double s : t)
                on.push_back(r.at(along(a, b, s)));
            for (std::size_t k = 0; k < on.size() / 2; ++k)
                sides.push_back({on[k], on[on.size() - 1 - k]});
            for (int k = 0; k < 10; ++k) {
                const double off = (any(2) == 0 ? 1 : -1) * (0.05 + 0.3 * unit());
                sides.push_back({on[any(on.size())], r.at(beside(a, b, unit(), off))});
            }
            break;
        }
        case SweepShape::offTheLattice:
        case SweepShape::tiltedBase: {
            // Random corners, and ends placed at a fraction along a side drawn before them,
            // their other ends off to either side.
            for (int k = 0; k < 10; ++k)
                r.at(place());
            for (int k = 0; k < 12; ++k)
                sides.push_back({std::uint32_t(any(10)), std::uint32_t(any(10))});
            for (int k = 0; k < 12; ++k) {
                const auto [i, j] = sides[any(sides.size())];
                const Place a = r.places[i], b = r.places[j];
                const double s = 0.1 + 0.8 * unit();
                const std::uint32_t c = r.at(along(a, b, s));
                const double off = (any(2) == 0 ? 1 : -1) * (0.2 + unit());
                sides.push_back({c, r.at(beside(a, b, s, off * (any(2) == 0 ? 1 : 0.01)))});
            }
            break;
        }
    }
    row();
    std::shuffle(sides.begin(), sides.end(), rng);
    return r;
}

}  // namespace vmtest
