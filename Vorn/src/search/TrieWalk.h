#pragma once
// How the closest-point and ray queries walk a KD-trie (its nodes through their pointers, or its
// flat array) and read a leaf's lists (the nodes' handle lists, or the flat form's positions and
// byte references). Internal to the search library.

#include <cstdint>
#include <type_traits>
#include <vector>

#include "geom/Vector.h"
#include "platform/Prefetch.h"
#include "search/KDTrie.h"
#include "surface/Surface.h"

namespace Vorn::trieWalk {

template <class T>
Vec3<T> position(typename Surface<T>::VertexIter v)
{
    return Vec3<T>(v->second.x, v->second.y, v->second.z);
}

// The trie's nodes reached through their pointers.
template <class T>
struct PointerWalk {
    using Trie = KDTrie<T>;
    using Ref = const typename Trie::Node*;
    static constexpr bool kFlat = false;
    static bool isNull(Ref n) { return n == nullptr; }
    static bool isBranch(Ref n) { return n->isBranch(); }
    static bool isLeaf(Ref n) { return n->isLeaf(); }
    static const typename Trie::Leaf& leaf(Ref n)
    {
        return static_cast<const typename Trie::Leaf&>(*n);
    }
    static const typename Trie::Branch& branch(Ref n)
    {
        return static_cast<const typename Trie::Branch&>(*n);
    }
    static unsigned axis(Ref n) { return branch(n).axis(); }
    static T splitValue(Ref n) { return branch(n).splitValue(); }
    static Ref below(Ref n) { return branch(n).below(); }
    static Ref above(Ref n) { return branch(n).above(); }
};

// The same nodes in the trie's flat array.
template <class T>
struct FlatWalk {
    using Flat = typename KDTrie<T>::FlatNode;
    using Ref = const Flat*;
    static constexpr bool kFlat = true;
    Ref base;
    const typename KDTrie<T>::FlatLeaf* leaves;
    explicit FlatWalk(const KDTrie<T>& trie)
        : base(trie.flatNodes().data()), leaves(trie.flatLeaves().data())
    {}
    static bool isNull(Ref n) { return n->kind == Flat::kNull; }
    static bool isBranch(Ref n) { return n->kind < Flat::kLeaf; }
    static bool isLeaf(Ref n) { return n->kind == Flat::kLeaf; }
    const typename KDTrie<T>::FlatLeaf& leaf(Ref n) const { return leaves[n->above]; }
    static unsigned axis(Ref n) { return n->kind; }
    static T splitValue(Ref n) { return n->splitValue; }
    static Ref below(Ref n) { return n + 1; }
    Ref above(Ref n) const { return base + n->above; }
};

// Touches the records a leaf test reads, one step of the pointer chains at a time over the whole
// list: the misses of different elements then overlap, where the test itself would wait for each
// element's chain (triangle, half-edge, next half-edge, corner) one record after the other.
template <class T>
void prefetchVertices(const std::vector<typename Surface<T>::VertexIter>& vs)
{
    for (const auto& v : vs)
        prefetchMemory(&v->second);
}

template <class T>
void prefetchEdges(const std::vector<typename Surface<T>::EdgeIter>& es)
{
    for (const auto& e : es)
        prefetchMemory(&e->second);
    for (const auto& e : es) {
        prefetchMemory(&e->second.halfEdges[0].vertex->second);
        prefetchMemory(&e->second.halfEdges[1].vertex->second);
    }
}

template <class T>
void prefetchTriangles(const std::vector<typename Surface<T>::TriangleIter>& ts)
{
    for (const auto& t : ts)
        prefetchMemory(&t->second);
    for (const auto& t : ts)
        prefetchMemory(t->second.halfEdge);
    for (const auto& t : ts) {
        const HalfEdge<T>* h = t->second.halfEdge;
        prefetchMemory(&h->vertex->second);
        prefetchMemory(h->next);
    }
    for (const auto& t : ts) {
        const HalfEdge<T>* h = t->second.halfEdge->next;
        prefetchMemory(&h->vertex->second);
        prefetchMemory(h->next);
    }
    for (const auto& t : ts)
        prefetchMemory(&t->second.halfEdge->next->next->vertex->second);
}

// A leaf's lists as the leaf tests read them: counts, positions and handles, through the nodes'
// handle lists (NodeLists) or the flat form's arrays (FlatLists).
template <class T>
struct NodeLists {
    const typename KDTrie<T>::Leaf& leaf;
    std::uint32_t numVertices() const { return std::uint32_t(leaf.vertices().size()); }
    Vec3<T> vertex(std::uint32_t k) const { return position<T>(leaf.vertices()[k]); }
    typename Surface<T>::VertexIter vertexHandle(std::uint32_t k) const
    {
        return leaf.vertices()[k];
    }
    std::uint32_t numEdges() const { return std::uint32_t(leaf.edges().size()); }
    Vec3<T> edgeEnd(std::uint32_t k, int i) const
    {
        return position<T>(leaf.edges()[k]->second.halfEdges[i].vertex);
    }
    typename Surface<T>::EdgeIter edgeHandle(std::uint32_t k) const { return leaf.edges()[k]; }
    std::uint32_t numTriangles() const { return std::uint32_t(leaf.triangles().size()); }
    typename KDTrie<T>::Corners corners(std::uint32_t k) const
    {
        const HalfEdge<T>* h0 = leaf.triangles()[k]->second.halfEdge;
        return {position<T>(h0->vertex), position<T>(h0->next->vertex),
                position<T>(h0->next->next->vertex)};
    }
    typename Surface<T>::TriangleIter triangleHandle(std::uint32_t k) const
    {
        return leaf.triangles()[k];
    }
};

// A flat leaf's references to positions: through its table (narrow) or as they are (wide).
struct NarrowRefs {
    const std::uint32_t* table;
    const std::uint8_t* refs;
    std::uint32_t operator[](std::uint32_t i) const { return table[refs[i]]; }
};
struct WideRefs {
    const std::uint32_t* slots;
    std::uint32_t operator[](std::uint32_t i) const { return slots[i]; }
};

template <class T, class Refs>
struct FlatLists {
    // The arrays' starts, read once: the tests write the search's members, which could be the
    // trie's for all the compiler knows.
    FlatLists(const KDTrie<T>& trie, const typename KDTrie<T>::FlatLeaf& leaf)
        : positions(trie.flatPositions().data()),
          vertices(positions + leaf.vertices),
          refs(refsOf(trie, leaf)),
          node(*leaf.node),
          nv(leaf.numVertices),
          ne(leaf.numEdges),
          nt(leaf.numTriangles)
    {}
    static Refs refsOf(const KDTrie<T>& trie, const typename KDTrie<T>::FlatLeaf& leaf)
    {
        if constexpr (std::is_same_v<Refs, NarrowRefs>)
            return Refs{trie.flatSlots().data() + leaf.slots, trie.flatRefs().data() + leaf.refs};
        else
            return Refs{trie.flatSlots().data() + leaf.slots + leaf.numVertices};
    }
    std::uint32_t numVertices() const { return nv; }
    const Vec3<T>& vertex(std::uint32_t k) const { return vertices[k]; }
    typename Surface<T>::VertexIter vertexHandle(std::uint32_t k) const
    {
        return node.vertices()[k];
    }
    std::uint32_t numEdges() const { return ne; }
    const Vec3<T>& edgeEnd(std::uint32_t k, int i) const
    {
        return positions[refs[2 * k + std::uint32_t(i)]];
    }
    typename Surface<T>::EdgeIter edgeHandle(std::uint32_t k) const { return node.edges()[k]; }
    std::uint32_t numTriangles() const { return nt; }
    typename KDTrie<T>::Corners corners(std::uint32_t k) const
    {
        const std::uint32_t i = 2 * ne + 3 * k;
        return {positions[refs[i]], positions[refs[i + 1]], positions[refs[i + 2]]};
    }
    typename Surface<T>::TriangleIter triangleHandle(std::uint32_t k) const
    {
        return node.triangles()[k];
    }

    const Vec3<T>* positions;
    const Vec3<T>* vertices;
    Refs refs;
    const typename KDTrie<T>::Leaf& node;
    std::uint32_t nv, ne, nt;
};

}  // namespace Vorn::trieWalk
