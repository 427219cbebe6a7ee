// surface-info as a process on mesh files whose reading once went wrong: how an STL file's
// encoding is decided, STL files of several solids or with wrong normals and corners that are not
// numbers, OBJ faces with relative references and material images whose names hold blanks or
// follow options, TSB, HEDS and OMC files with positions that are not finite.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bytes.h"
#include "HedsWriter.h"
#include "OmcBytes.h"
#include "ProgramCase.h"
#include "RunProgram.h"
#include "Scratch.h"
#include "StlEdit.h"
#include "TsbWriter.h"
#include "realdata.h"

namespace {

const std::string kProgram = SURFACE_INFO_PROGRAM;

std::string failedToLoad(const std::string& file, const std::string& reason)
{
    return "surface-info: failed to load surface from file " + file + "; reason given was \"" +
           reason + "\"\n";
}

// A binary STL of facets that each lie apart in z = 0 (normal +z); header starts with head.
std::string binaryStl(int facets, std::uint32_t count, const std::string& head = "")
{
    std::string b(80, ' ');
    b.replace(0, head.size(), head);
    auto put32 = [&](std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            b += char((v >> (8 * k)) & 0xFF);
    };
    auto putFloat = [&](float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put32(bits);
    };
    put32(count);
    for (int i = 0; i < facets; ++i) {
        const float x = float(2 * i);
        const float values[12] = {0, 0, 1, x, 0, 0, x + 1, 0, 0, x + 1, 1, 0};
        for (float v : values)
            putFloat(v);
        b += std::string(2, '\0');
    }
    return b;
}

std::string asciiFacet(int x)
{
    const std::string a = std::to_string(x), b = std::to_string(x + 1);
    return "facet normal 0 0 1\n outer loop\n  vertex " + a + " 0 0\n  vertex " + b +
           " 0 0\n  vertex " + b + " 1 0\n endloop\nendfacet\n";
}

// The summary of a flat surface in z = 0 of separate triangles, 3 vertices, 3 edges and one
// boundary loop each, reaching x = maxX and y = 1. Its images (PPM files) are stored as PNG.
std::string flatSummary(int triangles, int images, const std::string& maxX)
{
    const std::string n = std::to_string(3 * triangles), t = std::to_string(triangles);
    return "vertices " + n + "\nedges " + n + "\ntriangles " + t + "\nnormals 0\natlases " +
           (images ? "1" : "0") + "\nimages " + std::to_string(images) +
           "\nlandmarks 0\narea 0\nloopsets 0\nfileTextureType " + (images ? "1" : "0") +
           "\nminX 0\nmaxX " + maxX +
           "\nminY 0\nmaxY 1\nminZ 0\nmaxZ 0\ntransform 1 0 0 0 1 0 0 0 1 0 0 0\nheightmapWidth "
           "0\nheightmapHeight 0\nheightmapTexture 0\nboundaryLoops " +
           t + "\nvolume 0\n";
}

// Two triangles lying apart: what every loadable file below holds.
const std::string kTwoTriangles = flatSummary(2, 0, "3");

std::vector<vmtest::ProgramCase> stlRows()
{
    using vmtest::ProgramCase;
    const std::string cut = binaryStl(8, 8).substr(0, 84 + 50 * 7 + 20);
    const std::string cutSolid = binaryStl(8, 8, "solid body").substr(0, 84 + 50 * 7 + 20);
    const std::string cutReason =
        "failed to read facet number 7 (the binary STL facet count 8 needs 484 bytes, but the "
        "file holds 454)";
    return {
        ProgramCase("Binary", {"b.stl"}, {{"b.stl", binaryStl(2, 2)}}, kTwoTriangles, "", 0),
        ProgramCase("BinaryWithSolidHeader", {"b.stl"}, {{"b.stl", binaryStl(2, 2, "solid x")}},
                    kTwoTriangles, "", 0),
        ProgramCase("AsciiOfTwoSolids", {"a.stl"},
                    {{"a.stl", "solid one\n" + asciiFacet(0) + "endsolid one\nsolid two\n" +
                                   asciiFacet(2) + "endsolid two\n"}},
                    kTwoTriangles, "", 0),
        ProgramCase("BinaryCutShort", {"b.stl"}, {{"b.stl", cut}}, "",
                    failedToLoad("b.stl", cutReason), 1),
        ProgramCase("BinaryWithSolidHeaderCutShort", {"b.stl"}, {{"b.stl", cutSolid}}, "",
                    failedToLoad("b.stl", cutReason), 1),
        ProgramCase("BinaryCountShortOfTheFacets", {"b.stl"}, {{"b.stl", binaryStl(3, 2)}}, "",
                    failedToLoad("b.stl",
                                 "the binary STL facet count 2 needs 184 bytes, but the "
                                 "file holds 234"),
                    1),
        ProgramCase("AsciiError", {"a.stl"}, {{"a.stl", "solid one\n" + asciiFacet(0)}}, "",
                    failedToLoad("a.stl",
                                 "unexpected end of file - \"endsolid\" keyword "
                                 "missing"),
                    1),
    };
}

class MeshFileStl : public ::testing::TestWithParam<vmtest::ProgramCase> {};

TEST_P(MeshFileStl, Row)
{
    vmtest::checkProgramCase(kProgram, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, MeshFileStl, ::testing::ValuesIn(stlRows()), vmtest::caseName);

// A 1 x 1 binary PPM image.
const std::string kPixel = std::string("P6\n1 1\n255\n\x01\x02\x03");

// One textured triangle: without a usemtl statement it takes the image last loaded (a usemtl
// line on standard error would carry the image's address).
const std::string kTexturedTriangle =
    "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
    "f -3/-3 -2/-2 -1/-1\n";
const std::string kTexturedSummary = flatSummary(1, 1, "1");

std::vector<vmtest::ProgramCase> objRows()
{
    using vmtest::ProgramCase;
    return {
        ProgramCase("ImageNameWithBlanks", {"m.obj"},
                    {{"m.obj", kTexturedTriangle},
                     {"m.mtl", "newmtl A\nmap_Kd my image.ppm\r\n"},
                     {"my image.ppm", kPixel}},
                    kTexturedSummary, "", 0),
        ProgramCase("ImageNameAfterOptions", {"m.obj"},
                    {{"m.obj", kTexturedTriangle},
                     {"m.mtl", "newmtl A\nmap_Kd -clamp on -s 1 1 1 i.ppm\n"},
                     {"i.ppm", kPixel}},
                    kTexturedSummary, "", 0),
        ProgramCase("MissingImageIsNamedWhole", {"m.obj"},
                    {{"m.obj", kTexturedTriangle}, {"m.mtl", "newmtl A\nmap_Kd my image.ppm\n"}},
                    "",
                    failedToLoad("m.obj",
                                 "failed to read my image.ppm: there is no file ./my "
                                 "image.ppm"),
                    1),
    };
}

class MeshFileObj : public ::testing::TestWithParam<vmtest::ProgramCase> {};

TEST_P(MeshFileObj, Row)
{
    vmtest::checkProgramCase(kProgram, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, MeshFileObj, ::testing::ValuesIn(objRows()), vmtest::caseName);

// Real files: the counts surface-info prints, or the reason a load fails.
TEST(MeshFileRealFiles, Counts)
{
    VM_REQUIRE_REALDATA();
    const auto mesh = vmtest::realdataDir() / "mesh";
    const struct {
        const char* file;
        std::vector<std::string> lines;  // expected among the output lines
    } files[] = {
        {"trimesh/multibody.stl", {"triangles 32"}},
        {"trimesh/two_objects_mixed_case_names.stl", {"triangles 24"}},
        {"numpy-stl/stl_binary_HalfDonut.stl", {"triangles 288"}},
        {"trimesh/negative_indices.obj", {"vertices 8", "triangles 12", "normals 6"}},
        {"trimesh/fuze.obj", {"triangles 1000", "atlases 1", "images 1"}},
    };
    vmtest::ScratchDir dir;
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        const vmtest::RunResult r =
            vmtest::runProgram(kProgram, {(mesh / f.file).string()}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
        for (const std::string& line : f.lines)
            EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
    }
    // Texture maps with options name the image after them (none of these images exists, and the
    // reason says where it was looked for).
    const struct {
        const char* file;
        const char* image;
    } missing[] = {
        {"tinyobjloader/texture-filename-with-whitespace.obj", "texture 01.png"},
        {"tinyobjloader/texture-options-issue-85.obj", "ambient.jpg"},
        {"tinyobjloader/colorspace-issue-184.obj", "diffuse.jpg"},
        {"tinyobjloader/issue-248-texres-texopt.obj", "input.jpg"},
    };
    for (const auto& f : missing) {
        SCOPED_TRACE(f.file);
        const std::string path = (mesh / f.file).string();
        const vmtest::RunResult r = vmtest::runProgram(kProgram, {path}, dir.path());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(
            r.err,
            failedToLoad(path, std::string("failed to read ") + f.image + ": there is no file " +
                                   (mesh / f.file).parent_path().string() + "/" + f.image));
    }
}

// Real closed STL files edited as other programs get them wrong: stored normals negated (a tenth
// of them, or all), a corner that is not a number. The surface stays closed with the file's points
// and faces as the majority of its normals says; a corner that is not finite refuses the file,
// naming its facet or its line.
TEST(MeshFileRealFiles, StlWithWrongNormalsOrCorners)
{
    VM_REQUIRE_REALDATA();
    const auto mesh = vmtest::realdataDir() / "mesh";
    const vmtest::Bytes round = vmtest::readBytes(mesh / "trimesh/round.stl");
    const vmtest::Bytes trayBytes = vmtest::readBytes(mesh / "trimesh/1002_tray_bottom.STL");
    const std::string tray(trayBytes.begin(), trayBytes.end());
    auto text = [](const vmtest::Bytes& b) { return std::string(b.begin(), b.end()); };
    const std::string refused =
        "surface-info: failed to load surface from file s.stl; reason "
        "given was \"";
    const std::vector<std::string> roundClosed = {"vertices 560", "triangles 1120",
                                                  "boundaryLoops 0"};
    const std::vector<std::string> trayClosed = {"vertices 2216", "triangles 4520",
                                                 "boundaryLoops 0"};
    auto with = [](std::vector<std::string> lines, const std::string& line) {
        lines.push_back(line);
        return lines;
    };
    const struct {
        const char* name;
        std::string content;
        std::vector<std::string> lines;  // among the output lines
        std::string err;
        int exitCode = 0;
    } rows[] = {
        {"binary", text(round), with(roundClosed, "volume 277.914708"), ""},
        {"binary, a tenth of the normals negated", text(vmtest::negateBinaryNormals(round, 10)),
         with(roundClosed, "volume 277.914708"), ""},
        {"binary, every normal negated", text(vmtest::negateBinaryNormals(round, 1)),
         with(roundClosed, "volume -277.914708"), ""},
        {"binary, a corner not a number",
         text(vmtest::setBinaryCornerX(round, 7, 0x7fc00000u)),
         {},
         refused + "facet number 7 has a corner that is not a finite number\"\n",
         1},
        {"binary, an infinite corner",
         text(vmtest::setBinaryCornerX(round, 7, 0x7f800000u)),
         {},
         refused + "facet number 7 has a corner that is not a finite number\"\n",
         1},
        {"ascii, a tenth of the normals negated", vmtest::negateAsciiNormals(tray, 10),
         with(trayClosed, "volume 347865.897"), ""},
        {"ascii, every normal negated", vmtest::negateAsciiNormals(tray, 1),
         with(trayClosed, "volume -347865.897"), ""},
        // The file's lines end in CRLF.
        {"ascii, a corner not a number",
         vmtest::setAsciiVertexX(tray, 21, "nan"),
         {},
         refused + "vertex coordinate \"nan\" at line 53 is not a finite number\"\n",
         1},
        {"ascii, a corner beyond float range",
         vmtest::setAsciiVertexX(tray, 21, "1e39"),
         {},
         refused + "vertex coordinate \"1e39\" at line 53 is beyond the range of float\"\n",
         1},
    };
    vmtest::ScratchDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dir.put("s.stl", row.content);
        const vmtest::RunResult r = vmtest::runProgram(kProgram, {"s.stl"}, dir.path());
        EXPECT_EQ(r.exitCode, row.exitCode);
        EXPECT_EQ(r.err, row.err);
        for (const std::string& line : row.lines)
            EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
        EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("inf"), std::string::npos) << r.out;
    }
}

// A position that is not finite never reaches the surface: a TSB file drops the triangles that
// use it with a warning, a HEDS file (whose structure a missing vertex would tear) is refused
// naming the vertex, an OMC scan takes a sample beyond float range as missing and refuses a header
// whose spacing or height scale is not finite.
TEST(MeshFileNotFinite, Rows)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    auto tsb = [](std::size_t value, float v) {
        vmtest::TsbFile t;  // the unit square of two triangles (0 1 2) and (0 2 3)
        if (value < t.xyz.size())
            t.xyz[value] = v;
        const vmtest::Bytes b = t.bytes();
        return std::string(b.begin(), b.end());
    };
    auto heds = [](std::size_t vertex, int axis, double v) {
        // One triangle 0 1 2 at (0 0 0), (1 0 0), (0 1 0).
        vmtest::HedsFile f;
        const std::uint32_t twin = 0x80000000u;
        f.vertexIds = {0, 1, 2};
        f.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        f.vertexHalfEdges = {0, 1, 2};
        f.edgeIds = {0, 1, 2};
        f.edgeRecords = {0, 1, 1, 2 | twin, 1, 2, 2, 0 | twin, 2, 0, 0, 1 | twin};
        f.triangleIds = {0};
        f.triangleHalfEdges = {0};
        f.next[0] = 3;
        f.next[1] = 3;
        f.next[2] = 1;
        if (vertex < 3)
            f.positions[vertex][std::size_t(axis)] = v;
        const vmtest::Bytes b = f.bytes();
        return std::string(b.begin(), b.end());
    };
    // A 3 x 3 scan of heights 0 around a 5 (codes 00 x 4, 100101, 00 x 4, padding).
    const std::string middleFive = {'\0', '\x94', '\0'};
    auto omc = [&](float spacingX, float heightScale) {
        return vmtest::omcHeader40(3, 3, middleFive, spacingX, 1, heightScale);
    };
    const std::string dropped = "Warning : 1 vertices that are not finite dropped with the ";
    const struct {
        const char* name;
        std::string file, content;
        int exitCode;
        std::vector<std::string> lines;  // among the output lines
        std::string err;                 // standard error as it is
    } rows[] = {
        {"tsb, all finite", "s.tsb", tsb(99, 0), 0, {"vertices 4", "triangles 2", "maxX 1"}, ""},
        {"tsb, x not a number",
         "s.tsb",
         tsb(3, nan),
         0,
         {"vertices 3", "triangles 1", "boundaryLoops 1", "maxX 1"},
         dropped + "1 triangles that use them\n"},
        {"tsb, z infinite in both triangles",
         "s.tsb",
         tsb(8, inf),
         1,
         {},
         dropped + "2 triangles that use them\nsurface-info: s.tsb holds no triangles\n"},
        {"heds, all finite", "s.heds", heds(9, 0, 0), 0, {"vertices 3", "triangles 1"}, ""},
        {"heds, x not a number",
         "s.heds",
         heds(1, 0, nan),
         1,
         {},
         failedToLoad("s.heds", "value that is not finite in the position of vert ID 1")},
        {"heds, y minus infinity",
         "s.heds",
         heds(2, 1, -inf),
         1,
         {},
         failedToLoad("s.heds", "value that is not finite in the position of vert ID 2")},
        {"omc, all finite", "s.omc", omc(1, 1), 0, {"vertices 9", "triangles 8", "maxZ 5"}, ""},
        {"omc, a height beyond float range",
         "s.omc",
         omc(1, 1e38f),
         0,
         {"vertices 8", "triangles 4", "normals 8", "boundaryLoops 2", "maxZ 0"},
         ""},
        {"omc, height scale not a number",
         "s.omc",
         omc(1, nan),
         1,
         {},
         failedToLoad("s.omc", "value that is not finite in the header's height scale")},
        {"omc, column spacing infinite",
         "s.omc",
         omc(inf, 1),
         1,
         {},
         failedToLoad("s.omc", "value that is not finite in the header's column spacing")},
    };
    vmtest::ScratchDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        dir.put(row.file, row.content);
        const vmtest::RunResult r = vmtest::runProgram(kProgram, {row.file}, dir.path());
        EXPECT_EQ(r.exitCode, row.exitCode);
        EXPECT_EQ(r.err, row.err);
        if (row.exitCode != 0) {
            EXPECT_EQ(r.out, "");
        }
        for (const std::string& line : row.lines)
            EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
        EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("inf"), std::string::npos) << r.out;
    }
}

}  // namespace
