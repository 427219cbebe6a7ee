#pragma once
// Fitting a loop graph to a surface that has lost elements: the vertices whose points no longer
// lie on the surface go, with every edge that touches them. Double and float.

#include "loops/LoopsOnSurface.h"

namespace Vorn {

// Whether p's elements are still elements of s, recognised by id before any handle of p is
// followed (a removed element is never touched), and p is consistent with them.
template <class T>
bool pointStillOn(const PointOnSurface<T>& p, const Surface<T>& s);

// Removes (ascending id) every edge with an end whose point fails pointStillOn, then every such
// vertex.
template <class T>
void pruneLoopsToSurface(LoopsOnSurface<T>& loops, const Surface<T>& surface);

}  // namespace Vorn
