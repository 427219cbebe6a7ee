// Taking out a batch of bare edges at once: the surface must end exactly as removeEdge(e, true)
// on each edge in turn leaves it (every link, vertex half-edge, loop face and normal count by
// id), whether the half-edges before the removed ones are handed over or have to be walked for.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "SurfaceCheck.h"
#include "SurfaceFixture.h"

namespace {

using S = Vorn::Surface<double>;
using HE = Vorn::HalfEdge<double>;

// An n x n grid of cells, two triangles each, added in a seeded random order so that edge ids
// run across it in no geometric order.
void grid(S& s, int n, unsigned seed)
{
    std::vector<S::VertexIter> v;
    for (int i = 0; i < (n + 1) * (n + 1); ++i)
        v.push_back(s.addVertex(Vorn::Vertex<double>(i % (n + 1), i / (n + 1), 0)));
    std::vector<int> cells(n * n);
    for (int c = 0; c < n * n; ++c)
        cells[c] = c;
    std::shuffle(cells.begin(), cells.end(), std::mt19937(seed));
    for (int c : cells) {
        const int a = c / n * (n + 1) + c % n, b = a + 1, d = a + n + 1, e = d + 1;
        ASSERT_NE(s.addTriangle(v[a], v[b], v[e]), s.trisEnd());
        ASSERT_NE(s.addTriangle(v[a], v[e], v[d]), s.trisEnd());
    }
}

// Takes out the triangles whose ids drop picks, leaving their edges.
void dropTriangles(S& s, const std::function<bool(unsigned)>& drop)
{
    for (auto t = s.trisBegin(); t != s.trisEnd();)
        t = drop(t->first) ? s.removeTriangle(t) : std::next(t);
}

// The bare edges chosen by pick (by id), in ascending ids.
std::vector<unsigned> bareIds(const S& s, const std::function<bool(unsigned)>& pick)
{
    std::vector<unsigned> ids;
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e)
        if (e->second.halfEdges[0].isBoundary && e->second.halfEdges[1].isBoundary &&
            pick(e->first))
            ids.push_back(e->first);
    return ids;
}

// The boundary half-edges of the edges not listed, in ascending edge ids.
std::vector<HE*> otherBoundary(const S& s, const std::vector<unsigned>& ids)
{
    std::vector<HE*> out;
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e) {
        if (std::find(ids.begin(), ids.end(), e->first) != ids.end())
            continue;
        for (HE& h : e->second.halfEdges)
            if (h.isBoundary)
                out.push_back(&h);
    }
    return out;
}

std::vector<S::EdgeIter> handles(const S& s, const std::vector<unsigned>& ids)
{
    std::vector<S::EdgeIter> out;
    for (unsigned id : ids)
        out.push_back(s.findEdge(id));
    return out;
}

enum class Others { all, none, half };

struct Case {
    const char* name;
    std::function<void(S&)> make;                         // the surface before the removal
    std::function<std::vector<unsigned>(const S&)> pick;  // the edges to remove, in order
    Others others;
};

TEST(BareEdgeRemoval, SameAsOneEdgeAtATime)
{
    const auto every = [](unsigned) { return true; };
    const auto allBare = [=](const S& s) { return bareIds(s, every); };
    // As the cut pieces leave it: triangles kept here and there, the bare edges between the
    // holes go, edges with a triangle on one side stay.
    const auto scattered = [](S& s) {
        grid(s, 12, 3);
        dropTriangles(s, [](unsigned t) { return t % 7 != 0 && t % 5 != 0; });
        s.buildBoundaries();
    };
    const std::vector<Case> cases = {
        // Every triangle gone: a bare net whose fans lose some edges, all of them, or keep one
        // (dangling ends).
        {"bare net, every third edge",
         [](S& s) {
             grid(s, 9, 1);
             dropTriangles(s, [](unsigned) { return true; });
         },
         [](const S& s) { return bareIds(s, [](unsigned id) { return id % 3 != 1; }); },
         Others::all},
        {"bare net, all of it",
         [](S& s) {
             grid(s, 6, 2);
             dropTriangles(s, [](unsigned) { return true; });
         },
         allBare, Others::all},
        {"scattered triangles kept", scattered, allBare, Others::all},
        {"scattered triangles kept, predecessors not handed over", scattered, allBare,
         Others::none},
        {"scattered triangles kept, half the predecessors handed over",
         [](S& s) {
             grid(s, 10, 4);
             dropTriangles(s, [](unsigned t) { return t % 3 == 0; });
         },
         allBare, Others::half},
        {"descending ids",
         [](S& s) {
             grid(s, 8, 5);
             dropTriangles(s, [](unsigned t) { return t % 4 != 0; });
         },
         [=](const S& s) {
             std::vector<unsigned> ids = bareIds(s, every);
             std::reverse(ids.begin(), ids.end());
             return ids;
         },
         Others::all},
        // Corner normals on the removed half-edges lose their counts.
        {"corner normals",
         [](S& s) {
             grid(s, 6, 6);
             const double up[3] = {0, 0, 1};
             const auto n = s.addNormal(up);
             for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v)
                 if (v->first % 2 == 0)
                     s.setVertexNormal(v, n, false);
             dropTriangles(s, [](unsigned t) { return t % 5 != 2; });
         },
         allBare, Others::all},
        // Isolated edges and a chain hanging off the grid.
        {"lone edges and a dangling chain",
         [](S& s) {
             grid(s, 4, 7);
             std::vector<S::VertexIter> v;
             for (int i = 0; i < 6; ++i)
                 v.push_back(s.addVertex(Vorn::Vertex<double>(10 + i, 0, 0)));
             s.addEdge(v[0], v[1]);
             s.addEdge(v[2], v[3]);
             const auto corner = s.findVertex(0);
             HE* in = corner->second.halfEdge;
             while (!in->twin->isBoundary)
                 in = in->twin->next;
             const auto a = s.addEdgeAfter(in->twin, v[4]);
             s.addEdgeAfter(&a->second.halfEdges[0], v[5]);
         },
         allBare, Others::all},
        // What the batch hands back to the edge-by-edge path: an edge with a triangle, an edge
        // from a vertex to itself, an atlas.
        {"an edge with a triangle among them",
         [](S& s) {
             grid(s, 5, 8);
             dropTriangles(s, [](unsigned t) { return t % 2 == 0; });
         },
         [](const S& s) {
             std::vector<unsigned> ids = bareIds(s, [](unsigned) { return true; });
             ids.insert(ids.begin() + ids.size() / 2, s.trisBegin()->second.halfEdge->edge->first);
             return ids;
         },
         Others::all},
        {"an edge from a vertex to itself",
         [](S& s) {
             grid(s, 5, 9);
             dropTriangles(s, [](unsigned t) { return t % 3 == 0; });
             const auto v = s.addVertex(Vorn::Vertex<double>(20, 0, 0));
             s.addEdge(v, v);
         },
         allBare, Others::all},
        {"an atlas",
         [](S& s) {
             grid(s, 5, 10);
             s.addTextureAtlas();
             dropTriangles(s, [](unsigned t) { return t % 3 == 0; });
         },
         allBare, Others::all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        S one, batch;
        c.make(one);
        c.make(batch);
        const std::vector<unsigned> ids = c.pick(one);
        ASSERT_FALSE(ids.empty());
        ASSERT_EQ(vmtest::fingerprint(one), vmtest::fingerprint(batch));
        for (const S::EdgeIter& e : handles(one, ids))
            one.removeEdge(e, true);
        std::vector<HE*> others = otherBoundary(batch, ids);
        if (c.others == Others::none)
            others.clear();
        if (c.others == Others::half)
            others.resize(others.size() / 2);
        batch.removeBareEdges(handles(batch, ids), others);
        EXPECT_EQ(vmtest::fingerprint(batch), vmtest::fingerprint(one));
        EXPECT_EQ(batch.numEdges(), one.numEdges());
        EXPECT_EQ(vmtest::surfaceProblem(batch, false), vmtest::surfaceProblem(one, false));
        // The loops found afterwards are the same too.
        one.buildBoundaries();
        batch.buildBoundaries();
        EXPECT_EQ(vmtest::fingerprint(batch), vmtest::fingerprint(one));
    }
}

}  // namespace
