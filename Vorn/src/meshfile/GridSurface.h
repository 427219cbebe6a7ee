#pragma once
// Surfaces from range grids: every grid point a vertex, every grid cell two triangles split along
// the shorter diagonal (a checkerboard where neither is more than 25 % longer in squared length),
// optional texture vertices in one atlas, optional vertex normals. The first index of a grid is
// the column i (growing along +x), the second the row j (growing along +y); triangles then face
// +z. The surface is built edge by edge in grid order, so a grid of n points costs O(n).

#include <vector>

#include <boost/multi_array.hpp>
#include <boost/shared_ptr.hpp>

#include "image/PixelTypes.h"
#include "surface/Surface.h"
#include "surface/TexVertex.h"

namespace Vorn {

class ImageA;

template <class T>
using PointGrid = boost::multi_array<SVector<3, T>, 2>;
template <class T>
using TexCoordGrid = boost::multi_array<SVector<2, T>, 2>;
// Texture cells: u, v and the image the texture vertex lies in (refCount unused).
template <class T>
using TexCellGrid = boost::multi_array<TexVertex<T>, 2>;

// Clears the surface and builds it from points. A texture grid without cells, or one whose index
// ranges differ from the points', gives no atlas; otherwise one atlas holds a texture vertex per
// point, and the images of images that the cells name (a named image missing from the list is
// reported once on standard error; its texture vertices keep the pointer). A grid of one column
// gives its vertices only, one row its vertices and the chain of edges along the row.
template <class T>
void createSurface(Surface<T>& surface, const PointGrid<T>& points, const TexCellGrid<T>& texCells,
                   const std::vector<boost::shared_ptr<ImageA>>& images, bool withNormals);

// createSurface with texture vertices that name no image.
template <class T>
void createSurfaceFromGrid(Surface<T>& surface, const PointGrid<T>& points,
                           const TexCoordGrid<T>& texCoords, bool withNormals);

}  // namespace Vorn
