// Ring order of loop half-edges round their origin vertex on the base surface, and the edits that
// keep it: connecting two vertices at their geometric ring places, re-attaching and re-sorting.

#include <algorithm>
#include <iostream>
#include <numbers>
#include <optional>
#include <sstream>
#include <unordered_map>

#include "loops/LoopGeometry.h"
#include "loops/LoopsOnSurface.h"
#include "loops/TouchedElements.h"
#include "platform/Console.h"
#include "platform/ConsoleTally.h"

namespace Vorn {

namespace {

// The loop point at a loop half-edge's origin vertex; endPoint below gives the point at its end,
// read through the twin's vertex.
template <class T>
const PointOnSurface<T>& originPoint(const LoopHalfEdgeRecord<T>* h)
{
    return h->vertex->second.point;
}

template <class T>
const PointOnSurface<T>& endPoint(const LoopHalfEdgeRecord<T>* h)
{
    return h->twin->vertex->second.point;
}

// The vector from a base half-edge's origin to its end, taken from raw vertex coordinates, so its
// length is the edge's length.
template <class T>
Vec3<T> baseDirection(const HalfEdge<T>* h)
{
    const Vertex<T>& a = h->vertex->second;
    const Vertex<T>& b = h->twin->vertex->second;
    return Vec3<T>(b.x - a.x, b.y - a.y, b.z - a.z);
}

// Caps every fan and ring walk here at 2^24 steps, so a ring whose links never return to the start
// still ends.
constexpr std::uint64_t kWalkLimit = 1u << 24;

// Number of outgoing half-edges of a base vertex.
template <class T>
std::uint32_t fanSize(typename Surface<T>::VertexIter v)
{
    // Counts outgoing half-edges by stepping h -> h.twin.next until the start comes back; a vertex
    // with no half-edge gives 0, and a fan that never closes stops at kWalkLimit.
    HalfEdge<T>* start = v->second.halfEdge;
    if (start == nullptr)
        return 0;
    std::uint32_t n = 0;
    HalfEdge<T>* h = start;
    do {
        ++n;
        h = h->twin->next;
    } while (h != start && n < kWalkLimit);
    return n;
}

template <class T>
std::vector<LoopHalfEdgeRecord<T>*> ringOf(typename LoopMaps<T>::LoopVertexIter v)
{
    // The loop half-edges leaving v, in the order of the ring step h -> h.twin.next, starting at
    // v's outgoing; empty when v has none.
    std::vector<LoopHalfEdgeRecord<T>*> ring;
    LoopHalfEdgeRecord<T>* start = v->second.outgoing;
    if (start == nullptr)
        return ring;
    LoopHalfEdgeRecord<T>* h = start;
    do {
        ring.push_back(h);
        h = h->twin->next;
    } while (h != nullptr && h != start && ring.size() < kWalkLimit);
    return ring;
}

}  // namespace

template <class T>
bool loopEdgeOnBaseEdge(const LoopHalfEdgeRecord<T>* h)
{
    // True only when both ends lie on base edges and the two share one, that is when the loop edge
    // runs along a base edge rather than across a triangle.
    const PointOnSurface<T>& p = originPoint(h);
    const PointOnSurface<T>& q = endPoint(h);
    if (!p.onEdge || !q.onEdge)
        return false;
    return firstCommonEdge(q, p) != Surface<T>::nullEdge;
}

template <class T>
typename Surface<T>::EdgeIter loopEdgeBaseEdge(const LoopHalfEdgeRecord<T>* h)
{
    // The shared base edge of lowest id, or Surface<T>::nullEdge; meaningful where
    // loopEdgeOnBaseEdge holds.
    return firstCommonEdge(endPoint(h), originPoint(h));
}

template <class T>
typename Surface<T>::TriangleIter loopEdgeCommonTriangle(const LoopHalfEdgeRecord<T>* h)
{
    // The shared base triangle of lowest id, or Surface<T>::nullFace when the ends touch no
    // triangle in common.
    return firstCommonTriangle(originPoint(h), endPoint(h));
}

template <class T>
T loopEdgeLength(const LoopHalfEdgeRecord<T>* h)
{
    return norm(loopEdgeVector(h));
}

template <class T>
Vec3<T> loopEdgeVector(const LoopHalfEdgeRecord<T>* h)
{
    return subtract(endPoint(h).position(), originPoint(h).position());
}

template <class T>
HalfEdge<T>* hubSectorStart(const LoopHalfEdgeRecord<T>* h)
{
    // The base half-edge leaving the hub vertex v that opens the fan sector h leaves through: the
    // half-edge of h's base edge whose origin is v, or the one derived from h's triangle; nullptr
    // when h's ends share no triangle.
    const auto v = originPoint(h).vertex;
    if (loopEdgeOnBaseEdge(h)) {
        auto e = loopEdgeBaseEdge(h);
        return e->second.halfEdges[0].vertex == v ? &e->second.halfEdges[0]
                                                  : &e->second.halfEdges[1];
    }
    auto tri = loopEdgeCommonTriangle(h);
    if (tri == Surface<T>::nullFace)
        return nullptr;
    HalfEdge<T>* s = tri->second.halfEdge;
    // Up to three steps round the triangle reach the side that leaves v.
    for (int i = 0; i < 3 && s->vertex != v; ++i)
        s = s->next;
    // The side of the triangle that arrives at v, seen from v: the fan step from it leads to s.
    return s->next->next->twin;
}

template <class T>
HalfEdge<T>* hubEdgeSide(const LoopHalfEdgeRecord<T>* h)
{
    // Requires the origin point to lie on a base edge (p.halfEdge set); picks which of that edge's
    // two half-edges stands for h's side of the hub.
    const PointOnSurface<T>& p = originPoint(h);
    auto E = p.halfEdge->edge;
    HalfEdge<T>* e0 = &E->second.halfEdges[0];
    HalfEdge<T>* e1 = &E->second.halfEdges[1];
    if (loopEdgeOnBaseEdge(h)) {
        const Vec3<T> d = subtract(endPoint(h).position(), p.position());
        // Along the edge the sign of the dot product picks the direction: if h's end lies behind
        // e0's direction, e1 is returned.
        return dot(d, baseDirection(e0)) < 0 ? e1 : e0;
    }
    // Across a triangle, the half-edge whose face is h's triangle is passed over, and its twin is
    // returned.
    if (!e0->isBoundary && loopEdgeCommonTriangle(h) == e0->face)
        return e1;
    return e0;
}

template <class T>
HubOrderKey<T> hubOrderKey(LoopHalfEdgeRecord<T>* const& ref, const LoopHalfEdgeRecord<T>* q)
{
    // Orders q round ref's origin by a coarse sector and, within it, an angle; a q ending at the
    // same point as ref keeps the default-constructed key.
    HubOrderKey<T> key;
    if (endPoint(q).isSamePoint(endPoint(ref)))
        return key;
    const PointOnSurface<T>& hub = originPoint(ref);
    const bool refAlong = loopEdgeOnBaseEdge(ref);
    const bool qAlong = loopEdgeOnBaseEdge(q);
    std::uint32_t s = 0;
    if (hub.onVertex) {
        HalfEdge<T>* r0 = hubSectorStart(ref);
        HalfEdge<T>* q0 = hubSectorStart(q);
        std::uint32_t n = 0;
        // On a vertex hub, n counts fan steps from ref's sector start to q's, bounded by the fan
        // size and by a null link.
        const std::uint32_t fan = fanSize<T>(hub.vertex);
        for (HalfEdge<T>* x = r0; x != q0 && x != nullptr && n <= fan; x = x->twin->next)
            ++n;
        // Even sectors are for base edges and odd ones for triangle interiors, so an edge sorts
        // before the triangle that follows it; for example, q inside a triangle two fan steps
        // after ref gets s = 2*2 + 1 = 5.
        s = 2 * n + (qAlong ? 0 : 1);
        // When ref lies inside its sector's triangle, a q on that sector's opening edge lies
        // behind ref and moves to the last even sector, 2*fan; a q inside the same sector gets 0
        // and is then ordered by angle.
        if (n == 0 && !refAlong)
            s = qAlong ? 2 * fan : 0;
    } else if (hub.onEdge) {
        // On an edge hub the sector is looked up from three flags: whether ref runs along the
        // edge, whether q does, and whether both lie on the same side.
        const bool same = hubEdgeSide(ref) == hubEdgeSide(q);
        static const std::uint32_t table[2][2][2] = {{{3, 0}, {2, 4}}, {{3, 1}, {2, 0}}};
        s = table[refAlong][qAlong][same];
    }
    T a = 0;
    // Only a q crossing a triangle gets an angle; a q along a base edge keeps angle 0, and a q
    // with no common triangle keeps only its sector.
    if (!qAlong) {
        auto tri = loopEdgeCommonTriangle(q);
        if (tri == Surface<T>::nullFace) {
            key.sector = s;
            return key;
        }
        const Vec3<T> n = tri->second.normal();
        const bool sameTriangle = !refAlong && tri == loopEdgeCommonTriangle(ref);
        Vec3<T> reference;
        // The angle is measured from the sector's base direction, unless ref and q cross the same
        // triangle, where ref's own vector is the reference.
        if (!sameTriangle) {
            HalfEdge<T>* D = hub.onVertex ? hubSectorStart(q) : hubEdgeSide(q);
            reference = baseDirection(D);
        } else {
            reference = loopEdgeVector(ref);
        }
        // The angle is measured about the triangle's normal, and its sign is reversed.
        a = -signedAngle(reference, loopEdgeVector(q), n);
        if (sameTriangle) {
            // In ref's triangle, a q lying before ref wraps by 2*pi and moves to the last sector
            // (2*fan + 1 on a vertex hub, 1 with an empty fan, 5 on an edge hub); for example, an
            // angle of -0.5 becomes about 5.78.
            if (a < 0) {
                a = T(double(a) + 2 * std::numbers::pi);
                if (hub.onVertex) {
                    const std::uint32_t fan = fanSize<T>(hub.vertex);
                    s = fan == 0 ? 1 : 2 * fan + 1;
                } else if (hub.onEdge) {
                    s = 5;
                }
            } else if (a > 0 && hub.onEdge) {
                s = 1;
            }
        }
    }
    key.sector = s;
    key.angle = a;
    return key;
}

template <class T>
std::ostream& printHub(LoopHalfEdgeRecord<T>* const& hub, std::ostream& out)
{
    // Built in a string first, at 16 digits, so the hub's dump reaches the output in one write.
    std::ostringstream text;
    text.precision(16);
    text << "Hub point : [" << hub->vertex->first << "] " << hub->vertex->second.point << "\n";
    LoopHalfEdgeRecord<T>* r = hub;
    std::uint64_t steps = 0;
    do {
        const HubOrderKey<T> k = hubOrderKey(hub, r);
        text << " [" << unsigned(LoopsOnSurface<T>::halfEdgeId(r)) << "] " << k.sector << " : "
             << k.angle << " : " << endPoint(r) << "\n";
        r = r->twin->next;
    } while (r != hub && ++steps < kWalkLimit);
    text << "\n";
    out.precision(16);
    out << text.str() << std::flush;
    return out;
}

template <class T>
bool isRingOrdered(typename LoopMaps<T>::LoopVertexIter v)
{
    // A ring is ordered when each key against R[0] is not less than the one before it; equal keys
    // pass, and an empty ring counts as ordered.
    const auto R = ringOf<T>(v);
    if (R.empty())
        return true;
    for (std::size_t i = 1; i < R.size(); ++i) {
        if (!(hubOrderKey(R[0], R[i]) < hubOrderKey(R[0], R[i - 1])))
            continue;
        // On the first drop, any ring half-edge whose two vertices are joined by other than
        // exactly one edge is reported before the hub is dumped.
        for (LoopHalfEdgeRecord<T>* r : R) {
            const std::size_t n = halfEdgesBetween<T>(r->vertex, r->twin->vertex).size();
            if (n != 1) {
                writeConsoleLine(
                    ConsoleStream::err,
                    consoleText("There are ", n, " edges joining this vertex to another"));
            }
        }
        std::ostringstream dump;
        printHub(R[0], dump);
        std::string text = dump.str();
        text.pop_back();  // the sink adds the last line end
        writeConsoleLine(ConsoleStream::err, text);
        return false;
    }
    const PointOnSurface<T>& p = v->second.point;
    // The rest only reports and always returns true; it runs only for a hub on a base vertex.
    if (!p.onVertex)
        return true;
    // Diagnostic: the ring's base edges and triangles must follow the base fan.
    std::size_t k = 0;
    // k is the first ring half-edge that runs along a base edge; with none, there is nothing to
    // line up with the fan.
    while (k < R.size() && !loopEdgeOnBaseEdge(R[k]))
        ++k;
    if (k == R.size())
        return true;
    HalfEdge<T>* start = p.vertex->second.halfEdge;
    if (start == nullptr)
        return true;
    const auto baseEdge = loopEdgeBaseEdge(R[k]);
    HalfEdge<T>* J = start;
    std::uint64_t steps = 0;
    // Finds the fan half-edge on that base edge; a full turn without finding it ends the check.
    while (J->edge != baseEdge && steps++ < kWalkLimit) {
        J = J->twin->next;
        if (J == start)
            return true;
    }
    // The fan from J is written as alternating ids: each base edge, then the face beyond it,
    // negated for a triangle or offset for a boundary.
    std::vector<long long> uids;
    HalfEdge<T>* x = J;
    do {
        uids.push_back(x->edge->first);
        const HalfEdge<T>* t = x->twin;
        // A boundary half-edge may belong to no boundary loop yet; then it counts as its edge.
        if (t->isBoundary)
            uids.push_back(1000000LL + (t->face == Surface<T>::nullFace ? 0 : t->face->first));
        else
            uids.push_back(-(long long)t->face->first);
        x = x->twin->next;
    } while (x != J && uids.size() < kWalkLimit);
    std::vector<long long> ids;
    // The ring from k is written in the same id code: a base edge id, or a negated triangle id,
    // with 0 where there is no common triangle.
    for (std::size_t i = 0; i < R.size(); ++i) {
        const LoopHalfEdgeRecord<T>* r = R[(k + i) % R.size()];
        if (loopEdgeOnBaseEdge(r)) {
            ids.push_back(loopEdgeBaseEdge(r)->first);
        } else {
            auto tri = loopEdgeCommonTriangle(r);
            ids.push_back(tri == Surface<T>::nullFace ? 0 : -(long long)tri->first);
        }
    }
    // Each ring id must occur in the fan list at or after the previous match; the cursor stays on
    // a match, so two ring entries can match one fan entry. Both lists are printed at the first
    // miss.
    std::size_t cursor = 0;
    for (long long id : ids) {
        while (cursor < uids.size() && uids[cursor] != id)
            ++cursor;
        if (cursor == uids.size()) {
            std::ostringstream text;
            text << "---------------------------------------\nuids : ";
            for (long long u : uids)
                text << u << ", ";
            text << "\nids  : ";
            for (long long u : ids)
                text << u << ", ";
            writeConsoleLine(ConsoleStream::err, text.str());
            break;
        }
    }
    return true;
}

template <class T>
void fixRingOrder(LoopsOnSurface<T>& los, typename LoopMaps<T>::LoopVertexIter v)
{
    writeTalliedLine(ConsoleStream::err, "Fixing disordered vertex loop...");
    // ref stays fixed and is never compared, so it remains the ring's first half-edge while the
    // rest are sorted against it.
    LoopHalfEdgeRecord<T>* ref = v->second.outgoing;
    if (ref == nullptr)
        return;
    // Each move puts one half-edge before a larger one; a ring of n half-edges needs fewer than
    // n^2 of them, so the bound only stops a ring whose keys are not a strict order.
    const std::uint64_t maxMoves = 4 * (los.edgeCount() + 1) * (los.edgeCount() + 1);
    for (std::uint64_t moves = 0; moves < maxMoves; ++moves) {
        bool moved = false;
        LoopHalfEdgeRecord<T>* r = ref->twin->next;
        std::uint64_t steps = 0;
        // Each pass bubbles one out-of-order pair: at the first s smaller than the r before it, s
        // is moved ahead of r and the pass restarts; a pass with no move ends the fix.
        while (r != ref && steps++ < los.walkLimit()) {
            LoopHalfEdgeRecord<T>* s = r->twin->next;
            // The pass stops before wrapping to ref, so ref keeps its place.
            if (s == ref)
                break;
            if (hubOrderKey(ref, s) < hubOrderKey(ref, r)) {
                LoopHalfEdgeRecord<T>* p = los.predecessor(r);
                los.reattachEdge(s, v, p);
                moved = true;
                break;
            }
            r = s;
        }
        if (!moved)
            return;
    }
}

template <class T>
LoopHalfEdgeRecord<T>* ringInsertionPoint(typename LoopMaps<T>::LoopVertexIter a,
                                          typename LoopMaps<T>::LoopVertexIter b)
{
    // Requires a non-empty ring at a sorted by key against R[0]; R[0] is read unconditionally.
    const auto R = ringOf<T>(a);
    // A throwaway graph holds copies of both points and the edge between them, so the new edge can
    // be keyed before it exists.
    LoopsOnSurface<T> probeGraph;
    auto pa = probeGraph.addVertex(a->second.point);
    auto pb = probeGraph.addVertex(b->second.point);
    auto e = probeGraph.addEdge(pa, pb);
    // Keys need the ring's own reference; the probe is keyed against R[0] with the probe's end.
    LoopHalfEdgeRecord<T>* probe = &e->second.halfEdges[0];
    const HubOrderKey<T> probeKey = hubOrderKey(R[0], probe);
    std::size_t lo = 0;
    std::size_t hi = R.size();
    // Upper-bound search: lo ends at the first ring entry whose key exceeds the probe's, so the
    // probe goes after equal keys. With sectors 0, 1, 3, 5 and a probe at 3, lo = 3.
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (probeKey < hubOrderKey(R[0], R[mid]))
            hi = mid;
        else
            lo = mid + 1;
    }
    // A probe past every key wraps round to R[0].
    return lo < R.size() ? R[lo] : R[0];
}

template <class T>
typename LoopsOnSurface<T>::LoopEdgeIter LoopsOnSurface<T>::connectVertices(LoopVertexIter a,
                                                                            LoopVertexIter b,
                                                                            unsigned id)
{
    // Two vertices already joined are refused with edges.end(), so no second edge joins the same
    // pair.
    if (!halfEdgesBetween<T>(a, b).empty())
        return edges.end();
    const std::size_t na = ringOf<T>(a).size();
    const std::size_t nb = ringOf<T>(b).size();
    LoopHalfEdge* pa = nullHalfEdge;
    LoopHalfEdge* pb = nullHalfEdge;
    // A lone ring gives its only place; a larger ring gives the sorted place; an empty ring leaves
    // the vertex itself to addEdge, and the four cases pick the matching addEdge overload.
    if (na == 1)
        pa = a->second.outgoing->twin;
    else if (na > 1)
        pa = predecessor(ringInsertionPoint<T>(a, b));
    if (nb == 1)
        pb = b->second.outgoing;
    else if (nb > 1)
        pb = ringInsertionPoint<T>(b, a);
    if (na == 0 && nb == 0)
        return addEdge(a, b, id);
    if (na == 0)
        return addEdge(a, pb, id);
    if (nb == 0)
        return addEdge(pa, b, id);
    return addEdge(pa, pb, id);
}

template <class T>
bool LoopsOnSurface<T>::connectPairs(
    const std::vector<std::pair<LoopVertexIter, LoopVertexIter>>& pairs)
{
    // The rings are built whole: an edge already in one would be left out of its sort.
    if (!edges.empty())
        return false;
    // Each vertex's half-edges in the order their pairs come; the first is the ring's reference
    // (its outgoing), as the first edge joined leaves it.
    std::unordered_map<LoopVertex*, std::vector<LoopHalfEdge*>> rings;
    for (const auto& [a, b] : pairs) {
        // Insertion stops once nextEdgeId reaches kEdgeIdLimit, and the remaining pairs are left
        // out.
        if (nextEdgeId >= kEdgeIdLimit)
            break;
        const LoopEdgeIter e = insertEdge(a, b, unsigned(nextEdgeId));
        rings[&a->second].push_back(&e->second.halfEdges[0]);
        rings[&b->second].push_back(&e->second.halfEdges[1]);
    }
    std::vector<std::pair<HubOrderKey<T>, LoopHalfEdge*>> keyed;
    for (auto& [v, ring] : rings) {
        LoopHalfEdge* ref = ring.front();
        // Keys are computed once each: they walk the base fan and intersect touched sets.
        keyed.clear();
        for (std::size_t i = 1; i < ring.size(); ++i)
            keyed.emplace_back(hubOrderKey(ref, ring[i]), ring[i]);
        // The stable sort keeps the pair order for equal keys. For example, with half-edges h0,
        // h1, h2 where h2 keys below h1, the ring becomes h0, h2, h1, and h1.twin.next wraps to
        // h0.
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        for (std::size_t i = 0; i < keyed.size(); ++i)
            ring[i + 1] = keyed[i].second;
        // The ring step h -> h.twin.next runs through the sorted half-edges.
        for (std::size_t i = 0; i < ring.size(); ++i)
            ring[i]->twin->next = ring[(i + 1) % ring.size()];
        v->outgoing = ref;
    }
    // Loops are rebuilt only after every ring is linked, because they follow the twin.next links
    // just set.
    rebuildLoops();
    return true;
}

template <class T>
typename LoopsOnSurface<T>::LoopEdgeIter LoopsOnSurface<T>::reattachEdge(LoopHalfEdge* h,
                                                                         LoopVertexIter v,
                                                                         LoopHalfEdge* at)
{
    // Moves h's edge so it leaves v, keeping its end b and its id. If v and b are already joined
    // by another edge, h's edge is dropped and that edge is returned.
    LoopVertexIter b = h->twin->vertex;
    for (LoopHalfEdge* other : halfEdgesBetween<T>(v, b))
        if (other != h) {
            LoopEdgeIter keep = other->edge;
            removeEdge(h->edge);
            return keep;
        }
    // The id and h.next are taken before removal, because removeEdge destroys h's records.
    const unsigned id = h->edge->first;
    LoopHalfEdge* n = h->next;
    // The new edge's halfEdges[0] runs from v to b as h did: the projection tags move with it.
    auto takeTag = [this](const LoopHalfEdge* x) {
        const auto found = halfEdgeTags.find(x);
        if (found == halfEdgeTags.end())
            return std::optional<std::int32_t>();
        const std::int32_t tag = found->second;
        halfEdgeTags.erase(found);
        return std::optional<std::int32_t>(tag);
    };
    const std::optional<std::int32_t> tags[2] = {takeTag(h), takeTag(h->twin)};
    removeEdge(h->edge);
    // Isolation is read after removal, because taking h away can leave v or b without edges; at
    // places the edge at v and n places it at b.
    const bool vIsolated = v->second.outgoing == nullHalfEdge;
    const bool bIsolated = b->second.outgoing == nullHalfEdge;
    const LoopEdgeIter e = vIsolated && bIsolated ? addEdge(v, b, id)
                           : vIsolated            ? addEdge(v, n, id)
                           : bIsolated            ? addEdge(at, b, id)
                                                  : addEdge(at, n, id);
    // The tags are restored only when the edge was added; on failure they have already been erased
    // from halfEdgeTags.
    if (e != edges.end())
        for (int k = 0; k < 2; ++k)
            if (tags[k])
                halfEdgeTags[&e->second.halfEdges[k]] = *tags[k];
    return e;
}

// Explicit instantiations, for double and float, of the templates defined outside the anonymous
// namespace, so other files link against them without seeing their definitions.
#define VM_RING_ORDER(T)                                                                       \
    template bool loopEdgeOnBaseEdge<T>(const LoopHalfEdgeRecord<T>*);                         \
    template Surface<T>::EdgeIter loopEdgeBaseEdge<T>(const LoopHalfEdgeRecord<T>*);           \
    template Surface<T>::TriangleIter loopEdgeCommonTriangle<T>(const LoopHalfEdgeRecord<T>*); \
    template T loopEdgeLength<T>(const LoopHalfEdgeRecord<T>*);                                \
    template Vec3<T> loopEdgeVector<T>(const LoopHalfEdgeRecord<T>*);                          \
    template HalfEdge<T>* hubSectorStart<T>(const LoopHalfEdgeRecord<T>*);                     \
    template HalfEdge<T>* hubEdgeSide<T>(const LoopHalfEdgeRecord<T>*);                        \
    template HubOrderKey<T> hubOrderKey<T>(LoopHalfEdgeRecord<T>* const&,                      \
                                           const LoopHalfEdgeRecord<T>*);                      \
    template bool isRingOrdered<T>(LoopMaps<T>::LoopVertexIter);                               \
    template void fixRingOrder<T>(LoopsOnSurface<T>&, LoopMaps<T>::LoopVertexIter);            \
    template LoopHalfEdgeRecord<T>* ringInsertionPoint<T>(LoopMaps<T>::LoopVertexIter,         \
                                                          LoopMaps<T>::LoopVertexIter);        \
    template std::ostream& printHub<T>(LoopHalfEdgeRecord<T>* const&, std::ostream&);          \
    template LoopsOnSurface<T>::LoopEdgeIter LoopsOnSurface<T>::connectVertices(               \
        LoopVertexIter, LoopVertexIter, unsigned);                                             \
    template LoopsOnSurface<T>::LoopEdgeIter LoopsOnSurface<T>::reattachEdge(                  \
        LoopHalfEdge*, LoopVertexIter, LoopHalfEdge*);                                         \
    template bool LoopsOnSurface<T>::connectPairs(                                             \
        const std::vector<std::pair<LoopVertexIter, LoopVertexIter>>&);
VM_RING_ORDER(double)
VM_RING_ORDER(float)
#undef VM_RING_ORDER

}  // namespace Vorn
