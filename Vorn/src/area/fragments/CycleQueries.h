#pragma once
// Queries on cycles of a surface whose vertex ids are loop vertex ids (the fragment surface of cut
// triangles over its overlay loops), edge reduction of a loop graph to the edges a set of loops
// uses once, and growing a spatial-index box by a point.

#include "loops/LoopsOnSurface.h"
#include "search/KDTrie.h"

namespace Vorn {

// The base triangles that hold every loop point of h's cycle: the intersection of the touched
// triangles of the loop vertices with the ids of the cycle's origins. Empty as soon as one origin
// has no loop vertex of its id.
template <class T>
TriangleSet<T> commonBaseTriangles(const LoopsOnSurface<T>& loops, const HalfEdge<T>* h);

// The one base triangle holding every loop point of h's cycle: base's triangle of that id (its end
// handle when base has none), or Surface<T>::nullFace when not exactly one triangle holds them.
template <class T>
typename Surface<T>::TriangleIter baseTriangleOfCycle(const Surface<T>& base,
                                                      const LoopsOnSurface<T>& loops,
                                                      const HalfEdge<T>* h);

// Removes from graph every edge that the loops of loopSet do not use exactly once (vertices stay).
// True when an edge was removed.
template <class T>
bool keepSingleUseLoopEdges(const typename LoopsOnSurface<T>::LoopSet& loopSet,
                            LoopsOnSurface<T>& graph);

// Widens box to contain p; a NaN coordinate changes nothing on its axis.
template <class T>
void growBox(typename KDTrie<T>::Box& box, const Vec3<T>& p)
{
    box.add(p[0], p[1], p[2]);
}

}  // namespace Vorn
