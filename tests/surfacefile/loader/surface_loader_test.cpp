// SurfaceLoader: the reader chosen by the file's ending, the stored transform of the float form,
// textures left out on request, and the thumbnail note.

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TomFiles.h"
#include "image/Image.h"
#include "surfacefile/loader/SurfaceLoader.h"

namespace {

using Vorn::AppSurface;
using Vorn::Surface;
using Vorn::SurfaceLoader;

// Each case writes the same TOM contents under a different name, so only the name's ending decides
// whether the load succeeds, and an empty message is the mark of success.
struct EndingCase {
    const char* name;     // the file written (a TOM file whatever its name)
    const char* message;  // "" when it loads
};

// Google Test uses this to print a parameter, so a failing case is reported by its file name
// rather than as raw bytes.
void PrintTo(const EndingCase& c, std::ostream* os)
{
    *os << c.name;
}

// Case does not matter for ".tom" (three spellings load). Only the last ending counts ("a.tom.bak"
// fails), and it must match whole ("a.tomx" fails). A name with no ending fails, and each other
// surface ending gets its own not-supported text in lower case ("a.OBJ" gives ".obj").
const EndingCase kEndings[] = {
    {"a.tom", ""},
    {"a.TOM", ""},
    {"a.ToM", ""},
    {"a.tom.bak", "unrecognised input file type"},
    {"a.tomx", "unrecognised input file type"},
    {"a", "unrecognised input file type"},
    {"a.omc", ".omc surface files are not supported in this build"},
    {"a.OBJ", ".obj surface files are not supported in this build"},
    {"a.stl", ".stl surface files are not supported in this build"},
    {"a.tsb", ".tsb surface files are not supported in this build"},
    {"a.aop", ".aop surface files are not supported in this build"},
    {"a.heds", ".heds surface files are not supported in this build"},
};

class SurfaceLoaderEnding : public ::testing::TestWithParam<EndingCase> {};

TEST_P(SurfaceLoaderEnding, ChoosesTheReaderByEnding)
{
    const EndingCase& c = GetParam();
    vmtest::ScratchDir dir;
    vmtest::writeTom(dir.file(c.name), vmtest::unitSquare());
    // Both loader forms read the same file, so the double and float readers are held to the same
    // ending rules and texts.
    for (const bool asDouble : {true, false}) {
        AppSurface<double> app;
        Surface<float> plain;
        // A surface that is not empty beforehand: every load clears it.
        app.addVertex({1, 2, 3});
        plain.addVertex({1, 2, 3});
        // The result and message are taken from whichever form ran, so the checks below serve
        // both.
        bool ok = false;
        std::string message;
        if (asDouble) {
            SurfaceLoader<double> loader;
            loader.surface = &app;
            ok = loader.load(dir.file(c.name));
            // The value load returns and the loader's ok field must agree.
            EXPECT_EQ(loader.ok, ok);
            message = loader.message;
        } else {
            SurfaceLoader<float> loader;
            loader.surface = &plain;
            ok = loader.load(dir.file(c.name));
            EXPECT_EQ(loader.ok, ok);
            message = loader.message;
        }
        // A case loads exactly when its expected message is empty.
        EXPECT_EQ(ok, *c.message == '\0');
        EXPECT_EQ(message, c.message);
        // A load that succeeds leaves the square's 4 vertices in place of the seeded one. A
        // failing load leaves 0, so the seeded vertex shows that even a failed load clears the
        // surface.
        const std::uint64_t vertices = asDouble ? app.numVertices() : plain.numVertices();
        EXPECT_EQ(vertices, ok ? 4u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, SurfaceLoaderEnding, ::testing::ValuesIn(kEndings));

// The unit square with the single normal (0, 0, 1), and entries 2, 5 and 8 of each triangle record
// zeroed, so the test can check that normal 0 turns with the surface.
TOM::Contents movedSquare()
{
    TOM::Contents c = vmtest::unitSquare();
    c.normals = {{0, 0, 1}};
    for (auto& t : c.triangles)
        t[2] = t[5] = t[8] = 0;
    // A quarter turn about z, scaled by 2: the loader re-orthonormalises it.
    c.transform = TOM::Transform{0, -2, 0, 2, 0, 0, 0, 0, 2, 10, 20, 30};
    return c;
}

// The float form moves the surface by the stored transform; the double form never does.
TEST(SurfaceLoader, FloatFormMovedByStoredTransform)
{
    vmtest::ScratchDir dir;
    vmtest::writeTom(dir.file("m.tom"), movedSquare());
    Surface<float> s;
    SurfaceLoader<float> loader;
    loader.surface = &s;
    ASSERT_TRUE(loader.load(dir.file("m.tom"))) << loader.message;
    ASSERT_TRUE(loader.haveStoredTransform);
    const float* m = loader.storedTransform;
    // After loading, each row must have unit length: row (0, -2, 0) has squared length 4 in the
    // file and 1 once loaded.
    for (int i = 0; i < 3; ++i) {
        double norm = 0;
        for (int k = 0; k < 3; ++k)
            norm += double(m[3 * i + k]) * m[3 * i + k];
        EXPECT_NEAR(norm, 1.0, 1e-6);
    }
    EXPECT_EQ(m[9], 10.0f);
    // Vertex 1 at (1, 0, 0) goes to R (1, 0, 0) + t.
    const auto& v = s.findVertex(1)->second;
    EXPECT_FLOAT_EQ(v.x, m[0] + 10);
    EXPECT_FLOAT_EQ(v.y, m[3] + 20);
    EXPECT_FLOAT_EQ(v.z, m[6] + 30);
    // A normal is turned but not translated: (0, 0, 1) becomes the third column (m[2], m[5],
    // m[8]).
    const auto& n = s.findNormal(0)->second;
    EXPECT_FLOAT_EQ(n.nx, m[2]);
    EXPECT_FLOAT_EQ(n.nz, m[8]);

    // With applying switched off the transform is still reported, but vertex 1 keeps x = 1.
    loader.applyStoredTransform = false;
    ASSERT_TRUE(loader.load(dir.file("m.tom")));
    EXPECT_TRUE(loader.haveStoredTransform);
    EXPECT_EQ(s.findVertex(1)->second.x, 1.0f);

    // The double form reports no stored transform and leaves the vertices in place. It hands the
    // transform to app.transform() instead, with the x translation 10 at index 9.
    AppSurface<double> app;
    SurfaceLoader<double> doubleLoader;
    doubleLoader.surface = &app;
    ASSERT_TRUE(doubleLoader.load(dir.file("m.tom")));
    EXPECT_FALSE(doubleLoader.haveStoredTransform);
    EXPECT_EQ(app.findVertex(1)->second.x, 1.0);
    EXPECT_NEAR(app.transform()[9], 10.0, 0);

    // With no transform in the file, haveStoredTransform is false even while applying is on, so
    // the earlier load's true does not linger.
    TOM::Contents plain = movedSquare();
    plain.transform.reset();
    vmtest::writeTom(dir.file("p.tom"), plain);
    loader.applyStoredTransform = true;
    ASSERT_TRUE(loader.load(dir.file("p.tom")));
    EXPECT_FALSE(loader.haveStoredTransform);
    EXPECT_EQ(s.findVertex(1)->second.x, 1.0f);
}

TEST(SurfaceLoader, TexturesLeftOutOnRequest)
{
    VM_REQUIRE_REALDATA();
    vmtest::ScratchDir dir;
    TOM::Contents c = vmtest::unitSquare();
    // One image, an atlas group using it, and legacy texture vertices: the surface counts two
    // atlases.
    c.images = {{"TxtrPNG_", vmtest::realImage(vmtest::kRealPng)}};
    TOM::AtlasGroup atlas;
    atlas.images = {0};
    atlas.texVertices = {{0, 0, 0}};
    atlas.corners = {{0, 0, 0}};
    c.atlases = {atlas};
    c.texVertices = {{0, 0}};  // a legacy atlas as well
    vmtest::writeTom(dir.file("t.tom"), c);
    AppSurface<double> s;
    SurfaceLoader<double> loader;
    loader.surface = &s;
    ASSERT_TRUE(loader.load(dir.file("t.tom"))) << loader.message;
    EXPECT_EQ(s.numAtlases(), 2u);
    // Reloading the same file with textures switched off leaves 0 atlases, so the two from the
    // previous load are cleared rather than kept.
    loader.loadTextures = false;
    ASSERT_TRUE(loader.load(dir.file("t.tom"))) << loader.message;
    EXPECT_EQ(s.numAtlases(), 0u);
}

// Asked for, a missing thumbnail is a note, not a failure; a TOM file never takes the image
// beside it.
TEST(SurfaceLoader, ThumbnailNote)
{
    VM_REQUIRE_REALDATA();
    vmtest::ScratchDir dir;
    TOM::Contents c = vmtest::unitSquare();
    vmtest::writeTom(dir.file("a.tom"), c);
    // An image with a thumbnail-style name next to the TOM file, which the loader must not take.
    dir.put("a.thumb.png", vmtest::realImage(vmtest::kRealPng));
    AppSurface<double> s;
    SurfaceLoader<double> loader;
    loader.surface = &s;
    loader.loadThumbnail = true;
    // The load still succeeds; only the message carries the note, and no thumbnail is set.
    EXPECT_TRUE(loader.load(dir.file("a.tom")));
    EXPECT_EQ(loader.message, "failed to load thumbnail");
    EXPECT_FALSE(loader.thumbnail);

    // With a JPEG embedded in the file, the next load clears the earlier note and finds the
    // 227-pixel-wide image.
    c.thumbnail = TOM::ImageChunk{"ThumbJPG", vmtest::realImage(vmtest::kRealJpeg)};
    vmtest::writeTom(dir.file("b.tom"), c);
    EXPECT_TRUE(loader.load(dir.file("b.tom")));
    EXPECT_EQ(loader.message, "");
    ASSERT_TRUE(loader.thumbnail);
    EXPECT_EQ(loader.thumbnail->window_.width(), 227);

    // Switching the flag off also drops the thumbnail kept from the previous load.
    loader.loadThumbnail = false;
    EXPECT_TRUE(loader.load(dir.file("b.tom")));
    EXPECT_FALSE(loader.thumbnail);
}

}  // namespace
