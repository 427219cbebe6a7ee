// The triangle records of the exact search: their corridors, how corridors pass from one record
// into its neighbour (extended, weighed against each other and merged), the distances and lower
// bounds read from them.
#include <algorithm>
#include <deque>
#include <iterator>
#include <utility>

#include "geodesic/ShortestSurfaceDistance.h"
#include "surface/Triangle.h"
#include "surface/Vertex.h"

namespace Vorn {

namespace {

// Buffers of a merge in progress (pending flags, candidate lists, the list being built), kept
// between merges to spare their allocation.
template <class T>
struct MergeScratch {
    std::vector<bool> flags;
    std::vector<bool> fresh;  // which strips of the list being built are candidates
    std::vector<TStrip<T>> candidates[2];
    std::vector<TStrip<T>> spare;
};

template <class T>
MergeScratch<T>& mergeScratch()
{
    thread_local MergeScratch<T> scratch;
    return scratch;
}

// The strips' pieces seen from a mouth, as the comparisons of one merge ask for them again and
// again: each worked out once, found by the strip's waypoint block (which a strip keeps when it
// moves; a strip dropped before the merge ends is forgotten, as its block may serve another).
// The table is open-addressed and emptied by a new generation, since it is emptied for every
// merge and asked millions of times.
template <class T>
class MouthViews {
public:
    using View = typename TStrip<T>::MouthView;

    // s's pieces seen from its own mouth, or from its twin when flipped.
    const View& of(const TStrip<T>& s, bool flip)
    {
        const std::uintptr_t k = key(s, flip);
        Slot* slot = find(k);
        if (slot->generation != generation_) {
            if (2 * (taken_ + 1) > slots_.size()) {
                grow();
                slot = find(k);
            }
            ++taken_;
            if (used_ == views_.size()) {
                views_.emplace_back();
                pieces_.emplace_back();
            }
            s.mouthPieces(pieces_[used_]);
            s.viewFromMouth(pieces_[used_], flip, views_[used_]);
            *slot = Slot{k, generation_, used_++};
        }
        return views_[slot->view];
    }
    // s's pieces when a view of it was worked out, else null.
    const std::vector<typename TStrip<T>::Piece>* piecesOf(const TStrip<T>& s)
    {
        const Slot* slot = find(key(s, false));
        return slot->generation == generation_ ? &pieces_[slot->view] : nullptr;
    }
    // As TStrip::dominatesAlongMouth, with a seen from b's mouth.
    bool dominatesAlongMouth(const TStrip<T>& a, const TStrip<T>& b, T from, T to)
    {
        if (!(from <= to))
            return true;
        const View& av = of(a, a.mouth != b.mouth);
        return TStrip<T>::dominatesAlongMouth(from, to, av, of(b, false));
    }
    void forget(const TStrip<T>& s)
    {
        for (const bool flip : {false, true}) {
            Slot* slot = find(key(s, flip));
            if (slot->generation == generation_)
                slot->key = gone;  // still taken, so that the probes go on past it
        }
    }
    void clear()
    {
        if (++generation_ == 0) {
            for (Slot& slot : slots_)
                slot.generation = 0;
            generation_ = 1;
        }
        taken_ = 0;
        used_ = 0;
    }

private:
    struct Slot {
        std::uintptr_t key = 0;
        std::uint32_t generation = 0;
        std::uint32_t view = 0;
    };
    static constexpr std::uintptr_t gone = ~std::uintptr_t(0);

    static std::uintptr_t key(const TStrip<T>& s, bool flip)
    {
        return reinterpret_cast<std::uintptr_t>(s.waypoints.data()) | std::uintptr_t(flip);
    }
    // The slot holding k, or the free slot where it goes.
    Slot* find(std::uintptr_t k)
    {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = std::size_t((std::uint64_t(k) * 0x9E3779B97F4A7C15ull) >> 20) & mask;
        while (slots_[at].generation == generation_ && slots_[at].key != k)
            at = (at + 1) & mask;
        return &slots_[at];
    }
    void grow()
    {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        taken_ = 0;
        for (const Slot& slot : old)
            if (slot.generation == generation_ && slot.key != gone) {
                *find(slot.key) = slot;
                ++taken_;
            }
    }

    std::vector<Slot> slots_ = std::vector<Slot>(1024);
    std::uint32_t generation_ = 1;
    std::size_t taken_ = 0;   // slots of this generation, the forgotten ones too
    std::deque<View> views_;  // deque: a view stays put while others are added
    std::deque<std::vector<typename TStrip<T>::Piece>> pieces_;  // the pieces of each view
    std::uint32_t used_ = 0;
};

template <class T>
MouthViews<T>& mouthViews()
{
    thread_local MouthViews<T> views;
    return views;
}

// Whether a is no worse than b along all of b's stretch and claims that stretch itself (same
// mouth half-edge), so that b can go; the mouth ends are compared first where b reaches them.
template <class T>
bool covers(const TStrip<T>& a, const TStrip<T>& b, MouthViews<T>& views)
{
    // A strip that claims nothing is no longer extended but stays for the distances and paths
    // read inside the triangle; it goes only where another is no worse along the whole mouth.
    if (b.claimsNothing())
        return a.originDistance() <= b.originDistance() && a.endDistance() <= b.endDistance() &&
               views.dominatesAlongMouth(a, b, 0, 1);
    if (a.claimsNothing() || a.lo > b.lo || a.hi < b.hi)
        return false;
    if (b.lo == 0 && !(a.originDistance() <= b.originDistance()))
        return false;
    if (b.hi == 1 && !(a.endDistance() <= b.endDistance()))
        return false;
    return views.dominatesAlongMouth(a, b, b.lo, b.hi);
}

// Narrows b's stretch (same mouth half-edge) from each end by the piece of it that a also claims
// and where a is no worse; a claims what b gives up, so every point of the mouth keeps a strip
// that claims it and is no worse than any strip that gave it up.
template <class T, class ViewOf>
void trimBy(std::size_t ai, std::size_t bi, std::vector<TStrip<T>>& strips, ViewOf& viewOf)
{
    const TStrip<T>& a = strips[ai];
    TStrip<T>& b = strips[bi];
    if (a.claimsNothing() || b.claimsNothing())
        return;
    const T top = std::min(a.hi, b.hi);
    const T bottom = std::max(a.lo, b.lo);
    if (!(bottom <= top))
        return;
    // At a mouth end both claim, the waypoint distances settle it at once.
    const bool lowHopeless = b.lo == 0 && !(a.originDistance() <= b.originDistance());
    const bool highHopeless = b.hi == 1 && !(a.endDistance() <= b.endDistance());
    if (a.lo <= b.lo && !lowHopeless) {
        const auto reach = TStrip<T>::noWorseReach(b.lo, top, true, viewOf(ai), viewOf(bi));
        if (reach.whole) {
            if (top >= b.hi) {
                b.claimNothing();
                return;
            }
            b.lo = top;
        } else {
            b.lo = std::max(b.lo, reach.at);
        }
    }
    if (a.hi >= b.hi && !highHopeless) {
        const T from = std::max(a.lo, b.lo);
        const auto reach = TStrip<T>::noWorseReach(from, b.hi, false, viewOf(ai), viewOf(bi));
        if (reach.whole) {
            if (from <= b.lo) {
                b.claimNothing();
                return;
            }
            b.hi = from;
        } else {
            b.hi = std::min(b.hi, reach.at);
        }
    }
}

// The strips of e's pending corridors on its two other sides, extended through its half-edge
// k, less those that another candidate or a corridor that entered e through k covers; each of
// the two lists sorted by origin-side distance.
template <class T>
void extendPendingStrips(const typename ShortestSurfaceDistance<T>::TriangleRecord& e, unsigned k,
                         std::vector<TStrip<T>>* candidates,
                         typename ShortestSurfaceDistance<T>::Expansion* shared,
                         MouthViews<T>& views)
{
    using Strip = TStrip<T>;
    const std::vector<Strip>& opposite = e.windows[k];
    candidates[0].clear();
    candidates[1].clear();
    for (unsigned m = 0; m < 2; ++m) {
        const unsigned f = (k + 1 + m) % 3;
        std::vector<Strip>& list = candidates[m];
        list.reserve(e.windows[f].size());
        for (std::size_t p = 0; p < e.pending[f].size(); ++p) {
            const Strip& previous = e.windows[f][e.pending[f][p]];
            HalfEdge<T>* mouth = e.triangle->second.halfEdge(k);
            typename Strip::Onward* way;
            if (shared != nullptr) {
                way = &shared->ways[f][p];
                if (!shared->ready[f][p]) {
                    previous.onward(*way);
                    shared->ready[f][p] = true;
                }
            } else {
                thread_local typename Strip::Onward own;
                previous.onward(own);
                way = &own;
            }
            // No path through the previous strip's stretch reaches this mouth.
            const std::array<T, 2> shadow = Strip::shadowOn(previous, mouth, *way);
            if (!(shadow[0] <= shadow[1]))
                continue;
            Strip n(previous, mouth, shadow, *way);
            if (n.comesRound())
                continue;
            // Tail test against the last candidate of this edge: one of the two goes when the
            // other is no worse along the whole mouth.
            bool keep = true;
            while (!list.empty()) {
                Strip& last = list.back();
                if (covers(last, n, views)) {
                    keep = false;
                    break;
                }
                if (!covers(n, last, views))
                    break;
                views.forget(last);
                list.pop_back();
            }
            // Reverse test against the corridors that entered e through this same edge (their
            // origin-side end is n's end-side end); they are sorted by that distance, which
            // ends the scan when n's stretch reaches its end-side end.
            for (std::size_t r = 0; keep && r < opposite.size(); ++r) {
                const Strip& o = opposite[r];
                if (n.hi == 1 && o.originDistance() > n.endDistance())
                    break;
                if ((n.lo > 0 || o.endDistance() <= n.originDistance()) &&
                    views.dominatesAlongMouth(o, n, n.lo, n.hi))
                    keep = false;
            }
            if (keep)
                list.push_back(std::move(n));
            else
                views.forget(n);
        }
        std::stable_sort(list.begin(), list.end(), [](const Strip& a, const Strip& b) {
            return a.originDistance() < b.originDistance();
        });
    }
}

// The old list and the two candidate lists merged by their origin-side distance, each strip
// that a neighbour covers left out. Old strips keep their pending flag (oldPendingList is
// ascending, so it is read alongside), candidates are all pending; the flags and which strips
// are candidates go to scratch.
template <class T>
std::vector<TStrip<T>> mergeByOriginDistance(std::vector<TStrip<T>>& old,
                                             const std::vector<std::uint32_t>& oldPendingList,
                                             std::vector<TStrip<T>>* candidates,
                                             MergeScratch<T>& scratch, MouthViews<T>& views)
{
    using Strip = TStrip<T>;
    std::vector<Strip>* lists[3] = {&old, &candidates[0], &candidates[1]};
    std::size_t at[3] = {0, 0, 0};
    std::size_t oldPending = 0;
    auto live = [&](int c) { return at[c] < lists[c]->size(); };
    auto head = [&](int c) -> Strip& { return (*lists[c])[at[c]]; };
    std::vector<Strip> merged = std::move(scratch.spare);
    merged.clear();
    merged.reserve(old.size() + candidates[0].size() + candidates[1].size());
    std::vector<bool>& flags = scratch.flags;
    flags.clear();
    std::vector<bool>& fresh = scratch.fresh;
    fresh.clear();
    for (;;) {
        int best = -1;
        for (int c = 0; c < 3; ++c) {
            if (!live(c))
                continue;
            if (best < 0) {
                best = c;
                continue;
            }
            const T wo = head(best).originDistance();
            const T co = head(c).originDistance();
            if (co < wo || !(co >= wo)) {
                best = c;
            } else if (co == wo) {
                if (!(head(c).endDistance() < head(best).endDistance())) {
                    if (covers(head(best), head(c), views))
                        ++at[c];
                } else {
                    if (covers(head(c), head(best), views))
                        ++at[best];
                    best = c;
                }
            }
        }
        if (best < 0)
            break;
        const std::size_t i = at[best]++;
        bool flag = true;
        if (best == 0) {
            while (oldPending < oldPendingList.size() && oldPendingList[oldPending] < i)
                ++oldPending;
            flag = oldPending < oldPendingList.size() && oldPendingList[oldPending] == i;
        }
        Strip& x = (*lists[best])[i];
        if (!merged.empty() && covers(merged.back(), x, views))
            continue;
        merged.push_back(std::move(x));
        flags.push_back(flag);
        fresh.push_back(best != 0);
        // A strip of two waypoints between two others goes when a neighbour covers it.
        const std::size_t n = merged.size();
        if (n > 2 && merged[n - 2].waypoints.size() <= 2 &&
            (covers(merged[n - 3], merged[n - 2], views) ||
             covers(merged[n - 1], merged[n - 2], views))) {
            merged.erase(merged.end() - 2);
            flags.erase(flags.end() - 2);
            fresh.erase(fresh.end() - 2);
        }
    }
    return merged;
}

// Each new strip gives up and takes the stretches where the others are no worse (the old ones
// were weighed against each other when they came); a strip left with no stretch is not
// extended.
template <class T>
void trimFreshStrips(std::vector<TStrip<T>>& merged, const std::vector<bool>& fresh,
                     std::vector<bool>& flags, MouthViews<T>& views)
{
    const std::size_t count = merged.size();
    // The strips of one list share their mouth half-edge.
    thread_local std::vector<const typename TStrip<T>::MouthView*> known;
    known.assign(count, nullptr);
    auto viewOf = [&](std::size_t i) -> const typename TStrip<T>::MouthView& {
        if (known[i] == nullptr)
            known[i] = &views.of(merged[i], false);
        return *known[i];
    };
    for (std::size_t a = 0; a < count; ++a) {
        if (!fresh[a])
            continue;
        for (std::size_t b = 0; b < count && !merged[a].claimsNothing(); ++b) {
            // Strips whose stretches do not meet leave each other as they are.
            if (b == a || merged[b].claimsNothing() || merged[a].hi < merged[b].lo ||
                merged[b].hi < merged[a].lo)
                continue;
            trimBy<T>(a, b, merged, viewOf);
            trimBy<T>(b, a, merged, viewOf);
        }
    }
    for (std::size_t i = 0; i < count; ++i)
        if (merged[i].claimsNothing())
            flags[i] = false;
}

}  // namespace

template <class T>
typename ShortestSurfaceDistance<T>::Strip
ShortestSurfaceDistance<T>::TriangleRecord::stripFromSource(unsigned k, WaypointArena* arena) const
{
    return Strip(*source, triangle->second.halfEdge(k), arena);
}

template <class T>
typename ShortestSurfaceDistance<T>::Strip ShortestSurfaceDistance<T>::TriangleRecord::extendStrip(
    const Strip& s, unsigned k) const
{
    return Strip(s, triangle->second.halfEdge(k));
}

template <class T>
bool ShortestSurfaceDistance<T>::TriangleRecord::propagateFrom(const TriangleRecord& e, unsigned k,
                                                               WaypointArena* arena,
                                                               Expansion* shared)
{
    // Views are found by waypoint block, and blocks are reused from one merge to the next (a
    // strip from the source too).
    MouthViews<T>& views = mouthViews<T>();
    views.clear();
    if (source != nullptr)
        return false;
    const unsigned j = entrySide(e, k);
    if (e.source != nullptr)
        return enterFromSource(e, k, j, arena);

    MergeScratch<T>& scratch = mergeScratch<T>();
    std::vector<Strip>* candidates = scratch.candidates;
    // The candidates left over hold waypoints of the search's storage: none may outlive it.
    struct Leftovers {
        std::vector<Strip>* lists;
        ~Leftovers()
        {
            lists[0].clear();
            lists[1].clear();
        }
    } leftovers{candidates};
    extendPendingStrips<T>(e, k, candidates, shared, views);
    if (candidates[0].empty() && candidates[1].empty())
        return false;
    std::vector<Strip> old = std::move(windows[j]);
    std::vector<Strip> merged =
        mergeByOriginDistance<T>(old, pending[j], candidates, scratch, views);
    trimFreshStrips<T>(merged, scratch.fresh, scratch.flags, views);
    // The merged list replaces window j, moved to storage of its own size when it has much
    // room to spare: the lists are kept to the end of the search and are a third of its memory,
    // which is fresh memory touched for the first time. The larger of the two left over serves
    // the next merge.
    const std::vector<bool>& flags = scratch.flags;
    if (merged.capacity() - merged.size() > merged.size() / 4) {
        std::vector<Strip> kept;
        kept.reserve(merged.size());
        std::move(merged.begin(), merged.end(), std::back_inserter(kept));
        windows[j] = std::move(kept);
        merged.clear();
    } else {
        windows[j] = std::move(merged);
    }
    old.clear();
    scratch.spare = std::move(merged.capacity() >= old.capacity() ? merged : old);
    ++changes;
    pending[j].clear();
    for (std::size_t i = 0; i < flags.size(); ++i)
        if (flags[i])
            pending[j].push_back(std::uint32_t(i));
    if (pending[j].empty())
        return false;
    // The record is queued next, keyed by the distance at its centroid: the strips whose pieces
    // the merge worked out give theirs from those.
    const Point& c = centroidPoint();
    for (const Strip& s : windows[j])
        if (!(s.centroidDistance == s.centroidDistance))
            if (const auto* pieces = views.piecesOf(s))
                s.centroidDistance = s.distanceTo(c, *pieces);
    return true;
}

// The side of this triangle whose twin is e's half-edge k.
template <class T>
unsigned ShortestSurfaceDistance<T>::TriangleRecord::entrySide(const TriangleRecord& e,
                                                               unsigned k) const
{
    HalfEdge<T>* out = e.triangle->second.halfEdge(k);
    unsigned j = 0;
    while (j < 2 && triangle->second.halfEdge(j) != out->twin)
        ++j;
    return j;
}

// Entry from the triangle of the source: a triangle the source point touches becomes a source
// record itself, any other takes the one corridor from the source, unless it has one already.
template <class T>
bool ShortestSurfaceDistance<T>::TriangleRecord::enterFromSource(const TriangleRecord& e,
                                                                 unsigned k, unsigned j,
                                                                 WaypointArena* arena)
{
    if (!windows[j].empty())
        return !pending[j].empty();
    if (e.source->touchedTriangles().count(triangle) != 0) {
        source = e.source;
        ++changes;
        for (unsigned i = 0; i < 3; ++i) {
            windows[i].clear();
            pending[i].clear();
        }
        return true;
    }
    windows[j].clear();
    windows[j].push_back(e.stripFromSource(k, arena));
    ++changes;
    pending[j] = {0};
    return true;
}

template <class T>
T ShortestSurfaceDistance<T>::TriangleRecord::distanceAt(const Point& p) const
{
    if (source != nullptr)
        return norm(subtract(p.position(), source->position()));
    T d = std::numeric_limits<T>::max();
    for (const auto& list : windows)
        for (const Strip& s : list)
            d = std::min(d, s.distanceTo(p, d));
    return d;
}

template <class T>
const typename ShortestSurfaceDistance<T>::Point&
ShortestSurfaceDistance<T>::TriangleRecord::centroidPoint() const
{
    if (!centroidReady) {
        const T third = T(1) / T(3);
        centroid.setInTriangle(triangle, Vec3<T>(third, third, third), true);
        const Vec3<T> cp = centroid.position();
        centroidAt = cp;
        radius = 0;
        for (unsigned i = 0; i < 3; ++i) {
            const auto v = triangle->second.vertex(i);
            radius = std::max(radius, norm(subtract(cp, vertexPosition<T>(v))));
        }
        centroidReady = true;
    }
    return centroid;
}

template <class T>
T ShortestSurfaceDistance<T>::TriangleRecord::lowerBoundAt(const Vec3<T>& target) const
{
    centroidPoint();
    if (centroidChanges != changes) {
        if (source != nullptr) {
            centroidDistance = distanceAt(centroid);
        } else {
            // As distanceAt, with each corridor's distance kept from the changes before.
            centroidDistance = std::numeric_limits<T>::max();
            for (const auto& list : windows)
                for (const Strip& s : list) {
                    if (!(s.centroidDistance == s.centroidDistance))
                        s.centroidDistance = s.distanceTo(centroid);
                    centroidDistance = std::min(centroidDistance, s.centroidDistance);
                }
        }
        centroidChanges = changes;
    }
    return std::max(T(0), centroidDistance + norm(subtract(target, centroidAt)) - 2 * radius);
}

template struct ShortestSurfaceDistance<double>::TriangleRecord;
template struct ShortestSurfaceDistance<float>::TriangleRecord;

}  // namespace Vorn
