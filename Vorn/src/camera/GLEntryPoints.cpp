#include "camera/GLEntryPoints.h"

namespace Vorn {

GLExtensionTable& glExtensionTable()
{
    static GLExtensionTable table;
    return table;
}

void deleteGLBuffer(GLuint name)
{
    const GLExtensionTable& gl = glExtensionTable();
    if (name != 0 && gl.glDeleteBuffers)
        gl.glDeleteBuffers(1, &name);
}

void deleteGLList(GLuint list)
{
    const GLExtensionTable& gl = glExtensionTable();
    if (list != 0 && gl.glDeleteLists)
        gl.glDeleteLists(list, 1);
}

}  // namespace Vorn
