#pragma once
// Collapsing loop edges of almost zero length onto one vertex placed where the base-surface
// constraints of both ends allow.

#include "loops/LoopsOnSurface.h"

namespace Vorn {

// Merges the ends of e into the one with the smaller id; false (nothing changed) when the
// merged point would leave a constraint or lie farther than tol from either end.
template <class T>
bool collapseEdge(LoopsOnSurface<T>& loops, typename LoopsOnSurface<T>::LoopEdgeIter e, T tol);

// Collapses every edge shorter than tol, pass after pass, until a pass collapses none; each
// refusal is reported.
template <class T>
void collapseShortEdges(LoopsOnSurface<T>& loops, T tol);

}  // namespace Vorn
