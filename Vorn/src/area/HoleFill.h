#pragma once
// Hole filling: the boundary loops of a surface are closed by new edges and triangles, the best
// ear first. A loop whose every ear is blocked by an existing edge is measured by the region its
// vertices span (its "men", 2 for genus 0) and, when that is not 2, simplified: split at a
// vertex it passes twice, or relieved of a blocking cross-link by an edge flip.
//
// Messages go to the standard error stream, one line each, without the console lock.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "surface/Surface.h"

namespace Vorn {

// Indexed binary max-heap of ears: keys are half-edge pointers, position 1 holds the greatest
// priority, entry 0 is a placeholder. A new or raised entry never climbs above an equal one; a
// sift down between equal children takes the left one.
template <class T>
class EarQueue {
public:
    struct Entry {
        std::uint64_t key;
        T priority;
    };

    EarQueue();

    void push(std::uint64_t key, T priority);
    const Entry& top() const { return entries[1]; }
    void pop();
    void remove(std::uint64_t key);
    void update(std::uint64_t key, T priority);
    bool contains(std::uint64_t key) const { return index.count(key) != 0; }
    void reposition(std::uint32_t i);
    bool empty() const { return entries.size() <= 1; }
    std::uint64_t size() const { return entries.size() - 1; }
    // Position of a queued key (0 when absent) and the entry at a position, for inspection.
    std::uint32_t positionOf(std::uint64_t key) const;
    const Entry& at(std::uint32_t i) const { return entries[i]; }

    static std::uint64_t keyOf(const HalfEdge<T>* h) { return std::uint64_t(std::uintptr_t(h)); }
    static HalfEdge<T>* halfEdgeOf(std::uint64_t key)
    {
        return reinterpret_cast<HalfEdge<T>*>(std::uintptr_t(key));
    }

private:
    void place(std::uint32_t i, const Entry& e);

    std::vector<Entry> entries;
    std::unordered_map<std::uint64_t, std::uint32_t> index;
};

// What a vertex set spans of a surface: its edges and triangles among the vertices and
// its boundary cycles, those wholly on the set (holeCycles) and those that turn around a vertex
// because the next half-edge leaves the set (rimCycles).
template <class T>
struct VertexRegion {
    VertexSet<T> vertices;
    EdgeSet<T> edges;
    TriangleSet<T> faces;
    std::vector<std::vector<HalfEdge<T>*>> holeCycles;
    std::vector<std::vector<HalfEdge<T>*>> rimCycles;
};

// Priority of the ear of boundary half-edge h (h, its next, and a new edge back to h's origin):
// -1 when it must not be closed, 0 when its ends are already joined, the largest finite value
// for a new edge of zero length, else (1.01 + g) / length with g the best normal agreement with
// the triangles across its two sides.
template <class T>
T holefillEarPriority(const T& maxLength, HalfEdge<T>* const& h);

// Origins of h, h.next, ... once around h's cycle.
template <class T>
VertexSet<T> loopVertexSet(HalfEdge<T>* h);

template <class T>
void buildVertexRegion(VertexRegion<T>& r, const VertexSet<T>& v);

// |vertices| - |edges| + |faces| + |holeCycles| + |rimCycles| of the region of the vertices of
// a boundary loop.
template <class T>
int countMen(const VertexSet<T>& loopVertices);

// Flips the edge of h inside the quadrilateral of its two triangles; the edge keeps its id, the
// two triangles get new ones. The edge map's end() when refused (a boundary side, or the
// opposite corners already joined or equal); the surface is then unchanged.
template <class T>
typename Surface<T>::EdgeIter rotateTri(Surface<T>& s, HalfEdge<T>* h);

// Fills the boundary loop of h with no new edge longer than maxEdgeLength; true when the loop,
// and every loop it was split into, was closed.
template <class T>
bool holefill(Surface<T>& s, HalfEdge<T>* h, const T& maxEdgeLength);

// Rebuilds the boundary loops and fills each of them; a loop that cannot be filled stays open.
template <class T>
void fillHoles(Surface<T>& s, T maxEdgeLength);

// For a loop whose every ear is blocked and whose men is not 2: one boundary half-edge per loop
// to fill instead, after cutting a fan sector at a vertex the loop passes twice or keeping an
// edge flip that raises the men; empty when neither applies.
template <class T>
std::vector<HalfEdge<T>*> simplifyBoundary1(Surface<T>& s, HalfEdge<T>* h0);

// False when the end vertices of the given edges stay linked over the surface without them
// (the sector they bound may be cut) and for an empty set; true when a group of them is enclosed
// or an end vertex has no half-edge.
template <class T>
bool sectorCutSeparates(const EdgeSet<T>& sectorEdges);

// Nesting limit of holefill -> simplifyBoundary1 -> holefill; a deeper loop is given up.
inline constexpr int kHoleFillMaxNesting = 64;

namespace holefill_detail {
template <class T>
bool holefillNested(Surface<T>& s, HalfEdge<T>* h, const T& maxEdgeLength, int depth);
// Cuts the triangles and edges of a fan sector (outgoing half-edges in fan order) out of the
// surface; one boundary half-edge per resulting loop. Every half-edge is checked before anything
// is removed, so that a sector the cut cannot handle ("SB1: logical error") leaves the surface
// as it was.
template <class T>
std::vector<HalfEdge<T>*> cutSector(Surface<T>& s, const std::vector<HalfEdge<T>*>& sector,
                                    const VertexSet<T>& loopVerts);
// Steps any fan or loop walk may take before the structure is taken as broken.
inline constexpr std::uint64_t kWalkLimit = std::uint64_t(1) << 32;
}  // namespace holefill_detail

}  // namespace Vorn
