#pragma once
// Carrying an area onto another surface (a rescan or re-mesh of the same object): its loops are
// moved through a rigid transform and laid onto the target by closest-point search, and the loops
// that bound the new area are worked out from the old area's bounding loops through the loop id
// map of the projection. Double and float.

#include <array>
#include <string>

#include "area/AreaOnSurface.h"

namespace Vorn {

// The area on target that src becomes under transform (row-major 3 x 3 rotation, then the
// translation). Every refusal is an empty area labelled "Area projection failed" with one line
// saying why; src is never changed.
template <class T>
AreaOnSurface<T> projectArea(const AreaOnSurface<T>& src, const Surface<T>& target,
                             const std::array<T, 12>& transform);

// Writes an empty line and message under the console lock; returns an empty area on target
// labelled "Area projection failed".
template <class T>
AreaOnSurface<T> failedProjection(const std::string& message, const Surface<T>& target);

// The loops of P (old's loops carried onto another surface, ids the loop id map of that move)
// that bound the carried area, B0 being old's bounding loops. Curves matched only probably on
// both sides are kept when the two sides together are more than 0.8 sure
// (f1 + f2 - f1 f2 > 0.8) and removed otherwise; edges that bound nothing are pruned. Empty, with
// failure set to the reason, when no loop can be chosen.
template <class T>
LoopSet<T> projectedBoundingLoops(const LoopsOnSurface<T>& old, const LoopSet<T>& B0,
                                  LoopsOnSurface<T>& P, typename LoopsOnSurface<T>::LoopIdMap& ids,
                                  std::string& failure);

// The loop on the other side of L: that of the twin of L's first half-edge, or, when L runs
// along both sides of that edge, the loop holding most twins of L's half-edges (ties to the
// smallest id).
template <class T>
typename LoopsOnSurface<T>::LoopIter oppositeLoop(const LoopsOnSurface<T>& loops,
                                                  typename LoopsOnSurface<T>::LoopIter L);

// Removes every edge of L's cycle that loops still holds (last collected first), then the
// vertices left without edges.
template <class T>
void removeLoopEdges(typename LoopsOnSurface<T>::LoopIter L, LoopsOnSurface<T>& loops);

// Removes, from the largest edge id down, every edge that no loop of R uses and every edge that
// loops of R use on both sides; true when an edge was removed.
template <class T>
bool pruneToBoundingEdges(const LoopSet<T>& R, LoopsOnSurface<T>& loops);

}  // namespace Vorn
