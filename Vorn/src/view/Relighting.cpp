// Relighting inputs of a viewable surface: the normals and positions of an undeformed reference
// with the same vertex ids, spread over a record's array slots and uploaded as buffers.

#include <GL/gl.h>

#include <iostream>
#include <mutex>

#include "camera/ViewableSurface.h"
#include "platform/Console.h"
#include "platform/Process.h"

namespace Vorn {

namespace {

using Float3 = std::array<float, 3>;

template <class T>
Float3 toFloat3(T x, T y, T z)
{
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}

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

namespace {

// Writes the three values at every listed slot, within the array's current length.
void writeSlots(std::vector<float>& data, const std::vector<unsigned>& slots, const Float3& value,
                int& written)
{
    for (const unsigned j : slots) {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t at = 3 * std::size_t(j) + k;
            if (at < data.size())
                data[at] = value[k];
        }
        written += 3;
    }
}

void resizeAndUpload(VertexBufferObject<float>& buffer, int length)
{
    buffer.data.resize(static_cast<std::size_t>(length), 0.0f);
    buffer.size = length;
    buffer.upload(GL_STATIC_DRAW, false);
}

}  // namespace

template <class T>
void ViewableSurface<T>::uploadRelightingArrays(TextureArrays<T>& arrays)
{
    auto& normals = arrays.undeformedNormalArray;
    auto& positions = arrays.undeformedPositionArray;
    auto& corners = arrays.undeformedCornerArray;
    normals.release();
    positions.release();
    corners.release();
    const int n = std::max(arrays.buffer1.size, 0);
    normals.data.assign(static_cast<std::size_t>(n), 0.0f);
    normals.size = n;
    positions.data.assign(static_cast<std::size_t>(n), 0.0f);
    positions.size = n;

    if (undeformedNormals.size() < this->numVertices() ||
        undeformedPositions.size() != this->numVertices()) {
        writeConsoleLine(ConsoleStream::err,
                         "WARNING: Relighting being done with mismatching counts of attributes for "
                         "pre and post",
                         ConsoleEnd::plain);
    }

    int normalsWritten = 0;
    int positionsWritten = 0;
    for (const auto& [vertex, slots] : arrays.vertexSlots) {
        const unsigned id = vertex->first;
        Float3 normal{0, 0, 0};
        if (auto found = undeformedNormals.find(id); found != undeformedNormals.end()) {
            normal = found->second;
        } else if (auto own = this->findNormal(id); own != this->normalsEnd()) {
            normal = toFloat3(own->second.nx, own->second.ny, own->second.nz);
        }
        writeSlots(normals.data, slots, normal, normalsWritten);

        const Vertex<T>& v = vertex->second;
        Float3 position = toFloat3(v.x, v.y, v.z);
        if (auto found = undeformedPositions.find(id); found != undeformedPositions.end())
            position = found->second;
        writeSlots(positions.data, slots, position, positionsWritten);
    }
    if (normalsWritten > 0)
        resizeAndUpload(normals, normalsWritten);
    if (positionsWritten > 0)
        resizeAndUpload(positions, positionsWritten);

    for (const Float3& c : undeformedCorners) {
        corners.data.insert(corners.data.end(), c.begin(), c.end());
        corners.size += 3;
    }
    if (corners.size != 0)
        corners.upload(GL_STATIC_DRAW, false);
}

template void ViewableSurface<double>::setUndeformedLighting(const Surface<double>&);
template void ViewableSurface<double>::uploadRelightingArrays(TextureArrays<double>&);
template void ViewableSurface<double>::clearUndeformedLighting();
template void ViewableSurface<float>::setUndeformedLighting(const Surface<float>&);
template void ViewableSurface<float>::uploadRelightingArrays(TextureArrays<float>&);
template void ViewableSurface<float>::clearUndeformedLighting();

}  // namespace Vorn
