#include "geodesic/ShortestSurfaceDistance.h"

#include <algorithm>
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
ShortestSurfaceDistance<T>::~ShortestSurfaceDistance()
{
    // The corridors go before the storage of their waypoints.
    records_.clear();
}

// The records keep their addresses in the moved map, and the storage and source point they
// point into move with held_.
template <class T>
ShortestSurfaceDistance<T>::ShortestSurfaceDistance(ShortestSurfaceDistance&& other)
    : surface_(other.surface_),
      held_(std::exchange(other.held_, std::make_unique<Held>())),
      to_(other.to_),
      toAt_(other.toAt_),
      records_(std::move(other.records_)),
      frontier_(std::move(other.frontier_)),
      found_(other.found_),
      bestDistance_(other.bestDistance_),
      heap_(std::move(other.heap_))
{
    other.clear();
}

template <class T>
ShortestSurfaceDistance<T>& ShortestSurfaceDistance<T>::operator=(ShortestSurfaceDistance&& other)
{
    if (this != &other) {
        // This search's corridors go before the storage of their waypoints.
        clear();
        surface_ = other.surface_;
        held_ = std::exchange(other.held_, std::make_unique<Held>());
        to_ = other.to_;
        toAt_ = other.toAt_;
        records_ = std::move(other.records_);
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
    records_.clear();
    held_->from = Point();
    to_ = Point();
    toAt_ = Vec3<T>();
    found_ = false;
    bestDistance_ = std::numeric_limits<T>::max();
}

template <class T>
typename ShortestSurfaceDistance<T>::TriangleRecord* ShortestSurfaceDistance<T>::record(
    TriangleIter t, bool create)
{
    auto it = records_.find(t);
    if (it != records_.end())
        return &it->second;
    if (!create)
        return nullptr;
    TriangleRecord& r = records_[t];
    r.triangle = t;
    return &r;
}

template <class T>
const typename ShortestSurfaceDistance<T>::TriangleRecord* ShortestSurfaceDistance<T>::findRecord(
    TriangleIter t) const
{
    auto it = records_.find(t);
    return it == records_.end() ? nullptr : &it->second;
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
        records_.clear();
        held_->from = from;
        to_ = to;
        toAt_ = to_.position();
    }
    found_ = false;
    bestDistance_ = std::numeric_limits<T>::max();
    if (!held_->from.inTriangle || !to_.inTriangle)
        return;

    TriangleRecord* start = record(held_->from.triangle, true);
    if (start->source == nullptr) {
        start->source = &held_->from;
        ++start->changes;
    }
    push(start, start->lowerBoundAt(toAt_));
    TriangleRecord* goal = record(to_.triangle, true);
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
