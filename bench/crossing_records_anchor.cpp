// Anchor of the crossing check's benchmark: every side searched for the sides it meets through a
// k-d tree of the sides' boxes (area/FlatPointTree.h's FlatBoxTree, split at the medians of their
// middles, nodes wholly on one side of the side's line left out), each pair tested exactly; the
// way the check searched before its sweep, here without the allowance it gave up at.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "area/ExactOrientation.h"
#include "area/FlatPointTree.h"

namespace benchsaw {

namespace {

using Side = std::array<double, 4>;

int turn(double ax, double ay, double bx, double by, double cx, double cy)
{
    return Vorn::orientation(ax, ay, bx, by, cx, cy);
}

bool within(double ax, double ay, double bx, double by, double cx, double cy)
{
    if (ax != bx)
        return std::min(ax, bx) < cx && cx < std::max(ax, bx);
    return std::min(ay, by) < cy && cy < std::max(ay, by);
}

bool cross(const Side& s, const Side& t)
{
    const int o1 = turn(s[0], s[1], s[2], s[3], t[0], t[1]);
    const int o2 = turn(s[0], s[1], s[2], s[3], t[2], t[3]);
    const int o3 = turn(t[0], t[1], t[2], t[3], s[0], s[1]);
    const int o4 = turn(t[0], t[1], t[2], t[3], s[2], s[3]);
    if (o1 * o2 < 0 && o3 * o4 < 0)
        return true;
    return (o1 == 0 && within(s[0], s[1], s[2], s[3], t[0], t[1])) ||
           (o2 == 0 && within(s[0], s[1], s[2], s[3], t[2], t[3])) ||
           (o3 == 0 && within(t[0], t[1], t[2], t[3], s[0], s[1])) ||
           (o4 == 0 && within(t[0], t[1], t[2], t[3], s[2], s[3]));
}

}  // namespace

bool boxSearchCrosses(const std::vector<Side>& sides, std::uint64_t& work)
{
    Vorn::FlatBoxTree tree;
    tree.build(
        std::uint32_t(sides.size()),
        [&](std::uint32_t i) {
            const Side& s = sides[i];
            return Vorn::FlatBoxTree::Box{std::min(s[0], s[2]), std::min(s[1], s[3]),
                                          std::max(s[0], s[2]), std::max(s[1], s[3])};
        },
        [&](std::uint32_t i) { return sides[i][0] + sides[i][2]; },
        [&](std::uint32_t i) { return sides[i][1] + sides[i][3]; });
    for (std::size_t i = 0; i < sides.size(); ++i) {
        const Side& s = sides[i];
        const double x0 = std::min(s[0], s[2]), x1 = std::max(s[0], s[2]);
        const double y0 = std::min(s[1], s[3]), y1 = std::max(s[1], s[3]);
        constexpr double kMargin = 1e-12;
        const double nx = s[3] - s[1], ny = s[0] - s[2];
        const double reach = kMargin * (std::abs(nx) + std::abs(ny));
        const auto reaches = [&](const Vorn::FlatBoxTree::Box& box) {
            if (box.x0 > x1 + kMargin || box.x1 < x0 - kMargin || box.y0 > y1 + kMargin ||
                box.y1 < y0 - kMargin)
                return false;
            const double far = (nx > 0 ? box.x1 : box.x0) * nx + (ny > 0 ? box.y1 : box.y0) * ny;
            const double near = (nx > 0 ? box.x0 : box.x1) * nx + (ny > 0 ? box.y0 : box.y1) * ny;
            const double on = s[0] * nx + s[1] * ny;
            return !(near > on + reach || far < on - reach);
        };
        const auto meets = [&](std::uint32_t j) { return j > i && cross(s, sides[j]); };
        if (tree.search(reaches, meets, work))
            return true;
    }
    return false;
}

}  // namespace benchsaw
