#include "geodesic/SearchCorridor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geom/PairedArithmetic.h"
#include "surface/Triangle.h"
#include "surface/Vertex.h"

namespace Vorn {

namespace {

// cross(u, v) with the products and their difference formed in long double.
template <class T>
long double crossLong(const Vec2<T>& u, const Vec2<T>& v)
{
    return (long double)u[0] * v[1] - (long double)u[1] * v[0];
}

// Whether the half-line from w through p and the half-line from k through l meet.
template <class T>
bool halfLinesMeet(const Vec2<T>& w, const Vec2<T>& p, const Vec2<T>& k, const Vec2<T>& l)
{
    const Segment2D<T> wp{w, p};
    const Segment2D<T> kl{k, l};
    return wp.intersectionParameter(kl) >= 0 && kl.intersectionParameter(wp) >= 0;
}

// Each waypoint's distance plus its straight distance to p2, the two side by side (the same
// numbers as distance + distance2D one at a time).
template <class W, class T>
std::array<T, 2> twoDistances(const W& a, const W& b, const Vec2<T>& p2)
{
    const std::array<T, 2> r = pairedRoots(a.x - p2[0], a.y - p2[1], b.x - p2[0], b.y - p2[1]);
    return {a.distance + r[0], b.distance + r[1]};
}

}  // namespace

template <class T>
typename TStrip<T>::VertexIter TStrip<T>::identity(const Waypoint& w)
{
    return w.vertex();
}

template <class T>
SVector<3, T> TStrip<T>::position3D(const Waypoint& w) const
{
    return w.atSource() ? source->position() : Vorn::vertexPosition<T>(w.vertex());
}

template <class T>
typename TStrip<T>::Waypoint TStrip<T>::cornerWaypoint(VertexIter v, std::int32_t side,
                                                       const Vec2<T>& at) const
{
    Waypoint w;
    w.setSide(side);
    w.setVertex(v);
    w.x = at[0];
    w.y = at[1];
    w.distance = std::numeric_limits<T>::max();
    return w;
}

template <class T>
TStrip<T>::TStrip(const Point& from, HalfEdge<T>* h, WaypointArena* arena)
    : mouth(h), source(&from), waypoints(WaypointAllocator<Waypoint>(arena)), triangle(h->face)
{
    waypoints.reserve(3);
    const std::array<T, 9> f = orthonormalFrame(h->face->second.unitNormal());
    const Vec3<T> u(f[1], f[4], f[7]);
    const Vec3<T> w(f[2], f[5], f[8]);
    auto flat = [&](const Vec3<T>& p) { return Vec2<T>(dot(p, u), dot(p, w)); };

    Waypoint s;
    s.setAtSource();
    s.setSide(Source);
    s.setVertex(from.onVertex ? from.vertex : S::nullVertex);
    const Vec2<T> s2 = flat(from.position());
    s.x = s2[0];
    s.y = s2[1];
    s.distance = 0;
    waypoints.push_back(s);

    // Each mouth end is the source itself when the source sits on it, else a corner seen
    // straight from the source.
    auto addEnd = [&](VertexIter v, std::int32_t side) -> std::uint32_t {
        if (from.onVertex && from.vertex == v) {
            waypoints[0].setVertex(v);
            waypoints[0].setSide(side);
            return 0;
        }
        const Vec2<T> at = flat(Vorn::vertexPosition<T>(v));
        Waypoint c = cornerWaypoint(v, side, at);
        c.distance = distance2D(at, s2) + waypoints[0].distance;
        waypoints.push_back(c);
        return std::uint32_t(waypoints.size() - 1);
    };
    originIndex = addEnd(h->vertex, OriginSide);
    endIndex = addEnd(h->twin->vertex, EndSide);
    computeApex();
}

template <class T>
TStrip<T>::TStrip(const TStrip& previous, HalfEdge<T>* h)
    : TStrip(previous, h, shadowOn(previous, h))
{}

template <class T>
TStrip<T>::TStrip(const TStrip& previous, HalfEdge<T>* h, const std::array<T, 2>& shadow)
    : TStrip(previous, h, shadow, [&]() -> const std::vector<Piece>& {
          thread_local std::vector<Piece> pieces;
          previous.mouthPieces(pieces);
          return pieces;
      }())
{}

template <class T>
TStrip<T>::TStrip(const TStrip& previous, HalfEdge<T>* h, const std::array<T, 2>& shadow,
                  const std::vector<Piece>& previousPieces)
    : TStrip(previous, h, shadow, previousPieces, nullptr)
{}

template <class T>
TStrip<T>::TStrip(const TStrip& previous, HalfEdge<T>* h, const std::array<T, 2>& shadow,
                  Onward& way)
    : TStrip(previous, h, shadow, way.pieces, &way)
{}

template <class T>
void TStrip<T>::onward(Onward& out) const
{
    mouthPieces(out.pieces);
    const std::array<T, 2> reach = reachOfStretch(out.pieces);
    out.first = reach[0];
    out.last = reach[1];
    out.cornerKnown = false;
}

template <class T>
TStrip<T>::TStrip(const TStrip& previous, HalfEdge<T>* h, const std::array<T, 2>& shadow,
                  const std::vector<Piece>& previousPieces, Onward* way)
    : mouth(h),
      source(previous.source),
      waypoints(previous.waypoints.get_allocator()),
      originIndex(previous.originIndex),
      endIndex(previous.endIndex),
      triangle(h->face),
      lo(shadow[0]),
      hi(shadow[1])
{
    // The waypoints are worked out in a buffer of the thread's, warm in the cache, and copied
    // once into a block of their final size from the strip's storage (a search keeps its strips:
    // their waypoints are most of its memory, so none is kept spare).
    thread_local WaypointList buffer;
    struct Buffered {
        WaypointList& buffer;
        bool done = false;
        ~Buffered()
        {
            // Left by an exception: the buffer must not keep the strip's storage.
            if (!done)
                buffer = WaypointList();
        }
    } buffered{buffer};
    buffer.assign(previous.waypoints.begin(), previous.waypoints.end());
    waypoints.swap(buffer);
    const bool keepsOrigin = identity(previous.waypoints[previous.originIndex]) == h->vertex;
    const VertexIter v = keepsOrigin ? h->twin->vertex : h->vertex;
    const Vec2<T> at = previous.vertexPosition(v);
    waypoints.push_back(cornerWaypoint(v, keepsOrigin ? EndSide : OriginSide, at));
    const auto added = std::uint32_t(waypoints.size() - 1);
    (keepsOrigin ? endIndex : originIndex) = added;
    // Keeping the same end as the previous extension keeps the same corner.
    const std::uintptr_t keptSide = keepsOrigin ? 0 : 1;
    turnStart = previous.turnStart != 0 && (previous.turnStart & 1) == keptSide
                    ? previous.turnStart
                    : std::bit_cast<std::uintptr_t>(&previous.mouth->face->second) | keptSide;
    // Both extensions of a strip add the same corner, the apex.
    if (way != nullptr && way->cornerKnown && std::memcmp(&way->corner, &at, sizeof at) == 0) {
        waypoints[added].distance = way->cornerDistance;
    } else {
        waypoints[added].distance = previous.distanceTo2D(at, previousPieces);
        if (way != nullptr) {
            way->cornerKnown = true;
            way->corner = at;
            way->cornerDistance = waypoints[added].distance;
        }
    }
    computeApex();

    if (previous.waypoints.size() > 2) {
        chainPass(keepsOrigin ? EndSide : OriginSide);
        linePass();
        inversionPass();
    } else {
        // Two waypoints: the nearer end is where every path through the corridor bends. The
        // replaced end goes unless it is that bend and still lies before the new mouth.
        const std::uint32_t kept = keepsOrigin ? previous.originIndex : previous.endIndex;
        const std::uint32_t replaced = keepsOrigin ? previous.endIndex : previous.originIndex;
        if (waypoints[kept].distance > waypoints[replaced].distance) {
            const Vec2<T> o = pos(originIndex);
            if (cross(subtract(pos(endIndex), o), subtract(pos(replaced), o)) <= 0)
                eraseWaypoint(replaced);
        } else {
            eraseWaypoint(replaced);
        }
    }
    if (waypoints.size() <= 2)
        triangle = previous.triangle;
    // The final block from the strip's storage; the buffer goes back to the thread.
    buffer.assign(waypoints.begin(), waypoints.end());
    waypoints.swap(buffer);
    buffered.done = true;
}

template <class T>
std::array<T, 2> TStrip<T>::shadowOn(const TStrip& previous, HalfEdge<T>* h)
{
    thread_local std::vector<Piece> pieces;
    previous.mouthPieces(pieces);
    return shadowOn(previous, h, pieces);
}

template <class T>
std::array<T, 2> TStrip<T>::shadowOn(const TStrip& previous, HalfEdge<T>* h,
                                     const std::vector<Piece>& previousPieces)
{
    return shadowFrom(previous, h, previous.reachOfStretch(previousPieces));
}

template <class T>
std::array<T, 2> TStrip<T>::shadowOn(const TStrip& previous, HalfEdge<T>* h, const Onward& way)
{
    return shadowFrom(previous, h, {way.first, way.last});
}

template <class T>
std::array<T, 2> TStrip<T>::shadowFrom(const TStrip& previous, HalfEdge<T>* h,
                                       const std::array<T, 2>& reach)
{
    const bool keepsOrigin = identity(previous.waypoints[previous.originIndex]) == h->vertex;
    const T tiny = std::sqrt(std::numeric_limits<T>::epsilon());
    const T first = reach[0] - tiny;
    const T last = reach[1] + tiny;
    const T shift = keepsOrigin ? T(0) : T(1);
    const T lo = std::max(T(0), first - shift);
    const T hi = std::min(T(1), last - shift);
    if (previous.claimsNothing() || !(lo <= hi))
        return {T(1), T(0)};
    return {lo, hi};
}

template <class T>
std::array<T, 2> TStrip<T>::reachOfStretch(const std::vector<Piece>& previousPieces) const
{
    const TStrip& previous = *this;
    // The next triangle's two other sides, from the previous mouth's origin through the apex to
    // its end, as one coordinate: 0 to 1 on the first, 1 to 2 on the second. Shortest paths
    // through the previous strip do not cross, so the points of the previous mouth, in order,
    // lead to these sides in order, and the stretch [lo, hi] leads to the piece between where
    // the paths through its two ends go.
    const Vec2<T> o = previous.pos(previous.originIndex);
    const Vec2<T> e = previous.pos(previous.endIndex);
    const Vec2<T> x(previous.apexX, previous.apexY);
    const T tiny = std::sqrt(std::numeric_limits<T>::epsilon());
    // Where the straight line from w through q leaves the triangle beyond q; NaN when it is not
    // clear.
    auto exitFrom = [&](const Vec2<T>& w, const Vec2<T>& q) {
        const Vec2<T> d = subtract(q, w);
        auto along = [&](const Vec2<T>& a, const Vec2<T>& b, T& at) {
            const Vec2<T> side = subtract(b, a);
            const T denom = cross(d, side);
            if (denom == 0)
                return false;
            const Vec2<T> aw = subtract(a, w);
            const T t = cross(aw, side) / denom;
            at = cross(aw, d) / denom;
            return t >= 1 - tiny && at >= -tiny && at <= 1 + tiny;
        };
        T at = 0;
        if (along(o, x, at))
            return std::clamp(at, T(0), T(1));
        if (along(x, e, at))
            return 1 + std::clamp(at, T(0), T(1));
        return std::numeric_limits<T>::quiet_NaN();
    };
    // The side coordinate reached through the mouth point at s: the least (low) or the largest
    // of the paths that tie there; a path bending at a mouth end, or anything unclear, gives the
    // far end of the sides, which claims more than needed, never less.
    auto reach = [&](T s, bool low) {
        const T open = low ? T(0) : T(2);
        if (low ? !(s > 0) : !(s < 1))
            return open;
        const Vec2<T> q(o[0] + s * (e[0] - o[0]), o[1] + s * (e[1] - o[1]));
        thread_local std::vector<unsigned> carriers;
        previous.carriersTo(q, carriers, previousPieces);
        auto cost = [&](unsigned i) {
            return previous.waypoints[i].distance + distance2D(previous.pos(i), q);
        };
        T best = std::numeric_limits<T>::infinity();
        for (const unsigned i : carriers)
            best = std::min(best, cost(i));
        if (!(best < std::numeric_limits<T>::infinity()))
            return open;
        const T slack = 64 * std::numeric_limits<T>::epsilon() * best;
        T u = low ? T(2) : T(0);
        for (const unsigned i : carriers) {
            if (!(cost(i) <= best + slack))
                continue;
            const Vec2<T> w = previous.pos(i);
            if (i == previous.originIndex || i == previous.endIndex || w == q)
                return open;
            const T at = exitFrom(w, q);
            if (!(at == at))
                return open;
            u = low ? std::min(u, at) : std::max(u, at);
        }
        return u;
    };
    return {reach(previous.lo, true), reach(previous.hi, false)};
}

template <class T>
void TStrip<T>::computeApex()
{
    const HalfEdge<T>* twin = mouth->twin;
    const Triangle<T>& next = twin->face->second;
    const VertexIter o = identity(waypoints[originIndex]);
    const VertexIter e = identity(waypoints[endIndex]);
    VertexIter x = twin->next->next->vertex;
    for (unsigned i = 0; i < 3; ++i) {
        const VertexIter c = next.vertex(i);
        if (c != o && c != e) {
            x = c;
            break;
        }
    }
    // The unit normal as Triangle::unitNormal gives it, its divisions two at a time.
    const Vec3<T> normal = next.normal();
    const T length = norm(normal);
    const std::array<T, 2> nxy = pairedQuotients(normal[0], length, normal[1], length);
    const Vec3<T> n(nxy[0], nxy[1], normal[2] / length);
    const Vec3<T> a = position3D(waypoints[originIndex]);
    const Vec3<T> b = position3D(waypoints[endIndex]);
    const Vec3<T> ev = subtract(b, a);
    const Vec3<T> q = cross(n, ev);
    const Vec3<T> d = subtract(Vorn::vertexPosition<T>(x), a);
    const std::array<T, 2> st = pairedQuotients(dot(d, ev), dot(ev, ev), dot(d, q), dot(q, q));
    const T s = st[0];
    const T t = st[1];
    const Vec2<T> a2 = pos(originIndex);
    const Vec2<T> e2 = subtract(pos(endIndex), a2);
    apexX = a2[0] + s * e2[0] + t * -e2[1];
    apexY = a2[1] + s * e2[1] + t * e2[0];
}

template <class T>
void TStrip<T>::eraseWaypoint(unsigned i)
{
    waypoints.erase(waypoints.begin() + i);
    if (originIndex > i)
        --originIndex;
    if (endIndex > i)
        --endIndex;
}

template <class T>
unsigned TStrip<T>::firstOnSide(std::int32_t side) const
{
    const auto n = unsigned(waypoints.size());
    for (unsigned i = 1; i < n; ++i)
        if (waypoints[i].side() == side)
            return i;
    return n;
}

template <class T>
void TStrip<T>::chainPass(std::int32_t side)
{
    // The chain is waypoint 0 and the waypoints on `side`, in index order; each inner corner b
    // between a and c is visited from the mouth backwards. A taut origin-side chain turns
    // clockwise, a taut end-side chain counter-clockwise.
    auto before = [&](unsigned i) {
        while (i > 1)
            if (waypoints[--i].side() == side)
                return i;
        return 0u;
    };
    unsigned c = before(unsigned(waypoints.size()));
    if (c == 0)
        return;
    for (unsigned b = before(c); b >= 1;) {
        const unsigned a = before(b);
        const long double turn = crossLong(subtract(pos(b), pos(a)), subtract(pos(c), pos(b)));
        if (side == OriginSide ? turn >= 0 : turn <= 0) {
            eraseWaypoint(b);
            --c;
        } else {
            c = b;
        }
        b = a;
    }
}

template <class T>
void TStrip<T>::linePass()
{
    const Vec2<T> l = pos(originIndex);
    const Vec2<T> r = pos(endIndex);
    const Vec2<T> lr = subtract(r, l);
    for (auto i = std::ptrdiff_t(waypoints.size()) - 2; i >= 0; --i) {
        const auto u = unsigned(i);
        if (u == originIndex || u == endIndex)
            continue;
        if (cross(lr, subtract(pos(u), l)) <= 0)
            eraseWaypoint(u);
    }
}

template <class T>
void TStrip<T>::inversionPass()
{
    while (waypoints.size() >= 3) {
        const unsigned n = unsigned(waypoints.size());
        const unsigned a = firstOnSide(OriginSide);
        const unsigned b = firstOnSide(EndSide);
        // A side with no waypoint past the first sets no condition.
        if (a == n || b == n)
            return;
        const Vec2<T> w0 = pos(0);
        if (crossLong(subtract(pos(a), w0), subtract(pos(b), w0)) > 0)
            return;
        // The wedge from waypoint 0 has turned inside out: the nearer corner of the other chain
        // takes over, else waypoint 0 goes. Mouth ends are never dropped here.
        const bool side1 = waypoints[1].side() != 0;
        unsigned drop = 0;
        for (unsigned j = 2; j < n; ++j) {
            if ((waypoints[j].side() != 0) != side1 &&
                waypoints[j].distance < waypoints[1].distance) {
                drop = j;
                break;
            }
        }
        if (drop == originIndex || drop == endIndex)
            return;
        eraseWaypoint(drop);
    }
}

template <class T>
Vec2<T> TStrip<T>::vertexPosition(VertexIter v) const
{
    if (identity(waypoints[originIndex]) == v)
        return pos(originIndex);
    if (identity(waypoints[endIndex]) == v)
        return pos(endIndex);
    return Vec2<T>(apexX, apexY);
}

template <class T>
Vec2<T> TStrip<T>::unfoldPoint(const Point& p) const
{
    if (p.onVertex)
        return vertexPosition(p.vertex);
    if (p.onEdge) {
        const Vec2<T> a = vertexPosition(p.halfEdge->vertex);
        const Vec2<T> b = vertexPosition(p.halfEdge->twin->vertex);
        return Vec2<T>((1 - p.t) * a[0] + p.t * b[0], (1 - p.t) * a[1] + p.t * b[1]);
    }
    const Triangle<T>& tri = p.triangle->second;
    Vec2<T> r(T(0), T(0));
    for (unsigned i = 0; i < 3; ++i) {
        const Vec2<T> c = vertexPosition(tri.vertex(i));
        r[0] += p.bary[i] * c[0];
        r[1] += p.bary[i] * c[1];
    }
    return r;
}

template <class T>
typename TStrip<T>::Point TStrip<T>::waypointPoint(const Waypoint& w) const
{
    if (w.atSource())
        return *source;
    Point p;
    p.setOnVertex(w.vertex());
    return p;
}

template <class T>
T TStrip<T>::distanceTo(const Point& p) const
{
    return distanceTo2D(unfoldPoint(p));
}

template <class T>
T TStrip<T>::distanceTo(const Point& p, T bound) const
{
    const Vec2<T> p2 = unfoldPoint(p);
    // The distance is the least of these terms over the waypoints a path may leave last.
    T least = std::numeric_limits<T>::max();
    const auto n = unsigned(waypoints.size());
    unsigned i = 0;
    for (; i + 1 < n; i += 2) {
        const std::array<T, 2> d = twoDistances(waypoints[i], waypoints[i + 1], p2);
        least = std::min(least, d[0]);
        least = std::min(least, d[1]);
    }
    if (i < n)
        least = std::min(least, waypoints[i].distance + distance2D(pos(i), p2));
    if (least > bound)
        return least;
    return distanceTo2D(p2);
}

template <class T>
void TStrip<T>::carriersTo(const Vec2<T>& p2, std::vector<unsigned>& out,
                           const std::vector<Piece>& pieces) const
{
    out.clear();
    const auto n = unsigned(waypoints.size());
    const Vec2<T> o = pos(originIndex);
    const Vec2<T> m = subtract(pos(endIndex), o);
    // A path leaves its last corridor corner straight through that corner's piece of the mouth
    // (a little slack at the piece's ends keeps the neighbour of a crossing on the border).
    const T slack = 64 * std::numeric_limits<T>::epsilon();
    T from = 0;
    bool beyondEnds = false;
    // Where the line from each piece's waypoint to p2 meets the mouth's line, two pieces at a
    // time.
    auto meets = [&](std::size_t k) {
        const Vec2<T> w = pos(pieces[k].waypoint);
        const Vec2<T> d = subtract(p2, w);
        return std::array<T, 2>{cross(subtract(w, o), d), cross(m, d)};
    };
    auto take = [&](std::size_t k, T t) {
        const unsigned i = pieces[k].waypoint;
        const Vec2<T> w = pos(i);
        if ((w == p2 || (t >= from - slack && t <= pieces[k].to + slack)) && i != originIndex &&
            i != endIndex)
            out.push_back(i);
        // Past the line through a mouth end from the corner before it: the path bends there.
        if ((k == 0 && t < 0) || (k + 1 == pieces.size() && t > 1))
            beyondEnds = true;
        from = pieces[k].to;
    };
    std::size_t k = 0;
    for (; k + 1 < pieces.size(); k += 2) {
        const std::array<T, 2> first = meets(k);
        const std::array<T, 2> second = meets(k + 1);
        const std::array<T, 2> t = pairedQuotients(first[0], first[1], second[0], second[1]);
        take(k, t[0]);
        take(k + 1, t[1]);
    }
    if (k < pieces.size()) {
        const std::array<T, 2> last = meets(k);
        take(k, last[0] / last[1]);
    }
    if (out.empty() && n > 2 && !beyondEnds) {
        // Nothing clear: every waypoint that sees p2.
        for (unsigned i = 0; i + 1 < n; ++i)
            if (i != originIndex && i != endIndex && isVisible2D(i, p2))
                out.push_back(i);
    }
    // The mouth ends see everything beyond the mouth.
    out.push_back(originIndex);
    if (endIndex != originIndex)
        out.push_back(endIndex);
}

template <class T>
T TStrip<T>::distanceTo2D(const Vec2<T>& p2) const
{
    thread_local std::vector<Piece> pieces;
    mouthPieces(pieces);
    return distanceTo2D(p2, pieces);
}

template <class T>
T TStrip<T>::distanceTo2D(const Vec2<T>& p2, const std::vector<Piece>& pieces) const
{
    thread_local std::vector<unsigned> carriers;
    carriersTo(p2, carriers, pieces);
    T d = std::numeric_limits<T>::max();
    std::size_t k = 0;
    for (; k + 1 < carriers.size(); k += 2) {
        const std::array<T, 2> two =
            twoDistances(waypoints[carriers[k]], waypoints[carriers[k + 1]], p2);
        d = std::min(d, two[0]);
        d = std::min(d, two[1]);
    }
    if (k < carriers.size())
        d = std::min(d, waypoints[carriers[k]].distance + distance2D(pos(carriers[k]), p2));
    return d;
}

template <class T>
T TStrip<T>::distanceByVisibility(const Vec2<T>& p2) const
{
    const unsigned n = unsigned(waypoints.size());
    T d = waypoints[n - 1].distance + distance2D(pos(n - 1), p2);
    for (unsigned i = 0; i + 1 < n; ++i) {
        const T c = waypoints[i].distance + distance2D(pos(i), p2);
        if (d > c && isVisible2D(i, p2))
            d = c;
    }
    return d;
}

template <class T>
bool TStrip<T>::isVisible(unsigned i, const Point& p) const
{
    return isVisible2D(i, unfoldPoint(p));
}

template <class T>
bool TStrip<T>::isVisible2D(unsigned i, const Vec2<T>& p2) const
{
    const unsigned n = unsigned(waypoints.size());
    if (i == originIndex || i == endIndex || n <= 2)
        return true;
    const Vec2<T> w = pos(i);
    if (w == p2)
        return true;
    const Vec2<T> d = subtract(p2, w);
    if (i == 0) {
        // Inside the wedge from waypoint 0 between the first corners of the two chains.
        const unsigned a = firstOnSide(OriginSide);
        const unsigned b = firstOnSide(EndSide);
        return (a == n || cross(d, subtract(pos(a), w)) <= 0) &&
               (b == n || cross(d, subtract(pos(b), w)) >= 0);
    }
    // From a corner of one chain: not past the next corner of its own chain, not outside the
    // mouth end of the other chain, and not across the other chain on the way there.
    const bool end = waypoints[i].side() == EndSide;
    const std::int32_t own = end ? EndSide : OriginSide;
    const T sign = end ? T(1) : T(-1);
    for (unsigned q = i + 1; q < n; ++q) {
        if (waypoints[q].side() != own)
            continue;
        if (sign * cross(d, subtract(pos(q), w)) < 0)
            return false;
        break;
    }
    const unsigned far = end ? originIndex : endIndex;
    const Vec2<T> m = pos(far);
    if (!(sign * cross(d, subtract(m, w)) <= 0))
        return false;
    const std::int32_t other = end ? OriginSide : EndSide;
    for (unsigned k = far; k-- > 1;) {
        if (waypoints[k].side() != other)
            continue;
        const Vec2<T> kp = pos(k);
        if (sign * crossLong(d, subtract(m, kp)) >= 0)
            return true;
        if (halfLinesMeet(w, p2, kp, m))
            return false;
    }
    return true;
}

template class TStrip<double>;
template class TStrip<float>;

}  // namespace Vorn
