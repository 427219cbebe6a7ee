// Uploading a buffer record to GL: created and filled once, bound afterwards.

#include <GL/gl.h>

#include "view/GLExtensions.h"
#include "view/VertexBuffer.h"

namespace Vorn {

template <class T>
void uploadBuffer(VertexBufferObject<T>& buffer, GLenum usage, bool reserveDouble)
{
    static_assert(sizeof(T) == 4, "buffer elements are 4 bytes wide");
    // Without buffer-object support it returns at once and leaves the record untouched, so
    // uploaded stays false and a later call tries again.
    if (!checkVBOSupport())
        return;
    const GLExtensionTable& t = glExtensionTable();
    // An uploaded record is only bound: its data may already be cleared, so it is never sent
    // again.
    if (buffer.uploaded) {
        t.glBindBuffer(GL_ARRAY_BUFFER, buffer.bufferId);
        return;
    }
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(buffer.data.size()) * 4;
    t.glGenBuffers(1, &buffer.bufferId);
    t.glBindBuffer(GL_ARRAY_BUFFER, buffer.bufferId);
    if (!reserveDouble) {
        t.glBufferData(GL_ARRAY_BUFFER, bytes, nullptr, usage);
        t.glBufferData(GL_ARRAY_BUFFER, bytes, buffer.data.data(), usage);
        buffer.count = static_cast<int>(buffer.data.size());
    } else {
        // Reserves room for twice the elements and fills only the first half; for example, 300
        // elements reserve 2400 bytes, and count becomes 600.
        t.glBufferData(GL_ARRAY_BUFFER, 2 * bytes, nullptr, usage);
        t.glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, buffer.data.data());
        buffer.count = static_cast<int>(2 * buffer.data.size());
    }
    buffer.uploaded = true;
    // Only dynamic buffers keep their CPU copy; any other usage leaves the data only in GL.
    if (usage != GL_DYNAMIC_DRAW)
        buffer.data.clear();
}

template void uploadBuffer(VertexBufferObject<float>&, GLenum, bool);
template void uploadBuffer(VertexBufferObject<PackedColour>&, GLenum, bool);

}  // namespace Vorn
