#pragma once
// A base surface cut along loops drawn on it: the fragment surface holds re-triangulated pieces of
// exactly the base triangles the loops cross, with the loops present as its edges. Fragment
// vertices and most fragment edges keep the id of the base or loop element they stand for, so
// every fragment element can be traced back to the base. The base and the loops must outlive the
// fragments.

#include <memory>
#include <set>
#include <vector>

#include "loops/LoopsOnSurface.h"

namespace Vorn {

template <class T>
class SurfaceFragments {
public:
    using S = Surface<T>;
    using Loops = LoopsOnSurface<T>;
    using LoopIter = typename Loops::LoopIter;
    using VertexIter = typename S::VertexIter;
    using EdgeIter = typename S::EdgeIter;
    using TriangleIter = typename S::TriangleIter;

    // Cuts base along loops and fills the pieces the bounding loops (loops of `loops` with the
    // area on their left) select. Throws std::logic_error "failed to fill triangle" when a piece
    // cannot be filled.
    SurfaceFragments(const S* base, const Loops* loops, const std::vector<LoopIter>& boundary);
    // No fragments.
    SurfaceFragments(const S* base, const Loops* loops);
    // A copy of other for loops, a copy of other's loops with the same ids.
    SurfaceFragments(const Loops* loops, const SurfaceFragments& other);
    // The same taking other's fragment surface over, not copied; other is left without
    // fragments.
    SurfaceFragments(const Loops* loops, SurfaceFragments&& other);
    SurfaceFragments(const SurfaceFragments& other);
    SurfaceFragments(SurfaceFragments&& other);
    // Copies the fragment surface and the bounding loops; base and loops stay this object's own.
    SurfaceFragments& operator=(const SurfaceFragments& other);
    // The same, taking other's fragment surface over; other is left without fragments.
    SurfaceFragments& operator=(SurfaceFragments&& other);
    ~SurfaceFragments() = default;

    void clear();
    const S& surface() const { return *pieces; }
    const std::vector<LoopIter>& boundingLoops() const { return boundary; }

    // Moves fragment vertices to the base's current geometry.
    void updateVertexPositions();
    // Where fragment vertex v lies on the base; an unset point for an id neither the loops nor
    // the base has.
    PointOnSurface<T> basePoint(VertexIter v) const;
    // The base edge under fragment edge e, or the base's edge end when there is not exactly one.
    EdgeIter baseEdge(EdgeIter e) const;
    // The base triangle holding fragment triangle t, or the base's triangle end when none does.
    TriangleIter baseTriangle(TriangleIter t) const;
    // Loops against fragments and base; the first failure is written as one line.
    bool checkLoopsConsistency() const;
    // The base half-edges under the fragment boundary; throws std::logic_error "boundary doesn't
    // match base" when a boundary loop leaves the base's edges.
    std::set<HalfEdge<T>*> matchBoundaryToBase() const;
    bool boundaryLoopOnBase(TriangleIter loop, const S& surface) const;

    // Texture coordinates for the fragment triangles from every texture atlas of the base, in
    // fragment atlases of the same ids; the base's next vertex-normal id is copied first.
    void fillTexAtlases();
    // The fragment atlas of one base atlas: a corner on a base vertex uses the base texture
    // vertex of the base triangle holding its fragment triangle, under the base id; a corner on a
    // base edge or inside a base triangle gets one interpolated there (one per side of a texture
    // seam), under an id the base atlas does not use. Corners that already have a texture vertex
    // are kept; an atlas filled before gets nothing new.
    void fillFragmentTexAtlas(typename S::AtlasIter baseAtlas);

private:
    // other's bounding loops as the loops of this object's loops with the same edges.
    void takeBoundaryFrom(const SurfaceFragments& other);
    bool isWholeEdgeLoopEdge(typename Loops::LoopEdgeIter e) const;
    using Atlas = TextureAtlas<T>;
    void fillCornerOnBaseVertex(const Atlas& from, Atlas& into, HalfEdge<T>* c, TriangleIter bt);
    void fillCornerInBaseTriangle(const Atlas& from, Atlas& into, HalfEdge<T>* c,
                                  const PointOnSurface<T>& p, TriangleIter bt);
    void fillCornerOnBaseEdge(const Atlas& from, Atlas& into, HalfEdge<T>* c,
                              const PointOnSurface<T>& p, TriangleIter bt);

    const S* base;
    const Loops* loops;
    // The fragment surface, held apart so that a rebuilt one is taken over rather than copied:
    // its records hold handles into it (the ends of its maps among them), which a copy remaps and
    // a move of the maps would leave pointing into the old object.
    std::unique_ptr<S> pieces = std::make_unique<S>();
    std::vector<LoopIter> boundary;
};

extern template class SurfaceFragments<double>;
extern template class SurfaceFragments<float>;

}  // namespace Vorn
