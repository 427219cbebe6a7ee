// The rings of the flat edge graph: at a base vertex from its base fan, at a loop vertex on a base
// edge from the edge's two sides, inside a triangle from the loops.

#include "area/fragments/FlatOverlay.h"

#include <algorithm>
#include <span>
#include <vector>

namespace Vorn::fragments_detail {

namespace {

// Whether base point q lies on triangle t (as touchedTriangles would list t).
template <class T>
bool touches(const PointOnSurface<T>& q, typename Surface<T>::TriangleIter t)
{
    if (!q.inTriangle)
        return false;
    if (q.onVertex) {
        for (unsigned k = 0; k < 3; ++k)
            if (t->second.halfEdge(k)->vertex == q.vertex)
                return true;
        return false;
    }
    if (q.onEdge) {
        const HalfEdge<T>* h = q.halfEdge;
        return (!h->isBoundary && h->face == t) || (!h->twin->isBoundary && h->twin->face == t);
    }
    return q.triangle == t;
}

bool oneGroup(const std::vector<int>& g)
{
    return std::all_of(g.begin(), g.end(), [&g](int x) { return x == g.front(); });
}

// The start of the one rotation of the cyclic sequence g that does not decrease; kNone when no
// rotation does, or when every element is in one group and there are two or more of them (then
// only the geometry could tell where the sequence starts).
std::size_t sortedStart(const std::vector<int>& g)
{
    const std::size_t n = g.size();
    if (n <= 1)
        return 0;
    std::size_t descents = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (g[(i + n - 1) % n] > g[i]) {
            ++descents;
            start = i;
        }
    return descents == 1 ? start : kNone;
}

}  // namespace

template <class T>
bool FlatOverlay<T>::loopRing(std::size_t v, std::vector<Half>& out) const
{
    const LoopVertexRecord<T>* lv = verts[v].loop;
    if (lv == nullptr || lv->outgoing == nullptr)
        return true;
    const LoopHE* start = lv->outgoing;
    const LoopHE* r = start;
    std::size_t steps = 0;
    do {
        const std::size_t e = lookUp(loopEdgeOf, r->edge->first);
        if (e == kNone)
            return false;
        const Edge& edge = edges[e];
        if (edge.from != v && edge.to != v)
            return false;
        out.push_back(halfAt(v, e));
        r = r->twin->next;
        if (++steps > edges.size())
            return false;
    } while (r != nullptr && r != start);
    return r != nullptr;
}

template <class T>
void FlatOverlay<T>::appendGroup(std::vector<Half>& ring, const std::vector<Half>& loopHalves,
                                 const std::vector<int>& groups, std::size_t start, int g)
{
    const std::size_t n = loopHalves.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = (start + i) % n;
        if (groups[k] == g)
            ring.push_back(loopHalves[k]);
    }
}

template <class T>
bool FlatOverlay<T>::orderInTriangle(std::size_t v, std::vector<Half>& halves,
                                     typename S::TriangleIter t) const
{
    const Vec3<T> n = t->second.normal();
    const Vec3<T> o = verts[v].point.position();
    auto direction = [&](const Half& h) {
        const Edge& e = edges[h.edge];
        return subtract(verts[h.side == 0 ? e.to : e.from].point.position(), o);
    };
    // The ring turns clockwise about n: a comes first when b lies clockwise of it.
    auto turn = [&](const Half& a, const Half& b) {
        return dot(cross(direction(a), direction(b)), n);
    };
    for (std::size_t i = 0; i < halves.size(); ++i)
        for (std::size_t j = i + 1; j < halves.size(); ++j)
            if (turn(halves[i], halves[j]) == T(0))
                return false;
    std::sort(halves.begin(), halves.end(),
              [&](const Half& a, const Half& b) { return turn(a, b) < T(0); });
    return true;
}

// A base vertex: its base fan in fan order (h := h.twin.next), the copied edges' pieces at it in
// their slots and the loop edges leaving it into a triangle in the sector of that triangle.
template <class T>
bool FlatOverlay<T>::cornerRing(std::size_t v)
{
    const HalfEdge<T>* start = verts[v].point.vertex->second.halfEdge;
    fan.clear();
    if (start != nullptr) {
        const HalfEdge<T>* g = start;
        do {
            fan.push_back(g);
            g = g->twin->next;
            if (fan.size() > 2 * edges.size() + 64)
                return false;
        } while (g != nullptr && g != start);
        if (g == nullptr)
            return false;
    }
    longestFanWalked = std::max(longestFanWalked, fan.size());
    slot.assign(fan.size(), kNone);
    const auto atCorner = std::span(cornerChains.data() + cornerChainBegin[v],
                                    cornerChains.data() + cornerChainBegin[v + 1]);
    for (std::size_t i = 0; i < fan.size(); ++i) {
        const auto c = std::find_if(atCorner.begin(), atCorner.end(),
                                    [&](const auto& x) { return x.first == fan[i]->edge; });
        if (c == atCorner.end())
            continue;
        const Chain& ch = chains[c->second];
        slot[i] = ch.verts.front() == v ? ch.pieces.front() : ch.pieces.back();
    }
    loopHalves.clear();
    if (!loopRing(v, loopHalves))
        return false;
    groups.assign(loopHalves.size(), 0);
    for (std::size_t k = 0; k < loopHalves.size(); ++k) {
        const std::size_t e = loopHalves[k].edge;
        const auto s = std::find(slot.begin(), slot.end(), e);
        if (s != slot.end()) {
            groups[k] = 2 * int(s - slot.begin());
            continue;
        }
        if (edges[e].chain() != kNone)
            return false;
        const Point& q = verts[edges[e].from == v ? edges[e].to : edges[e].from].point;
        int sector = -1;
        for (std::size_t i = 0; i < fan.size(); ++i) {
            const HalfEdge<T>* t = fan[i]->twin;
            if (!t->isBoundary && touches(q, t->face)) {
                if (sector >= 0)
                    return false;
                sector = int(i);
            }
        }
        if (sector < 0)
            return false;
        groups[k] = 2 * sector + 1;
    }
    std::size_t first = sortedStart(groups);
    if (first == kNone &&
        (!oneGroup(groups) || groups[0] % 2 == 0 ||
         !orderInTriangle(v, loopHalves, fan[std::size_t(groups[0] / 2)]->twin->face)))
        return false;
    first = first == kNone ? 0 : first;
    std::vector<Half>& ring = ringItems;
    for (std::size_t i = 0; i < fan.size(); ++i) {
        if (slot[i] != kNone)
            ring.push_back(halfAt(v, slot[i]));
        appendGroup(ring, loopHalves, groups, first, 2 * int(i) + 1);
    }
    return true;
}

// A loop vertex on a base edge (half-edge h of its point, from A to B): the piece towards B, the
// loop edges into the triangle beyond h's twin, the piece towards A, those into h's triangle.
template <class T>
bool FlatOverlay<T>::edgePointRing(std::size_t v)
{
    const Vert& me = verts[v];
    const Chain& ch = chains[me.chain];
    const auto at = std::find(ch.verts.begin(), ch.verts.end(), v);
    if (at == ch.verts.begin() || at == ch.verts.end())
        return false;
    const std::size_t k = std::size_t(at - ch.verts.begin());
    const HalfEdge<T>* h = me.point.halfEdge;
    const bool forward = h == &ch.base->second.halfEdges[0];
    const std::size_t toB = forward ? ch.pieces[k] : ch.pieces[k - 1];
    const std::size_t toA = forward ? ch.pieces[k - 1] : ch.pieces[k];
    loopHalves.clear();
    if (!loopRing(v, loopHalves))
        return false;
    groups.assign(loopHalves.size(), 0);
    for (std::size_t i = 0; i < loopHalves.size(); ++i) {
        const std::size_t e = loopHalves[i].edge;
        if (e == toB || e == toA) {
            groups[i] = e == toB ? 0 : 2;
            continue;
        }
        if (edges[e].chain() != kNone)
            return false;
        const Point& q = verts[edges[e].from == v ? edges[e].to : edges[e].from].point;
        const bool right = !h->twin->isBoundary && touches(q, h->twin->face);
        const bool left = !h->isBoundary && touches(q, h->face);
        if (right == left)
            return false;
        groups[i] = right ? 1 : 3;
    }
    std::size_t first = sortedStart(groups);
    if (first == kNone &&
        (!oneGroup(groups) || groups[0] % 2 == 0 ||
         !orderInTriangle(v, loopHalves, groups[0] == 1 ? h->twin->face : h->face)))
        return false;
    first = first == kNone ? 0 : first;
    std::vector<Half>& ring = ringItems;
    ring.push_back(halfAt(v, toB));
    appendGroup(ring, loopHalves, groups, first, 1);
    ring.push_back(halfAt(v, toA));
    appendGroup(ring, loopHalves, groups, first, 3);
    return true;
}

// A loop vertex inside a triangle: the loops' own ring.
template <class T>
bool FlatOverlay<T>::interiorRing(std::size_t v)
{
    return loopRing(v, ringItems);
}

template class FlatOverlay<double>;
template class FlatOverlay<float>;

}  // namespace Vorn::fragments_detail
