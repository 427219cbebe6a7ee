/*
 * Tidies loop graphs on a base surface, resolves edge crossings, merges graphs, and aligns ids and
 * directions with the base surface. tidyLoops alternates collapsing short edges with three
 * snapping passes. resolveCrossings and mergeLoops file edges under base triangles, find crossing
 * pairs with findEdgeCrossings, and insert them round by round through insertCrossings. Each later
 * round searches only the edges numbered from that round's first new id. When a CrossingWork
 * budget is given, the search, insertion and ring repair charge it and stop once it is spent. The
 * crossing rounds run under a LoopLabelDeferral, so loop labels are written once, when the
 * deferral ends.
 */
#include "loops/LoopCleanup.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "loops/EdgeBoxGrid.h"
#include "loops/EdgeCollapse.h"
#include "loops/EdgeCrossing.h"
#include "loops/LoopCycleTrees.h"
#include "loops/LoopGeometry.h"
#include "loops/TouchedElements.h"
#include "platform/Console.h"

namespace Vorn {

template <class T>
T effectiveTolerance(const LoopsOnSurface<T>& loops, T tol)
{
    // For example, double coordinates up to 1000 give 1000 * 2^-26, about 1.49e-5.
    return tol == T(0) ? maxAbsCoordinate(loops) * toleranceFactor<T>() : tol;
}

template <class T>
bool runsAlongBaseEdge(const LoopHalfEdgeRecord<T>* h)
{
    if (!loopEdgeOnBaseEdge(h))
        return false;
    const PointOnSurface<T>& a = h->vertex->second.point;
    const PointOnSurface<T>& b = h->twin->vertex->second.point;
    return a.onVertex && b.onVertex && a.vertex != b.vertex;
}

template <class T>
void tidyLoops(LoopsOnSurface<T>& loops, T tol)
{
    // The tolerance is resolved once, so every pass uses the same value while the geometry moves.
    tol = effectiveTolerance(loops, tol);
    // Each snapping pass can leave new short edges, so a collapse follows each one.
    collapseShortEdges(loops, tol);
    snapLoopVerticesToEdges(loops, tol);
    collapseShortEdges(loops, tol);
    loops.snapToEdgeEnds(tol);
    collapseShortEdges(loops, tol);
    snapCloseVerticesOnEdges(loops, tol);
    collapseShortEdges(loops, tol);
}

namespace {

// Base triangles by id: the crossing search files and visits them in this order, so that the
// order of its records (and the ids of what their insertion makes) follows the surface, not
// the heap.
struct TriangleIdLess {
    template <class Iter>
    bool operator()(const Iter& x, const Iter& y) const
    {
        return x->first < y->first;
    }
};

// The base triangles a point touches, in id order, into a reused buffer: the search asks this of
// every edge's ends, and a set per call would cost more than the rest of the filing.
template <class T>
void touchedTrianglesInto(const PointOnSurface<T>& p,
                          std::vector<typename Surface<T>::TriangleIter>& out)
{
    // The buffer is cleared each time, so it can be reused across calls.
    out.clear();
    const auto few = touched::triangles(p);
    if (few.many) {
        for (const auto& t : p.touchedTriangles())
            out.push_back(t);
        // The long form is sorted here. The short form is copied as it comes.
        std::sort(out.begin(), out.end(), TriangleIdLess());
        return;
    }
    out.insert(out.end(), few.item, few.item + few.count);
}

}  // namespace

template <class T>
std::vector<EdgeCrossing<T>> LoopsOnSurface<T>::findEdgeCrossings(unsigned firstId,
                                                                  CrossingWork* work) const
{
    bool stopped = false;
    auto spend = [&](std::uint64_t n) {
        // stopped latches: once spend fails, later calls charge nothing and return false. A null
        // work means no limit.
        stopped = stopped || (work != nullptr && !work->spend(n));
        return !stopped;
    };
    using TriangleIter = typename Surface<T>::TriangleIter;
    using Triangles = std::vector<TriangleIter>;
    const TriangleIdLess byId;
    Triangles tp, tq;
    auto touchedByEnds = [&](LoopEdgeIter e) {
        touchedTrianglesInto(e->second.halfEdges[0].vertex->second.point, tp);
        touchedTrianglesInto(e->second.halfEdges[1].vertex->second.point, tq);
    };
    // The triangles the searched edges touch: only edges filed under them can be met.
    Triangles reached;
    // edges is keyed by id, so this is the first edge with id >= firstId. A firstId of 0 searches
    // and files every edge.
    const auto searched = self().edges.lower_bound(firstId);
    if (firstId != 0) {
        for (auto l = searched; l != self().edges.end(); ++l) {
            touchedByEnds(l);
            reached.insert(reached.end(), tp.begin(), tp.end());
            reached.insert(reached.end(), tq.begin(), tq.end());
        }
        // reached ends sorted by id and free of duplicates, which the binary_search below needs.
        std::sort(reached.begin(), reached.end(), byId);
        reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
    }
    // Each edge under the base triangle of lowest id both its ends touch, as (triangle, edge)
    // sorted by the two ids; an edge whose ends share none is filed nowhere but still compared
    // with the edges filed where its ends are.
    std::vector<std::pair<TriangleIter, LoopEdgeIter>> filed;
    // Filing is charged by the whole edge count before it starts. If that is refused, no crossings
    // are returned.
    if (!spend(edges.size()))
        return {};
    filed.reserve(firstId == 0 ? edges.size() : 0);
    for (auto e = self().edges.begin(); e != self().edges.end(); ++e) {
        const TriangleIter t = firstCommonTriangle(e->second.halfEdges[1].vertex->second.point,
                                                   e->second.halfEdges[0].vertex->second.point);
        // An edge whose ends share no triangle is left unfiled.
        if (t == Surface<T>::nullFace)
            continue;
        if (firstId != 0 && !std::binary_search(reached.begin(), reached.end(), t, byId))
            continue;
        filed.emplace_back(t, e);
    }
    auto filedOrder = [](const auto& x, const auto& y) {
        return x.first->first != y.first->first ? x.first->first < y.first->first
                                                : x.second->first < y.second->first;
    };
    // Sorting by triangle id, then edge id, makes each triangle's edges one contiguous run.
    std::sort(filed.begin(), filed.end(), filedOrder);
    // Where the run of edges filed under each position's triangle ends.
    std::vector<std::uint32_t> runEnd(filed.size());
    // Filled from the back. For triangles [t1, t1, t2] it gives runEnd = [2, 2, 3].
    for (std::size_t k = filed.size(); k-- > 0;)
        runEnd[k] = k + 1 < filed.size() && filed[k + 1].first == filed[k].first
                        ? runEnd[k + 1]
                        : std::uint32_t(k + 1);

    // A triangle holding many edges gets the edges' boxes, as EdgeCrossing bounds them, and a
    // grid of them, made when first searched: an edge there is compared only with the edges whose
    // boxes meet its own, and a pair whose boxes are apart is decided as EdgeCrossing would
    // decide it, without computing its points again. Triangles of a few edges (every sound
    // curve's) are scanned as they are.
    using crossing_detail::EdgeBox;
    using crossing_detail::EdgeBoxGrid;
    auto boxOfEdge = [](LoopEdgeIter e) {
        return crossing_detail::boxOf(e->second.halfEdges[0].vertex->second.point.position(),
                                      e->second.halfEdges[1].vertex->second.point.position());
    };
    std::vector<EdgeBox<T>> boxes;  // by filed position, made with the grids
    std::map<std::size_t, std::unique_ptr<EdgeBoxGrid<T>>> grids;  // by the first filed position
    auto gridOf = [&](std::size_t begin, std::size_t end) -> const EdgeBoxGrid<T>* {
        // Runs shorter than kMinBoxes get no grid and are scanned directly.
        if (end - begin < EdgeBoxGrid<T>::kMinBoxes)
            return nullptr;
        auto& grid = grids[begin];
        // A grid is built once per run, keyed by its first position. If the budget refuses, the
        // entry stays empty and the run is scanned without boxes.
        if (!grid && spend(CrossingWork::kBoxWork * (end - begin))) {
            boxes.resize(filed.size());
            for (std::size_t k = begin; k < end; ++k)
                boxes[k] = boxOfEdge(filed[k].second);
            grid = std::make_unique<EdgeBoxGrid<T>>(boxes.data() + begin, end - begin);
        }
        return grid.get();
    };

    std::vector<EdgeCrossing<T>> out;
    Triangles around;
    std::vector<std::uint32_t> candidates;
    for (auto l = searched; l != self().edges.end() && !stopped; ++l) {
        touchedByEnds(l);
        around.clear();
        // set_union of two id-sorted lists gives each triangle either end touches once.
        std::set_union(tp.begin(), tp.end(), tq.begin(), tq.end(), std::back_inserter(around),
                       byId);
        const LoopVertexIter l0 = l->second.halfEdges[0].vertex;
        const LoopVertexIter l1 = l->second.halfEdges[1].vertex;
        const EdgeBox<T>* box = nullptr;  // l's, once a triangle with a grid needs it
        EdgeBox<T> lBox;
        auto consider = [&](std::size_t k) {
            // Searched edges leave the index as they are searched: l and those before it.
            const LoopEdgeIter other = filed[k].second;
            // Skips l itself, and any searched edge with a lower id. Such a pair was already tried
            // when that edge was l. Edges below firstId are never l, so they are always tried.
            if (!spend(1) || (other->first >= firstId && other->first <= l->first) ||
                (box != nullptr && crossing_detail::apart(*box, boxes[k])))
                return;
            if (!spend(CrossingWork::kPairWork))
                return;
            EdgeCrossing<T> c(l, other);
            if (c.kind == EdgeCrossing<T>::kNone)
                return;
            const LoopVertexIter e0 = other->second.halfEdges[0].vertex;
            const LoopVertexIter e1 = other->second.halfEdges[1].vertex;
            const bool sharesEnd = l0 == e0 || l0 == e1 || l1 == e0 || l1 == e1;
            // Edges that share an end vertex always meet there, so for them only an overlap is
            // recorded.
            if ((!sharesEnd || c.kind == EdgeCrossing<T>::kOverlap) &&
                spend(CrossingWork::kRecordWork))
                out.push_back(c);
        };
        for (const TriangleIter& t : around) {
            const auto first = std::lower_bound(
                filed.begin(), filed.end(), t,
                [&byId](const auto& x, const TriangleIter& k) { return byId(x.first, k); });
            const std::size_t begin = std::size_t(first - filed.begin());
            // A triangle with no filed edges gives the empty range begin == end.
            const std::size_t end =
                first == filed.end() || byId(t, first->first) ? begin : runEnd[begin];
            const EdgeBoxGrid<T>* grid = gridOf(begin, end);
            if (grid == nullptr) {
                // This run's boxes were never filled, so the box test is turned off for it.
                box = nullptr;
                for (std::size_t k = begin; k < end && !stopped; ++k)
                    consider(k);
                continue;
            }
            // If the budget refuses l's box, the remaining triangles for l are skipped.
            if (!spend(CrossingWork::kBoxWork))
                break;
            lBox = boxOfEdge(l);
            box = &lBox;
            if (grid->candidates(lBox, candidates)) {
                for (std::size_t k = 0; k < candidates.size() && !stopped; ++k)
                    consider(begin + candidates[k]);
                continue;
            }
            // When the grid gives no candidate list, the whole run is considered, and the box test
            // still skips pairs that are apart.
            for (std::size_t k = begin; k < end && !stopped; ++k)
                consider(k);
        }
    }
    return out;
}

namespace {

// Upper bound on the rounds of crossing insertion; each round normally halves what is left, so
// only a graph whose insertions keep making new crossings reaches it.
std::uint64_t roundCap(std::uint64_t firstCount)
{
    // For example, 10 first crossings allow 4 * 10 + 16 = 56 rounds.
    return 4 * firstCount + 16;
}

void reportRoundCap(const char* what, std::uint64_t rounds, std::uint64_t left)
{
    writeConsoleLine(ConsoleStream::err, consoleText("WARNING: ", what, " stopped after ", rounds,
                                                     " rounds with ", left, " crossings left"));
}

// Inserts the records of list from the back to the front, recomputing those whose edges were
// replaced by an earlier insertion and dropping those whose edges are gone; stops once work is
// exhausted.
template <class T>
void insertCrossings(LoopsOnSurface<T>& loops, std::vector<EdgeCrossing<T>>& list, T tol,
                     CrossingWork* work)
{
    while (!list.empty()) {
        // Each record is charged kInsertWork before it is taken. If that fails, the rest of the
        // list is left uninserted.
        if (work != nullptr && !work->spend(CrossingWork::kInsertWork))
            return;
        EdgeCrossing<T> c = list.back();
        list.pop_back();
        // Edges are looked up again by id, because earlier insertions may have removed or replaced
        // them.
        const auto a = loops.findEdge(unsigned(c.idA));
        const auto b = loops.findEdge(unsigned(c.idB));
        if (a == loops.edgesEnd() || b == loops.edgesEnd())
            continue;
        // When an id now names a different record, the crossing is recomputed on the current
        // edges.
        if (&a->second != &c.a->second || &b->second != &c.b->second)
            c = EdgeCrossing<T>(a, b);
        if (c.kind == EdgeCrossing<T>::kNone)
            continue;
        insertCrossing(loops, c, tol);
    }
}

template <class T>
unsigned firstNewEdgeId(const LoopsOnSurface<T>& loops)
{
    // Edges created after this call take ids at or above this value. That makes it the starting id
    // for the next search.
    return unsigned(loops.getNextEdgeId());
}

}  // namespace

template <class T>
unsigned LoopsOnSurface<T>::resolveCrossings(bool fixRings, T tol, CrossingWork* work)
{
    // Without a budget, the rounds end only when the list is empty or the cap is reached.
    auto exhausted = [work] { return work != nullptr && work->exhausted(); };
    // Insertions and ring repairs cut and join loops as long as the curves; their labels wait in
    // trees until the end.
    const LoopLabelDeferral<T> deferral(*this);
    std::vector<EdgeCrossing<T>> list = findEdgeCrossings(0, work);
    // The return value is the number of crossings in the first search, however many rounds follow.
    const unsigned count = unsigned(list.size());
    tol = effectiveTolerance(*this, tol);
    const std::uint64_t cap = roundCap(count);
    std::uint64_t rounds = 0;
    while (!list.empty() && !exhausted()) {
        if (rounds++ == cap) {
            reportRoundCap("crossing resolution", cap, list.size());
            break;
        }
        // Taken before inserting, so the next search covers only the edges this round creates.
        unsigned first = firstNewEdgeId(*this);
        insertCrossings(*this, list, tol, work);
        if (fixRings && !exhausted()) {
            const std::uint64_t before = edgeCount();
            if (work != nullptr)
                work->spend(before);
            // The collapse uses a tolerance derived again from the current coordinates, not the
            // caller's tol. If it removed any edges, the next search covers the whole graph.
            collapseShortEdges(*this, effectiveTolerance(*this, T(0)));
            if (edgeCount() != before)
                first = 0;
        }
        if (!exhausted())
            list = findEdgeCrossings(first, work);
    }
    if (exhausted())
        return count;
    // Ring order is repaired only once the crossing rounds have ended within the budget.
    if (fixRings)
        for (auto v = vertices.begin(); v != vertices.end(); ++v)
            if (!isRingOrdered<T>(v))
                fixRingOrder(*this, v);
    return count;
}

template <class T>
LoopsOnSurface<T> mergeLoops(const LoopsOnSurface<T>& a, LoopsOnSurface<T>& b, T tol)
{
    LoopsOnSurface<T> R(a);
    // b's next id is raised to at least a's. b's vertices whose ids a also uses then move to b's
    // next id, unless that id is past kIdLimit.
    b.setNextVertexId(std::max(b.getNextVertexId(), a.getNextVertexId()));
    for (auto v = a.verticesBegin(); v != a.verticesEnd(); ++v) {
        const auto clash = b.findVertex(v->first);
        if (clash != b.verticesEnd() && b.getNextVertexId() < LoopsOnSurface<T>::kIdLimit)
            b.renumberVertex(clash, unsigned(b.getNextVertexId()));
    }
    b.setNextEdgeId(std::max(b.getNextEdgeId(), a.getNextEdgeId()));
    for (auto e = a.edgesBegin(); e != a.edgesEnd(); ++e) {
        const auto clash = b.findEdge(e->first);
        if (clash != b.edgesEnd() && b.getNextEdgeId() < LoopsOnSurface<T>::kEdgeIdLimit)
            b.renumberEdge(clash, unsigned(b.getNextEdgeId()));
    }
    for (auto v = b.verticesBegin(); v != b.verticesEnd(); ++v) {
        // Only the point is copied. copyEdgeFrom supplies the edges and their links in R.
        typename LoopsOnSurface<T>::LoopVertex fresh;
        fresh.point = v->second.point;
        R.addVertex(fresh, v->first);
    }
    for (auto e = b.edgesBegin(); e != b.edgesEnd(); ++e)
        copyEdgeFrom(b, R, e);
    // R's next ids are raised to at least b's, so later edges and vertices reuse none of b's ids.
    R.setNextVertexId(std::max(R.getNextVertexId(), b.getNextVertexId()));
    R.setNextEdgeId(std::max(R.getNextEdgeId(), b.getNextEdgeId()));

    // No budget is used here, so roundCap alone bounds the rounds.
    std::vector<EdgeCrossing<T>> list = R.findEdgeCrossings(0);
    tol = effectiveTolerance(R, tol);
    const std::uint64_t cap = roundCap(list.size());
    std::uint64_t rounds = 0;
    {
        // The block ends the deferral, which writes the labels before R is returned.
        const LoopLabelDeferral<T> deferral(R);
        while (!list.empty()) {
            if (rounds++ == cap) {
                reportRoundCap("loop merge", cap, list.size());
                break;
            }
            const unsigned first = firstNewEdgeId(R);
            insertCrossings(R, list, tol, nullptr);
            list = R.findEdgeCrossings(first);
        }
    }
    return R;
}

template <class T>
void adoptBaseIds(LoopsOnSurface<T>& loops)
{
    if (loops.edgeCount() == 0)
        return;
    // The ids are collected first, because renumbering changes the map during iteration. They are
    // then taken from the highest down.
    std::vector<unsigned> ids;
    for (auto v = loops.verticesBegin(); v != loops.verticesEnd(); ++v)
        ids.push_back(v->first);
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
        const auto v = loops.findVertex(*id);
        // Only loop vertices lying on a base vertex take that base vertex's id.
        if (v == loops.verticesEnd() || !v->second.point.onVertex)
            continue;
        const unsigned baseId = v->second.point.vertex->first;
        if (baseId != *id)
            loops.renumberVertex(v, baseId);
    }
    ids.clear();
    for (auto e = loops.edgesBegin(); e != loops.edgesEnd(); ++e)
        ids.push_back(e->first);
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
        const auto e = loops.findEdge(*id);
        // Only edges running along a base edge take that base edge's id.
        if (e == loops.edgesEnd() || !runsAlongBaseEdge<T>(&e->second.halfEdges[0]))
            continue;
        const unsigned baseId = loopEdgeBaseEdge<T>(&e->second.halfEdges[0])->first;
        if (baseId != *id)
            loops.renumberEdge(e, baseId);
    }
}

template <class T>
void renumberToBaseIds(LoopsOnSurface<T>& loops, const Surface<T>& base)
{
    if (loops.edgeCount() == 0)
        return;
    // The next ids are raised past the base's, so each fresh id clashes with neither graph.
    loops.setNextVertexId(std::max(loops.getNextVertexId(), base.getNextVertexId()));
    loops.setNextEdgeId(std::max(loops.getNextEdgeId(), base.getNextEdgeId()));
    std::vector<typename LoopsOnSurface<T>::LoopVertexIter> vs;
    for (auto v = loops.verticesBegin(); v != loops.verticesEnd(); ++v)
        vs.push_back(v);
    for (auto it = vs.rbegin(); it != vs.rend(); ++it) {
        const auto v = *it;
        const PointOnSurface<T>& p = v->second.point;
        // A vertex clashes when it sits on a base vertex under a different id, or when it sits
        // elsewhere under an id the base uses. For example, loop vertex 4 on base vertex 9 and
        // loop vertex 9 off any base vertex both move to fresh ids, and adoptBaseIds then gives 9
        // to the first.
        const bool clash =
            p.onVertex ? p.vertex->first != v->first : base.findVertex(v->first) != base.vertsEnd();
        if (clash && loops.getNextVertexId() < LoopsOnSurface<T>::kIdLimit)
            loops.renumberVertex(v, unsigned(loops.getNextVertexId()));
    }
    std::vector<typename LoopsOnSurface<T>::LoopEdgeIter> es;
    for (auto e = loops.edgesBegin(); e != loops.edgesEnd(); ++e)
        es.push_back(e);
    for (auto it = es.rbegin(); it != es.rend(); ++it) {
        const auto e = *it;
        const LoopHalfEdgeRecord<T>* h = &e->second.halfEdges[0];
        const bool clash = runsAlongBaseEdge(h) ? loopEdgeBaseEdge(h)->first != e->first
                                                : base.findEdge(e->first) != base.edgesEnd();
        if (clash && loops.getNextEdgeId() < LoopsOnSurface<T>::kEdgeIdLimit)
            loops.renumberEdge(e, unsigned(loops.getNextEdgeId()));
    }
    // The clashing ids have been moved to fresh ones, so adoptBaseIds finds the base ids free.
    adoptBaseIds(loops);
}

template <class T>
void orientEdgesLikeBase(const Surface<T>&, LoopsOnSurface<T>& loops)
{
    for (auto e = loops.edgesBegin(); e != loops.edgesEnd(); ++e) {
        const LoopHalfEdgeRecord<T>* h = &e->second.halfEdges[0];
        if (!runsAlongBaseEdge(h))
            continue;
        const auto be = loopEdgeBaseEdge(h);
        if (be->first != e->first)
            writeConsoleLine(ConsoleStream::err, "le != be");
        // Compares the loop vertex id with the base vertex id, so vertex ids must already match
        // the base, as after renumberToBaseIds. An edge whose first half-edge starts elsewhere is
        // flipped.
        if (h->vertex->first != be->second.halfEdges[0].vertex->first)
            loops.flipEdge(e);
    }
}

#define VM_LOOP_CLEANUP(T)                                                                     \
    template T effectiveTolerance<T>(const LoopsOnSurface<T>&, T);                             \
    template bool runsAlongBaseEdge<T>(const LoopHalfEdgeRecord<T>*);                          \
    template void tidyLoops<T>(LoopsOnSurface<T>&, T);                                         \
    template std::vector<EdgeCrossing<T>> LoopsOnSurface<T>::findEdgeCrossings(                \
        unsigned, CrossingWork*) const;                                                        \
    template unsigned LoopsOnSurface<T>::resolveCrossings(bool, T, CrossingWork*);             \
    template LoopsOnSurface<T> mergeLoops<T>(const LoopsOnSurface<T>&, LoopsOnSurface<T>&, T); \
    template void adoptBaseIds<T>(LoopsOnSurface<T>&);                                         \
    template void renumberToBaseIds<T>(LoopsOnSurface<T>&, const Surface<T>&);                 \
    template void orientEdgesLikeBase<T>(const Surface<T>&, LoopsOnSurface<T>&);
VM_LOOP_CLEANUP(double)
VM_LOOP_CLEANUP(float)
#undef VM_LOOP_CLEANUP

}  // namespace Vorn
