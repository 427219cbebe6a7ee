// Edge records that cross: within each base triangle, a sweep over the sides' places in the
// triangle's weights (Shamos and Hoey's): the places in order of x, then y; the sides the sweep
// line passes through kept in order along it; each side compared with those beside it when it
// comes, and those that close up when it goes; each place looked up among the sides it passes.
// Every test is exact, so the cost is n log n for n sides whatever their shapes (long sides nearly
// parallel, which defeat a search by boxes, among them), and the sweep stops at the first
// crossing it meets.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "area/ExactOrientation.h"
#include "area/LoopRecordPlaces.h"
#include "area/TouchingRecords.h"

namespace Vorn {

namespace {

using record_detail::Place;

// A side as its record gives it: from the place of its start to that of its end.
struct Side {
    Place a, b;
};

int turn(const Place& a, const Place& b, const Place& c)
{
    return orientation(a.x, a.y, b.x, b.y, c.x, c.y);
}

bool samePlace(const Place& p, const Place& q)
{
    return p.x == q.x && p.y == q.y;
}

// The sweep's order of places: by x, then y.
bool before(const Place& p, const Place& q)
{
    return p.x < q.x || (p.x == q.x && p.y < q.y);
}

// The order of sides by their places: by the first, then the last.
bool byPlaces(const Place& a, const Place& b, const Place& c, const Place& d)
{
    return samePlace(a, c) ? before(b, d) : before(a, c);
}

// Whether c lies on the segment a-b strictly between its ends (a, b and c on one line).
bool within(const Place& a, const Place& b, const Place& c)
{
    if (a.x != b.x)
        return std::min(a.x, b.x) < c.x && c.x < std::max(a.x, b.x);
    return std::min(a.y, b.y) < c.y && c.y < std::max(a.y, b.y);
}

// Whether two segments cross, one ends on the other away from its ends, or they run along one
// another; segments meeting only at an end they share (or at ends at one place) do not.
bool cross(const Place& sa, const Place& sb, const Place& ta, const Place& tb)
{
    const int o1 = turn(sa, sb, ta), o2 = turn(sa, sb, tb);
    const int o3 = turn(ta, tb, sa), o4 = turn(ta, tb, sb);
    if (o1 * o2 < 0 && o3 * o4 < 0)
        return true;
    return (o1 == 0 && within(sa, sb, ta)) || (o2 == 0 && within(sa, sb, tb)) ||
           (o3 == 0 && within(ta, tb, sa)) || (o4 == 0 && within(ta, tb, sb));
}

// A side as the sweep meets it: from its first place to its last.
struct Segment {
    Place first, last;
};

// Whether any two of the segments cross (as cross() says). The sweep line leans a hair off the
// vertical, so that places of one x come in order of y and a side along x = c is no exception.
// The sides it passes through keep one order along it between places while none cross, which the
// tests below find before the order could break: when a side comes, against the sides beside it;
// when it goes, the two it leaves side by side; at each place, the sides passing through it.
// steps counts the exact tests.
class CrossingSweep {
public:
    explicit CrossingSweep(std::uint64_t& steps) : steps_(steps) {}

    bool anyCross(std::vector<Segment> segments, std::vector<Place> points)
    {
        // Sides at the same places are one (they meet only at their ends; one given twice the
        // same way was refused before).
        std::sort(segments.begin(), segments.end(), [](const Segment& s, const Segment& t) {
            return byPlaces(s.first, s.last, t.first, t.last);
        });
        segments.erase(std::unique(segments.begin(), segments.end(),
                                   [](const Segment& s, const Segment& t) {
                                       return samePlace(s.first, t.first) &&
                                              samePlace(s.last, t.last);
                                   }),
                       segments.end());
        segments_ = std::move(segments);
        const std::uint32_t n = std::uint32_t(segments_.size());
        for (const Segment& s : segments_) {
            points.push_back(s.first);
            points.push_back(s.last);
        }
        std::sort(points.begin(), points.end(), before);
        points.erase(std::unique(points.begin(), points.end(), samePlace), points.end());
        // Segments are in order of their first places already; the order of their last.
        std::vector<std::uint32_t> leaving(n);
        for (std::uint32_t i = 0; i < n; ++i)
            leaving[i] = i;
        std::sort(leaving.begin(), leaving.end(), [&](std::uint32_t i, std::uint32_t j) {
            return before(segments_[i].last, segments_[j].last);
        });
        Active active{Order{this}};
        std::vector<Active::iterator> where(n, active.end());
        std::uint32_t coming = 0, going = 0;
        for (const Place& p : points) {
            // A side the sweep line passes through holds no place of another away from its
            // ends. Those through p lie together in the order, below them those passing under
            // p, above them those passing over it.
            for (auto it = active.lower_bound(p); it != active.end(); ++it) {
                const Segment& s = segments_[*it];
                if (turn(s.first, s.last, p) != 0)
                    break;
                if (!samePlace(s.last, p))
                    return true;
            }
            for (; going < n && samePlace(segments_[leaving[going]].last, p); ++going) {
                const auto it = where[leaving[going]];
                const auto above = std::next(it);
                if (it != active.begin() && above != active.end() &&
                    crosses(*std::prev(it), *above))
                    return true;
                active.erase(it);
            }
            for (; coming < n && samePlace(segments_[coming].first, p); ++coming) {
                const auto [it, added] = active.insert(coming);
                // A side in no order with one beside it runs along it from the same place.
                if (!added || (it != active.begin() && crosses(*std::prev(it), coming)) ||
                    (std::next(it) != active.end() && crosses(coming, *std::next(it))))
                    return true;
                where[coming] = it;
            }
        }
        return false;
    }

private:
    int turnCounted(const Place& a, const Place& b, const Place& c)
    {
        ++steps_;
        return turn(a, b, c);
    }

    bool crosses(std::uint32_t i, std::uint32_t j)
    {
        steps_ += 4;
        const Segment& s = segments_[i];
        const Segment& t = segments_[j];
        return cross(s.first, s.last, t.first, t.last);
    }

    // Where s lies against t along the sweep line, both passing through it: -1 below, 1 above,
    // 0 along one another from one place.
    int side(std::uint32_t i, std::uint32_t j)
    {
        const Segment& s = segments_[i];
        const Segment& t = segments_[j];
        if (before(s.first, t.first))
            return -side(j, i);
        const int o = turnCounted(t.first, t.last, s.first);
        if (o != 0 || !samePlace(s.first, t.first))
            return o;
        return turnCounted(t.first, t.last, s.last);
    }

    // The order along the sweep line, of sides and of a place among them.
    struct Order {
        using is_transparent = void;
        CrossingSweep* sweep;
        bool operator()(std::uint32_t i, std::uint32_t j) const { return sweep->side(i, j) < 0; }
        bool operator()(std::uint32_t i, const Place& p) const
        {
            const Segment& s = sweep->segments_[i];
            return sweep->turnCounted(s.first, s.last, p) > 0;
        }
        bool operator()(const Place& p, std::uint32_t i) const
        {
            const Segment& s = sweep->segments_[i];
            return sweep->turnCounted(s.first, s.last, p) < 0;
        }
    };
    using Active = std::set<std::uint32_t, Order>;

    std::vector<Segment> segments_;
    std::uint64_t& steps_;
};

}  // namespace

template <class S>
std::optional<unsigned> crossingTriangle(const LoopsOnSurface<S>& loops, unsigned first,
                                         std::size_t count,
                                         const std::vector<::PackedLoopEdge>& edges,
                                         std::uint64_t* steps)
{
    const auto point = record_detail::recordPoints(loops, first, count);
    const auto sides = record_detail::sidesByTriangle(edges, point);
    std::uint64_t counted = 0;
    std::vector<Side> here;
    std::vector<Segment> segments;
    std::vector<Place> points;
    std::vector<const Side*> ends;
    const auto found = [&](unsigned id) {
        if (steps != nullptr)
            *steps = counted;
        return std::optional<unsigned>(id);
    };
    for (auto s = sides.begin(); s != sides.end();) {
        const unsigned id = std::get<0>(*s);
        const auto t = std::get<2>(*s);
        here.clear();
        for (; s != sides.end() && std::get<0>(*s) == id; ++s) {
            const ::PackedLoopEdge& e = edges[std::get<1>(*s)];
            Side side;
            if (record_detail::weightsIn(*point[e.start], t, side.a) &&
                record_detail::weightsIn(*point[e.end], t, side.b))
                here.push_back(side);
        }
        if (here.size() < 2)
            continue;
        // Weights are finite (a point's are normalised); places that are not cannot be ordered,
        // and are taken for a crossing rather than left unchecked.
        for (const Side& side : here)
            if (!std::isfinite(side.a.x) || !std::isfinite(side.a.y) || !std::isfinite(side.b.x) ||
                !std::isfinite(side.b.y))
                return found(id);
        // A side given twice the same way bounds the area twice over, whichever records name
        // its places (the sweep takes sides at the same places for one).
        ends.clear();
        for (const Side& side : here)
            if (!samePlace(side.a, side.b))
                ends.push_back(&side);
        const auto sameEnds = [](const Side* s, const Side* t) {
            return samePlace(s->a, t->a) && samePlace(s->b, t->b);
        };
        std::sort(ends.begin(), ends.end(),
                  [](const Side* s, const Side* t) { return byPlaces(s->a, s->b, t->a, t->b); });
        if (std::adjacent_find(ends.begin(), ends.end(), sameEnds) != ends.end())
            return found(id);
        if (here.size() <= 16) {
            for (std::size_t i = 0; i < here.size(); ++i)
                for (std::size_t j = i + 1; j < here.size(); ++j) {
                    counted += 4;
                    if (cross(here[i].a, here[i].b, here[j].a, here[j].b))
                        return found(id);
                }
            continue;
        }
        segments.clear();
        points.clear();
        for (const Side& side : here) {
            if (samePlace(side.a, side.b))
                points.push_back(side.a);  // a side of no length: a place another may pass
            else if (before(side.a, side.b))
                segments.push_back({side.a, side.b});
            else
                segments.push_back({side.b, side.a});
        }
        if (CrossingSweep(counted).anyCross(std::move(segments), std::move(points)))
            return found(id);
    }
    if (steps != nullptr)
        *steps = counted;
    return std::nullopt;
}

template std::optional<unsigned> crossingTriangle<double>(const LoopsOnSurface<double>&, unsigned,
                                                          std::size_t,
                                                          const std::vector<::PackedLoopEdge>&,
                                                          std::uint64_t*);
template std::optional<unsigned> crossingTriangle<float>(const LoopsOnSurface<float>&, unsigned,
                                                         std::size_t,
                                                         const std::vector<::PackedLoopEdge>&,
                                                         std::uint64_t*);

}  // namespace Vorn
