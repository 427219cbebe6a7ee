// surface-info as a process: the summary lines for files of several formats, the note of a load
// that succeeds with one on standard error, saving as TOM files and the exit codes.
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HedsWriter.h"
#include "ProgramCase.h"
#include "RunProgram.h"
#include "Scratch.h"
#include "ToolUsageText.h"
#include "area/AreaOnSurface.h"
#include "image/Image.h"
#include "realdata.h"
#include "surface/RigidTransform.h"
#include "surfacefile/loader/TomSave.h"
#include "surfacefile/tom/OmcWriter.h"

namespace {

const std::string kProgram = SURFACE_INFO_PROGRAM;

// A closed tetrahedron facing outwards, volume 1/6.
const std::string kTetrahedron =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n";
const std::string kTetrahedronSummary =
    "vertices 4\nedges 6\ntriangles 4\nnormals 0\natlases 1\nimages 0\nlandmarks 0\n"
    "area 0\nloopsets 0\nfileTextureType 0\nminX 0\nmaxX 1\nminY 0\nmaxY 1\nminZ 0\nmaxZ 1\n"
    "transform 1 0 0 0 1 0 0 0 1 0 0 0\nheightmapWidth 0\nheightmapHeight 0\nheightmapTexture 0\n"
    "boundaryLoops 0\nvolume 0.166666667\n";
// Stands for the usage an argument error prints after its reason.
const std::string kUsage = "<usage>";

TEST(SurfaceInfo, ObjTetrahedron)
{
    vmtest::ScratchDir dir;
    // A closed tetrahedron facing outwards, volume 1/6.
    dir.put("t.obj", kTetrahedron);
    const vmtest::RunResult r = vmtest::runProgram(kProgram, {"t.obj"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kTetrahedronSummary);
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
    EXPECT_EQ(r.err,
              vmtest::withUsage(
                  kProgram,
                  {"", {}, {}, "", "surface-info: the surface file FILE is missing\n" + kUsage, 1})
                  .err);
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

// The rows of --save: argument problems (reported before anything is loaded) and saves that
// fail, which leave an earlier file as it was.
const vmtest::ProgramCase::Files kInputs = {
    {"t.obj", kTetrahedron},
    {"t.tom", "old"},
    {"thumb.ppm", std::string("P6\n1 1\n255\n\x01\x02\x03")}};

std::vector<vmtest::ProgramCase> saveRows()
{
    using vmtest::ProgramCase;
    const std::string failed = "surface-info: failed to save surface to file ";
    return {
        ProgramCase("SaveNeedsAValue", {"t.obj", "--save"}, kInputs, "",
                    "surface-info: --save needs a value\n" + kUsage, 1),
        ProgramCase("KindNeedsAValue", {"t.obj", "--save", "n.tom", "--texture-type"}, kInputs, "",
                    "surface-info: --texture-type needs a value\n" + kUsage, 1, {}, {"n.tom"}),
        ProgramCase("KindIsAnInteger", {"t.obj", "--save", "n.tom", "--thumbnail-type", "1x"},
                    kInputs, "",
                    "surface-info: --thumbnail-type takes an integer, not \"1x\"\n" + kUsage, 1, {},
                    {"n.tom"}),
        ProgramCase("SaveOptionsNeedSave", {"t.obj", "--with-ids"}, kInputs, "",
                    "surface-info: the save options need --save OUT.tom\n" + kUsage, 1),
        ProgramCase("SaveGivenTwice", {"t.obj", "--save", "a.tom", "--save", "b.tom"}, kInputs, "",
                    "surface-info: --save given twice\n" + kUsage, 1, {}, {"a.tom", "b.tom"}),
        ProgramCase("UnknownArgument", {"t.obj", "--save", "n.tom", "--fast"}, kInputs, "",
                    "surface-info: unknown argument \"--fast\"\n" + kUsage, 1, {}, {"n.tom"}),
        // Only a name ending in .tom is written: TOM bytes under another ending would mislead.
        ProgramCase("SaveAsObjRefused", {"t.obj", "--save", "out.obj"}, kInputs, "",
                    "surface-info: --save writes a TOM file: its name must end in .tom, not "
                    "\"out.obj\"\n" +
                        kUsage,
                    1, {}, {"out.obj"}),
        // viewmint -3d takes only a lower-case .tom: the tool writes no file it would refuse.
        ProgramCase("SaveEndingInUpperCaseRefused", {"t.obj", "--save", "n.TOM"}, kInputs, "",
                    "surface-info: --save writes a TOM file: its name must end in .tom, not "
                    "\"n.TOM\"\n" +
                        kUsage,
                    1, {}, {"n.TOM"}),
        ProgramCase("IntoAMissingFolder", {"t.obj", "--save", "no/t.tom"}, kInputs,
                    kTetrahedronSummary,
                    failed + "no/t.tom; reason given was \"No such file or directory\"\n", 1),
        // A kind no thumbnail has is refused with the arguments, before anything is printed.
        ProgramCase(
            "UnknownThumbnailTypeKeepsTheOldFile",
            {"t.obj", "--save", "t.tom", "--thumbnail-type", "5", "--thumbnail", "thumb.ppm"},
            kInputs, "",
            "surface-info: --thumbnail-type takes 0 (none), 1 (PNG) or 2 (JPEG), not 5\n" + kUsage,
            1, {{"t.tom", "old"}}),
        ProgramCase("TextureTypeSevenRefused", {"t.obj", "--save", "n.tom", "--texture-type", "7"},
                    kInputs, "",
                    "surface-info: --texture-type takes 0 (none), 1 (PNG), 2 (JPEG) or 3 (TIFF), "
                    "not 7\n" +
                        kUsage,
                    1, {}, {"n.tom"}),
        ProgramCase(
            "ThumbnailTypeThreeRefused", {"t.obj", "--save", "n.tom", "--thumbnail-type", "3"},
            kInputs, "",
            "surface-info: --thumbnail-type takes 0 (none), 1 (PNG) or 2 (JPEG), not 3\n" + kUsage,
            1, {}, {"n.tom"}),
        // A thumbnail image is stored in the kind its ending names; another ending needs the
        // kind, and kind 0 would drop the image.
        ProgramCase("ThumbnailOfAnotherEndingNeedsItsKind",
                    {"t.obj", "--save", "n.tom", "--thumbnail", "thumb.ppm"}, kInputs, "",
                    "surface-info: --thumbnail thumb.ppm needs --thumbnail-type 1 (PNG) or 2 "
                    "(JPEG): its ending names neither\n" +
                        kUsage,
                    1, {}, {"n.tom"}),
        ProgramCase(
            "ThumbnailOfKindNoneRefused",
            {"t.obj", "--save", "n.tom", "--thumbnail", "thumb.png", "--thumbnail-type", "0"},
            kInputs, "",
            "surface-info: --thumbnail-type 0 stores no thumbnail, and the image "
            "--thumbnail gives would be dropped\n" +
                kUsage,
            1, {}, {"n.tom"}),
        ProgramCase(
            "NormalsBothWays", {"t.obj", "--save", "n.tom", "--without-normals", "--with-normals"},
            kInputs, "",
            "surface-info: --with-normals and --without-normals ask for opposites\n" + kUsage, 1,
            {}, {"n.tom"}),
        ProgramCase(
            "ThumbnailThatDoesNotLoad",
            {"t.obj", "--save", "t.tom", "--thumbnail-type", "1", "--thumbnail", "none.png"},
            kInputs, kTetrahedronSummary,
            "surface-info: failed to load thumbnail image none.png; reason given was "
            "\"failed to open none.png: No such file or directory\"\n",
            1, {{"t.tom", "old"}}),
    };
}

class SurfaceInfoSave : public ::testing::TestWithParam<vmtest::ProgramCase> {};

TEST_P(SurfaceInfoSave, Row)
{
    vmtest::checkProgramCase(kProgram, vmtest::withUsage(kProgram, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Rows, SurfaceInfoSave, ::testing::ValuesIn(saveRows()), vmtest::caseName);

// The summary lines of a run, by name.
std::map<std::string, std::string> summaryOf(const std::string& file, const std::string& folder)
{
    const vmtest::RunResult r = vmtest::runProgram(kProgram, {file}, folder);
    EXPECT_EQ(r.exitCode, 0) << file << ": " << r.err;
    std::map<std::string, std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        const std::size_t blank = line.find(' ');
        lines[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    return lines;
}

// Saves file as out.tom with the options, then compares the summaries of both files; the names
// in differ are expected to change.
void expectSameSummary(const vmtest::ScratchDir& dir, const std::string& file,
                       std::vector<std::string> options,
                       const std::map<std::string, std::string>& differ = {})
{
    std::vector<std::string> args = {file, "--save", "out.tom"};
    args.insert(args.end(), options.begin(), options.end());
    const vmtest::RunResult r = vmtest::runProgram(kProgram, args, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, std::string> before = summaryOf(file, dir.path());
    const std::map<std::string, std::string> after = summaryOf("out.tom", dir.path());
    for (const auto& [name, value] : differ) {
        ASSERT_EQ(before.count(name), 1u) << name;
        before[name] = value;
    }
    EXPECT_EQ(after, before);
}

// A binary STL file: an 80-byte header, the facet count and the facets (normal, three corners,
// two attribute bytes), every number written as the float32 given.
std::string binaryStl(const std::vector<std::array<float, 12>>& facets)
{
    std::string bytes(80, '\0');
    const std::uint32_t count = std::uint32_t(facets.size());
    bytes.append(reinterpret_cast<const char*>(&count), 4);
    for (const auto& facet : facets) {
        bytes.append(reinterpret_cast<const char*>(facet.data()), 48);
        bytes.append(2, '\0');
    }
    return bytes;
}

// Files that hold nothing usable load as empty surfaces; surface-info refuses them instead of
// printing zeros, and --save writes nothing (an earlier file stays as it was). A file of corners
// that are no numbers is refused by its reader already.
TEST(SurfaceInfo, FilesWithoutTrianglesRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    vmtest::ScratchDir dir;
    {
        dir.put("t.obj", kTetrahedron);
        const vmtest::RunResult r =
            vmtest::runProgram(kProgram, {"t.obj", "--save", "real.tom"}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    const struct {
        const char* file;
        std::string bytes;
        std::string refused;  // the reader's reason, where it refuses the file
    } files[] = {
        {"zero.stl", binaryStl({std::array<float, 12>{}}), ""},
        {"nan.stl",
         binaryStl(std::vector<std::array<float, 12>>(
             4, {nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan})),
         "facet number 0 has a corner that is not a finite number"},
        {"vertices.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n", ""},
        {"tom.obj", dir.read("real.tom"), ""},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        dir.put(f.file, f.bytes);
        dir.put("old.tom", "old");
        for (const bool save : {false, true}) {
            std::vector<std::string> args = {f.file};
            if (save)
                args.insert(args.end(), {"--save", "old.tom"});
            const vmtest::RunResult r = vmtest::runProgram(kProgram, args, dir.path());
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.out, "");
            // After any note of the reader (facets it ignored).
            const std::string last = f.refused.empty() ? "surface-info: " + std::string(f.file) +
                                                             " holds no triangles" +
                                                             (save ? ": nothing saved" : "") + "\n"
                                                       : "reason given was \"" + f.refused + "\"\n";
            ASSERT_GE(r.err.size(), last.size()) << r.err;
            EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << r.err;
            EXPECT_EQ(dir.read("old.tom"), "old");
        }
    }
}

// A coordinate a float32 cannot hold is not saved as an infinity: the save names the vertex and
// writes nothing.
TEST(SurfaceInfo, SaveRefusesNumbersBeyondFloat)
{
    vmtest::ScratchDir dir;
    dir.put("far.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1e308 0 0\nf 1 2 3\nf 2 4 3\n");
    const vmtest::RunResult r =
        vmtest::runProgram(kProgram, {"far.obj", "--save", "far.tom"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("\nmaxX 1e+308\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err,
              "surface-info: failed to save surface to file far.tom; reason given was "
              "\"vertex 3 at (1e+308, 0, 0) lies beyond the range of the float32 numbers "
              "a TOM file stores\"\n");
    EXPECT_FALSE(dir.exists("far.tom"));
}

// --save keeps the normals the file had, also when a TOM file is saved over itself, unless
// --without-normals drops them.
TEST(SurfaceInfo, SaveKeepsTheNormals)
{
    vmtest::ScratchDir dir;
    dir.put("n.obj",
            "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvn 0 0.5 1\nvn 0.5 0 1\n"
            "f 1//1 2//2 3//3\n");
    const struct {
        std::vector<std::string> args;
        const char* normals;  // of the file saved
    } runs[] = {
        {{"n.obj", "--save", "kept.tom"}, "3"},
        {{"n.obj", "--save", "asked.tom", "--with-normals"}, "3"},
        {{"n.obj", "--save", "dropped.tom", "--without-normals"}, "0"},
        {{"kept.tom", "--save", "kept.tom"}, "3"},
        {{"kept.tom", "--save", "kept.tom", "--without-normals"}, "0"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.args.back());
        const vmtest::RunResult r = vmtest::runProgram(kProgram, run.args, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(summaryOf(run.args[2], dir.path()).at("normals"), run.normals);
    }
}

// Without --thumbnail-type, a thumbnail image is stored in the kind its ending names.
TEST(SurfaceInfo, ThumbnailKindFromItsEnding)
{
    vmtest::ScratchDir dir;
    dir.put("t.obj", kTetrahedron);
    Vorn::Image<Vorn::RGB<unsigned char>> picture(4, 3);
    const struct {
        const char* image;
        const char* chunk;
    } cases[] = {{"thumb.png", "ThumbPNG"}, {"thumb.jpg", "ThumbJPG"}, {"thumb.JPEG", "ThumbJPG"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        ASSERT_TRUE(picture.save(dir.file(c.image))) << picture.error();
        const vmtest::RunResult r = vmtest::runProgram(
            kProgram, {"t.obj", "--save", "t.tom", "--thumbnail", c.image}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(dir.read("t.tom").find(c.chunk), std::string::npos);
    }
}

// A thumbnail rendered for the save from a surface that would draw as a blank picture is refused
// as surface-thumbnail refuses it, and nothing is written; a surface that draws saves its picture.
TEST(SurfaceInfo, BlankThumbnailRefused)
{
    vmtest::ScratchDir dir;
    // A 10 x 10 floor in the plane y = 0, seen edge-on along z; a triangle on a line.
    dir.put("floor.obj", "v 0 0 0\nv 10 0 0\nv 10 0 10\nv 0 0 10\nf 1 2 3\nf 1 3 4\n");
    dir.put("line.obj", "v 0 0 0\nv 1 1 0\nv 2 2 0\nf 1 2 3\n");
    dir.put("t.obj", kTetrahedron);
    const std::string edgeOn =
        "cannot render its thumbnail: nothing of the surface faces the view "
        "(every triangle is seen edge-on)";
    for (const char* file : {"floor.obj", "line.obj"})
        for (const char* kind : {"1", "2"}) {
            SCOPED_TRACE(std::string(file) + " " + kind);
            dir.put("x.tom", "old");
            const vmtest::RunResult r = vmtest::runProgram(
                kProgram, {file, "--save", "x.tom", "--thumbnail-type", kind}, dir.path());
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.out.find("triangles "), std::string::npos);
            EXPECT_EQ(r.err,
                      "surface-info: failed to save surface to file x.tom; reason given "
                      "was \"" +
                          edgeOn + "\"\n");
            EXPECT_EQ(dir.read("x.tom"), "old");
        }
    const vmtest::RunResult r = vmtest::runProgram(
        kProgram, {"t.obj", "--save", "x.tom", "--thumbnail-type", "1"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(dir.read("x.tom").find("ThumbPNG"), std::string::npos);
}

// What the loaders say goes to standard error, once; standard output holds the summary alone.
TEST(SurfaceInfo, LoaderMessages)
{
    vmtest::ScratchDir dir;
    Vorn::Surface<double> tetrahedron;
    std::vector<Vorn::Surface<double>::VertexIter> v;
    const double p[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const auto& c : p)
        v.push_back(tetrahedron.addVertex(Vorn::Vertex<double>(c[0], c[1], c[2])));
    for (const auto& f :
         {std::array{0, 2, 1}, std::array{0, 1, 3}, std::array{0, 3, 2}, std::array{1, 2, 3}})
        tetrahedron.addTriangle(v[f[0]], v[f[1]], v[f[2]]);
    // A HEDS file of floats, read into the tool's double surface.
    vmtest::writeBytes(dir / "t.heds", vmtest::HedsFile::from(tetrahedron, 'f').bytes());
    vmtest::RunResult r = vmtest::runProgram(kProgram, {"t.heds"}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("vertices 4\nedges 6\ntriangles 4\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("HalfEdge_IO"), std::string::npos);
    EXPECT_EQ(r.err, "HalfEdge_IO::loadGeom - converting surface from type float\n");
    // An OMC file that cannot be opened.
    r = vmtest::runProgram(kProgram, {"none.omc"}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "surface-info: failed to load surface from file none.omc; reason given was "
              "\"failed to open none.omc for reading: No such file or directory\"\n");
}

// An OMC scan saved as a TOM file: the same surface, normals and transform. A TOM file keeps no
// height map, and its texture kind is that of the images written (none here).
TEST(SurfaceInfo, OmcScanSavedAsTom)
{
    vmtest::ScratchDir dir;
    const int width = 6, rows = 5;
    std::vector<std::int16_t> heights(width * rows);
    for (int k = 0; k < width * rows; ++k)
        heights[std::size_t(k)] = std::int16_t((k * 7) % 11 - 5);
    std::FILE* f = std::fopen(dir.file("scan.omc").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    OMC::Writer writer(f);
    ASSERT_TRUE(writer.write(heights, {}, width, rows, 0.5f, 0.25f, 4.0f));
    std::fclose(f);
    const auto scan = summaryOf("scan.omc", dir.path());
    ASSERT_EQ(scan.at("heightmapWidth"), "6");
    ASSERT_EQ(scan.at("heightmapHeight"), "5");
    expectSameSummary(
        dir, "scan.omc", {"--with-normals", "--with-ids"},
        {{"heightmapWidth", "0"}, {"heightmapHeight", "0"}, {"fileTextureType", "0"}});
}

// A capture surface with a texture atlas, a transform, landmarks, an area and named loop sets,
// written as TOM and saved again by the tool in every texture kind: the summary does not change.
TEST(SurfaceInfo, TomFileSavedAgain)
{
    vmtest::ScratchDir dir;
    Vorn::AppSurface<double> s;
    std::vector<Vorn::AppSurface<double>::VertexIter> v;
    const double p[5][3] = {{0, 0, 0}, {1, 0, 0.5}, {1, 1, 0.25}, {0, 1, 0}, {0.5, 0.5, 1}};
    for (int i = 0; i < 5; ++i)
        v.push_back(s.addVertex(Vorn::Vertex<double>(p[i][0], p[i][1], p[i][2]), 3 * i + 1));
    for (int i = 0; i < 4; ++i)
        s.addTriangle(v[i], v[(i + 1) % 4], v[4], 10 + 2 * i);
    s.buildBoundaries();
    Vorn::fillVertexNormals(s);
    boost::shared_ptr<Vorn::ImageA> image(new Vorn::Image<Vorn::RGB<unsigned char>>(8, 4));
    auto atlas = s.addTextureAtlas();
    atlas->second.images = {image};
    for (unsigned k = 0; k < 3; ++k) {
        auto tv = atlas->second.addTexVertex({0.25 * k, 0.5, image.get()});
        atlas->second.attachTexVertex(s.findTriangle(10)->second.halfEdge(k), tv);
    }
    s.setTransform({0, -1, 0, 1, 0, 0, 0, 0, 1, 0.5, 0.25, -2});
    // The extras: two landmarks, an area of two whole triangles, two named loop sets.
    Vorn::PointOnSurface<double> mark;
    mark.setOnVertex(v[4]);
    s.setLandmark("tip", mark);
    mark.setInTriangle(s.findTriangle(12), Vorn::Vec3<double>(0.25, 0.25, 0.5), true);
    s.setLandmark("side", mark);
    s.setArea(Vorn::AreaOnSurface<double>(
        s, Vorn::TriangleSet<double>{s.findTriangle(10), s.findTriangle(12)}));
    Vorn::LoopsOnSurface<double> rim;
    std::vector<Vorn::PointOnSurface<double>> curve(4);
    const double w[3][3] = {{0.5, 0.25, 0.25}, {0.25, 0.5, 0.25}, {0.25, 0.25, 0.5}};
    for (int k = 0; k < 4; ++k)
        curve[std::size_t(k)].setInTriangle(
            s.findTriangle(16), Vorn::Vec3<double>(w[k % 3][0], w[k % 3][1], w[k % 3][2]), true);
    rim.addPolyline(curve);
    s.setNamedLoops("rim", rim);
    s.setNamedLoops("empty", Vorn::LoopsOnSurface<double>());
    std::string error;
    ASSERT_TRUE(Vorn::saveTOM(dir.file("in.tom"), s, 1, 0, nullptr, true, true, error)) << error;
    for (const char* kind : {"1", "2", "3"}) {
        SCOPED_TRACE(kind);
        expectSameSummary(dir, "in.tom", {"--texture-type", kind, "--with-ids", "--with-normals"},
                          {{"fileTextureType", kind}});
    }
    // The defaults: the kind the file was read with, no thumbnail, no ids, the file's normals.
    const vmtest::RunResult r =
        vmtest::runProgram(kProgram, {"in.tom", "--save", "plain.tom"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto plain = summaryOf("plain.tom", dir.path());
    EXPECT_EQ(plain.at("normals"), "5");
    EXPECT_EQ(plain.at("fileTextureType"), "1");
    EXPECT_EQ(plain.at("images"), "1");
    EXPECT_EQ(plain.at("landmarks"), "2");
    EXPECT_EQ(plain.at("area"), "2");
    EXPECT_EQ(plain.at("loopsets"), "2");
    EXPECT_EQ(dir.read("plain.tom").find("Thumb"), std::string::npos);
}

}  // namespace

namespace {

// A textured triangle whose material takes its image from the file named.
vmtest::ProgramCase::Files texturedTriangle(const std::string& imageFile)
{
    return {{"t.obj",
             "mtllib t.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
             "usemtl skin\nf 1/1 2/2 3/3\n"},
            {"t.mtl", "newmtl skin\nmap_Kd " + imageFile + "\n"}};
}

// The texture kind a surface reports is that of the images it holds, and a save stores an image
// read from a PNG, JPEG or TIFF file as that file's bytes in the chunk of its kind; images of
// other kinds are encoded (PNG by default). An explicit --texture-type encodes every image.
TEST(SurfaceInfo, TextureKindsKeptAsRead)
{
    struct Case {
        std::string image;  // file the material names ("" for an untextured triangle)
        std::vector<std::string> options;
        std::string kind;   // fileTextureType of the OBJ file
        std::string chunk;  // the texture chunk of the TOM file saved ("" for none)
        bool sameBytes;     // that chunk holds the image file's bytes
    };
    const Case cases[] = {
        {"skin.jpg", {}, "2", "TxtrJPG_", true},
        {"skin.png", {}, "1", "TxtrPNG_", true},
        {"skin.tif", {}, "3", "TxtrTIF_", true},
        {"skin.ppm", {}, "1", "TxtrPNG_", false},
        {"skin.jpg", {"--texture-type", "1"}, "2", "TxtrPNG_", false},
        {"skin.png", {"--texture-type", "2"}, "1", "TxtrJPG_", false},
        {"", {}, "0", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image + " " + (c.options.empty() ? "" : c.options.back()));
        vmtest::ScratchDir dir;
        Vorn::Image<Vorn::RGB<unsigned char>> skin(8, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                skin.pixel(x, y) = Vorn::RGB<unsigned char>(x * 30, y * 60, 7);
        if (!c.image.empty()) {
            ASSERT_TRUE(skin.save(dir.file(c.image))) << skin.error();
            for (const auto& [name, content] : texturedTriangle(c.image))
                dir.put(name, content);
        } else {
            dir.put("t.obj", kTetrahedron);
        }
        std::vector<std::string> args = {"t.obj", "--save", "t.tom"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const vmtest::RunResult r = vmtest::runProgram(kProgram, args, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("\nfileTextureType " + c.kind + "\n"), std::string::npos) << r.out;
        const std::string tom = dir.read("t.tom");
        for (const char* id : {"TxtrPNG_", "TxtrJPG_", "TxtrTIF_"})
            EXPECT_EQ(tom.find(id) != std::string::npos, c.chunk == id) << id;
        if (!c.image.empty()) {
            EXPECT_EQ(tom.find(dir.read(c.image)) != std::string::npos, c.sameBytes);
        }
        // The file saved reads back as the same surface with the kind stored.
        const auto saved = summaryOf("t.tom", dir.path());
        EXPECT_EQ(saved.at("images"), c.chunk.empty() ? "0" : "1");
        EXPECT_EQ(saved.at("fileTextureType"), c.chunk == "TxtrJPG_"   ? "2"
                                               : c.chunk == "TxtrTIF_" ? "3"
                                               : c.chunk.empty()       ? "0"
                                                                       : "1");
    }
}

// A real textured OBJ file: its JPEG texture reaches the TOM file unchanged.
TEST(SurfaceInfo, RealJpegTextureStoredUnchanged)
{
    VM_REQUIRE_REALDATA();
    const auto folder = vmtest::realdataDir() / "mesh/trimesh";
    vmtest::ScratchDir dir;
    const vmtest::RunResult r = vmtest::runProgram(
        kProgram, {(folder / "fuze.obj").string(), "--save", "f.tom"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\nfileTextureType 2\n"), std::string::npos) << r.out;
    const std::string jpeg = vmtest::readWholeFile(folder / "fuze uv.jpg");
    const std::string tom = dir.read("f.tom");
    EXPECT_NE(tom.find("TxtrJPG_"), std::string::npos);
    EXPECT_NE(tom.find(jpeg), std::string::npos);
    EXPECT_LT(tom.size(), jpeg.size() + 40000);
}

}  // namespace
