// Kodak raw files written from scratch (one TIFF directory with the make, model and compression
// that make LibRaw 0.20 pick the loader) decode when sound; the values of the file that the
// loader would take unchecked are refused before unpacking, naming the value.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "KodakFiles.h"
#include "codec/JpegFile.h"
#include "raw_test_files.h"

namespace {

using namespace rawtest;
using kodakfiles::Kodak262Writer;
using kodakfiles::kodakTiff;
using vmtest::Bytes;

// ---- the DC120's JPEG ------------------------------------------------------------------------

constexpr unsigned kDc120Width = 848, kDc120Height = 976;

// A baseline JPEG of the DC120's frame (848 x 488, RGB) of smoothly varying colour.
Bytes dc120Jpeg()
{
    const unsigned w = kDc120Width, h = kDc120Height / 2;
    std::vector<unsigned char> rgb(std::size_t(w) * h * 3);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            for (unsigned c = 0; c < 3; ++c)
                rgb[(std::size_t(y) * w + x) * 3 + c] =
                    static_cast<unsigned char>(60 + (x / 8 + y / 4 + 40 * c) % 120);
    Bytes jpeg;
    std::string error;
    EXPECT_TRUE(encodeJpegMemory(&jpeg, rgb.data(), w, h, 10, 90, &error)) << error;
    return jpeg;
}

// The DC120 stores its JPEG with the bytes of each pair swapped.
Bytes swappedPairs(Bytes jpeg)
{
    if (jpeg.size() % 2)
        jpeg.push_back(0);
    for (std::size_t i = 0; i + 1 < jpeg.size(); i += 2)
        std::swap(jpeg[i], jpeg[i + 1]);
    return jpeg;
}

// The strip holds the JPEG alone: a lossy JPEG may take well under the bit a sample that lossless
// JPEG data of compression 7 cannot do without.
Bytes dc120File(const Bytes& jpeg)
{
    const Bytes strip = swappedPairs(jpeg);
    return kodakTiff("Eastman Kodak Company", "Kodak DC120 ZOOM Digital Camera", kDc120Width,
                     kDc120Height, 7, 32803, [&](std::uint32_t) { return strip; });
}

// Sets the JPEG's frame header (its first SOFn segment) to the marker and size given.
void setFrame(Bytes& jpeg, unsigned marker, unsigned width, unsigned height)
{
    for (std::size_t i = 2; i + 9 < jpeg.size(); i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3])) {
        ASSERT_EQ(jpeg[i], 0xFF);
        if (jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xC2) {
            jpeg[i + 1] = static_cast<unsigned char>(marker);
            jpeg[i + 5] = static_cast<unsigned char>(height >> 8);
            jpeg[i + 6] = static_cast<unsigned char>(height);
            jpeg[i + 7] = static_cast<unsigned char>(width >> 8);
            jpeg[i + 8] = static_cast<unsigned char>(width);
            return;
        }
    }
    FAIL() << "no frame header";
}

TEST(RawLoaderKodak, Dc120JpegDecodesAndItsHostileValuesAreRefused)
{
    const Bytes jpeg = dc120Jpeg();
    ScratchDir dir;
    const std::string path = dir.file("DC120.CR2");
    std::string error;
    // Under a bit a sample: the sound file is not held to what lossless JPEG would need.
    EXPECT_LT(jpeg.size(), std::size_t(kDc120Width) * kDc120Height / 8);

    writeBytes(path, dc120File(jpeg));
    auto image = decode(path, "-D -4 -t 0", &error);
    ASSERT_TRUE(image) << error;
    // The loader lays green doubled at (0, 0) and red as the sum of two pixels at (0, 1).
    const std::vector<unsigned> raw = samples<unsigned short>(*image);
    ASSERT_EQ(raw.size(), std::size_t(kDc120Width) * kDc120Height);
    EXPECT_GT(raw[0], 0u);
    EXPECT_GT(raw[1], 0u);

    struct Case {
        const char* name;
        std::function<Bytes()> file;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"a byte count far past the end of the file",
         [&] {
             Bytes f = dc120File(jpeg);
             EXPECT_TRUE(vmtest::patchTiffTag(f, 0, 279, 0x7FFFFFF0u));
             return f;
         },
         ": the raw data's byte count (2147483632) runs past the end of the file ("},
        {"a progressive frame of 65000 x 65000, whose coefficients would take 25 GB",
         [&] {
             Bytes j = jpeg;
             setFrame(j, 0xC2, 65000, 65000);
             return dc120File(j);
         },
         ": the raw data's JPEG frame is 65000 x 65000 in 3 components, not 848 x 488 in 3, "
         "which LibRaw 0.20's kodak_jpeg_load_raw takes memory by"},
        {"a frame half as wide",
         [&] {
             Bytes j = jpeg;
             setFrame(j, 0xC0, kDc120Width / 2, kDc120Height / 2);
             return dc120File(j);
         },
         ": the raw data's JPEG frame is 424 x 488 in 3 components"},
        {"a JPEG whose scan ends halfway, at an end marker",
         [&] {
             Bytes j(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
             j.push_back(0xFF);
             j.push_back(0xD9);
             return dc120File(j);
         },
         ": the raw data's JPEG does not decode whole (Corrupt JPEG data: premature end of data "
         "segment), which LibRaw 0.20's kodak_jpeg_load_raw lays as grey"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path, c.file());
        EXPECT_FALSE(decode(path, "-D -4 -t 0", &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// ---- compression 262 -------------------------------------------------------------------------

TEST(RawLoaderKodak, Compression262DecodesAndStripsOutsideTheFileAreRefused)
{
    constexpr unsigned w = 64, h = 48;
    std::vector<unsigned char> picture(w * h);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
            picture[y * w + x] = static_cast<unsigned char>(40 + (3 * x + 5 * y) % 150);
    auto file = [&](const std::function<void(Bytes&, std::uint32_t)>& damage) {
        return kodakTiff("Kodak", "TESTCAM", w, h, 262, 32803, [&](std::uint32_t at) {
            Bytes d = Kodak262Writer().data(at, w, h, picture);
            damage(d, at);
            return d;
        });
    };
    // Strip k's offset in the table at the data's start.
    auto setStrip = [](Bytes& d, unsigned k, std::uint32_t offset) {
        for (unsigned i = 0; i < 4; ++i)
            d[4 * k + i] = static_cast<unsigned char>(offset >> (24 - 8 * i));
    };
    ScratchDir dir;
    const std::string path = dir.file("KODAK262.CR2");
    std::string error;

    struct Sound {
        const char* name;
        std::function<void(Bytes&, std::uint32_t)> damage;
    };
    for (const Sound& s : std::vector<Sound>{
             {"as written", [](Bytes&, std::uint32_t) {}},
             // The table holds a third offset, which the loader reads and never seeks to.
             {"an unused third offset far outside the file",
              [&](Bytes&d, std::uint32_t) { setStrip(d, 2, 0xFFFFFFF0u); }},
         }) {
        SCOPED_TRACE(s.name);
        writeBytes(path, file(s.damage));
        auto image = decode(path, "-D -4 -t 0", &error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(samples<unsigned short>(*image),
                  std::vector<unsigned>(picture.begin(), picture.end()));
    }

    struct Case {
        const char* name;
        std::function<void(Bytes&, std::uint32_t)> damage;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"the second strip at a negative offset",
         [&](Bytes& d, std::uint32_t) { setStrip(d, 1, 0xFFFFFFF0u); },
         ": the raw data's strip 2 of 2 starts at offset -16, outside the file ("},
        {"the first strip past the end of the file",
         [&](Bytes& d, std::uint32_t) { setStrip(d, 0, 0x7FFFFFF0u); },
         ": the raw data's strip 1 of 2 starts at offset 2147483632, outside the file ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path, file(c.damage));
        EXPECT_FALSE(decode(path, "-D -4 -t 0", &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find("which LibRaw 0.20's kodak_262_load_raw seeks to unchecked"),
                  std::string::npos)
            << error;
    }
}

// ---- values LibRaw 0.20 bounds itself ------------------------------------------------------

// The loaders that need no check here refuse such values themselves: the RADC loader of the
// DC40 and DC50 throws at a zero scale before it divides by it, and the YCbCr loader, which
// lays pixels two by two, is given a picture rounded up to even sides.
TEST(RawLoaderKodak, ValuesLibRawBoundsItselfNeedNoCheck)
{
    ScratchDir dir;
    const std::string path = dir.file("KODAK.CR2");
    std::string error;

    // Every scale of the first rows 0: the loader divides each sample by it.
    writeBytes(path, kodakTiff("Eastman Kodak Company", "Kodak Digital Science DC50 Zoom Camera",
                               768, 512, 32867, 32803, [](std::uint32_t) { return Bytes(80000); }));
    EXPECT_FALSE(decode(path, "-D -4 -t 0", &error));
    EXPECT_NE(error.find("the raw data is corrupt (kodak_radc_load_raw() "), std::string::npos)
        << error;

    // 65 x 47 pixels of YCbCr: decoded as 66 x 48 from data that holds them, one block of 66
    // pixels by two rows at a time: 200 code lengths (two 7-bit differences of 100 that set
    // both rows' luma, the other differences 0) and their bits, 16 at a time.
    Bytes block(100, 0);
    block[0] = block[1] = 0x07;
    block.insert(block.end(), {0x32, 0x64, 0, 0});
    Bytes blocks;
    for (unsigned pair = 0; pair < 24; ++pair)
        blocks.insert(blocks.end(), block.begin(), block.end());
    writeBytes(path, kodakTiff("Kodak", "TESTCAM", 65, 47, 65000, 6,
                               [&](std::uint32_t) { return blocks; }));
    auto image = decode(path, "-4 -t 0", &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(image->width(), 66);
    EXPECT_EQ(image->height(), 48);
    // One luma and no chroma: every pixel the same grey.
    const std::vector<unsigned> grey = samples<Vorn::RGB<unsigned short>>(*image);
    ASSERT_FALSE(grey.empty());
    EXPECT_GT(grey[0], 0u);
    EXPECT_EQ(std::count(grey.begin(), grey.end(), grey[0]), std::ptrdiff_t(grey.size()));
}

}  // namespace
