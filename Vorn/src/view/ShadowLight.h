#pragma once
// The drawing of a shadow light (camera/ViewState.h): its depth target, the depth pass fitted to
// the box of the scene, and the texture matrix of the lit pass. Each needs a current context.

#include "camera/ViewState.h"

namespace Vorn {

void createDepthTarget(ShadowLight& light);
void saveMatrices(ShadowLight& light);
void bindShadowTexture(ShadowLight& light, int unit);
void clearDepth(ShadowLight& light);
void beginDepthPass(ShadowLight& light, bool computeView);
void endDepthPass(ShadowLight& light);
void setShadowView(ShadowLight& light);
void drawQuad(ShadowLight& light, int x, int y, int w, int h);
// texture -1 draws the light's own depth map.
void drawDepthTexture(ShadowLight& light, int x, int y, int w, int h, int texture);

}  // namespace Vorn
