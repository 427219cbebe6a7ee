/*
 * Chains shortest surface paths between each pair of neighbouring waypoints into one path,
 * searching every leg on its own and giving up on the whole path when any leg fails.
 */
#include "geodesic/GeodesicPath.h"

#include <algorithm>
#include <iostream>
#include <mutex>

#include "geodesic/ShortestSurfaceDistance.h"
#include "platform/Console.h"
#include "platform/Process.h"

namespace Vorn {

template <class T>
std::vector<PointOnSurface<T>> geodesicPath(const Surface<T>* surface,
                                            const std::vector<PointOnSurface<T>>& waypoints)
{
    std::vector<PointOnSurface<T>> result;
    // With fewer than two waypoints the loop never runs and the result stays empty.
    for (std::size_t i = 1; i < waypoints.size(); ++i) {
        // A fresh search per leg: nothing of one leg's search serves the next.
        ShortestSurfaceDistance<T> search(surface);
        search.distance(waypoints[i - 1], waypoints[i]);
        std::vector<PointOnSurface<T>> leg;
        if (search.found())
            leg = search.path();
        if (leg.empty()) {
            writeConsoleLine(ConsoleStream::err, " Could not create total path");
            // One leg without a path discards every leg already joined.
            return {};
        }
        std::reverse(leg.begin(), leg.end());
        // The previous leg ends on this leg's first waypoint, so that point is dropped once: legs
        // [A,x,B] and [B,y,C] join to [A,x,B,y,C].
        if (!result.empty())
            result.pop_back();
        result.insert(result.end(), leg.begin(), leg.end());
    }
    return result;
}

template std::vector<PointOnSurface<double>> geodesicPath(
    const Surface<double>*, const std::vector<PointOnSurface<double>>&);
template std::vector<PointOnSurface<float>> geodesicPath(const Surface<float>*,
                                                         const std::vector<PointOnSurface<float>>&);

}  // namespace Vorn
