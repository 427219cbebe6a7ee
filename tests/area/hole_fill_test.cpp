// Hole filling on small surfaces: ear priorities, men, the fill of one loop with its messages,
// edge flips, and the sector tests and cuts of boundary simplification.

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "HoleFixtures.h"

namespace {

using vmtest::kNoLimit;
using vmtest::Mesh;

template <class T>
class HoleFill : public testing::Test {};
using Precisions = testing::Types<double, float>;
TYPED_TEST_SUITE(HoleFill, Precisions);

struct Counts {
    std::uint64_t vertices, edges, triangles;
    bool operator==(const Counts&) const = default;
};
template <class T>
Counts counts(const Vorn::Surface<T>& s)
{
    return {s.numVertices(), s.numEdges(), s.numTriangles()};
}

// ---- Ear priorities and men -----------------------------------------------------------------

TYPED_TEST(HoleFill, EarPriorityTable)
{
    using T = TypeParam;
    // A chain of two bare edges a-b-c with |ac| = 5: no neighbour triangle, g = -1.
    Mesh<T> chain;
    chain.vertex(0, 0, 0);
    chain.vertex(3, 0, 0);
    chain.vertex(3, 4, 0);
    chain.edge(0, 1);
    chain.edgeAfter(0, 1, 2);
    testing::internal::CaptureStderr();
    const T low = (T(1.01) + T(-1)) / T(5);
    EXPECT_EQ(Vorn::holefillEarPriority<T>(kNoLimit<T>, chain.he(0, 1)), low);
    EXPECT_EQ(Vorn::holefillEarPriority<T>(T(5), chain.he(0, 1)), low);
    EXPECT_EQ(Vorn::holefillEarPriority<T>(std::nextafter(T(5), T(0)), chain.he(0, 1)), T(-1));
    // Out along an edge and straight back: -1 without a message.
    EXPECT_EQ(Vorn::holefillEarPriority<T>(kNoLimit<T>, chain.he(1, 2)), T(-1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Zero length: two distinct vertices at one position.
    Mesh<T> zero;
    zero.vertex(0, 0, 0);
    zero.vertex(1, 0, 0);
    zero.vertex(0, 0, 0);
    zero.edge(0, 1);
    zero.edgeAfter(0, 1, 2);
    EXPECT_EQ(Vorn::holefillEarPriority<T>(kNoLimit<T>, zero.he(0, 1)),
              std::numeric_limits<T>::max());

    // Ends already joined: 0 even when the joining edge is longer than the limit.
    Mesh<T> joined;
    joined.vertex(0, 0, 0);
    joined.vertex(3, 0, 0);
    joined.vertex(3, 4, 0);
    joined.edge(0, 1);
    joined.edgeAfter(0, 1, 2);
    ASSERT_NE(joined.s.addEdgeBetween(joined.he(1, 2), joined.he(0, 1)), joined.s.edgesEnd());
    EXPECT_EQ(Vorn::holefillEarPriority<T>(T(1), joined.he(0, 1)), T(0));

    // A square hole in a flat grid: the ear continues its neighbours flatly, 2.01 / sqrt 2.
    Mesh<T> flat;
    vmtest::grid(flat, 3, [](unsigned i, unsigned j) { return !(i == 1 && j == 1); });
    Vorn::HalfEdge<T>* h = flat.he(5, 6);
    ASSERT_TRUE(h != nullptr && h->isBoundary);
    EXPECT_NEAR(Vorn::holefillEarPriority<T>(kNoLimit<T>, h), T(2.01) / std::sqrt(T(2)), 1e-5);

    // Back to the same vertex over two different edges: -1 and "coincident edges".
    Mesh<T> twin;
    twin.vertex(0, 0, 0);
    twin.vertex(1, 0, 0);
    twin.edge(0, 1);
    Vorn::HalfEdge<T>* back = twin.he(1, 0);
    ASSERT_NE(twin.s.addEdgeBetween(back, back), twin.s.edgesEnd());
    testing::internal::CaptureStderr();
    EXPECT_EQ(Vorn::holefillEarPriority<T>(kNoLimit<T>, back), T(-1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "coincident edges\n");
}

TYPED_TEST(HoleFill, MenOfASimpleHoleAndOfAHandle)
{
    using T = TypeParam;
    Mesh<T> flat;
    vmtest::grid(flat, 3, [](unsigned i, unsigned j) { return !(i == 1 && j == 1); });
    EXPECT_EQ(Vorn::countMen<T>(Vorn::loopVertexSet(flat.he(5, 6))), 2);

    // A closed 4 x 3 torus: all of its vertices span a surface with one handle.
    Mesh<T> torus;
    vmtest::torus(torus, 4, 3, [](unsigned, unsigned) { return true; });
    Vorn::VertexSet<T> all;
    for (auto it = torus.s.vertsBegin(); it != torus.s.vertsEnd(); ++it)
        all.insert(it);
    EXPECT_EQ(Vorn::countMen<T>(all), 0);
    Mesh<T> tet;
    vmtest::tetrahedron(tet);
    Vorn::VertexSet<T> tetAll(tet.v.begin(), tet.v.end());
    EXPECT_EQ(Vorn::countMen<T>(tetAll), 2);
}

// ---- One loop ------------------------------------------------------------------------------

TYPED_TEST(HoleFill, TriangleAndQuadHolesAreClosed)
{
    using T = TypeParam;
    Mesh<T> tet;
    vmtest::tetrahedron(tet, 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Vorn::holefill<T>(tet.s, tet.he(0, 2), kNoLimit<T>));
    EXPECT_EQ(tet.s.numTriangles(), 4u);
    EXPECT_EQ(tet.s.eulerCharacteristic(), 2);
    EXPECT_EQ(tet.s.numBoundaries(), 0u);
    EXPECT_TRUE(tet.consistent());

    Mesh<T> flat;
    vmtest::grid(flat, 3, [](unsigned i, unsigned j) { return !(i == 1 && j == 1); });
    const Counts before = counts(flat.s);
    EXPECT_TRUE(Vorn::holefill<T>(flat.s, flat.he(5, 6), kNoLimit<T>));
    EXPECT_EQ(counts(flat.s), (Counts{before.vertices, before.edges + 1, before.triangles + 2}));
    EXPECT_EQ(flat.s.eulerCharacteristic(), 2);  // a disc: one outer loop
    EXPECT_EQ(flat.s.numBoundaries(), 1u);
    EXPECT_TRUE(flat.consistent());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TYPED_TEST(HoleFill, TwoEdgeLoopIsRebuiltUnderTheOldTriangleId)
{
    using T = TypeParam;
    Mesh<T> tet;
    vmtest::tetrahedron(tet, 0);  // hole 0 -> 2 -> 1
    Vorn::HalfEdge<T>* a = tet.he(0, 2);
    Vorn::HalfEdge<T>* b = tet.he(2, 1);
    Vorn::HalfEdge<T>* c = tet.he(1, 0);
    ASSERT_TRUE(a->isBoundary && a->next == b && b->next == c);
    // A second edge 0 -> 2 closes b and c into a triangle and leaves a two-edge loop with a.
    const auto e = tet.s.addEdgeBetween(c, b);
    ASSERT_NE(e, tet.s.edgesEnd());
    const auto t = tet.s.closeTriangle(&e->second.halfEdges[0]);
    ASSERT_NE(t, tet.s.trisEnd());
    const unsigned id = t->first;
    ASSERT_EQ(a->next, &e->second.halfEdges[1]);

    testing::internal::CaptureStderr();
    EXPECT_TRUE(Vorn::holefill<T>(tet.s, a, kNoLimit<T>));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(counts(tet.s), (Counts{4, 6, 4}));
    EXPECT_FALSE(a->isBoundary);
    EXPECT_EQ(a->face->first, id);
    EXPECT_EQ(tet.s.eulerCharacteristic(), 2);
    EXPECT_TRUE(tet.consistent());
}

// Loops holefill gives up, each with the limit on new edges and the messages it writes.
template <class T>
struct RefusedLoop {
    const char* name;
    Vorn::HalfEdge<T>* (*build)(Mesh<T>&);
    T maxEdgeLength;
    const char* messages;
};

template <class T>
Vorn::HalfEdge<T>* singleBareEdge(Mesh<T>& m)
{
    m.vertex(0, 0, 0);
    m.vertex(1, 0, 0);
    m.edge(0, 1);
    return m.he(0, 1);
}

// Two bare edges between the same two vertices: nothing to fill, nothing to remove.
template <class T>
Vorn::HalfEdge<T>* twoBareEdges(Mesh<T>& m)
{
    m.vertex(0, 0, 0);
    m.vertex(1, 0, 0);
    m.edge(0, 1);
    Vorn::HalfEdge<T>* back = m.he(1, 0);
    EXPECT_NE(m.s.addEdgeBetween(back, back), m.s.edgesEnd());
    EXPECT_EQ(back->next->next, back);
    return back;
}

template <class T>
Vorn::HalfEdge<T>* squareHole(Mesh<T>& m)
{
    vmtest::grid(m, 3, [](unsigned i, unsigned j) { return !(i == 1 && j == 1); });
    return m.he(5, 6);
}

// A chevron hole A(0, 0), B(1, -1), C(2, 0), D(1, -0.5) in a flat disc. The chord A-C runs
// through the surface above D and blocks the ears at A and C; the ears at B and D need the
// edge B-D (length 0.5). Nothing else joins the four vertices, so their men is 2.
template <class T>
Vorn::HalfEdge<T>* chordBlockedHole(Mesh<T>& m)
{
    const double xy[9][2] = {{0, 0}, {1, -1}, {2, 0},  {1, -0.5}, {1, -0.2},
                             {1, 1}, {0, -2}, {2, -2}, {-1, 0}};
    for (const auto& p : xy)
        m.vertex(p[0], p[1], 0);
    m.vertex(3, 0, 0);
    const unsigned faces[11][3] = {{0, 3, 4}, {3, 2, 4}, {2, 0, 4}, {0, 2, 5}, {1, 0, 6}, {2, 1, 7},
                                   {1, 6, 7}, {0, 5, 8}, {0, 8, 6}, {2, 7, 9}, {2, 9, 5}};
    for (const auto& f : faces)
        m.tri(f[0], f[1], f[2]);
    EXPECT_NE(m.he(0, 2), nullptr);
    EXPECT_EQ(m.he(1, 3), nullptr);
    EXPECT_EQ(Vorn::holefillEarPriority<T>(T(0.25), m.he(0, 1)), T(0));
    EXPECT_EQ(Vorn::countMen<T>(Vorn::loopVertexSet(m.he(0, 1))), 2);
    return m.he(0, 1);
}

TYPED_TEST(HoleFill, LoopsThatCannotBeFilledChangeNothing)
{
    using T = TypeParam;
    const RefusedLoop<T> cases[] = {
        {"isolated edge", singleBareEdge<T>, kNoLimit<T>, "isolated edge\n"},
        {"two bare edges", twoBareEdges<T>, kNoLimit<T>, ""},
        // Every ear longer than the limit: -1 everywhere, silent.
        {"every ear too long", squareHole<T>, T(1.4), ""},
        // Blocked and too-long ears only; men 2: given up without a note.
        {"chord-blocked, men 2", chordBlockedHole<T>, T(0.25), ""},
    };
    for (const RefusedLoop<T>& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh<T> m;
        Vorn::HalfEdge<T>* h = c.build(m);
        ASSERT_TRUE(h != nullptr && h->isBoundary);
        const Counts before = counts(m.s);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Vorn::holefill<T>(m.s, h, c.maxEdgeLength));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
        EXPECT_EQ(counts(m.s), before);
    }

    // Without the limit the chevron's ears at B and D are taken and the hole closes.
    Mesh<T> chevron;
    Vorn::HalfEdge<T>* h = chordBlockedHole(chevron);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Vorn::holefill<T>(chevron.s, h, kNoLimit<T>));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(chevron.he(1, 3), nullptr);
    EXPECT_EQ(chevron.s.eulerCharacteristic(), 2);
    EXPECT_TRUE(chevron.consistent());
}

TYPED_TEST(HoleFill, PastTheNestingLimitALoopIsGivenUp)
{
    using T = TypeParam;
    Mesh<T> flat;
    squareHole(flat);
    const Counts before = counts(flat.s);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Vorn::holefill_detail::holefillNested<T>(flat.s, flat.he(5, 6), kNoLimit<T>,
                                                          Vorn::kHoleFillMaxNesting + 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "holefill: nesting too deep; loop of 4 edges given up\n");
    EXPECT_EQ(counts(flat.s), before);
    EXPECT_TRUE(Vorn::holefill_detail::holefillNested<T>(flat.s, flat.he(5, 6), kNoLimit<T>,
                                                         Vorn::kHoleFillMaxNesting));
}

TYPED_TEST(HoleFill, FillHolesClosesEveryHoleOfAGrid)
{
    using T = TypeParam;
    Mesh<T> flat;
    // Three separate holes: single cells and an L of three cells.
    vmtest::closedGrid(flat, 6, [](unsigned i, unsigned j) {
        return !((i == 1 && j == 1) || (i == 4 && j == 1) ||
                 (j >= 3 && j <= 4 && i >= 2 && i <= 3 && !(i == 3 && j == 4)));
    });
    ASSERT_EQ(flat.s.eulerCharacteristic(), 2);
    ASSERT_EQ(flat.s.numBoundaries(), 3u);
    const std::uint64_t tris = flat.s.numTriangles();
    testing::internal::CaptureStderr();
    Vorn::fillHoles<T>(flat.s, kNoLimit<T>);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(flat.s.numTriangles(), tris + 2 + 2 + 6);
    EXPECT_EQ(flat.s.eulerCharacteristic(), 2);
    EXPECT_EQ(flat.s.numBoundaries(), 0u);
    EXPECT_TRUE(flat.consistent());
}

// ---- Edge flips ----------------------------------------------------------------------------

TYPED_TEST(HoleFill, RotateTriFlipsOrRefuses)
{
    using T = TypeParam;
    Mesh<T> cell;
    vmtest::grid(cell, 1, [](unsigned, unsigned) { return true; });
    Vorn::HalfEdge<T>* diag = cell.he(0, 3);
    ASSERT_NE(diag, nullptr);
    const unsigned id = diag->edge->first;
    const auto e = Vorn::rotateTri<T>(cell.s, diag);
    ASSERT_NE(e, cell.s.edgesEnd());
    EXPECT_EQ(e->first, id);
    EXPECT_EQ(cell.he(0, 3), nullptr);
    EXPECT_NE(cell.he(1, 2), nullptr);
    EXPECT_EQ(counts(cell.s), (Counts{4, 5, 2}));
    EXPECT_EQ(cell.s.findTriangle(0), cell.s.trisEnd());  // the triangles take new ids
    EXPECT_TRUE(cell.consistent());

    // A boundary side, or opposite corners already joined: refused, nothing changed.
    const Counts before = counts(cell.s);
    EXPECT_EQ(Vorn::rotateTri<T>(cell.s, cell.he(0, 1)), cell.s.edgesEnd());
    EXPECT_EQ(Vorn::rotateTri<T>(cell.s, cell.he(1, 0)), cell.s.edgesEnd());
    EXPECT_EQ(counts(cell.s), before);
    Mesh<T> tet;
    vmtest::tetrahedron(tet);
    EXPECT_EQ(Vorn::rotateTri<T>(tet.s, tet.he(0, 1)), tet.s.edgesEnd());
    EXPECT_EQ(counts(tet.s), (Counts{4, 6, 4}));
    EXPECT_TRUE(tet.consistent());
}

// ---- Sector tests and cuts -----------------------------------------------------------------

TYPED_TEST(HoleFill, SectorCutSeparatesNeedsEveryLinkOfAGroup)
{
    using T = TypeParam;
    EXPECT_FALSE(Vorn::sectorCutSeparates<T>({}));

    // Three bare vertices joined by the two "sector" edges; the only other edges join the
    // highest-numbered group to each of the two others, so that this group is linked twice in
    // one growth step. All three are linked: the cut is allowed.
    Mesh<T> m;
    for (int i = 0; i < 3; ++i)
        m.vertex(i, 0, 0);
    m.edge(0, 1);
    m.edgeAfter(0, 1, 2);
    Vorn::EdgeSet<T> sector{m.he(0, 1)->edge, m.he(1, 2)->edge};
    std::vector<typename Vorn::Surface<T>::VertexIter> order;  // groups in creation order
    for (const auto& e : sector)
        for (const auto& h : e->second.halfEdges)
            if (std::find(order.begin(), order.end(), h.vertex) == order.end())
                order.push_back(h.vertex);
    ASSERT_EQ(order.size(), 3u);
    for (int g = 0; g < 2; ++g)
        ASSERT_NE(m.s.addEdgeBetween(order[g]->second.halfEdge->twin, order[2]->second.halfEdge),
                  m.s.edgesEnd());
    EXPECT_FALSE(Vorn::sectorCutSeparates<T>(sector));

    // A far vertex reached only over the sector's own edge encloses its group.
    Mesh<T> dangling;
    for (int i = 0; i < 3; ++i)
        dangling.vertex(i, 0, 0);
    dangling.edge(0, 1);
    dangling.edgeAfter(0, 1, 2);
    EXPECT_TRUE(Vorn::sectorCutSeparates<T>({dangling.he(1, 2)->edge}));
}

TYPED_TEST(HoleFill, SectorCutWithALogicalErrorLeavesTheSurfaceAsItWas)
{
    using T = TypeParam;
    // One cell, and a bare edge from its corner 0 to a vertex of no other edge: a sector whose
    // second half-edge turns straight back cannot be cut.
    Mesh<T> m;
    vmtest::grid(m, 1, [](unsigned, unsigned) { return true; });
    m.vertex(-1, -1, 0);
    m.edgeAfter(1, 0, 4);
    const std::vector<Vorn::HalfEdge<T>*> sector{m.he(0, 3), m.he(0, 4)};
    const Counts before = counts(m.s);
    testing::internal::CaptureStderr();
    const auto out =
        Vorn::holefill_detail::cutSector<T>(m.s, sector, Vorn::loopVertexSet(m.he(4, 0)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "simplifying ...\nSB1: logical error\n");
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(counts(m.s), before);
    EXPECT_TRUE(m.consistent());
}

// ---- Boundary simplification --------------------------------------------------------------

template <class T>
std::uint64_t loopLength(Vorn::HalfEdge<T>* h)
{
    std::uint64_t n = 0;
    for (Vorn::HalfEdge<T>* g = h; n == 0 || g != h; g = g->next)
        ++n;
    return n;
}

TYPED_TEST(HoleFill, PinchVertexOnATorusIsCutIntoTwoLoops)
{
    using T = TypeParam;
    // A diagonal band of cells around a 6 x 6 torus, joined at vertex 0 by a corner only: one
    // loop that passes vertex 0 twice, with both sides of the pinch reaching the rest.
    Mesh<T> m;
    const unsigned n = 6;
    vmtest::torus(m, n, n,
                  [](unsigned i, unsigned j) { return !(i == j || (i == j + 1 && j + 1 < n)); });
    vmtest::removeBareEdges(m);
    m.s.buildBoundaries();
    ASSERT_EQ(m.s.numBoundaries(), 1u);
    Vorn::HalfEdge<T>* h = m.s.bdrysBegin()->second.halfEdge;
    ASSERT_EQ(loopLength(h), 24u);
    ASSERT_EQ(Vorn::loopVertexSet(h).size(), 23u);

    testing::internal::CaptureStderr();
    const auto loops = Vorn::simplifyBoundary1<T>(m.s, h);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "SB1 men 2\nsimplifying ...\n2 boundaries after prune\nbdry 0: 11 edges; men 2\n"
              "bdry 1: 12 edges; men 2\n4\n");
    ASSERT_EQ(loops.size(), 2u);
    EXPECT_EQ(loopLength(loops[0]) + loopLength(loops[1]), 23u);
    for (Vorn::HalfEdge<T>* l : loops)
        EXPECT_TRUE(Vorn::holefill<T>(m.s, l, kNoLimit<T>));
    // The cut went through the handle: a sphere is left.
    EXPECT_EQ(m.s.eulerCharacteristic(), 2);
    EXPECT_EQ(m.s.numBoundaries(), 0u);
    EXPECT_TRUE(m.s.checkConsistency(true));
}

// A C of eight cells around the cell (2, 2), open at its corner (3, 3): the loop passes that
// vertex twice, but each sector cut there would enclose a part, so the cross-links are flipped,
// found no better, and flipped back.
template <class T>
Vorn::HalfEdge<T>* openRing(Mesh<T>& m)
{
    vmtest::closedGrid(m, 6, [](unsigned i, unsigned j) {
        const bool ring =
            i >= 1 && i <= 3 && j >= 1 && j <= 3 && !(i == 2 && j == 2) && !(i == 3 && j == 3);
        return !ring;
    });
    vmtest::removeBareEdges(m);
    m.s.buildBoundaries();
    EXPECT_EQ(m.s.numBoundaries(), 1u);
    return m.s.bdrysBegin()->second.halfEdge;
}

// In a triangular hole the edge joining the ends of each ear is the hole's third side.
template <class T>
Vorn::HalfEdge<T>* triangleHole(Mesh<T>& m)
{
    vmtest::tetrahedron(m, 0);
    return m.he(0, 2);
}

// Two triangles X A B and X C D meeting at X only, and a second, bare edge X-A in the gap
// between them: the loop C X A X D passes X twice, and X reaches A over two edges.
template <class T>
Vorn::HalfEdge<T>* bowtieWithDoubleEdge(Mesh<T>& m)
{
    m.vertex(0, 0, 0);
    m.vertex(1, 0, 0);
    m.vertex(1, 1, 0);
    m.vertex(-1, 0, 0);
    m.vertex(-1, -1, 0);
    m.tri(0, 1, 2);
    m.tri(0, 3, 4);
    Vorn::HalfEdge<T>* cx = m.he(3, 0);
    Vorn::HalfEdge<T>* ax = m.he(1, 0);
    EXPECT_TRUE(cx->isBoundary && ax->isBoundary);
    EXPECT_NE(m.s.addEdgeBetween(cx, ax), m.s.edgesEnd());
    return cx;
}

// Loops simplifyBoundary1 cannot simplify: the messages, no loop returned, and the surface as
// it was (flips undone, and its consistency verdict unchanged).
template <class T>
struct UnsimplifiedLoop {
    const char* name;
    Vorn::HalfEdge<T>* (*build)(Mesh<T>&);
    std::string messages;
};

TYPED_TEST(HoleFill, LoopsThatCannotBeSimplifiedKeepTheSurface)
{
    using T = TypeParam;
    const std::string flip = "found a blocking cross-link\nremoved cross-link\n";
    const std::string skip = "found a blocking cross-link\ncross-link is bdy - skipping it\n";
    const UnsimplifiedLoop<T> cases[] = {
        {"flips undone", openRing<T>, "SB1 men 2\n" + flip + flip + "SB1 failed; men 2\n"},
        {"boundary cross-links", triangleHole<T>,
         "SB1 men 2\n" + skip + skip + skip + "SB1 failed; men 2\n"},
        {"multiple connection", bowtieWithDoubleEdge<T>,
         "SB1 men 2\nsimplifyBoundary1: found a multiple connection\n"},
    };
    for (const UnsimplifiedLoop<T>& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh<T> m;
        Vorn::HalfEdge<T>* h = c.build(m);
        ASSERT_TRUE(h != nullptr && h->isBoundary);
        const Counts before = counts(m.s);
        // The check refuses the double edge of the bowtie: the same verdict is expected after.
        testing::internal::CaptureStderr();
        const bool wasConsistent = m.consistent();
        testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(Vorn::simplifyBoundary1<T>(m.s, h).empty());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
        EXPECT_EQ(counts(m.s), before);
        testing::internal::CaptureStderr();
        EXPECT_EQ(m.consistent(), wasConsistent);
        testing::internal::GetCapturedStderr();
    }
}

TYPED_TEST(HoleFill, FlipsThatDoNotRaiseMenAreUndone)
{
    using T = TypeParam;
    Mesh<T> m;
    Vorn::HalfEdge<T>* h = openRing(m);
    std::vector<unsigned> edgeIds;
    for (auto e = m.s.edgesBegin(); e != m.s.edgesEnd(); ++e)
        edgeIds.push_back(e->first);
    const std::uint64_t nextTriangle = m.s.getNextTriangleId();

    testing::internal::CaptureStderr();
    EXPECT_TRUE(Vorn::simplifyBoundary1<T>(m.s, h).empty());
    testing::internal::GetCapturedStderr();
    std::vector<unsigned> after;
    for (auto e = m.s.edgesBegin(); e != m.s.edgesEnd(); ++e)
        after.push_back(e->first);
    EXPECT_EQ(after, edgeIds);
    EXPECT_EQ(m.s.getNextTriangleId(), nextTriangle + 8);  // two flips there and back
    // The loop itself is simple enough for the ears.
    EXPECT_TRUE(Vorn::holefill<T>(m.s, h, kNoLimit<T>));
    EXPECT_EQ(m.s.eulerCharacteristic(), 2);
}

}  // namespace
