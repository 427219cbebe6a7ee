/*
 * Builds a half-edge surface from a two-dimensional grid of points, two triangles per grid cell,
 * and textures it when a matching grid of texture cells is given. createSurface clears the surface
 * and drives a GridBuild through a fixed order: the atlas, a vertex per point, the edge chains of
 * the first column and row, then the cells in row-major order. Each cell closes against edges made
 * by the earlier steps. Boundaries are built last, and vertex normals are filled on request.
 * createSurfaceFromGrid turns a grid of texture coordinates into texture cells without images and
 * hands them to createSurface.
 */
#include "meshfile/GridSurface.h"

#include <iostream>
#include <mutex>
#include <set>

#include "platform/Console.h"
#include "platform/Process.h"
#include "surface/RigidTransform.h"

namespace Vorn {

namespace {

// True when both grids have the same extents and base indices in both dimensions, so point (i, j)
// and texture cell (i, j) name the same place.
template <class A, class B>
bool sameRanges(const A& a, const B& b)
{
    return a.shape()[0] == b.shape()[0] && a.shape()[1] == b.shape()[1] &&
           a.index_bases()[0] == b.index_bases()[0] && a.index_bases()[1] == b.index_bases()[1];
}

template <class T>
T squaredDistance(const SVector<3, T>& p, const SVector<3, T>& q)
{
    const T dx = p[0] - q[0];
    const T dy = p[1] - q[1];
    const T dz = p[2] - q[2];
    return dx * dx + dy * dy + dz * dz;
}

// One build of a surface from a grid: the grid's index ranges, the vertices and texture
// vertices made for its points (indexed by at), and the atlas when the grid is textured.
template <class T>
class GridBuild {
public:
    using VertexIter = typename Surface<T>::VertexIter;
    using TexVertexIter = typename TextureAtlas<T>::TexVertexIter;
    using Index = typename PointGrid<T>::index;

    // The ranges come from the point grid alone. The texture grid is used only once addAtlas finds
    // its ranges equal.
    GridBuild(Surface<T>& surface, const PointGrid<T>& points, const TexCellGrid<T>& texCells)
        : surface(surface),
          points(points),
          texCells(texCells),
          ni(points.shape()[0]),
          nj(points.shape()[1]),
          i0(points.index_bases()[0]),
          j0(points.index_bases()[1])
    {}

    bool empty() const { return ni == 0; }
    void addAtlas(const std::vector<boost::shared_ptr<ImageA>>& images);
    void addVertices();
    void addFirstRowAndColumn();
    void addCells();

private:
    // Takes zero-based offsets and adds the base indices, so grids indexed from any base work the
    // same way.
    const SVector<3, T>& point(std::size_t i, std::size_t j) const
    {
        return points[i0 + Index(i)][j0 + Index(j)];
    }
    const TexVertex<T>& cell(std::size_t i, std::size_t j) const
    {
        return texCells[i0 + Index(i)][j0 + Index(j)];
    }
    // Row-major place in V and Tv. With nj = 4, point (2, 1) is at 9.
    std::size_t at(std::size_t i, std::size_t j) const { return i * nj + j; }
    // Each half-edge gets the texture vertex of the corner it starts from. Without an atlas
    // nothing is attached and Tv is never read.
    void attach(HalfEdge<T>* h, std::size_t corner)
    {
        if (atlas)
            atlas->attachTexVertex(h, Tv[corner]);
    }
    bool splitsAlongBC(std::size_t i, std::size_t j) const;
    void addCell(std::size_t i, std::size_t j);

    Surface<T>& surface;
    const PointGrid<T>& points;
    const TexCellGrid<T>& texCells;
    const std::size_t ni;
    const std::size_t nj;
    const Index i0;
    const Index j0;
    TextureAtlas<T>* atlas = nullptr;
    std::vector<VertexIter> V;
    std::vector<TexVertexIter> Tv;
};

// A texture grid with the points' index ranges gives one atlas, holding those of the given
// images that its cells name.
template <class T>
void GridBuild<T>::addAtlas(const std::vector<boost::shared_ptr<ImageA>>& images)
{
    // Texture cells with no rows, ranges that differ from the points', or a failed addTextureAtlas
    // all leave the surface untextured.
    const bool textured = texCells.shape()[0] != 0 && sameRanges(points, texCells);
    if (textured) {
        const auto a = surface.addTextureAtlas();
        if (a != surface.atlasesEnd())
            atlas = &a->second;
    }
    if (!atlas)
        return;
    // A set, so each distinct image is looked up and added once, however many cells name it. Null
    // images are skipped below.
    std::set<ImageA*> named;
    for (std::size_t i = 0; i < ni; ++i)
        for (std::size_t j = 0; j < nj; ++j)
            named.insert(cell(i, j).image);
    for (ImageA* image : named) {
        if (!image)
            continue;
        bool found = false;
        for (const auto& given : images) {
            if (given.get() == image) {
                atlas->images.push_back(given);
                found = true;
                break;
            }
        }
        // Warns once for each named image that is not in the given list. The build still goes on
        // without that image.
        if (!found) {
            writeConsoleLine(ConsoleStream::err,
                             "createSurface: warning - missing texture image for some texture "
                             "vertices");
        }
    }
}

// A vertex per point, and with an atlas a texture vertex per cell, in grid order.
template <class T>
void GridBuild<T>::addVertices()
{
    V.resize(ni * nj);
    Tv.resize(atlas ? ni * nj : 0);
    for (std::size_t i = 0; i < ni; ++i) {
        for (std::size_t j = 0; j < nj; ++j) {
            const SVector<3, T>& p = point(i, j);
            V[at(i, j)] = surface.addVertex(Vertex<T>(p[0], p[1], p[2]));
            if (atlas)
                Tv[at(i, j)] = atlas->addTexVertex(cell(i, j));
        }
    }
}

// The chains of the first row and column, which every cell then closes against; they need two
// columns and a row.
template <class T>
void GridBuild<T>::addFirstRowAndColumn()
{
    // Chains the first column from (0, 0) through (ni - 1, 0), each edge after the previous one.
    // It then grows the first row from (0, 0) by adding each (0, j) before the latest half-edge. A
    // failed add ends its chain.
    if (ni >= 2 && nj >= 1) {
        auto e = surface.addEdge(V[at(0, 0)], V[at(1, 0)]);
        for (std::size_t i = 2; i < ni && e != surface.edgesEnd(); ++i)
            e = surface.addEdgeAfter(&e->second.halfEdges[0], V[at(i, 0)]);
        HalfEdge<T>* h = surface.findHalfEdge(V[at(0, 0)], V[at(1, 0)]);
        for (std::size_t j = 1; j < nj && h != nullptr; ++j) {
            e = surface.addEdgeBefore(V[at(0, j)], h);
            h = e != surface.edgesEnd() ? &e->second.halfEdges[0] : nullptr;
        }
    }
}

// Two triangles per cell, in grid order: each cell's lower and left sides exist by then.
template <class T>
void GridBuild<T>::addCells()
{
    // Starts at 1 because cell (i, j) uses row i - 1 and column j - 1, which are built first.
    for (std::size_t i = 1; i < ni; ++i)
        for (std::size_t j = 1; j < nj; ++j)
            addCell(i, j);
}

// Whether cell (i, j) is split along its diagonal b-c rather than a-d: along the shorter one,
// or by the checkerboard where neither is more than 25 % longer in squared length.
template <class T>
bool GridBuild<T>::splitsAlongBC(std::size_t i, std::size_t j) const
{
    // Worked case: dAD = 10 and dBC = 9 give adOverBc = 1, which is not above 2.25. An even cell
    // then splits along BC, since 2.5 > -1, and an odd cell along AD. With dAD = 13 and dBC = 10,
    // 3 > 2.5 splits along BC for any parity.
    const T dAD = squaredDistance(point(i, j), point(i - 1, j - 1));
    const T dBC = squaredDistance(point(i - 1, j), point(i, j - 1));
    const T adOverBc = dAD - dBC;
    const T bcOverAd = dBC - dAD;
    const bool even = (i0 + j0 + Index(i + j)) % 2 == 0;
    return (even && 0.25 * double(dAD) > double(bcOverAd)) || double(adOverBc) > 0.25 * double(dBC);
}

// The cell with corners a (i - 1, j - 1), b (i, j - 1), c (i - 1, j) and d (i, j): its three
// missing edges and two triangles, and the texture vertices of its corners.
template <class T>
void GridBuild<T>::addCell(std::size_t i, std::size_t j)
{
    const auto noEdge = surface.edgesEnd();
    const std::size_t a = at(i - 1, j - 1), b = at(i, j - 1), c = at(i - 1, j), d = at(i, j);
    const bool alongBC = splitsAlongBC(i, j);
    // Both sides come from the first row and column or from earlier cells. If either is missing,
    // the cell is skipped and left as a hole.
    HalfEdge<T>* ab = surface.findHalfEdge(V[a], V[b]);
    HalfEdge<T>* ca = surface.findHalfEdge(V[c], V[a]);
    if (!ab || !ca)
        return;
    // Triangles c-a-b and c-b-d: the diagonal b-c, then d joined after c-b, then the edge closing
    // d back to c.
    if (alongBC) {
        const auto e1 = surface.addEdgeBetween(ab, ca);
        if (e1 == noEdge)
            return;
        HalfEdge<T>* bc = &e1->second.halfEdges[0];
        HalfEdge<T>* cb = &e1->second.halfEdges[1];
        const auto e2 = surface.addEdgeAfter(cb, V[d]);
        if (e2 == noEdge)
            return;
        HalfEdge<T>* bd = &e2->second.halfEdges[0];
        const auto e3 = surface.addEdgeBetween(bd, cb);
        if (e3 == noEdge)
            return;
        surface.closeTriangle(ca);
        surface.closeTriangle(cb);
        attach(ca, c);
        attach(ab, a);
        attach(bc, b);
        attach(cb, c);
        attach(bd, b);
        attach(&e3->second.halfEdges[0], d);
    } else {
        const auto e1 = surface.addEdgeAfter(ab, V[d]);
        if (e1 == noEdge)
            return;
        HalfEdge<T>* bd = &e1->second.halfEdges[0];
        const auto e2 = surface.addEdgeBetween(bd, ab);
        if (e2 == noEdge)
            return;
        HalfEdge<T>* da = &e2->second.halfEdges[0];
        HalfEdge<T>* ad = &e2->second.halfEdges[1];
        const auto e3 = surface.addEdgeBetween(ad, ca);
        if (e3 == noEdge)
            return;
        surface.closeTriangle(ab);
        surface.closeTriangle(ad);
        attach(ab, a);
        attach(bd, b);
        attach(da, d);
        attach(ad, a);
        attach(&e3->second.halfEdges[0], d);
        attach(ca, c);
    }
}

}  // namespace

template <class T>
void createSurface(Surface<T>& surface, const PointGrid<T>& points, const TexCellGrid<T>& texCells,
                   const std::vector<boost::shared_ptr<ImageA>>& images, bool withNormals)
{
    // Cleared before the emptiness check, so a grid without rows yields an empty surface.
    surface.clear();
    GridBuild<T> build(surface, points, texCells);
    if (build.empty())
        return;
    build.addAtlas(images);
    build.addVertices();
    build.addFirstRowAndColumn();
    build.addCells();
    // Runs once every cell's faces exist, skipped cells included.
    surface.buildBoundaries();
    if (withNormals)
        fillVertexNormals(surface);
}

template <class T>
void createSurfaceFromGrid(Surface<T>& surface, const PointGrid<T>& points,
                           const TexCoordGrid<T>& texCoords, bool withNormals)
{
    // The cells get the same extents and base indices as texCoords, so the atlas is made when
    // those match the points' ranges.
    TexCellGrid<T> cells(boost::extents[texCoords.shape()[0]][texCoords.shape()[1]]);
    cells.reindex(std::array<typename TexCellGrid<T>::index, 2>{texCoords.index_bases()[0],
                                                                texCoords.index_bases()[1]});
    const auto i0 = texCoords.index_bases()[0];
    const auto j0 = texCoords.index_bases()[1];
    for (std::size_t i = 0; i < texCoords.shape()[0]; ++i) {
        for (std::size_t j = 0; j < texCoords.shape()[1]; ++j) {
            const auto index = std::array<typename TexCellGrid<T>::index, 2>{
                i0 + typename TexCellGrid<T>::index(i), j0 + typename TexCellGrid<T>::index(j)};
            cells(index).u = texCoords(index)[0];
            cells(index).v = texCoords(index)[1];
        }
    }
    // An empty image list is passed, so the atlas holds no images and only the u and v coordinates
    // carry over.
    createSurface(surface, points, cells, {}, withNormals);
}

// Instantiated for double and float only, since the template definitions are in this file.
template void createSurface(Surface<double>&, const PointGrid<double>&, const TexCellGrid<double>&,
                            const std::vector<boost::shared_ptr<ImageA>>&, bool);
template void createSurface(Surface<float>&, const PointGrid<float>&, const TexCellGrid<float>&,
                            const std::vector<boost::shared_ptr<ImageA>>&, bool);
template void createSurfaceFromGrid(Surface<double>&, const PointGrid<double>&,
                                    const TexCoordGrid<double>&, bool);
template void createSurfaceFromGrid(Surface<float>&, const PointGrid<float>&,
                                    const TexCoordGrid<float>&, bool);

}  // namespace Vorn
