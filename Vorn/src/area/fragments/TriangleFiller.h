#pragma once
// Re-triangulation of the base triangles that loops cut. The fragment surface holds the cut
// pieces' vertices and edges but no triangles; the filler finds every piece of a cut triangle
// that lies inside the area (a region: one boundary cycle of the fragment surface), projects it
// into its base triangle's plane, nests the loops that lie wholly inside one triangle, bridges
// holes into the regions around them and fills every region by ear clipping.

#include <list>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "area/fragments/EarClip.h"
#include "area/fragments/FragmentEdges.h"
#include "area/fragments/PointsById.h"
#include "loops/LoopGeometry.h"
#include "surface/IndexTable.h"

namespace Vorn {

// One region in the nesting tree of the loops enclosed in a base triangle. A node owns its
// children; the link to its parent does not own.
template <class T>
struct LoopNode {
    using TriangleIter = typename Surface<T>::TriangleIter;

    std::weak_ptr<LoopNode> parent;
    TriangleIter triangle{};
    HalfEdge<T>* halfEdge = nullptr;
    std::vector<Vec2<T>> polygon;  // first point repeated at the end; empty in the root
    std::list<std::shared_ptr<LoopNode>> children;

    LoopNode() = default;
    LoopNode(const std::shared_ptr<LoopNode>& up, TriangleIter t, HalfEdge<T>* h,
             std::vector<Vec2<T>> poly)
        : parent(up), triangle(t), halfEdge(h), polygon(std::move(poly))
    {}
};

template <class T>
class TriangleFiller {
public:
    using S = Surface<T>;
    using TriangleIter = typename S::TriangleIter;
    using EdgeIter = typename S::EdgeIter;
    using HE = HalfEdge<T>;
    // Orders half-edges by their edge's id, then side: the regions are filled in this order,
    // so the ids of what filling adds do not follow heap addresses.
    struct HalfEdgeLess {
        bool operator()(const HE* a, const HE* b) const
        {
            if (a->edge->first != b->edge->first)
                return a->edge->first < b->edge->first;
            return a == &a->edge->second.halfEdges[0] && b != &b->edge->second.halfEdges[0];
        }
    };
    using HalfEdgeSet = std::set<HE*, HalfEdgeLess>;
    using Loops = LoopsOnSurface<T>;
    using LoopIter = typename Loops::LoopIter;
    using Polygon = std::vector<Vec2<T>>;
    using Node = LoopNode<T>;

    // A region with its base triangle (and that triangle's id, read once) and its place in
    // region order.
    struct RegionEntry {
        unsigned id;
        TriangleIter triangle;
        HE* start;
        std::size_t region;
    };
    // Regions by base triangle: grouped by triangle id, each group in region order.
    using RegionTriangles = std::vector<RegionEntry>;

    // Stores the five references and analyses the regions; changes neither surface.
    TriangleFiller(const S& base, S& fragments, const Loops& loops,
                   const std::vector<LoopIter>& boundingLoops, Loops& overlay);
    // The same, with what the flat edge graph that made this overlay saw.
    TriangleFiller(const S& base, S& fragments, const Loops& loops,
                   const std::vector<LoopIter>& boundingLoops, Loops& overlay,
                   const EdgeGraphHandOver<T>& handOver);

    // Fills every region; throws std::logic_error for a region that cannot be filled, its text
    // "failed to fill triangle" with the base triangle's id and why (the catcher reports it, once
    // for the whole cut). Corners met again in a cycle are noted in one line at the end.
    void fillAll();
    void fillTriangle(HE* start, TriangleIter triangle);
    // The same with the triangle's frame (null for none) at hand, and the cycle of start when it
    // was walked already.
    void fillRegion(HE* start, const PlaneFrame<T>* frame, const WalkedCycle<T>* walked = nullptr);
    // The half-edge with the id of t's first half-edge: in the fragments when they have its edge,
    // else in the base; nullptr for the null triangle.
    HE* findMatchingHalfEdge(TriangleIter t) const;

    // Nesting and bridging; the region polygons they read are projected only when some region is
    // a hole.
    void buildNestingTree();
    // The candidates whose cycles lie inside h's.
    HalfEdgeSet holesInside(HE* h, const HalfEdgeSet& candidates) const;
    HalfEdgeSet outermostHolesInside(HE* h, const HalfEdgeSet& candidates) const;
    // Those of the regions not inside another of them.
    HalfEdgeSet outermost(const HalfEdgeSet& regions) const;
    void sortNestingTree();
    static bool loopNodeLess(const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b);
    bool isTriangleOutline(HE* h) const;
    void mergeHoles();
    bool mergeHole(HE* h, HE* p);
    void bridgeHole(HE* h, HE* p, const Vec3<T>& n);
    // Whether a bridge from the hole's corner i to the outer cycle's corner k leaves both corners
    // into the region and meets no side of the hole, of the outer cycle or of the holes still to
    // join (polygons closed, in the plane of their triangle).
    bool soundBridge(const Polygon& hole, std::size_t i, const Polygon& outer, std::size_t k) const;
    // The outer corner a sound bridge from the hole's corner i reaches: the one it sees first
    // towards +x, or else one of the nearest; the number of outer corners when there is none.
    std::size_t soundBridgeCorner(const Polygon& hole, std::size_t i, const Polygon& outer) const;

    // Queries.
    // Hole corner with the largest x, and the corner of the outer polyline to join it to.
    std::pair<std::uint32_t, std::uint32_t> holeBridgeVertex(const Polygon& hole,
                                                             const Polygon& outer) const;
    Polygon projectLoop2D(HE* h, const PlaneFrame<T>& plane) const;
    // The one base triangle holding every point of h's cycle, read from the overlay's points
    // under the cycle's vertex ids; Surface<T>::nullFace when a point is missing or not exactly
    // one triangle holds them all (as baseTriangleOfCycle over the overlay).
    TriangleIter regionBaseTriangle(const HE* h) const;
    // The same, and whether every half-edge of the cycle has h's face record.
    TriangleIter regionBaseTriangle(const HE* h, bool& oneFace) const;
    typename Loops::LoopSet islandLoops(const Loops& graph) const;
    bool isStrictBoundaryLoop(HE* h) const;
    EdgeIter baseEdgeOfFragmentEdge(EdgeIter e) const;

    const std::shared_ptr<Node>& nestingRoot() const { return root; }
    const HalfEdgeSet& regions() const;
    const HalfEdgeSet& holes() const { return holeStarts; }

    static PlaneFrame<T> planeFrameOf(TriangleIter t);

private:
    // fillAll without its closing note.
    void fillAllRegions();
    // The cycle of a region as the analysis walked it: its place in the cycle arrays, whether the
    // walk came back to the start, whether every half-edge has the start's face record and
    // whether each ends where the next starts.
    struct CycleSpan {
        std::size_t begin = 0;
        std::uint32_t size = 0;
        bool closed = false;
        bool sameFace = true;
        bool joined = true;
    };
    // Walks every region's cycle, several at once (each walk is a chain of dependent reads: side
    // by side they overlap).
    void walkRegionCycles();
    // regionBaseTriangle for a cycle whose walk came back, from its vertex ids in cycle order.
    TriangleIter cycleBaseTriangle(const HE* h, const unsigned* ids, std::size_t count,
                                   bool& oneFace) const;
    // The same from the cycle's points (the overlay's under those ids), in cycle order.
    TriangleIter pointsBaseTriangle(const HE* h, const PointOnSurface<T>* const* found,
                                    std::size_t count, bool& oneFace) const;
    using PointList = boost::container::small_vector<const PointOnSurface<T>*, 16>;
    // The one candidate triangle of few (a point off the base vertices) touched by every point
    // of the cycle; the cycle's sets when there is no such point.
    TriangleIter commonTriangle(PointList& cycle, const PointOnSurface<T>* few, const HE* h) const;
    // Asks for what region r's base triangle reads, some regions ahead (its points found
    // already): stage 1: the points, 2: the base records they name.
    void prefetchRegion(std::size_t r, int stage) const;
    // The overlay's points under cycleIds, into cyclePoints.
    void findCyclePoints();
    TriangleIter triangleOfStart(HE* h) const;
    const PointOnSurface<T>* overlayPoint(unsigned id) const;
    const Polygon* polygonOf(HE* h) const;
    // The constructor's analysis, in order.
    // What findRegions gathers: the faces seen (by address), the regions and holes in the order
    // found, each with its place in HalfEdgeLess order.
    struct Found {
        IndexTable<std::uint64_t> faces;
        std::uint64_t lastFace = 0;
        std::vector<std::pair<std::uint64_t, HE*>> regions;
        std::vector<std::pair<std::uint64_t, HE*>> holes;
    };
    void findRegions();
    // When each curve has the area on one side only, throws std::logic_error ("failed to fill
    // triangle" with the triangle and why) for a region that has it on both sides of its loop
    // edges.
    void checkRegionSides();
    // The fragment half-edge beside cur, or nullptr; previous is the one beside the loop
    // half-edge before cur, if any.
    HE* findRegionsBeside(typename Loops::LoopHalfEdge* cur, bool hole, HE* previous, Found& found);
    void findRegionsTouchingAt(HE* q, bool hole, bool passOpen, Found& found);
    EdgeIter fragmentEdgeAfter(HE* previous, unsigned id) const;
    bool isLoopEdgeId(unsigned id) const;
    void assignBaseTriangles();
    void projectRegions();
    void addRegion(HE* q, bool hole, Found& found);
    bool onOpenBaseEdge(EdgeIter baseEdge) const;
    // baseEdgeOfFragmentEdge; with openOnly, the base's edge end as soon as the answer cannot be
    // an edge on the base's border.
    EdgeIter baseEdgeUnder(EdgeIter e, bool openOnly) const;

    const S* base;
    S* fragments;
    const Loops* loops;
    const std::vector<LoopIter>* boundingLoops;
    Loops* overlay;
    RegionTriangles regionsByTriangle;
    // The holes of each base triangle that holds one, by triangle id (as regionsByTriangle).
    struct TriangleHoles {
        unsigned id;
        TriangleIter triangle;
        HalfEdgeSet holes;
    };
    std::vector<TriangleHoles> holesByTriangle;
    // t's holes, or nullptr when it holds none.
    const HalfEdgeSet* holesIn(TriangleIter t) const;
    void makeTriangleOf() const;
    mutable std::map<HE*, TriangleIter, HalfEdgeLess> triangleOf;
    mutable bool triangleOfMade = false;
    // The plane frame of a region's base triangle t; nullptr for none.
    const PlaneFrame<T>* frameOf(TriangleIter t) const;
    std::map<HE*, Polygon, HalfEdgeLess> polygons;
    // One half-edge of every region, in HalfEdgeLess order; made from regionList when asked.
    mutable HalfEdgeSet regionStarts;
    HalfEdgeSet holeStarts;
    std::shared_ptr<Node> root;
    // While the holes of a region are joined to it: the polygons of those not yet joined.
    std::vector<const Polygon*> holesLeft;
    // The overlay's vertex points by id, for the cycle walks of the analysis.
    PointsById<T> points;
    bool pointsOnBase = false;
    // The overlay's corners are the edge graph's and their fans held every copied edge: a corner
    // touches a cut triangle exactly when it is one of its corners (no fan walk).
    bool cornersOfCutTriangles = false;
    // The loops' edge ids (the all-ones id is asked of the loops).
    IndexTable<unsigned> loopEdgeIds;
    // The loops' vertex points by id, made when first asked.
    mutable PointsById<T> loopPoints;
    mutable bool loopPointsMade = false;
    // Each region's base triangle as the analysis found it, in region order, while every region
    // is a cycle of its own (one face record each): filling one then leaves the others as they
    // were, and the first fillAll reads them here.
    std::vector<TriangleIter> regionBase;
    // The cut triangles' frames as the regions find them, by triangle id; the all-ones id, which
    // the table cannot hold, beside it.
    IdTable frameIndex;
    std::size_t allOnesFrame = kNoIndex;
    std::vector<PlaneFrame<T>> frameList;
    // Each region's plane frame (in frameList), in region order; null without a base triangle.
    std::vector<const PlaneFrame<T>*> regionFrame;
    bool regionBaseKept = false;
    // The regions in order, and their cycles as walked: half-edges, vertex ids and corner
    // positions (read again by the fill while every region is a cycle of its own).
    std::vector<HE*> regionList;
    std::vector<CycleSpan> cycleSpans;
    std::vector<HE*> cycleHalf;
    std::vector<unsigned> cycleIds;
    // The overlay's point under each id of cycleIds (null for none).
    std::vector<const PointOnSurface<T>*> cyclePoints;
    std::vector<Vec3<T>> cycleAt;
    EarClipScratch<T> scratch;
};

extern template class TriangleFiller<double>;
extern template class TriangleFiller<float>;

}  // namespace Vorn
