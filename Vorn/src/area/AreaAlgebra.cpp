#include "area/AreaAlgebra.h"

#include <cstdint>
#include <iostream>
#include <mutex>
#include <set>
#include <vector>

#include "loops/LoopCleanup.h"
#include "loops/LoopGeometry.h"
#include "platform/Console.h"
#include "platform/Process.h"

namespace Vorn {

namespace {

template <class T>
using Area = AreaOnSurface<T>;
// Membership only, and asked after some members' edges are removed: ordered by address, which
// needs no live member to compare.
template <class T>
using HalfEdgeSides = std::set<LoopHalfEdgeRecord<T>*>;

// Operands of one operation must share their base; otherwise one line and false.
template <class T>
bool onOneBase(const Area<T>& a, const Area<T>& b)
{
    if (a.base() == b.base())
        return true;
    writeConsoleLine(ConsoleStream::err,
                     "Warning : areas on two different base surfaces are not combined");
    return false;
}

// Every half-edge of the cycles of the loops of set.
template <class T>
HalfEdgeSides<T> halfEdgesOf(const LoopsOnSurface<T>& loops,
                             const typename LoopsOnSurface<T>::LoopSet& set)
{
    HalfEdgeSides<T> out;
    for (const auto& L : set) {
        LoopHalfEdgeRecord<T>* const first = L->second.first;
        LoopHalfEdgeRecord<T>* h = first;
        std::uint64_t steps = 0;
        do {
            out.insert(h);
            h = h->next;
        } while (h != nullptr && h != first && ++steps < loops.walkLimit());
    }
    return out;
}

// The loops of a and b merged into one planar graph with the base's ids and edge directions, as
// classifyFragments needs it. tidyScale 0 tidies with the loops' default tolerance, otherwise
// with tidyScale times it.
template <class T>
LoopsOnSurface<T> mergeAndClean(const Area<T>& a, const Area<T>& b, T tidyScale)
{
    LoopsOnSurface<T> bc(b.loops());
    LoopsOnSurface<T> m = mergeLoops(a.loops(), bc, T(0));
    const T tol = tidyScale == T(0) ? T(0) : tidyScale * maxAbsCoordinate(m) * toleranceFactor<T>();
    tidyLoops(m, tol);
    m.resolveCrossings(true, T(0));
    m.pruneDanglingLoopVertices();
    m.removeIsolatedVertices();
    for (auto v = m.verticesBegin(); v != m.verticesEnd(); ++v)
        if (!isRingOrdered<T>(v))
            fixRingOrder(m, v);
    if (m.edgeCount() != 0)
        adoptBaseIds(m);
    orientEdgesLikeBase(*a.base(), m);
    return m;
}

// Whether one side of a merged edge lies in A and in B.
struct Side {
    bool inA;
    bool inB;
};

// The loop path shared by difference and union: merge and classify, drop the edges dropEdge
// names (from the highest id down), bound the result by the loops whose first half-edge side
// keepLoop accepts, and build it with every vertex mode 0.
template <class T, class DropEdge, class KeepLoop>
Area<T> combineLoops(const Area<T>& a, const Area<T>& b, T tidyScale, DropEdge dropEdge,
                     KeepLoop keepLoop)
{
    using Loops = LoopsOnSurface<T>;
    Loops m = mergeAndClean(a, b, tidyScale);
    typename Loops::LoopSet inA;
    typename Loops::LoopSet inB;
    classifyFragments(a, b, m, inA, inB);
    const HalfEdgeSides<T> hesA = halfEdgesOf(m, inA);
    const HalfEdgeSides<T> hesB = halfEdgesOf(m, inB);
    auto side = [&](LoopHalfEdgeRecord<T>* h) {
        return Side{hesA.count(h) != 0, hesB.count(h) != 0};
    };
    std::vector<typename Loops::LoopEdgeIter> edges;
    for (auto e = m.edgesBegin(); e != m.edgesEnd(); ++e)
        edges.push_back(e);
    for (auto it = edges.rbegin(); it != edges.rend(); ++it) {
        const auto e = *it;
        if (dropEdge(side(&e->second.halfEdges[0]), side(&e->second.halfEdges[1])))
            m.removeEdge(e);
    }
    m.removeIsolatedVertices();
    typename Loops::LoopSet bounding;
    for (auto L = m.loopsBegin(); L != m.loopsEnd(); ++L)
        if (keepLoop(side(L->second.first)))
            bounding.insert(L);
    for (auto v = m.verticesBegin(); v != m.verticesEnd(); ++v)
        m.setVertexMode(v, 0);
    return Area<T>(*a.base(), m, bounding);
}

}  // namespace

template <class T>
AreaOnSurface<T> complementArea(const AreaOnSurface<T>& a)
{
    using Loops = LoopsOnSurface<T>;
    const Loops& loops = a.loops();
    // The other side of every border loop; the constructor copies the loops and carries the set.
    typename Loops::LoopSet others;
    for (auto L = loops.loopsBegin(); L != loops.loopsEnd(); ++L)
        if (a.boundingLoops().count(L) == 0)
            others.insert(L);
    Area<T> r(*a.base(), loops, others);
    TriangleSet<T> seen = setUnion(a.interior(), a.cutTriangles());
    seen = setUnion(seen, r.interior());
    seen = setUnion(seen, r.cutTriangles());
    // What the flood fill cannot reach: parts of the surface the loops do not touch.
    TriangleSet<T>& interior = r.editInterior();
    const Surface<T>& base = *a.base();
    for (auto t = base.trisBegin(); t != base.trisEnd(); ++t)
        if (seen.count(t) == 0)
            interior.insert(t);
    return r;
}

template <class T>
AreaOnSurface<T> subtractArea(const AreaOnSurface<T>& a, const AreaOnSurface<T>& b)
{
    if (!onOneBase(a, b))
        return Area<T>(*a.base());
    if (a.isEmpty() || b.isEmpty())
        return a;
    if (!a.hasCutTriangles() && !b.hasCutTriangles())
        return Area<T>(*a.base(), setDifference(a.interior(), b.interior()));
    // An edge goes when one side lies in B and the other side is not in A minus B.
    Area<T> r = combineLoops(
        a, b, T(10),
        [](Side s0, Side s1) {
            return (s0.inB && s1.inB) || (s0.inB && !s1.inA) || (s1.inB && !s0.inA);
        },
        [](Side s) { return s.inA && !s.inB; });
    TriangleSet<T> d = setDifference(a.interior(), b.interior());
    d = setDifference(d, r.cutTriangles());
    d = setDifference(d, b.cutTriangles());
    r.editInterior() = setUnion(d, r.interior());
    // The copy maps the pieces against the mended interior.
    return Area<T>(r);
}

template <class T>
AreaOnSurface<T> intersectAreas(const AreaOnSurface<T>& a, const AreaOnSurface<T>& b)
{
    if (!onOneBase(a, b))
        return Area<T>(*a.base());
    if (a.isEmpty())
        return a;
    if (b.interior().empty()) {
        if (b.boundingLoops().empty())
            return b;
        return subtractArea(b, complementArea(a));
    }
    // The operand with the larger interior is complemented, A on a tie.
    if (a.interior().size() < b.interior().size())
        return subtractArea(a, complementArea(b));
    return subtractArea(b, complementArea(a));
}

template <class T>
AreaOnSurface<T> uniteAreas(const AreaOnSurface<T>& a, const AreaOnSurface<T>& b, bool removeBorder)
{
    if (!onOneBase(a, b))
        return Area<T>(*a.base());
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    if (!a.hasCutTriangles() && !b.hasCutTriangles())
        return Area<T>(*a.base(), setUnion(a.interior(), b.interior()));
    // An edge goes when both its sides lie in the union.
    Area<T> r = combineLoops(
        a, b, T(0), [](Side s0, Side s1) { return (s0.inA || s0.inB) && (s1.inA || s1.inB); },
        [](Side s) { return s.inA || s.inB; });
    // A triangle cut by both operands that the result no longer cuts lies wholly in the union.
    TriangleSet<T> u = setUnion(a.interior(), b.interior());
    u = setUnion(u, setIntersection(a.cutTriangles(), b.cutTriangles()));
    u = setDifference(u, r.cutTriangles());
    r.editInterior() = setUnion(u, r.interior());
    if (removeBorder)
        r.removeBorderLoops();
    return Area<T>(r);
}

template <class T>
void classifyFragments(const AreaOnSurface<T>& a, const AreaOnSurface<T>& b,
                       const LoopsOnSurface<T>& merged,
                       typename LoopsOnSurface<T>::LoopSet& insideA,
                       typename LoopsOnSurface<T>::LoopSet& insideB)
{
    using Loops = LoopsOnSurface<T>;
    insideA.clear();
    insideB.clear();
    const Surface<T>& base = *a.base();
    std::vector<typename Loops::LoopIter> all;
    for (auto L = merged.loopsBegin(); L != merged.loopsEnd(); ++L)
        all.push_back(L);
    const SurfaceFragments<T> f(&base, &merged, all);
    const Surface<T>& pieces = f.surface();
    const T third = T(1) / T(3);
    for (auto L = merged.loopsBegin(); L != merged.loopsEnd(); ++L) {
        LoopHalfEdgeRecord<T>* const first = L->second.first;
        LoopHalfEdgeRecord<T>* h = first;
        PointOnSurface<T> test;
        bool found = false;
        std::uint64_t steps = 0;
        do {
            const unsigned id = h->edge->first;
            const unsigned half = h == &h->edge->second.halfEdges[0] ? 0 : 1;
            const auto fe = pieces.findEdge(id);
            if (fe == pieces.edgesEnd())
                break;
            const HalfEdge<T>& fh = fe->second.halfEdges[half];
            if (!fh.isBoundary) {
                // The mean of the piece's corners, as weights in its base triangle.
                const auto bt = f.baseTriangle(fh.face);
                if (bt == base.trisEnd())
                    break;
                HalfEdge<T>* g = fh.face->second.halfEdge;
                T s0 = 0;
                T s1 = 0;
                for (unsigned k = 0; k < 3; ++k, g = g->next) {
                    const Vec3<T> w = barycentricIn(f.basePoint(g->vertex), bt);
                    s0 += w[0];
                    s1 += w[1];
                }
                test.setInTriangle(bt, Vec3<T>(s0 / 3, s1 / 3, 1 - s0 / 3 - s1 / 3), true);
                found = true;
                break;
            }
            // No piece on this side: the loop edge runs along a base edge.
            const auto be = base.findEdge(id);
            if (be != base.edgesEnd() && !be->second.halfEdges[half].isBoundary) {
                test.setInTriangle(be->second.halfEdges[half].face, Vec3<T>(third, third, third),
                                   true);
                found = true;
                break;
            }
            h = h->next;
        } while (h != nullptr && h != first && ++steps < merged.walkLimit());
        if (!found)
            continue;
        if (a.classify(test) == 0)
            insideA.insert(L);
        if (b.classify(test) == 0)
            insideB.insert(L);
    }
}

template <class T>
AreaOnSurface<T> rebaseArea(const AreaOnSurface<T>& area, const Surface<T>& newBase)
{
    using Loops = LoopsOnSurface<T>;
    const Loops moved = rebaseLoops(area.loops(), newBase);
    typename Loops::LoopSet bounding;
    for (const auto& L : area.boundingLoops()) {
        const auto M = transferLoop(moved, L);
        if (M != moved.loopsEnd())
            bounding.insert(M);
    }
    const Area<T> border(newBase, moved, bounding);
    return uniteAreas(border, rebaseInterior(area, newBase), true);
}

template <class T>
AreaOnSurface<T> rebaseInterior(const AreaOnSurface<T>& area, const Surface<T>& newBase)
{
    if (&newBase == area.base())
        return area;
    TriangleSet<T> kept;
    for (const auto& t : area.interior()) {
        const auto n = newBase.findTriangle(t->first);
        if (n != newBase.trisEnd())
            kept.insert(n);
    }
    return Area<T>(newBase, kept);
}

#define VM_AREA_ALGEBRA(T)                                                                         \
    template AreaOnSurface<T> complementArea<T>(const AreaOnSurface<T>&);                          \
    template AreaOnSurface<T> subtractArea<T>(const AreaOnSurface<T>&, const AreaOnSurface<T>&);   \
    template AreaOnSurface<T> intersectAreas<T>(const AreaOnSurface<T>&, const AreaOnSurface<T>&); \
    template AreaOnSurface<T> uniteAreas<T>(const AreaOnSurface<T>&, const AreaOnSurface<T>&,      \
                                            bool);                                                 \
    template void classifyFragments<T>(const AreaOnSurface<T>&, const AreaOnSurface<T>&,           \
                                       const LoopsOnSurface<T>&, LoopsOnSurface<T>::LoopSet&,      \
                                       LoopsOnSurface<T>::LoopSet&);                               \
    template AreaOnSurface<T> rebaseArea<T>(const AreaOnSurface<T>&, const Surface<T>&);           \
    template AreaOnSurface<T> rebaseInterior<T>(const AreaOnSurface<T>&, const Surface<T>&);
VM_AREA_ALGEBRA(double)
VM_AREA_ALGEBRA(float)
#undef VM_AREA_ALGEBRA

}  // namespace Vorn
