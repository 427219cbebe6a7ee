#pragma once
// Lets getThumbnail render a missing thumbnail from the surface file itself, loaded by
// SurfaceLoader<float> (textures on, no thumbnail, the stored transform applied). The view
// library, below the loader, cannot load surface files on its own.

namespace Vorn {

void enableThumbnailGeneration();

}  // namespace Vorn
