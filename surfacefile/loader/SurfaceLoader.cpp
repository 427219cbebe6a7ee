#include "surfacefile/loader/SurfaceLoader.h"

#include <array>
#include <type_traits>

#include "image/Image.h"
#include "platform/StringUtil.h"
#include "surface/RigidTransform.h"
#include "surfacefile/loader/TomLoad.h"
#include "view/Thumbnail.h"

namespace Vorn {

namespace {

template <class T>
bool readTomSurface(SurfaceLoader<T>& loader, const std::string& path)
{
    return loadTOM(path, *loader.surface, loader.message, loader.loadTextures);
}

bool readTomTransform(const std::string& path, float transform[12])
{
    return getTOMtransform(path, transform, true);
}

// The surface readers by file ending, tried in this order; a row without a reader names a
// format this build does not read.
template <class T>
struct SurfaceRow {
    const char* ending;
    bool (*read)(SurfaceLoader<T>& loader, const std::string& path);
};

template <class T>
const SurfaceRow<T> kSurfaceRows[] = {
    {".tom", readTomSurface<T>}, {".omc", nullptr}, {".obj", nullptr},  {".stl", nullptr},
    {".tsb", nullptr},           {".aop", nullptr}, {".heds", nullptr},
};

// The files that carry a stored transform, and its reader.
struct TransformRow {
    const char* ending;
    bool (*read)(const std::string& path, float transform[12]);
};

const TransformRow kTransformRows[] = {{".tom", readTomTransform}, {".heds", nullptr}};

}  // namespace

template <class T>
bool SurfaceLoader<T>::load(const std::string& path)
{
    ok = false;
    message.clear();
    thumbnail.reset();
    haveStoredTransform = false;
    if (surface == nullptr) {
        message = "no surface to load into";
        return false;
    }
    surface->clear();
    const SurfaceRow<T>* row = nullptr;
    for (const SurfaceRow<T>& r : kSurfaceRows<T>) {
        if (endsWithIgnoreCase(path, r.ending)) {
            row = &r;
            break;
        }
    }
    if (row == nullptr)
        message = "unrecognised input file type";
    else if (row->read == nullptr)
        message = std::string(row->ending) + " surface files are not supported in this build";
    else
        ok = row->read(*this, path);
    if constexpr (std::is_same_v<T, float>) {
        if (ok) {
            readStoredTransform(path);
            if (applyStoredTransform && haveStoredTransform) {
                std::array<float, 12> m;
                std::copy(storedTransform, storedTransform + 12, m.begin());
                transformSurface(*surface, m);
            }
        }
    }
    if (!loadTextures)
        surface->clearTextureAtlases();
    if (ok && loadThumbnail) {
        ThumbnailResult result;
        if (getThumbnail(result, path, false))
            thumbnail = result.thumbnail;
        if (!thumbnail) {
            if (!message.empty())
                message += "; ";
            message += "failed to load thumbnail";
        }
    }
    return ok;
}

template <class T>
void SurfaceLoader<T>::readStoredTransform(const std::string& path)
{
    haveStoredTransform = false;
    for (const TransformRow& r : kTransformRows) {
        if (endsWithIgnoreCase(path, r.ending)) {
            haveStoredTransform = r.read != nullptr && r.read(path, storedTransform);
            return;
        }
    }
}

template class SurfaceLoader<double>;
template class SurfaceLoader<float>;

}  // namespace Vorn
