// Renumbering, re-pointing, orientation reversal and removal of surface elements by height.

#include "surface/SurfaceEdit.h"

#include <cmath>
#include <map>
#include <set>

namespace Vorn {

template <class T>
typename Surface<T>::TriangleIter Surface<T>::renumberTriangle(TriangleIter t, unsigned newId)
{
    if (t->first == newId)
        return t;
    if (triangles.count(newId) != 0)
        return trisEnd();
    HalfEdgeT* h = t->second.halfEdge;
    removeTriangle(t);
    return closeTriangle(h, newId);
}

template <class T>
typename Surface<T>::VertexIter Surface<T>::renumberVertex(VertexIter v, unsigned newId)
{
    if (v->first == newId)
        return v;
    forgetFanIndex();
    const VertexIter nv = addVertex(Vertex<T>(v->second.x, v->second.y, v->second.z), newId);
    if (nv == vertsEnd())
        return nv;
    HalfEdgeT* start = v->second.halfEdge;
    if (start != nullptr) {
        nv->second.halfEdge = start;
        HalfEdgeT* h = start;
        for (std::uint64_t steps = walkLimit(); steps > 0 && h != nullptr; --steps) {
            h->vertex = nv;
            h = h->twin->next;
            if (h == start)
                break;
        }
    }
    v->second.halfEdge = nullptr;
    removeVertex(v);
    return nv;
}

template <class T>
typename Surface<T>::EdgeIter Surface<T>::renumberEdge(EdgeIter e, unsigned newId)
{
    if (e->first == newId)
        return e;
    if (!edgeIdFree(newId))
        return edgesEnd();
    // The edge goes and comes back under its new id at the same places of its ends' fans. Each
    // place is found through the fan index, which the questions below build for a long fan and
    // every change here keeps, so that renumbering the n edges round one vertex costs n log n,
    // not n^2.
    HalfEdgeT* old[2] = {&e->second.halfEdges[0], &e->second.halfEdges[1]};
    HalfEdgeT* before = halfEdgeInto(old[0]);
    halfEdgeInto(old[1]);
    HalfEdgeT* after = old[0]->next;
    VertexIter origin[2];
    NormalIter normal[2];
    bool boundary[2];
    TriangleIter face[2];
    bool recordPoints[2];
    for (int k = 0; k < 2; ++k) {
        origin[k] = old[k]->vertex;
        normal[k] = old[k]->normal;
        boundary[k] = old[k]->isBoundary;
        face[k] = old[k]->face;
        recordPoints[k] =
            face[k] != bdrysEnd() && face[k] != nullFace && face[k]->second.halfEdge == old[k];
    }
    std::map<AtlasIter, typename TextureAtlas<T>::TexVertexQueue, RecordAddressLess> queues[2];
    for (auto a = atlases.begin(); a != atlases.end(); ++a) {
        for (int k = 0; k < 2; ++k) {
            const auto& q = a->second.texVertexQueue(old[k]);
            if (!q.empty())
                queues[k][a] = q;
        }
        for (HalfEdgeT* h : old)
            a->second.detachHalfEdge(h);
    }
    for (int k = 0; k < 2; ++k) {
        if (boundary[k])
            continue;
        HalfEdgeT* h = old[k];
        for (int i = 0; i < 3; ++i, h = h->next) {
            h->isBoundary = true;
            h->face = bdrysEnd();
            touchedInIndex(h);
        }
    }
    removeEdge(e, true);

    const bool useBefore = before != nullptr && origin[0]->second.halfEdge != nullptr;
    const bool useAfter = after != nullptr && origin[1]->second.halfEdge != nullptr;
    EdgeIter ne;
    if (useBefore && useAfter)
        ne = addEdgeBetween(before, after, newId);
    else if (useBefore)
        ne = addEdgeAfter(before, origin[1], newId);
    else if (useAfter)
        ne = addEdgeBefore(origin[0], after, newId);
    else
        ne = addEdge(origin[0], origin[1], newId);
    if (ne == edgesEnd())
        return ne;

    for (int k = 0; k < 2; ++k) {
        HalfEdgeT* h = &ne->second.halfEdges[k];
        if (normal[k] != nullNormal)
            setHalfEdgeNormal(h, normal[k]);
        h->isBoundary = boundary[k];
        h->face = face[k];
        touchedInIndex(h);
        if (recordPoints[k])
            face[k]->second.halfEdge = h;
    }
    for (int k = 0; k < 2; ++k) {
        if (boundary[k])
            continue;
        HalfEdgeT* h = face[k]->second.halfEdge;
        for (int i = 0; i < 3; ++i, h = h->next) {
            h->isBoundary = false;
            h->face = face[k];
            touchedInIndex(h);
        }
    }
    for (int k = 0; k < 2; ++k)
        for (const auto& [atlas, q] : queues[k])
            atlas->second.setTexVertices(&ne->second.halfEdges[k], q);
    return ne;
}

template <class T>
bool Surface<T>::setVertexHalfEdge(VertexIter v, HalfEdgeT* h)
{
    if (h == nullptr || h->vertex != v)
        return false;
    v->second.halfEdge = h;
    return true;
}

template <class T>
void Surface<T>::setVertexPosition(VertexIter v, const T (&p)[3])
{
    v->second.x = p[0];
    v->second.y = p[1];
    v->second.z = p[2];
}

template <class T>
void Surface<T>::setNormalVector(NormalIter n, const T (&p)[3])
{
    n->second.nx = p[0];
    n->second.ny = p[1];
    n->second.nz = p[2];
}

template <class T>
void Surface<T>::flipOrientation()
{
    struct Replacement {
        VertexIter vertex;
        HalfEdgeT* next;
        NormalIter normal;
    };
    forgetFanIndex();
    std::map<const HalfEdgeT*, HalfEdgeT*> prevOf;
    for (auto& [id, e] : edges)
        for (HalfEdgeT& h : e.halfEdges)
            prevOf[h.next] = &h;
    std::vector<Replacement> replaced;
    replaced.reserve(2 * edges.size());
    for (auto& [id, e] : edges) {
        for (HalfEdgeT& h : e.halfEdges) {
            const auto p = prevOf.find(&h);
            replaced.push_back({h.twin->vertex, p == prevOf.end() ? nullptr : p->second,
                                h.next != nullptr ? h.next->normal : nullNormal});
        }
    }

    for (auto& [id, atlas] : atlases) {
        std::map<HalfEdgeT*, typename TextureAtlas<T>::TexVertexQueue> moved;
        std::vector<HalfEdgeT*> keys;
        for (const auto& [h, q] : atlas.queues()) {
            keys.push_back(h);
            const auto p = prevOf.find(h);
            if (p != prevOf.end())
                moved[p->second] = q;
        }
        for (HalfEdgeT* h : keys)
            atlas.detachHalfEdge(h);
        for (const auto& [h, q] : moved)
            for (const auto& tv : q)
                atlas.attachTexVertex(h, tv);
    }

    std::size_t i = 0;
    for (auto& [id, e] : edges) {
        for (HalfEdgeT& h : e.halfEdges) {
            h.vertex = replaced[i].vertex;
            h.next = replaced[i].next;
            h.normal = replaced[i].normal;
            ++i;
        }
    }
    for (auto& [id, v] : vertices)
        if (v.halfEdge != nullptr)
            v.halfEdge = v.halfEdge->twin;
    for (auto& [id, n] : normals) {
        n.nx = -n.nx;
        n.ny = -n.ny;
        n.nz = -n.nz;
    }
}

template <class T>
std::vector<HalfEdge<T>*> Surface<T>::edgesAroundVertices(const std::vector<VertexIter>& vs) const
{
    std::set<HalfEdgeT*> found;
    for (const VertexIter& v : vs) {
        HalfEdgeT* start = v->second.halfEdge;
        HalfEdgeT* h = start;
        for (std::uint64_t steps = walkLimit(); steps > 0 && h != nullptr; --steps) {
            HalfEdgeT* t = h->twin;
            found.insert(&t->vertex->second < &h->vertex->second ? t : h);
            h = t->next;
            if (h == start)
                break;
        }
    }
    return std::vector<HalfEdgeT*>(found.begin(), found.end());
}

template <class T>
void removeVerticesBeyondZ(Surface<T>& s, T limit)
{
    using S = Surface<T>;
    auto beyond = [&](typename S::VertexIter v) { return std::abs(v->second.z) > limit; };
    const std::uint64_t bound = 2 * s.numEdges() + 2;
    auto outgoing = [&](typename S::VertexIter v) {
        std::vector<HalfEdge<T>*> fan;
        HalfEdge<T>* start = v->second.halfEdge;
        HalfEdge<T>* h = start;
        for (std::uint64_t steps = bound; steps > 0 && h != nullptr; --steps) {
            fan.push_back(h);
            h = h->twin->next;
            if (h == start)
                break;
        }
        return fan;
    };
    // Nothing is added here, so walking a snapshot of the ids, skipping those gone, visits the
    // next higher id still present each time.
    std::vector<unsigned> ids;
    ids.reserve(s.numVertices());
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v)
        ids.push_back(v->first);
    for (unsigned id : ids) {
        const auto v = s.findVertex(id);
        if (v == s.vertsEnd() || !beyond(v))
            continue;
        for (HalfEdge<T>* h : outgoing(v))
            if (!h->isBoundary)
                s.removeTriangle(h->face);
        while (v->second.halfEdge != nullptr) {
            const auto e = v->second.halfEdge->edge;
            if (s.removeEdge(e, true) == e)
                break;
        }
        s.removeVertex(v);
    }
    for (unsigned id : ids) {
        const auto v = s.findVertex(id);
        if (v == s.vertsEnd() || !beyond(v))
            continue;
        std::vector<HalfEdge<T>*> fan = outgoing(v);
        if (fan.empty()) {
            s.removeVertex(v);
            continue;
        }
        // Its own half-edge's edge goes last.
        std::vector<typename S::EdgeIter> edges;
        for (std::size_t k = 1; k <= fan.size(); ++k)
            edges.push_back(fan[k % fan.size()]->edge);
        for (const auto& e : edges)
            removeEdgeWithFaces(s, e);
    }
}

template <class T>
typename Surface<T>::EdgeIter removeEdgeWithFaces(Surface<T>& s,
                                                  const typename Surface<T>::EdgeIter& e)
{
    using S = Surface<T>;
    for (HalfEdge<T>& h : e->second.halfEdges)
        if (!h.isBoundary)
            s.removeTriangle(h.face);
    const typename S::VertexIter v0 = e->second.halfEdges[0].vertex;
    const typename S::VertexIter v1 = e->second.halfEdges[1].vertex;
    const typename S::NormalIter n0 = e->second.halfEdges[0].normal;
    const typename S::NormalIter n1 = e->second.halfEdges[1].normal;
    const typename S::EdgeIter result = s.removeEdge(e, true);
    s.removeVertex(v0);
    bool n0Gone = false;
    if (n0 != S::nullNormal)
        n0Gone = s.removeNormal(n0) != n0;
    s.removeVertex(v1);
    if (n1 != S::nullNormal && !(n0Gone && n1 == n0))
        s.removeNormal(n1);
    return result;
}

template class Surface<double>;
template class Surface<float>;
template void removeVerticesBeyondZ(Surface<double>&, double);
template void removeVerticesBeyondZ(Surface<float>&, float);
template Surface<double>::EdgeIter removeEdgeWithFaces(Surface<double>&,
                                                       const Surface<double>::EdgeIter&);
template Surface<float>::EdgeIter removeEdgeWithFaces(Surface<float>&,
                                                      const Surface<float>::EdgeIter&);

}  // namespace Vorn
