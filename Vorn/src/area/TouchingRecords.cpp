#include "area/TouchingRecords.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "area/ExactOrientation.h"
#include "area/FlatPointTree.h"
#include "geom/Vector.h"
#include "loops/TouchedElements.h"

namespace Vorn {

namespace {

using Point2 = FlatPointTree::Place;
using D3 = Vec3<double>;

// A place as a hash key: its three coordinates' bits (-0 taken as +0).
struct PlaceKey {
    std::array<std::uint64_t, 3> bits;
    bool operator==(const PlaceKey&) const = default;
};
struct PlaceHash {
    std::size_t operator()(const PlaceKey& k) const
    {
        std::uint64_t h = 0x9E3779B97F4A7C15ull;
        for (std::uint64_t b : k.bits)
            h = (h ^ b) * 0xFF51AFD7ED558CCDull;
        return std::size_t(h ^ (h >> 29));
    }
};
PlaceKey keyOf(const D3& p)
{
    PlaceKey k;
    for (int i = 0; i < 3; ++i) {
        const double c = p[i] + 0.0;
        std::memcpy(&k.bits[i], &c, sizeof c);
    }
    return k;
}

// Where p lies in base triangle t, as its weights of t's corners 1 and 2 (an affine frame of the
// triangle's plane: a point lies on a line there exactly when it does in space); false when p is
// not a point of t.
template <class S>
bool weightsIn(const PointOnSurface<S>& p, typename Surface<S>::TriangleIter t, Point2& out)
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
    out = Point2{w[1], w[2]};
    return true;
}

double x(const Point2& p)
{
    return p.x;
}
double y(const Point2& p)
{
    return p.y;
}

// Whether v lies on the side a-b, strictly between its ends.
bool liesOnSide(const Point2& a, const Point2& b, const Point2& v)
{
    if (orientation(x(a), y(a), x(b), y(b), x(v), y(v)) != 0)
        return false;
    const bool alongX = x(a) != x(b);
    const double lo = alongX ? std::min(x(a), x(b)) : std::min(y(a), y(b));
    const double hi = alongX ? std::max(x(a), x(b)) : std::max(y(a), y(b));
    const double at = alongX ? x(v) : y(v);
    return lo < at && at < hi;
}

}  // namespace

template <class S>
std::vector<::PackedLoopEdge> joinTouchingRecords(const LoopsOnSurface<S>& loops, unsigned first,
                                                  std::size_t count,
                                                  const std::vector<::PackedLoopEdge>& edges,
                                                  std::vector<std::uint32_t>& gone)
{
    using Point = PointOnSurface<S>;
    std::vector<const Point*> point(count, nullptr);
    std::vector<D3> at(count);
    auto v = loops.findVertex(first);
    for (std::size_t k = 0; k < count && v != loops.verticesEnd(); ++k, ++v) {
        if (v->first != first + k)
            break;
        point[k] = &v->second.point;
        const auto p = v->second.point.position();
        at[k] = D3(double(p[0]), double(p[1]), double(p[2]));
    }
    // Records at one place become the first of them.
    std::vector<std::uint32_t> same(count);
    std::unordered_map<PlaceKey, std::uint32_t, PlaceHash> where(count);
    for (std::uint32_t k = 0; k < count; ++k) {
        same[k] = k;
        if (point[k] == nullptr)
            continue;
        const auto [it, added] = where.emplace(keyOf(at[k]), k);
        if (!added) {
            same[k] = it->second;
            gone.push_back(k);
        }
    }
    std::vector<::PackedLoopEdge> joined;
    joined.reserve(edges.size());
    for (const ::PackedLoopEdge& e : edges) {
        if (e.start >= count || e.end >= count) {
            joined.push_back(e);
            continue;
        }
        const std::uint32_t a = same[e.start], b = same[e.end];
        if (a != b)
            joined.push_back({a, b});
    }

    // Sides and the corners strictly inside base triangles, by the triangle's id.
    using TriangleIter = typename Surface<S>::TriangleIter;
    std::vector<std::tuple<unsigned, std::size_t, TriangleIter>> sides;
    std::vector<std::pair<unsigned, std::uint32_t>> inside;
    for (std::size_t i = 0; i < joined.size(); ++i) {
        const ::PackedLoopEdge& e = joined[i];
        if (e.start >= count || e.end >= count || !point[e.start] || !point[e.end])
            continue;
        const TriangleIter t = firstCommonTriangle(*point[e.start], *point[e.end]);
        if (t != Surface<S>::nullFace)
            sides.emplace_back(t->first, i, t);
    }
    for (std::uint32_t k = 0; k < count; ++k)
        if (same[k] == k && point[k] != nullptr && point[k]->inTriangle && !point[k]->onEdge)
            inside.emplace_back(point[k]->triangle->first, k);
    std::sort(sides.begin(), sides.end(),
              [](const auto& x, const auto& y) { return std::get<0>(x) < std::get<0>(y); });
    std::sort(inside.begin(), inside.end());

    // (side, place along it, corner) of every corner lying on a side.
    std::vector<std::tuple<std::size_t, double, std::uint32_t>> splits;
    std::vector<Point2> placed;
    std::vector<std::uint32_t> placedCorner;
    FlatPointTree tree;
    std::uint64_t looked = 0;
    auto c = inside.begin();
    for (auto s = sides.begin(); s != sides.end();) {
        const unsigned id = std::get<0>(*s);
        auto sEnd = s;
        while (sEnd != sides.end() && std::get<0>(*sEnd) == id)
            ++sEnd;
        while (c != inside.end() && c->first < id)
            ++c;
        auto cEnd = c;
        while (cEnd != inside.end() && cEnd->first == id)
            ++cEnd;
        if (c != cEnd) {
            const TriangleIter t = std::get<2>(*s);
            placed.clear();
            placedCorner.clear();
            for (auto k = c; k != cEnd; ++k) {
                placed.push_back(
                    {double(point[k->second]->bary[1]), double(point[k->second]->bary[2])});
                placedCorner.push_back(k->second);
            }
            // A few corners are tried against every side; many are searched for along each side.
            const bool few = std::size_t(cEnd - c) * std::size_t(sEnd - s) <= 256;
            if (!few)
                tree.build(placed);
            for (auto side = s; side != sEnd; ++side) {
                const std::size_t i = std::get<1>(*side);
                const ::PackedLoopEdge& e = joined[i];
                Point2 a, b;
                if (!weightsIn(*point[e.start], t, a) || !weightsIn(*point[e.end], t, b))
                    continue;
                const auto test = [&](std::uint32_t k) {
                    const std::uint32_t v = placedCorner[k];
                    if (v != e.start && v != e.end && liesOnSide(a, b, placed[k]))
                        splits.emplace_back(
                            i, std::abs(placed[k].x - a.x) + std::abs(placed[k].y - a.y), v);
                    return false;
                };
                if (few) {
                    for (std::uint32_t k = 0; k < placed.size(); ++k)
                        test(k);
                    continue;
                }
                // Corners on the side lie within a hair of it (weights are at most 1).
                constexpr double kBand = 1e-12;
                const Point2 ends[2] = {a, b};
                tree.search(ends, 2, kBand, test, looked);
            }
        }
        s = sEnd;
        c = cEnd;
    }
    if (splits.empty())
        return joined;
    std::sort(splits.begin(), splits.end());
    std::vector<::PackedLoopEdge> out;
    out.reserve(joined.size() + splits.size());
    auto split = splits.begin();
    for (std::size_t i = 0; i < joined.size(); ++i) {
        std::uint32_t from = joined[i].start;
        for (; split != splits.end() && std::get<0>(*split) == i; ++split) {
            out.push_back({from, std::get<2>(*split)});
            from = std::get<2>(*split);
        }
        out.push_back({from, joined[i].end});
    }
    return out;
}

template std::vector<::PackedLoopEdge> joinTouchingRecords<double>(
    const LoopsOnSurface<double>&, unsigned, std::size_t, const std::vector<::PackedLoopEdge>&,
    std::vector<std::uint32_t>&);
template std::vector<::PackedLoopEdge> joinTouchingRecords<float>(
    const LoopsOnSurface<float>&, unsigned, std::size_t, const std::vector<::PackedLoopEdge>&,
    std::vector<std::uint32_t>&);

}  // namespace Vorn
