#pragma once
// The base triangle or base edge of lowest id that two points on a surface both touch, without
// building the sets: a point inside a triangle or on an edge touches at most two of each, so only
// points on a base vertex (whose fan may be long) take the sets. The searches and ring keys of
// loop edges ask this for nearly every pair of ends; ids rather than record addresses make the
// choice the same from run to run.

#include <algorithm>

#include "loops/PointOnSurface.h"

namespace Vorn {

namespace touched {

// Up to two handles in id order; `many` for a point on a base vertex.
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
            if (x->first < item[0]->first) {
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

// The element of both lists with the lowest id, or none; bothSets() gives the intersection of
// the full sets when either point is on a base vertex.
template <class Iter, class BothSets>
Iter firstOfBoth(const Few<Iter>& a, const Few<Iter>& b, const Iter& none, BothSets bothSets)
{
    if ((a.count == 0 && !a.many) || (b.count == 0 && !b.many))
        return none;
    if (a.many || b.many) {
        const auto common = bothSets();
        if (common.empty())
            return none;
        return *std::min_element(common.begin(), common.end(),
                                 [](const Iter& x, const Iter& y) { return x->first < y->first; });
    }
    for (int i = 0; i < a.count; ++i)
        for (int j = 0; j < b.count; ++j)
            if (a.item[i] == b.item[j])
                return a.item[i];
    return none;
}

}  // namespace touched

// The base triangle of lowest id both points touch, or the base's null face.
template <class T>
typename Surface<T>::TriangleIter firstCommonTriangle(const PointOnSurface<T>& p,
                                                      const PointOnSurface<T>& q)
{
    return touched::firstOfBoth(
        touched::triangles(p), touched::triangles(q), Surface<T>::nullFace,
        [&] { return setIntersection(p.touchedTriangles(), q.touchedTriangles()); });
}

// The base edge of lowest id both points touch, or the base's null edge.
template <class T>
typename Surface<T>::EdgeIter firstCommonEdge(const PointOnSurface<T>& p,
                                              const PointOnSurface<T>& q)
{
    return touched::firstOfBoth(touched::edges(p), touched::edges(q), Surface<T>::nullEdge, [&] {
        return setIntersection(p.touchedEdges(), q.touchedEdges());
    });
}

}  // namespace Vorn
