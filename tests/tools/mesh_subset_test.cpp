// The STL side of the shared mesh reader: binary and ASCII facets with merged corners, and
// truncated or foreign input refused with a reason; OBJ and ASCII STL text with any line ends;
// the numbers it takes, as the library's OBJ reader takes them.

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "LineEnds.h"
#include "ObjSubset.h"
#include "Scratch.h"
#include "meshfile/ObjReader.h"

namespace {

std::string binaryStl(const std::vector<std::array<float, 9>>& facets, std::uint32_t announced)
{
    std::string out(80, ' ');
    out.append(reinterpret_cast<const char*>(&announced), 4);
    for (const auto& f : facets) {
        out.append(12, '\0');  // normal
        out.append(reinterpret_cast<const char*>(f.data()), 36);
        out.append(2, '\0');
    }
    return out;
}

TEST(MeshSubset, StlFacetsShareEqualCorners)
{
    const std::vector<std::array<float, 9>> facets{{0, 0, 0, 1, 0, 0, 0, 1, 0},
                                                   {1, 0, 0, 1, 1, 0, 0, 1, 0},
                                                   {0, 0, 0, 0, 0, 0, 1, 1, 1}};  // degenerate
    vmtools::ObjMesh mesh;
    std::string error;
    ASSERT_TRUE(vmtools::parseStlSubset(binaryStl(facets, 3), mesh, error)) << error;
    EXPECT_EQ(mesh.vertices.size(), 5u);
    ASSERT_EQ(mesh.triangles.size(), 2u);
    EXPECT_EQ(mesh.triangles[1], (std::array<unsigned, 3>{1, 3, 2}));

    const std::string ascii =
        "solid x\n facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n"
        "   vertex 1 0 0\n   vertex 0 1 0\n  endloop\n endfacet\n"
        " facet normal 0 0 1\n  outer loop\n   vertex 1 0 0\n"
        "   vertex 1 1 0\n   vertex 0 1 0\n  endloop\n endfacet\n"
        "endsolid x\n";
    // With a byte-order mark before "solid" the file is still text, though it is longer than
    // a binary header.
    for (const std::string& text : {ascii, "\xEF\xBB\xBF" + ascii}) {
        ASSERT_TRUE(vmtools::parseStlSubset(text, mesh, error)) << error;
        EXPECT_EQ(mesh.vertices.size(), 4u);
        EXPECT_EQ(mesh.triangles.size(), 2u);
    }
}

TEST(MeshSubset, BadStlIsRefusedWithAReason)
{
    vmtools::ObjMesh mesh;
    std::string error;
    const std::vector<std::array<float, 9>> one{{0, 0, 0, 1, 0, 0, 0, 1, 0}};
    EXPECT_FALSE(vmtools::parseStlSubset(binaryStl(one, 0xFFFFFFFFu), mesh, error));
    EXPECT_EQ(error, "truncated binary STL: 4294967295 facets announced");
    EXPECT_FALSE(vmtools::parseStlSubset("hello", mesh, error));
    EXPECT_EQ(error, "not an STL file");
    EXPECT_FALSE(vmtools::parseStlSubset("solid x\nfacet\nvertex 0 0 0\nendfacet\n", mesh, error));
    EXPECT_EQ(error, "facet without 3 vertices on line 4");
    EXPECT_FALSE(vmtools::parseStlSubset("solid x\nvertex 0 zero 0\n", mesh, error));
    EXPECT_EQ(error, "vertex coordinate \"zero\" on line 2 is not a number");
    EXPECT_FALSE(vmtools::parseStlSubset(
        "solid x\nfacet\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 1 1 0\n", mesh, error));
    EXPECT_EQ(error, "facet with more than 3 vertices on line 6");
    const std::vector<std::array<float, 9>> nan{{0, 0, 0, 1, 0, 0, 0, std::nanf(""), 0}};
    EXPECT_FALSE(vmtools::parseStlSubset(binaryStl(nan, 1), mesh, error));
    EXPECT_EQ(error, "non-finite corner in facet 0");
}

// The same text with LF, CRLF, CR or mixed line ends reads the same, and a bad line is named the
// same.
TEST(MeshSubset, AnyLineEnds)
{
    const std::string obj = "# square\n\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";
    const std::string stl =
        "solid x\n\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n"
        "vertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid x\n";
    for (const vmtest::LineEnds ends : vmtest::allLineEnds()) {
        SCOPED_TRACE(vmtest::lineEndsName(ends));
        vmtools::ObjMesh mesh;
        std::string error;
        ASSERT_TRUE(vmtools::parseObjSubset(vmtest::withLineEnds(obj, ends), mesh, error)) << error;
        EXPECT_EQ(mesh.vertices.size(), 4u);
        EXPECT_EQ(mesh.triangles.size(), 2u);
        EXPECT_EQ(mesh.vertexLines, (std::vector<std::size_t>{3, 4, 5, 6}));
        EXPECT_FALSE(
            vmtools::parseObjSubset(vmtest::withLineEnds(obj + "\nf 1 2 9\n", ends), mesh, error));
        EXPECT_EQ(error, "bad vertex index \"9\" on line 9");
        ASSERT_TRUE(vmtools::parseStlSubset(vmtest::withLineEnds(stl, ends), mesh, error)) << error;
        EXPECT_EQ(mesh.triangles.size(), 1u);
    }
}

// The tools' reader and the library's take and refuse the same numbers: a whole word within
// double's range, "nan" and "inf" refused, one below the range read as zero; a byte-order mark at
// a line's start is a mark. Before, the library read "1,5" as 1, "0x1p3" as 0 and "1.5abc" as
// 1.5 where the tools refused them.
TEST(MeshSubset, TakesTheNumbersTheLibraryTakes)
{
    vmtest::ScratchDir dir;
    const std::string words[] = {"1.5", "+1.5", "-.5", "1e3", "1e-400", "1,5",   "0x1p3", "1.5abc",
                                 "+-1", "1e",   ".",   "nan", "-inf",   "1e400", "2/3"};
    for (const std::string& word : words) {
        for (const std::string& text :
             {"v 0 0 " + word + "\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
              "v 0 0 0\n\xEF\xBB\xBFv " + word + " 0 0\nv 0 1 0\nf 1 2 3\n"}) {
            SCOPED_TRACE(text);
            vmtools::ObjMesh mesh;
            std::string error;
            const bool tools = vmtools::parseObjSubset(text, mesh, error);
            dir.put("m.obj", text);
            Vorn::Surface<double> s;
            const bool library = Vorn::loadOBJ(dir.file("m.obj"), s, error);
            EXPECT_EQ(tools, library) << error;
            EXPECT_EQ(library, word == "1.5" || word == "+1.5" || word == "-.5" || word == "1e3" ||
                                   word == "1e-400");
            if (tools && library) {
                EXPECT_EQ(mesh.vertices.size(), s.numVertices());
            }
        }
    }
}

// text (ASCII) as UTF-16, big or little endian, with or without its byte-order mark.
std::string utf16(const std::string& text, bool bigEndian, bool mark)
{
    std::string out = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (const char c : text)
        out += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
    return out;
}

// An OBJ file saved as UTF-16 holds no line either reader knows: both name it, where it loaded as
// a file without faces before ("holds no triangles").
TEST(MeshSubset, ObjInUtf16IsNamedByBothReaders)
{
    const std::string obj = "# made by an editor\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    const std::string byMark =
        "the file is UTF-16 text (it starts with a UTF-16 byte-order mark), "
        "and only UTF-8 is read";
    const std::string byNul =
        "the file is UTF-16 text (every other byte of it is NUL), and only "
        "UTF-8 is read";
    const struct {
        const char* name;
        std::string text, error;
    } cases[] = {
        {"little endian with its mark", utf16(obj, false, true), byMark},
        {"big endian with its mark", utf16(obj, true, true), byMark},
        {"little endian", utf16(obj, false, false), byNul},
        {"big endian", utf16(obj, true, false), byNul},
        {"after a blank line", "\n" + utf16(obj, false, false), byNul},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::ScratchDir dir;
        dir.put("m.obj", c.text);
        vmtools::ObjMesh mesh;
        std::string error;
        EXPECT_FALSE(vmtools::parseObjSubset(c.text, mesh, error));
        EXPECT_EQ(error, c.error);
        error.clear();
        EXPECT_FALSE(vmtools::readObjSubset(dir.file("m.obj"), mesh, error));
        EXPECT_EQ(error, c.error);
        Vorn::Surface<double> s;
        EXPECT_FALSE(Vorn::loadOBJ(dir.file("m.obj"), s, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(s.numVertices(), 0u);
    }
}

}  // namespace
