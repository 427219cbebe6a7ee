#pragma once
// The members of LoopsOnSurface<T> that follow shortest surface paths (carrying loops onto
// another surface, geodesic loop edges) are declared with the loops but defined here, in the
// geodesic library, which sits above the loops. A caller includes this header and links this
// library, so that the dependency shows where it is.

#include "loops/LoopsOnSurface.h"

namespace Vorn {

#define VM_LOOP_GEODESICS(T)                                                                   \
    extern template LoopsOnSurface<T>::LoopIdMap LoopsOnSurface<T>::projectFrom(               \
        const LoopsOnSurface&, const Surface<T>&, const T[12]);                                \
    extern template void LoopsOnSurface<T>::projectFromSimple(const LoopsOnSurface&,           \
                                                              const Surface<T>&, const T[12]); \
    extern template int LoopsOnSurface<T>::majorityTag(LoopIter, T, T*) const;                 \
    extern template void LoopsOnSurface<T>::purgeStaleTags();                                  \
    extern template bool LoopsOnSurface<T>::makeEdgeGeodesic(const Surface<T>&,                \
                                                             const LoopEdgeIter&);             \
    extern template bool LoopsOnSurface<T>::makeAllEdgesGeodesic(const Surface<T>&);
VM_LOOP_GEODESICS(double)
VM_LOOP_GEODESICS(float)
#undef VM_LOOP_GEODESICS

}  // namespace Vorn
