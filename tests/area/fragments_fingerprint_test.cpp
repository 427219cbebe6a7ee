// The complete result of building surface fragments, hashed over a table of scenes: the fragment
// surface (ids, positions, every half-edge link, triangles, boundary loops, next ids), its texture
// atlas, the base element every fragment element maps to, the boundary matched to the base, the
// re-mapping copy's bounding loops and every console line. The hashes were taken from the
// straightforward overlay build; a faster build must reproduce them bit for bit. (The scenes
// whose fill fails were taken again when the failure became one exception text naming the
// triangle, with nothing on the console.)

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "Fnv1a.h"
#include "GridAreaFixture.h"
#include "area/fragments/FragmentEdges.h"
#include "area/fragments/SurfaceFragments.h"
#include "area/fragments/TriangleFiller.h"
#include "image/Image.h"
#include "loops/LoopCleanup.h"

namespace {

using vmtest::Curve;
using vmtest::GridArea;
using vmtools::GridPoint;
using Vorn::HalfEdge;
using Vorn::Surface;
using Vorn::SurfaceFragments;

// Id under which addSeamedAtlas registers its atlas; writeSurface prints each atlas of the
// fragment surface as 'a' plus its id, so this id is part of every hashed text.
constexpr unsigned kAtlasId = 2;

// Texture coordinates from one affine map left of x = n/2 and another right of it, so that the
// fragments meet a seam.
template <class T>
void addSeamedAtlas(Surface<T>& base, unsigned n, const boost::shared_ptr<Vorn::ImageA>& image)
{
    auto& atlas = base.addTextureAtlas(kAtlasId)->second;
    atlas.images.push_back(image);
    // One tex vertex per (base vertex id, side of the seam): triangles on the same side share it,
    // and a vertex with triangles on both sides gets two, so the atlas is split along x = n/2.
    std::map<std::pair<unsigned, bool>, typename Vorn::TextureAtlas<T>::TexVertexIter> made;
    for (auto t = base.trisBegin(); t != base.trisEnd(); ++t) {
        double cx = 0;
        for (unsigned i = 0; i < 3; ++i)
            cx += double(t->second.vertex(i)->second.x);
        // The side comes from the centroid's x, compared strictly. With n = 6 the seam is at 3:
        // corners at x 2, 3, 3 give 8/3 ≈ 2.67, left; corners at 3, 4, 4 give 11/3 ≈ 3.67, right.
        // A centroid exactly on the seam counts as left.
        const bool right = cx / 3 > n / 2.0;
        for (unsigned i = 0; i < 3; ++i) {
            auto* h = static_cast<HalfEdge<T>*>(t->second.halfEdge(i));
            const auto& p = h->vertex->second;
            const std::pair<unsigned, bool> key{h->vertex->first, right};
            auto tv = made.find(key);
            if (tv == made.end()) {
                Vorn::TexVertex<T> fresh;
                // The two maps disagree on the seam: at (3, 0) the left gives u = 0.375 and the
                // right gives u = 0.875. Off the seam, the right map takes (4, 2) to (1.0, 0.725)
                // and the left takes (2, 2) to (0.3125, 0.46875).
                fresh.u = T(right ? 0.5 + 0.125 * p.x : 0.125 * p.x + 0.03125 * p.y);
                fresh.v = T(right ? 0.1 + 0.03125 * p.x + 0.25 * p.y : 0.25 * p.y - 0.015625 * p.x);
                fresh.image = image.get();
                // Only reached when the key is new, so each key is added to the atlas once and its
                // iterator kept for the later triangles that share it.
                tv = made.emplace(key, atlas.addTexVertex(fresh)).first;
            }
            // Every half-edge of every triangle is attached, one at a time in triangle iteration
            // order.
            atlas.attachTexVertex(h, tv->second);
        }
    }
}

// Names of the elements: ids as they are (the regions are filled in id order, so the ids of what
// filling adds are the same whatever the allocator), triangles with their corners too.
template <class T>
struct Namer {
    // Held by reference: a Namer must not outlive the surface it names.
    const Surface<T>& s;
    // Follows next pointers count times from h and joins the vertex ids with commas, e.g.
    // "4,5,10". The starting half-edge sets the rotation, so a triangle whose stored half-edge
    // moves gets a different name.
    std::string vertices(const HalfEdge<T>* h, int count) const
    {
        std::string out;
        for (int k = 0; k < count; ++k, h = h->next) {
            if (k)
                out += ',';
            out += std::to_string(h->vertex->first);
        }
        return out;
    }
    std::string edge(unsigned id) const { return std::to_string(id); }
    std::string halfEdge(const HalfEdge<T>* h) const
    {
        if (h == nullptr)
            return "-";
        // The second half-edge of an edge is marked with a prime: edge 7 gives "7" and "7'"; a
        // null half-edge gives "-".
        const bool second = h == &h->edge->second.halfEdges[1];
        return edge(h->edge->first) + (second ? "'" : "");
    }
    // A triangle by its corners from its own half-edge: the record, not just the shape.
    std::string triangle(typename Surface<T>::TriangleIter t) const
    {
        std::string out = "T";
        out += std::to_string(t->first);
        out += '(';
        out += vertices(t->second.halfEdge, 3);
        out += ')';
        return out;
    }
    // Interior half-edges name their triangle; boundary half-edges give "n" for nullFace, "u" when
    // the face equals the boundaries' end iterator, and otherwise "b" with the boundary id.
    std::string face(const HalfEdge<T>& h) const
    {
        if (!h.isBoundary)
            return triangle(h.face);
        if (h.face == Surface<T>::nullFace)
            return "n";
        if (h.face == s.bdrysEnd())
            return "u";
        std::string out = "b";
        out += std::to_string(h.face->first);
        return out;
    }
    std::string texVertex(unsigned id) const { return std::to_string(id); }
};

// Every half-edge of every edge, sorted by name. Names are unique (edge id plus prime), so the
// order depends only on the strings; it is lexicographic, so "10" comes before "2", but it does
// not depend on the edge container's order.
template <class T>
std::vector<std::pair<std::string, const HalfEdge<T>*>> namedHalfEdges(const Namer<T>& n)
{
    std::vector<std::pair<std::string, const HalfEdge<T>*>> out;
    for (auto e = n.s.edgesBegin(); e != n.s.edgesEnd(); ++e)
        for (const HalfEdge<T>& h : e->second.halfEdges)
            out.emplace_back(n.halfEdge(&h), &h);
    std::sort(out.begin(), out.end());
    return out;
}

template <class T>
void writeSurface(std::ostream& out, Namer<T>& n)
{
    const Surface<T>& s = n.s;
    // The next-id counters are hashed, so a build that allocates ids and then drops them changes
    // the fingerprint even when the final elements match.
    out << "next " << s.getNextVertexId() << ' ' << s.getNextEdgeId() << ' '
        << s.getNextTriangleId() << ' ' << s.getNextNormalId() << '\n';
    // Unlike half-edges and triangles, vertices and boundaries are written in the surface's own
    // iteration order, which is therefore part of the fingerprint.
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v)
        out << 'v' << v->first << ' ' << v->second.x << ' ' << v->second.y << ' ' << v->second.z
            << ' ' << n.halfEdge(v->second.halfEdge) << '\n';
    // Computed once; the same sorted list also orders the tex-vertex queues written for each atlas
    // below.
    const auto halves = namedHalfEdges(n);
    for (const auto& [name, h] : halves)
        out << 'h' << name << ' ' << h->vertex->first << ' ' << n.halfEdge(h->next) << ' '
            << n.face(*h) << '\n';
    // Sorted by name, so the triangle container's order does not enter the hash, but each
    // triangle's rotation does.
    std::vector<std::string> tris;
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        tris.push_back(n.triangle(t));
    std::sort(tris.begin(), tris.end());
    out << "triangles " << tris.size() << '\n';
    for (const std::string& t : tris)
        out << t << '\n';
    for (auto b = s.bdrysBegin(); b != s.bdrysEnd(); ++b)
        out << 'b' << b->first << ' ' << n.halfEdge(b->second.halfEdge) << '\n';
    for (auto a = s.atlasesBegin(); a != s.atlasesEnd(); ++a) {
        auto& atlas = const_cast<Vorn::TextureAtlas<T>&>(a->second);
        out << 'a' << a->first << ' ' << atlas.getNextTexVertexId() << ' ' << atlas.images.size()
            << '\n';
        std::vector<std::string> texts;
        for (auto tv = atlas.texVerticesBegin(); tv != atlas.texVerticesEnd(); ++tv) {
            // A fresh ostringstream does not inherit out's hexfloat flag, so it is set again here;
            // u and v are written exactly, and any bit change in a texture coordinate changes the
            // hash.
            std::ostringstream line;
            line << std::hexfloat << "tv" << n.texVertex(tv->first) << ' ' << tv->second.u << ' '
                 << tv->second.v;
            texts.push_back(line.str());
        }
        std::sort(texts.begin(), texts.end());
        for (const std::string& t : texts)
            out << t << '\n';
        for (const auto& [name, h] : halves) {
            const auto& q = atlas.texVertexQueue(const_cast<HalfEdge<T>*>(h));
            // Half-edges with no attached tex vertices write nothing, so only attached queues
            // enter the text, in half-edge name order.
            if (q.empty())
                continue;
            out << 'q' << name;
            for (const auto& tv : q)
                out << ' ' << n.texVertex(tv->first);
            out << '\n';
        }
    }
}

template <class T>
void writeQueries(std::ostream& out, const Namer<T>& n, const SurfaceFragments<T>& frag,
                  const Surface<T>& base, const Vorn::LoopsOnSurface<T>& loops)
{
    const Surface<T>& s = frag.surface();
    std::vector<std::string> lines;
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
        // baseTriangle gives the base triangle each fragment triangle came from, or the base's end
        // iterator, written as "-".
        const auto b = frag.baseTriangle(t);
        lines.push_back("bt" + n.triangle(t) + ' ' +
                        (b == base.trisEnd() ? "-" : std::to_string(b->first)));
    }
    for (auto e = s.edgesBegin(); e != s.edgesEnd(); ++e) {
        const auto b = frag.baseEdge(e);
        lines.push_back("be" + n.edge(e->first) + ' ' +
                        (b == base.edgesEnd() ? "-" : std::to_string(b->first)));
    }
    // Triangle and edge lines are sorted together; the "be" prefix sorts every edge line before
    // every triangle line.
    std::sort(lines.begin(), lines.end());
    for (const std::string& l : lines)
        out << l << '\n';
    // Written without boolalpha, so the flag shows as 0 or 1.
    out << "consistent " << frag.checkLoopsConsistency() << '\n';
    // matchBoundaryToBase may throw std::logic_error; its message is hashed instead of failing the
    // test, so the scenes where it throws still have a fixed fingerprint.
    try {
        std::vector<unsigned> matched;
        for (const HalfEdge<T>* h : frag.matchBoundaryToBase())
            matched.push_back(Surface<T>::halfEdgeId(h));
        // The ids are sorted, so the order in which matchBoundaryToBase returns them does not
        // matter.
        std::sort(matched.begin(), matched.end());
        out << "matched";
        for (unsigned id : matched)
            out << ' ' << id;
        out << '\n';
    } catch (const std::logic_error& e) {
        out << "match threw " << e.what() << '\n';
    }
    // The remapped copy is built over a copy of the loops; its bounding loops' ids are written in
    // the order it returns them.
    const Vorn::LoopsOnSurface<T> copied = loops;
    const SurfaceFragments<T> remapped(&copied, frag);
    out << "remapped";
    for (const auto& L : remapped.boundingLoops())
        out << ' ' << L->first;
    out << '\n';
}

template <class T>
std::string fingerprintText(unsigned n, const std::vector<Curve>& curves)
{
    GridArea<T> g(n, curves);
    const boost::shared_ptr<Vorn::ImageA> image =
        boost::make_shared<Vorn::Image<Vorn::RGB<unsigned char>>>(4, 4);
    addSeamedAtlas(g.base, n, image);
    std::ostringstream out;
    // Hexfloat makes every coordinate exact, so a one-bit difference changes the hash.
    out << std::hexfloat;
    // Written before the try, so the bounding loop ids are in every fingerprint, also when
    // construction throws.
    out << "bounding";
    for (const auto& L : g.bounding)
        out << ' ' << L->first;
    out << '\n';
    // Capture spans construction, fill and all queries. On a logic_error, whatever was already
    // written stays, followed by "threw" and the message; the captured console text always ends
    // the fingerprint.
    testing::internal::CaptureStderr();
    try {
        SurfaceFragments<T> frag(&g.base, &g.loops, g.bounding);
        frag.fillTexAtlases();
        Namer<T> names{frag.surface()};
        writeSurface(out, names);
        writeQueries(out, names, frag, g.base, g.loops);
    } catch (const std::logic_error& e) {
        out << "threw " << e.what() << '\n';
    }
    out << "stderr " << testing::internal::GetCapturedStderr() << '\n';
    return out.str();
}

// Corners counter-clockwise on a wobbling ellipse: the radius is r + amp·sin(waves·a), and y is
// scaled by 0.8. With (12, 12, 8, 2.5, 7, 300), k = 0 gives (20, 12); the radius stays within
// 5.5..10.5, so on a 24 grid x lies in 1.5..22.5 and y in 3.6..20.4.
std::vector<GridPoint> wavy(double cx, double cy, double r, double amp, int waves, int corners)
{
    std::vector<GridPoint> out;
    for (int k = 0; k < corners; ++k) {
        const double a = 2 * std::numbers::pi * k / corners;
        const double rr = r + amp * std::sin(waves * a);
        out.push_back({cx + rr * std::cos(a), cy + 0.8 * rr * std::sin(a)});
    }
    return out;
}

// One scene: the grid size n, the curves with their sides, and the expected FNV-1a hash of the
// fingerprint text for each precision.
struct Scene {
    const char* name;
    unsigned n;
    std::vector<Curve> curves;
    std::uint64_t hashDouble;
    std::uint64_t hashFloat;
};

// The same counter-clockwise corner lists serve as an island (side 1) or a hole (side -1); the
// sign carries the sense. kIsland lies within the grid cell [2,3] x [1,2].
const std::vector<GridPoint> kIsland = {{2.5, 1.2}, {2.9, 1.4}, {2.8, 1.7}};
const std::vector<GridPoint> kOuter = {{0.5, 0.5}, {5.5, 0.7}, {5.2, 5.4}, {0.8, 5.1}};

std::vector<Scene> scenes()
{
    // unmergeableHole has equal hashes for both precisions: its constructor throws (the fragments
    // test expects it), so its text holds only the bounding line, the "threw" line and the empty
    // console text, none of which prints a T value.
    return {
        {"acrossMany",
         6,
         {{{{0.3, 0.4}, {5.2, 1.1}, {4.7, 5.3}, {1.2, 4.6}}, 1}},
         0xd3018d208d9654a5ull,
         0x23c76088833f32d4ull},
        {"concave",
         6,
         {{{{0.7, 0.2}, {5.6, 0.9}, {2.35, 2.9}, {5.1, 5.5}, {0.4, 4.1}}, 1}},
         0xbed11d33937f1ca0ull,
         0xb94d85c85e6affd2ull},
        {"outside",
         6,
         {{{{0.7, 0.2}, {5.6, 0.9}, {2.35, 2.9}, {5.1, 5.5}, {0.4, 4.1}}, -1}},
         0xea97efa48ac97281ull,
         0x64738b3e61bfdf1ull},
        {"cornerOnEdge",
         6,
         {{{{2.5, 1.0}, {4.3, 2.2}, {3.1, 4.4}, {1.4, 3.3}}, 1}},
         0x47ddcbc2c34d20e2ull,
         0xb0cf6f4e4a3b442bull},
        {"throughVertices",
         6,
         {{{{2, 1}, {4.5, 2.5}, {3.2, 4.2}, {1.5, 1.5}}, 1}},
         0x8d6afca2a5ea646cull,
         0xa3af412a200e075aull},
        {"alongEdges",
         6,
         {{{{1, 1}, {4, 1}, {3.5, 3.7}}, 1}},
         0x6b12d435999782feull,
         0x75f4c3118b9c9c2bull},
        {"atBorder",
         6,
         {{{{0, 0.5}, {3.3, 0}, {6, 2.2}, {2.1, 2.9}}, 1}},
         0x6b53cd10ad0a49b5ull,
         0xb31f7af4ee07d35ull},
        {"borderAround",
         6,
         {{{{0, 0}, {6, 0}, {6, 6}, {0, 6}, {0, 3.5}, {2.5, 3}}, 1}},
         0xcc9c1fdc7f09a377ull,
         0x9ab73feddd7add4eull},
        {"island", 6, {{kIsland, 1}}, 0x9a68c0b8ebf6edeaull, 0x5b01ddefc75ac083ull},
        {"hole", 6, {{kOuter, 1}, {kIsland, -1}}, 0x92bfcd744e3db561ull, 0xf708c20f55e57208ull},
        {"twoHoles",
         6,
         {{kOuter, 1},
          {{{2.1, 1.05}, {2.3, 1.1}, {2.25, 1.2}}, -1},
          {{{2.6, 1.3}, {2.9, 1.5}, {2.85, 1.7}}, -1}},
         0x181d4263fbb47b0ull,
         0xa0d05f7be37748f9ull},
        {"islandInHole",
         6,
         {{kOuter, 1},
          {{{2.2, 1.05}, {2.95, 1.1}, {2.9, 1.85}}, -1},
          {{{2.7, 1.3}, {2.85, 1.4}, {2.8, 1.6}}, 1}},
         0x2a1532ec4f545390ull,
         0xa41a6075a4c3e30ull},
        {"holeInWholeTriangle",
         6,
         {{{{0.5, 0.5}, {5.5, 0.5}, {5.5, 5.5}, {0.5, 5.5}}, 1}, {kIsland, -1}},
         0x8ecbd6672076ad9full,
         0x9f5e6605f4f1ded9ull},
        {"unmergeableHole",
         6,
         {{{{0.5, 0.5}, {2.5, 0.5}, {2.2, 1.3}, {0.5, 2.5}}, 1},
          {{{2.6, 1.2}, {2.9, 1.4}, {2.85, 1.7}}, -1}},
         0xb3d462127fe3cb3aull,
         0xb3d462127fe3cb3aull},
        {"twoLoops",
         8,
         {{{{0.4, 0.6}, {3.3, 0.5}, {2.6, 3.4}}, 1}, {{{4.5, 4.2}, {7.6, 4.9}, {5.1, 7.3}}, 1}},
         0xab3a07925f6b7fe2ull,
         0xaafdfc1869f02da9ull},
        {"wavy",
         24,
         {{wavy(12, 12, 8, 2.5, 7, 300), 1}},
         0x970bec419b9ed2e8ull,
         0xa7e2491d18aa2cb9ull},
        {"wavyWithHole",
         24,
         {{wavy(12, 12, 8, 2.5, 7, 300), 1}, {wavy(12, 12, 3, 0.7, 5, 60), -1}},
         0xe54ea235383d26a2ull,
         0x8397100f688b47c3ull},
    };
}

template <class T>
class FragmentsFingerprint : public ::testing::Test {};
using Precisions = ::testing::Types<double, float>;
// Each typed test runs once with double and once with float.
TYPED_TEST_SUITE(FragmentsFingerprint, Precisions);

TYPED_TEST(FragmentsFingerprint, WholeResultIsUnchanged)
{
    using T = TypeParam;
    const bool isDouble = std::is_same_v<T, double>;
    for (const Scene& s : scenes()) {
        const std::string text = fingerprintText<T>(s.n, s.curves);
        // The expected hash is chosen by precision, since float and double write different
        // hexfloat coordinates.
        const std::uint64_t expected = isDouble ? s.hashDouble : s.hashFloat;
        // A mismatch reports the scene, the text size and the actual hash in hex.
        EXPECT_EQ(vmtest::fnv1a(text), expected) << s.name << " (" << text.size() << " bytes; 0x"
                                                 << std::hex << vmtest::fnv1a(text) << ")";
    }
}

// A loop vertex inside a triangle under the id of one of the triangle's corners breaks the id
// conventions: the build takes the overlay loop graph's way, which reports the clash, leaves the
// loop vertex out and joins its edges to the corner.
TYPED_TEST(FragmentsFingerprint, ClashingLoopVertexIdIsReportedAndLeftOut)
{
    using T = TypeParam;
    Surface<T> base;
    vmtools::buildUnitGrid(base, 3);
    base.buildBoundaries();
    Vorn::LoopsOnSurface<T> loops;
    // The loop id counters start at the base's counters, so new loop ids follow the base's ids;
    // only the first vertex below is given an existing corner id explicitly.
    loops.setNextVertexId(base.getNextVertexId());
    loops.setNextEdgeId(base.getNextEdgeId());
    const auto t = base.trisBegin();
    const unsigned clash = t->second.vertex(0)->first;
    // Barycentric weights summing to 1, each leaning 0.6 toward one corner, so all three points
    // lie strictly inside the triangle.
    const Vorn::Vec3<T> weights[3] = {
        {T(0.6), T(0.2), T(0.2)}, {T(0.2), T(0.6), T(0.2)}, {T(0.2), T(0.2), T(0.6)}};
    std::vector<typename Vorn::LoopsOnSurface<T>::LoopVertexIter> v;
    for (int k = 0; k < 3; ++k) {
        Vorn::PointOnSurface<T> p;
        p.setInTriangle(t, weights[k], true);
        v.push_back(k == 0 ? loops.addVertex(p, clash) : loops.addVertex(p));
    }
    // Read after the vertices are added; the three loop edges take consecutive ids firstEdge to
    // firstEdge + 2 and close a cycle v0→v1→v2→v0.
    const unsigned firstEdge = unsigned(loops.getNextEdgeId());
    for (unsigned k = 0; k < 3; ++k)
        loops.connectVertices(v[k], v[(k + 1) % 3], firstEdge + k);
    testing::internal::CaptureStderr();
    const SurfaceFragments<T> frag(&base, &loops, {});
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind at position 0 is a starts-with test: the report must begin with "vert: ".
    EXPECT_EQ(err.rfind("vert: ", 0), 0u) << err;
    EXPECT_NE(err.find(", overlay vert: "), std::string::npos) << err;
    const Surface<T>& f = frag.surface();
    // The loop edges at the clashing id end at the corner itself.
    for (unsigned k = 0; k < 3; ++k)
        EXPECT_NE(f.findEdge(firstEdge + k), f.edgesEnd()) << k;
    // The vertex at the clashing id keeps the corner's position, not the loop point's, since that
    // point at weight 0.6 lies elsewhere.
    EXPECT_EQ(f.findVertex(clash)->second.x, t->second.vertex(0)->second.x);
    EXPECT_EQ(f.findVertex(clash)->second.y, t->second.vertex(0)->second.y);
}

// The edges the fragments copy: the whole-edge loop edges' and the cut triangles', in address
// order.
template <class T>
std::vector<typename Surface<T>::EdgeIter> copiedEdges(const GridArea<T>& g)
{
    // Two sources: loop edges with both ends on base vertices that run along a base edge give that
    // base edge; every loop vertex off the base vertices adds all three edges of each triangle it
    // touches.
    std::vector<typename Surface<T>::EdgeIter> copied;
    for (auto e = g.loops.edgesBegin(); e != g.loops.edgesEnd(); ++e) {
        const auto& ends = e->second.halfEdges;
        if (ends[0].vertex->second.point.onVertex && ends[1].vertex->second.point.onVertex &&
            Vorn::runsAlongBaseEdge<T>(&ends[0]))
            copied.push_back(Vorn::loopEdgeBaseEdge<T>(&ends[0]));
    }
    for (auto v = g.loops.verticesBegin(); v != g.loops.verticesEnd(); ++v)
        if (!v->second.point.onVertex)
            for (const auto& t : v->second.point.touchedTriangles())
                for (unsigned i = 0; i < 3; ++i)
                    copied.push_back(t->second.halfEdge(i)->edge);
    // Neighbouring touched triangles share edges, so duplicates are common; sorting by address
    // makes them adjacent for unique, and the result is in address order.
    std::sort(copied.begin(), copied.end(), Vorn::RecordAddressLess());
    copied.erase(std::unique(copied.begin(), copied.end()), copied.end());
    return copied;
}

// The flat edge graph reads the copied edges in the order given: any order must give the same
// surface, links, overlay points and corners.
TYPED_TEST(FragmentsFingerprint, EdgeGraphIsTheSameWhateverTheHandleOrder)
{
    using T = TypeParam;
    using S = Surface<T>;
    GridArea<T> g(24, {{wavy(12, 12, 8, 2.5, 7, 300), 1}, {wavy(12, 12, 3, 0.7, 5, 60), -1}});
    std::vector<typename S::EdgeIter> copied = copiedEdges(g);
    // Every end of the copied edges, deduplicated in address order; addFragmentEdges must report
    // exactly this list, in this order, both times.
    std::vector<typename S::VertexIter> expectedCorners;
    for (const auto& e : copied)
        for (const auto& h : e->second.halfEdges)
            expectedCorners.push_back(h.vertex);
    std::sort(expectedCorners.begin(), expectedCorners.end(), Vorn::RecordAddressLess());
    expectedCorners.erase(std::unique(expectedCorners.begin(), expectedCorners.end()),
                          expectedCorners.end());
    // Fresh surfaces on each call, so the two runs share only their inputs; each overlay point's
    // first coordinate is written too.
    auto graph = [&] {
        S fragments;
        Vorn::LoopsOnSurface<T> points;
        std::vector<typename S::VertexIter> corners;
        EXPECT_TRUE(Vorn::addFragmentEdges(g.base, g.loops, copied, corners, fragments, points));
        EXPECT_TRUE(corners == expectedCorners);
        Namer<T> names{fragments};
        std::ostringstream out;
        out << std::hexfloat;
        writeSurface(out, names);
        for (auto v = points.verticesBegin(); v != points.verticesEnd(); ++v)
            out << v->first << ' ' << v->second.point.position()[0] << '\n';
        return out.str();
    };
    const std::string byAddress = graph();
    // Guards against an empty or trivial output making the comparison below pass by default.
    EXPECT_GT(byAddress.size(), 1000u);
    // Only the handle order changes between the two runs.
    std::reverse(copied.begin(), copied.end());
    EXPECT_EQ(graph(), byAddress);
}

// Takes two triangles of a cut triangle's corner out of the base, opposite each other in its fan
// and touched by no loop point, so that the corner's triangles form two fans meeting only there;
// false when no corner allows it.
template <class T>
bool splitCornerFan(GridArea<T>& g)
{
    using S = Surface<T>;
    std::set<typename S::TriangleIter, Vorn::RecordAddressLess> cut;
    std::set<typename S::TriangleIter, Vorn::RecordAddressLess> used;
    // used gathers every triangle a loop point touches; cut keeps only those touched by a point
    // off the base vertices.
    for (auto v = g.loops.verticesBegin(); v != g.loops.verticesEnd(); ++v)
        for (const auto& t : v->second.point.touchedTriangles()) {
            used.insert(t);
            if (!v->second.point.onVertex)
                cut.insert(t);
        }
    for (const auto& t : cut)
        for (unsigned k = 0; k < 3; ++k) {
            std::vector<typename S::TriangleIter> fan;
            // Collects only the interior faces of the fan around corner k.
            Vorn::walkFan<T>(t->second.vertex(k)->second.halfEdge, [&fan](HalfEdge<T>* h) {
                if (!h->isBoundary)
                    fan.push_back(h->face);
                return false;
            });
            // Only corners with exactly six triangles are tried, so that fan[i] and fan[i + 3] are
            // opposite. Removing fan[0] and fan[3] leaves fan[1..2] and fan[4..5], two fans
            // meeting only at the corner.
            if (fan.size() != 6)
                continue;
            for (std::size_t i = 0; i < 3; ++i)
                if (used.count(fan[i]) == 0 && used.count(fan[i + 3]) == 0) {
                    g.base.removeTriangle(fan[i]);
                    g.base.removeTriangle(fan[i + 3]);
                    // The removals open new boundary, so the boundaries are rebuilt before the
                    // base is used again; the first corner that qualifies ends the search.
                    g.base.buildBoundaries();
                    return true;
                }
        }
    return false;
}

// Told by the edge graph that every copied edge at a corner lay in the corner's base fan, the
// region filler takes a corner's triangles from the candidate's corners instead of walking the
// fan: every region must find the base triangle (or the refusal) and the fill it finds without
// that, also where a corner's triangles form two fans.
TYPED_TEST(FragmentsFingerprint, FillerTakesTheSameRegionsFromTheEdgeGraph)
{
    using T = TypeParam;
    using S = Surface<T>;
    struct Row {
        const char* name;
        unsigned n;
        std::vector<Curve> curves;
        bool splitFan;
    };
    const std::vector<Row> rows = {
        {"throughVertices", 6, {{{{2, 1}, {4.5, 2.5}, {3.2, 4.2}, {1.5, 1.5}}, 1}}, false},
        {"alongEdges", 6, {{{{1, 1}, {4, 1}, {3.5, 3.7}}, 1}}, false},
        {"atBorder", 6, {{{{0, 0.5}, {3.3, 0}, {6, 2.2}, {2.1, 2.9}}, 1}}, false},
        {"hole", 6, {{kOuter, 1}, {kIsland, -1}}, false},
        {"wavy", 24, {{wavy(12, 12, 8, 2.5, 7, 300), 1}}, false},
        {"wavyTwoFans", 24, {{wavy(12, 12, 8, 2.5, 7, 300), 1}}, true},
        {"acrossManyTwoFans", 6, {{{{0.3, 0.4}, {5.2, 1.1}, {4.7, 5.3}, {1.2, 4.6}}, 1}}, true},
    };
    for (const Row& row : rows) {
        GridArea<T> g(row.n, row.curves);
        if (row.splitFan) {
            ASSERT_TRUE(splitCornerFan(g)) << row.name;
        }
        const auto copied = copiedEdges(g);
        // The fragment surface as the constructor makes it, filled with the graph's word or
        // without.
        auto run = [&](bool handOn, bool& built) {
            S fragments;
            // The counters are set from the base so that ids allocated here match those the
            // constructor would give.
            fragments.setNextVertexId(g.base.getNextVertexId());
            fragments.setNextEdgeId(g.base.getNextEdgeId());
            fragments.setNextTriangleId(g.base.getNextTriangleId());
            Vorn::LoopsOnSurface<T> overlay;
            Vorn::EdgeGraphHandOver<T> handOver;
            std::vector<typename S::VertexIter> corners;
            built = Vorn::addFragmentEdges(g.base, g.loops, copied, corners, fragments, overlay,
                                           handOn ? &handOver : nullptr);
            // The hand-over is made only when it was passed and the graph was built.
            EXPECT_EQ(handOver.made, built && handOn) << row.name;
            std::ostringstream out;
            if (!built)
                return out.str();
            fragments.buildBoundaries();
            Vorn::TriangleFiller<T> filler =
                handOn ? Vorn::TriangleFiller<T>(g.base, fragments, g.loops, g.bounding, overlay,
                                                 handOver)
                       : Vorn::TriangleFiller<T>(g.base, fragments, g.loops, g.bounding, overlay);
            for (HalfEdge<T>* q : filler.regions()) {
                const auto t = filler.regionBaseTriangle(q);
                // A region is written as its half-edge's edge id, "+" for the first half-edge and
                // "-" for the second, then its base triangle id or "none".
                out << q->edge->first << (q == &q->edge->second.halfEdges[0] ? "+" : "-") << ' '
                    << (t == S::nullFace ? std::string("none") : std::to_string(t->first)) << '\n';
            }
            try {
                filler.fillAll();
            } catch (const std::logic_error& e) {
                // A failed fill records its message and continues, so a refusal must also match
                // between the two runs.
                out << e.what() << '\n';
            }
            Namer<T> names{fragments};
            out << std::hexfloat;
            writeSurface(out, names);
            return out.str();
        };
        bool flat = false;
        bool flatToo = false;
        const std::string handed = run(true, flat);
        // The fill with the hand-over must write exactly what the fill without it writes, regions,
        // base triangles, errors and surface alike.
        EXPECT_EQ(handed, run(false, flatToo)) << row.name;
        EXPECT_EQ(flat, flatToo) << row.name;
        // The plain scenes take the flat graph's way.
        if (!row.splitFan) {
            // Plain rows must take the flat graph's way and give substantial output, so equal
            // output cannot come from two empty runs.
            EXPECT_TRUE(flat && handed.size() > 200) << row.name;
        }
    }
}

}  // namespace
