// The two ways the kept-ears clipper chooses the next ear: as the round-by-round clipper would
// (bounds on every admissible ear's cost leave the few that may be the cheapest, costed whole),
// and cheapest first from a queue of costs taken when an ear's corners change.

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "area/fragments/KeptEarsClipper.h"

namespace Vorn::ear_detail {

template <class T>
void Clipper<T>::costBounds(std::uint32_t a, double perimeter, const D3& area, double& lo,
                            double& hi) const
{
    const Ear& e = ear_[a];
    const double inf = std::numeric_limits<double>::infinity();
    const double earCost = double(e.cost);
    if (std::isinf(earCost)) {
        lo = hi = inf;
        return;
    }
    const double m = count_;
    const double u = kUnit<T>;
    const double spread2 = spread_ * spread_;
    // The rest's perimeter: the clipper's T sum of m - 1 sides (each as we hold it), within a
    // relative (m + 5)u of their exact sum; here from the whole perimeter (a double sum) less the
    // ear's two sides plus its cut.
    const double sideCA = double(e.sideCA);
    const double sum = perimeter - double(side_[a]) - double(side_[next_[a]]) + sideCA;
    const double sumError = (m + 4) * kUnitD * (perimeter + sideCA) * 1.05;
    const double gamma = (m + 5) * u / (1 - (m + 5) * u);
    if (!(gamma < 0.5)) {
        lo = 0;
        hi = inf;
        return;
    }
    const double pLo = std::max(0.0, sum - sumError) * (1 - gamma);
    const double pHi = (sum + sumError) * (1 + gamma);
    // The rest's area: the whole vector area less the ear's, exactly; ours is off by the double
    // sums' rounding, the clipper's by its T fan of m - 3 cross products from A (each within
    // about 4u |a||b| <= 4u D^2 a component, their sum within (m + 5)u of the terms' sizes), and
    // by numbers below the normal range.
    const D3 restArea = subtract(area, e.area);
    const double restNorm = norm(restArea);
    const double ourError = 1.8 * ((m + 8) * kUnitD * m * spread2 * 1.1 + 8 * kUnitD * spread2) +
                            4 * kUnitD * restNorm + 16 * m * std::numeric_limits<double>::min();
    const double theirError =
        0.9 * ((m + 8) * u * m * spread2 * 1.1 + 8 * m * double(std::numeric_limits<T>::min()));
    const double aLo = (restNorm - ourError - theirError) * (1 - 4 * u);
    const double aHi = (restNorm + ourError + theirError) * (1 + 4 * u);
    // The clipper's cost is infinite for a zero perimeter or area.
    double restLo = 0;
    double restHi = inf;
    if (pLo > 0 && aHi > 0)
        restLo = pLo * pLo / aHi * (1 - 3 * u) * (1 - 4 * kUnitD);
    if (pLo > 0 && aLo > 0)
        restHi = pHi * pHi / aLo * (1 + 3 * u) * (1 + 4 * kUnitD);
    lo = (restLo + earCost) * (1 - 2 * u) * (1 - 64 * kUnitD);
    hi = (restHi + earCost) * (1 + 2 * u) * (1 + 64 * kUnitD);
    // Beyond T's range the clipper's sums are infinite.
    const double top = double(std::numeric_limits<T>::max());
    if (lo > top)
        lo = inf;
    if (hi > top)
        hi = inf;
}

template <class T>
T Clipper<T>::wholeCost(std::uint32_t a)
{
    // As the round-by-round clipper: the rest from A, then C round to A's predecessor, its
    // perimeter from the cut C - A on; plus the ear's.
    const std::uint32_t c = next_[next_[a]];
    work_ += count_;
    rest_.clear();
    rest_.push_back(at_[a]);
    T perimeter = 0;
    perimeter += norm(subtract(at_[c], at_[a]));
    for (std::uint32_t v = c; v != a; v = next_[v]) {
        rest_.push_back(at_[v]);
        perimeter += side_[v];
    }
    return polygonShapeCost(rest_.data(), rest_.size(), perimeter) + ear_[a].cost;
}

template <class T>
std::uint32_t Clipper<T>::chooseAsRoundByRound()
{
    // Every admissible ear's bounds, from the cycle's perimeter and vector area, in the order the
    // round reads them.
    measure();
    work_ += count_;
    double lowestHigh = std::numeric_limits<double>::infinity();
    lows_.clear();
    std::uint32_t v = start_;
    do {
        if (ear_[v].admissible) {
            double lo = 0, hi = 0;
            costBounds(v, perimeter_, area_, lo, hi);
            lows_.emplace_back(lo, v);
            lowestHigh = std::min(lowestHigh, hi);
        }
        v = next_[v];
    } while (v != start_);
    // Only an ear whose cost may lie at or below the lowest upper bound can be the cheapest:
    // those are costed whole, and the cheapest taken, the last of equal costs.
    std::uint32_t best = kNone;
    T bestCost = 0;
    for (const auto& [lo, a] : lows_) {
        if (!(lo <= lowestHigh))
            continue;
        const T cost = wholeCost(a);
        if (std::isnan(cost)) {
            // As the clipper orders costs that are not numbers: every ear costed, through a map.
            std::map<T, std::uint32_t> table;
            for (const auto& [ignored, every] : lows_)
                table[wholeCost(every)] = every;
            return table.begin()->second;
        }
        if (best == kNone || cost <= bestCost) {
            bestCost = cost;
            best = a;
        }
    }
    return best;
}

template <class T>
double Clipper<T>::queueKey(std::uint32_t a) const
{
    // The cost of the cut against the cycle as it is now, less the share every cut's cost holds.
    // A cut that leaves no area, within the rounding of the running area, comes last.
    const Ear& e = ear_[a];
    const double whole = norm(area_);
    const double rest = norm(subtract(area_, e.area));
    if (!(whole > 0) || !(rest > 64 * kUnitD * count_ * whole))
        return std::numeric_limits<double>::infinity();
    const double p = perimeter_ - double(side_[a]) - double(side_[next_[a]]) + double(e.sideCA);
    return double(e.cost) + p * p / rest - perimeter_ * perimeter_ / whole;
}

template <class T>
std::uint32_t Clipper<T>::chooseFromQueue()
{
    while (!queue_.empty()) {
        std::pop_heap(queue_.begin(), queue_.end(), std::greater<Entry>());
        const Entry top = queue_.back();
        queue_.pop_back();
        work_ += depth_;
        const Ear& e = ear_[top.a];
        if (alive_[top.a] && e.version == top.version && e.admissible && !e.dirty)
            return top.a;
    }
    return kNone;
}

#define VM_KEPT_EAR_CHOICE(T)                                                                \
    template void Clipper<T>::costBounds(std::uint32_t, double, const D3&, double&, double&) \
        const;                                                                               \
    template T Clipper<T>::wholeCost(std::uint32_t);                                         \
    template std::uint32_t Clipper<T>::chooseAsRoundByRound();                               \
    template double Clipper<T>::queueKey(std::uint32_t) const;                               \
    template std::uint32_t Clipper<T>::chooseFromQueue();
VM_KEPT_EAR_CHOICE(double)
VM_KEPT_EAR_CHOICE(float)
#undef VM_KEPT_EAR_CHOICE

}  // namespace Vorn::ear_detail
