#pragma once
// The edge graph of the fragment surface built in flat arrays: the edges of the cut triangles,
// split by the loop vertices on them and joined by the loop edges, with every vertex's ring taken
// from the base fans and the loops' own rings. It gives the ids, ends and rings the overlay loop
// graph would give, without the loop bookkeeping of an edit at a time.

#include <vector>

#include "area/OverlayPoints.h"
#include "loops/LoopsOnSurface.h"

namespace Vorn {

// Adds the vertices and edges of the fragment surface of base cut along loops (edges to copy:
// `copied`, best in address order, as element sets keep them: their records are then read in
// memory order) to the empty surface fragments, each edge placed in its end vertices' rings;
// vertices carries every fragment vertex's base point under its id (the loop graph the region
// filler reads points from). corners receives the copied edges' end vertices in address order, each
// once, whatever the outcome. False, with fragments and vertices unchanged, when the loops leave
// the plain cases (ids off the conventions, a ring whose order only the geometry could settle,
// edges that overlap): the caller then builds the overlay loop graph itself from copied and
// corners. A hand-over, if given, receives what the region filler can take from the graph
// (nothing when false is returned).
template <class T>
bool addFragmentEdges(const Surface<T>& base, const LoopsOnSurface<T>& loops,
                      const std::vector<typename Surface<T>::EdgeIter>& copied,
                      std::vector<typename Surface<T>::VertexIter>& corners, Surface<T>& fragments,
                      LoopsOnSurface<T>& vertices, EdgeGraphHandOver<T>* handOver = nullptr);

}  // namespace Vorn
