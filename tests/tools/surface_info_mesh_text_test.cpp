// surface-info as a process on text mesh files: classic (CR) and mixed line ends load as LF ones
// do and name the same lines; a corner that is no finite number is refused naming where it is;
// a warning is printed once, and a warning repeated per record once with its count.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LineEnds.h"
#include "RunProgram.h"
#include "Scratch.h"

namespace {

const std::string kProgram = SURFACE_INFO_PROGRAM;

// A closed tetrahedron facing outwards, as OBJ and as ASCII STL (the facet of corners 1 3 2 on
// lines 3 to 9, its second vertex on line 6).
const std::string kTetrahedronObj =
    "# tetrahedron\n\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";

std::string stlFacet(const char* a, const char* b, const char* c)
{
    return std::string("facet normal 0 0 0\nouter loop\nvertex ") + a + "\nvertex " + b +
           "\nvertex " + c + "\nendloop\nendfacet\n";
}

std::string tetrahedronStl(const char* secondCorner = "0 1 0")
{
    return "solid tetrahedron\n\n" + stlFacet("0 0 0", secondCorner, "1 0 0") +
           stlFacet("0 0 0", "1 0 0", "0 0 1") + stlFacet("0 0 0", "0 0 1", "0 1 0") +
           stlFacet("1 0 0", "0 1 0", "0 0 1") + "endsolid tetrahedron\n";
}

// A binary STL of one facet whose second corner's x is not a number.
std::string binaryStlWithNan()
{
    std::string b(80, ' ');
    b += std::string("\x01\x00\x00\x00", 4);
    const float values[12] = {0, 0, 1, 0, 0, 0, __builtin_nanf(""), 0, 0, 0, 1, 0};
    b.append(reinterpret_cast<const char*>(values), sizeof values);
    b += std::string(2, '\0');
    return b;
}

// Pages of a book on one edge (all but two refused by the surface), faces of five corners and
// usemtl statements of no material, n of each.
std::string objOfRepeatedWarnings(int n)
{
    std::string text = "v 0 0 0\nv 0 0 1\nv 1 0 0\nv -1 0 0\nf 1 2 3\nf 2 1 4\n";
    for (int k = 0; k < n; ++k)
        text += "v 0 1 " + std::to_string(k) + "\nf 2 1 -1\nf 1 2 3 4 -1\nusemtl none\n";
    return text;
}

const std::string kAaop =
    "AAOP1\nscan END COMMENTS\nCYLINDRICAL\nLEFT\n1 to skip\na\nb\nc\nd\ne\n4\n90\n2\n0\n0\n1\n"
    "1 a\n1 b\n1 c\n1 d\n2 e\n2 f\n2 g\n2 h\n";

std::string replaceOnce(std::string text, const std::string& from, const std::string& to)
{
    return text.replace(text.find(from), from.size(), to);
}

struct TextCase {
    const char* name;
    std::string file;
    std::string text;  // written with LF, CRLF, CR and mixed line ends alike
    int exitCode;
    std::vector<std::string> lines;  // summary lines that must be printed
    std::string err;                 // standard error, exactly
};

std::vector<TextCase> textCases()
{
    const std::string refused = "surface-info: failed to load surface from file ";
    return {
        {"ObjTetrahedron", "t.obj", kTetrahedronObj, 0, {"triangles 4\n", "boundaryLoops 0\n"}, ""},
        {"ObjRefusedAtALine",
         "t.obj",
         kTetrahedronObj + "\nf 1 2 5\n",
         1,
         {},
         refused + "t.obj; reason given was \"invalid vertex number at line 12 in file t.obj\"\n"},
        {"StlTetrahedron",
         "t.stl",
         tetrahedronStl(),
         0,
         {"triangles 4\n", "boundaryLoops 0\n"},
         ""},
        // It dropped the facet and loaded with exit 0.
        {"StlCornerNotANumber",
         "t.stl",
         tetrahedronStl("nan 1 0"),
         1,
         {},
         refused + "t.stl; reason given was \"vertex coordinate \"nan\" at line 6 is not a finite "
                   "number\"\n"},
        {"StlCornerBeyondFloat",
         "t.stl",
         tetrahedronStl("0 1e400 0"),
         1,
         {},
         refused + "t.stl; reason given was \"vertex coordinate \"1e400\" at line 6 is beyond the "
                   "range of float\"\n"},
        // The warning came twice.
        {"StlDegenerateFacetWarnedOnce",
         "t.stl",
         tetrahedronStl("0 0 0"),
         0,
         {"triangles 3\n"},
         "Warning : 1 triangles ignored - seem to be inconsistent with rest of the geometry (1 "
         "with "
         "corners in a line)\n"},
        // 3000 lines of each kind.
        {"ObjWarningsCounted",
         "w.obj",
         objOfRepeatedWarnings(3000),
         0,
         {"triangles 2\n"},
         "ignoring OBJ usemtl statement - none (and 2999 more like it)\n"
         "Warning: attempt to add non-manifold triangle (2) (3000 times)\n"
         "Triangle at line 8 was rejected. (and 2999 more like it)\n"
         "Warning : more than four vertices in face is unsupported at line 9 in file w.obj (and "
         "2999 more like it)\n"},
        // A number is a whole word: read as far as it parsed, "1,5" loaded as 1 with exit 0.
        {"ObjNumberWithADecimalComma",
         "t.obj",
         "v 0 0 0\nv 1.5 0 1,5\nv 0 1 0\nf 1 2 3\n",
         1,
         {},
         refused + "t.obj; reason given was \"syntax error: \"1,5\" is not a number at line 2 in "
                   "file t.obj\"\n"},
        {"StlCornerInHexadecimal",
         "t.stl",
         tetrahedronStl("0x1p3 1 0"),
         1,
         {},
         refused + "t.stl; reason given was \"vertex coordinate \"0x1p3\" at line 6 is not a "
                   "number\"\n"},
        {"AaopRadiusWithADecimalComma",
         "s.aop",
         replaceOnce(kAaop, "1 c\n", "1,5 c\n"),
         1,
         {},
         refused + "s.aop; reason given was \"failed to read r coord: \"1,5\" at line 19 is not a "
                   "number\"\n"},
        // Two files joined with cat, the second starting with a byte-order mark: its solid was
        // dropped without a word.
        {"StlFilesJoinedAfterAMark",
         "t.stl",
         tetrahedronStl() + "\xEF\xBB\xBFsolid apart\n" + stlFacet("5 0 0", "5 1 0", "6 0 0") +
             stlFacet("5 0 0", "6 0 0", "5 0 1") + stlFacet("5 0 0", "5 0 1", "5 1 0") +
             stlFacet("6 0 0", "5 1 0", "5 0 1") + "endsolid apart\n",
         0,
         {"triangles 8\n", "boundaryLoops 0\n"},
         ""},
        {"StlTextAfterEndsolid",
         "t.stl",
         tetrahedronStl() + "\nnot a solid\n",
         0,
         {"triangles 4\n"},
         "Warning : text after endsolid at line 33 ignored\n"},
        {"AaopWithSkippedLines",
         "s.aop",
         kAaop,
         0,
         {"triangles 16\n", "boundaryLoops 0\n"},
         "Warning : skipped 1 bits of info which weren't understood\n"},
    };
}

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

class SurfaceInfoText : public ::testing::TestWithParam<TextCase> {};

TEST_P(SurfaceInfoText, AnyLineEnds)
{
    const TextCase& c = GetParam();
    for (const vmtest::LineEnds ends : vmtest::allLineEnds()) {
        SCOPED_TRACE(vmtest::lineEndsName(ends));
        vmtest::ScratchDir dir;
        dir.put(c.file, vmtest::withLineEnds(c.text, ends));
        const vmtest::RunResult r = vmtest::runProgram(kProgram, {c.file}, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.err, c.err);
        for (const std::string& line : c.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SurfaceInfoText, ::testing::ValuesIn(textCases()),
                         [](const testing::TestParamInfo<TextCase>& info) {
                             return std::string(info.param.name);
                         });

// A binary corner that is not a number: the file is refused naming the facet (it dropped the
// facet with exit 0).
TEST(SurfaceInfoText, BinaryStlCornerNotANumber)
{
    vmtest::ScratchDir dir;
    dir.put("b.stl", binaryStlWithNan());
    const vmtest::RunResult r = vmtest::runProgram(kProgram, {"b.stl"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "surface-info: failed to load surface from file b.stl; reason given was \"facet "
              "number 0 has a corner that is not a finite number\"\n");
}

}  // namespace
