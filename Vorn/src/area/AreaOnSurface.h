#pragma once
// A region of a base surface: the whole base triangles inside it and, where its border runs
// through a triangle, the re-triangulated pieces of that triangle on the inside. The border is
// drawn as loops on the base; the bounding loops are those with the area on their left. The base
// must outlive the area and keep the elements the area refers to.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "area/fragments/SurfaceFragments.h"

namespace Vorn {

// Base half-edges ordered by pointer value: the barrier of an interior flood fill.
template <class T>
using HalfEdgeSet = std::set<HalfEdge<T>*>;

template <class T>
class AreaOnSurface {
public:
    using S = Surface<T>;
    using Loops = LoopsOnSurface<T>;
    using LoopIter = typename Loops::LoopIter;
    using LoopSet = typename Loops::LoopSet;
    using Point = PointOnSurface<T>;
    using VertexIter = typename S::VertexIter;
    using EdgeIter = typename S::EdgeIter;
    using TriangleIter = typename S::TriangleIter;
    using Fragments = SurfaceFragments<T>;
    // Base element to the fragment elements that replace it inside the area; keys in record
    // address order, values of one key in insertion order.
    using EdgeFragmentMap = std::multimap<EdgeIter, EdgeIter, RecordAddressLess>;
    using TriangleFragmentMap = std::multimap<TriangleIter, TriangleIter, RecordAddressLess>;

    // The empty area.
    explicit AreaOnSurface(const S& base);
    // The area bounded by the loops of `bounding` (loops of `loops`, the area on their left). A
    // piece that cannot be filled or a border that leaves the base edges is reported in one line
    // with the reason, or, when failure is given, only told there (empty when the area built);
    // the area then keeps its loops and bounding loops with an empty interior.
    AreaOnSurface(const S& base, const Loops& loops, const LoopSet& bounding,
                  std::string* failure = nullptr);
    // The same, emptying loops once the area holds its own copy, before the pieces are filled, so
    // that the fill does not hold both.
    AreaOnSurface(const S& base, Loops&& loops, const LoopSet& bounding,
                  std::string* failure = nullptr);
    // The area bounded by the longest simple closed curve of the loops, once their edges follow
    // shortest paths along the base and their crossings are resolved; open curves leave an empty
    // area. Throws std::logic_error when a piece cannot be filled or the border leaves the base
    // edges.
    AreaOnSurface(const S& base, const Loops& loops);
    // The area of whole base triangles; loops along the set's boundary, none along the base's
    // own open border.
    AreaOnSurface(const S& base, const TriangleSet<T>& triangles);
    // The region to the left of the closed curve through the points, in their order.
    AreaOnSurface(const S& base, const std::vector<Point>& points);
    AreaOnSurface(const AreaOnSurface& other);
    // The same, taking other's fragment surface over instead of copying it (the loops are
    // copied); other is left empty.
    AreaOnSurface(AreaOnSurface&& other);
    // Copies everything but the base: areas are assigned between areas of one base.
    AreaOnSurface& operator=(const AreaOnSurface& other);
    AreaOnSurface& operator=(AreaOnSurface&& other);
    ~AreaOnSurface() = default;

    // Empties the area; the base stays.
    void clear();
    // Recomputes the base-to-fragment maps from the fragments and the interior.
    void rebuildBaseMapping();
    // Drops the bounding loops that run wholly along the base's open border, with their edges
    // and the vertices left isolated.
    void removeBorderLoops();
    // The bounding loops, rebuilt from the interior and the pieces when there are none.
    const LoopSet& getBoundingLoops();
    // Adds the closed curve through the points to the loops and builds the area to its left.
    void buildFromPoints(const std::vector<Point>& points);
    // The bounding loop becomes the loop running most with the drawn direction of its edges.
    void chooseBoundingLoop();
    // Loops along the boundary of region (a surface whose elements carry base ids), the side
    // with region's triangles as bounding loops; rebuilds the fragments.
    void loopsFromBoundaries(const S& region);
    void setLabel(const std::string& text) { label_ = text; }
    void clearLabel() { label_.clear(); }
    // Moves the fragment vertices to the base's current geometry.
    void updateVertexPositions() { fragments_.updateVertexPositions(); }
    // Texture coordinates for the pieces from the base's texture atlases.
    void fillTexAtlases() { fragments_.fillTexAtlases(); }

    // Where p (a point of the base) lies: 0 inside, 1 on the border, 2 outside.
    int classify(const Point& p) const;
    bool isInside(const Point& p) const { return classify(p) == 0; }
    bool isOnBoundary(const Point& p) const { return classify(p) == 1; }
    bool isOutside(const Point& p) const { return classify(p) == 2; }
    // The base triangles the border crosses.
    TriangleSet<T> cutTriangles() const;
    // The area cut out as a surface of its own: interior triangles and pieces under their ids,
    // vertex normals filled in. With atlases the pieces carry texture coordinates.
    S extractSurface(bool withAtlases) const;
    // The point of the fragment surface at the place of base point p; an unset point when the
    // fragments do not cover p.
    Point fragmentPointFor(const Point& p) const;
    // Surface area of the region.
    T area() const;
    // Loops, fragments and bounding loops checked; the first problem is written as one line.
    bool checkConsistency() const;

    const S* base() const { return base_; }
    const Loops& loops() const { return loops_; }
    const Fragments& fragments() const { return fragments_; }
    const S& fragmentSurface() const { return fragments_.surface(); }
    const TriangleSet<T>& interior() const { return interior_; }
    // The area algebra mends the interior of the areas it builds through this.
    TriangleSet<T>& editInterior() { return interior_; }
    const LoopSet& boundingLoops() const { return boundingLoops_; }
    const EdgeFragmentMap& baseEdgeToFragments() const { return baseEdgeToFragments_; }
    const TriangleFragmentMap& baseTriangleToFragments() const { return baseTriangleToFragments_; }
    const std::string& name() const { return label_; }
    bool hasCutTriangles() const { return fragmentSurface().numTriangles() != 0; }
    bool isEmpty() const { return interior_.empty() && boundingLoops_.empty(); }
    bool hasLoopEdgeFor(EdgeIter e) const { return loops_.findEdge(e->first) != loops_.edgesEnd(); }
    // Every fragment triangle in the triangle map is still the fragment surface's triangle of
    // its id.
    bool isBaseMappingCurrent() const;
    // A loop runs through the inside of the interior triangles.
    bool hasLoopsInsideInterior() const;
    // The stretch (lo, hi) of base half-edge h that fragment edge piece covers, as parameters
    // along h.
    std::pair<T, T> edgeParameterRange(EdgeIter piece, const HalfEdge<T>* h) const;

private:
    // Rebuilds the fragments from the loops and the bounding loops; may throw std::logic_error.
    void rebuildFragments();
    // Fills the interior from the fragments' border; may throw std::logic_error.
    void fillInteriorFromFragments();
    void takeBoundingLoopsFrom(const AreaOnSurface& other);
    // The loops of bounding (of loops, the copy this area was made from) as this area's own.
    void takeBoundingLoops(const Loops& loops, const LoopSet& bounding);
    // The pieces and the interior from the bounding loops, a failure reported or told.
    void buildFromBoundingLoops(std::string* failure);
    void guardedRebuildBaseMapping();
    int classifyOnVertex(const Point& p) const;
    int classifyOnEdge(const Point& p) const;
    // Whether p is a loop vertex at a corner of the pieces of a triangle p touches.
    bool isLoopVertexAmongPieces(const Point& p) const;
    int classifyInTriangle(const Point& p) const;

    const S* base_;
    Loops loops_;
    Fragments fragments_;
    TriangleSet<T> interior_;
    LoopSet boundingLoops_;
    EdgeFragmentMap baseEdgeToFragments_;
    TriangleFragmentMap baseTriangleToFragments_;
    std::string label_;
};

extern template class AreaOnSurface<double>;
extern template class AreaOnSurface<float>;

// The loop of target on the same side of the same edge as L's first half-edge (target a copy of
// L's loops, same ids); target's loops end when target lacks the edge.
template <class T>
typename LoopsOnSurface<T>::LoopIter transferLoop(const LoopsOnSurface<T>& target,
                                                  typename LoopsOnSurface<T>::LoopIter L);

// out becomes the seeds and every triangle reached from them by turning round the corners of
// reached triangles, never leaving a triangle across its own barrier half-edge. Boundary
// half-edges add nothing but do not stop a turn.
template <class T>
void floodFillTriangles(const HalfEdgeSet<T>& barrier, const TriangleSet<T>& seeds,
                        TriangleSet<T>& out);

// The flood fill seeded with the triangles of the barrier half-edges.
template <class T>
void fillInteriorFromBarrier(const HalfEdgeSet<T>& barrier, TriangleSet<T>& interior);

// Weights of p in base triangle tri: p's own weights when tri is its triangle, the corner of tri
// for a point on a vertex ((0, 0, 0) when the vertex is no corner of tri), the same point seen
// from the other half-edge of its edge for a point on an edge, else p's own weights.
template <class T>
Vec3<T> barycentricIn(const PointOnSurface<T>& p, typename Surface<T>::TriangleIter tri);

}  // namespace Vorn
