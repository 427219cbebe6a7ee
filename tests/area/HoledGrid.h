#pragma once
// An area on a grid of square cells, each halved by its rising diagonal, in which every base
// triangle holds an outline of its own and holes inside it, each loop a right triangle whose sides
// run along the axes and the diagonal: a sound area of many holes in all but few in any one
// triangle, for the fill's allowance (which bounds the work of one triangle, whatever the file's
// size) and its benchmark. Places are lattice steps of a cell of side kHoledCell from the cell's
// lower left corner; the lower triangle (below the diagonal) holds the loops as drawn here, the
// upper one their mirror image in the diagonal.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "LoopSets.h"
#include "surfacefile/tom/Contents.h"

namespace vmtest {

inline constexpr std::int64_t kHoledCell = 8192;

using HoledLoop = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The loops of one triangle, the area on each loop's left: the outline, then `holes` holes in rows
// from the outline's foot (up to 14 a row when 10 or fewer, else smaller ones, up to about 2000).
inline std::vector<HoledLoop> holedTriangleLoops(bool upper, int holes)
{
    std::vector<HoledLoop> loops{{{1000, 200}, {8000, 200}, {8000, 7200}}};
    const std::int64_t pitch = holes <= 10 ? 450 : 100, side = pitch * 2 / 3;
    for (std::int64_t y = 300; int(loops.size()) <= holes && y + side < 7000; y += pitch)
        for (std::int64_t x = 7950 - side; int(loops.size()) <= holes && y + side < x - 850;
             x -= pitch)
            loops.push_back({{x, y}, {x, y + side}, {x + side, y + side}});
    if (upper)
        for (HoledLoop& loop : loops) {
            for (auto& [x, y] : loop)
                std::swap(x, y);
            std::reverse(loop.begin(), loop.end());
        }
    return loops;
}

// The cells of a grid over the canvas of LoopSets.h (FillReference.h's kCanvasGrid) a side.
inline constexpr int kCanvasCells = int(LoopSetMaker::kSide / kHoledCell);

// On that grid, the loops of the area whose first used x used cells hold an outline and `holes`
// holes in each of their two triangles, but for the upper triangle of cell `crowded`, which holds
// `crowdedHoles`.
inline LoopSet holedGridLoops(int used, int holes, std::pair<int, int> crowded = {-1, -1},
                              int crowdedHoles = 0)
{
    LoopSet set;
    for (int j = 0; j < used; ++j)
        for (int i = 0; i < used; ++i)
            for (const bool upper : {false, true}) {
                const bool crowd = upper && crowded == std::make_pair(i, j);
                for (const HoledLoop& loop :
                     holedTriangleLoops(upper, crowd ? crowdedHoles : holes)) {
                    set.loops.emplace_back();
                    for (const auto& [x, y] : loop)
                        set.loops.back().push_back({i * kHoledCell + x, j * kHoledCell + y});
                }
            }
    return set;
}

// The grid of g x g unit cells in z = 0 as a TOM file's records (vertex (i, j) at position
// j (g + 1) + i; cell (i, j) holds triangles 2 (j g + i), below its diagonal, and the next, above
// it), with the area whose every triangle holds an outline and `holes` holes, except the one
// numbered `crowded`, which holds `crowdedHoles`.
inline TOM::Contents holedGridFile(int g, int holes, std::int64_t crowded = -1,
                                   int crowdedHoles = 0)
{
    TOM::Contents c;
    const auto vertex = [g](int i, int j) { return std::uint32_t(j * (g + 1) + i); };
    for (int j = 0; j <= g; ++j)
        for (int i = 0; i <= g; ++i)
            c.vertices.push_back({float(i), float(j), 0});
    const std::vector<HoledLoop> lower = holedTriangleLoops(false, holes);
    const std::vector<HoledLoop> upper = holedTriangleLoops(true, holes);
    for (int j = 0; j < g; ++j)
        for (int i = 0; i < g; ++i)
            for (const bool above : {false, true}) {
                const std::int32_t t = std::int32_t(c.triangles.size());
                const std::uint32_t a = vertex(i, j), b = vertex(i + 1, j + 1);
                const std::uint32_t none = TOM::kNoIndex;
                c.triangles.push_back({a, none, none, above ? b : vertex(i + 1, j), none, none,
                                       above ? vertex(i, j + 1) : b, none, none});
                const std::vector<HoledLoop> own = t == crowded
                                                       ? holedTriangleLoops(above, crowdedHoles)
                                                       : std::vector<HoledLoop>{};
                for (const HoledLoop& loop : t == crowded ? own : above ? upper : lower) {
                    const std::uint32_t first = std::uint32_t(c.loopVertices.size());
                    for (std::size_t k = 0; k < loop.size(); ++k) {
                        // Weights of the triangle's corners from (i, j): exact in float.
                        const float x = float(loop[k].first) / float(kHoledCell);
                        const float y = float(loop[k].second) / float(kHoledCell);
                        c.loopVertices.push_back(
                            above ? ::PackedLoopVertex{t, std::int32_t(a), {1 - y, x, y - x}}
                                  : ::PackedLoopVertex{t, std::int32_t(a), {1 - x, x - y, y}});
                        c.loopModes.push_back(0);
                        c.loopEdges.push_back(
                            {first + std::uint32_t(k),
                             first + std::uint32_t(k + 1 == loop.size() ? 0 : k + 1)});
                    }
                }
            }
    return c;
}

}  // namespace vmtest
