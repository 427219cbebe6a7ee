// The fans of vertices of many triangles: addTriangle with its fans indexed builds the very surface
// it builds by walking them (ids, links, fan order, messages), and a fan of 100,000 triangles
// builds within n log n steps of its fan walks.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConsoleCapture.h"
#include "FlatFan.h"
#include "SurfaceIds.h"
#include "surface/Surface.h"

namespace {

using Corners = std::vector<std::array<unsigned, 3>>;

// A soup of triangles round hubs, with what makes addTriangle take its other roads: reversed,
// repeated and degenerate triangles, chords that skip rim vertices (non-manifold attempts),
// triangles of the rim alone, a second hub and a pinch.
struct Soup {
    unsigned vertices = 0;
    Corners triangles;
    // The rim, vertices 1 .. ring, joined by a ring of edges first, as the AAOP reader joins a
    // slice before it caps it.
    unsigned ring = 0;
};

Soup fanSoup(unsigned rim, unsigned seed, bool shuffle, bool closed, double oddities)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    Soup s;
    s.vertices = rim + 1;
    const unsigned spokes = closed ? rim : rim - 1;
    for (unsigned k = 0; k < spokes; ++k) {
        const unsigned a = 1 + k, b = 1 + (k + 1) % rim;
        const double r = u(rng);
        if (r < oddities / 4)
            s.triangles.push_back({0, b, a});  // the other way round
        else
            s.triangles.push_back({0, a, b});
        if (r > 1 - oddities / 4)
            s.triangles.push_back({0, a, b});  // again
        if (r > 1 - oddities / 8)
            s.triangles.push_back({0, a, a});  // degenerate
        if (u(rng) < oddities / 4) {           // a chord, skipping rim vertices
            const unsigned c = 1 + unsigned(rng() % rim);
            s.triangles.push_back({0, a, c});
        }
        if (u(rng) < oddities / 8) {  // the rim alone
            const unsigned c = 1 + unsigned(rng() % rim);
            s.triangles.push_back({a, c, b});
        }
    }
    if (shuffle)
        std::shuffle(s.triangles.begin(), s.triangles.end(), rng);
    return s;
}

// Two hubs on one rim (a closed double cone), or the fan of one hub twice over (a pinch).
Soup twoHubs(unsigned rim, unsigned seed, bool pinch)
{
    std::mt19937 rng(seed);
    Soup s;
    s.vertices = pinch ? 2 * rim + 1 : rim + 2;
    for (unsigned k = 0; k < rim; ++k) {
        if (pinch) {
            if (k + 1 < rim) {
                s.triangles.push_back({0, 1 + k, 2 + k});
                s.triangles.push_back({0, 1 + rim + k, 2 + rim + k});
            }
        } else {
            s.triangles.push_back({0, 2 + k, 2 + (k + 1) % rim});
            s.triangles.push_back({1, 2 + (k + 1) % rim, 2 + k});
        }
    }
    std::shuffle(s.triangles.begin(), s.triangles.end(), rng);
    return s;
}

// A ring capped on both sides by a fan, as the AAOP reader caps a scan of one slice: hubs 0 and
// ring + 1, the second cap's triangles shuffled.
Soup cappedRing(unsigned ring, unsigned seed)
{
    Soup s;
    s.vertices = ring + 2;
    s.ring = ring;
    for (unsigned k = 0; k < ring; ++k)
        s.triangles.push_back({0, 1 + (k + 1) % ring, 1 + k});
    Corners other;
    for (unsigned k = 0; k < ring; ++k)
        other.push_back({ring + 1, 1 + k, 1 + (k + 1) % ring});
    std::shuffle(other.begin(), other.end(), std::mt19937(seed));
    s.triangles.insert(s.triangles.end(), other.begin(), other.end());
    return s;
}

// Triangles of the hub and two rim vertices at most `reach` apart, either way round: fans broken
// into many pieces that join, overlap and are refused in every manner.
Soup chords(unsigned rim, unsigned reach, unsigned count, unsigned seed)
{
    std::mt19937 rng(seed);
    Soup s;
    s.vertices = rim + 1;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned a = 1 + unsigned(rng() % rim);
        const unsigned b = 1 + (a - 1 + 1 + unsigned(rng() % reach)) % rim;
        if (rng() % 2 == 0)
            s.triangles.push_back({0, a, b});
        else
            s.triangles.push_back({0, b, a});
    }
    return s;
}

// What building the soup gives: the surface by ids, each add's result and every message, with
// the addresses the fan dumps print made alike.
template <class T>
struct Built {
    std::string picture;
    std::vector<long long> results;
    std::vector<std::string> messages;
};

template <class T>
Built<T> build(const Soup& soup, std::uint64_t indexSteps, bool editAfter = false)
{
    Vorn::Surface<T> s;
    s.setFanIndexSteps(indexSteps);
    std::vector<typename Vorn::Surface<T>::VertexIter> v;
    for (unsigned i = 0; i < soup.vertices; ++i)
        v.push_back(s.addVertex(Vorn::Vertex<T>(T(std::cos(i)), T(std::sin(i)), T(i % 7))));
    Built<T> out;
    vmtest::ConsoleRecorder recorder;
    if (soup.ring >= 3) {
        s.addEdge(v[1], v[2]);
        for (unsigned k = 2; k < soup.ring; ++k)
            s.addEdgeAfter(v[k]->second.halfEdge->twin, v[k + 1]);
        s.addEdgeBetween(v[soup.ring]->second.halfEdge->twin, v[1]->second.halfEdge);
    }
    auto add = [&](const std::array<unsigned, 3>& t) {
        const auto r = s.addTriangle(v[t[0]], v[t[1]], v[t[2]]);
        out.results.push_back(r == s.trisEnd() ? -1 : (long long)r->first);
    };
    for (const auto& t : soup.triangles)
        add(t);
    if (editAfter) {
        // Take out every third triangle and the edges left bare, then add them again in reverse:
        // the removals keep the index, and the adds after them use it.
        std::vector<unsigned> gone;
        for (auto t = s.trisBegin(); t != s.trisEnd();) {
            if (t->first % 3 != 0) {
                ++t;
                continue;
            }
            gone.push_back(t->first);
            Vorn::HalfEdge<T>* h = t->second.halfEdge;
            const std::array e{h->edge, h->next->edge, h->next->next->edge};
            t = s.removeTriangle(t);
            for (const auto& edge : e)
                if (edge->second.halfEdges[0].isBoundary && edge->second.halfEdges[1].isBoundary)
                    s.removeEdge(edge, false);
        }
        std::reverse(gone.begin(), gone.end());
        for (const unsigned id : gone)
            add(soup.triangles[std::min<std::size_t>(id, soup.triangles.size() - 1)]);
    }
    const std::regex address("0x[0-9a-f]+");
    for (const auto& m : recorder.messages)
        out.messages.push_back(std::regex_replace(m.text, address, "@"));
    out.picture = vmtest::idPicture(s);
    return out;
}

template <class T>
void expectSameBuild(const Soup& soup, bool editAfter = false)
{
    const Built<T> walked = build<T>(soup, UINT64_MAX, editAfter);
    for (const std::uint64_t steps :
         {std::uint64_t(0), std::uint64_t(8), Vorn::Surface<T>::kFanIndexSteps}) {
        SCOPED_TRACE("fans indexed from " + std::to_string(steps) + " steps");
        const Built<T> indexed = build<T>(soup, steps, editAfter);
        EXPECT_EQ(indexed.results, walked.results);
        EXPECT_EQ(vmtest::firstDifference(indexed.picture, walked.picture), "");
        EXPECT_EQ(indexed.messages, walked.messages);
    }
}

TEST(FanIndex, BuildsTheSurfaceTheWalkBuilds)
{
    struct Case {
        const char* name;
        Soup soup;
    } cases[] = {
        {"open fan in order", fanSoup(300, 1, false, false, 0)},
        {"open fan shuffled", fanSoup(300, 2, true, false, 0)},
        {"closed fan shuffled", fanSoup(300, 3, true, true, 0)},
        {"closed fan with oddities", fanSoup(300, 4, true, true, 0.4)},
        {"open fan with many oddities", fanSoup(200, 5, true, false, 1.0)},
        {"oddities in order", fanSoup(200, 6, false, true, 0.6)},
        {"double cone", twoHubs(250, 7, false)},
        {"pinch", twoHubs(250, 8, true)},
        {"ring capped on both sides", cappedRing(300, 14)},
        {"short chords", chords(200, 2, 400, 15)},
        {"longer chords", chords(150, 4, 500, 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameBuild<double>(c.soup);
    }
    SCOPED_TRACE("float");
    expectSameBuild<float>(fanSoup(300, 9, true, true, 0.5));
}

TEST(FanIndex, RemovalsKeepItTrue)
{
    for (unsigned seed = 10; seed < 13; ++seed) {
        SCOPED_TRACE(seed);
        expectSameBuild<double>(fanSoup(250, seed, true, seed % 2 == 0, 0.3), true);
    }
}

TEST(FanIndex, OtherChangesDropIt)
{
    // A surface whose fan was indexed, then changed by members the index does not follow, and
    // added to again: the same as the walked one.
    auto picture = [](bool indexed) {
        Vorn::Surface<double> s;
        s.setFanIndexSteps(indexed ? 0 : UINT64_MAX);
        std::vector<Vorn::Surface<double>::VertexIter> v;
        for (unsigned i = 0; i < 202; ++i)
            v.push_back(s.addVertex(Vorn::Vertex<double>(std::cos(i), std::sin(i), 0)));
        for (unsigned k = 1; k < 100; ++k)
            s.addTriangle(v[0], v[k], v[k + 1]);
        s.buildBoundaries();
        s.flipOrientation();
        for (unsigned k = 100; k < 200; ++k)
            s.addTriangle(v[0], v[k + 1], v[k]);
        s.flipOrientation();
        s.renumberVertex(v[0], 500);
        const auto hub = s.findVertex(500);
        s.addTriangle(hub, v[200], v[201]);
        Vorn::Surface<double> copy(s);
        return vmtest::idPicture(copy);
    };
    EXPECT_EQ(vmtest::firstDifference(picture(true), picture(false)), "");
}

// A flat fan of n triangles round vertex 0 (rim vertices 1 .. n + 1), in order or shuffled.
void buildFan(Vorn::Surface<double>& s, unsigned n, bool shuffled)
{
    const auto v = vmtest::flatFanVertices(s, n);
    const std::vector<unsigned> order = vmtest::flatFanOrder(n, shuffled);
    for (const unsigned k : order)
        EXPECT_NE(s.addTriangle(v[0], v[1 + k], v[2 + k], k), s.trisEnd()) << k;
}

// The steps the fan walks may take for n triangles at one vertex: n log n, with room; a build that
// walks each fan (the square of n over two) is far beyond it.
double fanStepBound(unsigned n)
{
    return 4.0 * n * std::log2(double(n));
}

// The bound tells the two apart: a build with its fans indexed stays within it, one that walks
// them (before the index, a fan of 100,000 triangles took about two minutes) does not.
TEST(FanIndex, BoundOnFanStepsTellsIndexedFromWalked)
{
    struct Row {
        bool indexed;
        bool shuffled;
    };
    constexpr unsigned n = 2000;
    for (const Row& r : {Row{true, false}, Row{true, true}, Row{false, false}, Row{false, true}}) {
        SCOPED_TRACE(std::string(r.indexed ? "indexed" : "walked") +
                     (r.shuffled ? ", shuffled" : ", in order"));
        Vorn::Surface<double> s;
        s.setFanIndexSteps(r.indexed ? Vorn::Surface<double>::kFanIndexSteps : UINT64_MAX);
        buildFan(s, n, r.shuffled);
        EXPECT_EQ(double(s.fanStepsWalked()) <= fanStepBound(n), r.indexed) << s.fanStepsWalked();
    }
}

TEST(FanIndex, LargeFanBuildsWithinItsStepsAndWhole)
{
    constexpr unsigned n = 100000;
    for (const bool shuffled : {false, true}) {
        SCOPED_TRACE(shuffled ? "shuffled" : "in order");
        Vorn::Surface<double> s;
        buildFan(s, n, shuffled);
        EXPECT_LE(double(s.fanStepsWalked()), fanStepBound(n));
        s.buildBoundaries();
        EXPECT_EQ(s.numTriangles(), n);
        EXPECT_EQ(s.numEdges(), 2 * n + 1);
        EXPECT_EQ(s.numBoundaries(), 1u);
        EXPECT_EQ(s.eulerCharacteristic(), 2);
        EXPECT_TRUE(s.checkConsistency(true));
        // Round the hub from its boundary half-edge: the rim vertices one after another, each
        // spoke with its triangle on the far side, the last one with the boundary.
        const auto hub = s.findVertex(0);
        Vorn::HalfEdge<double>* h = hub->second.halfEdge;
        while (!h->isBoundary)
            h = h->twin->next;
        auto* const start = h;
        std::uint64_t steps = 0;
        bool inOrder = true;
        for (unsigned k = n + 1; k >= 1; --k, ++steps) {
            inOrder = inOrder && h->twin->vertex->first == k && h->twin->isBoundary == (k == 1) &&
                      (k == 1 || h->twin->face->first == k - 2);
            h = h->twin->next;
        }
        EXPECT_TRUE(inOrder);
        EXPECT_EQ(h, start);
        EXPECT_EQ(steps, n + 1);
    }
}

// Every edge of a surface of long fans renumbered in a shuffled order (as cutting an area out
// renumbers the new edges of its pieces), on a surface with boundary loops, corner normals and
// atlas queues, then some triangles taken out and added again: the surface by ids and the steps
// walked round fans while renumbering.
struct Renumbered {
    std::string picture;
    std::uint64_t steps = 0;
};

Renumbered renumberAll(const Soup& soup, std::uint64_t indexSteps)
{
    Vorn::Surface<double> s;
    s.setFanIndexSteps(indexSteps);
    std::vector<Vorn::Surface<double>::VertexIter> v;
    for (unsigned i = 0; i < soup.vertices; ++i)
        v.push_back(s.addVertex(Vorn::Vertex<double>(std::cos(i), std::sin(i), i % 7)));
    for (const auto& t : soup.triangles)
        s.addTriangle(v[t[0]], v[t[1]], v[t[2]]);
    s.buildBoundaries();
    vmtest::decorate(s, 5);
    std::vector<unsigned> ids;
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e)
        ids.push_back(e->first);
    std::shuffle(ids.begin(), ids.end(), std::mt19937(soup.vertices));
    const std::uint64_t before = s.fanStepsWalked();
    unsigned next = 1000000;
    for (const unsigned id : ids)
        EXPECT_NE(s.renumberEdge(s.findEdge(id), next++), s.edgesEnd()) << id;
    Renumbered out;
    out.steps = s.fanStepsWalked() - before;
    // Then every seventh triangle taken out and added again: the adds ask the index (when the
    // renumbering kept it) about the fans' boundary half-edges and face order.
    std::vector<std::array<Vorn::Surface<double>::VertexIter, 3>> gone;
    for (auto t = s.trisBegin(); t != s.trisEnd();) {
        if (t->first % 7 != 0) {
            ++t;
            continue;
        }
        Vorn::HalfEdge<double>* h = t->second.halfEdge;
        gone.push_back({h->vertex, h->next->vertex, h->next->next->vertex});
        const std::array e{h->edge, h->next->edge, h->next->next->edge};
        t = s.removeTriangle(t);
        for (const auto& edge : e)
            if (edge->second.halfEdges[0].isBoundary && edge->second.halfEdges[1].isBoundary)
                s.removeEdge(edge, true);
    }
    for (const auto& c : gone)
        EXPECT_NE(s.addTriangle(c[0], c[1], c[2]), s.trisEnd());
    out.picture = vmtest::idPicture(s);
    return out;
}

TEST(FanIndex, RenumberingKeepsItAndTheWalksResult)
{
    struct Case {
        const char* name;
        Soup soup;
    } cases[] = {
        {"open fan", fanSoup(2000, 17, true, false, 0)},
        {"closed fan", fanSoup(2000, 18, true, true, 0)},
        {"double cone", twoHubs(1000, 19, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Renumbered walked = renumberAll(c.soup, UINT64_MAX);
        const Renumbered indexed = renumberAll(c.soup, Vorn::Surface<double>::kFanIndexSteps);
        EXPECT_EQ(vmtest::firstDifference(indexed.picture, walked.picture), "");
        // Each edge is taken out of and put back into the fans of its two ends.
        const unsigned n = unsigned(c.soup.triangles.size());
        EXPECT_LE(double(indexed.steps), fanStepBound(n));
        EXPECT_GT(double(walked.steps), fanStepBound(n));
    }
}

}  // namespace
