// Loop graphs: ids and counters, the loop bookkeeping of edge edits, copies, random edit
// sequences checked against an independent walk of the next cycles, and the consistency check's
// findings.

#include <functional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "LoopFixture.h"
#include "loops/LoopGeometry.h"
#include "loops/LoopsOnSurface.h"

namespace {

using Vorn::LoopsOnSurface;
using Vorn::PointOnSurface;
using LOS = LoopsOnSurface<double>;
using HE = LOS::LoopHalfEdge;

// Loop vertices on the first n base vertices of a grid, ids 0..n-1.
struct GridLoops {
    // A 6-wide grid gives enough base vertices for the eight loop vertices the check cases use.
    vmtest::PlanarGrid<double> grid{6};
    LOS los;
    std::vector<LOS::LoopVertexIter> v;

    // Adds one loop vertex on each of the first n base vertices. A fresh object hands out ids from
    // 0, so v[i] has id i.
    explicit GridLoops(int n = 6)
    {
        for (int i = 0; i < n; ++i) {
            PointOnSurface<double> p;
            p.setOnVertex(grid.v[i]);
            v.push_back(los.addVertex(p));
        }
    }
};

// Captures whatever checkConsistency prints to stderr, so tests can compare the exact warning text
// as well as the verdict stored in *result.
std::string checkOutput(const LOS& los, bool strict, bool* result)
{
    ::testing::internal::CaptureStderr();
    *result = los.checkConsistency(strict);
    return ::testing::internal::GetCapturedStderr();
}

TEST(LoopIds, VertexCounterFollowsExplicitIds)
{
    LOS los;
    PointOnSurface<double> p;
    // Explicit id 7 moves the counter to 8. The lower id 3 is accepted without lowering it, and a
    // second 3 is refused, leaving two vertices.
    EXPECT_NE(los.addVertex(p, 7), los.verticesEnd());
    EXPECT_EQ(los.getNextVertexId(), 8u);
    EXPECT_NE(los.addVertex(p, 3), los.verticesEnd());
    EXPECT_EQ(los.getNextVertexId(), 8u);
    EXPECT_EQ(los.addVertex(p, 3), los.verticesEnd());
    EXPECT_EQ(los.vertexCount(), 2u);
}

TEST(LoopIds, NoCounterWrapsAndEdgeIdsStayBelow2To31)
{
    GridLoops g(4);
    LOS& los = g.los;
    // An explicit edge id at or above 2^31 has no signed half-edge id: refused.
    EXPECT_EQ(los.addEdge(g.v[0], g.v[1], 0x80000000u), los.edgesEnd());
    EXPECT_EQ(los.edgeCount(), 0u);
    // The largest accepted edge id, 2^31 - 1, pushes the counter to 2^31.
    auto e = los.addEdge(g.v[0], g.v[1], 0x7fffffffu);
    ASSERT_NE(e, los.edgesEnd());
    EXPECT_EQ(los.getNextEdgeId(), 0x80000000u);
    // The counter is spent: adders without an id refuse, nothing changes.
    EXPECT_EQ(los.addEdge(&e->second.halfEdges[0], g.v[2]), los.edgesEnd());
    EXPECT_EQ(los.addEdge(g.v[2], g.v[3]), los.edgesEnd());
    EXPECT_EQ(los.edgeCount(), 1u);
    // Renumbering to an id above 2^31 is refused in the same way as adding one.
    EXPECT_EQ(los.renumberEdge(e, 0x80000001u), los.edgesEnd());
    EXPECT_TRUE(los.checkConsistency(false));

    // The vertex counter is wider than 32 bits. Id 0xffffffff is still handed out, the counter
    // reaches 2^32, and any later automatic id is refused.
    los.setNextVertexId(0xffffffffu);
    PointOnSurface<double> p;
    auto last = los.addVertex(p);
    ASSERT_NE(last, los.verticesEnd());
    EXPECT_EQ(last->first, 0xffffffffu);
    EXPECT_EQ(los.getNextVertexId(), 0x100000000u);
    EXPECT_EQ(los.addVertex(p), los.verticesEnd());

    // A loop counter past the last id: an edit that would need a new loop is refused.
    LOS full;
    std::vector<LOS::LoopVertexIter> w;
    for (int i = 0; i < 3; ++i) {
        PointOnSurface<double> q;
        q.setOnVertex(g.grid.v[i]);
        w.push_back(full.addVertex(q));
    }
    // A loop with no half-edges takes the last id. A first edge between two lone vertices needs a
    // new loop, so it fails together with addLoop.
    EXPECT_NE(full.addLoop(nullptr, 0xffffffffu), full.loopsEnd());
    EXPECT_EQ(full.getNextLoopId(), 0x100000000u);
    EXPECT_EQ(full.addEdge(w[0], w[1]), full.edgesEnd());
    EXPECT_EQ(full.addLoop(nullptr), full.loopsEnd());
}

TEST(LoopEdits, SplitAndMergeIds)
{
    GridLoops g(4);
    LOS& los = g.los;
    // One edge: one loop of two half-edges with the next loop id; removing it erases the loop.
    auto e = los.addEdge(g.v[0], g.v[1]);
    ASSERT_EQ(los.loopCount(), 1u);
    EXPECT_EQ(los.loopsBegin()->first, 0u);
    // A lone edge: he0 leads into he1, and each end vertex's outgoing half-edge is the one leaving
    // it.
    EXPECT_EQ(e->second.halfEdges[0].next, &e->second.halfEdges[1]);
    EXPECT_EQ(g.v[0]->second.outgoing, &e->second.halfEdges[0]);
    EXPECT_EQ(g.v[1]->second.outgoing, &e->second.halfEdges[1]);
    los.removeEdge(e);
    EXPECT_EQ(los.loopCount(), 0u);
    EXPECT_EQ(g.v[0]->second.outgoing, nullptr);
    EXPECT_EQ(g.v[1]->second.outgoing, nullptr);

    // A path of three edges: one loop; removing the middle edge splits it.
    auto e0 = los.addEdge(g.v[0], g.v[1]);
    auto e1 = los.addEdge(&e0->second.halfEdges[0], g.v[2]);
    auto e2 = los.addEdge(&e1->second.halfEdges[0], g.v[3]);
    ASSERT_EQ(los.loopCount(), 1u);
    const unsigned pathLoop = los.loopsBegin()->first;
    // The predecessor is read before the removal because it stays in the old loop. The counter
    // read just before gives the id of the loop split off on e2's side.
    HE* p0 = los.predecessor(&e1->second.halfEdges[0]);
    const std::uint64_t fresh = los.getNextLoopId();
    los.removeEdge(e1);
    ASSERT_EQ(los.loopCount(), 2u);
    EXPECT_EQ(p0->loop->first, pathLoop);
    EXPECT_EQ(e2->second.halfEdges[0].loop->first, fresh);
    EXPECT_TRUE(los.checkConsistency(false));
    vmtest::expectLoopsMatchCycles(los);

    // A triangle of edges: two loops; removing one edge merges them into the loop of its
    // second half-edge.
    LOS tri;
    std::vector<LOS::LoopVertexIter> w;
    for (int i : {0, 1, 7}) {
        PointOnSurface<double> q;
        q.setOnVertex(g.grid.v[i]);
        w.push_back(tri.addVertex(q));
    }
    auto a = tri.addEdge(w[0], w[1]);
    auto b = tri.addEdge(&a->second.halfEdges[0], w[2]);
    // Joining b's end back to a's start closes a triangle, splitting the single loop into an
    // inside and an outside.
    auto c = tri.addEdge(&b->second.halfEdges[0], &a->second.halfEdges[0]);
    ASSERT_EQ(tri.loopCount(), 2u);
    // Closing a loop in itself split it: the old loop keeps he0's side.
    EXPECT_EQ(c->second.halfEdges[0].loop->first, 0u);
    EXPECT_EQ(c->second.halfEdges[1].loop->first, 1u);
    // The loop of b's second half-edge survives the merge, so its id is read before b goes.
    const unsigned keep = b->second.halfEdges[1].loop->first;
    tri.removeEdge(b);
    ASSERT_EQ(tri.loopCount(), 1u);
    EXPECT_EQ(tri.loopsBegin()->first, keep);
    EXPECT_TRUE(tri.checkConsistency(false));

    // Joining two separate components merges their loops into a's loop.
    LOS two;
    std::vector<LOS::LoopVertexIter> u;
    for (int i : {0, 1, 2, 3}) {
        PointOnSurface<double> q;
        q.setOnVertex(g.grid.v[i]);
        u.push_back(two.addVertex(q));
    }
    auto x = two.addEdge(u[0], u[1]);
    auto y = two.addEdge(u[2], u[3]);
    const unsigned aLoop = x->second.halfEdges[0].loop->first;
    // Joining two components merges their separate loops, and the result keeps x's loop id.
    two.addEdge(&x->second.halfEdges[0], &y->second.halfEdges[0]);
    ASSERT_EQ(two.loopCount(), 1u);
    EXPECT_EQ(two.loopsBegin()->first, aLoop);
    EXPECT_TRUE(two.checkConsistency(false));
    vmtest::expectLoopsMatchCycles(two);
}

TEST(LoopEdits, RenumberFlipRebuild)
{
    GridLoops g(4);
    LOS& los = g.los;
    auto e0 = los.addEdge(g.v[0], g.v[1]);
    auto e1 = los.addEdge(&e0->second.halfEdges[0], g.v[2]);
    los.addEdge(&e1->second.halfEdges[0], &e0->second.halfEdges[0]);
    // Renumbering an edge to its own id returns edgesEnd, while the same for a loop returns the
    // loop itself.
    EXPECT_EQ(los.renumberEdge(e1, e1->first), los.edgesEnd());
    EXPECT_EQ(los.renumberLoop(los.loopsBegin(), los.loopsBegin()->first), los.loopsBegin());
    // The new id 20 is above the counter, which moves to 21.
    auto moved = los.renumberEdge(e1, 20);
    ASSERT_NE(moved, los.edgesEnd());
    EXPECT_EQ(los.getNextEdgeId(), 21u);
    EXPECT_TRUE(los.checkConsistency(false));
    vmtest::expectLoopsMatchCycles(los);

    los.setVertexMode(g.v[1], 2);
    const auto point = g.v[1]->second.point;
    // Renumbering makes a new vertex 30 that keeps the point and both edges but resets the mode
    // from 2 to 0. Id 1 disappears, and renumbering to an id already in use fails.
    auto nv = los.renumberVertex(g.v[1], 30);
    ASSERT_NE(nv, los.verticesEnd());
    EXPECT_EQ(nv->second.mode, 0);
    EXPECT_TRUE(nv->second.point == point);
    EXPECT_FALSE(los.hasVertex(1));
    EXPECT_EQ(Vorn::halfEdgesBetween<double>(nv, g.v[0]).size(), 1u);
    EXPECT_EQ(Vorn::halfEdgesBetween<double>(nv, g.v[2]).size(), 1u);
    EXPECT_EQ(los.renumberVertex(nv, 30), los.verticesEnd());
    EXPECT_TRUE(los.checkConsistency(false));

    // Serializes every half-edge's signed id, its next, vertex and loop, each loop's first
    // half-edge, and each vertex's outgoing half-edge. Comparing two snapshots shows whether a
    // flip changed the wiring and whether flipping twice restores it exactly.
    auto signature = [&]() {
        std::string out;
        for (auto e = los.edgesBegin(); e != los.edgesEnd(); ++e)
            for (const HE& h : e->second.halfEdges)
                out += std::to_string(LOS::halfEdgeId(&h)) + ">" +
                       std::to_string(LOS::halfEdgeId(h.next)) + "@" +
                       std::to_string(h.vertex->first) + "L" + std::to_string(h.loop->first) + " ";
        for (auto L = los.loopsBegin(); L != los.loopsEnd(); ++L)
            out += "first" + std::to_string(LOS::halfEdgeId(L->second.first)) + " ";
        for (auto v = los.verticesBegin(); v != los.verticesEnd(); ++v)
            out += "out" +
                   std::to_string(v->second.outgoing ? LOS::halfEdgeId(v->second.outgoing) : -1) +
                   " ";
        return out;
    };
    const std::string before = signature();
    los.flipEdge(moved);
    EXPECT_NE(signature(), before);
    EXPECT_TRUE(los.checkConsistency(false));
    vmtest::expectLoopsMatchCycles(los);
    los.flipEdge(moved);
    EXPECT_EQ(signature(), before);

    // Loops numbered 5 and 9 become 0 and 1, in the order of the edges' ids.
    const unsigned loopOfFirst = los.edgesBegin()->second.halfEdges[0].loop->first;
    // The first edge's loop becomes 9 and the other becomes 5, so the last id is 9. The rebuild
    // renumbers from 0 in edge-id order, leaving the first edge's loop 0 and the counter 2.
    los.renumberLoop(los.findLoop(loopOfFirst), 9);
    los.renumberLoop(los.findLoop(loopOfFirst == 0 ? 1 : 0), 5);
    EXPECT_EQ(los.lastLoopId(), 9u);
    los.rebuildLoops();
    EXPECT_EQ(los.loopCount(), 2u);
    EXPECT_EQ(los.edgesBegin()->second.halfEdges[0].loop->first, 0u);
    EXPECT_EQ(los.getNextLoopId(), 2u);
    EXPECT_TRUE(los.checkConsistency(false));
}

TEST(LoopCopies, KeepSignedIdsAndDropTags)
{
    GridLoops g(4);
    LOS& los = g.los;
    auto e0 = los.addEdge(g.v[0], g.v[1]);
    auto e1 = los.addEdge(&e0->second.halfEdges[0], g.v[2]);
    los.addEdge(&e1->second.halfEdges[0], &e0->second.halfEdges[0]);
    los.flipEdge(e1);
    los.setVertexMode(g.v[2], 3);
    // Tags are keyed by half-edge address. A copy gets new half-edges, so these tags are not
    // carried over.
    los.halfEdgeTags[&e0->second.halfEdges[1]] = 4;

    // Matched by edge id, the copy reproduces each half-edge's next (by signed id), vertex, loop
    // and vertex mode, along with all three counters. Every half-edge is owned by the copy, never
    // by the source.
    LOS copy(los);
    EXPECT_TRUE(copy.halfEdgeTags.empty());
    EXPECT_EQ(copy.getNextVertexId(), los.getNextVertexId());
    EXPECT_EQ(copy.getNextEdgeId(), los.getNextEdgeId());
    EXPECT_EQ(copy.getNextLoopId(), los.getNextLoopId());
    EXPECT_EQ(copy.findVertex(2)->second.mode, 3);
    for (auto e = los.edgesBegin(); e != los.edgesEnd(); ++e) {
        auto c = copy.findEdge(e->first);
        ASSERT_NE(c, copy.edgesEnd());
        for (int k = 0; k < 2; ++k) {
            const HE& h = e->second.halfEdges[k];
            const HE& d = c->second.halfEdges[k];
            EXPECT_EQ(LOS::halfEdgeId(d.next), LOS::halfEdgeId(h.next));
            EXPECT_EQ(d.vertex->first, h.vertex->first);
            EXPECT_EQ(d.loop->first, h.loop->first);
            EXPECT_TRUE(copy.ownsHalfEdge(&d));
            EXPECT_FALSE(los.ownsHalfEdge(&d));
        }
    }
    for (auto v = los.verticesBegin(); v != los.verticesEnd(); ++v) {
        const HE* out = copy.findVertex(v->first)->second.outgoing;
        ASSERT_EQ(out == nullptr, v->second.outgoing == nullptr);
        if (out != nullptr) {
            EXPECT_EQ(LOS::halfEdgeId(out), LOS::halfEdgeId(v->second.outgoing));
        }
    }
    for (auto L = los.loopsBegin(); L != los.loopsEnd(); ++L)
        EXPECT_EQ(LOS::halfEdgeId(copy.findLoop(L->first)->second.first),
                  LOS::halfEdgeId(L->second.first));
    EXPECT_TRUE(copy.checkConsistency(false));

    LOS& self = los;
    // Self-assignment leaves the one tag in place, while assigning from another object clears the
    // target's tags.
    los = self;
    EXPECT_EQ(los.halfEdgeTags.size(), 1u);
    LOS assigned;
    assigned.halfEdgeTags[nullptr] = 1;
    assigned = los;
    EXPECT_TRUE(assigned.halfEdgeTags.empty());

    LOS empty;
    // Counters survive copying even with no elements: the next edge id stays 5.
    empty.setNextEdgeId(5);
    LOS emptyCopy(empty);
    EXPECT_EQ(emptyCopy.getNextEdgeId(), 5u);
    EXPECT_EQ(emptyCopy.edgeCount(), 0u);
    // Setting bit 31 of an edge id gives the signed id of that edge's second half-edge. Edge 0
    // yields its halfEdges[1], and the unused id 77 yields nullHalfEdge.
    EXPECT_EQ(los.halfEdgeById(int(0x80000000u | e0->first)), &e0->second.halfEdges[1]);
    EXPECT_EQ(los.halfEdgeById(77), LOS::nullHalfEdge);
}

// Random edits on loop vertices at base grid vertices, edges only between base neighbours.
TEST(LoopEdits, RandomSequencesStayConsistent)
{
    // Twelve seeds of 150 random steps each. Ops 0-1 add a vertex, 2-4 connect, 5 removes, 6
    // splits, 7 flips or renumbers an edge, 8 renumbers a vertex and 9 runs one of three
    // clean-ups.
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        vmtest::PlanarGrid<double> grid(5);
        LOS los;
        std::mt19937 rng(seed);
        auto pick = [&rng](std::size_t n) { return std::size_t(rng() % n); };
        // Linear search for the loop vertex on a base vertex. It keeps at most one loop vertex per
        // base vertex, since additions go through it.
        auto loopVertexOn = [&](Vorn::Surface<double>::VertexIter bv) {
            for (auto v = los.verticesBegin(); v != los.verticesEnd(); ++v)
                if (v->second.point.onVertex && v->second.point.vertex == bv)
                    return v;
            return los.verticesEnd();
        };
        std::vector<Vorn::Surface<double>::EdgeIter> baseEdges;
        for (auto e = grid.s.edgesBegin(); e != grid.s.edgesEnd(); ++e)
            baseEdges.push_back(e);
        for (int step = 0; step < 150; ++step) {
            const int op = int(pick(10));
            auto randomEdge = [&]() {
                auto e = los.edgesBegin();
                std::advance(e, pick(los.edgeCount()));
                return e;
            };
            if (op <= 1) {
                auto bv = grid.v[pick(grid.v.size())];
                if (loopVertexOn(bv) == los.verticesEnd()) {
                    PointOnSurface<double> p;
                    p.setOnVertex(bv);
                    los.addVertex(p);
                }
            } else if (op <= 4) {
                auto be = baseEdges[pick(baseEdges.size())];
                auto a = loopVertexOn(be->second.halfEdges[0].vertex);
                auto b = loopVertexOn(be->second.halfEdges[1].vertex);
                // Connects only when both ends already carry loop vertices, and passes the next
                // edge id explicitly.
                if (a != los.verticesEnd() && b != los.verticesEnd())
                    los.connectVertices(a, b, unsigned(los.getNextEdgeId()));
            } else if (op == 5 && los.edgeCount() > 0) {
                los.removeEdge(randomEdge());
            } else if (op == 6 && los.edgeCount() > 0) {
                auto e = randomEdge();
                const auto& pa = e->second.halfEdges[0].vertex->second.point;
                const auto& pb = e->second.halfEdges[1].vertex->second.point;
                // Splits only edges with both ends on base vertices, since findHalfEdge needs two
                // base vertices. Halves that end at a split point are therefore never split again.
                if (pa.onVertex && pb.onVertex) {
                    PointOnSurface<double> mid;
                    mid.setOnEdge(grid.s.findHalfEdge(pa.vertex, pb.vertex), 0.5);
                    los.splitEdge(e, mid, 0xFFFFFFFFu);
                }
            } else if (op == 7 && los.edgeCount() > 0) {
                if (pick(2) == 0)
                    los.flipEdge(randomEdge());
                else
                    los.renumberEdge(randomEdge(), unsigned(los.getNextEdgeId()));
            } else if (op == 8 && los.vertexCount() > 0) {
                auto v = los.verticesBegin();
                std::advance(v, pick(los.vertexCount()));
                los.renumberVertex(v, unsigned(los.getNextVertexId()));
            } else if (op == 9) {
                const int which = int(pick(3));
                if (which == 0)
                    los.pruneDanglingLoopVertices();
                else if (which == 1)
                    los.removeIsolatedVertices();
                else
                    los.rebuildLoops();
            }
            // Each step is followed by a strict check and the independent cycle walk. The test
            // stops at the first failure so that one fault is reported once.
            bool ok = false;
            const std::string err = checkOutput(los, true, &ok);
            ASSERT_TRUE(ok) << "step " << step << " op " << op << "\n" << err;
            vmtest::expectLoopsMatchCycles(los);
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// One corruption case: a trace label, a function that damages the base graph, the expected verdict
// and the exact stderr text.
struct CheckCase {
    const char* name;
    std::function<void(LOS&, std::vector<LOS::LoopVertexIter>&)> corrupt;
    bool result;
    std::string expected;
};

TEST(LoopCheck, FindingsAndFailures)
{
    // Base: a star at vertex 0 with spokes to 1, 2, 3 on a grid, plus an edge 4-5.
    const auto spokes = [](LOS& los, std::vector<LOS::LoopVertexIter>& v) {
        auto e0 = los.addEdge(v[0], v[1]);
        auto e1 = los.addEdge(&e0->second.halfEdges[1], v[2]);
        los.addEdge(&e1->second.halfEdges[1], v[3]);
        los.addEdge(v[4], v[5]);
    };
    const std::vector<CheckCase> cases = {
        {"consistent", [](LOS&, auto&) {}, true, ""},
        {"wrong vertex",
         [](LOS& los, auto& v) { los.findEdge(1)->second.halfEdges[1].vertex = v[3]; }, false,
         "Warning (LOS) : half-edge (-2147483647) doesn't point to connected vertex 2\n"},
        {"wrong edge",
         [](LOS& los, auto&) { los.findEdge(0)->second.halfEdges[0].edge = los.findEdge(3); },
         false, "Warning (LOS) : half-edge has wrong edge iterator\n"},
        {"unreachable",
         [](LOS&, auto& v) {
             // The ring of vertex 0 skips one half-edge, which turns in a ring of its own.
             auto* out = v[0]->second.outgoing;
             auto* second = out->twin->next;
             auto* third = second->twin->next;
             // Bypasses the second outgoing half-edge in vertex 0's ring. The third's twin is made
             // to lead to itself.
             second->twin->next = out;
             third->twin->next = third;
         },
         false, "Warning (LOS) : half-edge was not reachable from its vertex iter\n"},
        {"ring without return",
         [](LOS&, auto& v) {
             auto* out = v[0]->second.outgoing;
             auto* second = out->twin->next;
             auto* third = second->twin->next;
             // The ring now cycles between the second and third half-edges and never gets back to
             // out.
             third->twin->next = second;
         },
         false, "Warning (LOS) : ring of vertex 0 does not return to its start\n"},
        {"wrong loop",
         [](LOS& los, auto&) {
             // Edge 0 is given the loop of edge 3, which lies in a separate component.
             los.findEdge(0)->second.halfEdges[0].loop = los.findEdge(3)->second.halfEdges[0].loop;
         },
         false, "Warning (LOS) : inconsistent loop iterator held by half-edge\n"},
        {"loop without edges", [](LOS& los, auto&) { los.addLoop(nullptr, 50); }, false,
         "Warning (LOS) : impossibly long loop\n"},
        {"degenerate",
         [](LOS& los, auto&) {
             // From the end of 1->0 to the origin of an edge leaving 0: vertex 0 to itself.
             auto* in = &los.findEdge(0)->second.halfEdges[1];
             auto* a = &los.findEdge(1)->second.halfEdges[0];
             auto* b = &los.findEdge(2)->second.halfEdges[0];
             // Picks whichever edge leaving 0 does not already follow in, so the new edge 9 runs
             // from vertex 0 back to vertex 0.
             los.addEdge(in, in->next == a ? b : a, 9);
         },
         false, "Warning (LOS) : degenerate edge\n"},
        {"parallel",
         [](LOS& los, auto&) {
             auto* in = &los.findEdge(1)->second.halfEdges[1];  // 2 -> 0
             auto* to = &los.findEdge(0)->second.halfEdges[1];  // 1 -> 0
             los.addEdge(in, to, 9);                            // 0 -> 1 again
         },
         false, "Warning (LOS) : More than one edge joining two vertices\n"},
        {"zero length",
         [](LOS& los, auto& v) {
             // Two edges become zero-length, yet the expected output is a single warning and the
             // verdict stays true.
             los.addEdge(v[6], v[7]);
             los.setVertexPoint(v[7], v[6]->second.point);
             los.setVertexPoint(v[5], v[4]->second.point);
         },
         true, "Warning (LOS) : 0-length edge\n"},
    };
    // Each case starts from a fresh eight-vertex GridLoops and uses the non-strict check.
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        GridLoops g(8);
        spokes(g.los, g.v);
        c.corrupt(g.los, g.v);
        bool ok = true;
        const std::string err = checkOutput(g.los, false, &ok);
        EXPECT_EQ(ok, c.result);
        EXPECT_EQ(err, c.expected);
    }
}

TEST(LoopCheck, ManyEdgesAtOneVertexOnlyWarn)
{
    // 100 spokes on one vertex print nothing, 101 print the warning, and both pass the check.
    for (int spokes : {100, 101}) {
        vmtest::PlanarGrid<double> grid(11);
        LOS los;
        PointOnSurface<double> p;
        p.setOnVertex(grid.v[0]);
        auto hub = los.addVertex(p);
        for (int i = 1; i <= spokes; ++i) {
            p.setOnVertex(grid.v[i]);
            auto spoke = los.addVertex(p);
            // The first spoke joins the two vertices directly. Later spokes attach at the hub's
            // outgoing half-edge, so all of them end on the hub.
            if (hub->second.outgoing == nullptr)
                los.addEdge(spoke, hub);
            else
                los.addEdge(spoke, hub->second.outgoing);
        }
        bool ok = false;
        const std::string err = checkOutput(los, false, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(err, spokes == 100 ? std::string()
                                     : "Warning (LOS) : suspiciously many edges (>99) connected "
                                       "to vertex 0\n");
    }
}

// An object with no elements passes every check, including those against a fan surface.
TEST(LoopCheck, EmptyObject)
{
    LOS los;
    vmtest::PlanarFan<double> fan;
    EXPECT_TRUE(los.checkConsistency(true));
    EXPECT_TRUE(los.verticesConsistentWith(fan.s));
    EXPECT_TRUE(los.isEmbedded());
    EXPECT_TRUE(los.checkEmbedding(fan.s));
}

}  // namespace
