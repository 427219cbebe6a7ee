// surface-stats run as a process: its line for real meshes against an independent count of
// their faces, and its answers to small and bad files.

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FaceCounts.h"
#include "ObjSubset.h"
#include "ProgramCase.h"
#include "RealMeshes.h"
#include "ToolUsageText.h"
#include "realdata.h"

namespace {

// Path of the program under test, taken from the SURFACE_STATS_PROGRAM macro; every run below
// starts it as a separate process in a scratch folder.
const std::string kProgram = SURFACE_STATS_PROGRAM;

// One parsed output line, with fields in the order the program prints them. The counts are
// unsigned, but cappedEuler is signed because V − E + F + boundary loops falls below zero for a
// closed surface of genus two or more (2 − 2g).
struct Stats {
    unsigned long long vertices = 0, edges = 0, triangles = 0, boundaries = 0, rejected = 0;
    long long cappedEuler = 0;
    double area = 0, volume = 0;
};

// sscanf returns the number of conversions made, so 8 means every literal word matched and all
// eight figures were read in order. Any text after the volume, such as the " consistent 1" that
// -check appends, is ignored, so a checked line still parses.
bool parseStats(const std::string& line, Stats& s)
{
    return std::sscanf(line.c_str(),
                       "vertices %llu edges %llu triangles %llu boundaries %llu cappedEuler %lld "
                       "rejected %llu area %lf volume %lf",
                       &s.vertices, &s.edges, &s.triangles, &s.boundaries, &s.cappedEuler,
                       &s.rejected, &s.area, &s.volume) == 8;
}

// Area and signed volume of the faces, in long double.
void measure(const vmtools::ObjMesh& mesh, long double& area, long double& volume)
{
    // Both sums start from zero, so the caller's values are overwritten, not added to.
    area = volume = 0;
    for (const auto& f : mesh.triangles) {
        const auto& a = mesh.vertices[f[0]];
        const auto& b = mesh.vertices[f[1]];
        const auto& c = mesh.vertices[f[2]];
        // Edges are taken in long double before subtracting, so the reference figures carry more
        // precision than the program's double or float results they are compared against.
        long double e1[3], e2[3];
        for (int k = 0; k < 3; ++k) {
            e1[k] = (long double)b[k] - a[k];
            e2[k] = (long double)c[k] - a[k];
        }
        const long double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                  e1[0] * e2[1] - e1[1] * e2[0]};
        // Area of a triangle is half the length of the cross product of two of its edges; for the
        // tetrahedron's face (1,0,0),(0,1,0),(0,0,1) the cross product is (1,1,1), giving √3/2 ≈
        // 0.866.
        area += std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) / 2;
        // The triple product a·(b×c)/6 is the signed volume of the tetrahedron from the origin to
        // the face. On a closed surface these sum to the enclosed volume, and reversing every face
        // negates the sum. For the face above, b×c = (1,0,0) and a·(b×c) = 1, so it adds 1/6. The
        // other three faces of the tetrahedron touch the origin and add 0.
        const long double bc[3] = {(long double)b[1] * c[2] - (long double)b[2] * c[1],
                                   (long double)b[2] * c[0] - (long double)b[0] * c[2],
                                   (long double)b[0] * c[1] - (long double)b[1] * c[0]};
        volume += (a[0] * bc[0] + a[1] * bc[1] + a[2] * bc[2]) / 6;
    }
}

// For each real mesh, the program's line must match counts taken independently from the faces, in
// double, in float, and with the faces shuffled by a seed. The expected capped Euler number is V −
// E + F + boundary loops; for example, a lone triangle gives 3 − 3 + 1 + 1 = 2.
TEST(SurfaceStats, RealMeshesMatchTheirFaces)
{
    VM_REQUIRE_REALDATA();
    vmtest::ScratchDir dir;
    for (const char* name : vmtest::kRealMeshes) {
        const std::string path = (vmtest::realdataDir() / "mesh" / name).string();
        vmtools::ObjMesh mesh;
        std::string error;
        ASSERT_TRUE(vmtools::readObjSubset(path, mesh, error)) << error;
        const vmtest::FaceCounts counts = vmtest::countFaces(mesh.triangles);
        long double area = 0, volume = 0;
        measure(mesh, area, volume);
        const std::vector<std::vector<std::string>> runs = {{path},
                                                            {"-float", path},
                                                            {"-shuffle", "12345", path},
                                                            {"-float", "-shuffle", "9", path}};
        for (const auto& args : runs) {
            // args[0] is the path for the plain run and the first option otherwise, which is
            // enough to tell the four runs apart.
            SCOPED_TRACE(std::string(name) + " " + args[0]);
            const vmtest::RunResult r = vmtest::runProgram(kProgram, args, dir.path());
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.err, "");
            Stats s;
            // An output line that does not parse ends the whole test, since the comparisons below
            // would read unset fields.
            ASSERT_TRUE(parseStats(r.out, s)) << r.out;
            EXPECT_EQ(s.vertices, mesh.vertices.size());
            EXPECT_EQ(s.edges, counts.edges);
            EXPECT_EQ(s.triangles, mesh.triangles.size());
            EXPECT_EQ(s.boundaries, counts.loops);
            EXPECT_EQ(s.cappedEuler, (long long)(mesh.vertices.size() - counts.edges +
                                                 mesh.triangles.size() + counts.loops));
            EXPECT_EQ(s.rejected, 0u);
            // The shuffled float run also starts with "-float", so both float runs get the looser
            // 1e-5 relative bound, and both double runs get 1e-8.
            const double tol = args[0] == "-float" ? 1e-5 : 1e-8;
            EXPECT_NEAR(s.area, double(area), tol * double(area));
            // Volume may be near zero on an open or symmetric mesh, so its bound scales with area
            // + 1 rather than with the volume itself.
            EXPECT_NEAR(s.volume, double(volume), tol * double(std::fabs(area) + 1));
        }
    }
}

// Only the soft findings of the consistency check, if anything.
bool onlySoftWarnings(const std::string& err)
{
    // Each stderr line must exactly equal one of the two accepted warnings. Empty stderr yields
    // true.
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line))
        if (line != "Warning : 0-length edge(s)" && line != "Warning : 0-area triangle(s)")
            return false;
    return true;
}

// A copied, flipped and checked surface must keep every count and the area of the plain run in the
// same precision. Its volume must change sign, and the check must report consistent 1.
TEST(SurfaceStats, CopiedFlippedAndCheckedRealMeshes)
{
    VM_REQUIRE_REALDATA();
    vmtest::ScratchDir dir;
    for (const char* name : vmtest::kRealMeshes) {
        const std::string path = (vmtest::realdataDir() / "mesh" / name).string();
        // "-double" serves only as a label in the trace; it is never passed, because the program
        // rejects it as an unknown option (see the UnknownOption case).
        for (const char* precision : {"-double", "-float"}) {
            SCOPED_TRACE(std::string(name) + " " + precision);
            std::vector<std::string> plainArgs = {path};
            std::vector<std::string> args = {"-copy", "-flip", "-check", path};
            if (std::string(precision) == "-float") {
                plainArgs.insert(plainArgs.begin(), "-float");
                args.insert(args.begin(), "-float");
            }
            // The plain run has no -check, so its line holds exactly the eight figures compared
            // below.
            const vmtest::RunResult plain = vmtest::runProgram(kProgram, plainArgs, dir.path());
            const vmtest::RunResult r = vmtest::runProgram(kProgram, args, dir.path());
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_TRUE(onlySoftWarnings(r.err)) << r.err;
            Stats a, b;
            ASSERT_TRUE(parseStats(plain.out, a)) << plain.out;
            ASSERT_TRUE(parseStats(r.out, b)) << r.out;
            EXPECT_EQ(b.vertices, a.vertices);
            EXPECT_EQ(b.edges, a.edges);
            EXPECT_EQ(b.triangles, a.triangles);
            EXPECT_EQ(b.boundaries, a.boundaries);
            EXPECT_EQ(b.cappedEuler, a.cappedEuler);
            EXPECT_NEAR(b.area, a.area, 1e-6 * a.area);
            // The 1e-9 term keeps the bound above zero when the plain volume is exactly zero.
            EXPECT_NEAR(b.volume, -a.volume, 1e-5 * (std::fabs(a.volume) + 1e-9));
            EXPECT_NE(r.out.find(" consistent 1\n"), std::string::npos) << r.out;
        }
    }
}

// The four faces use three index forms: negative indices (-4 -2 -3 count back from the fourth
// vertex, giving 1 3 2), v/vt, and v//vn. The expected area is 3 × 0.5 + √3/2 ≈ 2.3660254, and the
// expected volume is 1/6.
const char kTetrahedron[] =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
    "f -4 -2 -3\nf 1/1 2/2 4/4\nf 1//1 4//4 3//3\nf 2 3 4\n";
// The blank line and the comment line must be skipped. The quad splits into two triangles that
// share a diagonal, giving 5 edges, 1 boundary and 4 − 5 + 2 + 1 = 2. "f 1 1 2" repeats a corner
// and is counted as rejected.
const char kQuad[] = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n\n# a quad\nf 1 2 3 4\nf 1 1 2\n";
// One triangle, then `repeats` more faces of each given line.
std::string triangleThenRepeated(int repeats, const std::vector<std::string>& faces)
{
    // Every added line repeats or reuses the first triangle's corners, so none of them adds a
    // face. The table's expectations count each one as rejected.
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    for (int i = 0; i < repeats; ++i)
        for (const std::string& f : faces)
            text += f + "\n";
    return text;
}
// Empty fixture that lets each ProgramCase in the table below run as its own named test.
class SurfaceStatsCase : public testing::TestWithParam<vmtest::ProgramCase> {};

TEST_P(SurfaceStatsCase, Runs)
{
    // withUsage swaps the expected "<usage>" marker for the program's usage text before
    // checkProgramCase runs the program and compares its output.
    vmtest::checkProgramCase(kProgram, vmtest::withUsage(kProgram, GetParam()));
}

using vmtest::ProgramCase;
// Each case gives its name, arguments, files to write (the entry "d.obj/" stands for a folder),
// expected stdout, expected stderr, and exit code; caseName names each test after the first field.
// The flipped float tetrahedron prints area 2.36602539 and volume −1/6. A quoted index of a
// megabyte is cut to 80 bytes followed by "..." and its full length. Control bytes in a quoted
// word are printed as \x escapes.
INSTANTIATE_TEST_SUITE_P(
    Table, SurfaceStatsCase,
    testing::Values(
        ProgramCase("Tetrahedron", {"t.obj"}, {{"t.obj", kTetrahedron}},
                    "vertices 4 edges 6 triangles 4 boundaries 0 cappedEuler 2 rejected 0 area "
                    "2.3660254 volume 0.166666667\n",
                    "", 0),
        ProgramCase("TetrahedronChecked", {"-check", "t.obj"}, {{"t.obj", kTetrahedron}},
                    "vertices 4 edges 6 triangles 4 boundaries 0 cappedEuler 2 rejected 0 area "
                    "2.3660254 volume 0.166666667 consistent 1\n",
                    "", 0),
        ProgramCase("TetrahedronCopiedAndFlipped", {"-flip", "-float", "-copy", "t.obj"},
                    {{"t.obj", kTetrahedron}},
                    "vertices 4 edges 6 triangles 4 boundaries 0 cappedEuler 2 rejected 0 area "
                    "2.36602539 volume -0.166666667\n",
                    "", 0),
        ProgramCase("QuadChecked", {"-check", "-flip", "q.obj"}, {{"q.obj", kQuad}},
                    "vertices 4 edges 5 triangles 2 boundaries 1 cappedEuler 2 rejected 1 area 1 "
                    "volume 0 consistent 1\n",
                    "Warning: attempt to add degenerate triangle\n", 0),
        ProgramCase("QuadAndDegenerateFace", {"-float", "-shuffle", "3", "q.obj"},
                    {{"q.obj", kQuad}},
                    "vertices 4 edges 5 triangles 2 boundaries 1 cappedEuler 2 rejected 1 area 1 "
                    "volume 0\n",
                    "Warning: attempt to add degenerate triangle\n", 0),
        // The surface's warning for each refused face comes once per kind, counted, in the
        // order the kinds first came: not a line per face.
        ProgramCase("RefusedFacesCounted", {"r.obj"},
                    {{"r.obj", triangleThenRepeated(100000, {"f 1 2 3"})}},
                    "vertices 3 edges 3 triangles 1 boundaries 1 cappedEuler 2 rejected 100000 "
                    "area 0.5 volume 0\n",
                    "Warning: orientation mismatch when adding triangle (100000 times)\n", 0),
        ProgramCase("RefusedFacesOfTwoKinds", {"-float", "r.obj"},
                    {{"r.obj", triangleThenRepeated(3, {"f 1 1 2", "f 2 3 1"})}},
                    "vertices 3 edges 3 triangles 1 boundaries 1 cappedEuler 2 rejected 6 "
                    "area 0.5 volume 0\n",
                    "Warning: attempt to add degenerate triangle (3 times)\n"
                    "Warning: orientation mismatch when adding triangle (3 times)\n",
                    0),
        ProgramCase("Empty", {"e.obj"}, {{"e.obj", ""}}, "",
                    "surface-stats: e.obj holds no face (\"f\" line) of an OBJ file\n", 1),
        ProgramCase("MissingFile", {"none.obj"}, {}, "",
                    "surface-stats: cannot open none.obj; reason given was \"No such file or "
                    "directory\"\n",
                    1),
        ProgramCase("IndexBeyondVertices", {"b.obj"}, {{"b.obj", "v 0 0 0\nv 1 0 0\nf 1 2 3\n"}},
                    "", "surface-stats: b.obj: bad vertex index \"3\" on line 3\n", 1),
        ProgramCase("IndexZero", {"b.obj"}, {{"b.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n"}}, "",
                    "surface-stats: b.obj: bad vertex index \"0\" on line 4\n", 1),
        ProgramCase("NegativeBeyondStart", {"b.obj"},
                    {{"b.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -4\n"}}, "",
                    "surface-stats: b.obj: bad vertex index \"-4\" on line 4\n", 1),
        // A word quoted from the file cannot act on the terminal, nor run on for a megabyte.
        ProgramCase("IndexWithEscapeSequence", {"b.obj"},
                    {{"b.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 \x1b]0;x\x07\x1b[2J\n"}}, "",
                    "surface-stats: b.obj: bad vertex index \"\\x1b]0;x\\x07\\x1b[2J\" on line 4\n",
                    1),
        ProgramCase(
            "IndexOfAMegabyte", {"b.obj"},
            {{"b.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 " + std::string(1 << 20, '7') + "\n"}}, "",
            "surface-stats: b.obj: bad vertex index \"" + std::string(80, '7') +
                "...\" (1048576 bytes) on line 4\n",
            1),
        ProgramCase("FaceOfTwoCorners", {"b.obj"}, {{"b.obj", "v 0 0 0\nv 1 0 0\nf 1 2\n"}}, "",
                    "surface-stats: b.obj: face with fewer than 3 corners on line 3\n", 1),
        // The word refused is named, as the library's readers name it.
        ProgramCase("BadVertex", {"b.obj"}, {{"b.obj", "v 0 zero 0\n"}}, "",
                    "surface-stats: b.obj: vertex coordinate \"zero\" on line 1 is not a number\n",
                    1),
        ProgramCase("CommaDecimalVertex", {"b.obj"}, {{"b.obj", "v 0 0 0\nv 1,5 0 0\n"}}, "",
                    "surface-stats: b.obj: vertex coordinate \"1,5\" on line 2 is not a number\n",
                    1),
        ProgramCase("VertexBeyondDouble", {"b.obj"}, {{"b.obj", "v 0 1e999 0\n"}}, "",
                    "surface-stats: b.obj: vertex coordinate \"1e999\" on line 1 is beyond the "
                    "range of a double\n",
                    1),
        ProgramCase("VertexOfTwoCoordinates", {"b.obj"}, {{"b.obj", "v 0 0\n"}}, "",
                    "surface-stats: b.obj: vertex on line 1 has 2 coordinates, not 3\n", 1),
        // A corner that is not a finite number of the chosen type has no place on a surface.
        ProgramCase("VertexNaN", {"n.obj"}, {{"n.obj", "v 0 0 0\nv 1 0 nan\nv 0 1 0\nf 1 2 3\n"}},
                    "",
                    "surface-stats: n.obj: vertex on line 2 holds \"nan\", not a finite number\n",
                    1),
        ProgramCase("VertexMinusInfinity", {"-float", "i.obj"},
                    {{"i.obj", "v 0 0 0\nv 1 0 0\nv 0 1 -inf\nf 1 2 3\n"}}, "",
                    "surface-stats: i.obj: vertex on line 3 holds \"-inf\", not a finite number\n",
                    1),
        ProgramCase("VertexBeyondFloat", {"-float", "b.obj"},
                    {{"b.obj", "v 0 0 0\nv 1 0 0\n# far\nv 0 1 3.5e38\nf 1 2 3\n"}}, "",
                    "surface-stats: b.obj: vertex on line 4 holds 3.5e+38, beyond the range of a "
                    "float (-float)\n",
                    1),
        // In double 3.5e38 is an ordinary number.
        ProgramCase("VertexBeyondFloatInDouble", {"b.obj"},
                    {{"b.obj", "v 0 0 0\nv 1 0 0\nv 0 1 3.5e38\nf 1 2 3\n"}},
                    "vertices 3 edges 3 triangles 1 boundaries 1 cappedEuler 2 rejected 0 area "
                    "1.75e+38 volume 0\n",
                    "", 0),
        // Finite corners whose area overflows a double: no "nan" is printed as a figure.
        ProgramCase("VolumeBeyondDouble", {"h.obj"},
                    {{"h.obj",
                      "v 0 0 0\nv 1e200 0 0\nv 0 1e200 0\nv 0 0 1e200\n"
                      "f 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n"}},
                    "", "surface-stats: h.obj: its area is beyond the range of a double\n", 1),
        // A byte-order mark that an editor put before the first line is no part of the text.
        ProgramCase("ByteOrderMark", {"t.obj"},
                    {{"t.obj", std::string("\xEF\xBB\xBF") + kTetrahedron}},
                    "vertices 4 edges 6 triangles 4 boundaries 0 cappedEuler 2 rejected 0 area "
                    "2.3660254 volume 0.166666667\n",
                    "", 0),
        // A folder named like an OBJ file is no file at all, rather than one without faces.
        ProgramCase("Folder", {"d.obj"}, {{"d.obj/", ""}}, "",
                    "surface-stats: cannot read d.obj: it is a folder\n", 1),
        ProgramCase("NoFile", {}, {}, "",
                    "surface-stats: the OBJ file FILE.obj is missing\n<usage>", 1),
        ProgramCase("TwoFiles", {"a.obj", "b.obj"}, {}, "",
                    "surface-stats: one FILE.obj only\n<usage>", 1),
        ProgramCase("UnknownOption", {"-double", "a.obj"}, {}, "",
                    "surface-stats: unknown option -double\n<usage>", 1),
        ProgramCase("BadSeed", {"-shuffle", "x1", "a.obj"}, {}, "",
                    "surface-stats: bad seed \"x1\"\n<usage>", 1)),
    vmtest::caseName);

}  // namespace
