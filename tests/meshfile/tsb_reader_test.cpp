// The TSB reader: files built in the test, the exact messages, counts and sizes larger than the
// file, index widths, the image rows, and positions that are not finite.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bytes.h"
#include "Scratch.h"
#include "TsbWriter.h"
#include "image/Image.h"
#include "image/PixelTypes.h"
#include "meshfile/TsbReader.h"

namespace {

using vmtest::Bytes;

using Tsb = vmtest::TsbFile;

// One table row: the bytes put on disk, what loadTSB must return, the exact error or warning text,
// and the triangle count the surface must hold afterwards, which is not always zero on failure.
struct TsbCase {
    const char* name;
    Bytes bytes;
    bool ok;
    std::string error;  // '@' stands for the path
    std::uint64_t triangles;
};

// Builds the table anew on each call; the instantiation calls it for the size and each test for
// its row, so the order must stay the same on every call. Most rows reset t to the default
// textured square and change one field, but some rows build on the row before.
std::vector<TsbCase> tsbCases()
{
    std::vector<TsbCase> cases;
    const std::string problem = "problem reading tsb file : @";
    // t is serialized at once, so changing t for a later row leaves the rows already added as they
    // were.
    auto add = [&](const char* name, const Tsb& t, bool ok, const std::string& error,
                   std::uint64_t tris) {
        cases.push_back({name, t.bytes(), ok, error, tris});
    };
    Tsb t;
    add("textured square", t, true, "", 2);
    t.version = "03";
    add("version 3", t, true, "", 2);
    t.version = "01";
    add("version 1", t, false, "unsupported version of tsb file : 01", 0);
    // A file too short to hold a version still names version 00 in the expected message.
    cases.push_back({"one byte", Bytes{'0'}, false, "unsupported version of tsb file : 00", 0});
    cases.push_back({"empty", Bytes{}, false, "unsupported version of tsb file : 00", 0});
    t = Tsb();
    t.textLength = 0xFFFFFFFF;
    add("text length past the file", t, false, problem, 0);
    t = Tsb();
    t.polygons = {{0, 1}};
    add("two-corner polygon", t, false, "problem reading polygons", 0);
    t = Tsb();
    t.texPolygons = {{0, 1, 2}, {0, 1}};
    add("two-corner texture polygon", t, false, "problem reading texture polygons", 0);
    {
        Bytes b = Tsb().bytes();
        // Keeps 2 + 4 + 14 + 4 + 5 = 29 bytes of the default file, an end that the expected
        // message places inside the polygon list.
        b.resize(2 + 4 + 14 + 4 + 5);
        cases.push_back({"cut inside the polygons", b, false, "problem reading polygons", 0});
    }
    t = Tsb();
    // A count far beyond the bytes that follow must end in the generic message with the path.
    t.uvCount = 0x7FFFFFFF;
    add("texture vertex count past the file", t, false, problem, 0);
    t = Tsb();
    t.xyzCount = 0xFFFFFFFF;
    add("vertex count past the file", t, false, problem, 0);
    t = Tsb();
    // 0x10000 × 0x10000 is 2^32 pixels, far more than the file holds.
    t.height = 0x10000;
    t.width = 0x10000;
    add("image past the file", t, false, problem, 0);
    t = Tsb();
    // 0x80000000 is one past the largest 32-bit int; with width 0 the pixel total is 0, so only
    // the height itself is out of range.
    t.height = 0x80000000u;
    t.width = 0;
    add("image height past int", t, false, problem, 0);
    t = Tsb();
    t.pixels.pop_back();
    add("one pixel byte short", t, false, problem, 0);
    t = Tsb();
    t.channels = 2;
    add("two channels", t, false, "unexpected number of image components", 0);
    t = Tsb();
    t.texPolygons = {{0, 1, 2}};
    add("texture list shorter", t, false, "unexpected number of texture polygons", 0);
    t = Tsb();
    t.texPolygons = {{0, 1, 2}, {0, 1, 2, 3}};
    add("texture quad against a triangle", t, false, "unexpected number of texture polygons", 0);
    t = Tsb();
    t.polygons = {{0, 1, 2}, {0, 2, 4}};
    // Index 4 equals the square's vertex count; the first triangle is already in the surface when
    // the second fails, so one triangle remains.
    add("vertex index equal to V", t, false, "vertex index out of bounds", 1);
    t = Tsb();
    t.polygons = {{0, 1, 2, 3}, {0, 2, 3}};
    t.texPolygons = {{0, 1, 2}, {0, 1, 2, 3}};
    // The quad is skipped, but its texture polygon is a triangle, so the corner counts disagree;
    // the triangle {0, 2, 3} is still in the surface.
    add("quad skipped", t, false, "inconsistency in texture polygon data", 1);
    t.texPolygons = {{0, 1, 2, 3}, {0, 2, 3}};
    // Builds on the row before: with texture corner counts matching the polygons, the quad is only
    // skipped and the load succeeds with a warning.
    add("quad with warning", t, true, "non-triangular polygons found", 1);
    t = Tsb();
    t.texPolygons = {{0, 1, 2}, {0, 2, 4}};
    // Index 4 equals N, the number of texture vertices of the default square, and both triangles
    // stay.
    add("texture index equal to N", t, false, "texture vertex index out of bounds", 2);
    t = Tsb();
    t.polygons = {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2}};
    // The polygons have 4 + 4 + 3 = 11 corners in three groups; the texture data has 9 + 3 = 12 in
    // two.
    t.texPolygons = {{0, 1, 2, 3, 0, 1, 2, 3, 0}, {0, 1, 2}};
    add("texture walk runs out", t, false, "problem in texture polygon data", 1);
    t = Tsb();
    t.texPolygons.clear();
    add("no texture polygons", t, true, "", 2);
    // An image without pixels is refused when anything refers to it, else left out.
    t = Tsb();
    // These rows build on one another: first 0 × 0, then a width with no rows, then no texture
    // polygons, then no texture vertices either.
    t.height = t.width = 0;
    t.pixels.clear();
    add("image of 0 x 0", t, false, "the embedded texture image is 0 x 0: it holds no pixels", 0);
    // The width is still given in the message although the height alone leaves the image empty.
    t.width = 2000000000;
    add("image of no rows", t, false,
        "the embedded texture image is 2000000000 x 0: it holds no pixels", 0);
    t.texPolygons.clear();
    add("image without pixels for texture vertices", t, false,
        "the embedded texture image is 2000000000 x 0: it holds no pixels", 0);
    // Once nothing refers to the empty image, the mesh loads with both triangles and no error.
    t.uv.clear();
    add("image without pixels, nothing textured", t, true, "", 2);
    return cases;
}

// The parameter is an index into tsbCases().
class TsbTable : public ::testing::TestWithParam<int> {};

template <class T>
void checkCase(const TsbCase& c, const std::string& path)
{
    Vorn::Surface<T> s;
    // Starts non-empty, so a case that expects an empty message shows that loadTSB replaces the
    // text and does not append to it.
    std::string error = "old";
    EXPECT_EQ(Vorn::loadTSB(path, s, error), c.ok);
    std::string expected = c.error;
    // Only the first '@' is replaced by the path the file was written to.
    if (const auto at = expected.find('@'); at != std::string::npos)
        expected.replace(at, 1, path);
    EXPECT_EQ(error, expected);
    EXPECT_EQ(s.numTriangles(), c.triangles);
    // The surface must stay consistent even after a failed load.
    EXPECT_TRUE(s.checkConsistency(false));
}

TEST_P(TsbTable, Case)
{
    const TsbCase c = tsbCases()[std::size_t(GetParam())];
    SCOPED_TRACE(c.name);
    vmtest::ScratchDir dir;
    vmtest::writeBytes(dir / "m.tsb", c.bytes);
    // The same file is read into a double and a float surface, and every expectation must hold for
    // both.
    checkCase<double>(c, dir.file("m.tsb"));
    checkCase<float>(c, dir.file("m.tsb"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TsbTable, ::testing::Range(0, int(tsbCases().size())));

TEST(TsbReader, MissingFile)
{
    vmtest::ScratchDir dir;
    Vorn::Surface<double> s;
    std::string error;
    EXPECT_FALSE(Vorn::loadTSB(dir.file("none.tsb"), s, error));
    // The message joins the path with the system's reason for the failed open.
    EXPECT_EQ(error, "could not open " + dir.file("none.tsb") + ": No such file or directory");
}

TEST(TsbReader, ImageRowsAndTextureCorners)
{
    vmtest::ScratchDir dir;
    Tsb t;
    // Four (u, v) pairs: (0,0), (0.5,0), (0.5,0.75), (0,0.75).
    t.uv = {0, 0, 0.5f, 0, 0.5f, 0.75f, 0, 0.75f};
    vmtest::writeBytes(dir / "m.tsb", t.bytes());
    Vorn::Surface<double> s;
    std::string error;
    ASSERT_TRUE(Vorn::loadTSB(dir.file("m.tsb"), s, error)) << error;
    ASSERT_EQ(s.numAtlases(), 1u);
    auto& atlas = s.atlasesBegin()->second;
    ASSERT_EQ(atlas.images.size(), 1u);
    const auto* img = Vorn::imageCast<unsigned char>(atlas.images[0].get());
    ASSERT_NE(img, nullptr);
    // The window's upper bounds equal the default image's width 3 and height 2.
    EXPECT_EQ(img->window_.x.hi, 3);
    EXPECT_EQ(img->window_.y.hi, 2);
    // Pixel bytes 1 to 6 in file order, with the first stored row at y = 0.
    const unsigned char rows[2][3] = {{1, 2, 3}, {4, 5, 6}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(img->pixel(x, y), rows[y][x]);
    // Each corner carries the texture vertex of its polygon position: u = x / 2, v = 0.75 y.
    for (auto tri = s.trisBegin(); tri != s.trisEnd(); ++tri) {
        ASSERT_TRUE(atlas.hasTexture(tri));
        Vorn::HalfEdge<double>* h = tri->second.halfEdge;
        for (int k = 0; k < 3; ++k, h = h->next) {
            const auto& tv = atlas.texVertexQueue(h).front()->second;
            // For example, corner (1, 1) must carry (0.5, 0.75): the corner's position decides
            // which texture vertex it gets.
            EXPECT_EQ(tv.u, h->vertex->second.x / 2);
            EXPECT_EQ(tv.v, h->vertex->second.y * 0.75);
            EXPECT_EQ(tv.image, img);
        }
    }
}

TEST(TsbReader, IndexWidthFollowsEachCount)
{
    vmtest::ScratchDir dir;
    // One count below 0xFFFF and one equal to it, so both sides of a 16-bit limit are written and
    // read.
    for (std::uint32_t count : {65534u, 65535u}) {
        Tsb t;
        t.polygons.assign(count, {0, 1, 2, 3});  // quads: skipped, so the test stays quick
        t.texPolygons.assign(count, {0, 1, 2, 3});
        vmtest::writeBytes(dir / "m.tsb", t.bytes());
        Vorn::Surface<float> s;
        std::string error;
        EXPECT_TRUE(Vorn::loadTSB(dir.file("m.tsb"), s, error)) << count;
        EXPECT_EQ(error, "non-triangular polygons found");
    }
}

TEST(TsbReader, RgbImageAndAddingToAFilledSurface)
{
    vmtest::ScratchDir dir;
    Tsb t;
    // Three channels make an RGB image: 1 row of 2 pixels, 6 bytes.
    t.channels = 3;
    t.height = 1;
    t.width = 2;
    t.pixels = {10, 20, 30, 40, 50, 60};
    vmtest::writeBytes(dir / "m.tsb", t.bytes());
    Vorn::Surface<double> s;
    // The surface already holds one vertex, so the square's four bring the total to 5 instead of
    // replacing it.
    s.addVertex(Vorn::Vertex<double>(9, 9, 9));
    std::string error;
    ASSERT_TRUE(Vorn::loadTSB(dir.file("m.tsb"), s, error)) << error;
    EXPECT_EQ(s.numVertices(), 5u);
    const auto* img =
        Vorn::imageCast<Vorn::RGB<unsigned char>>(s.atlasesBegin()->second.images[0].get());
    ASSERT_NE(img, nullptr);
    // Channels are interleaved per pixel, so the third channel of the second pixel is the last
    // byte, 60.
    EXPECT_EQ(img->pixel(1, 0)[2], 60);
}

}  // namespace

namespace {

// A vertex whose position is not finite never reaches the surface: the triangles that use it are
// dropped (their texture polygons skipped) and counted in the warning; the rest keeps its
// texture corners.
struct NotFiniteCase {
    const char* name;
    Tsb file;
    std::string warning;
    // Counts expected in the surface after a load that must succeed.
    std::uint64_t vertices, triangles;
};

std::vector<NotFiniteCase> notFiniteCases()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<NotFiniteCase> cases;
    // Sets one float of the flat xyz list, three per vertex: index 3 is x of vertex 1, 10 is y of
    // vertex 3, 2 is z of vertex 0, 4 is y of vertex 1. An index of 99 is past the 12 floats and
    // changes nothing.
    auto add = [&](const char* name, std::size_t value, float v, const std::string& warning,
                   std::uint64_t vertices, std::uint64_t triangles, Tsb t = Tsb()) {
        if (value < t.xyz.size())
            t.xyz[value] = v;
        cases.push_back({name, t, warning, vertices, triangles});
    };
    const auto dropped = [](int v, int t) {
        return std::to_string(v) + " vertices that are not finite dropped with the " +
               std::to_string(t) + " triangles that use them";
    };
    add("all finite", 99, 0, "", 4, 2);
    add("x of vertex 1 not a number", 3, nan, dropped(1, 1), 3, 1);
    add("y of vertex 3 infinite", 10, inf, dropped(1, 1), 3, 1);
    // Vertex 0 is in both triangles, so both go and 3 vertices remain.
    add("z of vertex 0 minus infinity, in both triangles", 2, -inf, dropped(1, 2), 3, 0);
    Tsb unused;
    // A fifth vertex, all NaN, that no polygon names: it is counted as dropped with 0 triangles.
    unused.xyz.insert(unused.xyz.end(), {nan, nan, nan});
    add("a vertex no polygon uses", 99, 0, dropped(1, 0), 4, 2, unused);
    Tsb quad;
    quad.polygons = {{0, 1, 2, 3}, {0, 2, 3}};
    quad.texPolygons = {{0, 1, 2, 3}, {0, 2, 3}};
    // Vertex 1 is used only by the quad, which is skipped anyway, so no triangle is counted; the
    // two warnings are joined with "; ".
    add("only in a quad", 4, inf, "non-triangular polygons found; " + dropped(1, 0), 3, 1, quad);
    return cases;
}

class TsbNotFinite : public ::testing::TestWithParam<int> {};

template <class T>
void checkNotFinite(const NotFiniteCase& c, const std::string& path)
{
    Vorn::Surface<T> s;
    std::string error;
    // Every row loads; dropping vertices only produces a warning.
    ASSERT_TRUE(Vorn::loadTSB(path, s, error)) << error;
    EXPECT_EQ(error, c.warning);
    EXPECT_EQ(s.numVertices(), c.vertices);
    EXPECT_EQ(s.numTriangles(), c.triangles);
    EXPECT_TRUE(s.checkConsistency(false));
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v)
        EXPECT_TRUE(std::isfinite(v->second.x) && std::isfinite(v->second.y) &&
                    std::isfinite(v->second.z))
            << v->first;
    // Texture coordinates equal the square's positions: each corner kept its own.
    auto& atlas = s.atlasesBegin()->second;
    for (auto tri = s.trisBegin(); tri != s.trisEnd(); ++tri) {
        ASSERT_TRUE(atlas.hasTexture(tri));
        Vorn::HalfEdge<T>* h = tri->second.halfEdge;
        for (int k = 0; k < 3; ++k, h = h->next) {
            // The default texture vertices equal the square's x and y positions, so each kept
            // corner must show u = x and v = y.
            EXPECT_EQ(atlas.texVertexQueue(h).front()->second.u, h->vertex->second.x);
            EXPECT_EQ(atlas.texVertexQueue(h).front()->second.v, h->vertex->second.y);
        }
    }
}

TEST_P(TsbNotFinite, Case)
{
    const NotFiniteCase c = notFiniteCases()[std::size_t(GetParam())];
    SCOPED_TRACE(c.name);
    vmtest::ScratchDir dir;
    vmtest::writeBytes(dir / "m.tsb", c.file.bytes());
    checkNotFinite<double>(c, dir.file("m.tsb"));
    checkNotFinite<float>(c, dir.file("m.tsb"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TsbNotFinite, ::testing::Range(0, int(notFiniteCases().size())));

}  // namespace
