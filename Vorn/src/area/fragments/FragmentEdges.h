#pragma once
// The edge graph of the fragment surface built in flat arrays: the edges of the cut triangles,
// split by the loop vertices on them and joined by the loop edges, with every vertex's ring taken
// from the base fans and the loops' own rings. It gives the ids, ends and rings the overlay loop
// graph would give, without the loop bookkeeping of an edit at a time.

#include <vector>

#include "loops/LoopsOnSurface.h"

namespace Vorn {

// What the flat edge graph tells the region filler (nothing when it leaves the build to the
// overlay loop graph). The points stay in the overlay's map: a table of them allocated while the
// graph's arrays are alive made every repeated build fault in fresh pages.
template <class T>
struct EdgeGraphHandOver {
    // The graph committed.
    bool made = false;
    // Every copied edge at a corner was met in the walk of the corner's base fan (from the
    // vertex's half-edge, h := h.twin.next, shorter than kFanWalkLimit). Then a corner touches a
    // cut triangle exactly when it is one of the triangle's corners: the triangle's two edges at
    // it are copied edges, so the fan walk meets the triangle's half-edge leaving it.
    bool cornerFansHoldCopied = false;
};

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
