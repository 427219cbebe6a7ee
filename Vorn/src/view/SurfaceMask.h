#pragma once
// The pixels of a camera's image that show a surface: the mask that a zBuffer's id image gives
// (255 where a pixel's id is not nullId, else 0), made without the buffer's whole-image depth
// and id images or its per-triangle lists. The rows are drawn in bands, each with a band-high
// depth buffer of its own, with the buffer's per-pixel arithmetic, so the mask equals the one
// of zBuffer::setView bit for bit: a nearer face turned away still hides what lies behind it.

#include "camera/AbstractCameraModel.h"
#include "image/Image.h"
#include "surface/DenseIndex.h"
#include "surface/Surface.h"

namespace Vorn {

// Rows per band of surfaceMask, when not given.
inline constexpr int kSurfaceMaskBandRows = 64;

// What surfaceMask reads of a surface: its dense view, made once so that the masks of any number
// of cameras are drawn from flat arrays. It does not follow later changes of the surface.
template <class T>
using SurfaceMaskGeometry = DenseIndex<T>;

// Gives mask the camera's image domain as window and sets each pixel to 255 where a zBuffer
// of surface (nullId 0xFFFFFFFF, acceptBackFaces as given, no insideOnly) viewed through camera
// would hold a triangle id, else 0. False, with mask unchanged, where zBuffer::setView refuses
// the domain. bandRows (at least 1) only trades the band buffer's size against the triangles
// drawn in more than one band; the mask does not depend on it.
template <class T>
bool surfaceMask(const Surface<T>& surface, const AbstractCameraModel<T>& camera,
                 bool acceptBackFaces, Image<unsigned char>& mask,
                 int bandRows = kSurfaceMaskBandRows);

// The same from a surface's geometry.
template <class T>
bool surfaceMask(const SurfaceMaskGeometry<T>& geometry, const AbstractCameraModel<T>& camera,
                 bool acceptBackFaces, Image<unsigned char>& mask,
                 int bandRows = kSurfaceMaskBandRows);

extern template bool surfaceMask(const SurfaceMaskGeometry<double>&,
                                 const AbstractCameraModel<double>&, bool, Image<unsigned char>&,
                                 int);
extern template bool surfaceMask(const SurfaceMaskGeometry<float>&,
                                 const AbstractCameraModel<float>&, bool, Image<unsigned char>&,
                                 int);
extern template bool surfaceMask(const Surface<double>&, const AbstractCameraModel<double>&, bool,
                                 Image<unsigned char>&, int);
extern template bool surfaceMask(const Surface<float>&, const AbstractCameraModel<float>&, bool,
                                 Image<unsigned char>&, int);

}  // namespace Vorn
