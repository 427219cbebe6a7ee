// surface-info, viewmint -3d and tom-info as processes on TOM files whose area records write one
// place in two forms (a point of the base triangle's side with weight 0 at the opposite corner,
// or with a weight there too small to change the normalised sum): two outlines along one side the
// same way round were loaded with exit 0 and no line, their region filled twice over, and a sound
// area of two holes meeting at a point of the outline's side was refused. Now the first is
// refused with the loader's one line, however its corners are written, and the second loads
// without a line and is saved with its records.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OnePlaceRecords.h"
#include "RunProgram.h"
#include "Scratch.h"
#include "TomFiles.h"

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

}  // namespace
