// The ray queries of ClosestSurfacePoint: the walk along a ray through the trie and the ray tests
// of a leaf's triangles.
#include <algorithm>
#include <cmath>
#include <limits>

#include "search/ClosestSurfacePoint.h"
#include "search/TrieWalk.h"
#include "surface/Triangle.h"

namespace Vorn {

using namespace trieWalk;

// Returns false without a surface or with one that has no vertices. Otherwise it builds this
// object's own trie over the surface when there is no root yet, so the first cast pays for the
// build, and then casts through that trie.
template <class T>
bool ClosestSurfacePoint<T>::castRay(const Vec3& origin, const Vec3& direction, T maxDistance,
                                     T minDistance)
{
    if (surface_ == nullptr || surface_->numVertices() == 0)
        return false;
    if (Trie::root() == nullptr)
        Trie::build(*surface_);
    return castRayIn(*this, origin, direction, maxDistance, minDistance);
}

template <class T>
bool ClosestSurfacePoint<T>::castRayIn(const Trie& trie, const Vec3& origin, const Vec3& direction,
                                       T maxDistance, T minDistance)
{
    if (trie.root() == nullptr)
        return false;
    query_ = origin;
    direction_ = direction;
    // Only hits nearer than best_ are kept, so starting 0.001 short of maxDistance makes a hit at
    // maxDistance a miss. kind_ stays -1 unless testListsRay records a triangle hit, which sets it
    // to 3.
    best_ = T(double(maxDistance) - 0.001);
    kind_ = -1;

    // The stretch of the ray inside the trie's box.
    const typename Trie::Box box = trie.box();
    // Slab clipping. tmin starts at 0, so nothing behind the origin counts, and each axis narrows
    // [tmin, tmax] to where the ray is inside its slab. For example, origin x -1, direction x 2
    // and box x in [0, 4] give t 0.5 and 2.5. A near-zero component never crosses its slab, so the
    // origin must already lie inside it.
    T tmin = 0;
    T tmax = std::numeric_limits<T>::max();
    for (unsigned a = 0; a < 3; ++a) {
        if (std::abs(double(direction[a])) < 1e-6) {
            if (origin[a] < box.lo(a) || origin[a] > box.hi(a))
                return false;
            continue;
        }
        const T inv = T(1) / direction[a];
        const T t1 = (box.lo(a) - origin[a]) * inv;
        const T t2 = (box.hi(a) - origin[a]) * inv;
        tmin = std::max(tmin, std::min(t1, t2));
        tmax = std::min(tmax, std::max(t1, t2));
        if (tmin > tmax)
            return false;
    }

    // searched_ tells testFlatLeafRay which trie's flat arrays the leaf refers to; the pointer
    // walk reads the nodes directly.
    const auto& flat = trie.flatNodes();
    if (!flat.empty()) {
        searched_ = &trie;
        traceRay(FlatWalk<T>(trie), flat.data(), tmin, tmax, minDistance, flatRayStack_);
    } else {
        traceRay(PointerWalk<T>(), trie.root(), tmin, tmax, minDistance, rayStack_);
    }
    return kind_ == 3;
}

template <class T>
template <class Walk, class Entry>
void ClosestSurfacePoint<T>::traceRay(const Walk& walk, typename Walk::Ref root, T tmin, T tmax,
                                      T minDistance, std::vector<Entry>& stack)
{
    const Vec3 origin = query_;
    const Vec3 direction = direction_;
    // The stack is kept between casts so that its storage is reused.
    stack.clear();
    stack.emplace_back(root, tmin, tmax);
    while (!stack.empty()) {
        const Entry entry = stack.back();
        stack.pop_back();
        // Entries come off the stack front to back, and every hit inside an entry's subtree lies
        // at or beyond its entry parameter: once the best hit is no farther, the subtree cannot
        // improve it and is not descended (nor counted).
        if (entry.tmin >= best_)
            continue;
        // Counts every stack entry that is actually descended, including the root's.
        ++secondBranchesTaken_;
        typename Walk::Ref node = entry.node;
        T lo = entry.tmin;
        T hi = entry.tmax;
        while (!walk.isNull(node)) {
            if (!walk.isBranch(node)) {
                const auto& leaf = walk.leaf(node);
                if (!leaf.isEmpty()) {
                    if constexpr (Walk::kFlat)
                        testFlatLeafRay(*searched_, leaf, minDistance);
                    else
                        testLeafRay(leaf, minDistance);
                }
                // A leaf ends this entry. The next entry popped is the most recently stacked far
                // side, which is the nearest one left.
                break;
            }
            const unsigned a = walk.axis(node);
            const T s = walk.splitValue(node);
            const T o = origin[a];
            if (o == s) {
                // On the plane: only the side the direction enters.
                node = direction[a] < 0 ? walk.below(node) : walk.above(node);
                continue;
            }
            // The ray's parameter at the split plane. A zero direction component makes ts
            // infinite, and either test below then keeps the walk on the near side only.
            const T ts = (s - o) / direction[a];
            const auto nearChild = o > s ? walk.above(node) : walk.below(node);
            const auto farChild = o > s ? walk.below(node) : walk.above(node);
            // If the plane lies beyond this interval or behind the origin, only the origin's side
            // is crossed. If the interval already starts past the plane, only the far side is
            // crossed.
            if (ts >= hi || ts < 0) {
                node = nearChild;
            } else if (lo >= ts) {
                node = farChild;
            } else {
                // Both sides are crossed. For example, [0, 10] with ts 4 continues near on [0, 4]
                // and stacks the far child on [4, 10]. The far child is not stacked if the best
                // hit is already at or before 4, or if the child is null.
                if (best_ > ts && !walk.isNull(farChild))
                    stack.emplace_back(farChild, ts, hi);
                hi = ts;
                node = nearChild;
            }
        }
    }
}

template <class T>
void ClosestSurfacePoint<T>::testLeafRay(const typename Trie::Leaf& leaf, T minDistance)
{
    testListsRay(NodeLists<T>{leaf}, minDistance);
}

template <class T>
void ClosestSurfacePoint<T>::testFlatLeafRay(const Trie& trie, const typename Trie::FlatLeaf& leaf,
                                             T minDistance)
{
    if (leaf.wide)
        testListsRay(FlatLists<T, WideRefs>(trie, leaf), minDistance);
    else
        testListsRay(FlatLists<T, NarrowRefs>(trie, leaf), minDistance);
}

template <class T>
template <class Lists>
void ClosestSurfacePoint<T>::testListsRay(const Lists& lists, T minDistance)
{
    // A triangle whose normal has zero or NaN length cannot be hit and is skipped without being
    // counted. hit starts at best_ and is kept only when strictly nearer and beyond minDistance.
    for (std::uint32_t k = 0; k < lists.numTriangles(); ++k) {
        const auto& c = lists.corners(k);
        const Vec3 n = cross(subtract(c[1], c[0]), subtract(c[2], c[0]));
        const T len = norm(n);
        if (!(len > 0))
            continue;
        ++triangleChecks_;
        T hit = best_;
        if (rayMeetsTriangle(c[0], c[1], c[2], query_, direction_, normalised(n), hit) &&
            hit < best_ && hit > minDistance) {
            best_ = hit;
            kind_ = 3;
            triangle_ = lists.triangleHandle(k);
        }
    }
    ++leafChecks_;
}

template class ClosestSurfacePoint<double>;
template class ClosestSurfacePoint<float>;

}  // namespace Vorn
