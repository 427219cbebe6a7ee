#pragma once
// One shortest surface path through a list of points, in their order, leg by leg.

#include <memory>
#include <vector>

#include "loops/PointOnSurface.h"
#include "surface/DenseIndex.h"

namespace Vorn {

// The joined path from the first waypoint to the last, every waypoint included once; empty for
// fewer than two waypoints or when a leg has no path (" Could not create total path" on standard
// error).
template <class T>
std::vector<PointOnSurface<T>> geodesicPath(const Surface<T>* surface,
                                            const std::vector<PointOnSurface<T>>& waypoints);
// The same with a dense view of the surface that the legs' searches share (one made for them
// when null), for callers that lay many paths on one surface.
template <class T>
std::vector<PointOnSurface<T>> geodesicPath(const Surface<T>* surface,
                                            const std::vector<PointOnSurface<T>>& waypoints,
                                            std::shared_ptr<const DenseIndex<T>> view);

}  // namespace Vorn
