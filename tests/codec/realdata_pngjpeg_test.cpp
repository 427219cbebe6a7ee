// Real third-party PNG and JPEG files, read in place: every valid one reads with the pixels an
// independent decoder gives, every corrupt one fails with a message, nothing crashes.
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/JpegFile.h"
#include "codec/PixelFormat.h"
#include "codec/PngFile.h"
#include "realdata.h"
#include "reference_decode.h"

using namespace pjtest;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> filesUnder(const fs::path& dir, const std::string& extension, bool recursive)
{
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return out;
    auto take = [&](const fs::directory_entry& e) {
        if (e.is_regular_file() && e.path().extension() == extension)
            out.push_back(e.path());
    };
    if (recursive)
        for (const auto& e : fs::recursive_directory_iterator(dir))
            take(e);
    else
        for (const auto& e : fs::directory_iterator(dir))
            take(e);
    std::sort(out.begin(), out.end());
    return out;
}

fs::path imageDir()
{
    return vmtest::realdataDir() / "image";
}

Read readPng(const fs::path& p, unsigned request)
{
    Read r;
    r.code = request;
    testing::internal::CaptureStdout();  // unknown chunks are reported there
    r.ok = loadPngFile(p.string(), &r.pixels, &r.width, &r.height, &r.code, &r.error);
    testing::internal::GetCapturedStdout();
    return r;
}

bool isDeliveredCode(unsigned code)
{
    for (unsigned c : {9u, 10u, 12u, 17u, 18u, 20u, 40u, 48u, 72u, 80u, 136u})
        if (code == c)
            return true;
    return false;
}

// PngSuite marks its corrupt files with a leading 'x'.
bool isCorruptSuiteFile(const fs::path& p)
{
    return p.filename().string()[0] == 'x';
}

}  // namespace

TEST(RealPng, ValidFilesMatchLibpngsOwnDecode)
{
    VM_REQUIRE_REALDATA();
    std::vector<fs::path> files = filesUnder(imageDir() / "pngsuite-full", ".png", false);
    for (const char* dir : {"libpng/pngsuite", "image-rs/png"})
        for (const auto& p : filesUnder(imageDir() / dir, ".png", true))
            files.push_back(p);
    for (const auto& p : filesUnder(imageDir() / "libpng/testpngs", ".png", false))
        files.push_back(p);
    ASSERT_GT(files.size(), 300u);

    int valid = 0;
    for (const auto& p : files) {
        if (isCorruptSuiteFile(p))
            continue;
        SCOPED_TRACE(p.string());
        ++valid;
        const Read r = readPng(p, kRequestPngAny);
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_TRUE(isDeliveredCode(r.code)) << r.code;
        const Decoded ref = pngReferenceFor91(p.string());
        ASSERT_TRUE(ref.ok);
        EXPECT_EQ(r.width, ref.width);
        EXPECT_EQ(r.height, ref.height);
        EXPECT_EQ(bytesPerPixel(r.code), ref.channels * ref.depth / 8);
        EXPECT_TRUE(r.pixels == ref.pixels);

        // The 8-bit request of other callers always gives an 8-bit layout of the same size.
        const Read r8 = readPng(p, kRequestGreyOrRGB8);
        ASSERT_TRUE(r8.ok) << r8.error;
        EXPECT_TRUE(r8.code & kPixel8Bit);
        EXPECT_EQ(r8.pixels.size(), std::size_t(r8.width) * r8.height * bytesPerPixel(r8.code));
    }
    EXPECT_GT(valid, 250);
}

TEST(RealPng, SampleMatchesTheSimplifiedInterface)
{
    VM_REQUIRE_REALDATA();
    // Files without gamma information, so the simplified interface converts nothing.
    const struct {
        const char* name;
        unsigned code;
        unsigned format;
    } files[] = {
        {"gray-8.png", 9, PNG_FORMAT_GRAY},    {"gray-alpha-8.png", 40, PNG_FORMAT_GA},
        {"rgb-8.png", 10, PNG_FORMAT_RGB},     {"rgb-alpha-8.png", 72, PNG_FORMAT_RGBA},
        {"palette-8.png", 10, PNG_FORMAT_RGB}, {"palette-8-tRNS.png", 72, PNG_FORMAT_RGBA},
        {"gray-4.png", 9, PNG_FORMAT_GRAY},    {"gray-1-tRNS.png", 40, PNG_FORMAT_GA},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const fs::path p = imageDir() / "libpng/testpngs" / f.name;
        const Read r = readPng(p, kRequestPngAny);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.code, f.code);
        const Decoded ref = pngSimplifiedDecode(p.string(), f.format);
        ASSERT_TRUE(ref.ok);
        EXPECT_TRUE(r.pixels == ref.pixels);
    }
}

TEST(RealPng, CorruptFilesFailWithAMessage)
{
    VM_REQUIRE_REALDATA();
    int corrupt = 0;
    for (const auto& p : filesUnder(imageDir() / "pngsuite-full", ".png", false)) {
        if (!isCorruptSuiteFile(p))
            continue;
        ++corrupt;
        const Read r = readPng(p, kRequestPngAny);
        EXPECT_FALSE(r.ok) << p;
        EXPECT_FALSE(r.error.empty()) << p;
    }
    EXPECT_EQ(corrupt, 14);

    // libpng's crash reproducers: any answer but a crash; a failure explains itself and a
    // success delivers a whole buffer.
    const auto crashers = filesUnder(imageDir() / "libpng/testpngs/crashers", ".png", false);
    EXPECT_FALSE(crashers.empty());
    for (const auto& p : crashers) {
        const Read r = readPng(p, kRequestPngAny);
        if (r.ok)
            EXPECT_EQ(r.pixels.size(), std::size_t(r.width) * r.height * bytesPerPixel(r.code))
                << p;
        else
            EXPECT_FALSE(r.error.empty()) << p;
    }
}

TEST(RealJpeg, FilesMatchTurboJpeg)
{
    VM_REQUIRE_REALDATA();
    std::vector<fs::path> files;
    for (const char* dir : {"exif-orientation", "image-rs/jpg", "libjpeg-turbo"})
        for (const auto& p : filesUnder(imageDir() / dir, ".jpg", true))
            files.push_back(p);
    for (const char* name : {"capsule0.jpg", "fuze uv.jpg"})
        files.push_back(vmtest::realdataDir() / "mesh/trimesh" / name);
    ASSERT_GT(files.size(), 25u);

    for (const auto& p : files) {
        SCOPED_TRACE(p.string());
        Read r;
        r.code = kRequestGreyOrRGB8;
        r.ok = loadJpegFile(p.string(), &r.pixels, &r.width, &r.height, &r.code, &r.error);
        if (p.filename() == "monkey12.jpg") {
            // 12-bit samples: refused by the 8-bit library with its message.
            EXPECT_FALSE(r.ok);
            EXPECT_FALSE(r.error.empty());
            continue;
        }
        ASSERT_TRUE(r.ok) << r.error;
        ASSERT_TRUE(r.code == kCodeGrey8 || r.code == kCodeRGB8) << r.code;
        EXPECT_EQ(r.pixels.size(), std::size_t(r.width) * r.height * bytesPerPixel(r.code));
        if (!haveTurboJpeg())
            continue;
        const Decoded ref = tjDecode(readBytes(p), r.code == kCodeGrey8 ? 1 : 3);
        ASSERT_TRUE(ref.ok);
        EXPECT_EQ(r.width, ref.width);
        EXPECT_EQ(r.height, ref.height);
        EXPECT_TRUE(r.pixels == ref.pixels);
    }
}

TEST(RealJpeg, ProgressiveFileFromMemoryAndStream)
{
    VM_REQUIRE_REALDATA();
    const fs::path p = imageDir() / "image-rs/jpg/progressive/cat.jpg";
    const auto bytes = readBytes(p);
    Read mem;
    mem.code = 10;
    ASSERT_TRUE(decodeJpegMemory(bytes.data(), unsigned(bytes.size()), &mem.pixels, &mem.width,
                                 &mem.height, &mem.code, &mem.error))
        << mem.error;
    Read file;
    file.code = 10;
    std::FILE* f = std::fopen(p.string().c_str(), "rb");
    ASSERT_TRUE(readJpegStdio(f, &file.pixels, &file.width, &file.height, &file.code, &file.error))
        << file.error;
    std::fclose(f);
    EXPECT_EQ(mem.width, 320u);
    EXPECT_EQ(mem.height, 240u);
    EXPECT_TRUE(mem.pixels == file.pixels);
}
