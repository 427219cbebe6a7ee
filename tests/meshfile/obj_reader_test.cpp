// The OBJ reader: a table of small files with the exact messages, quad splitting, corner values
// and the MTL materials with their texture images.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bytes.h"
#include "Scratch.h"
#include "image/Image.h"
#include "image/PixelTypes.h"
#include "meshfile/ObjReader.h"
#include "realdata.h"

namespace {

struct ObjCase {
    const char* name;
    std::string text;
    bool ok;
    std::string error;  // '@' stands for the .obj path
    std::uint64_t vertices, triangles;
};

const std::string kTri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
const std::string kFour = kTri + "v 1 1 0\n";

std::string repeated(const std::string& line, int times)
{
    std::string out;
    out.reserve(line.size() * std::size_t(times));
    for (int i = 0; i < times; ++i)
        out += line;
    return out;
}

const std::vector<ObjCase>& objCases()
{
    static const std::vector<ObjCase> cases = {
        {"triangle", kTri + "f 1 2 3\n", true, "", 3, 1},
        {"comments, groups, blank lines", "# c\n\ng a\no b\ns 1\n" + kTri + "f 1 2 3\n", true, "",
         3, 1},
        {"CRLF lines", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n", true, "", 3, 1},
        {"no final line end", kTri + "f 1 2 3", true, "", 3, 1},
        {"negative references", kFour + "f -3 -2 -1\n", true, "", 4, 1},
        {"reference before the first", kFour + "f -5 1 2\n", false,
         "invalid vertex number at line 5 in file @", 4, 0},
        {"smallest 32-bit reference", kFour + "f -2147483648 1 2\n", false,
         "invalid vertex number at line 5 in file @", 4, 0},
        {"reference 0", kTri + "f 0 1 2\n", false, "invalid vertex number at line 4 in file @", 3,
         0},
        {"forward reference", kTri + "f 1 2 3 4\nv 1 1 1\n", false,
         "invalid vertex number at line 4 in file @", 3, 0},
        {"v with two numbers", "v 0 0 0\nv 1 0\nv 2 2 2\n", false,
         "syntax error at line 2 in file @", 1, 0},
        {"v with a word", "v 0 0 nan\n", false,
         "syntax error: \"nan\" is not a finite number at line 1 in file @", 0, 0},
        // A number ends at a blank or its line's end: one written with a decimal comma, in
        // hexadecimal or followed by letters is refused whole, not read as far as it parses.
        {"decimal comma", kTri + "v 1.5 0 1,5\n", false,
         "syntax error: \"1,5\" is not a number at line 4 in file @", 3, 0},
        {"hexadecimal", "v 0x1p3 0 0\n", false,
         "syntax error: \"0x1p3\" is not a number at line 1 in file @", 0, 0},
        {"letters after a number", "vt 1.5abc 0\n", false,
         "syntax error: \"1.5abc\" is not a number at line 1 in file @", 0, 0},
        {"vn with a decimal comma", "vn 0 0,5 1\n", false,
         "syntax error: \"0,5\" is not a number at line 1 in file @", 0, 0},
        // Files joined with cat: the second's byte-order mark starts a line, and its vertex
        // counts.
        {"vertex after a byte-order mark", kTri + "\xEF\xBB\xBFv 1 1 0\nf 2 4 3\n", true, "", 4, 1},
        {"vn with two numbers", "vn 0 0\n", false, "syntax error at line 1 in file @", 0, 0},
        {"vt with one number", "vt 0\n", false, "syntax error at line 1 in file @", 0, 0},
        {"extra numbers ignored", "v 0 0 0 1 0.5 0.5\nv 1 0 0\nv 0 1 0\nvt 0 0 0\nf 1 2 3\n", true,
         "", 3, 1},
        {"two corners", kTri + "f 1 2\n", false,
         "less than three vertices in face at line 4 in file @", 3, 0},
        {"some texture references", kTri + "vt 0 0\nf 1/1 2/1 3\n", false,
         "face must have all texture coordinates or none at line 5 in file @", 3, 0},
        {"some normal references", kTri + "vn 0 0 1\nf 1//1 2//1 3\n", false,
         "face must have all vertex normals or none at line 5 in file @", 3, 0},
        {"five corners skipped", kFour + "v 2 2 0\nf 1 2 3 4 5\nf 1 2 3\n", true,
         "more than four vertices in face is unsupported at line 6 in file @", 5, 1},
        {"negative texture references", kTri + "vt 0 0\nf 1/-1 2/-1 3/-1\n", true, "", 3, 1},
        {"negative normal references", kTri + "vn 0 0 1\nf 1//-1 2//-1 3//-1\n", true, "", 3, 1},
        {"negative references in every place",
         kFour + "vt 0 0\nvt 1 0\nvn 0 0 1\nf -4/-2/-1 -3/-1/-1 -1/-1/-1 -2/-2/-1\n", true, "", 4,
         2},
        {"negative texture reference before the first", kTri + "vt 0 0\nf 1/-2 2/-1 3/-1\n", false,
         "invalid texture vertex number at line 5 in file @", 3, 0},
        {"sign without digits ends the corner", kTri + "vt 0 0\nf 1/- 2 3\n", false,
         "less than three vertices in face at line 5 in file @", 3, 0},
        {"texture reference out of range", kTri + "vt 0 0\nf 1/1 2/2 3/1\n", false,
         "invalid texture vertex number at line 5 in file @", 3, 0},
        {"texture reference past 32 bits", kTri + "vt 0 0\nf 1/99999999999 2/1 3/1\n", false,
         "syntax error (1) at line 5 in file @", 3, 0},
        {"normal reference past 32 bits", kTri + "vn 0 0 1\nf 1//99999999999 2//1 3//1\n", false,
         "syntax error (2) at line 5 in file @", 3, 0},
        {"normal reference out of range", kTri + "vn 0 0 1\nf 1//1 2//2 3//1\n", true,
         "invalid vertex normal numbers found", 3, 1},
        {"usemtl without a name", kTri + "usemtl\n", false,
         "syntax error - expecting material name at line 4 in file @", 3, 0},
        {"missing material file", "mtllib none.mtl\n" + kTri, false,
         "could not open $/none.mtl: No such file or directory", 0, 0},
        // The name is the file's bytes: escaped, they cannot act on a terminal.
        {"material file name not UTF-8", "mtllib m.\x93\x8b\x1b[2J\n" + kTri, false,
         "could not open $/m.\\x93\\x8b\\x1b[2J: No such file or directory", 0, 0},
        {"unknown keywords", "l 1 2\np 1\nvp 0.5\ncstype bezier\n" + kTri + "F 1 2 3\n", true, "",
         3, 0},
        // The file is read in blocks: lines cut by a block end, and a line longer than a
        // block, keep their numbers.
        {"lines across read blocks", repeated("v 0 0 0.5\n", 20000) + "f 1 2 0\n", false,
         "invalid vertex number at line 20001 in file @", 20000, 0},
        {"line longer than a read block",
         "# " + std::string(300000, 'x') + "\n" + kTri + "f 1 2 0\n", false,
         "invalid vertex number at line 5 in file @", 3, 0},
    };
    return cases;
}

std::string expand(std::string text, const vmtest::ScratchDir& dir)
{
    for (std::size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, dir.file("m.obj"));
    for (std::size_t at; (at = text.find('$')) != std::string::npos;)
        text.replace(at, 1, dir.path().string());
    return text;
}

class ObjTable : public ::testing::TestWithParam<int> {};

template <class T>
void checkCase(const ObjCase& c, const vmtest::ScratchDir& dir)
{
    Vorn::Surface<T> s;
    std::string error = "old";
    testing::internal::CaptureStderr();
    EXPECT_EQ(Vorn::loadOBJ(dir.file("m.obj"), s, error), c.ok);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, expand(c.error, dir));
    EXPECT_EQ(s.numVertices(), c.vertices);
    EXPECT_EQ(s.numTriangles(), c.triangles);
    EXPECT_EQ(s.numAtlases(), 1u);
    EXPECT_TRUE(s.checkConsistency(false));
}

TEST_P(ObjTable, Case)
{
    const ObjCase c = objCases()[std::size_t(GetParam())];
    SCOPED_TRACE(c.name);
    vmtest::ScratchDir dir;
    dir.put("m.obj", c.text);
    checkCase<double>(c, dir);
    checkCase<float>(c, dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, ObjTable, ::testing::Range(0, int(objCases().size())));

// A number beyond the range of the reader's precision is named as such, in float as in double,
// and not called a syntax error; one too small for it reads as its nearest value (zero or a
// subnormal number), as the surface's precision stores it.
TEST(ObjReader, NumbersBeyondThePrecision)
{
    struct Case {
        const char* name;
        std::string text;
        std::string floatError, doubleError;  // "" where the file loads
        double firstX;                        // the first vertex's x where it loads
    };
    const std::string outF = "number out of range for float at line 4 in file @";
    const std::string outD = "number out of range for double at line 4 in file @";
    const Case cases[] = {
        {"v beyond float", kTri + "v 1e308 0 0\nf 1 2 3\n", outF, "", 0},
        {"v below minus float", kTri + "v 0 -3.5e38 0\nf 1 2 3\n", outF, "", 0},
        {"v beyond double", kTri + "v 0 0 1e400\nf 1 2 3\n", outF, outD, 0},
        {"vn beyond float", kTri + "vn 0 0 1e39\nf 1 2 3\n", outF, "", 0},
        {"vt beyond float", kTri + "vt 1e39 0\nf 1 2 3\n", outF, "", 0},
        {"largest float", "v 3.4028234e38 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "", "", 3.4028234e38},
        {"tiny for float", "v 1e-50 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "", "", 1e-50},
        {"tiny for double", "v -1e-400 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "", "", -0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::ScratchDir dir;
        dir.put("m.obj", c.text);
        std::string error;
        Vorn::Surface<float> f;
        EXPECT_EQ(Vorn::loadOBJ(dir.file("m.obj"), f, error), c.floatError.empty());
        EXPECT_EQ(error, expand(c.floatError, dir));
        if (c.floatError.empty()) {
            EXPECT_EQ(f.vertsBegin()->second.x, float(c.firstX));
        }
        Vorn::Surface<double> d;
        EXPECT_EQ(Vorn::loadOBJ(dir.file("m.obj"), d, error), c.doubleError.empty());
        EXPECT_EQ(error, expand(c.doubleError, dir));
        if (c.doubleError.empty()) {
            EXPECT_EQ(d.vertsBegin()->second.x, c.firstX);
        }
    }
}

// A warning given per statement or per triangle comes once, with its count: a file of thousands
// of faces of five corners, of triangles the surface refuses (pages of a book on one edge) and of
// usemtl statements of no material prints three lines and names the first of each.
TEST(ObjReader, RepeatedWarningsComeOnceWithTheirCount)
{
    std::string text = "v 0 0 0\nv 0 0 1\nv 1 0 0\nv -1 0 0\nf 1 2 3\nf 2 1 4\n";
    const int n = 3000;
    for (int k = 0; k < n; ++k)
        text += "v 0 1 " + std::to_string(k) + "\nf 2 1 -1\nf 1 2 3 4 -1\nusemtl none\n";
    vmtest::ScratchDir dir;
    dir.put("m.obj", text);
    Vorn::Surface<double> s;
    std::string error;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Vorn::loadOBJ(dir.file("m.obj"), s, error));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ignoring OBJ usemtl statement - none (and 2999 more like it)\n"
              "Warning: attempt to add non-manifold triangle (2) (3000 times)\n"
              "Triangle at line 8 was rejected. (and 2999 more like it)\n");
    EXPECT_EQ(error, "more than four vertices in face is unsupported at line 9 in file " +
                         dir.file("m.obj") + " (and 2999 more like it)");
    EXPECT_EQ(s.numTriangles(), 2u);
}

TEST(ObjReader, MissingFileLeavesTheSurfaceAlone)
{
    vmtest::ScratchDir dir;
    Vorn::Surface<double> s;
    s.addVertex(Vorn::Vertex<double>(1, 2, 3));
    std::string error;
    EXPECT_FALSE(Vorn::loadOBJ(dir.file("none.obj"), s, error));
    EXPECT_EQ(error, "could not open " + dir.file("none.obj") + ": No such file or directory");
    EXPECT_EQ(s.numVertices(), 1u);
}

// Corner vertex ids of each triangle, starting from its lowest id (orientation kept).
template <class T>
std::vector<std::array<unsigned, 3>> corners(const Vorn::Surface<T>& s)
{
    std::vector<std::array<unsigned, 3>> out;
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
        std::array<unsigned, 3> c;
        for (unsigned k = 0; k < 3; ++k)
            c[k] = t->second.vertex(k)->first;
        while (c[0] > c[1] || c[0] > c[2])
            c = {c[1], c[2], c[0]};
        out.push_back(c);
    }
    return out;
}

TEST(ObjReader, QuadsSplitAlongTheShorterDiagonal)
{
    vmtest::ScratchDir dir;
    std::vector<std::array<unsigned, 3>> square = {{0, 1, 2}, {0, 2, 3}};
    std::vector<std::array<unsigned, 3>> kite = {{0, 1, 3}, {1, 2, 3}};
    struct Q {
        std::string text;
        std::vector<std::array<unsigned, 3>> expected;
    } quads[] = {
        {"v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n", square},
        {"v 0 0 0\nv 1 0 0\nv 3 3 0\nv 0 1 0\nf 1 2 3 4\n", kite},
        {"v 0 0 0\nv 1 0 0\nv 4 4 0\nv 0 1 0\nv 1 2 0\nv 2 1 0\nf -6 -5 -4 -3\n", kite},
    };
    for (const auto& q : quads) {
        dir.put("m.obj", q.text);
        Vorn::Surface<double> s;
        std::string error;
        ASSERT_TRUE(Vorn::loadOBJ(dir.file("m.obj"), s, error)) << error;
        EXPECT_EQ(corners(s), q.expected);
    }
}

TEST(ObjReader, CornerValuesFollowTheirVertices)
{
    vmtest::ScratchDir dir;
    dir.put("m.obj", kTri +
                         "vt 0.25 0.5\nvt 1 0\nvt 0 1\nvn 0 0 1\nvn 0 0.5 1\nvn 1 0 1\n"
                         "f 1/1/1 2/2/2 3/3/3\n");
    Vorn::Surface<double> s;
    std::string error;
    ASSERT_TRUE(Vorn::loadOBJ(dir.file("m.obj"), s, error)) << error;
    ASSERT_EQ(s.numTriangles(), 1u);
    auto& atlas = s.atlasesBegin()->second;
    Vorn::HalfEdge<double>* h = s.trisBegin()->second.halfEdge;
    const double u[3] = {0.25, 1, 0}, ny[3] = {0, 0.5, 0};
    for (int k = 0; k < 3; ++k, h = h->next) {
        const unsigned id = h->vertex->first;
        ASSERT_EQ(atlas.texVertexQueue(h).size(), 1u);
        EXPECT_EQ(atlas.texVertexQueue(h).front()->second.u, u[id]);
        ASSERT_NE(h->normal, Vorn::Surface<double>::nullNormal);
        EXPECT_EQ(h->normal->second.ny, ny[id]);
    }
}

// A 2 x 2 RGB image of one colour saved as PNG.
void putImage(const vmtest::ScratchDir& dir, const std::string& name, unsigned char value)
{
    Vorn::Image<Vorn::RGB<unsigned char>> img(2, 2);
    for (auto& p : img)
        p = Vorn::RGB<unsigned char>(value, value, value);
    ASSERT_TRUE(img.save(dir.file(name))) << img.error_;
}

// The image of the first texture vertex of each triangle, as the index in the atlas's image
// list; -1 untextured, -2 an image outside the list.
std::vector<int> triangleImages(Vorn::Surface<double>& s)
{
    auto& atlas = s.atlasesBegin()->second;
    std::vector<int> out;
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
        if (!atlas.hasTexture(t)) {
            out.push_back(-1);
            continue;
        }
        const Vorn::ImageA* img = atlas.texVertexQueue(t->second.halfEdge).front()->second.image;
        int index = -2;
        for (std::size_t i = 0; i < atlas.images.size(); ++i)
            if (atlas.images[i].get() == img)
                index = int(i);
        out.push_back(index);
    }
    return out;
}

const std::string kTwoTris = kFour + "vt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\n";

// Loads m.obj: two triangles, the first of material A, the second of material B, as the material
// file mtl describes them. The reader's standard error comes back in err.
void loadTwoMaterials(const vmtest::ScratchDir& dir, const std::string& mtl,
                      Vorn::Surface<double>& s, std::string& err)
{
    dir.put("m.mtl", mtl);
    dir.put("m.obj",
            "mtllib m.mtl\n" + kTwoTris + "usemtl A\nf 1/1 2/2 3/3\nusemtl B\nf 2/2 4/4 3/3\n");
    std::string error;
    testing::internal::CaptureStderr();
    const bool ok = Vorn::loadOBJ(dir.file("m.obj"), s, error);
    err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << error;
}

TEST(ObjMaterials, ImagesPerMaterialAndCopiesOfSharedTextureVertices)
{
    vmtest::ScratchDir dir;
    putImage(dir, "a.png", 10);
    putImage(dir, "b.png", 20);
    putImage(dir, "m.png", 30);  // same-name image: not used while a material image loaded
    Vorn::Surface<double> s;
    std::string err;
    ASSERT_NO_FATAL_FAILURE(loadTwoMaterials(
        dir, "newmtl A\nmap_Kd a.png\n\n  \nnewmtl B\nKd 1 1 1\nmap_Ka b.png\n", s, err));
    EXPECT_NE(err.find("OBJ usemtl statement - A (and 1 more like it)\n"), std::string::npos);
    EXPECT_EQ(s.atlasesBegin()->second.images.size(), 2u);
    EXPECT_EQ(triangleImages(s), (std::vector<int>{0, 1}));
    // vt 2 and vt 3 serve both images: one copy each for B.
    EXPECT_EQ(s.atlasesBegin()->second.numTexVertices(), 6u);
    EXPECT_TRUE(s.atlasesBegin()->second.checkConsistency());
}

TEST(ObjMaterials, MaterialWithoutImageMakesFacesUntextured)
{
    vmtest::ScratchDir dir;
    putImage(dir, "a.png", 10);
    dir.put("m.mtl", "newmtl A\nmap_Kd a.png\nnewmtl plain\nKd 1 0 0\n");
    dir.put("m.obj", "mtllib m.mtl\n" + kTwoTris + "f 1/1 2/2 3/3\nusemtl plain\nf 2/2 4/4 3/3\n");
    Vorn::Surface<double> s;
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadOBJ(dir.file("m.obj"), s, error)) << error;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ignoring OBJ usemtl statement - plain\n"), std::string::npos);
    EXPECT_EQ(triangleImages(s), (std::vector<int>{0, -1}));
}

TEST(ObjMaterials, SameNameImageWhenNoMaterialImage)
{
    vmtest::ScratchDir dir;
    putImage(dir, "m.jpg", 30);
    dir.put("m.mtl", "newmtl plain\nKd 1 0 0\n");
    dir.put("m.obj", "mtllib m.mtl\n" + kTwoTris + "usemtl plain\nf 1/1 2/2 3/3\n");
    Vorn::Surface<double> s;
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadOBJ(dir.file("m.obj"), s, error)) << error;
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(s.atlasesBegin()->second.images.size(), 1u);
    // Every texture vertex points at the image, whether a face uses it or not.
    auto& atlas = s.atlasesBegin()->second;
    for (auto tv = atlas.texVerticesBegin(); tv != atlas.texVerticesEnd(); ++tv)
        EXPECT_EQ(tv->second.image, atlas.images[0].get());
}

// Relative names of material files and textures are taken in the .obj file's folder, absolute
// ones as they are.
TEST(ObjMaterials, TexturesResolveFromTheObjFolder)
{
    vmtest::ScratchDir dir;
    putImage(dir, "a.png", 10);
    dir.put("sub/lib.mtl", "newmtl A\nmap_Kd a.png\n");
    for (const std::string& library : {std::string("sub/lib.mtl"), dir.file("sub/lib.mtl")}) {
        SCOPED_TRACE(library);
        dir.put("m.obj", "mtllib " + library + "\n" + kTwoTris + "usemtl A\nf 1/1 2/2 3/3\n");
        Vorn::Surface<double> s;
        std::string error;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(Vorn::loadOBJ(dir.file("m.obj"), s, error)) << error;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(triangleImages(s), (std::vector<int>{0}));
    }
}

// A library named again is not read again, yet defines what it defined when read: its materials
// (over another library's of the same names) and, for the faces before any usemtl, its last image.
TEST(ObjMaterials, LibraryNamedAgainDefinesAsWhenRead)
{
    vmtest::ScratchDir dir;
    putImage(dir, "a.png", 10);
    putImage(dir, "b.png", 20);
    putImage(dir, "c.png", 30);
    dir.put("a.mtl", "newmtl A\nmap_Kd a.png\nnewmtl B\nmap_Kd b.png\n");
    dir.put("b.mtl", "newmtl A\nmap_Kd c.png\n");
    const std::string first = "f 1/1 2/2 3/3\n", second = "f 2/2 4/4 3/3\n";
    const struct {
        const char* name;
        std::string statements;   // after the vertices
        std::vector<int> images;  // of the two triangles (a.png 0, b.png 1, c.png 2)
    } cases[] = {
        {"after another library of its names", "mtllib a.mtl b.mtl a.mtl\nusemtl A\n" + first, {0}},
        {"on a later line", "mtllib a.mtl b.mtl\nmtllib ./a.mtl\nusemtl A\n" + first, {0}},
        {"its last image for the faces after it",
         "mtllib a.mtl b.mtl\nusemtl A\n" + first + "mtllib a.mtl\n" + second,
         {2, 1}},
        {"with nothing changed since",
         "mtllib a.mtl\nusemtl A\n" + first + "mtllib a.mtl\n" + second,
         {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.put("m.obj", kTwoTris + c.statements);
        Vorn::Surface<double> s;
        std::string error;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(Vorn::loadOBJ(dir.file("m.obj"), s, error)) << error;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.atlasesBegin()->second.images.size(),
                  c.statements.find("b.mtl") == std::string::npos ? 2u : 3u);
        EXPECT_EQ(triangleImages(s), c.images);
    }
}

TEST(ObjMaterials, ImageNamesWithBlanksAndOptions)
{
    vmtest::ScratchDir dir;
    putImage(dir, "a b.png", 10);
    putImage(dir, "c.png", 20);
    Vorn::Surface<double> s;
    std::string err;
    ASSERT_NO_FATAL_FAILURE(loadTwoMaterials(
        dir, "newmtl A\nmap_Kd a b.png\r\nnewmtl B\nmap_Ka -o 0.5 0.5 -clamp on c.png\n", s, err));
    EXPECT_EQ(triangleImages(s), (std::vector<int>{0, 1}));
}

// A texture that does not load fails the read with the texture's name as the material file gives
// it and the image reader's reason. Texture names are taken in the .obj file's folder unless they
// are absolute.
TEST(ObjMaterials, MaterialFileErrors)
{
    vmtest::ScratchDir dir;
    const std::string mtl = dir.file("m.mtl");
    const auto missing = [&](const std::string& name) {
        return "failed to read " + name + ": there is no file " + dir.file(name);
    };
    vmtest::writeBytes(dir / "v5.bmp", vmtest::bitmapV5());
    dir.put("sub/empty.pgm", "P5\n0 0\n255\n");
    dir.put("sub/skin.ppm", std::string("P6\n1 1\n255\n\x01\x02\x03"));
    const struct {
        std::string mtl;
        std::string error;
    } cases[] = {
        {"newmtl\n", "error at line 1 in file " + mtl},
        {"newmtl A\n\nmap_Kd\n", "error at line 3 in file " + mtl},
        {"newmtl A\nmap_Kd none.png\n", missing("none.png")},
        {"map_Kd none.png\nnewmtl A\n", ""},  // a map before any material is ignored
        // The image name is the rest of the statement after the options.
        {"newmtl A\nmap_Kd my  none.png \r\n", missing("my  none.png")},
        {"newmtl A\nmap_Kd -clamp on -o 0.1 -s 1 2 -t 1 2 3 -mm 0 1 -texres 512 -imfchan r "
         "-blendu off -blendv on -bm 2 -boost 1 -cc on -type sphere -colorspace sRGB 2.png\n",
         missing("2.png")},
        {"newmtl A\nmap_Ka -unknown x.png\n", missing("-unknown x.png")},
        {"newmtl A\nmap_Kd -clamp on  \n", "error at line 2 in file " + mtl},
        {"newmtl A\nmap_Kd v5.bmp\n",
         "failed to read v5.bmp: sorry - only currently support bitmap files which use "
         "BITMAPINFOHEADER"},
        {"newmtl A\nmap_Kd " + dir.file("sub/empty.pgm") + "\n",
         "failed to read " + dir.file("sub/empty.pgm") +
             ": the image is 0 x 0: it holds no pixels"},
        {"newmtl A\nmap_Kd " + dir.file("sub/skin.ppm") + "\n", ""},
        {"newmtl A\nmap_Kd sub/skin.ppm\n", ""},
    };
    for (const auto& c : cases) {
        dir.put("m.mtl", c.mtl);
        dir.put("m.obj", "mtllib m.mtl\n" + kTri);
        Vorn::Surface<double> s;
        std::string error;
        EXPECT_EQ(Vorn::loadOBJ(dir.file("m.obj"), s, error), c.error.empty()) << c.mtl;
        EXPECT_EQ(error, c.error);
    }
}

// A library that holds statements but yields no material is named, UTF-16 text (which reads as
// no statement at all) as such; the file loads, its faces untextured. A library of comments
// alone yields nothing and says nothing.
TEST(ObjMaterials, LibraryOfNoMaterialIsNamed)
{
    vmtest::ScratchDir dir;
    putImage(dir, "a.png", 10);
    const std::string library = "newmtl A\nmap_Kd a.png\n";
    const auto utf16 = [](const std::string& text, bool mark) {
        std::string out = mark ? "\xFF\xFE" : "";
        for (const char c : text)
            out += std::string{c, '\0'};
        return out;
    };
    const std::string named = "material library " + dir.file("m.mtl") + " yields no material: ";
    const struct {
        std::string mtl;
        std::string error;
    } cases[] = {
        {utf16(library, true),
         named + "it is UTF-16 text (it starts with a UTF-16 byte-order mark), and only UTF-8 is "
                 "read"},
        {utf16(library, false),
         named + "it is UTF-16 text (every other byte of it is NUL), and only UTF-8 is read"},
        {"Kd 1 1 1\nmap_Kd a.png\n", named + "it has no \"newmtl\" statement"},
        {"# only a comment\n\n", ""},
        {"", ""},
        // Libraries joined with cat: a mark at a line's start is no part of the statement.
        {"newmtl B\n\xEF\xBB\xBFnewmtl A\nmap_Kd a.png\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.mtl));
        dir.put("m.mtl", c.mtl);
        dir.put("m.obj", "mtllib m.mtl\n" + kTwoTris + "usemtl A\nf 1/1 2/2 3/3\n");
        Vorn::Surface<double> s;
        std::string error;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(Vorn::loadOBJ(dir.file("m.obj"), s, error));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(s.numTriangles(), 1u);
        EXPECT_EQ(triangleImages(s),
                  (std::vector<int>{c.mtl.find("newmtl A") != std::string::npos ? 0 : -1}));
    }
}

// Every library named is opened, but after a failure none is read past its first statement: the
// first failure stays the reason.
TEST(ObjMaterials, NoLibraryReadOnAfterAFailure)
{
    vmtest::ScratchDir dir;
    dir.put("m.mtl", "newmtl A\nmap_Kd none.png\n");
    dir.put("m.obj", "mtllib none.mtl m.mtl\n" + kTri);
    Vorn::Surface<double> s;
    std::string error;
    EXPECT_FALSE(Vorn::loadOBJ(dir.file("m.obj"), s, error));
    EXPECT_EQ(error, "could not open " + dir.file("none.mtl") + ": No such file or directory");
}

// Real files: a cube written with relative references only reads like the same cube written
// with absolute ones, and a texture whose name holds a blank loads.
TEST(ObjReader, RealFiles)
{
    VM_REQUIRE_REALDATA();
    const auto trimesh = vmtest::realdataDir() / "mesh" / "trimesh";
    Vorn::Surface<double> relative, absolute, fuze;
    std::string error;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Vorn::loadOBJ((trimesh / "negative_indices.obj").string(), relative, error))
        << error;
    EXPECT_EQ(error, "");
    EXPECT_TRUE(Vorn::loadOBJ((trimesh / "box.obj").string(), absolute, error)) << error;
    EXPECT_TRUE(Vorn::loadOBJ((trimesh / "fuze.obj").string(), fuze, error)) << error;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(relative.numTriangles(), 12u);
    EXPECT_EQ(corners(relative), corners(absolute));
    EXPECT_TRUE(relative.checkConsistency(false));
    ASSERT_EQ(fuze.atlasesBegin()->second.images.size(), 1u);
    EXPECT_EQ(fuze.atlasesBegin()->second.images[0]->width(), 1024);
    EXPECT_EQ(fuze.numTriangles(), 1000u);
}

}  // namespace
