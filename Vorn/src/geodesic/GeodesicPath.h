#pragma once
// One shortest surface path through a list of points, in their order, leg by leg.

#include <vector>

#include "loops/PointOnSurface.h"

namespace Vorn {

// The joined path from the first waypoint to the last, every waypoint included once; empty for
// fewer than two waypoints or when a leg has no path (" Could not create total path" on standard
// error).
template <class T>
std::vector<PointOnSurface<T>> geodesicPath(const Surface<T>* surface,
                                            const std::vector<PointOnSurface<T>>& waypoints);

}  // namespace Vorn
