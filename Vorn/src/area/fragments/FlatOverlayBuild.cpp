// Building the flat edge graph: the copied base edges as chains, split by the loop vertices on
// them and joined by the loop edges, then every vertex's ring.

#include "area/fragments/FlatOverlay.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "area/RadixSort.h"

namespace Vorn::fragments_detail {

namespace {

// The base and loop records are scattered over a large heap and each is read in a chain of
// dependent loads: asking for the records a few steps ahead overlaps their misses.
constexpr std::size_t kAhead = 8;

// The record kAhead places on in a list of handles, and the id-table slot of the one half as far,
// requested before the loop over the list reads them.
template <class List, class Table>
void prefetchAhead(const List& list, std::size_t i, const Table& table)
{
    if (i + kAhead < list.size())
        prefetchMemory(&*list[i + kAhead]);
    if (i + kAhead / 2 < list.size())
        table.prefetch(list[i + kAhead / 2]->first);
}

// A corner's point (setOnVertex) reads the vertex record, its half-edge, that half-edge's
// triangle and the triangle's half-edges one after the other: each is asked for a stage nearer
// than the one it is reached from (the vertex record kAhead on, by prefetchAhead).
template <class T>
void prefetchCornerPoint(const std::vector<typename Surface<T>::VertexIter>& corners, std::size_t i)
{
    auto halfEdgeAt = [&](std::size_t k) -> const HalfEdge<T>* {
        return k < corners.size() ? corners[k]->second.halfEdge : nullptr;
    };
    if (const HalfEdge<T>* h = halfEdgeAt(i + 6))
        prefetchMemory(h);
    if (const HalfEdge<T>* h = halfEdgeAt(i + 4); h != nullptr && !h->isBoundary)
        prefetchMemory(&h->face->second);
    if (const HalfEdge<T>* h = halfEdgeAt(i + 2); h != nullptr && !h->isBoundary)
        prefetchMemory(h->face->second.halfEdge);
    if (const HalfEdge<T>* h = halfEdgeAt(i + 1); h != nullptr && !h->isBoundary)
        prefetchMemory(h->face->second.halfEdge->next);
}

// An iterator steps ahead of a map walk, up to the map's end.
template <class It>
It stepsAhead(It it, It end, std::size_t n)
{
    for (; n > 0 && it != end; --n)
        ++it;
    return it;
}

}  // namespace

template <class T>
std::size_t FlatOverlay<T>::aliveEdge(unsigned id) const
{
    std::size_t e = kNone;
    if (id >= firstSplitId && id < nextEdgeId)
        e = chains.size() + std::size_t(id - firstSplitId);
    else if (id < copiedIdEnd)
        e = lookUp(chainOf, id);
    return e != kNone && edges[e].alive ? e : kNone;
}

template <class T>
std::size_t FlatOverlay<T>::pieceJoining(std::size_t a, std::size_t b) const
{
    auto inChain = [&](std::size_t c) {
        const Chain& ch = chains[c];
        const auto at = std::find(ch.verts.begin(), ch.verts.end(), a);
        if (at == ch.verts.end())
            return kNone;
        const std::size_t k = std::size_t(at - ch.verts.begin());
        if (k + 1 < ch.verts.size() && ch.verts[k + 1] == b)
            return ch.pieces[k];
        if (k > 0 && ch.verts[k - 1] == b)
            return ch.pieces[k - 1];
        return kNone;
    };
    if (verts[a].corner) {
        for (std::size_t i = cornerChainBegin[a]; i < cornerChainBegin[a + 1]; ++i)
            if (const std::size_t piece = inChain(cornerChains[i].second); piece != kNone)
                return piece;
        return kNone;
    }
    return verts[a].chain == kNone ? kNone : inChain(verts[a].chain);
}

template <class T>
bool FlatOverlay<T>::cornerPiecesDistinct() const
{
    std::vector<std::size_t> ends;
    for (std::size_t v = 0; v + 1 < cornerChainBegin.size(); ++v) {
        ends.clear();
        for (std::size_t i = cornerChainBegin[v]; i < cornerChainBegin[v + 1]; ++i) {
            const Chain& ch = chains[cornerChains[i].second];
            if (ch.pieces.size() == 1)
                ends.push_back(ch.verts.front() == v ? ch.verts.back() : ch.verts.front());
        }
        std::sort(ends.begin(), ends.end());
        if (std::adjacent_find(ends.begin(), ends.end()) != ends.end())
            return false;
    }
    return true;
}

template <class T>
bool FlatOverlay<T>::split(std::size_t c, unsigned id, const Point& p,
                           const LoopVertexRecord<T>* lv)
{
    Chain& ch = chains[c];
    const HalfEdge<T>* h0 = &ch.base->second.halfEdges[0];
    const T s = p.halfEdge == h0 ? p.t : T(1) - p.t;
    // A whole edge is split wherever the point is; a split one at the first piece holding it.
    std::size_t k = 0;
    if (ch.pieces.size() > 1) {
        k = ch.pieces.size();
        for (std::size_t i = 0; i < ch.pieces.size(); ++i)
            if (ch.params[i] <= s && s <= ch.params[i + 1]) {
                k = i;
                break;
            }
        if (k == ch.pieces.size())
            return false;
    }
    if (nextEdgeId + 2 > S::kEdgeIdLimit)
        return false;
    const std::size_t from = ch.verts[k];
    const std::size_t to = ch.verts[k + 1];
    kill(ch.pieces[k]);
    const std::size_t v = addVertex(id, p, false, lv);
    verts[v].chain = c;
    const std::size_t first = addEdge(unsigned(nextEdgeId++), from, v, c);
    const std::size_t second = addEdge(unsigned(nextEdgeId++), v, to, c);
    ch.pieces[k] = first;
    ch.pieces.insert(ch.pieces.begin() + std::ptrdiff_t(k) + 1, second);
    ch.verts.insert(ch.verts.begin() + std::ptrdiff_t(k) + 1, v);
    ch.params.insert(ch.params.begin() + std::ptrdiff_t(k) + 1, s);
    return true;
}

template <class T>
void FlatOverlay<T>::gatherCorners(const std::vector<typename S::EdgeIter>& copied,
                                   std::vector<typename S::VertexIter>& corners)
{
    std::vector<std::pair<typename S::VertexIter, std::size_t>> ends;
    ends.reserve(2 * copied.size());
    copiedIds.resize(copied.size());
    for (std::size_t i = 0; i < copied.size(); ++i) {
        if (i + kAhead < copied.size()) {
            const auto& ahead = copied[i + kAhead]->second.halfEdges;
            prefetchMemory(&ahead[0].vertex);
            prefetchMemory(&ahead[1].vertex);
        }
        copiedIds[i] = copied[i]->first;
        const auto& halves = copied[i]->second.halfEdges;
        ends.emplace_back(halves[0].vertex, 2 * i);
        ends.emplace_back(halves[1].vertex, 2 * i + 1);
    }
    radixSort(
        ends, [](const auto& x) { return reinterpret_cast<std::uintptr_t>(&x.first->second); },
        8 * sizeof(std::uintptr_t));
    corners.clear();
    endCorner.resize(ends.size());
    for (const auto& [v, end] : ends) {
        if (corners.empty() || corners.back() != v)
            corners.push_back(v);
        endCorner[end] = corners.size() - 1;
    }
}

template <class T>
bool FlatOverlay<T>::build(const Loops& loops, const std::vector<typename S::EdgeIter>& copied,
                           std::vector<typename S::VertexIter>& corners)
{
    gatherCorners(copied, corners);
    const std::uint64_t vertexBound = std::uint64_t(corners.size()) + loops.vertexCount();
    const std::uint64_t edgeBound =
        std::uint64_t(copied.size()) + 2 * loops.vertexCount() + loops.edgeCount();
    if (std::max(vertexBound, edgeBound) >= kNoChain)
        return false;
    verts.reserve(vertexBound);
    edges.reserve(edgeBound);
    vertexOf.reserve(corners.size() + loops.vertexCount());
    chainOf.reserve(copied.size());
    loopEdgeOf.reserve(loops.edgeCount());
    for (std::size_t i = 0; i < corners.size(); ++i) {
        prefetchAhead(corners, i, vertexOf);
        prefetchCornerPoint<T>(corners, i);
        const auto& v = corners[i];
        if (v->first == kNoId)
            return false;
        Point p;
        p.setOnVertex(v);
        addVertex(v->first, p, true, nullptr);
    }
    chains.reserve(copied.size());
    for (std::size_t i = 0; i < copied.size(); ++i) {
        if (i + kAhead / 2 < copied.size())
            chainOf.prefetch(copiedIds[i + kAhead / 2]);
        const unsigned id = copiedIds[i];
        const std::size_t a = endCorner[2 * i];
        const std::size_t b = endCorner[2 * i + 1];
        if (id == kNoId || a == b)
            return false;
        enter(chainOf, id, chains.size());
        const std::size_t piece = addEdge(id, a, b, chains.size());
        chains.push_back({copied[i], {a, b}, {T(0), T(1)}, {piece}});
        nextEdgeId = std::max<std::uint64_t>(nextEdgeId, std::uint64_t(id) + 1);
    }
    cornerChainBegin.assign(corners.size() + 1, 0);
    for (const Chain& ch : chains) {
        ++cornerChainBegin[ch.verts.front()];
        ++cornerChainBegin[ch.verts.back()];
    }
    for (std::size_t v = 1; v <= corners.size(); ++v)
        cornerChainBegin[v] += cornerChainBegin[v - 1];
    cornerChains.resize(2 * chains.size());
    for (std::size_t c = chains.size(); c-- > 0;)
        for (const std::size_t v : {chains[c].verts.front(), chains[c].verts.back()})
            cornerChains[--cornerChainBegin[v]] = {chains[c].base, c};
    copiedIdEnd = nextEdgeId;
    nextEdgeId = std::max(nextEdgeId, loops.getNextEdgeId());
    firstSplitId = nextEdgeId;
    // The base half-edge of a point on an edge is asked for far ahead, its ends (whose positions
    // addVertex reads) and its edge's slot in the chain table nearer.
    auto far = stepsAhead(loops.verticesBegin(), loops.verticesEnd(), kAhead);
    auto near = stepsAhead(loops.verticesBegin(), loops.verticesEnd(), kAhead / 2);
    for (auto v = loops.verticesBegin(); v != loops.verticesEnd(); ++v) {
        if (far != loops.verticesEnd()) {
            if (far->second.point.onEdge)
                prefetchMemory(far->second.point.halfEdge);
            ++far;
        }
        if (near != loops.verticesEnd()) {
            vertexOf.prefetch(near->first);
            const Point& q = near->second.point;
            if (q.onEdge && !q.onVertex && q.halfEdge != nullptr) {
                prefetchMemory(&*q.halfEdge->vertex);
                prefetchMemory(&*q.halfEdge->twin->vertex);
                chainOf.prefetch(q.halfEdge->edge->first);
            }
            ++near;
        }
        const Point& p = v->second.point;
        if (v->first == kNoId)
            return false;
        const std::size_t found = lookUp(vertexOf, v->first);
        if (p.onVertex) {
            if (found == kNone || !verts[found].corner || verts[found].point.vertex != p.vertex)
                return false;
            verts[found].loop = &v->second;
            continue;
        }
        if (found != kNone)
            return false;
        if (!p.onEdge) {
            addVertex(v->first, p, false, &v->second);
            continue;
        }
        const std::size_t c = lookUp(chainOf, p.halfEdge->edge->first);
        if (c == kNone || !split(c, v->first, p, &v->second))
            return false;
    }
    if (!addLoopEdges(loops))
        return false;
    ringBegin.resize(verts.size() + 1);
    ringItems.reserve(2 * edges.size());
    for (std::size_t v = 0; v < verts.size(); ++v) {
        prefetchRing(v + 2 * kFansAhead, v + kFansAhead);
        ringBegin[v] = ringItems.size();
        const bool ok = verts[v].corner         ? cornerRing(v)
                        : verts[v].point.onEdge ? edgePointRing(v)
                                                : interiorRing(v);
        if (!ok)
            return false;
    }
    ringBegin[verts.size()] = ringItems.size();
    // Every alive edge in both its end rings, once: bit s of placed[e] for its half s.
    std::vector<std::uint8_t> placed(edges.size(), 0);
    for (std::size_t v = 0; v < verts.size(); ++v)
        for (std::size_t i = ringBegin[v]; i < ringBegin[v + 1]; ++i) {
            const Half& h = ringItems[i];
            const Edge& e = edges[h.edge];
            const std::uint8_t bit = std::uint8_t(1u << h.side);
            if (!e.alive || (h.side == 0 ? e.from : e.to) != v || (placed[h.edge] & bit) != 0)
                return false;
            placed[h.edge] |= bit;
        }
    for (std::size_t e = 0; e < edges.size(); ++e)
        if (edges[e].alive && placed[e] != 3)
            return false;
    return true;
}

// Loop edges in id order: one already there (a whole base edge under its own id) stays; one
// joining two neighbours on a base edge takes the piece's place; the others cross triangles.
template <class T>
bool FlatOverlay<T>::addLoopEdges(const Loops& loops)
{
    // Pieces join neighbours on a chain, found there; the loop edges crossing triangles are
    // kept by their ends, so that a second one joining the same two vertices is seen.
    if (!cornerPiecesDistinct())
        return false;
    IndexTable<std::uint64_t> crossing;
    crossing.reserve(loops.edgeCount());
    // The ends' records are asked for far ahead, their slots in the vertex table nearer.
    auto ahead = stepsAhead(loops.edgesBegin(), loops.edgesEnd(), kAhead);
    auto near = stepsAhead(loops.edgesBegin(), loops.edgesEnd(), kAhead / 2);
    for (auto e = loops.edgesBegin(); e != loops.edgesEnd(); ++e) {
        if (ahead != loops.edgesEnd()) {
            prefetchMemory(&*ahead->second.halfEdges[0].vertex);
            prefetchMemory(&*ahead->second.halfEdges[1].vertex);
            ++ahead;
        }
        if (near != loops.edgesEnd()) {
            vertexOf.prefetch(near->second.halfEdges[0].vertex->first);
            vertexOf.prefetch(near->second.halfEdges[1].vertex->first);
            loopEdgeOf.prefetch(near->first);
            ++near;
        }
        if (e->first == kNoId)
            return false;
        const std::size_t own = aliveEdge(e->first);
        if (own != kNone) {
            enter(loopEdgeOf, e->first, own);
            continue;
        }
        const LoopHE* h = &e->second.halfEdges[0];
        const std::size_t a = lookUp(vertexOf, h->vertex->first);
        const std::size_t b = lookUp(vertexOf, h->twin->vertex->first);
        if (a == kNone || b == kNone || a == b)
            return false;
        const bool along = onOneBaseEdge(a, b);
        const std::uint64_t key = pairKey(a, b);
        std::size_t j = crossing.find(key);
        if (j == kNone)
            j = pieceJoining(a, b);
        const std::size_t chain = j == kNone ? kNone : edges[j].chain();
        if (j != kNone ? !along || chain == kNone : along)
            return false;
        const std::size_t added = addEdge(e->first, a, b, chain);
        if (j != kNone) {
            auto& pieces = chains[chain].pieces;
            *std::find(pieces.begin(), pieces.end(), j) = added;
            kill(j);
        }
        if (chain == kNone)
            crossing.set(key, added);
        enter(loopEdgeOf, e->first, added);
    }
    return true;
}

template class FlatOverlay<double>;
template class FlatOverlay<float>;

}  // namespace Vorn::fragments_detail
