// Holes joined to the regions around them: a bridge edge from a hole's corner of largest x to
// the corner of the outer cycle it sees.

#include "area/fragments/TriangleFiller.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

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

// The plane geometry a bridge is judged by, in double.
struct Flat {
    double x, y;
};

template <class T>
Flat flat(const Vec2<T>& v)
{
    return {double(v[0]), double(v[1])};
}

double orient(const Flat& a, const Flat& b, const Flat& c)
{
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool samePlace(const Flat& a, const Flat& b)
{
    return a.x == b.x && a.y == b.y;
}

// The squared distance from q to the segment a-b.
double squaredDistanceToSide(const Flat& q, const Flat& a, const Flat& b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = dx * dx + dy * dy;
    double s = length > 0 ? ((q.x - a.x) * dx + (q.y - a.y) * dy) / length : 0;
    s = std::clamp(s, 0.0, 1.0);
    const double ex = q.x - (a.x + s * dx), ey = q.y - (a.y + s * dy);
    return ex * ex + ey * ey;
}

// Whether the side a-b comes nearer the bridge m-t than clearance anywhere but at m and t: crossing
// it, an end of either lying near the other, or running along it.
bool meetsBridge(const Flat& m, const Flat& t, const Flat& a, const Flat& b, double clearance)
{
    // Sides far from the bridge's box first.
    if (std::max(a.x, b.x) < std::min(m.x, t.x) - clearance ||
        std::min(a.x, b.x) > std::max(m.x, t.x) + clearance ||
        std::max(a.y, b.y) < std::min(m.y, t.y) - clearance ||
        std::min(a.y, b.y) > std::max(m.y, t.y) + clearance)
        return false;
    const double o1 = orient(m, t, a), o2 = orient(m, t, b);
    const double o3 = orient(a, b, m), o4 = orient(a, b, t);
    if (((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0)) && ((o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0)))
        return true;
    const double within = clearance * clearance;
    const auto near = [&](const Flat& q, const Flat& from, const Flat& to) {
        return squaredDistanceToSide(q, from, to) < within;
    };
    const bool atM = samePlace(a, m) || samePlace(b, m);
    const bool atT = samePlace(a, t) || samePlace(b, t);
    for (const Flat* q : {&a, &b})
        if (!samePlace(*q, m) && !samePlace(*q, t) && near(*q, m, t))
            return true;
    return (!atM && near(m, a, b)) || (!atT && near(t, a, b));
}

// Whether the direction from corner c towards `toward` lies strictly inside the region on the
// left of a cycle that comes to c from `back` and leaves it towards `out`: counter-clockwise
// from the way out to the way back (all round when the two are one).
bool insideCorner(const Flat& c, const Flat& back, const Flat& out, const Flat& toward)
{
    const double turn = 2 * std::numbers::pi;
    const auto angle = [&](const Flat& q) { return std::atan2(q.y - c.y, q.x - c.x); };
    const auto from = [&](double start, double a) { return std::fmod(a - start + 2 * turn, turn); };
    const double out0 = angle(out);
    double span = from(out0, angle(back));
    if (span == 0)
        span = turn;
    const double d = from(out0, angle(toward));
    return d > 0 && d < span;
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
                // The parent's other children are the holes still to join: no bridge may cross
                // them.
                holesLeft.clear();
                for (const std::shared_ptr<Node>& other : parent->children)
                    if (other != X)
                        holesLeft.push_back(&other->polygon);
                if (!parent->polygon.empty() && mergeHole(X->halfEdge, parent->halfEdge))
                    triangleOf.erase(isTriangleOutline(parent->halfEdge) ? parent->halfEdge
                                                                         : X->halfEdge);
                parent->children.remove(X);
            }
            stack.pop_back();
        }
    }
    holesLeft.clear();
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
    // The hole is now part of p's cycle, which the polygon of p stands for; nothing reads the
    // hole's own again (a copy of the joined cycle for every hole joined held most of the fill's
    // memory in triangles of many holes).
    polygons.erase(h);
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
    // (An outer cycle without a polygon to judge by keeps the bridge as found.)
    const std::size_t corners = outer->size() > 1 ? outer->size() - 1 : 0;
    bool sound = corners == 0 || soundBridge(*hole, i, *outer, j % corners);
    EdgeIter e = fragments->addEdgeBetween(before, ov);
    if (e == fragments->edgesEnd())
        return;
    // Taking the bridge out again (its id with it), and putting one in to ov.
    const auto unbridge = [&] {
        fragments->removeEdge(e, true);
        fragments->setNextEdgeId(fragments->getNextEdgeId() - 1);
    };
    const auto bridgeToOv = [&] {
        before = cyclePredecessor(hv);
        if (before != nullptr)
            e = fragments->addEdgeBetween(before, ov);
        return before != nullptr && e != fragments->edgesEnd();
    };
    if (loopOrientation<T>(h, n) == 2) {
        unbridge();
        ov = ov->twin;
        // The second try ends at the other end of that side: sound only at a corner of the
        // outer cycle (the side is a bridge of an earlier hole, run both ways).
        sound = corners == 0;
        HE* q = p;
        for (std::size_t k = 0; k < corners && !sound; ++k, q = q->next)
            sound = q == ov && soundBridge(*hole, i, *outer, k);
        if (!bridgeToOv())
            return;
    }
    // A bridge that crosses the outer cycle, a hole still to join or this one, or leaves a corner
    // on the wrong side, makes an outline that cannot be filled (the ray that found it met a
    // bridge of an earlier hole from behind, or passed a corner it should have taken): the
    // corner the hole sees instead.
    if (!sound) {
        if (const std::size_t k = soundBridgeCorner(*hole, i, *outer); k < corners) {
            unbridge();
            ov = stepsAlong(p, std::uint32_t(k));
            if (!bridgeToOv())
                return;
        }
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

template <class T>
bool TriangleFiller<T>::soundBridge(const Polygon& hole, std::size_t i, const Polygon& outer,
                                    std::size_t k) const
{
    if (hole.size() < 2 || outer.size() < 2)
        return false;
    const std::size_t holeCorners = hole.size() - 1;
    const std::size_t outerCorners = outer.size() - 1;
    if (i >= holeCorners || k >= outerCorners)
        return false;
    const Flat m = flat(hole[i]);
    const Flat t = flat(outer[k]);
    if (samePlace(m, t))
        return false;
    if (!insideCorner(m, flat(hole[(i + holeCorners - 1) % holeCorners]), flat(hole[i + 1]), t) ||
        !insideCorner(t, flat(outer[(k + outerCorners - 1) % outerCorners]), flat(outer[k + 1]), m))
        return false;
    // A bridge that passes a corner or a side closer than this (the rounding of the corners'
    // positions, as a file stores them, is about a hundredth of it) makes a sliver the ear
    // clipping cannot tell from an overlap.
    double x0 = m.x, x1 = m.x, y0 = m.y, y1 = m.y;
    for (const Vec2<T>& c : outer) {
        x0 = std::min(x0, double(c[0]));
        x1 = std::max(x1, double(c[0]));
        y0 = std::min(y0, double(c[1]));
        y1 = std::max(y1, double(c[1]));
    }
    const double clearance = 1e-6 * std::hypot(x1 - x0, y1 - y0);
    const auto meets = [&](const Polygon& poly) {
        for (std::size_t s = 0; s + 1 < poly.size(); ++s)
            if (meetsBridge(m, t, flat(poly[s]), flat(poly[s + 1]), clearance))
                return true;
        return false;
    };
    if (meets(hole) || meets(outer))
        return false;
    for (const Polygon* left : holesLeft)
        if (meets(*left))
            return false;
    return true;
}

template <class T>
std::size_t TriangleFiller<T>::soundBridgeCorner(const Polygon& hole, std::size_t i,
                                                 const Polygon& outer) const
{
    const std::size_t corners = outer.empty() ? 0 : outer.size() - 1;
    if (hole.size() < 2 || i + 1 >= hole.size() || corners < 3)
        return corners;
    const Flat m = flat(hole[i]);
    // The nearest side the ray from the hole's corner towards +x meets from the inside of the
    // outer cycle (counter-clockwise: a side running upward), and of its ends the one further
    // right, or the corner the ray passes through.
    double nearest = std::numeric_limits<double>::infinity();
    double hitX = 0;
    std::size_t seen = 0;
    bool hit = false;
    for (std::size_t s = 0; s < corners; ++s) {
        const Flat a = flat(outer[s]), b = flat(outer[s + 1]);
        if (!(a.y <= m.y && m.y < b.y))
            continue;
        const double x = a.x + (m.y - a.y) / (b.y - a.y) * (b.x - a.x);
        if (x > m.x && x - m.x < nearest) {
            nearest = x - m.x;
            hitX = x;
            seen = a.y == m.y || a.x > b.x ? s : (s + 1) % corners;
            hit = true;
        }
    }
    // Of the corners that turn clockwise inside the triangle of the hole's corner, the hit and
    // that end, the one seen at the smallest angle from the ray hides the others.
    if (hit) {
        const Flat end = flat(outer[seen]);
        const Flat at{hitX, m.y};
        const double turn = orient(m, at, end);
        double bestRise = 0, bestRun = 1, bestDistance = 0;
        std::size_t best = corners;
        for (std::size_t r = 0; r < corners && turn != 0; ++r) {
            const Flat c = flat(outer[r]);
            const Flat before = flat(outer[(r + corners - 1) % corners]);
            const Flat after = flat(outer[r + 1]);
            if (orient(before, c, after) >= 0 || samePlace(c, end))
                continue;
            if (!(orient(m, at, c) * turn > 0 && orient(at, end, c) * turn > 0 &&
                  orient(end, m, c) * turn > 0))
                continue;
            const double rise = std::abs(c.y - m.y), run = c.x - m.x;
            const double distance = rise * rise + run * run;
            if (best == corners || rise * bestRun < bestRise * run ||
                (rise * bestRun == bestRise * run && distance < bestDistance)) {
                best = r;
                bestRise = rise;
                bestRun = run;
                bestDistance = distance;
            }
        }
        const Flat target = best == corners ? end : flat(outer[best]);
        // The corner may occur more than once (the end of an earlier bridge): the occurrence
        // whose side of the region faces the hole.
        for (std::size_t r = 0; r < corners; ++r)
            if (samePlace(flat(outer[r]), target) && soundBridge(hole, i, outer, r))
                return r;
    }
    // Otherwise the nearest corners in turn, as far as a few dozen.
    std::vector<std::pair<double, std::size_t>> byDistance;
    byDistance.reserve(corners);
    for (std::size_t r = 0; r < corners; ++r) {
        const Flat c = flat(outer[r]);
        byDistance.emplace_back((c.x - m.x) * (c.x - m.x) + (c.y - m.y) * (c.y - m.y), r);
    }
    const std::size_t tries = std::min<std::size_t>(corners, 64);
    std::partial_sort(byDistance.begin(), byDistance.begin() + std::ptrdiff_t(tries),
                      byDistance.end());
    for (std::size_t k = 0; k < tries; ++k)
        if (soundBridge(hole, i, outer, byDistance[k].second))
            return byDistance[k].second;
    return corners;
}

template class TriangleFiller<double>;
template class TriangleFiller<float>;

}  // namespace Vorn
