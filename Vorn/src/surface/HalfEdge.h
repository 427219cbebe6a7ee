#pragma once
// One directed side of an edge. Half-edges live inside their edge's record, never alone.

#include <cstdint>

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

// Fan walks stop after this many steps unless told otherwise, even on a broken surface.
inline constexpr std::uint64_t kFanWalkLimit = std::uint64_t(1) << 24;

// Calls visit on the half-edges leaving start's origin in fan order (h := h.twin.next) until it
// comes round, the fan ends or visit returns true; true when visit did.
template <class T, class Visit>
bool walkFan(HalfEdge<T>* start, Visit visit, std::uint64_t limit = kFanWalkLimit)
{
    if (start == nullptr)
        return false;
    HalfEdge<T>* h = start;
    std::uint64_t steps = 0;
    do {
        if (visit(h))
            return true;
        h = h->twin->next;
    } while (h != nullptr && h != start && ++steps < limit);
    return false;
}

// The incoming half-edge whose next is q, found within limit steps round q's origin (the twin
// of the outgoing half-edge just before q in its fan); nullptr when there is none.
template <class T>
HalfEdge<T>* fanPredecessor(HalfEdge<T>* q, std::uint64_t limit)
{
    HalfEdge<T>* g = q;
    for (std::uint64_t steps = limit; steps > 0; --steps) {
        if (g->twin->next == q)
            return g->twin;
        g = g->twin->next;
        if (g == nullptr || g == q)
            break;
    }
    return nullptr;
}

}  // namespace Vorn
