// Relighting inputs of a viewable surface: the normals and positions of an undeformed reference
// with the same vertex ids. The view library spreads them over a record's array slots and
// uploads them (view/Relighting.h).

#include <iostream>
#include <mutex>

#include "camera/ViewableSurface.h"
#include "platform/Console.h"
#include "platform/Process.h"

namespace Vorn {

namespace {

using Float3 = std::array<float, 3>;

// The normal at the corner of the vertex's outgoing half-edge, if it has one.
template <class T>
bool firstCornerNormal(const Vertex<T>& v, Float3& out)
{
    if (!v.halfEdge || v.halfEdge->normal == Surface<T>::nullNormal)
        return false;
    const VertexNormal<T>& n = v.halfEdge->normal->second;
    out = toFloat3(n.nx, n.ny, n.nz);
    return true;
}

template <class T>
Float3 firstCornerNormalOrZero(const Vertex<T>& v)
{
    Float3 n{0, 0, 0};
    firstCornerNormal(v, n);
    return n;
}

// Triangles around a vertex, walking its fan (no half-edge: 0); the walk is bounded by the
// surface's half-edge count so a broken fan cannot loop for ever.
template <class T>
std::uint64_t faceCount(const Surface<T>& s, const Vertex<T>& v)
{
    if (!v.halfEdge)
        return 0;
    std::uint64_t count = 0;
    const std::uint64_t limit = 2 * s.numEdges() + 2;
    const HalfEdge<T>* h = v.halfEdge;
    for (std::uint64_t steps = 0; steps < limit; ++steps) {
        if (!h->isBoundary)
            ++count;
        h = h->twin->next;
        if (h == v.halfEdge)
            break;
    }
    return count;
}

template <class T>
bool boundaryFlag(const HalfEdge<T>* h)
{
    return h->isBoundary || h->twin->isBoundary;
}

// Whether the two fans hold the same triangles in the same order from their first half-edges.
template <class T>
bool sameFans(const Surface<T>& s, const Vertex<T>& v, const Vertex<T>& r)
{
    const std::uint64_t limit = 2 * s.numEdges() + 2;
    const HalfEdge<T>* hv = v.halfEdge;
    const HalfEdge<T>* hr = r.halfEdge;
    for (std::uint64_t steps = 0; steps < limit; ++steps) {
        if (boundaryFlag(hv) != boundaryFlag(hr))
            return false;
        if (!boundaryFlag(hv) && hv->face->first != hr->face->first)
            return false;
        hv = hv->twin->next;
        hr = hr->twin->next;
        if (hv == v.halfEdge)
            return true;
    }
    return false;
}

}  // namespace

template <class T>
void ViewableSurface<T>::clearUndeformedLighting()
{
    undeformedNormals.clear();
    undeformedPositions.clear();
    undeformedCorners.clear();
    invalidateCachedShadows();
    for (auto& [id, arrays] : textureArrays) {
        arrays.undeformedNormalArray.release();
        arrays.undeformedPositionArray.release();
        arrays.undeformedCornerArray.release();
    }
}

template <class T>
void ViewableSurface<T>::setUndeformedLighting(const Surface<T>& reference)
{
    ensureShadowObjects();
    clearUndeformedLighting();

    std::uint64_t mismatches = 0;
    for (auto it = reference.vertsBegin(); it != reference.vertsEnd(); ++it) {
        const unsigned id = it->first;
        const Vertex<T>& s = it->second;
        const Float3 position = toFloat3(s.x, s.y, s.z);
        const auto own = this->findVertex(id);
        if (own == this->vertsEnd()) {
            undeformedNormals[id] = firstCornerNormalOrZero(s);
            undeformedPositions[id] = position;
            continue;
        }
        const Vertex<T>& v = own->second;
        bool mismatch = faceCount(reference, s) != faceCount(*this, v);
        Float3 normal{0, 0, 0};
        if (!mismatch) {
            if (!v.halfEdge) {
                normal = firstCornerNormalOrZero(s);
            } else if (!s.halfEdge) {
                normal = firstCornerNormalOrZero(v);
            } else if (!sameFans(*this, v, s)) {
                mismatch = true;
            } else if (!firstCornerNormal(s, normal)) {
                normal = firstCornerNormalOrZero(v);
            }
        }
        if (mismatch) {
            ++mismatches;
            normal = firstCornerNormalOrZero(s);
            undeformedNormals[id] = normal;
            undeformedPositions[id] =
                toFloat3(s.x + 15 * T(normal[0]), s.y + 15 * T(normal[1]), s.z + 15 * T(normal[2]));
            continue;
        }
        undeformedNormals[id] = normal;
        undeformedPositions[id] = position;
    }

    undeformedCorners.reserve(3 * reference.numTriangles());
    for (auto t = reference.trisBegin(); t != reference.trisEnd(); ++t) {
        for (unsigned i = 0; i < 3; ++i) {
            const Vertex<T>& c = t->second.halfEdge(i)->vertex->second;
            undeformedCorners.push_back(toFloat3(c.x, c.y, c.z));
        }
    }

    for (auto& [id, arrays] : textureArrays) {
        arrays.undeformedNormalArray.release();
        arrays.undeformedPositionArray.release();
        if (arrays.shadowManagers[0])
            arrays.shadowManagers[0]->valid = false;
        if (arrays.shadowManagers[1]) {
            arrays.shadowManagers[1]->valid = false;
            writeConsoleLine(ConsoleStream::out,
                             "setUndeformedLightingSurface : Killing cached shadows ...");
        }
    }
    if (mismatches > 0) {
        writeConsoleLine(
            ConsoleStream::err,
            consoleText("[ERR] SurfaceView::setUndeformedLighting, Vertex ID mismatch count = ",
                        mismatches));
    }
}

template class ViewableSurface<double>;
template class ViewableSurface<float>;

}  // namespace Vorn
