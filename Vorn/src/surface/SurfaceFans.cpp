// The order of the half-edges around a vertex (its fan) and the boundary loops that the
// half-edges without a triangle form.

#include <algorithm>
#include <vector>

#include "surface/SurfaceInternals.h"

namespace Vorn {

using namespace surface_detail;

template <class T>
void Surface<T>::sortVertexFan(VertexIter v)
{
    sortFan(v);
}

// The walk below is the sort: from the first boundary half-edge, each half-edge cur whose
// successor does not lie in the face of cur's twin has the next half-edge of that face moved in
// after it. With v's fan indexed it takes the same steps, but leaps over the runs of half-edges
// already in face order (they change nothing), finds the face's half-edge without walking, and
// makes the moves that follow one another as one (moveRun).
template <class T>
std::uint64_t Surface<T>::sortFan(VertexIter v)
{
    HalfEdgeT* first = v->second.halfEdge;
    if (first == nullptr)
        return 0;
    const std::uint64_t limit = walkLimit();
    std::uint64_t walked = 0;
    HalfEdgeT* s = nullptr;
    if (const FanIndexT* index = indexedFan(v))
        s = index->firstFrom(first, FanIndexT::kBoundary);
    else
        s = fanFindCounting(
            first, [](HalfEdgeT* h) { return h->isBoundary; }, limit, walked);
    if (s == nullptr)
        s = first;
    HalfEdgeT* cur = s;
    for (std::uint64_t round = 0; round < limit;) {
        const FanIndexT* index = indexedFan(v);
        if (index != nullptr && index->holds(cur) && index->holds(s)) {
            const std::uint64_t ahead =
                round == 0 ? index->size(v->second) : index->distance(cur, s);
            HalfEdgeT* d = index->firstWithin(cur, ahead, FanIndexT::kDisorder);
            if (d == nullptr)
                return walked;
            round += index->distance(cur, d);
            if (round >= limit)
                return walked;
            cur = d;
        } else {
            ++walked;
        }
        const TriangleIter f = cur->twin->face;
        HalfEdgeT* nxt = cur->twin->next;
        if (nxt == nullptr)
            return walked;
        if (nxt->face == f) {
            cur = nxt;
            ++round;
            if (cur == s)
                return walked;
            continue;
        }
        HalfEdgeT* prevCand = nullptr;
        HalfEdgeT* found = faceAhead(v, cur, nxt, f, prevCand);
        bool report = found == nullptr;
        if (found != nullptr) {
            prevCand->twin->next = found->twin->next;
            report = prevCand->twin->next == cur;
            found->twin->next = cur->twin->next;
            cur->twin->next = found;
            if (fanIndex_) {
                fanIndex_->movedAfter(found, cur);
                for (HalfEdgeT* h : {prevCand->twin, found->twin, cur->twin})
                    fanIndex_->touched(h);
            }
        }
        if (report) {
            warnLine("----Debug info-----");
            dumpVertexFan(s);
        }
        HalfEdgeT* origin = cur;
        cur = cur->twin->next;
        ++round;
        if (cur == s)
            return walked;
        if (found != nullptr && (cur = moveRun(v, origin, found, prevCand, s, limit, round)) == s)
            return walked;
    }
    return walked;
}

// After `found` was moved from behind prevCand to behind `origin`, the walk goes on at found,
// whose successor is now nxt, origin's old one. Its next steps find each time the half-edge now
// behind prevCand and move it behind the one moved before, as long as the half-edge moved last
// was followed by its twin's face before (did not break the face order) and no other half-edge
// from nxt to prevCand has that face: with every face of the fan on one half-edge
// (facesUnique), and no boundary half-edge from nxt to prevCand unless the run stops at a twin
// boundary, that holds along the whole run that followed found, up to its first half-edge after
// which the order broke (or s, or origin). None of those steps reports (the half-edge behind
// prevCand is never the cur of its step), and moving the run whole leaves the links the moves
// one by one leave. Returns the walk's cur afterwards (found when nothing was moved); round
// counts the moves.
template <class T>
HalfEdge<T>* Surface<T>::moveRun(VertexIter v, HalfEdgeT* origin, HalfEdgeT* found,
                                 HalfEdgeT* prevCand, HalfEdgeT* s, std::uint64_t limit,
                                 std::uint64_t& round)
{
    FanIndexT* index = indexedFan(v);
    if (index == nullptr || !index->facesUnique(v->second) || !index->holds(origin) ||
        !index->holds(found) || !index->holds(prevCand) || !index->holds(s))
        return found;
    const TriangleIter f = found->twin->face;
    HalfEdgeT* first = prevCand->twin->next;
    HalfEdgeT* nxt = found->twin->next;
    if (f == nullFace || first == origin || first->face != f)
        return found;
    // A step whose face is the unclaimed one finds the first boundary half-edge after nxt: it is
    // the one behind prevCand only when none lies from nxt to prevCand, and its cur is not in
    // face order only when nxt's face is another.
    const std::uint64_t between = index->distance(nxt, prevCand);
    const bool stopAtTwinBoundary =
        nxt->face == bdrysEnd() ||
        (between > 0 &&
         index->firstWithin(index->after(nxt), between, FanIndexT::kBoundary) != nullptr);
    if (stopAtTwinBoundary && f == bdrysEnd())
        return found;
    HalfEdgeT* last = index->firstWithin(
        first, index->distance(first, origin),
        stopAtTwinBoundary ? FanIndexT::kDisorderOrTwinBoundary : FanIndexT::kDisorder);
    if (last == nullptr)
        return found;
    if (index->distance(first, s) < index->distance(first, last))
        last = s;
    const std::uint64_t moves = index->distance(first, last) + 1;
    if (round + moves > limit)
        return found;
    HalfEdgeT* y = last->twin->next;
    prevCand->twin->next = y;
    last->twin->next = nxt;
    found->twin->next = first;
    index->runMovedAfter(first, last, found);
    for (HalfEdgeT* h : {prevCand->twin, last->twin, found->twin})
        index->touched(h);
    round += moves;
    return last;
}

template <class T>
HalfEdge<T>* Surface<T>::faceAhead(VertexIter v, HalfEdgeT* cur, HalfEdgeT* nxt, TriangleIter f,
                                   HalfEdgeT*& before) const
{
    const FanIndexT* index = indexedFan(v);
    if (index != nullptr && index->holds(cur) && index->holds(nxt) && nxt != cur) {
        // The candidates: the half-edges after nxt up to cur.
        HalfEdgeT* c0 = index->after(nxt);
        if (c0 == cur)
            return nullptr;
        const std::uint64_t length = index->distance(c0, cur);
        HalfEdgeT* found = nullptr;
        if (f != bdrysEnd()) {
            found = index->firstWithFace(c0, length, f);
        } else {
            // The face no loop has claimed is only ever on boundary half-edges.
            HalfEdgeT* from = c0;
            for (std::uint64_t left = length; left > 0;) {
                HalfEdgeT* c = index->firstWithin(from, left, FanIndexT::kBoundary);
                if (c == nullptr)
                    break;
                if (c->face == f) {
                    found = c;
                    break;
                }
                left -= std::min(left, index->distance(from, c) + 1);
                from = index->after(c);
            }
        }
        if (found != nullptr)
            before = index->before(found);
        return found;
    }
    const std::uint64_t limit = walkLimit();
    HalfEdgeT* prevCand = nxt;
    for (std::uint64_t steps = 0; steps < limit; ++steps) {
        HalfEdgeT* c = prevCand->twin->next;
        if (c == nullptr || c == cur)
            break;
        if (c->face == f) {
            before = prevCand;
            return c;
        }
        prevCand = c;
    }
    return nullptr;
}

// ---- The fan index ---------------------------------------------------------------------------

template <class T>
void Surface<T>::FanIndexDeleter::operator()(FanIndexT* index) const
{
    delete index;
}

template <class T>
void Surface<T>::setFanIndexSteps(std::uint64_t steps)
{
    fanIndexSteps_ = steps;
}

template <class T>
surface_detail::FanIndex<T>* Surface<T>::indexedFan(VertexIter v) const
{
    if (!fanIndex_ || !fanIndex_->indexes(v->second))
        return nullptr;
    // The start of the walks must be in the fan held: a start moved elsewhere drops it.
    HalfEdgeT* start = v->second.halfEdge;
    if (start == nullptr || !fanIndex_->holds(start)) {
        fanIndex_->drop(v->second);
        return nullptr;
    }
    return fanIndex_.get();
}

template <class T>
HalfEdge<T>* Surface<T>::firstBoundaryInFan(VertexIter v, bool twin, std::uint64_t& walked) const
{
    if (const FanIndexT* index = indexedFan(v))
        return index->firstFrom(v->second.halfEdge,
                                twin ? FanIndexT::kTwinBoundary : FanIndexT::kBoundary);
    std::uint64_t steps = 0;
    HalfEdgeT* h = fanFindCounting(
        v->second.halfEdge,
        [twin](HalfEdgeT* g) { return twin ? g->twin->isBoundary : g->isBoundary; }, walkLimit(),
        steps);
    walked = std::max(walked, steps);
    return h;
}

template <class T>
void Surface<T>::indexLongFans(const NewTriangle& n)
{
    for (int i = 0; i < 3; ++i) {
        if (n.walked[i] < fanIndexSteps_ || n.walked[i] == 0)
            continue;
        Vertex<T>& v = n.corner[i]->second;
        if (!fanIndex_)
            fanIndex_.reset(new FanIndexT(bdrysEnd(), nullFace));
        if (!fanIndex_->indexes(v))
            fanIndex_->build(v, walkLimit());
    }
}

template <class T>
void Surface<T>::touchedInIndex(HalfEdgeT* h)
{
    if (fanIndex_)
        fanIndex_->touched(h);
}

template <class T>
void Surface<T>::noteFanWalk(VertexIter v, std::uint64_t steps)
{
    fanStepsWalked_ += steps;
    if (steps < fanIndexSteps_ || steps == 0)
        return;
    if (!fanIndex_)
        fanIndex_.reset(new FanIndexT(bdrysEnd(), nullFace));
    if (!fanIndex_->indexes(v->second))
        fanIndex_->build(v->second, walkLimit());
}

template <class T>
HalfEdge<T>* Surface<T>::halfEdgeInto(HalfEdgeT* q)
{
    if (fanIndex_ && fanIndex_->holds(q))
        return fanIndex_->before(q)->twin;
    // fanPredecessor, counted.
    HalfEdgeT* into = nullptr;
    std::uint64_t steps = 0;
    HalfEdgeT* g = q;
    for (std::uint64_t left = walkLimit(); left > 0; --left) {
        ++steps;
        if (g->twin->next == q) {
            into = g->twin;
            break;
        }
        g = g->twin->next;
        if (g == nullptr || g == q)
            break;
    }
    noteFanWalk(q->vertex, steps);
    return into;
}

template <class T>
int Surface<T>::boundaryHalfEdgesInFan(VertexIter v, HalfEdgeT* after, HalfEdgeT* upTo,
                                       HalfEdgeT*& only)
{
    only = nullptr;
    if (after != nullptr && after == upTo)
        return -1;
    if (const FanIndexT* index = indexedFan(v)) {
        if (after == nullptr) {
            const std::uint64_t n = index->count(v->second, FanIndexT::kBoundary);
            if (n == 1)
                only = index->firstFrom(v->second.halfEdge, FanIndexT::kBoundary);
            return int(std::min<std::uint64_t>(n, 2));
        }
        if (index->holds(after) && index->holds(upTo)) {
            // The `length` half-edges from the one after `after` on end at upTo.
            HalfEdgeT* from = index->after(after);
            const std::uint64_t length = index->distance(after, upTo);
            only = index->firstWithin(from, length, FanIndexT::kBoundary);
            if (only == nullptr)
                return 0;
            const std::uint64_t left = length - index->distance(from, only) - 1;
            if (left == 0 ||
                index->firstWithin(index->after(only), left, FanIndexT::kBoundary) == nullptr)
                return 1;
            only = nullptr;
            return 2;
        }
    }
    // Walked: from v's half-edge once round, or from after's successor until upTo.
    HalfEdgeT* start = after != nullptr ? after : v->second.halfEdge;
    std::uint64_t steps = 0;
    std::uint64_t count = 0;
    HalfEdgeT* last = nullptr;
    bool reached = after == nullptr;
    HalfEdgeT* g = after == nullptr ? start : start->twin->next;
    for (std::uint64_t left = walkLimit(); left > 0 && g != nullptr; --left) {
        ++steps;
        if (after != nullptr && g == start)
            break;
        if (g->isBoundary) {
            ++count;
            last = g;
        }
        if (after != nullptr && g == upTo) {
            reached = true;
            break;
        }
        g = g->twin->next;
        if (after == nullptr && g == start)
            break;
    }
    noteFanWalk(v, steps);
    if (!reached)
        return -1;
    if (count == 1)
        only = last;
    return int(std::min<std::uint64_t>(count, 2));
}

template <class T>
void Surface<T>::linkFanHalfEdges(VertexIter v, HalfEdgeT* h1, HalfEdgeT* h2)
{
    forgetFanIndex();
    HalfEdgeT* first = v->second.halfEdge;
    if (first != nullptr && h1->twin->next == nullptr)
        fanInsertAfter(first, h1);
    if (h2->twin->next == nullptr)
        fanInsertAfter(h1, h2);
    sortVertexFan(v);
}

template <class T>
HalfEdge<T>* Surface<T>::fanRemoveNext(HalfEdgeT* h)
{
    forgetFanIndex();
    HalfEdgeT* s = h->twin->next;
    h->twin->next = s->twin->next;
    return s;
}

template <class T>
void Surface<T>::fanInsertAfter(HalfEdgeT* h, HalfEdgeT* s)
{
    forgetFanIndex();
    s->twin->next = h->twin->next;
    h->twin->next = s;
}

template <class T>
void Surface<T>::buildBoundaries()
{
    // One pass over the edge nodes (walking the whole tree is what costs here) gathers the
    // boundary half-edges in id order, and the numbering runs over those alone. Only they can
    // open a loop: a walk marks every half-edge it passes as boundary, but also claims it.
    std::vector<HalfEdgeT*> open;
    for (auto& [id, e] : edges)
        for (HalfEdgeT& h : e.halfEdges)
            if (h.isBoundary)
                open.push_back(&h);
    buildBoundaries(open);
}

template <class T>
void Surface<T>::buildBoundaries(const std::vector<HalfEdgeT*>& open)
{
    // The loops take the boundary half-edges' faces: the index (built for the adds) goes.
    forgetFanIndex();
    boundaries.clear();
    nextBoundaryId = 0;
    for (HalfEdgeT* h : open)
        h->face = bdrysEnd();
    const std::uint64_t limit = walkLimit();
    for (HalfEdgeT* h : open) {
        if (h->face != bdrysEnd())
            continue;
        const TriangleIter loop =
            boundaries.emplace_hint(boundaries.end(), unsigned(nextBoundaryId), Triangle<T>(h));
        ++nextBoundaryId;
        HalfEdgeT* g = h;
        for (std::uint64_t steps = 0; steps < limit && g != nullptr; ++steps) {
            g->isBoundary = true;
            g->face = loop;
            g = g->next;
            if (g == h)
                break;
        }
    }
}

template <class T>
int Surface<T>::eulerCharacteristic()
{
    buildBoundaries();
    return int(std::uint32_t(numVertices()) - std::uint32_t(numEdges()) +
               std::uint32_t(numTriangles()) + std::uint32_t(numBoundaries()));
}

template class Surface<double>;
template class Surface<float>;

}  // namespace Vorn
