// surface-info as a process on surface files whose load used to go wrong quietly: an AAOP scan
// that no surface can hold, an STL or OBJ surface pinched at one point, an STL surface far
// smaller than a unit, a TOM file naming one landmark or loop set twice, one whose area loops do
// not make an area (among them loops that cross after a long sawtooth outline), areas of many
// loops in one triangle (which took minutes or were dropped) and
// one whose loop set's edges leave the surface. Each file loads whole or is refused with one
// line; a message names what it is about, once, and never an address.
#include <cmath>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GridAreaFixture.h"
#include "HoledGrid.h"
#include "RunProgram.h"
#include "Scratch.h"
#include "StlShapes.h"
#include "TomFiles.h"
#include "area/PackedArea.h"
#include "surfacefile/tom/Reader.h"

namespace {

const std::string kProgram = SURFACE_INFO_PROGRAM;
const std::string kTomInfo = TOM_INFO_PROGRAM;

// An AAOP scan of `width` points a slice, at radius `radius`, in three slices.
std::string aaop(unsigned width, const std::string& increment, const std::string& radius)
{
    std::ostringstream o;
    o << "AAOP1\nscan END COMMENTS\nCYLINDRICAL\nLEFT\n0\n"
      << width << "\n"
      << increment << "\n3\n0\n0\n1\n2\n";
    for (unsigned i = 0; i < 3 * width; ++i)
        o << radius << "\n";
    return o.str();
}

// The unit square with three landmark records, the third naming the first's name again.
std::string landmarkNamedTwice(const vmtest::ScratchDir& dir)
{
    TOM::Contents c = vmtest::unitSquare();
    c.landmarks = {{"tip", {1, {0.25f, 0.5f, 0}}},
                   {"chin", {0, {0.75f, 0.25f, 0}}},
                   {"tip", {0, {0.5f, 0.25f, 0}}}};
    vmtest::writeTom(dir.file("t.tom"), c);
    return dir.read("t.tom");
}

// The unit square with two loop sets of one name: a loop of three edges in triangle 0, then one
// of four edges in triangle 1.
std::string loopSetNamedTwice(const vmtest::ScratchDir& dir)
{
    const std::int32_t high = std::int32_t(0x80000000u);
    TOM::Contents c = vmtest::unitSquare();
    TOM::LoopSetGroup first;
    first.name = "rim";
    first.vertices = {
        {0, 0, {0.6f, 0.2f, 0.2f}}, {0, 0, {0.2f, 0.6f, 0.2f}}, {0, 0, {0.2f, 0.2f, 0.6f}}};
    first.modes = {0, 0, 0};
    first.edges = {{0, 1}, {1, 2}, {2, 0}};
    first.links = {{1, 2 | high}, {2, 0 | high}, {0, 1 | high}};
    TOM::LoopSetGroup second = first;
    second.vertices = {{1, 0, {0.6f, 0.2f, 0.2f}},
                       {1, 0, {0.2f, 0.6f, 0.2f}},
                       {1, 0, {0.2f, 0.4f, 0.4f}},
                       {1, 0, {0.4f, 0.2f, 0.4f}}};
    second.modes = {0, 0, 0, 0};
    second.edges = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
    second.links = {{1, 3 | high}, {2, 0 | high}, {3, 1 | high}, {0, 2 | high}};
    c.loopSets = {first, second};
    vmtest::writeTom(dir.file("t.tom"), c);
    return dir.read("t.tom");
}

// An n x n grid with the records of the area the curves bound (and, when given, one selected
// triangle), as a TOM file.
std::string areaFile(const vmtest::ScratchDir& dir, unsigned n,
                     const std::vector<vmtest::Curve>& curves, bool selected)
{
    vmtest::GridArea<double> g(n, curves);
    testing::internal::CaptureStderr();
    const Vorn::AreaOnSurface<double> area(
        g.base, g.loops,
        Vorn::LoopsOnSurface<double>::LoopSet(g.bounding.begin(), g.bounding.end()));
    testing::internal::GetCapturedStderr();
    const Vorn::PackedArea<float> packed(area);
    // The grid's ids are dense: they are its file positions.
    TOM::Contents c;
    for (auto v = g.base.vertsBegin(); v != g.base.vertsEnd(); ++v)
        c.vertices.push_back({float(v->second.x), float(v->second.y), float(v->second.z)});
    for (auto t = g.base.trisBegin(); t != g.base.trisEnd(); ++t)
        c.triangles.push_back(vmtest::triangleRecord(
            t->second.vertex(0)->first, t->second.vertex(1)->first, t->second.vertex(2)->first));
    if (selected)
        c.selection = std::set<std::uint32_t>{0};
    for (const auto& v : packed.vertices)
        c.loopVertices.push_back({std::int32_t(v.triangleId),
                                  std::int32_t(v.cornerVertexId),
                                  {v.bary[0], v.bary[1], v.bary[2]}});
    c.loopModes = packed.modes;
    c.loopEdges = packed.edges;
    vmtest::writeTom(dir.file("a.tom"), c);
    return dir.read("a.tom");
}

// A 6 x 6 grid with the records of an area whose hole lies in a triangle the outer curve crosses
// but outside the curve: the piece of that hole cannot be filled (its outline runs clockwise).
std::string areaThatMakesNoArea(const vmtest::ScratchDir& dir)
{
    return areaFile(dir, 6,
                    {{{{0.5, 0.5}, {2.5, 0.5}, {2.2, 1.3}, {0.5, 2.5}}, 1},
                     {{{2.6, 1.2}, {2.9, 1.4}, {2.85, 1.7}}, -1}},
                    true);
}

// The one-cell grid with an area inside its triangle 0: a sawtooth of 3000 teeth (the ear
// clipping of its one outline took six minutes), or a square with 30 holes in rows (whose
// bridges crossed holes not yet joined, so that the outline ran neither way round).
std::string sawtoothArea(const vmtest::ScratchDir& dir)
{
    std::vector<vmtools::GridPoint> p{{0.4, 0.02}, {0.95, 0.02}};
    const int teeth = 3000;
    const double w = 0.55 / teeth;
    for (int k = teeth; k > 0; --k) {
        p.push_back({0.4 + k * w, 0.3});
        p.push_back({0.4 + (k - 0.5) * w, 0.1});
    }
    p.push_back({0.4, 0.3});
    return areaFile(dir, 1, {{p, 1}}, false);
}

std::string holesInRowsArea(const vmtest::ScratchDir& dir)
{
    std::vector<vmtest::Curve> c{{{{0.45, 0.02}, {0.95, 0.02}, {0.95, 0.4}, {0.45, 0.4}}, 1}};
    for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 6; ++i) {
            const double x = 0.5 + 0.07 * i, y = 0.05 + 0.07 * j;
            c.push_back({{{x, y}, {x, y + 0.01}, {x + 0.01, y + 0.01}, {x + 0.01, y}}, -1});
        }
    return areaFile(dir, 1, c, false);
}

// The unit square with the records of an area in its triangle 0 (below the diagonal): a sawtooth
// outline of 3003 long, nearly parallel sides (alone a sound one), then, right of it, loops that
// cross: two overlapping squares in triangle 0, or in triangle 1 (above the diagonal) an outline
// with a hole across its side. Places are multiples of 2^-20, exact in the weights' floats.
std::string sawtoothThenCrossing(const vmtest::ScratchDir& dir, bool inTriangle1)
{
    TOM::Contents c = vmtest::unitSquare();
    const auto loop = [&](const std::vector<std::pair<std::int64_t, std::int64_t>>& corners) {
        const std::uint32_t first = std::uint32_t(c.loopVertices.size());
        for (std::size_t i = 0; i < corners.size(); ++i) {
            const float x = std::ldexp(float(corners[i].first), -20);
            const float y = std::ldexp(float(corners[i].second), -20);
            // Triangle 0 is (0, 0), (1, 0), (1, 1); triangle 1 is (0, 0), (1, 1), (0, 1).
            if (y < x)
                c.loopVertices.push_back({0, 0, {1 - x, x - y, y}});
            else
                c.loopVertices.push_back({1, 0, {1 - y, x, y - x}});
            c.loopModes.push_back(0);
            const std::uint32_t k = first + std::uint32_t(i);
            c.loopEdges.push_back({k, i + 1 == corners.size() ? first : k + 1});
        }
    };
    const auto square = [](std::int64_t x, std::int64_t y, std::int64_t side) {
        return std::vector<std::pair<std::int64_t, std::int64_t>>{
            {x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
    };
    const int teeth = 1500;
    const std::int64_t d = 100000 / teeth;
    std::vector<std::pair<std::int64_t, std::int64_t>> saw{{450000, 100000}};
    saw.push_back({450000 + teeth * d, 100000});
    saw.push_back({450000 + teeth * d, 200000});
    for (int k = teeth - 1; k >= 0; --k) {
        saw.push_back({450000 + k * d + 150000, 400000});
        saw.push_back({450000 + k * d, 200000});
    }
    loop(saw);
    if (inTriangle1) {
        loop(square(720000, 900000, 140000));
        loop({{790000, 880000}, {760000, 980000}, {820000, 980000}});
    } else {
        loop(square(800000, 100000, 150000));
        loop(square(850000, 150000, 150000));
    }
    vmtest::writeTom(dir.file("a.tom"), c);
    return dir.read("a.tom");
}

// A 4 x 4 grid of vertices in z = 0 with one named loop set of three edges, a closed curve
// whose corners lie inside three triangles far apart (first, middle, last), so that no edge lies
// on the surface; with links, or without.
std::string loopOffTheSurface(const vmtest::ScratchDir& dir, bool links)
{
    TOM::Contents c;
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            c.vertices.push_back({float(x), float(y), 0});
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 3; ++x) {
            const std::uint32_t a = 4 * y + x;
            c.triangles.push_back(vmtest::triangleRecord(a, a + 1, a + 5));
            c.triangles.push_back(vmtest::triangleRecord(a, a + 5, a + 4));
        }
    TOM::LoopSetGroup g;
    g.name = "far";
    for (const std::int32_t t : {0, 8, 17})
        g.vertices.push_back({t, std::int32_t(c.triangles[t][0]), {0.4f, 0.3f, 0.3f}});
    g.modes = {0, 0, 0};
    g.edges = {{0, 1}, {1, 2}, {2, 0}};
    if (links) {
        const std::int32_t high = std::int32_t(0x80000000u);
        g.links = {{1, 2 | high}, {2, 0 | high}, {0, 1 | high}};
    }
    c.loopSets = {g};
    vmtest::writeTom(dir.file("far.tom"), c);
    return dir.read("far.tom");
}

// The g x g grid whose every triangle holds an outline and `holes` holes, but for triangle
// `crowded`, which holds `crowdedHoles`.
std::string holedGrid(const vmtest::ScratchDir& dir, int g, int holes, std::int64_t crowded = -1,
                      int crowdedHoles = 0)
{
    vmtest::writeTom(dir.file("a.tom"), vmtest::holedGridFile(g, holes, crowded, crowdedHoles));
    return dir.read("a.tom");
}

struct FaultCase {
    const char* name;
    std::string file;
    std::function<std::string(const vmtest::ScratchDir&)> bytes;
    int exitCode;
    std::vector<std::string> lines;  // summary lines that must be printed
    std::string err;                 // standard error, exactly ("{file}" stands for the file)
    // A load whose fill does its allowance's worth of work more than once takes seconds in the
    // Release build and minutes in the sanitizer build on a loaded machine.
    int timeoutSeconds = 30;
};

// What loading the loop set of loopOffTheSurface says, with its links or without.
const std::string kOffTheSurface =
    "Edge in PackedLoops is not properly embedded in manifold - skipping this edge (3 times)\n"
    "PackedLoops is not well formed - attempting repairs...\n";

std::vector<FaultCase> faultCases()
{
    const auto text = [](std::string s) { return [s](const vmtest::ScratchDir&) { return s; }; };
    const std::string refused =
        "surface-info: failed to load surface from file {file}; "
        "reason given was ";
    return {
        // It loaded with exit 0 and 67 lines of fan dumps with addresses, and its TOM save
        // lost 7 of 17 triangles.
        {"AaopOfTwoPointsASlice",
         "w2.aop",
         text(aaop(2, "180", "1")),
         1,
         {},
         refused + "\"num points/slice < 3\"\n"},
        {"AaopOfThreePointsASlice",
         "w3.aop",
         text(aaop(3, "120", "1")),
         0,
         {"triangles 18\n", "boundaryLoops 0\n"},
         ""},
        // It loaded with holes left open and printed "volume -nan".
        {"AaopTooLargeForItsType",
         "big.aop",
         text(aaop(8, "45", "1e300")),
         1,
         {},
         refused +
             "\"r coord of slice 0, point 0, 1e+300 is beyond 7.05475e+101: a surface that large "
             "has no volume in double\"\n"},
        {"AaopLargeButMeasurable",
         "wide.aop",
         text(aaop(8, "45", "1e100")),
         0,
         {"triangles 48\n", "boundaryLoops 0\n", "volume 5.65685425e+200\n"},
         ""},
        // One fan of the pinch point was refused: 540 of 552 triangles, with a note.
        {"StlPinchedAtOnePoint",
         "pinched.stl",
         text(vmtest::binaryStlFile(vmtest::pinchedTorus(24, 12))),
         0,
         {"vertices 278\n", "triangles 552\n", "boundaryLoops 0\n"},
         ""},
        // The same as OBJ, with texture coordinates: 540 triangles and 24 lines.
        {"ObjPinchedAtOnePoint",
         "pinched.obj",
         text(vmtest::objFile(vmtest::pinchedTorusShape(24, 12), true)),
         0,
         {"vertices 278\n", "triangles 552\n", "boundaryLoops 0\n"},
         ""},
        // Dropped whole ("holds no triangles"): the facets' side products squared to zero.
        {"StlCubeOf3e-12",
         "tiny.stl",
         text(vmtest::binaryStlFile(vmtest::cube(3e-12f))),
         0,
         {"triangles 12\n", "boundaryLoops 0\n", "volume 2.69999997e-35\n"},
         ""},
        // The second "tip" replaced the first without a word.
        {"TomLandmarkNamedTwice",
         "t.tom",
         landmarkNamedTwice,
         0,
         {"landmarks 2\n"},
         "landmark record 2 in {file} names \"tip\" again - dropped, the first \"tip\" kept\n"},
        // The second "rim" replaced the first without a word.
        {"TomLoopSetNamedTwice",
         "t.tom",
         loopSetNamedTwice,
         0,
         {"loopsets 1\n"},
         "loop set record 1 in {file} names \"rim\" again - dropped, the first \"rim\" kept\n"},
        // Three lines for the one area (the ear clip's, the filler's, the area's), "Uh oh"
        // twice, and no file named.
        {"TomAreaLoopsMakeNoArea",
         "a.tom",
         areaThatMakesNoArea,
         0,
         {"area 1\n"},
         "the area's boundary loops in {file} do not make an area (failed to fill triangle 16: "
         "its outline runs clockwise) - its selected triangles kept\n"},
        // Both fill, within the allowed time, and make no line.
        {"TomSawtoothAreaFills", "a.tom", sawtoothArea, 0, {"area 0\n"}, ""},
        {"TomHolesInRowsAreaFills", "a.tom", holesInRowsArea, 0, {"area 0\n"}, ""},
        // Each triangle's holes are nested within an allowance of its own: 18 triangles of 310
        // holes each were refused when the whole area shared one, naming triangle 0.
        {"TomManyHoledTrianglesFill",
         "a.tom",
         [](const vmtest::ScratchDir& dir) { return holedGrid(dir, 3, 310); },
         0,
         {"triangles 18\n", "area 0\n"},
         "",
         600},
        // One triangle beyond its own allowance is named, among others within theirs.
        {"TomOneTriangleBeyondItsAllowance",
         "a.tom",
         [](const vmtest::ScratchDir& dir) { return holedGrid(dir, 3, 10, 7, 1600); },
         0,
         {"triangles 18\n", "area 0\n"},
         "Uh oh - failed to fill triangle\n"
         "the area's boundary loops in {file} do not make an area (failed to fill triangle 7: "
         "it holds 1601 loops, more holes and islands than the fill takes within its allowance) "
         "- its selected triangles kept\n"},
        // Loops that cross after a long sawtooth were filled twice over, silently: the crossing
        // search gave up on the sawtooth's sides and took every later record unchecked.
        {"TomCrossingSquaresAfterSawtooth",
         "a.tom",
         [](const vmtest::ScratchDir& dir) { return sawtoothThenCrossing(dir, false); },
         0,
         {"area 0\n"},
         "the area's boundary loops in {file} do not make an area (failed to fill triangle 0: "
         "its loops cross) - its selected triangles kept\n"},
        // And its allowance was shared: a sawtooth in triangle 0 left triangle 1 unchecked.
        {"TomHoleAcrossOutlineInTriangle1AfterSawtooth",
         "a.tom",
         [](const vmtest::ScratchDir& dir) { return sawtoothThenCrossing(dir, true); },
         0,
         {"area 0\n"},
         "the area's boundary loops in {file} do not make an area (failed to fill triangle 1: "
         "its loops cross) - its selected triangles kept\n"},
        // With links, the edges were kept as they were: silently, off the surface.
        {"TomLinkedLoopOffTheSurface",
         "far.tom",
         [](const vmtest::ScratchDir& dir) { return loopOffTheSurface(dir, true); },
         0,
         {"loopsets 1\n"},
         kOffTheSurface},
        {"TomLoopOffTheSurface",
         "far.tom",
         [](const vmtest::ScratchDir& dir) { return loopOffTheSurface(dir, false); },
         0,
         {"loopsets 1\n"},
         kOffTheSurface},
    };
}

std::string withFile(std::string text, const std::string& file)
{
    const std::string mark = "{file}";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
        text.replace(at, mark.size(), file);
    return text;
}

class SurfaceInfoFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SurfaceInfoFaults, Row)
{
    const FaultCase& c = GetParam();
    vmtest::ScratchDir dir;
    dir.put(c.file, c.bytes(dir));
    const vmtest::RunResult r =
        vmtest::runProgram(kProgram, {c.file}, dir.path(), {}, c.timeoutSeconds);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err, withFile(c.err, c.file));
    for (const std::string& line : c.lines)
        EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
    EXPECT_EQ(r.out.empty(), c.exitCode != 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, SurfaceInfoFaults, ::testing::ValuesIn(faultCases()),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

// A save writes the landmarks and loop sets the load shows: the first of a name, once.
TEST(SurfaceInfoFaults, SaveWritesTheNamesShown)
{
    const struct {
        const char* name;
        std::string (*bytes)(const vmtest::ScratchDir&);
        std::vector<std::string> read, saved;  // tom-info's lines, of the file and of the save
        std::string dropped;                   // a line of the file's that the save has not
        std::string summary;                   // the saved file's summary line
    } cases[] = {
        {"landmarks", landmarkNamedTwice, {"Lndmarks 3\n"}, {"Lndmarks 2\n"}, "", "landmarks 2\n"},
        {"loop sets",
         loopSetNamedTwice,
         {"NLoopVts 3\n", "NLoopVts 4\n"},
         {"NLoopVts 3\n"},
         "NLoopVts 4\n",
         "loopsets 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::ScratchDir dir;
        dir.put("t.tom", c.bytes(dir));
        vmtest::RunResult r = vmtest::runProgram(kTomInfo, {"t.tom"}, dir.path());
        for (const std::string& line : c.read)
            EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
        r = vmtest::runProgram(kProgram, {"t.tom", "--save", "s.tom"}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        r = vmtest::runProgram(kTomInfo, {"s.tom"}, dir.path());
        for (const std::string& line : c.saved)
            EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
        if (!c.dropped.empty()) {
            EXPECT_EQ(r.out.find(c.dropped), std::string::npos) << r.out;
        }
        r = vmtest::runProgram(kProgram, {"s.tom"}, dir.path());
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
    }
}

// A save writes the loop set the load shows: its vertices, none of the edges off the surface.
TEST(SurfaceInfoFaults, SaveWritesNoLoopEdgeOffTheSurface)
{
    for (const bool links : {false, true}) {
        SCOPED_TRACE(links ? "links" : "no links");
        vmtest::ScratchDir dir;
        loopOffTheSurface(dir, links);
        vmtest::RunResult r =
            vmtest::runProgram(kProgram, {"far.tom", "--save", "s.tom"}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        r = vmtest::runProgram(kTomInfo, {"s.tom"}, dir.path());
        EXPECT_NE(r.out.find("NLoopVts 3\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("NLoopEgs"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("NLpCnct_"), std::string::npos) << r.out;
    }
}

}  // namespace
