#include "camera/CutAreaOut.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "area/AreaAlgebra.h"
#include "loops/LoopPruning.h"
#include "loops/VecOps.h"
#include "platform/Process.h"
#include "surface/Graft.h"
#include "surface/RigidTransform.h"

namespace Vorn {

namespace {

void say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(consoleMutex);
    std::cerr << line << std::endl;
}

template <class T>
bool meets(const TriangleSet<T>& a, const TriangleSet<T>& b)
{
    return !setIntersection(a, b).empty();
}

// The point of s standing for p, a point of the grafted fragment surface, found through the ids
// the graft kept; false when s lacks that element.
template <class T>
bool placeOnSurface(const Surface<T>& s, const PointOnSurface<T>& p, PointOnSurface<T>& q)
{
    if (p.onVertex) {
        const auto v = s.findVertex(p.vertex->first);
        if (v == s.vertsEnd())
            return false;
        q.setOnVertex(v);
    } else if (p.onEdge) {
        const auto e = s.findEdge(p.halfEdge->edge->first);
        if (e == s.edgesEnd())
            return false;
        HalfEdge<T>* h = &e->second.halfEdges[0];
        const Vec3<T> a = vertexPosition<T>(h->vertex);
        const T L = norm(vsub(vertexPosition<T>(h->twin->vertex), a));
        const T d = norm(vsub(p.position(), a));
        q.setOnEdge(h, L == T(0) ? T(0) : std::min(T(1), d / L));
    } else if (p.inTriangle) {
        const auto t = s.findTriangle(p.triangle->first);
        if (t == s.trisEnd())
            return false;
        q.setInTriangle(t, p.position(), false);
    } else {
        return false;
    }
    return true;
}

}  // namespace

template <class T>
void cutAreaOut(AppSurface<T>& surface, const AreaOnSurface<T>& area)
{
    Surface<T>& s = surface;
    if (area.base() != &s) {
        say("cutAreaOut: the area lies on another surface; nothing was removed");
        return;
    }
    AreaOnSurface<T> C = complementArea(area);
    if (!C.checkConsistency()) {
        say("cutAreaOut: the complement of the area could not be built; nothing was removed");
        return;
    }
    C.fillTexAtlases();
    const TriangleSet<T> R =
        setUnion(setUnion(area.interior(), C.cutTriangles()), area.cutTriangles());

    std::vector<std::string> inside;
    std::vector<std::pair<std::string, PointOnSurface<T>>> moving;
    for (const auto& [name, point] : surface.landmarks()) {
        if (area.classify(point) == 0) {
            inside.push_back(name);
        } else if (meets<T>(point.touchedTriangles(), R)) {
            say("Relocating landmark " + name);
            moving.emplace_back(name, C.fragmentPointFor(point));
        }
    }
    for (const std::string& name : inside)
        surface.removeLandmark(name);

    const Surface<T>& pieces = C.fragmentSurface();
    for (const auto& t : R) {
        HalfEdge<T>* h[3];
        typename Surface<T>::VertexIter corner[3];
        for (unsigned i = 0; i < 3; ++i) {
            h[i] = t->second.halfEdge(i);
            corner[i] = t->second.vertex(i);
        }
        s.removeTriangle(t);
        // Edges the pieces also hold stay: the graft joins the pieces along them.
        for (unsigned i = 0; i < 3; ++i)
            if (h[i]->isBoundary && h[i]->twin->isBoundary &&
                pieces.findEdge(h[i]->edge->first) == pieces.edgesEnd())
                s.removeEdge(h[i]->edge, true);
        for (unsigned i = 0; i < 3; ++i)
            if (corner[i]->second.halfEdge == nullptr)
                s.removeVertex(corner[i]);
    }
    say("***base.numEdges() : " + std::to_string(s.numEdges()));
    s.buildBoundaries();
    EdgeSet<T> pendingEdges;
    for (auto e = pieces.edgesBegin(); e != pieces.edgesEnd(); ++e)
        pendingEdges.insert(e);
    TriangleSet<T> pieceTriangles;
    for (auto t = pieces.trisBegin(); t != pieces.trisEnd(); ++t)
        pieceTriangles.insert(t);
    graftTriangles(pieces, pendingEdges, pieceTriangles, s, true);
    fillVertexNormals(s);
    surface.surfaceModified();

    for (const auto& [name, p] : moving) {
        PointOnSurface<T> q;
        if (placeOnSurface(s, p, q))
            surface.setLandmark(name, q);
        else
            say("cutAreaOut: landmark " + name +
                " stays where it was: its place on the grafted pieces is missing");
    }

    std::vector<std::string> names;
    for (const auto& entry : surface.namedLoopSets())
        names.push_back(entry.first);
    for (const std::string& name : names) {
        const LoopsOnSurface<T>& stored = surface.namedLoops(name);
        LoopsOnSurface<T> L(stored);
        pruneLoopsToSurface(L, s);
        if (L.vertexCount() != stored.vertexCount())
            surface.setNamedLoops(name, L);
    }
}

template void cutAreaOut(AppSurface<double>&, const AreaOnSurface<double>&);
template void cutAreaOut(AppSurface<float>&, const AreaOnSurface<float>&);

}  // namespace Vorn
