#pragma once
// Loading an OMC range scan as a capture surface: one vertex per grid sample at (column x
// spacing, row x spacing, height), two triangles per grid cell, vertex normals, then every
// vertex more than 30 units from the plane z = 0 removed with its triangles. The heights are
// also kept as the surface's height map, and the JPEG texture of a version 5.2 file becomes the
// height map's image "Texture" (the surface gets no texture atlas).
//
// True when the surface was built; error is written only on failure. The surface is untouched
// when the file cannot be opened or read or its grid is unusable, and left cleared when the
// embedded texture cannot be decoded.

#include <string>

#include "camera/AppSurface.h"

namespace Vorn {

bool loadOMC(const std::string& path, AppSurface<double>& surface, std::string& error);
bool loadOMC(const std::string& path, AppSurface<float>& surface, std::string& error);

}  // namespace Vorn
