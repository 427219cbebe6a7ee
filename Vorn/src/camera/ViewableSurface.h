#pragma once
// A surface with metadata that also carries the state of its rendering: GL names, per-atlas
// buffer records and the reference data for relighting. A copy starts with an empty view state,
// so no two objects ever hold the same GL name; there is no copy assignment for that reason.

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "camera/ViewState.h"
#include "surface/SurfaceM.h"

namespace Vorn {

// Three coordinates as the floats the relighting arrays hold.
template <class T>
std::array<float, 3> toFloat3(T x, T y, T z)
{
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

template <class T>
class ViewableSurface : public SurfaceM<T> {
public:
    using Float3 = std::array<float, 3>;

    ViewableSurface() = default;
    // The surface and its metadata; nothing of the view state.
    ViewableSurface(const ViewableSurface& other) : SurfaceM<T>(other) {}
    ViewableSurface& operator=(const ViewableSurface&) = delete;
    // Releases the surface-level buffers holding a name, then the per-atlas records.
    ~ViewableSurface() override;

    void setViewTriple(double a, double b, double c) { viewTriple_ = {a, b, c}; }
    SVector<3, double> viewTriple() const
    {
        return SVector<3, double>(viewTriple_[0], viewTriple_[1], viewTriple_[2]);
    }

    // Drops the display list and empties every record's caches and buffers; shadows invalidated.
    void releaseTextureArrays();
    // Empties every record's caches and buffers, marks its shadows invalid; drops the display
    // list. Records, shadow objects and the texture stay.
    void clearTextureArrays();
    // Marks every record dirty, invalidates cached shadows, drops the display list.
    void markTextureArraysDirty();
    void invalidateCachedShadows();
    // The same for the one record `which` points to; null means every record.
    void invalidateShadows(const TextureArrays<T>* which);
    // Deletes the surface's texture (with a message) when it has one.
    void deleteTexture();
    // Gives every record the shadow objects it lacks: two managers, four lights.
    void ensureShadowObjects();
    // Lets go of every record's shadow objects; the last owner's destruction frees their GL names.
    void dropShadowObjects();
    // Frees the GL objects of every record's shadow objects; the objects stay.
    void releaseShadowResources();

    // Relighting with the normals and positions of an undeformed reference with the same vertex
    // ids (view/Relighting.h uploads them).
    void setUndeformedLighting(const Surface<T>& reference);
    void clearUndeformedLighting();
    std::size_t undeformedCornerCount() const { return undeformedCorners.size(); }
    std::size_t undeformedNormalCount() const { return undeformedNormals.size(); }
    std::size_t undeformedPositionCount() const { return undeformedPositions.size(); }

    GLuint texture = 0;
    GLuint displayList = 0;
    std::map<std::uint32_t, TextureArrays<T>> textureArrays;
    std::map<std::uint32_t, Float3> undeformedNormals;
    std::map<std::uint32_t, Float3> undeformedPositions;
    std::vector<Float3> undeformedCorners;
    VertexBufferObject<PackedColour> surfaceBuffer0;
    VertexBufferObject<float> surfaceBuffer1;
    VertexBufferObject<float> surfaceBuffer2;
    VertexBufferObject<float> surfaceBuffer3;
    VertexBufferObject<PackedColour> surfaceBuffer4;
    VertexBufferObject<float> surfaceBuffer5;
    VertexBufferObject<float> surfaceBuffer6;
    VertexBufferObject<float> surfaceBuffer7;

private:
    void dropDisplayList();

    std::array<double, 3> viewTriple_{};
};

extern template class ViewableSurface<double>;
extern template class ViewableSurface<float>;

}  // namespace Vorn
