#pragma once
// Loops that follow shortest surface paths: loops carried onto another surface, and loop edges
// laid along shortest paths. They need the path search, so they live in the geodesic library,
// above the loops.

#include "loops/LoopsOnSurface.h"

namespace Vorn {

// los becomes src carried onto target through transform (a row-major 3 x 3 matrix, then a
// translation: p -> M p + t); gives each new loop's origin (LoopsOnSurface::LoopIdMap). A target
// where some vertex finds no closest point (no vertices) refuses: los and the result are left
// empty.
template <class T>
typename LoopsOnSurface<T>::LoopIdMap projectLoopsFrom(LoopsOnSurface<T>& los,
                                                       const LoopsOnSurface<T>& src,
                                                       const Surface<T>& target,
                                                       const T transform[12]);
// The same move without crossing repair, ring and vertex clean-up, base ids or loop matching.
template <class T>
void projectLoopsFromSimple(LoopsOnSurface<T>& los, const LoopsOnSurface<T>& src,
                            const Surface<T>& target, const T transform[12]);
// Replaces e by the shortest path along base between its ends (new vertices and edges, the tags
// and loop ids of e carried over). False, nothing changed, when there is no path; a path of one
// or two points changes nothing.
template <class T>
bool makeEdgeGeodesic(LoopsOnSurface<T>& los, const Surface<T>& base,
                      const typename LoopsOnSurface<T>::LoopEdgeIter& e);
// Every edge in id order, stopping at the first that has no path (then false).
template <class T>
bool makeAllEdgesGeodesic(LoopsOnSurface<T>& los, const Surface<T>& base);

}  // namespace Vorn
