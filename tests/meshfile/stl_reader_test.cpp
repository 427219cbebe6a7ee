// The STL readers: binary and ASCII files built byte by byte, with the exact messages, the
// winding rule for stored normals, degenerate and non-manifold facets.
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bytes.h"
#include "Scratch.h"
#include "meshfile/StlReader.h"
#include "realdata.h"

namespace {

using vmtest::Bytes;
using Facet = std::array<float, 12>;  // normal, then three corners

Bytes binaryStl(const std::vector<Facet>& facets, std::uint16_t attribute = 0,
                std::int64_t count = -1)
{
    Bytes b(80, ' ');
    vmtest::put32(b, count < 0 ? std::uint32_t(facets.size()) : std::uint32_t(count));
    for (const Facet& f : facets) {
        for (float v : f) {
            std::uint32_t bits;
            std::memcpy(&bits, &v, 4);
            vmtest::put32(b, bits);
        }
        vmtest::put16(b, attribute);
    }
    return b;
}

Bytes withTail(Bytes b, std::size_t n)
{
    b.resize(b.size() + n, 0);
    return b;
}

// Two facets of the unit square in z = 0, both counter-clockwise seen from +z.
const Facet kUp0 = {0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 1, 0};
const Facet kUp1 = {0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 0};

struct BinaryCase {
    const char* name;
    Bytes bytes;
    bool ok;
    std::string error;
    std::uint64_t triangles;
};

class StlBinary : public ::testing::TestWithParam<int> {};

std::vector<BinaryCase> binaryCases()
{
    Bytes cut = binaryStl({kUp0, kUp1, kUp0, kUp1, kUp0, kUp1, kUp0, kUp1});
    cut.resize(84 + 50 * 7 + 20);
    const Facet twoEqual = {0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0};
    const Facet collinear = {0, 0, 1, 0, 0, 0, 1, 1, 1, 2, 2, 2};
    return {
        {"square", binaryStl({kUp0, kUp1}), true, "", 2},
        {"blank attribute bytes", binaryStl({kUp0, kUp1}, 0x2020), true, "", 2},
        {"colour attribute bytes", binaryStl({kUp0, kUp1}, 20083), true, "", 2},
        {"no facets", binaryStl({}), true, "", 0},
        {"cut inside facet 7", cut, false, "failed to read facet number 7", 0},
        {"count past the data", binaryStl({kUp0}, 0, 0xFFFFFFFFll), false,
         "failed to read facet number 1", 0},
        {"count short of the data", binaryStl({kUp0, kUp1}, 0, 1), false,
         "the binary STL facet count 1 needs 134 bytes, but the file holds 184", 0},
        {"stray bytes after the last facet", withTail(binaryStl({kUp0, kUp1}), 49), true, "", 2},
        {"two equal corners", binaryStl({kUp0, twoEqual}), true,
         "1 triangles ignored - seem to be inconsistent with rest of the geometry", 1},
        {"collinear corners", binaryStl({collinear, kUp1}), true,
         "1 triangles ignored - seem to be inconsistent with rest of the geometry", 1},
        {"short header", Bytes(40, 0), false, "failed to read 80 byte header", 0},
        {"no count", Bytes(82, 0), false, "failed to read number of facets", 0},
    };
}

TEST_P(StlBinary, Table)
{
    const BinaryCase c = binaryCases()[std::size_t(GetParam())];
    SCOPED_TRACE(c.name);
    vmtest::ScratchDir dir;
    vmtest::writeBytes(dir / "a.stl", c.bytes);
    Vorn::Surface<double> sd;
    Vorn::Surface<float> sf;
    std::string ed = "old", ef = "old";
    EXPECT_EQ(Vorn::loadBinarySTL(dir.file("a.stl"), &sd, ed), c.ok);
    EXPECT_EQ(Vorn::loadBinarySTL(dir.file("a.stl"), &sf, ef), c.ok);
    EXPECT_EQ(ed, c.error);
    EXPECT_EQ(ef, c.error);
    EXPECT_EQ(sd.numTriangles(), c.triangles);
    EXPECT_EQ(sf.numTriangles(), c.triangles);
    if (c.ok) {
        EXPECT_TRUE(sd.checkConsistency(true));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StlBinary, ::testing::Range(0, int(binaryCases().size())));

TEST(StlBinary, MissingFile)
{
    vmtest::ScratchDir dir;
    Vorn::Surface<double> s;
    std::string error;
    EXPECT_FALSE(Vorn::loadBinarySTL(dir.file("none.stl"), &s, error));
    EXPECT_EQ(error, "failed to open " + dir.file("none.stl") + " for reading");
}

// z of the surface's one triangle normal: the stored winding.
double windingZ(const Bytes& bytes)
{
    vmtest::ScratchDir dir;
    vmtest::writeBytes(dir / "a.stl", bytes);
    Vorn::Surface<double> s;
    std::string error;
    EXPECT_TRUE(Vorn::loadBinarySTL(dir.file("a.stl"), &s, error)) << error;
    EXPECT_EQ(s.numTriangles(), 1u);
    return s.numTriangles() == 1 ? s.trisBegin()->second.normal()[2] : 0.0;
}

TEST(StlBinary, StoredNormalDecidesTheWindingOnlyWhenUsable)
{
    Facet f = kUp0;
    EXPECT_GT(windingZ(binaryStl({f})), 0);  // agreeing normal
    f[2] = -1;
    EXPECT_LT(windingZ(binaryStl({f})), 0);  // normal against the corners: reversed
    f[2] = 0;
    EXPECT_GT(windingZ(binaryStl({f})), 0);  // zero normal: kept
    f[2] = std::nanf("");
    EXPECT_GT(windingZ(binaryStl({f})), 0);  // not a number: kept
    f[2] = -INFINITY;
    EXPECT_GT(windingZ(binaryStl({f})), 0);  // not finite: kept
}

TEST(StlBinary, VertexIdsFollowFirstUseAndComponentsDoNotShareVertices)
{
    vmtest::ScratchDir dir;
    // The second facet runs the shared edge in the same direction as the first.
    const Facet same = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, -1, 0};
    const Facet flipped = {0,       0,       0,       same[3], same[4],  same[5],
                           same[6], same[7], same[8], same[9], same[10], same[11]};
    vmtest::writeBytes(dir / "a.stl", binaryStl({kUp0, flipped}));
    Vorn::Surface<double> s;
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadBinarySTL(dir.file("a.stl"), &s, error));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "non-manifold edge\n");
    EXPECT_EQ(s.numTriangles(), 2u);
    EXPECT_EQ(s.numVertices(), 6u);  // the points of the shared edge exist twice
    const auto v0 = s.findVertex(0);
    ASSERT_NE(v0, s.vertsEnd());
    EXPECT_EQ(v0->second.x, 1);  // third point of the first facet
    EXPECT_EQ(v0->second.y, 1);
}

TEST(StlBinary, ThreeFacetsOnOneEdge)
{
    vmtest::ScratchDir dir;
    const Facet a = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    const Facet b = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, -1, 0};
    const Facet c = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    vmtest::writeBytes(dir / "a.stl", binaryStl({a, b, c}));
    Vorn::Surface<float> s;
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadBinarySTL(dir.file("a.stl"), &s, error));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "non-manifold edge (3)\nnon-manifold edge (3)\nnon-manifold edge (3)\n");
    EXPECT_EQ(s.numTriangles(), 3u);
}

struct AsciiCase {
    const char* name;
    std::string text;
    bool ok;
    std::string error;
    std::uint64_t triangles;
};

const std::string kFacet =
    "facet normal 0 0 1\n outer loop\n vertex 0 0 0\n vertex 1 0 0\n vertex 1 1 0\n"
    " endloop\nendfacet\n";

// A facet apart from kFacet: a second body shares no point with the first.
const std::string kFacetFar =
    "facet normal 0 0 1\n outer loop\n vertex 5 0 0\n vertex 6 0 0\n vertex 6 1 0\n"
    " endloop\nendfacet\n";

std::vector<AsciiCase> asciiCases()
{
    return {
        {"one facet", "solid x\n" + kFacet + "endsolid x\n", true, "", 1},
        {"upper and mixed case",
         "SOLID name here\nFacet Normal 0 0 1\nOUTER Loop\nVertex 0 0 0\nVERTEX 1 0 0\n"
         "vertex 1 1 0\nEndLoop\nENDFACET\nENDSOLID\n",
         true, "", 1},
        {"CRLF lines",
         "solid x\r\nfacet normal 0 0 1\r\nouter loop\r\nvertex 0 0 0\r\n"
         "vertex 1 0 0\r\nvertex 1 1 0\r\nendloop\r\nendfacet\r\nendsolid\r\n",
         true, "", 1},
        {"stops at the first endsolid", "solid\n" + kFacet + "endsolid\n" + kFacet, true, "", 1},
        {"every solid of the file",
         "solid a\n" + kFacet + "endsolid a\nSolid b\n" + kFacetFar + "endsolid b\n", true, "", 2},
        {"second solid without endsolid",
         "solid a\n" + kFacet + "endsolid a\nsolid b\n" + kFacetFar, false,
         "unexpected end of file - \"endsolid\" keyword missing", 0},
        {"no endsolid", "solid x\n" + kFacet, false,
         "unexpected end of file - \"endsolid\" keyword missing", 0},
        {"first word", "slid x\n", false, "1st word of ASCII STL file must be \"solid\"", 0},
        {"empty", "", false, "1st word of ASCII STL file must be \"solid\"", 0},
        {"not a facet", "solid\nfacets\n", false, "not ASCII STL file format", 0},
        {"short normal", "solid\nfacet normal 0 0 x", false,
         "failed to read 3 components of normal", 0},
        {"no outer loop", "solid\nfacet normal 0 0 1 inner loop", false,
         "failed to find \"outer loop\" when expected", 0},
        {"outer without loop", "solid\nfacet outer lop", false,
         "failed to find \"outer loop\" when expected", 0},
        {"two vertices", "solid\nfacet outer loop vertex 0 0 0 vertex 1 0 0 endloop", false,
         "failed to get 3 vertices for facet", 0},
        {"no endloop", "solid\nfacet outer loop vertex 0 0 0 vertex 1 0 0 vertex 1 1 0 endfacet",
         false, "failed to find \"endloop\" when expected", 0},
        {"no endfacet",
         "solid\nfacet outer loop vertex 0 0 0 vertex 1 0 0 vertex 1 1 0 endloop endsolid", false,
         "failed to find \"endfacet\" when expected", 0},
        {"repeated corner",
         "solid\nfacet outer loop vertex 0 0 0 vertex 0 0 0 vertex 1 1 0 endloop endfacet "
         "endsolid",
         true, "1 triangles ignored - seem to be inconsistent with rest of the geometry", 0},
    };
}

class StlAscii : public ::testing::TestWithParam<int> {};

TEST_P(StlAscii, Table)
{
    const AsciiCase c = asciiCases()[std::size_t(GetParam())];
    SCOPED_TRACE(c.name);
    vmtest::ScratchDir dir;
    dir.put("a.stl", c.text);
    Vorn::Surface<double> sd;
    Vorn::Surface<float> sf;
    std::string ed, ef;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Vorn::loadAsciiSTL(dir.file("a.stl"), &sd, ed), c.ok);
    EXPECT_EQ(Vorn::loadAsciiSTL(dir.file("a.stl"), &sf, ef), c.ok);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ed, c.error);
    EXPECT_EQ(ef, c.error);
    EXPECT_EQ(sd.numTriangles(), c.triangles);
    EXPECT_EQ(sf.numTriangles(), c.triangles);
}

INSTANTIATE_TEST_SUITE_P(Cases, StlAscii, ::testing::Range(0, int(asciiCases().size())));

TEST(StlAscii, FacetWithoutNormalKeepsItsOrder)
{
    vmtest::ScratchDir dir;
    dir.put("a.stl",
            "solid\nfacet outer loop vertex 0 0 0 vertex 0 1 0 vertex 1 0 0 endloop endfacet\n"
            "endsolid\n");
    Vorn::Surface<double> s;
    std::string error;
    ASSERT_TRUE(Vorn::loadAsciiSTL(dir.file("a.stl"), &s, error));
    ASSERT_EQ(s.numTriangles(), 1u);
    EXPECT_LT(s.trisBegin()->second.normal()[2], 0);
}

// Either encoding through loadSTL, decided by the file's size and first word.
struct EitherCase {
    const char* name;
    Bytes bytes;
    bool ok;
    std::string error;
    std::uint64_t triangles;
};

Bytes textBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// A binary file whose header starts like an ASCII one, as several exporters write it.
Bytes solidHeader(Bytes b)
{
    const std::string word = "solid body";
    std::copy(word.begin(), word.end(), b.begin());
    return b;
}

std::vector<EitherCase> eitherCases()
{
    Bytes cut = binaryStl({kUp0, kUp1, kUp0, kUp1, kUp0, kUp1, kUp0, kUp1});
    cut.resize(84 + 50 * 7 + 20);
    const std::string twoSolids =
        "solid a\n" + kFacet + "endsolid a\nsolid b\n" + kFacetFar + "endsolid b\n";
    return {
        {"binary", binaryStl({kUp0, kUp1}), true, "", 2},
        {"binary with a solid header", solidHeader(binaryStl({kUp0, kUp1})), true, "", 2},
        {"binary with stray bytes", solidHeader(withTail(binaryStl({kUp0, kUp1}), 1)), true, "", 2},
        {"ascii", textBytes(twoSolids), true, "", 2},
        {"ascii after blanks", textBytes(" \r\n\t" + twoSolids), true, "", 2},
        {"short ascii", textBytes("solid\nendsolid\n"), true, "", 0},
        {"binary cut short", cut, false,
         "failed to read facet number 7 (the binary STL facet count 8 needs 484 bytes, but the "
         "file holds 454)",
         0},
        {"binary with a solid header cut short", solidHeader(cut), false,
         "failed to read facet number 7 (the binary STL facet count 8 needs 484 bytes, but the "
         "file holds 454)",
         0},
        {"binary count short of the data", binaryStl({kUp0, kUp1}, 0, 1), false,
         "the binary STL facet count 1 needs 134 bytes, but the file holds 184", 0},
        {"ascii error", textBytes("solid x\n" + kFacet), false,
         "unexpected end of file - \"endsolid\" keyword missing", 0},
        {"neither, short", textBytes("hello"), false,
         "1st word of ASCII STL file must be \"solid\"", 0},
        {"empty", Bytes(), false, "1st word of ASCII STL file must be \"solid\"", 0},
        {"neither, with a count", Bytes(134, 'x'), false,
         "failed to read facet number 1 (the binary STL facet count 2021161080 needs "
         "101058054084 bytes, but the file holds 134)",
         0},
    };
}

class StlEither : public ::testing::TestWithParam<int> {};

TEST_P(StlEither, Table)
{
    const EitherCase c = eitherCases()[std::size_t(GetParam())];
    SCOPED_TRACE(c.name);
    vmtest::ScratchDir dir;
    vmtest::writeBytes(dir / "a.stl", c.bytes);
    Vorn::Surface<double> sd;
    Vorn::Surface<float> sf;
    sd.addVertex(Vorn::Vertex<double>(9, 9, 9));  // cleared by every load
    std::string ed = "old", ef = "old";
    EXPECT_EQ(Vorn::loadSTL(dir.file("a.stl"), &sd, ed), c.ok);
    EXPECT_EQ(Vorn::loadSTL(dir.file("a.stl"), &sf, ef), c.ok);
    EXPECT_EQ(ed, c.error);
    EXPECT_EQ(ef, c.error);
    EXPECT_EQ(sd.numTriangles(), c.triangles);
    EXPECT_EQ(sf.numTriangles(), c.triangles);
    if (!c.ok) {
        EXPECT_EQ(sd.numVertices(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StlEither, ::testing::Range(0, int(eitherCases().size())));

TEST(StlEither, MissingFile)
{
    vmtest::ScratchDir dir;
    Vorn::Surface<double> s;
    std::string error;
    EXPECT_FALSE(Vorn::loadSTL(dir.file("none.stl"), &s, error));
    EXPECT_EQ(error, "failed to open " + dir.file("none.stl") + " for reading");
}

// Bytes this process has read from files so far (0 where the system does not tell).
std::uint64_t bytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// An ASCII file read as binary has a facet count in the hundreds of millions: the binary reader
// must refuse it from its size alone instead of building facets from the text, and loadSTL reads
// the text once.
TEST(StlEither, AsciiFileIsNotReadAsFacets)
{
    if (bytesRead() == 0)
        GTEST_SKIP() << "the system does not count the bytes a process reads (/proc/self/io)";
    vmtest::ScratchDir dir;
    std::string text = "solid big\n";
    for (int i = 0; i < 4000; ++i) {
        const std::string x = std::to_string(2 * i), x1 = std::to_string(2 * i + 1);
        text += "facet normal 0 0 1\n outer loop\n vertex " + x + " 0 0\n vertex " + x1 +
                " 0 0\n vertex " + x1 + " 1 0\n endloop\nendfacet\n";
    }
    text += "endsolid big\n";
    dir.put("a.stl", text);
    Vorn::Surface<float> s;
    std::string error;
    std::uint64_t before = bytesRead();
    EXPECT_FALSE(Vorn::loadBinarySTL(dir.file("a.stl"), &s, error));
    EXPECT_LT(bytesRead() - before, text.size() / 8);
    before = bytesRead();
    EXPECT_TRUE(Vorn::loadSTL(dir.file("a.stl"), &s, error)) << error;
    EXPECT_LT(bytesRead() - before, text.size() + text.size() / 8);
    EXPECT_EQ(s.numTriangles(), 4000u);
}

// Real files of both encodings; the ASCII ones with several solids keep all of them.
TEST(StlEither, RealFiles)
{
    VM_REQUIRE_REALDATA();
    const auto mesh = vmtest::realdataDir() / "mesh";
    const struct {
        const char* file;
        std::uint64_t facets;
    } files[] = {
        {"trimesh/multibody.stl", 32},
        {"trimesh/two_objects_mixed_case_names.stl", 24},
        {"trimesh/unit_cube.STL", 12},                // binary, header "solid"
        {"numpy-stl/stl_binary_HalfDonut.stl", 288},  // binary, header "solid", a stray byte
        {"numpy-stl/stl_ascii_Cube.stl", 12},
        {"trimesh/emptyIO_stl_empty_ascii.stl", 0},
        {"trimesh/emptyIO_stl_empty_bin.stl", 0},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        Vorn::Surface<double> s;
        std::string error;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(Vorn::loadSTL((mesh / f.file).string(), &s, error)) << error;
        testing::internal::GetCapturedStderr();
        std::uint64_t ignored = 0;
        if (!error.empty())
            ignored = std::stoull(error);
        EXPECT_EQ(s.numTriangles() + ignored, f.facets) << error;
    }
}

}  // namespace
