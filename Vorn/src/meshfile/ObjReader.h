#pragma once
// Wavefront OBJ files with their MTL materials: positions, normals, texture coordinates of one
// texture atlas, faces of three or four corners, and the diffuse (or ambient) texture images of
// the materials. Lines end at LF, CRLF or CR alike (ObjText.h takes them apart). The read stops
// at the first real problem and names its line and file.

#include <string>

#include "meshfile/TextureSources.h"
#include "surface/Surface.h"

namespace Vorn {

// Clears the surface (when the file opens) and fills it. True unless a problem ended the read;
// error always receives the reader's text, which on success may hold a warning (faces of more
// than four corners: the first named, the rest counted on it). imageFiles, when given, receives
// the file of each texture image (its path only). The faces' triangles are added once the file is
// read (up to a problem that ends it): a vertex whose triangles meet in several fans (a pinch) has
// a copy, added after the file's vertices, for each fan after its first.
template <class T>
bool loadOBJ(const std::string& path, Surface<T>& surface, std::string& error,
             TextureSources* imageFiles = nullptr);

}  // namespace Vorn
