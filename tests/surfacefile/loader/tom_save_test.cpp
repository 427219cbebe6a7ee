// Saving TOM surfaces: load(save(s)) gives s back over ids, normals and every texture kind,
// shared images, corners with two texture vertices and the extras of a capture (landmarks on a
// vertex, an edge and inside a triangle, named loop sets with and without edges, the transform);
// the same bytes with one and with eight encoding threads, and the bytes of known-good saves of a
// grid of 50,000 triangles. The saves that fail are tom_save_failure_test.cpp's.

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Fnv1a.h"
#include "RunProgram.h"
#include "Scratch.h"
#include "TomSaveSample.h"
#include "image/Image.h"
#include "meshfile/GridSurface.h"
#include "surface/RigidTransform.h"
#include "surfacefile/loader/TomLoad.h"
#include "surfacefile/loader/TomSave.h"

namespace {

using vmtest::inTriangle;
using vmtest::picture;
using vmtest::Point;
using vmtest::Rgb;
using vmtest::Sample;
using Vorn::AppSurface;
using Vorn::ImageA;

std::string text(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", double(float(value)));
    return buffer;
}

// A point by the elements it lies on (named through the two maps) and its position to six
// digits.
std::string pointText(const Point& p, std::map<unsigned, unsigned>& vertexName,
                      std::map<unsigned, unsigned>& triangleName)
{
    std::string out;
    if (p.onVertex) {
        out = "vertex " + std::to_string(vertexName[p.vertex->first]);
    } else if (p.onEdge) {
        unsigned a = vertexName[p.halfEdge->vertex->first];
        unsigned b = vertexName[p.halfEdge->twin->vertex->first];
        out = "edge " + std::to_string(std::min(a, b)) + "-" + std::to_string(std::max(a, b));
    } else if (p.inTriangle) {
        out = "triangle " + std::to_string(triangleName[p.triangle->first]);
    }
    const auto x = p.position();
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, " at %.6g %.6g %.6g", x[0], x[1], x[2]);
    return out + buffer;
}

// The extras of a capture surface: landmarks, the area (its whole triangles, whether it cuts
// triangles, its bounding loops and its size), and each loop set's vertices (points and modes)
// and edges (ends and the next of both halves) by rank.
void describeExtras(const AppSurface<double>& s, std::map<unsigned, unsigned>& vertexName,
                    std::map<unsigned, unsigned>& triangleName, std::vector<std::string>& out)
{
    for (const auto& [name, p] : s.landmarks())
        out.push_back("landmark " + name + " " + pointText(p, vertexName, triangleName));
    const auto& area = s.area();
    std::set<unsigned> inside;
    for (const auto& t : area.interior())
        inside.insert(triangleName[t->first]);
    std::string line = "area";
    for (unsigned t : inside)
        line += " " + std::to_string(t);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, " cut %d loops %zu size %.6g", int(area.hasCutTriangles()),
                  area.boundingLoops().size(), area.area());
    out.push_back(line + buffer);
    for (const auto& [name, loops] : s.namedLoopSets()) {
        out.push_back("loop set " + name + " loops " + std::to_string(loops.loopCount()));
        std::map<unsigned, unsigned> vertexRank, edgeRank;
        for (auto v = loops.verticesBegin(); v != loops.verticesEnd(); ++v) {
            vertexRank.emplace(v->first, unsigned(vertexRank.size()));
            out.push_back(" vertex mode " + std::to_string(v->second.mode) + " " +
                          pointText(v->second.point, vertexName, triangleName));
        }
        for (auto e = loops.edgesBegin(); e != loops.edgesEnd(); ++e)
            edgeRank.emplace(e->first, unsigned(edgeRank.size()));
        for (auto e = loops.edgesBegin(); e != loops.edgesEnd(); ++e) {
            std::string line = " edge";
            for (const auto& h : e->second.halfEdges) {
                const auto& next = h.next->edge->second;
                line += " " + std::to_string(vertexRank[h.vertex->first]) + ">" +
                        std::to_string(edgeRank[h.next->edge->first]) +
                        (h.next == &next.halfEdges[1] ? "b" : "a");
            }
            out.push_back(line);
        }
    }
}

// The surface written out by ids (or by ranks, for a file saved without ids), coordinates as
// float, atlases by rank, images by their first place over the atlases.
std::vector<std::string> describe(AppSurface<double>& s, bool byRank, bool normals)
{
    std::map<unsigned, unsigned> vertexName, triangleName;
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v)
        vertexName[v->first] = byRank ? unsigned(vertexName.size()) : v->first;
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        triangleName[t->first] = byRank ? unsigned(triangleName.size()) : t->first;
    std::map<const ImageA*, unsigned> imageName;
    for (auto a = s.atlasesBegin(); a != s.atlasesEnd(); ++a)
        for (const auto& image : a->second.images)
            if (image)
                imageName.emplace(image.get(), unsigned(imageName.size()));
    std::vector<std::string> out;
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v)
        out.push_back("v " + std::to_string(vertexName[v->first]) + " " + text(v->second.x) + " " +
                      text(v->second.y) + " " + text(v->second.z));
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
        std::string line = "t " + std::to_string(triangleName[t->first]);
        for (unsigned k = 0; k < 3; ++k) {
            line += " " + std::to_string(vertexName[t->second.vertex(k)->first]);
            const auto n = t->second.halfEdge(k)->normal;
            if (normals && n != Vorn::Surface<double>::nullNormal)
                line += " (" + text(n->second.nx) + " " + text(n->second.ny) + " " +
                        text(n->second.nz) + ")";
        }
        out.push_back(line);
    }
    unsigned atlasRank = 0;
    for (auto a = s.atlasesBegin(); a != s.atlasesEnd(); ++a, ++atlasRank) {
        auto& atlas = a->second;
        std::string line = "a " + std::to_string(atlasRank) + " " + atlas.name + " images";
        for (const auto& image : atlas.images)
            if (image)
                line += " " + std::to_string(imageName.at(image.get()));
        out.push_back(line);
        std::map<unsigned, unsigned> tvName;
        for (auto tv = atlas.texVerticesBegin(); tv != atlas.texVerticesEnd(); ++tv) {
            tvName[tv->first] = unsigned(tvName.size());
            out.push_back("tv " + std::to_string(tvName[tv->first]) + " " + text(tv->second.u) +
                          " " + text(tv->second.v) + " " +
                          std::to_string(imageName.at(tv->second.image)));
        }
        for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
            for (unsigned k = 0; k < 3; ++k) {
                std::string corner =
                    "c " + std::to_string(triangleName[t->first]) + " " + std::to_string(k);
                for (const auto& tv : atlas.texVertexQueue(t->second.halfEdge(k)))
                    corner += " " + std::to_string(tvName[tv->first]);
                out.push_back(corner);
            }
        }
    }
    describeExtras(s, vertexName, triangleName, out);
    return out;
}

std::vector<const ImageA*> imageList(const AppSurface<double>& s)
{
    std::vector<const ImageA*> out;
    for (auto a = s.atlasesBegin(); a != s.atlasesEnd(); ++a)
        for (const auto& image : a->second.images)
            if (image && std::find(out.begin(), out.end(), image.get()) == out.end())
                out.push_back(image.get());
    return out;
}

struct SaveCase {
    bool withIds;
    bool withNormals;
    int textureType;
};

class TomSaveRoundTrip : public ::testing::TestWithParam<SaveCase> {};

TEST_P(TomSaveRoundTrip, LoadGivesTheSurfaceBack)
{
    const SaveCase c = GetParam();
    Sample sample;
    vmtest::ScratchDir dir;
    const std::string path = dir.file("s.tom");
    std::string error;
    ASSERT_TRUE(
        Vorn::saveTOM(path, sample.s, c.textureType, 0, nullptr, c.withNormals, c.withIds, error))
        << error;
    // The independent reader of the file layout takes the file and finds every index in range.
    const vmtest::RunResult listing =
        vmtest::runProgram(PYTHON3_PROGRAM, {TOM_READ_SCRIPT, path}, dir.path(), {}, 60);
    EXPECT_EQ(listing.exitCode, 0) << listing.err;
    for (const char* line :
         {"Metadata 1\n", "Vertices 4\n", "Tris____ 2\n", "TexVertA 4\n", "CnrTexVs 4\n",
          "Lndmarks 3\n", "LoopName 6\nNLoopVts 3\nNLVModes 3\nNLoopEgs 3\nNLpCnct_ 3\n",
          "LoopName 4\nNLoopVts 2\nNLVModes 2\nLoopName 5\nTrnsform 1\n", "EndTOM__ 0\n"})
        EXPECT_NE(listing.out.find(line), std::string::npos) << line << listing.out;
    EXPECT_EQ(listing.out.find("VertxIds 4\n") != std::string::npos, c.withIds);
    EXPECT_EQ(listing.out.find("Normals_ 4\n") != std::string::npos, c.withNormals);

    AppSurface<double> loaded;
    ASSERT_TRUE(Vorn::loadTOM(path, loaded, error, true)) << error;
    EXPECT_EQ(describe(loaded, false, c.withNormals),
              describe(sample.s, !c.withIds, c.withNormals));
    if (!c.withNormals) {
        EXPECT_EQ(loaded.numNormals(), 0u);
    }
    EXPECT_EQ(loaded.textureType(), c.textureType);
    EXPECT_EQ(loaded.metadata, sample.s.metadata);
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(loaded.transform()[i], sample.s.transform()[i], 1e-6) << i;

    const auto before = imageList(sample.s);
    const auto after = imageList(loaded);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        const auto* original = dynamic_cast<const Vorn::Image<Rgb>*>(before[i]);
        const auto* read = dynamic_cast<const Vorn::Image<Rgb>*>(after[i]);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->window(), original->window());
        if (c.textureType != 2) {
            EXPECT_TRUE(std::equal(original->begin(), original->end(), read->begin()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, TomSaveRoundTrip,
                         ::testing::Values(SaveCase{false, false, 1}, SaveCase{true, false, 1},
                                           SaveCase{false, true, 1}, SaveCase{true, true, 1},
                                           SaveCase{false, false, 2}, SaveCase{true, true, 2},
                                           SaveCase{false, true, 3}, SaveCase{true, false, 3}),
                         [](const auto& info) {
                             return std::string(info.param.withIds ? "Ids" : "NoIds") +
                                    (info.param.withNormals ? "Normals" : "NoNormals") +
                                    std::to_string(info.param.textureType);
                         });

TEST(TomSave, TextureTypeZeroWritesNoAtlas)
{
    Sample sample;
    vmtest::ScratchDir dir;
    std::string error;
    ASSERT_TRUE(Vorn::saveTOM(dir.file("s.tom"), sample.s, 0, 0, nullptr, true, true, error));
    AppSurface<double> loaded;
    ASSERT_TRUE(Vorn::loadTOM(dir.file("s.tom"), loaded, error, true)) << error;
    EXPECT_EQ(loaded.numAtlases(), 0u);
    EXPECT_EQ(loaded.numTriangles(), 2u);
    EXPECT_EQ(loaded.textureType(), 0);
}

TEST(TomSave, OneAndEightThreadsWriteTheSameBytes)
{
    Sample sample;
    vmtest::ScratchDir dir;
    const int saved = omp_get_max_threads();
    for (int type : {1, 2}) {
        std::string bytes[2];
        for (int run = 0; run < 2; ++run) {
            omp_set_num_threads(run == 0 ? 1 : 8);
            std::string error;
            ASSERT_TRUE(
                Vorn::saveTOM(dir.file("t.tom"), sample.s, type, 0, nullptr, true, false, error))
                << error;
            bytes[run] = vmtest::readWholeFile(dir / "t.tom");
        }
        EXPECT_EQ(bytes[0], bytes[1]) << "texture type " << type;
    }
    omp_set_num_threads(saved);
}

TEST(TomSave, ThumbnailsOfTheGivenKind)
{
    Sample sample;
    vmtest::ScratchDir dir;
    auto thumbnail = picture(32, 24, 5);
    std::string error;
    for (int type : {1, 2}) {
        ASSERT_TRUE(
            Vorn::saveTOM(dir.file("s.tom"), sample.s, 1, type, thumbnail.get(), false, error))
            << error;
        const std::string bytes = vmtest::readWholeFile(dir / "s.tom");
        EXPECT_NE(bytes.find(type == 1 ? "ThumbPNG" : "ThumbJPG"), std::string::npos);
    }
    // A thumbnail given with kind 0 is ignored.
    ASSERT_TRUE(Vorn::saveTOM(dir.file("s.tom"), sample.s, 1, 0, thumbnail.get(), false, error));
    EXPECT_EQ(vmtest::readWholeFile(dir / "s.tom").find("Thumb"), std::string::npos);
    // None given: one is rendered from the surface and written in the kind asked.
    for (int type : {1, 2}) {
        testing::internal::CaptureStderr();
        ASSERT_TRUE(Vorn::saveTOM(dir.file("s.tom"), sample.s, 1, type, nullptr, false, error));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const std::string bytes = vmtest::readWholeFile(dir / "s.tom");
        EXPECT_NE(bytes.find(type == 1 ? "ThumbPNG" : "ThumbJPG"), std::string::npos);
    }
}

// A floor in the plane y = 0 is seen edge-on by the thumbnail's view: drawn, it would be a blank
// picture, which is not stored as its thumbnail.
TEST(TomSave, NoBlankThumbnailIsGenerated)
{
    AppSurface<double> floor;
    const double p[4][3] = {{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}};
    std::vector<AppSurface<double>::VertexIter> v;
    for (const auto& q : p)
        v.push_back(floor.addVertex(Vorn::Vertex<double>(q[0], q[1], q[2])));
    floor.addTriangle(v[0], v[1], v[2]);
    floor.addTriangle(v[0], v[2], v[3]);
    floor.buildBoundaries();
    vmtest::ScratchDir dir;
    std::string error;
    for (int type : {1, 2}) {
        testing::internal::CaptureStderr();
        ASSERT_TRUE(Vorn::saveTOM(dir.file("f.tom"), floor, 0, type, nullptr, false, error))
            << error;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to generate thumbnail image\n");
        EXPECT_EQ(vmtest::readWholeFile(dir / "f.tom").find("Thumb"), std::string::npos);
    }
}

}  // namespace

namespace {

// The shortest form writes the texture kind the surface was read with and a rendered thumbnail
// of that kind (PNG for TIFF textures), none for kind 0.
TEST(TomSave, ShortestFormKeepsTheTextureKind)
{
    vmtest::ScratchDir dir;
    for (int type : {0, 1, 2, 3}) {
        SCOPED_TRACE(type);
        Sample sample;
        sample.s.setTextureType(type);
        std::string error;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(Vorn::saveTOM(dir.file("s.tom"), sample.s, error)) << error;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const std::string bytes = vmtest::readWholeFile(dir / "s.tom");
        EXPECT_EQ(bytes.find("ThumbPNG") != std::string::npos, type == 1 || type == 3);
        EXPECT_EQ(bytes.find("ThumbJPG") != std::string::npos, type == 2);
        AppSurface<double> loaded;
        ASSERT_TRUE(Vorn::loadTOM(dir.file("s.tom"), loaded, error, true)) << error;
        EXPECT_EQ(loaded.textureType(), type);
        EXPECT_EQ(loaded.numAtlases(), type == 0 ? 0u : 2u);
        EXPECT_EQ(loaded.numNormals(), 0u);
    }
}

}  // namespace

namespace {

// Areas of whole triangles (the selection alone) and areas through cut triangles (their
// boundary loops), saved with and without ids: the same area comes back, and the independent
// reader finds every record in range.
TEST(TomSaveExtras, AreasWithAndWithoutCutTriangles)
{
    vmtest::ScratchDir dir;
    for (bool withIds : {false, true}) {
        for (int kind = 0; kind < 2; ++kind) {
            SCOPED_TRACE(std::string(withIds ? "ids, " : "no ids, ") +
                         (kind == 0 ? "whole triangles" : "cut triangles"));
            Sample sample;
            AppSurface<double>& s = sample.s;
            if (kind == 0) {
                Vorn::TriangleSet<double> whole{s.findTriangle(3)};
                s.setArea(Vorn::AreaOnSurface<double>(s, whole));
            } else {
                const std::vector<Point> curve = {
                    inTriangle(s, 9, 0.5, 0.25, 0.25), inTriangle(s, 9, 0.25, 0.5, 0.25),
                    inTriangle(s, 9, 0.25, 0.25, 0.5), inTriangle(s, 9, 0.5, 0.25, 0.25)};
                s.setArea(Vorn::AreaOnSurface<double>(s, curve));
                ASSERT_TRUE(s.area().hasCutTriangles());
            }
            const std::string path = dir.file("a.tom");
            std::string error;
            ASSERT_TRUE(Vorn::saveTOM(path, s, 1, 0, nullptr, false, withIds, error)) << error;
            const vmtest::RunResult listing =
                vmtest::runProgram(PYTHON3_PROGRAM, {TOM_READ_SCRIPT, path}, dir.path(), {}, 60);
            EXPECT_EQ(listing.exitCode, 0) << listing.err;
            EXPECT_EQ(listing.out.find("SlctTris 1\n") != std::string::npos, kind == 0);
            EXPECT_EQ(listing.out.find("LoopVrts ") != std::string::npos, kind == 1);
            AppSurface<double> loaded;
            ASSERT_TRUE(Vorn::loadTOM(path, loaded, error, true)) << error;
            EXPECT_EQ(describe(loaded, false, false), describe(s, !withIds, false));
        }
    }
}

}  // namespace

namespace {

// A 160 x 160 grid of 50,562 triangles with normals and one atlas over three images, every 97th
// triangle removed (gaps in the triangle ids, boundary half-edges inside), every 89th triangle's
// first corner with a second texture vertex; large enough that its corner records are built in
// several blocks.
struct GridSample {
    AppSurface<double> s;
    std::vector<boost::shared_ptr<ImageA>> images;

    GridSample()
    {
        constexpr int n = 160;
        for (int i = 0; i < 3; ++i)
            images.emplace_back(new Vorn::Image<Rgb>(*picture(16 + 8 * i, 16, i)));
        Vorn::PointGrid<double> points(boost::extents[n][n]);
        Vorn::TexCellGrid<double> cells(boost::extents[n][n]);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                points[i][j] =
                    Vorn::SVector<3, double>(i, j, std::sin(i * 0.1) * std::cos(j * 0.13));
                cells[i][j].u = double(i) / n;
                cells[i][j].v = double(j) / n;
                cells[i][j].image = images[std::size_t(i * 3 / n)].get();
            }
        Vorn::createSurface(s, points, cells, images, true);
        // The grid's atlas lists its images in no fixed order: the file's image order is fixed
        // here.
        auto& atlas = s.atlasesBegin()->second;
        atlas.images = images;
        std::vector<AppSurface<double>::TriangleIter> drop;
        unsigned k = 0;
        for (auto t = s.trisBegin(); t != s.trisEnd(); ++t, ++k) {
            if (k % 97 == 0)
                drop.push_back(t);
            else if (k % 89 == 0)
                atlas.attachTexVertex(t->second.halfEdge(0),
                                      atlas.addTexVertex({0.5, 0.25, images[1].get()}));
        }
        for (auto t : drop)
            s.removeTriangle(t);
        s.metadata["scanner"] = "grid";
    }
};

// The saver's bytes do not depend on how its work is spread over threads: these checksums were
// taken from the plain one-chunk-at-a-time saver.
TEST(TomSave, GridFilesKeepTheirBytes)
{
    GridSample sample;
    vmtest::ScratchDir dir;
    const int saved = omp_get_max_threads();
    struct Case {
        int textureType;
        bool withNormals;
        bool withIds;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {1, true, true, 365296973101931108ull},
        {2, false, false, 3933744867938698832ull},
        {3, true, false, 2386130634044973234ull},
    };
    for (const Case& c : cases) {
        for (const int threads : {1, 3, 8}) {
            omp_set_num_threads(threads);
            std::string error;
            ASSERT_TRUE(Vorn::saveTOM(dir.file("g.tom"), sample.s, c.textureType, 0, nullptr,
                                      c.withNormals, c.withIds, error))
                << error;
            EXPECT_EQ(vmtest::fnv1a(vmtest::readWholeFile(dir / "g.tom")), c.expected)
                << "texture type " << c.textureType << ", " << threads << " threads";
        }
    }
    omp_set_num_threads(saved);
}

}  // namespace
