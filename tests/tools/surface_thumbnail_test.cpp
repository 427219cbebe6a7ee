// surface-thumbnail as a process: thumbnails rendered from a flat square, found beside a surface
// file, and the errors of the lookup.

#include <gtest/gtest.h>

#include <memory>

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
         "and given base name); -generate renders one from the surface\n",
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
         "\"could not open missing.obj\"\n",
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
