// The area and the named loop sets of a capture surface, and cutting an area out as a capture
// surface of its own.

#include "area/AreaAlgebra.h"
#include "camera/AppSurfaceSignals.h"
#include "platform/PrintableBytes.h"

namespace Vorn {

template <class T>
void AppSurface<T>::setArea(const AreaOnSurface<T>& a)
{
    area_ = a;
    signals_->areaChanged();
}

template <class T>
void AppSurface<T>::setArea(AreaOnSurface<T>&& a)
{
    area_ = std::move(a);
    signals_->areaChanged();
}

template <class T>
void AppSurface<T>::clearArea()
{
    if (area_.isEmpty())
        return;
    area_.clear();
    signals_->areaChanged();
}

template <class T>
void AppSurface<T>::setAreaToWholeSurface()
{
    area_.clear();
    TriangleSet<T> all;
    for (auto t = this->trisBegin(); t != this->trisEnd(); ++t)
        all.insert(all.end(), t);
    area_ = AreaOnSurface<T>(*this, all);
    signals_->areaChanged();
}

template <class T>
void AppSurface<T>::addToArea(const TriangleSet<T>& triangles, TriangleSet<T>& added)
{
    const TriangleSet<T> before = area_.interior();
    area_ = uniteAreas(area_, AreaOnSurface<T>(*this, triangles), true);
    added = setDifference(area_.interior(), before);
    if (!added.empty())
        signals_->areaChanged();
}

template <class T>
void AppSurface<T>::removeFromArea(const TriangleSet<T>& triangles, TriangleSet<T>& removed)
{
    const TriangleSet<T> before = area_.interior();
    area_ = subtractArea(area_, AreaOnSurface<T>(*this, triangles));
    removed = setDifference(before, area_.interior());
    if (!removed.empty())
        signals_->areaChanged();
}

template <class T>
void AppSurface<T>::setNamedLoops(const std::string& name, const LoopsOnSurface<T>& loops)
{
    namedLoopSets_[name] = loops;
}

template <class T>
bool AppSurface<T>::checkNamedLoops() const
{
    for (const auto& [name, loops] : namedLoopSets_) {
        if (!loops.checkConsistency(true))
            return this->warning("loop named " + quotedBytes(name) + " is not consistent");
        if (!loops.verticesConsistentWith(*this))
            return this->warning("loop named " + quotedBytes(name) +
                                 " is not strictly consistent with this surface");
    }
    return true;
}

template <class T>
void AppSurface<T>::rebaseAreaAndLoopsFrom(const AppSurface& other)
{
    area_ = rebaseArea(other.area_, *this);
    for (const auto& [name, loops] : other.namedLoopSets_)
        namedLoopSets_[name] = rebaseLoops(loops, *this);
}

template <class T>
void extractAreaSurface(const AppSurface<T>& source, const AreaOnSurface<T>& area,
                        AppSurface<T>& target)
{
    // The piece and the transform are taken first: source and area may belong to target.
    Surface<T> piece = area.extractSurface(true);
    const typename AppSurface<T>::Transform transform = source.transform();
    target.clear();
    static_cast<Surface<T>&>(target) = piece;
    piece.clear();
    target.buildBoundaries();
    target.setTransform(transform);
    target.surfaceModified();
}

#define VM_APP_SURFACE_AREA(T)                                                                  \
    template void AppSurface<T>::setArea(const AreaOnSurface<T>&);                              \
    template void AppSurface<T>::setArea(AreaOnSurface<T>&&);                                   \
    template void AppSurface<T>::clearArea();                                                   \
    template void AppSurface<T>::setAreaToWholeSurface();                                       \
    template void AppSurface<T>::addToArea(const Vorn::TriangleSet<T>&, Vorn::TriangleSet<T>&); \
    template void AppSurface<T>::removeFromArea(const Vorn::TriangleSet<T>&,                    \
                                                Vorn::TriangleSet<T>&);                         \
    template void extractAreaSurface<T>(const AppSurface<T>&, const AreaOnSurface<T>&,          \
                                        AppSurface<T>&);                                        \
    template void AppSurface<T>::setNamedLoops(const std::string&, const LoopsOnSurface<T>&);   \
    template bool AppSurface<T>::checkNamedLoops() const;                                       \
    template void AppSurface<T>::rebaseAreaAndLoopsFrom(const AppSurface&);

VM_APP_SURFACE_AREA(double)
VM_APP_SURFACE_AREA(float)

}  // namespace Vorn
