#pragma once
// Sets of surface elements (triangles, edges, vertices of one surface), ordered by the address of
// the record each handle designates: stable while the elements exist, unrelated to ids.

#include <algorithm>
#include <iterator>
#include <set>

#include "surface/SurfaceHandles.h"

namespace Vorn {

// Orders map handles by the address of the record they designate.
struct RecordAddressLess {
    template <class Iter>
    bool operator()(const Iter& a, const Iter& b) const
    {
        return &a->second < &b->second;
    }
};

template <class T>
using TriangleSet = std::set<typename SurfaceHandles<T>::TriangleIter, RecordAddressLess>;
template <class T>
using EdgeSet = std::set<typename SurfaceHandles<T>::EdgeIter, RecordAddressLess>;
template <class T>
using VertexSet = std::set<typename SurfaceHandles<T>::VertexIter, RecordAddressLess>;

// The elements of a that b lacks, and the elements in both; single merge passes in set order.
template <class Set>
Set setDifference(const Set& a, const Set& b);
template <class Set>
Set setIntersection(const Set& a, const Set& b);

// Every element of a and of b once, in set order. Defined here so that sets of other element
// kinds (loop half-edges) combine the same way.
template <class Set>
Set setUnion(const Set& a, const Set& b)
{
    Set out;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()),
                   a.key_comp());
    return out;
}

}  // namespace Vorn
