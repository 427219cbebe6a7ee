// surface-info as a process: the summary lines for files of several formats, the note of a load
// that succeeds with one on standard error, and the exit codes.
#include <string>

#include <gtest/gtest.h>

#include "RunProgram.h"
#include "Scratch.h"
#include "realdata.h"

namespace {

const std::string kProgram = SURFACE_INFO_PROGRAM;

TEST(SurfaceInfo, ObjTetrahedron)
{
    vmtest::ScratchDir dir;
    // A closed tetrahedron facing outwards, volume 1/6.
    dir.put("t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n");
    const vmtest::RunResult r = vmtest::runProgram(kProgram, {"t.obj"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "vertices 4\nedges 6\ntriangles 4\nnormals 0\natlases 1\nimages 0\nlandmarks 0\n"
              "area 0\nloopsets 0\nfileTextureType 1\nbounds 0 1 0 1 0 1\n"
              "transform 1 0 0 0 1 0 0 0 1 0 0 0\nheightmap 0 0\nvolume 0.16666666666666666\n");
}

TEST(SurfaceInfo, WarningGoesToStandardError)
{
    vmtest::ScratchDir dir;
    dir.put("w.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nv 2 2 0\nf 1 2 3\nf 1 2 3 4 5\n");
    const vmtest::RunResult r = vmtest::runProgram(kProgram, {"w.obj"}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err,
              "Warning : more than four vertices in face is unsupported at line 7 in file w.obj\n");
    EXPECT_NE(r.out.find("triangles 1\n"), std::string::npos);
}

TEST(SurfaceInfo, Failures)
{
    vmtest::ScratchDir dir;
    dir.put("bad.tsb", "01");
    vmtest::RunResult r = vmtest::runProgram(kProgram, {"bad.tsb"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "surface-info: failed to load surface from file bad.tsb; reason given was "
              "\"unsupported version of tsb file : 01\"\n");
    r = vmtest::runProgram(kProgram, {"x.unknown"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("unrecognised input file type"), std::string::npos);
    r = vmtest::runProgram(kProgram, {}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "usage: surface-info FILE\n");
}

TEST(SurfaceInfo, RealFiles)
{
    VM_REQUIRE_REALDATA();
    const auto mesh = vmtest::realdataDir() / "mesh";
    vmtest::ScratchDir dir;
    vmtest::RunResult r =
        vmtest::runProgram(kProgram, {(mesh / "trimesh/capsule.obj").string()}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("vertices 5252\n"), std::string::npos);
    EXPECT_NE(r.out.find("triangles 10200\n"), std::string::npos);
    EXPECT_NE(r.out.find("atlases 1\nimages 1\n"), std::string::npos);
    r = vmtest::runProgram(kProgram, {(mesh / "trimesh/teapot.stl").string()}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("vertices "), std::string::npos);
    const std::size_t at = r.out.find("volume ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(std::stod(r.out.substr(at + 7)), 0);
}

}  // namespace
