#pragma once
// Thumbnails of surface files: the one embedded in a TOM file, else an image file beside the
// surface file.

#include <string>

#include <boost/shared_ptr.hpp>

namespace Vorn {
class ImageA;
}

struct ThumbnailResult {
    std::string error;  // the last problem met, "" when there was none
    boost::shared_ptr<Vorn::ImageA> thumbnail;
};

// Finds the thumbnail of the surface file at path: for a ".tom" file (any case) the embedded one,
// for any other file base + ".thumb" + one of ".png", ".pgm", ".ppm", ".bmp", ".jpg", ".jpeg",
// ".tif", ".tiff" (base: the path without its extension). A missing thumbnail is rendered from
// the surface only when generateIfMissing is set and rendering is available. True when
// result.thumbnail holds an image; every problem goes to result.error, nothing to the console.
bool getThumbnail(ThumbnailResult& result, const std::string& path, bool generateIfMissing);
