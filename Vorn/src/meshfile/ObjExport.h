#pragma once
// Writing a surface as a Wavefront OBJ file: positions moved by a 3 x 4 transform, vertex
// normals, and with a texture atlas its texture vertices, one MTL material per texture image and
// the images themselves beside the OBJ file. Every file is written under a temporary name in the
// target folder and renamed only once all of them were written (the images and the MTL file
// before the OBJ file that names them), so a failed export leaves nothing under the final names
// and earlier files of those names untouched: a name that cannot be taken puts back every file
// replaced before it.

#include <string>

#include "surface/Surface.h"

namespace Vorn {

// transform: row-major 3 x 3 matrix, then the translation. atlas == surface.atlasesEnd() writes
// no texture. imageExtension (with its dot) chooses the image format. Numbers are written in the
// shortest form that reads back exactly. False with the reason in error.
template <class T>
bool OBJ_Export(const std::string& path, Surface<T>& surface, typename Surface<T>::AtlasIter atlas,
                const std::string& imageExtension, const T* transform, std::string& error);

}  // namespace Vorn
