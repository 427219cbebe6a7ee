#pragma once
// The GL-side records a viewable surface keeps: buffer objects with their CPU copies and the
// per-atlas arrays. Only release and invalidation live here; the rendering host fills them.

#include <array>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "camera/GLEntryPoints.h"
#include "surface/Surface.h"

namespace Vorn {

// The shadow objects a record may own; the rendering host gives them their GL resources. Here
// only their validity flag is touched.
struct ShadowManager {
    explicit ShadowManager(bool secondary = false) : secondary(secondary) {}
    virtual ~ShadowManager() = default;
    bool secondary;
    bool valid = false;
};

struct ShadowLight {
    virtual ~ShadowLight() = default;
    bool valid = false;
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
    std::unordered_map<const void*, std::vector<unsigned>> vertexSlots;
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
