#include "view/Thumbnail.h"

#include <memory>

#include "image/Image.h"
#include "imagefile/ImageLoader.h"
#include "platform/StringUtil.h"
#include "view/TomImage.h"

namespace {

// An image file named after the surface file: base + ".thumb" + a known image extension.
void findThumbnailBeside(ThumbnailResult& result, const std::string& path)
{
    ImageLoader loader;
    loader.raw2cooking_ = {2, 1, 1};
    result.thumbnail.reset(loadImage(loader, removeExtension(path) + ".thumb", true));
    result.error = loader.error_;
}

// Rendering a thumbnail from the surface itself when the file holds none. This build has no
// renderer for thumbnails, so a missing thumbnail stays missing and result is left as it is.
void generateMissingThumbnail(ThumbnailResult& result, const std::string& path)
{
    (void)result;
    (void)path;
}

}  // namespace

bool getThumbnail(ThumbnailResult& result, const std::string& path, bool generateIfMissing)
{
    result.error.clear();
    result.thumbnail.reset();
    if (endsWithIgnoreCase(path, ".tom"))
        result.thumbnail = TOM::getTOMthumbnail(path, result.error);
    else
        findThumbnailBeside(result, path);
    if (!result.thumbnail && generateIfMissing)
        generateMissingThumbnail(result, path);
    return result.thumbnail != nullptr;
}
