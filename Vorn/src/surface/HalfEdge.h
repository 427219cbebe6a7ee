#pragma once
// One directed side of an edge. Half-edges live inside their edge's record, never alone.

#include "surface/SurfaceHandles.h"

namespace Vorn {

template <class T>
struct HalfEdge {
    using H = SurfaceHandles<T>;

    typename H::EdgeIter edge;      // the edge that holds this half-edge
    typename H::VertexIter vertex;  // origin
    HalfEdge* twin = nullptr;       // the other half of the same edge, running the other way
    // The triangle on this side, the boundary loop this half-edge belongs to, the surface's
    // bdrysEnd() for a boundary half-edge no loop has claimed yet, or nullFace.
    typename H::TriangleIter face;
    HalfEdge* next = nullptr;       // next half-edge of the same triangle or boundary loop
    typename H::NormalIter normal;  // normal used at the origin corner, or nullNormal
    bool isBoundary = true;         // no triangle on this side
};

}  // namespace Vorn
