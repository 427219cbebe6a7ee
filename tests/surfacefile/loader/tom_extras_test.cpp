// The extras of a capture surface read from TOM files written record by record: positions past
// the loaded triangles and vertices fail the load with their own text, positions of rejected
// triangles leave out what names them with a line on standard error, and loop records are read
// back by position whatever ids the loaded surface gives. Saving leaves out, with a line, what
// no triangle holds.

#include <algorithm>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RandomTangle.h"
#include "Scratch.h"
#include "TomFiles.h"
#include "surfacefile/loader/TomLoad.h"
#include "surfacefile/loader/TomSave.h"

namespace {

using ::testing::HasSubstr;
using vmtest::triangleRecord;
using Vorn::AppSurface;

// What the surface writes when it rejects a triangle.
const std::string kRejected = "Warning: attempt to add degenerate triangle\n";

// The unit square, its triangles at positions 0 and 2, position 1 a triangle the surface
// rejects (a repeated corner).
TOM::Contents squareWithRejected()
{
    TOM::Contents c = vmtest::unitSquare();
    c.triangles = {triangleRecord(0, 1, 2), triangleRecord(0, 0, 1), triangleRecord(0, 2, 3)};
    return c;
}

::PackedLoopVertex loopVertex(std::int32_t triangle, std::int32_t corner, float b0, float b1,
                              float b2)
{
    return {triangle, corner, {b0, b1, b2}};
}

// A closed curve of three loop vertices in the triangle at position 2 (corner vertex 0).
TOM::LoopSetGroup curveSet(const std::string& name)
{
    TOM::LoopSetGroup g;
    g.name = name;
    g.vertices = {loopVertex(2, 0, 0.5f, 0.25f, 0.25f), loopVertex(2, 0, 0.25f, 0.5f, 0.25f),
                  loopVertex(2, 0, 0.25f, 0.25f, 0.5f)};
    g.modes = {0, 1, 2};
    g.edges = {{0, 1}, {1, 2}, {2, 0}};
    return g;
}

struct ExtrasCase {
    const char* name;
    std::function<void(TOM::Contents&)> change;
    std::string error;  // "" for a load that succeeds
    std::string line;   // expected on standard error
};

std::vector<ExtrasCase> extrasCases()
{
    const float in[3] = {0.25f, 0.5f, 0};
    return {
        {"landmark past the triangles",
         [&](TOM::Contents& c) {
             c.landmarks = {{"far", {3, {in[0], in[1], in[2]}}}};
         },
         "landmark triangle position out of range", ""},
        {"landmark at a rejected triangle",
         [&](TOM::Contents& c) {
             c.landmarks = {{"lost", {1, {in[0], in[1], in[2]}}},
                            {"kept", {2, {in[0], in[1], in[2]}}}};
         },
         "", "triangle 1 is missing - landmark \"lost\" discarded\n"},
        {"landmark whose position is not finite",
         [&](TOM::Contents& c) {
             c.landmarks = {{"kept", {2, {in[0], in[1], in[2]}}},
                            {"nowhere", {0, {in[0], std::numeric_limits<float>::infinity(), 0}}}};
         },
         "value that is not finite in landmarks chunk, landmark \"nowhere\"", ""},
        {"selected triangle past the triangles",
         [](TOM::Contents& c) {
             c.selection = std::set<std::uint32_t>{0, 7};
         },
         "selected triangle position out of range", ""},
        {"selected rejected triangle",
         [](TOM::Contents& c) {
             c.selection = std::set<std::uint32_t>{1, 2};
         },
         "", "triangle 1 is missing - left out of the selection\n"},
        {"boundary loop vertex past the triangles",
         [](TOM::Contents& c) {
             c.loopVertices = {loopVertex(0, 0, 1, 0, 0), loopVertex(3, 0, 1, 0, 0)};
             c.loopModes = {0, 0};
         },
         "loop vertex position out of range", ""},
        {"boundary loop vertex with a negative position",
         [](TOM::Contents& c) {
             c.loopVertices = {loopVertex(-1, 0, 1, 0, 0)};
             c.loopModes = {0};
         },
         "loop vertex position out of range", ""},
        {"boundary loop corner past the vertices",
         [](TOM::Contents& c) {
             c.loopVertices = {loopVertex(0, 4, 1, 0, 0)};
             c.loopModes = {0};
         },
         "loop vertex position out of range", ""},
        {"boundary loops at a rejected triangle",
         [](TOM::Contents& c) {
             c.selection = std::set<std::uint32_t>{0};
             c.loopVertices = {loopVertex(1, 0, 1, 0, 0)};
             c.loopModes = {0};
         },
         "", "triangle 1 is missing - the area's boundary loops discarded\n"},
        {"loop set vertex past the triangles",
         [](TOM::Contents& c) {
             TOM::LoopSetGroup g = curveSet("far");
             g.vertices[2].triangle = 3;
             c.loopSets = {g};
         },
         "loop vertex position out of range", ""},
        {"loop set vertex at a rejected triangle",
         [](TOM::Contents& c) {
             TOM::LoopSetGroup g = curveSet("lost");
             g.vertices[1].triangle = 1;
             c.loopSets = {g, curveSet("kept")};
         },
         "", "triangle 1 is missing - loop set \"lost\" discarded\n"},
        {"loop set that does not read",
         [](TOM::Contents& c) {
             TOM::LoopSetGroup g = curveSet("short");
             g.modes.pop_back();
             c.loopSets = {g, curveSet("kept")};
         },
         "", "wrong number of entries on vertex mode chunk\n"},
    };
}

class TomExtrasRead : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TomExtrasRead, PositionsAreCheckedAgainstTheLoadedSurface)
{
    const ExtrasCase c = extrasCases()[GetParam()];
    SCOPED_TRACE(c.name);
    vmtest::ScratchDir dir;
    TOM::Contents contents = squareWithRejected();
    c.change(contents);
    vmtest::writeTom(dir.file("s.tom"), contents);
    AppSurface<double> s;
    std::string error;
    testing::internal::CaptureStderr();
    const bool ok = Vorn::loadTOM(dir.file("s.tom"), s, error, true);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.error.empty());
    if (c.error.empty()) {
        EXPECT_EQ(err, kRejected + c.line);
        // Whatever is left out, the rest stays: a landmark, loop set or selected triangle "kept".
        EXPECT_EQ(s.numLandmarks(), contents.landmarks.empty() ? 0u : 1u);
        EXPECT_EQ(s.namedLoopNames(), contents.loopSets.empty() ? std::vector<std::string>{}
                                                                : std::vector<std::string>{"kept"});
    } else {
        EXPECT_EQ(error, c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TomExtrasRead,
                         ::testing::Range<std::size_t>(0, extrasCases().size()));

// Loop records name triangles and vertices by position: with gapped ids in the file the loaded
// loop set lies on the triangle at that position. A set stored without links is joined by its
// edge records.
TEST(TomExtrasRead, LoopSetsByPositionWithAndWithoutLinks)
{
    vmtest::ScratchDir dir;
    TOM::Contents c = squareWithRejected();
    c.vertexIds = {40, 30, 20, 10};
    c.triangleIds = {7, 5, 3};
    TOM::LoopSetGroup linked = curveSet("linked");
    // The first halves follow each other round the curve, the second halves the other way.
    linked.links = {{1, std::int32_t(0x80000002u)},
                    {2, std::int32_t(0x80000000u)},
                    {0, std::int32_t(0x80000001u)}};
    TOM::LoopSetGroup dots = curveSet("dots");
    dots.edges.clear();
    c.loopSets = {linked, dots, curveSet("unlinked")};
    vmtest::writeTom(dir.file("s.tom"), c);
    AppSurface<double> s;
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadTOM(dir.file("s.tom"), s, error, true)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kRejected);
    ASSERT_EQ(s.namedLoopNames(), (std::vector<std::string>{"dots", "linked", "unlinked"}));
    for (const char* name : {"linked", "unlinked", "dots"}) {
        SCOPED_TRACE(name);
        const auto& loops = s.namedLoops(name);
        EXPECT_EQ(loops.vertexCount(), 3u);
        EXPECT_EQ(loops.edgeCount(), std::string(name) == "dots" ? 0u : 3u);
        for (auto v = loops.verticesBegin(); v != loops.verticesEnd(); ++v) {
            ASSERT_TRUE(v->second.point.inTriangle);
            EXPECT_EQ(v->second.point.triangle->first, 3u);
        }
        EXPECT_TRUE(s.checkNamedLoops());
    }
}

// count loop vertices at random in the triangle at position 0 and as many edges between random
// pairs of them, crossing thousands of times, with no links: a set only a repair could join.
TOM::LoopSetGroup tangleSet(const std::string& name, std::uint32_t count)
{
    const vmtest::RandomTangle t = vmtest::randomTangle(count, count);
    TOM::LoopSetGroup g;
    g.name = name;
    for (const auto& at : t.points) {
        g.vertices.push_back(loopVertex(0, 0, at[0], at[1], at[2]));
        g.modes.push_back(0);
    }
    for (const auto& [from, to] : t.edges)
        g.edges.push_back({from, to});
    return g;
}

// A loop set whose edges cross too often to repair within the allowance its records give is
// dropped with one line naming it; the sets beside it and the rest of the surface load. Sets of
// one file share one allowance, and their lines are counted.
TEST(TomExtrasRead, TangledLoopSetsAreDroppedByName)
{
    vmtest::ScratchDir dir;
    TOM::Contents c = squareWithRejected();
    c.loopSets = {curveSet("curve"), tangleSet("tangle", 300), curveSet("more")};
    vmtest::writeTom(dir.file("s.tom"), c);
    AppSurface<double> s;
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadTOM(dir.file("s.tom"), s, error, true)) << error;
    const std::string dropped =
        "loop set \"tangle\" dropped - too many of its edges cross or meet at one point\n";
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(
        err, ::testing::StartsWith(kRejected + "PackedLoops is not well formed - attempting repairs"
                                               "...\n"));
    EXPECT_THAT(err, ::testing::EndsWith(dropped));
    EXPECT_EQ(s.namedLoopNames(), (std::vector<std::string>{"curve", "more"}));
    EXPECT_EQ(s.numTriangles(), 2u);

    c.loopSets = {tangleSet("t1", 300), tangleSet("t2", 301), tangleSet("t3", 302)};
    vmtest::writeTom(dir.file("s.tom"), c);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadTOM(dir.file("s.tom"), s, error, true)) << error;
    err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err,
                HasSubstr("PackedLoops is not well formed - attempting repairs... (3 times)\n"));
    // The first has the floor to itself; the others only what it left of it.
    EXPECT_THAT(err, HasSubstr("loop set \"t1\" dropped - too many of its edges cross or meet at "
                               "one point\n"));
    EXPECT_THAT(err, ::testing::EndsWith("loop set \"t2\" dropped - the file's loop sets need more "
                                         "repair together than the 4502016 units they share (and "
                                         "1 more like it)\n"));
    EXPECT_TRUE(s.namedLoopNames().empty());
}

// The repair's floor is the file's, shared by its loop sets: a set that needs part of it is
// repaired alone, and the same set after one that took the floor is dropped with the line of the
// file's allowance, naming what the sets shared, not with one that blames the set alone.
TEST(TomExtrasRead, LoopSetsBeyondTheSharedRepairAreDroppedAsTheFiles)
{
    vmtest::ScratchDir dir;
    TOM::Contents c = squareWithRejected();
    AppSurface<double> s;
    std::string error;
    const std::string repairs = "PackedLoops is not well formed - attempting repairs...";
    c.loopSets = {tangleSet("a", 100)};
    vmtest::writeTom(dir.file("s.tom"), c);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadTOM(dir.file("s.tom"), s, error, true)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kRejected + repairs + "\n");
    EXPECT_EQ(s.namedLoopNames(), (std::vector<std::string>{"a"}));

    c.loopSets = {tangleSet("a", 100), tangleSet("b", 100)};
    vmtest::writeTom(dir.file("s.tom"), c);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadTOM(dir.file("s.tom"), s, error, true)) << error;
    // 4M and 256 a record, 200 records a set.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              kRejected + repairs + " (2 times)\n" +
                  "loop set \"b\" dropped - the file's loop sets need more repair together than "
                  "the 4296704 units they share\n");
    EXPECT_EQ(s.namedLoopNames(), (std::vector<std::string>{"a"}));
}

// Area boundaries no drawn area has, inside the triangle at position 0: thousands of separate
// small loops (islands whose nesting and merging would cost the square of their count), and
// thousands of edges from one vertex that close no loop (the sweep over their sides refuses them
// at once, however many meet there). Each is given up with one line naming why; the area keeps
// its selection and the rest loads.
TEST(TomExtrasRead, BoundaryLoopsBeyondTheirWorkAreLeftOut)
{
    struct Case {
        const char* name;
        bool fan;
        std::string line;
    };
    for (const Case& k :
         {Case{"islands", false, "Uh oh - failed to fill triangle\n"},
          Case{"fan", true,
               "(failed to fill triangle 0: its loops have the area on both sides of a curve) - "
               "its selected triangles kept\n"}}) {
        SCOPED_TRACE(k.name);
        vmtest::ScratchDir dir;
        TOM::Contents c = squareWithRejected();
        c.selection = std::set<std::uint32_t>{2};
        // In the triangle (0, 0), (1, 0), (1, 1): x = b1 + b2, y = b2.
        auto at = [&](double x, double y) {
            c.loopVertices.push_back(loopVertex(0, 0, float(1 - x), float(x - y), float(y)));
            c.loopModes.push_back(0);
            return std::uint32_t(c.loopVertices.size() - 1);
        };
        const int side = k.fan ? 72 : 60;
        const double step = 0.9 / side;
        if (k.fan)
            at(0.95, 0.05);
        for (int j = 0; j < side; ++j)
            for (int i = j + 1; i < side; ++i) {
                const double x = 0.05 + i * step;
                const double y = 0.02 + j * step;
                if (k.fan) {
                    c.loopEdges.push_back({0, at(x, y)});
                    continue;
                }
                const std::uint32_t a = at(x, y);
                const std::uint32_t b = at(x + step / 2, y);
                const std::uint32_t d = at(x + step / 2, y + step / 2);
                c.loopEdges.insert(c.loopEdges.end(), {{a, b}, {b, d}, {d, a}});
            }
        vmtest::writeTom(dir.file("s.tom"), c);
        AppSurface<double> s;
        std::string error;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(Vorn::loadTOM(dir.file("s.tom"), s, error, true)) << error;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_THAT(err, HasSubstr(k.line));
        // The loader's line says which triangle and why, as for other fills that fail.
        if (!k.fan) {
            EXPECT_THAT(err, HasSubstr(" do not make an area (failed to fill triangle 0: it holds "
                                       "1770 loops, more holes and islands than the fill takes "
                                       "within its allowance) - its selected triangles kept\n"));
        }
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), k.fan ? 2 : 3) << err;
        EXPECT_EQ(s.areaTriangles().size(), 1u);
        EXPECT_EQ(s.numTriangles(), 2u);
    }
}

// Selected triangles that the boundary loops leave out join the area the loops bound; without
// loops the selection is the area.
TEST(TomExtrasRead, SelectionAndBoundaryLoopsUnite)
{
    vmtest::ScratchDir dir;
    TOM::Contents c = squareWithRejected();
    c.selection = std::set<std::uint32_t>{0};
    const TOM::LoopSetGroup curve = curveSet("");
    c.loopVertices = curve.vertices;
    c.loopModes = curve.modes;
    c.loopEdges = curve.edges;
    vmtest::writeTom(dir.file("s.tom"), c);
    AppSurface<double> s;
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadTOM(dir.file("s.tom"), s, error, true)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kRejected);
    ASSERT_EQ(s.areaTriangles().size(), 1u);
    EXPECT_EQ((*s.areaTriangles().begin())->first, 0u);
    EXPECT_TRUE(s.area().hasCutTriangles());
    // Half of the first triangle, and the curve's part of the other: a sixteenth of it.
    EXPECT_NEAR(s.area().area(), 0.5 + 0.5 / 16, 1e-6);

    c.loopVertices.clear();
    c.loopModes.clear();
    c.loopEdges.clear();
    vmtest::writeTom(dir.file("s.tom"), c);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadTOM(dir.file("s.tom"), s, error, true)) << error;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.areaTriangles().size(), 1u);
    EXPECT_FALSE(s.area().hasCutTriangles());
}

// A name is one landmark: a second record of it is dropped with one line naming the file and
// the record, the first kept (it used to move the landmark there without a word), so that a
// save writes the one landmark the load shows.
TEST(TomExtrasRead, LandmarkNamedTwiceKeepsTheFirst)
{
    vmtest::ScratchDir dir;
    TOM::Contents c = squareWithRejected();
    c.landmarks = {{"tip", {2, {0.25f, 0.5f, 0}}},
                   {"chin", {0, {0.75f, 0.25f, 0}}},
                   {"tip", {0, {0.5f, 0.25f, 0}}}};
    vmtest::writeTom(dir.file("s.tom"), c);
    AppSurface<double> s;
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadTOM(dir.file("s.tom"), s, error, true)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              kRejected + "landmark record 2 in " + dir.file("s.tom") +
                  " names \"tip\" again - dropped, the first \"tip\" kept\n");
    EXPECT_EQ(s.landmarkNames(), (std::vector<std::string>{"chin", "tip"}));
    const auto tipPosition = [](const AppSurface<double>& surface) {
        return surface.landmark("tip")->position();
    };
    EXPECT_NEAR(tipPosition(s)[0], 0.25, 1e-6);
    EXPECT_NEAR(tipPosition(s)[1], 0.5, 1e-6);
    ASSERT_TRUE(Vorn::saveTOM(dir.file("again.tom"), s, error)) << error;
    AppSurface<double> again;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadTOM(dir.file("again.tom"), again, error, true)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(again.landmarkNames(), (std::vector<std::string>{"chin", "tip"}));
    EXPECT_NEAR(tipPosition(again)[0], 0.25, 1e-6);
}

// What a file cannot hold is left out of it with a line: a landmark on a vertex without
// triangles, a loop set with a vertex there. A landmark placed on a vertex before the vertex had
// triangles is stored on one of them.
TEST(TomExtrasWrite, PointsOnNoTriangleAreLeftOut)
{
    vmtest::ScratchDir dir;
    AppSurface<double> s;
    std::vector<AppSurface<double>::VertexIter> v;
    const double p[5][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 5, 5}};
    for (const auto& q : p)
        v.push_back(s.addVertex(Vorn::Vertex<double>(q[0], q[1], q[2])));
    Vorn::PointOnSurface<double> early, lone;
    early.setOnVertex(v[2]);
    lone.setOnVertex(v[4]);
    s.addTriangle(v[0], v[1], v[2]);
    s.addTriangle(v[0], v[2], v[3]);
    s.buildBoundaries();
    s.setLandmark("early", early);
    s.setLandmark("lone", lone);
    Vorn::LoopsOnSurface<double> stray;
    stray.addVertex(lone);
    s.setNamedLoops("stray", stray);
    s.setNamedLoops("empty", Vorn::LoopsOnSurface<double>());
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::saveTOM(dir.file("s.tom"), s, 0, 0, nullptr, false, error)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "landmark \"lone\" lies on no triangle - left out of the file\n"
              "loop set \"stray\" has a loop vertex on no triangle - left out of the file\n");
    AppSurface<double> loaded;
    ASSERT_TRUE(Vorn::loadTOM(dir.file("s.tom"), loaded, error, true)) << error;
    EXPECT_EQ(loaded.landmarkNames(), std::vector<std::string>{"early"});
    const auto* mark = loaded.landmark("early");
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->onVertex);
    EXPECT_EQ(mark->vertex->first, 2u);
    EXPECT_EQ(loaded.namedLoopNames(), std::vector<std::string>{"empty"});
}

}  // namespace
