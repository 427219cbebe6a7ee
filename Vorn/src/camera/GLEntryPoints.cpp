#include "camera/GLEntryPoints.h"

namespace Vorn {

GLCoreTable& glCoreTable()
{
    static GLCoreTable table;
    return table;
}

GLExtensionTable& glExtensionTable()
{
    static GLExtensionTable table;
    return table;
}

void deleteGLBuffer(GLuint name)
{
    if (name != 0)
        callGL(glExtensionTable().glDeleteBuffers, 1, &name);
}

void deleteGLList(GLuint list)
{
    if (list != 0)
        callGL(glCoreTable().glDeleteLists, list, 1);
}

void deleteGLTexture(GLuint name)
{
    if (name != 0)
        callGL(glCoreTable().glDeleteTextures, 1, &name);
}

void deleteGLFramebuffer(GLuint name)
{
    if (name != 0)
        callGL(glExtensionTable().glDeleteFramebuffersEXT, 1, &name);
}

}  // namespace Vorn
