// The STL readers: binary and ASCII files built byte by byte, with the exact messages, the
// orientation of each piece (neighbours turned to agree, stored normals voting for the piece),
// degenerate, non-finite and non-manifold facets.
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bytes.h"
#include "Scratch.h"
#include "StlEdit.h"
#include "StlShapes.h"
#include "meshfile/StlReader.h"
#include "meshfile/SurfaceVolume.h"
#include "realdata.h"

namespace {

using vmtest::Bytes;
using Facet = std::array<float, 12>;  // normal, then three corners

Bytes binaryStl(const std::vector<Facet>& facets, std::uint16_t attribute = 0,
                std::int64_t count = -1)
{
    Bytes b(80, ' ');
    vmtest::put32(b, count < 0 ? std::uint32_t(facets.size()) : std::uint32_t(count));
    for (const Facet& f : facets) {
        for (float v : f) {
            std::uint32_t bits;
            std::memcpy(&bits, &v, 4);
            vmtest::put32(b, bits);
        }
        vmtest::put16(b, attribute);
    }
    return b;
}

Bytes withTail(Bytes b, std::size_t n)
{
    b.resize(b.size() + n, 0);
    return b;
}

// Two facets of the unit square in z = 0, both counter-clockwise seen from +z.
const Facet kUp0 = {0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 1, 0};
const Facet kUp1 = {0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 0};

struct BinaryCase {
    const char* name;
    Bytes bytes;
    bool ok;
    std::string error;
    std::uint64_t triangles;
};

class StlBinary : public ::testing::TestWithParam<int> {};

std::vector<BinaryCase> binaryCases()
{
    Bytes cut = binaryStl({kUp0, kUp1, kUp0, kUp1, kUp0, kUp1, kUp0, kUp1});
    cut.resize(84 + 50 * 7 + 20);
    const Facet twoEqual = {0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0};
    const Facet collinear = {0, 0, 1, 0, 0, 0, 1, 1, 1, 2, 2, 2};
    return {
        {"square", binaryStl({kUp0, kUp1}), true, "", 2},
        {"blank attribute bytes", binaryStl({kUp0, kUp1}, 0x2020), true, "", 2},
        {"colour attribute bytes", binaryStl({kUp0, kUp1}, 20083), true, "", 2},
        {"no facets", binaryStl({}), true, "", 0},
        {"cut inside facet 7", cut, false, "failed to read facet number 7", 0},
        {"count past the data", binaryStl({kUp0}, 0, 0xFFFFFFFFll), false,
         "failed to read facet number 1", 0},
        {"count short of the data", binaryStl({kUp0, kUp1}, 0, 1), false,
         "the binary STL facet count 1 needs 134 bytes, but the file holds 184", 0},
        {"stray bytes after the last facet", withTail(binaryStl({kUp0, kUp1}), 49), true, "", 2},
        {"two equal corners", binaryStl({kUp0, twoEqual}), true,
         "1 triangles ignored - seem to be inconsistent with rest of the geometry (1 with corners "
         "in a line)",
         1},
        {"collinear corners", binaryStl({collinear, kUp1}), true,
         "1 triangles ignored - seem to be inconsistent with rest of the geometry (1 with corners "
         "in a line)",
         1},
        {"two facets in a line", binaryStl({collinear, kUp1, twoEqual}), true,
         "2 triangles ignored - seem to be inconsistent with rest of the geometry (2 with corners "
         "in a line)",
         1},
        {"short header", Bytes(40, 0), false, "failed to read 80 byte header", 0},
        {"no count", Bytes(82, 0), false, "failed to read number of facets", 0},
    };
}

TEST_P(StlBinary, Table)
{
    const BinaryCase c = binaryCases()[std::size_t(GetParam())];
    SCOPED_TRACE(c.name);
    vmtest::ScratchDir dir;
    vmtest::writeBytes(dir / "a.stl", c.bytes);
    Vorn::Surface<double> sd;
    Vorn::Surface<float> sf;
    std::string ed = "old", ef = "old";
    EXPECT_EQ(Vorn::loadBinarySTL(dir.file("a.stl"), &sd, ed), c.ok);
    EXPECT_EQ(Vorn::loadBinarySTL(dir.file("a.stl"), &sf, ef), c.ok);
    EXPECT_EQ(ed, c.error);
    EXPECT_EQ(ef, c.error);
    EXPECT_EQ(sd.numTriangles(), c.triangles);
    EXPECT_EQ(sf.numTriangles(), c.triangles);
    if (c.ok) {
        EXPECT_TRUE(sd.checkConsistency(true));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StlBinary, ::testing::Range(0, int(binaryCases().size())));

TEST(StlBinary, MissingFile)
{
    vmtest::ScratchDir dir;
    Vorn::Surface<double> s;
    std::string error;
    EXPECT_FALSE(Vorn::loadBinarySTL(dir.file("none.stl"), &s, error));
    EXPECT_EQ(error, "failed to open " + dir.file("none.stl") +
                         " for reading: No such file or "
                         "directory");
}

// A strip of six quads, two facets each without normals, whose ends meet with a half twist.
std::vector<Facet> twistedStrip()
{
    const int quads = 6;
    std::vector<std::array<float, 3>> top, bottom;
    for (int i = 0; i < quads; ++i) {
        const double a = 2 * M_PI * i / quads, h = a / 2;
        const double c[3] = {2 * std::cos(a), 2 * std::sin(a), 0};
        const double d[3] = {0.5 * std::cos(h) * std::cos(a), 0.5 * std::cos(h) * std::sin(a),
                             0.5 * std::sin(h)};
        top.push_back({float(c[0] + d[0]), float(c[1] + d[1]), float(c[2] + d[2])});
        bottom.push_back({float(c[0] - d[0]), float(c[1] - d[1]), float(c[2] - d[2])});
    }
    // After a whole turn the offset points the other way: the last quad ends where the first
    // begins, top on bottom.
    top.push_back(bottom[0]);
    bottom.push_back(top[0]);
    auto facet = [](const std::array<float, 3>& p, const std::array<float, 3>& q,
                    const std::array<float, 3>& r) {
        return Facet{0, 0, 0, p[0], p[1], p[2], q[0], q[1], q[2], r[0], r[1], r[2]};
    };
    std::vector<Facet> facets;
    for (std::size_t i = 0; i < std::size_t(quads); ++i) {
        facets.push_back(facet(top[i], bottom[i], bottom[i + 1]));
        facets.push_back(facet(top[i], bottom[i + 1], top[i + 1]));
    }
    return facets;
}

// z of the surface's one triangle normal: the stored winding.
double windingZ(const Bytes& bytes)
{
    vmtest::ScratchDir dir;
    vmtest::writeBytes(dir / "a.stl", bytes);
    Vorn::Surface<double> s;
    std::string error;
    EXPECT_TRUE(Vorn::loadBinarySTL(dir.file("a.stl"), &s, error)) << error;
    EXPECT_EQ(s.numTriangles(), 1u);
    return s.numTriangles() == 1 ? s.trisBegin()->second.normal()[2] : 0.0;
}

// A facet alone is a piece of its own: it faces as its normal says, where the normal is usable.
TEST(StlBinary, LoneFacetFacesAsItsNormalSays)
{
    Facet f = kUp0;
    EXPECT_GT(windingZ(binaryStl({f})), 0);  // agreeing normal
    f[2] = -1;
    EXPECT_LT(windingZ(binaryStl({f})), 0);  // normal against the corners: reversed
    f[2] = 0;
    EXPECT_GT(windingZ(binaryStl({f})), 0);  // zero normal: kept
    f[2] = std::nanf("");
    EXPECT_GT(windingZ(binaryStl({f})), 0);  // not a number: kept
    f[2] = -INFINITY;
    EXPECT_GT(windingZ(binaryStl({f})), 0);  // not finite: kept
}

TEST(StlBinary, NeighbourRunningAnEdgeAlikeIsTurnedOverAndJoined)
{
    vmtest::ScratchDir dir;
    // The second facet runs the shared edge (0,0,0)-(1,0,0) in the same direction as the first,
    // and has no normal: the first one's normal says which way the two face.
    const Facet alike = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, -1, 0};
    vmtest::writeBytes(dir / "a.stl", binaryStl({kUp0, alike}));
    Vorn::Surface<double> s;
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadBinarySTL(dir.file("a.stl"), &s, error));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(error, "");
    EXPECT_EQ(s.numTriangles(), 2u);
    EXPECT_EQ(s.numVertices(), 4u);  // the points of the shared edge are shared
    EXPECT_EQ(s.numBoundaries(), 1u);
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        EXPECT_GT(t->second.normal()[2], 0);
    const auto v0 = s.findVertex(0);
    ASSERT_NE(v0, s.vertsEnd());
    EXPECT_EQ(v0->second.x, 1);  // vertex ids follow first use: third point of the first facet
    EXPECT_EQ(v0->second.y, 1);
    EXPECT_TRUE(s.checkConsistency(true));
}

// A strip of six quads whose ends meet with a half twist: no orientation fits all of it, so one
// facet runs an edge the same way as its placed neighbour; it is reported and starts a piece of
// its own, and nothing is refused.
TEST(StlBinary, TwistedStripIsReportedAndTornOnce)
{
    vmtest::ScratchDir dir;
    vmtest::writeBytes(dir / "a.stl", binaryStl(twistedStrip()));
    Vorn::Surface<double> s;
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadBinarySTL(dir.file("a.stl"), &s, error));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "non-manifold edge\n");
    EXPECT_EQ(error, "");
    EXPECT_EQ(s.numTriangles(), 12u);
    // The facet left out stands alone, with points of its own; without it, the strip's two ends
    // meet at one corner only, which takes a vertex for each.
    EXPECT_EQ(s.numVertices(), 16u);
    EXPECT_TRUE(s.checkConsistency(true));
}

TEST(StlBinary, ThreeFacetsOnOneEdge)
{
    vmtest::ScratchDir dir;
    const Facet a = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0};
    const Facet b = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, -1, 0};
    const Facet c = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
    vmtest::writeBytes(dir / "a.stl", binaryStl({a, b, c}));
    Vorn::Surface<float> s;
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadBinarySTL(dir.file("a.stl"), &s, error));
    const std::string err = testing::internal::GetCapturedStderr();
    // One line for the three facets of the edge.
    EXPECT_EQ(err, "non-manifold edge (3) (and 2 more like it)\n");
    EXPECT_EQ(s.numTriangles(), 3u);
}

// The octahedron with corners at distance r from (cx, 0, 0), every facet wound outwards with its
// outward unit normal; volume 4 r^3 / 3.
std::vector<Facet> octahedron(float r = 1, float cx = 0)
{
    std::vector<Facet> facets;
    const float n = 1 / std::sqrt(3.0f);
    for (int sx = -1; sx <= 1; sx += 2)
        for (int sy = -1; sy <= 1; sy += 2)
            for (int sz = -1; sz <= 1; sz += 2) {
                Facet f = {sx * n, sy * n, sz * n, cx + sx * r, 0, 0, cx, sy * r, 0, cx, 0, sz * r};
                if (sx * sy * sz < 0)
                    for (std::size_t k = 0; k < 3; ++k)
                        std::swap(f[6 + k], f[9 + k]);
                facets.push_back(f);
            }
    return facets;
}

// Facets as ASCII STL; a zero normal is left out ("facet outer loop").
std::string asciiStl(const std::vector<Facet>& facets)
{
    std::ostringstream text;
    text.precision(9);
    text << "solid s\n";
    for (const Facet& f : facets) {
        text << "facet";
        if (f[0] != 0 || f[1] != 0 || f[2] != 0)
            text << " normal " << f[0] << " " << f[1] << " " << f[2];
        text << "\nouter loop\n";
        for (std::size_t c = 0; c < 3; ++c)
            text << "vertex " << f[3 + 3 * c] << " " << f[4 + 3 * c] << " " << f[5 + 3 * c] << "\n";
        text << "endloop\nendfacet\n";
    }
    text << "endsolid s\n";
    return text.str();
}

std::vector<Facet> negatedNormals(std::vector<Facet> facets, const std::vector<int>& which)
{
    for (int i : which)
        for (std::size_t k = 0; k < 3; ++k)
            facets[std::size_t(i)][k] = -facets[std::size_t(i)][k];
    return facets;
}

std::vector<Facet> withoutNormals(std::vector<Facet> facets)
{
    for (Facet& f : facets)
        f[0] = f[1] = f[2] = 0;
    return facets;
}

// The facets listed with their last two corners swapped (the normals stay).
std::vector<Facet> reversedCorners(std::vector<Facet> facets, const std::vector<int>& which)
{
    for (int i : which)
        for (std::size_t k = 0; k < 3; ++k)
            std::swap(facets[std::size_t(i)][6 + k], facets[std::size_t(i)][9 + k]);
    return facets;
}

const std::vector<int> kAllEight = {0, 1, 2, 3, 4, 5, 6, 7};

// Each fan at a pinch point takes a vertex of its own, so the whole surface loads (one fan of
// the pinch was refused before: "12 triangles ignored"), closed, without a line.
TEST(StlBinary, PinchedSurfaceLoadsWhole)
{
    struct Case {
        int u, v;
        std::uint64_t facets;
    };
    for (const Case& c : {Case{24, 12, 552}, Case{6, 3, 30}}) {
        SCOPED_TRACE(c.u);
        vmtest::ScratchDir dir;
        const std::vector<Facet> facets = vmtest::pinchedTorus(c.u, c.v);
        ASSERT_EQ(facets.size(), c.facets);
        vmtest::writeBytes(dir / "a.stl", binaryStl(facets));
        dir.put("a_ascii.stl", asciiStl(facets));
        for (const char* name : {"a.stl", "a_ascii.stl"}) {
            Vorn::Surface<float> s;
            std::string error;
            testing::internal::CaptureStderr();
            ASSERT_TRUE(Vorn::loadSTL(dir.file(name), &s, error)) << error;
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(error, "");
            EXPECT_EQ(s.numTriangles(), c.facets);
            // The pinch opened into two points: a sphere, V - E + F = 2.
            EXPECT_EQ(s.numVertices(), std::uint64_t(c.u - 1) * c.v + 2);
            EXPECT_EQ(s.numBoundaries(), 0u);
            EXPECT_EQ(s.eulerCharacteristic(), 2);
            EXPECT_TRUE(s.checkConsistency(true));
            EXPECT_GT(Vorn::signedVolume(s), 0);
        }
    }
}

// Whether corners lie in a line does not depend on the size: a facet far smaller or larger than
// a unit is kept (an octahedron 3e-12 across was dropped whole, its side products squaring to
// below the smallest float), faces as its normals say (at 1e30 they measured not a number) and
// is dropped only when its corners do lie in a line.
TEST(StlBinary, FacetsOfAnySize)
{
    for (const float r : {3e-12f, 1e-15f, 1e-19f, 1e-25f, 1e30f, 1e36f}) {
        SCOPED_TRACE(r);
        vmtest::ScratchDir dir;
        std::vector<Facet> facets = negatedNormals(octahedron(r), kAllEight);
        const Facet inALine = {0, 0, 1, 0, 0, 0, r, r, r, 2 * r, 2 * r, 2 * r};
        facets.push_back(inALine);
        vmtest::writeBytes(dir / "a.stl", binaryStl(facets));
        Vorn::Surface<double> s;
        std::string error;
        ASSERT_TRUE(Vorn::loadBinarySTL(dir.file("a.stl"), &s, error)) << error;
        EXPECT_EQ(error,
                  "1 triangles ignored - seem to be inconsistent with rest of the geometry (1 with "
                  "corners in a line)");
        EXPECT_EQ(s.numTriangles(), 8u);
        EXPECT_EQ(s.numVertices(), 6u);
        EXPECT_EQ(s.numBoundaries(), 0u);
        // Every normal points inwards: the surface faces in.
        const double r3 = double(r) * double(r) * double(r);
        EXPECT_NEAR(Vorn::signedVolume(s) / r3, -4.0 / 3, 1e-5);
    }
}

struct ThinCase {
    const char* name;
    Facet facet;      // normal, then three corners
    double windingZ;  // sign of the loaded triangle's z normal; 0: dropped as degenerate
};

// A facet long and thin, or far from the origin, has no exactly zero winding and is kept; its
// normal says which way it faces. Before, the cross product of (1e25,0,0), (1,0,0), (0,1,0)
// overflowed float, the scaled retry's short side squared to 0, and the facet was dropped as
// "inconsistent with rest of the geometry"; one 2^24 long and 1e-30 wide went the same way. Only
// corners in a line are dropped, and then said so.
std::vector<ThinCase> thinCases()
{
    const float big = 1e25f, huge = 3e38f, wide = 16777216.0f;
    return {
        {"far corner, normal up", {0, 0, 1, big, 0, 0, 1, 0, 0, 0, 1, 0}, 1},
        {"far corner, normal down", {0, 0, -1, big, 0, 0, 1, 0, 0, 0, 1, 0}, -1},
        {"far corner, no normal", {0, 0, 0, big, 0, 0, 1, 0, 0, 0, 1, 0}, -1},
        {"corner near the largest float", {0, 0, 1, huge, 0, 0, 1, 0, 0, 0, 1, 0}, 1},
        {"corners far apart on both sides", {0, 0, 1, -huge, -huge, 0, huge, -huge, 0, 0, 1, 0}, 1},
        {"long and 1e-30 wide", {0, 0, 1, 0, 0, 0, 1, 0, 0, wide, 1e-30f, 0}, 1},
        {"tiny and thin, below float's normal range",
         {0, 0, 1, 0, 0, 0, 1e-38f, 0, 0, 0, 1e-45f, 0},
         1},
        {"four float steps off a line 1e25 long",
         {0, 0, 1, 0, 0, 0, big, big, 0, 2 * big, 2 * big + 1e19f, 0},
         1},
        {"in a line far from the origin",
         {0, 0, 1, big, big, big, 2 * big, 2 * big, 2 * big, 4 * big, 4 * big, 4 * big},
         0},
        {"in a line, steps not powers of two",
         {0, 0, 1, 1, 2, 3, 1.5f, 2.25f, 3.125f, 2, 2.5f, 3.25f},
         0},
        {"in a line, the middle corner last",
         {0, 0, 1, 1, 2, 3, 2, 2.5f, 3.25f, 1.5f, 2.25f, 3.125f},
         0},
        {"two corners the same", {0, 0, 1, big, 0, 0, 0, 1, 0, big, 0, 0}, 0},
        // ASCII without a normal: kept before, a triangle of no area.
        {"in a line, no normal", {0, 0, 0, 1, 2, 3, 1.5f, 2.25f, 3.125f, 2, 2.5f, 3.25f}, 0},
    };
}

class StlThin : public ::testing::TestWithParam<int> {};

TEST_P(StlThin, KeptUnlessInALine)
{
    const ThinCase c = thinCases()[std::size_t(GetParam())];
    SCOPED_TRACE(c.name);
    vmtest::ScratchDir dir;
    vmtest::writeBytes(dir / "b.stl", binaryStl({c.facet}));
    dir.put("a.stl", asciiStl({c.facet}));
    for (const char* file : {"b.stl", "a.stl"}) {
        SCOPED_TRACE(file);
        Vorn::Surface<double> s;
        std::string error;
        ASSERT_TRUE(Vorn::loadSTL(dir.file(file), &s, error)) << error;
        if (c.windingZ == 0) {
            EXPECT_EQ(error,
                      "1 triangles ignored - seem to be inconsistent with rest of the geometry (1 "
                      "with corners in a line)");
            EXPECT_EQ(s.numTriangles(), 0u);
            continue;
        }
        EXPECT_EQ(error, "");
        ASSERT_EQ(s.numTriangles(), 1u);
        EXPECT_GT(s.trisBegin()->second.normal()[2] * c.windingZ, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StlThin, ::testing::Range(0, int(thinCases().size())));

struct OrientationCase {
    const char* name;
    std::vector<Facet> facets;
    double volume;  // 4/3: the octahedron faces outwards, -4/3: inwards
};

std::vector<OrientationCase> orientationCases()
{
    const double v = 4.0 / 3;
    std::vector<Facet> twoBodies = octahedron(1);
    for (const Facet& f : negatedNormals(octahedron(2, 10), kAllEight))
        twoBodies.push_back(f);
    return {
        {"normals right", octahedron(), v},
        {"one normal negated", negatedNormals(octahedron(), {0}), v},
        {"three of eight negated", negatedNormals(octahedron(), {1, 4, 6}), v},
        {"all negated: turned as they say", negatedNormals(octahedron(), kAllEight), -v},
        {"half negated: the corners' order", negatedNormals(octahedron(), {0, 2, 5, 7}), v},
        {"no normals: the corners' order", withoutNormals(octahedron()), v},
        {"one facet wound inwards, normals right", reversedCorners(octahedron(), {2}), v},
        {"one facet wound inwards, no normals", withoutNormals(reversedCorners(octahedron(), {2})),
         v},
        {"all wound inwards, no normals", withoutNormals(reversedCorners(octahedron(), kAllEight)),
         -v},
        {"all wound inwards, normals right", reversedCorners(octahedron(), kAllEight), v},
        // Each piece by its own normals: 4/3 outwards, 32/3 inwards.
        {"two bodies, one with every normal negated", twoBodies, v - 8 * v},
    };
}

class StlOrientation : public ::testing::TestWithParam<int> {};

// Whatever the normals and windings, a closed surface loads closed, every point once, and faces
// as the majority of its normals says.
TEST_P(StlOrientation, ClosedPiecesStayClosed)
{
    const OrientationCase c = orientationCases()[std::size_t(GetParam())];
    SCOPED_TRACE(c.name);
    vmtest::ScratchDir dir;
    vmtest::writeBytes(dir / "b.stl", binaryStl(c.facets));
    dir.put("a.stl", asciiStl(c.facets));
    for (const char* file : {"b.stl", "a.stl"}) {
        SCOPED_TRACE(file);
        Vorn::Surface<double> s;
        std::string error;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(Vorn::loadSTL(dir.file(file), &s, error)) << error;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(error, "");
        EXPECT_EQ(s.numTriangles(), c.facets.size());
        EXPECT_EQ(s.numVertices(), c.facets.size() / 8 * 6);
        EXPECT_EQ(s.numBoundaries(), 0u);
        EXPECT_NEAR(Vorn::signedVolume(s), c.volume, 1e-5);
        EXPECT_TRUE(s.checkConsistency(true));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StlOrientation,
                         ::testing::Range(0, int(orientationCases().size())));

// Closed real meshes with a tenth of their normals negated load as they are; with all of them
// negated they load turned inside out, still closed and with the same points.
TEST(StlOrientation, RealClosedMeshesWithWrongNormals)
{
    VM_REQUIRE_REALDATA();
    const auto mesh = vmtest::realdataDir() / "mesh";
    const char* files[] = {
        "trimesh/round.stl",                   // binary, 1,120 facets
        "trimesh/20mm-xyz-cube.stl",           // binary, 260 facets
        "numpy-stl/stl_binary_rear_case.stl",  // binary, 18,808 facets
        "trimesh/1002_tray_bottom.STL",        // ASCII, 4,520 facets
        "numpy-stl/stl_ascii_HalfDonut.stl",   // ASCII, 288 facets
    };
    vmtest::ScratchDir dir;
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const vmtest::Bytes bytes = vmtest::readBytes(mesh / file);
        const std::string text(bytes.begin(), bytes.end());
        const bool binary = vmtest::binaryStlFacets(bytes) != 0;
        auto load = [&](const std::string& name, Vorn::Surface<double>& s) {
            std::string error;
            testing::internal::CaptureStderr();
            EXPECT_TRUE(Vorn::loadSTL(dir.file(name), &s, error)) << error;
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(error, "");
            EXPECT_EQ(s.numBoundaries(), 0u);
            EXPECT_TRUE(s.checkConsistency(true));
        };
        Vorn::Surface<double> asIs, tenth, negated;
        vmtest::writeBytes(dir / "as-is.stl", bytes);
        load("as-is.stl", asIs);
        if (binary) {
            vmtest::writeBytes(dir / "tenth.stl", vmtest::negateBinaryNormals(bytes, 10));
            vmtest::writeBytes(dir / "all.stl", vmtest::negateBinaryNormals(bytes, 1));
        } else {
            dir.put("tenth.stl", vmtest::negateAsciiNormals(text, 10));
            dir.put("all.stl", vmtest::negateAsciiNormals(text, 1));
        }
        load("tenth.stl", tenth);
        load("all.stl", negated);
        const double volume = Vorn::signedVolume(asIs);
        EXPECT_GT(volume, 0);
        EXPECT_EQ(tenth.numVertices(), asIs.numVertices());
        EXPECT_EQ(tenth.numTriangles(), asIs.numTriangles());
        EXPECT_EQ(Vorn::signedVolume(tenth), volume);
        EXPECT_EQ(negated.numVertices(), asIs.numVertices());
        EXPECT_EQ(negated.numTriangles(), asIs.numTriangles());
        EXPECT_NEAR(Vorn::signedVolume(negated), -volume, 1e-9 * volume);
    }
}

// A corner that is not a finite number is damage, not a flaw of the geometry: the file is refused
// naming the facet, and the surface keeps nothing.
TEST(StlBinary, CornerNotFiniteRefusesTheFile)
{
    const std::uint32_t notFinite[] = {0x7fc00000u, 0xffc00000u, 0x7f800000u, 0xff800000u,
                                       0x7f800001u};
    for (const std::uint32_t bits : notFinite) {
        SCOPED_TRACE(bits);
        vmtest::ScratchDir dir;
        vmtest::writeBytes(dir / "a.stl",
                           vmtest::setBinaryCornerX(binaryStl(octahedron()), 3, bits));
        Vorn::Surface<double> s;
        std::string error;
        EXPECT_FALSE(Vorn::loadSTL(dir.file("a.stl"), &s, error));
        EXPECT_EQ(error, "facet number 3 has a corner that is not a finite number");
        EXPECT_EQ(s.numVertices(), 0u);
    }
}

struct AsciiCase {
    const char* name;
    std::string text;
    bool ok;
    std::string error;
    std::uint64_t triangles;
};

const std::string kFacet =
    "facet normal 0 0 1\n outer loop\n vertex 0 0 0\n vertex 1 0 0\n vertex 1 1 0\n"
    " endloop\nendfacet\n";

// A facet apart from kFacet: a second body shares no point with the first.
const std::string kFacetFar =
    "facet normal 0 0 1\n outer loop\n vertex 5 0 0\n vertex 6 0 0\n vertex 6 1 0\n"
    " endloop\nendfacet\n";

std::vector<AsciiCase> asciiCases()
{
    return {
        {"one facet", "solid x\n" + kFacet + "endsolid x\n", true, "", 1},
        {"upper and mixed case",
         "SOLID name here\nFacet Normal 0 0 1\nOUTER Loop\nVertex 0 0 0\nVERTEX 1 0 0\n"
         "vertex 1 1 0\nEndLoop\nENDFACET\nENDSOLID\n",
         true, "", 1},
        {"CRLF lines",
         "solid x\r\nfacet normal 0 0 1\r\nouter loop\r\nvertex 0 0 0\r\n"
         "vertex 1 0 0\r\nvertex 1 1 0\r\nendloop\r\nendfacet\r\nendsolid\r\n",
         true, "", 1},
        // What follows the last solid is not read, but named.
        {"stops at the first endsolid", "solid\n" + kFacet + "endsolid\n" + kFacet, true,
         "text after endsolid at line 10 ignored", 1},
        {"blank lines after endsolid", "solid\n" + kFacet + "endsolid\n\n  \r\n\t\n", true, "", 1},
        {"ignored triangles and text after endsolid",
         "solid\nfacet outer loop vertex 0 0 0 vertex 0 0 0 vertex 1 1 0 endloop endfacet "
         "endsolid\njunk",
         true,
         "1 triangles ignored - seem to be inconsistent with rest of the geometry (1 with corners "
         "in a line); text after endsolid at "
         "line 3 ignored",
         0},
        // Two files joined with cat, the second starting with a byte-order mark: the mark at the
        // line's start is a mark, and the second solid is read.
        {"second solid after a byte-order mark",
         "solid a\n" + kFacet + "endsolid a\n\xEF\xBB\xBFsolid b\n" + kFacetFar + "endsolid b\n",
         true, "", 2},
        {"every solid of the file",
         "solid a\n" + kFacet + "endsolid a\nSolid b\n" + kFacetFar + "endsolid b\n", true, "", 2},
        {"second solid without endsolid",
         "solid a\n" + kFacet + "endsolid a\nsolid b\n" + kFacetFar, false,
         "unexpected end of file - \"endsolid\" keyword missing", 0},
        {"no endsolid", "solid x\n" + kFacet, false,
         "unexpected end of file - \"endsolid\" keyword missing", 0},
        {"first word", "slid x\n", false, "1st word of ASCII STL file must be \"solid\"", 0},
        {"empty", "", false, "1st word of ASCII STL file must be \"solid\"", 0},
        {"not a facet", "solid\nfacets\n", false, "not ASCII STL file format: \"facets\" at line 2",
         0},
        {"short normal", "solid\nfacet normal 0 0 x", false,
         "failed to read 3 components of normal: \"x\" at line 2 is not a number", 0},
        {"no outer loop", "solid\nfacet normal 0 0 1 inner loop", false,
         "failed to find \"outer loop\" when expected: \"inner\" at line 2", 0},
        {"outer without loop", "solid\nfacet outer lop", false,
         "failed to find \"outer loop\" when expected: \"lop\" at line 2", 0},
        {"two vertices", "solid\nfacet outer loop vertex 0 0 0 vertex 1 0 0 endloop", false,
         "failed to get 3 vertices for facet: \"endloop\" at line 2", 0},
        {"coordinates cut short", "solid\nfacet outer loop\nvertex 0 0 0\nvertex 1 0", false,
         "failed to get 3 vertices for facet: the file ends at line 4", 0},
        {"no endloop", "solid\nfacet outer loop vertex 0 0 0 vertex 1 0 0 vertex 1 1 0 endfacet",
         false, "failed to find \"endloop\" when expected: \"endfacet\" at line 2", 0},
        {"no endfacet",
         "solid\nfacet outer loop vertex 0 0 0 vertex 1 0 0 vertex 1 1 0 endloop endsolid", false,
         "failed to find \"endfacet\" when expected: \"endsolid\" at line 2", 0},
        // The rest of the "solid" line is the solid's name: a file written on one line has no
        // facets after it, which is said rather than a missing "endsolid".
        {"written on one line",
         "solid x facet normal 0 0 1 outer loop vertex 0 0 0 vertex 1 0 0 vertex 1 1 0 endloop "
         "endfacet endsolid x",
         false,
         "the facets at line 1 follow \"solid\" on its line, whose rest is the solid's name: each "
         "facet must start a line of its own",
         0},
        {"name holding the word facet", "solid facet model\n" + kFacet + "endsolid\n", true, "", 1},
        {"reals with signs, points and exponents",
         "solid\nfacet normal +0 -0 +1.5e0\nouter loop\nvertex .0 0. -0\nvertex +1 0 0E0\n"
         "vertex 1 1e+0 0\nendloop\nendfacet\nendsolid\n",
         true, "", 1},
        // A number ends at a blank or its line's end; a word that is not one whole is named.
        {"real with a letter", "solid\nfacet outer loop vertex 0 0 0 vertex 1x 0 0", false,
         "vertex coordinate \"1x\" at line 2 is not a number", 0},
        {"real of two signs", "solid\nfacet outer loop vertex 0 0 0 vertex +-1 0 0", false,
         "vertex coordinate \"+-1\" at line 2 is not a number", 0},
        {"real with a decimal comma", "solid\nfacet outer loop\nvertex 0 0 0\nvertex 1,5 0 0",
         false, "vertex coordinate \"1,5\" at line 4 is not a number", 0},
        {"real in hexadecimal", "solid\nfacet outer loop\nvertex 0 0 0\nvertex 0x1p3 0 0", false,
         "vertex coordinate \"0x1p3\" at line 4 is not a number", 0},
        {"repeated corner",
         "solid\nfacet outer loop vertex 0 0 0 vertex 0 0 0 vertex 1 1 0 endloop endfacet "
         "endsolid",
         true,
         "1 triangles ignored - seem to be inconsistent with rest of the geometry (1 with corners "
         "in a line)",
         0},
    };
}

class StlAscii : public ::testing::TestWithParam<int> {};

TEST_P(StlAscii, Table)
{
    const AsciiCase c = asciiCases()[std::size_t(GetParam())];
    SCOPED_TRACE(c.name);
    vmtest::ScratchDir dir;
    dir.put("a.stl", c.text);
    Vorn::Surface<double> sd;
    Vorn::Surface<float> sf;
    std::string ed, ef;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Vorn::loadAsciiSTL(dir.file("a.stl"), &sd, ed), c.ok);
    EXPECT_EQ(Vorn::loadAsciiSTL(dir.file("a.stl"), &sf, ef), c.ok);
    // A warning travels in the text alone: the caller shows it, once.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ed, c.error);
    EXPECT_EQ(ef, c.error);
    EXPECT_EQ(sd.numTriangles(), c.triangles);
    EXPECT_EQ(sf.numTriangles(), c.triangles);
}

INSTANTIATE_TEST_SUITE_P(Cases, StlAscii, ::testing::Range(0, int(asciiCases().size())));

// Reals of an ASCII corner that are not finite floats ("nan", "inf", or beyond float range) are
// refused naming the word and its line; reals below float range read as zero. Vertex 3 (from 0)
// is the first corner of facet 1, (-1, 0, 0), on line 11; vertex 4 its second, (0, -1, 0), whose
// x is 0 already.
TEST(StlAscii, RealsThatAreNotFiniteFloats)
{
    const std::string notFinite = " at line 11 is not a finite number";
    const std::string beyond = " at line 11 is beyond the range of float";
    const struct {
        std::size_t vertex;
        const char* word;
        std::string error;  // after the quoted word; "" where the file loads whole
    } cases[] = {
        {3, "nan", notFinite},
        {3, "NaN", notFinite},
        {3, "-nan", notFinite},
        {3, "inf", notFinite},
        {3, "-Infinity", notFinite},
        {3, "1e39", beyond},
        {3, "-1e39", beyond},
        {3, "1e400", beyond},
        {3, "0.0001e43", beyond},
        {3, "123456789012345678901234567890123456789012", beyond},
        {4, "1e-50", ""},
        {4, "-1e-50", ""},
        {4, "1000e-50", ""},
        {4, "0.000000000000000000000000000000000000000000000000001", ""},
        {4, "+0", ""},
        {4, ".0e7", ""},
    };
    const std::string text = asciiStl(octahedron());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        vmtest::ScratchDir dir;
        dir.put("a.stl", vmtest::setAsciiVertexX(text, c.vertex, c.word));
        Vorn::Surface<float> s;
        std::string error;
        testing::internal::CaptureStderr();
        EXPECT_EQ(Vorn::loadAsciiSTL(dir.file("a.stl"), &s, error), c.error.empty());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(error, c.error.empty()
                             ? ""
                             : "vertex coordinate \"" + std::string(c.word) + "\"" + c.error);
        EXPECT_EQ(s.numTriangles(), c.error.empty() ? 8u : 0u);
        EXPECT_EQ(s.numBoundaries(), 0u);
    }
    // A number can be any length: the message quotes its start.
    const std::string longNumber = "1" + std::string(80, '0');
    vmtest::ScratchDir dir;
    dir.put("a.stl", vmtest::setAsciiVertexX(text, 3, longNumber));
    Vorn::Surface<float> s;
    std::string error;
    EXPECT_FALSE(Vorn::loadAsciiSTL(dir.file("a.stl"), &s, error));
    EXPECT_EQ(error,
              "vertex coordinate \"" + longNumber.substr(0, 80) + "...\" (81 bytes)" + beyond);
}

// A normal that is not a finite number takes no part in the vote; the facet stays.
TEST(StlAscii, NormalsThatAreNotFiniteFloats)
{
    vmtest::ScratchDir dir;
    dir.put("a.stl",
            "solid\nfacet normal nan inf 1e39\nouter loop\nvertex 0 0 0\nvertex 0 1 0\n"
            "vertex 1 0 0\nendloop\nendfacet\nendsolid\n");
    Vorn::Surface<double> s;
    std::string error;
    ASSERT_TRUE(Vorn::loadAsciiSTL(dir.file("a.stl"), &s, error)) << error;
    ASSERT_EQ(s.numTriangles(), 1u);
    EXPECT_LT(s.trisBegin()->second.normal()[2], 0);  // the corners' order
}

TEST(StlAscii, FacetWithoutNormalKeepsItsOrder)
{
    vmtest::ScratchDir dir;
    dir.put("a.stl",
            "solid\nfacet outer loop vertex 0 0 0 vertex 0 1 0 vertex 1 0 0 endloop endfacet\n"
            "endsolid\n");
    Vorn::Surface<double> s;
    std::string error;
    ASSERT_TRUE(Vorn::loadAsciiSTL(dir.file("a.stl"), &s, error));
    ASSERT_EQ(s.numTriangles(), 1u);
    EXPECT_LT(s.trisBegin()->second.normal()[2], 0);
}

// Either encoding through loadSTL, decided by the file's size and first word.
struct EitherCase {
    const char* name;
    Bytes bytes;
    bool ok;
    std::string error;
    std::uint64_t triangles;
};

Bytes textBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// A binary file whose header starts like an ASCII one, as several exporters write it.
Bytes solidHeader(Bytes b)
{
    const std::string word = "solid body";
    std::copy(word.begin(), word.end(), b.begin());
    return b;
}

// Text as UTF-16 little-endian (ASCII only), with its byte-order mark or without.
Bytes utf16(const std::string& text, bool mark)
{
    Bytes b;
    if (mark)
        b = {0xFF, 0xFE};
    for (const char c : text) {
        b.push_back(static_cast<unsigned char>(c));
        b.push_back(0);
    }
    return b;
}

std::vector<EitherCase> eitherCases()
{
    Bytes cut = binaryStl({kUp0, kUp1, kUp0, kUp1, kUp0, kUp1, kUp0, kUp1});
    cut.resize(84 + 50 * 7 + 20);
    const std::string twoSolids =
        "solid a\n" + kFacet + "endsolid a\nsolid b\n" + kFacetFar + "endsolid b\n";
    return {
        {"binary", binaryStl({kUp0, kUp1}), true, "", 2},
        {"binary with a solid header", solidHeader(binaryStl({kUp0, kUp1})), true, "", 2},
        {"binary with stray bytes", solidHeader(withTail(binaryStl({kUp0, kUp1}), 1)), true, "", 2},
        {"ascii", textBytes(twoSolids), true, "", 2},
        {"ascii after blanks", textBytes(" \r\n\t" + twoSolids), true, "", 2},
        {"short ascii", textBytes("solid\nendsolid\n"), true, "", 0},
        {"binary cut short", cut, false,
         "failed to read facet number 7 (the binary STL facet count 8 needs 484 bytes, but the "
         "file holds 454)",
         0},
        {"binary with a solid header cut short", solidHeader(cut), false,
         "failed to read facet number 7 (the binary STL facet count 8 needs 484 bytes, but the "
         "file holds 454)",
         0},
        // Words after the header's first line are no ASCII STL: the count is the reason.
        {"binary with a solid header of two lines cut short",
         [&] {
             Bytes b = solidHeader(cut);
             b[10] = '\n';
             return b;
         }(),
         false,
         "failed to read facet number 7 (the binary STL facet count 8 needs 484 bytes, but the "
         "file holds 454)",
         0},
        {"binary count short of the data", binaryStl({kUp0, kUp1}, 0, 1), false,
         "the binary STL facet count 1 needs 134 bytes, but the file holds 184", 0},
        {"ascii error", textBytes("solid x\n" + kFacet), false,
         "unexpected end of file - \"endsolid\" keyword missing", 0},
        // Text is text whatever else it holds, and the text reader says what it is.
        {"ascii holding a NUL byte",
         textBytes("solid x\n" + kFacet.substr(0, 54) + std::string(1, '\0') + kFacet.substr(54) +
                   "endsolid x\n"),
         false, "vertex coordinate \"1\\x00\" at line 5 is not a number", 0},
        {"ascii in UTF-16", utf16("solid x\n" + kFacet + "endsolid x\n", true), false,
         "the file is UTF-16 text (it starts with a UTF-16 byte-order mark), and only UTF-8 is "
         "read",
         0},
        {"ascii in UTF-16 without its mark", utf16("solid x\n" + kFacet + "endsolid x\n", false),
         false, "the file is UTF-16 text (every other byte of it is NUL), and only UTF-8 is read",
         0},
        {"neither, short", textBytes("hello"), false,
         "1st word of ASCII STL file must be \"solid\"", 0},
        {"empty", Bytes(), false, "1st word of ASCII STL file must be \"solid\"", 0},
        {"neither, with a count", Bytes(134, 'x'), false,
         "failed to read facet number 1 (the binary STL facet count 2021161080 needs "
         "101058054084 bytes, but the file holds 134)",
         0},
    };
}

class StlEither : public ::testing::TestWithParam<int> {};

TEST_P(StlEither, Table)
{
    const EitherCase c = eitherCases()[std::size_t(GetParam())];
    SCOPED_TRACE(c.name);
    vmtest::ScratchDir dir;
    vmtest::writeBytes(dir / "a.stl", c.bytes);
    Vorn::Surface<double> sd;
    Vorn::Surface<float> sf;
    sd.addVertex(Vorn::Vertex<double>(9, 9, 9));  // cleared by every load
    std::string ed = "old", ef = "old";
    EXPECT_EQ(Vorn::loadSTL(dir.file("a.stl"), &sd, ed), c.ok);
    EXPECT_EQ(Vorn::loadSTL(dir.file("a.stl"), &sf, ef), c.ok);
    EXPECT_EQ(ed, c.error);
    EXPECT_EQ(ef, c.error);
    EXPECT_EQ(sd.numTriangles(), c.triangles);
    EXPECT_EQ(sf.numTriangles(), c.triangles);
    if (!c.ok) {
        EXPECT_EQ(sd.numVertices(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StlEither, ::testing::Range(0, int(eitherCases().size())));

TEST(StlEither, MissingFile)
{
    vmtest::ScratchDir dir;
    Vorn::Surface<double> s;
    std::string error;
    EXPECT_FALSE(Vorn::loadSTL(dir.file("none.stl"), &s, error));
    EXPECT_EQ(error, "failed to open " + dir.file("none.stl") +
                         " for reading: No such file or "
                         "directory");
}

// Bytes this process has read from files so far (0 where the system does not tell).
std::uint64_t bytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// An ASCII file read as binary has a facet count in the hundreds of millions: the binary reader
// must refuse it from its size alone instead of building facets from the text, and loadSTL reads
// the text once.
TEST(StlEither, AsciiFileIsNotReadAsFacets)
{
    if (bytesRead() == 0)
        GTEST_SKIP() << "the system does not count the bytes a process reads (/proc/self/io)";
    vmtest::ScratchDir dir;
    std::string text = "solid big\n";
    for (int i = 0; i < 4000; ++i) {
        const std::string x = std::to_string(2 * i), x1 = std::to_string(2 * i + 1);
        text += "facet normal 0 0 1\n outer loop\n vertex " + x + " 0 0\n vertex " + x1 +
                " 0 0\n vertex " + x1 + " 1 0\n endloop\nendfacet\n";
    }
    text += "endsolid big\n";
    dir.put("a.stl", text);
    Vorn::Surface<float> s;
    std::string error;
    std::uint64_t before = bytesRead();
    EXPECT_FALSE(Vorn::loadBinarySTL(dir.file("a.stl"), &s, error));
    EXPECT_LT(bytesRead() - before, text.size() / 8);
    before = bytesRead();
    EXPECT_TRUE(Vorn::loadSTL(dir.file("a.stl"), &s, error)) << error;
    EXPECT_LT(bytesRead() - before, text.size() + text.size() / 8);
    EXPECT_EQ(s.numTriangles(), 4000u);
}

// Real files of both encodings; the ASCII ones with several solids keep all of them.
TEST(StlEither, RealFiles)
{
    VM_REQUIRE_REALDATA();
    const auto mesh = vmtest::realdataDir() / "mesh";
    const struct {
        const char* file;
        std::uint64_t facets;
    } files[] = {
        {"trimesh/multibody.stl", 32},
        {"trimesh/two_objects_mixed_case_names.stl", 24},
        {"trimesh/unit_cube.STL", 12},                // binary, header "solid"
        {"numpy-stl/stl_binary_HalfDonut.stl", 288},  // binary, header "solid", a stray byte
        {"numpy-stl/stl_ascii_Cube.stl", 12},
        {"trimesh/emptyIO_stl_empty_ascii.stl", 0},
        {"trimesh/emptyIO_stl_empty_bin.stl", 0},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        Vorn::Surface<double> s;
        std::string error;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(Vorn::loadSTL((mesh / f.file).string(), &s, error)) << error;
        testing::internal::GetCapturedStderr();
        std::uint64_t ignored = 0;
        if (!error.empty())
            ignored = std::stoull(error);
        EXPECT_EQ(s.numTriangles() + ignored, f.facets) << error;
    }
}

}  // namespace
