#pragma once
// The first base triangle or base edge that two points on a surface both touch, in the address
// order of TriangleSet and EdgeSet, without building the sets: a point inside a triangle or on
// an edge touches at most two of each, so only points on a base vertex (whose fan may be long)
// take the sets. The searches and ring keys of loop edges ask this for nearly every pair of ends.

#include "loops/PointOnSurface.h"

namespace Vorn {

namespace touched {

// Up to two handles in address order; `many` for a point on a base vertex.
template <class Iter>
struct Few {
    Iter item[2];
    int count = 0;
    bool many = false;

    void add(const Iter& x)
    {
        if (count == 1) {
            if (x == item[0])
                return;
            if (RecordAddressLess()(x, item[0])) {
                item[1] = item[0];
                item[0] = x;
                count = 2;
                return;
            }
        }
        item[count++] = x;
    }
};

template <class T>
Few<typename Surface<T>::TriangleIter> triangles(const PointOnSurface<T>& p)
{
    Few<typename Surface<T>::TriangleIter> out;
    if (!p.inTriangle)
        return out;
    if (p.onVertex) {
        out.many = true;
    } else if (p.onEdge) {
        if (!p.halfEdge->isBoundary)
            out.add(p.halfEdge->face);
        if (!p.halfEdge->twin->isBoundary)
            out.add(p.halfEdge->twin->face);
    } else {
        out.add(p.triangle);
    }
    return out;
}

template <class T>
Few<typename Surface<T>::EdgeIter> edges(const PointOnSurface<T>& p)
{
    Few<typename Surface<T>::EdgeIter> out;
    if (!p.onEdge)
        return out;
    if (p.onVertex)
        out.many = true;
    else
        out.add(p.halfEdge->edge);
    return out;
}

// The element of both lists with the lowest address, or none; bothSets() gives the
// intersection of the full sets when either point is on a base vertex.
template <class Iter, class BothSets>
Iter firstOfBoth(const Few<Iter>& a, const Few<Iter>& b, const Iter& none, BothSets bothSets)
{
    if ((a.count == 0 && !a.many) || (b.count == 0 && !b.many))
        return none;
    if (a.many || b.many) {
        const auto common = bothSets();
        return common.empty() ? none : *common.begin();
    }
    for (int i = 0; i < a.count; ++i)
        for (int j = 0; j < b.count; ++j)
            if (a.item[i] == b.item[j])
                return a.item[i];
    return none;
}

}  // namespace touched

// The first base triangle both points touch (setIntersection of their touchedTriangles), or the
// base's null face.
template <class T>
typename Surface<T>::TriangleIter firstCommonTriangle(const PointOnSurface<T>& p,
                                                      const PointOnSurface<T>& q)
{
    return touched::firstOfBoth(
        touched::triangles(p), touched::triangles(q), Surface<T>::nullFace,
        [&] { return setIntersection(p.touchedTriangles(), q.touchedTriangles()); });
}

// The first base edge both points touch (setIntersection of their touchedEdges), or the base's
// null edge.
template <class T>
typename Surface<T>::EdgeIter firstCommonEdge(const PointOnSurface<T>& p,
                                              const PointOnSurface<T>& q)
{
    return touched::firstOfBoth(touched::edges(p), touched::edges(q), Surface<T>::nullEdge, [&] {
        return setIntersection(p.touchedEdges(), q.touchedEdges());
    });
}

}  // namespace Vorn
