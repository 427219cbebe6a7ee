#pragma once
// STL facets into a connected, consistently oriented half-edge surface: equal corner points are
// merged, degenerate facets and corners that are not a finite number dropped, and facets are
// joined piece by piece across edges that exactly two facets share, a neighbour turned over where
// it runs the shared edge the same way. Each piece has points of its own, and a point where fans
// of a piece meet only at the point (a pinch) one vertex per fan. The stored normals only choose
// which way each piece faces. The STL readers (StlReader.h) feed it.

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "meshfile/CornerFans.h"
#include "surface/Surface.h"

namespace Vorn {

template <class T>
class STLSurfaceBuilder {
public:
    using Point = std::array<float, 3>;

    explicit STLSurfaceBuilder(Surface<T>* surface) : surface_(surface) {}

    // The facet with its stored normal, in the corners' order: the normal is kept as a vote for
    // the way the facet's piece faces (none when it is zero, not finite, or perpendicular to the
    // facet). False when dropped: corners in a line (decided exactly, whatever the facet's size
    // or shape: a facet one unit wide and 1e25 long is kept), or a corner that is not a finite
    // number.
    bool addFacet(const float normal[3], const float corners[3][3]);
    // The facet in the corner order given, without a vote; dropped (false) as addFacet drops one.
    bool addTriangle(const float corners[3][3]);
    // Index of the point, appended on first sight.
    std::uint32_t vertexIndex(const Point& p);
    // Room for this many facets, when the count is known before they are read.
    void reserve(std::uint64_t facets);
    // Adds the collected facets to the surface, piece by piece: each piece is oriented as one
    // (a facet turned over where it runs an edge the same way as the neighbour it was reached
    // from), then faces as the majority of its usable normals say; where they do not decide, as
    // the majority of its facets' corner orders; where that ties too, as its first facet's
    // corners run. Returns the number of facets the surface refused.
    int build();

    std::uint64_t numPoints() const { return points_.size(); }
    std::uint64_t numFacets() const { return facets_.size(); }
    // Number of "non-manifold edge" lines written by build.
    std::uint64_t nonManifoldReports() const { return nonManifold_; }
    // Number of facets dropped as degenerate: corners in a line, two of them the same point.
    std::uint64_t degenerateFacets() const { return degenerate_; }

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

    // The facets of one edge: the first two, and how many there are in all (past two, the edge
    // joins nothing and only the count is reported).
    struct EdgeFacets {
        std::uint32_t first = 0, second = 0, count = 0;
    };

    static std::array<std::uint32_t, 3> pointKey(const Point& p);
    // Whether the corners' winding is zero, their points in a line (counted as degenerate).
    bool inALine(const std::array<double, 3>& winding);
    bool addCorners(const float corners[3][3], std::int8_t vote);
    // The facets of one piece, found from seed and oriented, in the order they are placed.
    void orientPiece(std::uint32_t seed, std::uint32_t piece);
    // Joins the corners of the piece's facets that meet at a point across an edge the two
    // facets share (and no other facet does): each set of corners is then one fan of the point.
    void joinFans(std::uint32_t piece);

    Surface<T>* surface_;
    std::vector<Point> points_;
    std::unordered_map<std::array<std::uint32_t, 3>, std::uint32_t, PointHash> pointIndex_;
    std::unordered_map<std::uint64_t, std::uint32_t, EdgeHash> edgeIndex_;
    // Point indices in the corners' order, the edges of the sides (0,1), (1,2), (2,0), and the
    // vote of the stored normal: +1 along the corners' winding, -1 against it, 0 none.
    std::vector<std::array<std::uint32_t, 3>> facets_;
    std::vector<std::array<std::uint32_t, 3>> facetEdges_;
    std::vector<std::int8_t> votes_;
    std::vector<EdgeFacets> edgeFacets_;
    // State of build: the piece a facet was placed in (0: none yet) and the piece it was reached
    // in, whether it is turned against its corners' order, and the current piece's facets.
    std::vector<std::uint32_t> placedIn_, reachedIn_;
    std::vector<char> turned_;
    std::vector<std::uint32_t> piece_;
    // The fans of the corners, numbered 3 * facet + k.
    CornerFans fans_;
    std::uint64_t nonManifold_ = 0;
    std::uint64_t degenerate_ = 0;
};

extern template class STLSurfaceBuilder<double>;
extern template class STLSurfaceBuilder<float>;

}  // namespace Vorn
