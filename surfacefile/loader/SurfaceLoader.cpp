#include "surfacefile/loader/SurfaceLoader.h"

#include <array>
#include <type_traits>

#include "image/Image.h"
#include "meshfile/AaopReader.h"
#include "meshfile/HalfEdgeIO.h"
#include "meshfile/ObjReader.h"
#include "meshfile/StlReader.h"
#include "meshfile/TsbReader.h"
#include "platform/ConsoleTally.h"
#include "platform/StringUtil.h"
#include "surface/RigidTransform.h"
#include "surfacefile/loader/OmcLoad.h"
#include "surfacefile/loader/TomLoad.h"
#include "view/Thumbnail.h"

namespace Vorn {

namespace {

template <class T>
bool readTomSurface(SurfaceLoader<T>& loader, const std::string& path)
{
    return loadTOM(path, *loader.surface, loader.message, loader.loadTextures);
}

// The float loader's surface may be any Surface<float>; a scan fills only a capture surface.
template <class T>
bool readOmcSurface(SurfaceLoader<T>& loader, const std::string& path)
{
    if constexpr (std::is_same_v<T, double>) {
        return loadOMC(path, *loader.surface, loader.message);
    } else {
        auto* capture = dynamic_cast<AppSurface<float>*>(loader.surface);
        if (capture == nullptr) {
            loader.message = "an OMC scan loads only into a capture surface (AppSurface<float>)";
            return false;
        }
        return loadOMC(path, *capture, loader.message);
    }
}

bool readTomTransform(const std::string& path, float transform[12])
{
    return getTOMtransform(path, transform, true);
}

template <class T>
bool readObj(SurfaceLoader<T>& loader, const std::string& path)
{
    return loadOBJ(path, static_cast<Surface<T>&>(*loader.surface), loader.message,
                   &loader.textureSources);
}

// The encoding is decided by the file's size and first word, not by trying binary first: an
// ASCII file read as binary builds garbage facets, and a broken binary file would report the ASCII
// reader's complaint instead of its own.
template <class T>
bool readStl(SurfaceLoader<T>& loader, const std::string& path)
{
    return loadSTL(path, loader.surface, loader.message);
}

template <class T>
bool readTsb(SurfaceLoader<T>& loader, const std::string& path)
{
    return loadTSB(path, static_cast<Surface<T>&>(*loader.surface), loader.message);
}

template <class T>
bool readAaop(SurfaceLoader<T>& loader, const std::string& path)
{
    return loadAAOP(path, static_cast<Surface<T>*>(loader.surface), loader.message);
}

// The double form reads the extras (the transform) into its capture surface; the float form
// reads the geometry only.
template <class T>
bool readHeds(SurfaceLoader<T>& loader, const std::string& path)
{
    if constexpr (std::is_same_v<T, double>)
        return loadHEDS(path, loader.surface, loader.message);
    else
        return loadHEDSGeometry(path, loader.surface, loader.message);
}

bool readHedsTransform(const std::string& path, float transform[12])
{
    return getHEDStransform(path, transform, false);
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
    {".tom", readTomSurface<T>}, {".omc", readOmcSurface<T>}, {".obj", readObj<T>},
    {".stl", readStl<T>},        {".tsb", readTsb<T>},        {".aop", readAaop<T>},
    {".heds", readHeds<T>},
};

// The files that carry a stored transform, and its reader.
struct TransformRow {
    const char* ending;
    bool (*read)(const std::string& path, float transform[12]);
};

const TransformRow kTransformRows[] = {{".tom", readTomTransform}, {".heds", readHedsTransform}};

}  // namespace

std::string oneLine(const std::string& text)
{
    std::string line;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        std::size_t last = end;
        while (last > from && text[last - 1] == '\r')
            --last;
        if (last > from) {
            if (!line.empty())
                line += "; ";
            line.append(text, from, last - from);
        }
        from = end + 1;
    }
    return line;
}

template <class T>
bool SurfaceLoader<T>::load(const std::string& path)
{
    ok = false;
    message.clear();
    thumbnail.reset();
    haveStoredTransform = false;
    textureSources.clear();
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
    else {
        // Whatever the format, a warning repeated per record comes out once, with its count.
        const ConsoleTally tally;
        ok = row->read(*this, path);
    }
    message = oneLine(message);
    if (!ok && message.empty() && row != nullptr)  // a failing reader says why; else which failed
        message = "the " + std::string(row->ending) + " reader failed without a reason";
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
    if (!loadTextures) {
        surface->clearTextureAtlases();
        textureSources.clear();  // their images are gone
    }
    readTextureSources(textureSources, keepTextureBytes);
    if constexpr (std::is_same_v<T, double>) {
        // A TOM file's own kind comes with its extras; every other file is asked its images.
        if (ok && row->read != readTomSurface<T>)
            surface->setTextureType(textureKindOf(*surface, textureSources));
    }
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
