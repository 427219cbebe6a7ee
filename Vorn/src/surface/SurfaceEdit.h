#pragma once
// Free editing operations on surfaces (double and float).

#include "surface/Surface.h"

namespace Vorn {

// Removes every vertex whose |z| is above limit (NaN and |z| == limit stay) with its triangles and
// edges. Boundary loops are left stale.
template <class T>
void removeVerticesBeyondZ(Surface<T>& s, T limit);

// Removes the triangles on both sides of e, e itself, and then whichever of its end vertices and
// corner normals are left unused. Returns the result of removeEdge.
template <class T>
typename Surface<T>::EdgeIter removeEdgeWithFaces(Surface<T>& s,
                                                  const typename Surface<T>::EdgeIter& e);

}  // namespace Vorn
