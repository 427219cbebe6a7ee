#pragma once
// The relighting arrays of a viewable surface's record, uploaded to GL.

#include "camera/ViewableSurface.h"

namespace Vorn {

// Spreads the surface's undeformed normals and positions (ViewableSurface::setUndeformedLighting)
// over the record's array slots and uploads them, with the undeformed corners, as buffers. Needs
// a current context.
template <class T>
void uploadRelightingArrays(ViewableSurface<T>& s, TextureArrays<T>& arrays);

extern template void uploadRelightingArrays(ViewableSurface<double>&, TextureArrays<double>&);
extern template void uploadRelightingArrays(ViewableSurface<float>&, TextureArrays<float>&);

}  // namespace Vorn
