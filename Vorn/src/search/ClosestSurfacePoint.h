#pragma once
// The nearest vertex, edge or triangle of a surface to a point, and the first triangle a ray
// meets, found through a KD-trie over the surface that is built on the first query.
//
// One object serves one thread at a time: every query writes the query state, the result and the
// counters. The surface is never owned; its handles in the trie and the result are valid while
// the surface keeps those elements. After the surface's geometry changes call clearTrie, or
// insertTriangle for each added triangle.

#include <cstdint>
#include <vector>

#include "geom/SVector.h"
#include "search/KDTrie.h"

namespace Vorn {

template <class T>
class ClosestSurfacePoint : public KDTrie<T> {
public:
    using Trie = KDTrie<T>;
    using Vec3 = SVector<3, T>;
    using VertexIter = typename Trie::VertexIter;
    using EdgeIter = typename Trie::EdgeIter;
    using TriangleIter = typename Trie::TriangleIter;

    struct RayStackEntry {
        const typename Trie::Node* node;
        T tmin;
        T tmax;
        RayStackEntry(const typename Trie::Node* n, T lo, T hi) : node(n), tmin(lo), tmax(hi) {}
    };
    // The same over the trie's flat nodes.
    struct FlatRayStackEntry {
        const typename Trie::FlatNode* node;
        T tmin;
        T tmax;
        FlatRayStackEntry(const typename Trie::FlatNode* n, T lo, T hi)
            : node(n), tmin(lo), tmax(hi)
        {}
    };

    ClosestSurfacePoint() = default;
    explicit ClosestSurfacePoint(const Surface<T>* surface) : surface_(surface) {}

    void setSurface(const Surface<T>* surface);
    void reset();
    void clearTrie();
    void insertTriangle(TriangleIter t);
    void resetStatistics();
    // Whether the closest-point search first looks for a vertex near the query point, whose
    // distance then bounds the descent. Off by default: it pays only for queries far from a
    // large smooth surface and slows queries near a surface; the results are the same either
    // way, only the counters differ.
    void setVertexBound(bool on) { vertexBound_ = on; }

    bool findClosest(const Vec3& p);
    bool findClosestIn(const Trie& trie, const Vec3& p);
    // The first triangle along origin + t direction with 0.001 <= t, minDistance < t and
    // t < maxDistance - 0.001.
    bool castRay(const Vec3& origin, const Vec3& direction, T maxDistance, T minDistance);
    bool castRayIn(const Trie& trie, const Vec3& origin, const Vec3& direction, T maxDistance,
                   T minDistance);

    bool found() const { return kind_ >= 0; }
    // -1 none, 0 vertex, 1 edge, 2 triangle (also for a ray hit).
    int featureKind() const { return kind_ == 3 ? 2 : kind_; }
    T distance() const { return best_; }
    const VertexIter& closestVertex() const { return vertex_; }
    const EdgeIter& closestEdge() const { return edge_; }
    const TriangleIter& closestTriangle() const { return triangle_; }
    Vec3 closestPoint() const;
    Vec3 normalAt() const;
    T signedDistance() const;
    bool isOnBoundary() const;

    const Surface<T>* surface() const { return surface_; }
    bool hasSurface() const { return surface_ != nullptr; }
    const Trie& trie() const { return *this; }

    std::int32_t secondBranchesTaken() const { return secondBranchesTaken_; }
    std::int32_t leafChecks() const { return leafChecks_; }
    std::int32_t vertexChecks() const { return vertexChecks_; }
    std::int32_t edgeChecks() const { return edgeChecks_; }
    std::int32_t triangleChecks() const { return triangleChecks_; }
    // The trie's line and the five counters, on standard error.
    void printStatistics() const;

private:
    // The descent from the trie's root, through its flat nodes when it has them.
    void descendFrom(const Trie& trie);
    template <class Walk>
    void descend(const Walk& walk, typename Walk::Ref n, Vec3 d);
    // Sets the bound: the distance of a vertex near the query point (the nearest one, mostly),
    // which no result exceeds, so that the descent passes over whatever lies farther from its
    // first leaf on.
    template <class Walk>
    void boundByNearVertex(const Trie& trie, const Walk& walk, typename Walk::Ref root);
    template <class Walk>
    void search(const Trie& trie, const Walk& walk, typename Walk::Ref root);
    template <class Walk, class Entry>
    void traceRay(const Walk& walk, typename Walk::Ref root, T tmin, T tmax, T minDistance,
                  std::vector<Entry>& stack);
    // True when nothing in the box can come nearer than the best distance.
    bool beyondBest(const typename Trie::Box& box) const;
    void testLeaf(const typename Trie::Leaf& leaf);
    void testLeafRay(const typename Trie::Leaf& leaf, T minDistance);
    // The same over a leaf of the trie's flat form.
    void testFlatLeaf(const Trie& trie, const typename Trie::FlatLeaf& leaf);
    void testFlatLeafRay(const Trie& trie, const typename Trie::FlatLeaf& leaf, T minDistance);
    // The tests of both over a leaf's lists (see NodeLists and FlatLists).
    template <class Lists>
    void testLists(const Lists& lists);
    template <class Lists>
    void testListsRay(const Lists& lists, T minDistance);
    void startQuery(const Vec3& p);

    const Surface<T>* surface_ = nullptr;
    // The trie of the query under way.
    const Trie* searched_ = nullptr;
    Vec3 query_;
    Vec3 direction_;
    T best_ = 0;
    std::int32_t kind_ = -1;
    VertexIter vertex_{};
    EdgeIter edge_{};
    TriangleIter triangle_{};
    std::int32_t secondBranchesTaken_ = 0;
    std::int32_t leafChecks_ = 0;
    std::int32_t vertexChecks_ = 0;
    std::int32_t edgeChecks_ = 0;
    std::int32_t triangleChecks_ = 0;
    std::vector<RayStackEntry> rayStack_;
    std::vector<FlatRayStackEntry> flatRayStack_;
    // The bound of the closest-point search and the square of its reach (the largest T and
    // infinity while there is none), and the queue of its nodes.
    T bound_ = 0;
    T boundReach2_ = 0;
    template <class Ref>
    struct BoundEntry {
        T d2;
        Vec3 d;
        Ref node;
    };
    std::vector<BoundEntry<const typename Trie::FlatNode*>> flatBoundHeap_;
    std::vector<BoundEntry<const typename Trie::Node*>> boundHeap_;
    bool vertexBound_ = false;
    // The queue for the nodes of the given kind.
    std::vector<BoundEntry<const typename Trie::FlatNode*>>& boundQueue(
        const typename Trie::FlatNode*)
    {
        return flatBoundHeap_;
    }
    std::vector<BoundEntry<const typename Trie::Node*>>& boundQueue(const typename Trie::Node*)
    {
        return boundHeap_;
    }
};

}  // namespace Vorn
