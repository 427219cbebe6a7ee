#pragma once
// The flat edge graph that addFragmentEdges builds and commits, shared by the files that define
// its members. Not part of the fragments' interface.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "loops/LoopsOnSurface.h"
#include "platform/Prefetch.h"
#include "surface/IndexTable.h"

namespace Vorn::fragments_detail {

constexpr std::size_t kNone = kNoIndex;
// The one 32-bit id the tables cannot hold.
constexpr unsigned kNoId = ~0u;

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

}  // namespace Vorn::fragments_detail
