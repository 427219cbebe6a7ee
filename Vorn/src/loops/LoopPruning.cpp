/*
 * Checks loop vertex points against a surface by element id and drops what no longer fits: edges
 * with a failing end first, then the failing vertices.
 */
#include "loops/LoopPruning.h"

#include <vector>

namespace Vorn {

// The most specific flag decides which element is checked: vertex, then edge, then triangle; a
// point with none of the flags fails.
template <class T>
bool pointStillOn(const PointOnSurface<T>& p, const Surface<T>& s)
{
    // The feature id names the most specific element; the element found under it must be the
    // very record p holds before p's other handles are trusted.
    const unsigned id = unsigned(p.featureId);
    if (p.onVertex) {
        if (s.findVertex(id) != p.vertex)
            return false;
    } else if (p.onEdge) {
        // The edge counts only when p's half-edge is one of its two.
        const auto e = s.findEdge(id);
        if (e == s.edgesEnd() ||
            (p.halfEdge != &e->second.halfEdges[0] && p.halfEdge != &e->second.halfEdges[1]))
            return false;
    } else if (p.inTriangle) {
        if (s.findTriangle(id) != p.triangle)
            return false;
    } else {
        return false;
    }
    return p.isConsistentWith(s);
}

template <class T>
void pruneLoopsToSurface(LoopsOnSurface<T>& loops, const Surface<T>& surface)
{
    // Ids are gathered before any removal. Edges go first, so every failing vertex has already
    // lost all its edges when it is removed.
    std::vector<unsigned> edges;
    for (auto e = loops.edgesBegin(); e != loops.edgesEnd(); ++e)
        if (!pointStillOn(e->second.halfEdges[0].vertex->second.point, surface) ||
            !pointStillOn(e->second.halfEdges[1].vertex->second.point, surface))
            edges.push_back(e->first);
    for (const unsigned id : edges)
        loops.removeEdge(loops.findEdge(id));
    std::vector<unsigned> vertices;
    for (auto v = loops.verticesBegin(); v != loops.verticesEnd(); ++v)
        if (!pointStillOn(v->second.point, surface))
            vertices.push_back(v->first);
    for (const unsigned id : vertices)
        loops.removeVertex(loops.findVertex(id));
}

template bool pointStillOn(const PointOnSurface<double>&, const Surface<double>&);
template bool pointStillOn(const PointOnSurface<float>&, const Surface<float>&);
template void pruneLoopsToSurface(LoopsOnSurface<double>&, const Surface<double>&);
template void pruneLoopsToSurface(LoopsOnSurface<float>&, const Surface<float>&);

}  // namespace Vorn
