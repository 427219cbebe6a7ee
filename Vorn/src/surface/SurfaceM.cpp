#include "surface/SurfaceM.h"

namespace Vorn {

template <class T>
void SurfaceM<T>::clear()
{
    Surface<T>::clear();
    metadata.clear();
}

template class SurfaceM<double>;
template class SurfaceM<float>;

}  // namespace Vorn
