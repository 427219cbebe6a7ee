// Edge records that cross: within each base triangle, every side is searched for the sides it
// crosses through a tree of their boxes (FlatBoxTree, split at the medians of their middles), each
// pair tested exactly in the triangle's weights.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "area/ExactOrientation.h"
#include "area/FlatPointTree.h"
#include "area/LoopRecordPlaces.h"
#include "area/TouchingRecords.h"

namespace Vorn {

namespace {

using record_detail::Place;

struct Side {
    Place a, b;
    std::uint32_t start, end;  // the vertex records at its ends
};

int turn(const Place& a, const Place& b, const Place& c)
{
    return orientation(a.x, a.y, b.x, b.y, c.x, c.y);
}

// Whether c lies on the segment a-b strictly between its ends (a, b and c on one line).
bool within(const Place& a, const Place& b, const Place& c)
{
    if (a.x != b.x)
        return std::min(a.x, b.x) < c.x && c.x < std::max(a.x, b.x);
    return std::min(a.y, b.y) < c.y && c.y < std::max(a.y, b.y);
}

// Whether two sides cross, one ends on the other away from its ends, or they run along one
// another; sides meeting only at an end they share (or at ends at one place) do not.
bool cross(const Side& s, const Side& t)
{
    const int o1 = turn(s.a, s.b, t.a), o2 = turn(s.a, s.b, t.b);
    const int o3 = turn(t.a, t.b, s.a), o4 = turn(t.a, t.b, s.b);
    if (o1 * o2 < 0 && o3 * o4 < 0)
        return true;
    return (o1 == 0 && within(s.a, s.b, t.a)) || (o2 == 0 && within(s.a, s.b, t.b)) ||
           (o3 == 0 && within(t.a, t.b, s.a)) || (o4 == 0 && within(t.a, t.b, s.b));
}

// The sides of one triangle in a tree of their boxes, searched for the sides a segment may meet.
class SideTree {
public:
    explicit SideTree(const std::vector<Side>& sides)
    {
        // The centres' coordinates doubled order the splits alike, and need no division.
        tree_.build(
            std::uint32_t(sides.size()),
            [&sides](std::uint32_t i) {
                const Side& s = sides[i];
                return FlatBoxTree::Box{std::min(s.a.x, s.b.x), std::min(s.a.y, s.b.y),
                                        std::max(s.a.x, s.b.x), std::max(s.a.y, s.b.y)};
            },
            [&sides](std::uint32_t i) { return sides[i].a.x + sides[i].b.x; },
            [&sides](std::uint32_t i) { return sides[i].a.y + sides[i].b.y; });
    }

    // Calls visit(i) for the sides of the leaves whose boxes meet the box of s and do not lie
    // wholly on one side of its line; true as soon as visit does. work counts what was looked at.
    template <class Visit>
    bool search(const Side& s, Visit visit, std::uint64_t& work) const
    {
        const double x0 = std::min(s.a.x, s.b.x), x1 = std::max(s.a.x, s.b.x);
        const double y0 = std::min(s.a.y, s.b.y), y1 = std::max(s.a.y, s.b.y);
        // Weights are at most 1: a hair beyond the rounding of the line's test.
        constexpr double kMargin = 1e-12;
        const double nx = s.b.y - s.a.y, ny = s.a.x - s.b.x;
        const double reach = kMargin * (std::abs(nx) + std::abs(ny));
        const auto reaches = [&](const FlatBoxTree::Box& box) {
            if (box.x0 > x1 + kMargin || box.x1 < x0 - kMargin || box.y0 > y1 + kMargin ||
                box.y1 < y0 - kMargin)
                return false;
            // The box's corners furthest along and against the line's normal.
            const double far = (nx > 0 ? box.x1 : box.x0) * nx + (ny > 0 ? box.y1 : box.y0) * ny;
            const double near = (nx > 0 ? box.x0 : box.x1) * nx + (ny > 0 ? box.y0 : box.y1) * ny;
            const double on = s.a.x * nx + s.a.y * ny;
            return !(near > on + reach || far < on - reach);
        };
        return tree_.search(reaches, visit, work);
    }

private:
    FlatBoxTree tree_;
};

}  // namespace

template <class S>
std::optional<unsigned> crossingTriangle(const LoopsOnSurface<S>& loops, unsigned first,
                                         std::size_t count,
                                         const std::vector<::PackedLoopEdge>& edges)
{
    const auto point = record_detail::recordPoints(loops, first, count);
    const auto sides = record_detail::sidesByTriangle(edges, point);
    // A few sides a triangle are tried against each other; the searches of many may look at
    // so much a side, beyond which the records are taken as they are.
    const std::uint64_t allowance = (std::uint64_t(1) << 22) + 1024 * std::uint64_t(edges.size());
    std::uint64_t work = 0;
    std::vector<Side> here;
    for (auto s = sides.begin(); s != sides.end();) {
        const unsigned id = std::get<0>(*s);
        const auto t = std::get<2>(*s);
        here.clear();
        for (; s != sides.end() && std::get<0>(*s) == id; ++s) {
            const ::PackedLoopEdge& e = edges[std::get<1>(*s)];
            Side side{{}, {}, e.start, e.end};
            if (record_detail::weightsIn(*point[e.start], t, side.a) &&
                record_detail::weightsIn(*point[e.end], t, side.b))
                here.push_back(side);
        }
        if (here.size() < 2)
            continue;
        // A side given twice the same way bounds the area twice over.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;
        for (const Side& side : here)
            ends.emplace_back(side.start, side.end);
        std::sort(ends.begin(), ends.end());
        if (std::adjacent_find(ends.begin(), ends.end()) != ends.end())
            return id;
        if (here.size() <= 16) {
            for (std::size_t i = 0; i < here.size(); ++i)
                for (std::size_t j = i + 1; j < here.size(); ++j)
                    if (cross(here[i], here[j]))
                        return id;
            continue;
        }
        const SideTree tree(here);
        for (std::size_t i = 0; i < here.size(); ++i) {
            const auto meets = [&](std::uint32_t j) { return j > i && cross(here[i], here[j]); };
            if (tree.search(here[i], meets, work))
                return id;
            if (work > allowance)
                return std::nullopt;
        }
    }
    return std::nullopt;
}

template std::optional<unsigned> crossingTriangle<double>(const LoopsOnSurface<double>&, unsigned,
                                                          std::size_t,
                                                          const std::vector<::PackedLoopEdge>&);
template std::optional<unsigned> crossingTriangle<float>(const LoopsOnSurface<float>&, unsigned,
                                                         std::size_t,
                                                         const std::vector<::PackedLoopEdge>&);

}  // namespace Vorn
