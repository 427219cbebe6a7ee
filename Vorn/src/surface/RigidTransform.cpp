/*
 * Generates vertex normals from the fans of triangles around each vertex, and applies rigid
 * transforms. fanOf gives the walk order that both weightedNormal and fillVertexNormals rely on.
 * fillVertexNormals adds a normal only to corners that have none, and it leaves the ones already
 * set untouched.
 */
#include "surface/RigidTransform.h"

#include <cmath>
#include <iostream>
#include <mutex>
#include <vector>

#include "platform/Console.h"
#include "platform/Process.h"

namespace Vorn {

namespace {

// The outgoing half-edges of v in fan order. A broken fan that runs into a cycle not through its
// start is cut off where the cycle is detected (Brent's method), so the walk always ends.
template <class T>
std::vector<HalfEdge<T>*> fanOf(typename Surface<T>::VertexIter v)
{
    std::vector<HalfEdge<T>*> fan;
    // An empty fan results when the vertex has no half-edge. The walk also stops at a boundary,
    // where twin->next is null.
    HalfEdge<T>* start = v->second.halfEdge;
    HalfEdge<T>* saved = nullptr;
    std::uint64_t power = 1;
    std::uint64_t length = 0;
    for (HalfEdge<T>* h = start; h != nullptr && h != saved;) {
        fan.push_back(h);
        if (++length == power) {
            // Brent's method: the saved marker moves forward at each power of two steps. A cycle
            // that avoids start eventually returns to saved and ends the loop.
            saved = h;
            power *= 2;
            length = 0;
        }
        h = h->twin->next;
        if (h == start)
            break;
    }
    return fan;
}

template <class T>
std::array<T, 3> weightedNormal(typename Surface<T>::VertexIter v)
{
    std::array<T, 3> n = {0, 0, 0};
    for (HalfEdge<T>* h : fanOf<T>(v)) {
        // Boundary half-edges have no triangle, so only the real faces of the fan add their
        // normals.
        if (h->isBoundary)
            continue;
        const auto m = h->face->second.normal();
        for (int k = 0; k < 3; ++k)
            n[k] = m[k] + n[k];
    }
    return n;
}

}  // namespace

std::array<double, 3> areaWeightedVertexNormal(SurfaceHandles<double>::VertexIter v)
{
    return weightedNormal<double>(v);
}

std::array<float, 3> areaWeightedVertexNormal(SurfaceHandles<float>::VertexIter v)
{
    return weightedNormal<float>(v);
}

template <class T>
void fillVertexNormals(Surface<T>& s)
{
    using S = Surface<T>;
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v) {
        const std::vector<HalfEdge<T>*> fan = fanOf<T>(v);
        std::vector<HalfEdge<T>*> lacking;
        for (HalfEdge<T>* h : fan)
            if (h->normal == S::nullNormal)
                lacking.push_back(h);
        // Vertices whose corners all have normals already are skipped. No normal is added for
        // them.
        if (lacking.empty())
            continue;
        const std::array<T, 3> n = weightedNormal<T>(v);
        const T length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (length != 0) {
            const T unit[3] = {n[0] / length, n[1] / length, n[2] / length};
            const auto normal = s.addNormal(unit);
            // If addNormal fails, this vertex's corners stay without a normal and the fallback is
            // not tried.
            if (normal == s.normalsEnd())
                continue;
            for (HalfEdge<T>* h : lacking)
                s.setHalfEdgeNormal(h, normal);
            continue;
        }
        writeConsoleLine(
            ConsoleStream::err,
            "zero length vertex normal - going to try individual vertex normals for each "
            "connected half-edge");
        // Fallback: each lacking corner takes the unit normal of its own triangle. A boundary
        // half-edge uses the triangle across its edge, which also touches the vertex.
        for (HalfEdge<T>* h : lacking) {
            if (h->isBoundary && h->twin->isBoundary) {
                writeConsoleLine(ConsoleStream::err,
                                 "Vertex on double boundary, skipping vertex normal");
                continue;
            }
            const auto m = (h->isBoundary ? h->twin->face : h->face)->second.normal();
            const T len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
            // Written as !(len > 0) so that a NaN length is skipped as well as a zero one.
            if (!(len > 0)) {
                writeConsoleLine(ConsoleStream::err,
                                 "Triangle with zero normal, skipping vertex normal");
                continue;
            }
            const T unit[3] = {m[0] / len, m[1] / len, m[2] / len};
            const auto normal = s.addNormal(unit);
            if (normal != s.normalsEnd())
                s.setHalfEdgeNormal(h, normal);
        }
    }
}

std::array<double, 12> poseToRigidTransform(const std::array<double, 4>& q,
                                            const std::array<double, 3>& t)
{
    const std::array<double, 9> r = quaternionToRotation(q);
    std::array<double, 12> m;
    // The first nine values are R row-major and the last three are t, as the twelve-value layout
    // requires.
    for (int i = 0; i < 9; ++i)
        m[i] = r[i];
    for (int i = 0; i < 3; ++i)
        m[9 + i] = t[i];
    return m;
}

void transformSurface(Surface<float>& s, const std::array<float, 12>& m)
{
    auto rotate = [&](int row, float x, float y, float z) {
        return ((0 + m[3 * row] * x) + m[3 * row + 1] * y) + m[3 * row + 2] * z;
    };
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v) {
        Vertex<float>& p = v->second;
        // The originals are copied first because all three rows read the untransformed x, y and z.
        const float x = p.x, y = p.y, z = p.z;
        p.x = rotate(0, x, y, z) + m[9];
        p.y = rotate(1, x, y, z) + m[10];
        p.z = rotate(2, x, y, z) + m[11];
    }
    for (auto n = s.normalsBegin(); n != s.normalsEnd(); ++n) {
        VertexNormal<float>& r = n->second;
        const float x = r.nx, y = r.ny, z = r.nz;
        // Normals are directions, so they are rotated but not translated.
        r.nx = rotate(0, x, y, z);
        r.ny = rotate(1, x, y, z);
        r.nz = rotate(2, x, y, z);
    }
}

template void fillVertexNormals(Surface<double>&);
template void fillVertexNormals(Surface<float>&);

}  // namespace Vorn
