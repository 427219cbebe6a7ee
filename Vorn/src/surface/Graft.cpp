#include "surface/Graft.h"

#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/Console.h"

namespace Vorn {

namespace {

template <class T>
std::uint64_t walkBound(const Surface<T>& s)
{
    return 2 * s.numEdges() + 2;
}

// The half-edge whose next is q (the twin of q's predecessor in its origin's fan), or nullptr;
// the steps taken are added to steps.
template <class T>
HalfEdge<T>* previousOf(const Surface<T>& s, HalfEdge<T>* q, std::uint64_t& steps)
{
    HalfEdge<T>* g = q;
    for (std::uint64_t left = walkBound(s); left > 0 && g != nullptr; --left) {
        ++steps;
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

// The fans of a round the vertices where a graft splices edges in, searched for the nearest
// edges b holds on either side of a half-edge. A search walks the fan; one that has walked
// indexSteps steps stops, and the fan is kept in fan order with the places of the edges b holds
// in an ordered set (a graft tells it of each edge it adds), so that its searches cost log n
// instead of the fan (or its square, going back): a vertex of a with n triangles would otherwise
// cost n^2 or more. Only a fan that is one cycle of half-edges leaving its vertex is kept; from
// the half-edges of any other the searches walk, every time, as they did before.
template <class T>
class SourceFans {
public:
    using S = Surface<T>;
    using HE = HalfEdge<T>;
    using EdgeIter = typename S::EdgeIter;

    SourceFans(const S& a, const S& b, std::uint64_t indexSteps)
        : a_(a), b_(b), indexSteps_(indexSteps)
    {}

    // hi: the first edge b holds from hn on in its fan (hn first); lo: the first going back
    // from the half-edge before hn (hn last). False, with the message, when there is none.
    bool around(HE* hn, EdgeIter& lo, EdgeIter& hi)
    {
        auto at = placeOf_.find(hn);
        if (at != placeOf_.end() && at->second.fan != kWalked)
            return kept(at->second, lo, hi);
        std::uint64_t steps = 0;
        Search found = walked(hn, lo, hi, steps, at == placeOf_.end() ? indexSteps_ : UINT64_MAX);
        if (found == Search::stopped) {
            keep(hn);
            at = placeOf_.find(hn);
            if (at != placeOf_.end() && at->second.fan != kWalked) {
                steps_ += steps;
                return kept(at->second, lo, hi);
            }
            found = walked(hn, lo, hi, steps, UINT64_MAX);
        }
        steps_ += steps;
        return found == Search::found;
    }

    // b now holds a's edge e.
    void placed(EdgeIter e)
    {
        for (const HE& h : e->second.halfEdges) {
            const auto at = placeOf_.find(&h);
            if (at != placeOf_.end() && at->second.fan != kWalked)
                fans_[at->second.fan].held.insert(at->second.at);
        }
    }

    std::uint64_t steps() const { return steps_; }

private:
    // The place of a half-edge whose fan is not one cycle: searched by walking, always.
    static constexpr std::uint32_t kWalked = 0xFFFFFFFFu;
    struct Place {
        std::uint32_t fan, at;
    };
    struct Fan {
        std::vector<HE*> order;
        std::set<std::uint32_t> held;
    };

    enum class Search { found, none, stopped };

    // The search walked, stopped once it has taken `stop` steps (the fan is then worth keeping).
    Search walked(HE* hn, EdgeIter& lo, EdgeIter& hi, std::uint64_t& steps,
                  std::uint64_t stop) const
    {
        const std::uint64_t bound = walkBound(a_);
        const std::uint64_t start = steps;
        HE* g = hn;
        for (std::uint64_t left = bound;; --left) {
            hi = b_.findEdge(g->edge->first);
            if (hi != b_.edgesEnd())
                break;
            g = g->twin->next;
            if (++steps - start >= stop)
                return Search::stopped;
            if (g == nullptr || g == hn || left == 0)
                return none();
        }
        // Each step back walks round the fan to find the half-edge before.
        HE* back = previousOf(a_, hn, steps);
        HE* backStart = back == nullptr ? nullptr : back->twin;  // the half-edge before hn
        g = backStart;
        for (std::uint64_t left = bound;; --left) {
            if (steps - start >= stop)
                return Search::stopped;
            if (g == nullptr || left == 0)
                return none();
            lo = b_.findEdge(g->edge->first);
            if (lo != b_.edgesEnd())
                break;
            HE* p = previousOf(a_, g, steps);
            g = p == nullptr ? nullptr : p->twin;
            if (g == backStart)
                return none();
        }
        return Search::found;
    }

    static Search none()
    {
        failWith("Failed to find end-of-search edge in a");
        return Search::none;
    }

    bool kept(Place p, EdgeIter& lo, EdgeIter& hi) const
    {
        const Fan& f = fans_[p.fan];
        if (f.held.empty())
            return none() == Search::found;
        const auto up = f.held.lower_bound(p.at);
        const std::uint32_t hiAt = up == f.held.end() ? *f.held.begin() : *up;
        const std::uint32_t loAt = up == f.held.begin() ? *f.held.rbegin() : *std::prev(up);
        hi = b_.findEdge(f.order[hiAt]->edge->first);
        lo = b_.findEdge(f.order[loAt]->edge->first);
        return true;
    }

    void keep(HE* hn)
    {
        const auto fan = std::uint32_t(fans_.size());
        Fan f;
        HE* g = hn;
        bool cycle = false;
        for (std::uint64_t left = walkBound(a_); left > 0; --left) {
            if (g == nullptr || g->twin == nullptr || g->vertex != hn->vertex ||
                !placeOf_.emplace(g, Place{fan, std::uint32_t(f.order.size())}).second)
                break;
            f.order.push_back(g);
            g = g->twin->next;
            if (g == hn) {
                cycle = true;
                break;
            }
        }
        steps_ += f.order.size();
        if (!cycle) {
            for (HE* h : f.order)
                placeOf_[h].fan = kWalked;
            return;
        }
        for (std::uint32_t k = 0; k < f.order.size(); ++k)
            if (b_.findEdge(f.order[k]->edge->first) != b_.edgesEnd())
                f.held.insert(f.held.end(), k);
        fans_.push_back(std::move(f));
    }

    const S& a_;
    const S& b_;
    std::uint64_t indexSteps_;
    std::vector<Fan> fans_;
    std::unordered_map<const HE*, Place> placeOf_;
    std::uint64_t steps_ = 0;
};

// findInsertionBoundaryEdge, a's fans searched through fans.
template <class T>
bool findGap(Surface<T>& b, HalfEdge<T>* h, HalfEdge<T>*& bein, SourceFans<T>& fans)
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

    HE* only = nullptr;
    if (b.boundaryHalfEdgesInFan(vb, nullptr, nullptr, only) == 1) {
        bein = only;
        return true;
    }

    // The copied edges next to h's place in a's fan around v, forward and backward.
    auto lo = b.edgesEnd();
    auto hi = b.edgesEnd();
    if (!fans.around(hn, lo, hi))
        return false;
    if (lo == hi)
        return failWith("empty search range from a to b");

    // The boundary gaps of b's fan strictly after lo, up to and including hi.
    const int count = b.boundaryHalfEdgesInFan(vb, leaving<T>(lo, vId), leaving<T>(hi, vId), only);
    if (count < 0)
        return failWith("Never reached bhein_hi");
    if (count == 1) {
        bein = only;
        return true;
    }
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

// Places the edges of pending into b, pass after pass, each pass from the last to the first;
// false, with the message, when a pass places none.
template <class T>
bool placeEdges(EdgeSet<T>& pending, Surface<T>& b, SourceFans<T>& fans)
{
    using S = Surface<T>;
    using HE = HalfEdge<T>;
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
                if (findGap(b, h0, bein0, fans))
                    added = b.addEdgeBefore(p, bein0, b.halfEdgeInto(bein0), id);
            } else if (qIsolated) {
                if (findGap(b, h1, bein1, fans)) {
                    HE* before = b.halfEdgeInto(bein1);
                    if (before != nullptr)
                        added = b.addEdgeAfter(before, q, id);
                }
            } else if (findGap(b, h0, bein0, fans) && findGap(b, h1, bein1, fans)) {
                HE* before = b.halfEdgeInto(bein1);
                if (before != nullptr)
                    added = b.addEdgeBetween(before, bein0, b.halfEdgeInto(bein0), id);
            }
            if (added == b.edgesEnd())
                continue;
            for (int k = 0; k < 2; ++k) {
                const auto n = e->second.halfEdges[k].normal;
                if (n != S::nullNormal)
                    b.setHalfEdgeNormal(&added->second.halfEdges[k], b.findNormal(n->first));
            }
            fans.placed(e);
            pending.erase(e);
            placed = true;
        }
        if (!placed) {
            writeConsoleLine(ConsoleStream::err,
                             "Unable to unambiguously connect another edge from a into b");
            return false;
        }
    }
    return true;
}

}  // namespace

template <class T>
bool findInsertionBoundaryEdge(const Surface<T>& a, Surface<T>& b, HalfEdge<T>* h,
                               HalfEdge<T>*& bein)
{
    // One search: a's fan is walked.
    SourceFans<T> fans(a, b, UINT64_MAX);
    return findGap(b, h, bein, fans);
}

template <class T>
bool graftTriangles(const Surface<T>& a, EdgeSet<T>& pending, const TriangleSet<T>& tris,
                    Surface<T>& b, bool rebuildBoundaries)
{
    std::uint64_t sourceSteps = 0;
    return graftTriangles(a, pending, tris, b, rebuildBoundaries, sourceSteps);
}

template <class T>
bool graftTriangles(const Surface<T>& a, EdgeSet<T>& pending, const TriangleSet<T>& tris,
                    Surface<T>& b, bool rebuildBoundaries, std::uint64_t& sourceSteps)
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

    // b's fans are searched through b (its fan index), a's through fans.
    SourceFans<T> fans(a, b, b.fanIndexSteps());
    const bool complete = placeEdges(pending, b, fans);
    sourceSteps += fans.steps();
    if (!complete)
        return false;

    bool closed = true;
    std::vector<HE*> corners;
    for (const auto& t : tris) {
        HE* h = t->second.halfEdge;
        HE* own = leaving<T>(b.findEdge(h->edge->first), h->vertex->first);
        if (b.closeTriangle(own, t->first) == b.trisEnd()) {
            writeConsoleLine(ConsoleStream::err,
                             consoleText("Unable to close triangle ", t->first));
            closed = false;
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
    return closed;
}

template bool graftTriangles(const Surface<double>&, EdgeSet<double>&, const TriangleSet<double>&,
                             Surface<double>&, bool);
template bool graftTriangles(const Surface<float>&, EdgeSet<float>&, const TriangleSet<float>&,
                             Surface<float>&, bool);
template bool graftTriangles(const Surface<double>&, EdgeSet<double>&, const TriangleSet<double>&,
                             Surface<double>&, bool, std::uint64_t&);
template bool graftTriangles(const Surface<float>&, EdgeSet<float>&, const TriangleSet<float>&,
                             Surface<float>&, bool, std::uint64_t&);
template bool findInsertionBoundaryEdge(const Surface<double>&, Surface<double>&, HalfEdge<double>*,
                                        HalfEdge<double>*&);
template bool findInsertionBoundaryEdge(const Surface<float>&, Surface<float>&, HalfEdge<float>*,
                                        HalfEdge<float>*&);

}  // namespace Vorn
