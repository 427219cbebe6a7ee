#pragma once
// Where the records of packed loops lie, for the tests that compare them exactly: each vertex
// record's point (the loop vertex unpacking made of it), and each edge record under the base
// triangle its ends share, with their places as weights of that triangle's corners 1 and 2 (an
// affine frame of its plane: points lie on one line there exactly when they do in space). Shared
// by the joining of records that touch and the search for records that cross.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

#include "area/FlatPointTree.h"
#include "loops/LoopsOnSurface.h"
#include "loops/TouchedElements.h"
#include "surfacefile/tom/Format.h"

namespace Vorn::record_detail {

using Place = FlatPointTree::Place;

// The points of the vertex records first, first + 1, ... of loops (null for one it lacks).
template <class S>
std::vector<const PointOnSurface<S>*> recordPoints(const LoopsOnSurface<S>& loops, unsigned first,
                                                   std::size_t count)
{
    std::vector<const PointOnSurface<S>*> point(count, nullptr);
    auto v = loops.findVertex(first);
    for (std::size_t k = 0; k < count && v != loops.verticesEnd(); ++k, ++v) {
        if (v->first != first + k)
            break;
        point[k] = &v->second.point;
    }
    return point;
}

// Where p lies in base triangle t, as its weights of t's corners 1 and 2; false when p is not a
// point of t. This is a record's one form, its place: the joining, the test for a side given
// twice and the sweep compare records by it. (A point of a base edge, once put in form by
// putRecordsOnSides, has weights there that sum to 1: seen from the triangle across the edge, 1 -
// t is its other weight exactly, and it is one place from either side.)
template <class S>
bool weightsIn(const PointOnSurface<S>& p, typename Surface<S>::TriangleIter t, Place& out)
{
    double w[3] = {0, 0, 0};
    if (p.inTriangle && p.triangle == t) {
        for (int k = 0; k < 3; ++k)
            w[k] = double(p.bary[k]);
    } else {
        const auto cornerOf = [&](typename Surface<S>::VertexIter v) {
            for (unsigned k = 0; k < 3; ++k)
                if (t->second.vertex(k) == v)
                    return int(k);
            return -1;
        };
        if (p.onVertex) {
            const int k = cornerOf(p.vertex);
            if (k < 0)
                return false;
            w[k] = 1;
        } else if (p.onEdge) {
            const int a = cornerOf(p.halfEdge->vertex), b = cornerOf(p.halfEdge->twin->vertex);
            if (a < 0 || b < 0)
                return false;
            w[a] = 1 - double(p.t);
            w[b] = double(p.t);
        } else {
            return false;
        }
    }
    out = Place{w[1], w[2]};
    return true;
}

// Each edge record whose ends share a base triangle, as (that triangle's id, the record's index,
// the triangle), grouped by the id.
template <class S>
std::vector<std::tuple<unsigned, std::size_t, typename Surface<S>::TriangleIter>> sidesByTriangle(
    const std::vector<::PackedLoopEdge>& edges, const std::vector<const PointOnSurface<S>*>& point)
{
    std::vector<std::tuple<unsigned, std::size_t, typename Surface<S>::TriangleIter>> sides;
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const ::PackedLoopEdge& e = edges[i];
        if (e.start >= point.size() || e.end >= point.size() || !point[e.start] || !point[e.end])
            continue;
        const auto t = firstCommonTriangle(*point[e.start], *point[e.end]);
        if (t != Surface<S>::nullFace)
            sides.emplace_back(t->first, i, t);
    }
    std::stable_sort(sides.begin(), sides.end(),
                     [](const auto& x, const auto& y) { return std::get<0>(x) < std::get<0>(y); });
    return sides;
}

}  // namespace Vorn::record_detail
