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
    return geodesicPath(surface, waypoints, std::shared_ptr<const DenseIndex<T>>());
}

template <class T>
std::vector<PointOnSurface<T>> geodesicPath(const Surface<T>* surface,
                                            const std::vector<PointOnSurface<T>>& waypoints,
                                            std::shared_ptr<const DenseIndex<T>> view)
{
    std::vector<PointOnSurface<T>> result;
    if (waypoints.size() < 2)
        return result;
    if (!view && surface != nullptr)
        view = std::make_shared<const DenseIndex<T>>(*surface);
    for (std::size_t i = 1; i < waypoints.size(); ++i) {
        // A fresh search per leg: nothing of one leg's search serves the next, but the view of
        // the surface does.
        ShortestSurfaceDistance<T> search(surface, view);
        search.distance(waypoints[i - 1], waypoints[i]);
        std::vector<PointOnSurface<T>> leg;
        if (search.found())
            leg = search.path();
        if (leg.empty()) {
            writeConsoleLine(ConsoleStream::err, " Could not create total path");
            return {};
        }
        std::reverse(leg.begin(), leg.end());
        if (!result.empty())
            result.pop_back();
        result.insert(result.end(), leg.begin(), leg.end());
    }
    return result;
}

#define VM_GEODESIC_PATH(T)                                                                      \
    template std::vector<PointOnSurface<T>> geodesicPath(const Surface<T>*,                      \
                                                         const std::vector<PointOnSurface<T>>&); \
    template std::vector<PointOnSurface<T>> geodesicPath(const Surface<T>*,                      \
                                                         const std::vector<PointOnSurface<T>>&,  \
                                                         std::shared_ptr<const DenseIndex<T>>);
VM_GEODESIC_PATH(double)
VM_GEODESIC_PATH(float)
#undef VM_GEODESIC_PATH

}  // namespace Vorn
