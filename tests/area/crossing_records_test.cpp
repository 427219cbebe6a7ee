// Loop records that cross, as an area's unpacking finds them: every base triangle's sides are
// checked to the end, however many and however long and nearly parallel (sawtooth outlines of up
// to 20,000 sides), and loops that cross after them, or in another triangle, refuse the area with
// the line of a fill that failed. The check's exact tests are counted, and stay within n log n.
// The sweep's answer is checked against CGAL's exact intersections: on sides meeting in each way
// it tells apart, on small random sets of sides on a coarse grid of places (shared ends, sides
// along one another, sides of no length, vertical ones) and in the shapes where its fine points
// decide (sides ending at one event, sides crossing once those between them have gone, nearly
// parallel fans, sides nested along one line, corners off the lattice and on a base off z = 0),
// and on ends a rounding away from a line. Sides nested along one line, split at each other's
// corners, are refused within the allowance of a triangle's splits.

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/intersections.h>

#include <gtest/gtest.h>

#include "FillReference.h"
#include "SweepShapes.h"
#include "area/PackedArea.h"
#include "area/TouchingRecords.h"

namespace {

using vmtest::LatticeLoop;
using vmtest::LatticePoint;
using vmtest::LoopSet;

// A sawtooth outline of `teeth` long teeth leaning right, nearly parallel (each side's box meets
// most others'), over a bar; counter-clockwise, 2 * teeth + 3 sides, every corner below the
// lattice's diagonal (y < x: in triangle 0 of a one-cell grid) and left of x = 700000.
LatticeLoop sawtooth(int teeth)
{
    const std::int64_t x0 = 450000, y0 = 200000, lean = 150000, height = 200000, bar = 100000;
    const std::int64_t d = 100000 / teeth;
    LatticeLoop p;
    for (int k = 0; k < teeth; ++k) {
        p.push_back({x0 + k * d, y0});
        p.push_back({x0 + k * d + lean, y0 + height});
    }
    p.push_back({x0 + teeth * d, y0});
    p.push_back({x0 + teeth * d, y0 - bar});
    p.push_back({x0, y0 - bar});
    std::reverse(p.begin(), p.end());
    return p;
}

LatticeLoop square(std::int64_t x, std::int64_t y, std::int64_t s)
{
    return {{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}};
}

// Loops above the lattice's diagonal (in triangle 1 of a one-cell grid) and right of the sawtooth
// (a sweep from left to right meets them after it): two outlines that overlap, an outline with a
// hole across its side, and a sound outline.
enum class After { nothing, overlappingSquares, holeAcrossOutline, soundSquare };

std::vector<LatticeLoop> afterLoops(After a)
{
    switch (a) {
        case After::overlappingSquares:
            return {square(720000, 920000, 100000), square(770000, 940000, 100000)};
        case After::holeAcrossOutline:
            // The hole's first corner lies below the outline's bottom side.
            return {square(720000, 900000, 140000),
                    {{790000, 880000}, {760000, 980000}, {820000, 980000}}};
        case After::soundSquare:
            return {square(720000, 900000, 140000)};
        case After::nothing:
            break;
    }
    return {};
}

LoopSet sawtoothThen(int teeth, After a)
{
    LoopSet set;
    if (teeth > 0)
        set.loops.push_back(sawtooth(teeth));
    for (LatticeLoop& l : afterLoops(a))
        set.loops.push_back(std::move(l));
    return set;
}

// The set's records on the base (0: one triangle; 1: the one-cell grid, whose triangle 0 lies
// below the diagonal and 1 above it: loops must keep to one side), a record a corner.
struct Placed {
    Vorn::Surface<double> base;
    Vorn::PackedArea<float> packed;
    std::string fault;

    Placed(const LoopSet& set, int cells)
    {
        vmtest::fill_detail::buildBase(base, cells);
        for (const LatticeLoop& loop : set.loops) {
            const std::uint32_t first = std::uint32_t(packed.vertices.size());
            for (std::size_t i = 0; i < loop.size(); ++i) {
                Vorn::PackedLoopVertex<float> v;
                if (!vmtest::fill_detail::locate(base, vmtest::canvas(loop[i].x),
                                                 vmtest::canvas(loop[i].y), v))
                    fault = "a corner has no exact weights";
                packed.vertices.push_back(v);
                packed.modes.push_back(0);
                const std::uint32_t k = first + std::uint32_t(i);
                packed.edges.push_back({k, i + 1 == loop.size() ? first : k + 1});
            }
        }
    }

    // The loop vertices the unpacking places for the records (first id: the base's next).
    Vorn::LoopsOnSurface<double> loopVertices() const
    {
        Vorn::LoopsOnSurface<double> loops;
        loops.setNextVertexId(base.getNextVertexId());
        for (const auto& r : packed.vertices) {
            Vorn::LoopsOnSurface<double>::LoopVertex v;
            v.point.setInTriangle(base.findTriangle(r.triangleId),
                                  Vorn::Vec3<double>(r.bary[0], r.bary[1], r.bary[2]), true);
            loops.addVertex(v);
        }
        return loops;
    }
};

// The exact tests the crossing check of the set's records makes, and what it finds.
std::optional<unsigned> crossingOf(const Placed& p, std::uint64_t& steps)
{
    const auto loops = p.loopVertices();
    return Vorn::crossingTriangle(loops, loops.verticesBegin()->first, p.packed.vertices.size(),
                                  p.packed.edges, &steps);
}

double bound(std::size_t n)
{
    // A few tests a side for each level of the sweep's ordered set (the sawtooths below take
    // about 3.6 n log2 n).
    return 8.0 * double(n) * std::log2(double(n));
}

struct Row {
    const char* what;
    int teeth;
    After after;
    int cells;
    std::string failure;  // empty: filled
};

std::string crossIn(unsigned triangle)
{
    return "failed to fill triangle " + std::to_string(triangle) + ": its loops cross";
}

// Loops that cross after a sawtooth outline of 200 to 20,000 sides (alone a sound one) are
// refused as after a short one; with nothing after it, it is filled (exactly: a single base
// triangle's fill is checked against exact arithmetic); loops in a second base triangle are
// checked after the first one's. The check's tests stay within n log n for n sides.
TEST(CrossingRecords, EveryTriangleIsCheckedToTheEnd)
{
    const std::vector<Row> rows = {
        {"squares alone", 0, After::overlappingSquares, 0, crossIn(0)},
        {"squares after 203 sides", 100, After::overlappingSquares, 0, crossIn(0)},
        {"squares after 3003 sides", 1500, After::overlappingSquares, 0, crossIn(0)},
        {"squares after 20003 sides", 10000, After::overlappingSquares, 0, crossIn(0)},
        {"a hole across its outline alone", 0, After::holeAcrossOutline, 0, crossIn(0)},
        {"a hole across its outline after 203 sides", 100, After::holeAcrossOutline, 0, crossIn(0)},
        {"a hole across its outline after 3003 sides", 1500, After::holeAcrossOutline, 0,
         crossIn(0)},
        {"a hole across its outline after 20003 sides", 10000, After::holeAcrossOutline, 0,
         crossIn(0)},
        {"20003 sides alone", 10000, After::nothing, 0, ""},
        {"20003 sides and a square", 10000, After::soundSquare, 0, ""},
        {"squares in triangle 1 after 20003 sides in triangle 0", 10000, After::overlappingSquares,
         1, crossIn(1)},
        {"a hole across its outline in triangle 1 after 20003 sides in triangle 0", 10000,
         After::holeAcrossOutline, 1, crossIn(1)},
        {"a square in triangle 1 after 20003 sides in triangle 0", 10000, After::soundSquare, 1,
         ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const LoopSet set = sawtoothThen(r.teeth, r.after);
        const Placed placed(set, r.cells);
        ASSERT_EQ(placed.fault, "");
        std::uint64_t steps = 0;
        const auto crossing = crossingOf(placed, steps);
        EXPECT_LE(double(steps), bound(placed.packed.edges.size()));
        EXPECT_EQ(crossing.has_value(), !r.failure.empty());
        if (r.cells == 0) {
            const vmtest::FillCheck c = vmtest::fillAndCheck(set);
            EXPECT_EQ(c.failure, r.failure);
            for (const std::string& f : c.faults)
                ADD_FAILURE() << f;
            if (r.failure.empty() && c.faults.empty()) {
                EXPECT_GT(c.triangles, 0u);
                EXPECT_NEAR(c.measure, CGAL::to_double(c.exactArea), 1e-9);
            }
            continue;
        }
        std::string failure;
        const auto area = placed.packed.unpack(placed.base, &failure);
        EXPECT_EQ(failure, r.failure);
        if (r.failure.empty()) {
            __int128 twice = 0;
            for (const LatticeLoop& l : set.loops)
                twice += vmtest::twiceArea(l);
            // Lattice units are 2^-20 of the canvas.
            EXPECT_NEAR(area.area(), double(twice) / 2 / std::ldexp(1.0, 40), 1e-9);
        }
    }
}

// Sets of sides between places of a coarse grid in one base triangle, many meeting at their
// ends, lying along one another, vertical or of no length: the check finds a crossing exactly
// when CGAL's exact intersection of some two sides holds a point other than an end of both, or
// two sides of some length run between the same places the same way (whichever records name
// them); sides between the same places both ways meet only at their ends.
using ExactKernel = CGAL::Exact_predicates_exact_constructions_kernel;

struct Grid {
    int i, j;
};

using ExactPoint2 = ExactKernel::Point_2;

bool badPair(const ExactPoint2& pa, const ExactPoint2& pb, const ExactPoint2& pc,
             const ExactPoint2& pd)
{
    using P = ExactPoint2;
    // A side given twice the same way, by any records, bounds the area twice over; given both
    // ways it bounds none (and meets the other only at its ends).
    if (pa == pc && pb == pd)
        return pa != pb;
    if (pa == pd && pb == pc)
        return false;
    const auto endOfBoth = [&](const P& q) { return (q == pa || q == pb) && (q == pc || q == pd); };
    if (pa == pb && pc == pd)
        return false;
    if (pa == pb || pc == pd) {
        const P q = pa == pb ? pa : pc;
        const ExactKernel::Segment_2 s =
            pa == pb ? ExactKernel::Segment_2(pc, pd) : ExactKernel::Segment_2(pa, pb);
        return s.has_on(q) && q != s.source() && q != s.target();
    }
    const ExactKernel::Segment_2 s(pa, pb), t(pc, pd);
    const auto meet = CGAL::intersection(s, t);
    if (!meet)
        return false;
    if (const P* q = boost::get<P>(&*meet))
        return !endOfBoth(*q);
    return true;  // a stretch in common
}

bool badPair(const Grid& a, const Grid& b, const Grid& c, const Grid& d)
{
    return badPair(ExactPoint2(a.i, a.j), ExactPoint2(b.i, b.j), ExactPoint2(c.i, c.j),
                   ExactPoint2(d.i, d.j));
}

// Sides nested along one line, each holding the corners of those inside it: a few are split at
// them (and then run along one another: refused as crossing); many would be split at the square of
// their count and are refused before, within the allowance of the triangle's splits.
TEST(CrossingRecords, SidesNestedAlongALineAreRefused)
{
    for (const auto& [n, why] : {std::pair<int, const char*>{300, "its loops cross"},
                                 {1500,
                                  "its loops touch at more points than the fill takes within "
                                  "its allowance"}}) {
        SCOPED_TRACE(n);
        Vorn::Surface<double> base;
        vmtest::fill_detail::buildBase(base, 0);
        Vorn::PackedArea<float> packed;
        const std::int64_t step = 300;
        for (int i = 0; i < n; ++i)
            for (const std::int64_t x : {i * step, (2 * n - i) * step}) {
                Vorn::PackedLoopVertex<float> v;
                ASSERT_TRUE(vmtest::fill_detail::locate(base, vmtest::canvas(x),
                                                        vmtest::canvas(300000), v));
                packed.vertices.push_back(v);
                packed.modes.push_back(0);
                if (x != i * step)
                    packed.edges.push_back({std::uint32_t(2 * i), std::uint32_t(2 * i + 1)});
            }
        std::string failure;
        packed.unpack(base, &failure);
        EXPECT_EQ(failure, std::string("failed to fill triangle 0: ") + why);
    }
}

// Records at places (i, j) / grid of base triangle (0, 0), (4, 0), (0, 4), in its weights.
struct GridRecords {
    explicit GridRecords(int grid) : grid_(grid)
    {
        vmtest::fill_detail::buildBase(base, 0);
        loops.setNextVertexId(base.getNextVertexId());
    }
    std::uint32_t record(Grid g)
    {
        Vorn::LoopsOnSurface<double>::LoopVertex v;
        const double w1 = g.i / double(grid_), w2 = g.j / double(grid_);
        v.point.setInTriangle(base.trisBegin(), Vorn::Vec3<double>(1 - w1 - w2, w1, w2), true);
        loops.addVertex(v);
        place.push_back(g);
        return std::uint32_t(place.size() - 1);
    }
    std::optional<unsigned> crossing(const std::vector<::PackedLoopEdge>& edges) const
    {
        std::uint64_t steps = 0;
        return Vorn::crossingTriangle(loops, loops.verticesBegin()->first, place.size(), edges,
                                      &steps);
    }

    Vorn::Surface<double> base;
    Vorn::LoopsOnSurface<double> loops;
    std::vector<Grid> place;

private:
    int grid_;
};

struct SidesRow {
    const char* what;
    std::vector<std::pair<Grid, Grid>> sides;
    bool cross;
};

// Sides that meet in each way the sweep tells apart, among 17 short sides to their right that
// meet nothing (so that the sweep, not the test of every pair a few sides take, decides).
TEST(CrossingRecords, SidesMeetingInEachWay)
{
    const std::vector<SidesRow> rows = {
        {"two sides crossing once the side between them has gone",
         {{{0, 0}, {4, 4}}, {{0, 4}, {4, 0}}, {{0, 2}, {1, 2}}},
         true},
        {"a side of no length inside another", {{{0, 0}, {4, 4}}, {{2, 2}, {2, 2}}}, true},
        {"a side of no length at another's end", {{{0, 0}, {4, 4}}, {{4, 4}, {4, 4}}}, false},
        {"sides along one another from one place", {{{0, 0}, {4, 0}}, {{0, 0}, {2, 0}}}, true},
        {"vertical sides along one another", {{{1, 0}, {1, 4}}, {{1, 2}, {1, 6}}}, true},
        {"vertical sides end to end", {{{1, 0}, {1, 4}}, {{1, 4}, {1, 6}}}, false},
        {"a side ending inside a vertical one", {{{1, 0}, {1, 4}}, {{0, 2}, {1, 2}}}, true},
        {"a side starting inside another", {{{0, 0}, {4, 4}}, {{2, 2}, {4, 0}}}, true},
        {"a side ending inside another after it", {{{0, 0}, {4, 0}}, {{2, 3}, {2, 0}}}, true},
        {"sides out of one place",
         {{{2, 2}, {0, 0}},
          {{2, 2}, {2, 0}},
          {{2, 2}, {4, 0}},
          {{2, 2}, {4, 2}},
          {{2, 2}, {4, 4}},
          {{2, 2}, {2, 4}},
          {{2, 2}, {0, 4}},
          {{2, 2}, {0, 2}}},
         false},
        {"one side given both ways", {{{0, 0}, {4, 4}}, {{4, 4}, {0, 0}}}, false},
        {"a long side over short ones that cross under it",
         {{{0, 6}, {8, 6}}, {{1, 1}, {3, 3}}, {{1, 3}, {3, 1}}},
         true},
    };
    for (const SidesRow& r : rows) {
        SCOPED_TRACE(r.what);
        GridRecords g(64);
        std::map<std::pair<int, int>, std::uint32_t> at;
        const auto record = [&](Grid p) {
            const auto found = at.find({p.i, p.j});
            return found != at.end() ? found->second : at[{p.i, p.j}] = g.record(p);
        };
        std::vector<::PackedLoopEdge> edges;
        for (const auto& [a, b] : r.sides)
            edges.push_back({record(a), record(b)});
        for (int k = 0; k < 17; ++k)
            edges.push_back({record({40 + k, 0}), record({40 + k, 1})});
        EXPECT_EQ(g.crossing(edges).has_value(), r.cross);
    }
}

// Random sets of sides between places of a coarse grid, many meeting at their ends, lying along
// one another, vertical or of no length (a place given two records, or a record joined to
// itself), then sets in the shapes of SweepShapes.h: sets of sides crossing none before them, but
// for the last at times, and sets taken as drawn.
TEST(CrossingRecords, SweepAgreesWithExactIntersections)
{
    constexpr int kGrid = 8;  // places (i, j) / 8 with i + j <= 8
    std::mt19937 rng(20261216);
    const auto any = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    int found = 0, clear = 0;
    for (int trial = 0; trial < 600; ++trial) {
        GridRecords g(kGrid);
        for (int k = 0; k < 14; ++k) {
            Grid p{};
            do
                p = {any(kGrid + 1), any(kGrid + 1)};
            while (p.i + p.j > kGrid);
            g.record(p);
            if (any(4) == 0)
                g.record(p);
        }
        const bool tangled = trial % 3 == 0;
        const int sides = trial % 5 == 0 ? 3 + any(12) : 17 + any(40);
        std::vector<::PackedLoopEdge> edges;
        std::set<std::pair<std::uint32_t, std::uint32_t>> given;
        bool bad = false;
        for (int attempt = 0; attempt < 400 && int(edges.size()) < sides; ++attempt) {
            const bool last = int(edges.size()) + 1 == sides;
            const std::uint32_t a = std::uint32_t(any(int(g.place.size())));
            // Of untangled sets, a quarter end with a side of no length.
            const std::uint32_t b =
                last && trial % 4 == 1 ? a : std::uint32_t(any(int(g.place.size())));
            if (!given.insert({a, b}).second)
                continue;  // a record pair given twice is refused by its own test
            bool crosses = false;
            for (const auto& e : edges)
                crosses =
                    crosses || badPair(g.place[e.start], g.place[e.end], g.place[a], g.place[b]);
            // Untangled sets take only sides that cross none before them, but their last.
            if (crosses && !tangled && !(last && trial % 2 == 1))
                continue;
            bad = bad || crosses;
            edges.push_back({a, b});
        }
        EXPECT_EQ(g.crossing(edges).has_value(), bad)
            << "trial " << trial << ", " << edges.size() << " sides";
        (bad ? found : clear) += 1;
    }
    // Both answers come up often.
    EXPECT_GT(found, 100);
    EXPECT_GT(clear, 100);

    // The shapes where the sweep's fine points decide (SweepShapes.h), their places as the check
    // reads them: sets as drawn, and sets of sides crossing none before them but for the last at
    // times (a pair that crosses only once the sides between them have gone is found only then).
    using Shape = vmtest::SweepShape;
    const std::pair<Shape, const char*> shapes[] = {
        {Shape::oneEvent, "sides ending at one event"},
        {Shape::afterSidesGo, "sides crossing once the sides between them have gone"},
        {Shape::nearParallelFans, "nearly parallel fans"},
        {Shape::nestedAlongALine, "sides nested along one line"},
        {Shape::offTheLattice, "corners off the lattice"},
        {Shape::tiltedBase, "corners on a base off z = 0"},
    };
    std::mt19937 drawing(89);
    for (const auto& [shape, name] : shapes) {
        SCOPED_TRACE(name);
        int shapeFound = 0, shapeClear = 0;
        for (int trial = 0; trial < 60; ++trial) {
            const vmtest::ShapeRecords r = vmtest::drawShape(shape, drawing);
            const auto at = [&](std::uint32_t k) {
                return ExactPoint2(r.places[k][0], r.places[k][1]);
            };
            const bool tangled = trial % 3 == 0;
            std::vector<::PackedLoopEdge> edges;
            std::set<std::pair<std::uint32_t, std::uint32_t>> given;
            bool bad = false;
            for (std::size_t k = 0; k < r.sides.size(); ++k) {
                const auto [a, b] = r.sides[k];
                if (!given.insert({a, b}).second)
                    continue;
                bool crosses = false;
                for (const auto& e : edges)
                    crosses = crosses || badPair(at(e.start), at(e.end), at(a), at(b));
                if (crosses && !tangled && !(k + 1 == r.sides.size() && trial % 2 == 1))
                    continue;
                bad = bad || crosses;
                edges.push_back({a, b});
            }
            const auto got = Vorn::crossingTriangle(r.loops, r.loops.verticesBegin()->first,
                                                    r.places.size(), edges);
            EXPECT_EQ(got.has_value(), bad)
                << "trial " << trial << ", " << edges.size() << " sides";
            (bad ? shapeFound : shapeClear) += 1;
        }
        EXPECT_GT(shapeFound, 15);
        EXPECT_GT(shapeClear, 15);
    }
}

// A side ending a rounding away from another's line (its end placed at a fraction along the
// other, in double), the other end off to one side: whether the two cross turns on the sign of a
// determinant far below the rounding of its terms, which the exact test decides as CGAL does.
TEST(CrossingRecords, EndsWithinARoundingOfALine)
{
    std::mt19937 rng(7);
    const auto unit = [&] { return std::uniform_real_distribution<double>(0, 1)(rng); };
    int found = 0, clear = 0;
    for (int trial = 0; trial < 400; ++trial) {
        Vorn::Surface<double> base;
        vmtest::fill_detail::buildBase(base, 0);
        Vorn::LoopsOnSurface<double> loops;
        loops.setNextVertexId(base.getNextVertexId());
        std::vector<ExactPoint2> place;
        const auto record = [&](double w1, double w2) {
            Vorn::LoopsOnSurface<double>::LoopVertex v;
            v.point.setInTriangle(base.trisBegin(), Vorn::Vec3<double>(1 - w1 - w2, w1, w2), true);
            const auto added = loops.addVertex(v);
            // The weights the check reads (those given, normalised).
            place.emplace_back(added->second.point.bary[1], added->second.point.bary[2]);
            return std::uint32_t(place.size() - 1);
        };
        const double ax = 0.05 + 0.4 * unit(), ay = 0.05 + 0.4 * unit();
        const double bx = 0.05 + 0.4 * unit(), by = 0.05 + 0.4 * unit();
        const double t = 0.2 + 0.6 * unit();
        const double cx = ax + t * (bx - ax), cy = ay + t * (by - ay);
        const std::uint32_t a = record(ax, ay), b = record(bx, by), c = record(cx, cy);
        const std::uint32_t d = record(cx + 0.01 * (by - ay), cy - 0.01 * (bx - ax));
        std::vector<::PackedLoopEdge> edges{{a, b}, {c, d}};
        // Short sides beyond, meeting nothing, so that the sweep decides.
        for (int k = 0; k < 17; ++k)
            edges.push_back({record(0.6 + 0.01 * k, 0.01), record(0.6 + 0.01 * k, 0.02)});
        const bool bad = badPair(place[a], place[b], place[c], place[d]);
        const auto got =
            Vorn::crossingTriangle(loops, loops.verticesBegin()->first, place.size(), edges);
        EXPECT_EQ(got.has_value(), bad) << "trial " << trial;
        (bad ? found : clear) += 1;
    }
    EXPECT_GT(found, 50);
    EXPECT_GT(clear, 50);
}

}  // namespace
