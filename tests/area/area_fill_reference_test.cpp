// Areas filled as a load fills them (loop records unpacked onto a base surface), checked against
// exact arithmetic (FillReference.h): loops that touch at a corner, at a point of a side or at a
// shared corner, corners given twice in a row, and loop sets drawn from seeds (stars, spirals,
// combs, straight runs, random simple polygons, outlines of random cell sets with holes, islands
// and corners where cells meet, star outlines with holes and islands, loops touching, nests of
// loops listed from the corner where they touch), from 3 to 10^4 corners, on one base triangle
// and on grids whose edges the loops cross, their records also written in the other forms a file
// can give a place. Each is filled exactly, or refused with its one line (too many loops in a
// triangle, loops that cross).

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FillReference.h"
#include "HoledGrid.h"
#include "area/PackedArea.h"

namespace {

using vmtest::fillAndCheck;
using vmtest::FillCheck;
using vmtest::LatticeLoop;
using vmtest::LatticePoint;
using vmtest::LoopSet;
using vmtest::LoopSetMaker;
using Kind = vmtest::LoopSetKind;
using vmtest::Drawn;

constexpr std::int64_t kU = LoopSetMaker::kSide / 16;  // one sixteenth of the lattice

// The loops of a lattice square of side s from (x, y): counter-clockwise, or clockwise (a hole).
LatticeLoop square(std::int64_t x, std::int64_t y, std::int64_t s, bool clockwise = false)
{
    LatticeLoop p{{x, y}, {x + s, y}, {x + s, y + s}, {x, y + s}};
    if (clockwise)
        std::reverse(p.begin(), p.end());
    return p;
}

LatticeLoop points(std::initializer_list<std::pair<std::int64_t, std::int64_t>> corners)
{
    LatticeLoop p;
    for (const auto& [x, y] : corners)
        p.push_back({x * kU, y * kU});
    return p;
}

void expectExact(const FillCheck& c, const std::string& what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(c.failure, "");
    for (const std::string& f : c.faults)
        ADD_FAILURE() << f;
    if (c.failure.empty() && c.faults.empty()) {
        EXPECT_GT(c.triangles, 0u);
        EXPECT_NEAR(c.measure / c.spaceArea, 1, 1e-9);
    }
}

struct TouchCase {
    const char* what;
    std::vector<LatticeLoop> loops;
};

// Each case filled exactly with a loop record for each place and one for each loop passing it, on
// one base triangle and on grids of the given cells a side (those whose sides run across them),
// in every placement; with forms, its records written in turn in each form of their places.
void expectEachExact(const std::vector<TouchCase>& cases, std::initializer_list<int> grids,
                     vmtest::RecordForms forms = vmtest::RecordForms::plain)
{
    for (const TouchCase& c : cases)
        for (const bool share : {true, false})
            for (const int cells : grids) {
                if (cells != 0 && !vmtest::runsAlongGrid(c.loops))
                    continue;
                LoopSet set;
                set.loops = c.loops;
                set.shareCorners = share;
                const vmtest::FillReference reference(set, cells, forms);
                for (const vmtest::Placement& placed : vmtest::placements())
                    expectExact(reference.check(placed),
                                std::string(c.what) + (share ? "" : ", a record each loop") +
                                    " on " + std::to_string(cells) + " cells, " + placed.what);
            }
}

// Loops touching at a corner, at a point of a side, at a shared corner, along a side.
std::vector<TouchCase> touchCases()
{
    const LatticeLoop outer = points({{2, 2}, {14, 2}, {14, 14}, {2, 14}});
    return {
        {"two holes sharing a corner",
         {outer, points({{8, 8}, {5, 11}, {11, 11}}), points({{8, 8}, {11, 5}, {5, 5}})}},
        {"a hole's corner on the outer loop's side", {outer, points({{8, 2}, {5, 5}, {11, 5}})}},
        {"a hole sharing a corner of the outer loop", {outer, points({{2, 2}, {4, 8}, {8, 4}})}},
        {"holes touching the outer loop at two points of its sides each, and each other",
         {outer, points({{2, 8}, {8, 14}, {8, 8}}), points({{14, 8}, {8, 2}, {8, 8}})}},
        {"an outline meeting itself at a corner",
         {points({{2, 2},
                  {14, 2},
                  {14, 8},
                  {8, 8},
                  {11, 11},
                  {11, 14},
                  {5, 14},
                  {5, 11},
                  {8, 8},
                  {2, 8}})}},
        {"two squares meeting at a corner",
         {square(2 * kU, 2 * kU, 6 * kU), square(8 * kU, 8 * kU, 6 * kU)}},
        {"an island in a hole, touching its side",
         {outer, points({{4, 4}, {4, 12}, {12, 12}, {12, 4}}), points({{8, 4}, {10, 6}, {6, 6}})}},
        {"an outline meeting itself at a corner round a hole, beside a loop across a base edge",
         {points({{1, 4}, {2, 4}, {2, 5}, {4, 5}, {4, 7}, {2, 7}, {2, 5}, {1, 5}}),
          square(5 * kU / 2, 11 * kU / 2, kU, true), points({{3, 1}, {6, 1}, {6, 4}, {3, 4}})}},
        {"a hole along the outline's side (a notch)", {outer, points({{2, 6}, {2, 8}, {6, 7}})}},
        {"two outlines side by side",
         {points({{2, 2}, {8, 2}, {8, 8}, {2, 8}}), points({{8, 4}, {14, 4}, {14, 10}, {8, 10}})}},
        {"an island in a hole, both listed from the corner where they touch",
         {outer, points({{4, 8}, {10, 12}, {10, 4}}), points({{4, 8}, {8, 7}, {8, 9}})}},
        {"an island in a hole with every corner on the hole",
         {outer, points({{4, 4}, {4, 12}, {12, 12}, {12, 4}}),
          points({{4, 4}, {12, 4}, {12, 12}})}},
        {"a hole touching two sides of the outline, listed from one",
         {outer, points({{2, 5}, {5, 5}, {5, 2}})}},
        {"holes in a row sharing corners",
         {outer, square(3 * kU, 7 * kU, 2 * kU, true), square(5 * kU, 9 * kU, 2 * kU, true),
          square(7 * kU, 7 * kU, 2 * kU, true), square(9 * kU, 9 * kU, 2 * kU, true)}},
    };
}

// Loops as the area algebra leaves them, and as a file may hold them: the region they bound is
// filled, on one base triangle and on a grid whose edges pass through the places where they touch,
// whether a corner they share is one loop record or one for each loop.
TEST(AreaFillReference, LoopsThatTouchAreFilledExactly)
{
    expectEachExact(touchCases(), {0, 4, 8, 16});
}

// The same with each record written in a form drawn in turn from those a file can give its place
// (weights times any positive number, of the largest and smallest float sizes, sums an ulp off 1,
// a 0 written as -0 or a rounding below 0, a tiny weight of corner 0 that normalises away):
// records of one place in different forms are one corner, as they are one place to the checks,
// and each is filled exactly.
TEST(AreaFillReference, OnePlaceInEachFormIsOneCorner)
{
    expectEachExact(touchCases(), {0, 8}, vmtest::RecordForms::all);
    const std::vector<Drawn> rows = {
        {Kind::cells, 17, 4},
        {Kind::cells, 19, 12, false},
        {Kind::touching, 26, 30, false},
        {Kind::onGridLines, 29, 24, false},
        {Kind::onCuts, 34, 12, false},
        {Kind::touchingNests, 66, 6, false},
    };
    std::size_t taken = 0;
    for (const Drawn& d : rows) {
        const LoopSet set = vmtest::draw(d);
        for (const int cells : {0, 4, 8}) {
            if (cells != 0 && !vmtest::runsAlongGrid(set.loops))
                continue;
            const vmtest::FillReference reference(set, cells, vmtest::RecordForms::all);
            taken += reference.formsTaken();
            for (const vmtest::Placement& placed : vmtest::placements())
                expectExact(reference.check(placed), "seed " + std::to_string(d.seed) + " on " +
                                                         std::to_string(cells) + " cells, " +
                                                         placed.what);
        }
    }
    EXPECT_GT(taken, 0u);
}

// A record whose weights name no place (one below 0 beyond rounding, not a number, infinite, all
// 0), among records in every form of their places: the area is refused naming that record, on one
// base triangle and on a grid, for records and placements drawn in turn.
TEST(AreaFillReference, ARecordNamingNoPlaceRefusesTheArea)
{
    std::vector<LoopSet> sets;
    for (const TouchCase& c : touchCases()) {
        sets.emplace_back();
        sets.back().loops = c.loops;
    }
    sets.push_back(vmtest::draw({Kind::cells, 17, 4}));
    sets.push_back(vmtest::draw({Kind::onGridLines, 29, 24, false}));
    const auto& placed = vmtest::placements();
    std::size_t turn = 0;
    for (std::size_t s = 0; s < sets.size(); ++s)
        for (const int cells : {0, 8}) {
            if (cells != 0 && !vmtest::runsAlongGrid(sets[s].loops))
                continue;
            const vmtest::FillReference reference(sets[s], cells, vmtest::RecordForms::all);
            for (const vmtest::RefusedForm& f : vmtest::refusedForms()) {
                // A record and a placement drawn in turn.
                const std::size_t k = (turn * 7919) % reference.records();
                const vmtest::Placement& where = placed[turn++ % placed.size()];
                const vmtest::Weights w = f.write(reference.weightsOf(k));
                EXPECT_EQ(reference.failureWith(k, w, where), vmtest::noPlaceText(k, w, f.why))
                    << "set " << s << " on " << cells << " cells, " << where.what << ", record "
                    << k << " written " << f.what;
            }
        }
}

// A hole whose corner lies on the cut an ear of the outline would make (the square's diagonal),
// reaching away from the ear: where the base is turned, that corner's place lies a hair off the
// cut, on either side, and only an exact test tells whether the ear holds it.
TEST(AreaFillReference, HoleTouchingTheCutOfAnEar)
{
    std::vector<TouchCase> cases;
    for (int k = 1; k < 14; ++k) {
        const std::int64_t at = 2 * kU + k * 12 * kU / 16, d = kU / 2;
        cases.push_back({"a hole on the diagonal of a square",
                         {points({{2, 2}, {14, 2}, {14, 14}, {2, 14}}),
                          LatticeLoop{{at, at}, {at - d, at + d}, {at, at + 2 * d}}}});
    }
    expectEachExact(cases, {0, 4, 16});
}

// A loop that gives one point twice in a row (as stored loop points that coincide after rounding
// do): the side of no length goes and the rest is filled, in the outline and in a hole.
TEST(AreaFillReference, CornerGivenTwiceInARow)
{
    const std::vector<TouchCase> cases = {
        {"outline", {points({{2, 2}, {14, 2}, {14, 2}, {14, 14}, {2, 14}})}},
        {"outline, first and last the same",
         {points({{2, 2}, {14, 2}, {14, 14}, {2, 14}, {2, 2}})}},
        {"hole",
         {points({{2, 2}, {14, 2}, {14, 14}, {2, 14}}),
          points({{5, 5}, {5, 9}, {9, 9}, {9, 9}, {9, 5}})}},
        {"three times", {points({{2, 2}, {14, 2}, {14, 14}, {14, 14}, {14, 14}, {2, 14}})}},
        {"outline, with a hole's corner on its side",
         {points({{2, 2}, {14, 2}, {14, 14}, {14, 14}, {2, 14}}),
          points({{8, 2}, {5, 5}, {11, 5}})}},
    };
    expectEachExact(cases, {0, 8});
}

struct RefusedCase {
    const char* what;
    std::vector<LatticeLoop> loops;
    const char* why;
    bool acrossTriangles = false;  // refused only where the loops cross base edges
};

// Loops that bound no region (they cross; they leave the area on both sides of a curve; they
// disagree on which side it lies, as an outline within another running the same way round does)
// refuse the area with the line of a fill that failed, naming a triangle and why, on one base
// triangle and on grids, however their records write their places.
TEST(AreaFillReference, LoopsThatBoundNoRegionAreRefusedWithTheirLine)
{
    const LatticeLoop outer = points({{2, 2}, {14, 2}, {14, 14}, {2, 14}});
    const char* cross = "its loops cross";
    const std::vector<RefusedCase> cases = {
        {"a hole across the outline's side", {outer, points({{8, 1}, {5, 5}, {11, 5}})}, cross},
        {"two outlines overlapping",
         {points({{2, 2}, {10, 2}, {10, 10}, {2, 10}}),
          points({{6, 6}, {14, 6}, {14, 14}, {6, 14}})},
         cross},
        {"a figure eight", {points({{2, 2}, {10, 8}, {10, 2}, {2, 8}})}, cross},
        {"two holes across each other",
         {outer, square(4 * kU, 4 * kU, 5 * kU, true), square(6 * kU, 6 * kU, 5 * kU, true)},
         cross},
        {"an outline inside another, along two of its sides",
         {outer, points({{2, 2}, {14, 2}, {14, 8}, {2, 8}})},
         cross},
        {"a figure eight through a corner",
         {points({{2, 2}, {6, 6}, {10, 10}, {10, 2}, {6, 6}, {2, 10}})},
         "its loops have the area on both sides of a curve"},
        {"an outline inside another, across base edges",
         {outer, points({{5, 5}, {9, 5}, {9, 9}, {5, 9}})},
         "its loops disagree on which side the area lies",
         true},
    };
    // Written as located, and with each record in turn in each form of its place.
    using Forms = vmtest::RecordForms;
    for (const RefusedCase& c : cases)
        for (const int cells : {0, 4})
            for (const vmtest::Placement& placed : vmtest::placements())
                for (const Forms forms : {Forms::plain, Forms::all}) {
                    if ((cells == 0 && c.acrossTriangles) ||
                        (cells != 0 && !vmtest::runsAlongGrid(c.loops)))
                        continue;
                    SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(cells) + " cells, " +
                                 placed.what + (forms == Forms::all ? ", in each form" : ""));
                    LoopSet set;
                    set.loops = c.loops;
                    const FillCheck r = vmtest::FillReference(set, cells, forms).check(placed);
                    EXPECT_THAT(r.failure, testing::StartsWith("failed to fill triangle "));
                    EXPECT_THAT(r.failure, testing::EndsWith(std::string(": ") + c.why));
                    if (cells == 0) {
                        EXPECT_EQ(r.failure, std::string("failed to fill triangle 0: ") + c.why);
                    }
                }
}

// Loop sets drawn from seeds, small and large, each filled exactly on one base triangle; those
// whose sides run along the lattice's axes on grids too.
TEST(AreaFillReference, SeededLoopSetsAreFilledExactly)
{
    const std::vector<Drawn> rows = {
        {Kind::star, 1, 3},
        {Kind::star, 2, 17},
        {Kind::star, 3, 200},
        {Kind::star, 4, 10000},
        {Kind::spiral, 5, 12},
        {Kind::spiral, 6, 600},
        {Kind::spiral, 7, 3000},
        {Kind::comb, 8, 1},
        {Kind::comb, 9, 40},
        {Kind::comb, 10, 1500},
        {Kind::runs, 11, 1},
        {Kind::runs, 12, 50},
        {Kind::runs, 13, 2500},
        {Kind::randomSimple, 14, 5},
        {Kind::randomSimple, 15, 30},
        {Kind::randomSimple, 16, 60},
        {Kind::cells, 17, 4},
        {Kind::cells, 18, 12},
        {Kind::cells, 19, 12, false},
        {Kind::cells, 20, 24},
        {Kind::cells, 21, 24, false, 0.1},
        {Kind::cells, 22, 40},
        {Kind::starWithHoles, 23, 60},
        {Kind::starWithHoles, 24, 300, true, 0.05},
        {Kind::touching, 25, 12},
        {Kind::touching, 26, 30, false},
        {Kind::touching, 27, 40, true, 0.1},
        {Kind::onGridLines, 28, 12},
        {Kind::onGridLines, 29, 24, false},
        {Kind::onGridLines, 30, 40},
        {Kind::onGridLines, 31, 40, false, 0.1},
        {Kind::onGridLines, 32, 80},
        {Kind::onCuts, 33, 6},
        {Kind::onCuts, 34, 12, false},
        {Kind::onCuts, 35, 24},
        {Kind::onCuts, 60, 16},
        {Kind::onCuts, 63, 16, false},
        {Kind::touchingNests, 64, 4},
        {Kind::touchingNests, 66, 6, false},
    };
    const auto& placed = vmtest::placements();
    for (const Drawn& d : rows) {
        const LoopSet set = vmtest::draw(d);
        const std::string what =
            "seed " + std::to_string(d.seed) + ", " + std::to_string(set.corners()) + " corners";
        // Large sets in two placements (the lattice and one drawn by seed), small ones in all.
        for (const int cells : {0, 4, 8, 16}) {
            if (cells != 0 && (!vmtest::runsAlongGrid(set.loops) || set.corners() > 2000))
                continue;
            const vmtest::FillReference reference(set, cells);
            for (std::size_t k = 0; k < placed.size(); ++k)
                if (set.corners() <= 2000 || k == 0 || k == 1 + d.seed % (placed.size() - 1))
                    expectExact(reference.check(placed[k]), what + " on " + std::to_string(cells) +
                                                                " cells, " + placed[k].what);
        }
    }
}

// Holes in one base triangle beyond what the fill takes within its allowance: the area is refused
// with the line of a fill that failed, naming the triangle and why.
TEST(AreaFillReference, TooManyHolesAreRefusedWithTheirLine)
{
    LoopSet set;
    set.loops.push_back(points({{1, 1}, {15, 1}, {15, 15}, {1, 15}}));
    const std::int64_t step = 14 * kU / 40;
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 40; ++j)
            set.loops.push_back(
                square(kU + step / 4 + i * step, kU + step / 4 + j * step, step / 2, true));
    testing::internal::CaptureStderr();
    const FillCheck c = fillAndCheck(set);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Uh oh - failed to fill triangle\n");
    // (The outline counts with the loops the triangle holds.)
    EXPECT_EQ(c.failure,
              "failed to fill triangle 0: it holds 1601 loops, more holes and islands "
              "than the fill takes within its allowance");
}

// Each triangle's holes are nested and joined within an allowance of that triangle's own: 18
// triangles each holding an outline and 310 holes fill exactly. The allowance was once the whole
// area's, which refused these naming triangle 0 and its 311 loops (8 such triangles were within
// it); bench/area_fill_sweep fills the 14,112 triangles of ten holes each that passed it too.
TEST(AreaFillReference, ManyTrianglesWithHolesEachFillExactly)
{
    const LoopSet set = vmtest::holedGridLoops(3, 310);
    ASSERT_EQ(set.loops.size(), 2u * 3 * 3 * 311);
    const vmtest::FillReference reference(set, vmtest::kCanvasCells,
                                          vmtest::fill_detail::kCanvasGrid);
    expectExact(reference.check(), "3 x 3 cells of triangles with 310 holes each");
}

// One triangle over its own allowance, among triangles within theirs before and after it, is
// refused with the line naming it.
TEST(AreaFillReference, OneTriangleBeyondItsAllowanceIsNamed)
{
    const LoopSet set = vmtest::holedGridLoops(4, 10, {3, 2}, 1600);
    testing::internal::CaptureStderr();
    const FillCheck c =
        vmtest::FillReference(set, vmtest::kCanvasCells, vmtest::fill_detail::kCanvasGrid).check();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Uh oh - failed to fill triangle\n");
    // The upper triangle of cell (3, 2): 2 (2 x 128 + 3) + 1.
    EXPECT_EQ(c.failure,
              "failed to fill triangle 519: it holds 1601 loops, more holes and islands "
              "than the fill takes within its allowance");
}

// A triangle's allowance ends where its own work passes 2^23 (its holes, the outline's outer side
// among them, times those and the corners of its cycles: about 5 holes^2 here): 1294 holes fill
// exactly, one hole more is refused, whatever the triangles around it hold.
TEST(AreaFillReference, ATrianglesAllowanceEndsAtItsOwnWork)
{
    struct Case {
        int crowdedHoles;
        const char* failure;
    };
    const Case cases[] = {
        {1294, ""},
        {1295,
         "failed to fill triangle 519: it holds 1296 loops, more holes and islands than the "
         "fill takes within its allowance"},
    };
    for (const Case& k : cases) {
        const LoopSet set = vmtest::holedGridLoops(4, 10, {3, 2}, k.crowdedHoles);
        testing::internal::CaptureStderr();
        const vmtest::FillReference reference(set, vmtest::kCanvasCells,
                                              vmtest::fill_detail::kCanvasGrid);
        const FillCheck c = reference.check();
        testing::internal::GetCapturedStderr();
        const std::string what = std::to_string(k.crowdedHoles) + " holes in one triangle";
        EXPECT_EQ(c.failure, k.failure) << what;
        if (*k.failure == '\0')
            expectExact(c, what);
    }
}

}  // namespace
