#pragma once
// Lets getThumbnail render a missing thumbnail from the surface file itself, loaded by
// SurfaceLoader<float> (textures on, no thumbnail, the stored transform applied). The view
// library, below the loader, cannot load surface files on its own.

#include <string>

#include "surface/Surface.h"

namespace Vorn {

void enableThumbnailGeneration();

// Loads the surface file at path as a thumbnail is rendered from it: SurfaceLoader<float> with
// textures, without a thumbnail, the stored transform applied. A TOM file whose stored transform
// does not read (a value that is not finite) is refused, as the loaders of a capture surface
// refuse it, rather than drawn without it. False with the reason in error.
bool loadSurfaceForThumbnail(const std::string& path, Surface<float>& surface, std::string& error);

}  // namespace Vorn
