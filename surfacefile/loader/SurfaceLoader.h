#pragma once
// Loading a surface file of any supported format into a caller's surface, the reader chosen by
// the file's extension; optionally the file's thumbnail and (float form) the transform stored in
// the file. Users set the fields, then call load.

#include <string>

#include <boost/shared_ptr.hpp>

#include "camera/AppSurface.h"
#include "meshfile/TextureSources.h"

namespace Vorn {

template <class T>
struct SurfaceLoaderTarget;
template <>
struct SurfaceLoaderTarget<double> {
    using type = AppSurface<double>;
};
template <>
struct SurfaceLoaderTarget<float> {
    using type = Surface<float>;
};

template <class T>
class SurfaceLoader {
public:
    using Target = typename SurfaceLoaderTarget<T>::type;

    // Fills *surface from the file at path, chosen by its ending (any case); the result is kept
    // in ok. message holds the reason for a failure (never empty) and any note about the
    // thumbnail, on one line.
    bool load(const std::string& path);
    // Reads only the transform stored in the file into storedTransform (haveStoredTransform
    // tells whether it did).
    void readStoredTransform(const std::string& path);

    bool ok = false;
    std::string message;
    Target* surface = nullptr;  // not owned
    boost::shared_ptr<ImageA> thumbnail;
    bool loadTextures = true;
    bool loadThumbnail = false;
    // Float form: move the surface by the transform stored in the file.
    bool applyStoredTransform = true;
    bool haveStoredTransform = false;
    float storedTransform[12] = {};  // row-major 3x3 rotation, then translation
    // The image file of each texture image a load took from one (an OBJ file's materials), with
    // its kind; the files' bytes too when keepTextureBytes is set. The double form gives a
    // surface read from any file but a TOM file the kind of the textures it holds
    // (textureKindOf), so that its fileTextureType tells no kind the surface does not have.
    TextureSources textureSources;
    bool keepTextureBytes = false;
};

// text on one line, for a message that quotes it: its line breaks (readers give one line per
// problem) become "; ", and empty lines are dropped.
std::string oneLine(const std::string& text);

extern template class SurfaceLoader<double>;
extern template class SurfaceLoader<float>;

}  // namespace Vorn
