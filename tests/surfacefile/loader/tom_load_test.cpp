// Loading TOM files into surfaces: ids, rejected triangles, corner normals, legacy and shared
// texture atlases, the stored transform, and every way a file can name something it does not
// hold. Each test runs with one and with eight decoding threads.

#include <omp.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../tom/TomFixtures.h"
#include "TomFiles.h"
#include "image/Image.h"
#include "imagefile/ImageLoader.h"
#include "surfacefile/loader/TomLoad.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using vmtest::triangleRecord;
using Vorn::AppSurface;
using Vorn::ImageA;
using Vorn::Surface;
using Vorn::SurfaceM;

// Each test runs once per thread count in the parameter. SetUp records the OpenMP maximum before
// changing it, and TearDown puts it back, so the count chosen here does not leak into later tests.
class TomLoadTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        saved_ = omp_get_max_threads();
        omp_set_num_threads(GetParam());
    }
    void TearDown() override { omp_set_num_threads(saved_); }

    // Writes the contents into the scratch directory and returns the path. A second call with the
    // default name overwrites the first file, so a test that needs two files at once passes its
    // own name.
    std::string write(const TOM::Contents& c, const std::string& name = "s.tom")
    {
        const std::string path = dir.file(name);
        vmtest::writeTom(path, c);
        return path;
    }

    // Scratch directory owned by the fixture; every file written by write() lives in it.
    vmtest::ScratchDir dir;
    // Thread maximum in force before SetUp, restored by TearDown.
    int saved_ = 1;
};

// Each TomLoadTest runs with one and with eight OpenMP threads.
INSTANTIATE_TEST_SUITE_P(Threads, TomLoadTest, ::testing::Values(1, 8));

// Collects the keys of an id-keyed range in iteration order. The expectations below list ids
// ascending, e.g. vertex ids given as {5, 9, 100, 7} come back as {5, 7, 9, 100}, so a result in
// file order would fail them.
std::vector<unsigned> ids(const auto& begin, const auto& end)
{
    std::vector<unsigned> out;
    for (auto it = begin; it != end; ++it)
        out.push_back(it->first);
    return out;
}

// Ids of the triangle's corner vertices, corner 0 first. The found triangle is dereferenced
// without a check, so the id must exist in the surface.
template <class T>
std::vector<unsigned> cornerIds(const Surface<T>& s, unsigned triangle)
{
    const auto t = s.findTriangle(triangle);
    return {t->second.vertex(0)->first, t->second.vertex(1)->first, t->second.vertex(2)->first};
}

// A decoded image of a real file, read by name.
std::unique_ptr<ImageA> decodeFile(const std::string& relative)
{
    // Decodes straight from the real-data directory, not through a TOM file, to give the reference
    // image that loaded atlas images are compared with.
    ImageLoader loader;
    return std::unique_ptr<ImageA>(
        loadImage(loader, (vmtest::realdataDir() / "image" / relative).string(), false));
}

// Compares only the window and the pixel type, not the pixel values.
void expectSameImage(const ImageA& a, const ImageA& b)
{
    EXPECT_EQ(a.window_, b.window_);
    EXPECT_EQ(a.pixelType(), b.pixelType());
}

TEST_P(TomLoadTest, GappedIdsAreKept)
{
    // Ids are assigned by position: vertex record i gets vertexIds[i], so the third square corner,
    // at (1, 1), becomes vertex 100. Triangle record (0, 1, 2) maps to ids 5, 9, 100, and (0, 2,
    // 3) maps to 5, 100, 7.
    TOM::Contents c = vmtest::unitSquare();
    c.vertexIds = {5, 9, 100, 7};
    c.triangleIds = {40, 3};
    AppSurface<double> s;
    std::string error;
    ASSERT_TRUE(Vorn::loadTOM(write(c), s, error, true)) << error;
    EXPECT_EQ(ids(s.vertsBegin(), s.vertsEnd()), (std::vector<unsigned>{5, 7, 9, 100}));
    EXPECT_EQ(ids(s.trisBegin(), s.trisEnd()), (std::vector<unsigned>{3, 40}));
    // The next free id is one past the largest id loaded, not the count: 100 + 1 = 101 for
    // vertices and 40 + 1 = 41 for triangles.
    EXPECT_EQ(s.getNextVertexId(), 101u);
    EXPECT_EQ(s.getNextTriangleId(), 41u);
    EXPECT_EQ(cornerIds(s, 40), (std::vector<unsigned>{5, 9, 100}));
    EXPECT_EQ(cornerIds(s, 3), (std::vector<unsigned>{5, 100, 7}));
    EXPECT_EQ(s.findVertex(100)->second.x, 1.0);
    EXPECT_EQ(s.findVertex(100)->second.y, 1.0);
    EXPECT_TRUE(s.checkConsistency(true));
}

// A rejected triangle keeps its position and its id; corner records after it reach the right
// triangles and records naming it are reported and skipped.
TEST_P(TomLoadTest, RejectedTriangleKeepsPositionAndId)
{
    VM_REQUIRE_REALDATA();
    TOM::Contents c = vmtest::unitSquare();
    // The middle record repeats vertex 0, so the surface refuses it. The third triangle still gets
    // id 2 because ids follow record position, not the count of accepted triangles.
    c.triangles = {triangleRecord(0, 1, 2), triangleRecord(0, 0, 1), triangleRecord(0, 2, 3)};
    c.images = {{"TxtrPNG_", vmtest::realImage(vmtest::kRealPng)}};
    TOM::AtlasGroup atlas;
    atlas.images = {0};
    // Each texture vertex is (u, v, file image index); every one here uses image 0.
    atlas.texVertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    // Corner records are (triangle, corner, texture vertex). The first names the refused triangle
    // 1, so only the other two give queues: triangle 2 corner 1 gets texture vertex 1, and
    // triangle 0 corner 2 gets texture vertex 2.
    atlas.corners = {{1, 0, 0}, {2, 1, 1}, {0, 2, 2}};
    c.atlases = {atlas};
    Surface<float> s;
    std::string error;
    // Stderr is captured to check the warning about the corner record that names triangle 1.
    testing::internal::CaptureStderr();
    const bool ok = Vorn::loadTOM(write(c), s, error, true);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << error;
    EXPECT_THAT(err, HasSubstr("triangle 1 is missing - texture information discarded\n"));
    EXPECT_EQ(ids(s.trisBegin(), s.trisEnd()), (std::vector<unsigned>{0, 2}));
    EXPECT_EQ(s.getNextTriangleId(), 3u);
    ASSERT_EQ(s.numAtlases(), 1u);
    auto& a = s.atlasesBegin()->second;
    const auto& queue = a.texVertexQueue(s.findTriangle(2)->second.halfEdge(1));
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0]->first, 1u);
    EXPECT_EQ(a.texVertexQueue(s.findTriangle(0)->second.halfEdge(2))[0]->first, 2u);
    // Two queues in all, one per accepted corner record; the record naming triangle 1 added none.
    EXPECT_EQ(a.numQueues(), 2u);
}

TEST_P(TomLoadTest, CornerNormalsByPosition)
{
    TOM::Contents c = vmtest::unitSquare();
    // The normals are stored as floats, so 0.6f is not exactly 0.6. That is why the check on ny
    // compares against double(0.6f).
    c.normals = {{0, 0, 1}, {0, 0.6f, 0.8f}};
    // A triangle record holds three (vertex, texture vertex, normal) triples, so entries 2, 5 and
    // 8 are the normal indices of corners 0, 1 and 2.
    c.triangles[0][2] = 1;
    c.triangles[0][5] = 0;
    c.triangles[0][8] = 1;
    c.triangles[1][2] = 0;  // not all three corners named: no normals
    AppSurface<double> s;
    std::string error;
    ASSERT_TRUE(Vorn::loadTOM(write(c), s, error, true)) << error;
    ASSERT_EQ(s.numNormals(), 2u);
    const auto& t = s.findTriangle(0)->second;
    EXPECT_EQ(t.halfEdge(0)->normal->first, 1u);
    EXPECT_EQ(t.halfEdge(1)->normal->first, 0u);
    EXPECT_EQ(t.halfEdge(2)->normal->first, 1u);
    // Normal 1 is named by corners 0 and 2 of triangle 0, so its count is 2.
    EXPECT_EQ(s.findNormal(1)->second.refCount, 2u);
    EXPECT_DOUBLE_EQ(s.findNormal(1)->second.ny, double(0.6f));
    EXPECT_EQ(s.findTriangle(1)->second.halfEdge(0)->normal, Surface<double>::nullNormal);
}

// Old files: texture vertices of their own chunk, named by the triangle records, all on the
// first texture image.
TEST_P(TomLoadTest, LegacyAtlasTakesTheFirstImage)
{
    VM_REQUIRE_REALDATA();
    TOM::Contents c = vmtest::unitSquare();
    // Legacy texture vertices carry only (u, v); the triangle records name them in the middle slot
    // of each triple.
    c.texVertices = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    c.triangles = {{0, 0, TOM::kNoIndex, 1, 1, TOM::kNoIndex, 2, 2, TOM::kNoIndex},
                   {0, 0, TOM::kNoIndex, 2, 2, TOM::kNoIndex, 3, 3, TOM::kNoIndex}};
    c.images = {{"TxtrPNG_", vmtest::realImage(vmtest::kRealPng)},
                {"TxtrJPGA", vmtest::realImage(vmtest::kRealJpeg)}};
    // The file is written once and loaded twice, each time into a fresh surface.
    const std::string path = write(c);
    // With textures off, the legacy atlas is still built with its texture vertices and queues;
    // only the image is left out.
    for (const bool textures : {true, false}) {
        SurfaceM<float> s;
        std::string error;
        ASSERT_TRUE(Vorn::loadTOM(path, s, error, textures)) << error;
        ASSERT_EQ(s.numAtlases(), 1u);
        auto& a = s.atlasesBegin()->second;
        EXPECT_EQ(a.numTexVertices(), 4u);
        // Six queues: three corners on each of the two triangles.
        EXPECT_EQ(a.numQueues(), 6u);
        const auto& q = a.texVertexQueue(s.findTriangle(1)->second.halfEdge(2));
        ASSERT_EQ(q.size(), 1u);
        // Corner 2 of triangle 1 names texture vertex 3, which is (0, 1), so v is 1.
        EXPECT_EQ(q[0]->first, 3u);
        EXPECT_FLOAT_EQ(q[0]->second.v, 1.0f);
        if (!textures) {
            EXPECT_TRUE(a.images.empty());
            continue;
        }
        // Only the first image, the PNG, is attached; the JPEG chunk after it stays out of the
        // legacy atlas.
        ASSERT_EQ(a.images.size(), 1u);
        expectSameImage(*a.images[0], *decodeFile(vmtest::kRealPng));
        EXPECT_EQ(q[0]->second.image, a.images[0].get());
    }
}

// Images of three kinds shared by two atlases: each decoded once, from its own chunk; an image
// named only by a texture vertex joins its atlas; a corner may hold two texture vertices.
TEST_P(TomLoadTest, AtlasesShareImagesOfEveryKind)
{
    VM_REQUIRE_REALDATA();
    TOM::Contents c = vmtest::unitSquare();
    // File images 0, 1 and 2 come from three kinds of chunk: PNG, JPEG and TIFF.
    c.images = {{"TxtrPNG_", vmtest::realImage(vmtest::kRealPng)},
                {"TxtrJPGA", vmtest::realImage(vmtest::kRealJpeg)},
                {"TxtrTIFA", vmtest::realImage(vmtest::kRealTiff)}};
    TOM::AtlasGroup first;
    first.name = "front";
    first.images = {0, 1};
    first.texVertices = {{0, 0, 0}, {1, 0, 1}, {1, 1, 0}};
    first.corners = {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}};
    TOM::AtlasGroup second;
    second.name = "back";
    second.images = {1};
    // Texture vertex 0 of the second atlas names image 2, which is absent from that atlas's image
    // list {1}. It is appended, so the atlas ends with the JPEG and then the TIFF.
    second.texVertices = {{0.5f, 0.5f, 2}, {0.25f, 0, 1}, {0, 1, 2}};
    // The first two records both give triangle 1 corner 0, so that corner queues texture vertices
    // 0 and 1 in record order.
    second.corners = {{1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 2, 2}};
    c.atlases = {first, second};
    AppSurface<double> s;
    std::string error;
    ASSERT_TRUE(Vorn::loadTOM(write(c), s, error, true)) << error;
    ASSERT_EQ(s.numAtlases(), 2u);
    auto& a = s.findTextureAtlas(0)->second;
    auto& b = s.findTextureAtlas(1)->second;
    EXPECT_EQ(a.name, "front");
    EXPECT_EQ(b.name, "back");
    ASSERT_EQ(a.images.size(), 2u);
    ASSERT_EQ(b.images.size(), 2u);
    // Image 1 is listed by both atlases and decoded once: both atlases hold the same pointer.
    EXPECT_EQ(a.images[1].get(), b.images[0].get());
    expectSameImage(*a.images[0], *decodeFile(vmtest::kRealPng));
    expectSameImage(*a.images[1], *decodeFile(vmtest::kRealJpeg));
    expectSameImage(*b.images[1], *decodeFile(vmtest::kRealTiff));
    EXPECT_EQ(b.findTexVertex(0)->second.image, b.images[1].get());
    const auto& q = b.texVertexQueue(s.findTriangle(1)->second.halfEdge(0));
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0]->first, 0u);
    EXPECT_EQ(q[1]->first, 1u);
    // Per the trailing comment, corner 0 draws on image 2 and corner 1 on image 1, so the triangle
    // is not textured from one image.
    EXPECT_TRUE(b.hasTexture(s.findTriangle(1)) == false);  // corner 0 uses image 2, 1 image 1
    EXPECT_EQ(s.textureType(), 1);
}

// A file whose images start with a further-image chunk has that chunk as image 0.
TEST_P(TomLoadTest, LeadingFurtherImageIsImageZero)
{
    VM_REQUIRE_REALDATA();
    TOM::Contents c = vmtest::unitSquare();
    // The first image chunk is of the further-image kind. Images are still numbered by position,
    // so the JPEG is image 0 and the PNG image 1.
    c.images = {{"TxtrJPGA", vmtest::realImage(vmtest::kRealJpeg)},
                {"TxtrPNGA", vmtest::realImage(vmtest::kRealPng)}};
    TOM::AtlasGroup atlas;
    atlas.images = {0, 1};
    // A single texture vertex naming image 1, placed in an atlas that lists both images.
    atlas.texVertices = {{0, 0, 1}};
    c.atlases = {atlas};
    Surface<float> s;
    std::string error;
    ASSERT_TRUE(Vorn::loadTOM(write(c), s, error, true)) << error;
    auto& a = s.atlasesBegin()->second;
    ASSERT_EQ(a.images.size(), 2u);
    expectSameImage(*a.images[0], *decodeFile(vmtest::kRealJpeg));
    expectSameImage(*a.images[1], *decodeFile(vmtest::kRealPng));
}

// A JPEG cut after its first segment, the rest in the chunk that follows: the decoder must not
// go on reading into the next chunk.
TEST_P(TomLoadTest, ImageDecodesFromItsOwnChunkOnly)
{
    VM_REQUIRE_REALDATA();
    const std::string jpeg = vmtest::realImage(vmtest::kRealJpeg);
    // Checks the first segment marker sits at its usual place, so the length read next is that
    // segment's.
    ASSERT_EQ(static_cast<unsigned char>(jpeg[3]), 0xE0u);
    // The JPEG segment length is big-endian and counts its own two bytes. Four marker bytes plus
    // that length ends the first segment: a length of 16 gives a cut at 20.
    const std::size_t cut = 4 + (std::size_t(std::uint8_t(jpeg[4])) << 8 | std::uint8_t(jpeg[5]));
    const std::string path = dir.file("cut.tom");
    // The file is built by hand because the cut image must straddle two chunks, which the writeTom
    // helper does not produce.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    {
        TOM::Writer w(f, true);
        for (const TOM::Vector3& v : vmtest::unitSquare().vertices)
            w.writeVertices(v);
        w.writeTris(triangleRecord(0, 1, 2));
        // The streamed chunk gets raw bytes through fwrite on the same FILE between its begin and
        // end calls.
        w.beginStreamedChunk("TxtrJPG_", TOM::kNoFlags);
        std::fwrite(jpeg.data(), cut, 1, f);
        w.endStreamedChunk();
        // The rest of the JPEG goes into a chunk of an unknown kind, so a decoder that read past
        // its chunk would find a complete image.
        w.beginChunk("Unknown_", TOM::kNoFlags);
        w.append(jpeg.data() + cut, jpeg.size() - cut);
        ASSERT_TRUE(w.close());
    }
    std::fclose(f);
    Surface<float> s;
    std::string error;
    EXPECT_FALSE(Vorn::loadTOM(path, s, error, true));
    EXPECT_THAT(error, StartsWith("problem reading texture image - "));
    // There is detail after the prefix, not just the prefix alone.
    EXPECT_GT(error.size(), std::string("problem reading texture image - ").size());
}

// Failures that end a load, each from one change to a valid textured file.
struct FailureCase {
    // Gives the test its name, and PrintTo prints it.
    const char* name;
    // Applied to a fresh texturedSquare() before writing; it changes one field.
    std::function<void(TOM::Contents&)> change;
    // The expected error text. An empty string means the load must succeed. A trailing space means
    // only a prefix is fixed, because the decoder adds its own detail.
    const char* error;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

TOM::Contents texturedSquare()
{
    // Valid baseline: legacy texture vertices on every corner, normal 0 on every corner, one PNG,
    // and one atlas with three corner records on triangle 0. Each failure case breaks exactly one
    // of these.
    TOM::Contents c = vmtest::unitSquare();
    c.texVertices = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    c.normals = {{0, 0, 1}};
    c.triangles = {{0, 0, 0, 1, 1, 0, 2, 2, 0}, {0, 0, 0, 2, 2, 0, 3, 3, 0}};
    c.images = {{"TxtrPNG_", vmtest::realImage(vmtest::kRealPng)}};
    TOM::AtlasGroup atlas;
    atlas.images = {0};
    atlas.texVertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    atlas.corners = {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}};
    c.atlases = {atlas};
    return c;
}

// Index cases step one past the end of a list: vertex 4 of four, triangle 2 of two, image 1 of
// one, normal 1 of one, texture vertex 3 of three. 0xFFFFFFFE checks that a huge index is refused
// rather than wrapping. Corners run 0 to 2 only.
const FailureCase kFailures[] = {
    {"valid", [](TOM::Contents&) {}, ""},
    {"tris_vertex", [](TOM::Contents& c) { c.triangles[1][6] = 4; },
     "triangle vertex index out of expected range"},
    {"tris_vertex_huge", [](TOM::Contents& c) { c.triangles[0][0] = 0xFFFFFFFEu; },
     "triangle vertex index out of expected range"},
    {"corner_triangle", [](TOM::Contents& c) { c.atlases[0].corners[2].triangle = 2; },
     "corner texture vertex triangle index out of expected range"},
    {"texvertex_image", [](TOM::Contents& c) { c.atlases[0].texVertices[1].image = 1; },
     "texture vertex image index out of expected range"},
    {"atlas_image", [](TOM::Contents& c) { c.atlases[0].images = {1}; },
     "texture atlas image index out of expected range"},
    {"normal", [](TOM::Contents& c) { c.triangles[1][5] = 1; },
     "triangle normal index out of expected range"},
    {"legacy_texvertex", [](TOM::Contents& c) { c.triangles[0][4] = 4; },
     "triangle texture vertex index out of expected range"},
    {"legacy_without_texverts", [](TOM::Contents& c) { c.texVertices.clear(); },
     "triangle texture vertex index in a file without texture vertices"},
    {"fewer_vertex_ids",
     [](TOM::Contents& c) {
         // Three ids for four vertices.
         c.vertexIds = {0, 1, 2};
     },
     "fewer vertex ids than vertices"},
    {"fewer_triangle_ids", [](TOM::Contents& c) { c.triangleIds = {0}; },
     "fewer triangle ids than triangles"},
    {"duplicate_vertex_id",
     [](TOM::Contents& c) {
         // Id 1 given to two vertices.
         c.vertexIds = {0, 1, 1, 2};
     },
     "duplicate vertex id 1"},
    {"duplicate_triangle_id",
     [](TOM::Contents& c) {
         // Both triangles given id 6.
         c.triangleIds = {6, 6};
     },
     "duplicate triangle id 6"},
    {"corner_above_2", [](TOM::Contents& c) { c.atlases[0].corners[1].corner = 3; },
     "bad half-edge -> texture vertex mapping in TOM file"},
    {"corner_texvertex", [](TOM::Contents& c) { c.atlases[0].corners[1].texVertex = 3; },
     "bad half-edge -> texture vertex mapping in TOM file"},
    {"image_not_png", [](TOM::Contents& c) { c.images[0].bytes = "not an image at all"; },
     "problem reading texture image - "},
};

class TomLoadFailure : public ::testing::TestWithParam<std::tuple<FailureCase, int>> {};

TEST_P(TomLoadFailure, EndsTheLoadWithItsText)
{
    VM_REQUIRE_REALDATA();
    // GetParam gives one row of the FailureCase and thread-count combination.
    const auto& [c, threads] = GetParam();
    const int saved = omp_get_max_threads();
    // This suite has no SetUp, so the thread count is set here. It is restored right after the
    // load, before the early return for the valid case.
    omp_set_num_threads(threads);
    vmtest::ScratchDir dir;
    TOM::Contents contents = texturedSquare();
    c.change(contents);
    const std::string path = dir.file("f.tom");
    vmtest::writeTom(path, contents);
    AppSurface<double> s;
    // Pre-filled so the valid case can show that success leaves the error text untouched.
    std::string error = "earlier text";
    const bool ok = Vorn::loadTOM(path, s, error, true);
    omp_set_num_threads(saved);
    if (*c.error == '\0') {
        EXPECT_TRUE(ok) << error;
        EXPECT_EQ(error, "earlier text");
        EXPECT_EQ(s.numTriangles(), 2u);
        return;
    }
    EXPECT_FALSE(ok);
    // A trailing space marks a prefix whose remainder comes from the image decoder.
    if (std::string(c.error).back() == ' ')
        EXPECT_THAT(error, StartsWith(c.error));
    else
        EXPECT_EQ(error, c.error);
}

INSTANTIATE_TEST_SUITE_P(Cases, TomLoadFailure,
                         ::testing::Combine(::testing::ValuesIn(kFailures),
                                            ::testing::Values(1, 8)),
                         [](const auto& info) {
                             // Test names join the case name and thread count, e.g. tris_vertex_8,
                             // using only characters gtest accepts.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Header counts that promise far more records than the chunks hold change nothing.
TEST_P(TomLoadTest, HeaderCountsDoNotSizeTheLists)
{
    TOM::Contents c = vmtest::unitSquare();
    c.vertexIds = {1, 2, 3, 4};
    c.triangleIds = {7, 8};
    TOM::Header h;
    // Counts near 2^32 must not size any list: the records actually present, four and two, are
    // what load.
    h.vertexCount = 0xFFFFFFF0u;
    h.triangleCount = 0xFFFFFFF0u;
    const std::string path = dir.file("h.tom");
    vmtest::writeTom(path, c, &h);
    Surface<float> s;
    std::string error;
    ASSERT_TRUE(Vorn::loadTOM(path, s, error, true)) << error;
    EXPECT_EQ(s.numVertices(), 4u);
    EXPECT_EQ(s.numTriangles(), 2u);
}

// Triangles the surface refuses by the thousand warn once per kind, with the count.
TEST_P(TomLoadTest, RefusedTrianglesAreCountedOnOneLine)
{
    TOM::Contents c = vmtest::unitSquare();
    // 3000 degenerate copies, then 2000 copies of triangle 0 that clash with its orientation once
    // it is in the surface.
    c.triangles.insert(c.triangles.end(), 3000, triangleRecord(0, 0, 1));
    c.triangles.insert(c.triangles.end(), 2000, triangleRecord(0, 1, 2));
    const std::string path = write(c);
    Surface<float> s;
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadTOM(path, s, error, false)) << error;
    // Exactly two lines: one per kind of refusal, each with its count, not one line per triangle.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: attempt to add degenerate triangle (3000 times)\n"
              "Warning: orientation mismatch when adding triangle (2000 times)\n");
    EXPECT_EQ(s.numTriangles(), 2u);
}

// A compressed chunk that would inflate beyond the records the header counts fails the load at
// once, before any of its records is read.
TEST_P(TomLoadTest, ChunkBeyondItsCountedRecordsFailsAtOnce)
{
    TOM::Contents c = vmtest::unitSquare();
    // 20002 triangle records behind a header that counts two.
    c.triangles.insert(c.triangles.end(), 20000, triangleRecord(0, 0, 1));
    TOM::Header h;
    h.vertexCount = 4;
    h.triangleCount = 2;
    const std::string path = dir.file("bomb.tom");
    vmtest::writeTom(path, c, &h);
    AppSurface<double> s;
    std::string error;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Vorn::loadTOM(path, s, error, true));
    // Nothing reaches stderr, so not one of the 20000 degenerate records was offered to the
    // surface.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(error, "Tris____ chunk inflates to more than the 48 bytes its records can need");
    EXPECT_EQ(s.numTriangles(), 0u);
}

// A chunk of several megabytes is read into a fresh buffer of the platform's large blocks.
TEST_P(TomLoadTest, LargeChunkInAFreshReader)
{
    TOM::Contents c = vmtest::unitSquare();
    c.hasMetadata = true;
    c.metadata["capture system"] = "helix-a";
    // A 24 MiB value (24u << 20 = 25165824 bytes) makes the metadata chunk large.
    c.metadata["notes"] = std::string(24u << 20, 'n');
    AppSurface<double> s;
    std::string error;
    ASSERT_TRUE(Vorn::loadTOM(write(c), s, error, false)) << error;
    EXPECT_EQ(s.metadata.getValue("notes").size(), 24u << 20);
    EXPECT_EQ(s.numTriangles(), 2u);
}

TEST_P(TomLoadTest, FilesThatCannotBeRead)
{
    Surface<float> s;
    std::string error;
    const std::string missing = dir.file("missing.tom");
    EXPECT_FALSE(Vorn::loadTOM(missing, s, error, true));
    // The open failure appends the system's reason text to the path.
    EXPECT_EQ(error, "failed to open " + missing + ": No such file or directory");
    // A file that opens but lacks the signature fails with its own message.
    dir.put("text.tom", "this is not a surface file");
    EXPECT_FALSE(Vorn::loadTOM(dir.file("text.tom"), s, error, true));
    EXPECT_EQ(error, "Not a TOM file (invalid signature)");
}

// A proper rotation: orthonormal rows, determinant +1.
template <class T>
void expectProperRotation(const T* m, double tolerance)
{
    // The rows of m are its first nine entries, row-major. The dot product of rows i and j must be
    // 1 on the diagonal and 0 elsewhere.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double dot = 0;
            for (int k = 0; k < 3; ++k)
                dot += double(m[3 * i + k]) * double(m[3 * j + k]);
            EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, tolerance) << i << " " << j;
        }
    // Cofactor expansion along the first row; +1 rules out a reflection, which also has
    // orthonormal rows.
    const double det = double(m[0]) * (double(m[4]) * m[8] - double(m[5]) * m[7]) -
                       double(m[1]) * (double(m[3]) * m[8] - double(m[5]) * m[6]) +
                       double(m[2]) * (double(m[3]) * m[7] - double(m[4]) * m[6]);
    EXPECT_NEAR(det, 1.0, tolerance);
}

// The stored transform of a capture's surface: re-orthonormalised, identity when absent; the
// texture kind of the file.
TEST_P(TomLoadTest, TransformAndTextureTypeOfACapture)
{
    VM_REQUIRE_REALDATA();
    TOM::Contents c = vmtest::unitSquare();
    c.images = {{"TxtrTIF_", vmtest::realImage(vmtest::kRealTiff)}};
    // The 0.001 in entry 2 skews the stored rotation slightly; the translation is (1.5, -2, 3).
    c.transform = TOM::Transform{0, -1, 0.001f, 1, 0, 0, 0, 0, 1, 1.5f, -2, 3};
    AppSurface<double> s;
    std::string error;
    ASSERT_TRUE(Vorn::loadTOM(write(c), s, error, true)) << error;
    const std::array<double, 12> near{0, -1, 0, 1, 0, 0, 0, 0, 1, 1.5, -2, 3};
    // Within 1e-3 of the stored values, yet a proper rotation to 1e-12, so the loader
    // re-orthonormalised the rows rather than keeping them.
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(s.transform()[i], near[i], 1e-3) << i;
    expectProperRotation(s.transform().data(), 1e-12);
    EXPECT_EQ(s.textureType(), 3);
    // The same surface s is reloaded from a file with no transform and no image. A separate name
    // keeps the first file intact.
    c.transform.reset();
    c.images.clear();
    ASSERT_TRUE(Vorn::loadTOM(write(c, "plain.tom"), s, error, true)) << error;
    const std::array<double, 12> identity{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    // Without a transform record the surface carries the identity and zero translation.
    EXPECT_EQ(s.transform(), identity);
    EXPECT_EQ(s.textureType(), 0);
}

// Without textures no image is decoded and no atlas read, even one naming missing images.
TEST_P(TomLoadTest, WithoutTexturesNoImageIsDecoded)
{
    TOM::Contents c = vmtest::unitSquare();
    // The image bytes are not an image, and the atlas names image 5 while the file holds one.
    c.images = {{"TxtrPNG_", "not an image"}};
    TOM::AtlasGroup atlas;
    atlas.images = {5};
    c.atlases = {atlas};
    Surface<float> s;
    std::string error;
    // With textures off, the bad image is never decoded and the atlas is not read.
    ASSERT_TRUE(Vorn::loadTOM(write(c), s, error, false)) << error;
    EXPECT_EQ(s.numAtlases(), 0u);
    // The same file with textures on does fail.
    EXPECT_FALSE(Vorn::loadTOM(write(c), s, error, true));
}

// The files of the TOM reader tests, loaded whole by the three forms.
struct FixtureCase {
    const char* name;
    bool textures;
    // Also the expectation for SurfaceM<float>.
    const char* appError;    // AppSurface<double>; "" for success
    // Differs from appError only for the metadata fixtures, which the plain surface loads.
    const char* plainError;  // Surface<float>
};

const FixtureCase kFixtureCases[] = {
    {"empty", true, "", ""},
    {"every_chunk", false, "", ""},
    {"every_chunk", true, "problem reading texture image - ", "problem reading texture image - "},
    {"two_atlases", true, "triangle vertex index out of expected range",
     "triangle vertex index out of expected range"},
    {"loop_sets", true, "", ""},
    {"metadata_nul", true, "", ""},
    {"metadata_truncated", true, "metadata chunk is truncated", ""},
    {"metadata_no_count", true, "metadata chunk is truncated", ""},
    {"corners_many", true, "texture vertex image index out of expected range",
     "texture vertex image index out of expected range"},
    {"bad_signature", true, "Not a TOM file (invalid signature)",
     "Not a TOM file (invalid signature)"},
    {"vertices_13", true, "some bytes left over in vertices chunk?",
     "some bytes left over in vertices chunk?"},
    {"vertices_past_end", true, "size of Vertices chunk runs past the end of the file",
     "size of Vertices chunk runs past the end of the file"},
};

void PrintTo(const FixtureCase& c, std::ostream* os)
{
    *os << c.name << (c.textures ? " with textures" : "");
}

class TomLoadFixture : public ::testing::TestWithParam<std::tuple<FixtureCase, int>> {};

// Same rules as the failure table: empty text means success, and a trailing space means prefix
// match.
void expectOutcome(bool ok, const std::string& error, const char* expected)
{
    if (*expected == '\0') {
        EXPECT_TRUE(ok) << error;
        return;
    }
    EXPECT_FALSE(ok);
    if (std::string(expected).back() == ' ')
        EXPECT_THAT(error, StartsWith(expected));
    else
        EXPECT_EQ(error, expected);
}

TEST_P(TomLoadFixture, LoadsAsExpected)
{
    // Each fixture file is loaded into three surface types in turn.
    const auto& [c, threads] = GetParam();
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    const std::string path =
        (vmtest::tomFixtureDir().path() / (std::string(c.name) + ".tom")).string();
    AppSurface<double> app;
    std::string error;
    // Stderr is captured and dropped, so warnings from the fixture files do not clutter the
    // output.
    testing::internal::CaptureStderr();
    expectOutcome(Vorn::loadTOM(path, app, error, c.textures), error, c.appError);
    testing::internal::GetCapturedStderr();
    Surface<float> plain;
    // The error text is cleared so an exact-match check sees only this load's message.
    error.clear();
    expectOutcome(Vorn::loadTOM(path, plain, error, c.textures), error, c.plainError);
    SurfaceM<float> withMetadata;
    error.clear();
    // SurfaceM is held to appError: the metadata fixtures fail it as they fail AppSurface.
    expectOutcome(Vorn::loadTOM(path, withMetadata, error, c.textures), error, c.appError);
    omp_set_num_threads(saved);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TomLoadFixture,
                         ::testing::Combine(::testing::ValuesIn(kFixtureCases),
                                            ::testing::Values(1, 8)));

TEST(TomLoadFixtures, EveryChunkWithoutTextures)
{
    // With textures on, this fixture fails on its image (see the table), so its other contents are
    // checked with textures off.
    const std::string path = (vmtest::tomFixtureDir().path() / "every_chunk.tom").string();
    AppSurface<double> s;
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadTOM(path, s, error, false)) << error;
    testing::internal::GetCapturedStderr();
    // The first landmark has an empty name.
    EXPECT_EQ(s.landmarkNames(), (std::vector<std::string>{"", "nose"}));
    EXPECT_EQ(s.namedLoopNames(), std::vector<std::string>{"brow"});
    EXPECT_EQ(s.metadata.getCaptureSystem(), "rig-7");
    EXPECT_EQ(ids(s.vertsBegin(), s.vertsEnd()), (std::vector<unsigned>{10, 11, 12}));
    EXPECT_EQ(ids(s.trisBegin(), s.trisEnd()), (std::vector<unsigned>{40}));
    EXPECT_EQ(s.numNormals(), 3u);
    // Per the trailing comment, the legacy atlas is kept even though no image is decoded into it.
    ASSERT_EQ(s.numAtlases(), 1u);  // the legacy atlas, without its image
    EXPECT_TRUE(s.atlasesBegin()->second.images.empty());
    const std::array<double, 12> expected{1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7};
    EXPECT_EQ(s.transform(), expected);
    EXPECT_EQ(s.textureType(), 1);
}

// Every loop set is read, also after a set without edges; a skewed stored rotation comes back
// as a proper rotation, the translation as stored.
TEST(TomLoadFixtures, LoopSetsTransformIsARotation)
{
    const std::string path = (vmtest::tomFixtureDir().path() / "loop_sets.tom").string();
    AppSurface<double> s;
    std::string error;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(Vorn::loadTOM(path, s, error, true)) << error;
    testing::internal::GetCapturedStderr();
    // Four sets come back in this order, including those with no edges or no links.
    EXPECT_EQ(s.namedLoopNames(),
              (std::vector<std::string>{"complete", "empty", "no edges", "no links"}));
    expectProperRotation(s.transform().data(), 1e-12);
    // The translation entries come back exactly as stored, though the rotation was
    // re-orthonormalised.
    EXPECT_EQ(s.transform()[9], 9.0);
    EXPECT_EQ(s.transform()[10], 10.0);
    EXPECT_EQ(s.transform()[11], 11.0);
}

// A capture's surface whose stored transform holds a value that is not finite does not load:
// the reason names the record.
TEST(TomTransform, NotFiniteFailsTheLoad)
{
    vmtest::ScratchDir dir;
    TOM::Contents c = vmtest::unitSquare();
    c.transform =
        TOM::Transform{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, -std::numeric_limits<float>::infinity(), 0};
    vmtest::writeTom(dir.file("inf.tom"), c);
    AppSurface<double> s;
    std::string error;
    EXPECT_FALSE(Vorn::loadTOM(dir.file("inf.tom"), s, error, true));
    EXPECT_EQ(error, "value that is not finite in transform chunk");
}

// A surface with a vertex that is not finite does not load, in either precision: the reason
// names the vertex.
TEST(TomVertices, NotFiniteFailsTheLoad)
{
    vmtest::ScratchDir dir;
    TOM::Contents c = vmtest::unitSquare();
    // The NaN sits in the y of vertex 3, and the message names that vertex by index.
    c.vertices[3][1] = std::numeric_limits<float>::quiet_NaN();
    vmtest::writeTom(dir.file("nan.tom"), c);
    std::string error;
    AppSurface<double> d;
    EXPECT_FALSE(Vorn::loadTOM(dir.file("nan.tom"), d, error, true));
    EXPECT_EQ(error, "value that is not finite in vertices chunk, vertex 3");
    // The float surface is checked too, so the test does not rest on the conversion to double.
    AppSurface<float> f;
    error.clear();
    EXPECT_FALSE(Vorn::loadTOM(dir.file("nan.tom"), f, error, true));
    EXPECT_EQ(error, "value that is not finite in vertices chunk, vertex 3");
}

// getTOMtransform and toDoubleTransform.
TEST(TomTransform, ReadOrthonormalisedOrAsStored)
{
    vmtest::ScratchDir dir;
    TOM::Contents c = vmtest::unitSquare();
    // A rotation scaled by 2, so the orthonormalised result visibly differs from what is stored.
    const TOM::Transform stored{0, -2, 0, 2, 0, 0, 0, 0, 2, 1.5f, -2, 3};
    c.transform = stored;
    vmtest::writeTom(dir.file("t.tom"), c);
    float m[12] = {};
    // With false, the twelve floats come back exactly as stored.
    ASSERT_TRUE(Vorn::getTOMtransform(dir.file("t.tom"), m, false));
    EXPECT_TRUE(std::equal(m, m + 12, stored.begin()));
    ASSERT_TRUE(Vorn::getTOMtransform(dir.file("t.tom"), m, true));
    // With true, the rows become a proper rotation within float tolerance, and the translation
    // stays as stored.
    expectProperRotation(m, 1e-6);
    EXPECT_TRUE(std::equal(m + 9, m + 12, stored.begin() + 9));
    // Widens each float to double, entry by entry, without changing any value.
    const std::array<double, 12> wide = Vorn::toDoubleTransform(m);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(wide[i], double(m[i]));

    c.transform.reset();
    vmtest::writeTom(dir.file("none.tom"), c);
    // The 7s are a sentinel: a failed read must not write into the array.
    float untouched[12] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(Vorn::getTOMtransform(dir.file("none.tom"), untouched, true));
    EXPECT_EQ(untouched[0], 7.0f);

    // A value that is not finite makes the record unreadable: nothing to move a surface by.
    c.transform =
        TOM::Transform{1, 0, 0, 0, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 1, 0, 0, 0};
    vmtest::writeTom(dir.file("nan.tom"), c);
    EXPECT_FALSE(Vorn::getTOMtransform(dir.file("nan.tom"), untouched, true));
    EXPECT_EQ(untouched[0], 7.0f);

    // A file that is not TOM fails without printing anything.
    dir.put("text.tom", "not a TOM file");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Vorn::getTOMtransform(dir.file("text.tom"), m, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Vorn::getTOMtransform(dir.file("missing.tom"), m, true));
    // Only a file that cannot be opened prints a line, naming the file.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "getTOMtransform: failed to open file " + dir.file("missing.tom") + "\n");
}

}  // namespace
