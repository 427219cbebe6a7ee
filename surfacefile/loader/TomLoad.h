#pragma once
// Loading a whole TOM file into a surface: metadata, vertices and triangles with their ids,
// corner normals, texture images (decoded in parallel) and texture atlases, and for the surface
// of a capture its extras and texture kind. Also the two readers that take only the
// stored transform or the thumbnail out of a TOM file.

#include <array>
#include <string>

#include "camera/AppSurface.h"
#include "surface/SurfaceM.h"

namespace TOM {
class Reader;
}

namespace Vorn {

// Reads the file at path into surface, which is cleared first. True when the whole file was
// read; else false with the reason in error (which is not cleared on entry) and the surface
// holding what was read before the problem. Texture images and atlases are read only with
// loadTextures set.
bool loadTOM(const std::string& path, AppSurface<double>& surface, std::string& error,
             bool loadTextures);
bool loadTOM(const std::string& path, Surface<float>& surface, std::string& error,
             bool loadTextures);
bool loadTOM(const std::string& path, SurfaceM<float>& surface, std::string& error,
             bool loadTextures);

// Reads the Metadata chunk; only a complete read replaces the surface's metadata.
void readMetadataChunk(TOM::Reader& reader, SurfaceM<double>& surface);
void readMetadataChunk(TOM::Reader& reader, SurfaceM<float>& surface);

// The Trnsform chunk of the TOM file at path (row-major rotation, then translation); transform
// is written only when it was read. With orthonormalise the rotation becomes the nearest proper
// rotation. Only a file that cannot be opened is reported (on standard error).
bool getTOMtransform(const std::string& path, float transform[12], bool orthonormalise);

std::array<double, 12> toDoubleTransform(const float transform[12]);

}  // namespace Vorn
