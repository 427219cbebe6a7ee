#pragma once
// Uploading a buffer record (camera/ViewState.h) to GL.

#include "camera/ViewState.h"

namespace Vorn {

// Creates and fills the GL buffer on the first call (4 bytes per element; reserveDouble sizes it
// for twice the elements), binds it on later ones. Needs buffer-object support.
template <class T>
void uploadBuffer(VertexBufferObject<T>& buffer, GLenum usage, bool reserveDouble);

extern template void uploadBuffer(VertexBufferObject<float>&, GLenum, bool);
extern template void uploadBuffer(VertexBufferObject<PackedColour>&, GLenum, bool);

}  // namespace Vorn
