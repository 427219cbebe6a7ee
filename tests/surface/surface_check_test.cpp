// The consistency check: one corrupted link per case gives exactly its warning and false, without
// hanging; soft findings are written once and keep the result true.

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "SurfaceFixture.h"

namespace {

using S = Vorn::Surface<double>;
using HE = Vorn::HalfEdge<double>;

// The disc with a normal on every corner and one atlas.
struct Disc : vmtest::Disc {
    Disc()
    {
        const double up[3] = {0, 0, 1};
        s.setVertexNormal(v[0], up, false);
        for (int i = 1; i <= 6; ++i)
            s.setVertexNormal(v[i], s.findNormal(0), false);
        auto atlas = s.addTextureAtlas();
        const auto tv = atlas->second.addTexVertex(Vorn::TexVertex<double>());
        atlas->second.attachTexVertex(t[0]->second.halfEdge, tv);
    }
};

struct Outcome {
    bool result = true;
    std::string warnings;
};

// Runs the check on a thread of its own; a check that has not returned after ten seconds fails
// the test (the thread keeps its surface alive).
Outcome checkWithTimeout(std::shared_ptr<Disc> disc, bool loops)
{
    auto done = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> result = done->get_future();
    std::thread([disc, done, loops] {
        testing::internal::CaptureStderr();
        Outcome o;
        o.result = disc->s.checkConsistency(loops);
        o.warnings = testing::internal::GetCapturedStderr();
        done->set_value(o);
    }).detach();
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the check did not return";
        return {true, "timeout"};
    }
    return result.get();
}

TEST(SurfaceCheck, SoundDiscPasses)
{
    auto disc = std::make_shared<Disc>();
    for (bool loops : {false, true}) {
        const Outcome o = checkWithTimeout(disc, loops);
        EXPECT_TRUE(o.result);
        EXPECT_EQ(o.warnings, "");
    }
    S empty;
    EXPECT_TRUE(empty.checkConsistency(true));
}

struct BrokenCase {
    const char* name;
    std::function<void(Disc&)> corrupt;
    std::string warnings;
};

TEST(SurfaceCheck, EachBrokenLinkGivesItsWarning)
{
    const std::vector<BrokenCase> cases = {
        {"next leaves the triangle",
         [](Disc& d) { d.t[2]->second.halfEdge->next->next->next = d.t[3]->second.halfEdge; },
         "Warning : triangle not closed\n"},
        {"null next", [](Disc& d) { d.t[1]->second.halfEdge->next->next = nullptr; },
         "Warning : triangle not closed\n"},
        {"twin of another edge",
         [](Disc& d) {
             HE* h = d.t[2]->second.halfEdge;
             h->twin = d.t[4]->second.halfEdge;
         },
         "Warning : consecutive half-edges don't share vertex\n"},
        {"face of another triangle", [](Disc& d) { d.t[1]->second.halfEdge->next->face = d.t[0]; },
         "Warning : half-edge points to wrong triangle\n"},
        {"origin moved", [](Disc& d) { d.t[1]->second.halfEdge->next->vertex = d.v[5]; },
         "Warning : consecutive half-edges don't share vertex\n"},
        {"fan that never returns",
         [](Disc& d) {
             // Vertex 1: three outgoing half-edges; the boundary step is sent past the start.
             std::vector<HE*> f = d.fan(1);
             std::size_t j = 0;
             while (!f[j]->twin->isBoundary)
                 ++j;
             const std::size_t n = f.size();
             d.v[1]->second.halfEdge = f[(j + 1) % n];
             f[j]->twin->next = f[(j + 2) % n];
         },
         "Warning : half-edge doesn't point to connected vertex\n"},
        {"null half-edge of a vertex with edges",
         [](Disc& d) { d.v[3]->second.halfEdge = nullptr; },
         "Warning : half-edge was not reachable from its vertex iter\n"},
        {"normal count one too high", [](Disc& d) { ++d.s.findNormal(0)->second.refCount; },
         "Warning : normals reference count mismatch\n"},
        {"normal count one too low", [](Disc& d) { --d.s.findNormal(0)->second.refCount; },
         "Warning : normals reference count mismatch\n"},
        {"bad atlas",
         [](Disc& d) { ++d.s.atlasesBegin()->second.texVerticesBegin()->second.refCount; },
         "1, 2\nWarning : tex vertices reference count mismatch\nWarning : bad texture atlas\n"},
        {"boundary half-edge outside its loop",
         [](Disc& d) {
             for (auto e = d.s.edgesBegin(); e != d.s.edgesEnd(); ++e)
                 for (HE& h : e->second.halfEdges)
                     if (h.isBoundary && h.face == d.s.findBoundary(0)) {
                         h.face = d.s.bdrysEnd();
                         return;
                     }
         },
         "Warning : incorrectly set boundary iterator\n"},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto disc = std::make_shared<Disc>();
        c.corrupt(*disc);
        const Outcome o = checkWithTimeout(disc, true);
        EXPECT_FALSE(o.result);
        EXPECT_EQ(o.warnings, c.warnings);
    }
}

// A fan of triangles around vertex 0 with `spokes` outgoing half-edges.
std::string spokesWarning(int spokes, bool& result)
{
    S s;
    const auto c = s.addVertex(Vorn::Vertex<double>(0, 0, 0));
    std::vector<S::VertexIter> ring;
    for (int i = 0; i < spokes; ++i) {
        const double a = 6.0 * i / spokes;
        ring.push_back(s.addVertex(Vorn::Vertex<double>(std::cos(a), std::sin(a), 0)));
    }
    for (int i = 0; i + 1 < spokes; ++i)
        s.addTriangle(c, ring[i], ring[i + 1]);
    testing::internal::CaptureStderr();
    result = s.checkConsistency(true);
    return testing::internal::GetCapturedStderr();
}

TEST(SurfaceCheck, SoftFindingsKeepTheResult)
{
    bool result = false;
    EXPECT_EQ(spokesWarning(100, result), "");
    EXPECT_TRUE(result);
    EXPECT_EQ(spokesWarning(101, result),
              "Warning : suspiciously many edges (>99) connected to vertex 0\n");
    EXPECT_TRUE(result);

    // Two edges of length 0 give one warning, and their triangles one area warning.
    vmtest::SmallSurface<double> f(4);
    f.tri(0, 1, 2);
    f.tri(0, 2, 3);
    const double same[3] = {0, 0, 0};
    f.s.setVertexPosition(f.v[1], same);
    f.s.setVertexPosition(f.v[2], same);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(f.s.checkConsistency(false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning : 0-length edge(s)\nWarning : 0-area triangle(s)\n");
}

// Lengths and areas that square to less than the smallest float are not zero: a float triangle
// 1e-12 across (and one 1e-20 across, whose normal is 1e-40) is no finding; corners in a line
// and equal ends, at that size too, still are.
TEST(SurfaceCheck, TinyButSoundTrianglesAreNoFinding)
{
    for (const float size : {1e-12f, 1e-20f}) {
        SCOPED_TRACE(size);
        Vorn::Surface<float> s;
        const auto a = s.addVertex(Vorn::Vertex<float>(0, 0, 0));
        const auto b = s.addVertex(Vorn::Vertex<float>(size, 0, 0));
        const auto c = s.addVertex(Vorn::Vertex<float>(0, size, 0));
        s.addTriangle(a, b, c);
        const auto findings = [&s] {
            testing::internal::CaptureStderr();
            EXPECT_TRUE(s.checkConsistency(true));
            return testing::internal::GetCapturedStderr();
        };
        EXPECT_EQ(findings(), "");
        const float onTheLine[3] = {size / 2, 0, 0};
        s.setVertexPosition(c, onTheLine);
        EXPECT_EQ(findings(), "Warning : 0-area triangle(s)\n");
        const float atB[3] = {size, 0, 0};
        s.setVertexPosition(c, atB);
        EXPECT_EQ(findings(), "Warning : 0-length edge(s)\nWarning : 0-area triangle(s)\n");
    }
}

}  // namespace
