// Copies of triangle sets and grafting: real meshes split into two triangle sets and put together
// again in every way must give back the source by ids; sets of elements against the standard
// algorithms.

#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "RealMeshes.h"
#include "SurfaceCheck.h"
#include "SurfaceIds.h"
#include "surface/Graft.h"

namespace {

using S = Vorn::Surface<double>;
using HE = Vorn::HalfEdge<double>;
using TriangleSet = S::TriangleSet;
using EdgeSet = S::EdgeSet;

// Counters, vertex half-edges and boundary ids depend on the way a surface was put together.
const vmtest::PictureOptions kByIds{false, false, false};

// Two disjoint triangle sets that together hold every triangle of the surface, plus a label for
// the trace.
struct Halves {
    const char* how;
    TriangleSet first, second;
};

// By the plane x = (mean of the triangle centroids), and around a region grown breadth-first from
// a random seed triangle until it holds half the triangles.
std::vector<Halves> splits(S& s, unsigned seed)
{
    std::vector<Halves> out(2);
    out[0].how = "plane";
    out[1].how = "region";
    double mean = 0;
    // x coordinate of a triangle's centroid.
    auto cx = [](S::TriangleIter t) {
        return (t->second.vertex(0)->second.x + t->second.vertex(1)->second.x +
                t->second.vertex(2)->second.x) /
               3;
    };
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        mean += cx(t);
    mean /= double(s.numTriangles());
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        (cx(t) < mean ? out[0].first : out[0].second).insert(t);

    std::mt19937 rng(seed);
    auto start = s.trisBegin();
    // Random seed triangle; the seed argument makes the choice repeat from run to run.
    std::advance(start, rng() % s.numTriangles());
    std::deque<S::TriangleIter> queue{start};
    out[1].first.insert(start);
    // Grows through non-boundary twins until the first half holds half the triangles, rounded
    // down, or the region stops growing. The insert result queues each triangle only once.
    while (!queue.empty() && out[1].first.size() < s.numTriangles() / 2) {
        const auto t = queue.front();
        queue.pop_front();
        for (unsigned i = 0; i < 3; ++i) {
            HE* twin = t->second.halfEdge(i)->twin;
            if (!twin->isBoundary && out[1].first.insert(twin->face).second)
                queue.push_back(twin->face);
        }
    }
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        if (out[1].first.count(t) == 0)
            out[1].second.insert(t);
    return out;
}

std::string checked(S& s)
{
    testing::internal::CaptureStderr();
    const bool ok = s.checkConsistency(true);
    const std::string warnings = testing::internal::GetCapturedStderr();
    // Empty only when checkConsistency passes and surfaceProblem reports nothing. On failure the
    // captured warnings are returned instead.
    return ok ? vmtest::surfaceProblem(s, true) : warnings;
}

// Lines of text that do not start with prefix.
std::string linesWithout(const std::string& text, const std::string& prefix, int& matching)
{
    std::istringstream in(text);
    std::string line, rest;
    matching = 0;
    while (std::getline(in, line)) {
        // A match at position 0 is a prefix. For example, "Fixing up half-edge : 7\nx\n" sets
        // matching to 1 and returns "x\n".
        if (line.rfind(prefix, 0) == 0)
            ++matching;
        else
            rest += line + "\n";
    }
    return rest;
}

TEST(TriangleSetCopy, HalvesCopiedAndGraftedGiveTheSourceBack)
{
    VM_REQUIRE_REALDATA();
    for (const char* name : vmtest::kRealMeshes) {
        S src;
        vmtest::buildRealMesh(name, src);
        // Pictures of the plain and the decorated mesh, each compared with results built from the
        // same build.
        const std::string plain = vmtest::idPicture(src, kByIds);
        S decorated;
        vmtest::buildRealMesh(name, decorated);
        vmtest::decorate(decorated, 21);
        const std::string rich = vmtest::idPicture(decorated, kByIds);
        for (int withOptions = 0; withOptions < 2; ++withOptions) {
            // The plain pass copies with both option flags off; the merging pass uses the
            // decorated mesh with both on.
            S& s = withOptions ? decorated : src;
            for (Halves& h : splits(s, 4)) {
                SCOPED_TRACE(std::string(name) + " " + h.how +
                             (withOptions ? " merging" : " fast"));
                S dest;
                s.copyTriangles(h.first, dest, withOptions, withOptions);
                EdgeSet pending;
                testing::internal::CaptureStderr();
                // The second half is grafted onto the copy of the first; a complete graft leaves
                // no edge waiting in pending.
                const bool grafted = Vorn::graftTriangles(s, pending, h.second, dest, true);
                const std::string messages = testing::internal::GetCapturedStderr();
                EXPECT_TRUE(grafted) << messages;
                EXPECT_EQ(messages, "");
                EXPECT_TRUE(pending.empty());
                EXPECT_EQ(vmtest::firstDifference(vmtest::idPicture(dest, kByIds),
                                                  withOptions ? rich : plain),
                          "");
                EXPECT_EQ(checked(dest), "");
            }
        }
    }
}

TEST(TriangleSetCopy, MergingTheHalvesInEitherOrderGivesTheSource)
{
    VM_REQUIRE_REALDATA();
    for (const char* name : vmtest::kRealMeshes) {
        S s;
        vmtest::buildRealMesh(name, s);
        vmtest::decorate(s, 8);
        const std::string picture = vmtest::idPicture(s, kByIds);
        for (Halves& h : splits(s, 6)) {
            SCOPED_TRACE(std::string(name) + " " + h.how);
            std::string result[2];
            for (int order = 0; order < 2; ++order) {
                S dest;
                EdgeSet seed;
                // Each call gets a fresh seed set; dest keeps what the first call put there.
                s.copyTrianglesMerging(order ? h.second : h.first, seed, dest, true, true);
                // Fix-ups are due where dest's loop leaves the first half for an edge of the
                // second.
                int expected = 0;
                EdgeSet second;
                for (const auto& t : order ? h.first : h.second)
                    for (unsigned i = 0; i < 3; ++i)
                        second.insert(t->second.halfEdge(i)->edge);
                // Counted on dest after the first half only. For each dest edge whose source edge
                // is not in the second half, every boundary half-edge whose next leads to a
                // second-half edge is counted. Dest edges carry their source ids, so findEdge maps
                // them back to s.
                for (auto e = dest.edgesBegin(); e != dest.edgesEnd(); ++e) {
                    const auto own = s.findEdge(e->first);
                    if (second.count(own) != 0)
                        continue;
                    for (const HE& x : e->second.halfEdges)
                        if (x.isBoundary && second.count(s.findEdge(x.next->edge->first)) != 0)
                            ++expected;
                }
                EdgeSet seed2;
                testing::internal::CaptureStderr();
                s.copyTrianglesMerging(order ? h.first : h.second, seed2, dest, true, true);
                int fixUps = 0;
                // Any stderr line other than the fix-up lines fails the check.
                EXPECT_EQ(linesWithout(testing::internal::GetCapturedStderr(),
                                       "Fixing up half-edge : ", fixUps),
                          "");
                EXPECT_EQ(fixUps, expected);
                result[order] = vmtest::idPicture(dest, kByIds);
                // Both orders must give back the source picture, not just agree with each other.
                EXPECT_EQ(vmtest::firstDifference(result[order], picture), "") << "order " << order;
                EXPECT_EQ(checked(dest), "");
            }
        }
    }
}

// Triangles of a real mesh: a strip (each next to the one before), part of the fan around a
// vertex, and the whole disc around it with the ring of triangles next to it.
std::vector<std::pair<const char*, TriangleSet>> patches(S& s)
{
    std::vector<std::pair<const char*, TriangleSet>> out;
    TriangleSet strip;
    auto t = s.trisBegin();
    // The strip walks across triangle sides: after one or two steps of next it crosses to the
    // twin. Alternating the steps zigzags the strip, which stops at 12 triangles or at a boundary.
    HE* across = t->second.halfEdge;
    for (int k = 0; k < 12; ++k) {
        strip.insert(across->face);
        across = across->next;
        if (k % 2 == 1)
            across = across->next;
        if (across->twin->isBoundary)
            break;
        across = across->twin;
    }
    out.emplace_back("strip", strip);

    // A vertex whose fan is closed.
    S::VertexIter centre = s.vertsBegin();
    // Walks each vertex's fan by h = h->twin->next and stops at the first vertex none of whose
    // half-edges is a boundary.
    for (; centre != s.vertsEnd(); ++centre) {
        bool closed = true;
        HE* h = centre->second.halfEdge;
        do {
            closed = closed && !h->isBoundary;
            h = h->twin->next;
        } while (h != centre->second.halfEdge);
        if (closed)
            break;
    }
    TriangleSet fan, disc, rings;
    HE* h = centre->second.halfEdge;
    do {
        if (fan.size() < 3)
            fan.insert(h->face);
        disc.insert(h->face);
        h = h->twin->next;
    } while (h != centre->second.halfEdge);
    // The disc plus every triangle across one of its sides.
    rings = disc;
    for (const auto& d : disc)
        for (unsigned i = 0; i < 3; ++i)
            if (!d->second.halfEdge(i)->twin->isBoundary)
                rings.insert(d->second.halfEdge(i)->twin->face);
    out.emplace_back("fan", fan);
    out.emplace_back("disc", disc);
    out.emplace_back("two rings", rings);
    return out;
}

TEST(Graft, StripsFansAndDiscsGraftCleanlyIntoAnEmptySurface)
{
    VM_REQUIRE_REALDATA();
    for (const char* name : vmtest::kRealMeshes) {
        S s;
        vmtest::buildRealMesh(name, s);
        vmtest::decorate(s, 2);
        for (auto& [what, tris] : patches(s)) {
            SCOPED_TRACE(std::string(name) + " " + what);
            S expected;
            // The reference is a plain copy of the same triangles with both option flags on.
            s.copyTriangles(tris, expected, true, true);
            S b;
            EdgeSet pending;
            testing::internal::CaptureStderr();
            EXPECT_TRUE(Vorn::graftTriangles(s, pending, tris, b, true));
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(b.numTriangles(), tris.size());
            EXPECT_EQ(checked(b), "");
            // The graft brings the queues of the triangles' corners only, and creates an atlas only
            // where one of them has a queue.
            for (auto a = expected.atlasesBegin(); a != expected.atlasesEnd(); ++a) {
                // Keys are gathered first and removed after, so the queue map is not changed while
                // it is walked.
                std::vector<HE*> outside;
                for (const auto& [key, q] : a->second.queues())
                    if (key->isBoundary)
                        outside.push_back(key);
                for (HE* key : outside)
                    a->second.removeHalfEdge(key);
            }
            // Atlases the reference holds but the graft did not create, once they have no queues,
            // are added to b under the same id and name, so the two pictures can match.
            for (auto a = expected.atlasesBegin(); a != expected.atlasesEnd(); ++a)
                if (a->second.numQueues() == 0 && b.findTextureAtlas(a->first) == b.atlasesEnd())
                    b.addTextureAtlas(a->first)->second.name = a->second.name;
            EXPECT_EQ(vmtest::firstDifference(vmtest::idPicture(b, kByIds),
                                              vmtest::idPicture(expected, kByIds)),
                      "");
        }
    }
}

// A disc of six triangles around vertex 0 (triangle i is 0, i + 1, i + 2 mod 6).
struct Disc {
    S s;
    std::vector<S::VertexIter> v;
    Disc()
    {
        v.push_back(s.addVertex(Vorn::Vertex<double>(0, 0, 0)));
        for (int i = 0; i < 6; ++i)
            v.push_back(
                s.addVertex(Vorn::Vertex<double>(std::cos(i * 1.0472), std::sin(i * 1.0472), 0)));
        for (int i = 0; i < 6; ++i)
            s.addTriangle(v[0], v[1 + i], v[1 + (i + 1) % 6]);
        s.buildBoundaries();
    }
    // Id of the edge holding the half-edge from v[a] to v[b].
    unsigned edgeId(int a, int b) { return s.findHalfEdge(v[a], v[b])->edge->first; }
};

TEST(Graft, AnAmbiguousGapWaitsAndEndsTheGraft)
{
    // b holds the spokes to 4 and 6 of the disc and, between them in its fan, an edge the disc
    // lacks: the gap for the spokes of triangle 0 2 3 cannot be told.
    Disc a;
    S b;
    std::vector<S::VertexIter> bv;
    for (int i = 0; i < 7; ++i)
        bv.push_back(b.addVertex(Vorn::Vertex<double>(a.v[i]->second), unsigned(i)));
    const auto extra = b.addVertex(Vorn::Vertex<double>(5, 5, 5), 99);
    const auto e4 = b.addEdge(bv[0], bv[4], a.edgeId(0, 4));
    // Edge 1000 to the extra vertex goes right after the spoke to 4 in b's fan, and the spoke to 6
    // comes after it.
    const auto e99 = b.addEdgeAfter(&e4->second.halfEdges[1], extra, 1000);
    b.addEdgeAfter(&e99->second.halfEdges[1], bv[6], a.edgeId(0, 6));
    TriangleSet tris{a.s.findHalfEdge(a.v[2], a.v[3])->face};
    EdgeSet pending;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Vorn::graftTriangles(a.s, pending, tris, b, true));
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("ambiguous connectivity at a/b interface\n"), std::string::npos);
    EXPECT_NE(messages.find("Unable to unambiguously connect another edge from a into b\n"),
              std::string::npos);
    EXPECT_EQ(pending.size(), 2u);  // the two spokes wait; the rim edge went in
}

TEST(Graft, ATriangleThatCannotCloseIsReported)
{
    // b already holds triangle 0 of the disc under another id: its half-edges are taken.
    Disc a;
    const auto t0 = a.s.findHalfEdge(a.v[1], a.v[2])->face;
    const TriangleSet tris{t0};
    S b;
    a.s.copyTriangles(tris, b, false, false);
    // The copy takes t0's half-edges but now carries id 500, so grafting t0 finds its sides
    // already taken.
    b.renumberTriangle(b.findTriangle(t0->first), 500);
    EdgeSet pending;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Vorn::graftTriangles(a.s, pending, tris, b, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to close triangle " + std::to_string(t0->first) + "\n");
    // The failed graft leaves b with only the renumbered triangle.
    EXPECT_EQ(b.numTriangles(), 1u);

    EdgeSet seed;
    testing::internal::CaptureStderr();
    a.s.copyTrianglesMerging(tris, seed, b, false, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to close triangle " + std::to_string(t0->first) + "\n");
}

TEST(TriangleSetCopy, BrokenSourceFansEndTheWalks)
{
    // Vertex 1's fan is sent round a cycle that misses its start: the link walks of the copies
    // give up after a full turn instead of running on.
    Disc a;
    std::vector<HE*> fan;
    HE* h = a.v[1]->second.halfEdge;
    do {
        fan.push_back(h);
        h = h->twin->next;
    } while (h != a.v[1]->second.halfEdge);
    std::size_t j = 0;
    // Finds a fan half-edge of vertex 1 whose twin is a boundary half-edge.
    while (!fan[j]->twin->isBoundary)
        ++j;
    // Points that boundary twin two places further round the fan, so walking from vertex 1's
    // half-edge cycles without coming back to it.
    fan[j]->twin->next = fan[(j + 2) % fan.size()];
    for (auto t = a.s.trisBegin(); t != a.s.trisEnd(); ++t) {
        for (bool merging : {false, true}) {
            S dest;
            testing::internal::CaptureStderr();
            // Every triangle is copied alone, with and without merging. Stderr is captured only to
            // keep it quiet; just the edge count is checked.
            a.s.copyTriangles(TriangleSet{t}, dest, merging, false);
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(dest.numEdges(), 3u);
        }
    }
}

TEST(TriangleSetCopy, SmallCopies)
{
    Disc a;
    const auto t0 = a.s.findHalfEdge(a.v[1], a.v[2])->face;
    const auto t1 = a.s.findHalfEdge(a.v[2], a.v[3])->face;
    S one;
    a.s.copyTriangles(TriangleSet{t0}, one, false, false);
    EXPECT_EQ(one.numVertices(), 3u);
    EXPECT_EQ(one.numEdges(), 3u);
    EXPECT_EQ(one.numBoundaries(), 1u);
    // A copy carries the source's edge id counter, not one fitted to the copied edges.
    EXPECT_EQ(one.getNextEdgeId(), a.s.getNextEdgeId());
    S two;
    a.s.copyTriangles(TriangleSet{t0, t1}, two, false, false);
    // Triangles 0 1 2 and 0 2 3 share the spoke 0-2, so 3 + 3 - 1 = 5 edges.
    EXPECT_EQ(two.numEdges(), 5u);
    EXPECT_EQ(two.numBoundaries(), 1u);
    EXPECT_EQ(checked(two), "");

    // A seed edge alone, and an isolated extra vertex.
    S seeded;
    const auto spoke = a.s.findEdge(a.edgeId(0, 3));
    // The spoke from 0 to 3 brings its two end vertices, and vertex 5 comes on its own. That makes
    // 3 vertices, and vertex 5 has no half-edge.
    a.s.copyTriangles(TriangleSet{}, EdgeSet{spoke}, S::VertexSet{a.v[5]}, seeded, false, false);
    EXPECT_EQ(seeded.numEdges(), 1u);
    EXPECT_EQ(seeded.numVertices(), 3u);
    EXPECT_EQ(seeded.numBoundaries(), 1u);
    EXPECT_EQ(seeded.findVertex(5)->second.halfEdge, nullptr);
    EXPECT_EQ(checked(seeded), "");
}

TEST(ElementSets, DifferenceAndIntersectionMatchTheStandardAlgorithms)
{
    VM_REQUIRE_REALDATA();
    S s;
    vmtest::buildRealMesh("trimesh/rabbit.obj", s);
    std::mt19937 rng(12);
    // Keeps each triangle with chance 1 in oneIn: 1 keeps all, and 1000000 most likely none.
    auto pick = [&](unsigned oneIn) {
        TriangleSet out;
        for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
            if (rng() % oneIn == 0)
                out.insert(t);
        return out;
    };
    auto pickEdges = [&](unsigned oneIn) {
        EdgeSet out;
        for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e)
            if (rng() % oneIn == 0)
                out.insert(e);
        return out;
    };
    // Shuffled, then sorted by RecordAddressLess, so the expected order comes from that comparator
    // alone. The checks below then require the set functions to yield their results in that order.
    auto sorted = [](const auto& set) {
        using It = typename std::decay_t<decltype(set)>::value_type;
        std::vector<It> v(set.begin(), set.end());
        std::shuffle(v.begin(), v.end(), std::mt19937(1));
        std::sort(v.begin(), v.end(), Vorn::RecordAddressLess());
        return v;
    };
    const Vorn::RecordAddressLess less;
    for (unsigned a : {1u, 2u, 3u, 1000000u}) {
        for (unsigned b : {1u, 2u, 5u, 1000000u}) {
            const TriangleSet x = pick(a), y = pick(b);
            std::vector<S::TriangleIter> want;
            const auto vx = sorted(x), vy = sorted(y);
            std::set_difference(vx.begin(), vx.end(), vy.begin(), vy.end(),
                                std::back_inserter(want), less);
            const TriangleSet diff = Vorn::setDifference(x, y);
            EXPECT_EQ(std::vector<S::TriangleIter>(diff.begin(), diff.end()), want);
            want.clear();
            std::set_intersection(vx.begin(), vx.end(), vy.begin(), vy.end(),
                                  std::back_inserter(want), less);
            const TriangleSet both = Vorn::setIntersection(x, y);
            EXPECT_EQ(std::vector<S::TriangleIter>(both.begin(), both.end()), want);

            const EdgeSet ex = pickEdges(a), ey = pickEdges(b);
            std::vector<S::EdgeIter> wantEdges;
            const auto vex = sorted(ex), vey = sorted(ey);
            std::set_intersection(vex.begin(), vex.end(), vey.begin(), vey.end(),
                                  std::back_inserter(wantEdges), less);
            const EdgeSet edgesBoth = Vorn::setIntersection(ex, ey);
            EXPECT_EQ(std::vector<S::EdgeIter>(edgesBoth.begin(), edgesBoth.end()), wantEdges);
        }
    }
    const TriangleSet all = pick(1);
    // Set functions against themselves and the empty set: x minus x is empty, x with x is x, and x
    // minus nothing is x.
    EXPECT_TRUE(Vorn::setDifference(all, all).empty());
    EXPECT_EQ(Vorn::setIntersection(all, all), all);
    EXPECT_EQ(Vorn::setDifference(all, TriangleSet{}), all);
}

}  // namespace
