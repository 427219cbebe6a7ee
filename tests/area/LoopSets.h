#pragma once
// Sets of closed loops on an integer lattice, drawn from a seed (draw() makes one of each kind),
// bounding a region with the region on each loop's left: outlines of many kinds (stars, spirals,
// combs, straight runs, random simple polygons, the outlines of random cell sets), holes and
// islands, loops that touch at a corner, at a point of a side or at a shared corner (nests of
// loops listed from the corner where they touch), and corners given twice in a row. Lattice points
// are exact in double up to 2^52, and so is a set's area (half the sum of the loops' cross
// products).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vmtest {

struct LatticePoint {
    std::int64_t x = 0, y = 0;
    friend bool operator==(const LatticePoint&, const LatticePoint&) = default;
    friend auto operator<=>(const LatticePoint&, const LatticePoint&) = default;
};

using LatticeLoop = std::vector<LatticePoint>;

struct LoopSet {
    std::string what;
    std::vector<LatticeLoop> loops;
    // Whether a corner several loops share (or one loop meets again) is one loop vertex record
    // (as the area algebra stores it) or one record per occurrence, which coincide.
    bool shareCorners = true;
    // Corners of a loop lying on the side of another that does not have them: (loop, corner).
    std::vector<std::pair<std::size_t, std::size_t>> onSides;

    std::size_t corners() const
    {
        std::size_t n = 0;
        for (const LatticeLoop& l : loops)
            n += l.size();
        return n;
    }
};

// Whether every side runs along the lattice's axes or its diagonals (sides across a grid of the
// fill's tests must: their crossings with its edges are then lattice-exact).
inline bool runsAlongGrid(const std::vector<LatticeLoop>& loops)
{
    for (const LatticeLoop& l : loops)
        for (std::size_t i = 0; i < l.size(); ++i) {
            const std::int64_t dx = l[(i + 1) % l.size()].x - l[i].x;
            const std::int64_t dy = l[(i + 1) % l.size()].y - l[i].y;
            if (dx != 0 && dy != 0 && dx != dy && dx != -dy)
                return false;
        }
    return true;
}

// Twice the signed area of a loop, exactly (the lattice spans less than 2^30).
inline __int128 twiceArea(const LatticeLoop& loop)
{
    __int128 sum = 0;
    for (std::size_t i = 0; i < loop.size(); ++i) {
        const LatticePoint& a = loop[i];
        const LatticePoint& b = loop[(i + 1) % loop.size()];
        sum += __int128(a.x) * b.y - __int128(a.y) * b.x;
    }
    return sum;
}

inline __int128 cross(const LatticePoint& o, const LatticePoint& a, const LatticePoint& b)
{
    return __int128(a.x - o.x) * (b.y - o.y) - __int128(a.y - o.y) * (b.x - o.x);
}

class LoopSetMaker {
public:
    // Loops are drawn in [0, side]^2.
    static constexpr std::int64_t kSide = std::int64_t(1) << 20;

    explicit LoopSetMaker(std::uint32_t seed) : rng_(seed) {}

    double unit() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // A star-shaped outline of k corners about (cx, cy), radii between rmin and rmax (lattice
    // units), counter-clockwise; every corner on even coordinates when even (so that the middle of
    // each side is a lattice point).
    LatticeLoop star(int k, double cx, double cy, double rmin, double rmax, bool even = false)
    {
        LatticeLoop p;
        for (int i = 0; i < k; ++i) {
            const double a = (i + 0.2 + 0.6 * unit()) * 2 * std::numbers::pi / k;
            const double r = rmin + (rmax - rmin) * unit();
            p.push_back(snap(cx + r * std::cos(a), cy + r * std::sin(a), even));
        }
        return dropRepeats(p);
    }
    // A strip wound round a spiral, out along one side and back along the other.
    LatticeLoop spiral(int perSide, double turns)
    {
        LatticeLoop p;
        const double c = kSide / 2.0;
        const double gap = kSide / 2.0 / (turns + 1);
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < perSide; ++i) {
                const int j = side == 0 ? i : perSide - 1 - i;
                const double t = turns * 2 * std::numbers::pi * j / (perSide - 1);
                const double r = gap * (0.5 + t / (2 * std::numbers::pi)) + (side ? 0.45 * gap : 0);
                p.push_back(snap(c + r * std::cos(t), c + r * std::sin(t), false));
            }
        std::reverse(p.begin(), p.end());
        return dropRepeats(p);
    }
    // A bar with teeth along its top, each tooth of random height, its corners on straight runs
    // along the bar's foot (every foot corner of a tooth lies on the bottom's line).
    LatticeLoop comb(int teeth)
    {
        const std::int64_t w = kSide / (2 * teeth + 2);
        const std::int64_t foot = kSide / 8, bar = kSide / 4, tops = kSide - kSide / 8;
        LatticeLoop p{{w, foot}};
        for (int k = 0; k < teeth; ++k)
            p.push_back({w + (2 * k + 1) * w, foot});
        p.push_back({kSide - w, foot});
        p.push_back({kSide - w, bar});
        for (int k = teeth - 1; k >= 0; --k) {
            const std::int64_t top = bar + 1 + std::int64_t(unit() * double(tops - bar - 1));
            const std::int64_t x0 = w + (2 * k + 1) * w;
            p.push_back({x0 + w, bar});
            p.push_back({x0 + w, top});
            p.push_back({x0, top});
            p.push_back({x0, bar});
        }
        p.push_back({w, bar});
        return dropRepeats(p);
    }
    // A rectangle whose sides hold `perSide` corners each in a straight run, at random places.
    LatticeLoop straightRuns(int perSide)
    {
        const std::int64_t lo = kSide / 8, hi = kSide - kSide / 8;
        LatticeLoop p;
        const LatticePoint corner[4] = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
        for (int s = 0; s < 4; ++s) {
            const LatticePoint a = corner[s], b = corner[(s + 1) % 4];
            std::set<std::int64_t> at;
            while (int(at.size()) < perSide)
                at.insert(1 + std::int64_t(unit() * double(hi - lo - 2)));
            p.push_back(a);
            for (std::int64_t t : at)
                p.push_back({a.x + (b.x - a.x) / (hi - lo) * t, a.y + (b.y - a.y) / (hi - lo) * t});
        }
        return p;
    }
    // A random simple polygon of k corners: random lattice points in random order, then two-opt
    // moves until no sides cross (small k only: quadratic a move).
    LatticeLoop randomSimple(int k, std::int64_t lo, std::int64_t hi)
    {
        LatticeLoop p;
        std::set<LatticePoint> seen;
        while (int(p.size()) < k) {
            const LatticePoint q{lo + std::int64_t(unit() * double(hi - lo)),
                                 lo + std::int64_t(unit() * double(hi - lo))};
            if (seen.insert(q).second)
                p.push_back(q);
        }
        std::shuffle(p.begin(), p.end(), rng_);
        for (int pass = 0; pass < 100 * k && untangleOnce(p); ++pass) {
        }
        if (twiceArea(p) < 0)
            std::reverse(p.begin(), p.end());
        return p;
    }
    // The boundary of a random set of cells of a g x g grid (cell size s, from (o, o)), with the
    // cells on the loops' left: holes, islands in holes, and cells that meet at a corner only
    // (loops touching there, or one loop meeting itself). Of the corners on a straight run, some
    // are kept.
    std::vector<LatticeLoop> cells(int g, double fill, std::int64_t s, std::int64_t o)
    {
        std::vector<std::vector<char>> in(g, std::vector<char>(g, 0));
        for (int i = 0; i < g; ++i)
            for (int j = 0; j < g; ++j)
                in[i][j] = unit() < fill;
        // The directed sides of the cells, those of two cells cancelling.
        std::set<std::pair<LatticePoint, LatticePoint>> sides;
        const auto side = [&](LatticePoint a, LatticePoint b) {
            if (!sides.erase({b, a}))
                sides.insert({a, b});
        };
        for (int i = 0; i < g; ++i)
            for (int j = 0; j < g; ++j)
                if (in[i][j]) {
                    const LatticePoint c[4] = {{o + i * s, o + j * s},
                                               {o + (i + 1) * s, o + j * s},
                                               {o + (i + 1) * s, o + (j + 1) * s},
                                               {o + i * s, o + (j + 1) * s}};
                    for (int k = 0; k < 4; ++k)
                        side(c[k], c[(k + 1) % 4]);
                }
        std::multimap<LatticePoint, LatticePoint> out;
        for (const auto& [a, b] : sides)
            out.emplace(a, b);
        // At a corner two cells share with no side, a loop coming in turns left (keeping its own
        // cell) or right (passing to the other) at random: the loops split or join there.
        std::vector<LatticeLoop> loops;
        while (!out.empty()) {
            LatticeLoop loop;
            auto e = out.begin();
            const LatticePoint start = e->first;
            LatticePoint at = e->first, to = e->second;
            out.erase(e);
            loop.push_back(at);
            while (!(to == start)) {
                const auto [first, last] = out.equal_range(to);
                auto pick = first;
                if (std::next(first) != last) {
                    // Two ways on: left of the way in, or right of it.
                    const auto next = std::next(first);
                    const bool firstLeft = cross(at, to, first->second) > 0;
                    pick = (unit() < 0.5) == firstLeft ? first : next;
                }
                at = to;
                to = pick->second;
                out.erase(pick);
                loop.push_back(at);
            }
            loops.push_back(dropStraight(loop, 0.5));
        }
        return loops;
    }

    // Corners repeated: about a share of the corners given twice in a row.
    void repeatCorners(LatticeLoop& loop, double share)
    {
        LatticeLoop out;
        for (const LatticePoint& p : loop) {
            out.push_back(p);
            if (unit() < share)
                out.push_back(p);
        }
        loop = out;
    }

    // A small clockwise triangle (a hole) with one corner at p, reaching from p along direction
    // (dx, dy) by `size`.
    static LatticeLoop holeAt(const LatticePoint& p, double dx, double dy, double size)
    {
        const double len = std::hypot(dx, dy);
        const double ux = dx / len * size, uy = dy / len * size;
        const LatticePoint a{p.x + std::llround(ux - 0.4 * uy), p.y + std::llround(uy + 0.4 * ux)};
        const LatticePoint b{p.x + std::llround(ux + 0.4 * uy), p.y + std::llround(uy - 0.4 * ux)};
        return {p, a, b};
    }

    // A hole (clockwise) or island (counter-clockwise) made by make(size) that fits into the
    // region of loops: its sides cross none of theirs, its corners off their sides lie where the
    // winding number is want (1 for a hole, inside the region; 0 for an island, outside it), and
    // none of their corners lies inside it. The size is halved until it fits; false when it
    // never does.
    template <class Make>
    static bool place(std::vector<LatticeLoop>& loops, double size, Make make, int want = 1)
    {
        for (int tries = 0; tries < 24; ++tries, size /= 2) {
            const LatticeLoop h = make(size);
            if (fits(loops, h, want)) {
                loops.push_back(h);
                return true;
            }
        }
        return false;
    }

    // A triangle with its first corner on a side of loop l (at a random place of side i, or at
    // its first corner), reaching to the side's left (a hole, into the region) or to its right (an
    // island: beside an outline, or inside a hole), its sides along the lattice's axes and
    // diagonals when the side runs along them. False when none fits.
    bool touchSide(std::vector<LatticeLoop>& loops, std::size_t l, std::size_t i, bool hole)
    {
        const LatticeLoop& loop = loops[l];
        const LatticePoint a = loop[i], b = loop[(i + 1) % loop.size()];
        const std::int64_t dx = b.x - a.x, dy = b.y - a.y;
        const std::int64_t steps = std::max(std::abs(dx), std::abs(dy));
        if (steps < 2)
            return false;
        const LatticePoint al{dx / steps, dy / steps};
        const std::int64_t t = unit() < 0.2 ? 0 : 1 + std::int64_t(unit() * double(steps - 1));
        const LatticePoint p{a.x + al.x * t, a.y + al.y * t};
        const std::int64_t side = hole ? 1 : -1;
        const LatticePoint in{-al.y * side, al.x * side};
        // From a corner the triangle leans forward; from a side's middle either way.
        const bool forward = t == 0 || unit() < 0.5;
        const double size = kSide / 32 * (0.25 + unit());
        return place(
            loops, size,
            [&](double d) {
                const std::int64_t k = std::max<std::int64_t>(1, std::llround(d));
                if (forward)
                    return LatticeLoop{p,
                                       {p.x + k * in.x, p.y + k * in.y},
                                       {p.x + k * (in.x + al.x), p.y + k * (in.y + al.y)}};
                return LatticeLoop{p,
                                   {p.x + k * (in.x - al.x), p.y + k * (in.y - al.y)},
                                   {p.x + k * (in.x + al.x), p.y + k * (in.y + al.y)}};
            },
            hole ? 1 : 0);
    }

    // The winding number of the region's loops at p (p on no side).
    static int winding(const std::vector<LatticeLoop>& loops, const LatticePoint& p)
    {
        int w = 0;
        for (const LatticeLoop& l : loops)
            for (std::size_t i = 0; i < l.size(); ++i) {
                const LatticePoint& a = l[i];
                const LatticePoint& b = l[(i + 1) % l.size()];
                if (a.y <= p.y && p.y < b.y && cross(a, b, p) > 0)
                    ++w;
                else if (b.y <= p.y && p.y < a.y && cross(a, b, p) < 0)
                    --w;
            }
        return w;
    }
    // Whether p lies on a side of the loops (ends included).
    static bool onSide(const std::vector<LatticeLoop>& loops, const LatticePoint& p)
    {
        for (const LatticeLoop& l : loops)
            for (std::size_t i = 0; i < l.size(); ++i)
                if (between(l[i], l[(i + 1) % l.size()], p))
                    return true;
        return false;
    }
    static bool fits(const std::vector<LatticeLoop>& loops, const LatticeLoop& h, int want = 1)
    {
        const std::vector<LatticeLoop> alone{h};
        for (std::size_t i = 0; i < h.size(); ++i) {
            const LatticePoint& a = h[i];
            const LatticePoint& b = h[(i + 1) % h.size()];
            if (a == b)
                return false;
            for (const LatticeLoop& l : loops)
                for (std::size_t j = 0; j < l.size(); ++j)
                    if (crosses(a, b, l[j], l[(j + 1) % l.size()]))
                        return false;
            if (!onSide(loops, a) && winding(loops, a) != want)
                return false;
        }
        for (const LatticeLoop& l : loops)
            for (const LatticePoint& p : l)
                if (!onSide(alone, p) && winding(alone, p) != 0)
                    return false;
        for (const LatticeLoop& l : loops)
            if (crossAtATouch(h, l) || crossAtATouch(l, h))
                return false;
        return true;
    }

    // Whether loop x passes through loop y at a corner of x lying on y (on a side, or at a
    // corner): y's two ways out of the point lie on both sides of x's two.
    static bool crossAtATouch(const LatticeLoop& x, const LatticeLoop& y)
    {
        const auto minus = [](const LatticePoint& a, const LatticePoint& b) {
            return LatticePoint{a.x - b.x, a.y - b.y};
        };
        const auto turn = [](const LatticePoint& u, const LatticePoint& v) {
            return __int128(u.x) * v.y - __int128(u.y) * v.x;
        };
        // Whether v lies strictly inside the counter-clockwise sweep from u1 to u2.
        const auto within = [&](const LatticePoint& u1, const LatticePoint& u2,
                                const LatticePoint& v) {
            if (turn(u1, u2) > 0)
                return turn(u1, v) > 0 && turn(v, u2) > 0;
            return turn(u1, v) > 0 || turn(v, u2) > 0;
        };
        for (std::size_t i = 0; i < x.size(); ++i) {
            const LatticePoint& p = x[i];
            const LatticePoint u1 = minus(x[(i + x.size() - 1) % x.size()], p);
            const LatticePoint u2 = minus(x[(i + 1) % x.size()], p);
            for (std::size_t j = 0; j < y.size(); ++j) {
                const LatticePoint& a = y[j];
                const LatticePoint& b = y[(j + 1) % y.size()];
                LatticePoint v1, v2;
                if (p == a) {
                    v1 = minus(y[(j + y.size() - 1) % y.size()], p);
                    v2 = minus(b, p);
                } else if (between(a, b, p) && !(p == b)) {
                    v1 = minus(a, p);
                    v2 = minus(b, p);
                } else {
                    continue;
                }
                if (within(u2, u1, v1) != within(u2, u1, v2))
                    return true;
            }
        }
        return false;
    }

private:
    // Whether r lies on the segment p-q, ends included.
    static bool between(const LatticePoint& p, const LatticePoint& q, const LatticePoint& r)
    {
        return cross(p, q, r) == 0 && std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) &&
               std::min(p.y, q.y) <= r.y && r.y <= std::max(p.y, q.y);
    }
    // How the segments a-b and c-d meet: 0 not at all, or only at ends they share; 1 at an end of
    // one lying on the other away from its ends (a touch); 2 crossing, or running along each
    // other.
    static int meeting(const LatticePoint& a, const LatticePoint& b, const LatticePoint& c,
                       const LatticePoint& d)
    {
        const auto sign = [](__int128 v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
        const int d1 = sign(cross(a, b, c)), d2 = sign(cross(a, b, d));
        const int d3 = sign(cross(c, d, a)), d4 = sign(cross(c, d, b));
        if (d1 * d2 < 0 && d3 * d4 < 0)
            return 2;
        const auto inside = [](const LatticePoint& p, const LatticePoint& q,
                               const LatticePoint& r) {
            return between(p, q, r) && !(r == p) && !(r == q);
        };
        // The same side twice (either way) runs along itself.
        if ((a == c && b == d) || (a == d && b == c))
            return 2;
        if (!inside(a, b, c) && !inside(a, b, d) && !inside(c, d, a) && !inside(c, d, b))
            return 0;
        return d1 == 0 && d2 == 0 ? 2 : 1;
    }
    // Whether the segments a-b and c-d cross or overlap (an end of one on the other away from
    // its ends is a touch the caller sets up itself, as a corner of both).
    static bool crosses(const LatticePoint& a, const LatticePoint& b, const LatticePoint& c,
                        const LatticePoint& d)
    {
        return meeting(a, b, c, d) == 2;
    }

    LatticePoint snap(double x, double y, bool even)
    {
        std::int64_t ix = std::llround(x), iy = std::llround(y);
        if (even) {
            ix &= ~std::int64_t(1);
            iy &= ~std::int64_t(1);
        }
        return {std::clamp<std::int64_t>(ix, 0, kSide), std::clamp<std::int64_t>(iy, 0, kSide)};
    }
    static LatticeLoop dropRepeats(const LatticeLoop& p)
    {
        LatticeLoop out;
        for (const LatticePoint& q : p)
            if (out.empty() || !(out.back() == q))
                out.push_back(q);
        while (out.size() > 1 && out.back() == out.front())
            out.pop_back();
        return out;
    }
    // Drops about a share of the corners where the loop runs straight on.
    LatticeLoop dropStraight(const LatticeLoop& p, double share)
    {
        LatticeLoop out;
        const std::size_t n = p.size();
        for (std::size_t i = 0; i < n; ++i) {
            const LatticePoint& a = p[(i + n - 1) % n];
            const LatticePoint& c = p[(i + 1) % n];
            const bool straight = cross(a, p[i], c) == 0 && (p[i].x - a.x) * (c.x - p[i].x) >= 0 &&
                                  (p[i].y - a.y) * (c.y - p[i].y) >= 0;
            if (!straight || unit() >= share)
                out.push_back(p[i]);
        }
        return out;
    }
    // One two-opt move undoing a crossing of two sides; false when no sides cross.
    static bool untangleOnce(LatticeLoop& p)
    {
        const std::size_t n = p.size();
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 2; j < n; ++j) {
                if (i == 0 && j == n - 1)
                    continue;
                if (meeting(p[i], p[i + 1], p[j], p[(j + 1) % n]) != 0) {
                    std::reverse(p.begin() + std::ptrdiff_t(i + 1),
                                 p.begin() + std::ptrdiff_t(j + 1));
                    return true;
                }
            }
        return false;
    }

    std::mt19937 rng_;
};

// The kinds of loop set draw() makes, and what to draw.
enum class LoopSetKind {
    star,
    spiral,
    comb,
    runs,
    randomSimple,
    cells,
    starWithHoles,
    touching,
    onGridLines,
    onCuts,
    touchingNests
};

struct Drawn {
    LoopSetKind kind;
    std::uint32_t seed;
    int size;  // corners (stars, random polygons), corners a side (spirals, runs), teeth, cells,
               // loops touching others (on grid lines), nests (touching nests)
    bool share = true;
    double repeat = 0;  // the share of corners given twice in a row
};

inline LoopSet draw(const Drawn& d)
{
    LoopSetMaker m(d.seed);
    const double c = LoopSetMaker::kSide / 2.0;
    LoopSet s;
    s.shareCorners = d.share;
    switch (d.kind) {
        case LoopSetKind::star:
            s.loops = {m.star(d.size, c, c, c * 0.3, c * 0.95)};
            break;
        case LoopSetKind::spiral:
            s.loops = {m.spiral(d.size, 2 + 6 * m.unit())};
            break;
        case LoopSetKind::comb:
            s.loops = {m.comb(d.size)};
            break;
        case LoopSetKind::runs:
            s.loops = {m.straightRuns(d.size)};
            break;
        case LoopSetKind::randomSimple:
            s.loops = {m.randomSimple(d.size, LoopSetMaker::kSide / 16,
                                      LoopSetMaker::kSide - LoopSetMaker::kSide / 16)};
            break;
        case LoopSetKind::cells:
            s.loops = m.cells(d.size, 0.3 + 0.4 * m.unit(), LoopSetMaker::kSide / 64,
                              LoopSetMaker::kSide / 8);
            break;
        case LoopSetKind::starWithHoles: {
            s.loops.push_back(m.star(d.size, c, c, c * 0.7, c * 0.98));
            for (int h = 0; h < 12; ++h) {
                const double hx = c + (m.unit() - 0.5) * c, hy = c + (m.unit() - 0.5) * c;
                const int k = m.between(3, 12);
                const std::uint32_t seed = std::uint32_t(m.between(0, 1 << 30));
                LoopSetMaker::place(s.loops, c * 0.15, [&](double size) {
                    LoopSetMaker hole(seed);
                    LatticeLoop l = hole.star(k, hx, hy, size * 0.5, size);
                    std::reverse(l.begin(), l.end());
                    return l;
                });
                if (h % 3 == 0)
                    LoopSetMaker::place(
                        s.loops, c * 0.05,
                        [&](double size) {
                            return LoopSetMaker(seed + 1).star(k, hx, hy, size * 0.3, size * 0.6);
                        },
                        0);
            }
            break;
        }
        case LoopSetKind::touching: {
            // Holes at a corner of a star outline, at the middle of one of its sides, and two
            // holes sharing a corner in the middle.
            const LatticeLoop outer = m.star(d.size, c, c, c * 0.6, c * 0.95, true);
            s.loops.push_back(outer);
            const auto inward = [c](LatticePoint p) {
                return [p, c](double size) {
                    return LoopSetMaker::holeAt(p, c - double(p.x), c - double(p.y), size);
                };
            };
            for (std::size_t k = 0; k < outer.size(); ++k)
                if (LoopSetMaker::place(s.loops, c * 0.2, inward(outer[k])))
                    break;
            for (std::size_t k = 0; k < outer.size(); ++k) {
                const LatticePoint& a = outer[k];
                const LatticePoint& b = outer[(k + 1) % outer.size()];
                if (LoopSetMaker::place(s.loops, c * 0.2,
                                        inward({(a.x + b.x) / 2, (a.y + b.y) / 2})))
                    break;
            }
            const LatticePoint mid{std::int64_t(c), std::int64_t(c)};
            LoopSetMaker::place(s.loops, c * 0.25, [mid](double size) {
                return LoopSetMaker::holeAt(mid, 1, 0.3, size);
            });
            LoopSetMaker::place(s.loops, c * 0.25, [mid](double size) {
                return LoopSetMaker::holeAt(mid, -1, -0.2, size);
            });
            break;
        }
        case LoopSetKind::onGridLines: {
            // Outlines of cells an eighth of the lattice wide, so that their sides run along the
            // lines of base grids of 4, 8 and 16 cells a side now and then (and a corner on such
            // a side lies on a base edge, between two base triangles); then holes and islands
            // with their first corner on a side or at a corner of a loop already there (holes
            // touching outlines, islands touching holes from inside and outlines from outside),
            // and islands standing free beside them.
            const std::int64_t cell = LoopSetMaker::kSide / 8;
            s.loops = m.cells(8, 0.35 + 0.3 * m.unit(), cell, 0);
            for (int k = 0; k < d.size; ++k) {
                const std::size_t l = std::size_t(m.between(0, int(s.loops.size()) - 1));
                const std::size_t i = std::size_t(m.between(0, int(s.loops[l].size()) - 1));
                m.touchSide(s.loops, l, i, k % 3 != 2);
                // A free island (outside the region) or hole (inside it) beside the others.
                const LatticePoint at{std::int64_t(m.unit() * double(7 * cell)),
                                      std::int64_t(m.unit() * double(7 * cell))};
                const bool island = k % 2 == 1;
                std::int64_t r = 0;
                const bool placed = LoopSetMaker::place(
                    s.loops, double(cell) / 2,
                    [&](double size) {
                        r = std::max<std::int64_t>(1, std::llround(size));
                        LatticeLoop t{at, {at.x + r, at.y}, {at.x, at.y + r}};
                        if (!island)
                            std::reverse(t.begin() + 1, t.end());
                        return t;
                    },
                    island ? 0 : 1);
                // Every fourth time a nest: a hole, an island in it and a hole in that.
                const LatticePoint nest{std::int64_t(m.unit() * double(7 * cell)),
                                        std::int64_t(m.unit() * double(7 * cell))};
                if (k % 4 == 0)
                    for (std::int64_t level = 0, leg = cell / 2; level < 3; ++level, leg /= 2) {
                        const std::int64_t step = leg / 4;
                        const LatticePoint c{nest.x + level * step, nest.y + level * step};
                        const bool hole = level != 1;
                        if (!LoopSetMaker::place(
                                s.loops, double(leg),
                                [&](double size) {
                                    leg = std::max<std::int64_t>(8, std::llround(size));
                                    LatticeLoop t{c, {c.x + leg, c.y}, {c.x, c.y + leg}};
                                    if (hole)
                                        std::reverse(t.begin() + 1, t.end());
                                    return t;
                                },
                                hole ? 1 : 0))
                            break;
                    }
                // An island beside the region with a hole of its own.
                if (placed && island && r >= 16)
                    LoopSetMaker::place(s.loops, double(r) / 2, [&](double size) {
                        const std::int64_t a = std::max<std::int64_t>(1, std::llround(size));
                        const LatticePoint q{at.x + r / 8, at.y + r / 8};
                        return LatticeLoop{q, {q.x, q.y + a}, {q.x + a, q.y}};
                    });
            }
            break;
        }
        case LoopSetKind::onCuts: {
            // Squares side by side, each with a hole whose first corner lies on one of its
            // diagonals (the cut an ear at one of its corners would make), reaching away from
            // that ear: turned, the corner's place lies a hair off the cut.
            for (int k = 0; k < d.size; ++k) {
                const std::int64_t side =
                    std::max<std::int64_t>(64, std::llround(m.unit() * LoopSetMaker::kSide / 3));
                const LatticePoint o{std::int64_t(m.unit() * double(LoopSetMaker::kSide - side)),
                                     std::int64_t(m.unit() * double(LoopSetMaker::kSide - side))};
                std::int64_t s0 = side;
                if (!LoopSetMaker::place(
                        s.loops, double(side),
                        [&](double size) {
                            s0 = std::max<std::int64_t>(64, std::llround(size));
                            return LatticeLoop{
                                o, {o.x + s0, o.y}, {o.x + s0, o.y + s0}, {o.x, o.y + s0}};
                        },
                        0))
                    continue;
                const std::int64_t t = 1 + std::int64_t(m.unit() * double(s0 - 2));
                const bool rising = m.unit() < 0.5, left = m.unit() < 0.5;
                const LatticePoint v =
                    rising ? LatticePoint{o.x + t, o.y + t} : LatticePoint{o.x + s0 - t, o.y + t};
                LatticePoint al = rising ? LatticePoint{1, 1} : LatticePoint{-1, 1};
                if (!left)
                    al = {-al.x, -al.y};
                const LatticePoint in{-al.y, al.x};
                LoopSetMaker::place(s.loops, double(s0) / 4, [&](double size) {
                    const std::int64_t h = std::max<std::int64_t>(1, std::llround(size));
                    return LatticeLoop{v,
                                       {v.x + h * in.x, v.y + h * in.y},
                                       {v.x + h * (in.x + al.x), v.y + h * (in.y + al.y)}};
                });
            }
            break;
        }
        case LoopSetKind::touchingNests: {
            // Nests of loops meeting at one point v, each loop listed from v, where a loop's first
            // corner lies on the cycle round it (the fill must judge it by a corner off that
            // cycle): a hole with v in the middle of a side, an island in it with its corner at v;
            // or a hole with its corner at v on its outline's side; or a hole across a corner of
            // its outline, touching two of its sides, listed from one. Beside each, a hole with an
            // island in it (holes and islands side by side in one base triangle). Sides run along
            // the lattice's axes and diagonals in one of eight ways, and v lies now and then on a
            // line of the base grids (x or y in the middle, or x = y): on a base edge between two
            // triangles.
            const LatticePoint ways[8] = {{1, 0},  {1, 1},   {0, 1},  {-1, 1},
                                          {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
            const std::int64_t lo = LoopSetMaker::kSide / 4, span = LoopSetMaker::kSide / 2;
            for (int k = 0; k < d.size; ++k) {
                const LatticePoint w = ways[m.between(0, 7)];
                const LatticePoint q{-w.y, w.x};  // w turned a quarter counter-clockwise
                LatticePoint v{lo + std::int64_t(m.unit() * double(span)),
                               lo + std::int64_t(m.unit() * double(span))};
                switch (m.between(0, 3)) {
                    case 0:
                        v.x = LoopSetMaker::kSide / 2;
                        break;
                    case 1:
                        v.y = LoopSetMaker::kSide / 2;
                        break;
                    case 2:
                        v.y = v.x;
                        break;
                    default:
                        break;
                }
                const auto at = [v](std::int64_t a, const LatticePoint& x, std::int64_t b,
                                    const LatticePoint& y) {
                    return LatticePoint{v.x + a * x.x + b * y.x, v.y + a * x.y + b * y.y};
                };
                const double size = double(LoopSetMaker::kSide) / 64 * (0.5 + m.unit());
                const auto length = [](double s) {
                    return std::max<std::int64_t>(4, std::llround(s));
                };
                // The outline round the nest, reaching from v along w (v on its side or inside).
                const int shape = m.between(0, 2);
                const std::int64_t back = shape == 0 ? 1 : 0;
                std::int64_t r = 0;
                if (!LoopSetMaker::place(
                        s.loops, 3 * size,
                        [&](double z) {
                            r = length(z);
                            return LatticeLoop{at(-back * r, w, 0, q), at(-back * r, w, -r, q),
                                               at(2 * r, w, -r, q), at(2 * r, w, r, q),
                                               at(-back * r, w, r, q)};
                        },
                        0))
                    continue;
                if (shape == 0) {
                    // A hole with v in the middle of its side, and an island in it at v.
                    std::int64_t h = 0;
                    if (LoopSetMaker::place(s.loops, double(r) / 2, [&](double z) {
                            h = length(z);
                            return LatticeLoop{v, at(0, w, h, q), at(2 * h, w, h, q),
                                               at(2 * h, w, -h, q), at(0, w, -h, q)};
                        }))
                        LoopSetMaker::place(
                            s.loops, double(h) / 2,
                            [&](double z) {
                                const std::int64_t j = length(z);
                                return LatticeLoop{v, at(j, w, -j, q), at(j, w, j, q)};
                            },
                            0);
                } else if (shape == 1) {
                    // A hole at v on the outline's side.
                    LoopSetMaker::place(s.loops, double(r) / 2, [&](double z) {
                        const std::int64_t h = length(z);
                        return LatticeLoop{v, at(h, w, h, q), at(h, w, -h, q)};
                    });
                } else {
                    // A hole across the outline's corner at v - r q, touching its two sides.
                    LoopSetMaker::place(s.loops, double(r) / 2, [&](double z) {
                        const std::int64_t h = std::min(length(z), r - 1);
                        return LatticeLoop{at(0, w, h - r, q), at(h, w, h - r, q), at(h, w, -r, q)};
                    });
                }
                // Beside it, a hole with an island in it touching its first corner.
                const LatticePoint b = at(r + r / 2, w, 0, q);
                std::int64_t h = 0;
                if (LoopSetMaker::place(s.loops, double(r) / 3, [&](double z) {
                        h = length(z);
                        return LatticeLoop{b, at(r + r / 2, w, h, q), at(r + r / 2 + h, w, h, q),
                                           at(r + r / 2 + h, w, -h, q), at(r + r / 2, w, -h, q)};
                    }))
                    LoopSetMaker::place(
                        s.loops, double(h) / 2,
                        [&](double z) {
                            const std::int64_t j = length(z);
                            return LatticeLoop{b, at(r + r / 2 + j, w, -j, q),
                                               at(r + r / 2 + j, w, j, q)};
                        },
                        0);
            }
            break;
        }
    }
    if (d.repeat > 0)
        for (LatticeLoop& l : s.loops)
            m.repeatCorners(l, d.repeat);
    return s;
}

}  // namespace vmtest
