#include "area/EarClip.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "loops/LoopGeometry.h"
#include "platform/Console.h"
#include "platform/Process.h"

namespace Vorn {

namespace {

template <class T>
Vec3<T> originOf(const HalfEdge<T>* h)
{
    const Vertex<T>& v = h->vertex->second;
    return Vec3<T>(v.x, v.y, v.z);
}

// Perimeter squared over the length of the vector area of the closed polygon P[0], ..., P[n - 1]:
// the sums loopShapeCost makes along a cycle that starts at P[0], in the same order.
template <class T>
T polygonShapeCost(const Vec3<T>* P, std::size_t n)
{
    T perimeter = 0;
    for (std::size_t k = 0; k < n; ++k)
        perimeter += norm(subtract(P[k + 1 == n ? 0 : k + 1], P[k]));
    Vec3<T> sum(T(0), T(0), T(0));
    for (std::size_t k = 1; k + 1 < n; ++k)
        sum = add(sum, cross(subtract(P[k], P[0]), subtract(P[k + 1], P[0])));
    const T area = norm(scale(sum, T(0.5)));
    if (perimeter == 0 || area == 0)
        return std::numeric_limits<T>::infinity();
    return perimeter * perimeter / area;
}

// Half-edges in h's cycle, or 0 when the walk does not come back within limit steps.
template <class T>
std::uint64_t cycleLength(HalfEdge<T>* h, std::uint64_t limit)
{
    std::uint64_t n = 0;
    HalfEdge<T>* q = h;
    do {
        ++n;
        q = q->next;
    } while (q != h && q != nullptr && n <= limit);
    return q == h ? n : 0;
}

}  // namespace

template <class T>
HalfEdge<T>* cyclePredecessor(HalfEdge<T>* x)
{
    HalfEdge<T>* y = x;
    // One turn of the ring at most.
    do {
        if (y->twin->next == x)
            return y->twin;
        y = y->twin->next;
    } while (y != nullptr && y != x);
    return nullptr;
}

template <class T>
bool earFacesNormal(HalfEdge<T>* h, const Vec3<T>& n)
{
    const Vec3<T> A = originOf(h);
    const Vec3<T> B = originOf(h->next);
    const Vec3<T> C = originOf(h->next->next);
    return dot(n, cross(subtract(B, A), subtract(C, A))) > 0;
}

template <class T>
bool earIsEmpty(HalfEdge<T>* h, const Vec3<T>& n)
{
    HalfEdge<T>* hb = h->next;
    HalfEdge<T>* hc = hb->next;
    // A stand-alone triangle A, B, C outside the surface, for the prism test.
    HalfEdge<T> ear[3];
    ear[0].vertex = h->vertex;
    ear[1].vertex = hb->vertex;
    ear[2].vertex = hc->vertex;
    for (int i = 0; i < 3; ++i)
        ear[i].next = &ear[(i + 1) % 3];
    const Triangle<T> tri(&ear[0]);
    for (HalfEdge<T>* q = hc->next; q != h; q = q->next) {
        if (!tri.insidePrism(originOf(q), n))
            continue;
        if (q->vertex == h->vertex || q->vertex == hb->vertex || q->vertex == hc->vertex) {
            writeConsoleLine(ConsoleStream::err, "Ear vertex occurs again in hole - skipping it.");
            continue;
        }
        return false;
    }
    return true;
}

template <class T>
T loopShapeCost(HalfEdge<T>* h)
{
    std::vector<Vec3<T>> corners;
    HalfEdge<T>* q = h;
    do {
        corners.push_back(originOf(q));
        q = q->next;
    } while (q != h);
    return polygonShapeCost(corners.data(), corners.size());
}

template <class T>
bool earClipHole(Surface<T>& surface, HalfEdge<T>* h, const PlaneFrame<T>& frame)
{
    const Vec3<T>& n = frame.normal;
    const int o = loopOrientation<T>(h, n);
    if (o == 0) {
        writeConsoleLine(ConsoleStream::err, "hole is CW, should be CCW");
        return false;
    }
    if (o == 2) {
        writeConsoleLine(ConsoleStream::err, "hole is neither CW nor CCW");
        return false;
    }
    const std::uint64_t limit = 2 * surface.numEdges() + 2;
    std::vector<Vec3<T>> corners;
    std::vector<Vec3<T>> rest;
    while (h->next != h && cycleLength(h, limit) >= 4) {
        const std::uint64_t saved = surface.getNextEdgeId();
        // Cutting an ear would take the next edge id: without a free one no ear is admissible.
        const bool idFree = saved < Surface<T>::kEdgeIdLimit &&
                            surface.findEdge(unsigned(saved)) == surface.edgesEnd();
        corners.clear();
        HalfEdge<T>* e = h;
        do {
            corners.push_back(originOf(e));
            e = e->next;
        } while (e != h);
        const std::size_t m = corners.size();
        // An ear's cost is the shape cost of the two cycles its cut would make: the ear A, B, C
        // from the cut's far side, and the rest from A.
        std::map<T, HalfEdge<T>*> table;
        std::size_t i = 0;
        do {
            HalfEdge<T>* following = e->next;
            if (earFacesNormal(e, n) && earIsEmpty(e, n) && idFree &&
                cyclePredecessor(e) != nullptr &&
                fanPredecessor(e->next->next, 2 * surface.numEdges() + 2) != nullptr) {
                const Vec3<T>& A = corners[i];
                const Vec3<T>& B = corners[(i + 1) % m];
                const Vec3<T>& C = corners[(i + 2) % m];
                rest.clear();
                rest.push_back(A);
                for (std::size_t k = 2; k < m; ++k)
                    rest.push_back(corners[(i + k) % m]);
                const Vec3<T> ear[3] = {C, A, B};
                table[polygonShapeCost(rest.data(), rest.size()) + polygonShapeCost(ear, 3)] = e;
            }
            e = following;
            ++i;
        } while (e != h);
        surface.setNextEdgeId(saved & 0xFFFFFFFFu);
        // No admissible ear (floating-point trouble): stop rather than guess.
        if (table.empty())
            return false;
        HalfEdge<T>* best = table.begin()->second;
        const auto cut = surface.addEdgeBetween(cyclePredecessor(best), best->next->next);
        if (cut == surface.edgesEnd())
            return false;
        surface.closeTriangle(&cut->second.halfEdges[1]);
        h = &cut->second.halfEdges[0];
    }
    if (cycleLength(h, limit) == 3)
        surface.closeTriangle(h);
    return true;
}

#define VM_EAR_CLIP(T)                                             \
    template HalfEdge<T>* cyclePredecessor<T>(HalfEdge<T>*);       \
    template bool earFacesNormal<T>(HalfEdge<T>*, const Vec3<T>&); \
    template bool earIsEmpty<T>(HalfEdge<T>*, const Vec3<T>&);     \
    template T loopShapeCost<T>(HalfEdge<T>*);                     \
    template bool earClipHole<T>(Surface<T>&, HalfEdge<T>*, const PlaneFrame<T>&);
VM_EAR_CLIP(double)
VM_EAR_CLIP(float)
#undef VM_EAR_CLIP

}  // namespace Vorn
