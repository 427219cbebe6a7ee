// The boundary loops that buildBoundaries numbers: which loop gets which id, which half-edge is
// a loop's record and the face of every half-edge, against the plain two passes over every edge
// worked out on the surface as it stands before the call.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "SurfaceCheck.h"
#include "surface/Surface.h"

namespace {

using S = Vorn::Surface<double>;
using HE = Vorn::HalfEdge<double>;

std::string halfEdgeLine(const HE& h, const std::string& face)
{
    return "h" + std::to_string(S::halfEdgeId(&h)) + " " + face + "\n";
}

// The boundary half-edges in edge order, side 0 before side 1: what buildBoundaries gathers.
std::vector<HE*> boundaryHalfEdges(S& s)
{
    std::vector<HE*> open;
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e)
        for (HE& h : e->second.halfEdges)
            if (h.isBoundary)
                open.push_back(&h);
    return open;
}

// Every half-edge's loop (those in loopOf) or triangle, in edge order, then the loop records.
std::string stateOf(const S& s, const std::map<const HE*, long>& loopOf, const std::string& records)
{
    std::string out;
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e)
        for (const HE& h : e->second.halfEdges) {
            const auto it = loopOf.find(&h);
            out += it != loopOf.end()
                       ? halfEdgeLine(h, "loop " + std::to_string(it->second))
                       : halfEdgeLine(h, "triangle " + std::to_string(h.face->first));
        }
    return out + records;
}

// What the surface must look like after buildBoundaries: every boundary half-edge unclaimed,
// then, edge by edge in id order, each unclaimed boundary half-edge opens the next loop and
// claims its whole next cycle.
std::string expectedState(const S& s)
{
    std::map<const HE*, long> loopOf;  // boundary half-edges; -1 while unclaimed
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e)
        for (const HE& h : e->second.halfEdges)
            if (h.isBoundary)
                loopOf[&h] = -1;
    std::string records;
    long loops = 0;
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e)
        for (const HE& h : e->second.halfEdges) {
            const auto it = loopOf.find(&h);
            if (it == loopOf.end() || it->second != -1)
                continue;
            records += "loop " + std::to_string(loops) + " record " +
                       std::to_string(S::halfEdgeId(&h)) + "\n";
            const HE* g = &h;
            do {
                loopOf[g] = loops;
                g = g->next;
            } while (g != &h);
            ++loops;
        }
    return stateOf(s, loopOf, records);
}

std::string actualState(const S& s)
{
    std::string out;
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e)
        for (const HE& h : e->second.halfEdges) {
            if (h.face == s.bdrysEnd())
                out += halfEdgeLine(h, "unclaimed");
            else
                out += halfEdgeLine(
                    h, (h.isBoundary ? "loop " : "triangle ") + std::to_string(h.face->first));
        }
    for (auto b = s.bdrysBegin(); b != s.bdrysEnd(); ++b)
        out += "loop " + std::to_string(b->first) + " record " +
               std::to_string(S::halfEdgeId(b->second.halfEdge)) + "\n";
    return out;
}

// A grid of n x n cells, two triangles each, vertex ids row by row; the cells in skip stay open
// (holes, notches), and the triangles are added in a seeded random order so that edge ids run
// across the grid in no geometric order.
void gridInto(S& s, int n, const std::vector<int>& skip, unsigned seed)
{
    std::vector<S::VertexIter> v;
    for (int i = 0; i < (n + 1) * (n + 1); ++i)
        v.push_back(s.addVertex(Vorn::Vertex<double>(i % (n + 1), i / (n + 1), 0)));
    std::vector<int> cells(n * n);
    std::iota(cells.begin(), cells.end(), 0);
    std::shuffle(cells.begin(), cells.end(), std::mt19937(seed));
    for (int c : cells) {
        if (std::find(skip.begin(), skip.end(), c) != skip.end())
            continue;
        const int a = c / n * (n + 1) + c % n, b = a + 1, d = a + n + 1, e = d + 1;
        EXPECT_NE(s.addTriangle(v[a], v[b], v[e]), s.trisEnd());
        EXPECT_NE(s.addTriangle(v[a], v[e], v[d]), s.trisEnd());
    }
}

struct Case {
    const char* name;
    std::function<void(S&)> make;  // builds the surface (or edits a built one) before the call
};

TEST(BoundaryLoops, NumberingMatchesTheTwoPasses)
{
    const std::vector<Case> cases = {
        {"border only", [](S& s) { gridInto(s, 4, {}, 1); }},
        {"holes and a notch",
         [](S& s) {
             gridInto(s, 7, {8, 24, 30, 6}, 2);
         }},
        // Cells 8 and 16 meet at one vertex only: two loops pass through it.
        {"holes touching at a vertex",
         [](S& s) {
             gridInto(s, 7, {8, 16, 40}, 3);
         }},
        {"bare edges",
         [](S& s) {
             std::vector<S::VertexIter> v;
             for (int i = 0; i < 7; ++i)
                 v.push_back(s.addVertex(Vorn::Vertex<double>(i, i % 2, 0)));
             // A lone edge (both halves on one loop), and a path 2-3-4-5 with its closing edge
             // 5-2 added under a lower id than the path's.
             s.addEdge(v[0], v[1], 40);
             const auto p = s.addEdge(v[2], v[3], 10);
             const auto q = s.addEdgeAfter(&p->second.halfEdges[0], v[4], 30);
             const auto r = s.addEdgeAfter(&q->second.halfEdges[0], v[5], 20);
             s.addEdgeBetween(&r->second.halfEdges[0], &p->second.halfEdges[0], 5);
         }},
        // Many loops at once, and one long loop.
        {"many holes",
         [](S& s) {
             std::vector<int> skip;
             for (int c = 0; c < 14 * 14; c += 3)
                 skip.push_back(c);
             gridInto(s, 14, skip, 5);
         }},
        {"bare net",
         [](S& s) {
             gridInto(s, 9, {}, 6);
             for (auto t = s.trisBegin(); t != s.trisEnd();)
                 t = s.removeTriangle(t);
         }},
        {"rebuilt after edits",
         [](S& s) {
             gridInto(s, 6, {14}, 4);
             s.buildBoundaries();
             // Old loop records exist; holes appear and one merges with the first.
             for (unsigned t : {0u, 1u, 30u, 31u, 50u})
                 s.removeTriangle(s.findTriangle(t));
             s.renumberEdge(s.edgesBegin(), 1000);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        S s;
        c.make(s);
        ASSERT_EQ(vmtest::surfaceProblem(s, false), "");
        const std::string expected = expectedState(s);
        s.buildBoundaries();
        EXPECT_EQ(actualState(s), expected);
        EXPECT_EQ(vmtest::surfaceProblem(s, true), "");
        // A second call finds the same loops.
        s.buildBoundaries();
        EXPECT_EQ(actualState(s), expected);
        // Numbered from the boundary half-edges a caller gathered itself (the same surface
        // made again): the same loops, records and faces.
        S t;
        c.make(t);
        t.buildBoundaries(boundaryHalfEdges(t));
        EXPECT_EQ(actualState(t), expected);
        EXPECT_EQ(t.numBoundaries(), s.numBoundaries());
        EXPECT_EQ(vmtest::surfaceProblem(t, true), "");
    }
}

// buildBoundaries as it walks: every boundary half-edge unclaimed, then each unclaimed one in
// edge order opens a loop and claims what its next links reach, within the walk limit. On
// links that do not close into cycles this is the only account of the result.
std::string walkedState(S& s)
{
    const std::vector<HE*> open = boundaryHalfEdges(s);
    std::map<const HE*, long> loopOf;
    for (const HE* h : open)
        loopOf[h] = -1;
    const std::uint64_t limit = 2 * s.numEdges() + 2;
    std::string records;
    long loops = 0;
    for (const HE* h : open) {
        if (loopOf[h] != -1)
            continue;
        records +=
            "loop " + std::to_string(loops) + " record " + std::to_string(S::halfEdgeId(h)) + "\n";
        const HE* g = h;
        for (std::uint64_t steps = 0; steps < limit && g != nullptr; ++steps) {
            loopOf[g] = loops;
            g = g->next;
            if (g == h)
                break;
        }
        ++loops;
    }
    return stateOf(s, loopOf, records);
}

// Links broken by hand: the numbering must still be what the walks give.
TEST(BoundaryLoops, BrokenLinksNumberedAsWalked)
{
    struct Broken {
        const char* name;
        std::function<void(S&)> breakLinks;
    };
    // The first and the last boundary half-edge in edge order.
    const auto twoCycles = [](S& s) {
        const std::vector<HE*> open = boundaryHalfEdges(s);
        return std::make_pair(open.front(), open.back());
    };
    const std::vector<Broken> cases = {
        // a's cycle runs into b's and never comes back.
        {"two nexts alike",
         [&](S& s) {
             auto [a, b] = twoCycles(s);
             s.setNext(a, b->next);
         }},
        {"a next left unset",
         [&](S& s) {
             auto [a, b] = twoCycles(s);
             (void)b;
             s.setNext(a, nullptr);
         }},
        // b's walk runs into a triangle's half-edges, which it claims.
        {"a next into a triangle",
         [&](S& s) {
             auto [a, b] = twoCycles(s);
             (void)a;
             s.setNext(b, s.trisBegin()->second.halfEdge);
         }},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool own : {false, true}) {
            S s;
            gridInto(s, 9, {}, 7);
            int dropped = 0;
            for (auto t = s.trisBegin(); t != s.trisEnd();)
                t = dropped++ % 4 != 0 ? s.removeTriangle(t) : std::next(t);
            c.breakLinks(s);
            const std::string expected = walkedState(s);
            if (own)
                s.buildBoundaries(boundaryHalfEdges(s));
            else
                s.buildBoundaries();
            EXPECT_EQ(actualState(s), expected);
        }
    }
}

}  // namespace
