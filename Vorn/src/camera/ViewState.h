#pragma once
// The GL-side records a viewable surface keeps: buffer objects with their CPU copies, the
// per-atlas arrays and the shadow objects. Release and invalidation live here and make GL calls
// only for names that exist; what creates GL objects or draws is the view library's
// (view/ShadowLight.h, view/ShadowManager.h, view/VertexBuffer.h).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "camera/GLEntryPoints.h"
#include "surface/Surface.h"

namespace Vorn {

class ImageA;

// One light's 768 x 768 depth map for shadows. The GL objects are shared by every copy of a
// light through a reference count and deleted with the last copy that holds them, so no copy
// ever uses a deleted name. The drawing needs a current context and lives in the view library
// (view/ShadowLight.h), which links GL.
class ShadowLight {
public:
    static constexpr int depthMapSize = 768;
    static constexpr int stateUnset = -2;      // no light set
    static constexpr int stateNoObjects = -1;  // light set, no GL objects

    ShadowLight() = default;
    explicit ShadowLight(const float lightPosition[3])
    {
        for (int i = 0; i < 3; ++i)
            position[i] = lightPosition[i];
    }

    // Drops this light's share of the GL objects; the light is then set but without objects.
    void release()
    {
        if (state == stateUnset || state == stateNoObjects)
            return;
        state = stateNoObjects;
        objects_.reset();
        depthTexture = 0;
        framebuffer = 0;
    }
    bool ownsObjects() const { return objects_ != nullptr; }

    void setLight(float x, float y, float z, float dx, float dy, float dz, float ux, float uy,
                  float uz, float value);
    void setLightTransform(const float m[16]);
    // Replaces the box (corner A then corner B) when forced or when the current box is empty.
    void setBoundingBox(const double box[6], bool force);

    GLuint depthTexture = 0;
    GLuint framebuffer = 0;
    GLint savedDrawBuffer = 0;
    GLint savedViewport[4] = {0, 0, 0, 0};
    // stateUnset, stateNoObjects, or (objects exist) the framebuffer binding last saved.
    int state = stateUnset;
    float position[3] = {0, 0, 0};
    float direction[3] = {0, 0, 0};
    float up[3] = {0, 0, 0};
    float lightValue = 1.0f;
    float frustumHeight = 0;
    double boxCornerA[3] = {0, 0, 0};
    double boxCornerB[3] = {0, 0, 0};
    double modelview[16] = {};
    float lightTransform[16] = {};
    double projection[16] = {};
    bool valid = false;

    // The depth texture and framebuffer, deleted when the last light sharing them lets go.
    struct Objects {
        GLuint depthTexture = 0;
        GLuint framebuffer = 0;
        Objects() = default;
        Objects(const Objects&) = delete;
        Objects& operator=(const Objects&) = delete;
        ~Objects();
    };
    // Takes objects (their names just created) as this light's, in place of any it held.
    void adoptObjects(std::shared_ptr<Objects> objects)
    {
        objects_ = std::move(objects);
        depthTexture = objects_->depthTexture;
        framebuffer = objects_->framebuffer;
    }

private:
    std::shared_ptr<Objects> objects_;
};

// The lightmaps of the texture images: per image a framebuffer with three textures. Managers
// are shared through pointers and never copied. The drawing needs a current context and lives
// in the view library (view/ShadowManager.h).
class ShadowManager {
public:
    struct Lightmap {
        GLuint framebuffer = 0;
        GLuint colourTexture = 0;
        GLuint secondTexture = 0;
        GLuint redTexture = 0;
        int width = 0;
        int height = 0;
    };

    explicit ShadowManager(bool kind = false);
    ShadowManager(const ShadowManager&) = delete;
    ShadowManager& operator=(const ShadowManager&) = delete;
    ~ShadowManager();

    // Deletes every lightmap's GL objects and empties the map; inactive, invalid.
    void releaseLightmaps();
    // Deletes the lightmaps of the images not listed, one message each.
    void purgeLightmaps(const std::vector<const ImageA*>& keep);

    std::map<const ImageA*, Lightmap> lightmaps;
    bool active = false;
    bool valid = false;
    GLint savedFramebuffer = 0;
    bool keepObjects = false;
    bool kind;
    float textureMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

// A GL buffer with its CPU copy. The buffer is owned: release and destruction delete it.
template <class T>
struct VertexBufferObject {
    std::vector<T> data;
    GLuint bufferId = 0;
    int size = 0;
    int count = 0;
    bool uploaded = false;

    VertexBufferObject() = default;
    // A copy would delete the same GL buffer twice; records are never copied.
    VertexBufferObject(const VertexBufferObject&) = delete;
    VertexBufferObject& operator=(const VertexBufferObject&) = delete;
    ~VertexBufferObject()
    {
        release();
        data.shrink_to_fit();
    }

    // Empties the record (data capacity kept) and deletes the buffer when it has a name.
    void release()
    {
        data.clear();
        deleteGLBuffer(bufferId);
        bufferId = 0;
        size = 0;
        count = 0;
        uploaded = false;
    }
};

// The second 4-byte element type of the first buffers: packed colours.
using PackedColour = std::uint32_t;

// Hashes a surface handle by the address of the record it designates.
struct HandleHash {
    template <class Iter>
    std::size_t operator()(const Iter& it) const
    {
        return std::hash<const void*>()(static_cast<const void*>(&*it));
    }
};

template <class T>
struct TextureArrays {
    struct CacheEntry {
        std::array<GLuint, 3> names{};
        std::vector<float> values;
    };

    VertexBufferObject<PackedColour> buffer0;
    VertexBufferObject<float> buffer1;
    VertexBufferObject<float> buffer2;
    VertexBufferObject<float> buffer3;
    VertexBufferObject<float> undeformedNormalArray;
    VertexBufferObject<float> undeformedPositionArray;
    VertexBufferObject<float> undeformedCornerArray;
    std::map<std::uint32_t, CacheEntry> entryCache;
    // The array slots (corner positions) at which each vertex occurs.
    std::unordered_map<typename Surface<T>::VertexIter, std::vector<unsigned>, HandleHash>
        vertexSlots;
    std::array<boost::shared_ptr<ShadowManager>, 2> shadowManagers;
    std::array<boost::shared_ptr<ShadowLight>, 4> shadowLights;
    bool dirty = false;

    // Caches and all seven buffers emptied, dirty flag cleared.
    void releaseBuffers()
    {
        entryCache.clear();
        vertexSlots.clear();
        buffer0.release();
        buffer1.release();
        buffer2.release();
        buffer3.release();
        undeformedNormalArray.release();
        undeformedPositionArray.release();
        undeformedCornerArray.release();
        dirty = false;
    }

    void invalidateCachedShadows()
    {
        if (shadowManagers[0])
            shadowManagers[0]->valid = false;
        if (shadowLights[0])
            for (auto& light : shadowLights)
                if (light)
                    light->valid = false;
    }
};

}  // namespace Vorn
