// Every tool as a command-line tool: -help, --help, -h and --h print its usage on standard output
// with exit code 0; each option is taken with one dash or two; a wrong option or a missing
// argument prints the reason and the usage on standard error with exit code 1. Then what each
// refuses rather than answering with zeros or a wrong file, and what it no longer prints (memory
// addresses, debugging lines).

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ProgramCase.h"
#include "RunProgram.h"
#include "Scratch.h"
#include "ToolUsageText.h"
#include "realdata.h"

namespace {

using vmtest::ProgramCase;

const std::vector<std::string> kPrograms = {SURFACE_STATS_PROGRAM,     SURFACE_INFO_PROGRAM,
                                            SURFACE_THUMBNAIL_PROGRAM, TOM_INFO_PROGRAM,
                                            GRID_LAB_PROGRAM,          SAMPLE_CAPTURE_PROGRAM};

TEST(ToolCommandLine, HelpOnStandardOutput)
{
    for (const std::string& program : kPrograms) {
        SCOPED_TRACE(program);
        const std::string usage = vmtest::usageOf(program);
        EXPECT_EQ(usage.rfind("usage: ", 0), 0u) << usage;
        // The synopsis and at least a line that says what the arguments are.
        EXPECT_GT(usage.size(), vmtools::synopsisOf(usage).size()) << usage;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--help"}, {"-h"}, {"--h"}, {"x.obj", "-help"}}) {
            vmtest::ScratchDir dir;
            const vmtest::RunResult r = vmtest::runProgram(program, args, dir.path());
            EXPECT_EQ(r.exitCode, 0) << args.back();
            EXPECT_EQ(r.out, usage) << args.back();
            EXPECT_EQ(r.err, "") << args.back();
        }
    }
}

TEST(ToolCommandLine, WrongOptionOnStandardError)
{
    for (const std::string& program : kPrograms) {
        SCOPED_TRACE(program);
        vmtest::ScratchDir dir;
        const vmtest::RunResult r = vmtest::runProgram(program, {"--bogus"}, dir.path());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        const std::string usage = vmtest::withUsage(program, {"", {}, {}, "", "<usage>", 1}).err;
        ASSERT_GE(r.err.size(), usage.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - usage.size()), usage) << r.err;
        EXPECT_NE(r.err.find("--bogus"), std::string::npos) << r.err;
    }
}

// A small TOM file: what the stats tool must refuse under any name.
std::string tomBytes()
{
    return std::string("\xE8TOM\r\n \n", 8) + std::string(40, '\0');
}

const std::string kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

// Words that would act on a terminal (clear the screen, set its title), and how the tools' messages
// show them.
const std::string kClear = "\x1b[2J", kShownClear = "\\x1b[2J";
const std::string kTitle = "\x1b]0;x\x07", kShownTitle = "\\x1b]0;x\\x07";
// A right-to-left override (it turns the rest of the line around) and a quote (it would end the
// quotes early), and a word of 100 bytes, shown by its first 80.
const std::string kTurned = "a\"b\xe2\x80\xae", kShownTurned = "a\\\"b\\xe2\\x80\\xae";
const std::string kLong(100, '7');

// One row of the tools' table: the tool it runs, and the run.
struct ToolCase {
    std::string program;
    ProgramCase run;
};

void PrintTo(const ToolCase& c, std::ostream* os)
{
    *os << c.run.name;
}

std::vector<ToolCase> statsCases()
{
    const std::string stats = SURFACE_STATS_PROGRAM;
    return {
        {stats,
         ProgramCase("SurfaceStatsStlRefused", {"t.stl"}, {{"t.stl", "solid t\nendsolid t\n"}}, "",
                     "surface-stats: cannot read t.stl: surface-stats reads OBJ files (FILE.obj) "
                     "only\n",
                     1)},
        {stats, ProgramCase("SurfaceStatsTomRefused", {"s.tom"}, {{"s.tom", tomBytes()}}, "",
                            "surface-stats: cannot read s.tom: surface-stats reads OBJ files "
                            "(FILE.obj) only\n",
                            1)},
        {stats,
         ProgramCase("SurfaceStatsTomNamedObjHoldsNoFace", {"s.obj"}, {{"s.obj", tomBytes()}}, "",
                     "surface-stats: s.obj holds no face (\"f\" line) of an OBJ file\n", 1)},
        {stats,
         ProgramCase("SurfaceStatsVerticesOnly", {"v.OBJ"}, {{"v.OBJ", "v 0 0 0\nv 1 0 0\n"}}, "",
                     "surface-stats: v.OBJ holds no face (\"f\" line) of an OBJ file\n", 1)},
        {stats,
         ProgramCase("SurfaceStatsLoopNeedsAValue", {"t.obj", "-loop"}, {{"t.obj", kTriangle}}, "",
                     "surface-stats: -loop needs a value\n<usage>", 1)},
        // Words and file names echoed escaped.
        {stats, ProgramCase("SurfaceStatsUnknownOptionEscaped", {"-bogus" + kClear, "t.obj"},
                            {{"t.obj", kTriangle}}, "",
                            "surface-stats: unknown option -bogus" + kShownClear + "\n<usage>", 1)},
        {stats, ProgramCase("SurfaceStatsSeedEscaped", {"-shuffle", "1" + kClear, "t.obj"},
                            {{"t.obj", kTriangle}}, "",
                            "surface-stats: bad seed \"1" + kShownClear + "\"\n<usage>", 1)},
        {stats, ProgramCase("SurfaceStatsUnknownOptionTurned", {"-" + kTurned, "t.obj"},
                            {{"t.obj", kTriangle}}, "",
                            "surface-stats: unknown option -a\"b\\xe2\\x80\\xae\n<usage>", 1)},
        {stats,
         ProgramCase(
             "SurfaceStatsSeedCut", {"-shuffle", kLong, "t.obj"}, {{"t.obj", kTriangle}}, "",
             "surface-stats: bad seed \"" + kLong.substr(0, 80) + "...\" (100 bytes)\n<usage>", 1)},
        {stats, ProgramCase("SurfaceStatsFileNameEscaped", {kTitle + ".stl"}, {}, "",
                            "surface-stats: cannot read " + kShownTitle +
                                ".stl: surface-stats reads OBJ files (FILE.obj) only\n",
                            1)},
        {stats, ProgramCase("SurfaceStatsMissingFileEscaped", {kTitle + ".obj"}, {}, "",
                            "surface-stats: cannot open " + kShownTitle +
                                ".obj; reason given was \"No such file or directory\"\n",
                            1)},
    };
}

// A textured OBJ: its material names an image, whose address the reader's note carried.
const ProgramCase::Files kTextured = {
    {"t.obj",
     "mtllib t.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nusemtl skin\n"
     "f 1/1 2/2 3/3\n"},
    {"t.mtl", "newmtl skin\nmap_Kd skin.ppm\n"},
    {"skin.ppm", std::string("P6\n1 1\n255\n\x01\x02\x03")}};

// What the tools say once about the material line of t.obj.
std::string kMaterialNote(const std::string& program)
{
    return program +
           ": t.obj: the 1 \"OBJ usemtl statement\" line above names the material whose texture "
           "image the faces after it take\n";
}

// The lines a reader writes while it loads stay, and the tool says once what they mean, how
// many there are and in which file.
std::vector<ProgramCase> explainedCases()
{
    const std::string stlNote =
        "a facet that does not join its neighbour along an edge (the two run the edge the same "
        "way, or more facets share it, as counted in brackets): the facet starts a separate "
        "piece of the surface, with points of its own\n";
    // Two facets running their shared edge the same way: the second is turned over and joins
    // the first, without a line. A band of five facets closed with a half twist (no orientation
    // fits it: the last facet placed runs an edge the same way as its neighbour); then three
    // facets on one edge.
    const std::string sameWay =
        "solid s\nfacet normal 0 0 0\nouter loop\nvertex 0 0 0\n"
        "vertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
        "facet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
        "vertex 1 -1 0\nendloop\nendfacet\nendsolid s\n";
    auto facet = [](const char* a, const char* b, const char* c) {
        return std::string("facet normal 0 0 0\nouter loop\nvertex ") + a + "\nvertex " + b +
               "\nvertex " + c + "\nendloop\nendfacet\n";
    };
    const char* p[] = {"0 0 0", "1 0 0", "1 1 0", "0 1 1", "0.5 0.5 2"};
    const std::string twisted = "solid s\n" + facet(p[0], p[1], p[2]) + facet(p[1], p[2], p[3]) +
                                facet(p[2], p[3], p[4]) + facet(p[3], p[4], p[0]) +
                                facet(p[4], p[0], p[1]) + "endsolid s\n";
    const std::string threeOnOneEdge =
        "solid s\nfacet normal 0 0 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
        "endloop\nendfacet\nfacet normal 0 0 0\nouter loop\nvertex 1 0 0\nvertex 0 0 0\n"
        "vertex 0 -1 0\nendloop\nendfacet\nfacet normal 0 0 0\nouter loop\nvertex 1 0 0\n"
        "vertex 0 0 0\nvertex 0 0 1\nendloop\nendfacet\nendsolid s\n";
    ProgramCase::Files twoMaterials = kTextured;
    twoMaterials[0].second += "v 1 1 0\nusemtl skin\nf 2/2 4/1 3/3\n";
    return {
        ProgramCase("TwoMaterialUses", {"t.obj"}, twoMaterials, "",
                    "OBJ usemtl statement - skin (and 1 more like it)\nsurface-info: "
                    "t.obj: the 1 \"OBJ usemtl statement\" line above names the material whose "
                    "texture image the faces after it take\n",
                    0),
        ProgramCase("FacetsRunningAnEdgeAlike", {"s.stl"}, {{"s.stl", sameWay}}, "", "", 0),
        ProgramCase("TwistedBand", {"s.stl"}, {{"s.stl", twisted}}, "",
                    "non-manifold edge\nsurface-info: s.stl: the 1 \"non-manifold edge\" line "
                    "above marks " +
                        stlNote,
                    0),
        ProgramCase("ThreeFacetsOnAnEdge", {"s.stl"}, {{"s.stl", threeOnOneEdge}}, "",
                    "non-manifold edge (3) (and 2 more like it)\n"
                    "surface-info: s.stl: the 1 \"non-manifold edge\" line above marks " +
                        stlNote,
                    0),
    };
}

class SurfaceInfoReaderLines : public testing::TestWithParam<ProgramCase> {};

// Standard error only: the summary lines are not what this table is about.
TEST_P(SurfaceInfoReaderLines, ExplainedOnce)
{
    vmtest::ScratchDir dir;
    for (const auto& [name, content] : GetParam().files)
        dir.put(name, content);
    const vmtest::RunResult r =
        vmtest::runProgram(SURFACE_INFO_PROGRAM, GetParam().args, dir.path());
    EXPECT_EQ(r.exitCode, GetParam().exitCode);
    EXPECT_EQ(r.err, GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(Table, SurfaceInfoReaderLines, testing::ValuesIn(explainedCases()),
                         vmtest::caseName);

std::vector<ToolCase> infoCases()
{
    const std::string info = SURFACE_INFO_PROGRAM;
    return {
        {info, ProgramCase("SurfaceInfoMissingFile", {}, {}, "",
                           "surface-info: the surface file FILE is missing\n<usage>", 1)},
        // The save options follow FILE: one of them first is a missing FILE, not an option.
        {info, ProgramCase("SurfaceInfoSaveWithoutFile", {"--save", "x.tom"}, {}, "",
                           "surface-info: the surface file FILE is missing: it comes before "
                           "--save\n<usage>",
                           1, {}, {"x.tom"})},
        {info,
         ProgramCase("SurfaceInfoSaveIntoStlRefused", {"t.obj", "--save", "t.stl"}, kTextured, "",
                     "surface-info: --save writes a TOM file: its name must end in .tom, "
                     "not \"t.stl\"\n<usage>",
                     1, {}, {"t.stl"})},
        {info, ProgramCase("SurfaceInfoSaveOptionWithoutSave", {"t.obj", "--with-ids"}, kTextured,
                           "", "surface-info: the save options need --save OUT.tom\n<usage>", 1)},
        {info, ProgramCase("SurfaceInfoUnknownArgument", {"t.obj", "--with-id"}, kTextured, "",
                           "surface-info: unknown argument \"--with-id\"\n<usage>", 1)},
        // Words and file names echoed escaped.
        {info, ProgramCase("SurfaceInfoUnknownOptionEscaped", {"-" + kClear}, {}, "",
                           "surface-info: unknown option \"-" + kShownClear + "\"\n<usage>", 1)},
        {info, ProgramCase("SurfaceInfoUnknownArgumentTurned", {"t.obj", kTurned}, kTextured, "",
                           "surface-info: unknown argument \"" + kShownTurned + "\"\n<usage>", 1)},
        {info, ProgramCase("SurfaceInfoUnknownArgumentEscaped", {"t.obj", kTitle}, kTextured, "",
                           "surface-info: unknown argument \"" + kShownTitle + "\"\n<usage>", 1)},
        {info,
         ProgramCase(
             "SurfaceInfoTextureTypeEscaped",
             {"t.obj", "--save", "s.tom", "--texture-type", "2" + kClear}, kTextured, "",
             "surface-info: --texture-type takes an integer, not \"2" + kShownClear + "\"\n<usage>",
             1, {}, {"s.tom"})},
        {info, ProgramCase("SurfaceInfoFileNameEscaped", {kTitle}, {}, "",
                           "surface-info: failed to load surface from file " + kShownTitle +
                               "; reason given was \"unrecognised input file type\"\n",
                           1)},
        {info, ProgramCase("SurfaceInfoMissingObjEscaped", {kTitle + ".obj"}, {}, "",
                           "surface-info: failed to load surface from file " + kShownTitle +
                               ".obj; reason given was \"could not open " + kShownTitle +
                               ".obj: No such file or directory\"\n",
                           1)},
    };
}

TEST(SurfaceInfo, NoAddressInTheMaterialNote)
{
    vmtest::ScratchDir dir;
    for (const auto& [name, content] : kTextured)
        dir.put(name, content);
    const vmtest::RunResult r = vmtest::runProgram(SURFACE_INFO_PROGRAM, {"t.obj"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "OBJ usemtl statement - skin\n" + kMaterialNote("surface-info"));
    EXPECT_NE(r.out.find("\nimages 1\n"), std::string::npos) << r.out;
    // One open triangle: one boundary loop, which tells that the volume means nothing.
    EXPECT_NE(r.out.find("\nboundaryLoops 1\nvolume "), std::string::npos) << r.out;
}

// The same surface read from STL and from the TOM file saved of it prints the same bounds.
TEST(SurfaceInfo, BoundsAlikeForEveryFileType)
{
    VM_REQUIRE_REALDATA();
    vmtest::ScratchDir dir;
    const std::string stl = (vmtest::realdataDir() / "mesh/trimesh/teapot.stl").string();
    vmtest::RunResult r =
        vmtest::runProgram(SURFACE_INFO_PROGRAM, {stl, "--save", "t.tom"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const vmtest::RunResult again = vmtest::runProgram(SURFACE_INFO_PROGRAM, {"t.tom"}, dir.path());
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const auto bounds = [](const std::string& out) {
        const std::size_t from = out.find("minX ");
        return out.substr(from, out.find("transform ") - from);
    };
    EXPECT_EQ(bounds(again.out), bounds(r.out));
    EXPECT_EQ(bounds(r.out),
              "minX -28.8591805\nmaxX 34.310524\nminY -19.6541767\nmaxY 19.6541767\n"
              "minZ 0.870107412\nmaxZ 30.3514118\n");
    EXPECT_NE(r.out.find("\nboundaryLoops 6\n"), std::string::npos) << r.out;
}

std::vector<ToolCase> thumbnailCases()
{
    const std::string thumbnail = SURFACE_THUMBNAIL_PROGRAM;
    const std::string none = "surface-thumbnail: cannot render a thumbnail of ";
    return {
        // Nothing to render: no picture rather than a blank one.
        {thumbnail,
         ProgramCase("SurfaceThumbnailNoTriangles", {"-generate", "v.obj", "out.png"},
                     {{"v.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n"}}, "",
                     none + "v.obj: the surface has no triangles\n", 1, {}, {"out.png"})},
        {thumbnail,
         ProgramCase("SurfaceThumbnailNoThumbnailNamesGenerate", {"t.obj", "out.png"}, kTextured,
                     "",
                     "surface-thumbnail: no thumbnail for t.obj (failed to find image file of "
                     "known format and given base name); -generate renders one from the surface\n",
                     1, {}, {"out.png"})},
        {thumbnail,
         ProgramCase("SurfaceThumbnailRenderedWithoutAddress", {"-generate", "t.obj", "out.png"},
                     kTextured, "",
                     "OBJ usemtl statement - skin\n" + kMaterialNote("surface-thumbnail"), 0)},
        {thumbnail, ProgramCase("SurfaceThumbnailNoArguments", {}, {}, "",
                                "surface-thumbnail: the surface file SURFACE and the image file "
                                "OUTPUT are missing\n<usage>",
                                1)},
        // A format it does not write is refused before anything is loaded or rendered.
        {thumbnail,
         ProgramCase("SurfaceThumbnailOutputFormatNotWritten",
                     {"-generate", "missing.obj", "out.gif"}, {}, "",
                     "surface-thumbnail: OUTPUT must end in .png, .jpg, .jpeg, .ppm, .pgm, .bmp, "
                     ".tga, .tif or .tiff, not \"out.gif\"\n<usage>",
                     1, {}, {"out.gif"})},
        {thumbnail,
         ProgramCase("SurfaceThumbnailUnknownOption", {"-generated", "t.obj", "out.png"}, kTextured,
                     "", "surface-thumbnail: unknown option -generated\n<usage>", 1, {},
                     {"out.png"})},
        // Words and file names echoed escaped.
        {thumbnail,
         ProgramCase("SurfaceThumbnailUnknownOptionEscaped",
                     {"-generate" + kClear, "t.obj", "o.png"}, kTextured, "",
                     "surface-thumbnail: unknown option -generate" + kShownClear + "\n<usage>", 1,
                     {}, {"o.png"})},
        {thumbnail,
         ProgramCase("SurfaceThumbnailOutputEscaped", {"t.obj", kTitle + ".gif"}, kTextured, "",
                     "surface-thumbnail: OUTPUT must end in .png, .jpg, .jpeg, .ppm, .pgm, .bmp, "
                     ".tga, .tif or .tiff, not \"" +
                         kShownTitle + ".gif\"\n<usage>",
                     1)},
        {thumbnail,
         ProgramCase("SurfaceThumbnailFileNameEscaped", {kTitle + ".tom", "o.png"}, {}, "",
                     "surface-thumbnail: no thumbnail for " + kShownTitle +
                         ".tom (failed to open " + kShownTitle +
                         ".tom: No such file or directory)\n",
                     1, {}, {"o.png"})},
    };
}

std::vector<ToolCase> argumentCases()
{
    const std::string tomInfo = TOM_INFO_PROGRAM;
    const std::string capture = SAMPLE_CAPTURE_PROGRAM;
    std::vector<ToolCase> cases = {
        {tomInfo, ProgramCase("TomInfoCopyNeedsOut", {"--copy", "a.tom"}, {}, "",
                              "tom-info: --copy takes FILE and OUT\n<usage>", 1)},
        {tomInfo, ProgramCase("TomInfoNoFile", {}, {}, "",
                              "tom-info: the TOM file FILE is missing\n<usage>", 1)},
        {tomInfo, ProgramCase("TomInfoOneFile", {"a.tom", "b.tom"}, {}, "",
                              "tom-info: one FILE only\n<usage>", 1)},
        // A copy is a TOM file: TOM bytes under another ending would pass for that format.
        {tomInfo, ProgramCase("TomInfoCopyIntoObjRefused", {"--copy", "a.tom", "out.obj"},
                              {{"a.tom", tomBytes()}}, "",
                              "tom-info: --copy writes a TOM file: its name must end in .tom, not "
                              "\"out.obj\"\n<usage>",
                              1, {}, {"out.obj"})},
        {tomInfo, ProgramCase("TomInfoCopyEndingInUpperCaseRefused", {"-copy", "a.tom", "out.TOM"},
                              {{"a.tom", tomBytes()}}, "",
                              "tom-info: --copy writes a TOM file: its name must end in .tom, not "
                              "\"out.TOM\"\n<usage>",
                              1, {}, {"out.TOM"})},
        {capture, ProgramCase("SampleCaptureOutNeedsAValue", {"--out"}, {}, "",
                              "make-sample-capture: --out needs a value\n<usage>", 1, {},
                              {"sample-capture"})},
        {capture, ProgramCase("SampleCaptureUnknownOption", {"--colour", "red"}, {}, "",
                              "make-sample-capture: unknown option \"--colour\"\n<usage>", 1, {},
                              {"sample-capture"})},
        // Words and file names echoed escaped.
        {tomInfo, ProgramCase("TomInfoUnknownOptionEscaped", {"--bogus" + kClear}, {}, "",
                              "tom-info: unknown option --bogus" + kShownClear + "\n<usage>", 1)},
        {tomInfo, ProgramCase("TomInfoCopyNameEscaped", {"--copy", "a.tom", kTitle + ".obj"},
                              {{"a.tom", tomBytes()}}, "",
                              "tom-info: --copy writes a TOM file: its name must end in .tom, not "
                              "\"" +
                                  kShownTitle + ".obj\"\n<usage>",
                              1)},
        {tomInfo, ProgramCase("TomInfoFileNameEscaped", {kTitle + ".tom"}, {}, "",
                              "tom-info: failed to open " + kShownTitle +
                                  ".tom; reason given was \"No such file or directory\"\n",
                              1)},
        {capture,
         ProgramCase("SampleCaptureUnknownOptionEscaped", {"--" + kTitle}, {}, "",
                     "make-sample-capture: unknown option \"--" + kShownTitle + "\"\n<usage>", 1,
                     {}, {"sample-capture"})},
        {capture, ProgramCase("SampleCaptureNumberEscaped", {"--count", "2" + kClear}, {}, "",
                              "make-sample-capture: --count needs a whole number from 1 to 9999, "
                              "not \"2" +
                                  kShownClear + "\"\n<usage>",
                              1, {}, {"sample-capture"})},
        // A second capture written over a first would leave the first one's images and cameras
        // mixed with its own.
        {capture,
         ProgramCase("SampleCaptureIntoFolderWithRawImages", {"--out", "c", "--count", "1"},
                     {{"c/a.cr2", "raw"}, {"c/b.CR2", "raw"}}, "",
                     "make-sample-capture: c already holds a capture's raw images (a.cr2 and 1 "
                     "more), which the new one would be mixed with: write it into a new or empty "
                     "folder\n",
                     1, {{"c/a.cr2", "raw"}, {"c/b.CR2", "raw"}}, {"c/subject.tom", "c/context"})},
    };
    // A capture date that is no ISO 8601 date and time would date nothing.
    const char* const notDates[] = {
        "garbage",
        "2017-05-01",
        "2017-05-01 10:00:00Z",
        "2017-13-01T10:00:00Z",
        "2017-02-29T10:00:00Z",
        "2017-04-31T10:00:00",
        "2017-05-01T24:00:00Z",
        "2017-05-01T10:60:00Z",
        "2017-05-01T10:00:00+0200",
        "2017-05-01T10:00:00+02:60",
        "2017-05-01T10:00:00z",
        "\x1b[2J",
    };
    for (const char* date : notDates)
        cases.push_back(
            {capture,
             ProgramCase("SampleCaptureTakenNotIso" + std::to_string(cases.size()),
                         {"--taken", date}, {}, "",
                         "make-sample-capture: --taken needs an ISO 8601 date and time such as "
                         "2017-05-01T10:00:00Z (with Z, a UTC offset such as +02:00, or neither "
                         "for the local time), not \"" +
                             std::string(std::string_view(date) == "\x1b[2J" ? "\\x1b[2J" : date) +
                             "\"\n<usage>",
                         1, {}, {"sample-capture"})});
    return cases;
}

// An option that takes a value, given twice, is refused by every tool alike: which value was
// meant would be a guess. Nothing is written.
std::vector<ToolCase> givenTwiceCases()
{
    const std::string stats = SURFACE_STATS_PROGRAM, info = SURFACE_INFO_PROGRAM;
    const std::string capture = SAMPLE_CAPTURE_PROGRAM;
    const ProgramCase::Files triangle = {{"t.obj", kTriangle}};
    return {
        {stats, ProgramCase("SurfaceStatsLoopTwice", {"-loop", "0,1,2", "-loop", "0,1,2", "t.obj"},
                            triangle, "", "surface-stats: -loop given twice\n<usage>", 1)},
        {stats, ProgramCase("SurfaceStatsShuffleTwiceSpelledApart",
                            {"-shuffle", "1", "--shuffle", "2", "t.obj"}, triangle, "",
                            "surface-stats: -shuffle given twice\n<usage>", 1)},
        {info, ProgramCase("SurfaceInfoSaveTwice", {"t.obj", "--save", "a.tom", "-save", "b.tom"},
                           triangle, "", "surface-info: --save given twice\n<usage>", 1, {},
                           {"a.tom", "b.tom"})},
        {info,
         ProgramCase("SurfaceInfoTextureTypeTwice",
                     {"t.obj", "--save", "a.tom", "--texture-type", "1", "--texture-type", "2"},
                     triangle, "", "surface-info: --texture-type given twice\n<usage>", 1, {},
                     {"a.tom"})},
        {capture, ProgramCase("SampleCaptureOutTwice", {"--out", "a", "-out", "b"}, {}, "",
                              "make-sample-capture: --out given twice\n<usage>", 1, {},
                              {"a", "b", "sample-capture"})},
    };
}

// Every tool's refusals of its arguments and input in one table, each row naming its tool.
std::vector<ToolCase> toolCases()
{
    std::vector<ToolCase> all;
    for (std::vector<ToolCase> group :
         {statsCases(), infoCases(), thumbnailCases(), argumentCases(), givenTwiceCases()})
        all.insert(all.end(), group.begin(), group.end());
    return all;
}

class ToolArguments : public testing::TestWithParam<ToolCase> {};

// One run of a tool with its options as its usage spells them, and the same run with every
// option in the other spelling; the files whose bytes the two runs must leave alike.
struct Spelling {
    std::string name;
    std::string program;
    std::vector<std::string> spelled, other;
    ProgramCase::Files files;
    std::vector<std::string> compared;
    ProgramCase::Files written = {};  // files and their contents after the first run
};

const std::string kTetrahedron =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";

// A whole TOM file: the tetrahedron saved by surface-info.
const std::string& tetrahedronTom()
{
    static const std::string bytes = [] {
        vmtest::ScratchDir dir;
        dir.put("t.obj", kTetrahedron);
        const vmtest::RunResult r =
            vmtest::runProgram(SURFACE_INFO_PROGRAM, {"t.obj", "--save", "t.tom"}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return dir.read("t.tom");
    }();
    return bytes;
}

std::vector<Spelling> spellings()
{
    const ProgramCase::Files tet = {{"t.obj", kTetrahedron}};
    return {
        {"SurfaceStats",
         SURFACE_STATS_PROGRAM,
         {"-float", "-check", "-shuffle", "3", "-flip", "-copy", "t.obj"},
         {"--float", "--check", "--shuffle", "3", "--flip", "--copy", "t.obj"},
         tet,
         {}},
        {"SurfaceStatsLoop",
         SURFACE_STATS_PROGRAM,
         {"-loop", "0,1,2", "t.obj"},
         {"--loop", "0,1,2", "t.obj"},
         tet,
         {}},
        {"SurfaceInfo",
         SURFACE_INFO_PROGRAM,
         {"t.obj", "--save", "s.tom", "--with-ids", "--texture-type", "0", "--without-normals"},
         {"t.obj", "-save", "s.tom", "-with-ids", "-texture-type", "0", "-without-normals"},
         tet,
         {"s.tom"}},
        {"SurfaceThumbnail",
         SURFACE_THUMBNAIL_PROGRAM,
         {"-generate", "t.obj", "view.png"},
         {"--generate", "t.obj", "view.png"},
         tet,
         {"view.png"}},
        {"TomInfo",
         TOM_INFO_PROGRAM,
         {"--copy", "in.tom", "out.tom"},
         {"-copy", "in.tom", "out.tom"},
         {{"in.tom", tetrahedronTom()}},
         {"out.tom"}},
        // A value is never taken for an option, whatever its dashes.
        {"SampleCapture",
         SAMPLE_CAPTURE_PROGRAM,
         {"--out", "c", "--context", "-out", "--width"},
         {"-out", "c", "-context", "-out", "-width"},
         {},
         {"c/context", "c/subject.tom"},
         {{"c/context", "-out\n"}}},
    };
}

// The two runs of s give the same output and leave the compared files alike.
void expectAlike(Spelling s)
{
    SCOPED_TRACE(s.name);
    const std::vector<std::string> capture = {"22", "--height",    "22", "--count",
                                              "1",  "--triangles", "8"};
    if (s.program == SAMPLE_CAPTURE_PROGRAM) {
        s.spelled.insert(s.spelled.end(), capture.begin(), capture.end());
        s.other.insert(s.other.end(), capture.begin(), capture.end());
    }
    vmtest::ScratchDir a, b;
    for (const auto& [name, content] : s.files) {
        a.put(name, content);
        b.put(name, content);
    }
    const vmtest::RunResult spelled = vmtest::runProgram(s.program, s.spelled, a.path());
    const vmtest::RunResult other = vmtest::runProgram(s.program, s.other, b.path());
    EXPECT_EQ(spelled.exitCode, 0) << spelled.err;
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_EQ(other.out, spelled.out);
    EXPECT_EQ(other.err, spelled.err);
    for (const std::string& file : s.compared) {
        ASSERT_TRUE(a.exists(file)) << file;
        ASSERT_TRUE(b.exists(file)) << file;
        EXPECT_TRUE(a.read(file) == b.read(file)) << file;
    }
    for (const auto& [file, content] : s.written)
        EXPECT_EQ(a.read(file), content) << file;
}

TEST(ToolCommandLine, EveryOptionWithOneDashOrTwo)
{
    for (const Spelling& s : spellings())
        expectAlike(s);
}

// An option without a value given twice, or after the files, asks for what it asks once and in
// its place: each run (spelled) as the run with it once where the usage puts it (other).
std::vector<Spelling> repeatedSwitches()
{
    const ProgramCase::Files tet = {{"t.obj", kTetrahedron}};
    return {
        {"SurfaceStats",
         SURFACE_STATS_PROGRAM,
         {"-check", "t.obj", "--check"},
         {"-check", "t.obj"},
         tet,
         {}},
        {"SurfaceInfo",
         SURFACE_INFO_PROGRAM,
         {"t.obj", "--save", "s.tom", "--with-ids", "-with-ids"},
         {"t.obj", "--save", "s.tom", "--with-ids"},
         tet,
         {"s.tom"}},
        {"SurfaceThumbnail",
         SURFACE_THUMBNAIL_PROGRAM,
         {"-generate", "t.obj", "view.png", "--generate"},
         {"-generate", "t.obj", "view.png"},
         tet,
         {"view.png"}},
        {"SurfaceThumbnailAfterFiles",
         SURFACE_THUMBNAIL_PROGRAM,
         {"t.obj", "view.png", "-generate"},
         {"-generate", "t.obj", "view.png"},
         tet,
         {"view.png"}},
        {"TomInfo",
         TOM_INFO_PROGRAM,
         {"--copy", "in.tom", "-copy", "out.tom"},
         {"--copy", "in.tom", "out.tom"},
         {{"in.tom", tetrahedronTom()}},
         {"out.tom"}},
        {"SampleCapture",
         SAMPLE_CAPTURE_PROGRAM,
         {"--write-coverage", "--out", "c", "-write-coverage", "--width"},
         {"--write-coverage", "--out", "c", "--width"},
         {},
         {"c/subject.tom"}},
    };
}

TEST(ToolCommandLine, SwitchGivenTwiceOrAfterTheFilesAsOnce)
{
    for (const Spelling& s : repeatedSwitches())
        expectAlike(s);
}

TEST_P(ToolArguments, Runs)
{
    vmtest::checkProgramCase(GetParam().program,
                             vmtest::withUsage(GetParam().program, GetParam().run));
}

INSTANTIATE_TEST_SUITE_P(Table, ToolArguments, testing::ValuesIn(toolCases()),
                         [](const testing::TestParamInfo<ToolCase>& info) {
                             return info.param.run.name;
                         });

}  // namespace
