// The flat edge graph committed to the fragment surface, and the entry that builds it.

#include "area/fragments/FragmentEdges.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "area/RadixSort.h"
#include "area/fragments/FlatOverlay.h"

namespace Vorn::fragments_detail {

// Vertices in id order, then edges in id order, each edge's halves linked into its end vertices'
// fans in ring order: the links adding one edge at a time after its nearest ring neighbours
// already added would make, without walking a fan for every edge. A vertex keeps, as then, the
// half-edge leaving it along its first edge.
template <class T>
void FlatOverlay<T>::commit(S& fragments, Loops& vertices) const
{
    // Sorting (id, index) keys reads no record. The keys go in with ascending indices, so a
    // stable sort by the id alone puts them in (id, index) order.
    std::vector<std::uint64_t> order;
    order.reserve(std::max(verts.size(), edges.size()));
    auto byId = [](std::uint64_t key) { return key >> 32; };
    for (std::size_t i = 0; i < verts.size(); ++i)
        order.push_back(std::uint64_t(verts[i].id) << 32 | i);
    radixSort(order, byId, 32);
    std::vector<typename S::VertexIter> handle(verts.size());
    for (const std::uint64_t key : order) {
        const Vert& v = verts[std::uint32_t(key)];
        handle[std::uint32_t(key)] =
            fragments.addVertex(Vertex<T>(v.position[0], v.position[1], v.position[2]), v.id);
        typename Loops::LoopVertex lv;
        lv.point = v.point;
        vertices.addVertex(lv, v.id);
    }
    order.clear();
    for (std::size_t e = 0; e < edges.size(); ++e)
        if (edges[e].alive)
            order.push_back(std::uint64_t(edges[e].id) << 32 | e);
    radixSort(order, byId, 32);
    std::vector<HalfEdge<T>*> made(edges.size(), nullptr);
    std::vector<HalfEdge<T>*> first(verts.size(), nullptr);
    for (const std::uint64_t key : order) {
        const Edge& edge = edges[std::uint32_t(key)];
        const auto e = fragments.addEdge(handle[edge.from], handle[edge.to], edge.id);
        if (e == fragments.edgesEnd())
            continue;
        made[std::uint32_t(key)] = &e->second.halfEdges[0];
        for (int s = 0; s < 2; ++s) {
            HalfEdge<T>*& f = first[s == 0 ? edge.from : edge.to];
            if (f == nullptr)
                f = &e->second.halfEdges[s];
        }
    }
    // Around each vertex, the half arriving along one ring edge continues along the next made.
    for (std::size_t v = 0; v < verts.size(); ++v) {
        if (first[v] == nullptr)
            continue;
        handle[v]->second.halfEdge = first[v];
        HalfEdge<T>* prev = nullptr;
        HalfEdge<T>* head = nullptr;
        for (std::size_t i = ringBegin[v]; i < ringBegin[v + 1]; ++i) {
            const Half& x = ringItems[i];
            if (made[x.edge] == nullptr)
                continue;
            HalfEdge<T>* leaving = made[x.edge] + x.side;
            if (prev == nullptr)
                head = leaving;
            else
                fragments.setNext(prev, leaving);
            prev = leaving->twin;
        }
        fragments.setNext(prev, head);
    }
}

template class FlatOverlay<double>;
template class FlatOverlay<float>;

}  // namespace Vorn::fragments_detail

namespace Vorn {

template <class T>
bool addFragmentEdges(const Surface<T>&, const LoopsOnSurface<T>& loops,
                      const std::vector<typename Surface<T>::EdgeIter>& copied,
                      std::vector<typename Surface<T>::VertexIter>& corners, Surface<T>& fragments,
                      LoopsOnSurface<T>& vertices, EdgeGraphHandOver<T>* handOver)
{
    fragments_detail::FlatOverlay<T> overlay;
    if (!overlay.build(loops, copied, corners))
        return false;
    overlay.commit(fragments, vertices);
    if (handOver != nullptr) {
        handOver->made = true;
        // A successful build placed every copied edge at a corner in the corner's ring, which
        // takes them only from the fan walk.
        handOver->cornerFansHoldCopied = overlay.longestFan() < kFanWalkLimit;
    }
    return true;
}

template bool addFragmentEdges<double>(const Surface<double>&, const LoopsOnSurface<double>&,
                                       const std::vector<Surface<double>::EdgeIter>&,
                                       std::vector<Surface<double>::VertexIter>&, Surface<double>&,
                                       LoopsOnSurface<double>&, EdgeGraphHandOver<double>*);
template bool addFragmentEdges<float>(const Surface<float>&, const LoopsOnSurface<float>&,
                                      const std::vector<Surface<float>::EdgeIter>&,
                                      std::vector<Surface<float>::VertexIter>&, Surface<float>&,
                                      LoopsOnSurface<float>&, EdgeGraphHandOver<float>*);

}  // namespace Vorn
