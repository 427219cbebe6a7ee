#include "camera/ViewableSurface.h"

#include <iostream>
#include <mutex>

#include "platform/Process.h"

namespace Vorn {

template <class T>
ViewableSurface<T>::~ViewableSurface()
{
    // The buffers from the last to the first; the members' own destructors do the rest.
    surfaceBuffer7.release();
    surfaceBuffer6.release();
    surfaceBuffer5.release();
    surfaceBuffer4.release();
    surfaceBuffer3.release();
    surfaceBuffer2.release();
    surfaceBuffer1.release();
    surfaceBuffer0.release();
}

template <class T>
void ViewableSurface<T>::dropDisplayList()
{
    deleteGLList(displayList);
    displayList = 0;
}

template <class T>
void ViewableSurface<T>::releaseTextureArrays()
{
    dropDisplayList();
    for (auto& [id, arrays] : textureArrays)
        arrays.releaseBuffers();
    invalidateCachedShadows();
}

template <class T>
void ViewableSurface<T>::clearTextureArrays()
{
    for (auto& [id, arrays] : textureArrays) {
        arrays.releaseBuffers();
        if (arrays.shadowManagers[0])
            arrays.shadowManagers[0]->valid = false;
        if (arrays.shadowManagers[1]) {
            arrays.shadowManagers[1]->valid = false;
            std::lock_guard<std::mutex> lock(consoleMutex);
            std::cout << "clearTextureArrays : Killing cached shadows ..." << std::endl;
        }
    }
    dropDisplayList();
}

template <class T>
void ViewableSurface<T>::markTextureArraysDirty()
{
    for (auto& [id, arrays] : textureArrays)
        arrays.dirty = true;
    invalidateCachedShadows();
    dropDisplayList();
}

template <class T>
void ViewableSurface<T>::invalidateCachedShadows()
{
    for (auto& [id, arrays] : textureArrays)
        arrays.invalidateCachedShadows();
}

template class ViewableSurface<double>;
template class ViewableSurface<float>;

}  // namespace Vorn
