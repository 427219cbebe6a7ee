// Packed loops: the reader's checks through the TOM writer and reader, packing, round trips on a
// grid, joining records without links, and the unpacking's refusals.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../surfacefile/tom/TomTestUtil.h"
#include "CrossingFixture.h"
#include "LoopFixture.h"
#include "WeightForms.h"
#include "loops/PackedLoops.h"
#include "loops/TouchedElements.h"
#include "surfacefile/tom/Reader.h"
#include "surfacefile/tom/Writer.h"

namespace {

using Vorn::ConnectedPackedLoops;
using Vorn::LoopsOnSurface;
using Vorn::PackedLoops;
using Vorn::PointOnSurface;

constexpr std::uint32_t kHigh = 0x80000000u;

// A chunk of raw bytes, for records that break off mid-way.
void rawChunk(TOM::Writer& w, const char* id, std::size_t bytes)
{
    const std::string junk(bytes, '\x01');
    w.beginChunk(id, TOM::kNoFlags);
    w.append(junk.data(), junk.size());
}

::PackedLoopVertex fileVertex(std::int32_t triangle)
{
    ::PackedLoopVertex v;
    v.triangle = triangle;
    v.weights[0] = 1;
    return v;
}

::PackedLoopLink link(std::uint32_t a, std::uint32_t b)
{
    return {std::int32_t(a), std::int32_t(b)};
}

struct ReadResult {
    bool ok = false;
    std::string error;
    std::vector<std::int32_t> modes;
    std::size_t edges = 0;
    std::size_t links = 0;
};

ReadResult readArea(const std::string& bytes)
{
    vmtest::FilePtr f = vmtest::fileWith(bytes);
    TOM::Reader r(f.get());
    PackedLoops<float> p;
    ReadResult out;
    out.error = "stale";
    out.ok = p.read(r, out.error);
    out.modes = p.modes;
    out.edges = p.edges.size();
    return out;
}

ReadResult readSet(const std::string& bytes)
{
    vmtest::FilePtr f = vmtest::fileWith(bytes);
    TOM::Reader r(f.get());
    std::string name;
    EXPECT_TRUE(r.readLoopName(name)) << r.errors;
    EXPECT_EQ(name, "set");
    ConnectedPackedLoops<float> p;
    ReadResult out;
    out.error = "stale";
    out.ok = p.read(r, out.error);
    out.modes = p.modes;
    out.edges = p.edges.size();
    out.links = p.links.size();
    return out;
}

// Three vertices, the given modes, edges and links, in the area form or as one named set.
struct FileCase {
    const char* what;
    bool set;
    std::vector<std::int32_t> modes;
    std::vector<::PackedLoopEdge> edges;
    std::vector<::PackedLoopLink> links;
    const char* rawChunkId;  // a chunk of 7 odd bytes in place of that record kind, or null
    const char* error;       // "" on success
    std::vector<std::int32_t> modesRead;
};

std::string fileOf(const FileCase& c)
{
    return vmtest::tomWith([&](TOM::Writer& w) {
        const std::string raw = c.rawChunkId ? c.rawChunkId : "";
        auto vertices = [&](bool set) {
            for (int k = 0; k < 3; ++k)
                set ? w.writeNLoopVts(fileVertex(k)) : w.writeLoopVrts(fileVertex(k));
        };
        auto body = [&](bool set, const char* v, const char* m, const char* e) {
            raw == v ? rawChunk(w, v, 7) : vertices(set);
            if (raw == m)
                rawChunk(w, m, 7);
            for (std::int32_t mode : c.modes)
                set ? w.writeNLVModes(mode) : w.writeLVModes(mode);
            if (raw == e)
                rawChunk(w, e, 7);
            for (const auto& edge : c.edges)
                set ? w.writeNLoopEgs(edge) : w.writeLoopEdgs(edge);
        };
        if (!c.set) {
            body(false, "LoopVrts", "LVModes_", "LoopEdgs");
            return;
        }
        w.writeLoopName("set");
        body(true, "NLoopVts", "NLVModes", "NLoopEgs");
        if (raw == "NLpCnct_")
            rawChunk(w, "NLpCnct_", 7);
        for (const auto& l : c.links)
            w.writeNLpCnct(l);
    });
}

TEST(PackedLoopsRead, ErrorTable)
{
    const std::vector<::PackedLoopEdge> two = {{0, 1}, {1, 2}};
    const std::vector<FileCase> cases = {
        {"end index one below the vertex count",
         false,
         {0, 1, 2},
         {{0, 2}},
         {},
         nullptr,
         "",
         {0, 1, 2}},
        {"end index at the vertex count",
         false,
         {0, 0, 0},
         {{0, 3}},
         {},
         nullptr,
         "loop edge vertex number out of range",
         {}},
        {"start index far out",
         true,
         {0, 0, 0},
         {{0xFFFFFFFFu, 0}},
         {},
         nullptr,
         "loop edge vertex number out of range",
         {}},
        {"area modes keep their low two bits", false, {6, 7, -1}, two, {}, nullptr, "", {2, 3, 3}},
        {"set modes stay whole", true, {6, 7, -1}, two, {}, nullptr, "", {6, 7, -1}},
        {"no modes read as zeros", false, {}, two, {}, nullptr, "", {0, 0, 0}},
        {"no set modes read as zeros", true, {}, two, {}, nullptr, "", {0, 0, 0}},
        {"one mode short",
         false,
         {1, 1},
         two,
         {},
         nullptr,
         "wrong number of entries on vertex mode chunk",
         {}},
        {"one set mode too many",
         true,
         {1, 1, 1, 1},
         two,
         {},
         nullptr,
         "wrong number of entries on vertex mode chunk",
         {}},
        {"highest link with bit 31",
         true,
         {0, 0, 0},
         two,
         {link(kHigh + 1, 1), link(0, kHigh + 1)},
         nullptr,
         "",
         {0, 0, 0}},
        {"link low bits at the edge count",
         true,
         {0, 0, 0},
         two,
         {link(0, 2), link(1, 0)},
         nullptr,
         "loop edge connectivity number out of range",
         {}},
        {"second link low bits at the edge count with bit 31",
         true,
         {0, 0, 0},
         two,
         {link(0, 1), link(1, kHigh + 2)},
         nullptr,
         "loop edge connectivity number out of range",
         {}},
        {"partial links",
         true,
         {0, 0, 0},
         two,
         {link(0, 1)},
         nullptr,
         "partial connectivity information - should be all or nothing",
         {}},
        {"no links", true, {0, 0, 0}, two, {}, nullptr, "", {0, 0, 0}},
        {"broken vertex records",
         false,
         {0, 0, 0},
         two,
         {},
         "LoopVrts",
         "problem reading loop vertices",
         {}},
        {"broken set vertex records",
         true,
         {0, 0, 0},
         two,
         {},
         "NLoopVts",
         "problem reading loop vertices",
         {}},
        {"broken mode records",
         false,
         {},
         two,
         {},
         "LVModes_",
         "problem reading loop vertex modes",
         {}},
        {"broken edge records",
         false,
         {0, 0, 0},
         {},
         {},
         "LoopEdgs",
         "problem reading loop edges",
         {}},
        {"broken link records",
         true,
         {0, 0, 0},
         two,
         {},
         "NLpCnct_",
         "problem reading loop edges",
         {}},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ReadResult r = c.set ? readSet(fileOf(c)) : readArea(fileOf(c));
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.ok, std::string(c.error).empty());
        if (r.ok) {
            EXPECT_EQ(r.modes, c.modesRead);
            EXPECT_EQ(r.edges, c.edges.size());
            EXPECT_EQ(r.links, c.links.size());
        }
    }
}

TEST(PackedLoopsRead, EmptyFileAndEmptyObject)
{
    const ReadResult r = readArea(vmtest::tomWith([](TOM::Writer&) {}));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.modes.empty());
    // An empty packed object writes nothing: the file equals one written without records.
    PackedLoops<float> empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(vmtest::tomWith([&](TOM::Writer& w) { empty.write(w); }),
              vmtest::tomWith([](TOM::Writer&) {}));
}

TEST(PackedLoopsRemap, MapsOnlyKeysFound)
{
    PackedLoops<float> p;
    p.vertices.resize(3);
    for (std::uint32_t k = 0; k < 3; ++k) {
        p.vertices[k].triangleId = 10 + k;
        p.vertices[k].cornerVertexId = 20 + k;
    }
    p.remapIds({}, {});
    EXPECT_EQ(p.vertices[2].triangleId, 12u);
    p.remapIds({{10, 0}, {12, 0xFFFFFFFFu}, {20, 99}}, {});
    EXPECT_EQ(p.vertices[0].triangleId, 0u);
    EXPECT_EQ(p.vertices[1].triangleId, 11u);
    EXPECT_EQ(p.vertices[2].triangleId, 0xFFFFFFFFu);
    EXPECT_EQ(p.vertices[0].cornerVertexId, 20u);  // the triangle map leaves corners alone
    p.remapIds({}, {{0xFFFFFFFFu, 1}, {21, 5}});
    EXPECT_EQ(p.vertices[1].cornerVertexId, 5u);
    EXPECT_EQ(p.vertices[2].triangleId, 0xFFFFFFFFu);
}

// Packing and unpacking loop sets drawn on a grid.
template <class T>
class PackedLoopSets : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(PackedLoopSets, Precisions);

template <class T>
PointOnSurface<T> randomPoint(const Vorn::Surface<T>& s, std::mt19937& rng)
{
    std::uniform_int_distribution<unsigned> tri(0, unsigned(s.numTriangles()) - 1);
    std::uniform_real_distribution<double> w(0.05, 1.0);
    PointOnSurface<T> p;
    p.setInTriangle(s.findTriangle(tri(rng)), Vorn::Vec3<T>(T(w(rng)), T(w(rng)), T(w(rng))), true);
    return p;
}

// Random closed and open curves and isolated vertices, modes 0..9. A curve lies on the surface:
// it walks from a point inside a triangle through a point on one of its sides into the triangle
// beyond, and so on; a closed one walks back through the same sides at other points.
template <class T>
LoopsOnSurface<T> randomLoopSet(const Vorn::Surface<T>& s, std::mt19937& rng)
{
    LoopsOnSurface<T> los;
    los.setNextVertexId(s.getNextVertexId());
    los.setNextEdgeId(s.getNextEdgeId());
    std::uniform_int_distribution<unsigned> tri(0, unsigned(s.numTriangles()) - 1);
    std::uniform_int_distribution<int> size(1, 4);
    std::uniform_int_distribution<int> side(0, 2);
    std::uniform_real_distribution<double> w(0.05, 1.0);
    std::uniform_real_distribution<double> along(0.1, 0.9);
    auto inside = [&](typename Vorn::Surface<T>::TriangleIter t) {
        PointOnSurface<T> p;
        p.setInTriangle(t, Vorn::Vec3<T>(T(w(rng)), T(w(rng)), T(w(rng))), true);
        return p;
    };
    auto onSide = [&](Vorn::HalfEdge<T>* h) {
        PointOnSurface<T> p;
        p.setOnEdge(h, T(along(rng)));
        return p;
    };
    for (int curve = 0; curve < 4; ++curve) {
        auto t = s.findTriangle(tri(rng));
        std::vector<PointOnSurface<T>> pts = {inside(t)};
        std::vector<Vorn::HalfEdge<T>*> crossed;
        const int steps = size(rng);
        for (int k = 0; k < steps; ++k) {
            Vorn::HalfEdge<T>* h = t->second.halfEdge(unsigned(side(rng)));
            if (h->twin->isBoundary)
                break;
            pts.push_back(onSide(h));
            t = h->twin->face;
            pts.push_back(inside(t));
            crossed.push_back(h);
        }
        if (curve % 2 == 0 && !crossed.empty()) {
            for (auto h = crossed.rbegin(); h != crossed.rend(); ++h) {
                pts.push_back(onSide(*h));
                pts.push_back(inside((*h)->face));
            }
            pts.push_back(pts.front());
        }
        los.addPolyline(pts);
    }
    for (int k = 0; k < 3; ++k)
        los.addVertex(randomPoint(s, rng));
    std::uniform_int_distribution<int> mode(0, 9);
    for (auto v = los.verticesBegin(); v != los.verticesEnd(); ++v)
        los.setVertexMode(v, mode(rng));
    return los;
}

// Edge position and half of a half-edge's next, per half-edge in ascending edge-id order, with
// the positions of its origin: the structure that packing must keep.
template <class T>
std::vector<std::array<std::uint64_t, 3>> nextStructure(const LoopsOnSurface<T>& los)
{
    std::map<unsigned, std::uint64_t> edgePos;
    std::map<unsigned, std::uint64_t> vertexPos;
    for (auto e = los.edgesBegin(); e != los.edgesEnd(); ++e)
        edgePos.emplace(e->first, edgePos.size());
    for (auto v = los.verticesBegin(); v != los.verticesEnd(); ++v)
        vertexPos.emplace(v->first, vertexPos.size());
    std::vector<std::array<std::uint64_t, 3>> out;
    for (auto e = los.edgesBegin(); e != los.edgesEnd(); ++e)
        for (const auto& h : e->second.halfEdges) {
            const auto* n = h.next;
            const std::uint64_t half = n == &n->edge->second.halfEdges[1] ? 1 : 0;
            out.push_back({vertexPos[h.vertex->first], edgePos[n->edge->first], half});
        }
    return out;
}

template <class T>
std::vector<std::int32_t> modesOf(const LoopsOnSurface<T>& los)
{
    std::vector<std::int32_t> m;
    for (auto v = los.verticesBegin(); v != los.verticesEnd(); ++v)
        m.push_back(v->second.mode);
    return m;
}

ConnectedPackedLoops<float> throughFile(const ConnectedPackedLoops<float>& p)
{
    const std::string bytes = vmtest::tomWith([&](TOM::Writer& w) {
        w.writeLoopName("set");
        p.write(w);
    });
    vmtest::FilePtr f = vmtest::fileWith(bytes);
    TOM::Reader r(f.get());
    std::string name;
    EXPECT_TRUE(r.readLoopName(name));
    ConnectedPackedLoops<float> back;
    std::string error;
    EXPECT_TRUE(back.read(r, error)) << error;
    return back;
}

TYPED_TEST(PackedLoopSets, RoundTripThroughTheFileKeepsStructure)
{
    using T = TypeParam;
    vmtest::PlanarGrid<T> g(7);
    std::mt19937 rng(23);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const LoopsOnSurface<T> los = randomLoopSet(g.s, rng);
        ConnectedPackedLoops<float> packed(los);
        ASSERT_EQ(packed.vertices.size(), los.vertexCount());
        ASSERT_EQ(packed.links.size(), los.edgeCount());
        // Renumber the triangles and corner vertices by a random permutation and back, as a file
        // save and load do.
        std::vector<unsigned> perm(g.s.numTriangles());
        std::iota(perm.begin(), perm.end(), 0u);
        std::shuffle(perm.begin(), perm.end(), rng);
        std::map<unsigned, unsigned> there;
        std::map<unsigned, unsigned> back;
        for (unsigned k = 0; k < perm.size(); ++k) {
            there[k] = perm[k];
            back[perm[k]] = k;
        }
        packed.remapIds(there, there);
        ConnectedPackedLoops<float> read = throughFile(packed);
        read.remapIds(back, back);
        testing::internal::CaptureStderr();
        const LoopsOnSurface<T> out = read.unpack(g.s);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(out.vertexCount(), los.vertexCount());
        EXPECT_EQ(out.edgeCount(), los.edgeCount());
        EXPECT_EQ(out.loopCount(), los.loopCount());
        EXPECT_EQ(nextStructure(out), nextStructure(los));
        EXPECT_EQ(modesOf(out), modesOf(los));
        EXPECT_EQ(out.verticesBegin()->first, g.s.getNextVertexId());
        EXPECT_EQ(out.edgesBegin()->first, g.s.getNextEdgeId());
        EXPECT_EQ(out.loopsBegin()->first, 0u);
        vmtest::expectLoopsMatchCycles(out);
        // The points come back in their triangles, up to float rounding of the weights.
        auto v = out.verticesBegin();
        for (auto u = los.verticesBegin(); u != los.verticesEnd(); ++u, ++v) {
            EXPECT_EQ(v->second.point.triangle, u->second.point.triangle);
            const auto a = u->second.point.position();
            const auto b = v->second.point.position();
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(double(a[i]), double(b[i]), 1e-5);
        }
    }
}

TYPED_TEST(PackedLoopSets, IsolatedVerticesAndEmptySets)
{
    using T = TypeParam;
    vmtest::PlanarGrid<T> g(4);
    LoopsOnSurface<T> empty;
    ConnectedPackedLoops<float> none(empty);
    EXPECT_TRUE(none.empty());
    const LoopsOnSurface<T> fromNone = none.unpack(g.s);
    EXPECT_EQ(fromNone.vertexCount(), 0u);
    EXPECT_EQ(fromNone.getNextVertexId(), 0u);
    EXPECT_EQ(fromNone.getNextEdgeId(), 0u);

    LoopsOnSurface<T> iso;
    std::mt19937 rng(5);
    for (int k = 0; k < 4; ++k)
        iso.addVertex(randomPoint(g.s, rng));
    ConnectedPackedLoops<float> packed(iso);
    EXPECT_EQ(packed.vertices.size(), 4u);
    EXPECT_EQ(packed.modes.size(), 4u);
    EXPECT_TRUE(packed.edges.empty());
    EXPECT_TRUE(packed.links.empty());
    const LoopsOnSurface<T> out = packed.unpack(g.s);
    ASSERT_EQ(out.vertexCount(), 4u);
    EXPECT_EQ(out.verticesBegin()->first, g.s.getNextVertexId());
    EXPECT_EQ(out.edgeCount(), 0u);
}

TYPED_TEST(PackedLoopSets, ClosedSquareLinks)
{
    using T = TypeParam;
    vmtest::PlanarGrid<T> g(4);
    LoopsOnSurface<T> los;
    std::vector<PointOnSurface<T>> pts(5);
    const int corner[5][2] = {{1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}};
    for (int k = 0; k < 5; ++k)
        pts[k].setOnVertex(g.at(corner[k][0], corner[k][1]));
    los.addPolyline(pts);
    ConnectedPackedLoops<float> packed(los);
    ASSERT_EQ(packed.edges.size(), 4u);
    ASSERT_EQ(packed.links.size(), 4u);
    // Each link names the edge that follows in the same loop, from the end of this one.
    for (std::size_t i = 0; i < 4; ++i) {
        const ::PackedLoopEdge& e = packed.edges[i];
        for (int side = 0; side < 2; ++side) {
            const auto v =
                std::uint32_t(side == 0 ? packed.links[i].first : packed.links[i].second);
            const ::PackedLoopEdge& n = packed.edges[v & ~kHigh];
            const std::uint32_t nextStart = (v & kHigh) != 0 ? n.end : n.start;
            EXPECT_EQ(nextStart, side == 0 ? e.end : e.start);
        }
    }
}

// The vertex record of the point (x, y) of grid g: its triangle and weights, a weight within
// 1e-5 of zero made zero, so that a point on a base edge or vertex lies exactly there.
template <class T>
Vorn::PackedLoopVertex<float> recordAt(const vmtest::PlanarGrid<T>& g, double x, double y)
{
    for (auto t = g.s.trisBegin(); t != g.s.trisEnd(); ++t) {
        const auto w = t->second.barycentric(Vorn::Vec3<T>(T(x), T(y), T(0)));
        if (std::min({double(w[0]), double(w[1]), double(w[2])}) < -1e-5)
            continue;
        Vorn::PackedLoopVertex<float> r;
        r.triangleId = t->first;
        for (int i = 0; i < 3; ++i)
            r.bary[i] = std::abs(double(w[i])) < 1e-5 ? 0.f : float(w[i]);
        return r;
    }
    ADD_FAILURE() << "no triangle holds " << x << ", " << y;
    return {};
}

// Records of a hub at (x, y) and spokes points round it at radius r, from angle 0 in even steps:
// an edge from the hub to each spoke, in the order of shuffled, and one between each pair of
// spokes in a row that lie in one triangle (wedges). Each record again reversed, and one from
// the hub to itself, which joining refuses.
template <class T>
ConnectedPackedLoops<float> hubRecords(const vmtest::PlanarGrid<T>& g, double x, double y, double r,
                                       std::uint32_t spokes, std::mt19937& rng)
{
    ConnectedPackedLoops<float> p;
    p.vertices.push_back(recordAt(g, x, y));
    for (std::uint32_t k = 0; k < spokes; ++k) {
        const double a = 2 * std::numbers::pi * k / spokes;
        p.vertices.push_back(recordAt(g, x + r * std::cos(a), y + r * std::sin(a)));
    }
    p.modes.assign(p.vertices.size(), 0);
    std::vector<std::uint32_t> order(spokes);
    std::iota(order.begin(), order.end(), 1u);
    std::shuffle(order.begin(), order.end(), rng);
    for (const std::uint32_t k : order) {
        p.edges.push_back({0, k});
        const std::uint32_t next = k % spokes + 1;
        if (p.vertices[k].triangleId == p.vertices[next].triangleId)
            p.edges.push_back({k, next});
    }
    const std::size_t n = p.edges.size();
    for (std::size_t i = 0; i < n; i += 3)
        p.edges.push_back({p.edges[i].end, p.edges[i].start});
    p.edges.push_back({0, 0});
    return p;
}

// Per edge in id order its ends and the signed ids of both halves' next; per vertex the signed
// id of its outgoing half-edge: the graph up to loop ids.
template <class T>
std::vector<std::int64_t> graphById(const LoopsOnSurface<T>& los)
{
    std::vector<std::int64_t> out;
    for (auto e = los.edgesBegin(); e != los.edgesEnd(); ++e) {
        const auto& h = e->second.halfEdges;
        out.insert(out.end(), {e->first, h[0].vertex->first, h[1].vertex->first,
                               LoopsOnSurface<T>::halfEdgeId(h[0].next),
                               LoopsOnSurface<T>::halfEdgeId(h[1].next)});
    }
    for (auto v = los.verticesBegin(); v != los.verticesEnd(); ++v) {
        const auto* o = v->second.outgoing;
        out.push_back(o == nullptr ? -1 : LoopsOnSurface<T>::halfEdgeId(o));
    }
    return out;
}

// Records without links are joined all at once, each ring sorted once: the same graph, up to
// loop ids, as joining them one at a time at their ring places. Hubs on a base vertex (spokes
// along base edges and across triangles), inside a base edge and inside a triangle, and random
// curves.
TYPED_TEST(PackedLoopSets, JoiningRecordsAtOnceMatchesOneAtATime)
{
    using T = TypeParam;
    vmtest::PlanarGrid<T> g(5);
    std::mt19937 rng(41);
    std::vector<std::pair<std::string, ConnectedPackedLoops<float>>> sets;
    for (int round = 0; round < 3; ++round) {
        sets.emplace_back("base vertex", hubRecords(g, 2, 2, 0.4, 24, rng));
        sets.emplace_back("base edge", hubRecords(g, 2.5, 2, 0.3, 12, rng));
        sets.emplace_back("triangle", hubRecords(g, 2.7, 2.2, 0.1, 16, rng));
        ConnectedPackedLoops<float> curves(randomLoopSet(g.s, rng));
        curves.links.clear();
        sets.emplace_back("curves", curves);
    }
    for (const auto& set : sets) {
        const ConnectedPackedLoops<float>& p = set.second;
        SCOPED_TRACE(set.first);
        LoopsOnSurface<T> atOnce;
        // The refused records send the hubs to repair, which finds no crossing to resolve.
        const std::string said = vmtest::stderrOf([&] { atOnce = p.unpack(g.s); });
        EXPECT_EQ(said.find("dropped"), std::string::npos) << said;
        EXPECT_GT(atOnce.edgeCount(), 0u);
        EXPECT_TRUE(atOnce.checkConsistency(false));
        vmtest::expectLoopsMatchCycles(atOnce);

        LoopsOnSurface<T> oneByOne;
        for (auto v = atOnce.verticesBegin(); v != atOnce.verticesEnd(); ++v)
            oneByOne.addVertex(v->second.point, v->first);
        oneByOne.setNextEdgeId(g.s.getNextEdgeId());
        const unsigned first = atOnce.verticesBegin()->first;
        for (const ::PackedLoopEdge& e : p.edges) {
            const auto a = oneByOne.findVertex(first + e.start);
            const auto b = oneByOne.findVertex(first + e.end);
            if (a != b && Vorn::firstCommonTriangle(a->second.point, b->second.point) !=
                              Vorn::Surface<T>::nullFace)
                oneByOne.connectVertices(a, b, unsigned(oneByOne.getNextEdgeId()));
        }
        EXPECT_EQ(graphById(atOnce), graphById(oneByOne));
        EXPECT_EQ(atOnce.loopCount(), oneByOne.loopCount());
    }
}

// A closed curve round vertex (2, 2) of grid g through the points at t along its six edges:
// consecutive points share a triangle, opposite ones do not.
template <class T>
LoopsOnSurface<T> roundVertex(const vmtest::PlanarGrid<T>& g, T t)
{
    LoopsOnSurface<T> los;
    std::vector<PointOnSurface<T>> pts;
    const int spoke[6][2] = {{3, 2}, {3, 3}, {2, 3}, {1, 2}, {1, 1}, {2, 1}};
    for (const auto& q : spoke) {
        PointOnSurface<T> p;
        p.setOnEdge(g.s.findHalfEdge(g.at(2, 2), g.at(q[0], q[1])), t);
        pts.push_back(p);
    }
    pts.push_back(pts.front());
    los.addPolyline(pts);
    return los;
}

// The refusals of the unpacking: a vertex naming no triangle, zero weights, links that form no
// loop structure.
TYPED_TEST(PackedLoopSets, UnpackRefusals)
{
    using T = TypeParam;
    vmtest::PlanarGrid<T> g(5);
    const LoopsOnSurface<T> los = roundVertex(g, T(0.5));
    ASSERT_EQ(los.edgeCount(), 6u);
    const ConnectedPackedLoops<float> good(los);

    {
        SCOPED_TRACE("vertex naming no triangle");
        ConnectedPackedLoops<float> bad = good;
        bad.vertices[3].triangleId = unsigned(g.s.numTriangles()) + 5;
        testing::internal::CaptureStderr();
        const LoopsOnSurface<T> out = bad.unpack(g.s);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Packed loop vertex names no triangle of the surface - nothing unpacked\n");
        EXPECT_EQ(out.vertexCount(), 0u);
        EXPECT_EQ(out.edgeCount(), 0u);
    }
    {
        // Zero weights name no point (they were once put at the triangle's centroid, from where
        // one of the set's edges left the surface): nothing is unpacked.
        SCOPED_TRACE("zero weights");
        ConnectedPackedLoops<float> zero = good;
        for (float& w : zero.vertices[2].bary)
            w = 0;
        testing::internal::CaptureStderr();
        const LoopsOnSurface<T> out = zero.unpack(g.s);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Packed loop vertex record 2 names no place: its weights 0, 0, 0 are all 0 - "
                  "nothing unpacked\n");
        EXPECT_EQ(out.vertexCount(), 0u);
        EXPECT_EQ(out.edgeCount(), 0u);
    }
    // Links in range that describe no loop structure: a successor starting elsewhere, two
    // predecessors of one half-edge, an edge from a vertex to itself. The edges are still
    // joined, by the path without links.
    const std::vector<std::function<void(ConnectedPackedLoops<float>&)>> scrambles = {
        [](auto& p) { std::swap(p.links[0].first, p.links[2].first); },
        [](auto& p) { p.links[1].first = p.links[0].first; },
        [](auto& p) { p.links[4].second = p.links[4].first; },
    };
    for (std::size_t k = 0; k < scrambles.size(); ++k) {
        SCOPED_TRACE(k);
        ConnectedPackedLoops<float> scrambled = good;
        scrambles[k](scrambled);
        LoopsOnSurface<T> fresh;
        for (int v = 0; v < 6; ++v)
            fresh.addVertex(PointOnSurface<T>());
        EXPECT_FALSE(fresh.addLinkedEdges(scrambled.edges, scrambled.links));
        EXPECT_EQ(fresh.edgeCount(), 0u);
        EXPECT_TRUE(fresh.addLinkedEdges(good.edges, good.links));
        testing::internal::CaptureStderr();
        const LoopsOnSurface<T> out = scrambled.unpack(g.s);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(out.edgeCount(), 6u);
        EXPECT_EQ(out.loopCount(), 2u);
        EXPECT_TRUE(out.checkConsistency(true));
        vmtest::expectLoopsMatchCycles(out);
    }
    {
        SCOPED_TRACE("edge from a vertex to itself");
        ConnectedPackedLoops<float> self = good;
        self.edges[0].end = self.edges[0].start;
        self.links.clear();
        testing::internal::CaptureStderr();
        const LoopsOnSurface<T> out = self.unpack(g.s);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("PackedLoops is not well formed - attempting repairs..."),
                  std::string::npos);
        EXPECT_EQ(out.edgeCount(), 5u);
    }
    {
        SCOPED_TRACE("ends sharing no triangle, without links");
        ConnectedPackedLoops<float> far = good;
        far.links.clear();
        far.edges.push_back({0, 3});
        testing::internal::CaptureStderr();
        const LoopsOnSurface<T> out = far.unpack(g.s);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Edge in PackedLoops is not properly embedded in manifold - skipping this edge\n"
                  "PackedLoops is not well formed - attempting repairs...\n");
        EXPECT_EQ(out.edgeCount(), 6u);
    }
    {
        // A vertex moved into a far triangle: its two edges leave the surface. Links or none,
        // both are reported and skipped, and the rest comes out the same.
        SCOPED_TRACE("ends sharing no triangle, with links or without");
        ConnectedPackedLoops<float> far = good;
        far.vertices[0] = {0, 0, {0.3f, 0.3f, 0.4f}};
        ConnectedPackedLoops<float> farNoLinks = far;
        farNoLinks.links.clear();
        std::vector<std::int64_t> graphs[2];
        for (const auto* p : {&far, &farNoLinks}) {
            testing::internal::CaptureStderr();
            const LoopsOnSurface<T> out = p->unpack(g.s);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "Edge in PackedLoops is not properly embedded in manifold - skipping this "
                      "edge (2 times)\n"
                      "PackedLoops is not well formed - attempting repairs...\n");
            EXPECT_EQ(out.edgeCount(), 4u);
            EXPECT_TRUE(out.checkEmbedding(g.s));
            graphs[p == &far ? 0 : 1] = graphById(out);
        }
        EXPECT_EQ(graphs[0], graphs[1]);
    }
}

// A named loop set's records go through the unpacking of an area's: each record written in each
// form that names its very weights (times a power of two, up to the largest float weights and
// down to the smallest normal ones; a 0 written as -0 or a rounding below 0) unpacks to the same
// loops, point for point; written in a form that names no place, the set is refused naming the
// record, in the failure given or in one line. A curve round a base vertex through points of its
// edges, and a loop inside one triangle.
TYPED_TEST(PackedLoopSets, RecordWeightsInEachFormUnpackAlike)
{
    using T = TypeParam;
    vmtest::PlanarGrid<T> g(5);
    std::vector<ConnectedPackedLoops<float>> sets;
    sets.emplace_back(roundVertex(g, T(0.25)));
    {
        LoopsOnSurface<T> inside;
        std::vector<PointOnSurface<T>> pts;
        const float w[3][3] = {
            {0.625f, 0.25f, 0.125f}, {0.125f, 0.625f, 0.25f}, {0.25f, 0.125f, 0.625f}};
        for (const auto& x : w) {
            PointOnSurface<T> p;
            p.setInTriangle(g.s.findTriangle(7), Vorn::Vec3<T>(T(x[0]), T(x[1]), T(x[2])), true);
            pts.push_back(p);
        }
        pts.push_back(pts.front());
        inside.addPolyline(pts);
        sets.emplace_back(inside);
    }
    const auto points = [](const LoopsOnSurface<T>& loops) {
        std::vector<PointOnSurface<T>> out;
        for (auto v = loops.verticesBegin(); v != loops.verticesEnd(); ++v)
            out.push_back(v->second.point);
        return out;
    };
    for (std::size_t n = 0; n < sets.size(); ++n) {
        const ConnectedPackedLoops<float>& plain = sets[n];
        const LoopsOnSurface<T> expected = plain.unpack(g.s);
        ASSERT_GT(expected.edgeCount(), 0u);
        for (std::uint32_t k = 0; k < plain.vertices.size(); ++k) {
            const vmtest::Weights w{plain.vertices[k].bary[0], plain.vertices[k].bary[1],
                                    plain.vertices[k].bary[2]};
            for (const vmtest::WeightForm& f : vmtest::namingForms()) {
                const std::optional<vmtest::Weights> x = vmtest::samePlaceIn(f, w);
                if (!f.sameWeights || !x)
                    continue;
                SCOPED_TRACE("set " + std::to_string(n) + ", record " + std::to_string(k) +
                             " written " + f.what);
                ConnectedPackedLoops<float> formed = plain;
                std::copy(x->begin(), x->end(), formed.vertices[k].bary);
                testing::internal::CaptureStderr();
                const LoopsOnSurface<T> out = formed.unpack(g.s);
                EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
                EXPECT_EQ(points(out), points(expected));
                EXPECT_EQ(graphById(out), graphById(expected));
            }
            for (const vmtest::RefusedForm& f : vmtest::refusedForms()) {
                SCOPED_TRACE("set " + std::to_string(n) + ", record " + std::to_string(k) +
                             " written " + f.what);
                ConnectedPackedLoops<float> formed = plain;
                const vmtest::Weights x = f.write(w);
                std::copy(x.begin(), x.end(), formed.vertices[k].bary);
                Vorn::CrossingWork work;
                work.limit = 1u << 20;
                std::string failure;
                EXPECT_EQ(formed.unpack(g.s, work, &failure).vertexCount(), 0u);
                EXPECT_EQ(failure, vmtest::noPlaceText(k, x, f.why));
                testing::internal::CaptureStderr();
                EXPECT_EQ(formed.unpack(g.s).vertexCount(), 0u);
                EXPECT_EQ(testing::internal::GetCapturedStderr(),
                          "Packed " + vmtest::noPlaceText(k, x, f.why) + " - nothing unpacked\n");
            }
        }
    }
}

}  // namespace
