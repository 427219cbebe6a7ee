// Uploading a buffer record to GL: created and filled once, bound afterwards.

#include <GL/gl.h>

#include "camera/ViewState.h"
#include "view/GLExtensions.h"

namespace Vorn {

template <class T>
void VertexBufferObject<T>::upload(GLenum usage, bool reserveDouble)
{
    static_assert(sizeof(T) == 4, "buffer elements are 4 bytes wide");
    if (!checkVBOSupport())
        return;
    const GLExtensionTable& t = glExtensionTable();
    if (uploaded) {
        t.glBindBuffer(GL_ARRAY_BUFFER, bufferId);
        return;
    }
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(data.size()) * 4;
    t.glGenBuffers(1, &bufferId);
    t.glBindBuffer(GL_ARRAY_BUFFER, bufferId);
    if (!reserveDouble) {
        t.glBufferData(GL_ARRAY_BUFFER, bytes, nullptr, usage);
        t.glBufferData(GL_ARRAY_BUFFER, bytes, data.data(), usage);
        count = static_cast<int>(data.size());
    } else {
        t.glBufferData(GL_ARRAY_BUFFER, 2 * bytes, nullptr, usage);
        t.glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, data.data());
        count = static_cast<int>(2 * data.size());
    }
    uploaded = true;
    if (usage != GL_DYNAMIC_DRAW)
        data.clear();
}

template void VertexBufferObject<float>::upload(GLenum, bool);
template void VertexBufferObject<PackedColour>::upload(GLenum, bool);

}  // namespace Vorn
