#pragma once
// Thumbnails of surface files: the one embedded in a TOM file, else an image file beside the
// surface file.

#include <array>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "camera/OrthoCameraModel.h"
#include "surface/Surface.h"

namespace Vorn {

template <class T>
class AppSurface;

// Fits the orthographic camera so that the surface's bounding box, seen along -z of the frame
// q = R p + t (transform: R row by row, then t), fills a width x height image centred on pixel
// (0, 0). False for a size below 2 x 2 and, with a message, for a surface without extent.
template <class T>
bool setElevation(const Surface<T>& surface, OrthoCameraModel<T>& camera, unsigned width,
                  unsigned height, const std::array<T, 12>& transform);

// Why the surface would give a blank thumbnail of width x height seen through transform (as for
// setElevation), "" when it gives a picture: it has no triangles, the transform holds a value that
// is not finite, nothing of it faces the view (every triangle is seen edge-on: a flat surface
// seen along its plane, triangles whose corners lie on a line), its size is beyond what the
// coordinates of the view can frame, or no triangle covers the centre of a pixel.
template <class T>
std::string thumbnailRefusal(const Surface<T>& surface, unsigned width, unsigned height,
                             const std::array<T, 12>& transform);

// Thumbnails rendered from a surface in memory (320 x 240 unless sized), through the first
// atlas holding images. Where the camera cannot be fitted, a blank image of the size asked.
boost::shared_ptr<ImageA> genThumbnail(const AppSurface<double>& surface, bool transparent);
boost::shared_ptr<ImageA> genThumbnail(const AppSurface<double>& surface, unsigned width,
                                       unsigned height, bool transparent);
boost::shared_ptr<ImageA> genThumbnail(const AppSurface<float>& surface, bool transparent);
boost::shared_ptr<ImageA> genThumbnail(const AppSurface<float>& surface, unsigned width,
                                       unsigned height, bool transparent);
boost::shared_ptr<ImageA> genThumbnail(const Surface<float>& surface, bool transparent);
boost::shared_ptr<ImageA> genThumbnail(const Surface<float>& surface, unsigned width,
                                       unsigned height, bool transparent,
                                       const std::array<float, 12>& transform);

// How getThumbnail loads a surface file to render a missing thumbnail from: textures on, no
// thumbnail, the stored transform applied; false when the file does not load. The surface
// loader installs its own (surfacefile/loader/ThumbnailGeneration.h); until one is installed,
// no file loads for generation.
using ThumbnailSurfaceLoad = bool (*)(const std::string& path, Surface<float>& surface);
void setThumbnailSurfaceLoad(ThumbnailSurfaceLoad load);

}  // namespace Vorn

struct ThumbnailResult {
    std::string error;  // the last problem met, "" when there was none
    boost::shared_ptr<Vorn::ImageA> thumbnail;
};

// Finds the thumbnail of the surface file at path: for a ".tom" file (any case) the embedded one,
// for any other file base + ".thumb" + one of ".png", ".pgm", ".ppm", ".bmp", ".jpg", ".jpeg",
// ".tif", ".tiff" (base: the path without its extension). A missing thumbnail is rendered from
// the surface only when generateIfMissing is set (320 x 240, transparent background, the file's
// own orientation). True when
// result.thumbnail holds an image; every problem goes to result.error, nothing to the console.
bool getThumbnail(ThumbnailResult& result, const std::string& path, bool generateIfMissing);
