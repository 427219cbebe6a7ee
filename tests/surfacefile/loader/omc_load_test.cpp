// Loading OMC scans as capture surfaces: vertex placement, the height map and its texture,
// the removal beyond |z| = 30 and of samples beyond float range, and the error table (files
// written by the OMC writer or by hand).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "OmcBytes.h"
#include "Scratch.h"
#include "codec/JpegFile.h"
#include "realdata.h"
#include "surfacefile/loader/OmcLoad.h"
#include "surfacefile/loader/SurfaceLoader.h"
#include "surfacefile/tom/OmcWriter.h"

namespace {

// Writes a scan with the OMC writer; heightScale 4 reads a valid height h back as 4h + 3.
void writeScan(const std::string& path, const std::vector<std::int16_t>& heights, int width,
               int rows, float spacing, float heightScale = 4.0f,
               const std::vector<unsigned char>& texture = {})
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    OMC::Writer writer(f);
    ASSERT_TRUE(writer.write(heights, texture, std::int16_t(width), std::int16_t(rows), spacing,
                             spacing, heightScale));
    std::fclose(f);
}

using vmtest::omcHeader40;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

template <class T>
class OmcLoad : public ::testing::Test {
protected:
    vmtest::ScratchDir dir;
};
using Precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(OmcLoad, Precisions);

TYPED_TEST(OmcLoad, PlacesEverySampleAndKeepsTheHeights)
{
    const int width = 5, rows = 4;
    std::vector<std::int16_t> heights(width * rows);
    for (int k = 0; k < width * rows; ++k)
        heights[std::size_t(k)] = static_cast<std::int16_t>(k % 7 - 3);
    const std::string path = this->dir.file("scan.omc");
    writeScan(path, heights, width, rows, 0.5f);

    Vorn::AppSurface<TypeParam> surface;
    std::string error;
    ASSERT_TRUE(Vorn::loadOMC(path, surface, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(surface.numVertices(), std::uint64_t(width * rows));
    EXPECT_EQ(surface.numTriangles(), std::uint64_t(2 * (width - 1) * (rows - 1)));
    EXPECT_EQ(surface.numNormals(), std::uint64_t(width * rows));
    EXPECT_EQ(surface.numAtlases(), 0u);
    EXPECT_EQ(surface.numBoundaries(), 1u);
    // Vertex ids run column by column, the row fastest; the writer mirrors the rows.
    for (int i = 0; i < width; ++i) {
        for (int j = 0; j < rows; ++j) {
            const auto v = surface.findVertex(unsigned(i * rows + j));
            ASSERT_NE(v, surface.vertsEnd());
            const float z = 4.0f * heights[std::size_t((rows - 1 - j) * width + i)] + 3;
            EXPECT_EQ(v->second.x, TypeParam(0.5f * float(i)));
            EXPECT_EQ(v->second.y, TypeParam(0.5f * float(j)));
            EXPECT_EQ(v->second.z, TypeParam(z));
            EXPECT_EQ(surface.heightMap().pixel(i, j), z);
        }
    }
    EXPECT_EQ(surface.heightMap().xScale, 0.5f);
    EXPECT_EQ(surface.heightMap().zScale, 1.0f);
    EXPECT_TRUE(surface.heightMap().images.empty());
}

TYPED_TEST(OmcLoad, RemovesVerticesBeyondThirty)
{
    // heightScale 8: h = 2 gives 22, h = 3 exactly 30 (kept), h = 4 gives 38 (removed).
    const std::vector<std::int16_t> heights = {2, 2, 2, 2, 3, 2, 2, 2, 4};
    const std::string path = this->dir.file("tall.omc");
    writeScan(path, heights, 3, 3, 1.0f, 8.0f);
    Vorn::AppSurface<TypeParam> surface;
    std::string error;
    ASSERT_TRUE(Vorn::loadOMC(path, surface, error)) << error;
    EXPECT_EQ(surface.numVertices(), 8u);
    for (auto v = surface.vertsBegin(); v != surface.vertsEnd(); ++v)
        EXPECT_LE(v->second.z, TypeParam(30));
    EXPECT_TRUE(surface.findVertex(4) != surface.vertsEnd());  // the centre, at exactly 30
    // The removed vertex is corner b of cell (2, 1), split along a-d: one triangle uses it.
    EXPECT_EQ(surface.numTriangles(), 7u);
    EXPECT_EQ(surface.numBoundaries(), 1u);
}

TYPED_TEST(OmcLoad, KeepsTheEmbeddedJpegAsTheTextureImage)
{
    VM_REQUIRE_REALDATA();
    const std::string jpeg =
        vmtest::readWholeFile(vmtest::realdataDir() / "image/libjpeg-turbo/testorig.jpg");
    ASSERT_FALSE(jpeg.empty());
    const std::string path = this->dir.file("textured.omc");
    writeScan(path, {1, 2, 3, 4}, 2, 2, 1.0f, 4.0f,
              std::vector<unsigned char>(jpeg.begin(), jpeg.end()));
    Vorn::AppSurface<TypeParam> surface;
    std::string error;
    ASSERT_TRUE(Vorn::loadOMC(path, surface, error)) << error;
    EXPECT_EQ(surface.numAtlases(), 0u);
    const auto& images = surface.heightMap().images;
    ASSERT_EQ(images.size(), 1u);
    ASSERT_EQ(images.begin()->first, "Texture");
    const auto* texture =
        dynamic_cast<const Vorn::Image<Vorn::RGB<unsigned char>>*>(images.begin()->second.get());
    ASSERT_NE(texture, nullptr);

    std::vector<unsigned char> pixels;
    unsigned w = 0, h = 0, code = 10;
    std::string message;
    ASSERT_TRUE(decodeJpegMemory(reinterpret_cast<const unsigned char*>(jpeg.data()),
                                 unsigned(jpeg.size()), &pixels, &w, &h, &code, &message));
    ASSERT_EQ(texture->window().width(), int(w));
    ASSERT_EQ(texture->window().height(), int(h));
    // The first decoded row is the top row.
    const auto& topLeft = texture->pixel(0, int(h) - 1);
    EXPECT_EQ(topLeft.r(), pixels[0]);
    EXPECT_EQ(topLeft.g(), pixels[1]);
    const auto& bottomRight = texture->pixel(int(w) - 1, 0);
    EXPECT_EQ(bottomRight.b(), pixels[pixels.size() - 1]);
}

TYPED_TEST(OmcLoad, ReportsEachProblem)
{
    const std::string ok = this->dir.file("ok.omc");
    writeScan(ok, {1, 2, 3, 4}, 2, 2, 1.0f);
    struct Case {
        const char* name;
        std::string bytes;  // empty: the file is missing
        std::string error;
    };
    const std::string twoZeroBytes(2, '\0');  // eight 0 values
    const std::vector<Case> cases = {
        {"missing file", "",
         "failed to open " + this->dir.file("case.omc") +
             " for reading: No such file or directory"},
        {"not an OMC file", "GFX" + std::string(1000, '\0'), "unsupported OMC file version"},
        {"too few heights", omcHeader40(3, 3, twoZeroBytes), "too few heights for the grid"},
        {"width 1", omcHeader40(1, 4, twoZeroBytes), "unsupported grid size"},
        {"no rows", omcHeader40(2, 0, twoZeroBytes), "unsupported grid size"},
        {"negative width", omcHeader40(-2, 2, twoZeroBytes), "unsupported grid size"},
        {"negative rows", omcHeader40(2, -2, twoZeroBytes), "unsupported grid size"},
        {"column spacing not a number", omcHeader40(2, 2, twoZeroBytes, kNaN),
         "value that is not finite in the header's column spacing"},
        {"row spacing infinite", omcHeader40(2, 2, twoZeroBytes, 1, kInf),
         "value that is not finite in the header's row spacing"},
        {"height scale minus infinity", omcHeader40(2, 2, twoZeroBytes, 1, 1, -kInf),
         "value that is not finite in the header's height scale"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = this->dir.file("case.omc");
        std::remove(path.c_str());
        if (!c.bytes.empty())
            this->dir.put("case.omc", c.bytes);
        Vorn::AppSurface<TypeParam> surface;
        std::string error;
        ASSERT_TRUE(Vorn::loadOMC(ok, surface, error)) << error;
        EXPECT_FALSE(Vorn::loadOMC(path, surface, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(surface.numVertices(), 4u);  // untouched
    }
}

TYPED_TEST(OmcLoad, ClearsTheSurfaceForATextureThatIsNoJpeg)
{
    const std::string path = this->dir.file("bad_texture.omc");
    writeScan(path, {1, 2, 3, 4}, 2, 2, 1.0f, 4.0f, {'n', 'o', 't', ' ', 'J', 'P', 'E', 'G'});
    Vorn::AppSurface<TypeParam> surface;
    std::string error;
    EXPECT_FALSE(Vorn::loadOMC(path, surface, error));
    const std::string prefix = "failed to load texture data, the reason was: \"";
    EXPECT_EQ(error.substr(0, prefix.size()), prefix);
    EXPECT_GT(error.size(), prefix.size() + 1);
    EXPECT_EQ(error.back(), '"');
    EXPECT_EQ(surface.numVertices(), 0u);
}

// A sample whose place is beyond float range (a height or a spacing times its index) is missing:
// it leaves the surface with its triangles, and the normals are taken without it.
TYPED_TEST(OmcLoad, SamplesBeyondFloatRangeAreMissing)
{
    // Codes of 0 0 0 0 5 0 0 0 0 (and one 0 of padding): a 3 x 3 grid with 5 in the middle.
    const std::string middleFive = {'\0', '\x94', '\0'};
    const std::string zeros(3, '\0');  // twelve 0 values
    const struct {
        const char* name;
        std::string bytes;
        std::uint64_t vertices, triangles, boundaries;
        bool flat;  // what is left lies in z = 0
    } cases[] = {
        {"all finite", omcHeader40(3, 3, middleFive), 9, 8, 1, false},
        // 5 x 1e38 is beyond float range; the other heights are 0. The cells around the middle
        // split along the diagonal that avoids it: one triangle of each stays.
        {"a height beyond float range", omcHeader40(3, 3, middleFive, 1, 1, 1e38f), 8, 4, 2, true},
        // The fifth column lies at 4e38; the cells beside it lose both triangles. (Rows 1e-30
        // apart keep the float normals of the rest within range.)
        {"a column beyond float range", omcHeader40(5, 2, zeros, 1e38f, 1e-30f), 8, 6, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        this->dir.put("scan.omc", c.bytes);
        Vorn::AppSurface<TypeParam> surface;
        std::string error = "old";
        ASSERT_TRUE(Vorn::loadOMC(this->dir.file("scan.omc"), surface, error)) << error;
        EXPECT_EQ(error, "old");
        EXPECT_EQ(surface.numVertices(), c.vertices);
        EXPECT_EQ(surface.numTriangles(), c.triangles);
        EXPECT_EQ(surface.numBoundaries(), c.boundaries);
        EXPECT_TRUE(surface.checkConsistency(true));
        for (auto v = surface.vertsBegin(); v != surface.vertsEnd(); ++v)
            EXPECT_TRUE(std::isfinite(v->second.x) && std::isfinite(v->second.y) &&
                        std::isfinite(v->second.z))
                << v->first;
        // One unit normal a vertex, straight up where the grid left is flat.
        EXPECT_EQ(surface.numNormals(), c.vertices);
        for (auto n = surface.normalsBegin(); n != surface.normalsEnd(); ++n) {
            const auto& m = n->second;
            EXPECT_NEAR(m.nx * m.nx + m.ny * m.ny + m.nz * m.nz, 1, 1e-6) << n->first;
            if (c.flat) {
                EXPECT_EQ(m.nz, TypeParam(1)) << n->first;
            }
        }
    }
}

TYPED_TEST(OmcLoad, AWidthOfZeroIsAnEmptySurface)
{
    this->dir.put("empty.omc", omcHeader40(0, 3, std::string(1, '\0')));
    Vorn::AppSurface<TypeParam> surface;
    std::string error;
    EXPECT_TRUE(Vorn::loadOMC(this->dir.file("empty.omc"), surface, error)) << error;
    EXPECT_EQ(surface.numVertices(), 0u);
}

}  // namespace

namespace {

TEST(OmcSurfaceLoader, LoadsScansByTheirEndingInEitherPrecision)
{
    vmtest::ScratchDir dir;
    writeScan(dir.file("scan.OMC"), {1, 2, 3, 4, 5, 6}, 3, 2, 1.0f);

    Vorn::AppSurface<double> surface;
    Vorn::SurfaceLoader<double> loader;
    loader.surface = &surface;
    EXPECT_TRUE(loader.load(dir.file("scan.OMC"))) << loader.message;
    EXPECT_EQ(surface.numVertices(), 6u);
    EXPECT_EQ(surface.numTriangles(), 4u);

    Vorn::AppSurface<float> capture;
    Vorn::SurfaceLoader<float> floatLoader;
    floatLoader.surface = &capture;
    EXPECT_TRUE(floatLoader.load(dir.file("scan.OMC"))) << floatLoader.message;
    EXPECT_EQ(capture.numVertices(), 6u);
    EXPECT_FALSE(floatLoader.haveStoredTransform);

    EXPECT_FALSE(loader.load(dir.file("missing.omc")));
    EXPECT_EQ(loader.message, "failed to open " + dir.file("missing.omc") +
                                  " for reading: No such file or directory");
}

TEST(OmcSurfaceLoader, RefusesAFloatSurfaceThatIsNoCaptureSurface)
{
    vmtest::ScratchDir dir;
    writeScan(dir.file("scan.omc"), {1, 2, 3, 4}, 2, 2, 1.0f);
    Vorn::Surface<float> plain;
    Vorn::SurfaceLoader<float> loader;
    loader.surface = &plain;
    EXPECT_FALSE(loader.load(dir.file("scan.omc")));
    EXPECT_EQ(loader.message, "an OMC scan loads only into a capture surface (AppSurface<float>)");
    EXPECT_EQ(plain.numVertices(), 0u);
}

}  // namespace
