// Surfaces pinched at a point (fans of triangles that meet only at the point) from OBJ and TSB
// files: each further fan takes a copy of the point, so every triangle is kept with its texture
// corners and nothing is printed; triangles that share an edge are placed as before. And the
// fans found in triangle lists: around a vertex of many triangles, with repeated corners, on an
// edge of three triangles.
#include <array>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Scratch.h"
#include "StlShapes.h"
#include "TsbWriter.h"
#include "meshfile/CornerFans.h"
#include "meshfile/ObjReader.h"
#include "meshfile/SurfaceVolume.h"
#include "meshfile/TsbReader.h"

namespace {

using vmtest::IndexedShape;

// The triangles taken in steps of 7 (a number prime to their count), so that the two fans of
// the pinch come in turns.
IndexedShape shuffled(const IndexedShape& s)
{
    IndexedShape out = s;
    for (std::size_t i = 0; i < s.triangles.size(); ++i)
        out.triangles[i] = s.triangles[i * 7 % s.triangles.size()];
    return out;
}

std::string tsbFile(const IndexedShape& s)
{
    vmtest::TsbFile t;
    t.polygons.clear();
    t.uv.clear();
    t.xyz.clear();
    for (const auto& tri : s.triangles)
        t.polygons.push_back({tri[0], tri[1], tri[2]});
    t.texPolygons = t.polygons;
    for (std::size_t i = 0; i < s.points.size(); ++i) {
        t.xyz.insert(t.xyz.end(), s.points[i].begin(), s.points[i].end());
        t.uv.insert(t.uv.end(), s.uv[i].begin(), s.uv[i].end());
    }
    const vmtest::Bytes b = t.bytes();
    return std::string(b.begin(), b.end());
}

struct PinchCase {
    const char* name;
    const char* file;
    std::string bytes;
    IndexedShape shape;  // its texture coordinates checked where the file has them
    bool textured;
    std::uint64_t vertices, triangles, boundaries;
    int euler;
    std::string err;  // standard error, exactly
};

std::vector<PinchCase> pinchCases()
{
    const IndexedShape torus = vmtest::pinchedTorusShape(24, 12);
    const IndexedShape small = vmtest::pinchedTorusShape(6, 3);
    // Two triangles that meet at point 0 alone (open fans), and three on one edge.
    IndexedShape bowtie;
    bowtie.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}};
    bowtie.uv.assign(5, {0, 0});
    bowtie.triangles = {{0, 1, 2}, {0, 3, 4}};
    IndexedShape book;
    book.points = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
    book.uv.assign(5, {0, 0});
    book.triangles = {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}};
    return {
        // 540 triangles and 24 lines, the 12 of one fan of the pinch refused.
        {"ObjPinchedTorus", "p.obj", vmtest::objFile(torus, false), torus, false, 278, 552, 0, 2,
         ""},
        {"ObjPinchedTorusTextured", "p.obj", vmtest::objFile(torus, true), torus, true, 278, 552, 0,
         2, ""},
        {"ObjPinchedTorusShuffled", "p.obj", vmtest::objFile(shuffled(small), true), small, true,
         17, 30, 0, 2, ""},
        {"TsbPinchedTorus", "p.tsb", tsbFile(torus), torus, true, 278, 552, 0, 2, ""},
        {"ObjBowtie", "b.obj", vmtest::objFile(bowtie, false), bowtie, false, 6, 2, 2, 4, ""},
        {"ObjThreeTrianglesOnAnEdge", "e.obj", vmtest::objFile(book, false), book, false, 5, 2, 1,
         3,
         "Warning: attempt to add non-manifold triangle (2)\n"
         "Triangle at line 8 was rejected.\n"},
    };
}

void PrintTo(const PinchCase& c, std::ostream* os)
{
    *os << c.name;
}

class PinchedSurface : public ::testing::TestWithParam<PinchCase> {};

template <class T>
void checkLoad(const PinchCase& c, const vmtest::ScratchDir& dir)
{
    Vorn::Surface<T> s;
    std::string error = "old";
    testing::internal::CaptureStderr();
    const bool ok = std::string(c.file).ends_with(".obj")
                        ? Vorn::loadOBJ(dir.file(c.file), s, error)
                        : Vorn::loadTSB(dir.file(c.file), s, error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(s.numVertices(), c.vertices);
    EXPECT_EQ(s.numTriangles(), c.triangles);
    EXPECT_EQ(s.eulerCharacteristic(), c.euler);  // builds the boundary loops
    EXPECT_EQ(s.numBoundaries(), c.boundaries);
    EXPECT_TRUE(s.checkConsistency(true));
    if (c.boundaries == 0) {
        EXPECT_GT(Vorn::signedVolume(s), 0);
    }
    // The file's points keep their ids in file order; the copies follow, each at point 0 (the
    // pinch of every shape here).
    std::map<std::array<T, 3>, std::array<float, 2>> uvAt;
    for (std::size_t i = 0; i < c.shape.points.size(); ++i)
        uvAt[{T(c.shape.points[i][0]), T(c.shape.points[i][1]), T(c.shape.points[i][2])}] =
            c.shape.uv[i];
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v) {
        const std::array<T, 3> p = {v->second.x, v->second.y, v->second.z};
        const std::size_t copied = v->first < c.shape.points.size() ? v->first : 0;
        EXPECT_EQ(p[0], T(c.shape.points[copied][0])) << v->first;
        EXPECT_EQ(p[1], T(c.shape.points[copied][1])) << v->first;
        EXPECT_EQ(p[2], T(c.shape.points[copied][2])) << v->first;
    }
    auto& atlas = s.atlasesBegin()->second;
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
        EXPECT_EQ(atlas.hasTexture(t), c.textured);
        if (!c.textured)
            continue;
        Vorn::HalfEdge<T>* h = t->second.halfEdge;
        for (int k = 0; k < 3; ++k, h = h->next) {
            const auto& tv = atlas.texVertexQueue(h).front()->second;
            const auto& p = h->vertex->second;
            const std::array<float, 2> uv = uvAt[{p.x, p.y, p.z}];
            EXPECT_EQ(tv.u, T(uv[0]));
            EXPECT_EQ(tv.v, T(uv[1]));
        }
    }
}

TEST_P(PinchedSurface, LoadsWhole)
{
    const PinchCase& c = GetParam();
    vmtest::ScratchDir dir;
    dir.put(c.file, c.bytes);
    checkLoad<double>(c, dir);
    checkLoad<float>(c, dir);
}

INSTANTIATE_TEST_SUITE_P(Rows, PinchedSurface, ::testing::ValuesIn(pinchCases()),
                         [](const testing::TestParamInfo<PinchCase>& info) {
                             return std::string(info.param.name);
                         });

// A closed cone of n triangles around apex 0 over the ring first .. first + n - 1.
std::vector<Vorn::TriangleCorners> cone(std::uint32_t first, std::uint32_t n, bool up)
{
    std::vector<Vorn::TriangleCorners> out;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t a = first + i, b = first + (i + 1) % n;
        out.push_back(up ? Vorn::TriangleCorners{0, a, b} : Vorn::TriangleCorners{0, b, a});
    }
    return out;
}

std::vector<Vorn::TriangleCorners> joined(std::vector<Vorn::TriangleCorners> a,
                                          const std::vector<Vorn::TriangleCorners>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(SeparateFans, Table)
{
    struct Case {
        const char* name;
        std::vector<Vorn::TriangleCorners> triangles;
        std::uint32_t vertexCount;
        std::vector<std::uint32_t> copies;
        std::vector<Vorn::TriangleCorners> after;  // empty: as before
    };
    const auto twoCones = joined(cone(1, 3, true), cone(4, 3, false));
    // A fan too large to walk (70 triangles, one of them turned over), and a triangle that
    // touches its apex alone.
    auto big = cone(1, 70, true);
    std::swap(big[5][1], big[5][2]);
    big.push_back({0, 71, 72});
    const std::vector<Vorn::TriangleCorners> book = {{0, 1, 2}, {1, 0, 3}, {1, 0, 4}};
    const std::vector<Vorn::TriangleCorners> repeated = {{0, 1, 2}, {0, 3, 3}, {0, 0, 4}};
    const std::vector<Case> cases = {
        {"two cones",
         twoCones,
         7,
         {0},
         joined(cone(1, 3, true), {{7, 5, 4}, {7, 6, 5}, {7, 4, 6}})},
        {"a cone twice over one ring", joined(cone(1, 4, true), cone(1, 4, true)), 5, {}, {}},
        {"many triangles", big, 73, {0}, {}},
        {"three triangles on an edge", book, 5, {}, {}},
        {"repeated corners", repeated, 5, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Vorn::TriangleCorners> t = c.triangles;
        EXPECT_EQ(Vorn::separateFans(t, c.vertexCount), c.copies);
        if (!c.after.empty()) {
            EXPECT_EQ(t, c.after);
        } else if (c.copies.empty()) {
            EXPECT_EQ(t, c.triangles);
        }
    }
    // The apex of the large fan keeps all 70, the lone triangle takes the copy.
    std::vector<Vorn::TriangleCorners> t = big;
    Vorn::separateFans(t, 73);
    for (std::size_t i = 0; i < 70; ++i)
        EXPECT_EQ(t[i][0], 0u) << i;
    EXPECT_EQ(t[70][0], 73u);
}

}  // namespace
