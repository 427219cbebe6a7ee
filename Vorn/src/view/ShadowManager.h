#pragma once
// The drawing of the lightmap manager (camera/ViewState.h): per texture image a framebuffer with
// three textures. Each needs a current context.

#include "camera/ViewState.h"

namespace Vorn {

// region: uMin, uMax, vMin, vMax in texture coordinates. False for an image that already has a
// lightmap unless saveBinding, and for a region without texels.
bool allocateLightmap(ShadowManager& manager, const ImageA* image, const float region[4],
                      double scale, bool saveBinding);
GLint beginLightmapPass(ShadowManager& manager, const ImageA* image, int target);
void endLightmapPass(ShadowManager& manager);
void clearLightmaps(ShadowManager& manager);
void bindLightmapTexture(ShadowManager& manager, int unit, const ImageA* image);
void bindLightmapSecondTexture(ShadowManager& manager, int unit, const ImageA* image);
void bindLightmapRedTexture(ShadowManager& manager, int unit, const ImageA* image);

}  // namespace Vorn
