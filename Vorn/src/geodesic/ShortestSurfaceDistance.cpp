#include "geodesic/ShortestSurfaceDistance.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/Console.h"
#include "platform/Process.h"
#include "surface/Triangle.h"

namespace Vorn {

namespace {

template <class T>
bool heapAbove(const typename ShortestSurfaceDistance<T>::HeapEntry& a,
               const typename ShortestSurfaceDistance<T>::HeapEntry& b)
{
    return a.key > b.key;
}

}  // namespace

template <class T>
ShortestSurfaceDistance<T>::ShortestSurfaceDistance(const S* surface) : surface_(surface)
{}

template <class T>
ShortestSurfaceDistance<T>::ShortestSurfaceDistance(const S* surface,
                                                    std::shared_ptr<const DenseIndex<T>> view)
    : surface_(surface), view_(std::move(view))
{
    if (view_)
        slots_.reset(view_->numTriangles());
}

template <class T>
ShortestSurfaceDistance<T>::~ShortestSurfaceDistance()
{
    // The corridors go before the storage of their waypoints.
    records_.clear();
}

// The records keep their addresses in the moved store, and the storage and source point they
// point into move with held_. The original keeps its keys for its next query.
template <class T>
ShortestSurfaceDistance<T>::ShortestSurfaceDistance(ShortestSurfaceDistance&& other)
    : surface_(other.surface_),
      view_(other.view_),
      byId_(other.byId_),
      held_(std::exchange(other.held_, std::make_unique<Held>())),
      to_(other.to_),
      toAt_(other.toAt_),
      records_(std::move(other.records_)),
      slots_(std::move(other.slots_)),
      frontier_(std::move(other.frontier_)),
      found_(other.found_),
      bestDistance_(other.bestDistance_),
      heap_(std::move(other.heap_))
{
    other.records_.clear();
    other.slots_.reset(slots_.size());
    other.clear();
}

template <class T>
ShortestSurfaceDistance<T>& ShortestSurfaceDistance<T>::operator=(ShortestSurfaceDistance&& other)
{
    if (this != &other) {
        // This search's corridors go before the storage of their waypoints.
        clear();
        surface_ = other.surface_;
        view_ = other.view_;
        byId_ = other.byId_;
        held_ = std::exchange(other.held_, std::make_unique<Held>());
        to_ = other.to_;
        toAt_ = other.toAt_;
        records_ = std::move(other.records_);
        slots_ = std::move(other.slots_);
        other.records_.clear();
        other.slots_.reset(slots_.size());
        frontier_ = std::move(other.frontier_);
        found_ = other.found_;
        bestDistance_ = other.bestDistance_;
        heap_ = std::move(other.heap_);
        other.clear();
    }
    return *this;
}

template <class T>
void ShortestSurfaceDistance<T>::clear()
{
    heap_.clear();
    frontier_.clear();
    dropRecords();
    held_->from = Point();
    to_ = Point();
    toAt_ = Vec3<T>();
    found_ = false;
    bestDistance_ = std::numeric_limits<T>::max();
}

template <class T>
void ShortestSurfaceDistance<T>::RecordSlots::reset(std::uint32_t count)
{
    count_ = count;
    pages_.clear();
    pages_.resize((std::size_t(count) + kPageMask) >> kPageBits);
}

template <class T>
typename ShortestSurfaceDistance<T>::TriangleRecord*& ShortestSurfaceDistance<T>::RecordSlots::at(
    std::uint32_t i)
{
    auto& page = pages_[i >> kPageBits];
    if (!page)
        page = std::make_unique<TriangleRecord*[]>(std::size_t(kPageMask) + 1);
    return page[i & kPageMask];
}

template <class T>
void ShortestSurfaceDistance<T>::chooseKeys()
{
    if (view_ || byId_ || surface_ == nullptr)
        return;
    // The ids serve as they are where they are as dense as a view's id table asks (the counter,
    // or a larger id from a counter set back by hand, at most twice the count plus a margin).
    // Only sparser ids need the view's numbering, which costs a pass over the whole surface.
    const std::uint64_t count = surface_->numTriangles();
    std::uint64_t reach = surface_->getNextTriangleId();
    if (count > 0)
        reach = std::max<std::uint64_t>(reach, std::prev(surface_->trisEnd())->first + 1ull);
    if (reach <= 2 * count + 4096 && reach < DenseIndex<T>::kNone) {
        byId_ = true;
        // The pages of the last source serve again: their slots were emptied with its records.
        if (slots_.size() != reach)
            slots_.reset(std::uint32_t(reach));
    } else {
        view_ = std::make_shared<const DenseIndex<T>>(*surface_);
        slots_.reset(view_->numTriangles());
    }
}

template <class T>
std::uint32_t ShortestSurfaceDistance<T>::keyOf(TriangleIter t) const
{
    if (view_)
        return view_->index(t);
    if (byId_ && t->first < slots_.size())
        return t->first;
    return DenseIndex<T>::kNone;
}

template <class T>
void ShortestSurfaceDistance<T>::dropRecords()
{
    // By the keys the records keep: their triangles may be gone from a changed surface.
    for (const TriangleRecord& r : records_)
        slots_.at(r.key) = nullptr;
    records_.clear();
}

template <class T>
typename ShortestSurfaceDistance<T>::TriangleRecord* ShortestSurfaceDistance<T>::record(
    TriangleIter t, bool create)
{
    chooseKeys();
    // A triangle without a key (of another surface, or with no surface given) has no record and
    // gets none.
    const std::uint32_t k = keyOf(t);
    if (k == DenseIndex<T>::kNone)
        return nullptr;
    TriangleRecord* found = slots_.find(k);
    if (found != nullptr || !create)
        return found;
    TriangleRecord& r = records_.emplace_back();
    r.triangle = t;
    r.key = k;
    slots_.at(k) = &r;
    return &r;
}

template <class T>
const typename ShortestSurfaceDistance<T>::TriangleRecord* ShortestSurfaceDistance<T>::findRecord(
    TriangleIter t) const
{
    const std::uint32_t k = keyOf(t);
    return k == DenseIndex<T>::kNone ? nullptr : slots_.find(k);
}

template <class T>
void ShortestSurfaceDistance<T>::push(TriangleRecord* r, T key)
{
    if (!r->inFrontier) {
        r->inFrontier = true;
        frontier_.push_back(r);
    }
    heap_.push_back(HeapEntry{r, key});
    std::push_heap(heap_.begin(), heap_.end(), heapAbove<T>);
}

template <class T>
void ShortestSurfaceDistance<T>::distance(const Point& from, const Point& to)
{
    if (from == held_->from && to == to_)
        return;
    heap_.clear();
    if (from == held_->from) {
        to_ = to;
        toAt_ = to_.position();
        // Every record with pending work was pushed since its last expansion: re-key those, in
        // the order of the records.
        std::vector<TriangleRecord*> waiting;
        for (TriangleRecord* r : frontier_) {
            if (r->hasPendingWork())
                waiting.push_back(r);
            else
                r->inFrontier = false;
        }
        std::sort(waiting.begin(), waiting.end(),
                  [](const TriangleRecord* a, const TriangleRecord* b) {
                      return RecordAddressLess()(a->triangle, b->triangle);
                  });
        frontier_.clear();
        for (TriangleRecord* r : waiting) {
            r->inFrontier = false;
            push(r, r->lowerBoundAt(toAt_));
        }
    } else {
        frontier_.clear();
        dropRecords();
        // Between sources the surface may have changed: keys are chosen afresh for it, unless
        // the view still describes it.
        if (view_ && (surface_ == nullptr || !view_->describes(*surface_)))
            view_.reset();
        byId_ = false;
        held_->from = from;
        to_ = to;
        toAt_ = to_.position();
    }
    found_ = false;
    bestDistance_ = std::numeric_limits<T>::max();
    if (!held_->from.inTriangle || !to_.inTriangle)
        return;

    TriangleRecord* start = record(held_->from.triangle, true);
    TriangleRecord* goal = record(to_.triangle, true);
    if (start == nullptr || goal == nullptr)
        return;
    if (start->source == nullptr) {
        start->source = &held_->from;
        ++start->changes;
    }
    push(start, start->lowerBoundAt(toAt_));
    T goalDistance = 0;
    std::uint64_t goalChanges = ~std::uint64_t(0);
    while (!heap_.empty()) {
        std::pop_heap(heap_.begin(), heap_.end(), heapAbove<T>);
        TriangleRecord* e = heap_.back().record;
        heap_.pop_back();
        if (goal->hasWindows()) {
            if (goalChanges != goal->changes) {
                goalDistance = goal->distanceAt(to_);
                goalChanges = goal->changes;
            }
            if (e->lowerBoundAt(toAt_) > goalDistance)
                break;
        }
        if (!e->hasPendingWork())
            continue;
        thread_local Expansion shared;
        shared.start(*e);
        for (unsigned k = 0; k < 3; ++k) {
            const HalfEdge<T>* h = e->triangle->second.halfEdge(k);
            if (h->twin->isBoundary)
                continue;
            TriangleRecord*& c = e->neighbours[k];
            if (c == nullptr)
                c = record(h->twin->face, true);
            // A triangle across two of its own edges changes e itself: nothing shared survives.
            if (c->propagateFrom(*e, k, &held_->arena, c == e ? nullptr : &shared))
                push(c, c->lowerBoundAt(toAt_));
            if (c == e)
                shared.start(*e);
        }
        e->clearPending();
    }

    if (goal->hasWindows()) {
        found_ = true;
        bestDistance_ = goalChanges == goal->changes ? goalDistance : goal->distanceAt(to_);
        return;
    }
    writeConsoleLine(ConsoleStream::err,
                     consoleText("ShortestSurfaceDistance: no path from  ", held_->from.position(),
                                 " to ", to_.position()));
}

template class ShortestSurfaceDistance<double>;
template class ShortestSurfaceDistance<float>;

}  // namespace Vorn
