#pragma once
// Exact length of the shortest path along a triangle surface between two points, by a best-first
// search over triangles: every triangle reached keeps, per edge, the unfolded corridors that look
// into it through that edge; corridors are extended across edges, the dominated ones dropped, and
// triangles are taken in the order of a lower bound on any path through them to the target.
//
// The object keeps its state between queries: a query from the same source carries on from the
// triangles already reached. One object serves one thread at a time; the surface is not owned and
// must not change while the object holds records of it. The records are found through slots by
// a dense key per triangle (see RecordSlots).

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include "geodesic/SearchCorridor.h"
#include "surface/DenseIndex.h"
#include "surface/ElementSets.h"

namespace Vorn {

template <class T>
class ShortestSurfaceDistance {
public:
    using S = Surface<T>;
    using TriangleIter = typename S::TriangleIter;
    using Point = PointOnSurface<T>;
    using Strip = TStrip<T>;

    // What the expansion of one record works out once for both sides its corridors leave by.
    struct Expansion;

    struct TriangleRecord {
        TriangleIter triangle{};
        std::uint32_t key = 0;  // the triangle's place among the search's record slots
        // windows[k]: corridors whose mouth is the twin of the triangle's half-edge k. Along a
        // list the distance at the origin-side mouth end never decreases and the one at the
        // end-side mouth end strictly decreases.
        std::vector<Strip> windows[3];
        // Ascending indices into windows[k] of the corridors not extended yet.
        std::vector<std::uint32_t> pending[3];
        // The searched source point when this triangle contains it, else null.
        const Point* source = nullptr;
        // Counts the changes of the windows; keys derived from them are cached against it.
        std::uint64_t changes = 0;
        bool inFrontier = false;  // listed among the records that may have pending work
        // The records across half-edges 0, 1, 2 once looked up (records do not move).
        TriangleRecord* neighbours[3] = {};

        // A record lives in its search's store and points at its neighbours and at the search's
        // source point: a copy would point into the original.
        TriangleRecord() = default;
        TriangleRecord(const TriangleRecord&) = delete;
        TriangleRecord& operator=(const TriangleRecord&) = delete;

        bool hasWindows() const;
        bool hasPendingWork() const;
        bool isSource() const { return source != nullptr; }
        void setSource(const Point* p) { source = p; }
        void clearPending();

        // Takes over the corridors of e that leave e through its half-edge k into this triangle
        // (new waypoints from `arena` when given; what e's expansion shares between its sides in
        // `shared`, started for e, when given); true when this record must be queued again.
        bool propagateFrom(const TriangleRecord& e, unsigned k, WaypointArena* arena = nullptr,
                           Expansion* shared = nullptr);
        T distanceAt(const Point& p) const;
        // Heap key: no path through this triangle to target is shorter.
        T lowerBound(const Point& target) const { return lowerBoundAt(target.position()); }
        // The same for the target's position.
        T lowerBoundAt(const Vec3<T>& target) const;
        // The corridor giving the least distance to p; null for a source record.
        const Strip* bestStrip(const Point& p) const;
        // Corridors through half-edge k: from the source point, or extending s.
        Strip stripFromSource(unsigned k, WaypointArena* arena = nullptr) const;
        Strip extendStrip(const Strip& s, unsigned k) const;

    private:
        // The phases of propagateFrom.
        unsigned entrySide(const TriangleRecord& e, unsigned k) const;
        bool enterFromSource(const TriangleRecord& e, unsigned k, unsigned j, WaypointArena* arena);

        // The centroid, worked out on first use with the radius.
        const Point& centroidPoint() const;

        // The centroid, the largest distance from it to a corner, and the distance at it as of
        // `centroidChanges`.
        mutable bool centroidReady = false;
        mutable Point centroid;
        mutable Vec3<T> centroidAt;  // its position
        mutable T radius = 0;
        mutable T centroidDistance = 0;
        mutable std::uint64_t centroidChanges = ~std::uint64_t(0);
    };

    struct HeapEntry {
        TriangleRecord* record = nullptr;
        T key = 0;
    };

    explicit ShortestSurfaceDistance(const S* surface);
    // The same with a dense view of the surface that the caller shares among its searches: the
    // records are then found by its dense indices. Without one, by the triangles' ids where they
    // are dense (the surface as built or loaded), else by a view the search makes. A view that
    // no longer describes the surface at a query from a new source is not used.
    ShortestSurfaceDistance(const S* surface, std::shared_ptr<const DenseIndex<T>> view);
    ~ShortestSurfaceDistance();
    // The records, heap and corridors point at one another and at the source point, so a
    // search is not copied. A moved search carries on where the original stood; the original is
    // left empty, as after construction.
    ShortestSurfaceDistance(const ShortestSurfaceDistance&) = delete;
    ShortestSurfaceDistance& operator=(const ShortestSurfaceDistance&) = delete;
    ShortestSurfaceDistance(ShortestSurfaceDistance&& other);
    ShortestSurfaceDistance& operator=(ShortestSurfaceDistance&& other);

    // Runs the search or continues it; the result is read from found() and bestDistance().
    void distance(const Point& from, const Point& to);

    bool found() const { return found_; }
    T bestDistance() const { return bestDistance_; }
    const Point& from() const { return held_->from; }
    const Point& to() const { return to_; }
    const S* surface() const { return surface_; }

    TriangleRecord* record(TriangleIter t, bool create);
    T lowerBound(const TriangleRecord& r) const { return r.lowerBound(to_); }

    // The shortest path from target back to the source of the last query, target first; empty
    // when the walk through the records does not reach the source.
    std::vector<Point> path(const Point& target) const;
    std::vector<Point> path() const { return path(to_); }
    // The point at fraction x of the path to the stored target (0 at the source, 1 at the target).
    Point pointAtFraction(T x) const;
    // The record of p's triangle when it has windows, else of another triangle p touches.
    const TriangleRecord* recordFor(const Point& p) const;

private:
    // Where each triangle's record is, by the triangle's key: its dense index in the view, or
    // its id where the ids are dense. In pages made when a triangle of theirs is first reached
    // and emptied record by record, so that a search that reaches few triangles of a large
    // surface neither allocates nor clears a slot for each.
    class RecordSlots {
    public:
        // Room for keys below `count`, every slot empty.
        void reset(std::uint32_t count);
        std::uint32_t size() const { return count_; }
        TriangleRecord* find(std::uint32_t i) const
        {
            const auto& page = pages_[i >> kPageBits];
            return page ? page[i & kPageMask] : nullptr;
        }
        TriangleRecord*& at(std::uint32_t i);

    private:
        static constexpr unsigned kPageBits = 10;
        static constexpr std::uint32_t kPageMask = (1u << kPageBits) - 1;
        std::uint32_t count_ = 0;
        std::vector<std::unique_ptr<TriangleRecord*[]>> pages_;
    };
    // The records in the order they were made; a deque keeps them where they are as it grows.
    using RecordStore = std::deque<TriangleRecord>;

    void push(TriangleRecord* r, T key);
    const TriangleRecord* findRecord(TriangleIter t) const;
    // Keys for the surface, chosen at the first record of a source when none are: the handed
    // view's indices, or the ids, or a view made where the ids are sparse.
    void chooseKeys();
    // t's key, or DenseIndex::kNone.
    std::uint32_t keyOf(TriangleIter t) const;
    // Drops every record and empties its slot.
    void dropRecords();

    // What the records and corridors point into: the storage of the corridors' waypoints and
    // the source point. On the heap, so that they stay put when the search moves; declared
    // before the records, so that they outlive them.
    struct Held {
        WaypointArena arena;
        Point from;
    };
    // Empties the search, as after construction.
    void clear();

    const S* surface_;
    std::shared_ptr<const DenseIndex<T>> view_;
    bool byId_ = false;  // keyed by triangle id
    std::unique_ptr<Held> held_ = std::make_unique<Held>();
    Point to_;
    Vec3<T> toAt_;  // to_'s position
    RecordStore records_;
    RecordSlots slots_;
    // The records pushed since their pending lists were last emptied, so that a query to a new
    // target re-keys only those.
    std::vector<TriangleRecord*> frontier_;
    bool found_ = false;
    T bestDistance_ = std::numeric_limits<T>::max();
    std::vector<HeapEntry> heap_;
};

// The small members of the records, which the search asks at every step.
template <class T>
bool ShortestSurfaceDistance<T>::TriangleRecord::hasWindows() const
{
    return source != nullptr || !windows[0].empty() || !windows[1].empty() || !windows[2].empty();
}

template <class T>
bool ShortestSurfaceDistance<T>::TriangleRecord::hasPendingWork() const
{
    return source != nullptr || !pending[0].empty() || !pending[1].empty() || !pending[2].empty();
}

template <class T>
void ShortestSurfaceDistance<T>::TriangleRecord::clearPending()
{
    for (auto& p : pending)
        p.clear();
}

// Per side of the record expanded, one entry for each index of its pending list.
template <class T>
struct ShortestSurfaceDistance<T>::Expansion {
    std::vector<typename Strip::Onward> ways[3];
    std::vector<bool> ready[3];

    void start(const TriangleRecord& e)
    {
        for (unsigned f = 0; f < 3; ++f) {
            if (ways[f].size() < e.pending[f].size())
                ways[f].resize(e.pending[f].size());
            ready[f].assign(e.pending[f].size(), false);
        }
    }
};

extern template class ShortestSurfaceDistance<double>;
extern template class ShortestSurfaceDistance<float>;

}  // namespace Vorn
