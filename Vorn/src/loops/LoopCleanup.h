#pragma once
// Putting a loop graph into the clean planar state areas need: the tidying sequence, merging two
// graphs on one base, and aligning ids and edge directions with the base surface.

#include <bit>
#include <type_traits>

#include "loops/LoopsOnSurface.h"

namespace Vorn {

// sqrt of the machine epsilon of T: 2^-26 for double, the float nearest 2^-11.5 for float.
template <class T>
constexpr T toleranceFactor()
{
    if constexpr (std::is_same_v<T, double>)
        return 0x1p-26;
    else
        return std::bit_cast<float>(0x39B504F3u);
}
// tol itself unless it is exactly 0, which asks for maxAbsCoordinate(loops) * toleranceFactor.
template <class T>
T effectiveTolerance(const LoopsOnSurface<T>& loops, T tol);

// Whether the loop edge of h runs along a base edge between two different base vertices.
template <class T>
bool runsAlongBaseEdge(const LoopHalfEdgeRecord<T>* h);

template <class T>
void tidyLoops(LoopsOnSurface<T>& loops, T tol);

// A copy of a with b's vertices and edges added (b's clashing ids renumbered in b first), its
// crossings resolved without collapsing edges.
template <class T>
LoopsOnSurface<T> mergeLoops(const LoopsOnSurface<T>& a, LoopsOnSurface<T>& b, T tol);

template <class T>
void adoptBaseIds(LoopsOnSurface<T>& loops);
template <class T>
void renumberToBaseIds(LoopsOnSurface<T>& loops, const Surface<T>& base);
template <class T>
void orientEdgesLikeBase(const Surface<T>& base, LoopsOnSurface<T>& loops);

}  // namespace Vorn
