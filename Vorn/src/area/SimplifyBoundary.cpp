/*
 * Untangles a hole boundary that passes through one vertex more than once, logging each step to
 * the error console. simplifyBoundary1 walks the cycle from h0. At a vertex met twice, it takes a
 * fan sector lying between two boundary gaps and hands it to cutSector to delete. This happens
 * only when both of that sector's gaps lie on the cycle and sectorCutSeparates finds the sector's
 * ends still joined without its edges. Failing that, it tries rotateTri on chords across the
 * boundary's corners. An empty result means it failed.
 */
#include <algorithm>
#include <numeric>
#include <set>

#include "area/HoleFill.h"
#include "platform/Console.h"
#include "surface/SetAlgebra.h"

namespace Vorn {

using holefill_detail::kWalkLimit;

namespace {

// Half-edges of the next-cycle through h, h first; a null next or kWalkLimit steps ends the walk
// early.
template <class T>
std::vector<HalfEdge<T>*> cycleOf(HalfEdge<T>* h)
{
    std::vector<HalfEdge<T>*> out;
    HalfEdge<T>* g = h;
    do {
        out.push_back(g);
        g = g->next;
    } while (g != nullptr && g != h && out.size() < kWalkLimit);
    return out;
}

// Whether x is met walking next from start within kWalkLimit steps; start itself counts.
template <class T>
bool onCycle(HalfEdge<T>* start, const HalfEdge<T>* x)
{
    HalfEdge<T>* g = start;
    std::uint64_t steps = 0;
    do {
        if (g == x)
            return true;
        g = g->next;
    } while (g != nullptr && g != start && ++steps < kWalkLimit);
    return false;
}

// Outgoing half-edges of v in fan order from its halfEdge.
template <class T>
std::vector<HalfEdge<T>*> fanOf(typename SurfaceHandles<T>::VertexIter v)
{
    std::vector<HalfEdge<T>*> out;
    HalfEdge<T>* first = v->second.halfEdge;
    HalfEdge<T>* x = first;
    // A null step or kWalkLimit half-edges ends the walk, so a fan that never returns to first
    // gives a partial list.
    while (x != nullptr && out.size() < kWalkLimit) {
        out.push_back(x);
        x = x->twin->next;
        if (x == first)
            break;
    }
    return out;
}

// The sector of a vertex from its outgoing boundary half-edge m: fan steps up to and including
// the first half-edge whose twin is a boundary half-edge.
template <class T>
std::vector<HalfEdge<T>*> sectorFrom(HalfEdge<T>* m)
{
    std::vector<HalfEdge<T>*> out;
    HalfEdge<T>* x = m;
    while (x != nullptr && out.size() < kWalkLimit) {
        out.push_back(x);
        // The last half-edge's twin is a boundary half-edge, running along the gap into the
        // vertex.
        if (x->twin->isBoundary)
            break;
        x = x->twin->next;
    }
    return out;
}

}  // namespace

namespace holefill_detail {

// Deletes each sector edge, with its non-boundary triangles, and returns a boundary half-edge per
// hole left. The result is empty for a degenerate sector.
template <class T>
std::vector<HalfEdge<T>*> cutSector(Surface<T>& s, const std::vector<HalfEdge<T>*>& sector,
                                    const VertexSet<T>& loopVerts)
{
    writeConsoleLine(ConsoleStream::err, "simplifying ...");
    for (HalfEdge<T>* si : sector) {
        // A half-edge whose twin is its next, or the reverse, folds back on itself; the sector is
        // refused before anything is removed.
        if (si->twin == si->next || si->twin->next == si) {
            writeConsoleLine(ConsoleStream::err, "SB1: logical error");
            return {};
        }
    }
    std::vector<HalfEdge<T>*> result;
    for (std::size_t i = 0; i < sector.size(); ++i) {
        HalfEdge<T>* si = sector[i];
        // Taken before the last edge goes: the half-edges after it and after its twin, one on each
        // side of the cut.
        if (i + 1 == sector.size()) {
            result.push_back(si->next);
            result.push_back(si->twin->next);
        }
        for (HalfEdge<T>* x : {si, si->twin})
            if (!x->isBoundary)
                s.removeTriangle(x->face);
        s.removeEdge(si->edge, true);
    }
    // Both still on one cycle: the cut left a single boundary.
    if (onCycle(result[0], result[1]))
        result.resize(1);
    writeConsoleLine(ConsoleStream::err, consoleText(result.size(), " boundaries after prune"));
    for (std::size_t i = 0; i < result.size(); ++i)
        writeConsoleLine(ConsoleStream::err,
                         consoleText("bdry ", i, ": ", cycleOf(result[i]).size(), " edges; men ",
                                     countMen<T>(loopVertexSet(result[i]))));
    writeConsoleLine(ConsoleStream::err, consoleText(countMen<T>(loopVerts)));
    return result;
}

}  // namespace holefill_detail

template <class T>
std::vector<HalfEdge<T>*> simplifyBoundary1(Surface<T>& s, HalfEdge<T>* h0)
{
    const VertexSet<T> loopVerts = loopVertexSet(h0);
    // Count before any change; the cross-link pass succeeds only by raising it.
    const int men0 = countMen<T>(loopVerts);
    writeConsoleLine(ConsoleStream::err, consoleText("SB1 men ", men0));

    VertexSet<T> visited;
    for (HalfEdge<T>* p : cycleOf(h0)) {
        const auto x = p->vertex;
        // A vertex seen before on this cycle: the boundary passes through it at least twice.
        if (visited.count(x) != 0) {
            const std::vector<HalfEdge<T>*> fan = fanOf<T>(x);
            std::set<HalfEdge<T>*> gaps;
            const auto firstGap =
                std::find_if(fan.begin(), fan.end(), [](HalfEdge<T>* g) { return g->isBoundary; });
            HalfEdge<T>* m = firstGap == fan.end() ? nullptr : *firstGap;
            // Visits the sectors between gaps around x in turn, stopping on a gap already seen; a
            // fan with no gap is skipped.
            while (m != nullptr && gaps.count(m) == 0) {
                gaps.insert(m);
                const std::vector<HalfEdge<T>*> sector = sectorFrom(m);
                HalfEdge<T>* last = sector.back();
                for (HalfEdge<T>* e : sector) {
                    const auto end = e->twin->vertex;
                    const auto count = std::count_if(fan.begin(), fan.end(), [&](HalfEdge<T>* g) {
                        return g->twin->vertex == end;
                    });
                    // A neighbour reached by two fan half-edges is a double connection; the whole
                    // simplification is refused.
                    if (count >= 2) {
                        writeConsoleLine(ConsoleStream::err,
                                         "simplifyBoundary1: found a multiple connection");
                        return {};
                    }
                }
                // Cut only a sector that this same cycle bounds on both sides and whose ends stay
                // connected without it.
                if (onCycle(p, m) && onCycle(p, last->twin)) {
                    EdgeSet<T> edges;
                    for (HalfEdge<T>* e : sector)
                        edges.insert(e->edge);
                    if (!sectorCutSeparates<T>(edges))
                        return holefill_detail::cutSector(s, sector, loopVerts);
                }
                // last's twin enters x along one gap; the half-edge after it leaves x by the next
                // one.
                m = last->twin->next;
            }
        }
        visited.insert(x);
    }

    for (HalfEdge<T>* q : cycleOf(h0)) {
        // c is two steps ahead of q on the cycle, so a fan half-edge of q's vertex reaching c is a
        // chord across the corner.
        const auto c = q->next->twin->vertex;
        HalfEdge<T>* h = nullptr;
        for (HalfEdge<T>* g : fanOf<T>(q->vertex)) {
            if (g->twin->vertex == c) {
                h = g;
                break;
            }
        }
        if (h == nullptr)
            continue;
        writeConsoleLine(ConsoleStream::err, "found a blocking cross-link");
        if (h->isBoundary || h->twin->isBoundary) {
            writeConsoleLine(ConsoleStream::err, "cross-link is bdy - skipping it");
            continue;
        }
        const auto e = rotateTri(s, h);
        if (e == s.edgesEnd()) {
            writeConsoleLine(ConsoleStream::err, "rotateTri failed");
            continue;
        }
        writeConsoleLine(ConsoleStream::err, "removed cross-link");
        const int men1 = countMen<T>(loopVertexSet(h0));
        // Any rise over men0 is taken as success at once; otherwise rotateTri is applied to the
        // edge it returned, and the pass goes on.
        if (men1 > men0) {
            writeConsoleLine(ConsoleStream::err, "increased men");
            return {h0};
        }
        rotateTri(s, &e->second.halfEdges[0]);
    }
    writeConsoleLine(ConsoleStream::err, consoleText("SB1 failed; men ", men0));
    return {};
}

// Whether deleting sectorEdges would split their end vertices apart. A region grows from each end
// over unused edges, and regions that meet merge; false once all are one. True when a region stops
// growing first, when an end has no half-edge, or after kWalkLimit rounds; an empty set gives
// false.
template <class T>
bool sectorCutSeparates(const EdgeSet<T>& sectorEdges)
{
    if (sectorEdges.empty())
        return false;
    EdgeSet<T> used = sectorEdges;
    struct Group {
        VertexSet<T> vertices;
        VertexSet<T> frontier;
    };
    std::vector<Group> groups;
    auto groupOf = [&groups](typename SurfaceHandles<T>::VertexIter v) -> std::ptrdiff_t {
        for (std::size_t i = 0; i < groups.size(); ++i)
            if (groups[i].vertices.count(v) != 0)
                return std::ptrdiff_t(i);
        return -1;
    };
    // One group per distinct end vertex: edges x-a and x-b give groups {x}, {a}, {b}.
    for (const auto& e : sectorEdges) {
        for (const HalfEdge<T>& h : e->second.halfEdges) {
            const auto v = h.vertex;
            if (v->second.halfEdge == nullptr)
                return true;
            if (groupOf(v) < 0)
                groups.push_back(Group{{v}, {v}});
        }
    }
    for (std::uint64_t round = 0; round < kWalkLimit; ++round) {
        const std::size_t n = groups.size();
        std::vector<VertexSet<T>> reached(n);
        // Union-find over the groups; a root is always the lowest group of its set.
        std::vector<std::size_t> link(n);
        std::iota(link.begin(), link.end(), std::size_t(0));
        auto find = [&link](std::size_t i) {
            while (link[i] != i) {
                link[i] = link[link[i]];
                i = link[i];
            }
            return i;
        };
        std::size_t roots = n;
        for (std::size_t g = 0; g < n; ++g) {
            for (const auto& v : groups[g].frontier) {
                for (HalfEdge<T>* x : fanOf<T>(v)) {
                    // Sector edges start used, so no path crosses them; every other edge is
                    // crossed once.
                    if (used.count(x->edge) != 0)
                        continue;
                    const auto w = x->twin->vertex;
                    const std::ptrdiff_t k = groupOf(w);
                    if (k >= 0 && std::size_t(k) != g) {
                        const std::size_t rg = find(g);
                        const std::size_t rk = find(std::size_t(k));
                        if (rg != rk) {
                            link[std::max(rg, rk)] = std::min(rg, rk);
                            if (--roots == 1)
                                return false;
                        }
                    } else if (k < 0) {
                        // The vertex now belongs to this group, so a later group reaching it in
                        // this round merges with it.
                        groups[g].vertices.insert(w);
                        reached[g].insert(w);
                    }
                    used.insert(x->edge);
                }
            }
        }
        // Downward, so erasing group i keeps the lower indices, its root r < i among them, in
        // place.
        for (std::size_t i = n; i-- > 1;) {
            const std::size_t r = find(i);
            if (r == i)
                continue;
            insertAll(groups[r].vertices, groups[i].vertices);
            insertAll(reached[r], reached[i]);
            groups.erase(groups.begin() + std::ptrdiff_t(i));
            reached.erase(reached.begin() + std::ptrdiff_t(i));
        }
        for (std::size_t i = 0; i < groups.size(); ++i) {
            // A group that reached nothing new cannot reach another, so the ends stay apart.
            if (reached[i].empty())
                return true;
            groups[i].frontier = reached[i];
        }
    }
    return true;
}

// Instantiates the three functions for one coordinate type; used for double and float.
#define VM_SIMPLIFY_INSTANTIATE(T)                                                      \
    template std::vector<HalfEdge<T>*> simplifyBoundary1<T>(Surface<T>&, HalfEdge<T>*); \
    template bool sectorCutSeparates<T>(const EdgeSet<T>&);                             \
    template std::vector<HalfEdge<T>*> holefill_detail::cutSector<T>(                   \
        Surface<T>&, const std::vector<HalfEdge<T>*>&, const VertexSet<T>&);

VM_SIMPLIFY_INSTANTIATE(double)
VM_SIMPLIFY_INSTANTIATE(float)

}  // namespace Vorn
