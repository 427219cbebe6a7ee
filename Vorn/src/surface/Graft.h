#pragma once
// Grafting triangles of one surface onto another that shares element ids with it (double and
// float): new edges are spliced into the fans of existing vertices at the boundary gap where the
// source places them.

#include <cstdint>

#include "surface/Surface.h"

namespace Vorn {

// Copies the triangles of tris (of a), their edges and those pending already held, into b,
// keeping every id. Edges that cannot be placed yet wait for a later pass; a pass that places
// nothing ends the graft with false. A triangle that cannot be closed is reported and gives false,
// everything else still placed. pending is empty after a complete graft.
//
// Each edge ending at a vertex of b that has edges asks where it goes in two fans: b's, through
// b's fan questions (b's fan index for a long fan), and a's, walked, or for a fan walked long
// once, through an ordered set of the places in it whose edges b holds. A vertex of n triangles
// so costs n log n rather than n^2, and the graft is the same either way: with
// b.setFanIndexSteps(UINT64_MAX) every fan of both is walked.
template <class T>
bool graftTriangles(const Surface<T>& a, EdgeSet<T>& pending, const TriangleSet<T>& tris,
                    Surface<T>& b, bool rebuildBoundaries);
// The same, adding to sourceSteps the steps its searches walked round a's fans (those round b's
// go to b.fanStepsWalked()).
template <class T>
bool graftTriangles(const Surface<T>& a, EdgeSet<T>& pending, const TriangleSet<T>& tris,
                    Surface<T>& b, bool rebuildBoundaries, std::uint64_t& sourceSteps);

// The boundary half-edge of b, leaving the vertex with the id of h's end, in front of which the
// copy of h (a half-edge of a) belongs; false, with a message, when a's fan does not settle it.
template <class T>
bool findInsertionBoundaryEdge(const Surface<T>& a, Surface<T>& b, HalfEdge<T>* h,
                               HalfEdge<T>*& bein);

}  // namespace Vorn
