#pragma once
// STL files, binary and ASCII, into a connected, consistently oriented half-edge surface: equal
// corner points are merged, degenerate facets dropped, and facets are added component by
// component across edges that exactly two facets share in opposite directions.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "surface/Surface.h"

namespace Vorn {

template <class T>
class STLSurfaceBuilder {
public:
    using Point = std::array<float, 3>;

    explicit STLSurfaceBuilder(Surface<T>* surface) : surface_(surface) {}

    // The facet with its stored normal: the corner order is reversed only when the normal is
    // finite, non-zero and points against the corners' winding. False when dropped.
    bool addFacet(const float normal[3], const float corners[3][3]);
    // The facet in the corner order given; false when two corners are the same point. (Collinear
    // corners are dropped by addFacet, which measures the winding.)
    bool addTriangle(const float corners[3][3]);
    // Index of the point, appended on first sight.
    std::uint32_t vertexIndex(const Point& p);
    // Adds the collected facets to the surface; the number of facets the surface refused.
    int build();

    std::uint64_t numPoints() const { return points_.size(); }
    std::uint64_t numFacets() const { return facets_.size(); }
    // Number of "non-manifold edge" lines written by build.
    std::uint64_t nonManifoldReports() const { return nonManifold_; }

private:
    struct PointHash {
        std::size_t operator()(const std::array<std::uint32_t, 3>& k) const
        {
            std::uint64_t h = 1469598103934665603ull;
            for (std::uint32_t v : k)
                h = (h ^ v) * 1099511628211ull;
            return std::size_t(h);
        }
    };
    struct EdgeHash {
        std::size_t operator()(std::uint64_t k) const
        {
            return std::size_t(k * 0x9E3779B97F4A7C15ull);
        }
    };

    static std::array<std::uint32_t, 3> pointKey(const Point& p);

    Surface<T>* surface_;
    std::vector<Point> points_;
    std::unordered_map<std::array<std::uint32_t, 3>, std::uint32_t, PointHash> pointIndex_;
    std::unordered_map<std::uint64_t, std::uint32_t, EdgeHash> edgeIndex_;
    std::vector<std::array<std::uint32_t, 3>> facets_;
    std::vector<std::vector<std::uint32_t>> edgeFacets_;
    std::uint64_t nonManifold_ = 0;
};

// Either encoding, chosen by what the file holds rather than by trying one reader after the
// other: binary when the facet count at byte 80 accounts for every whole 50-byte facet after the
// header (fewer than 50 stray bytes at the end are tolerated); otherwise ASCII when the file starts
// with "solid" after blanks, or when it is too short to be binary; otherwise a failure that names
// the count and the file size.
template <class T>
bool loadSTL(const std::string& path, Surface<T>* surface, std::string& error);

// Binary STL: an 80-byte header, the facet count, then 50 bytes a facet. The two attribute bytes
// of a facet are ignored (many programs keep a colour there). A count that disagrees with the
// facets the file holds fails before any facet is read, so neither a partial surface nor a huge
// garbage count gets built. False with the reason in error; a success may carry the count of
// ignored facets in error.
template <class T>
bool loadBinarySTL(const std::string& path, Surface<T>* surface, std::string& error);

// ASCII STL: "solid" name, facets, "endsolid"; keywords in any case. A file of several solids
// (each "solid" ... "endsolid") is read whole into the one surface; anything else after an
// "endsolid" ends the reading.
template <class T>
bool loadAsciiSTL(const std::string& path, Surface<T>* surface, std::string& error);

extern template class STLSurfaceBuilder<double>;
extern template class STLSurfaceBuilder<float>;

}  // namespace Vorn
