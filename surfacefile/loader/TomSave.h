#pragma once
// Saving a surface as a TOM file: thumbnail, metadata, vertices (with ids if asked), vertex
// normals (if asked), triangles (with ids if asked), texture images and atlases, and for the
// surface of a capture its extras (landmarks, area, named loop sets, transform). Every index
// written is a position in what was written.
//
// textureType: 0 no images and no atlases; 1 PNG, 2 JPEG, 3 TIFF images; any other value the
// atlases without image chunks. With keep, a texture image found there with the bytes of a PNG,
// JPEG or TIFF file is stored as those bytes, in the chunk of its own kind; the others are
// encoded as textureType says. thumbnailType: 0 none, 1 PNG, 2 JPEG. A missing thumbnail is
// rendered from the surface (320 x 240); where that fails, "failed to generate thumbnail image"
// goes to standard error and the file is saved without one. A given thumbnail with
// thumbnailType 0 is ignored.
//
// The file is written under a temporary name beside path and renamed when complete, so a failed
// save leaves an earlier file at path as it was and no temporary file. False with the reason in
// error on failure (error is not touched on success): a write of the file that failed (or its
// close, or the rename) gives the system's reason ("No space left on device"), whatever the chunk
// and however it was written, and leaves that errno; a file that cannot be created gives "failed
// to open <path>" with errno the system's reason.

#include <cstdint>
#include <string>

#include "camera/AppSurface.h"
#include "meshfile/TextureSources.h"
#include "surface/SurfaceM.h"
#include "surfacefile/loader/TomExtras.h"
#include "surfacefile/metadata/Metadata.h"

namespace Vorn {

class ImageA;

bool saveTOM(const std::string& path, const AppSurface<double>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, bool withIds,
             const TOM::Metadata* metadata, std::string& error,
             const TextureSources* keep = nullptr);
bool saveTOM(const std::string& path, const Surface<float>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, bool withIds,
             const TOM::Metadata* metadata, std::string& error);

// The surface's own metadata; withIds false.
bool saveTOM(const std::string& path, const AppSurface<double>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, std::string& error);
// The surface's own metadata.
bool saveTOM(const std::string& path, const AppSurface<double>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, bool withIds,
             std::string& error);
// The texture kind the surface was read with, and a thumbnail of that kind (PNG for TIFF
// textures); no normals, no ids, the surface's own metadata.
bool saveTOM(const std::string& path, const AppSurface<double>& surface, std::string& error);
// No metadata; withIds false.
bool saveTOM(const std::string& path, const Surface<float>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, std::string& error);
// The surface's own metadata; withIds false.
bool saveTOM(const std::string& path, const SurfaceM<float>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, std::string& error);
// The surface's own metadata.
bool saveTOM(const std::string& path, const SurfaceM<float>& surface, int textureType,
             int thumbnailType, ImageA* thumbnail, bool withNormals, bool withIds,
             std::string& error);

}  // namespace Vorn
