// Grafts round vertices of many triangles: with the fans of both surfaces searched through their
// indexes, a graft builds the very surface it builds by walking every fan (ids, links, fan order,
// result, what is left pending, messages), and a fan of n triangles grafts within n log n steps
// of its walks.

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
#include "surface/Graft.h"

namespace {

template <class T>
using Surf = Vorn::Surface<T>;

// A source a of fans round hubs, the triangles of a that b holds beforehand, triangles of b's own
// among a's vertices (under ids a does not use), and the triangles of a to graft.
struct Scene {
    unsigned vertices = 0;
    std::vector<std::array<unsigned, 3>> source;  // a's triangles, in the order they are added
    std::vector<bool> inB;                        // a's triangle k is in b beforehand
    std::vector<std::array<unsigned, 3>> bOwn;    // b's own triangles
    std::vector<bool> grafted;                    // a's triangle k is grafted
};

// A fan of `rim` triangles round hub 0 (closed: the last one joins the first spoke), added in
// order or shuffled, the triangles of b and those grafted drawn by the given chances.
Scene fanScene(unsigned rim, bool closed, bool shuffle, double inB, double own, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    Scene s;
    s.vertices = rim + 2;
    const unsigned spokes = closed ? rim : rim + 1;
    for (unsigned k = 0; k < rim; ++k)
        s.source.push_back({0, 1 + k, 1 + (k + 1) % spokes});
    if (shuffle)
        std::shuffle(s.source.begin(), s.source.end(), rng);
    for (unsigned k = 0; k < rim; ++k) {
        const bool held = u(rng) < inB;
        s.inB.push_back(held);
        s.grafted.push_back(!held);
    }
    // b's own triangles: the hub and two rim vertices a few apart, where a has none of them.
    for (unsigned k = 0; k < rim; ++k)
        if (u(rng) < own) {
            const unsigned a = 1 + unsigned(rng() % spokes);
            const unsigned b = 1 + (a - 1 + 2 + unsigned(rng() % 3)) % spokes;
            s.bOwn.push_back({0, a, b});
        }
    return s;
}

// Two hubs on one closed rim (a double cone): b holds one cone, the other is grafted.
Scene doubleCone(unsigned rim, unsigned seed)
{
    std::mt19937 rng(seed);
    Scene s;
    s.vertices = rim + 2;
    for (unsigned k = 0; k < rim; ++k) {
        s.source.push_back({0, 2 + k, 2 + (k + 1) % rim});
        s.source.push_back({1, 2 + (k + 1) % rim, 2 + k});
    }
    std::shuffle(s.source.begin(), s.source.end(), rng);
    for (const auto& t : s.source) {
        s.inB.push_back(t[0] == 0);
        s.grafted.push_back(t[0] == 1);
    }
    return s;
}

// What the graft gives: b by ids, its result, the edges left pending and every message, with
// the pointers a message may print made alike.
struct Grafted {
    std::string picture;
    bool result = false;
    std::size_t pending = 0;
    std::vector<std::string> messages;
    std::uint64_t steps = 0;  // walked round a's fans and b's during the graft
};

// The scene's source, with the triangles b holds and those grafted. Built once for every graft
// of a scene: a graft visits the edges in the order of their records' addresses.
template <class T>
struct Source {
    Surf<T> a;
    std::vector<typename Surf<T>::VertexIter> v;
    Vorn::TriangleSet<T> held, moved;

    explicit Source(const Scene& scene)
    {
        for (unsigned i = 0; i < scene.vertices; ++i)
            v.push_back(a.addVertex(Vorn::Vertex<T>(T(std::cos(i)), T(std::sin(i)), T(i % 5))));
        std::vector<typename Surf<T>::TriangleIter> tri;
        for (const auto& t : scene.source)
            tri.push_back(a.addTriangle(v[t[0]], v[t[1]], v[t[2]]));
        a.buildBoundaries();
        for (std::size_t k = 0; k < tri.size(); ++k) {
            if (tri[k] == a.trisEnd())
                continue;
            if (scene.inB[k])
                held.insert(tri[k]);
            if (scene.grafted[k])
                moved.insert(tri[k]);
        }
    }
};

template <class T>
Grafted graft(const Scene& scene, const Source<T>& source, std::uint64_t indexSteps)
{
    Surf<T> b;
    // An index kept from b's own build would answer in the walked graft too.
    b.setFanIndexSteps(indexSteps);
    source.a.copyTriangles(source.held, b, false, false);
    b.setNextEdgeId(1u << 30);
    b.setNextTriangleId(1u << 30);
    for (const auto& t : scene.bOwn) {
        std::array<typename Surf<T>::VertexIter, 3> c;
        for (int i = 0; i < 3; ++i) {
            c[i] = b.findVertex(t[i]);
            if (c[i] == b.vertsEnd()) {
                const Vorn::Vertex<T>& p = source.v[t[i]]->second;
                c[i] = b.addVertex(Vorn::Vertex<T>(p.x, p.y, p.z), t[i]);
            }
        }
        b.addTriangle(c[0], c[1], c[2]);
    }
    b.buildBoundaries();
    Grafted out;
    Vorn::EdgeSet<T> pending;
    const std::uint64_t before = b.fanStepsWalked();
    {
        vmtest::ConsoleRecorder recorder;
        out.result = Vorn::graftTriangles(source.a, pending, source.moved, b, true, out.steps);
        const std::regex address("0x[0-9a-f]+");
        for (const auto& m : recorder.messages)
            out.messages.push_back(std::regex_replace(m.text, address, "@"));
    }
    out.steps += b.fanStepsWalked() - before;
    out.pending = pending.size();
    out.picture = vmtest::idPicture(b);
    return out;
}

template <class T>
void expectSameGraft(const Scene& scene, bool complete)
{
    const Source<T> source(scene);
    const Grafted walked = graft<T>(scene, source, UINT64_MAX);
    EXPECT_EQ(walked.result, complete);
    for (const std::uint64_t steps :
         {std::uint64_t(0), std::uint64_t(8), Surf<T>::kFanIndexSteps}) {
        SCOPED_TRACE("fans indexed from " + std::to_string(steps) + " steps");
        const Grafted indexed = graft<T>(scene, source, steps);
        EXPECT_EQ(indexed.result, walked.result);
        EXPECT_EQ(indexed.pending, walked.pending);
        EXPECT_EQ(indexed.messages, walked.messages);
        EXPECT_EQ(vmtest::firstDifference(indexed.picture, walked.picture), "");
    }
}

TEST(GraftFans, IndexedGraftsTheSurfaceTheWalkGrafts)
{
    struct Case {
        const char* name;
        Scene scene;
        bool complete;  // the walked graft places everything
    } cases[] = {
        {"open fan in order into nothing", fanScene(300, false, false, 0, 0, 1), true},
        {"open fan shuffled into nothing", fanScene(300, false, true, 0, 0, 2), true},
        {"closed fan shuffled, b holds a third", fanScene(300, true, true, 0.33, 0, 3), true},
        {"closed fan, b holds most", fanScene(300, true, true, 0.9, 0, 4), true},
        {"open fan, b holds half", fanScene(300, false, false, 0.5, 0, 5), true},
        // b's own triangles among a's spokes leave gaps the source cannot tell apart, or none.
        {"b's own triangles in the way", fanScene(300, true, true, 0.3, 0.05, 6), false},
        {"many of b's own", fanScene(200, false, true, 0.5, 0.3, 7), false},
        {"double cone", doubleCone(250, 8), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameGraft<double>(c.scene, c.complete);
    }
    SCOPED_TRACE("float");
    expectSameGraft<float>(fanScene(300, true, true, 0.4, 0.05, 9), false);
}

// The steps a graft's walks may take for a fan of n triangles: n log n with room; walking the
// fans (the square of n over two, and more) is far beyond it.
double graftStepBound(unsigned n)
{
    return 4.0 * n * std::log2(double(n));
}

TEST(GraftFans, BoundOnFanStepsTellsIndexedFromWalked)
{
    constexpr unsigned n = 2000;
    struct Row {
        const char* name;
        Scene scene;
    } rows[] = {
        {"open fan in order into nothing", fanScene(n, false, false, 0, 0, 10)},
        {"closed fan shuffled into nothing", fanScene(n, true, true, 0, 0, 11)},
        {"closed fan shuffled, b holds half", fanScene(n, true, true, 0.5, 0, 12)},
    };
    for (const Row& r : rows) {
        const Source<double> source(r.scene);
        for (const bool indexed : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + (indexed ? ", indexed" : ", walked"));
            const Grafted g =
                graft<double>(r.scene, source, indexed ? Surf<double>::kFanIndexSteps : UINT64_MAX);
            EXPECT_TRUE(g.result);
            EXPECT_EQ(double(g.steps) <= graftStepBound(n), indexed) << g.steps;
        }
    }
}

}  // namespace
