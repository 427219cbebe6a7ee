#include "area/TouchingRecords.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <boost/pending/disjoint_sets.hpp>

#include "area/ExactOrientation.h"
#include "area/LoopRecordPlaces.h"
#include "geom/Vector.h"

namespace Vorn {

namespace {

using Point2 = FlatPointTree::Place;
using record_detail::sidesByTriangle;
using record_detail::weightsIn;
using D3 = Vec3<double>;

// A place as a hash key: three words, a point's coordinates' bits or a base triangle's id and a
// place's two weights' bits (-0 taken as +0).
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
std::uint64_t bitsOf(double c)
{
    c += 0.0;
    std::uint64_t b = 0;
    std::memcpy(&b, &c, sizeof c);
    return b;
}
PlaceKey keyOf(const D3& p)
{
    return PlaceKey{{bitsOf(p[0]), bitsOf(p[1]), bitsOf(p[2])}};
}
PlaceKey keyOf(unsigned triangle, const Point2& at)
{
    return PlaceKey{{triangle, bitsOf(at.x), bitsOf(at.y)}};
}

// How many base elements a point lies on: a vertex (0) before an edge (1) before a triangle (2).
template <class S>
int depthOf(const PointOnSurface<S>& p)
{
    return p.onVertex ? 0 : p.onEdge ? 1 : 2;
}

// Whether v lies on the side a-b, strictly between its ends.
bool liesOnSide(const Point2& a, const Point2& b, const Point2& v)
{
    if (orientation(a.x, a.y, b.x, b.y, v.x, v.y) != 0)
        return false;
    const bool alongX = a.x != b.x;
    const double lo = alongX ? std::min(a.x, b.x) : std::min(a.y, b.y);
    const double hi = alongX ? std::max(a.x, b.x) : std::max(a.y, b.y);
    const double at = alongX ? v.x : v.y;
    return lo < at && at < hi;
}

}  // namespace

template <class S>
void putRecordsOnSides(LoopsOnSurface<S>& loops, unsigned first, std::size_t count)
{
    auto v = loops.findVertex(first);
    for (std::size_t k = 0; k < count && v != loops.verticesEnd(); ++k, ++v) {
        if (v->first != first + k)
            break;
        PointOnSurface<S>& p = v->second.point;
        if (!p.inTriangle || p.onVertex)
            continue;
        // The corner across the side: the one of weight 0, or corner 0 where its weight is too
        // small to change a sum of 1 (the place cannot tell the point from one of the side).
        Vec3<S> w = p.bary;
        int across = 0;
        while (across < 3 && w[across] != S(0))
            ++across;
        if (across == 3) {
            if (w[0] > std::numeric_limits<S>::epsilon() / 2)
                continue;
            across = 0;
        }
        w[across] = 0;
        // The larger weight kept (1 - it is exact from 0.5 up) and the smaller made up to 1: a
        // rule of the two weights alone, so that a point named from either triangle of its edge
        // comes out the same.
        S& a = w[(across + 1) % 3];
        S& b = w[(across + 2) % 3];
        S& large = a < b ? b : a;
        S& small = a < b ? a : b;
        large = std::max(large, S(0.5));
        small = 1 - large;
        if (w == p.bary)
            continue;
        // The two weights sum to 1 exactly: normalising them again leaves them as they are.
        p.setInTriangle(p.triangle, w, true);
    }
}

template <class S>
std::vector<::PackedLoopEdge> joinTouchingRecords(const LoopsOnSurface<S>& loops, unsigned first,
                                                  std::size_t count,
                                                  const std::vector<::PackedLoopEdge>& edges,
                                                  std::vector<std::uint32_t>& gone,
                                                  std::optional<unsigned>& crowded)
{
    crowded.reset();
    const auto point = record_detail::recordPoints(loops, first, count);
    std::vector<D3> at(count);
    for (std::size_t k = 0; k < count; ++k)
        if (point[k] != nullptr) {
            const auto p = point[k]->position();
            at[k] = D3(double(p[0]), double(p[1]), double(p[2]));
        }
    // Records at one place of a base triangle holding them, or at one point of space, become
    // one: the one on the fewest base elements, then the first.
    boost::disjoint_sets_with_storage<> sets(count);
    {
        std::unordered_map<PlaceKey, std::uint32_t, PlaceHash> where(2 * count);
        const auto meet = [&](const PlaceKey& key, std::uint32_t k) {
            const auto [it, added] = where.emplace(key, k);
            if (!added)
                sets.union_set(it->second, k);
        };
        for (std::uint32_t k = 0; k < count; ++k) {
            const PointOnSurface<S>* p = point[k];
            if (p == nullptr)
                continue;
            meet(keyOf(at[k]), k);
            // A point on a base vertex is at that vertex's place only (the position says it).
            if (p->onVertex || !p->inTriangle)
                continue;
            Point2 place;
            if (!p->onEdge) {
                if (weightsIn(*p, p->triangle, place))
                    meet(keyOf(p->triangle->first, place), k);
                continue;
            }
            for (const HalfEdge<S>* h : {p->halfEdge, p->halfEdge->twin})
                if (!h->isBoundary && weightsIn(*p, h->face, place))
                    meet(keyOf(h->face->first, place), k);
        }
    }
    std::vector<std::uint32_t> chosen(count, std::uint32_t(count));
    for (std::uint32_t k = 0; k < count; ++k) {
        if (point[k] == nullptr)
            continue;
        std::uint32_t& best = chosen[sets.find_set(k)];
        if (best == count || depthOf(*point[k]) < depthOf(*point[best]))
            best = k;
    }
    std::vector<std::uint32_t> same(count);
    for (std::uint32_t k = 0; k < count; ++k) {
        same[k] = point[k] == nullptr ? k : chosen[sets.find_set(k)];
        if (same[k] != k)
            gone.push_back(k);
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

    // Sides, and the corners off the base vertices under each base triangle they lie in (those on
    // a base edge under both of its triangles: a side along that edge may pass them), by the
    // triangle's id. (A base vertex lies strictly inside no side: a side lies in one triangle.)
    using TriangleIter = typename Surface<S>::TriangleIter;
    const auto sides = sidesByTriangle(joined, point);
    std::vector<std::pair<unsigned, std::uint32_t>> inside;
    for (std::uint32_t k = 0; k < count; ++k) {
        const PointOnSurface<S>* p = point[k];
        if (same[k] != k || p == nullptr || !p->inTriangle || p->onVertex)
            continue;
        if (!p->onEdge) {
            inside.emplace_back(p->triangle->first, k);
            continue;
        }
        for (const HalfEdge<S>* h : {p->halfEdge, p->halfEdge->twin})
            if (!h->isBoundary)
                inside.emplace_back(h->face->first, k);
    }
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
                Point2 at;
                if (!weightsIn(*point[k->second], t, at))
                    continue;
                placed.push_back(at);
                placedCorner.push_back(k->second);
            }
            // A few corners are tried against every side; many are searched for along each side.
            const bool few = placed.size() * std::size_t(sEnd - s) <= 256;
            const std::size_t splitsBefore = splits.size();
            const std::uint64_t allowed =
                kSplitsFloor + kSplitsPerRecord * (std::uint64_t(sEnd - s) + placed.size());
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
                if (splits.size() - splitsBefore > allowed) {
                    crowded = id;
                    return {};
                }
            }
        }
        s = sEnd;
        c = cEnd;
    }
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
    // A side run both ways (a hole along its outline's side, two outlines side by side) has the
    // area on neither side: both go.
    std::unordered_map<std::uint64_t, std::size_t> unmatched;
    std::vector<char> keep(out.size(), 1);
    const auto key = [](std::uint32_t a, std::uint32_t b) { return std::uint64_t(a) << 32 | b; };
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto back = unmatched.find(key(out[i].end, out[i].start));
        if (back != unmatched.end()) {
            keep[back->second] = keep[i] = 0;
            unmatched.erase(back);
        } else {
            unmatched.emplace(key(out[i].start, out[i].end), i);
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (keep[i])
            out[kept++] = out[i];
    out.resize(kept);
    return out;
}

template void putRecordsOnSides<double>(LoopsOnSurface<double>&, unsigned, std::size_t);
template void putRecordsOnSides<float>(LoopsOnSurface<float>&, unsigned, std::size_t);
template std::vector<::PackedLoopEdge> joinTouchingRecords<double>(
    const LoopsOnSurface<double>&, unsigned, std::size_t, const std::vector<::PackedLoopEdge>&,
    std::vector<std::uint32_t>&, std::optional<unsigned>&);
template std::vector<::PackedLoopEdge> joinTouchingRecords<float>(
    const LoopsOnSurface<float>&, unsigned, std::size_t, const std::vector<::PackedLoopEdge>&,
    std::vector<std::uint32_t>&, std::optional<unsigned>&);

}  // namespace Vorn
