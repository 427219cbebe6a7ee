// The drawing of the lightmap manager (camera/ViewState.h): per texture image a framebuffer with
// three textures sized from the texel area of the image region lit.

#include <GL/gl.h>

#include <cmath>
#include <cstdint>

#include "image/Image.h"
#include "platform/Console.h"
#include "view/GLExtensions.h"
#include "view/ShadowManager.h"

namespace Vorn {

namespace {

// Attaches to colour attachment 0 of the bound framebuffer; texture 0 detaches it.
void attachColour(GLuint texture)
{
    callGL(glExtensionTable().glFramebufferTexture2DEXT, GL_FRAMEBUFFER_EXT,
           GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
}

// Uses nearest filtering, clamped edges and no data. The new texture is left bound on the active
// unit.
GLuint makeLightmapTexture(GLint internalFormat, GLenum format, GLenum type, int width, int height)
{
    const GLCoreTable& t = gl();
    GLuint name = 0;
    t.glGenTextures(1, &name);
    t.glBindTexture(GL_TEXTURE_2D, name);
    t.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    t.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    t.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    t.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    t.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    t.glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, nullptr);
    return name;
}

GLuint makeRGBATexture(int width, int height)
{
    return makeLightmapTexture(GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE, width, height);
}

// A lightmap side: 32 to 1536 texels (32 also for a value that is not a number).
int clampSide(double side)
{
    // The negated test also sends NaN to 32. Other values are truncated, so 100.7 gives 100.
    if (!(side >= 32))
        return 32;
    if (side > 1536)
        return 1536;
    return static_cast<int>(side);
}

// Builds the second and colour textures and a framebuffer with the colour texture attached. The
// framebuffer bound on entry is bound again and kept in savedFramebuffer; the caller adds the red
// texture.
ShadowManager::Lightmap createLightmapTargets(ShadowManager& manager, int width, int height)
{
    ShadowManager::Lightmap map;
    map.width = width;
    map.height = height;
    map.secondTexture = makeRGBATexture(width, height);
    callGL(glExtensionTable().glGenFramebuffersEXT, 1, &map.framebuffer);
    map.colourTexture = makeRGBATexture(width, height);
    manager.savedFramebuffer = currentFramebuffer();
    bindFramebuffer(static_cast<GLint>(map.framebuffer));
    attachColour(map.colourTexture);
    checkFramebufferStatus();
    bindFramebuffer(manager.savedFramebuffer);
    return map;
}

void bindMember(ShadowManager& manager, int unit, const ImageA* image,
                GLuint ShadowManager::Lightmap::*member)
{
    const GLCoreTable& t = gl();
    callGL(glExtensionTable().glActiveTexture, static_cast<GLenum>(GL_TEXTURE0 + unit));
    t.glEnable(GL_TEXTURE_2D);
    t.glBindTexture(GL_TEXTURE_2D, manager.lightmaps[image].*member);
    t.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    t.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
}

}  // namespace

bool allocateLightmap(ShadowManager& manager, const ImageA* image, const float region[4],
                      double scale, bool saveBinding)
{
    // An image that already has a lightmap is only reactivated. Its result is saveBinding.
    if (manager.lightmaps.count(image)) {
        if (saveBinding)
            manager.savedFramebuffer = currentFramebuffer();
        manager.active = true;
        return saveBinding;
    }
    // A null image gives w = h = 0, so its region has no texels and the call returns false.
    const float w = image ? static_cast<float>(image->window().width()) : 0.0f;
    const float h = image ? static_cast<float>(image->window().height()) : 0.0f;
    // The minimum edges drop half a texel, are floored and kept at 0 or above; the maximum edges
    // are rounded up and capped at the image size. With w = 256 and u from 0.25 to 0.5, x0 = 63,
    // x1 = 128 and pw = 65.
    float x0 = std::floor(region[0] * w - 0.5f);
    if (!(x0 > 0))
        x0 = 0;
    float y0 = std::floor(region[2] * h - 0.5f);
    if (!(y0 > 0))
        y0 = 0;
    const float x1 = std::floor(std::fmin(std::ceil(region[1] * w), w));
    const float y1 = std::floor(std::fmin(std::ceil(region[3] * h), h));
    // A region without texels has no aspect: nothing is allocated for it.
    if (!(x1 > x0) || !(y1 > y0))
        return false;
    const auto pw = static_cast<std::uint32_t>(x1 - x0);
    const auto ph = static_cast<std::uint32_t>(y1 - y0);
    const double aspect = static_cast<double>(ph) / pw;
    const std::uint32_t area = pw * ph;
    // With 100×100 texels, scale 0 and aspect 1, the side is √12.5·1.25 ≈ 4.4, which clamps to 32.
    // The height is aspect × width, clamped on its own, so clamping can change the ratio.
    const double side = (1.5 * scale + std::sqrt(0.00125 * area)) * 1.25 / aspect;
    writeConsoleLine(ConsoleStream::out, consoleText("Allocating Lightmap texture area = ", side),
                     ConsoleEnd::plain);

    const int width = clampSide(side);
    const int height = clampSide(aspect * width);
    ShadowManager::Lightmap map = createLightmapTargets(manager, width, height);
    map.redTexture = makeLightmapTexture(GL_R8, GL_RED, GL_BYTE, width, height);
    // Maps are keyed by the image pointer, and savedFramebuffer is refreshed after creation.
    manager.lightmaps[image] = map;
    manager.savedFramebuffer = currentFramebuffer();
    manager.active = true;
    return true;
}

// Binds the image's framebuffer unless it is already bound, and attaches target 1 (second), 2
// (red) or any other value (colour). The viewport is pushed and set to the map size.
// endLightmapPass pops it and binds the returned entry framebuffer again, so calls must pair.
GLint beginLightmapPass(ShadowManager& manager, const ImageA* image, int target)
{
    manager.savedFramebuffer = currentFramebuffer();
    const ShadowManager::Lightmap& map = manager.lightmaps[image];
    if (static_cast<GLint>(map.framebuffer) != manager.savedFramebuffer)
        bindFramebuffer(static_cast<GLint>(map.framebuffer));
    attachColour(0);
    attachColour(target == 1   ? map.secondTexture
                 : target == 2 ? map.redTexture
                               : map.colourTexture);
    gl().glPushAttrib(GL_VIEWPORT_BIT);
    gl().glViewport(0, 0, map.width, map.height);
    return manager.savedFramebuffer;
}

void endLightmapPass(ShadowManager& manager)
{
    gl().glPopAttrib();
    bindFramebuffer(manager.savedFramebuffer);
}

// Clears whatever each framebuffer has attached to transparent black. The pushed colour bits
// restore the clear colour.
void clearLightmaps(ShadowManager& manager)
{
    const GLCoreTable& t = gl();
    manager.savedFramebuffer = currentFramebuffer();
    t.glPushAttrib(GL_COLOR_BUFFER_BIT);
    t.glClearColor(0, 0, 0, 0);
    for (const auto& [image, map] : manager.lightmaps) {
        bindFramebuffer(static_cast<GLint>(map.framebuffer));
        t.glClear(GL_COLOR_BUFFER_BIT);
    }
    bindFramebuffer(manager.savedFramebuffer);
    t.glPopAttrib();
}

// Every bind also sets nearest filtering on that texture.
void bindLightmapTexture(ShadowManager& manager, int unit, const ImageA* image)
{
    bindMember(manager, unit, image, &ShadowManager::Lightmap::colourTexture);
}

void bindLightmapSecondTexture(ShadowManager& manager, int unit, const ImageA* image)
{
    bindMember(manager, unit, image, &ShadowManager::Lightmap::secondTexture);
}

void bindLightmapRedTexture(ShadowManager& manager, int unit, const ImageA* image)
{
    bindMember(manager, unit, image, &ShadowManager::Lightmap::redTexture);
}

}  // namespace Vorn
