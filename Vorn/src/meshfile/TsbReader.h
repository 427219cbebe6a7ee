#pragma once
// TSB files: a binary textured mesh of polygons over a vertex array, parallel texture polygons
// over texture coordinates, and one embedded 8-bit grey or RGB texture image.

#include <cstdint>
#include <string>
#include <vector>

#include "meshfile/BinaryFile.h"
#include "surface/Surface.h"

namespace Vorn {

// Adds the file's vertices, triangles, atlas, image and texture vertices to the surface (which
// is not cleared first). A vertex whose position is not finite is left out with the triangles
// that use it; a vertex whose triangles meet in several fans (a pinch) has a copy, added after
// the file's vertices, for each fan after its first. error is cleared; on success it may hold a
// warning: "non-triangular polygons found", "N vertices that are not finite dropped with the M
// triangles that use them", or both joined by "; ".
template <class T>
bool loadTSB(const std::string& path, Surface<T>& surface, std::string& error);

// count polygon records (a corner count of at least 3, then that many indices of indexBytes
// bytes each, 2 or 4) appended to flat as n, i1 .. in. False on a record of fewer than 3 corners
// or when the file ends inside the list.
bool readTSBPolygons(BinaryFile& file, std::uint32_t count, int indexBytes,
                     std::vector<std::uint32_t>& flat);

}  // namespace Vorn
