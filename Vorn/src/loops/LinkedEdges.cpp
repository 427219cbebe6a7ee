// Loop graphs from packed edge and link records, and the connected pieces of a loop graph.

#include <unordered_set>

#include "loops/LoopsOnSurface.h"
#include "surfacefile/tom/Format.h"

namespace Vorn {

namespace {

// The top bit of a link marks the second half-edge of an edge, and the low 31 bits give the edge's
// index in the records.
constexpr std::uint32_t kSecondHalf = 0x80000000u;

// Half-edge k of the records: edge k / 2, its halfEdges[k % 2].
std::uint64_t halfIndex(std::int32_t link)
{
    const auto v = std::uint32_t(link);
    // For example, a link whose top bit is clear and whose low bits are 3 gives half-edge 6, and
    // the same link with the top bit set gives 7. A negative int32 link is read through its bit
    // pattern, so it lands in the marked half.
    return 2 * std::uint64_t(v & ~kSecondHalf) + ((v & kSecondHalf) != 0 ? 1 : 0);
}

// Whether the records describe a loop structure over vertexCount vertices (see addLinkedEdges).
bool linksFormLoops(const std::vector<PackedLoopEdge>& edges,
                    const std::vector<PackedLoopLink>& links, std::uint64_t vertexCount)
{
    const std::uint64_t n = edges.size();
    // Each edge needs exactly one link pair, one successor for each of its two half-edges.
    if (links.size() != n)
        return false;
    // Every edge must join two different, existing vertices. A self-loop would put both halves of
    // an edge into one vertex's ring.
    for (const PackedLoopEdge& e : edges)
        if (e.start >= vertexCount || e.end >= vertexCount || e.start == e.end)
            return false;
    auto origin = [&](std::uint64_t h) {
        return h % 2 == 0 ? edges[h / 2].start : edges[h / 2].end;
    };
    auto end = [&](std::uint64_t h) { return h % 2 == 0 ? edges[h / 2].end : edges[h / 2].start; };
    // next[h] is the half-edge named by h's link.
    std::vector<std::uint64_t> next(2 * n);
    std::vector<std::uint8_t> hasPredecessor(2 * n, 0);
    for (std::uint64_t h = 0; h < 2 * n; ++h) {
        const std::int32_t link = h % 2 == 0 ? links[h / 2].first : links[h / 2].second;
        const std::uint64_t s = halfIndex(link);
        // The successor must exist, must start where h ends, and must be named by no other
        // half-edge. With 2n successors and no repeated one, next becomes a permutation of all 2n
        // half-edges.
        if (s >= 2 * n || origin(s) != end(h) || hasPredecessor[s] != 0)
            return false;
        hasPredecessor[s] = 1;
        next[h] = s;
    }
    // The ring step h -> next(twin(h)) stays at h's origin; one ring per vertex means one orbit
    // holds every half-edge leaving that vertex.
    std::vector<std::uint64_t> outgoing(vertexCount, 0);
    for (std::uint64_t h = 0; h < 2 * n; ++h)
        ++outgoing[origin(h)];
    std::vector<std::uint8_t> seenVertex(vertexCount, 0);
    // The ring is walked once per vertex, from the first half-edge found leaving it. r ^ 1 is r's
    // twin, so next[r ^ 1] again starts at the vertex. For example, a vertex with 3 leaving
    // half-edges whose rings split into 2 and 1 gives steps 2 against outgoing 3, and the records
    // are rejected.
    for (std::uint64_t h = 0; h < 2 * n; ++h) {
        const std::uint32_t v = origin(h);
        if (seenVertex[v] != 0)
            continue;
        seenVertex[v] = 1;
        std::uint64_t steps = 0;
        std::uint64_t r = h;
        do {
            ++steps;
            r = next[r ^ 1];
        } while (r != h && steps <= 2 * n);
        if (steps != outgoing[v])
            return false;
    }
    return true;
}

}  // namespace

template <class T>
bool LoopsOnSurface<T>::addLinkedEdges(const std::vector<PackedLoopEdge>& packedEdges,
                                       const std::vector<PackedLoopLink>& packedLinks)
{
    // A graph with no vertices accepts only an empty record set.
    if (vertices.empty())
        return packedEdges.empty();
    // The vertices are keyed in order, so record vertex index i maps to id first + i. Ids 5, 6 and
    // 7 pass, because 7 - 5 + 1 = 3. Ids 5 and 7 fail, because that gives 3 against a count of 2.
    const unsigned first = vertices.begin()->first;
    const std::uint64_t count = vertices.size();
    // The vertices must carry consecutive ids, and the edge ids must fit below 2^31.
    if (std::uint64_t(vertices.rbegin()->first) - first + 1 != count ||
        nextEdgeId + packedEdges.size() > kEdgeIdLimit ||
        !linksFormLoops(packedEdges, packedLinks, count))
        return false;
    const std::uint64_t E = nextEdgeId;
    for (std::uint64_t i = 0; i < packedEdges.size(); ++i)
        if (edges.count(unsigned(E + i)) != 0)
            return false;
    std::vector<LoopEdgeIter> added;
    added.reserve(packedEdges.size());
    for (std::uint64_t i = 0; i < packedEdges.size(); ++i) {
        LoopVertexIter a = vertices.find(unsigned(first + packedEdges[i].start));
        LoopVertexIter b = vertices.find(unsigned(first + packedEdges[i].end));
        LoopEdgeIter e = insertEdge(a, b, unsigned(E + i));
        // Each end gets a leaving half-edge. A vertex on several new edges keeps the half-edge of
        // the last one.
        a->second.outgoing = &e->second.halfEdges[0];
        b->second.outgoing = &e->second.halfEdges[1];
        added.push_back(e);
    }
    // Reads a link with the encoding of halfIndex. linksFormLoops has already bounded every link
    // to the added edges.
    auto named = [&](std::int32_t link) {
        const auto v = std::uint32_t(link);
        return &added[v & ~kSecondHalf]->second.halfEdges[(v & kSecondHalf) != 0 ? 1 : 0];
    };
    // The links are set only after every edge exists, because a link may name an edge with a later
    // record.
    for (std::uint64_t i = 0; i < packedEdges.size(); ++i) {
        added[i]->second.halfEdges[0].next = named(packedLinks[i].first);
        added[i]->second.halfEdges[1].next = named(packedLinks[i].second);
    }
    rebuildLoops();
    return true;
}

template <class T>
std::vector<typename LoopsOnSurface<T>::LoopVertexIter> LoopsOnSurface<T>::componentSeeds() const
{
    // Depth-first search over the loop graph. Each vertex not yet reached starts a new piece, so
    // the result holds one vertex per connected piece, in vertex order.
    std::vector<LoopVertexIter> seeds;
    std::unordered_set<const LoopVertex*> visited(vertices.size());
    std::vector<LoopVertexIter> stack;
    for (LoopVertexIter v = verticesBegin(); v != verticesEnd(); ++v) {
        if (!visited.insert(&v->second).second)
            continue;
        seeds.push_back(v);
        stack.push_back(v);
        while (!stack.empty()) {
            LoopVertexIter u = stack.back();
            stack.pop_back();
            // A vertex with no leaving half-edge forms a piece on its own.
            LoopHalfEdge* start = u->second.outgoing;
            if (start == nullHalfEdge)
                continue;
            LoopHalfEdge* r = start;
            std::uint64_t steps = 0;
            do {
                // Steps around u's ring with r -> twin -> next. The far end of each edge is a
                // neighbour. The walk also stops at a null successor, or after walkLimit() steps.
                if (visited.insert(&r->twin->vertex->second).second)
                    stack.push_back(r->twin->vertex);
                r = r->twin->next;
            } while (r != nullHalfEdge && r != start && ++steps <= walkLimit());
        }
    }
    return seeds;
}

#define VM_LINKED_EDGES(T)                                                                      \
    template bool LoopsOnSurface<T>::addLinkedEdges(const std::vector<PackedLoopEdge>&,         \
                                                    const std::vector<PackedLoopLink>&);        \
    template std::vector<LoopsOnSurface<T>::LoopVertexIter> LoopsOnSurface<T>::componentSeeds() \
        const;
VM_LINKED_EDGES(double)
VM_LINKED_EDGES(float)
#undef VM_LINKED_EDGES

}  // namespace Vorn
