#include "area/TriangleStrips.h"

#include "surface/ElementSets.h"
#include "surface/Triangle.h"

namespace Vorn {

namespace {

// Whether a strip may cross from the triangle of h into the triangle of its twin: not a
// boundary, a triangle still free and not yet in this candidate, and no normal seam.
template <class T>
bool canCross(const HalfEdge<T>* h, const TriangleSet<T>& remaining, const TriangleSet<T>& used)
{
    const HalfEdge<T>* g = h->twin;
    if (g->isBoundary)
        return false;
    if (used.count(g->face) != 0 || remaining.count(g->face) == 0)
        return false;
    return h->normal == g->next->normal && h->next->normal == g->normal;
}

template <class T>
TriangleStrip<T> growCandidate(HalfEdge<T>* start, const TriangleSet<T>& remaining,
                               TriangleSet<T>& used)
{
    TriangleStrip<T> s;
    s.front = start;
    s.frontParity = true;
    s.back = start->next->twin;
    s.backParity = false;
    s.triangleCount = 1;
    while (canCross<T>(s.front, remaining, used)) {
        HalfEdge<T>* g = s.front->twin;
        used.insert(g->face);
        ++s.triangleCount;
        s.front = s.frontParity ? g->next : g->next->next;
        s.frontParity = !s.frontParity;
    }
    // The back half-edge lies beyond the strip, so its twin is the one inside.
    while (canCross<T>(s.back->twin, remaining, used)) {
        HalfEdge<T>* b = s.back;
        used.insert(b->face);
        ++s.triangleCount;
        s.back = s.backParity ? b->next->twin : b->next->next->twin;
        s.backParity = !s.backParity;
    }
    if (!s.frontParity) {
        s.front = s.front->next->next->twin;
        s.frontParity = true;
        --s.triangleCount;
    }
    return s;
}

}  // namespace

template <class T>
std::vector<typename Surface<T>::TriangleIter> stripTriangles(const TriangleStrip<T>& strip)
{
    std::vector<typename Surface<T>::TriangleIter> faces;
    faces.reserve(strip.triangleCount);
    const HalfEdge<T>* c = strip.front;
    bool p = strip.frontParity;
    for (std::uint32_t k = 0; k < strip.triangleCount; ++k) {
        faces.push_back(c->face);
        c = p ? c->next->twin : c->next->next->twin;
        p = !p;
    }
    return faces;
}

template <class T>
void buildTriangleStrips(const Surface<T>& surface, std::vector<TriangleStrip<T>>& strips)
{
    strips.clear();
    TriangleSet<T> remaining;
    for (auto t = surface.trisBegin(); t != surface.trisEnd(); ++t)
        remaining.insert(t);
    TriangleSet<T> used;
    while (!remaining.empty()) {
        const auto t = *remaining.begin();
        TriangleStrip<T> best;
        for (unsigned i = 0; i < 3; ++i) {
            used.clear();
            used.insert(t);
            TriangleStrip<T> candidate = growCandidate<T>(t->second.halfEdge(i), remaining, used);
            if (candidate.triangleCount > best.triangleCount)
                best = candidate;
        }
        for (const auto& face : stripTriangles(best))
            remaining.erase(face);
        strips.push_back(best);
    }
}

template struct TriangleStrip<double>;
template struct TriangleStrip<float>;
template void buildTriangleStrips(const Surface<double>&, std::vector<TriangleStrip<double>>&);
template void buildTriangleStrips(const Surface<float>&, std::vector<TriangleStrip<float>>&);
template std::vector<Surface<double>::TriangleIter> stripTriangles(const TriangleStrip<double>&);
template std::vector<Surface<float>::TriangleIter> stripTriangles(const TriangleStrip<float>&);

}  // namespace Vorn
