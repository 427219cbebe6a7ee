// Edge records that cross: within each base triangle, every side is searched for the sides it
// crosses through a tree of their boxes (split at the medians of their middles), each pair tested
// exactly in the triangle's weights.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "area/ExactOrientation.h"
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
    explicit SideTree(const std::vector<Side>& sides) : sides_(sides)
    {
        order_.resize(sides.size());
        for (std::uint32_t i = 0; i < order_.size(); ++i)
            order_[i] = i;
        nodes_.resize(1);
        split(0, std::uint32_t(sides.size()), 0);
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
        std::uint32_t stack[2 * 64];
        int top = 0;
        stack[top++] = 0;
        while (top > 0) {
            const Node& node = nodes_[stack[--top]];
            ++work;
            if (node.x0 > x1 + kMargin || node.x1 < x0 - kMargin || node.y0 > y1 + kMargin ||
                node.y1 < y0 - kMargin)
                continue;
            // The box's corners furthest along and against the line's normal.
            const double far =
                (nx > 0 ? node.x1 : node.x0) * nx + (ny > 0 ? node.y1 : node.y0) * ny;
            const double near =
                (nx > 0 ? node.x0 : node.x1) * nx + (ny > 0 ? node.y0 : node.y1) * ny;
            const double on = s.a.x * nx + s.a.y * ny;
            if (near > on + reach || far < on - reach)
                continue;
            if (node.left == kNoNode) {
                for (std::uint32_t i = node.begin; i < node.end; ++i) {
                    ++work;
                    if (visit(order_[i]))
                        return true;
                }
                continue;
            }
            stack[top++] = node.left;
            stack[top++] = node.left + 1;
        }
        return false;
    }

private:
    static constexpr std::uint32_t kLeaf = 8;
    static constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;
    struct Node {
        double x0, y0, x1, y1;
        std::uint32_t begin, end, left;
    };

    void split(std::uint32_t begin, std::uint32_t end, std::uint32_t slot)
    {
        Node node{1e300, 1e300, -1e300, -1e300, begin, end, kNoNode};
        double cx0 = 1e300, cx1 = -1e300, cy0 = 1e300, cy1 = -1e300;
        for (std::uint32_t i = begin; i < end; ++i) {
            const Side& s = sides_[order_[i]];
            node.x0 = std::min({node.x0, s.a.x, s.b.x});
            node.x1 = std::max({node.x1, s.a.x, s.b.x});
            node.y0 = std::min({node.y0, s.a.y, s.b.y});
            node.y1 = std::max({node.y1, s.a.y, s.b.y});
            const double cx = (s.a.x + s.b.x) / 2, cy = (s.a.y + s.b.y) / 2;
            cx0 = std::min(cx0, cx);
            cx1 = std::max(cx1, cx);
            cy0 = std::min(cy0, cy);
            cy1 = std::max(cy1, cy);
        }
        if (end - begin > kLeaf) {
            node.left = std::uint32_t(nodes_.size());
            nodes_.resize(nodes_.size() + 2);
        }
        nodes_[slot] = node;
        if (node.left == kNoNode)
            return;
        const std::uint32_t mid = begin + (end - begin) / 2;
        const bool alongX = cx1 - cx0 >= cy1 - cy0;
        std::nth_element(order_.begin() + begin, order_.begin() + mid, order_.begin() + end,
                         [&](std::uint32_t p, std::uint32_t q) {
                             const Side& s = sides_[p];
                             const Side& t = sides_[q];
                             return alongX ? s.a.x + s.b.x < t.a.x + t.b.x
                                           : s.a.y + s.b.y < t.a.y + t.b.y;
                         });
        split(begin, mid, node.left);
        split(mid, end, node.left + 1);
    }

    const std::vector<Side>& sides_;
    std::vector<std::uint32_t> order_;
    std::vector<Node> nodes_;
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
