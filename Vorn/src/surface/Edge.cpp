#include "surface/Edge.h"

#include "surface/Surface.h"

namespace Vorn {

template <class T>
Edge<T>::Edge(typename H::VertexIter a, typename H::VertexIter b)
{
    for (int i = 0; i < 2; ++i) {
        HalfEdge<T>& h = halfEdges[i];
        h.edge = Surface<T>::nullEdge;
        h.vertex = i == 0 ? a : b;
        h.twin = &halfEdges[1 - i];
        h.face = Surface<T>::nullFace;
        h.next = nullptr;
        h.normal = Surface<T>::nullNormal;
        h.isBoundary = true;
    }
}

template <class T>
Edge<T>::Edge(const Edge& other) : halfEdges{other.halfEdges[0], other.halfEdges[1]}
{
    halfEdges[0].twin = &halfEdges[1];
    halfEdges[1].twin = &halfEdges[0];
}

template <class T>
Edge<T>& Edge<T>::operator=(const Edge& other)
{
    halfEdges[0] = other.halfEdges[0];
    halfEdges[1] = other.halfEdges[1];
    halfEdges[0].twin = &halfEdges[1];
    halfEdges[1].twin = &halfEdges[0];
    return *this;
}

template struct Edge<double>;
template struct Edge<float>;

}  // namespace Vorn
