// The embedded preview a raw file carries ("-e"), delivered as an 8-bit RGB image or refused with
// its reason, on small DNG files written with a JPEG preview.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/JpegFile.h"
#include "image/Image.h"
#include "imagefile/ImageLoader.h"
#include "imagefile/RawDecoder.h"
#include "raw_test_files.h"

using namespace Vorn;
using namespace rawtest;

namespace {

constexpr unsigned kW = 32, kH = 24;

class RawPreview : public ::testing::Test {
protected:
    ScratchDir dir;
};

std::vector<unsigned char> redJpeg(unsigned w, unsigned h)
{
    std::vector<unsigned char> rgb(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = 200;
        rgb[i + 1] = 50;
        rgb[i + 2] = 10;
    }
    std::vector<unsigned char> jpeg;
    std::string error;
    EXPECT_TRUE(encodeJpegMemory(&jpeg, rgb.data(), w, h, 10, 95, &error)) << error;
    return jpeg;
}

// A grey raw picture with a 16 x 12 red JPEG preview.
void writePreviewDng(const std::string& path)
{
    DngInfo info;
    info.withPreview = true;
    info.previewJpeg = redJpeg(16, 12);
    info.previewWidth = 16;
    info.previewHeight = 12;
    writeDng(path, flatMosaic(kW, kH, 20000), kW, kH, info);
}

TEST_F(RawPreview, EmbeddedPreview)
{
    const std::string path = dir.file("preview.CR2");
    writePreviewDng(path);

    ImageLoader loader;
    loader.usePreview_ = true;
    auto image = load(loader, path);
    ASSERT_TRUE(image) << loader.error_;
    auto* rgb = imageCast<RGB<unsigned char>>(image.get());
    ASSERT_TRUE(rgb);
    EXPECT_EQ(rgb->width(), 16);
    EXPECT_EQ(rgb->height(), 12);
    for (const RGB<unsigned char>& p : *rgb) {
        EXPECT_NEAR(p[0], 200, 4);
        EXPECT_NEAR(p[1], 50, 4);
        EXPECT_NEAR(p[2], 10, 4);
    }
    // The sensor data of the same file is still there.
    EXPECT_TRUE(loadWith("linear16", path));
}

// A preview whose bytes run past the end of the file reads as if the missing bytes were zeros
// (the file made whole with zeros gives the same result), never as whatever the buffer held.
TEST_F(RawPreview, PreviewPastTheEndReadsZeros)
{
    const std::string made = dir.file("made.CR2");
    writePreviewDng(made);
    std::string error;
    std::vector<unsigned char> rgb(64 * 48 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = (unsigned char)(i * 37 % 251);
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(encodeJpegMemory(&jpeg, rgb.data(), 64, 48, 10, 95, &error));
    std::vector<unsigned char> bytes = readBytes(made);
    // The preview moves to a copy of a larger JPEG appended to the file, cut a little after
    // the start of its scan; its byte count stays that of the whole JPEG (tags 273 and 279 of
    // directory 1).
    const unsigned char scan[2] = {0xFF, 0xDA};
    const std::size_t cut =
        std::size_t(std::search(jpeg.begin(), jpeg.end(), scan, scan + 2) - jpeg.begin()) + 64;
    ASSERT_LT(cut, jpeg.size());
    ASSERT_TRUE(patchTiffTag(bytes, 1, 273, std::uint32_t(bytes.size())));
    ASSERT_TRUE(patchTiffTag(bytes, 1, 279, std::uint32_t(jpeg.size())));
    bytes.insert(bytes.end(), jpeg.begin(), jpeg.begin() + std::ptrdiff_t(cut));
    const std::string cutPath = dir.file("cut.CR2");
    writeBytes(cutPath, bytes);
    bytes.resize(bytes.size() + jpeg.size() - cut, 0);
    const std::string zeroPath = dir.file("zeros.CR2");
    writeBytes(zeroPath, bytes);

    std::string zeroError, cutError;
    auto zero = decode(zeroPath, "-e", &zeroError);
    // Several decodes, so that earlier buffers' bytes are on offer.
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        auto image = decode(cutPath, "-e", &cutError);
        ASSERT_EQ(bool(image), bool(zero)) << cutError;
        EXPECT_EQ(cutError, zeroError);
        if (image) {
            EXPECT_EQ(samples<RGB<unsigned char>>(*image), samples<RGB<unsigned char>>(*zero));
        }
    }
}

// Previews of any size are delivered as they are; one that libjpeg refuses fails with its
// reason.
TEST_F(RawPreview, PreviewSizesAndRefusedPreview)
{
    std::vector<unsigned char> refused = redJpeg(16, 12);
    refused.resize(refused.size() / 2);  // the data ends half way
    std::vector<unsigned char> notJpeg(200, 0x55);
    notJpeg[0] = 0xFF;
    notJpeg[1] = 0xD8;
    struct Case {
        const char* name;
        std::vector<unsigned char> jpeg;
        unsigned w, h;
        std::string error;
    } cases[] = {
        {"8 x 8", redJpeg(8, 8), 8, 8, ""},
        {"1 x 1", redJpeg(1, 1), 1, 1, ""},
        {"cut short", refused, 16, 12, "failed to decompress preview; reason given was: \""},
        {"no JPEG after the start marker", notJpeg, 16, 12,
         "failed to decompress preview; reason given was: \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DngInfo info;
        info.withPreview = true;
        info.previewJpeg = c.jpeg;
        info.previewWidth = c.w;
        info.previewHeight = c.h;
        const std::string path = dir.file("p.CR2");
        writeDng(path, flatMosaic(kW, kH, 20000), kW, kH, info);
        ImageLoader loader;
        loader.usePreview_ = true;
        auto image = load(loader, path);
        if (c.error.empty()) {
            auto* rgb = image ? imageCast<RGB<unsigned char>>(image.get()) : nullptr;
            EXPECT_TRUE(rgb) << loader.error_;
            if (!rgb)
                continue;
            EXPECT_EQ(rgb->width(), int(c.w));
            EXPECT_EQ(rgb->height(), int(c.h));
            for (const RGB<unsigned char>& p : *rgb)
                EXPECT_NEAR(p[0], 200, 4);
        } else {
            EXPECT_FALSE(image);
            EXPECT_EQ(loader.error_.substr(0, c.error.size()), c.error) << loader.error_;
            EXPECT_EQ(loader.error_.back(), '"') << loader.error_;
        }
    }
}

TEST_F(RawPreview, MissingPreview)
{
    const std::string path = dir.file("nopreview.CR2");
    writeDng(path, flatMosaic(kW, kH, 20000), kW, kH);
    ImageLoader loader;
    loader.usePreview_ = true;
    testing::internal::CaptureStderr();
    auto image = load(loader, path);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(image);
    EXPECT_EQ(loader.error_, path + " has no thumbnail");
    EXPECT_EQ(console, "dcraw return code 1\n");
}

// A preview entry of length 0, or one that runs far past the end of the file, is a failed
// preview, and the process goes on.
TEST_F(RawPreview, PreviewEntryWithoutAPreviewIsAnError)
{
    const std::string good = dir.file("good.CR2");
    writePreviewDng(good);
    const struct {
        const char* name;
        std::uint32_t bytes;  // the preview's StripByteCounts
        std::string error;
    } cases[] = {
        {"empty", 0, "failed to decompress preview; reason given was: \"empty preview\""},
        {"1 GiB", 1u << 30,
         "failed to read preview; reason given was: \"the file ends before its preview\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = readBytes(good);
        ASSERT_TRUE(patchTiffTag(bytes, 1, 279, c.bytes));
        const std::string path = dir.file("preview.CR2");
        writeBytes(path, bytes);

        ImageLoader loader;
        loader.usePreview_ = true;
        auto image = load(loader, path);
        EXPECT_FALSE(image);
        EXPECT_EQ(loader.error_, c.error);
        // The sensor data still decodes.
        EXPECT_TRUE(loadWith("linear16", path));
    }
}

}  // namespace
