#include "surface/DenseIndex.h"

#include <algorithm>

#include "surface/HalfEdge.h"
#include "surface/Triangle.h"
#include "surface/Vertex.h"

namespace Vorn {

template <class T>
template <class Iter>
std::uint32_t DenseIndex<T>::IdLookup<Iter>::find(const Array<Iter>& elements, std::uint64_t nextId,
                                                  unsigned id)
{
    std::call_once(made, [&] {
        if (elements.empty())
            return;
        // Ids at or above the counter come only from a counter set back by hand; the table must
        // still reach them.
        const std::uint64_t reach = std::max<std::uint64_t>(nextId, elements.back()->first + 1ull);
        if (reach <= 2 * static_cast<std::uint64_t>(elements.size()) + 4096) {
            table.assign(static_cast<std::size_t>(reach), kNone);
            for (std::size_t k = 0; k < elements.size(); ++k)
                table[elements[k]->first] = static_cast<std::uint32_t>(k);
        } else {
            ids.resize(elements.size());
            for (std::size_t k = 0; k < elements.size(); ++k)
                ids[k] = elements[k]->first;
        }
    });
    if (ids.empty())
        return id < table.size() ? table[id] : kNone;
    const auto at = std::lower_bound(ids.begin(), ids.end(), id);
    return at != ids.end() && *at == id ? static_cast<std::uint32_t>(at - ids.begin()) : kNone;
}

template <class T>
DenseIndex<T>::DenseIndex(const Surface<T>& s)
    : surface_(&s), nextVertexId_(s.getNextVertexId()), nextTriangleId_(s.getNextTriangleId())
{
    const std::size_t nv = static_cast<std::size_t>(s.numVertices());
    vertices_.resize(nv);
    positions_.resize(nv);
    std::size_t k = 0;
    for (auto v = s.vertsBegin(); k < nv; ++v, ++k) {
        vertices_[k] = v;
        positions_[k] = vertexPosition<T>(v);
    }

    const std::size_t nt = static_cast<std::size_t>(s.numTriangles());
    triangles_.resize(nt);
    corners_.resize(nt);
    std::size_t i = 0;
    for (auto t = s.trisBegin(); i < nt; ++t, ++i) {
        triangles_[i] = t;
        // The corners as Triangle<T>::vertex gives them: the origins of the cycle's half-edges.
        const HalfEdge<T>* h = t->second.halfEdge;
        for (unsigned j = 0; j < 3; ++j, h = h->next)
            corners_[i][j] = vertexIndex(h->vertex->first);
    }
}

template <class T>
std::uint32_t DenseIndex<T>::vertexIndex(unsigned id) const
{
    return vertexLookup_.find(vertices_, nextVertexId_, id);
}

template <class T>
std::uint32_t DenseIndex<T>::triangleIndex(unsigned id) const
{
    return triangleLookup_.find(triangles_, nextTriangleId_, id);
}

template <class T>
bool DenseIndex<T>::describes(const Surface<T>& s) const
{
    return &s == surface_ && s.numVertices() == vertices_.size() &&
           s.numTriangles() == triangles_.size() && s.getNextVertexId() == nextVertexId_ &&
           s.getNextTriangleId() == nextTriangleId_;
}

template class DenseIndex<double>;
template class DenseIndex<float>;

}  // namespace Vorn
