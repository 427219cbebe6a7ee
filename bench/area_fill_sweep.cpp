// The property test of the area fill over many seeds and sizes: loop sets of every kind of
// tests/area/LoopSets.h (up to 10^5 corners), filled as a load fills them on one base triangle
// and, where their sides run along the lattice's axes, on grids, in every placement of the base
// (on the lattice, turned, scaled, lifted and tilted), each checked exactly
// (tests/area/FillReference.h). Prints one line a size with the sets filled, refused and found
// wrong, and the slowest fill; then an area of 14,112 base triangles each holding an outline and
// ten holes. The exit code is 1 when any fill was wrong or refused.
//
//   area_fill_sweep [seeds per size (default 20)] [largest size (default 100000)]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FillReference.h"
#include "HoledGrid.h"

namespace {

using vmtest::Drawn;
using Kind = vmtest::LoopSetKind;

struct Family {
    const char* name;
    Kind kind;
    // The size parameter that gives about n corners.
    int (*sizeFor)(int n);
};

}  // namespace

int main(int argc, char** argv)
{
    const int seeds = argc > 1 ? std::atoi(argv[1]) : 20;
    const int largest = argc > 2 ? std::atoi(argv[2]) : 100000;
    const Family families[] = {
        {"star", Kind::star, [](int n) { return n; }},
        {"spiral", Kind::spiral, [](int n) { return std::max(60, n / 2); }},
        {"comb", Kind::comb, [](int n) { return std::max(1, n / 4); }},
        {"straight runs", Kind::runs, [](int n) { return std::max(1, n / 4); }},
        {"random simple", Kind::randomSimple, [](int n) { return std::min(n, 60); }},
        {"cells", Kind::cells, [](int n) { return std::clamp(int(std::sqrt(double(n))), 2, 60); }},
        {"star with holes", Kind::starWithHoles, [](int n) { return std::max(8, n); }},
        {"touching", Kind::touching, [](int n) { return std::clamp(n, 8, 2000); }},
        {"on grid lines", Kind::onGridLines, [](int n) { return std::clamp(n / 3, 4, 400); }},
    };
    int wrong = 0, refused = 0;
    for (int n = 10; n <= largest; n *= 10)
        for (const Family& f : families) {
            int filled = 0, bad = 0, no = 0;
            double slowest = 0;
            std::size_t corners = 0;
            for (int seed = 1; seed <= seeds; ++seed) {
                const Drawn d{f.kind, std::uint32_t(seed * 7919 + n), f.sizeFor(n), seed % 2 == 0,
                              seed % 5 == 0 ? 0.05 : 0.0};
                const vmtest::LoopSet set = vmtest::draw(d);
                corners = std::max(corners, set.corners());
                for (const int cells : {0, 4, 8, 16}) {
                    if (cells != 0 && (!vmtest::runsAlongGrid(set.loops) || set.corners() > 20000))
                        continue;
                    const vmtest::FillReference reference(set, cells);
                    for (const vmtest::Placement& placed : vmtest::placements()) {
                        const auto t0 = std::chrono::steady_clock::now();
                        const vmtest::FillCheck c = reference.check(placed);
                        slowest = std::max(slowest, std::chrono::duration<double>(
                                                        std::chrono::steady_clock::now() - t0)
                                                        .count());
                        const bool measured = std::abs(c.measure / c.spaceArea - 1) <= 1e-9;
                        if (!c.failure.empty()) {
                            ++no;
                            std::printf("  refused: %s seed %d on %d cells, %s: %s\n", f.name, seed,
                                        cells, placed.what.c_str(), c.failure.c_str());
                        } else if (!c.faults.empty() || !measured) {
                            ++bad;
                            std::printf(
                                "  wrong: %s seed %d on %d cells, %s: %s\n", f.name, seed, cells,
                                placed.what.c_str(),
                                c.faults.empty() ? "measure off" : c.faults.front().c_str());
                        } else {
                            ++filled;
                        }
                    }
                }
            }
            std::printf(
                "%-16s up to %7zu corners: %4d filled exactly, %d refused, %d wrong; "
                "slowest fill and check %.2f s\n",
                f.name, corners, filled, no, bad, slowest);
            std::fflush(stdout);
            wrong += bad;
            refused += no;
        }
    // Many base triangles, each with an outline and ten holes of its own (tests/area/HoledGrid.h):
    // 84 x 84 cells of the canvas grid, 14,112 triangles, each within its own allowance.
    {
        const auto t0 = std::chrono::steady_clock::now();
        const vmtest::FillCheck c =
            vmtest::FillReference(vmtest::holedGridLoops(84, 10), vmtest::kCanvasCells,
                                  vmtest::fill_detail::kCanvasGrid)
                .check();
        const bool exact =
            c.failure.empty() && c.faults.empty() && std::abs(c.measure / c.spaceArea - 1) <= 1e-9;
        std::printf("%-16s 14,112 triangles of 10 holes: %s (%s); fill and check %.2f s\n",
                    "holed grid", exact ? "filled exactly" : "not filled exactly",
                    !c.failure.empty() ? c.failure.c_str()
                    : c.faults.empty() ? "-"
                                       : c.faults.front().c_str(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        wrong += exact ? 0 : 1;
    }
    return wrong + refused == 0 ? 0 : 1;
}
