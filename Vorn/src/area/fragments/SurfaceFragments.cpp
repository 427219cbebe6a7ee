#include "area/fragments/SurfaceFragments.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "area/RadixSort.h"
#include "area/fragments/FragmentEdges.h"
#include "area/fragments/TriangleFiller.h"
#include "loops/EdgeCrossing.h"
#include "loops/LoopCleanup.h"
#include "platform/Console.h"
#include "platform/Prefetch.h"

namespace Vorn {

namespace {

// Sorts handles into set order (by record address) and drops repeats.
template <class Iter>
void sortUnique(std::vector<Iter>& v)
{
    radixSort(
        v, [](const Iter& it) { return reinterpret_cast<std::uintptr_t>(&it->second); },
        8 * sizeof(std::uintptr_t));
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

bool report(const char* text)
{
    writeConsoleLine(ConsoleStream::err, text);
    return false;
}

}  // namespace

template <class T>
bool SurfaceFragments<T>::isWholeEdgeLoopEdge(typename Loops::LoopEdgeIter e) const
{
    return runsAlongBaseEdge<T>(&e->second.halfEdges[0]);
}

template <class T>
SurfaceFragments<T>::SurfaceFragments(const S* b, const Loops* l) : base(b), loops(l)
{}

template <class T>
SurfaceFragments<T>::SurfaceFragments(const S* b, const Loops* l,
                                      const std::vector<LoopIter>& bounding)
    : base(b), loops(l), boundary(bounding)
{
    pieces->setNextVertexId(base->getNextVertexId());
    pieces->setNextEdgeId(base->getNextEdgeId());
    pieces->setNextTriangleId(base->getNextTriangleId());
    // Edges to copy: the whole-edge loop edges' and the cut triangles' (those the loop points
    // off the base vertices touch); their ends are the corners.
    std::vector<EdgeIter> copied;
    for (auto e = loops->edgesBegin(); e != loops->edgesEnd(); ++e) {
        const auto& ends = e->second.halfEdges;
        if (ends[0].vertex->second.point.onVertex && ends[1].vertex->second.point.onVertex &&
            isWholeEdgeLoopEdge(e))
            copied.push_back(loopEdgeBaseEdge<T>(&ends[0]));
    }
    // The base records are scattered over a large heap: each walk asks for the records it reads
    // a few steps ahead, so that their misses overlap.
    constexpr std::size_t kAhead = 8;
    std::vector<TriangleIter> cut;
    auto ahead = loops->verticesBegin();
    for (std::size_t k = 0; k < kAhead && ahead != loops->verticesEnd(); ++k)
        ++ahead;
    for (auto v = loops->verticesBegin(); v != loops->verticesEnd(); ++v) {
        if (ahead != loops->verticesEnd()) {
            if (ahead->second.point.onEdge && !ahead->second.point.onVertex)
                prefetchMemory(ahead->second.point.halfEdge);
            ++ahead;
        }
        const PointOnSurface<T>& p = v->second.point;
        if (p.onVertex || !p.inTriangle)
            continue;
        if (!p.onEdge) {
            cut.push_back(p.triangle);
            continue;
        }
        for (const HalfEdge<T>* h : {p.halfEdge, p.halfEdge->twin})
            if (!h->isBoundary)
                cut.push_back(h->face);
    }
    sortUnique(cut);
    for (std::size_t i = 0; i < cut.size(); ++i) {
        if (i + kAhead < cut.size())
            prefetchMemory(&cut[i + kAhead]->second);
        if (i + kAhead / 2 < cut.size())
            prefetchMemory(cut[i + kAhead / 2]->second.halfEdge);
        for (unsigned k = 0; k < 3; ++k)
            copied.push_back(cut[i]->second.halfEdge(k)->edge);
    }
    sortUnique(copied);
    // The corners come from the edge graph, which reads the copied edges' ends anyway.
    std::vector<VertexIter> corners;
    Loops overlay;
    EdgeGraphHandOver<T> handOver;
    if (!addFragmentEdges(*base, *loops, copied, corners, *pieces, overlay, &handOver)) {
        for (const VertexIter& v : corners) {
            typename Loops::LoopVertex lv;
            lv.point.setOnVertex(v);
            overlay.addVertex(lv, v->first);
        }
        addLoopEdgesForSurfaceEdges(*base, overlay, EdgeSet<T>(copied.begin(), copied.end()));
        overlay.copyToOverlay(*loops);
        for (auto v = overlay.verticesBegin(); v != overlay.verticesEnd(); ++v) {
            const Vec3<T> p = v->second.point.position();
            pieces->addVertex(Vertex<T>(p[0], p[1], p[2]), v->first);
        }
        overlay.addLoopEdgesToSurface(*pieces);
    }
    pieces->buildBoundaries();
    {
        TriangleFiller<T> filler(*base, *pieces, *loops, boundary, overlay, handOver);
        filler.fillAll();
    }
    // Bare edges (no triangle on either side) that are no loop edge go, in ascending ids, then
    // the vertices left without an edge. Taking an edge out changes no other edge's sides, so
    // one walk does it; the loop edges come in ascending ids too and are walked alongside. The
    // boundary half-edges of the edges kept are met in the order buildBoundaries gathers them:
    // the loops are numbered from them without another walk over the edges.
    // Room for every half-edge at once: grown step by step among the edges' frees, the list
    // scattered the freed nodes that the next build's surface reuses (about 40 % slower repeated
    // builds in the benchmark).
    std::vector<HalfEdge<T>*> open;
    open.reserve(2 * pieces->numEdges());
    auto loopEdge = loops->edgesBegin();
    for (auto e = pieces->edgesBegin(); e != pieces->edgesEnd();) {
        while (loopEdge != loops->edgesEnd() && loopEdge->first < e->first)
            ++loopEdge;
        const bool isLoopEdge = loopEdge != loops->edgesEnd() && loopEdge->first == e->first;
        auto& halves = e->second.halfEdges;
        if (halves[0].isBoundary && halves[1].isBoundary && !isLoopEdge) {
            e = pieces->removeEdge(e, true);
            continue;
        }
        for (HalfEdge<T>& h : halves)
            if (h.isBoundary)
                open.push_back(&h);
        ++e;
    }
    for (auto v = pieces->vertsBegin(); v != pieces->vertsEnd();)
        v = v->second.halfEdge == nullptr ? pieces->removeVertex(v) : std::next(v);
    pieces->buildBoundaries(open);
}

template <class T>
SurfaceFragments<T>::SurfaceFragments(const Loops* l, const SurfaceFragments& other)
    : base(other.base), loops(l), pieces(std::make_unique<S>(*other.pieces))
{
    takeBoundaryFrom(other);
}

template <class T>
SurfaceFragments<T>::SurfaceFragments(const Loops* l, SurfaceFragments&& other)
    : base(other.base), loops(l), pieces(std::exchange(other.pieces, std::make_unique<S>()))
{
    takeBoundaryFrom(other);
    other.boundary.clear();
}

template <class T>
void SurfaceFragments<T>::takeBoundaryFrom(const SurfaceFragments& other)
{
    for (const LoopIter& L : other.boundary) {
        const LoopHalfEdgeRecord<T>* h = L->second.first;
        const auto e = loops->findEdge(h->edge->first);
        if (e == loops->edgesEnd())
            continue;
        const int half = h == &h->edge->second.halfEdges[1] ? 1 : 0;
        boundary.push_back(e->second.halfEdges[half].loop);
    }
}

template <class T>
SurfaceFragments<T>::SurfaceFragments(const SurfaceFragments& other)
    : base(other.base),
      loops(other.loops),
      pieces(std::make_unique<S>(*other.pieces)),
      boundary(other.boundary)
{}

template <class T>
SurfaceFragments<T>::SurfaceFragments(SurfaceFragments&& other)
    : base(other.base),
      loops(other.loops),
      pieces(std::exchange(other.pieces, std::make_unique<S>())),
      boundary(std::exchange(other.boundary, {}))
{}

template <class T>
SurfaceFragments<T>& SurfaceFragments<T>::operator=(const SurfaceFragments& other)
{
    if (this != &other) {
        *pieces = *other.pieces;
        boundary = other.boundary;
    }
    return *this;
}

template <class T>
SurfaceFragments<T>& SurfaceFragments<T>::operator=(SurfaceFragments&& other)
{
    if (this != &other) {
        // The new empty surface first: the old one is freed only once nothing can throw.
        std::unique_ptr<S> empty = std::make_unique<S>();
        pieces = std::exchange(other.pieces, std::move(empty));
        boundary = std::exchange(other.boundary, {});
    }
    return *this;
}

template <class T>
void SurfaceFragments<T>::clear()
{
    pieces->clear();
    boundary.clear();
}

template <class T>
void SurfaceFragments<T>::updateVertexPositions()
{
    for (auto v = pieces->vertsBegin(); v != pieces->vertsEnd(); ++v) {
        const auto b = base->findVertex(v->first);
        if (b != base->vertsEnd()) {
            const T p[3] = {b->second.x, b->second.y, b->second.z};
            pieces->setVertexPosition(v, p);
            continue;
        }
        const auto lv = loops->findVertex(v->first);
        if (lv != loops->verticesEnd()) {
            const Vec3<T> q = lv->second.point.position();
            const T p[3] = {q[0], q[1], q[2]};
            pieces->setVertexPosition(v, p);
        }
    }
}

template <class T>
PointOnSurface<T> SurfaceFragments<T>::basePoint(VertexIter v) const
{
    const auto lv = loops->findVertex(v->first);
    if (lv != loops->verticesEnd())
        return lv->second.point;
    PointOnSurface<T> p;
    const auto b = base->findVertex(v->first);
    if (b != base->vertsEnd())
        p.setOnVertex(b);
    return p;
}

template <class T>
typename SurfaceFragments<T>::EdgeIter SurfaceFragments<T>::baseEdge(EdgeIter e) const
{
    const PointOnSurface<T> p = basePoint(e->second.halfEdges[0].vertex);
    const PointOnSurface<T> q = basePoint(e->second.halfEdges[1].vertex);
    if (!p.onEdge || !q.onEdge)
        return base->edgesEnd();
    const EdgeSet<T> common = setIntersection(p.touchedEdges(), q.touchedEdges());
    return common.size() == 1 ? *common.begin() : base->edgesEnd();
}

template <class T>
typename SurfaceFragments<T>::TriangleIter SurfaceFragments<T>::baseTriangle(TriangleIter t) const
{
    HalfEdge<T>* h = t->second.halfEdge;
    TriangleSet<T> common = basePoint(h->vertex).touchedTriangles();
    common = setIntersection(common, basePoint(h->next->vertex).touchedTriangles());
    common = setIntersection(common, basePoint(h->next->next->vertex).touchedTriangles());
    return common.empty() ? base->trisEnd() : *common.begin();
}

template <class T>
bool SurfaceFragments<T>::checkLoopsConsistency() const
{
    for (auto v = loops->verticesBegin(); v != loops->verticesEnd(); ++v) {
        const PointOnSurface<T>& p = v->second.point;
        if (p.onVertex) {
            const auto b = base->findVertex(v->first);
            if (b == base->vertsEnd() || b != p.vertex)
                return report("loops vertex id does not match base surface");
        }
        if (pieces->findVertex(v->first) == pieces->vertsEnd())
            return report("loops vertex could not be found in fragments");
    }
    auto sameEnds = [](unsigned a0, unsigned a1, unsigned b0, unsigned b1) {
        return (a0 == b0 && a1 == b1) || (a0 == b1 && a1 == b0);
    };
    for (auto e = loops->edgesBegin(); e != loops->edgesEnd(); ++e) {
        const unsigned a = e->second.halfEdges[0].vertex->first;
        const unsigned b = e->second.halfEdges[1].vertex->first;
        if (isWholeEdgeLoopEdge(e)) {
            const auto be = base->findEdge(e->first);
            if (be == base->edgesEnd())
                return report("loops edge on whole edge could not be found in base");
            if (!sameEnds(a, b, be->second.halfEdges[0].vertex->first,
                          be->second.halfEdges[1].vertex->first))
                return report("loops edge on whole edge does not match vertices in base");
        }
        const auto fe = pieces->findEdge(e->first);
        if (fe == pieces->edgesEnd())
            return report("loops edge not found in fragments");
        if (!sameEnds(a, b, fe->second.halfEdges[0].vertex->first,
                      fe->second.halfEdges[1].vertex->first))
            return report("loops edge does not match vertices in fragments");
    }
    for (const LoopIter& L : boundary) {
        const auto found = loops->findLoop(L->first);
        if (found == loops->loopsEnd() || found != L)
            return report("surface fragments boundary vector element does not match loops");
    }
    return true;
}

template <class T>
bool SurfaceFragments<T>::boundaryLoopOnBase(TriangleIter loop, const S& surface) const
{
    HalfEdge<T>* first = loop->second.halfEdge;
    HalfEdge<T>* h = first;
    std::uint64_t steps = 0;
    do {
        if (surface.findEdge(h->edge->first) == surface.edgesEnd() && !basePoint(h->vertex).onEdge)
            return false;
        h = h->next;
    } while (h != first && h != nullptr && ++steps <= 2 * pieces->numEdges() + 2);
    return true;
}

template <class T>
std::set<HalfEdge<T>*> SurfaceFragments<T>::matchBoundaryToBase() const
{
    std::vector<TriangleIter> kept;
    for (auto b = pieces->bdrysBegin(); b != pieces->bdrysEnd(); ++b) {
        HalfEdge<T>* h = b->second.halfEdge;
        const auto g = loops->findEdge(h->edge->first);
        if (g == loops->edgesEnd()) {
            // Its catcher reports the text, once for the whole area.
            if (!boundaryLoopOnBase(b, *base))
                throw std::logic_error("boundary doesn't match base");
            kept.push_back(b);
            continue;
        }
        if (!isWholeEdgeLoopEdge(g))
            continue;
        const auto& he = g->second.halfEdges;
        const int half = he[0].vertex->first == h->vertex->first ? 0 : 1;
        for (const LoopIter& L : boundary)
            if (L == he[half].loop) {
                kept.push_back(b);
                break;
            }
    }
    std::set<HalfEdge<T>*> out;
    for (const TriangleIter& b : kept) {
        HalfEdge<T>* first = b->second.halfEdge;
        HalfEdge<T>* h = first;
        std::uint64_t steps = 0;
        do {
            const EdgeIter be = baseEdge(h->edge);
            if (be != base->edgesEnd()) {
                HalfEdge<T>* b0 = &be->second.halfEdges[0];
                out.insert(b0->vertex->first == h->vertex->first ? b0 : b0->twin);
            }
            h = h->next;
        } while (h != first && h != nullptr && ++steps <= 2 * pieces->numEdges() + 2);
    }
    return out;
}

namespace {

// The first texture vertex at h in atlas a (its id and record), or null when h has none.
template <class T>
const std::pair<const unsigned, TexVertex<T>>* firstTexVertex(const TextureAtlas<T>& a,
                                                              HalfEdge<T>* h)
{
    const auto& q = a.texVertexQueue(h);
    return q.empty() ? nullptr : &*q.front();
}

// Calls f on every half-edge with a triangle that leaves c's origin, starting at c.
template <class T, class F>
void forEachCorner(HalfEdge<T>* c, std::uint64_t limit, F f)
{
    HalfEdge<T>* h = c;
    std::uint64_t steps = 0;
    do {
        if (!h->isBoundary)
            f(h);
        h = h->twin->next;
    } while (h != nullptr && h != c && ++steps <= limit);
}

}  // namespace

template <class T>
void SurfaceFragments<T>::fillTexAtlases()
{
    pieces->setNextNormalId(base->getNextNormalId());
    for (auto a = base->atlasesBegin(); a != base->atlasesEnd(); ++a)
        fillFragmentTexAtlas(a);
}

template <class T>
void SurfaceFragments<T>::fillFragmentTexAtlas(typename S::AtlasIter baseAtlas)
{
    const Atlas& from = baseAtlas->second;
    auto own = pieces->findTextureAtlas(baseAtlas->first);
    const bool existed = own != pieces->atlasesEnd();
    if (existed) {
        writeConsoleLine(
            ConsoleStream::err,
            consoleText((own->second.numTexVertices() != 0
                             ? "called SurfaceFragments<T>::fillFragmentTexAtlas  on an already "
                               "populated TextureAtlas - is this an inefficiency?"
                             : "called SurfaceFragments<T>::fillFragmentTexAtlas on an empty "
                               "TextureAtlas - how did this happen?")));
    } else {
        own = pieces->addTextureAtlas(baseAtlas->first);
        if (own == pieces->atlasesEnd())
            return;
    }
    Atlas& into = own->second;
    // Fresh ids start above every base id and above any this atlas already uses.
    into.setNextTexVertexId(std::max(into.getNextTexVertexId(), from.getNextTexVertexId()));
    for (const auto& image : from.images)
        if (!existed ||
            std::find(into.images.begin(), into.images.end(), image) == into.images.end())
            into.images.push_back(image);
    for (auto t = pieces->trisBegin(); t != pieces->trisEnd(); ++t) {
        const TriangleIter bt = baseTriangle(t);
        if (bt == base->trisEnd() || !from.hasTexture(bt))
            continue;
        HalfEdge<T>* c = t->second.halfEdge;
        for (int i = 0; i < 3; ++i, c = c->next) {
            if (!into.texVertexQueue(c).empty())
                continue;
            const PointOnSurface<T> p = basePoint(c->vertex);
            if (p.onVertex)
                fillCornerOnBaseVertex(from, into, c, bt);
            else if (p.onEdge)
                fillCornerOnBaseEdge(from, into, c, p, bt);
            else if (p.inTriangle)
                fillCornerInBaseTriangle(from, into, c, p, bt);
        }
    }
}

template <class T>
void SurfaceFragments<T>::fillCornerOnBaseVertex(const Atlas& from, Atlas& into, HalfEdge<T>* c,
                                                 TriangleIter bt)
{
    // Only bt's own three corners are candidates.
    HalfEdge<T>* h = bt->second.halfEdge;
    for (int k = 0; k < 3 && h->vertex->first != c->vertex->first; ++k)
        h = h->next;
    if (h->vertex->first != c->vertex->first)
        return;
    const auto tb = firstTexVertex(from, h);
    if (tb == nullptr)
        return;
    auto tv = into.findTexVertex(tb->first);
    if (tv == into.texVerticesEnd())
        tv = into.addTexVertex(tb->second, tb->first);
    if (tv != into.texVerticesEnd())
        into.attachTexVertex(c, tv);
}

template <class T>
void SurfaceFragments<T>::fillCornerInBaseTriangle(const Atlas& from, Atlas& into, HalfEdge<T>* c,
                                                   const PointOnSurface<T>& p, TriangleIter bt)
{
    const Vec3<T> b = pointBaryInTriangle(p, bt);
    const std::pair<const unsigned, TexVertex<T>>* tk[3];
    for (unsigned k = 0; k < 3; ++k)
        tk[k] = firstTexVertex(from, bt->second.halfEdge(k));
    if (tk[0] == nullptr || tk[1] == nullptr || tk[2] == nullptr)
        return;
    TexVertex<T> tv;
    tv.u = (b[0] * tk[0]->second.u + b[1] * tk[1]->second.u) + b[2] * tk[2]->second.u;
    tv.v = (b[0] * tk[0]->second.v + b[1] * tk[1]->second.v) + b[2] * tk[2]->second.v;
    tv.image = tk[0]->second.image;
    const auto added = into.addTexVertex(tv);
    if (added == into.texVerticesEnd())
        return;
    forEachCorner(c, 2 * pieces->numEdges() + 2,
                  [&](HalfEdge<T>* h) { into.attachTexVertex(h, added); });
}

template <class T>
void SurfaceFragments<T>::fillCornerOnBaseEdge(const Atlas& from, Atlas& into, HalfEdge<T>* c,
                                               const PointOnSurface<T>& p, TriangleIter bt)
{
    HalfEdge<T>* e = p.halfEdge;
    HalfEdge<T>* h0 = &e->edge->second.halfEdges[0];
    HalfEdge<T>* h1 = h0->twin;
    const bool seamless = from.texVertexQueue(h0) == from.texVertexQueue(h1->next) &&
                          from.texVertexQueue(h0->next) == from.texVertexQueue(h1);
    const bool ownSide = !e->isBoundary && e->face == bt;
    HalfEdge<T>* h = ownSide ? e : e->twin;
    const T w = ownSide ? p.t : T(1) - p.t;
    const auto ta = firstTexVertex(from, h->next);
    const auto tb = firstTexVertex(from, h);
    if (ta == nullptr || tb == nullptr)
        return;
    TexVertex<T> tv;
    tv.u = w * ta->second.u + (T(1) - w) * tb->second.u;
    tv.v = w * ta->second.v + (T(1) - w) * tb->second.v;
    tv.image = tb->second.image;
    const auto added = into.addTexVertex(tv);
    if (added == into.texVerticesEnd())
        return;
    forEachCorner(c, 2 * pieces->numEdges() + 2, [&](HalfEdge<T>* g) {
        if (seamless || baseTriangle(g->face) == bt)
            into.attachTexVertex(g, added);
    });
}

template class SurfaceFragments<double>;
template class SurfaceFragments<float>;

}  // namespace Vorn
