// surface-thumbnail as a process: thumbnails rendered from a flat square, found beside a surface
// file, and the errors of the lookup.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "RunProgram.h"
#include "Scratch.h"
#include "TomFiles.h"
#include "ToolUsageText.h"
#include "image/Image.h"
#include "imagefile/ImageLoader.h"

namespace {

std::unique_ptr<Vorn::ImageA> load(const std::filesystem::path& path)
{
    ImageLoader loader;
    return std::unique_ptr<Vorn::ImageA>(loadImage(loader, path.string(), false));
}

vmtest::RunResult run(const vmtest::ScratchDir& dir, const std::vector<std::string>& args)
{
    return vmtest::runProgram(SURFACE_THUMBNAIL_PROGRAM, args, dir.path());
}

// The unit square in z = 0 facing +z, or facing -z with its corners in the other order.
TOM::Contents square(bool facingUp)
{
    TOM::Contents c = vmtest::unitSquare();
    if (!facingUp)
        c.triangles = {vmtest::triangleRecord(0, 2, 1), vmtest::triangleRecord(0, 3, 2)};
    return c;
}

TEST(SurfaceThumbnail, FlatSquareRendered)
{
    struct Case {
        bool facingUp;
        unsigned char grey;
    };
    for (const Case c : {Case{true, 204}, Case{false, 40}}) {
        SCOPED_TRACE(c.facingUp ? "facing +z" : "facing -z");
        vmtest::ScratchDir dir;
        vmtest::writeTom((dir.path() / "square.tom").string(), square(c.facingUp));
        const vmtest::RunResult r = run(dir, {"-generate", "square.tom", "thumb.png"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto image = load(dir.path() / "thumb.png");
        const auto* grey =
            dynamic_cast<const Vorn::Image<Vorn::monoA<unsigned char>>*>(image.get());
        ASSERT_NE(grey, nullptr);
        ASSERT_EQ(grey->width(), 320);
        ASSERT_EQ(grey->height(), 240);
        // The side spans 239 pixel steps: rows 1..239 of the saved image (the camera's -119..119),
        // centred horizontally: columns 41..279.
        int covered = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 320; ++x) {
                const auto& p = grey->pixel(x, y);
                const bool inside = y >= 1 && x >= 41 && x <= 279;
                if (inside) {
                    ASSERT_EQ(p.alpha(), 255) << x << "," << y;
                    ASSERT_EQ(p.grey(), c.grey) << x << "," << y;
                    ++covered;
                } else {
                    ASSERT_EQ(p.alpha(), 0) << x << "," << y;
                    ASSERT_EQ(p.grey(), 0) << x << "," << y;
                }
            }
        EXPECT_EQ(covered, 239 * 239);
    }
}

TEST(SurfaceThumbnail, Lookups)
{
    vmtest::ScratchDir dir;
    Vorn::Image<unsigned char> small(4, 3);
    ASSERT_TRUE(small.save((dir.path() / "a.thumb.png").string()));
    ASSERT_TRUE(small.save((dir.path() / "b.thumb").string() + ".tmp.png"));
    std::filesystem::rename(dir.path() / "b.thumb.tmp.png", dir.path() / "b.thumb");
    vmtest::writeTom((dir.path() / "plain.tom").string(), vmtest::unitSquare());

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
        int width;  // of the image written, 0 for none
    };
    const Case cases[] = {
        {{"a.obj", "out.png"}, 0, "", 4},
        {{"b.obj", "out.png"},
         1,
         "surface-thumbnail: no thumbnail for b.obj (failed to find image file of known format "
         "and given base name); b.obj does not open: No such file or directory\n",
         0},
        {{"plain.tom", "out.png"},
         1,
         "surface-thumbnail: no thumbnail for plain.tom (failed to find thumbnail); -generate "
         "renders one from the surface\n",
         0},
        {{"-generate", "plain.tom", "out.png"}, 0, "", 320},
        {{"-generate", "missing.obj", "out.png"},
         1,
         "surface-thumbnail: failed to load surface from file missing.obj; reason given was "
         "\"could not open missing.obj: No such file or directory\"\n",
         0},
        {{"a.obj"},
         1,
         vmtest::withUsage(
             SURFACE_THUMBNAIL_PROGRAM,
             {"", {}, {}, "", "surface-thumbnail: the image file OUTPUT is missing\n<usage>", 1})
             .err,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back());
        std::filesystem::remove(dir.path() / "out.png");
        const vmtest::RunResult r = run(dir, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.err);
        const auto image = load(dir.path() / "out.png");
        EXPECT_EQ(image ? image->width() : 0, c.width);
    }
}

}  // namespace

namespace {

// The first sample at (x, y) of an 8-bit grey or RGB image; -1 for any other pixel type.
int sampleAt(const Vorn::ImageA& image, int x, int y)
{
    if (const auto* grey = Vorn::imageCast<unsigned char>(&image))
        return grey->pixel(x, y);
    if (const auto* rgb = Vorn::imageCast<Vorn::RGB<unsigned char>>(&image))
        return rgb->pixel(x, y)[0];
    return -1;
}

// Every format the help names is written, from a grey thumbnail rendered with alpha as from one
// a surface file's neighbour holds in RGBA: the formats without alpha get the colour laid over
// black, .pgm its grey.
TEST(SurfaceThumbnail, EveryFormatNamedIsWritten)
{
    vmtest::ScratchDir dir;
    vmtest::writeTom((dir.path() / "square.tom").string(), square(true));
    Vorn::Image<Vorn::RGBA<unsigned char>> beside(4, 3);
    beside.pixel(1, 1) = Vorn::RGBA<unsigned char>(200, 100, 50, 255);
    beside.pixel(2, 1) = Vorn::RGBA<unsigned char>(200, 100, 50, 0);
    ASSERT_TRUE(beside.save((dir.path() / "a.thumb.png").string()));
    dir.put("a.obj", "v 0 0 0\n");

    struct Case {
        std::string ending;
        int tolerance;  // of the samples read back; -1: the format is not read back
    };
    const Case cases[] = {{".png", 0}, {".jpg", 12}, {".JPEG", 12}, {".ppm", 0}, {".pgm", 0},
                          {".bmp", 0}, {".tif", 0},  {".tiff", 0},  {".tga", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        const std::string rendered = "thumb" + c.ending, found = "found" + c.ending;
        vmtest::RunResult r = run(dir, {"-generate", "square.tom", rendered});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        r = run(dir, {"a.obj", found});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ASSERT_TRUE(std::filesystem::exists(dir.path() / rendered));
        ASSERT_TRUE(std::filesystem::exists(dir.path() / found));
        if (c.tolerance < 0 || c.ending == ".png")
            continue;
        // The square's grey inside, black where the background was transparent.
        const auto image = load(dir.path() / rendered);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width(), 320);
        EXPECT_NEAR(sampleAt(*image, 160, 120), 204, c.tolerance);
        EXPECT_NEAR(sampleAt(*image, 5, 120), 0, c.tolerance);
        if (c.ending[1] == 'j' || c.ending[1] == 'J')
            continue;  // four by three pixels of JPEG blur into each other
        const auto small = load(dir.path() / found);
        ASSERT_NE(small, nullptr);
        const int expected =
            c.ending == ".pgm" ? (299 * 200 + 587 * 100 + 114 * 50 + 500) / 1000 : 200;
        EXPECT_EQ(sampleAt(*small, 1, 1), expected);
        EXPECT_EQ(sampleAt(*small, 2, 1), 0);
    }
}

// A leaning pyramid whose faces all look different ways, every coordinate a small multiple of a
// power of two times 2^k: exact in float at every scale, so that a view framed alike at every
// size draws the same pixels.
std::string pyramidObj(int k)
{
    const double corners[5][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0.25, 0.5, 1}};
    std::string text;
    char line[128];
    for (const auto& c : corners) {
        std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", std::ldexp(c[0], k),
                      std::ldexp(c[1], k), std::ldexp(c[2], k));
        text += line;
    }
    return text + "f 1 2 5\nf 2 3 5\nf 3 4 5\nf 4 1 5\nf 1 4 3\nf 1 3 2\n";
}

// Near 1e-10 and 1e21 the view was framed with squares of the pixel size beyond the range of a
// float, and the picture came out blank; every finite size is drawn as at its own size.
TEST(SurfaceThumbnail, EverySizeDrawnAlike)
{
    vmtest::ScratchDir dir;
    dir.put("own.obj", pyramidObj(0));
    // Outputs named apart from the surfaces: an image named like an OBJ file is its texture.
    ASSERT_EQ(run(dir, {"-generate", "own.obj", "own-view.png"}).exitCode, 0);
    const std::string own = dir.read("own-view.png");
    for (const int k : {-120, -34, -30, 66, 70, 120}) {
        SCOPED_TRACE("2^" + std::to_string(k));
        dir.put("scaled.obj", pyramidObj(k));
        const vmtest::RunResult r = run(dir, {"-generate", "scaled.obj", "scaled-view.png"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(dir.read("scaled-view.png") == own);
    }
}

// Surfaces that would render as a blank picture are refused with what is so, and nothing is
// written (an earlier file stays): a surface too small for the float coordinates of the view (its
// pixel size is a subnormal number), a flat floor seen edge-on, a triangle whose corners lie on a
// line, and a TOM file whose stored transform is not finite, which the loaders refuse.
TEST(SurfaceThumbnail, BlankPicturesRefused)
{
    vmtest::ScratchDir dir;
    dir.put("tiny.obj", pyramidObj(-132));
    dir.put("floor.obj", "v 0 0 0\nv 10 0 0\nv 10 0 10\nv 0 0 10\nf 1 2 3\nf 1 3 4\n");
    dir.put("line.obj", "v 0 0 0\nv 1 1 0\nv 2 2 0\nf 1 2 3\n");
    TOM::Contents nan = square(true);
    nan.transform = TOM::Transform{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, std::nanf(""), 0};
    vmtest::writeTom(dir.file("nan.tom"), nan);
    const std::string cannot = "surface-thumbnail: cannot render a thumbnail of ";
    const std::string edgeOn =
        ": nothing of the surface faces the view (every triangle is seen "
        "edge-on)\n";
    const struct {
        const char* file;
        std::string err;
    } cases[] = {
        {"tiny.obj", cannot + "tiny.obj: its size is beyond what the view can frame (too small "
                              "for the precision of its coordinates)\n"},
        {"floor.obj", cannot + "floor.obj" + edgeOn},
        {"line.obj", cannot + "line.obj" + edgeOn},
        {"nan.tom",
         "surface-thumbnail: failed to load surface from file nan.tom; reason given "
         "was \"value that is not finite in transform chunk\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        dir.put("out.png", "old");
        const vmtest::RunResult r = run(dir, {"-generate", c.file, "out.png"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(dir.read("out.png"), "old");
    }
}

}  // namespace
