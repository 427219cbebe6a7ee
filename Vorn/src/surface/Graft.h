#pragma once
// Grafting triangles of one surface onto another that shares element ids with it (double and
// float): new edges are spliced into the fans of existing vertices at the boundary gap where the
// source places them.

#include "surface/Surface.h"

namespace Vorn {

// Copies the triangles of tris (of a), their edges and those pending already held, into b,
// keeping every id. Edges that cannot be placed yet wait for a later pass; a pass that places
// nothing ends the graft with false. A triangle that cannot be closed is reported and gives false,
// everything else still placed. pending is empty after a complete graft.
template <class T>
bool graftTriangles(const Surface<T>& a, EdgeSet<T>& pending, const TriangleSet<T>& tris,
                    Surface<T>& b, bool rebuildBoundaries);

// The boundary half-edge of b, leaving the vertex with the id of h's end, in front of which the
// copy of h (a half-edge of a) belongs; false, with a message, when a's fan does not settle it.
template <class T>
bool findInsertionBoundaryEdge(const Surface<T>& a, Surface<T>& b, HalfEdge<T>* h,
                               HalfEdge<T>*& bein);

}  // namespace Vorn
