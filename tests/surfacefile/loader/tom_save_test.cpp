// Saving TOM surfaces: load(save(s)) gives s back over ids, normals and every texture kind,
// shared images, corners with two texture vertices and the extras of a capture (landmarks on a
// vertex, an edge and inside a triangle, named loop sets with and without edges, the transform);
// the same bytes with one and with eight encoding threads, and the bytes of known-good saves of a
// grid of 50,000 triangles; and every failure leaves an earlier file as it was, with no
// temporary file.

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
#include "image/Image.h"
#include "meshfile/GridSurface.h"
#include "surface/RigidTransform.h"
#include "surfacefile/loader/TomLoad.h"
#include "surfacefile/loader/TomSave.h"

namespace {

using Vorn::AppSurface;
using Vorn::ImageA;
using Rgb = Vorn::RGB<unsigned char>;

std::shared_ptr<Vorn::Image<Rgb>> picture(int w, int h, int seed)
{
    auto image = std::make_shared<Vorn::Image<Rgb>>(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image->pixel(x, y) = Rgb((unsigned char)(x * 16 + seed), (unsigned char)(y * 30),
                                     (unsigned char)(seed * 40 + x * y));
    return image;
}

using Point = Vorn::PointOnSurface<double>;

Point inTriangle(const AppSurface<double>& s, unsigned id, double b0, double b1, double b2)
{
    Point p;
    p.setInTriangle(s.findTriangle(id), Vorn::Vec3<double>(b0, b1, b2), true);
    return p;
}

// Four vertices with gapped ids, two triangles, vertex normals, two atlases sharing one image, a
// corner with two texture vertices, a transform, a metadata entry, landmarks on a vertex, an
// edge and inside a triangle, and named loop sets: a closed curve, isolated vertices, none.
struct Sample {
    AppSurface<double> s;
    std::vector<boost::shared_ptr<ImageA>> images;

    Sample()
    {
        const double p[4][3] = {{0, 0, 0.5}, {1, 0, 0.25}, {1, 1, 0}, {0, 1, 0.125}};
        const unsigned vid[4] = {0, 5, 7, 20};
        std::vector<AppSurface<double>::VertexIter> v;
        for (int i = 0; i < 4; ++i)
            v.push_back(s.addVertex(Vorn::Vertex<double>(p[i][0], p[i][1], p[i][2]), vid[i]));
        s.addTriangle(v[0], v[1], v[2], 3);
        s.addTriangle(v[0], v[2], v[3], 9);
        s.buildBoundaries();
        Vorn::fillVertexNormals(s);
        for (int i = 0; i < 3; ++i)
            images.emplace_back(new Vorn::Image<Rgb>(*picture(12 + 4 * i, 8, i)));
        auto a = s.addTextureAtlas(0);
        auto b = s.addTextureAtlas(2);
        a->second.name = "front";
        b->second.name = "back";
        a->second.images = {images[0], images[1]};
        b->second.images = {images[1], boost::shared_ptr<ImageA>(), images[2]};
        auto tri = [&](unsigned id) { return s.findTriangle(id)->second; };
        unsigned k = 0;
        for (unsigned corner = 0; corner < 3; ++corner) {
            auto ta = a->second.addTexVertex({0.125 * corner, 0.25, images[corner % 2].get()},
                                             10 + 3 * corner);
            a->second.attachTexVertex(tri(3).halfEdge(corner), ta);
            auto tb = b->second.addTexVertex({0.5, 0.0625 * corner, images[1 + corner % 2].get()});
            b->second.attachTexVertex(tri(9).halfEdge(corner), tb);
            ++k;
        }
        // A second texture vertex on the first corner of triangle 9.
        auto extra = b->second.addTexVertex({0.75, 0.875, images[2].get()}, 40);
        b->second.attachTexVertex(tri(9).halfEdge(0), extra);
        s.setTransform({0.6, -0.8, 0, 0.8, 0.6, 0, 0, 0, 1, 1.5, -2, 3});
        s.metadata["scanner"] = "grid";

        Point mark;
        mark.setOnVertex(v[1]);
        s.setLandmark("corner", mark);
        mark.setOnEdge(tri(3).halfEdge(2), 0.5);
        s.setLandmark("diagonal", mark);
        s.setLandmark("inside", inTriangle(s, 9, 0.25, 0.25, 0.5));

        Vorn::LoopsOnSurface<double> closed;
        closed.setNextVertexId(s.getNextVertexId());
        closed.setNextEdgeId(s.getNextEdgeId());
        std::vector<Point> curve = {inTriangle(s, 9, 0.5, 0.25, 0.25),
                                    inTriangle(s, 9, 0.25, 0.5, 0.25),
                                    inTriangle(s, 9, 0.25, 0.25, 0.5)};
        curve.push_back(curve.front());
        closed.addPolyline(curve);
        int mode = 0;
        for (auto lv = closed.verticesBegin(); lv != closed.verticesEnd(); ++lv)
            closed.setVertexMode(lv, ++mode);
        s.setNamedLoops("closed", closed);
        Vorn::LoopsOnSurface<double> dots;
        dots.addVertex(inTriangle(s, 3, 0.5, 0.25, 0.25));
        dots.addVertex(inTriangle(s, 9, 0.125, 0.375, 0.5));
        s.setNamedLoops("dots", dots);
        s.setNamedLoops("empty", Vorn::LoopsOnSurface<double>());
    }
};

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

// Appends an image of pixel type P to the first atlas.
template <class P>
void addImage(struct Sample& sample)
{
    sample.s.atlasesBegin()->second.images.push_back(
        boost::shared_ptr<ImageA>(new Vorn::Image<P>(2, 2)));
}

void addImageWithoutPixels(Sample& sample)
{
    sample.s.atlasesBegin()->second.images.push_back(
        boost::shared_ptr<ImageA>(new Vorn::Image<Rgb>(5, 0)));
}

TEST(TomSave, EveryFailureKeepsTheOldFile)
{
    vmtest::ScratchDir dir;
    dir.put("old.tom", "old contents");
    auto thumbnail = picture(8, 8, 1);
    Vorn::Image<Rgb> empty;
    struct Case {
        const char* name;
        std::function<void(Sample&)> change;
        int textureType;
        int thumbnailType;
        ImageA* thumbnail;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"unknown thumbnail type", nullptr, 1, 3, thumbnail.get(), "unknown thumbnail type"},
        {"thumbnail that cannot be saved", nullptr, 1, 1, &empty,
         "failed to save thumbnail, because \""},
        {"texture vertex without an image",
         [](Sample& s) {
             s.s.atlasesBegin()->second.addTexVertex({0, 0, nullptr}, 90);
         },
         1, 0, nullptr, "texture vertex 90 of atlas 0 has no image in the atlases' image lists"},
        {"texture vertex of an image in no list",
         [](Sample& s) {
             static Vorn::Image<Rgb> stray(2, 2);
             s.s.atlasesBegin()->second.addTexVertex({0, 0, &stray}, 91);
         },
         2, 0, nullptr, "texture vertex 91 of atlas 0 has no image in the atlases' image lists"},
        {"texture vertices without images written", nullptr, 7, 0, nullptr,
         "texture type 7 writes no texture images for the texture vertices"},
        {"an image PNG cannot hold", addImage<float>, 1, 0, nullptr,
         "Failed to pack Texture image"},
        {"an image JPEG cannot hold", addImage<Vorn::RGBA<unsigned char>>, 2, 0, nullptr,
         "Failed to pack Texture image: 2; "},
        {"an image TIFF cannot hold", addImage<Vorn::RGBA<unsigned char>>, 3, 0, nullptr,
         "Failed to save Texture; "},
        // No image file holds an image without pixels: whatever the kind, none is written.
        {"a PNG image without pixels", addImageWithoutPixels, 1, 0, nullptr,
         "texture image 2 is 5 x 0: it holds no pixels"},
        {"a JPEG image without pixels", addImageWithoutPixels, 2, 0, nullptr,
         "texture image 2 is 5 x 0: it holds no pixels"},
        {"a TIFF image without pixels", addImageWithoutPixels, 3, 0, nullptr,
         "texture image 2 is 5 x 0: it holds no pixels"},
        {"atlas images without their chunks",
         [](Sample& s) {
             // An atlas with an image that no texture vertex names.
             s.s.clearTextureAtlases();
             s.s.addTextureAtlas(0)->second.images = {s.images[0]};
         },
         7, 0, nullptr, "texture type 7 writes no texture images for the atlases' images"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sample sample;
        if (c.change)
            c.change(sample);
        std::string error;
        EXPECT_FALSE(Vorn::saveTOM(dir.file("old.tom"), sample.s, c.textureType, c.thumbnailType,
                                   c.thumbnail, false, error));
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        EXPECT_EQ(dir.read("old.tom"), "old contents");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()),
                  1);
    }
    Sample sample;
    std::string error;
    EXPECT_FALSE(Vorn::saveTOM(dir.file("missing/s.tom"), sample.s, 1, 0, nullptr, false, error));
    EXPECT_EQ(error, "failed to open " + dir.file("missing/s.tom"));
}

// A number the file would hold as an infinity or NaN refuses the save with its element named,
// before anything is written: vertices, normals and texture vertices written, the transform. A
// number that rounds to the largest float32 is stored.
TEST(TomSave, NumbersBeyondFloatRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string beyond = " lies beyond the range of the float32 numbers a TOM file stores";
    struct Case {
        const char* name;
        std::function<void(AppSurface<double>&)> change;
        bool withNormals;
        std::string error;  // "" where the save goes through
    };
    const Case cases[] = {
        {"vertex beyond float",
         [](AppSurface<double>& s) {
             s.setVertexPosition(s.findVertex(7), {1e39, 1, 0});
         },
         false, "vertex 7 at (1e+39, 1, 0)" + beyond},
        {"vertex below minus float",
         [](AppSurface<double>& s) {
             s.setVertexPosition(s.findVertex(5), {1, -1e300, 0.25});
         },
         false, "vertex 5 at (1, -1e+300, 0.25)" + beyond},
        {"vertex not a number",
         [&](AppSurface<double>& s) {
             s.setVertexPosition(s.findVertex(20), {0, 1, nan});
         },
         false, "vertex 20 at (0, 1, nan)" + beyond},
        {"vertex that rounds to the largest float",
         [](AppSurface<double>& s) {
             s.setVertexPosition(s.findVertex(20), {3.4028235e38, 1, 0});
         },
         false, ""},
        {"normal beyond float",
         [](AppSurface<double>& s) {
             s.setNormalVector(s.normalsBegin(), {0, 0, 1e40});
         },
         true, "vertex normal 0 (0, 0, 1e+40)" + beyond},
        {"normal beyond float, normals left out",
         [](AppSurface<double>& s) {
             s.setNormalVector(s.normalsBegin(), {0, 0, 1e40});
         },
         false, ""},
        {"texture vertex beyond float",
         [](AppSurface<double>& s) {
             s.atlasesBegin()->second.findTexVertex(13)->second.u = -4e38;
         },
         false, "texture vertex 13 of atlas 0 (-4e+38, 0.25)" + beyond},
        {"transform beyond float",
         [](AppSurface<double>& s) {
             s.setTransform({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 5e38, 0});
         },
         false, "the transform value (5e+38)" + beyond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::ScratchDir dir;
        Sample sample;
        c.change(sample.s);
        std::string error;
        EXPECT_EQ(Vorn::saveTOM(dir.file("s.tom"), sample.s, 1, 0, nullptr, c.withNormals, error),
                  c.error.empty());
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(dir.exists("s.tom"), c.error.empty());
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
