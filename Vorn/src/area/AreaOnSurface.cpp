/*
 * Builds, copies, moves and clears an area: its own loops, the subset of them that bound it, the
 * fragments cut from the base by those loops, the interior of whole base triangles, and maps from
 * cut base triangles and edges to fragment elements. Each constructor and assignment follows the
 * same order: fill loops_, map the bounding loops into it, rebuild the fragments, fill or take the
 * interior, then rebuild the base mapping. Bounding loops are iterators into one loop set, so
 * every copy re-finds them in its own loops_ through transferLoop.
 */
#include "area/AreaOnSurface.h"

#include <iostream>
#include <mutex>
#include <stdexcept>

#include "platform/Console.h"
#include "platform/Process.h"

namespace Vorn {

// Finds the same loop in target by the id of the first half-edge's edge and by which half it is.
// For example, if that half-edge is halfEdges[1] of edge 42, the result is the loop of target's
// edge 42, halfEdges[1]. A loop with no half-edge, or an edge id that target lacks, gives
// target.loopsEnd().
template <class T>
typename LoopsOnSurface<T>::LoopIter transferLoop(const LoopsOnSurface<T>& target,
                                                  typename LoopsOnSurface<T>::LoopIter L)
{
    const LoopHalfEdgeRecord<T>* h = L->second.first;
    if (h == nullptr)
        return target.loopsEnd();
    const auto e = target.findEdge(h->edge->first);
    if (e == target.edgesEnd())
        return target.loopsEnd();
    const int half = h == &h->edge->second.halfEdges[1] ? 1 : 0;
    return e->second.halfEdges[half].loop;
}

// fragments_ is handed this object's own loops_, so copies and moves rebind it rather than share
// the other area's loops.
template <class T>
AreaOnSurface<T>::AreaOnSurface(const S& base) : base_(&base), fragments_(&base, &loops_)
{}

template <class T>
AreaOnSurface<T>::AreaOnSurface(const S& base, const Loops& loops, const LoopSet& bounding,
                                std::string* failure)
    : base_(&base), loops_(loops), fragments_(&base, &loops_)
{
    // rebuildFragments reads boundingLoops_, so the set must be mapped before the build.
    takeBoundingLoops(loops, bounding);
    buildFromBoundingLoops(failure);
}

template <class T>
AreaOnSurface<T>::AreaOnSurface(const S& base, Loops&& loops, const LoopSet& bounding,
                                std::string* failure)
    : base_(&base), loops_(loops), fragments_(&base, &loops_)
{
    takeBoundingLoops(loops, bounding);
    // bounding names loops of the argument, and ownsLoop checks against it, so it is emptied only
    // after the mapping.
    loops.clear();
    buildFromBoundingLoops(failure);
}

template <class T>
void AreaOnSurface<T>::takeBoundingLoops(const Loops& loops, const LoopSet& bounding)
{
    for (const LoopIter& L : bounding) {
        // Iterators into some other loop set are skipped instead of being dereferenced as foreign
        // records.
        if (!loops.ownsLoop(L))
            continue;
        const LoopIter mine = transferLoop(loops_, L);
        if (mine != loops_.loopsEnd())
            boundingLoops_.insert(mine);
    }
}

template <class T>
void AreaOnSurface<T>::buildFromBoundingLoops(std::string* failure)
{
    if (failure != nullptr)
        failure->clear();
    // The pieces are built inside the guard too: a piece that cannot be filled must not take
    // the loops with it.
    try {
        rebuildFragments();
        fillInteriorFromFragments();
    } catch (const std::logic_error& e) {
        // A failed fill leaves the loops and fragments but no interior; the message goes to
        // failure when given, otherwise to the console.
        interior_.clear();
        if (failure != nullptr)
            *failure = e.what();
        else
            writeConsoleLine(
                ConsoleStream::err,
                consoleText("Uh oh - could not build interior of AreaOnSurface: ", e.what()));
    }
    // Runs even after a failure, so the mapping matches whatever interior is left.
    rebuildBaseMapping();
}

template <class T>
AreaOnSurface<T>::AreaOnSurface(const S& base, const TriangleSet<T>& triangles)
    : AreaOnSurface(base)
{
    if (triangles.empty())
        return;
    S region;
    base.copyTriangles(triangles, region, false, false);
    loopsFromBoundaries(region);
    // The triangles are taken as the interior directly, not flood-filled; removeBorderLoops then
    // drops loops lying along the base's open border.
    interior_ = triangles;
    removeBorderLoops();
}

template <class T>
AreaOnSurface<T>::AreaOnSurface(const S& base, const std::vector<Point>& points)
    : AreaOnSurface(base)
{
    buildFromPoints(points);
}

template <class T>
AreaOnSurface<T>::AreaOnSurface(const AreaOnSurface& other)
    : base_(other.base_),
      loops_(other.loops_),
      fragments_(&loops_, other.fragments_),
      interior_(other.interior_),
      label_(other.label_)
{
    // The copied bounding iterators point into other.loops_ and are re-found here in the new copy.
    takeBoundingLoopsFrom(other);
    guardedRebuildBaseMapping();
}

template <class T>
AreaOnSurface<T>::AreaOnSurface(AreaOnSurface&& other)
    : base_(other.base_),
      loops_(other.loops_),
      fragments_(&loops_, std::move(other.fragments_)),
      interior_(std::move(other.interior_)),
      label_(std::move(other.label_))
{
    takeBoundingLoopsFrom(other);
    guardedRebuildBaseMapping();
    // Cleared last, because takeBoundingLoopsFrom still reads other's bounding loops.
    other.clear();
}

template <class T>
AreaOnSurface<T>& AreaOnSurface<T>::operator=(AreaOnSurface&& other)
{
    // Without this guard, a move onto itself would end by clearing itself at other.clear().
    if (this == &other)
        return *this;
    loops_ = other.loops_;
    fragments_ = Fragments(&loops_, std::move(other.fragments_));
    interior_ = std::move(other.interior_);
    label_ = std::move(other.label_);
    // The old set held iterators into the loops just replaced.
    boundingLoops_.clear();
    takeBoundingLoopsFrom(other);
    guardedRebuildBaseMapping();
    other.clear();
    return *this;
}

template <class T>
AreaOnSurface<T>& AreaOnSurface<T>::operator=(const AreaOnSurface& other)
{
    if (this == &other)
        return *this;
    loops_ = other.loops_;
    fragments_ = Fragments(&loops_, other.fragments_);
    interior_ = other.interior_;
    label_ = other.label_;
    boundingLoops_.clear();
    takeBoundingLoopsFrom(other);
    guardedRebuildBaseMapping();
    return *this;
}

template <class T>
void AreaOnSurface<T>::takeBoundingLoopsFrom(const AreaOnSurface& other)
{
    for (const LoopIter& L : other.boundingLoops_) {
        const LoopIter mine = transferLoop(loops_, L);
        if (mine != loops_.loopsEnd())
            boundingLoops_.insert(mine);
    }
}

template <class T>
void AreaOnSurface<T>::guardedRebuildBaseMapping()
{
    // A mapping failure is reported on the console instead of aborting the copy.
    try {
        rebuildBaseMapping();
    } catch (const std::logic_error& e) {
        writeConsoleLine(
            ConsoleStream::err,
            consoleText("Uh oh - failed to rebuild base to area mapping : ", e.what()));
    }
}

template <class T>
void AreaOnSurface<T>::clear()
{
    loops_.clear();
    fragments_.clear();
    interior_.clear();
    boundingLoops_.clear();
    baseEdgeToFragments_.clear();
    baseTriangleToFragments_.clear();
    label_.clear();
}

template <class T>
void AreaOnSurface<T>::rebuildFragments()
{
    const std::vector<LoopIter> bounding(boundingLoops_.begin(), boundingLoops_.end());
    fragments_ = Fragments(base_, &loops_, bounding);
}

template <class T>
void AreaOnSurface<T>::fillInteriorFromFragments()
{
    // The flood fill empties interior_ first and then seeds it from the non-boundary faces of the
    // barrier half-edges.
    fillInteriorFromBarrier<T>(fragments_.matchBoundaryToBase(), interior_);
}

template <class T>
void AreaOnSurface<T>::rebuildBaseMapping()
{
    baseTriangleToFragments_.clear();
    baseEdgeToFragments_.clear();
    const S& pieces = fragments_.surface();
    for (auto f = pieces.trisBegin(); f != pieces.trisEnd(); ++f) {
        const TriangleIter b = fragments_.baseTriangle(f);
        // Triangles wholly inside are skipped; only base triangles cut by loops are mapped to
        // their pieces.
        if (b != base_->trisEnd() && interior_.count(b) == 0)
            baseTriangleToFragments_.emplace(b, f);
    }
    for (auto g = pieces.edgesBegin(); g != pieces.edgesEnd(); ++g) {
        // A fragment edge whose id the base also has is a base edge itself; only the new edges are
        // mapped to the base edge they lie on.
        if (base_->findEdge(g->first) != base_->edgesEnd())
            continue;
        const EdgeIter e = fragments_.baseEdge(g);
        if (e != base_->edgesEnd())
            baseEdgeToFragments_.emplace(e, g);
    }
}

template class AreaOnSurface<double>;
template class AreaOnSurface<float>;
template LoopsOnSurface<double>::LoopIter transferLoop<double>(const LoopsOnSurface<double>&,
                                                               LoopsOnSurface<double>::LoopIter);
template LoopsOnSurface<float>::LoopIter transferLoop<float>(const LoopsOnSurface<float>&,
                                                             LoopsOnSurface<float>::LoopIter);

}  // namespace Vorn
