#include "camera/ViewState.h"
#include "platform/Console.h"

#include <algorithm>

namespace Vorn {

ShadowLight::Objects::~Objects()
{
    deleteGLTexture(depthTexture);
    deleteGLFramebuffer(framebuffer);
}

void ShadowLight::setLight(float x, float y, float z, float dx, float dy, float dz, float ux,
                           float uy, float uz, float value)
{
    if (state == stateUnset)
        state = stateNoObjects;
    position[0] = x;
    position[1] = y;
    position[2] = z;
    direction[0] = dx;
    direction[1] = dy;
    direction[2] = dz;
    up[0] = ux;
    up[1] = uy;
    up[2] = uz;
    lightValue = value;
    std::fill(std::begin(lightTransform), std::end(lightTransform), 0.0f);
    for (int i = 0; i < 4; ++i)
        lightTransform[5 * i] = 1.0f;
}

void ShadowLight::setLightTransform(const float m[16])
{
    std::copy(m, m + 16, lightTransform);
}

void ShadowLight::setBoundingBox(const double box[6], bool force)
{
    double halfLength2 = 0;
    for (int i = 0; i < 3; ++i) {
        const double h = (boxCornerB[i] - boxCornerA[i]) / 2;
        halfLength2 += h * h;
    }
    if (!force && halfLength2 != 0)
        return;
    std::copy(box, box + 3, boxCornerA);
    std::copy(box + 3, box + 6, boxCornerB);
}

ShadowManager::ShadowManager(bool kind) : kind(kind) {}

ShadowManager::~ShadowManager()
{
    if (!keepObjects)
        releaseLightmaps();
}

namespace {

void deleteLightmapObjects(const ShadowManager::Lightmap& map)
{
    deleteGLTexture(map.colourTexture);
    deleteGLTexture(map.secondTexture);
    deleteGLTexture(map.redTexture);
    deleteGLFramebuffer(map.framebuffer);
}

}  // namespace

void ShadowManager::releaseLightmaps()
{
    for (const auto& [image, map] : lightmaps)
        deleteLightmapObjects(map);
    lightmaps.clear();
    active = false;
    valid = false;
    savedFramebuffer = 0;
}

void ShadowManager::purgeLightmaps(const std::vector<const ImageA*>& keep)
{
    for (auto it = lightmaps.begin(); it != lightmaps.end();) {
        if (std::find(keep.begin(), keep.end(), it->first) != keep.end()) {
            ++it;
            continue;
        }
        writeConsoleLine(ConsoleStream::err,
                         consoleText("Delete ShadowManager buffer ", it->second.colourTexture));
        deleteLightmapObjects(it->second);
        it = lightmaps.erase(it);
    }
}

}  // namespace Vorn
