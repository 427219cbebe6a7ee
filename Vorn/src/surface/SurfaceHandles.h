#pragma once
// The record types of a half-edge surface and the handles that designate them: iterators into
// the surface's id-keyed maps, compared by identity.

#include "surface/NodePool.h"

namespace Vorn {

template <class T>
struct Vertex;
template <class T>
struct HalfEdge;
template <class T>
struct Edge;
template <class T>
struct Triangle;
template <class T>
struct VertexNormal;
template <class T>
class TextureAtlas;
template <class T>
class Surface;

template <class T>
struct SurfaceHandles {
    using VertexMap = IdMap<Vertex<T>>;
    using EdgeMap = IdMap<Edge<T>>;
    using TriangleMap = IdMap<Triangle<T>>;
    using NormalMap = IdMap<VertexNormal<T>>;
    using AtlasMap = IdMap<TextureAtlas<T>>;

    using VertexIter = typename VertexMap::iterator;
    using EdgeIter = typename EdgeMap::iterator;
    using TriangleIter = typename TriangleMap::iterator;
    using NormalIter = typename NormalMap::iterator;
    using AtlasIter = typename AtlasMap::iterator;
};

// Half-edge id of the two halves of edge `edgeId`: the edge id itself for halfEdges[0], with
// bit 31 set for halfEdges[1].
inline unsigned halfEdgeIdOf(unsigned edgeId, int half)
{
    return half == 0 ? edgeId : (edgeId | 0x80000000u);
}

}  // namespace Vorn
