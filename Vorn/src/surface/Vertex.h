#pragma once
// A vertex of a half-edge surface: its position and one half-edge leaving it.

#include "surface/SurfaceHandles.h"

namespace Vorn {

template <class T>
struct Vertex {
    T x = 0;
    T y = 0;
    T z = 0;
    // One outgoing half-edge; null while no edge touches the vertex.
    HalfEdge<T>* halfEdge = nullptr;

    Vertex() = default;
    Vertex(T px, T py, T pz) : x(px), y(py), z(pz) {}
};

}  // namespace Vorn
