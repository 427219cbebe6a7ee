#pragma once
// Greedy cover of a surface's triangles with triangle strips: each triangle shares an edge with
// the next and the shared edges alternate sides, so a strip of n triangles draws from n + 2
// vertices. A strip never crosses a boundary edge or a normal seam (the two triangles using
// different vertex-normal records at either end of the shared edge).

#include <cstdint>
#include <vector>

#include "surface/Surface.h"

namespace Vorn {

// Walking a strip: c = front, p = frontParity; the strip's triangles are c's face for
// triangleCount steps, c becoming c.next.twin when p is true (p then false), else
// c.next.next.twin (p then true).
template <class T>
struct TriangleStrip {
    bool frontParity = true;  // true in every finished strip
    HalfEdge<T>* front = nullptr;
    bool backParity = false;
    HalfEdge<T>* back = nullptr;  // just beyond the last triangle: its twin lies in it
    std::uint32_t triangleCount = 0;
};

// Empties strips and fills it so that every triangle lies in exactly one strip.
template <class T>
void buildTriangleStrips(const Surface<T>& surface, std::vector<TriangleStrip<T>>& strips);

// The faces of a strip, in walking order.
template <class T>
std::vector<typename Surface<T>::TriangleIter> stripTriangles(const TriangleStrip<T>& strip);

}  // namespace Vorn
