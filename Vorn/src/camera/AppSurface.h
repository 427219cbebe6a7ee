#pragma once
// The surface of one capture: a viewable surface together with what belongs to the capture
// rather than to the mesh: a rigid transform, a name and the path it came from, named landmarks
// and their selection, an area, named loop sets, the texture encoding for TOM files, a height
// map, a closest-point locator, lazily built triangle strips, a cache of derived values and change
// signals.
//
// Whoever changes the surface's elements calls surfaceModified (or geometryUpdated for vertex
// moves and appended triangles) afterwards; derived data is then rebuilt on first use. Signals
// are emitted synchronously after the change and are never copied. The signals themselves live
// in camera/AppSurfaceSignals.h: only the code that emits them needs Boost.Signals2, and code
// that connects needs only its connection type.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "area/AreaOnSurface.h"
#include "area/TriangleStrips.h"
#include "camera/ViewableSurface.h"
#include "image/HeightMap.h"
#include "loops/LoopsOnSurface.h"
#include "loops/PointOnSurface.h"
#include "search/ClosestSurfacePoint.h"

namespace boost::signals2 {
class connection;
}

namespace Vorn {

template <class T>
class AppSurface : public ViewableSurface<T> {
public:
    using Transform = std::array<T, 12>;  // row-major 3 x 3 rotation, then the translation
    using Cache = std::map<std::uint64_t, double>;
    using Point = PointOnSurface<T>;
    using Landmarks = std::map<std::string, Point>;
    using NamedLoopSets = std::map<std::string, LoopsOnSurface<T>>;

    AppSurface();
    // Surface, metadata, transform, name, path, texture type, height map, landmarks, area and
    // named loop sets (re-made on the copy's elements); no selection, no slots, no derived data,
    // the locator bound to the copy.
    AppSurface(const AppSurface& other);
    AppSurface& operator=(const AppSurface& other)
    {
        assign(other);
        return *this;
    }
    ~AppSurface() override;

    // Takes other's surface, metadata, transform, path, texture type, height map, selection,
    // landmarks, area and named loop sets (re-made on this object's elements); keeps this
    // object's name and slots. Each landmark taken emits landmarksChanged; nothing else is
    // emitted. Nothing happens for other == *this.
    void assign(const AppSurface& other);

    // Empties the surface, its metadata, landmarks, selection, area and named loop sets, then
    // surfaceModified; transform, name, path, texture type and height map stay.
    void clear() override;

    // After any change of the surface's elements: rendering arrays released, boundaries
    // rebuilt, strips, locator index and cache discarded, the area's pieces moved to the
    // current vertex positions, surfaceChanged emitted.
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

    // Landmarks: points of this surface by name. A new name emits landmarksChanged, setting an
    // existing one landmarkMoved with the name; removal and clearing emit landmarksChanged
    // (also when nothing was there) and take the names out of the selection too.
    void setLandmark(const std::string& name, const Point& point);
    // For a reader: setLandmark for a name no landmark has yet, true. A name taken (by an earlier
    // record of the file) keeps its landmark, and one line says that record number `record` of
    // `file` (its name shown escaped) was dropped (counted with the others like it while a
    // ConsoleTally is active); false.
    bool setLandmarkFromFile(const std::string& name, const Point& point, const std::string& file,
                             std::uint64_t record);
    void removeLandmark(const std::string& name);
    void clearLandmarks();
    // Null for a name without a landmark; changes through the pointer emit nothing.
    Point* landmark(const std::string& name);
    const Point* landmark(const std::string& name) const;
    const Landmarks& landmarks() const { return landmarks_; }
    std::size_t numLandmarks() const { return landmarks_.size(); }
    std::vector<std::string> landmarkNames() const { return keysOf(landmarks_); }

    // Selection: landmark names in the order selected, each once; no signal.
    void selectLandmark(const std::string& name);
    void deselectLandmark(const std::string& name);
    void clearLandmarkSelection() { selectedLandmarks_.clear(); }
    const std::vector<std::string>& selectedLandmarks() const { return selectedLandmarks_; }
    std::set<std::string> selectedLandmarkSet() const;
    std::vector<std::string> sortedSelectedLandmarks() const;

    // Sets, in name order, every landmark of from whose elements exist here (by id) on the
    // elements of those ids; the others are skipped.
    void rebaseLandmarksFrom(const AppSurface& from);
    // As rebaseLandmarksFrom, and a landmark whose elements are missing here goes to the nearest
    // point of this surface when that lies within maxDistance of its position on from (never
    // for a NaN maxDistance, nor on a surface without vertices).
    void transferLandmarks(const AppSurface& from, T maxDistance);
    // False, with a line on standard error, at the first landmark (in name order) that is not a
    // consistent point of this surface, also one that names elements this surface lacks.
    bool checkLandmarks() const;

    // The area: a region of this surface. Changes of its whole triangles emit areaChanged.
    const AreaOnSurface<T>& area() const { return area_; }
    const TriangleSet<T>& areaTriangles() const { return area_.interior(); }
    // a must be an area of this surface.
    void setArea(const AreaOnSurface<T>& a);
    // The same, taking a's pieces over (a is left empty).
    void setArea(AreaOnSurface<T>&& a);
    // Emits only when there was something to clear.
    void clearArea();
    // Emits also for a surface without triangles.
    void setAreaToWholeSurface();
    // The area with the triangles added (loops along the surface's own border dropped) or taken
    // away; added or removed becomes the whole triangles that entered or left it, and the signal
    // is emitted when that is not empty. The area is unchanged when the area algebra throws.
    void addToArea(const TriangleSet<T>& triangles, TriangleSet<T>& added);
    void removeFromArea(const TriangleSet<T>& triangles, TriangleSet<T>& removed);

    // Named loop sets: loops drawn on this surface, by name; no signal.
    void setNamedLoops(const std::string& name, const LoopsOnSurface<T>& loops);
    void removeNamedLoops(const std::string& name) { namedLoopSets_.erase(name); }
    void clearNamedLoops() { namedLoopSets_.clear(); }
    // Throws std::out_of_range for a name without a loop set.
    const LoopsOnSurface<T>& namedLoops(const std::string& name) const
    {
        return namedLoopSets_.at(name);
    }
    bool hasNamedLoops(const std::string& name) const { return namedLoopSets_.count(name) != 0; }
    std::vector<std::string> namedLoopNames() const { return keysOf(namedLoopSets_); }
    const NamedLoopSets& namedLoopSets() const { return namedLoopSets_; }
    // False, with a warning naming it, at the first set (in name order) that fails its own
    // strict check or has a vertex that is not a consistent point of this surface.
    bool checkNamedLoops() const;

    boost::signals2::connection connectTransformChanged(const std::function<void()>& slot) const;
    boost::signals2::connection connectLandmarksChanged(const std::function<void()>& slot) const;
    boost::signals2::connection connectLandmarkMoved(
        const std::function<void(std::string)>& slot) const;
    boost::signals2::connection connectAreaChanged(const std::function<void()>& slot) const;
    boost::signals2::connection connectSurfaceChanged(const std::function<void()>& slot) const;

private:
    template <class Map>
    static std::vector<std::string> keysOf(const Map& map)
    {
        std::vector<std::string> keys;
        keys.reserve(map.size());
        for (const auto& entry : map)
            keys.push_back(entry.first);
        return keys;
    }

    void buildStripsInternal() const;
    // The area and the named loop sets of other, re-made on this surface's elements.
    void rebaseAreaAndLoopsFrom(const AppSurface& other);

    Transform transform_{};
    std::string name_;
    std::string path_;
    Landmarks landmarks_;
    std::vector<std::string> selectedLandmarks_;
    ClosestSurfacePoint<T> pointLocator_;
    mutable std::vector<TriangleStrip<T>> strips_;
    struct Signals;
    std::unique_ptr<Signals> signals_;  // never null; each object has its own
    Cache cache_;
    AreaOnSurface<T> area_;
    NamedLoopSets namedLoopSets_;
    std::int32_t textureType_ = 1;
    HeightMap<float, float> heightMap_;
};

extern template class AppSurface<double>;
extern template class AppSurface<float>;

// target becomes the area of source cut out as a surface of its own, texture atlases included,
// with source's transform and no landmarks, area or named loop sets; its name, path, texture
// type and height map stay. area must be an area of source; target may be source itself.
template <class T>
void extractAreaSurface(const AppSurface<T>& source, const AreaOnSurface<T>& area,
                        AppSurface<T>& target);

}  // namespace Vorn
