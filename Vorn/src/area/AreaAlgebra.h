#pragma once
// The algebra of areas on one base surface: complement, difference, intersection and union, the
// classification of the regions that the merged loops of two areas cut out, and moving an area
// onto another surface with the same element ids. Every operation returns a new area and leaves
// its operands unchanged.
//
// Two regimes: areas made of whole base triangles only (no cut triangles) combine as sets of
// triangles; otherwise the loops of both are merged, cleaned and cut into regions, each region is
// classified by a test point, the edges that no longer separate the result from the rest are
// dropped and the result is built from the loops that remain, its interior completed with the
// whole triangles the set algebra places in it. Loop vertex modes are 0 in results of the loop
// path.
//
// Operands on two different base surfaces are refused: the result is the empty area on the first
// operand's base, and one line says why. The fragments the loop path builds may throw
// std::logic_error ("failed to fill triangle") for loops that cannot be filled.

#include "area/AreaOnSurface.h"

namespace Vorn {

// Everything of A's base that is not in A, including the parts of the surface A's loops do not
// reach (other connected components).
template <class T>
AreaOnSurface<T> complementArea(const AreaOnSurface<T>& a);

// A minus B.
template <class T>
AreaOnSurface<T> subtractArea(const AreaOnSurface<T>& a, const AreaOnSurface<T>& b);

// A and B, as the operand with the smaller interior minus the complement of the other.
template <class T>
AreaOnSurface<T> intersectAreas(const AreaOnSurface<T>& a, const AreaOnSurface<T>& b);

// A or B; removeBorder drops bounding loops that run wholly along the base's open border.
template <class T>
AreaOnSurface<T> uniteAreas(const AreaOnSurface<T>& a, const AreaOnSurface<T>& b,
                            bool removeBorder);

// insideA and insideB (emptied first) receive the loops of merged (the loops of a and b merged,
// crossings resolved, base ids adopted) whose region lies inside a, inside b. A loop whose region
// yields no test point (it runs only along the base's open border, or one of its edges has no
// fragment edge of its id) goes into neither.
template <class T>
void classifyFragments(const AreaOnSurface<T>& a, const AreaOnSurface<T>& b,
                       const LoopsOnSurface<T>& merged,
                       typename LoopsOnSurface<T>::LoopSet& insideA,
                       typename LoopsOnSurface<T>::LoopSet& insideB);

// The same area on newBase, a surface whose elements carry the ids of the area's base elements.
template <class T>
AreaOnSurface<T> rebaseArea(const AreaOnSurface<T>& area, const Surface<T>& newBase);

// The whole-triangle part of the area on newBase (triangles newBase lacks are dropped); a copy of
// the area when newBase is its own base.
template <class T>
AreaOnSurface<T> rebaseInterior(const AreaOnSurface<T>& area, const Surface<T>& newBase);

}  // namespace Vorn
