#pragma once
// The OpenGL entry points the surface's view state releases its objects through. No GL library
// is linked here: every slot starts as a function that does nothing, and a rendering host
// installs the real entry points once its context exists.

#include <cstdint>

namespace Vorn {

using GLuint = std::uint32_t;
using GLsizei = std::int32_t;

struct GLExtensionTable {
    void (*glDeleteBuffers)(GLsizei n, const GLuint* buffers) = nullptr;
    void (*glDeleteLists)(GLuint list, GLsizei range) = nullptr;
};

// The process-wide table; a null slot is skipped.
GLExtensionTable& glExtensionTable();

// One buffer / one display list, skipped for the name 0 and for an empty slot.
void deleteGLBuffer(GLuint name);
void deleteGLList(GLuint list);

}  // namespace Vorn
