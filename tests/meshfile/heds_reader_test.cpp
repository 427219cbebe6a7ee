// The HEDS reader: files made by the test writer round-trip ids, links, counters, the transform
// and landmarks in both widths; tables of damaged files and of positions that are not finite give
// the exact messages.
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Bytes.h"
#include "HedsWriter.h"
#include "Scratch.h"
#include "camera/AppSurface.h"
#include "meshfile/HalfEdgeIO.h"

namespace {

using vmtest::Bytes;
using vmtest::HedsFile;

// A surface with gapped ids: a fan of three triangles around vertex 5, one isolated vertex.
Vorn::Surface<double> sample()
{
    Vorn::Surface<double> s;
    // Ids are out of order and gapped, so the round trip must keep ids rather than renumber.
    const unsigned ids[5] = {5, 2, 9, 12, 30};
    const double pts[5][3] = {{0, 0, 0}, {1, 0, 0.25}, {0.5, 1, 0}, {-0.5, 0.75, 1}, {7, 7, 7}};
    std::vector<Vorn::Surface<double>::VertexIter> v;
    for (int i = 0; i < 5; ++i)
        v.push_back(s.addVertex(Vorn::Vertex<double>(pts[i][0], pts[i][1], pts[i][2]), ids[i]));
    // Triangle ids 4 and 11 and the renumbered edge 40 add more gaps.
    s.addTriangle(v[0], v[1], v[2], 4);
    s.addTriangle(v[0], v[2], v[3], 11);
    s.renumberEdge(s.findEdge(2), 40);
    // Counters sit above the highest ids: 31 over vertex 30, 77 over edge 40, 20 over triangle 11.
    // The damaged cases lower each to an id in use.
    s.setNextTriangleId(20);
    s.setNextEdgeId(77);
    s.setNextVertexId(31);
    return s;
}

// Matches by id: positions converted to T, the half-edge each vertex, edge and triangle refers to,
// and the three next-id counters.
template <class T>
void expectSameStructure(const Vorn::Surface<double>& a, const Vorn::Surface<T>& b)
{
    ASSERT_EQ(a.numVertices(), b.numVertices());
    ASSERT_EQ(a.numEdges(), b.numEdges());
    ASSERT_EQ(a.numTriangles(), b.numTriangles());
    for (auto v = a.vertsBegin(); v != a.vertsEnd(); ++v) {
        const auto w = b.findVertex(v->first);
        ASSERT_NE(w, b.vertsEnd());
        EXPECT_EQ(T(v->second.x), w->second.x);
        EXPECT_EQ(T(v->second.z), w->second.z);
        EXPECT_EQ(v->second.halfEdge == nullptr, w->second.halfEdge == nullptr);
        if (v->second.halfEdge) {
            EXPECT_EQ(Vorn::Surface<double>::halfEdgeId(v->second.halfEdge),
                      Vorn::Surface<T>::halfEdgeId(w->second.halfEdge));
        }
    }
    for (auto e = a.edgesBegin(); e != a.edgesEnd(); ++e) {
        const auto f = b.findEdge(e->first);
        ASSERT_NE(f, b.edgesEnd());
        for (int h = 0; h < 2; ++h) {
            EXPECT_EQ(e->second.halfEdges[h].vertex->first, f->second.halfEdges[h].vertex->first);
            EXPECT_EQ(Vorn::Surface<double>::halfEdgeId(e->second.halfEdges[h].next),
                      Vorn::Surface<T>::halfEdgeId(f->second.halfEdges[h].next));
        }
    }
    for (auto t = a.trisBegin(); t != a.trisEnd(); ++t) {
        const auto u = b.findTriangle(t->first);
        ASSERT_NE(u, b.trisEnd());
        EXPECT_EQ(Vorn::Surface<double>::halfEdgeId(t->second.halfEdge),
                  Vorn::Surface<T>::halfEdgeId(u->second.halfEdge));
    }
    EXPECT_EQ(a.getNextVertexId(), b.getNextVertexId());
    EXPECT_EQ(a.getNextEdgeId(), b.getNextEdgeId());
    EXPECT_EQ(a.getNextTriangleId(), b.getNextTriangleId());
}

// Entry 4 counts as rotation and 10 as translation in the damaged cases; 9 is read back as 2.5.
const std::array<double, 12> kTransform = {0, -1, 0, 1, 0, 0, 0, 0, 1, 2.5, -3, 0.125};

// The sample in the given width, with a transform block and two landmarks: one on vertex 9, one
// inside triangle 11 with weights 0.25, 0.25 and 0.5.
HedsFile withExtras(char type)
{
    HedsFile f = HedsFile::from(sample(), type);
    f.addTransform(kTransform);
    f.addLandmarks({{"nose tip", HedsFile::pointOnVertex(9)},
                    {"chin", HedsFile::pointInTriangle(11, {0.25, 0.25, 0.5})}});
    return f;
}

TEST(HedsReader, RoundTripInBothWidths)
{
    const Vorn::Surface<double> original = sample();
    // 'F' and 'f' are the two file widths; only 'f' read into double prints a conversion note.
    for (char type : {'F', 'f'}) {
        SCOPED_TRACE(type);
        vmtest::ScratchDir dir;
        vmtest::writeBytes(dir / "s.heds", withExtras(type).bytes());
        Vorn::AppSurface<double> d;
        std::string error;
        // The note goes to standard error: standard output is the tools' own.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_TRUE(Vorn::loadHEDS(dir.file("s.heds"), &d, error)) << error;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(
            err, type == 'f' ? "HalfEdge_IO::loadGeom - converting surface from type float\n" : "");
        expectSameStructure(original, d);
        for (int i = 0; i < 12; ++i)
            EXPECT_NEAR(d.transform()[std::size_t(i)], kTransform[std::size_t(i)], 1e-12);
        // Names come back sorted, not in the order added.
        EXPECT_EQ(d.landmarkNames(), (std::vector<std::string>{"chin", "nose tip"}));
        const auto* nose = d.landmark("nose tip");
        const auto* chin = d.landmark("chin");
        ASSERT_TRUE(nose && chin);
        EXPECT_TRUE(nose->onVertex);
        EXPECT_EQ(nose->featureId, 9);
        EXPECT_TRUE(chin->inTriangle);
        EXPECT_EQ(chin->featureId, 11);
        EXPECT_TRUE(d.checkLandmarks());
        const auto p = chin->position();
        // Triangle 11 has vertices 5, 9 and 12 with x 0, 0.5 and -0.5, so the weights give -0.125;
        // the tolerance lets the float file pass.
        EXPECT_NEAR(p[0], 0.25 * 0 + 0.25 * 0.5 + 0.5 * -0.5, 1e-6);

        // The same file read into a float surface.
        Vorn::AppSurface<float> f;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(Vorn::loadHEDS(dir.file("s.heds"), &f, error)) << error;
        testing::internal::GetCapturedStdout();
        expectSameStructure(original, f);

        float m[12];
        // The transform is read straight from the file, without a surface.
        ASSERT_TRUE(Vorn::getHEDStransform(dir.file("s.heds"), m, false));
        EXPECT_EQ(m[9], 2.5f);
        EXPECT_EQ(m[1], -1.0f);
    }
}

struct HedsCase {
    const char* name;
    Bytes bytes;
    std::string error;
    std::uint64_t vertices;  // left in the surface afterwards
};

// Each damaged case changes one list or field of a good file. The leftover vertex count shows how
// far the load got: 5 when all vertices were added before the failure, 1 when the second was
// refused, 0 where the surface was left empty.
std::vector<HedsCase> hedsCases()
{
    std::vector<HedsCase> cases;
    const HedsFile good = HedsFile::from(sample(), 'F');
    auto add = [&](const char* name, const HedsFile& f, const std::string& error,
                   std::uint64_t vertices) {
        cases.push_back({name, f.bytes(), error, vertices});
    };
    // The magic is eight bytes followed by a type character; a missing type and the unknown 'd'
    // give the same message.
    cases.push_back({"empty", {}, "failed to read magic number", 0});
    cases.push_back({"magic only",
                     {'H', 'E', 'I', 'O', 'v', '0', '0', '0'},
                     "no conversion from .heds Surface type to requested type",
                     0});
    cases.push_back({"magic with another last character",
                     {'H', 'E', 'I', 'O', 'v', '0', '0', '1', 'F'},
                     "unexpected 'magic number' \"HEIOv001\"",
                     0});
    cases.push_back({"unknown type",
                     {'H', 'E', 'I', 'O', 'v', '0', '0', '0', 'd'},
                     "no conversion from .heds Surface type to requested type",
                     0});
    HedsFile f = good;
    // The second vertex repeats the first id and is refused, leaving one vertex.
    f.vertexIds[1] = f.vertexIds[0];
    add("two vertices under one id", f, "failed to add 1th vertex to surface", 1);
    f = good;
    // 30 is the highest vertex id in use; likewise 39 is below edge 40 and 11 equals the highest
    // triangle id.
    f.next[0] = 30;
    add("next vertex id too low", f, "nextVertexId inconsistency", 5);
    f = good;
    f.next[1] = 39;
    add("next edge id too low", f, "nextEdgeId inconsistency", 5);
    f = good;
    f.next[2] = 11;
    add("next triangle id too low", f, "nextTriangleId inconsistency", 5);
    f = good;
    // Position and id counts are compared before any vertex is added, so none is left.
    f.positions.pop_back();
    add("fewer positions than ids", f, "vertex positions and vertex ids differ in number", 0);
    f = good;
    f.vertexHalfEdges.push_back(0);
    add("more vertex half-edges than ids", f, "vertex half-edges and vertex ids differ in number",
        5);
    f = good;
    f.edgeRecords.pop_back();
    add("short edge records", f, "edge records and edge ids differ in number", 5);
    f = good;
    f.triangleHalfEdges.pop_back();
    add("short triangle half-edges", f, "triangle half-edges and triangle ids differ in number", 5);
    f = good;
    // 999 names no half-edge, and 1000 in the next case names no vertex.
    f.edgeRecords[1] = 999;
    add("next names no half-edge", f, "failed to find a half-edge ID in surface", 0);
    f = good;
    f.edgeRecords[0] = 1000;
    add("edge names no vertex", f, "failed to create an edge", 0);
    f = good;
    f.vertexHalfEdges[0] = 999;
    add("vertex half-edge names nothing", f, "failed to find a half-edge ID in surface (2)", 5);
    f = good;
    f.triangleHalfEdges[0] = 0x80000000u | 999;
    add("triangle half-edge names nothing", f, "failed to find a half-edge ID in surface (3)", 5);
    {
        Bytes b = good.bytes();
        // The sum passes the 9 bytes of magic and type and four lists of five items, each after an
        // 8-byte count, 4 bytes an item except 24 for the positions, then the edge list's own
        // count; ten bytes more stops inside its records.
        const std::size_t edgeListEnd = 9 + 8 + 4 * 5 + 8 + 24 * 5 + 8 + 4 * 5 + 8 + 4 * 5 + 8;
        b.resize(edgeListEnd + 10);
        cases.push_back({"cut inside the edge list", b, "failed to read vector of data", 5});
    }
    {
        Bytes b = good.bytes();
        // Byte 13 lies in the 8-byte vertex id count after magic and type, so the count far
        // exceeds the file and reading refuses it rather than running off the end.
        b[9 + 4] = 0xFF;  // vertex id count far past the file
        cases.push_back({"count past the file", b, "failed to read vector of data", 0});
    }
    {
        Bytes b = good.bytes();
        // Dropping the last two bytes cuts the final datum, after the vertices are in.
        b.resize(b.size() - 2);
        cases.push_back({"cut inside the counters", b, "failed to read a datum", 5});
    }
    f = good;
    // The six bytes after the geometry are taken as a tag and echoed in the message.
    f.extras = {'N', 'O', 'T', 'A', 'G', '!'};
    add("unknown extras tag", f, "invalid extras tag: NOTAG!", 5);
    f = good;
    f.addTransform(kTransform);
    f.extras.resize(f.extras.size() - 3);
    add("transform cut short", f, "failed to read the transform", 5);
    for (const char type : {'F', 'f'}) {
        std::array<double, 12> m = kTransform;
        // The 'F' file gets NaN at entry 4, the 'f' file minus infinity at entry 10; both fail the
        // same way.
        m[type == 'F' ? 4 : 10] = type == 'F' ? std::numeric_limits<double>::quiet_NaN()
                                              : -std::numeric_limits<double>::infinity();
        f = good;
        f.type = type;
        f.addTransform(m);
        add(type == 'F' ? "NaN in the rotation" : "infinity in the translation", f,
            "value that is not finite in TRNSFM block", 5);
    }
    f = good;
    // The sample has no vertex 3.
    f.addLandmarks({{"lost", HedsFile::pointOnVertex(3)}});
    add("landmark on a missing vertex", f, "failed to load landmark named \"lost\"", 5);
    f = good;
    f.type = 'f';
    f.addLandmarks({{"cut", Bytes{'F', 1, 9}}});
    add("f landmark record cut short", f, "failed to load landmark named \"cut\"", 5);
    for (const char type : {'F', 'f'}) {
        f = good;
        f.type = type;
        // A NaN weight is refused in both widths.
        f.addLandmarks(
            {{"nowhere", HedsFile::pointInTriangle(
                             11, {0.25, std::numeric_limits<double>::quiet_NaN(), 0.5})}});
        add(type == 'F' ? "landmark weight not a number" : "f landmark weight not a number", f,
            "failed to load landmark named \"nowhere\"", 5);
    }
    f = good;
    f.addTransform(kTransform);
    f.addTransform(kTransform);
    // With two transform blocks ahead of it, the JUNK bytes are never read and the load succeeds
    // with no message.
    f.extras.insert(f.extras.end(), {'J', 'U', 'N', 'K'});
    add("third block not read", f, "", 5);
    add("no extras", good, "", 5);
    return cases;
}

class HedsTable : public ::testing::TestWithParam<int> {};

// Each damaged file is read into a double surface; success is expected exactly when the row's
// message is empty.
TEST_P(HedsTable, Case)
{
    const HedsCase c = hedsCases()[std::size_t(GetParam())];
    SCOPED_TRACE(c.name);
    vmtest::ScratchDir dir;
    vmtest::writeBytes(dir / "s.heds", c.bytes);
    Vorn::AppSurface<double> s;
    std::string error;
    // Both streams are captured and dropped, since some rows print notes.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Vorn::loadHEDS(dir.file("s.heds"), &s, error), c.error.empty());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(s.numVertices(), c.vertices);
}

INSTANTIATE_TEST_SUITE_P(Cases, HedsTable, ::testing::Range(0, int(hedsCases().size())));

TEST(HedsReader, MissingFileAndTransformDefaults)
{
    vmtest::ScratchDir dir;
    Vorn::AppSurface<double> s;
    std::string error;
    EXPECT_FALSE(Vorn::loadHEDS(dir.file("none.heds"), &s, error));
    // This message puts the path in quotes.
    EXPECT_EQ(error, "failed to open \"" + dir.file("none.heds") +
                         "\" for reading: No such file or directory");
    testing::internal::CaptureStderr();
    float m[12];
    // getHEDStransform prints its failure on standard error, wrapping loadHEDS's message, and
    // returns false.
    EXPECT_FALSE(Vorn::getHEDStransform(dir.file("none.heds"), m, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "getHEDStransform: failed to read from file " + dir.file("none.heds") +
                  ", because \"failed to open \"" + dir.file("none.heds") +
                  "\" for reading: No such file or directory\"\n");

    vmtest::writeBytes(dir / "s.heds", HedsFile::from(sample(), 'F').bytes());
    // With true, a file with no transform block gives the identity: unit rotation, zero
    // translation.
    ASSERT_TRUE(Vorn::getHEDStransform(dir.file("s.heds"), m, true));
    const float identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(m[i], identity[i]);
}

// A stored translation beyond float range is no transform for a float surface: it would move
// every vertex to infinity. The double form keeps it.
TEST(HedsReader, TransformBeyondFloatRange)
{
    vmtest::ScratchDir dir;
    HedsFile f = HedsFile::from(sample(), 'F');
    std::array<double, 12> m = kTransform;
    // 1e300 fits a double but not a float.
    m[10] = 1e300;
    f.addTransform(m);
    vmtest::writeBytes(dir / "s.heds", f.bytes());
    Vorn::AppSurface<double> s;
    std::string error;
    ASSERT_TRUE(Vorn::loadHEDS(dir.file("s.heds"), &s, error)) << error;
    EXPECT_EQ(s.transform()[10], 1e300);
    float t[12];
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Vorn::getHEDStransform(dir.file("s.heds"), t, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "getHEDStransform: failed to read from file " + dir.file("s.heds") +
                  ", because \"value beyond float range in TRNSFM block\"\n");
}

// The extras set the landmarks on the surface as they are read: those before a record that does
// not load stay, with the geometry.
TEST(HedsReader, LandmarksBeforeAFailureStay)
{
    vmtest::ScratchDir dir;
    HedsFile f = HedsFile::from(sample(), 'F');
    // Vertex 9 exists and vertex 3 does not, so "kept" loads and "lost" fails.
    f.addLandmarks({{"kept", HedsFile::pointOnVertex(9)}, {"lost", HedsFile::pointOnVertex(3)}});
    vmtest::writeBytes(dir / "s.heds", f.bytes());
    Vorn::AppSurface<double> s;
    std::string error;
    EXPECT_FALSE(Vorn::loadHEDS(dir.file("s.heds"), &s, error));
    EXPECT_EQ(error, "failed to load landmark named \"lost\"");
    EXPECT_EQ(s.landmarkNames(), std::vector<std::string>{"kept"});
    EXPECT_EQ(s.numVertices(), 5u);
}

// A name given twice is one landmark, the first: the second record is dropped with one line
// naming the file and the record (it used to move the landmark without a word).
TEST(HedsReader, SecondLandmarkOfANameIsDropped)
{
    vmtest::ScratchDir dir;
    HedsFile f = HedsFile::from(sample(), 'F');
    f.addLandmarks({{"tip", HedsFile::pointOnVertex(9)},
                    {"chin", HedsFile::pointOnVertex(12)},
                    {"tip", HedsFile::pointOnVertex(5)}});
    vmtest::writeBytes(dir / "s.heds", f.bytes());
    Vorn::AppSurface<double> s;
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadHEDS(dir.file("s.heds"), &s, error)) << error;
    // Records count from zero, so record 2 is the third, the second "tip".
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "landmark record 2 in " + dir.file("s.heds") +
                  " names \"tip\" again - dropped, the first \"tip\" kept\n");
    EXPECT_EQ(s.landmarkNames(), (std::vector<std::string>{"chin", "tip"}));
    ASSERT_NE(s.landmark("tip"), nullptr);
    // "tip" stays on vertex 9, its first record.
    EXPECT_EQ(s.landmark("tip")->vertex->first, 9u);
}

TEST(HedsReader, FloatLandmarksArePlacedOnTheSurface)
{
    vmtest::ScratchDir dir;
    // An 'f' file read into a double surface.
    HedsFile f = HedsFile::from(sample(), 'f');
    f.addLandmarks({{"corner", HedsFile::pointOnVertex(12)}});
    vmtest::writeBytes(dir / "s.heds", f.bytes());
    Vorn::AppSurface<double> s;
    std::string error;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(Vorn::loadHEDS(dir.file("s.heds"), &s, error)) << error;
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(s.numLandmarks(), 1u);
    const auto* corner = s.landmark("corner");
    ASSERT_NE(corner, nullptr);
    EXPECT_TRUE(corner->onVertex);
    EXPECT_EQ(corner->featureId, 12);
}

// A vertex cannot leave a half-edge structure without tearing it: a position that is not finite
// (or, read into floats, beyond their range) refuses the file, naming the vertex, before any
// vertex is added. Each row is read into double and float surfaces, so that one of the two
// converts the file's width.
struct NotFiniteCase {
    std::string name;
    HedsFile file;
    std::string doubleError, floatError;  // empty: loads
};

std::vector<NotFiniteCase> notFiniteCases()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::string message = "value that is not finite in the position of vert ID ";
    std::vector<NotFiniteCase> cases;
    // Every row is made once per file width.
    for (const char type : {'F', 'f'}) {
        // In id order the sample's vertex 2 has id 9, vertex 4 (isolated) id 30.
        auto add = [&](const std::string& name, std::size_t vertex, int axis, double value,
                       const std::string& error) {
            HedsFile f = HedsFile::from(sample(), type);
            // Vertex 99 is past the five positions, so "all finite" leaves the file unchanged.
            if (vertex < f.positions.size())
                f.positions[vertex][std::size_t(axis)] = value;
            // The suffix goes only to the precision that converts: an 'F' file read into float and
            // an 'f' file read into double.
            std::string d = error, s = error;
            if (!error.empty()) {
                if (type == 'F')
                    s += ", while trying to load as .heds surface type (double)";
                else
                    d += ", while trying to load as .heds surface type (float)";
            }
            cases.push_back({std::string(type == 'F' ? "double, " : "float, ") + name, f, d, s});
        };
        add("all finite", 99, 0, 0, "");
        add("x not a number", 2, 0, nan, message + "9");
        add("y infinite", 2, 1, inf, message + "9");
        add("z minus infinity", 2, 2, -inf, message + "9");
        add("isolated vertex", 4, 0, nan, message + "30");
    }
    // Index 0 is id 2; -1e300 suits double, but float refuses it with no width suffix.
    HedsFile wide = HedsFile::from(sample(), 'F');
    wide.positions[0][0] = -1e300;
    cases.push_back({"double beyond float range", wide, "",
                     "value beyond float range in the position of vert ID 2"});
    return cases;
}

class HedsNotFinite : public ::testing::TestWithParam<int> {};

// A refused file leaves the surface empty; a loaded one must hold the file's positions converted
// to T.
template <class T>
void checkNotFinite(const HedsFile& file, const std::string& path, const std::string& expected)
{
    Vorn::AppSurface<T> s;
    std::string error;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Vorn::loadHEDS(path, &s, error), expected.empty());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(error, expected);
    if (!expected.empty()) {
        EXPECT_EQ(s.numVertices(), 0u);
        EXPECT_EQ(s.numTriangles(), 0u);
        return;
    }
    EXPECT_EQ(s.numTriangles(), file.triangleIds.size());
    ASSERT_EQ(s.numVertices(), file.vertexIds.size());
    for (std::size_t k = 0; k < file.vertexIds.size(); ++k) {
        const auto v = s.findVertex(file.vertexIds[k]);
        ASSERT_NE(v, s.vertsEnd());
        EXPECT_EQ(v->second.x, T(file.positions[k][0]));
        EXPECT_EQ(v->second.y, T(file.positions[k][1]));
        EXPECT_EQ(v->second.z, T(file.positions[k][2]));
    }
}

// The same file is read at both precisions, each with its own expected message.
TEST_P(HedsNotFinite, Case)
{
    const NotFiniteCase c = notFiniteCases()[std::size_t(GetParam())];
    SCOPED_TRACE(c.name);
    vmtest::ScratchDir dir;
    vmtest::writeBytes(dir / "s.heds", c.file.bytes());
    checkNotFinite<double>(c.file, dir.file("s.heds"), c.doubleError);
    checkNotFinite<float>(c.file, dir.file("s.heds"), c.floatError);
}

INSTANTIATE_TEST_SUITE_P(Cases, HedsNotFinite, ::testing::Range(0, int(notFiniteCases().size())));

}  // namespace
