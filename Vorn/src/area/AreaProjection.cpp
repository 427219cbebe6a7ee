/*
 * Carries an area onto a target surface. projectArea checks and copies the source, moves its loops
 * onto the target with projectLoopsFrom, which also returns a map from new loop ids to old ones,
 * and then projectedBoundingLoops decides which new loops bound the area. In that map a
 * nonnegative value names an old loop, while a negative value is a probable match whose bitwise
 * complement gives an id. The loops are then pruned and reclassified, their edges are oriented
 * like the target, and the area is built from them. Every refusal goes through failedProjection.
 */
#include "area/AreaProjection.h"

#include <cstdint>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "geodesic/LoopGeodesics.h"
#include "loops/LoopCleanup.h"
#include "platform/Console.h"
#include "platform/Process.h"

namespace Vorn {

namespace {

// The label carried by the empty area of every refused projection.
constexpr const char* kFailedLabel = "Area projection failed";

// The loops of `loops` under the given ids that it still holds.
template <class T>
LoopSet<T> liveLoops(const LoopsOnSurface<T>& loops, const std::set<unsigned>& ids)
{
    // Ids whose loop has gone, through merging, splitting or removal, are skipped.
    LoopSet<T> out;
    for (const unsigned id : ids) {
        const auto L = loops.findLoop(id);
        if (L != loops.loopsEnd())
            out.insert(L);
    }
    return out;
}

// The combined confidence of the two sides of one curve: the chance that at least one is right.
template <class T>
bool confident(T f1, T f2)
{
    // The test is strict. For 0.5 and 0.6 the sum is 0.5 + 0.6 - 0.3 = 0.8, which is not sure
    // enough, while 0.6 and 0.6 give 0.84, which is.
    return f1 + f2 - f1 * f2 > T(0.8);
}

// Calls visit on every half-edge of L's cycle, at most once round the cycle.
template <class T, class Visit>
void walkLoop(const LoopsOnSurface<T>& loops, typename LoopsOnSurface<T>::LoopIter L, Visit visit)
{
    // A null first half-edge visits nothing. The walk also stops at a null next, on returning to
    // the first half-edge, or after walkLimit steps, so a broken cycle cannot loop forever.
    auto* const first = L->second.first;
    auto* h = first;
    std::uint64_t steps = 0;
    while (h != nullptr && steps++ < loops.walkLimit()) {
        visit(h);
        h = h->next;
        if (h == first)
            break;
    }
}

}  // namespace

// Writes an empty line and then the message, so the reason stands on its own line.
template <class T>
AreaOnSurface<T> failedProjection(const std::string& message, const Surface<T>& target)
{
    writeConsoleLine(ConsoleStream::err, consoleText('\n', message));
    AreaOnSurface<T> empty(target);
    empty.setLabel(kFailedLabel);
    return empty;
}

template <class T>
typename LoopsOnSurface<T>::LoopIter oppositeLoop(const LoopsOnSurface<T>& loops,
                                                  typename LoopsOnSurface<T>::LoopIter L)
{
    const auto* h = L->second.first;
    if (h == nullptr)
        return loops.loopsEnd();
    // The twin's loop is looked up again by its id in loops, so the result is always an iterator
    // of loops.
    if (h->twin->loop != L)
        return h->twin->loop == loops.loopsEnd() ? loops.loopsEnd()
                                                 : loops.findLoop(h->twin->loop->first);
    // Votes are keyed by loop id. Each half-edge of L adds one vote to the loop on its twin, if
    // there is one.
    std::map<unsigned, std::uint64_t> votes;
    walkLoop(loops, L, [&](const auto* q) {
        if (q->twin->loop != loops.loopsEnd())
            ++votes[q->twin->loop->first];
    });
    std::uint64_t most = 0;
    unsigned best = 0;
    // The map iterates ids in ascending order and only a strictly greater count replaces the best.
    // With votes {4: 3, 7: 3}, loop 4 is chosen.
    for (const auto& [id, n] : votes)
        if (n > most) {
            most = n;
            best = id;
        }
    // No twin lies on any loop.
    return most == 0 ? loops.loopsEnd() : loops.findLoop(best);
}

template <class T>
void removeLoopEdges(typename LoopsOnSurface<T>::LoopIter L, LoopsOnSurface<T>& loops)
{
    // Ids are collected before any removal because removing edges during the walk would cut the
    // cycle being walked. An edge that L uses on both sides appears twice, so the findEdge guard
    // skips the second lookup.
    std::vector<unsigned> edgeIds;
    walkLoop(loops, L, [&](const auto* q) { edgeIds.push_back(q->edge->first); });
    for (auto id = edgeIds.rbegin(); id != edgeIds.rend(); ++id) {
        const auto e = loops.findEdge(*id);
        if (e != loops.edgesEnd())
            loops.removeEdge(e);
    }
    loops.removeIsolatedVertices();
}

template <class T>
bool pruneToBoundingEdges(const LoopSet<T>& R, LoopsOnSurface<T>& loops)
{
    // Per edge id: bit 0 when a loop of R uses halfEdges[0], bit 1 for halfEdges[1].
    std::map<unsigned, unsigned> sides;
    // An edge used by R only on halfEdges[0] gets 1, only on halfEdges[1] gets 2, and on both gets
    // 3.
    for (const auto& L : R)
        walkLoop(loops, L, [&](const auto* q) {
            sides[q->edge->first] |= q == &q->edge->second.halfEdges[0] ? 1u : 2u;
        });
    std::vector<unsigned> doomed;
    // Walks the edge container from its end back to its start. An edge that no loop of R uses, or
    // that has R on both sides, separates nothing and is doomed.
    for (auto e = loops.edgesEnd(); e != loops.edgesBegin();) {
        --e;
        const auto s = sides.find(e->first);
        if (s == sides.end() || s->second == 3u)
            doomed.push_back(e->first);
    }
    // Removal is a second pass so that the scan above is not disturbed. Each id is looked up
    // again.
    for (const unsigned id : doomed) {
        const auto e = loops.findEdge(id);
        if (e != loops.edgesEnd())
            loops.removeEdge(e);
    }
    return !doomed.empty();
}

template <class T>
LoopSet<T> projectedBoundingLoops(const LoopsOnSurface<T>& old, const LoopSet<T>& B0,
                                  LoopsOnSurface<T>& P, typename LoopsOnSurface<T>::LoopIdMap& ids,
                                  std::string& failure)
{
    using LoopIter = typename LoopsOnSurface<T>::LoopIter;
    // The fraction passed to majorityTag for a tag to count as the majority.
    const T threshold = T(0.8);
    // The old loop with the given id (none for a negative value).
    auto oldLoop = [&old](std::int64_t id) {
        // Negative ids and ids beyond the unsigned range give end.
        return id < 0 || id > std::int64_t(0xFFFFFFFFu) ? old.loopsEnd()
                                                        : old.findLoop(unsigned(id));
    };
    // Both predicates are false for end. bounding means the old loop was in B0, and other means it
    // exists but was not.
    auto bounding = [&](LoopIter X) { return X != old.loopsEnd() && B0.count(X) != 0; };
    auto other = [&](LoopIter X) { return X != old.loopsEnd() && B0.count(X) == 0; };
    // Chosen loops by id: removals merge and split loops, and an id outlives no loop record.
    std::set<unsigned> R;

    // Curves matched only probably: kept or dropped by the confidence of their two sides.
    std::vector<unsigned> probable;
    // Probable matches, handled from the largest loop id down.
    for (const auto& [k, v] : ids)
        if (v < 0)
            probable.push_back(k);
    for (auto kp = probable.rbegin(); kp != probable.rend(); ++kp) {
        const unsigned k = *kp;
        const auto entry = ids.find(k);
        // An earlier pass may have erased this entry or given it a firm value.
        if (entry == ids.end() || entry->second >= 0)
            continue;
        const LoopIter Lk = P.findLoop(k);
        // The loop vanished with an earlier removal, so its entry goes too.
        if (Lk == P.loopsEnd()) {
            ids.erase(entry);
            continue;
        }
        const LoopIter Lo = oppositeLoop(P, Lk);
        if (Lo == P.loopsEnd())
            continue;
        const unsigned ko = Lo->first;
        const auto opposite = ids.find(ko);
        // Both sides are only probable. If their fractions are not confident together, Lk's edges
        // and both map entries are removed; otherwise the complement of Lo's tag picks the old
        // loop. For example t = -4 gives ~t = 3, and k joins R when old loop 3 exists outside B0.
        if (opposite != ids.end() && opposite->second < 0) {
            T fo = 0;
            T fk = 0;
            const int t = P.majorityTag(Lo, threshold, &fo);
            P.majorityTag(Lk, threshold, &fk);
            if (!confident(fk, fo)) {
                removeLoopEdges(Lk, P);
                ids.erase(ko);
                ids.erase(k);
                continue;
            }
            if (other(oldLoop(~std::int64_t(t))))
                R.insert(k);
        } else {
            // The opposite side has a firm match u. k takes the id of the old loop across the
            // first half-edge of u's old loop, so the two sides of the curve keep opposite old
            // loops. Without one, k stays negative and cannot count as bounding below.
            const std::int32_t u = ids[ko];
            const LoopIter X = oldLoop(u);
            if (X != old.loopsEnd() && X->second.first != nullptr &&
                X->second.first->twin->loop != old.loopsEnd())
                ids[k] = std::int32_t(X->second.first->twin->loop->first);
        }
    }

    // Loops whose old loop bounded the area.
    for (const auto& [k, v] : ids)
        if (bounding(oldLoop(v)) && P.findLoop(k) != P.loopsEnd())
            R.insert(k);

    // Pruning can merge or split loops, so R is purged of vanished ids and the loops missing from
    // the map are classified afresh.
    if (pruneToBoundingEdges(liveLoops(P, R), P)) {
        P.removeIsolatedVertices();
        for (auto id = R.begin(); id != R.end();)
            id = P.findLoop(*id) == P.loopsEnd() ? R.erase(id) : std::next(id);
        // Loops born of the removals, from the largest id down.
        std::vector<unsigned> born;
        for (auto L = P.loopsBegin(); L != P.loopsEnd(); ++L)
            if (ids.count(L->first) == 0)
                born.push_back(L->first);
        for (auto xp = born.rbegin(); xp != born.rend(); ++xp) {
            const LoopIter X = P.findLoop(*xp);
            if (X == P.loopsEnd())
                continue;
            T f1 = 0;
            const int d = P.majorityTag(X, threshold, &f1);
            if (d >= 0) {
                // A tag equal to the next free loop id names no loop yet, which the code treats as
                // inconsistency and refuses.
                if (d == std::int32_t(P.getNextLoopId())) {
                    failure = "Boundary loops not consistent with loops";
                    return {};
                }
                if (bounding(oldLoop(d)))
                    R.insert(X->first);
                continue;
            }
            // With no majority tag, X is judged by the loop Y on its other side.
            const LoopIter Y = oppositeLoop(P, X);
            if (Y == P.loopsEnd())
                continue;
            const unsigned xId = X->first;
            const unsigned yId = Y->first;
            // The confidence takes Y's own majority fraction, also when its id has a match.
            T f2 = 0;
            const int fresh = P.majorityTag(Y, threshold, &f2);
            const auto known = ids.find(yId);
            // b comes from Y's map entry when Y has one, else from Y's fresh tag. For example, Y
            // mapped to -3 with f1 = 0.5 and f2 = 0.5 gives 0.75, and X is removed.
            std::int64_t b = known != ids.end() ? known->second : fresh;
            // Removing X's edges can also remove Y, so both ids are purged from R if their loops
            // have gone.
            if (b < 0 && !confident(f1, f2)) {
                removeLoopEdges(X, P);
                if (P.findLoop(xId) == P.loopsEnd())
                    R.erase(xId);
                if (P.findLoop(yId) == P.loopsEnd())
                    R.erase(yId);
                continue;
            }
            // A negative value is complemented: -3 becomes 2.
            if (b < 0)
                b = ~b;
            // X lies opposite an old loop that did not bound the area, so X joins R.
            if (other(oldLoop(b)))
                R.insert(xId);
        }
    }
    LoopSet<T> chosen = liveLoops(P, R);
    // This empty result is how projectArea learns of the failure.
    if (chosen.empty())
        failure = "Couldn't identify boundary loops";
    return chosen;
}

template <class T>
AreaOnSurface<T> projectArea(const AreaOnSurface<T>& src, const Surface<T>& target,
                             const std::array<T, 12>& transform)
{
    // A badly formed source is refused before anything is copied.
    if (!src.checkConsistency())
        return failedProjection<T>("Can't project badly formed area", target);
    // Works on a copy because getBoundingLoops is not const and may rebuild the bounding loops,
    // while src must stay unchanged.
    AreaOnSurface<T> A(src);
    const LoopSet<T> B0 = A.getBoundingLoops();
    LoopsOnSurface<T> P;
    auto ids = projectLoopsFrom(P, A.loops(), target, transform.data());
    // Without vertices the target gives no closest points and the projection is refused.
    if (target.numVertices() == 0 || !P.checkConsistency(true))
        return failedProjection<T>("LOS projection failed", target);
    std::string failure;
    const LoopSet<T> R = projectedBoundingLoops(A.loops(), B0, P, ids, failure);
    if (R.empty())
        return failedProjection<T>(failure, target);
    // Flipping edges keeps every loop record, so R stays valid.
    orientEdgesLikeBase(target, P);
    // This constructor gets no failure pointer, so a fill failure is written to the console and
    // the area keeps its loops and an empty interior.
    return AreaOnSurface<T>(target, P, R);
}

// Explicit instantiations of the projection functions, one set per floating-point type.
#define VORN_AREA_PROJECTION(T)                                                                   \
    template AreaOnSurface<T> projectArea(const AreaOnSurface<T>&, const Surface<T>&,             \
                                          const std::array<T, 12>&);                              \
    template AreaOnSurface<T> failedProjection(const std::string&, const Surface<T>&);            \
    template LoopSet<T> projectedBoundingLoops(const LoopsOnSurface<T>&, const LoopSet<T>&,       \
                                               LoopsOnSurface<T>&, LoopsOnSurface<T>::LoopIdMap&, \
                                               std::string&);                                     \
    template LoopsOnSurface<T>::LoopIter oppositeLoop(const LoopsOnSurface<T>&,                   \
                                                      LoopsOnSurface<T>::LoopIter);               \
    template void removeLoopEdges(LoopsOnSurface<T>::LoopIter, LoopsOnSurface<T>&);               \
    template bool pruneToBoundingEdges(const LoopSet<T>&, LoopsOnSurface<T>&);

VORN_AREA_PROJECTION(double)
VORN_AREA_PROJECTION(float)

}  // namespace Vorn
