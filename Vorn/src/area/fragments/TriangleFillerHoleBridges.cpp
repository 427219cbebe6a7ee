// Holes joined to the regions around them: a bridge edge from a hole's corner of largest x to
// the corner of the outer cycle it sees.

#include "area/fragments/TriangleFiller.h"

#include <limits>

#include "area/fragments/EarClip.h"
#include "geom/Planar2D.h"
#include "loops/LoopGeometry.h"

namespace Vorn {

namespace {

template <class T>
HalfEdge<T>* stepsAlong(HalfEdge<T>* h, std::uint32_t steps)
{
    for (std::uint32_t k = 0; k < steps; ++k)
        h = h->next;
    return h;
}

}  // namespace

template <class T>
void TriangleFiller<T>::mergeHoles()
{
    makeTriangleOf();
    const std::list<std::shared_ptr<Node>> top = root->children;
    for (const std::shared_ptr<Node>& N : top) {
        std::vector<std::shared_ptr<Node>> stack{N};
        while (!stack.empty()) {
            std::shared_ptr<Node> X = stack.back();
            if (!X->children.empty()) {
                stack.insert(stack.end(), X->children.rbegin(), X->children.rend());
                continue;
            }
            std::shared_ptr<Node> parent = X->parent.lock();
            if (parent && parent != root) {
                if (!parent->polygon.empty() && mergeHole(X->halfEdge, parent->halfEdge))
                    triangleOf.erase(isTriangleOutline(parent->halfEdge) ? parent->halfEdge
                                                                         : X->halfEdge);
                parent->children.remove(X);
            }
            stack.pop_back();
        }
    }
}

template <class T>
bool TriangleFiller<T>::mergeHole(HE* h, HE* p)
{
    makeTriangleOf();
    const auto ti = triangleOf.find(h);
    if (ti == triangleOf.end())
        return false;
    const PlaneFrame<T>* f = frameOf(ti->second);
    if (f == nullptr)
        return false;
    const Triangle<T>& tri = ti->second->second;
    const Vec3<T> c0 = vertexPosition<T>(tri.halfEdge(0)->vertex);
    const Vec3<T> c1 = vertexPosition<T>(tri.halfEdge(1)->vertex);
    const Vec3<T> c2 = vertexPosition<T>(tri.halfEdge(2)->vertex);
    Vec3<T> n = cross(subtract(c1, c0), subtract(c2, c0));
    n = scale(n, T(1) / n.norm());
    const int oh = loopOrientation<T>(h, n);
    if (loopOrientation<T>(p, n) == oh || oh == 1)
        return false;
    bridgeHole(h, p, n);
    polygons[p] = projectLoop2D(p, *f);
    polygons[h] = projectLoop2D(h, *f);
    return true;
}

template <class T>
void TriangleFiller<T>::bridgeHole(HE* h, HE* p, const Vec3<T>& n)
{
    const Polygon* hole = polygonOf(h);
    const Polygon* outer = polygonOf(p);
    if (hole == nullptr || outer == nullptr)
        return;
    const auto [i, j] = holeBridgeVertex(*hole, *outer);
    HE* hv = stepsAlong(h, i);
    HE* ov = stepsAlong(p, j);
    HE* before = cyclePredecessor(hv);
    if (before == nullptr)
        return;
    EdgeIter e = fragments->addEdgeBetween(before, ov);
    if (e == fragments->edgesEnd())
        return;
    if (loopOrientation<T>(h, n) == 2) {
        fragments->removeEdge(e, true);
        fragments->setNextEdgeId(fragments->getNextEdgeId() - 1);
        ov = ov->twin;
        before = cyclePredecessor(hv);
        if (before == nullptr || fragments->addEdgeBetween(before, ov) == fragments->edgesEnd())
            return;
    }
    // The same bridge in the overlay, which keeps a loop edge for every fragment edge.
    LoopHalfEdgeRecord<T>* lh = overlay->halfEdgeById(int(S::halfEdgeId(hv)));
    LoopHalfEdgeRecord<T>* lo = overlay->halfEdgeById(int(S::halfEdgeId(ov)));
    if (lh == nullptr || lo == nullptr)
        return;
    if (LoopHalfEdgeRecord<T>* lp = overlay->predecessor(lh))
        overlay->addEdge(lp, lo);
}

template <class T>
std::pair<std::uint32_t, std::uint32_t> TriangleFiller<T>::holeBridgeVertex(
    const Polygon& hole, const Polygon& outer) const
{
    const std::size_t m = hole.empty() ? 0 : hole.size() - 1;
    std::uint32_t mi = 0;
    T best = -std::numeric_limits<T>::max();
    for (std::size_t k = 0; k < m; ++k)
        if (hole[k][0] > best) {
            best = hole[k][0];
            mi = std::uint32_t(k);
        }
    if (hole.empty() || outer.empty())
        return {mi, 0};
    const Vec2<T> M = hole[mi];
    const std::size_t k = outer.size();
    T bestD = std::numeric_limits<T>::max();
    std::uint32_t g = 0;
    T t = 0;
    for (std::size_t s = 0; s + 1 < k; ++s) {
        const Vec2<T>& a = outer[s];
        const Vec2<T>& b = outer[s + 1];
        const T dy0 = a[1] - M[1];
        const T dy1 = b[1] - M[1];
        const T dx0 = a[0] - M[0];
        T ts;
        if (dy0 != dy1) {
            ts = -dy0 / (dy1 - dy0);
        } else {
            if (!(dy0 == 0 && dx0 > 0))
                continue;
            ts = b[0] <= a[0] ? T(1) : T(0);
        }
        const T d = dx0 + ts * (b[0] - a[0]);
        if (d > 0 && ts >= 0 && ts <= 1 && d < bestD) {
            bestD = d;
            g = std::uint32_t(s);
            t = ts;
        }
    }
    if (t == 0)
        return {mi, g};
    if (t == 1)
        return {mi, g + 1};
    const Vec2<T>& Og = outer[g];
    const Vec2<T>& Og1 = outer[g + 1];
    const Vec2<T> I(Og[0] + t * (Og1[0] - Og[0]), Og[1] + t * (Og1[1] - Og[1]));
    std::uint32_t c = Og[0] > Og1[0] ? g : g + 1;
    const Vec2<T> Oc = outer[c];
    const Vec2<T> L = Oc[1] > I[1] ? I : Oc;
    const Vec2<T> U = Oc[1] > I[1] ? Oc : I;
    if (k == 1)
        return {mi, c};
    std::uint32_t kept = c;
    bool found = false;
    T keptDy = 0;
    T keptX = 0;
    const T tol = T(1e-8);
    for (std::size_t F = 1; F < k; ++F) {
        if (F == c)
            continue;
        const Vec2<T>& OF = outer[F];
        const Vec2<T>& Op = outer[F - 1];
        const Vec2<T>& On = outer[(F + 1) % (k - 1)];
        if (cross(subtract(OF, Op), subtract(On, Op)) > 0)
            continue;
        if (isRightOf(M, L, OF, tol) || isRightOf(L, U, OF, tol) || isRightOf(U, M, OF, tol))
            continue;
        const T dy = std::abs(OF[1] - M[1]);
        if (!found || dy < keptDy || (dy == keptDy && OF[0] < keptX)) {
            found = true;
            kept = std::uint32_t(F);
            keptDy = dy;
            keptX = OF[0];
        }
    }
    return {mi, found ? kept : c};
}

template class TriangleFiller<double>;
template class TriangleFiller<float>;

}  // namespace Vorn
