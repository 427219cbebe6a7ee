#include "search/ClosestSurfacePoint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "geom/Vector.h"
#include "platform/Console.h"
#include "platform/Prefetch.h"
#include "search/TrieWalk.h"
#include "surface/Triangle.h"

namespace Vorn {

using namespace trieWalk;

namespace {

// Calls f on every outgoing half-edge of a vertex, from its halfEdge round the fan, until f
// returns true (then returns true) or the fan closes. A broken fan ends the walk early.
template <class T, class F>
bool anyOutgoing(const Surface<T>* s, const Vertex<T>& v, F f)
{
    HalfEdge<T>* start = v.halfEdge;
    std::uint64_t steps =
        s != nullptr ? 2 * s->numEdges() + 2 : std::numeric_limits<std::uint32_t>::max();
    for (HalfEdge<T>* h = start; h != nullptr && steps > 0; --steps) {
        if (f(h))
            return true;
        h = h->twin->next;
        if (h == start)
            break;
    }
    return false;
}

// The normal at a vertex from its faces: each face's unit normal weighted by the face's angle at
// the vertex, normalised. Unlike the plain sum of the face normals, this pseudo-normal puts every
// point whose nearest feature is the vertex on its true side of a closed surface (the plain sum
// tips over where a few wide or many narrow faces meet). Degenerate faces weigh nothing. When the
// weighted normals cancel, the unit normal of the first face round the fan; (0, 0, 0) when the
// vertex has no face.
template <class T>
Vec3<T> angleWeightedNormal(const Surface<T>* s, const Vertex<T>& v)
{
    const Vec3<T> zero(T(0), T(0), T(0));
    Vec3<T> sum = zero;
    anyOutgoing(s, v, [&](HalfEdge<T>* h) {
        if (h->isBoundary)
            return false;
        const Vec3<T> n = h->face->second.normal();
        const T length = norm(n);
        if (!(length > 0))
            return false;
        const Vec3<T> p = position<T>(h->vertex);
        const Vec3<T> u = subtract(position<T>(h->twin->vertex), p);
        const Vec3<T> w = subtract(position<T>(h->next->twin->vertex), p);
        const T angle = std::atan2(norm(cross(u, w)), dot(u, w));
        sum = add(sum, scale(n, angle / length));
        return false;
    });
    if (norm(sum) != 0)
        return normalised(sum);
    Vec3<T> first = zero;
    anyOutgoing(s, v, [&](HalfEdge<T>* h) {
        if (h->isBoundary)
            return false;
        first = h->face->second.unitNormal();
        return true;
    });
    return first;
}

}  // namespace

template <class T>
void ClosestSurfacePoint<T>::resetStatistics()
{
    secondBranchesTaken_ = 0;
    leafChecks_ = 0;
    vertexChecks_ = 0;
    edgeChecks_ = 0;
    triangleChecks_ = 0;
}

template <class T>
void ClosestSurfacePoint<T>::setSurface(const Surface<T>* surface)
{
    if (surface == surface_)
        return;
    Trie::clear();
    surface_ = surface;
    kind_ = -1;
    resetStatistics();
}

template <class T>
void ClosestSurfacePoint<T>::reset()
{
    surface_ = nullptr;
    Trie::clear();
    kind_ = -1;
    resetStatistics();
}

template <class T>
void ClosestSurfacePoint<T>::clearTrie()
{
    Trie::clear();
    kind_ = -1;
}

template <class T>
void ClosestSurfacePoint<T>::insertTriangle(TriangleIter t)
{
    Trie::insertTriangle(t);
    kind_ = -1;
}

template <class T>
void ClosestSurfacePoint<T>::startQuery(const Vec3& p)
{
    query_ = p;
    best_ = std::numeric_limits<T>::max();
    kind_ = -1;
    bound_ = std::numeric_limits<T>::max();
    boundReach2_ = std::numeric_limits<T>::infinity();
}

template <class T>
bool ClosestSurfacePoint<T>::findClosest(const Vec3& p)
{
    if (Trie::root() == nullptr && surface_ != nullptr) {
        Trie::build(*surface_);
        resetStatistics();
        kind_ = -1;
    }
    startQuery(p);
    if (surface_ == nullptr || surface_->numVertices() == 0)
        return false;
    descendFrom(*this);
    return kind_ >= 0;
}

template <class T>
bool ClosestSurfacePoint<T>::findClosestIn(const Trie& trie, const Vec3& p)
{
    if (trie.root() == nullptr)
        return false;
    startQuery(p);
    descendFrom(trie);
    return kind_ >= 0;
}

template <class T>
void ClosestSurfacePoint<T>::descendFrom(const Trie& trie)
{
    const auto& flat = trie.flatNodes();
    searched_ = &trie;
    if (!flat.empty())
        search(trie, FlatWalk<T>(trie), flat.data());
    else
        search(trie, PointerWalk<T>(), trie.root());
}

template <class T>
template <class Walk>
void ClosestSurfacePoint<T>::search(const Trie& trie, const Walk& walk, typename Walk::Ref root)
{
    if (vertexBound_)
        boundByNearVertex(trie, walk, root);
    descend(walk, root, Vec3(T(0), T(0), T(0)));
}

template <class T>
template <class Walk>
void ClosestSurfacePoint<T>::descend(const Walk& walk, typename Walk::Ref n, Vec3 d)
{
    if (walk.isNull(n))
        return;
    if (walk.isLeaf(n)) {
        const auto& leaf = walk.leaf(n);
        if constexpr (Walk::kFlat) {
            if (!leaf.contentKnown || !beyondBest(leaf.content))
                testFlatLeaf(*searched_, leaf);
        } else if (!leaf.contentKnown() || !beyondBest(leaf.content())) {
            testLeaf(leaf);
        }
        return;
    }
    const unsigned a = walk.axis(n);
    const T q = query_[a];
    const T s = walk.splitValue(n);
    const bool up = q >= s;
    descend(walk, up ? walk.above(n) : walk.below(n), d);
    d[a] = std::abs(q - s);
    const T d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (best_ * best_ > d2 && !(d2 > boundReach2_)) {
        descend(walk, up ? walk.below(n) : walk.above(n), d);
        ++secondBranchesTaken_;
    }
}

template <class T>
template <class Walk>
void ClosestSurfacePoint<T>::boundByNearVertex(const Trie& trie, const Walk& walk,
                                               typename Walk::Ref root)
{
    // Best first over the node boxes (lower bounds of their distances, as in the descent): a
    // branch is followed towards the query and its other side queued, until no queued box lies
    // nearer than the nearest vertex found or a few leaves with vertices have been read. Any
    // vertex bounds the result, so the search need not prove its vertex the nearest; by then it
    // has usually met it, and going on to the proof costs more than the bound saves (the queue
    // of a point inside a closed surface holds many boxes reaching across the hollow).
    const Vec3 q = query_;
    using Entry = BoundEntry<typename Walk::Ref>;
    auto later = [](const Entry& x, const Entry& y) { return x.d2 > y.d2; };
    std::vector<Entry>& heap = boundQueue(root);
    heap.clear();
    heap.push_back(Entry{T(0), Vec3(T(0), T(0), T(0)), root});
    T nearest2 = std::numeric_limits<T>::max();
    constexpr int kBoundLeaves = 4;
    for (int leaves = 0; !heap.empty() && leaves < kBoundLeaves;) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const Entry e = heap.back();
        heap.pop_back();
        if (!(e.d2 < nearest2))
            break;
        auto n = e.node;
        while (!walk.isNull(n) && walk.isBranch(n)) {
            const unsigned a = walk.axis(n);
            const T s = walk.splitValue(n);
            const bool up = q[a] >= s;
            const auto farChild = up ? walk.below(n) : walk.above(n);
            Vec3 d = e.d;
            d[a] = std::abs(q[a] - s);
            const T d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            if (d2 < nearest2 && !walk.isNull(farChild)) {
                heap.push_back(Entry{d2, d, farChild});
                std::push_heap(heap.begin(), heap.end(), later);
            }
            n = up ? walk.above(n) : walk.below(n);
        }
        if (walk.isNull(n))
            continue;
        const auto& leaf = walk.leaf(n);
        if constexpr (Walk::kFlat) {
            leaves += leaf.numVertices > 0;
            const Vec3* positions = trie.flatPositions().data() + leaf.vertices;
            for (std::uint32_t i = 0; i < leaf.numVertices; ++i) {
                const Vec3 w = subtract(q, positions[i]);
                nearest2 = std::min(nearest2, dot(w, w));
            }
        } else {
            const std::size_t nv = leaf.vertices().size();
            leaves += nv > 0;
            prefetchVertices<T>(leaf.vertices());
            for (std::size_t i = 0; i < nv; ++i) {
                const Vec3 w = subtract(q, position<T>(leaf.vertices()[i]));
                nearest2 = std::min(nearest2, dot(w, w));
            }
        }
    }
    if (!(nearest2 < std::numeric_limits<T>::max()))
        return;
    // Computed as the vertex test computes the vertex's distance, so the search's result is at
    // most this far away; the reach is widened like the leaf boxes' (see beyondBest) by the
    // magnitude of every coordinate the trie can hold.
    bound_ = std::sqrt(nearest2);
    const typename Trie::Box box = trie.box();
    T scale = bound_;
    for (unsigned a = 0; a < 3; ++a)
        scale += std::abs(q[a]) + 2 * (std::abs(box.lo(a)) + std::abs(box.hi(a)));
    const T reach = bound_ + T(1024) * std::numeric_limits<T>::epsilon() * scale;
    boundReach2_ = reach * reach;
}

template <class T>
bool ClosestSurfacePoint<T>::beyondBest(const typename Trie::Box& box) const
{
    // The distance to the box bounds the exact distance of everything in it from below; the
    // computed distances of edges and triangles may fall short of the exact ones by a few
    // roundings of the coordinates' magnitude, so the box must lie farther than the best
    // distance by far more than that. An empty (inverted) box is never passed over.
    // The bound of the nearest vertex serves as well as the best distance.
    const T best = std::min(best_, bound_);
    T d2 = 0;
    T scale = best;
    for (unsigned a = 0; a < 3; ++a) {
        const T lo = box.lo(a), hi = box.hi(a), q = query_[a];
        const T g = q < lo ? lo - q : (q > hi ? q - hi : T(0));
        d2 += g * g;
        scale += std::abs(q) + std::abs(lo) + std::abs(hi);
    }
    const T reach = best + T(1024) * std::numeric_limits<T>::epsilon() * scale;
    return d2 > reach * reach;
}

template <class T>
void ClosestSurfacePoint<T>::testLeaf(const typename Trie::Leaf& leaf)
{
    prefetchVertices<T>(leaf.vertices());
    prefetchEdges<T>(leaf.edges());
    prefetchTriangles<T>(leaf.triangles());
    testLists(NodeLists<T>{leaf});
}

template <class T>
void ClosestSurfacePoint<T>::testFlatLeaf(const Trie& trie, const typename Trie::FlatLeaf& leaf)
{
    if (leaf.wide)
        testLists(FlatLists<T, WideRefs>(trie, leaf));
    else
        testLists(FlatLists<T, NarrowRefs>(trie, leaf));
}

template <class T>
template <class Lists>
void ClosestSurfacePoint<T>::testLists(const Lists& lists)
{
    const Vec3 q = query_;
    for (std::uint32_t k = 0; k < lists.numVertices(); ++k) {
        const Vec3 w = subtract(q, lists.vertex(k));
        const T d2 = dot(w, w);
        if (best_ * best_ > d2) {
            best_ = std::sqrt(d2);
            kind_ = 0;
            vertex_ = lists.vertexHandle(k);
        }
        ++vertexChecks_;
    }
    // The exact distances below are computed only where a cheaper estimate, widened by far more
    // than its rounding error, leaves room for an improvement; the results are the same.
    const T margin = T(64) * std::numeric_limits<T>::epsilon();
    for (std::uint32_t k = 0; k < lists.numEdges(); ++k) {
        ++edgeChecks_;
        const Vec3 a = lists.edgeEnd(k, 0);
        const Vec3 u = subtract(lists.edgeEnd(k, 1), a);
        const T uu = dot(u, u);
        if (!(uu > 0))
            continue;
        const Vec3 w = subtract(q, a);
        const T g = dot(u, w);
        if (!(g >= 0 && g <= uu))
            continue;
        const T ww = dot(w, w);
        if (ww - g * g / uu > best_ * best_ + margin * ww)
            continue;
        const T dist = norm(cross(normalised(u), w));
        if (dist < best_) {
            best_ = dist;
            kind_ = 1;
            edge_ = lists.edgeHandle(k);
        }
    }
    for (std::uint32_t k = 0; k < lists.numTriangles(); ++k) {
        const auto& p = lists.corners(k);
        const Vec3 n = cross(subtract(p[1], p[0]), subtract(p[2], p[0]));
        const T nn = dot(n, n);
        if (!(nn > 0))
            continue;
        ++triangleChecks_;
        const T wn = dot(subtract(q, p[0]), n);
        if (wn * wn > best_ * best_ * nn * (1 + margin))
            continue;
        bool outside = false;
        for (int i = 0; i < 3 && !outside; ++i)
            outside = dot(cross(subtract(p[(i + 1) % 3], p[i]), n), subtract(q, p[i])) > 0;
        if (outside)
            continue;
        const T dist = std::abs(wn / std::sqrt(nn));
        if (dist < best_) {
            best_ = dist;
            kind_ = 2;
            triangle_ = lists.triangleHandle(k);
        }
    }
    ++leafChecks_;
}

template <class T>
SVector<3, T> ClosestSurfacePoint<T>::closestPoint() const
{
    switch (kind_) {
        case 0:
            return position<T>(vertex_);
        case 1: {
            const Vec3 a = position<T>(edge_->second.halfEdges[0].vertex);
            const Vec3 u = subtract(position<T>(edge_->second.halfEdges[1].vertex), a);
            const Vec3 e = normalised(u);
            return add(a, scale(e, dot(subtract(query_, a), e)));
        }
        case 2: {
            const Vec3 m = triangle_->second.unitNormal();
            const Vec3 p0 = position<T>(triangle_->second.halfEdge->vertex);
            return subtract(query_, scale(m, dot(subtract(query_, p0), m)));
        }
        case 3:
            return add(query_, scale(direction_, best_));
        default:
            return Vec3(T(0), T(0), T(0));
    }
}

template <class T>
SVector<3, T> ClosestSurfacePoint<T>::normalAt() const
{
    const Vec3 zero(T(0), T(0), T(0));
    switch (kind_) {
        case 0: {
            const Vertex<T>& v = vertex_->second;
            if (v.halfEdge == nullptr)
                return zero;
            const auto shared = v.halfEdge->normal;
            if (shared != Surface<T>::nullNormal &&
                !anyOutgoing(surface_, v, [&](HalfEdge<T>* h) { return h->normal != shared; })) {
                const auto& n = shared->second;
                return Vec3(n.nx, n.ny, n.nz);
            }
            return angleWeightedNormal(surface_, v);
        }
        case 1: {
            const HalfEdge<T>* h = edge_->second.halfEdges;
            Vec3 sum = zero;
            int faces = 0;
            for (int i = 0; i < 2; ++i)
                if (!h[i].isBoundary) {
                    sum = add(sum, h[i].face->second.unitNormal());
                    ++faces;
                }
            if (faces < 2)
                return sum;
            const T len = norm(sum);
            if (len != 0)
                return normalised(sum);
            const Vec3 u = subtract(position<T>(h[1].vertex), position<T>(h[0].vertex));
            return cross(normalised(u), h[0].face->second.unitNormal());
        }
        case 2:
        case 3:
            return triangle_->second.unitNormal();
        default:
            return zero;
    }
}

template <class T>
T ClosestSurfacePoint<T>::signedDistance() const
{
    // At a vertex the side comes from its faces alone: a stored vertex normal (a file's, say)
    // need not tell it.
    const Vec3 n = kind_ == 0 && vertex_->second.halfEdge != nullptr
                       ? angleWeightedNormal(surface_, vertex_->second)
                       : normalAt();
    const T s = dot(subtract(query_, closestPoint()), n);
    return s >= 0 ? best_ : -best_;
}

template <class T>
bool ClosestSurfacePoint<T>::isOnBoundary() const
{
    if (kind_ == 0) {
        const Vertex<T>& v = vertex_->second;
        if (v.halfEdge == nullptr)
            return true;
        return anyOutgoing(surface_, v,
                           [](HalfEdge<T>* h) { return h->isBoundary || h->twin->isBoundary; });
    }
    if (kind_ == 1)
        return edge_->second.halfEdges[0].isBoundary || edge_->second.halfEdges[1].isBoundary;
    return false;
}

template <class T>
void ClosestSurfacePoint<T>::printStatistics() const
{
    if (Trie::root() == nullptr) {
        writeConsoleLine(ConsoleStream::err, "trie has no root");
        return;
    }
    Trie::printStatistics();
    writeConsoleLine(ConsoleStream::err,
                     consoleText("number of second branches taken : ", secondBranchesTaken_,
                                 "\nnumber of leaf checks           : ", leafChecks_,
                                 "\nnumber of vertex checks         : ", vertexChecks_,
                                 "\nnumber of edge checks           : ", edgeChecks_,
                                 "\nnumber of triangle checks       : ", triangleChecks_));
}

template class ClosestSurfacePoint<double>;
template class ClosestSurfacePoint<float>;

}  // namespace Vorn
