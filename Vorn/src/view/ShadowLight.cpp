// The drawing of a shadow light (camera/ViewState.h): its depth target, the depth pass fitted to
// the box of the scene, and the texture matrix of the lit pass.

#include <GL/gl.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <mutex>

#include "platform/Console.h"
#include "platform/Process.h"
#include "view/GLExtensions.h"
#include "view/ShadowLight.h"

namespace Vorn {

namespace {

// m is row-major with the translation in elements 3, 7 and 11; w is 1 for points, 0 for vectors.
void transform(const float m[16], const float v[3], float w, float out[3])
{
    // Only the top three rows are used, so the result is affine. With w = 0 the translation column
    // drops out, and a direction is only rotated and scaled.
    for (int r = 0; r < 3; ++r)
        out[r] = m[4 * r] * v[0] + m[4 * r + 1] * v[1] + m[4 * r + 2] * v[2] + m[4 * r + 3] * w;
}

// There is no guard for zero length, so callers must pass a nonzero vector.
void normalise(float v[3])
{
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i)
        v[i] /= len;
}

}  // namespace

// Builds a depth texture and a framebuffer with it as the depth attachment, then binds the
// framebuffer and draw buffer that were current on entry again. Compare mode makes a sample return
// whether R is at most the stored depth, as intensity, rather than the depth itself.
void createDepthTarget(ShadowLight& light)
{
    const GLCoreTable& t = gl();
    const GLExtensionTable& x = glExtensionTable();
    auto objects = std::make_shared<ShadowLight::Objects>();
    t.glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    t.glGenTextures(1, &objects->depthTexture);
    t.glBindTexture(GL_TEXTURE_2D, objects->depthTexture);
    t.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    t.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    t.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    t.glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_INTENSITY);
    t.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
    t.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    t.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    t.glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    t.glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // This only allocates storage (no data) for a depthMapSize square, which the depth pass fills.
    t.glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, ShadowLight::depthMapSize,
                   ShadowLight::depthMapSize, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, nullptr);

    callGL(x.glGenFramebuffersEXT, 1, &objects->framebuffer);
    // The framebuffer and texture names used below are read from light after adoption.
    light.adoptObjects(objects);
    // state records the framebuffer bound on entry, which is bound again at the end.
    light.state = currentFramebuffer();
    t.glGetIntegerv(GL_DRAW_BUFFER, &light.savedDrawBuffer);

    bindFramebuffer(static_cast<GLint>(light.framebuffer));
    // The framebuffer has only a depth attachment, so the draw and read buffers are set to none
    // before the completeness check.
    t.glDrawBuffer(GL_NONE);
    t.glReadBuffer(GL_NONE);
    callGL(x.glFramebufferTexture2DEXT, GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D,
           light.depthTexture, 0);
    checkFramebufferStatus();

    bindFramebuffer(light.state);
    t.glDrawBuffer(static_cast<GLenum>(light.savedDrawBuffer));
}

void saveMatrices(ShadowLight& light)
{
    gl().glGetDoublev(GL_MODELVIEW_MATRIX, light.modelview);
    gl().glGetDoublev(GL_PROJECTION_MATRIX, light.projection);
}

void bindShadowTexture(ShadowLight& light, int unit)
{
    // An unset light binds nothing and leaves the unit's state as it was.
    if (light.state == ShadowLight::stateUnset)
        return;
    const GLCoreTable& t = gl();
    callGL(glExtensionTable().glActiveTexture, static_cast<GLenum>(GL_TEXTURE0 + unit));
    t.glEnable(GL_TEXTURE_2D);
    t.glBindTexture(GL_TEXTURE_2D, light.depthTexture);
    t.glMatrixMode(GL_TEXTURE);
    // This column-major bias maps clip range -1..1 to 0..1, so x = -1 gives 0.5·(-1)+0.5 = 0 and x
    // = 1 gives 1. The texture matrix becomes bias·projection·modelview, using the matrices
    // saveMatrices stored at the end of the depth pass.
    static const double bias[16] = {0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.5, 0, 0.5, 0.5, 0.5, 1};
    t.glLoadMatrixd(bias);
    t.glMultMatrixd(light.projection);
    t.glMultMatrixd(light.modelview);
}

void clearDepth(ShadowLight& light)
{
    if (light.state == ShadowLight::stateUnset)
        return;
    // The depth target is created on first use.
    if (light.state == ShadowLight::stateNoObjects)
        createDepthTarget(light);
    // The framebuffer bound on entry is recorded, and bound again once the map's depth is cleared.
    light.state = currentFramebuffer();
    bindFramebuffer(static_cast<GLint>(light.framebuffer));
    gl().glClear(GL_DEPTH_BUFFER_BIT);
    bindFramebuffer(light.state);
}

// Calls pair with endDepthPass. Both branches push the projection and modelview matrices, which
// endDepthPass pops. With computeView the map is cleared and the view is fitted again; otherwise
// the saved matrices are reloaded and the map's depths are kept.
void beginDepthPass(ShadowLight& light, bool computeView)
{
    if (light.state == ShadowLight::stateUnset)
        return;
    if (light.state == ShadowLight::stateNoObjects)
        createDepthTarget(light);
    const GLCoreTable& t = gl();
    light.state = currentFramebuffer();
    t.glGetIntegerv(GL_VIEWPORT, light.savedViewport);
    t.glGetIntegerv(GL_DRAW_BUFFER, &light.savedDrawBuffer);
    bindFramebuffer(static_cast<GLint>(light.framebuffer));
    t.glDrawBuffer(GL_NONE);
    if (computeView)
        t.glClear(GL_DEPTH_BUFFER_BIT);
    // Program 0 selects the fixed-function pipeline for the depth pass.
    callGL(glExtensionTable().glUseProgram, 0u);
    t.glViewport(0, 0, ShadowLight::depthMapSize, ShadowLight::depthMapSize);
    t.glEnable(GL_DEPTH_TEST);
    t.glDepthFunc(GL_LEQUAL);
    t.glDepthMask(GL_TRUE);
    t.glDisable(GL_CULL_FACE);
    t.glEnable(GL_POLYGON_OFFSET_FILL);
    // A positive offset (factor 2, units 4) adds to each stored depth. A surface sampled in the
    // lit pass then compares against a slightly farther depth of its own.
    t.glPolygonOffset(2.0f, 4.0f);
    if (computeView) {
        setShadowView(light);
        return;
    }
    t.glMatrixMode(GL_PROJECTION);
    t.glPushMatrix();
    t.glLoadMatrixd(light.projection);
    t.glMatrixMode(GL_MODELVIEW);
    t.glPushMatrix();
    t.glLoadMatrixd(light.modelview);
}

// Builds a look-at view from the light's position, direction and up, each mapped by
// lightTransform. It then fits a frustum around the scene box's eight corners as seen in that
// view. It returns with both matrices pushed and the modelview mode current.
void setShadowView(ShadowLight& light)
{
    const GLCoreTable& t = gl();
    float eye[3];
    float d[3];
    float centre[3];
    float u[3] = {light.up[0], light.up[1], light.up[2]};
    transform(light.lightTransform, light.position, 1.0f, eye);
    // The centre lies one direction length ahead of the eye; gluLookAt uses only its direction.
    transform(light.lightTransform, light.direction, 0.0f, d);
    for (int i = 0; i < 3; ++i)
        centre[i] = eye[i] + d[i];
    // Up is normalised again after transform, since lightTransform can change its length.
    normalise(u);
    float mu[3];
    transform(light.lightTransform, u, 0.0f, mu);
    normalise(mu);

    t.glMatrixMode(GL_MODELVIEW);
    t.glPushMatrix();
    t.glLoadIdentity();
    t.gluLookAt(eye[0], eye[1], eye[2], centre[0], centre[1], centre[2], mu[0], mu[1], mu[2]);
    double v[16];
    // GL returns v column-major, so view coordinate r is v[r]·x + v[4+r]·y + v[8+r]·z + v[12+r].
    t.glGetDoublev(GL_MODELVIEW_MATRIX, v);

    float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
    float hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    // Bits 0, 1 and 2 of corner choose B over A on x, y and z. Corner 5 (binary 101) is (Bx, Ay,
    // Bz).
    for (int corner = 0; corner < 8; ++corner) {
        const double p[3] = {(corner & 1) ? light.boxCornerB[0] : light.boxCornerA[0],
                             (corner & 2) ? light.boxCornerB[1] : light.boxCornerA[1],
                             (corner & 4) ? light.boxCornerB[2] : light.boxCornerA[2]};
        for (int r = 0; r < 3; ++r) {
            const float q =
                static_cast<float>(v[r] * p[0] + v[4 + r] * p[1] + v[8 + r] * p[2] + v[12 + r]);
            lo[r] = std::min(lo[r], q);
            hi[r] = std::max(hi[r], q);
        }
    }
    // All three extents are zero only when the box projects to a single point. This is reported,
    // and the loop below still widens each axis.
    if (hi[0] == lo[0] && hi[1] == lo[1] && hi[2] == lo[2]) {
        writeConsoleLine(ConsoleStream::err, "setShadowView: Failed to compute view extents");
    }
    // Each axis without extent is widened by one unit on its own, so a box flat along one axis
    // still gives a window and depth range of finite size.
    for (int r = 0; r < 3; ++r)
        if (hi[r] == lo[r])
            hi[r] = lo[r] + 1;

    t.glMatrixMode(GL_PROJECTION);
    t.glPushMatrix();
    t.glLoadIdentity();
    // The window always contains the view axis: x from 2 to 5 gives left 0 and right 5.
    float left = lo[0] < 0 ? lo[0] : 0;
    float right = hi[0] > 0 ? hi[0] : 0;
    float bottom = lo[1] < 0 ? lo[1] : 0;
    float top = hi[1] > 0 ? hi[1] : 0;
    // The shorter side is stretched to make the window square. Width 4 and height 2 give a = 2, so
    // top and bottom double to a height of 4. For a ≤ 1, left and right are divided by a.
    const float a = (right - left) / (top - bottom);
    if (a > 1) {
        top *= a;
        bottom *= a;
    } else {
        left /= a;
        right /= a;
    }
    light.frustumHeight = top - bottom;
    // The view looks down -z, so the nearest box depth is -hi[2] and the farthest is -lo[2], with
    // 0.9 and 1.01 margins. z from -10 to -2 gives near 1.8 and far 10.1.
    const double nearPlane = std::max(0.9 * -static_cast<double>(hi[2]), 0.0001);
    double farPlane = std::max(1.01 * -static_cast<double>(lo[2]), 0.0001);
    // A box behind the light gives both planes at the lower bound; GL refuses an empty range.
    if (farPlane <= nearPlane)
        farPlane = nearPlane + 0.0001;
    t.glFrustum(left, right, bottom, top, nearPlane, farPlane);
    t.glMatrixMode(GL_MODELVIEW);
}

// Saves the pass's matrices first for bindShadowTexture and for a later pass without computeView.
// It then pops both stacks, leaving the projection mode current, and restores the framebuffer,
// draw buffer and viewport recorded by beginDepthPass.
void endDepthPass(ShadowLight& light)
{
    if (light.state == ShadowLight::stateUnset)
        return;
    const GLCoreTable& t = gl();
    saveMatrices(light);
    t.glDisable(GL_POLYGON_OFFSET_FILL);
    t.glMatrixMode(GL_MODELVIEW);
    t.glPopMatrix();
    t.glMatrixMode(GL_PROJECTION);
    t.glPopMatrix();
    bindFramebuffer(light.state);
    t.glDrawBuffer(static_cast<GLenum>(light.savedDrawBuffer));
    t.glViewport(light.savedViewport[0], light.savedViewport[1], light.savedViewport[2],
                 light.savedViewport[3]);
}

// Draws in pixels of the saved viewport with y growing downward, since bottom is savedViewport[3]
// and top is savedViewport[1]. The depth test is enabled on exit whatever it was before.
void drawQuad(ShadowLight& light, int x, int y, int w, int h)
{
    const GLCoreTable& t = gl();
    t.glDisable(GL_DEPTH_TEST);
    t.glMatrixMode(GL_PROJECTION);
    t.glPushMatrix();
    t.glLoadIdentity();
    t.gluOrtho2D(light.savedViewport[0], light.savedViewport[2], light.savedViewport[3],
                 light.savedViewport[1]);
    t.glMatrixMode(GL_MODELVIEW);
    t.glPushMatrix();
    t.glLoadIdentity();
    t.glBegin(GL_QUADS);
    t.glTexCoord2f(0, 0);
    t.glVertex2f(static_cast<float>(x), static_cast<float>(y));
    t.glTexCoord2f(0, 1);
    t.glVertex2f(static_cast<float>(x), static_cast<float>(y + h));
    t.glTexCoord2f(1, 1);
    t.glVertex2f(static_cast<float>(x + w), static_cast<float>(y + h));
    t.glTexCoord2f(1, 0);
    t.glVertex2f(static_cast<float>(x + w), static_cast<float>(y));
    t.glEnd();
    t.glPopMatrix();
    t.glMatrixMode(GL_PROJECTION);
    t.glPopMatrix();
    t.glMatrixMode(GL_MODELVIEW);
    t.glEnable(GL_DEPTH_TEST);
}

void drawDepthTexture(ShadowLight& light, int x, int y, int w, int h, int texture)
{
    const GLCoreTable& t = gl();
    callGL(glExtensionTable().glUseProgram, 0u);
    const GLuint name = texture == -1 ? light.depthTexture : static_cast<GLuint>(texture);
    callGL(glExtensionTable().glActiveTexture, static_cast<GLenum>(GL_TEXTURE0));
    t.glEnable(GL_TEXTURE_2D);
    t.glBindTexture(GL_TEXTURE_2D, name);
    // Texture bits are pushed so the env mode, compare mode and depth mode set below are restored
    // after drawing. With compare off, the depths show as grey levels.
    t.glPushAttrib(GL_TEXTURE_BIT);
    t.glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    t.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
    t.glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
    drawQuad(light, x, y, w, h);
    t.glPopAttrib();
}

}  // namespace Vorn
