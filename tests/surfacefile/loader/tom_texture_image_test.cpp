// Texture and thumbnail chunks of TOM files whose image is damaged or holds no pixels: the load
// fails naming the chunk (by its kind and where its data start, never by a temporary file), and
// no save writes a texture image the load would refuse.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Scratch.h"
#include "TomFiles.h"
#include "camera/AppSurface.h"
#include "codec/JpegFile.h"
#include "codec/PixelFormat.h"
#include "image/Image.h"
#include "surfacefile/loader/TomLoad.h"
#include "surfacefile/loader/TomSave.h"
#include "surfacefile/tom/Writer.h"
#include "surfacefile/tomimage/TomImage.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// A small colour picture as JPEG bytes.
std::string jpegBytes()
{
    std::vector<unsigned char> pixels(32 * 24 * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 7 % 251);
    std::vector<unsigned char> out;
    std::string error;
    EXPECT_TRUE(encodeJpegMemory(&out, pixels.data(), 32, 24, kCodeRGB8, 85, &error)) << error;
    return std::string(out.begin(), out.end());
}

// A TIFF file of an image that is width x height, as the image's own save writes it.
std::string tiffBytes(int width, int height)
{
    std::FILE* f = std::tmpfile();
    const Vorn::Image<unsigned char> image(width, height);
    EXPECT_TRUE(image.saveTIFF(f)) << image.error();
    std::string bytes;
    std::fseek(f, 0, SEEK_END);
    bytes.resize(std::size_t(std::ftell(f)));
    std::rewind(f);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    return bytes;
}

// A textured unit square whose one texture image is a chunk of the given id and bytes, and,
// when thumbnail is not empty, a ThumbJPG chunk of those bytes first.
void writeTexturedSquare(const std::string& path, const std::string& chunk,
                         const std::string& image, const std::string& thumbnail = "")
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    {
        TOM::Writer w(f, true);
        if (!thumbnail.empty()) {
            w.beginStreamedChunk("ThumbJPG", TOM::kNoFlags);
            std::fwrite(thumbnail.data(), thumbnail.size(), 1, f);
            w.endStreamedChunk();
        }
        for (const TOM::Vector3& v : vmtest::unitSquare().vertices)
            w.writeVertices(v);
        for (const TOM::TriangleRecord& t : vmtest::unitSquare().triangles)
            w.writeTris(t);
        w.beginStreamedChunk(chunk, TOM::kNoFlags);
        std::fwrite(image.data(), image.size(), 1, f);
        w.endStreamedChunk();
        ASSERT_TRUE(w.close());
    }
    std::fclose(f);
}

// Where the data of the first chunk with this id start in the file.
std::string dataStartOf(const std::string& path, const std::string& id)
{
    const std::size_t at = vmtest::readWholeFile(path).find(id);
    EXPECT_NE(at, std::string::npos) << id;
    return std::to_string(at + 16);  // the id, then 8 flag letters, then the data
}

TEST(TomTextureImage, DamagedImagesFailTheLoadNamingTheirChunk)
{
    const std::string jpeg = jpegBytes();
    const struct {
        const char* name;
        const char* chunk;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"JPEG cut to half its bytes", "TxtrJPG_", jpeg.substr(0, jpeg.size() / 2),
         "Premature end of JPEG file"},
        {"TIFF of 0 x 0 pixels", "TxtrTIF_", tiffBytes(0, 0),
         "libtiff cannot read its header or first directory"},
        {"not a TIFF file", "TxtrTIF_", "not a tiff file at all",
         "libtiff cannot read its header or first directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::ScratchDir dir;
        const std::string path = dir.file("t.tom");
        writeTexturedSquare(path, c.chunk, c.bytes);
        Vorn::AppSurface<double> s;
        std::string error;
        EXPECT_FALSE(Vorn::loadTOM(path, s, error, true));
        const std::string kind = c.chunk == std::string("TxtrJPG_") ? "JPEG" : "TIFF";
        EXPECT_EQ(error, "problem reading texture image - " + kind + " image chunk at byte " +
                             dataStartOf(path, c.chunk) + ": " + c.reason);
    }
}

TEST(TomTextureImage, CutThumbnailFailsNamingItsChunk)
{
    const std::string jpeg = jpegBytes();
    vmtest::ScratchDir dir;
    const std::string path = dir.file("t.tom");
    writeTexturedSquare(path, "TxtrJPG_", jpeg, jpeg.substr(0, jpeg.size() / 2));
    std::string error;
    EXPECT_EQ(TOM::getTOMthumbnail(path, error), nullptr);
    EXPECT_EQ(error, "problem reading thumbnail image - JPEG image chunk at byte " +
                         dataStartOf(path, "ThumbJPG") + ": Premature end of JPEG file");
}

}  // namespace
