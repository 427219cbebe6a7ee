// The dense view of a surface: map order, positions and corners as the surface gives them, and
// ids and handles to dense indices and back, for ids dense enough for a table, ids too sparse
// for one, and ids above a counter that was set back; which surface states the view describes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SurfaceFixture.h"
#include "surface/DenseIndex.h"

namespace {

using S = Vorn::Surface<double>;
using Dense = Vorn::DenseIndex<double>;

// A strip of triangles over a row of vertices whose ids are first + k * step, the vertex
// counter then set to counter (or left where the adds moved it when counter is negative).
struct Strip {
    S s;
    std::vector<S::VertexIter> v;

    Strip(unsigned first, unsigned step, long long counter, unsigned triangleStep)
    {
        for (unsigned k = 0; k < 8; ++k)
            v.push_back(
                s.addVertex(Vorn::Vertex<double>(k / 2, k % 2, 0.25 * k), first + k * step));
        for (unsigned k = 0; k + 2 < 8; ++k) {
            const bool even = k % 2 == 0;
            s.addTriangle(v[k], v[even ? k + 1 : k + 2], v[even ? k + 2 : k + 1],
                          3 + k * triangleStep);
        }
        if (counter >= 0)
            s.setNextVertexId(static_cast<std::uint64_t>(counter));
    }
};

struct IdCase {
    const char* name;
    unsigned first, step;
    long long counter;
    unsigned triangleStep;
};

const IdCase idCases[] = {
    {"ids from 0 in steps of 1", 0, 1, -1, 1},
    {"ids too sparse for a table", 5, 1000000, -1, 70000},
    {"ids above a counter set back to 0", 10, 3, 0, 1},
    {"the last 32-bit ids", 0xFFFFFFF0u, 2, -1, 1},
};

TEST(DenseIndex, ElementsInMapOrderWithTheirIdsHandlesAndCorners)
{
    for (const IdCase& c : idCases) {
        SCOPED_TRACE(c.name);
        Strip strip(c.first, c.step, c.counter, c.triangleStep);
        const S& s = strip.s;
        const Dense dense(s);
        ASSERT_EQ(dense.numVertices(), s.numVertices());
        ASSERT_EQ(dense.numTriangles(), s.numTriangles());

        std::uint32_t k = 0;
        for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v, ++k) {
            EXPECT_EQ(dense.vertices()[k], v);
            EXPECT_EQ(dense.vertexId(k), v->first);
            EXPECT_EQ(dense.vertexIndex(v->first), k);
            EXPECT_EQ(dense.index(v), k);
            EXPECT_EQ(dense.positions()[k], Vorn::vertexPosition<double>(v));
            EXPECT_EQ(dense.vertexIndex(v->first + 1),
                      s.findVertex(v->first + 1) == s.vertsEnd() ? Dense::kNone : k + 1);
        }
        std::uint32_t i = 0;
        for (auto t = s.trisBegin(); t != s.trisEnd(); ++t, ++i) {
            EXPECT_EQ(dense.triangles()[i], t);
            EXPECT_EQ(dense.triangleId(i), t->first);
            EXPECT_EQ(dense.triangleIndex(t->first), i);
            EXPECT_EQ(dense.index(t), i);
            for (unsigned j = 0; j < 3; ++j)
                EXPECT_EQ(dense.vertices()[dense.corners()[i][j]], t->second.vertex(j));
        }
        for (unsigned missing : {0u, 1u, 2u, 0xFFFFFFFFu}) {
            if (s.findTriangle(missing) == s.trisEnd()) {
                EXPECT_EQ(dense.triangleIndex(missing), Dense::kNone) << missing;
            }
        }
    }
}

TEST(DenseIndex, AttachedArraysHaveOneRecordPerElement)
{
    Strip strip(0, 1, -1, 1);
    const Dense dense(strip.s);
    Vorn::VertexData<int> degree(dense);
    const Vorn::TriangleData<double> weight(dense, 0.5);
    ASSERT_EQ(degree.size(), 8u);
    ASSERT_EQ(weight.size(), 6u);
    for (const auto& c : dense.corners())
        for (std::uint32_t k : c)
            ++degree[k];
    EXPECT_EQ(std::vector<int>(degree.begin(), degree.end()),
              (std::vector<int>{1, 2, 3, 3, 3, 3, 2, 1}));
    for (double w : weight)
        EXPECT_EQ(w, 0.5);
}

TEST(DenseIndex, DescribesOnlyTheSurfaceStateItWasMadeFrom)
{
    Strip strip(0, 1, -1, 1);
    S& s = strip.s;
    const Dense dense(s);
    EXPECT_TRUE(dense.describes(s));
    const S copy(s);
    EXPECT_FALSE(dense.describes(copy)) << "another surface";

    struct Change {
        const char* name;
        void (*apply)(Strip&);
    };
    const Change changes[] = {
        {"a vertex added", [](Strip& f) { f.s.addVertex(Vorn::Vertex<double>(9, 9, 9)); }},
        {"a triangle removed", [](Strip& f) { f.s.removeTriangle(f.s.trisBegin()); }},
        {"a triangle added and removed again",
         [](Strip& f) {
             const S::TriangleIter t = f.s.addTriangle(f.v[1], f.v[0], f.v[7]);
             ASSERT_NE(t, f.s.trisEnd());
             f.s.removeTriangle(t);
         }},
    };
    for (const Change& c : changes) {
        Strip changed(0, 1, -1, 1);
        const Dense before(changed.s);
        c.apply(changed);
        EXPECT_FALSE(before.describes(changed.s)) << c.name;
    }
}

}  // namespace
