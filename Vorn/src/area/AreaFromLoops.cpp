// An area from drawn loops alone: the loops are laid along shortest paths, cleaned, reduced to
// their longest simple closed curve, and the counter-clockwise side of that curve bounds the area.

#include "area/AreaOnSurface.h"
#include "geodesic/LoopGeodesics.h"
#include "loops/LoopCleanup.h"

namespace Vorn {

template <class T>
AreaOnSurface<T>::AreaOnSurface(const S& base, const Loops& loops) : AreaOnSurface(base)
{
    loops_ = loops;
    loops_.removeIsolatedVertices();
    makeAllEdgesGeodesic(loops_, base);
    tidyLoops(loops_, T(0));
    loops_.resolveCrossings(true, T(0));
    loops_.keepLongestSimpleLoop();
    renumberToBaseIds(loops_, base);
    // One simple closed curve: two loops, as many vertices as edges.
    if (loops_.loopCount() == 2 && loops_.vertexCount() == loops_.edgeCount()) {
        const LoopIter L = loops_.counterClockwiseLoop();
        if (L != loops_.loopsEnd())
            boundingLoops_.insert(L);
    }
    orientEdgesLikeBase(base, loops_);
    rebuildFragments();
    fillInteriorFromFragments();
    rebuildBaseMapping();
}

template AreaOnSurface<double>::AreaOnSurface(const Surface<double>&,
                                              const LoopsOnSurface<double>&);
template AreaOnSurface<float>::AreaOnSurface(const Surface<float>&, const LoopsOnSurface<float>&);

}  // namespace Vorn
