#pragma once
// Vertex normals generated from the triangles around each vertex, and rigid transforms of
// surfaces. A rigid transform is twelve values: the row-major rotation R followed by the
// translation t, mapping p to R p + t.

#include <array>

#include "geom/Rotation.h"
#include "surface/Surface.h"

namespace Vorn {

// The sum of the normals (C1 - C0) x (C2 - C0) of the triangles at v: each weighted by twice its
// area, not normalised; zero for an isolated vertex.
std::array<double, 3> areaWeightedVertexNormal(SurfaceHandles<double>::VertexIter v);
std::array<float, 3> areaWeightedVertexNormal(SurfaceHandles<float>::VertexIter v);

// Gives every corner without a normal the unit area-weighted normal of its vertex (one new normal
// per vertex); where that sum is zero, each such corner gets its own triangle's unit normal.
template <class T>
void fillVertexNormals(Surface<T>& s);

// The rotation of q (normalised first) followed by t.
std::array<double, 12> poseToRigidTransform(const std::array<double, 4>& q,
                                            const std::array<double, 3>& t);

// Moves every vertex to R p + t and turns every vertex normal by R (not renormalised).
void transformSurface(Surface<float>& s, const std::array<float, 12>& m);

}  // namespace Vorn
