// getThumbnail: the thumbnail embedded in a TOM file, or an image file beside another surface
// file.

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "TomFiles.h"
#include "image/Image.h"
#include "surfacefile/tomimage/TomImage.h"
#include "view/Thumbnail.h"

namespace {

// One lookup: the files laid out, the path asked for, and the width and error text expected.
struct ThumbnailCase {
    const char* name;
    // Files written before the lookup: name, then the real image it holds ("" for none) or, for
    // a ".tom" name, the thumbnail chunk id and the real image ("" for a TOM without one).
    std::vector<std::pair<std::string, std::string>> files;
    // Chunk id embedded in the a.tom and a.TOM written in every case; an empty id writes them
    // without a thumbnail.
    std::string chunkId;
    const char* path;
    int width;  // of the thumbnail found, 0 for none
    // Expected error text, "" when found. "failed to open " stands for a text the test builds from
    // the path.
    const char* error;
};

void PrintTo(const ThumbnailCase& c, std::ostream* os)
{
    *os << c.name;
}

// Error text for a path that is not a TOM file when no usable image lies beside it.
const char* const kNotFound = "failed to find image file of known format and given base name";

// Beside a non-TOM surface, the thumbnail is named base + ".thumb." + png or jpg, and PNG wins
// when both exist (32 wide rather than 227). A bare ".thumb" is not taken, and the surface
// ending's case does not matter. A TOM path uses only its embedded chunk, the JPEG chunk decodes
// as JPEG whatever the header type, and b.tom is never written.
const ThumbnailCase kCases[] = {
    {"png_beside", {{"a.thumb.png", vmtest::kRealPng}}, "", "a.obj", 32, ""},
    {"jpeg_beside_upper_case_surface", {{"a.thumb.jpg", vmtest::kRealJpeg}}, "", "a.STL", 227, ""},
    {"png_before_jpeg",
     {{"a.thumb.jpg", vmtest::kRealJpeg}, {"a.thumb.png", vmtest::kRealPng}},
     "",
     "a.obj",
     32,
     ""},
    {"bare_thumb", {{"a.thumb", vmtest::kRealPng}}, "", "a.obj", 0, kNotFound},
    {"nothing_beside", {}, "", "a.heds", 0, kNotFound},
    {"tom_without_thumbnail",
     {{"a.thumb.png", vmtest::kRealPng}},
     "",
     "a.tom",
     0,
     "failed to find thumbnail"},
    {"tom_png", {}, "ThumbPNG", "a.tom", 32, ""},
    {"tom_jpeg_header_says_png", {}, "ThumbJPG", "a.TOM", 227, ""},
    {"tom_missing", {}, "", "b.tom", 0, "failed to open "},
};

class ThumbnailLookup : public ::testing::TestWithParam<ThumbnailCase> {};

TEST_P(ThumbnailLookup, FindsTheStoredThumbnail)
{
    VM_REQUIRE_REALDATA();
    const ThumbnailCase& c = GetParam();
    vmtest::ScratchDir dir;
    for (const auto& [name, image] : c.files)
        dir.put(name, vmtest::realImage(image));
    TOM::Contents tom = vmtest::unitSquare();
    if (!c.chunkId.empty())
        tom.thumbnail = TOM::ImageChunk{
            c.chunkId,
            vmtest::realImage(c.chunkId == "ThumbPNG" ? vmtest::kRealPng : vmtest::kRealJpeg)};
    // Every case shares the same header thumbnailType, so only the chunk's own bytes can tell PNG
    // from JPEG.
    TOM::Header header;
    header.thumbnailType = 1;
    vmtest::writeTom(dir.file("a.tom"), tom, &header);
    vmtest::writeTom(dir.file("a.TOM"), tom, &header);

    // The lookup alone; rendering a missing thumbnail is tested through surface-thumbnail.
    {
        // The result starts with stale text and no thumbnail, so the checks show that getThumbnail
        // overwrites the error, with "" on success.
        ThumbnailResult result{"old text", nullptr};
        const bool found = getThumbnail(result, dir.file(c.path), false);
        EXPECT_EQ(found, c.width != 0);
        EXPECT_EQ(found, result.thumbnail != nullptr);
        if (found) {
            EXPECT_EQ(result.thumbnail->window_.width(), c.width);
        }
        // A missing file's error holds the full scratch path and the system's text, so it is built
        // here rather than kept in the table.
        if (std::string(c.error) == "failed to open ")
            EXPECT_EQ(result.error,
                      "failed to open " + dir.file(c.path) + ": No such file or directory");
        else
            EXPECT_EQ(result.error, c.error);
    }
}

// Each instance is named by its case name rather than by an index.
INSTANTIATE_TEST_SUITE_P(Cases, ThumbnailLookup, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TomThumbnail, DamagedImageAndNonTomFile)
{
    VM_REQUIRE_REALDATA();
    vmtest::ScratchDir dir;
    TOM::Contents tom = vmtest::unitSquare();
    // Only the first 60 bytes of the PNG are stored, so the chunk is present but cannot be
    // decoded.
    tom.thumbnail = TOM::ImageChunk{"ThumbPNG", vmtest::realImage(vmtest::kRealPng).substr(0, 60)};
    vmtest::writeTom(dir.file("d.tom"), tom);
    std::string error = "old";
    EXPECT_FALSE(TOM::getTOMthumbnail(dir.file("d.tom"), error));
    EXPECT_THAT(error, ::testing::StartsWith("problem reading thumbnail image - "));
    // Some detail must follow the fixed prefix, and the old text must be gone.
    EXPECT_GT(error.size(), std::string("problem reading thumbnail image - ").size());

    // A plain text file fails on its signature even though its name ends in ".tom".
    dir.put("n.tom", "plain text");
    EXPECT_FALSE(TOM::getTOMthumbnail(dir.file("n.tom"), error));
    EXPECT_EQ(error, "Not a TOM file (invalid signature)");
}

}  // namespace
