#pragma once
// A loop set of LoopSets.h filled as a surface file's load fills it (loop records unpacked onto
// a base surface into an area), and the fill checked against exact arithmetic (CGAL's exact
// number type and predicates, a test-only oracle): every fragment triangle turns counter-clockwise,
// no directed edge is used twice, every triangle corner is a loop point (or a corner of a cut base
// triangle), each cut base triangle holds exactly the area of the region within it, and the
// area's measure is the region's exact area. The lattice maps into [0.5, 1.5]^2 of the plane
// z = 0 with every place and weight a dyadic fraction, so the loops are placed exactly.
//
// The base is one triangle (0, 0), (4, 0), (0, 4), or a grid of g x g square cells over [0, 4]^2,
// each halved by its rising diagonal; on a grid, loop sides must run along the lattice's axes
// (they are split where they cross the base's edges, at dyadic places too).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Exact_rational.h>

#include "LoopSets.h"
#include "area/PackedArea.h"

namespace vmtest {

// Exact predicates on the placed doubles; areas and clipped corners in CGAL's exact rationals.
using PredicateKernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using ExactNumber = CGAL::Exact_rational;
struct ExactPoint {
    ExactNumber x = 0, y = 0;
};

inline double canvas(std::int64_t c)
{
    return 0.5 + double(c) / double(LoopSetMaker::kSide);
}

struct FillCheck {
    // The failure the unpacking reported (empty when the area was built).
    std::string failure;
    // What the exact checks found wrong, one line each (empty when the fill is exact).
    std::vector<std::string> faults;
    std::size_t triangles = 0;
    double measure = 0;
    ExactNumber exactArea = 0;
};

namespace fill_detail {

// Twice the signed area of a polygon, exactly.
inline ExactNumber twiceArea(const std::vector<ExactPoint>& p)
{
    ExactNumber sum = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const ExactPoint& a = p[i];
        const ExactPoint& b = p[(i + 1) % p.size()];
        sum += a.x * b.y - a.y * b.x;
    }
    return sum;
}

// (b - a) x (c - a), exactly.
inline ExactNumber turn(const ExactPoint& a, const ExactPoint& b, const ExactPoint& c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// The polygon clipped to the counter-clockwise triangle t (Sutherland-Hodgman): over a convex
// window the clipped polygon's signed area is the integral of the polygon's winding number there.
inline std::vector<ExactPoint> clipped(std::vector<ExactPoint> poly, const ExactPoint (&t)[3])
{
    for (int s = 0; s < 3 && !poly.empty(); ++s) {
        const ExactPoint& a = t[s];
        const ExactPoint& b = t[(s + 1) % 3];
        std::vector<ExactPoint> out;
        for (std::size_t i = 0; i < poly.size(); ++i) {
            const ExactPoint& p = poly[i];
            const ExactPoint& q = poly[(i + 1) % poly.size()];
            const ExactNumber sp = turn(a, b, p), sq = turn(a, b, q);
            if (sp >= 0)
                out.push_back(p);
            if ((sp >= 0) != (sq >= 0)) {
                const ExactNumber k = sp / (sp - sq);
                out.push_back({p.x + k * (q.x - p.x), p.y + k * (q.y - p.y)});
            }
        }
        poly = std::move(out);
    }
    return poly;
}

// The base: one triangle, or the grid of g x g cells.
inline void buildBase(Vorn::Surface<double>& base, int cells)
{
    if (cells == 0) {
        const auto a = base.addVertex(Vorn::Vertex<double>(0, 0, 0));
        const auto b = base.addVertex(Vorn::Vertex<double>(4, 0, 0));
        const auto c = base.addVertex(Vorn::Vertex<double>(0, 4, 0));
        base.addTriangle(a, b, c);
    } else {
        const double h = 4.0 / cells;
        std::vector<Vorn::Surface<double>::VertexIter> v;
        for (int j = 0; j <= cells; ++j)
            for (int i = 0; i <= cells; ++i)
                v.push_back(base.addVertex(Vorn::Vertex<double>(i * h, j * h, 0)));
        const auto at = [&](int i, int j) { return v[std::size_t(j * (cells + 1) + i)]; };
        for (int j = 0; j < cells; ++j)
            for (int i = 0; i < cells; ++i) {
                base.addTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
                base.addTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
            }
    }
    base.buildBoundaries();
}

// A base triangle holding the plane point (x, y) (on its sides too), with the point's weights.
inline bool locate(const Vorn::Surface<double>& base, double x, double y,
                   Vorn::PackedLoopVertex<float>& record)
{
    for (auto t = base.trisBegin(); t != base.trisEnd(); ++t) {
        const auto& p0 = t->second.vertex(0)->second;
        const auto& p1 = t->second.vertex(1)->second;
        const auto& p2 = t->second.vertex(2)->second;
        // Cell sizes are powers of two: these products and quotients are exact.
        const double det = (p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x);
        const double b1 = ((x - p0.x) * (p2.y - p0.y) - (y - p0.y) * (p2.x - p0.x)) / det;
        const double b2 = ((p1.x - p0.x) * (y - p0.y) - (p1.y - p0.y) * (x - p0.x)) / det;
        const double b0 = 1 - b1 - b2;
        if (b0 < 0 || b1 < 0 || b2 < 0)
            continue;
        record.triangleId = t->first;
        record.cornerVertexId = t->second.vertex(0)->first;
        record.bary[0] = float(b0);
        record.bary[1] = float(b1);
        record.bary[2] = float(b2);
        return double(record.bary[0]) == b0 && double(record.bary[1]) == b1 &&
               double(record.bary[2]) == b2;
    }
    return false;
}

// The places along the side a-b (axis-aligned or diagonal) where it crosses the grid's lines
// (x or y a multiple of h, x - y a multiple of h), in order from a, ends left out.
inline std::vector<std::pair<double, double>> crossings(double ax, double ay, double bx, double by,
                                                        double h, bool& straight)
{
    std::vector<std::pair<double, std::pair<double, double>>> hits;
    const double dx = bx - ax, dy = by - ay;
    straight = dx == 0 || dy == 0 || dx == dy || dx == -dy;
    if (!straight)
        return {};
    const auto add = [&](double x, double y) {
        const double along = dx != 0 ? (x - ax) / dx : (y - ay) / dy;
        if (along > 0 && along < 1)
            hits.push_back({along, {x, y}});
    };
    // Slopes are 0, 1, -1 or vertical: every crossing below is exact.
    const double lo = std::min({ax, ay, bx, by}) - 8, hi = std::max({ax, ay, bx, by}) + 8;
    for (double k = std::floor(lo / h) * h; k <= hi; k += h) {
        if (dx != 0)  // the vertical line x = k
            add(k, ay + (k - ax) * (dy / dx));
        if (dy != 0)  // the horizontal line y = k
            add(ax + (k - ay) * (dx / dy), k);
        if (dy == 0)  // the line x - y = k
            add(k + ay, ay);
        else if (dx == 0)
            add(ax, ax - k);
        else if (dx == -dy)
            add(((ax + ay) + k) / 2, ((ax + ay) - k) / 2);
    }
    std::sort(hits.begin(), hits.end());
    std::vector<std::pair<double, double>> out;
    for (const auto& [along, p] : hits)
        if (out.empty() || out.back() != p)
            out.push_back(p);
    return out;
}

}  // namespace fill_detail

// Fills the set on the base (0 cells: one triangle) through PackedArea<float>::unpack, as a load
// does, and checks the fill exactly.
inline FillCheck fillAndCheck(const LoopSet& set, int cells = 0)
{
    using namespace fill_detail;
    FillCheck out;
    Vorn::Surface<double> base;
    buildBase(base, cells);
    Vorn::PackedArea<float> packed;
    std::map<std::pair<double, double>, std::uint32_t> shared;
    std::set<std::pair<double, double>> loopPoints;
    const auto record = [&](double x, double y, bool share) {
        if (share)
            if (const auto it = shared.find({x, y}); it != shared.end())
                return it->second;
        Vorn::PackedLoopVertex<float> v;
        if (!locate(base, x, y, v))
            out.faults.push_back("a loop point has no exact weights in the base");
        const std::uint32_t id = std::uint32_t(packed.vertices.size());
        packed.vertices.push_back(v);
        packed.modes.push_back(0);
        shared.emplace(std::make_pair(x, y), id);
        loopPoints.insert({x, y});
        return id;
    };
    std::vector<std::vector<ExactPoint>> exactLoops;
    for (const LatticeLoop& loop : set.loops) {
        std::vector<std::uint32_t> ids;
        exactLoops.emplace_back();
        for (std::size_t i = 0; i < loop.size(); ++i) {
            const double ax = canvas(loop[i].x), ay = canvas(loop[i].y);
            const double bx = canvas(loop[(i + 1) % loop.size()].x);
            const double by = canvas(loop[(i + 1) % loop.size()].y);
            exactLoops.back().push_back({ax, ay});
            ids.push_back(record(ax, ay, set.shareCorners));
            if (cells == 0 || (ax == bx && ay == by))
                continue;
            bool straight = true;
            for (const auto& [x, y] : crossings(ax, ay, bx, by, 4.0 / cells, straight))
                ids.push_back(record(x, y, true));
            if (!straight)
                out.faults.push_back("a side across the grid runs off the lattice's axes");
        }
        for (std::size_t i = 0; i < ids.size(); ++i)
            packed.edges.push_back({ids[i], ids[(i + 1) % ids.size()]});
    }
    ExactNumber twice = 0;
    for (const auto& loop : exactLoops)
        twice += twiceArea(loop);
    out.exactArea = twice / 2;
    if (!out.faults.empty())
        return out;

    const Vorn::AreaOnSurface<double> area = packed.unpack(base, &out.failure);
    if (!out.failure.empty())
        return out;
    out.measure = double(area.area());
    const Vorn::Surface<double>& f = area.fragmentSurface();
    out.triangles = f.numTriangles();
    std::set<std::pair<unsigned, unsigned>> directed;
    std::map<unsigned, ExactNumber> filled;  // twice the area, by base triangle
    std::size_t turned = 0, twiceUsed = 0, offLoop = 0, outside = 0;
    for (auto t = f.trisBegin(); t != f.trisEnd(); ++t) {
        ExactPoint q[3];
        PredicateKernel::Point_2 at[3];
        unsigned id[3];
        for (unsigned k = 0; k < 3; ++k) {
            const auto v = t->second.vertex(k);
            q[k] = {v->second.x, v->second.y};
            at[k] = PredicateKernel::Point_2(v->second.x, v->second.y);
            id[k] = v->first;
            if (!loopPoints.count({v->second.x, v->second.y}) &&
                base.findVertex(v->first) == base.vertsEnd())
                ++offLoop;
        }
        if (CGAL::orientation(at[0], at[1], at[2]) != CGAL::LEFT_TURN)
            ++turned;
        for (unsigned k = 0; k < 3; ++k)
            if (!directed.insert({id[k], id[(k + 1) % 3]}).second)
                ++twiceUsed;
        const auto b = area.fragments().baseTriangle(t);
        if (b == base.trisEnd()) {
            ++outside;
            continue;
        }
        filled[b->first] += twiceArea({q[0], q[1], q[2]});
    }
    std::ostringstream fault;
    if (turned)
        out.faults.push_back(std::to_string(turned) + " triangles not counter-clockwise");
    if (twiceUsed)
        out.faults.push_back(std::to_string(twiceUsed) + " directed edges used twice");
    if (offLoop)
        out.faults.push_back(std::to_string(offLoop) + " triangle corners off the loops");
    if (outside)
        out.faults.push_back(std::to_string(outside) + " triangles in no base triangle");
    // Each base triangle: its fragments (cut) or itself (inside) against the region's share. A
    // loop adds nothing to a triangle outside its bounding box, where its winding number is 0.
    std::vector<std::array<double, 4>> boxes;
    for (const LatticeLoop& loop : set.loops) {
        std::array<double, 4> b{1e300, 1e300, -1e300, -1e300};
        for (const LatticePoint& p : loop)
            b = {std::min(b[0], canvas(p.x)), std::min(b[1], canvas(p.y)),
                 std::max(b[2], canvas(p.x)), std::max(b[3], canvas(p.y))};
        boxes.push_back(b);
    }
    ExactNumber total = 0;
    for (auto t = base.trisBegin(); t != base.trisEnd(); ++t) {
        ExactPoint corner[3];
        std::array<double, 4> box{1e300, 1e300, -1e300, -1e300};
        for (unsigned k = 0; k < 3; ++k) {
            const auto& v = t->second.vertex(k)->second;
            corner[k] = {v.x, v.y};
            box = {std::min(box[0], v.x), std::min(box[1], v.y), std::max(box[2], v.x),
                   std::max(box[3], v.y)};
        }
        ExactNumber share = 0;
        for (std::size_t l = 0; l < exactLoops.size(); ++l)
            if (boxes[l][0] < box[2] && box[0] < boxes[l][2] && boxes[l][1] < box[3] &&
                box[1] < boxes[l][3])
                share += twiceArea(clipped(exactLoops[l], corner));
        ExactNumber got = filled.count(t->first) ? filled[t->first] : ExactNumber(0);
        if (area.interior().count(t)) {
            if (filled.count(t->first))
                out.faults.push_back("base triangle " + std::to_string(t->first) +
                                     " both inside and cut");
            got = twiceArea({corner[0], corner[1], corner[2]});
        }
        total += got;
        if (got != share)
            out.faults.push_back("base triangle " + std::to_string(t->first) + " holds " +
                                 std::to_string(CGAL::to_double(got / 2)) + " of the region's " +
                                 std::to_string(CGAL::to_double(share / 2)));
    }
    if (total != twice)
        out.faults.push_back("the fill's area " + std::to_string(CGAL::to_double(total / 2)) +
                             " is not the region's " + std::to_string(CGAL::to_double(twice / 2)));
    return out;
}

}  // namespace vmtest
