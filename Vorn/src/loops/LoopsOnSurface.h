#pragma once
// Loop graphs drawn on a base surface: vertices that are points on the surface, edges with two
// half-edges, ordered vertex rings and the loops (faces) the rings make. The object holds no
// pointer to its base; operations that need it take it as an argument.
//
// Ids are unsigned 32-bit map keys drawn from 64-bit counters. An add with an explicit id at or
// above the counter moves the counter to id + 1; an add without an id is refused (end handle,
// nothing changed) once its counter has passed the last 32-bit id. Edge ids stay below 2^31 so
// that every half-edge has a signed half-edge id: the edge id, bit 31 set for halfEdges[1].

#include <cstdint>
#include <iosfwd>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "loops/PointOnSurface.h"

struct PackedLoopEdge;
struct PackedLoopLink;

namespace Vorn {

template <class T>
struct LoopVertexRecord;
template <class T>
struct LoopEdgeRecord;
template <class T>
struct LoopRecord;
template <class T>
struct EdgeCrossing;
template <class T>
class LoopCycleTrees;
template <class T>
class LoopLabelDeferral;

template <class T>
struct LoopMaps {
    using VertexMap = std::map<unsigned, LoopVertexRecord<T>>;
    using EdgeMap = std::map<unsigned, LoopEdgeRecord<T>>;
    using LoopMap = std::map<unsigned, LoopRecord<T>>;
    using LoopVertexIter = typename VertexMap::iterator;
    using LoopEdgeIter = typename EdgeMap::iterator;
    using LoopIter = typename LoopMap::iterator;
};

template <class T>
struct LoopHalfEdgeRecord {
    typename LoopMaps<T>::LoopEdgeIter edge{};      // the edge holding this half-edge
    typename LoopMaps<T>::LoopVertexIter vertex{};  // origin
    LoopHalfEdgeRecord* twin = nullptr;
    LoopHalfEdgeRecord* next = nullptr;     // following half-edge of the same loop
    typename LoopMaps<T>::LoopIter loop{};  // loops end() while it belongs to none
};

template <class T>
struct LoopVertexRecord {
    PointOnSurface<T> point;
    LoopHalfEdgeRecord<T>* outgoing = nullptr;  // null when no edge touches the vertex
    std::int32_t mode = 0;
};

template <class T>
struct LoopEdgeRecord {
    LoopHalfEdgeRecord<T> halfEdges[2];

    LoopEdgeRecord(typename LoopMaps<T>::LoopVertexIter a, typename LoopMaps<T>::LoopVertexIter b)
    {
        halfEdges[0].vertex = a;
        halfEdges[1].vertex = b;
        halfEdges[0].twin = &halfEdges[1];
        halfEdges[1].twin = &halfEdges[0];
    }
    LoopEdgeRecord(const LoopEdgeRecord& o)
    {
        halfEdges[0] = o.halfEdges[0];
        halfEdges[1] = o.halfEdges[1];
        halfEdges[0].twin = &halfEdges[1];
        halfEdges[1].twin = &halfEdges[0];
    }
    LoopEdgeRecord& operator=(const LoopEdgeRecord& o)
    {
        halfEdges[0] = o.halfEdges[0];
        halfEdges[1] = o.halfEdges[1];
        halfEdges[0].twin = &halfEdges[1];
        halfEdges[1].twin = &halfEdges[0];
        return *this;
    }
};

template <class T>
struct LoopRecord {
    LoopHalfEdgeRecord<T>* first = nullptr;
};

// The work a crossing resolution may do, counted so that the same graph always gets as far: one
// unit per edge filed for a search, per edge looked at for collapsing and per pair of edges
// whose boxes are compared, kBoxWork per box an edge's points give, kPairWork per pair compared
// in full, kRecordWork per crossing found and kInsertWork per crossing made a shared vertex (the
// weights follow their time, the last two their memory too). Past the limit the search and the
// resolution stop where they are, and the caller drops what they left.
struct CrossingWork {
    static constexpr std::uint64_t kBoxWork = 4;
    static constexpr std::uint64_t kPairWork = 16;
    static constexpr std::uint64_t kRecordWork = 128;
    static constexpr std::uint64_t kInsertWork = 256;
    std::uint64_t limit = UINT64_MAX;
    std::uint64_t spent = 0;

    // Adds n; false once the limit is passed.
    bool spend(std::uint64_t n)
    {
        spent = n > UINT64_MAX - spent ? UINT64_MAX : spent + n;
        return spent <= limit;
    }
    bool exhausted() const { return spent > limit; }
};

// The sort key of a loop half-edge round its origin: sector first, then clockwise angle.
template <class T>
struct HubOrderKey {
    std::uint32_t sector = 0;
    T angle = 0;
    bool operator<(const HubOrderKey& o) const
    {
        return sector != o.sector ? sector < o.sector : angle < o.angle;
    }
};

template <class T>
class LoopsOnSurface {
public:
    using LoopVertex = LoopVertexRecord<T>;
    using LoopEdge = LoopEdgeRecord<T>;
    using LoopHalfEdge = LoopHalfEdgeRecord<T>;
    using Loop = LoopRecord<T>;
    using LoopVertexIter = typename LoopMaps<T>::LoopVertexIter;
    using LoopEdgeIter = typename LoopMaps<T>::LoopEdgeIter;
    using LoopIter = typename LoopMaps<T>::LoopIter;
    using Point = PointOnSurface<T>;
    using Base = Surface<T>;
    // Ordered by the address of the record a handle designates.
    using LoopSet = std::set<LoopIter, RecordAddressLess>;
    using LoopVertexSet = std::set<LoopVertexIter, RecordAddressLess>;

    static constexpr LoopHalfEdge* nullHalfEdge = nullptr;
    static constexpr std::uint64_t kEdgeIdLimit = 0x80000000u;
    static constexpr std::uint64_t kIdLimit = 0x100000000u;

    LoopsOnSurface() = default;
    LoopsOnSurface(const LoopsOnSurface& other) { copyFrom(other); }
    LoopsOnSurface& operator=(const LoopsOnSurface& other)
    {
        if (&other != this)
            copyFrom(other);
        return *this;
    }
    virtual ~LoopsOnSurface() = default;

    LoopVertexIter addVertex(const Point& p);
    LoopVertexIter addVertex(const Point& p, unsigned id);
    virtual LoopVertexIter addVertex(const LoopVertex& v);
    virtual LoopVertexIter addVertex(const LoopVertex& v, unsigned id);
    virtual LoopVertexIter removeVertex(LoopVertexIter v);
    virtual LoopEdgeIter removeEdge(LoopEdgeIter e);
    virtual bool checkConsistency(bool strict) const;

    void copyFrom(const LoopsOnSurface& other);
    void clear();

    // Editing.
    LoopVertexIter renumberVertex(LoopVertexIter v, unsigned id);
    void setVertexPoint(LoopVertexIter v, const Point& p) { v->second.point = p; }
    void setVertexMode(LoopVertexIter v, int mode) { v->second.mode = mode; }
    void setNextVertexId(std::uint64_t n) { nextVertexId = n; }
    void setNextEdgeId(std::uint64_t n) { nextEdgeId = n; }

    // Edge adders: edges end(), nothing changed, for an id not below 2^31 or a spent counter.
    LoopEdgeIter addEdge(LoopVertexIter a, LoopVertexIter b);
    LoopEdgeIter addEdge(LoopVertexIter a, LoopVertexIter b, unsigned id);
    LoopEdgeIter addEdge(LoopVertexIter a, LoopHalfEdge* h);
    LoopEdgeIter addEdge(LoopVertexIter a, LoopHalfEdge* h, unsigned id);
    LoopEdgeIter addEdge(LoopHalfEdge* h, LoopVertexIter b);
    LoopEdgeIter addEdge(LoopHalfEdge* h, LoopVertexIter b, unsigned id);
    LoopEdgeIter addEdge(LoopHalfEdge* a, LoopHalfEdge* b);
    LoopEdgeIter addEdge(LoopHalfEdge* a, LoopHalfEdge* b, unsigned id);
    LoopEdgeIter renumberEdge(LoopEdgeIter e, unsigned id);
    void flipEdge(LoopEdgeIter e);
    void unlinkHalfEdge(LoopHalfEdge* h);

    LoopIter addLoop(LoopHalfEdge* h);
    LoopIter addLoop(LoopHalfEdge* h, unsigned id);
    LoopIter renumberLoop(LoopIter L, unsigned id);
    void relabelLoop(LoopHalfEdge* h, LoopIter L);
    // Relabels the run of half-edges from h on that belong to loop from (when two loops join,
    // the joined part of one of them).
    void relabelRun(LoopHalfEdge* h, LoopIter from, LoopIter to);
    void rebuildLoops();
    // Adds the packed edges (start and end are positions among the vertices, which this fresh
    // object holds under consecutive ids) with ids from the next edge id, sets every `next` from
    // the links and rebuilds the loops. Refused (false, nothing changed) unless the records form
    // a loop structure: indices in range, no edge from a vertex to itself, each successor
    // starting where its half-edge ends, each half-edge the successor of exactly one, and the
    // half-edges at each vertex one ring.
    bool addLinkedEdges(const std::vector<PackedLoopEdge>& edges,
                        const std::vector<PackedLoopLink>& links);
    // The lowest-id vertex of every connected piece of the graph, in ascending id order.
    std::vector<LoopVertexIter> componentSeeds() const;
    // Keeps only the longest simple loop (no vertex twice on it) and its edges: dangling chains
    // go first, then every edge without a half-edge on the chosen loop, then isolated vertices.
    void keepLongestSimpleLoop();

    // Checks and lookups.
    bool warn(const char* text) const;
    bool verticesConsistentWith(const Base& base) const;
    bool isEmbedded() const;
    bool checkEmbedding(const Base& base) const;

    LoopVertexIter findVertex(unsigned id) const { return self().vertices.find(id); }
    bool hasVertex(unsigned id) const { return vertices.count(id) != 0; }
    LoopEdgeIter findEdge(unsigned id) const { return self().edges.find(id); }
    LoopIter findLoop(unsigned id) const { return self().loops.find(id); }
    // The loop of h, also while a LoopLabelDeferral holds the labels back.
    LoopIter loopOf(LoopHalfEdge* h) const;
    LoopHalfEdge* halfEdgeById(int id) const;
    static int halfEdgeId(const LoopHalfEdge* h);
    bool ownsVertex(LoopVertexIter v) const;
    bool ownsEdge(LoopEdgeIter e) const;
    bool ownsLoop(LoopIter L) const;
    bool ownsHalfEdge(const LoopHalfEdge* h) const;
    LoopVertexIter verticesBegin() const { return self().vertices.begin(); }
    LoopVertexIter verticesEnd() const { return self().vertices.end(); }
    LoopEdgeIter edgesBegin() const { return self().edges.begin(); }
    LoopEdgeIter edgesEnd() const { return self().edges.end(); }
    LoopIter loopsBegin() const { return self().loops.begin(); }
    LoopIter loopsEnd() const { return self().loops.end(); }
    std::uint64_t vertexCount() const { return vertices.size(); }
    std::uint64_t edgeCount() const { return edges.size(); }
    std::uint64_t loopCount() const { return loops.size(); }
    std::uint64_t getNextVertexId() const { return nextVertexId; }
    std::uint64_t getNextEdgeId() const { return nextEdgeId; }
    std::uint64_t getNextLoopId() const { return nextLoopId; }
    unsigned lastLoopId() const { return loops.rbegin()->first; }

    // Ring order.
    LoopEdgeIter connectVertices(LoopVertexIter a, LoopVertexIter b, unsigned id);
    // Joins each pair by an edge, ids from the next edge id in the order given, into the graph
    // connectVertices makes pair after pair: each vertex's ring sorted by its keys against its
    // first half-edge, equal keys in the order given. Sorting each ring once costs n log n where
    // joining one pair at a time walks the ring, the square of its size. Each pair joins two
    // different vertices that no earlier pair joins; pairs past the last edge id are left out.
    // Refused (false, nothing changed) when the object has edges; its loops are numbered afresh
    // from 0.
    bool connectPairs(const std::vector<std::pair<LoopVertexIter, LoopVertexIter>>& pairs);
    LoopEdgeIter reattachEdge(LoopHalfEdge* h, LoopVertexIter v, LoopHalfEdge* at);

    // Drawing and pruning.
    LoopVertexIter addPolyline(std::vector<Point>& points);
    LoopVertexIter splitEdge(LoopEdgeIter e, const Point& p, unsigned id);
    unsigned pruneDanglingLoopVertices();
    void removeIsolatedVertices();
    LoopIter counterClockwiseLoop() const;

    // Crossings: every pair of edges that cross, touch or overlap, comparing only edges filed
    // under the base triangles an edge's ends touch (and within a triangle only edges whose
    // bounding boxes meet); a pair whose ids are both below firstId is left out. With work, the
    // search stops once the work is exhausted, its records then incomplete.
    std::vector<EdgeCrossing<T>> findEdgeCrossings(unsigned firstId,
                                                   CrossingWork* work = nullptr) const;
    // Turns every crossing into a shared vertex (collapsing short edges and re-sorting rings when
    // fixRings); returns how many crossings the first search found. With work, it stops once the
    // work is exhausted, leaving a graph only fit to be dropped.
    unsigned resolveCrossings(bool fixRings, T tol, CrossingWork* work = nullptr);

    // Across surfaces.
    void addLoopEdgesToSurface(Base& s) const;
    // Lays loops onto this overlay of base vertices and base edges: every loop vertex under its
    // own id (splitting the overlay edge of the base edge it lies on), every loop edge under its
    // own id in place of an overlay edge joining the same two vertices.
    void copyToOverlay(const LoopsOnSurface& loops);
    void snapToEdgeEnds(T tol);

    // Carrying loops onto another surface, and loop edges along shortest surface paths, follow
    // shortest paths, so they are the geodesic library's (geodesic/LoopGeodesics.h); the tags
    // they leave on half-edges are read here.
    //
    // From new loop id to the old loop id most of its half-edges descend from (at least 0.8 of
    // them), its bitwise complement (at least 0.5), or the new loop's own id.
    using LoopIdMap = std::map<unsigned, std::int32_t>;
    // The tag most half-edges of L carry (ties: the smallest as unsigned): itself when its share
    // is at least threshold, its complement when at least 0.5, else the next loop id. The share
    // goes to fraction unless that is null.
    int majorityTag(LoopIter L, T threshold, T* fraction) const;
    // Drops the tags of half-edges that no edge of this object holds any more.
    void purgeStaleTags();
    // Whether fresh ids remain for that many new vertices, edges and loops.
    bool idsLeftFor(std::uint64_t newVertices, std::uint64_t newEdges, std::uint64_t newLoops) const
    {
        return nextVertexId + newVertices <= kIdLimit && nextEdgeId + newEdges <= kEdgeIdLimit &&
               nextLoopId + newLoops <= kIdLimit;
    }
    // The id the next new loop gets.
    std::uint64_t upcomingLoopId() const { return nextLoopId; }

    // Per half-edge tags of projection; working data, never copied.
    std::map<const LoopHalfEdge*, std::int32_t> halfEdgeTags;

    // The half-edge whose next is h, or null on a broken ring.
    LoopHalfEdge* predecessor(LoopHalfEdge* h) const;
    // Upper bound on the steps of a ring or loop walk.
    std::uint64_t walkLimit() const { return 2 * edges.size() + 1; }

protected:
    LoopsOnSurface& self() const { return const_cast<LoopsOnSurface&>(*this); }
    LoopEdgeIter insertEdge(LoopVertexIter a, LoopVertexIter b, unsigned id);
    bool edgeIdUsable(unsigned id) const { return id < kEdgeIdLimit && edges.count(id) == 0; }
    bool loopIdAvailable() const { return nextLoopId < kIdLimit; }

    // The stages of checkConsistency; each gives false after warning of its first fault.
    bool checkVertexRings() const;
    bool checkEdgeLinks() const;
    bool checkEdgeShapes() const;
    bool checkLoops() const;
    bool checkLoopMembership() const;
    void reportZeroLengthEdge() const;
    bool checkRingOrder() const;
    bool checkSingleEdges() const;

    std::uint64_t nextVertexId = 0;
    std::uint64_t nextEdgeId = 0;
    std::uint64_t nextLoopId = 0;
    // Set while a LoopLabelDeferral keeps the loops of the cycles that edits touch; never copied.
    LoopCycleTrees<T>* cycleTrees = nullptr;
    template <class>
    friend class LoopLabelDeferral;
    typename LoopMaps<T>::VertexMap vertices;
    typename LoopMaps<T>::EdgeMap edges;
    typename LoopMaps<T>::LoopMap loops;
};

template <class T>
using LoopSet = typename LoopsOnSurface<T>::LoopSet;

// Vertices reachable from v (v included).
template <class T>
typename LoopsOnSurface<T>::LoopVertexSet connectedVertices(
    typename LoopsOnSurface<T>::LoopVertexIter v);

// Ring order of loop half-edges round their origin on the base surface. The base edge and the
// common triangle of a loop edge are Surface<T>::nullEdge and nullFace when there is none.
template <class T>
bool loopEdgeOnBaseEdge(const LoopHalfEdgeRecord<T>* h);
template <class T>
typename Surface<T>::EdgeIter loopEdgeBaseEdge(const LoopHalfEdgeRecord<T>* h);
template <class T>
typename Surface<T>::TriangleIter loopEdgeCommonTriangle(const LoopHalfEdgeRecord<T>* h);
template <class T>
T loopEdgeLength(const LoopHalfEdgeRecord<T>* h);
template <class T>
Vec3<T> loopEdgeVector(const LoopHalfEdgeRecord<T>* h);
template <class T>
HalfEdge<T>* hubSectorStart(const LoopHalfEdgeRecord<T>* h);
template <class T>
HalfEdge<T>* hubEdgeSide(const LoopHalfEdgeRecord<T>* h);
template <class T>
HubOrderKey<T> hubOrderKey(LoopHalfEdgeRecord<T>* const& ref, const LoopHalfEdgeRecord<T>* q);
template <class T>
bool isRingOrdered(typename LoopMaps<T>::LoopVertexIter v);
template <class T>
void fixRingOrder(LoopsOnSurface<T>& los, typename LoopMaps<T>::LoopVertexIter v);
template <class T>
LoopHalfEdgeRecord<T>* ringInsertionPoint(typename LoopMaps<T>::LoopVertexIter a,
                                          typename LoopMaps<T>::LoopVertexIter b);
// Dumps the ring around hub's vertex to out (precision 16, left set) in one write and takes no
// lock: a console caller dumps into a string stream and writes the text through the console.
template <class T>
std::ostream& printHub(LoopHalfEdgeRecord<T>* const& hub, std::ostream& out);

// Loops across structures that share element ids. Each adder returns the destination's edges
// end() when it already has the edge, or when no counterpart of the source ring exists at a
// destination vertex that has edges (then one line names the edge).
template <class T>
LoopsOnSurface<T> rebaseLoops(const LoopsOnSurface<T>& src, const Surface<T>& other);
template <class T>
typename LoopsOnSurface<T>::LoopEdgeIter copyEdgeFrom(const LoopsOnSurface<T>& src,
                                                      LoopsOnSurface<T>& dst,
                                                      typename LoopsOnSurface<T>::LoopEdgeIter e);
template <class T>
typename Surface<T>::EdgeIter addLoopEdgeToSurface(Surface<T>& s,
                                                   typename LoopsOnSurface<T>::LoopEdgeIter e);
template <class T>
typename LoopsOnSurface<T>::LoopEdgeIter addLoopEdgeForSurfaceEdge(const Surface<T>& src,
                                                                   LoopsOnSurface<T>& dst,
                                                                   typename Surface<T>::EdgeIter e);
template <class T>
void addLoopEdgesForSurfaceEdges(const Surface<T>& src, LoopsOnSurface<T>& dst,
                                 const EdgeSet<T>& edges);

// Overlays (see copyToOverlay). Splits overlay edge e at base point p with a new vertex of the
// given id (0xFFFFFFFF: the next vertex id); returns the new vertex, or the vertices' end when the
// id is taken.
template <class T>
typename LoopsOnSurface<T>::LoopVertexIter splitOverlayEdge(
    LoopsOnSurface<T>& overlay, typename LoopsOnSurface<T>::LoopEdgeIter e,
    const PointOnSurface<T>& p, unsigned id);
// The overlay half-edges along base half-edge h, from its origin to its end; empty when the
// overlay holds no such path.
template <class T>
std::vector<LoopHalfEdgeRecord<T>*> overlayPathAlongBaseEdge(const LoopsOnSurface<T>& overlay,
                                                             const HalfEdge<T>* h);

}  // namespace Vorn
