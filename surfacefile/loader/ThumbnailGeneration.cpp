#include "surfacefile/loader/ThumbnailGeneration.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/FileUtil.h"
#include "platform/PrintableBytes.h"
#include "platform/Process.h"
#include "platform/StringUtil.h"
#include "surfacefile/loader/SurfaceLoader.h"
#include "surfacefile/tom/Reader.h"
#include "view/Thumbnail.h"

namespace Vorn {

namespace {

// Why the stored transform of the TOM file cannot be read, "" when it can or there is none. The
// float loader reads it on the side, where a failure counts as no transform at all.
std::string storedTransformProblem(const std::string& path)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fopen_utf8(path, "rb"),
                                                               &std::fclose);
    if (!file)
        return "failed to open " + printableBytes(path) + " for reading" + openFailure(errno);
    TOM::Reader reader(file.get());
    TOM::Transform stored;
    if (!reader.failed)
        reader.readTrnsform(stored);
    return reader.failed ? oneLine(reader.errors) : std::string();
}

bool loadForThumbnail(const std::string& path, Surface<float>& surface)
{
    std::string error;
    return loadSurfaceForThumbnail(path, surface, error);
}

}  // namespace

bool loadSurfaceForThumbnail(const std::string& path, Surface<float>& surface, std::string& error)
{
    SurfaceLoader<float> loader;
    loader.surface = &surface;
    loader.loadTextures = true;
    loader.loadThumbnail = false;
    loader.applyStoredTransform = true;
    if (!loader.load(path)) {
        error = loader.message;
        return false;
    }
    if (endsWithIgnoreCase(path, ".tom")) {
        error = storedTransformProblem(path);
        if (!error.empty()) {
            surface.clear();
            return false;
        }
    }
    return true;
}

void enableThumbnailGeneration()
{
    setThumbnailSurfaceLoad(loadForThumbnail);
}

}  // namespace Vorn
