#include "surfacefile/loader/ThumbnailGeneration.h"

#include "surfacefile/loader/SurfaceLoader.h"
#include "view/Thumbnail.h"

namespace Vorn {

namespace {

bool loadForThumbnail(const std::string& path, Surface<float>& surface)
{
    SurfaceLoader<float> loader;
    loader.surface = &surface;
    loader.loadTextures = true;
    loader.loadThumbnail = false;
    loader.applyStoredTransform = true;
    return loader.load(path);
}

}  // namespace

void enableThumbnailGeneration()
{
    setThumbnailSurfaceLoad(loadForThumbnail);
}

}  // namespace Vorn
