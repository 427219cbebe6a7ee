// What a surface carries beside its connectivity: texture atlases and corner normals.

#include "surface/SurfaceInternals.h"

namespace Vorn {

using namespace surface_detail;

// ---- Texture atlases -----------------------------------------------------------------------

template <class T>
typename Surface<T>::AtlasIter Surface<T>::addTextureAtlas()
{
    if (nextAtlasId > kLastId)
        return atlasesEnd();
    return addTextureAtlas(unsigned(nextAtlasId));
}

template <class T>
typename Surface<T>::AtlasIter Surface<T>::addTextureAtlas(unsigned id)
{
    const auto [it, inserted] = atlases.try_emplace(id, this);
    if (!inserted)
        return atlasesEnd();
    raiseCounter(nextAtlasId, id);
    return it;
}

template <class T>
void Surface<T>::removeTextureAtlas(AtlasIter a)
{
    atlases.erase(a);
}

template <class T>
void Surface<T>::clearTextureAtlases()
{
    atlases.clear();
    nextAtlasId = 0;
}

// ---- Corner normals ------------------------------------------------------------------------

template <class T>
typename Surface<T>::NormalIter Surface<T>::addNormal(const T (&v)[3])
{
    if (nextNormalId > kLastId)
        return normalsEnd();
    return addNormal(v, unsigned(nextNormalId));
}

template <class T>
typename Surface<T>::NormalIter Surface<T>::addNormal(const T (&v)[3], unsigned id)
{
    VertexNormal<T> n;
    n.nx = v[0];
    n.ny = v[1];
    n.nz = v[2];
    const auto [it, inserted] = normals.try_emplace(id, n);
    if (!inserted)
        return normalsEnd();
    raiseCounter(nextNormalId, id);
    return it;
}

template <class T>
typename Surface<T>::NormalIter Surface<T>::setHalfEdgeNormal(HalfEdgeT* h, NormalIter n)
{
    const NormalIter old = h->normal;
    if (old != nullNormal)
        --old->second.refCount;
    if (n != nullNormal)
        ++n->second.refCount;
    h->normal = n;
    return old;
}

template <class T>
void Surface<T>::setTriangleNormals(TriangleIter t, NormalIter na, NormalIter nb, NormalIter nc)
{
    HalfEdgeT* h = t->second.halfEdge;
    setHalfEdgeNormal(h, na);
    setHalfEdgeNormal(h->next, nb);
    setHalfEdgeNormal(h->next->next, nc);
}

template <class T>
void Surface<T>::setVertexNormal(VertexIter v, NormalIter n, bool dropUnused)
{
    fanFind(v->second.halfEdge, [&](HalfEdgeT* h) {
        const NormalIter old = setHalfEdgeNormal(h, n);
        if (dropUnused && old != n && old != nullNormal && old->second.refCount == 0)
            removeNormal(old);
        return false;
    });
}

template <class T>
void Surface<T>::setVertexNormal(VertexIter v, const T (&vec)[3], bool dropUnused)
{
    HalfEdgeT* start = v->second.halfEdge;
    if (start != nullptr && start->normal != nullNormal) {
        const NormalIter m = start->normal;
        std::uint64_t count = 0;
        const bool allM = fanFind(start, [&](HalfEdgeT* h) {
                              ++count;
                              return h->normal != m;
                          }) == nullptr;
        if (allM && count == m->second.refCount) {
            m->second.nx = vec[0];
            m->second.ny = vec[1];
            m->second.nz = vec[2];
            return;
        }
    }
    const NormalIter n = addNormal(vec);
    if (n == normalsEnd())
        return;
    setVertexNormal(v, n, dropUnused);
}

template <class T>
typename Surface<T>::NormalIter Surface<T>::removeNormal(NormalIter n)
{
    if (n->second.refCount != 0)
        return n;
    return normals.erase(n);
}

template class Surface<double>;
template class Surface<float>;

}  // namespace Vorn
