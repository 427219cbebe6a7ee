#pragma once
// The surface of one capture: a viewable surface together with what belongs to the capture
// rather than to the mesh: a rigid transform, a name and the path it came from, the texture
// encoding for TOM files, a height map, a closest-point locator, lazily built triangle strips,
// a cache of derived values and change signals.
//
// Whoever changes the surface's elements calls surfaceModified (or geometryUpdated for vertex
// moves and appended triangles) afterwards; derived data is then rebuilt on first use. Signals
// are emitted synchronously after the change and are never copied.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "area/TriangleStrips.h"
#include "camera/ViewableSurface.h"
#include "image/HeightMap.h"
#include "search/ClosestSurfacePoint.h"

namespace Vorn {

template <class T>
class AppSurface : public ViewableSurface<T> {
public:
    using Transform = std::array<T, 12>;  // row-major 3 x 3 rotation, then the translation
    using VoidSignal = boost::signals2::signal<void()>;
    using NameSignal = boost::signals2::signal<void(std::string)>;
    using Cache = std::map<std::uint64_t, double>;

    AppSurface();
    // Surface, metadata, transform, name, path, texture type and height map; no slots, no
    // derived data, the locator bound to the copy.
    AppSurface(const AppSurface& other);
    AppSurface& operator=(const AppSurface& other)
    {
        assign(other);
        return *this;
    }
    ~AppSurface() override = default;

    // Takes other's surface, metadata, transform, path, texture type and height map; keeps this
    // object's name and slots and emits nothing. Nothing happens for other == *this.
    void assign(const AppSurface& other);

    // Empties the surface and its metadata, then surfaceModified; transform, name, path,
    // texture type and height map stay.
    void clear() override;

    // After any change of the surface's elements: rendering arrays released, boundaries
    // rebuilt, strips, locator index and cache discarded, surfaceChanged emitted.
    void surfaceModified();
    // After vertex moves and appended triangles (those of added, by id; null for moves only):
    // an index already built is extended by the added triangles instead of being discarded.
    // Ids of added that this surface lacks are skipped.
    void geometryUpdated(const Surface<T>* added);
    // After a change of texture coordinates or images.
    void texturesModified();

    // Re-orthonormalises the rotation; equal values (NaN never equal) change nothing.
    // transformChanged is emitted before the cache is emptied.
    void setTransform(const Transform& m);
    const Transform& transform() const { return transform_; }

    const std::string& name() const { return name_; }
    void setName(const std::string& name) { name_ = name; }
    const std::string& path() const { return path_; }
    void setPath(const std::string& path) { path_ = path; }
    int textureType() const { return textureType_; }
    void setTextureType(int type) { textureType_ = type; }
    const HeightMap<float, float>& heightMap() const { return heightMap_; }
    void setHeightMap(const HeightMap<float, float>& map);
    bool hasHeightMap() const { return windowHasArea(heightMap_.window()); }
    // x1 > x0, y1 > y0 and a non-zero area, the area formed in 64 bits.
    static bool windowHasArea(const IntRect& window);

    Cache& cache() { return cache_; }
    const Cache& cache() const { return cache_; }
    ClosestSurfacePoint<T>& pointLocator() { return pointLocator_; }
    const ClosestSurfacePoint<T>& pointLocator() const { return pointLocator_; }

    // Built on first use from a surface with triangles (with a log on standard error).
    const std::vector<TriangleStrip<T>>& strips() const;

    // The folder of path; for a surface inside its own capture folder (the folder named as the
    // file's stem, holding "capture.cptr") the folder that holds that capture folder.
    std::string homeFolder() const;

    boost::signals2::connection connectTransformChanged(const std::function<void()>& slot) const;
    boost::signals2::connection connectLandmarksChanged(const std::function<void()>& slot) const;
    boost::signals2::connection connectLandmarkMoved(
        const std::function<void(std::string)>& slot) const;
    boost::signals2::connection connectAreaChanged(const std::function<void()>& slot) const;
    boost::signals2::connection connectSurfaceChanged(const std::function<void()>& slot) const;

private:
    void buildStripsInternal() const;

    Transform transform_{};
    std::string name_;
    std::string path_;
    ClosestSurfacePoint<T> pointLocator_;
    mutable std::vector<TriangleStrip<T>> strips_;
    mutable VoidSignal transformChanged_;
    mutable VoidSignal landmarksChanged_;
    mutable NameSignal landmarkMoved_;
    mutable VoidSignal areaChanged_;
    mutable VoidSignal surfaceChanged_;
    Cache cache_;
    std::int32_t textureType_ = 1;
    HeightMap<float, float> heightMap_;
};

extern template class AppSurface<double>;
extern template class AppSurface<float>;

}  // namespace Vorn
