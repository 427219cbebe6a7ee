// Surfaces from range grids: the triangulation of small grids, the choice of diagonal, counts
// and the Euler number of random grids, degenerate grids, and texture vertices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "SurfaceCheck.h"
#include "image/Image.h"
#include "meshfile/GridSurface.h"

namespace {

// Point [i][j] sits at (i, j, 0), so a vertex's x and y give back its grid indices.
template <class T>
Vorn::PointGrid<T> flatGrid(std::size_t columns, std::size_t rows)
{
    Vorn::PointGrid<T> g(boost::extents[columns][rows]);
    for (std::size_t i = 0; i < columns; ++i)
        for (std::size_t j = 0; j < rows; ++j)
            g[i][j] = Vorn::SVector<3, T>(T(i), T(j), T(0));
    return g;
}

// An empty texture grid: surfaces built with it get no atlas.
template <class T>
Vorn::TexCoordGrid<T> noUV()
{
    return Vorn::TexCoordGrid<T>();
}

// Each triangle's vertex ids, rotated to start at the smallest, sorted.
template <class T>
std::set<std::array<unsigned, 3>> triangles(const Vorn::Surface<T>& s)
{
    std::set<std::array<unsigned, 3>> out;
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
        std::array<unsigned, 3> ids;
        for (unsigned k = 0; k < 3; ++k)
            ids[k] = t->second.vertex(k)->first;
        // Rotating to the smallest id, rather than sorting, keeps the cyclic order, so winding is
        // compared: {0, 2, 1} and {0, 1, 2} are different triangles.
        std::rotate(ids.begin(), std::min_element(ids.begin(), ids.end()), ids.end());
        out.insert(ids);
    }
    return out;
}

// Typed fixture: every test runs once with double and once with float.
template <class T>
class GridSurface : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(GridSurface, Precisions);

TYPED_TEST(GridSurface, SplitsTheTwoByTwoCellAlongBC)
{
    Vorn::Surface<TypeParam> s;
    Vorn::createSurfaceFromGrid(s, flatGrid<TypeParam>(2, 2), noUV<TypeParam>(), false);
    EXPECT_EQ(s.numVertices(), 4u);
    // Four sides and one diagonal.
    EXPECT_EQ(s.numEdges(), 5u);
    // V(i, j) has id 2i + j: (V(0,1), V(0,0), V(1,0)) and (V(0,1), V(1,0), V(1,1)).
    EXPECT_EQ(triangles(s), (std::set<std::array<unsigned, 3>>{{0, 2, 1}, {1, 2, 3}}));
    EXPECT_EQ(vmtest::surfaceProblem(s, true), "");
    // The empty texture grid makes no atlas, and the false last argument leaves no normals.
    EXPECT_EQ(s.numAtlases(), 0u);
    EXPECT_EQ(s.numNormals(), 0u);
}

TYPED_TEST(GridSurface, SplitsTheOddCellOfThreeByTwoAlongAD)
{
    Vorn::Surface<TypeParam> s;
    // Here the last argument is true, and the 3 x 2 grid gets six normals, one per point.
    Vorn::createSurfaceFromGrid(s, flatGrid<TypeParam>(3, 2), noUV<TypeParam>(), true);
    // Second cell: (V(1,0), V(2,0), V(2,1)) = (2, 4, 5) and (V(1,0), V(2,1), V(1,1)) = (2, 5, 3).
    const auto t = triangles(s);
    EXPECT_TRUE(t.count({2, 4, 5}));
    EXPECT_TRUE(t.count({2, 5, 3}));
    // Two cells of two triangles each.
    EXPECT_EQ(t.size(), 4u);
    EXPECT_EQ(s.numNormals(), 6u);
    EXPECT_EQ(vmtest::surfaceProblem(s, true), "");
}

TYPED_TEST(GridSurface, ChoosesTheDiagonalByLengthThenParity)
{
    using T = TypeParam;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    struct Case {
        const char* name;
        int base;    // index base of the columns: the parity of the cell
        int raised;  // corner whose z is set: 0 a, 1 b, 2 c, 3 d
        T z;
        bool alongBC;
    };
    // Raising d by 1 makes A-D about 1.732 against B-C's 1.414, so the odd cell leaves its parity
    // for B-C; raising b does the same the other way. Raising d by 0.4 makes A-D about 1.470, only
    // 0.055 longer, and parity still decides. A NaN height gives A-D in an even cell.
    const std::vector<Case> cases = {
        {"flat, even", 0, 3, 0, true},
        {"flat, odd", 1, 3, 0, false},
        {"A-D much longer, odd", 1, 3, 1, true},
        {"B-C much longer, even", 0, 1, 1, false},
        {"A-D a little longer, even", 0, 3, T(0.4), true},
        {"A-D a little longer, odd", 1, 3, T(0.4), false},
        {"NaN, even", 0, 3, nan, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vorn::PointGrid<T> g = flatGrid<T>(2, 2);
        // Corners a, b, c, d are [0][0], [1][0], [0][1], [1][1], so raised % 2 picks the column
        // and raised / 2 the row.
        g[c.raised % 2][c.raised / 2][2] = c.z;
        // Only the column index base changes, so the cell's parity flips while every point stays
        // put.
        g.reindex(std::array<typename Vorn::PointGrid<T>::index, 2>{c.base, 0});
        Vorn::Surface<T> s;
        Vorn::createSurfaceFromGrid(s, g, noUV<TypeParam>(), false);
        // Vertex ids: a 0, c 1, b 2, d 3.
        EXPECT_EQ(s.findHalfEdge(s.findVertex(2), s.findVertex(1)) != nullptr, c.alongBC);
        // The two checks together ask for exactly one of the two diagonals.
        EXPECT_EQ(s.findHalfEdge(s.findVertex(0), s.findVertex(3)) != nullptr, !c.alongBC);
    }
}

TYPED_TEST(GridSurface, RandomGridsHaveTheClosedFormCounts)
{
    using T = TypeParam;
    // A fixed seed gives the same twelve grids on every run.
    std::mt19937 random(104);
    for (int trial = 0; trial < 12; ++trial) {
        // m runs from 2 to 15 columns and n from 1 to 15 rows; with n = 1 the grid has no cells.
        const std::size_t m = 2 + random() % 14;
        const std::size_t n = 1 + random() % 14;
        Vorn::PointGrid<T> g = flatGrid<T>(m, n);
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < n; ++j)
                g[i][j][2] = T(std::uniform_real_distribution<double>(-0.7, 0.7)(random));
        Vorn::Surface<T> s;
        Vorn::createSurfaceFromGrid(s, g, noUV<TypeParam>(), true);
        SCOPED_TRACE(std::to_string(m) + " x " + std::to_string(n));
        EXPECT_EQ(s.numVertices(), m * n);
        // Column-direction edges, row-direction edges and one diagonal per cell: for m = 3, n = 2
        // that is 4 + 3 + 2 = 9 edges and 4 triangles.
        EXPECT_EQ(s.numEdges(), (m - 1) * n + m * (n - 1) + (m - 1) * (n - 1));
        EXPECT_EQ(s.numTriangles(), 2 * (m - 1) * (n - 1));
        EXPECT_EQ(s.numBoundaries(), 1u);
        // With these counts V - E + F = mn - (3mn - 2m - 2n + 1) + 2(m - 1)(n - 1) = 1 for every m
        // and n.
        EXPECT_EQ(s.eulerNumber(), 1);
        EXPECT_EQ(s.eulerCharacteristic(), 2);
        EXPECT_EQ(vmtest::surfaceProblem(s, true), "");
        // Counter-clockwise seen from +z.
        for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
            const auto p0 = t->second.vertex(0)->second, p1 = t->second.vertex(1)->second,
                       p2 = t->second.vertex(2)->second;
            // The z of the cross product of two sides is positive exactly when the corners turn
            // counter-clockwise.
            EXPECT_GT((p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x), 0);
        }
    }
}

TYPED_TEST(GridSurface, DegenerateGridsGiveVerticesAndChainsOnly)
{
    using T = TypeParam;
    Vorn::Surface<T> s;
    // Four columns of one row: a chain of three edges and no triangles.
    Vorn::createSurfaceFromGrid(s, flatGrid<T>(4, 1), noUV<TypeParam>(), true);
    EXPECT_EQ(s.numVertices(), 4u);
    EXPECT_EQ(s.numEdges(), 3u);
    EXPECT_EQ(s.numTriangles(), 0u);

    // One column of five rows gives five lone vertices and no edges.
    Vorn::createSurfaceFromGrid(s, flatGrid<T>(1, 5), noUV<TypeParam>(), true);
    EXPECT_EQ(s.numVertices(), 5u);
    EXPECT_EQ(s.numEdges(), 0u);
    EXPECT_EQ(vmtest::surfaceProblem(s, true), "");

    // No rows: no points at all.
    Vorn::createSurfaceFromGrid(s, flatGrid<T>(3, 0), noUV<TypeParam>(), true);
    EXPECT_EQ(s.numVertices(), 0u);

    // The same surface is rebuilt from an empty grid, and nothing of the 2 x 2 surface is left.
    Vorn::createSurfaceFromGrid(s, flatGrid<T>(2, 2), noUV<TypeParam>(), true);
    Vorn::createSurfaceFromGrid(s, flatGrid<T>(0, 0), noUV<TypeParam>(), true);
    EXPECT_EQ(s.numVertices(), 0u);
    EXPECT_EQ(s.numEdges(), 0u);
}

TYPED_TEST(GridSurface, GivesEveryCornerTheTextureVertexOfItsPoint)
{
    using T = TypeParam;
    const std::size_t m = 4, n = 3;
    // Coordinates (i / 8, j / 4), so each corner's expected u and v follow from its vertex's x and
    // y.
    Vorn::TexCoordGrid<T> uv(boost::extents[m][n]);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j)
            uv[i][j] = Vorn::SVector<2, T>(T(i) / 8, T(j) / 4);
    Vorn::Surface<T> s;
    Vorn::createSurfaceFromGrid(s, flatGrid<T>(m, n), uv, false);
    ASSERT_EQ(s.numAtlases(), 1u);
    auto& atlas = s.atlasesBegin()->second;
    EXPECT_EQ(atlas.numTexVertices(), m * n);
    EXPECT_TRUE(atlas.images.empty());
    int corners = 0;
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
        for (unsigned k = 0; k < 3; ++k) {
            Vorn::HalfEdge<T>* h = t->second.halfEdge(k);
            const auto& q = atlas.texVertexQueue(h);
            // Each corner carries exactly one texture vertex.
            ASSERT_EQ(q.size(), 1u);
            const auto& v = h->vertex->second;
            EXPECT_EQ(q[0]->second.u, v.x / 8);
            EXPECT_EQ(q[0]->second.v, v.y / 4);
            ++corners;
        }
    }
    // 3 x 2 cells, two triangles each, three corners each: 36.
    EXPECT_EQ(corners, 3 * 2 * 3 * 2);

    // A texture grid one row larger than the points gives no atlas, though the 12 triangles of the
    // 4 x 3 grid are still built.
    Vorn::TexCoordGrid<T> other(boost::extents[m][n + 1]);
    Vorn::createSurfaceFromGrid(s, flatGrid<T>(m, n), other, false);
    EXPECT_EQ(s.numAtlases(), 0u);
    EXPECT_EQ(s.numTriangles(), 12u);
}

TYPED_TEST(GridSurface, WarnsOnceForAnImageMissingFromTheList)
{
    using T = TypeParam;
    // given is in the image list passed to createSurface; missing is not.
    auto given = boost::shared_ptr<Vorn::ImageA>(new Vorn::Image<float>());
    Vorn::Image<float> missing;
    // Cell [1][0] keeps its default image.
    Vorn::TexCellGrid<T> cells(boost::extents[2][2]);
    cells[0][0].image = given.get();
    cells[0][1].image = &missing;
    cells[1][1].image = &missing;
    Vorn::Surface<T> s;
    testing::internal::CaptureStderr();
    // Two cells name the missing image, yet one warning line is printed.
    Vorn::createSurface(s, flatGrid<T>(2, 2), cells, {given}, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "createSurface: warning - missing texture image for some texture vertices\n");
    ASSERT_EQ(s.numAtlases(), 1u);
    auto& atlas = s.atlasesBegin()->second;
    ASSERT_EQ(atlas.images.size(), 1u);
    EXPECT_EQ(atlas.images[0].get(), given.get());
    // The atlas lists only the passed image, while texture vertex 1 still points at the missing
    // one.
    EXPECT_EQ(atlas.findTexVertex(1)->second.image, &missing);
}

}  // namespace
