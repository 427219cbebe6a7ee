#include "surface/TextureAtlas.h"

#include <algorithm>
#include <tuple>

#include "platform/Console.h"
#include "surface/Surface.h"

namespace Vorn {

namespace {

constexpr std::uint64_t kLastId = 0xFFFFFFFFu;

}  // namespace

template <class T>
TextureAtlas<T>::TextureAtlas(Surface<T>* owner) : surface_(owner)
{}

template <class T>
TextureAtlas<T>::TextureAtlas(const TextureAtlas& other) : surface_(other.surface_)
{
    assignFrom(other);
}

template <class T>
TextureAtlas<T>& TextureAtlas<T>::operator=(const TextureAtlas& other)
{
    if (this != &other)
        assignFrom(other);
    return *this;
}

template <class T>
template <class U>
void TextureAtlas<T>::convertFrom(const TextureAtlas<U>& other)
{
    if constexpr (std::is_same_v<T, U>) {
        if (this == &other)
            return;
    }
    assignFrom(other);
}

template <class T>
template <class U>
void TextureAtlas<T>::assignFrom(const TextureAtlas<U>& other)
{
    name = other.name;
    nextTexVertexId_ = other.nextTexVertexId_;
    images = other.images;
    atlasMap_.clear();
    texVertices_.clear();
    for (const auto& [id, tv] : other.texVertices_) {
        TexVertex<T> copy;
        copy.u = T(tv.u);
        copy.v = T(tv.v);
        copy.image = tv.image;
        copy.refCount = 0;  // counted again from the queues kept below
        texVertices_.emplace_hint(texVertices_.end(), id, copy);
    }
    for (const auto& [key, queue] : other.atlasMap_) {
        HalfEdge<T>* h = surface_->halfEdgeById(Surface<U>::halfEdgeId(key));
        if (h == nullptr)
            continue;
        TexVertexQueue q;
        q.reserve(queue.size());
        for (const auto& element : queue) {
            // An element whose texture vertex the source itself lacks has nothing to copy.
            const auto own = other.texVertices_.find(element->first);
            if (own == other.texVertices_.end() || own != element)
                continue;
            const TexVertexIter tv = texVertices_.find(element->first);
            ++tv->second.refCount;
            q.push_back(tv);
        }
        if (!q.empty())
            atlasMap_.obtain(h, slotOf(h)) = std::move(q);
    }
}

template <class T>
std::uint64_t TextureAtlas<T>::slotOf(const HalfEdge<T>* h)
{
    if (h->edge == Surface<T>::nullEdge)
        return QueueMap::kNoSlot;
    const auto& [id, edge] = *h->edge;
    if (h == &edge.halfEdges[0])
        return 2 * std::uint64_t(id);
    if (h == &edge.halfEdges[1])
        return 2 * std::uint64_t(id) + 1;
    return QueueMap::kNoSlot;
}

template <class T>
typename TextureAtlas<T>::TexVertexIter TextureAtlas<T>::addTexVertex(const TexVertex<T>& tv,
                                                                      unsigned id)
{
    TexVertex<T> copy = tv;
    copy.refCount = 0;
    // Readers number texture vertices upwards: an id above every key goes in at the end without
    // a search.
    TexVertexIter it;
    if (texVertices_.empty() || id > texVertices_.rbegin()->first) {
        it = texVertices_.emplace_hint(texVertices_.end(), id, copy);
    } else {
        bool inserted = false;
        std::tie(it, inserted) = texVertices_.try_emplace(id, copy);
        if (!inserted)
            return texVertices_.end();
    }
    if (id >= nextTexVertexId_)
        nextTexVertexId_ = std::uint64_t(id) + 1;
    return it;
}

template <class T>
typename TextureAtlas<T>::TexVertexIter TextureAtlas<T>::addTexVertex(const TexVertex<T>& tv)
{
    if (nextTexVertexId_ > kLastId)
        return texVertices_.end();
    return addTexVertex(tv, unsigned(nextTexVertexId_));
}

template <class T>
void TextureAtlas<T>::attachTexVertex(HalfEdge<T>* h, TexVertexIter tv)
{
    TexVertexQueue& q = atlasMap_.obtain(h, slotOf(h));
    if (std::find(q.begin(), q.end(), tv) != q.end())
        return;
    q.push_back(tv);
    ++tv->second.refCount;
}

template <class T>
void TextureAtlas<T>::attachTexVertexFirst(HalfEdge<T>* h, TexVertexIter tv)
{
    attachTexVertex(h, tv);
    TexVertexQueue& q = *atlasMap_.find(h, slotOf(h));
    const auto at = std::find(q.begin(), q.end(), tv);
    std::rotate(q.begin(), at, at + 1);
}

template <class T>
void TextureAtlas<T>::setTexVertices(HalfEdge<T>* h, const TexVertexQueue& q)
{
    if (q.empty()) {
        removeHalfEdge(h);
        return;
    }
    TexVertexQueue& own = atlasMap_.obtain(h, slotOf(h));
    for (const TexVertexIter& tv : own)
        --tv->second.refCount;
    own = q;
    for (const TexVertexIter& tv : own)
        ++tv->second.refCount;
}

template <class T>
void TextureAtlas<T>::removeHalfEdge(HalfEdge<T>* h)
{
    const std::uint64_t slot = slotOf(h);
    const TexVertexQueue* q = atlasMap_.find(h, slot);
    if (q == nullptr)
        return;
    for (const TexVertexIter& tv : *q) {
        // A vertex held twice in this queue is erased only when its last entry goes.
        if (--tv->second.refCount == 0)
            texVertices_.erase(tv);
    }
    atlasMap_.erase(h, slot);
}

template <class T>
void TextureAtlas<T>::detachHalfEdge(HalfEdge<T>* h)
{
    const std::uint64_t slot = slotOf(h);
    const TexVertexQueue* q = atlasMap_.find(h, slot);
    if (q == nullptr)
        return;
    for (const TexVertexIter& tv : *q)
        --tv->second.refCount;
    atlasMap_.erase(h, slot);
}

template <class T>
void TextureAtlas<T>::setImage(const boost::shared_ptr<ImageA>& img)
{
    images.clear();
    if (img)
        images.push_back(img);
    for (auto& [id, tv] : texVertices_)
        tv.image = img.get();
}

template <class T>
const typename TextureAtlas<T>::TexVertexQueue& TextureAtlas<T>::texVertexQueue(
    HalfEdge<T>* h) const
{
    const TexVertexQueue* q = atlasMap_.find(h, slotOf(h));
    return q == nullptr ? emptyQueue_ : *q;
}

template <class T>
const TexVertex<T>* TextureAtlas<T>::firstTexVertex(const HalfEdge<T>* h) const
{
    const TexVertexQueue* q = atlasMap_.find(h, slotOf(h));
    if (q == nullptr || q->empty())
        return nullptr;
    return &q->front()->second;
}

template <class T>
bool TextureAtlas<T>::hasTexture(TriangleIter t) const
{
    const HalfEdge<T>* h = t->second.halfEdge;
    const TexVertex<T>* c0 = firstTexVertex(h);
    const TexVertex<T>* c1 = firstTexVertex(h->next);
    const TexVertex<T>* c2 = firstTexVertex(h->next->next);
    return c0 != nullptr && c1 != nullptr && c2 != nullptr && c1->image == c0->image &&
           c2->image == c0->image;
}

template <class T>
Triangle2D<T> TextureAtlas<T>::texTriangle(TriangleIter t) const
{
    const HalfEdge<T>* h = t->second.halfEdge;
    Triangle2D<T> tri;
    T* xy[3][2] = {{&tri.x0, &tri.y0}, {&tri.x1, &tri.y1}, {&tri.x2, &tri.y2}};
    for (int i = 0; i < 3; ++i, h = h->next) {
        const TexVertex<T>* tv = firstTexVertex(h);
        *xy[i][0] = tv != nullptr ? tv->u : T(0);
        *xy[i][1] = tv != nullptr ? tv->v : T(0);
    }
    tri.gradientsReady = false;
    return tri;
}

template <class T>
bool TextureAtlas<T>::warn(const char* text)
{
    writeConsoleLine(ConsoleStream::err, consoleText("Warning : ", text));
    return false;
}

template <class T>
bool TextureAtlas<T>::checkConsistency() const
{
    using TexVertexConstIter = typename TexVertexMap::const_iterator;
    for (const auto& entry : texVertices_) {
        const ImageA* image = entry.second.image;
        if (image == nullptr)
            continue;
        const bool known = std::any_of(images.begin(), images.end(),
                                       [&](const auto& img) { return img.get() == image; });
        if (!known)
            return warn("texture vertex has bad image pointer");
    }
    std::map<unsigned, std::uint32_t> counts;
    for (const auto& [key, queue] : atlasMap_) {
        const bool inSurface = key->edge != Surface<T>::nullEdge &&
                               surface_->halfEdgeById(Surface<T>::halfEdgeId(key)) == key;
        if (!inSurface)
            return warn("bad half-edge in atlas map");
        for (const TexVertexIter& tv : queue) {
            if (texVertices_.find(tv->first) != TexVertexConstIter(tv))
                return warn("bad texture vertex in queue");
            ++counts[tv->first];
        }
    }
    for (const auto& [id, tv] : texVertices_) {
        const std::uint32_t count = counts.count(id) != 0 ? counts[id] : 0;
        if (count != tv.refCount) {
            writeConsoleLine(ConsoleStream::err, consoleText(count, ", ", tv.refCount));
            return warn("tex vertices reference count mismatch");
        }
    }
    return true;
}

namespace {

template <class T>
void mergeAtlas(TextureAtlas<T>& from, TextureAtlas<T>& into)
{
    for (const auto& img : from.images) {
        const bool held = std::any_of(into.images.begin(), into.images.end(),
                                      [&](const auto& own) { return own.get() == img.get(); });
        if (!held)
            into.images.push_back(img);
    }
    Surface<T>* target = into.surface();
    for (const auto& [key, queue] : from.queues()) {
        HalfEdge<T>* h = target->halfEdgeById(Surface<T>::halfEdgeId(key));
        if (h == nullptr)
            continue;
        typename TextureAtlas<T>::TexVertexQueue q;
        for (const auto& element : queue) {
            auto tv = into.findTexVertex(element->first);
            if (tv == into.texVerticesEnd())
                tv = into.addTexVertex(element->second, element->first);
            q.push_back(tv);
        }
        into.setTexVertices(h, q);
    }
}

}  // namespace

void mergeTextureAtlas(SurfaceHandles<double>::AtlasIter from,
                       SurfaceHandles<double>::AtlasIter into)
{
    mergeAtlas(from->second, into->second);
}

void mergeTextureAtlas(SurfaceHandles<float>::AtlasIter from, SurfaceHandles<float>::AtlasIter into)
{
    mergeAtlas(from->second, into->second);
}

template class TextureAtlas<double>;
template class TextureAtlas<float>;
template void TextureAtlas<double>::convertFrom(const TextureAtlas<float>&);
template void TextureAtlas<double>::convertFrom(const TextureAtlas<double>&);
template void TextureAtlas<float>::convertFrom(const TextureAtlas<double>&);
template void TextureAtlas<float>::convertFrom(const TextureAtlas<float>&);

}  // namespace Vorn
