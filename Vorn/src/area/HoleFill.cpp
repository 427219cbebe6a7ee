/*
 * Implements the hole filler declared in the header: fillHoles collects the boundary loops and
 * passes each to holefill, which starts holefillNested at depth 0. holefillNested closes loops of
 * two or three half-edges directly. Longer loops go into an EarQueue keyed by half-edge pointer
 * and priced by holefillEarPriority. The best ear's closing edge and triangle are added, and the
 * boundary half-edges around the new triangle are repriced. When the best ear left has priority 0,
 * countMen over buildVertexRegion decides between giving up and splitting the loop with
 * simplifyBoundary1 and filling each piece one level deeper.
 */
#include "area/HoleFill.h"
#include "platform/Console.h"

#include <cmath>
#include <limits>
#include <set>

namespace Vorn {

using holefill_detail::kWalkLimit;

namespace {

// The first outgoing half-edge of start's origin, in fan order from start, that ends at w.
template <class T>
HalfEdge<T>* fanFindEnd(HalfEdge<T>* start, typename SurfaceHandles<T>::VertexIter w)
{
    // Walks the fan by twin->next, which leads from one outgoing half-edge of the origin to the
    // next; a full turn, a null link or kWalkLimit steps ends the walk.
    HalfEdge<T>* x = start;
    for (std::uint64_t steps = 0; x != nullptr && steps < kWalkLimit; ++steps) {
        if (x->twin->vertex == w)
            return x;
        x = x->twin->next;
        if (x == start)
            break;
    }
    return nullptr;
}

// The half-edge whose next is x (its predecessor in its cycle), found in the fan of x's origin.
template <class T>
HalfEdge<T>* cyclePrev(HalfEdge<T>* x)
{
    // Same fan walk as fanFindEnd: when o's twin enters x's origin and continues into x, o->twin
    // is the half-edge just before x in x's cycle.
    HalfEdge<T>* o = x;
    for (std::uint64_t steps = 0; o != nullptr && steps < kWalkLimit; ++steps) {
        if (o->twin->next == x)
            return o->twin;
        o = o->twin->next;
        if (o == x)
            break;
    }
    return nullptr;
}

template <class T>
std::uint64_t cycleLength(HalfEdge<T>* h)
{
    // The result is at least 1 even when h->next is null, and kWalkLimit for a cycle that never
    // returns to h.
    std::uint64_t n = 0;
    HalfEdge<T>* g = h;
    do {
        ++n;
        g = g->next;
    } while (g != nullptr && g != h && n < kWalkLimit);
    return n;
}

}  // namespace

// ---- Ear queue -----------------------------------------------------------------------------

template <class T>
EarQueue<T>::EarQueue() : entries{Entry{0, T(0)}}
{}

template <class T>
void EarQueue<T>::place(std::uint32_t i, const Entry& e)
{
    // Every write of an entry goes through here or is followed by an index write, so index always
    // gives each queued key's current slot.
    entries[i] = e;
    index[e.key] = i;
}

template <class T>
std::uint32_t EarQueue<T>::positionOf(std::uint64_t key) const
{
    const auto it = index.find(key);
    return it == index.end() ? 0 : it->second;
}

template <class T>
void EarQueue<T>::push(std::uint64_t key, T priority)
{
    // Sift up: a parent with a strictly smaller priority moves down into the hole; an equal one
    // stops the climb. Example: with [placeholder, 5, 3], pushing 4 lands at slot 3; its parent at
    // slot 1 holds 5, so 4 stays there.
    auto i = std::uint32_t(entries.size());
    entries.push_back(Entry{key, priority});
    while (i > 1 && priority > entries[i / 2].priority) {
        place(i, entries[i / 2]);
        i /= 2;
    }
    place(i, Entry{key, priority});
}

template <class T>
void EarQueue<T>::reposition(std::uint32_t i)
{
    // An up pass and then a down pass, so a changed priority can go either way; the final index
    // write covers an entry that did not move.
    while (i > 1 && entries[i].priority > entries[i / 2].priority) {
        std::swap(entries[i], entries[i / 2]);
        index[entries[i].key] = i;
        i /= 2;
    }
    const auto n = std::uint32_t(entries.size());
    // Children of i are 2i and 2i+1; the 64-bit product keeps 2i from wrapping. On a tie the left
    // child is taken, and a child equal to its parent is not swapped.
    while (std::uint64_t(2) * i < n) {
        std::uint32_t c = 2 * i;
        if (c + 1 < n && entries[c + 1].priority > entries[c].priority)
            c = c + 1;
        if (!(entries[c].priority > entries[i].priority))
            break;
        std::swap(entries[i], entries[c]);
        index[entries[i].key] = i;
        i = c;
    }
    index[entries[i].key] = i;
}

template <class T>
void EarQueue<T>::pop()
{
    // With one real entry left, the vector shrinks back to the placeholder alone; otherwise the
    // last entry fills the root and sifts down.
    index.erase(entries[1].key);
    if (entries.size() > 2) {
        place(1, entries.back());
        entries.pop_back();
        reposition(1);
    } else {
        entries.resize(1);
    }
}

template <class T>
void EarQueue<T>::remove(std::uint64_t key)
{
    const auto it = index.find(key);
    if (it == index.end())
        return;
    const std::uint32_t i = it->second;
    index.erase(it);
    // Removing the last slot needs no reheap. Otherwise the last entry fills the hole and may
    // belong above or below it, so it is repositioned.
    if (i + 1 == entries.size()) {
        entries.pop_back();
        return;
    }
    entries[i] = entries.back();
    entries.pop_back();
    reposition(i);
}

template <class T>
void EarQueue<T>::update(std::uint64_t key, T priority)
{
    const auto it = index.find(key);
    // An absent key is pushed, so update also inserts the half-edges of a newly added edge.
    if (it == index.end()) {
        push(key, priority);
        return;
    }
    entries[it->second].priority = priority;
    reposition(it->second);
}

// ---- Ear priority --------------------------------------------------------------------------

template <class T>
T holefillEarPriority(const T& maxLength, HalfEdge<T>* const& h)
{
    // Ear corners: a is h's origin, bv is b's origin and c is b's end; closing the ear would add
    // an edge from c to a.
    HalfEdge<T>* b = h->next;
    const auto a = h->vertex;
    const auto bv = b->vertex;
    const auto c = b->twin->vertex;
    // a == c forbids the ear. The message is printed only when b is not h's twin and h's twin does
    // not lead back into h.
    if (a == c) {
        if (h->twin != b && h->twin->next != h)
            writeConsoleLine(ConsoleStream::err, "coincident edges");
        return T(-1);
    }
    // An existing edge from a to c blocks the ear: 0 sorts it below every closable ear and above
    // forbidden ones.
    if (a->second.halfEdge != nullptr && fanFindEnd<T>(a->second.halfEdge, c) != nullptr)
        return T(0);
    const Vertex<T>& A = a->second;
    const Vertex<T>& B = bv->second;
    const Vertex<T>& C = c->second;
    const T dx = C.x - A.x, dy = C.y - A.y, dz = C.z - A.z;
    const T len = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (len > maxLength)
        return T(-1);
    // Distinct vertices at one point give the largest finite priority, so that ear is closed
    // first.
    if (len == T(0))
        return std::numeric_limits<T>::max();
    // n is the would-be triangle's normal, (B-A)×(C-B). g keeps the largest cosine with a triangle
    // across h or b, and stays -1 when neither side has one or a normal has zero length. Example:
    // an agreeing coplanar neighbour and length 2 give (1.01 + 1) / 2 = 1.005. Even with g = -1
    // the result is 0.01 / length, which is above 0.
    const T u[3] = {B.x - A.x, B.y - A.y, B.z - A.z};
    const T v[3] = {C.x - B.x, C.y - B.y, C.z - B.z};
    const T n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                    u[0] * v[1] - u[1] * v[0]};
    const T nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    T g = T(-1);
    for (HalfEdge<T>* k : {h, b}) {
        if (k->twin->isBoundary)
            continue;
        const auto m = k->twin->face->second.normal();
        const T ml = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        if (nl > T(0) && ml > T(0)) {
            const T d =
                (n[0] / nl) * (m[0] / ml) + (n[1] / nl) * (m[1] / ml) + (n[2] / nl) * (m[2] / ml);
            if (d > g)
                g = d;
        }
    }
    return (T(1.01) + g) / len;
}

// ---- Vertex regions ------------------------------------------------------------------------

template <class T>
VertexSet<T> loopVertexSet(HalfEdge<T>* h)
{
    // The set keeps each origin once, so a vertex the loop passes twice counts once.
    VertexSet<T> out;
    HalfEdge<T>* g = h;
    std::uint64_t steps = 0;
    do {
        out.insert(g->vertex);
        g = g->next;
    } while (g != nullptr && g != h && ++steps < kWalkLimit);
    return out;
}

template <class T>
void buildVertexRegion(VertexRegion<T>& r, const VertexSet<T>& v)
{
    // Every field is reset, so r can be reused.
    r.vertices = v;
    r.edges.clear();
    r.faces.clear();
    r.holeCycles.clear();
    r.rimCycles.clear();
    std::set<HalfEdge<T>*> leaving;
    std::set<HalfEdge<T>*> starts;
    std::uint64_t fanTotal = 0;
    // In each set vertex's fan, a half-edge ending outside the set goes into leaving. One ending
    // inside adds its edge. It starts a cycle if it is boundary, and adds its triangle if that
    // triangle's third corner is also in the set.
    for (const auto& vi : v) {
        HalfEdge<T>* first = vi->second.halfEdge;
        if (first == nullptr)
            continue;
        HalfEdge<T>* h = first;
        for (std::uint64_t steps = 0; h != nullptr && steps < kWalkLimit; ++steps) {
            ++fanTotal;
            if (v.count(h->twin->vertex) == 0) {
                leaving.insert(h);
            } else {
                r.edges.insert(h->edge);
                if (h->isBoundary)
                    starts.insert(h);
                else if (v.count(h->next->twin->vertex) != 0)
                    r.faces.insert(h->face);
            }
            h = h->twin->next;
            if (h == first)
                break;
        }
    }
    // Where a leaving half-edge's fan successor stays in the set, a boundary walk may continue
    // from there, so that successor also starts a cycle.
    for (HalfEdge<T>* g : leaving) {
        HalfEdge<T>* g2 = g->twin->next;
        if (leaving.count(g2) == 0)
            starts.insert(g2);
    }
    // Every cycle step and turn moves to another outgoing half-edge of the set's fans.
    const std::uint64_t limit = 4 * fanTotal + 8;
    // One step counter covers all cycles, so limit bounds the whole walk.
    std::uint64_t steps = 0;
    // A cycle follows next; when next leaves the set, it turns through the origin's fan until it
    // reaches a half-edge that stays inside, and that cycle is then a rim cycle. Visited
    // half-edges leave starts, so each cycle is recorded once.
    while (!starts.empty()) {
        HalfEdge<T>* s0 = *starts.begin();
        bool pure = true;
        std::vector<HalfEdge<T>*> cycle;
        HalfEdge<T>* h = s0;
        do {
            starts.erase(h);
            cycle.push_back(h);
            h = h->next;
            while (h != nullptr && leaving.count(h) != 0 && ++steps < limit) {
                h = h->twin->next;
                pure = false;
            }
        } while (h != nullptr && h != s0 && ++steps < limit);
        if (h != s0)
            starts.erase(s0);
        (pure ? r.holeCycles : r.rimCycles).push_back(std::move(cycle));
    }
}

template <class T>
int countMen(const VertexSet<T>& loopVertices)
{
    VertexRegion<T> r;
    buildVertexRegion(r, loopVertices);
    // Summed in unsigned 32-bit arithmetic and converted to int, so a negative total comes out
    // signed. Example: 3 vertices, 3 edges, no faces, one hole cycle and one rim cycle give 3 - 3
    // + 0 + 1 + 1 = 2.
    return int(std::uint32_t(r.vertices.size()) - std::uint32_t(r.edges.size()) +
               std::uint32_t(r.faces.size()) + std::uint32_t(r.holeCycles.size()) +
               std::uint32_t(r.rimCycles.size()));
}

// ---- Edge flip -----------------------------------------------------------------------------

template <class T>
typename Surface<T>::EdgeIter rotateTri(Surface<T>& s, HalfEdge<T>* h)
{
    // Both sides need triangles. c and d are the quad's other corners, the ends of h's next and of
    // its twin's next; corners that are equal or already joined are refused before anything
    // changes.
    if (h->isBoundary || h->twin->isBoundary)
        return s.edgesEnd();
    HalfEdge<T>* hn = h->next;
    HalfEdge<T>* tn = h->twin->next;
    const auto c = hn->twin->vertex;
    const auto d = tn->twin->vertex;
    if (c == d || (c->second.halfEdge != nullptr && fanFindEnd<T>(c->second.halfEdge, d)))
        return s.edgesEnd();
    // The two triangles and then the edge are removed, leaving a four-edge cycle. The new edge
    // under the old id splits it, and closeTriangle on hn and tn makes the two new triangles.
    const unsigned id = h->edge->first;
    s.removeTriangle(h->face);
    s.removeTriangle(h->twin->face);
    s.removeEdge(h->edge, true);
    const auto e = s.addEdgeBetween(hn, tn->next, id);
    if (e == s.edgesEnd())
        return e;
    s.closeTriangle(hn);
    s.closeTriangle(tn);
    return e;
}

// ---- Filling -------------------------------------------------------------------------------

namespace holefill_detail {

template <class T>
bool holefillNested(Surface<T>& s, HalfEdge<T>* h, const T& maxEdgeLength, int depth)
{
    if (depth > kHoleFillMaxNesting) {
        writeConsoleLine(ConsoleStream::err, consoleText("holefill: nesting too deep; loop of ",
                                                         cycleLength(h), " edges given up"));
        return false;
    }
    std::uint64_t n = cycleLength(h);
    // A loop of two half-edges whose next is h's own twin is a dangling edge. Otherwise, take the
    // first side whose next has a triangle across. Removing that triangle and the shared edge
    // leaves a three-edge loop, closed under the removed triangle's id.
    if (n == 2) {
        if (h->next == h->twin) {
            writeConsoleLine(ConsoleStream::err, "isolated edge");
            return false;
        }
        for (HalfEdge<T>* c : {h, h->next}) {
            HalfEdge<T>* cn = c->next;
            if (cn->twin->isBoundary)
                continue;
            const unsigned id = cn->twin->face->first;
            s.removeTriangle(cn->twin->face);
            s.removeEdge(cn->edge, true);
            return s.closeTriangle(c, id) != s.trisEnd();
        }
        // Two edges between the same vertices, neither with a triangle: nothing to fill.
        return false;
    }
    // cycleLength is at least 1, so this catches a one-half-edge cycle.
    if (n < 3)
        return false;
    if (n == 3)
        return s.closeTriangle(h) != s.trisEnd();

    using Queue = EarQueue<T>;
    Queue queue;
    {
        HalfEdge<T>* g = h;
        do {
            queue.push(Queue::keyOf(g), holefillEarPriority(maxEdgeLength, g));
            g = g->next;
        } while (g != h);
    }
    HalfEdge<T>* handle = h;
    // A queued priority can be stale: an edge added after the ear was priced may already join a to
    // b's end. Such an ear is dropped to 0 and the next best is tried.
    while (queue.top().priority > T(0)) {
        HalfEdge<T>* a = Queue::halfEdgeOf(queue.top().key);
        HalfEdge<T>* b = a->next;
        if (fanFindEnd<T>(a, b->twin->vertex) != nullptr) {
            queue.update(queue.top().key, T(0));
            continue;
        }
        // Closing the ear takes b off the loop, so both keys leave the queue. handle is moved to a
        // half-edge still on the loop, for the last triangle and the men count.
        queue.pop();
        queue.remove(Queue::keyOf(b));
        if (handle == a || handle == b)
            handle = b->next;
        const auto e = s.addEdgeBetween(b, a);
        if (e == s.edgesEnd()) {
            writeConsoleLine(ConsoleStream::err, "holefill: failed to add edge");
            return false;
        }
        // The new edge and the triangle on a shorten the loop by one; at three half-edges the rest
        // is closed at once from handle.
        --n;
        const auto t = s.closeTriangle(a);
        if (n == 3)
            return s.closeTriangle(handle) != s.trisEnd();
        // Each side of the new triangle whose twin is boundary borders the loop. The new edge's
        // half-edges and their predecessors are always priced, which inserts them. Others are
        // repriced only while still queued, since their ears' corners may have changed.
        HalfEdge<T>* onEdge[2] = {&e->second.halfEdges[0], &e->second.halfEdges[1]};
        for (unsigned i = 0; i < 3; ++i) {
            HalfEdge<T>* x = t->second.halfEdge(i)->twin;
            if (!x->isBoundary)
                continue;
            const bool fresh = x == onEdge[0] || x == onEdge[1];
            if (fresh || queue.contains(Queue::keyOf(x)))
                queue.update(Queue::keyOf(x), holefillEarPriority(maxEdgeLength, x));
            HalfEdge<T>* p = cyclePrev(x);
            if (p != nullptr && (fresh || queue.contains(Queue::keyOf(p))))
                queue.update(Queue::keyOf(p), holefillEarPriority(maxEdgeLength, p));
        }
    }
    // A best of -1 means only forbidden ears are left, and the loop is given up.
    const T best = queue.top().priority;
    if (!(best == T(0)))
        return false;
    // A men of 2 is given up. Otherwise every piece from simplifyBoundary1 is filled; the
    // recursive call comes before &&, so a failed piece does not stop the rest.
    const int men = countMen<T>(loopVertexSet(handle));
    if (men == 2)
        return false;
    writeConsoleLine(ConsoleStream::err, consoleText(" ", n, " edges; men ", men));
    const std::vector<HalfEdge<T>*> loops = simplifyBoundary1(s, handle);
    if (loops.empty())
        return false;
    bool all = true;
    for (HalfEdge<T>* l : loops)
        all = holefillNested(s, l, maxEdgeLength, depth + 1) && all;
    return all;
}

}  // namespace holefill_detail

template <class T>
bool holefill(Surface<T>& s, HalfEdge<T>* h, const T& maxEdgeLength)
{
    return holefill_detail::holefillNested(s, h, maxEdgeLength, 0);
}

template <class T>
void fillHoles(Surface<T>& s, T maxEdgeLength)
{
    // All loop starts are gathered before any filling, so the loops visited are fixed before the
    // surface changes.
    s.buildBoundaries();
    std::vector<HalfEdge<T>*> loops;
    for (auto it = s.bdrysBegin(); it != s.bdrysEnd(); ++it)
        loops.push_back(it->second.halfEdge);
    for (HalfEdge<T>* h : loops)
        holefill(s, h, maxEdgeLength);
}

// Explicit instantiations make the definitions here available, for double and float, to code that
// includes only the header.
#define VM_HOLEFILL_INSTANTIATE(T)                                                              \
    template class EarQueue<T>;                                                                 \
    template T holefillEarPriority<T>(const T&, HalfEdge<T>* const&);                           \
    template VertexSet<T> loopVertexSet<T>(HalfEdge<T>*);                                       \
    template void buildVertexRegion<T>(VertexRegion<T>&, const VertexSet<T>&);                  \
    template int countMen<T>(const VertexSet<T>&);                                              \
    template typename Surface<T>::EdgeIter rotateTri<T>(Surface<T>&, HalfEdge<T>*);             \
    template bool holefill<T>(Surface<T>&, HalfEdge<T>*, const T&);                             \
    template bool holefill_detail::holefillNested<T>(Surface<T>&, HalfEdge<T>*, const T&, int); \
    template void fillHoles<T>(Surface<T>&, T);

VM_HOLEFILL_INSTANTIATE(double)
VM_HOLEFILL_INSTANTIATE(float)

}  // namespace Vorn
