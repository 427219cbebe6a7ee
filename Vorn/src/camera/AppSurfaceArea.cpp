// Named loop sets of a capture surface.

#include "camera/AppSurface.h"

namespace Vorn {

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
            return this->warning("loop named \"" + name + "\" is not consistent");
        if (!loops.verticesConsistentWith(*this))
            return this->warning("loop named \"" + name +
                                 "\" is not strictly consistent with this surface");
    }
    return true;
}

template <class T>
void AppSurface<T>::rebaseLoopSetsFrom(const AppSurface& other)
{
    for (const auto& [name, loops] : other.namedLoopSets_)
        namedLoopSets_[name] = rebaseLoops(loops, *this);
}

#define VM_APP_SURFACE_AREA(T)                                                                \
    template void AppSurface<T>::setNamedLoops(const std::string&, const LoopsOnSurface<T>&); \
    template bool AppSurface<T>::checkNamedLoops() const;                                     \
    template void AppSurface<T>::rebaseLoopSetsFrom(const AppSurface&);

VM_APP_SURFACE_AREA(double)
VM_APP_SURFACE_AREA(float)

}  // namespace Vorn
