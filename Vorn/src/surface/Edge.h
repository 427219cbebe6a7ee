#pragma once
// An edge of a half-edge surface: its two half-edges, stored in place so that one map node
// holds the edge and both halves.

#include "surface/HalfEdge.h"

namespace Vorn {

template <class T>
struct Edge {
    using H = SurfaceHandles<T>;

    // halfEdges[0] runs from the first vertex to the second, halfEdges[1] back.
    HalfEdge<T> halfEdges[2];

    // Both halves boundary, twins of each other, every other link null (nullEdge, nullFace,
    // nullNormal, no next).
    Edge(typename H::VertexIter a, typename H::VertexIter b);
    // Copies every field of both halves and links the copies as each other's twins; the other
    // links still refer to the source until the owner sets them.
    Edge(const Edge& other);
    Edge& operator=(const Edge& other);
};

extern template struct Edge<double>;
extern template struct Edge<float>;

}  // namespace Vorn
