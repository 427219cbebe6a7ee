// surface-info, viewmint -3d and tom-info as processes on TOM files whose area records write one
// place in two forms (a point of the base triangle's side with weight 0 at the opposite corner,
// or with a weight there too small to change the normalised sum): two outlines along one side the
// same way round were loaded with exit 0 and no line, their region filled twice over, and a sound
// area of two holes meeting at a point of the outline's side was refused. Now the first is
// refused with the loader's one line, however its corners are written, and the second loads
// without a line and is saved with its records. A record's weights in any form that names a place
// (a multiple of them, a 0 written as a rounding below 0) load and save as that place; weights
// that name none (which loaded with exit 0 and no line, the point clipped or at the centroid)
// refuse the area and the loop set holding them, each with the loader's one line.

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OnePlaceRecords.h"
#include "RunProgram.h"
#include "Scratch.h"
#include "TomFiles.h"
#include "WeightForms.h"
#include "surfacefile/tom/Reader.h"

namespace {

// The base triangle with the records as its area, as the TOM file name in dir.
std::string areaFile(const vmtest::ScratchDir& dir, const std::string& name,
                     const vmtest::OnePlaceBase& base, const vmtest::OnePlaceRecords& r)
{
    TOM::Contents c;
    for (const auto& p : base.corner)
        c.vertices.push_back({p[0], p[1], p[2]});
    c.triangles = {vmtest::triangleRecord(0, 1, 2)};
    for (const auto& w : r.weights)
        c.loopVertices.push_back({0, 0, {w[0], w[1], w[2]}});
    c.loopModes.assign(r.weights.size(), 0);
    c.loopEdges = r.edges;
    dir.put(name);  // its folder
    vmtest::writeTom(dir.file(name), c);
    return name;
}

std::string refused(const std::string& file)
{
    return "the area's boundary loops in " + file +
           " do not make an area (failed to fill triangle 0: its loops cross) - its selected "
           "triangles kept\n";
}

// What viewmint -3d says of the surface file cap/a.tom in a folder with a raw file but no camera
// models: the load's lines, then its refusal of the cameras (exit 1).
std::string viewmintLoad(const vmtest::ScratchDir& dir)
{
    dir.put("cap/capture.cptr", "Taken 2017-05-01T10:00:00Z\n");
    dir.put("cap/context", "White\n");
    dir.put("cap/x.CR2", "raw");
    const vmtest::RunResult r =
        vmtest::runProgram(VIEWMINT_PROGRAM, {"-3d", "cap/a.tom"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    const std::size_t cameras = r.err.find("viewmint: failed to load camera models");
    EXPECT_NE(cameras, std::string::npos) << r.err;
    return r.err.substr(0, cameras);
}

// Whether a case of base b and form f is run through the programs: every form on the first base,
// 2^-60 on the others (the library's tests take every one on each).
bool runs(const vmtest::OnePlaceBase& b, const vmtest::CornerZeroForm& f)
{
    return &b == &vmtest::onePlaceBases()[0] || std::string(f.what) == "0 and 2^-60";
}

// Two outlines along one side the same way round, P' and Q' written in each form, alone or beside
// a loop that makes the sweep decide: surface-info loads the surface (exit 0) with the loader's
// one line; viewmint -3d says the same.
TEST(SurfaceInfoAreaForms, OutlinesAlongOneSideAreRefusedWithOneLine)
{
    for (const vmtest::OnePlaceBase& b : vmtest::onePlaceBases())
        for (const vmtest::CornerZeroForm& f : vmtest::cornerZeroForms())
            for (const bool beside : {false, true}) {
                if (!runs(b, f))
                    continue;
                SCOPED_TRACE(std::string(b.what) + ", corner 0 of P and P' written " + f.what +
                             (beside ? ", beside a loop of 20 corners" : ""));
                vmtest::ScratchDir dir;
                const std::string file =
                    areaFile(dir, "a.tom", b, vmtest::overlappingOutlines(f, beside));
                const vmtest::RunResult r =
                    vmtest::runProgram(SURFACE_INFO_PROGRAM, {file}, dir.path());
                EXPECT_EQ(r.exitCode, 0) << r.err;
                EXPECT_EQ(r.err, refused(file));
                EXPECT_NE(r.out.find("triangles 1\n"), std::string::npos) << r.out;
                if (!beside) {
                    areaFile(dir, "cap/a.tom", b, vmtest::overlappingOutlines(f, beside));
                    EXPECT_EQ(viewmintLoad(dir), refused("cap/a.tom"));
                }
            }
}

// Holes meeting at a point of the outline's side, their records of it in two forms: loaded with
// no line (by viewmint -3d too), and saved with the area's records (as tom-info lists them).
TEST(SurfaceInfoAreaForms, HolesMeetingOnTheOutlinesSideLoadAndSave)
{
    using vmtest::MeetingPoint;
    for (const vmtest::OnePlaceBase& b : vmtest::onePlaceBases())
        for (const vmtest::CornerZeroForm& f : vmtest::cornerZeroForms())
            for (const MeetingPoint at : {MeetingPoint::middle, MeetingPoint::third}) {
                if (!runs(b, f) || !vmtest::meetingPointIsOnePlace(f, at))
                    continue;
                SCOPED_TRACE(std::string(b.what) + ", M " +
                             (at == MeetingPoint::middle ? "in the middle" : "a third along") +
                             ", its corner 0 written " + f.what);
                vmtest::ScratchDir dir;
                const vmtest::OnePlaceRecords records = vmtest::holesMeetingOnASide(f, false, at);
                const std::string file = areaFile(dir, "a.tom", b, records);
                vmtest::RunResult r =
                    vmtest::runProgram(SURFACE_INFO_PROGRAM, {file, "--save", "s.tom"}, dir.path());
                EXPECT_EQ(r.exitCode, 0) << r.err;
                EXPECT_EQ(r.err, "");
                r = vmtest::runProgram(TOM_INFO_PROGRAM, {"s.tom"}, dir.path());
                EXPECT_EQ(r.exitCode, 0) << r.err;
                EXPECT_NE(r.out.find("LoopVrts"), std::string::npos) << r.out;
                if (at == MeetingPoint::middle) {
                    areaFile(dir, "cap/a.tom", b, records);
                    EXPECT_EQ(viewmintLoad(dir), "");
                }
            }
}

// The pentagon (1/8, 1/8), (1/2, 1/4), (1/2, 1/2), (1/8, 1/2), (0, 1/4) in the triangle (0, 0, 0),
// (1, 0, 0), (0, 1, 0), as the area's records and as loop set "rim", record k written as w.
TOM::Contents pentagonFile(std::size_t k, const vmtest::Weights& w)
{
    const vmtest::Weights corners[5] = {{0.75f, 0.125f, 0.125f},
                                        {0.25f, 0.5f, 0.25f},
                                        {0, 0.5f, 0.5f},
                                        {0.375f, 0.125f, 0.5f},
                                        {0.75f, 0, 0.25f}};
    TOM::Contents c;
    c.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    c.triangles = {vmtest::triangleRecord(0, 1, 2)};
    TOM::LoopSetGroup rim;
    rim.name = "rim";
    for (std::uint32_t i = 0; i < 5; ++i) {
        const vmtest::Weights& x = i == k ? w : corners[i];
        c.loopVertices.push_back({0, 0, {x[0], x[1], x[2]}});
        c.loopEdges.push_back({i, (i + 1) % 5});
    }
    c.loopModes.assign(5, 0);
    rim.vertices = c.loopVertices;
    rim.modes = c.loopModes;
    rim.edges = c.loopEdges;
    c.loopSets = {rim};
    return c;
}

// The weights of the area's and the loop set's records in a saved TOM file.
std::vector<float> savedWeights(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (f == nullptr)
        return {};
    TOM::Reader reader(f.get());
    TOM::Contents c;
    EXPECT_TRUE(TOM::readContents(reader, f.get(), c)) << reader.errors;
    std::vector<float> out;
    for (const auto* records :
         {&c.loopVertices, c.loopSets.empty() ? nullptr : &c.loopSets[0].vertices})
        if (records != nullptr)
            for (const ::PackedLoopVertex& v : *records)
                out.insert(out.end(), v.weights, v.weights + 3);
        else
            out.push_back(-1);
    return out;
}

// One corner's record written in a form that names its place (surface-info loads it with no line
// and saves the area and the loop set with the records the plain form saves), or in one that
// names none (the area and the loop set are refused, each with the loader's one line naming the
// record; viewmint -3d says the same).
TEST(SurfaceInfoAreaForms, EachFormOfARecordsWeightsLoadsAsItsPlaceOrIsRefused)
{
    using vmtest::NoPlace;
    using W = vmtest::Weights;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::size_t record;
        W w;
        std::optional<NoPlace> refused;
        bool viewmint = false;
    };
    const Case cases[] = {
        {"x 4", 1, {1, 2, 1}, {}, true},
        {"x 2", 1, {0.5f, 1, 0.5f}, {}},
        {"x 3", 1, {0.75f, 1.5f, 0.75f}, {}},
        {"x 1e20", 1, {2.5e19f, 5e19f, 2.5e19f}, {}},
        {"x 2^128, its float sum beyond range", 1, {0x1p126f, 0x1p127f, 0x1p126f}, {}},
        {"x 2^-127, below the normal floats", 1, {0x1p-129f, 0x1p-128f, 0x1p-129f}, {}},
        {"-0 for a 0", 2, {-0.0f, 0.5f, 0.5f}, {}},
        {"a float rounding below 0 for a 0", 4, {0.75f, -0x1p-24f, 0.25f}, {}},
        {"a weight below 0", 1, {-0.25f, 0.75f, 0.5f}, NoPlace::belowZero, true},
        {"a weight 1e-5 below 0", 4, {0.75f, -1e-5f, 0.25f}, NoPlace::belowZero},
        {"a weight not a number", 1, {nan, 0.5f, 0.25f}, NoPlace::notANumber},
        {"an infinite weight", 1, {0.25f, inf, 0.25f}, NoPlace::infinite, true},
        {"a weight -infinity", 3, {0.375f, 0.125f, -inf}, NoPlace::infinite},
        {"all weights 0", 0, {0, 0, 0}, NoPlace::allZero, true},
    };
    vmtest::ScratchDir dir;
    dir.put("plain/");
    vmtest::writeTom(dir.file("plain/a.tom"), pentagonFile(0, {0.75f, 0.125f, 0.125f}));
    ASSERT_EQ(vmtest::runProgram(SURFACE_INFO_PROGRAM, {"plain/a.tom", "--save", "plain/s.tom"},
                                 dir.path())
                  .err,
              "");
    const std::vector<float> plain = savedWeights(dir.file("plain/s.tom"));
    ASSERT_EQ(plain.size(), 30u);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("record ") + std::to_string(c.record) + " written " + c.what);
        vmtest::ScratchDir at;
        at.put("cap/");
        vmtest::writeTom(at.file("a.tom"), pentagonFile(c.record, c.w));
        vmtest::writeTom(at.file("cap/a.tom"), pentagonFile(c.record, c.w));
        const vmtest::RunResult r =
            vmtest::runProgram(SURFACE_INFO_PROGRAM, {"a.tom", "--save", "s.tom"}, at.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::string lines;
        if (c.refused) {
            const std::string why = vmtest::noPlaceText(c.record, c.w, *c.refused);
            lines = "the area's boundary loops in a.tom do not make an area (" + why +
                    ") - its selected triangles kept\n"
                    "loop set \"rim\" in a.tom dropped - " +
                    why + "\n";
            EXPECT_NE(r.out.find("loopsets 0\n"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(savedWeights(at.file("s.tom")), plain);
        }
        EXPECT_EQ(r.err, lines);
        if (c.viewmint) {
            std::string cap = lines;
            for (std::size_t p = cap.find("a.tom"); p != std::string::npos;
                 p = cap.find("a.tom", p + 9))
                cap.insert(p, "cap/");
            EXPECT_EQ(viewmintLoad(at), cap);
        }
    }
}

}  // namespace
