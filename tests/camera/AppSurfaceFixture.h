#pragma once
// Helpers of the capture-surface tests: a grid surface, a real mesh, recorders of the five change
// signals with a runner of signal tables, and checks that a point's handles are elements of a
// given surface.

#include <functional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include <gtest/gtest.h>

#include "camera/AppSurface.h"
#include "meshfile/ObjReader.h"
#include "realdata.h"

namespace vmtest {

// Counts the emissions of all five signals.
struct SignalCounts {
    int transform = 0, landmarks = 0, moved = 0, area = 0, surface = 0;
    std::vector<boost::signals2::scoped_connection> connections;

    template <class T>
    explicit SignalCounts(const Vorn::AppSurface<T>& s)
    {
        connections.emplace_back(s.connectTransformChanged([this] { ++transform; }));
        connections.emplace_back(s.connectLandmarksChanged([this] { ++landmarks; }));
        connections.emplace_back(s.connectLandmarkMoved([this](std::string) { ++moved; }));
        connections.emplace_back(s.connectAreaChanged([this] { ++area; }));
        connections.emplace_back(s.connectSurfaceChanged([this] { ++surface; }));
    }
    int total() const { return transform + landmarks + moved + area + surface; }
};

// Records every emission of the five signals in order, each with what its slot saw:
// "transform cache=N" (the cache size), "landmarks n=N sel=M" (landmarks and selected names),
// "moved NAME", "area tris=N" (whole triangles of the area) and "surface".
struct SignalLog {
    std::vector<std::string> events;
    std::vector<boost::signals2::scoped_connection> connections;

    template <class T>
    explicit SignalLog(const Vorn::AppSurface<T>& s)
    {
        connections.emplace_back(s.connectTransformChanged(
            [this, &s] { events.push_back("transform cache=" + count(s.cache().size())); }));
        connections.emplace_back(s.connectLandmarksChanged([this, &s] {
            events.push_back("landmarks n=" + count(s.numLandmarks()) +
                             " sel=" + count(s.selectedLandmarks().size()));
        }));
        connections.emplace_back(s.connectLandmarkMoved(
            [this](std::string name) { events.push_back("moved " + name); }));
        connections.emplace_back(s.connectAreaChanged(
            [this, &s] { events.push_back("area tris=" + count(s.areaTriangles().size())); }));
        connections.emplace_back(s.connectSurfaceChanged([this] { events.push_back("surface"); }));
    }

    static std::string count(std::size_t n) { return std::to_string(n); }
};

// One row of a signal table: what a member call on a fresh fixture surface emits.
template <class T>
struct SignalRow {
    const char* what;
    std::function<void(Vorn::AppSurface<T>&)> act;
    std::vector<std::string> events;
};

// Runs every row on the surface `s` of a fresh Fixture and compares the signals it emitted.
template <class Fixture, class T>
void expectSignalRows(const std::vector<SignalRow<T>>& rows)
{
    for (const SignalRow<T>& row : rows) {
        SCOPED_TRACE(row.what);
        Fixture f;
        SignalLog log(f.s);
        row.act(f.s);
        EXPECT_EQ(log.events, row.events);
    }
}

// Reads an OBJ file below realdataDir() / "mesh" with the project's reader, then notifies s.
template <class T>
void loadRealMesh(const std::string& relative, Vorn::AppSurface<T>& s)
{
    std::string error;
    ASSERT_TRUE(Vorn::loadOBJ<T>((realdataDir() / "mesh" / relative).string(), s, error)) << error;
    s.surfaceModified();
}

// An n x n grid of unit squares, two triangles each, with its corner at (x0, y0, dz). With a
// firstId other than 0 the vertex, edge and triangle ids start there, so that a large firstId
// shares no id with a grid of the surface's own ids.
template <class T>
void addGrid(Vorn::Surface<T>& s, unsigned n, T dz = 0, T x0 = 0, T y0 = 0, unsigned firstId = 0)
{
    if (firstId != 0) {
        s.setNextVertexId(firstId);
        s.setNextEdgeId(firstId);
        s.setNextTriangleId(firstId);
    }
    std::vector<typename Vorn::Surface<T>::VertexIter> v;
    for (unsigned j = 0; j <= n; ++j)
        for (unsigned i = 0; i <= n; ++i)
            v.push_back(s.addVertex(Vorn::Vertex<T>(x0 + T(i), y0 + T(j), dz)));
    for (unsigned j = 0; j < n; ++j)
        for (unsigned i = 0; i < n; ++i) {
            const unsigned a = j * (n + 1) + i;
            s.addTriangle(v[a], v[a + 1], v[a + n + 2]);
            s.addTriangle(v[a], v[a + n + 2], v[a + n + 1]);
        }
    s.buildBoundaries();
}

// Every handle of p (vertex, half-edge, triangle, as its flags say) is the element of s under
// that handle's id, so it points into s and not into another surface.
template <class T>
void expectPointIn(const Vorn::PointOnSurface<T>& p, const Vorn::Surface<T>& s,
                   const std::string& what)
{
    SCOPED_TRACE(what);
    if (p.onVertex) {
        const auto v = s.findVertex(p.vertex->first);
        ASSERT_NE(v, s.vertsEnd());
        EXPECT_EQ(v, p.vertex);
    }
    if (p.onEdge) {
        const auto e = s.findEdge(p.halfEdge->edge->first);
        ASSERT_NE(e, s.edgesEnd());
        EXPECT_TRUE(p.halfEdge == &e->second.halfEdges[0] || p.halfEdge == &e->second.halfEdges[1]);
    }
    if (p.inTriangle) {
        const auto t = s.findTriangle(p.triangle->first);
        ASSERT_NE(t, s.trisEnd());
        EXPECT_EQ(t, p.triangle);
    }
}

}  // namespace vmtest
