// The nesting tree of the loops enclosed in a base triangle, from the regions projected into the
// triangle's plane.

#include "area/fragments/TriangleFiller.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <limits>
#include <unordered_set>
#include <vector>

#include "geom/Planar2D.h"

namespace Vorn {

// For the nesting: each cut triangle's outline and regions projected into its plane.
template <class T>
void TriangleFiller<T>::projectRegions()
{
    for (std::size_t i = 0; i < regionsByTriangle.size(); ++i) {
        const TriangleIter t = regionsByTriangle[i].triangle;
        HE* const q = regionsByTriangle[i].start;
        const PlaneFrame<T>& f = *regionFrame[regionsByTriangle[i].region];
        if (i == 0 || regionsByTriangle[i - 1].triangle != t) {
            if (HE* outline = fragments->halfEdgeById(S::halfEdgeId(t->second.halfEdge)))
                polygons.emplace(outline, projectLoop2D(outline, f));
        }
        polygons.emplace(q, projectLoop2D(q, f));
    }
}

template <class T>
const typename TriangleFiller<T>::Polygon* TriangleFiller<T>::polygonOf(HE* h) const
{
    const auto it = polygons.find(h);
    return it == polygons.end() ? nullptr : &it->second;
}

template <class T>
const typename TriangleFiller<T>::HalfEdgeSet* TriangleFiller<T>::holesIn(TriangleIter t) const
{
    if (t == S::nullFace || t == base->trisEnd())
        return nullptr;
    const auto at = std::lower_bound(holesByTriangle.begin(), holesByTriangle.end(), t->first,
                                     [](const TriangleHoles& x, unsigned id) { return x.id < id; });
    return at == holesByTriangle.end() || at->id != t->first ? nullptr : &at->holes;
}

template <class T>
void TriangleFiller<T>::buildNestingTree()
{
    root = std::make_shared<Node>();
    std::vector<std::shared_ptr<Node>> stack;
    for (const auto& [id, t, holesHere] : holesByTriangle) {
        HE* O = findMatchingHalfEdge(t);
        HalfEdgeSet outer;
        const auto group = std::equal_range(
            regionsByTriangle.begin(), regionsByTriangle.end(), RegionEntry{id, t, nullptr, 0},
            [](const RegionEntry& a, const RegionEntry& b) { return a.id < b.id; });
        for (auto r = group.first; r != group.second; ++r)
            if (holesHere.count(r->start) == 0)
                outer.insert(r->start);
        if (outer.empty()) {
            const Polygon* poly = polygonOf(O);
            stack.push_back(std::make_shared<Node>(root, t, O, poly ? *poly : Polygon()));
        } else {
            for (HE* y : outer)
                stack.push_back(std::make_shared<Node>(root, t, y, *polygonOf(y)));
            // Enclosed loops that lie in no outer region (islands where the triangle lies outside
            // the area, with holes of their own) are regions at the top too.
            HalfEdgeSet placed;
            for (HE* y : outer) {
                const HalfEdgeSet in = holesInside(y, holesHere);
                placed.insert(in.begin(), in.end());
            }
            HalfEdgeSet left;
            std::set_difference(holesHere.begin(), holesHere.end(), placed.begin(), placed.end(),
                                std::inserter(left, left.end()), HalfEdgeLess());
            for (HE* y : outermost(left))
                stack.push_back(std::make_shared<Node>(root, t, y, *polygonOf(y)));
        }
    }
    while (!stack.empty()) {
        std::shared_ptr<Node> N = stack.back();
        stack.pop_back();
        N->parent.lock()->children.push_back(N);
        const TriangleIter t = triangleOfStart(N->halfEdge);
        const HalfEdgeSet* holesHere = holesIn(t);
        if (holesHere == nullptr)
            continue;
        for (HE* y : outermostHolesInside(N->halfEdge, *holesHere)) {
            // Coincident polygons could nest each other: never place a region below itself.
            bool ancestor = false;
            for (std::shared_ptr<Node> a = N; a && !ancestor; a = a->parent.lock())
                ancestor = a->halfEdge == y;
            if (!ancestor)
                stack.push_back(std::make_shared<Node>(N, t, y, *polygonOf(y)));
        }
    }
    if (!root->children.empty())
        sortNestingTree();
}

template <class T>
typename TriangleFiller<T>::HalfEdgeSet TriangleFiller<T>::holesInside(
    HE* h, const HalfEdgeSet& candidates) const
{
    makeTriangleOf();
    HalfEdgeSet out;
    const auto ti = triangleOf.find(h);
    if (ti == triangleOf.end())
        return out;
    const TriangleIter t = ti->second;
    const HalfEdgeSet* holesHere = holesIn(t);
    if (h == findMatchingHalfEdge(t))
        return holesHere == nullptr ? out : *holesHere;
    HE* x = nullptr;
    if (holesHere != nullptr && holesHere->count(h) != 0) {
        HE* q = h->twin;
        std::uint64_t steps = 0;
        do {
            if (triangleOf.count(q) != 0) {
                x = q;
                break;
            }
            q = q->next;
        } while (q != h->twin && ++steps <= 2 * fragments->numEdges() + 2);
    }
    const Polygon* outer = polygonOf(h);
    if (outer == nullptr)
        return out;
    // Each candidate is judged by its first corner off h's cycle: cycles that touch (a hole's
    // corner on the region round it, an island sharing a corner with its hole) share corners,
    // where the winding number would not tell; a candidate with every corner on h's cycle lies
    // beside it.
    std::unordered_set<const Vertex<T>*> onOuter;
    const std::uint64_t limit = 2 * fragments->numEdges() + 2;
    HE* q = h;
    for (std::uint64_t steps = 0; q != nullptr && steps <= limit; ++steps) {
        onOuter.insert(&q->vertex->second);
        q = q->next;
        if (q == h)
            break;
    }
    for (HE* c : candidates) {
        if (c == h || c == x)
            continue;
        const Polygon* inner = polygonOf(c);
        if (inner == nullptr || inner->size() < 2)
            continue;
        HE* r = c;
        std::size_t i = 0;
        while (onOuter.count(&r->vertex->second) != 0 && i + 1 < inner->size()) {
            r = r->next;
            ++i;
        }
        if (i + 1 < inner->size() && windingNumber((*inner)[i], *outer) != 0)
            out.insert(c);
    }
    return out;
}

template <class T>
typename TriangleFiller<T>::HalfEdgeSet TriangleFiller<T>::outermostHolesInside(
    HE* h, const HalfEdgeSet& candidates) const
{
    return outermost(holesInside(h, candidates));
}

template <class T>
typename TriangleFiller<T>::HalfEdgeSet TriangleFiller<T>::outermost(const HalfEdgeSet& R) const
{
    HalfEdgeSet U;
    for (HE* r : R) {
        const HalfEdgeSet inner = holesInside(r, R);
        U.insert(inner.begin(), inner.end());
    }
    HalfEdgeSet out;
    std::set_difference(R.begin(), R.end(), U.begin(), U.end(), std::inserter(out, out.end()),
                        HalfEdgeLess());
    return out;
}

template <class T>
bool TriangleFiller<T>::loopNodeLess(const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b)
{
    auto largestX = [](const Node& v) {
        T m = -std::numeric_limits<T>::max();
        for (std::size_t k = 0; k + 1 < v.polygon.size(); ++k)
            m = std::max(m, v.polygon[k][0]);
        return m;
    };
    if (a->polygon.size() == 1)
        return false;
    const T ma = largestX(*a);
    const T mb = largestX(*b);
    if (ma > mb)
        return true;
    if (ma == mb)
        return S::halfEdgeId(a->halfEdge) > S::halfEdgeId(b->halfEdge);
    return false;
}

template <class T>
void TriangleFiller<T>::sortNestingTree()
{
    std::deque<std::shared_ptr<Node>> queue(root->children.begin(), root->children.end());
    while (!queue.empty()) {
        std::shared_ptr<Node> node = queue.front();
        queue.pop_front();
        if (node->children.size() >= 2)
            node->children.sort(&TriangleFiller::loopNodeLess);
        queue.insert(queue.end(), node->children.begin(), node->children.end());
    }
}

template <class T>
bool TriangleFiller<T>::isTriangleOutline(HE* h) const
{
    makeTriangleOf();
    const auto it = triangleOf.find(h);
    return it != triangleOf.end() && findMatchingHalfEdge(it->second) == h;
}

template <class T>
typename TriangleFiller<T>::Polygon TriangleFiller<T>::projectLoop2D(
    HE* h, const PlaneFrame<T>& plane) const
{
    const Vec3<T> u(plane.frame[1], plane.frame[4], plane.frame[7]);
    const Vec3<T> w(plane.frame[2], plane.frame[5], plane.frame[8]);
    Polygon out;
    HE* q = h;
    std::uint64_t steps = 0;
    do {
        const Vec3<T> p = vertexPosition<T>(q->vertex);
        out.emplace_back(-dot(p, u), -dot(p, w));
        q = q->next;
    } while (q != h && q != nullptr && ++steps <= 2 * fragments->numEdges() + 2);
    out.push_back(out.front());
    return out;
}

template class TriangleFiller<double>;
template class TriangleFiller<float>;

}  // namespace Vorn
