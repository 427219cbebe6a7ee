#pragma once
// How two loop edges meet, and the edits that turn a meeting into a shared loop vertex: the
// crossing record, placing one point on two edges, joining two loop vertices at one place, and
// snapping nearly coincident vertices on a base edge together.

#include <cstdint>

#include "loops/LoopsOnSurface.h"

namespace Vorn {

template <class T>
struct EdgeCrossing {
    using LoopEdgeIter = typename LoopsOnSurface<T>::LoopEdgeIter;

    static constexpr std::int32_t kCross = 0;    // a new point inside both edges
    static constexpr std::int32_t kTouch = 1;    // an existing end point of either edge
    static constexpr std::int32_t kOverlap = 2;  // a common stretch along one base edge
    static constexpr std::int32_t kNone = 3;

    std::int32_t kind = kNone;
    LoopEdgeIter a{};
    LoopEdgeIter b{};
    PointOnSurface<T> point;
    std::int32_t idA = 0;
    std::int32_t idB = 0;

    EdgeCrossing(LoopEdgeIter ea, LoopEdgeIter eb);

    // Whether some end of a is the same point as some end of b; sets kind (touch, or overlap
    // when both ends of a are shared) and point.
    bool sharedEndPoint();

private:
    void inTriangle(typename Surface<T>::TriangleIter tri);
    void alongBaseEdge(typename Surface<T>::EdgeIter E);
};

// The barycentric weights of p in base triangle t: p's own weights in its triangle, the weights
// of its vertex or edge seen from t, (0, 0, 0) for a vertex t does not hold.
template <class T>
Vec3<T> pointBaryInTriangle(const PointOnSurface<T>& p, typename Surface<T>::TriangleIter t);

// Joins two loop vertices at one place; the smaller id survives and takes the other's edges in
// ring order. Returns the survivor.
template <class T>
typename LoopsOnSurface<T>::LoopVertexIter mergeLoopVertices(
    LoopsOnSurface<T>& s, typename LoopsOnSurface<T>::LoopVertexIter x,
    typename LoopsOnSurface<T>::LoopVertexIter y);

// Puts point on edges a and b (splitting them where it is not an end) and returns the one vertex
// both now pass through.
template <class T>
typename LoopsOnSurface<T>::LoopVertexIter joinEdgesAtPoint(
    LoopsOnSurface<T>& loops, typename LoopsOnSurface<T>::LoopEdgeIter a,
    typename LoopsOnSurface<T>::LoopEdgeIter b, const PointOnSurface<T>& point);

// Makes the two edges of c meet as c says. Returns the meeting vertex for a crossing or touch,
// the vertices' end() for an overlap.
template <class T>
typename LoopsOnSurface<T>::LoopVertexIter insertCrossing(LoopsOnSurface<T>& loops,
                                                          const EdgeCrossing<T>& c, T tol);

// Of two loop vertices on one base edge closer than tol, the one not on a base vertex takes the
// other's point (the later one in id order when neither is on a base vertex).
template <class T>
void snapCloseVerticesOnEdges(LoopsOnSurface<T>& loops, T tol);

}  // namespace Vorn
