#pragma once
// The process-wide OpenGL pieces of the rendering side: the dispatch tables filled with the real
// GL, GLU and extension functions, the extension and buffer-object checks, error reports and the
// arrow drawing. All calls belong to the thread on which the host made its context current.

#include <string>

#include "camera/GLEntryPoints.h"

namespace Vorn {

// The OpenGL 1.x and GLU table; installs the linked GL and GLU functions on first use unless a
// table (a recording fake, say) was installed before.
const GLCoreTable& gl();

// How entry points are fetched by name. The default asks EGL's eglGetProcAddress, found at run
// time in the process (the library itself links no EGL); null when EGL is absent.
using GLProcAddressFunction = void* (*)(const char* name);
// Installs f (null restores the default) and returns the function installed before.
GLProcAddressFunction setGLProcAddressFunction(GLProcAddressFunction f);
void* getGLProcAddress(const char* name);

// Fetches all 56 entry points of GLExtensionTable; true when the nine shader entry points
// (create, source, compile, program creation, attach, link, use, info log, shader query) exist.
bool loadGLExtensions();
// Whether name is one whole word of the GL extension string; false for an empty name.
bool hasGLExtension(const std::string& name);
// Whether buffer objects can be used; decided (and reported on standard error) on the first call.
bool checkVBOSupport();
// Forgets the cached answer of checkVBOSupport, for a new context.
void resetVBOSupportCheck();

// The framebuffer object bound now (GL_FRAMEBUFFER_BINDING_EXT), and binding one by name.
GLint currentFramebuffer();
void bindFramebuffer(GLint name);

// Reports an incomplete bound framebuffer object on standard error.
void checkFramebufferStatus();
// Reports and logs one pending GL error.
void checkGLError(const std::string& label, int line, const char* file);
// The oldest logged error message, removed from the log; "" when the log is empty.
std::string popGLError();
bool hasGLErrors();

// An arrow from p0 to p1: a shaft of the radius ending 4 radii before p1 and a cone of four
// times the radius with its tip at p1, in immediate mode.
void drawCylinder(const double p0[3], const double p1[3], double radius, int segments);

}  // namespace Vorn
