#pragma once
// Removing an area from a captured surface for good: the base triangles the area covers or
// crosses are deleted, the pieces of the crossed triangles that lie outside it are grafted back
// with interpolated texture coordinates, landmarks inside it are deleted, landmarks on the
// removed triangles are moved onto the new geometry, and loop vertices that lost their surface
// elements are dropped from the named loop sets. Double and float.

#include "area/AreaOnSurface.h"
#include "camera/AppSurface.h"

namespace Vorn {

// area must lie on surface. The complement of the area is built and checked first: when it
// fails its check (or the area lies on another surface), one line says so and nothing changes.
// A landmark whose place on the grafted pieces is missing after a partial graft stays where it
// was, with a line naming it. The surface's own area is cleared, with a line, when it refers to
// triangles that are removed. Pieces that stand on no element of the surface join it under ids no
// loop of the surface (its area's, its named loop sets') uses.
template <class T>
void cutAreaOut(AppSurface<T>& surface, const AreaOnSurface<T>& area);

}  // namespace Vorn
