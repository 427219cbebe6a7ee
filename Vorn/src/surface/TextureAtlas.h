#pragma once
// Texture coordinates of a surface's triangle corners: the atlas's images, its texture
// vertices, and per half-edge a queue of texture vertices for the corner at its origin (the
// first one is in use).

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "geom/Triangle2D.h"
#include "surface/CornerQueues.h"
#include "surface/HalfEdge.h"
#include "surface/SmallVector.h"
#include "surface/TexVertex.h"

namespace Vorn {

class ImageA;

template <class T>
class TextureAtlas {
public:
    using TexVertexMap = IdMap<TexVertex<T>>;
    using TexVertexIter = typename TexVertexMap::iterator;
    // Nearly every corner has one texture vertex: that one is kept in place.
    using TexVertexQueue = SmallVector<TexVertexIter, 1>;
    // The queues by half-edge; walked in half-edge id order, as (half-edge, queue) pairs.
    using QueueMap = CornerQueues<HalfEdge<T>, TexVertexQueue>;
    using TriangleIter = typename SurfaceHandles<T>::TriangleIter;

    explicit TextureAtlas(Surface<T>* owner);
    // Bound to the source's surface, then assigned from it.
    TextureAtlas(const TextureAtlas& other);
    // Keeps this atlas's own surface; queues are re-keyed by half-edge id into it and reference
    // counts are recounted from the queues kept.
    TextureAtlas& operator=(const TextureAtlas& other);
    template <class U>
    void convertFrom(const TextureAtlas<U>& other);

    // Inserts a copy of tv (refCount 0) under id; the end handle when the id is taken. With no
    // id, nextTexVertexId is used, and nothing is added once it has passed the 32-bit ids.
    TexVertexIter addTexVertex(const TexVertex<T>& tv, unsigned id);
    TexVertexIter addTexVertex(const TexVertex<T>& tv);
    void attachTexVertex(HalfEdge<T>* h, TexVertexIter tv);
    void attachTexVertexFirst(HalfEdge<T>* h, TexVertexIter tv);
    void setTexVertices(HalfEdge<T>* h, const TexVertexQueue& q);
    // Drops h's queue; texture vertices no queue holds any more are erased.
    void removeHalfEdge(HalfEdge<T>* h);
    // Drops h's queue and keeps texture vertices at count 0.
    void detachHalfEdge(HalfEdge<T>* h);
    void setImage(const boost::shared_ptr<ImageA>& img);

    bool hasTexture(TriangleIter t) const;
    // Corners without a texture vertex give (0, 0).
    Triangle2D<T> texTriangle(TriangleIter t) const;
    bool checkConsistency() const;
    static bool warn(const char* text);

    // The queue of h, or an empty queue.
    const TexVertexQueue& texVertexQueue(HalfEdge<T>* h) const;
    const QueueMap& queues() const { return atlasMap_; }
    TexVertexIter texVerticesBegin() { return texVertices_.begin(); }
    TexVertexIter texVerticesEnd() { return texVertices_.end(); }
    TexVertexIter findTexVertex(unsigned id) { return texVertices_.find(id); }
    std::uint64_t numTexVertices() const { return texVertices_.size(); }
    std::uint64_t numQueues() const { return atlasMap_.size(); }
    std::uint64_t getNextTexVertexId() const { return nextTexVertexId_; }
    void setNextTexVertexId(std::uint64_t n) { nextTexVertexId_ = n; }
    Surface<T>* surface() const { return surface_; }

    std::string name;
    std::vector<boost::shared_ptr<ImageA>> images;

private:
    template <class U>
    friend class TextureAtlas;

    template <class U>
    void assignFrom(const TextureAtlas<U>& other);
    const TexVertex<T>* firstTexVertex(const HalfEdge<T>* h) const;
    static std::uint64_t slotOf(const HalfEdge<T>* h);

    Surface<T>* surface_;
    TexVertexMap texVertices_;
    QueueMap atlasMap_;
    TexVertexQueue emptyQueue_;
    std::uint64_t nextTexVertexId_ = 0;
};

// Merges the queues (re-keyed by half-edge id into `into`'s surface), the texture vertices they
// hold and the images of `from` into `into`.
void mergeTextureAtlas(SurfaceHandles<double>::AtlasIter from,
                       SurfaceHandles<double>::AtlasIter into);
void mergeTextureAtlas(SurfaceHandles<float>::AtlasIter from,
                       SurfaceHandles<float>::AtlasIter into);

extern template class TextureAtlas<double>;
extern template class TextureAtlas<float>;

}  // namespace Vorn
