// The AAOP reader: header table with the exact messages, the closed surfaces it builds, and
// counts that run past the file.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Scratch.h"
#include "meshfile/AaopReader.h"
#include "meshfile/SurfaceVolume.h"

namespace {

std::string aop(unsigned w, const std::string& increment, unsigned slices,
                const std::vector<double>& z, double radius = 2, const std::string& skip = "0")
{
    std::ostringstream o;
    // The increment is written as given, not computed, so a case can make it disagree with 360 /
    // w.
    o << "AAOP1\nsome comment words END here END COMMENTS\nCYLINDRICAL\nLEFT\n"
      << skip << "\n"
      << w << "\n"
      << increment << "\n"
      << slices << "\n0\n";
    // The z list need not match slices: a short list lets the first radius line be read as a z.
    for (double v : z)
        o << v << "\n";
    // Every sample gets the same radius, and each line carries trailing words that a good load
    // must pass over.
    for (unsigned i = 0; i < slices * w; ++i)
        o << radius << " rest of the line\n";
    return o.str();
}

// One table row: input text, expected return value and error text, and the vertex and triangle
// counts the surface holds afterwards, which are checked for failures too.
struct AaopCase {
    const char* name;
    std::string text;
    bool ok;
    std::string error;
    std::uint64_t vertices, triangles;
};

// Rebuilt on each call, so every parameterised instance indexes a fresh vector whose size matches
// the one read at instantiation.
std::vector<AaopCase> aaopCases()
{
    // Header for the hand-written rows, which put several fields on one line: fields are split on
    // blanks, and lines only show in the reported line number.
    const std::string head = "AAOP1\nEND COMMENTS\n";
    return {
        {"two slices of four", aop(4, "90", 2, {0, 1}), true, "", 10, 16},
        {"increment within 0.01", aop(4, "90.005", 2, {0, 1}), true, "", 10, 16},
        {"increment off by 0.02", aop(4, "90.02", 2, {0, 1}), false,
         "angle incr != 360/(num points/slice): \"90.02\" at line 7", 0, 0},
        {"one slice", aop(4, "90", 1, {3}), true, "", 6, 8},
        {"one point a slice", aop(1, "360", 1, {0}), false, "num points/slice < 3", 0, 0},
        // Two points make a ring of two edges between the same two vertices: no surface.
        {"two points a slice", aop(2, "180", 3, {0, 1, 2}), false, "num points/slice < 3", 0, 0},
        {"three points a slice", aop(3, "120", 2, {0, 1}), true, "", 8, 12},
        {"no slices", aop(4, "90", 0, {}), false, "num slices == 0", 0, 0},
        {"lower-case magic", "aaop1\nEND COMMENTS\n", false,
         "1st word of AAOP (aka .aop) file must be \"AAOP1\"", 0, 0},
        {"empty", "", false, "1st word of AAOP (aka .aop) file must be \"AAOP1\"", 0, 0},
        {"no END COMMENTS", "AAOP1 END END COMMENTS x", false,
         "expecting phrase \"END COMMENTS\" but failed to find it: the file ends at line 1", 0, 0},
        {"no CYLINDRICAL", head + "FLAT", false,
         "expected keyword \"CYLINDRICAL\" but failed to get it - bailing out: \"FLAT\" at line 3",
         0, 0},
        {"no side", head + "CYLINDRICAL UP", false,
         "expected keyword \"LEFT\" or \"RIGHT\" but failed to get it - bailing out: \"UP\" at "
         "line 3",
         0, 0},
        {"no block count", head + "CYLINDRICAL RIGHT x", false,
         "expected to read non-negative number - bailing out: \"x\" at line 3", 0, 0},
        {"no width", head + "CYLINDRICAL RIGHT 0\nx", false,
         "failed to read number of points/slice: \"x\" at line 4", 0, 0},
        {"no slice count", head + "CYLINDRICAL RIGHT 0\n4 90 x", false,
         "failed to read number of slices: \"x\" at line 4", 0, 0},
        {"not zero", head + "CYLINDRICAL RIGHT 0\n4 90 2 1", false,
         "expected number 0  (2): \"1\" at line 4", 0, 0},
        {"z cut short", head + "CYLINDRICAL RIGHT 0\n4 90 2 0 1", false,
         "failed to read slice z coordinate: the file ends at line 4", 0, 0},
        {"z one short", aop(4, "90", 2, {0}), false,
         "failed to read r coord: \"rest\" at line 11 is not a number", 0, 0},
        {"slices past the file", head + "CYLINDRICAL RIGHT 0\n4 90 4294967295 0 1 2", false,
         "failed to read slice z coordinate: the file ends at line 4", 0, 0},
        {"block count past the file", head + "CYLINDRICAL RIGHT 4294967295\n1\n2\n", false,
         "failed to read number of points/slice: the file ends at line 5", 0, 0},
        // "nan", "inf" and numbers beyond range are named as such: a sample that is not finite
        // never reaches the surface.
        {"radius not a number", aop(4, "90", 2, {0, 1}, std::nan("")), false,
         "failed to read r coord: \"nan\" at line 12 is not a finite number", 0, 0},
        {"radius infinite", aop(4, "90", 2, {0, 1}, -HUGE_VAL), false,
         "failed to read r coord: \"-inf\" at line 12 is not a finite number", 0, 0},
        {"z not a number", aop(4, "90", 2, {0, std::nan("")}), false,
         "failed to read slice z coordinate: \"nan\" at line 11 is not a finite number", 0, 0},
        // A number ends at a blank or at its line's end: a radius written with a decimal comma,
        // in hexadecimal or followed by letters is refused whole, not read as far as it parses.
        {"radius with a decimal comma", head + "CYLINDRICAL RIGHT 0\n4 90 1 0 0\n2\n1,5\n", false,
         "failed to read r coord: \"1,5\" at line 6 is not a number", 1, 0},
        {"radius in hexadecimal", head + "CYLINDRICAL RIGHT 0\n4 90 1 0 0\n0x1p3 a\n", false,
         "failed to read r coord: \"0x1p3\" at line 5 is not a number", 0, 0},
        {"radius followed by letters", head + "CYLINDRICAL RIGHT 0\n4 90 1 0 0\n1.5abc\n", false,
         "failed to read r coord: \"1.5abc\" at line 5 is not a number", 0, 0},
        {"z with a decimal comma", head + "CYLINDRICAL RIGHT 0\n4 90 2 0 0 1,5\n", false,
         "failed to read slice z coordinate: \"1,5\" at line 4 is not a number", 0, 0},
        {"width of a point", head + "CYLINDRICAL RIGHT 0\n4.0 90 2 0", false,
         "failed to read number of points/slice: \"4.0\" at line 4", 0, 0},
        {"two skipped blocks", aop(4, "90", 2, {0, 1}, 2, "2 more\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10"),
         true, "skipped 2 bits of info which weren't understood", 10, 16},
    };
}

// The parameter is an index into aaopCases().
class AaopTable : public ::testing::TestWithParam<int> {};

// Loads one row into a surface of type T; a good load must also be consistent and closed, with no
// boundary left.
template <class T>
void checkCase(const AaopCase& c, const std::string& path)
{
    Vorn::Surface<T> s;
    std::string error;
    // Return value, message and leftover counts are all checked, so partial geometry left by a
    // failure shows as a count mismatch.
    EXPECT_EQ(Vorn::loadAAOP(path, &s, error), c.ok);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(s.numVertices(), c.vertices);
    EXPECT_EQ(s.numTriangles(), c.triangles);
    // Consistency and closedness are asked only of surfaces that loaded.
    if (c.ok) {
        EXPECT_TRUE(s.checkConsistency(true));
        EXPECT_EQ(s.numBoundaries(), 0u);
    }
}

// Each row is written to its own scratch file and read at both precisions; every row expects the
// same message and counts from double and float.
TEST_P(AaopTable, Case)
{
    const AaopCase c = aaopCases()[std::size_t(GetParam())];
    SCOPED_TRACE(c.name);
    vmtest::ScratchDir dir;
    dir.put("s.aop", c.text);
    checkCase<double>(c, dir.file("s.aop"));
    checkCase<float>(c, dir.file("s.aop"));
}

// One test instance per table row.
INSTANTIATE_TEST_SUITE_P(Cases, AaopTable, ::testing::Range(0, int(aaopCases().size())));

// A negative radius is accepted with a single warning, and puts the sample on the opposite side of
// the axis.
TEST(AaopReader, PositionsAndNegativeRadius)
{
    vmtest::ScratchDir dir;
    // Two slices of four at z = -1 and 2, every radius -1: ids run slice by slice, 0 to 3 and 4 to
    // 7, then the centres 8 and 9.
    dir.put("s.aop", aop(4, "90", 2, {-1, 2}, -1));
    Vorn::Surface<double> s;
    std::string error;
    // Captured to show the warning is printed once although all eight radii are negative.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadAAOP(dir.file("s.aop"), &s, error)) << error;
    // Once for the file, with the first of them.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "appear to have -ve r coord: -1, the first of 8\n");
    // Sample 1 of slice 1 (id 5) lies at 90 degrees, mirrored by the negative radius.
    const auto v = s.findVertex(5);
    ASSERT_NE(v, s.vertsEnd());
    EXPECT_NEAR(v->second.x, 0, 1e-15);
    EXPECT_EQ(v->second.y, -1);
    EXPECT_EQ(v->second.z, 2);
    // The centres take the z of their slices: -1 for the first, 2 for the second.
    EXPECT_EQ(s.findVertex(8)->second.z, -1);  // the centre of the first slice
    EXPECT_EQ(s.findVertex(9)->second.z, 2);
}

// A radius or height so large that the surface's lengths, areas or volume would leave the range
// of its type (the holes stayed open and the volume was not a number) is refused, naming it; the
// limit is a cube of twice its size holding a volume of the type: about 7.05e101 for double and
// 8.7e11 for float.
TEST(AaopReader, CoordinatesBeyondWhatTheTypeMeasures)
{
    // Each case has an expectation per precision, because float's range and volume limit differ
    // from double's.
    struct Case {
        const char* name;
        std::string text;
        bool okDouble, okFloat;
        std::string errorDouble, errorFloat;
    };
    const std::string floatLimit =
        " is beyond 8.72683e+11: a surface that large has no volume in float";
    const std::string doubleLimit =
        " is beyond 7.05475e+101: a surface that large has no volume in double";
    const std::vector<Case> cases = {
        {"radius 1e11", aop(4, "90", 2, {0, 1}, 1e11), true, true, "", ""},
        {"radius 1e20", aop(4, "90", 2, {0, 1}, 1e20), true, false, "",
         "r coord of slice 0, point 0, 1e+20" + floatLimit},
        {"radius -7e101", aop(4, "90", 2, {0, 1}, -7e101), true, false, "",
         "failed to read r coord: \"-7e+101\" at line 12 is beyond the range of float"},
        {"radius 1e300", aop(4, "90", 3, {0, 1, 2}, 1e300), false, false,
         "r coord of slice 0, point 0, 1e+300" + doubleLimit,
         "failed to read r coord: \"1e+300\" at line 13 is beyond the range of float"},
        {"radius beyond double", "AAOP1 END COMMENTS CYLINDRICAL RIGHT 0\n4 90 1 0 0\n1e400\n",
         false, false, "failed to read r coord: \"1e400\" at line 3 is beyond the range of double",
         "failed to read r coord: \"1e400\" at line 3 is beyond the range of float"},
        {"height -1e200", aop(4, "90", 2, {0, -1e200}), false, false,
         "slice 1 z coordinate -1e+200" + doubleLimit,
         "failed to read slice z coordinate: \"-1e+200\" at line 11 is beyond the range of float"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::ScratchDir dir;
        dir.put("s.aop", c.text);
        Vorn::Surface<double> d;
        Vorn::Surface<float> f;
        std::string ed, ef;
        // Standard error is captured and dropped, since negative radii print warnings.
        testing::internal::CaptureStderr();
        EXPECT_EQ(Vorn::loadAAOP(dir.file("s.aop"), &d, ed), c.okDouble);
        EXPECT_EQ(Vorn::loadAAOP(dir.file("s.aop"), &f, ef), c.okFloat);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ed, c.errorDouble);
        EXPECT_EQ(ef, c.errorFloat);
        // A double surface that loads must be closed and give a finite signed volume, the property
        // the limit keeps.
        if (c.okDouble) {
            EXPECT_EQ(d.numBoundaries(), 0u);
            EXPECT_TRUE(std::isfinite(Vorn::signedVolume(d)));
        }
        // Only closedness is checked for float.
        if (c.okFloat) {
            EXPECT_EQ(f.numBoundaries(), 0u);
        }
    }
}

// A missing file fails with the system's reason after the path.
TEST(AaopReader, MissingFile)
{
    vmtest::ScratchDir dir;
    Vorn::Surface<double> s;
    std::string error;
    // The scratch directory is empty, so this path names nothing.
    EXPECT_FALSE(Vorn::loadAAOP(dir.file("none.aop"), &s, error));
    EXPECT_EQ(error,
              "failed to open " + dir.file("none.aop") + " for reading: No such file or directory");
}

}  // namespace
