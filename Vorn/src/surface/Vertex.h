#pragma once
// A vertex of a half-edge surface: its position and one half-edge leaving it.

#include "geom/SVector.h"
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

// The position of a surface vertex (a vertex handle of any precision) as a vector of T.
template <class T, class VertexIter>
inline SVector<3, T> vertexPosition(const VertexIter& v)
{
    return SVector<3, T>(v->second.x, v->second.y, v->second.z);
}

}  // namespace Vorn
