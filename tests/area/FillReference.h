#pragma once
// A loop set of LoopSets.h filled as a surface file's load fills them (loop records unpacked onto
// a base surface into an area), and the fill checked against exact arithmetic (CGAL's exact
// rationals, a test-only oracle): every fragment triangle turns counter-clockwise, no directed
// edge is used twice, every triangle corner is a loop point (or a corner of a cut base triangle),
// each cut base triangle holds exactly the area of the region within it, and the area's measure is
// the region's area in space.
//
// The loops are drawn in the base's parameter plane (u, v): the lattice maps into [0.5, 1.5]^2
// with every place a dyadic fraction, and a loop point's weights in its base triangle are exact
// floats. The base is one triangle (0, 0), (4, 0), (0, 4), or a grid of g x g square cells over
// [0, 4]^2, each halved by its rising diagonal; on a grid, loop sides must run along the lattice's
// axes or diagonals (they are split where they cross the base's edges, at dyadic places too).
// A point on a base edge names either of the edge's triangles, in turn.
//
// A record may also be written in the other forms a file can give its place (RecordForms::all,
// WeightForms.h): its weights times any positive number, from the smallest float weights to the
// largest, or a weight of 0 written as -0, a rounding below 0 or, at corner 0 (a point of the
// triangle's side from corner 1 to corner 2), a tiny weight that normalises away: the same place,
// at a point of space an ulp or less from the plain one. Each record takes a form drawn in turn,
// where it names the plain form's place by the rule alone. A record may be written in a form that
// names no place instead (failureWith), which refuses the area naming it.
//
// A Placement puts the parameter plane into space: as it is (z = 0, every sum exact), or turned,
// scaled by up to 2^+-100 and moved off the plane z = 0, where the base's corners and every loop
// point the fill places are rounded. The checks are made in the parameter plane, where a loop
// point is the exact point its weights name (the map from each base triangle's weights into space
// is affine, so areas keep their ratios); where the base lies level (a plane z = c, turning
// counter-clockwise about +z), the fill's triangles are also checked to turn counter-clockwise
// in the x and y it holds, which its plane places are made of without rounding.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Exact_rational.h>

#include "LoopSets.h"
#include "WeightForms.h"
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

// The base's parameter point (u, v) lies at origin + u e1 + v e2 in space (summed in double).
struct Placement {
    std::string what = "on the lattice in z = 0";
    std::array<double, 3> origin{0, 0, 0}, e1{1, 0, 0}, e2{0, 1, 0};
    // In a plane z = c with e1 x e2 along +z: the fill's plane places are x and y as they are.
    bool level = true;

    std::array<double, 3> at(double u, double v) const
    {
        return {origin[0] + u * e1[0] + v * e2[0], origin[1] + u * e1[1] + v * e2[1],
                origin[2] + u * e1[2] + v * e2[2]};
    }
};

// Turned by angle about +z, scaled by 2^exponent times a factor off the powers of two, at height
// z = lift times the scale, moved across by up to a few sides.
inline Placement levelPlacement(double angle, int exponent, double lift)
{
    Placement p;
    const double s = std::ldexp(1.2345678901234567, exponent);
    p.e1 = {s * std::cos(angle), s * std::sin(angle), 0};
    p.e2 = {-s * std::sin(angle), s * std::cos(angle), 0};
    p.origin = {-1.75 * s, 0.8125 * s, lift * s};
    p.what = "turned by " + std::to_string(angle) + ", scaled by 2^" + std::to_string(exponent) +
             " in z = " + std::to_string(lift) + " x scale";
    return p;
}

// Turned about the axis (ax, ay, az) by angle out of the plane z = 0, scaled by 2^exponent.
inline Placement tiltedPlacement(double ax, double ay, double az, double angle, int exponent)
{
    Placement p;
    const double n = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= n, ay /= n, az /= n;
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    // Rodrigues' rotation: the images of the x and y axes.
    const double scale = std::ldexp(1.0987654321, exponent);
    p.e1 = {scale * (t * ax * ax + c), scale * (t * ax * ay + s * az),
            scale * (t * ax * az - s * ay)};
    p.e2 = {scale * (t * ax * ay - s * az), scale * (t * ay * ay + c),
            scale * (t * ay * az + s * ax)};
    p.origin = {0.375 * scale, -1.25 * scale, 2.5 * scale};
    p.level = false;
    p.what = "tilted by " + std::to_string(angle) + ", scaled by 2^" + std::to_string(exponent);
    return p;
}

// The placements the sweeps take in turn: the lattice first, then turned, scaled and tilted.
inline const std::vector<Placement>& placements()
{
    static const std::vector<Placement> all = {
        Placement{},
        levelPlacement(0.7390851332151607, 0, 0.3),
        levelPlacement(2.0943951023931957, 100, -7.5),
        levelPlacement(-0.3217505543966422, -100, 1e3),
        levelPlacement(1e-9, 0, 0),
        tiltedPlacement(1, 2, 3, 0.9, 0),
        tiltedPlacement(-3, 1, 0.5, 2.2, 100),
        tiltedPlacement(0.2, -1, 0.1, 0.4, -100),
    };
    return all;
}

struct FillCheck {
    // The failure the unpacking reported (empty when the area was built).
    std::string failure;
    // What the exact checks found wrong, one line each (empty when the fill is exact).
    std::vector<std::string> faults;
    std::size_t triangles = 0;
    double measure = 0;
    // The region's area in the parameter plane, exactly, and in space (each base triangle's share
    // scaled by the ratio of its areas, in double).
    ExactNumber exactArea = 0;
    double spaceArea = 0;
};

// How a record writes its place: as located, or in turn in each form that names the same place.
enum class RecordForms { plain, all };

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

// Where a grid base lies in the parameter plane: [origin, origin + side]^2.
struct GridSpan {
    double origin = 0, side = 4;
};
// A grid over the lattice's canvas alone, [0.5, 1.5]^2: every cell may hold loops.
inline constexpr GridSpan kCanvasGrid{0.5, 1};

// The base: one triangle, or the grid of g x g cells, placed; each vertex's parameter point by id.
inline void buildBase(Vorn::Surface<double>& base, int cells, const Placement& placed,
                      std::map<unsigned, ExactPoint>& param, GridSpan span = {})
{
    const auto vertex = [&](double u, double v) {
        const auto p = placed.at(u, v);
        const auto it = base.addVertex(Vorn::Vertex<double>(p[0], p[1], p[2]));
        param[it->first] = {u, v};
        return it;
    };
    if (cells == 0) {
        const auto a = vertex(0, 0);
        const auto b = vertex(4, 0);
        const auto c = vertex(0, 4);
        base.addTriangle(a, b, c);
    } else {
        const double h = span.side / cells;
        std::vector<Vorn::Surface<double>::VertexIter> v;
        for (int j = 0; j <= cells; ++j)
            for (int i = 0; i <= cells; ++i)
                v.push_back(vertex(span.origin + i * h, span.origin + j * h));
        const auto at = [&](int i, int j) { return v[std::size_t(j * (cells + 1) + i)]; };
        for (int j = 0; j < cells; ++j)
            for (int i = 0; i < cells; ++i) {
                base.addTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1));
                base.addTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1));
            }
    }
    base.buildBoundaries();
}

// A grid base's triangles by cell, so that a point or a box is looked for among a few triangles
// rather than all of them (the answers are those of a search of every triangle, in id order).
class CellIndex {
public:
    using TriangleIter = Vorn::Surface<double>::TriangleIter;

    CellIndex(const Vorn::Surface<double>& base, const std::map<unsigned, ExactPoint>& param,
              int cells, GridSpan span)
        : cells_(cells), span_(span), byCell_(std::size_t(cells) * std::size_t(cells))
    {
        for (auto t = base.trisBegin(); t != base.trisEnd(); ++t) {
            double u = 1e300, v = 1e300;
            for (unsigned k = 0; k < 3; ++k) {
                const ExactPoint& q = param.at(t->second.vertex(k)->first);
                u = std::min(u, CGAL::to_double(q.x));
                v = std::min(v, CGAL::to_double(q.y));
            }
            byCell_[slot(cellOf(u), cellOf(v))].push_back(t);
        }
    }
    // The cells whose closed boxes meet [x0, x1] x [y0, y1] (a cell left of x0 when x0 lies on
    // its side too), as column and row ranges, clamped to the grid.
    std::pair<int, int> columns(double x0, double x1) const
    {
        return {std::max(0, cellOf(x0) - (onLine(x0) ? 1 : 0)), std::min(cells_ - 1, cellOf(x1))};
    }
    // The triangles of the cells about (x, y), in id order.
    std::vector<TriangleIter> near(double x, double y) const
    {
        std::vector<TriangleIter> out;
        const auto [i0, i1] = columns(x, x);
        const auto [j0, j1] = columns(y, y);
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i)
                out.insert(out.end(), byCell_[slot(i, j)].begin(), byCell_[slot(i, j)].end());
        std::sort(out.begin(), out.end(),
                  [](const TriangleIter& a, const TriangleIter& b) { return a->first < b->first; });
        return out;
    }
    std::size_t slot(int i, int j) const { return std::size_t(j) * std::size_t(cells_) + i; }
    int cellOf(double x) const
    {
        const double c = std::floor((x - span_.origin) / (span_.side / cells_));
        return int(std::clamp(c, 0.0, double(cells_ - 1)));
    }

private:
    bool onLine(double x) const
    {
        const double c = (x - span_.origin) / (span_.side / cells_);
        return c == std::floor(c);
    }
    int cells_;
    GridSpan span_;
    std::vector<std::vector<TriangleIter>> byCell_;
};

// A base triangle holding the parameter point (x, y) (on its sides too), with the point's weights:
// of those holding it, the turn-th (modulo their number). On a grid base, index (when given)
// names the triangles to try.
inline bool locate(const Vorn::Surface<double>& base, const std::map<unsigned, ExactPoint>& param,
                   double x, double y, std::size_t turn, Vorn::PackedLoopVertex<float>& record,
                   const CellIndex* index = nullptr)
{
    std::vector<Vorn::PackedLoopVertex<float>> holding;
    bool exact = true;
    std::vector<Vorn::Surface<double>::TriangleIter> all;
    if (index != nullptr)
        all = index->near(x, y);
    else
        for (auto t = base.trisBegin(); t != base.trisEnd(); ++t)
            all.push_back(t);
    for (const auto& t : all) {
        double p[3][2];
        for (unsigned k = 0; k < 3; ++k) {
            const ExactPoint& q = param.at(t->second.vertex(k)->first);
            p[k][0] = CGAL::to_double(q.x);
            p[k][1] = CGAL::to_double(q.y);
        }
        // Cell sizes are powers of two: these products and quotients are exact.
        const double det =
            (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[1][1] - p[0][1]) * (p[2][0] - p[0][0]);
        const double b1 =
            ((x - p[0][0]) * (p[2][1] - p[0][1]) - (y - p[0][1]) * (p[2][0] - p[0][0])) / det;
        const double b2 =
            ((p[1][0] - p[0][0]) * (y - p[0][1]) - (p[1][1] - p[0][1]) * (x - p[0][0])) / det;
        const double b0 = 1 - b1 - b2;
        if (b0 < 0 || b1 < 0 || b2 < 0)
            continue;
        Vorn::PackedLoopVertex<float> r;
        r.triangleId = t->first;
        r.cornerVertexId = t->second.vertex(0)->first;
        r.bary[0] = float(b0);
        r.bary[1] = float(b1);
        r.bary[2] = float(b2);
        exact =
            exact && double(r.bary[0]) == b0 && double(r.bary[1]) == b1 && double(r.bary[2]) == b2;
        holding.push_back(r);
    }
    if (holding.empty())
        return false;
    record = holding[turn % holding.size()];
    return exact;
}

// record in form (of WeightForms.h's naming forms, in turn), or as it is when that form does not
// apply or names another place.
inline Vorn::PackedLoopVertex<float> inForm(const Vorn::PackedLoopVertex<float>& record,
                                            std::size_t form)
{
    const auto& forms = namingForms();
    const Weights plain{record.bary[0], record.bary[1], record.bary[2]};
    const std::optional<Weights> w = samePlaceIn(forms[form % forms.size()], plain);
    Vorn::PackedLoopVertex<float> out = record;
    if (w)
        std::copy(w->begin(), w->end(), out.bary);
    return out;
}

// The base on the lattice in z = 0, where each vertex's parameter point is its position.
inline void buildBase(Vorn::Surface<double>& base, int cells)
{
    std::map<unsigned, ExactPoint> unused;
    buildBase(base, cells, Placement{}, unused);
}

// On such a base: the first base triangle holding (x, y), with the point's weights.
inline bool locate(const Vorn::Surface<double>& base, double x, double y,
                   Vorn::PackedLoopVertex<float>& record)
{
    std::map<unsigned, ExactPoint> param;
    for (auto v = base.vertsBegin(); v != base.vertsEnd(); ++v)
        param[v->first] = {v->second.x, v->second.y};
    return locate(base, param, x, y, 0, record);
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
    // Slopes are 0, 1, -1 or vertical: every crossing below is exact. Each family of lines is
    // walked over the span of the side's own values (a line beyond them meets no point of it).
    const auto lines = [h](double a, double b, const auto& at) {
        for (double k = std::floor(std::min(a, b) / h) * h; k <= std::max(a, b); k += h)
            at(k);
    };
    if (dx != 0)  // the vertical lines x = k
        lines(ax, bx, [&](double k) { add(k, ay + (k - ax) * (dy / dx)); });
    if (dy != 0)  // the horizontal lines y = k
        lines(ay, by, [&](double k) { add(ax + (k - ay) * (dx / dy), k); });
    // The lines x - y = k.
    if (dy == 0)
        lines(ax - ay, bx - by, [&](double k) { add(k + ay, ay); });
    else if (dx == 0)
        lines(ax - ay, bx - by, [&](double k) { add(ax, ax - k); });
    else if (dx == -dy)
        lines(ax - ay, bx - by, [&](double k) { add(((ax + ay) + k) / 2, ((ax + ay) - k) / 2); });
    std::sort(hits.begin(), hits.end());
    std::vector<std::pair<double, double>> out;
    for (const auto& [along, p] : hits)
        if (out.empty() || out.back() != p)
            out.push_back(p);
    return out;
}

}  // namespace fill_detail

// A loop set's records on a base of 0 (one triangle) or g x g cells (over [0, 4]^2, or over the
// canvas alone), and the region's exact share of each base triangle: made once, then checked
// against the fill in each placement.
class FillReference {
public:
    FillReference(const LoopSet& set, int cells, RecordForms forms)
        : FillReference(set, cells, fill_detail::GridSpan{}, forms)
    {}

    FillReference(const LoopSet& set, int cells, fill_detail::GridSpan span = {},
                  RecordForms forms = RecordForms::plain)
        : cells_(cells), span_(span)
    {
        using namespace fill_detail;
        Vorn::Surface<double> base;
        buildBase(base, cells, Placement{}, param_, span);
        firstRecord_ = unsigned(base.getNextVertexId());
        std::optional<CellIndex> index;
        if (cells != 0)
            index.emplace(base, param_, cells, span);
        std::map<std::pair<double, double>, std::uint32_t> shared;
        std::size_t naming = 0;  // which of the triangles holding a point it names
        const auto record = [&](double x, double y, bool share) {
            if (share)
                if (const auto it = shared.find({x, y}); it != shared.end())
                    return it->second;
            Vorn::PackedLoopVertex<float> v;
            if (!locate(base, param_, x, y, naming++, v, index ? &*index : nullptr))
                faults_.push_back("a loop point has no exact weights in the base");
            if (forms == RecordForms::all) {
                const Vorn::PackedLoopVertex<float> plain = v;
                v = inForm(plain, formOf());
                formsTaken_ += std::memcmp(&plain, &v, sizeof v) != 0;
            }
            const std::uint32_t id = std::uint32_t(packed_.vertices.size());
            packed_.vertices.push_back(v);
            packed_.modes.push_back(0);
            param_[firstRecord_ + id] = {x, y};
            shared.emplace(std::make_pair(x, y), id);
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
                for (const auto& [x, y] : crossings(ax, ay, bx, by, span.side / cells, straight))
                    ids.push_back(record(x, y, true));
                if (!straight)
                    faults_.push_back("a side across the grid runs off the lattice's axes");
            }
            for (std::size_t i = 0; i < ids.size(); ++i)
                packed_.edges.push_back({ids[i], ids[(i + 1) % ids.size()]});
        }
        for (const auto& loop : exactLoops)
            twice_ += twiceArea(loop);
        // Each base triangle's share of the region. A loop adds nothing to a triangle outside its
        // bounding box, where its winding number is 0.
        std::vector<std::array<double, 4>> boxes;
        for (const LatticeLoop& loop : set.loops) {
            std::array<double, 4> b{1e300, 1e300, -1e300, -1e300};
            for (const LatticePoint& p : loop)
                b = {std::min(b[0], canvas(p.x)), std::min(b[1], canvas(p.y)),
                     std::max(b[2], canvas(p.x)), std::max(b[3], canvas(p.y))};
            boxes.push_back(b);
        }
        // On a grid, the loops whose boxes meet each cell's.
        std::vector<std::vector<std::size_t>> loopsByCell;
        if (index) {
            loopsByCell.resize(std::size_t(cells) * std::size_t(cells));
            for (std::size_t l = 0; l < boxes.size(); ++l) {
                const auto [i0, i1] = index->columns(boxes[l][0], boxes[l][2]);
                const auto [j0, j1] = index->columns(boxes[l][1], boxes[l][3]);
                for (int j = j0; j <= j1; ++j)
                    for (int i = i0; i <= i1; ++i)
                        loopsByCell[index->slot(i, j)].push_back(l);
            }
        }
        std::vector<std::size_t> every(boxes.size());
        std::iota(every.begin(), every.end(), std::size_t(0));
        for (auto t = base.trisBegin(); t != base.trisEnd(); ++t) {
            ExactPoint corner[3];
            std::array<double, 4> box{1e300, 1e300, -1e300, -1e300};
            for (unsigned k = 0; k < 3; ++k) {
                corner[k] = param_.at(t->second.vertex(k)->first);
                const double u = CGAL::to_double(corner[k].x), v = CGAL::to_double(corner[k].y);
                box = {std::min(box[0], u), std::min(box[1], v), std::max(box[2], u),
                       std::max(box[3], v)};
            }
            Share& share = shares_[t->first];
            share.whole = twiceArea({corner[0], corner[1], corner[2]});
            const std::vector<std::size_t>& near =
                index ? loopsByCell[index->slot(index->cellOf(box[0]), index->cellOf(box[1]))]
                      : every;
            for (const std::size_t l : near)
                if (boxes[l][0] < box[2] && box[0] < boxes[l][2] && boxes[l][1] < box[3] &&
                    box[1] < boxes[l][3])
                    share.region += twiceArea(clipped(exactLoops[l], corner));
        }
    }

    // How many records were written in a form other than as located.
    std::size_t formsTaken() const { return formsTaken_; }
    std::size_t records() const { return packed_.vertices.size(); }
    Weights weightsOf(std::size_t k) const
    {
        const float* w = packed_.vertices.at(k).bary;
        return {w[0], w[1], w[2]};
    }

    // What the unpacking, placed, tells with record k's weights written as w instead.
    std::string failureWith(std::size_t k, const Weights& w,
                            const Placement& placed = Placement{}) const
    {
        Vorn::Surface<double> base;
        std::map<unsigned, ExactPoint> unused;
        fill_detail::buildBase(base, cells_, placed, unused, span_);
        Vorn::PackedArea<float> packed = packed_;
        std::copy(w.begin(), w.end(), packed.vertices.at(k).bary);
        std::string failure;
        packed.unpack(base, &failure);
        return failure;
    }

    // Fills the records on the base, placed, through PackedArea<float>::unpack, as a load does,
    // and checks the fill exactly.
    FillCheck check(const Placement& placed = Placement{}) const
    {
        using namespace fill_detail;
        FillCheck out;
        out.faults = faults_;
        out.exactArea = twice_ / 2;
        if (!out.faults.empty())
            return out;
        Vorn::Surface<double> base;
        std::map<unsigned, ExactPoint> unused;
        buildBase(base, cells_, placed, unused, span_);
        const Vorn::AreaOnSurface<double> area = packed_.unpack(base, &out.failure);
        if (!out.failure.empty())
            return out;
        out.measure = double(area.area());
        const Vorn::Surface<double>& f = area.fragmentSurface();
        out.triangles = f.numTriangles();
        std::set<std::pair<unsigned, unsigned>> directed;
        std::map<unsigned, ExactNumber> filled;  // twice the area, by base triangle
        std::size_t turned = 0, turnedHeld = 0, twiceUsed = 0, offLoop = 0, outside = 0;
        for (auto t = f.trisBegin(); t != f.trisEnd(); ++t) {
            ExactPoint q[3];
            PredicateKernel::Point_2 held[3];
            unsigned id[3];
            bool known = true;
            for (unsigned k = 0; k < 3; ++k) {
                const auto v = t->second.vertex(k);
                id[k] = v->first;
                held[k] = PredicateKernel::Point_2(v->second.x, v->second.y);
                const auto at = param_.find(id[k]);
                if (at == param_.end()) {
                    ++offLoop;
                    known = false;
                } else {
                    q[k] = at->second;
                }
            }
            if (!known)
                continue;
            // A triangle whose corners lie in a line in the plane may be cut where the fill's
            // rounded places turn by a hair; one that turns clockwise never may.
            const ExactNumber w = turn(q[0], q[1], q[2]);
            if (w < 0)
                ++turned;
            if (placed.level && CGAL::orientation(held[0], held[1], held[2]) != CGAL::LEFT_TURN)
                ++turnedHeld;
            for (unsigned k = 0; k < 3; ++k)
                if (!directed.insert({id[k], id[(k + 1) % 3]}).second)
                    ++twiceUsed;
            const auto b = area.fragments().baseTriangle(t);
            if (b == base.trisEnd()) {
                ++outside;
                continue;
            }
            filled[b->first] += w;
        }
        if (turned)
            out.faults.push_back(std::to_string(turned) + " triangles clockwise in the plane");
        if (turnedHeld)
            out.faults.push_back(std::to_string(turnedHeld) +
                                 " triangles not counter-clockwise in the x and y held");
        if (twiceUsed)
            out.faults.push_back(std::to_string(twiceUsed) + " directed edges used twice");
        if (offLoop)
            out.faults.push_back(std::to_string(offLoop) + " triangle corners off the loops");
        if (outside)
            out.faults.push_back(std::to_string(outside) + " triangles in no base triangle");
        // Each base triangle: its fragments (cut) or itself (inside) against the region's share.
        ExactNumber total = 0;
        for (auto t = base.trisBegin(); t != base.trisEnd(); ++t) {
            const Share& share = shares_.at(t->first);
            const auto cut = filled.find(t->first);
            ExactNumber got = cut == filled.end() ? ExactNumber(0) : cut->second;
            if (area.interior().count(t)) {
                if (cut != filled.end())
                    out.faults.push_back("base triangle " + std::to_string(t->first) +
                                         " both inside and cut");
                got = share.whole;
            }
            total += got;
            if (got != share.region)
                out.faults.push_back("base triangle " + std::to_string(t->first) + " holds " +
                                     std::to_string(CGAL::to_double(got / 2)) +
                                     " of the region's " +
                                     std::to_string(CGAL::to_double(share.region / 2)));
            out.spaceArea += CGAL::to_double(share.region / share.whole) * double(t->second.area());
        }
        if (total != twice_)
            out.faults.push_back("the fill's area " + std::to_string(CGAL::to_double(total / 2)) +
                                 " is not the region's " +
                                 std::to_string(CGAL::to_double(twice_ / 2)));
        return out;
    }

private:
    struct Share {
        ExactNumber region = 0, whole = 0;  // twice the areas in the plane
    };
    int cells_;
    fill_detail::GridSpan span_;
    std::map<unsigned, ExactPoint> param_;  // base vertices, then loop records, by vertex id
    unsigned firstRecord_ = 0;
    Vorn::PackedArea<float> packed_;
    std::vector<std::string> faults_;
    ExactNumber twice_ = 0;
    std::map<unsigned, Share> shares_;
    std::size_t formsTaken_ = 0;
    // The forms in an order of their own, apart from the triangle each record names.
    std::minstd_rand formOf{89};
};

inline FillCheck fillAndCheck(const LoopSet& set, int cells = 0,
                              const Placement& placed = Placement{})
{
    return FillReference(set, cells).check(placed);
}

}  // namespace vmtest
