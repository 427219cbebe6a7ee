// The save operations of images: every pixel type against every operation (what writes, what is
// refused with which message), round trips of everything that writes, save by file name, and the
// 16-bit JPEG copy.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/BmpTgaFile.h"
#include "codec/JpegFile.h"
#include "codec/PixelFormat.h"
#include "codec/PngFile.h"
#include "image/HeightMap.h"
#include "image/Image.h"
#include "image/ImageSave.h"
#include "reference_decode.h"

using namespace Vorn;
using namespace pjtest;

namespace {

// Returned by every direct save operation that a pixel type does not support, and by save(name)
// when the type writes some format but not the one the extension picks.
const std::string kCombination = "this combination of image & file types is not (yet) supported";
// Returned only by save(name), and only for types whose Expect has no formats at all; the direct
// operations answer such types with kCombination instead.
const std::string kNotImplemented = "save not yet implemented for this image type";

// Each format is its own bit, so Expect::formats can hold several with | and a single operation's
// format is tested with &.
enum Format : unsigned { PNG = 1, PGM = 2, PPM = 4, TIFF = 8, BMP = 16, TGA = 32, JPEG = 64 };

// What each pixel type writes, and the code of its pixels; all other types write nothing.
struct Expect {
    // A mask of Format bits; zero means the type writes nothing anywhere.
    unsigned formats = 0;
    // The pixel code that loadPngFile must report for a round-tripped PNG. It is zero for the
    // TIFF-only types, which never reach that check.
    unsigned code = 0;
};

// Matched by exact typeid, so any pixel type not listed here falls through to {} and is expected
// to be refused by every operation.
Expect expectFor(const std::type_info& t)
{
    if (t == typeid(unsigned char))
        return {PNG | PGM | TIFF | BMP | JPEG, 9};
    if (t == typeid(RGB<unsigned char>))
        return {PNG | PPM | TIFF | BMP | TGA | JPEG, 10};
    if (t == typeid(unsigned short))
        return {PNG | TIFF | JPEG, 17};
    if (t == typeid(RGB<unsigned short>))
        return {PNG | TIFF | JPEG, 18};
    if (t == typeid(monoA<unsigned char>))
        return {PNG, 40};
    if (t == typeid(monoA<unsigned short>))
        return {PNG, 48};
    if (t == typeid(RGBA<unsigned char>))
        return {PNG, 72};
    if (t == typeid(RGBA<unsigned short>))
        return {PNG, 80};
    // These types have only the TIFF bit, so every operation in kOps refuses them, while
    // save(name) hands their .tif names to saveTIFF.
    if (t == typeid(unsigned int) || t == typeid(RGB<unsigned int>) || t == typeid(float) ||
        t == typeid(SVector<2, float>) || t == typeid(RGB<float>))
        return {TIFF, 0};
    return {};
}

// A 3 x 2 image away from the origin, its bytes a smooth pattern.
template <class P>
std::unique_ptr<Image<P>> makeImage()
{
    // makeRect takes x0, x1, y0, y1, so x runs from -2 to 1 and y from 5 to 7: 3 wide and 2 high,
    // with both origins non-zero.
    auto img = std::make_unique<Image<P>>(makeRect(-2, 1, 5, 7));
    auto* bytes = static_cast<unsigned char*>(img->data());
    // The length is pixels times pixel size, so the whole buffer is filled for any type, floats
    // included; for RGB<unsigned short> it is 6 * 6 = 36 bytes.
    const auto pattern = smoothBytes(unsigned(img->pixelCount() * sizeof(P)), 1, 1);
    std::memcpy(bytes, pattern.data(), pattern.size());
    return img;
}

// Copies width * height * bytesPerPixel bytes from data(). This relies on rows packed with no gap,
// as they are in the images built here, whose stride equals their width.
std::vector<unsigned char> imageBytes(const ImageA& img, std::size_t bytesPerPixel)
{
    const auto* p = static_cast<const unsigned char*>(img.data());
    return std::vector<unsigned char>(p,
                                      p + std::size_t(img.width()) * img.height() * bytesPerPixel);
}

std::string path(const std::string& name)
{
    return (scratchDir() / name).string();
}

// One of the twelve operations that are not TIFF, with the format it belongs to.
struct Op {
    // Besides naming the trace, the test branches on this text ("(name)", "savePGM(FILE*)",
    // "savePPM(FILE*)"), so renaming an entry changes what is checked.
    const char* name;
    Format format;
    bool (*run)(const ImageA& img, const std::string& file);
};

// Opens with "wb", so each run starts from an empty file, and closes the stream after f returns
// whatever its result, so the file is complete before anything inspects it.
bool withStream(const std::string& file, const std::function<bool(std::FILE*)>& f)
{
    std::FILE* s = std::fopen(file.c_str(), "wb");
    const bool ok = f(s);
    std::fclose(s);
    return ok;
}

// Level 3 and quality 85 match what save(name) uses. The vector entries ignore the path and
// discard the buffer: only the return value and error_ are checked for them.
const Op kOps[] = {
    {"savePNG(name)", PNG, [](const ImageA& i, const std::string& f) { return i.savePNG(f, 3); }},
    {"savePNG(FILE*)", PNG,
     [](const ImageA& i, const std::string& f) {
         return withStream(f, [&](std::FILE* s) { return i.savePNG(s, 3); });
     }},
    {"savePNG(vector)", PNG,
     [](const ImageA& i, const std::string&) {
         std::vector<unsigned char> v;
         return i.savePNG(v, 3);
     }},
    {"savePGM(name)", PGM, [](const ImageA& i, const std::string& f) { return i.savePGM(f); }},
    {"savePGM(FILE*)", PGM,
     [](const ImageA& i, const std::string& f) {
         return withStream(f, [&](std::FILE* s) { return i.savePGM(s); });
     }},
    {"savePPM(name)", PPM, [](const ImageA& i, const std::string& f) { return i.savePPM(f); }},
    {"savePPM(FILE*)", PPM,
     [](const ImageA& i, const std::string& f) {
         return withStream(f, [&](std::FILE* s) { return i.savePPM(s); });
     }},
    {"saveBMP(name)", BMP, [](const ImageA& i, const std::string& f) { return i.saveBMP(f); }},
    {"saveTGA(name)", TGA, [](const ImageA& i, const std::string& f) { return i.saveTGA(f); }},
    {"saveJPEG(name)", JPEG,
     [](const ImageA& i, const std::string& f) { return i.saveJPEG(f, 85); }},
    {"saveJPEG(FILE*)", JPEG,
     [](const ImageA& i, const std::string& f) {
         return withStream(f, [&](std::FILE* s) { return i.saveJPEG(s, 85); });
     }},
    {"saveJPEG(vector)", JPEG,
     [](const ImageA& i, const std::string&) {
         std::vector<unsigned char> v;
         return i.saveJPEG(v, 85);
     }},
};

}  // namespace

TEST(ImageSave, EveryPixelTypeAnswersEveryOperationAsItsFormatsSay)
{
    // The lambda is called once per pixel type; the tag carries the type as ::type.
    forEachPixelType([](auto tag) {
        using P = typename decltype(tag)::type;
        const auto img = makeImage<P>();
        const Expect e = expectFor(typeid(P));
        for (const Op& op : kOps) {
            SCOPED_TRACE(pixelTypeName<P>() + " " + op.name);
            // All operations share one output path, so removing it first makes the existence check
            // below reflect only the current operation.
            const std::string file = path("cover.out");
            std::filesystem::remove(file);
            // Seeding error_ with known text shows whether an operation clears, keeps or replaces
            // it.
            img->error_ = "old text";
            const bool ok = op.run(*img, file);
            if (e.formats & op.format) {
                EXPECT_TRUE(ok) << img->error_;
                // The writers to a path or memory empty the text; PGM/PPM to a stream leave it.
                const bool keepsText = std::string(op.name) == "savePGM(FILE*)" ||
                                       std::string(op.name) == "savePPM(FILE*)";
                EXPECT_EQ(img->error_, keepsText ? "old text" : "");
            } else {
                EXPECT_FALSE(ok);
                // Even types that write nothing get kCombination here, not kNotImplemented: only
                // save(name) tells the two cases apart.
                EXPECT_EQ(img->error_, kCombination);
                // A refused save by name creates no file.
                if (std::string(op.name).find("(name)") != std::string::npos) {
                    EXPECT_FALSE(std::filesystem::exists(file));
                }
            }
        }
    });
}

TEST(ImageSave, SaveByNameChoosesTheFormatByExtension)
{
    // Mixed case, a missing extension, a bare "png" with no dot and the longer ".pngx" all test
    // how the extension is matched.
    const char* names[] = {"a.png", "a.PGM", "a.ppm", "a.Bmp",  "a.tga", "a.jpg", "a.JPEG",
                           "a.gif", "a",     "png",   "a.pngx", "a.tif", "a.TIFF"};
    forEachPixelType([&](auto tag) {
        using P = typename decltype(tag)::type;
        const auto img = makeImage<P>();
        const Expect e = expectFor(typeid(P));
        for (const char* name : names) {
            SCOPED_TRACE(pixelTypeName<P>() + " " + name);
            const std::string file = path(name);
            std::filesystem::remove(file);
            img->error_ = "old text";
            const bool ok = img->save(file);
            // Lower-cased so that matching ignores case: "a.Bmp" ends with ".bmp", and "a.JPEG"
            // with ".jpeg".
            const std::string lower = [&] {
                std::string s = name;
                for (char& c : s)
                    c = char(std::tolower(static_cast<unsigned char>(c)));
                return s;
            }();
            auto endsWith = [&](const std::string& ext) {
                return lower.size() >= ext.size() &&
                       lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0;
            };
            // Stays 0 for "a.gif", "a", "png" and "a.pngx". Since e.formats & 0 is 0, a type that
            // writes something must refuse these with kCombination.
            unsigned format = 0;
            if (endsWith(".png"))
                format = PNG;
            else if (endsWith(".pgm"))
                format = PGM;
            else if (endsWith(".ppm"))
                format = PPM;
            else if (endsWith(".bmp"))
                format = BMP;
            else if (endsWith(".tga"))
                format = TGA;
            else if (endsWith(".jpg") || endsWith(".jpeg"))
                format = JPEG;
            else if (endsWith(".tif") || endsWith(".tiff"))
                format = TIFF;

            // Tested before the extension: a type with no formats gets kNotImplemented even for a
            // name such as "a.png".
            if (e.formats == 0) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(img->error_, kNotImplemented);
            } else if (!(e.formats & format)) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(img->error_, kCombination);
                EXPECT_FALSE(std::filesystem::exists(file));
            } else if (format == TIFF) {
                // Handed to the TIFF operation: the same answer as calling it directly.
                const std::string viaName = img->error_;
                img->error_ = "old text";
                EXPECT_EQ(ok, img->saveTIFF(file));
                EXPECT_EQ(viaName, img->error_);
            } else {
                EXPECT_TRUE(ok) << img->error_;
                EXPECT_TRUE(std::filesystem::exists(file));
            }
        }
    });
}

TEST(ImageSave, SaveByNameUsesLevelThreeAndQuality85)
{
    const auto img = makeImage<RGB<unsigned char>>();
    // Comparing whole files with the encoders' own output shows that save(name) picks quality 85
    // for JPEG and level 3 for PNG, not just that it succeeds.
    ASSERT_TRUE(img->save(path("photo.JPG"))) << img->error_;
    std::vector<unsigned char> q85;
    std::string error;
    // Width 3 and height 2 from makeImage, code 10 as expectFor gives for RGB<unsigned char>, then
    // quality 85.
    ASSERT_TRUE(encodeJpegMemory(&q85, img->data(), 3, 2, 10, 85, &error));
    EXPECT_EQ(readBytes(path("photo.JPG")), q85);

    ASSERT_TRUE(img->save(path("photo.png"))) << img->error_;
    std::vector<unsigned char> level3;
    ASSERT_TRUE(encodePngMemory(&level3, img->data(), 3, 2, 10, &error, 3));
    EXPECT_EQ(readBytes(path("photo.png")), level3);

    // A height map saves as its float image: TIFF only.
    HeightMap<float, float> hm;
    // Given pixels, so the refusal comes from the pixel type and the file type, not from an empty
    // image.
    hm.resize(2, 2);
    EXPECT_FALSE(hm.save(path("hm.png")));
    EXPECT_EQ(hm.error_, kCombination);
}

TEST(ImageSave, EverythingThatWritesReadsBack)
{
    std::string error;

    // PNG: the eight types with a pixel code, through name, stream and memory alike.
    forEachPixelType([&](auto tag) {
        using P = typename decltype(tag)::type;
        const Expect e = expectFor(typeid(P));
        // Only the eight types with the PNG bit take part in this round trip.
        if (!(e.formats & PNG))
            return;
        SCOPED_TRACE(pixelTypeName<P>());
        const auto img = makeImage<P>();
        ASSERT_TRUE(img->savePNG(path("rt.png"), 3)) << img->error_;
        std::vector<unsigned char> mem;
        ASSERT_TRUE(img->savePNG(mem, 3)) << img->error_;
        // An anonymous temporary file, so the stream target can be compared byte for byte with the
        // memory target.
        std::FILE* f = std::tmpfile();
        ASSERT_TRUE(img->savePNG(f, 3)) << img->error_;
        EXPECT_EQ(fileContents(f), mem);
        std::fclose(f);
        EXPECT_EQ(readBytes(path("rt.png")), mem);

        std::vector<unsigned char> back;
        // Starts at a value unlike every expected code, so the check below proves the loader wrote
        // it.
        unsigned w = 0, h = 0, code = 1 | 2 | 8 | 16 | 32 | 64;
        ASSERT_TRUE(loadPngFile(path("rt.png"), &back, &w, &h, &code, &error)) << error;
        EXPECT_EQ(code, e.code);
        EXPECT_EQ(w, 3u);
        EXPECT_EQ(h, 2u);
        // PNG is lossless, so the decoded bytes must equal the stored bytes exactly, 16-bit and
        // alpha types included.
        EXPECT_EQ(back, imageBytes(*img, sizeof(P)));
    });

    // JPEG of 8-bit images: close to the pixels, the same bytes through every target.
    auto jpegRoundTrip = [&](const ImageA& img, unsigned channels, unsigned code) {
        // Quality 100 keeps the loss small enough for the tolerance below.
        ASSERT_TRUE(img.saveJPEG(path("rt.jpg"), 100)) << img.error_;
        std::vector<unsigned char> mem;
        ASSERT_TRUE(img.saveJPEG(mem, 100)) << img.error_;
        std::FILE* f = std::tmpfile();
        ASSERT_TRUE(img.saveJPEG(f, 100)) << img.error_;
        EXPECT_EQ(fileContents(f), mem);
        std::fclose(f);
        EXPECT_EQ(readBytes(path("rt.jpg")), mem);
        std::vector<unsigned char> back;
        // 11 is neither 9 nor 10, so an unwritten code fails the check.
        unsigned w = 0, h = 0, c = 11;
        ASSERT_TRUE(decodeJpegMemory(mem.data(), unsigned(mem.size()), &back, &w, &h, &c, &error));
        EXPECT_EQ(c, code);
        // Chroma is subsampled even at quality 100: close, not equal.
        const auto orig = imageBytes(img, channels);
        ASSERT_EQ(back.size(), orig.size());
        for (std::size_t i = 0; i < back.size(); ++i)
            EXPECT_NEAR(back[i], orig[i], 8) << i;
    };
    jpegRoundTrip(*makeImage<unsigned char>(), 1, 9);
    jpegRoundTrip(*makeImage<RGB<unsigned char>>(), 3, 10);

    // PGM and PPM: a header, then the bytes as they are.
    const auto grey = makeImage<unsigned char>();
    const auto rgb = makeImage<RGB<unsigned char>>();
    ASSERT_TRUE(grey->savePGM(path("rt.pgm"))) << grey->error_;
    // The header "P5\n3 2\n255\n" is 11 bytes: magic, width and height, then maximum value; the
    // pixel bytes follow top row first, unchanged.
    std::vector<unsigned char> expected = {'P',  '5', '\n', '3', ' ', '2',
                                           '\n', '2', '5',  '5', '\n'};
    append(expected, imageBytes(*grey, 1));
    EXPECT_EQ(readBytes(path("rt.pgm")), expected);
    ASSERT_TRUE(rgb->savePPM(path("rt.ppm"))) << rgb->error_;
    expected = {'P', '6', '\n', '3', ' ', '2', '\n', '2', '5', '5', '\n'};
    append(expected, imageBytes(*rgb, 3));
    EXPECT_EQ(readBytes(path("rt.ppm")), expected);
    std::FILE* f = std::tmpfile();
    ASSERT_TRUE(grey->savePGM(f));
    // The stream target must produce the same bytes as the file written by name.
    EXPECT_EQ(fileContents(f), readBytes(path("rt.pgm")));
    std::fclose(f);

    // BMP of grey and RGB reads back exactly.
    for (const ImageA* img :
         {static_cast<const ImageA*>(grey.get()), static_cast<const ImageA*>(rgb.get())}) {
        // The channel count is chosen by pointer identity, since both images are handled through
        // ImageA.
        const unsigned channels = img == grey.get() ? 1 : 3;
        ASSERT_TRUE(img->saveBMP(path("rt.bmp"))) << img->error_;
        std::vector<unsigned char> back;
        // Again a code that neither 9 nor 10 matches, so only a real write passes.
        unsigned w = 0, h = 0, code = 11;
        ASSERT_TRUE(loadBmpFile(path("rt.bmp"), &back, &w, &h, &code, &error)) << error;
        EXPECT_EQ(code, channels == 1 ? 9u : 10u);
        EXPECT_EQ(back, imageBytes(*img, channels));
    }

    // TGA: an 18-byte header, then the rows bottom up in B, G, R order.
    ASSERT_TRUE(rgb->saveTGA(path("rt.tga"))) << rgb->error_;
    const auto tga = readBytes(path("rt.tga"));
    // At least the 18-byte header plus 6 pixels of 3 bytes each.
    ASSERT_GE(tga.size(), 18u + 18u);
    const auto px = imageBytes(*rgb, 3);
    for (unsigned row = 0; row < 2; ++row)
        for (unsigned x = 0; x < 3; ++x)
            for (unsigned c = 0; c < 3; ++c)
                EXPECT_EQ(tga[18 + (row * 3 + x) * 3 + c], px[((1 - row) * 3 + x) * 3 + (2 - c)]);
}

TEST(ImageSave, SixteenBitJpegIsWrittenFromTheHighBytes)
{
    std::string error;
    // 0x00FF, 0x0100, 0xFFFF give 0, 1, 255: the file equals the JPEG of those 8-bit values.
    Image<unsigned short> grey(3, 1);
    // High bytes 0x00, 0x01 and 0xFF. 0x00FF becoming 0 rather than 1 shows the low byte is
    // dropped, not rounded.
    const unsigned short g[3] = {0x00FF, 0x0100, 0xFFFF};
    std::memcpy(grey.data(), g, sizeof g);
    const unsigned char g8[3] = {0, 1, 255};
    std::vector<unsigned char> viaImage, direct;
    ASSERT_TRUE(grey.saveJPEG(viaImage, 90)) << grey.error_;
    // Code 9, the same as an 8-bit grey image, with the same quality, so equal bytes prove the
    // conversion happens before encoding.
    ASSERT_TRUE(encodeJpegMemory(&direct, g8, 3, 1, 9, 90, &error)) << error;
    EXPECT_EQ(viaImage, direct);

    Image<RGB<unsigned short>> rgb(1, 1);
    rgb.pixel(0, 0) = RGB<unsigned short>(0x1234, 0xABCD, 0x00FF);
    // The high bytes of 0x1234, 0xABCD and 0x00FF.
    const unsigned char rgb8[3] = {0x12, 0xAB, 0x00};
    ASSERT_TRUE(rgb.saveJPEG(path("rgb16.jpg"), 90)) << rgb.error_;
    ASSERT_TRUE(encodeJpegMemory(&direct, rgb8, 1, 1, 10, 90, &error)) << error;
    EXPECT_EQ(readBytes(path("rgb16.jpg")), direct);
    std::FILE* f = std::tmpfile();
    ASSERT_TRUE(rgb.saveJPEG(f, 90));
    EXPECT_EQ(fileContents(f), direct);
    std::fclose(f);

    // A failed save leaves the writer's message in the 16-bit image.
    EXPECT_FALSE(rgb.saveJPEG(path("no such dir/x.jpg"), 90));
    // The 16-bit path passes on the writer's own message unchanged.
    EXPECT_EQ(rgb.error_, "failed to open file for writing");
}

TEST(ImageSave, ErrorTextAfterRefusalsAndSuccesses)
{
    Image<unsigned char> img(2, 2);
    img.error_ = "something earlier";
    // Grey images have no PPM bit, so this refuses.
    EXPECT_FALSE(img.savePPM(path("x.ppm")));
    EXPECT_EQ(img.error_, kCombination);  // replaced, not appended
    EXPECT_TRUE(img.savePNG(path("x.png"), 3));
    EXPECT_EQ(img.error_, "");
    // A success must clear even a refusal message left by an earlier call.
    img.error_ = kCombination;
    EXPECT_TRUE(img.saveJPEG(path("x.jpg"), 85));
    EXPECT_EQ(img.error_, "");

    Image<RGB<unsigned char>> rgb(2, 2);
    EXPECT_FALSE(rgb.savePGM(path("never.pgm")));
    EXPECT_EQ(rgb.error_, kCombination);
    EXPECT_FALSE(std::filesystem::exists(path("never.pgm")));

    // An empty window is not refused here: the writer decides (libpng refuses it).
    Image<unsigned char> empty;
    // A default image has a 0 x 0 window; the refusal comes from the PNG library, not from the
    // image.
    EXPECT_FALSE(empty.savePNG(path("empty.png"), 3));
    // Only the "error: " prefix is checked, since the rest is the library's wording.
    EXPECT_NE(empty.error_.find("error: "), std::string::npos) << empty.error_;

    // An image whose storage was given back writes nothing and says so.
    Image<unsigned char> freed(4, 4);
    // The window stays 4 x 4 while the data goes, so the check must be on the buffer, not on the
    // size.
    freed.freeBuffer();
    std::vector<unsigned char> out;
    EXPECT_FALSE(freed.savePNG(out, 3));
    EXPECT_EQ(freed.error_, "no pixel data");
    Image<unsigned short> freed16(4, 4);
    freed16.freeBuffer();
    // The 16-bit JPEG path converts to 8 bits first, and it must also find the missing buffer and
    // report it.
    EXPECT_FALSE(freed16.saveJPEG(out, 85));
    EXPECT_EQ(freed16.error_, "no pixel data");
}
