/*
 * Implements the release and invalidation of a viewable surface's view state for float and double
 * surfaces. Most methods walk every per-atlas record in textureArrays, and buffer release goes
 * together with dropping the display list and invalidating shadows, so nothing drawn from the old
 * arrays is reused. Shadow objects are created by ensureShadowObjects and are then released,
 * dropped or invalidated on their own.
 */
#include "camera/ViewableSurface.h"

#include <iostream>
#include <mutex>

#include <boost/make_shared.hpp>

#include "platform/Console.h"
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
    // Zeroing the name after deletion keeps a later call from passing the stale name again.
    deleteGLList(displayList);
    displayList = 0;
}

template <class T>
void ViewableSurface<T>::releaseTextureArrays()
{
    dropDisplayList();
    for (auto& [id, arrays] : textureArrays)
        arrays.releaseBuffers();
    // Unlike clearTextureArrays, this also invalidates the lights, though only in records whose
    // first light slot is filled.
    invalidateCachedShadows();
}

template <class T>
void ViewableSurface<T>::clearTextureArrays()
{
    for (auto& [id, arrays] : textureArrays) {
        arrays.releaseBuffers();
        // Only the managers are marked invalid here, and the lights keep their valid flag; the
        // message is printed once for each record that has a second manager.
        if (arrays.shadowManagers[0])
            arrays.shadowManagers[0]->valid = false;
        if (arrays.shadowManagers[1]) {
            arrays.shadowManagers[1]->valid = false;
            writeConsoleLine(ConsoleStream::out, "clearTextureArrays : Killing cached shadows ...");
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

template <class T>
void ViewableSurface<T>::invalidateShadows(const TextureArrays<T>* which)
{
    // A pointer that matches no record's address changes nothing.
    if (!which) {
        invalidateCachedShadows();
        return;
    }
    for (auto& [id, arrays] : textureArrays)
        if (&arrays == which)
            arrays.invalidateCachedShadows();
}

template <class T>
void ViewableSurface<T>::deleteTexture()
{
    if (texture != 0) {
        writeConsoleLine(ConsoleStream::err, consoleText("Deleting texture : ", texture));
        deleteGLTexture(texture);
    }
    texture = 0;
}

template <class T>
void ViewableSurface<T>::ensureShadowObjects()
{
    for (auto& [id, arrays] : textureArrays) {
        // Only empty slots are filled, so a repeated call keeps existing managers and lights with
        // their state; slot 0 gets kind false and slot 1 kind true.
        if (!arrays.shadowManagers[0])
            arrays.shadowManagers[0] = boost::make_shared<ShadowManager>(false);
        if (!arrays.shadowManagers[1])
            arrays.shadowManagers[1] = boost::make_shared<ShadowManager>(true);
        for (auto& light : arrays.shadowLights)
            if (!light)
                light = boost::make_shared<ShadowLight>();
    }
}

template <class T>
void ViewableSurface<T>::dropShadowObjects()
{
    for (auto& [id, arrays] : textureArrays) {
        // Other holders of the same shared pointers keep those objects alive.
        for (auto& manager : arrays.shadowManagers)
            manager.reset();
        for (auto& light : arrays.shadowLights)
            light.reset();
    }
}

template <class T>
void ViewableSurface<T>::releaseShadowResources()
{
    for (auto& [id, arrays] : textureArrays) {
        for (auto& manager : arrays.shadowManagers)
            if (manager)
                manager->releaseLightmaps();
        for (auto& light : arrays.shadowLights)
            if (light)
                light->release();
    }
}

// The header declares these two extern, so other files use the instantiations made here.
template class ViewableSurface<double>;
template class ViewableSurface<float>;

}  // namespace Vorn
