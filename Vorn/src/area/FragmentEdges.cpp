#include "area/FragmentEdges.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "area/IndexTable.h"
#include "area/RadixSort.h"
#include "platform/Prefetch.h"

namespace Vorn {

namespace {

constexpr std::size_t kNone = kNoIndex;
// The one 32-bit id the tables cannot hold.
constexpr unsigned kNoId = ~0u;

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

// Whether base points p and q lie on one base edge (their touchedEdges meet).
template <class T>
bool shareBaseEdge(const PointOnSurface<T>& p, const PointOnSurface<T>& q)
{
    if (!p.onEdge || !q.onEdge)
        return false;
    if (!p.onVertex && !q.onVertex)
        return p.halfEdge->edge == q.halfEdge->edge;
    if (p.onVertex && q.onVertex && p.vertex == q.vertex)
        return p.vertex->second.halfEdge != nullptr;
    const PointOnSurface<T>& hub = p.onVertex ? p : q;
    const PointOnSurface<T>& other = p.onVertex ? q : p;
    const HalfEdge<T>* start = hub.vertex->second.halfEdge;
    const HalfEdge<T>* h = start;
    std::size_t steps = 0;
    do {
        if (other.onVertex ? h->twin->vertex == other.vertex : h->edge == other.halfEdge->edge)
            return true;
        h = h->twin->next;
    } while (h != nullptr && h != start && ++steps < (std::size_t(1) << 24));
    return false;
}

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

template <class T>
class FlatOverlay {
public:
    using S = Surface<T>;
    using Loops = LoopsOnSurface<T>;
    using LoopHE = LoopHalfEdgeRecord<T>;
    using Point = PointOnSurface<T>;

    // True when the loops keep to the plain cases; then commit adds the result. corners gets
    // the copied edges' ends in any case.
    bool build(const Loops& loops, const std::vector<typename Surface<T>::EdgeIter>& copied,
               std::vector<typename Surface<T>::VertexIter>& corners);
    void commit(S& fragments, Loops& vertices) const;
    // The longest base fan a corner's ring walked.
    std::size_t longestFan() const { return longestFanWalked; }

private:
    struct Vert {
        unsigned id;
        Point point;                      // a corner's point is set on its base vertex
        bool corner;                      // a base vertex of the copied edges
        const LoopVertexRecord<T>* loop;  // the loop vertex of this id, if any
        std::size_t chain;                // the chain a loop vertex on a base edge splits
        Vec3<T> position;                 // read while the point's base records are at hand
    };
    // Vertex and chain indices in 32 bits (build refuses graphs too large for them): 20 bytes
    // an edge, so that the scattered reads of the rings and loop edges miss the cache less.
    static constexpr std::uint32_t kNoChain = ~std::uint32_t(0);
    struct Edge {
        unsigned id;
        std::uint32_t from;   // origin of halfEdges[0]
        std::uint32_t to;     // origin of halfEdges[1]
        std::uint32_t piece;  // the base edge chain it is a piece of, kNoChain for a crossing edge
        bool alive;
        std::size_t chain() const { return piece == kNoChain ? kNone : piece; }
    };
    // One copied base edge: its vertices from its halfEdges[0] origin to its end, their
    // parameters along that half-edge, and the pieces between them.
    // Most copied edges hold no loop vertex or one: their lists stay in place.
    template <class X>
    using Short = boost::container::small_vector<X, 3>;
    struct Chain {
        typename S::EdgeIter base;
        Short<std::size_t> verts;
        Short<T> params;
        Short<std::size_t> pieces;
    };
    struct Half {
        std::size_t edge;
        int side;  // 0: the edge's halfEdges[0] leaves this vertex
    };
    static std::size_t lookUp(const IdTable& table, unsigned id) { return table.find(id); }
    static void enter(IdTable& table, unsigned id, std::size_t index) { table.set(id, index); }
    std::size_t addVertex(unsigned id, const Point& p, bool corner, const LoopVertexRecord<T>* lv)
    {
        enter(vertexOf, id, verts.size());
        verts.push_back({id, p, corner, lv, kNone, p.position()});
        return verts.size() - 1;
    }
    std::size_t addEdge(unsigned id, std::size_t from, std::size_t to, std::size_t chain)
    {
        edges.push_back({id, std::uint32_t(from), std::uint32_t(to),
                         chain == kNone ? kNoChain : std::uint32_t(chain), true});
        return edges.size() - 1;
    }
    void kill(std::size_t e) { edges[e].alive = false; }
    // The copied edges' ends in address order, each once, into corners; the corner index of
    // end s of copied edge i into endCorner[2 i + s], and the edge's id into copiedIds[i]. Each
    // edge record is read once, and no end is searched for.
    void gatherCorners(const std::vector<typename S::EdgeIter>& copied,
                       std::vector<typename S::VertexIter>& corners);
    std::vector<unsigned> copiedIds;
    std::vector<std::size_t> endCorner;
    // The alive edge of this id before the loop edges join: a copied edge not split (its index is
    // its chain's; ids below copiedIdEnd) or a piece a split made (ids handed out in order from
    // firstSplitId). Most loop edges have ids above both the copied edges' and no piece's: they
    // are told apart without a look-up.
    std::size_t aliveEdge(unsigned id) const;
    // Whether vertices a and b lie on one base edge. Two points inside edges split chains: the
    // same chain is the same base edge, told without reading the base records.
    bool onOneBaseEdge(std::size_t a, std::size_t b) const
    {
        const Point& p = verts[a].point;
        const Point& q = verts[b].point;
        if (p.onEdge && !p.onVertex && q.onEdge && !q.onVertex)
            return verts[a].chain == verts[b].chain;
        return shareBaseEdge(p, q);
    }
    // The alive piece of a chain joining vertices a and b, if any.
    std::size_t pieceJoining(std::size_t a, std::size_t b) const;
    // False when two copied edges not split join the same two corners.
    bool cornerPiecesDistinct() const;
    static std::uint64_t pairKey(std::size_t a, std::size_t b)
    {
        return (std::uint64_t(std::min(a, b)) << 32) | std::uint64_t(std::max(a, b));
    }
    bool split(std::size_t c, unsigned id, const Point& p, const LoopVertexRecord<T>* lv);
    bool addLoopEdges(const Loops& loops);
    bool loopRing(std::size_t v, std::vector<Half>& out) const;
    // Asks for the records the rings ahead read: the base and loop vertex records of vertex far,
    // then (read by now) the half-edges they start from of vertex near, whose base fan is then
    // walked ahead with the others in line.
    void prefetchRing(std::size_t far, std::size_t near)
    {
        if (far < verts.size()) {
            const Vert& x = verts[far];
            if (x.corner)
                prefetchMemory(&*x.point.vertex);
            if (x.loop != nullptr)
                prefetchMemory(x.loop);
        }
        if (near < verts.size()) {
            const Vert& x = verts[near];
            if (x.corner) {
                const HalfEdge<T>* h = x.point.vertex->second.halfEdge;
                prefetchMemory(h);
                fansAhead[near % kFansAhead] = {h, h, 0};
            }
            if (x.loop != nullptr)
                prefetchMemory(x.loop->outgoing);
        }
        // Each base fan in line moves one half-edge on, asking for the next.
        for (FanAhead& f : fansAhead) {
            if (f.at == nullptr)
                continue;
            const HalfEdge<T>* n = f.at->twin->next;
            f.at = n == f.start || ++f.steps > 32 ? nullptr : n;
            prefetchMemory(f.at);
        }
    }
    // The walks of the base fans of the corners next in line, one per ring still to build.
    static constexpr std::size_t kFansAhead = 8;
    struct FanAhead {
        const HalfEdge<T>* start;
        const HalfEdge<T>* at;
        unsigned steps;
    };
    std::array<FanAhead, kFansAhead> fansAhead{};
    bool cornerRing(std::size_t v);
    bool edgePointRing(std::size_t v);
    bool interiorRing(std::size_t v);
    Half halfAt(std::size_t v, std::size_t e) const { return {e, edges[e].from == v ? 0 : 1}; }
    // The order of the loop half-edges at v when all of them leave into one triangle t: by turn
    // in the ring's sense (the base fan's, h := h.twin.next); false when two are parallel.
    bool orderInTriangle(std::size_t v, std::vector<Half>& halves,
                         typename S::TriangleIter t) const;
    // Appends the loop half-edges of ring whose group is g, in the order that starts at start.
    static void appendGroup(std::vector<Half>& ring, const std::vector<Half>& loopHalves,
                            const std::vector<int>& groups, std::size_t start, int g);

    std::vector<Vert> verts;
    std::vector<Edge> edges;
    std::vector<Chain> chains;
    IdTable vertexOf;
    IdTable chainOf;  // by base edge id
    IdTable loopEdgeOf;
    // The chains at each corner with their base edges, corner v's from cornerChainBegin[v] to
    // cornerChainBegin[v + 1]: a corner's ring finds its fan's chains among them.
    std::vector<std::pair<typename S::EdgeIter, std::size_t>> cornerChains;
    std::vector<std::size_t> cornerChainBegin;
    // Every vertex's ring, one after another: vertex v's from ringBegin[v] to ringBegin[v + 1].
    std::vector<Half> ringItems;
    std::vector<std::size_t> ringBegin;
    // Scratch of the ring builders.
    std::vector<const HalfEdge<T>*> fan;
    std::vector<std::size_t> slot;
    std::vector<Half> loopHalves;
    std::vector<int> groups;
    std::size_t longestFanWalked = 0;
    std::uint64_t nextEdgeId = 0;
    std::uint64_t firstSplitId = 0;
    std::uint64_t copiedIdEnd = 0;
};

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

// Vertices in id order, then edges in id order, each edge's halves linked into its end vertices'
// fans in ring order: the links adding one edge at a time after its nearest ring neighbours
// already added would make, without walking a fan for every edge. A vertex keeps, as then, the
// half-edge leaving it along its first edge.
template <class T>
void FlatOverlay<T>::commit(S& fragments, Loops& vertices) const
{
    // Sorting (id, index) keys reads no record. The keys go in with ascending indices, so a
    // stable sort by the id alone puts them in (id, index) order.
    std::vector<std::uint64_t> order;
    order.reserve(std::max(verts.size(), edges.size()));
    auto byId = [](std::uint64_t key) { return key >> 32; };
    for (std::size_t i = 0; i < verts.size(); ++i)
        order.push_back(std::uint64_t(verts[i].id) << 32 | i);
    radixSort(order, byId, 32);
    std::vector<typename S::VertexIter> handle(verts.size());
    for (const std::uint64_t key : order) {
        const Vert& v = verts[std::uint32_t(key)];
        handle[std::uint32_t(key)] =
            fragments.addVertex(Vertex<T>(v.position[0], v.position[1], v.position[2]), v.id);
        typename Loops::LoopVertex lv;
        lv.point = v.point;
        vertices.addVertex(lv, v.id);
    }
    order.clear();
    for (std::size_t e = 0; e < edges.size(); ++e)
        if (edges[e].alive)
            order.push_back(std::uint64_t(edges[e].id) << 32 | e);
    radixSort(order, byId, 32);
    std::vector<HalfEdge<T>*> made(edges.size(), nullptr);
    std::vector<HalfEdge<T>*> first(verts.size(), nullptr);
    for (const std::uint64_t key : order) {
        const Edge& edge = edges[std::uint32_t(key)];
        const auto e = fragments.addEdge(handle[edge.from], handle[edge.to], edge.id);
        if (e == fragments.edgesEnd())
            continue;
        made[std::uint32_t(key)] = &e->second.halfEdges[0];
        for (int s = 0; s < 2; ++s) {
            HalfEdge<T>*& f = first[s == 0 ? edge.from : edge.to];
            if (f == nullptr)
                f = &e->second.halfEdges[s];
        }
    }
    // Around each vertex, the half arriving along one ring edge continues along the next made.
    for (std::size_t v = 0; v < verts.size(); ++v) {
        if (first[v] == nullptr)
            continue;
        handle[v]->second.halfEdge = first[v];
        HalfEdge<T>* prev = nullptr;
        HalfEdge<T>* head = nullptr;
        for (std::size_t i = ringBegin[v]; i < ringBegin[v + 1]; ++i) {
            const Half& x = ringItems[i];
            if (made[x.edge] == nullptr)
                continue;
            HalfEdge<T>* leaving = made[x.edge] + x.side;
            if (prev == nullptr)
                head = leaving;
            else
                fragments.setNext(prev, leaving);
            prev = leaving->twin;
        }
        fragments.setNext(prev, head);
    }
}

}  // namespace

template <class T>
bool addFragmentEdges(const Surface<T>&, const LoopsOnSurface<T>& loops,
                      const std::vector<typename Surface<T>::EdgeIter>& copied,
                      std::vector<typename Surface<T>::VertexIter>& corners, Surface<T>& fragments,
                      LoopsOnSurface<T>& vertices, EdgeGraphHandOver<T>* handOver)
{
    FlatOverlay<T> overlay;
    if (!overlay.build(loops, copied, corners))
        return false;
    overlay.commit(fragments, vertices);
    if (handOver != nullptr) {
        handOver->made = true;
        // A successful build placed every copied edge at a corner in the corner's ring, which
        // takes them only from the fan walk.
        handOver->cornerFansHoldCopied = overlay.longestFan() < kFanWalkLimit;
    }
    return true;
}

template bool addFragmentEdges<double>(const Surface<double>&, const LoopsOnSurface<double>&,
                                       const std::vector<Surface<double>::EdgeIter>&,
                                       std::vector<Surface<double>::VertexIter>&, Surface<double>&,
                                       LoopsOnSurface<double>&, EdgeGraphHandOver<double>*);
template bool addFragmentEdges<float>(const Surface<float>&, const LoopsOnSurface<float>&,
                                      const std::vector<Surface<float>::EdgeIter>&,
                                      std::vector<Surface<float>::VertexIter>&, Surface<float>&,
                                      LoopsOnSurface<float>&, EdgeGraphHandOver<float>*);

}  // namespace Vorn
