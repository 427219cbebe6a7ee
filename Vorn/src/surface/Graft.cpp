#include "surface/Graft.h"

#include <map>
#include <set>

#include "platform/Console.h"

namespace Vorn {

namespace {

template <class T>
std::uint64_t walkBound(const Surface<T>& s)
{
    return 2 * s.numEdges() + 2;
}

// The half-edge whose next is q (the twin of q's predecessor in its origin's fan), or nullptr.
template <class T>
HalfEdge<T>* previousOf(const Surface<T>& s, HalfEdge<T>* q)
{
    HalfEdge<T>* g = q;
    for (std::uint64_t steps = walkBound(s); steps > 0 && g != nullptr; --steps) {
        if (g->twin->next == q)
            return g->twin;
        g = g->twin->next;
        if (g == q)
            break;
    }
    return nullptr;
}

// The half-edge of edge e (of b) whose origin has the given vertex id.
template <class T>
HalfEdge<T>* leaving(typename Surface<T>::EdgeIter e, unsigned vertexId)
{
    HalfEdge<T>* h = &e->second.halfEdges[0];
    return h->vertex->first == vertexId ? h : &e->second.halfEdges[1];
}

bool failWith(const char* text)
{
    writeConsoleLine(ConsoleStream::err, text);
    return false;
}

}  // namespace

template <class T>
bool findInsertionBoundaryEdge(const Surface<T>& a, Surface<T>& b, HalfEdge<T>* h,
                               HalfEdge<T>*& bein)
{
    using HE = HalfEdge<T>;
    HE* hn = h->next;
    const unsigned vId = hn->vertex->first;
    const auto vb = b.findVertex(vId);
    const auto cont = b.findEdge(hn->edge->first);
    if (cont != b.edgesEnd() && !hn->isBoundary) {
        bein = leaving<T>(cont, vId);
        if (bein->isBoundary)
            return true;
    }

    const std::uint64_t boundA = walkBound(a);
    const std::uint64_t boundB = walkBound(b);
    HE* start = vb->second.halfEdge;
    int gaps = 0;
    HE* gap = nullptr;
    HE* g = start;
    for (std::uint64_t steps = boundB; steps > 0 && g != nullptr; --steps) {
        if (g->isBoundary) {
            ++gaps;
            gap = g;
        }
        g = g->twin->next;
        if (g == start)
            break;
    }
    if (gaps == 1) {
        bein = gap;
        return true;
    }

    // The copied edges next to h's place in a's fan around v, forward and backward.
    auto hi = b.edgesEnd();
    g = hn;
    for (std::uint64_t steps = boundA;; --steps) {
        hi = b.findEdge(g->edge->first);
        if (hi != b.edgesEnd())
            break;
        g = g->twin->next;
        if (g == hn || steps == 0)
            return failWith("Failed to find end-of-search edge in a");
    }
    auto lo = b.edgesEnd();
    HE* back = previousOf(a, hn);
    HE* backStart = back == nullptr ? nullptr : back->twin;  // the outgoing half-edge before hn
    g = backStart;
    for (std::uint64_t steps = boundA;; --steps) {
        if (g == nullptr || steps == 0)
            return failWith("Failed to find end-of-search edge in a");
        lo = b.findEdge(g->edge->first);
        if (lo != b.edgesEnd())
            break;
        HE* p = previousOf(a, g);
        g = p == nullptr ? nullptr : p->twin;
        if (g == backStart)
            return failWith("Failed to find end-of-search edge in a");
    }
    if (lo == hi)
        return failWith("empty search range from a to b");

    // The boundary gaps of b's fan strictly after lo, up to and including hi.
    HE* loOut = leaving<T>(lo, vId);
    HE* hiOut = leaving<T>(hi, vId);
    if (loOut == hiOut)
        return failWith("Never reached bhein_hi");
    int count = 0;
    g = loOut;
    for (std::uint64_t steps = boundB;; --steps) {
        g = g->twin->next;
        if (g == nullptr || g == loOut || steps == 0)
            return failWith("Never reached bhein_hi");
        if (g->isBoundary) {
            ++count;
            bein = g;
        }
        if (g == hiOut)
            break;
    }
    if (count == 1)
        return true;
    if (count == 0) {
        const Vertex<T>& p = vb->second;
        writeConsoleLine(ConsoleStream::err,
                         consoleText("b appears inconsistent with a: no boundary gap at vertex ",
                                     vId, " = (", p.x, ",", p.y, ",", p.z, ") between edges ",
                                     lo->first, " and ", hi->first));
        return false;
    }
    return failWith("ambiguous connectivity at a/b interface");
}

template <class T>
bool graftTriangles(const Surface<T>& a, EdgeSet<T>& pending, const TriangleSet<T>& tris,
                    Surface<T>& b, bool rebuildBoundaries)
{
    using S = Surface<T>;
    using HE = HalfEdge<T>;
    for (const auto& t : tris)
        for (unsigned i = 0; i < 3; ++i)
            pending.insert(t->second.halfEdge(i)->edge);
    for (const auto& e : pending) {
        for (const HE& h : e->second.halfEdges) {
            const Vertex<T>& v = h.vertex->second;
            b.addVertex(Vertex<T>(v.x, v.y, v.z), h.vertex->first);
            if (h.normal != S::nullNormal) {
                const T vec[3] = {h.normal->second.nx, h.normal->second.ny, h.normal->second.nz};
                b.addNormal(vec, h.normal->first);
            }
        }
    }

    while (!pending.empty()) {
        bool placed = false;
        const std::vector<typename S::EdgeIter> pass(pending.rbegin(), pending.rend());
        for (const auto& e : pass) {
            const unsigned id = e->first;
            if (b.findEdge(id) != b.edgesEnd()) {
                pending.erase(e);
                placed = true;
                continue;
            }
            HE* h0 = &e->second.halfEdges[0];
            HE* h1 = &e->second.halfEdges[1];
            const auto p = b.findVertex(h0->vertex->first);
            const auto q = b.findVertex(h1->vertex->first);
            const bool pIsolated = p->second.halfEdge == nullptr;
            const bool qIsolated = q->second.halfEdge == nullptr;
            auto added = b.edgesEnd();
            HE* bein0 = nullptr;
            HE* bein1 = nullptr;
            if (pIsolated && qIsolated) {
                added = b.addEdge(p, q, id);
            } else if (pIsolated) {
                if (findInsertionBoundaryEdge(a, b, h0, bein0))
                    added = b.addEdgeBefore(p, bein0, id);
            } else if (qIsolated) {
                if (findInsertionBoundaryEdge(a, b, h1, bein1)) {
                    HE* before = previousOf(b, bein1);
                    if (before != nullptr)
                        added = b.addEdgeAfter(before, q, id);
                }
            } else if (findInsertionBoundaryEdge(a, b, h0, bein0) &&
                       findInsertionBoundaryEdge(a, b, h1, bein1)) {
                HE* before = previousOf(b, bein1);
                if (before != nullptr)
                    added = b.addEdgeBetween(before, bein0, id);
            }
            if (added == b.edgesEnd())
                continue;
            for (int k = 0; k < 2; ++k) {
                const auto n = e->second.halfEdges[k].normal;
                if (n != S::nullNormal)
                    b.setHalfEdgeNormal(&added->second.halfEdges[k], b.findNormal(n->first));
            }
            pending.erase(e);
            placed = true;
        }
        if (!placed) {
            writeConsoleLine(ConsoleStream::err,
                             "Unable to unambiguously connect another edge from a into b");
            return false;
        }
    }

    bool complete = true;
    std::vector<HE*> corners;
    for (const auto& t : tris) {
        HE* h = t->second.halfEdge;
        HE* own = leaving<T>(b.findEdge(h->edge->first), h->vertex->first);
        if (b.closeTriangle(own, t->first) == b.trisEnd()) {
            writeConsoleLine(ConsoleStream::err,
                             consoleText("Unable to close triangle ", t->first));
            complete = false;
        }
        for (unsigned i = 0; i < 3; ++i)
            corners.push_back(t->second.halfEdge(i));
    }
    if (rebuildBoundaries)
        b.buildBoundaries();

    for (auto atlasA = a.atlasesBegin(); atlasA != a.atlasesEnd(); ++atlasA) {
        TextureAtlas<T>& from = atlasA->second;
        if (from.numTexVertices() == 0)
            continue;
        auto into = b.findTextureAtlas(atlasA->first);
        std::set<const ImageA*> met;
        for (HE* h : corners) {
            const auto queue = from.texVertexQueue(h);
            if (queue.empty())
                continue;
            HE* own = b.halfEdgeById(S::halfEdgeId(h));
            if (into == b.atlasesEnd()) {
                into = b.addTextureAtlas(atlasA->first);
                into->second.name = from.name;
            }
            for (const auto& tv : queue) {
                ImageA* img = tv->second.image;
                if (img != nullptr && met.insert(img).second) {
                    for (const auto& shared : from.images) {
                        if (shared.get() != img)
                            continue;
                        bool held = false;
                        for (const auto& mine : into->second.images)
                            held = held || mine.get() == img;
                        if (!held)
                            into->second.images.push_back(shared);
                        break;
                    }
                }
                auto own_tv = into->second.findTexVertex(tv->first);
                if (own_tv == into->second.texVerticesEnd())
                    own_tv = into->second.addTexVertex(tv->second, tv->first);
                into->second.attachTexVertex(own, own_tv);
            }
        }
    }
    return complete;
}

template bool graftTriangles(const Surface<double>&, EdgeSet<double>&, const TriangleSet<double>&,
                             Surface<double>&, bool);
template bool graftTriangles(const Surface<float>&, EdgeSet<float>&, const TriangleSet<float>&,
                             Surface<float>&, bool);
template bool findInsertionBoundaryEdge(const Surface<double>&, Surface<double>&, HalfEdge<double>*,
                                        HalfEdge<double>*&);
template bool findInsertionBoundaryEdge(const Surface<float>&, Surface<float>&, HalfEdge<float>*,
                                        HalfEdge<float>*&);

}  // namespace Vorn
