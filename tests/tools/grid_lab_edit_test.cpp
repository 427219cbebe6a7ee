// grid-lab cut and project run as processes: cutting a polygon's area out of the N x N grid
// leaves N^2 - |A| of surface, consistent; carrying the area onto the finer, moved grid keeps
// |A|; the cut prints no debugging line; bad arguments give the reason and the usage, exit 1.

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProgramCase.h"
#include "Scratch.h"
#include "ToolUsageText.h"

namespace {

const std::string kProgram = GRID_LAB_PROGRAM;
// Stands for the usage an argument error prints after its reason.
const std::string kUsage = "<usage>";

// The value printed after "key " on its own line; NaN when there is none.
double valueOf(const std::string& out, const std::string& key)
{
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + " ", 0) == 0)
            return std::stod(line.substr(key.size() + 1));
    return std::nan("");
}

struct EditCase {
    const char* name;
    const char* command;
    const char* polygon;
    double area;    // printed area
    int triangles;  // cut only; -1: not checked
};

class GridLabEdit : public testing::TestWithParam<EditCase> {};

TEST_P(GridLabEdit, PrintsTheExpectedMeasure)
{
    const EditCase& c = GetParam();
    vmtest::ScratchDir dir;
    const vmtest::RunResult r =
        vmtest::runProgram(kProgram, {c.command, "8", c.polygon}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NEAR(valueOf(r.out, "area"), c.area, 1e-9 * 64) << r.out;
    EXPECT_NE(r.out.find("\nconsistent 1\n"), std::string::npos) << r.out;
    if (std::string(c.command) == "cut") {
        EXPECT_EQ(r.out.rfind("area ", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");  // no debugging line of the cut
        if (c.triangles >= 0) {
            EXPECT_EQ(valueOf(r.out, "triangles"), c.triangles) << r.out;
        }
    } else {
        EXPECT_EQ(r.out.find("triangles"), std::string::npos) << r.out;
    }
}

// N = 8: 64 of surface on 128 triangles.
const EditCase kEditCases[] = {
    // Along grid lines: whole triangles only, 9 cells.
    {"CutGridSquare", "cut", "2,2;5,2;5,5;2,5", 64 - 9, 128 - 18},
    {"CutHalfSquare", "cut", "1.5,1.5;3.5,1.5;3.5,3.5;1.5,3.5", 64 - 4, -1},
    {"CutQuadrilateral", "cut", "1.25,1.5;4.5,1.25;3.75,4.5;1.5,3.75", 64 - 7.625, -1},
    {"CutNotConvex", "cut", "1,1;6,1;6,6;3.5,2.5;1,6", 64 - 16.25, -1},
    {"ProjectGridSquare", "project", "2,2;5,2;5,5;2,5", 9, -1},
    {"ProjectHalfSquare", "project", "1.5,1.5;3.5,1.5;3.5,3.5;1.5,3.5", 4, -1},
    {"ProjectQuadrilateral", "project", "1.25,1.5;4.5,1.25;3.75,4.5;1.5,3.75", 7.625, -1},
    {"ProjectNotConvex", "project", "1,1;6,1;6,6;3.5,2.5;1,6", 16.25, -1},
};

INSTANTIATE_TEST_SUITE_P(Table, GridLabEdit, testing::ValuesIn(kEditCases),
                         [](const testing::TestParamInfo<EditCase>& info) {
                             return std::string(info.param.name);
                         });

const vmtest::ProgramCase kBadCases[] = {
    {"CutWithoutPolygon",
     {"cut", "4"},
     {},
     "",
     "grid-lab: cut takes N and a polygon\n" + kUsage,
     1},
    {"ProjectTwoPolygons",
     {"project", "4", "1,1;3,1;2,3", "1,1;3,1;2,3"},
     {},
     "",
     "grid-lab: project takes N and a polygon\n" + kUsage,
     1},
    {"CutOutsideGrid",
     {"cut", "4", "1,1;5,1;2,3"},
     {},
     "",
     "grid-lab: bad polygon \"1,1;5,1;2,3\"\n" + kUsage,
     1},
    {"ProjectDegenerate",
     {"project", "4", "1,1;1,1;1,1"},
     {},
     "",
     "grid-lab: degenerate polygon\n" + kUsage,
     1},
};

class GridLabEditArguments : public testing::TestWithParam<vmtest::ProgramCase> {};

TEST_P(GridLabEditArguments, Refused)
{
    vmtest::checkProgramCase(kProgram, vmtest::withUsage(kProgram, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Table, GridLabEditArguments, testing::ValuesIn(kBadCases),
                         vmtest::caseName);

}  // namespace
