#pragma once
// A read-only dense view of a surface for the paths that walk every element many times: the
// vertices and triangles in map order, numbered 0, 1, ... (their dense indices), with the
// vertices' positions and the triangles' corners as flat arrays, and the way between ids,
// handles and dense indices in both directions. Callers attach arrays of their own per vertex or
// per triangle (VertexData, TriangleData) instead of maps keyed by handle.
//
// The view is the surface as it was when the view was made: it does not follow later changes
// (an added, removed or renumbered element, a moved vertex). Whoever owns the surface makes the
// view once per state of it and hands the same view to every reader of that state;
// describes() tells a reader whether a surface still has the elements the view was made from.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "geom/SVector.h"
#include "platform/LargeMemory.h"
#include "surface/Surface.h"

namespace Vorn {

template <class T>
class DenseIndex {
public:
    using VertexIter = typename Surface<T>::VertexIter;
    using TriangleIter = typename Surface<T>::TriangleIter;
    // Dense indices of a triangle's corners: corner k is Triangle<T>::vertex(k).
    using Corners = std::array<std::uint32_t, 3>;

    // The view's arrays: for a million-triangle surface several are tens of megabytes, and a view
    // made for each image or each depth buffer would otherwise fault fresh pages in every time.
    template <class V>
    using Array = std::vector<V, LargeAllocator<V>>;

    // The dense index of an id or handle that names no element of the view.
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    explicit DenseIndex(const Surface<T>& surface);

    std::uint32_t numVertices() const { return static_cast<std::uint32_t>(vertices_.size()); }
    std::uint32_t numTriangles() const { return static_cast<std::uint32_t>(triangles_.size()); }

    // Per vertex: its handle and position.
    const Array<VertexIter>& vertices() const { return vertices_; }
    const Array<SVector<3, T>>& positions() const { return positions_; }
    // Per triangle: its handle and corners.
    const Array<TriangleIter>& triangles() const { return triangles_; }
    const Array<Corners>& corners() const { return corners_; }
    // The id of a dense index.
    unsigned vertexId(std::uint32_t k) const { return vertices_[k]->first; }
    unsigned triangleId(std::uint32_t i) const { return triangles_[i]->first; }

    // Dense index of an id, or kNone.
    std::uint32_t vertexIndex(unsigned id) const;
    std::uint32_t triangleIndex(unsigned id) const;
    // Dense index of a handle of the surface the view was made from.
    std::uint32_t index(const VertexIter& v) const { return vertexIndex(v->first); }
    std::uint32_t index(const TriangleIter& t) const { return triangleIndex(t->first); }

    // Whether s is the surface the view was made from and still holds as many vertices and
    // triangles under the same id counters: a cheap test that catches additions and removals,
    // not moved vertices.
    bool describes(const Surface<T>& s) const;

private:
    // Ids to dense indices: a table indexed by id where the ids are dense enough for one (the
    // id counter at most twice the count, plus a margin), else a binary search of the ids,
    // which map order gives sorted. Made on the first lookup (the drawing paths ask none), by
    // whichever of any number of readers asks first.
    template <class Iter>
    struct IdLookup {
        std::once_flag made;
        Array<std::uint32_t> table;
        Array<unsigned> ids;  // only where the ids are too sparse for a table
        std::uint32_t find(const Array<Iter>& elements, std::uint64_t nextId, unsigned id);
    };

    const Surface<T>* surface_;
    std::uint64_t nextVertexId_;
    std::uint64_t nextTriangleId_;
    Array<VertexIter> vertices_;
    Array<SVector<3, T>> positions_;
    Array<TriangleIter> triangles_;
    Array<Corners> corners_;
    mutable IdLookup<VertexIter> vertexLookup_;
    mutable IdLookup<TriangleIter> triangleLookup_;
};

// An array of one V per element of one kind of a DenseIndex, indexed by dense index: the
// per-element records a path keeps beside the view, in place of a map keyed by handle.
enum class DenseElement { vertex, triangle };

template <DenseElement E, class V, class Alloc = std::allocator<V>>
class DenseData {
public:
    DenseData() = default;
    template <class T>
    explicit DenseData(const DenseIndex<T>& index, const V& init = V())
        : values_(E == DenseElement::vertex ? index.numVertices() : index.numTriangles(), init)
    {}

    V& operator[](std::uint32_t k) { return values_[k]; }
    const V& operator[](std::uint32_t k) const { return values_[k]; }
    std::size_t size() const { return values_.size(); }
    V* data() { return values_.data(); }
    const V* data() const { return values_.data(); }
    auto begin() { return values_.begin(); }
    auto end() { return values_.end(); }
    auto begin() const { return values_.begin(); }
    auto end() const { return values_.end(); }

private:
    std::vector<V, Alloc> values_;
};

template <class V, class Alloc = std::allocator<V>>
using VertexData = DenseData<DenseElement::vertex, V, Alloc>;
template <class V, class Alloc = std::allocator<V>>
using TriangleData = DenseData<DenseElement::triangle, V, Alloc>;

extern template class DenseIndex<double>;
extern template class DenseIndex<float>;

}  // namespace Vorn
