// Loading images by file name: every suffix through its reader, the base-name search, pixel
// buffers turned into images, and images read from inside other files.
#include <algorithm>
#include <cstdint>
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
#include "codec/PnmFile.h"
#include "image/Image.h"
#include "image/ImageSave.h"
#include "imagefile/ImageLoader.h"
#include "raw_test_files.h"

using namespace Vorn;
using namespace rawtest;

namespace {

// The loader's text when no reader fits the name, or the base-name search finds nothing.
const char kNotFound[] = "failed to find image file of known format and given base name";

// 3 bytes per pixel, filled with 17*i + 3 (mod 256), so neighbouring samples differ and any
// reordering shows.
std::vector<unsigned char> rgbBytes(unsigned w, unsigned h)
{
    std::vector<unsigned char> v(std::size_t(w) * h * 3);
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = (unsigned char)(17 * i + 3);
    return v;
}

template <class P>
std::vector<unsigned char> bytesOf(const ImageA& image)
{
    // Returns no bytes when the image is not of type P, so comparing the result against expected
    // bytes also checks the pixel type.
    const Image<P>* typed = imageCast<P>(&image);
    if (!typed)
        return {};
    const unsigned char* p = static_cast<const unsigned char*>(typed->data());
    return std::vector<unsigned char>(p, p + typed->pixelCount() * sizeof(P));
}

// One suffix under test: write makes a valid file under that name, and check inspects what the
// loader returned.
struct FormatCase {
    const char* name;
    std::function<void(const std::string&)> write;
    std::function<void(const ImageA&)> check;
};

TEST(LoadImage, EveryFormatThroughItsReader)
{
    ScratchDir dir;
    const auto rgb = rgbBytes(3, 2);
    const std::vector<unsigned char> grey = {0, 50, 100, 150, 200, 250};
    const std::vector<std::uint16_t> rgba16 = {1, 2,  3,  4,  500,   600, 700,   800,
                                               9, 10, 11, 12, 65535, 0,   65534, 1};
    // Wraps an expected byte vector in a checker, so each case can compare in one call.
    auto same = [](const std::vector<unsigned char>& want) {
        return [want](const std::vector<unsigned char>& got) { EXPECT_EQ(got, want); };
    };
    auto windowIs = [](const ImageA& image, int w, int h) {
        EXPECT_EQ(image.window(), (IntRect{{0, w}, {0, h}}));
    };
    std::string e;
    const FormatCase cases[] = {
        {"a.png",
         [&](const std::string& p) {
             // 80 is the code the buffer table below maps to RGBA<unsigned short>. The check
             // compares the image's bytes with the 16-bit samples as they lie in memory.
             ASSERT_TRUE(savePngFile(p, rgba16.data(), 2, 2, 80, &e, 6)) << e;
         },
         [&](const ImageA& image) {
             windowIs(image, 2, 2);
             std::vector<unsigned char> want(rgba16.size() * 2);
             std::memcpy(want.data(), rgba16.data(), want.size());
             // The 16 samples take 32 bytes, which is why want is twice rgba16.size().
             same(want)(bytesOf<RGBA<unsigned short>>(image));
         }},
        {"b.PNG",
         [&](const std::string& p) {
             // Upper-case suffixes are recognised as well; an 8-bit grey PNG loads as unsigned
             // char.
             ASSERT_TRUE(savePngFile(p, grey.data(), 3, 2, 9, &e, 6)) << e;
         },
         [&](const ImageA& image) { same(grey)(bytesOf<unsigned char>(image)); }},
        {"c.bmp",
         [&](const std::string& p) { ASSERT_TRUE(saveBmpFile(p, rgb.data(), 3, 2, 10, &e)) << e; },
         [&](const ImageA& image) {
             windowIs(image, 3, 2);
             same(rgb)(bytesOf<RGB<unsigned char>>(image));
         }},
        {"d.jpg",
         [&](const std::string& p) {
             const std::vector<unsigned char> flat(8 * 8 * 3, 120);
             ASSERT_TRUE(saveJpegFile(p, flat.data(), 8, 8, 10, 95, &e)) << e;
         },
         [&](const ImageA& image) {
             // JPEG is lossy, so a flat grey-120 colour picture is accepted within 2 of each
             // sample.
             for (unsigned char v : bytesOf<RGB<unsigned char>>(image))
                 EXPECT_NEAR(v, 120, 2);
             EXPECT_EQ(bytesOf<RGB<unsigned char>>(image).size(), 8u * 8 * 3);
         }},
        {"e.JPEG",
         [&](const std::string& p) {
             const std::vector<unsigned char> flat(8 * 8, 77);
             ASSERT_TRUE(saveJpegFile(p, flat.data(), 8, 8, 9, 95, &e)) << e;
         },
         [&](const ImageA& image) {
             const auto got = bytesOf<unsigned char>(image);
             ASSERT_EQ(got.size(), 64u);
             for (unsigned char v : got)
                 EXPECT_NEAR(v, 77, 2);
         }},
        {"f.pgm",
         [&](const std::string& p) {
             // A PGM whose maximum is above 255 loads as unsigned short; the check reads its two
             // samples back.
             std::string file = "P5 2 1 1000\n";
             file += std::string("\x03\xe8\x00\x07", 4);
             writeBytes(p, std::vector<unsigned char>(file.begin(), file.end()));
         },
         [&](const ImageA& image) {
             const Image<unsigned short>* g = imageCast<unsigned short>(&image);
             ASSERT_TRUE(g);
             EXPECT_EQ(g->pixels()[0], 1000);
             EXPECT_EQ(g->pixels()[1], 7);
         }},
        {"g.ppm",
         [&](const std::string& p) { ASSERT_TRUE(savePpmFile(p, rgb.data(), 3, 2, 10, &e)) << e; },
         [&](const ImageA& image) { same(rgb)(bytesOf<RGB<unsigned char>>(image)); }},
        {"h.tif",
         [&](const std::string& p) {
             Image<float> f(2, 2);
             f.pixels()[0] = 0.5f;
             f.pixels()[3] = -2.0f;
             // Float samples, negative ones included, come back exactly through TIFF.
             ASSERT_TRUE(saveImageTIFF(f, p)) << f.error_;
         },
         [&](const ImageA& image) {
             const Image<float>* f = imageCast<float>(&image);
             ASSERT_TRUE(f);
             EXPECT_EQ(f->pixels()[0], 0.5f);
             EXPECT_EQ(f->pixels()[3], -2.0f);
         }},
        {"i.TIFF",
         [&](const std::string& p) {
             Image<RGB<unsigned char>> c(3, 2);
             std::memcpy(c.data(), rgb.data(), rgb.size());
             ASSERT_TRUE(saveImageTIFF(c, p)) << c.error_;
         },
         [&](const ImageA& image) { same(rgb)(bytesOf<RGB<unsigned char>>(image)); }},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        c.write(path);
        ImageLoader loader;
        // The loader is reused across cases, and its error text starts as "old" each time.
        loader.error_ = "old";
        std::unique_ptr<ImageA> image(loadImage(loader, path, false));
        ASSERT_TRUE(image) << loader.error_;
        // path_ records the file that was actually opened.
        EXPECT_EQ(loader.path_, path);
        c.check(*image);

        // A file of that name that does not hold the format fails with the reader's text.
        writeBytes(path, std::vector<unsigned char>(40, 'z'));
        std::unique_ptr<ImageA> broken(loadImage(loader, path, false));
        EXPECT_FALSE(broken);
        EXPECT_NE(loader.error_, "");
    }
}

TEST(LoadImage, JpegInCameraColourKeepsYCbCr)
{
    ScratchDir dir;
    const std::string path = dir.file("red.jpg");
    const std::vector<unsigned char> red = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0};
    std::string e;
    ASSERT_TRUE(saveJpegFile(path, red.data(), 2, 2, 10, 100, &e)) << e;

    ImageLoader loader;
    // With the "raw" setting, the JPEG's YCbCr samples come back unconverted, so pure red reads as
    // the values below instead of (255, 0, 0).
    ASSERT_TRUE(parseRaw2Cooking(loader.raw2cooking_, "raw"));
    std::unique_ptr<ImageA> image(loadImage(loader, path, false));
    ASSERT_TRUE(image) << loader.error_;
    const auto ycc = bytesOf<RGB<unsigned char>>(*image);
    ASSERT_EQ(ycc.size(), 12u);
    EXPECT_NEAR(ycc[0], 76, 3);   // Y
    EXPECT_NEAR(ycc[1], 85, 3);   // Cb
    EXPECT_NEAR(ycc[2], 255, 3);  // Cr
}

TEST(LoadImage, BaseNameSearch)
{
    ScratchDir dir;
    const std::string base = dir.file("tex");
    ImageLoader loader;
    // Nothing there: every candidate tried, the last one remembered.
    EXPECT_FALSE(loadImage(loader, base, true));
    EXPECT_EQ(loader.error_, kNotFound);
    EXPECT_EQ(loader.path_, base + ".tiff");

    const std::vector<unsigned char> grey(16, 90);
    std::string e;
    ASSERT_TRUE(saveJpegFile(base + ".jpeg", grey.data(), 4, 4, 9, 95, &e)) << e;
    // A broken .png next to the valid .jpeg does not stop the .jpeg from loading, and the error
    // text is cleared on success.
    writeBytes(base + ".png", std::vector<unsigned char>(20, 'q'));  // exists, but broken
    std::unique_ptr<ImageA> image(loadImage(loader, base, true));
    ASSERT_TRUE(image) << loader.error_;
    EXPECT_EQ(loader.error_, "");
    EXPECT_EQ(loader.path_, base + ".jpeg");

    // Without the search, or with a known suffix, nothing else is tried.
    EXPECT_FALSE(loadImage(loader, base, false));
    EXPECT_EQ(loader.error_, kNotFound);
    EXPECT_EQ(loader.path_, base);
    // A known suffix is opened directly even with the search on, so a missing .bmp fails at
    // opening, not with kNotFound.
    EXPECT_FALSE(loadImage(loader, base + ".bmp", true));
    EXPECT_EQ(loader.error_, "failed to open file for reading");
    // An unknown suffix such as .raw has no reader and fails with kNotFound.
    EXPECT_FALSE(loadImage(loader, dir.file("scan.raw"), false));
    EXPECT_EQ(loader.error_, kNotFound);
}

TEST(LoadImage, WidePaths)
{
    ScratchDir dir;
    const std::vector<unsigned char> grey(16, 90);
    std::string e;
    ASSERT_TRUE(savePngFile(dir.file("w.png"), grey.data(), 4, 4, 9, &e, 6)) << e;
    ASSERT_TRUE(saveJpegFile(dir.file("v.jpeg"), grey.data(), 4, 4, 9, 95, &e)) << e;
    // Wide-character paths go through their own overloads and record the chosen file in widePath_,
    // not path_.
    const std::wstring wdir = dir.path().wstring() + L"/";

    ImageLoader loader;
    // Called without the search flag argument; the PNG is found by its own name.
    std::unique_ptr<ImageA> png(loadImage(loader, wdir + L"w.png"));
    ASSERT_TRUE(png) << loader.error_;
    EXPECT_TRUE(imageCast<unsigned char>(png.get()));
    EXPECT_EQ(loader.widePath_, wdir + L"w.png");

    std::unique_ptr<ImageA> jpeg(loadImage(loader, wdir + L"v", true));
    ASSERT_TRUE(jpeg) << loader.error_;
    EXPECT_EQ(loader.widePath_, wdir + L"v.jpeg");

    EXPECT_FALSE(loadImage(loader, wdir + L"v", false));
    EXPECT_EQ(loader.error_, kNotFound);
    // Unlike the narrow .bmp case above, a missing wide .bmp gives kNotFound.
    EXPECT_FALSE(loadImage(loader, wdir + L"x.bmp"));
    EXPECT_EQ(loader.error_, kNotFound);
}

// One pixel-buffer code with the pixel type and bytes per pixel it must produce.
struct BufferCase {
    int code;
    const std::type_info& type;
    unsigned bytesPerPixel;
};

TEST(ImageFromPixelBuffer, CodesGiveTheirPixelTypes)
{
    // Codes 10 and 136 both give 3-byte RGB<unsigned char>; the rest differ by sample size and
    // channel count.
    const BufferCase cases[] = {
        {9, typeid(unsigned char), 1},          {10, typeid(RGB<unsigned char>), 3},
        {136, typeid(RGB<unsigned char>), 3},   {17, typeid(unsigned short), 2},
        {18, typeid(RGB<unsigned short>), 6},   {40, typeid(monoA<unsigned char>), 2},
        {48, typeid(monoA<unsigned short>), 4}, {72, typeid(RGBA<unsigned char>), 4},
        {80, typeid(RGBA<unsigned short>), 8},
    };
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.code);
        // A 3x2 picture with a byte pattern that differs at every position.
        std::vector<unsigned char> buffer(3 * 2 * c.bytesPerPixel);
        for (std::size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = (unsigned char)(i * 7 + 1);
        // A copy is kept, because code 9 takes over buffer and leaves it empty.
        const std::vector<unsigned char> original = buffer;
        std::string error;
        std::unique_ptr<ImageA> image(imageFromPixelBuffer(buffer, 3, 2, c.code, &error));
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->pixelType(), c.type);
        EXPECT_EQ(image->window(), (IntRect{{0, 3}, {0, 2}}));
        ASSERT_TRUE(image->data());
        EXPECT_EQ(std::memcmp(image->data(), original.data(), original.size()), 0);
        // Grey 8-bit takes the buffer over; the others leave it alone.
        EXPECT_EQ(buffer.empty(), c.code == 9);

        std::vector<unsigned char> none;
        // A zero-width picture still gets the code's pixel type and its height of 5, but no pixel
        // memory.
        std::unique_ptr<ImageA> empty(imageFromPixelBuffer(none, 0, 5, c.code, &error));
        ASSERT_TRUE(empty);
        EXPECT_EQ(empty->pixelType(), c.type);
        EXPECT_EQ(empty->width(), 0);
        EXPECT_EQ(empty->height(), 5);
        EXPECT_EQ(empty->data(), nullptr);

        // A buffer shorter than the picture is refused rather than read past its end.
        std::vector<unsigned char> shortBuffer(original.begin(), original.end() - 1);
        error.clear();
        EXPECT_FALSE(imageFromPixelBuffer(shortBuffer, 3, 2, c.code, &error));
        EXPECT_NE(error, "");
    }
    // Codes outside the table are refused with a fixed text, even with 64 bytes available.
    for (int code : {12, 20, 11, 0, 91, 137}) {
        std::vector<unsigned char> buffer(64);
        std::string error;
        EXPECT_FALSE(imageFromPixelBuffer(buffer, 2, 2, code, &error));
        EXPECT_EQ(error, "unsupported pixel type");
    }
}

TEST(ImageFromPixelBuffer, FirstBufferRowIsTheTopRow)
{
    // Three rows of two: {1,2}, {3,4}, {5,6}.
    std::vector<unsigned char> buffer = {1, 2, 3, 4, 5, 6};
    std::string error;
    std::unique_ptr<ImageA> image(imageFromPixelBuffer(buffer, 2, 3, 9, &error));
    const Image<unsigned char>* g = imageCast<unsigned char>(image.get());
    ASSERT_TRUE(g);
    // The first buffer row lands at the highest y, 2, and the last row, {5,6}, at y 0.
    EXPECT_EQ(g->pixel(0, 2), 1);
    EXPECT_EQ(g->pixel(1, 2), 2);
    EXPECT_EQ(g->pixel(0, 0), 5);
    EXPECT_EQ(g->stride(), 2u);
}

// A file holding some bytes, then an image, then more bytes, opened at the image.
struct EmbeddedFile {
    // Lays out 13 bytes of 0xEE, the image, then 7 bytes of 0xDD, and leaves the stream at offset
    // 13, so a reader must start mid-file and stop at the image's end.
    EmbeddedFile(const std::string& path, const std::vector<unsigned char>& image)
    {
        std::vector<unsigned char> bytes(13 + image.size() + 7, 0xEE);
        std::copy(image.begin(), image.end(), bytes.begin() + 13);
        std::fill(bytes.end() - 7, bytes.end(), 0xDD);
        writeBytes(path, bytes);
        file = std::fopen(path.c_str(), "rb");
        // If fopen fails, file stays null; each test asserts on it before reading.
        if (file)
            std::fseek(file, 13, SEEK_SET);
    }
    // Closes the stream only if it was opened.
    ~EmbeddedFile()
    {
        if (file)
            std::fclose(file);
    }
    std::FILE* file = nullptr;
};

TEST(StreamReaders, ImagesInsideOtherFiles)
{
    ScratchDir dir;
    const auto rgb = rgbBytes(4, 3);
    std::string e;

    std::vector<unsigned char> png;
    ASSERT_TRUE(encodePngMemory(&png, rgb.data(), 4, 3, 10, &e, 6)) << e;
    {
        EmbeddedFile f(dir.file("png.bin"), png);
        ASSERT_TRUE(f.file);
        std::string error;
        // This PNG reader takes the error text by pointer; the JPEG reader below takes it by
        // reference and clears it on success.
        std::unique_ptr<ImageA> image(readPngImage(f.file, &error, 91));
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(bytesOf<RGB<unsigned char>>(*image), rgb);
    }
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(encodeJpegMemory(&jpeg, rgb.data(), 4, 3, 10, 95, &e)) << e;
    {
        EmbeddedFile f(dir.file("jpeg.bin"), jpeg);
        ASSERT_TRUE(f.file);
        std::string error = "old";
        std::unique_ptr<ImageA> image(readJpegImage(f.file, error, 11u));
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(image->width(), 4);
        EXPECT_EQ(error, "");
    }
    {
        EmbeddedFile f(dir.file("notpng.bin"), jpeg);
        std::string error;
        // JPEG bytes given to the PNG reader must fail with a message.
        EXPECT_FALSE(readPngImage(f.file, &error, 91));
        EXPECT_NE(error, "");
    }

    Image<RGB<unsigned char>> source(4, 3);
    std::memcpy(source.data(), rgb.data(), rgb.size());
    ASSERT_TRUE(saveImageTIFF(source, dir.file("t.tiff")));
    const auto tiff = readBytes(dir.file("t.tiff"));
    {
        EmbeddedFile f(dir.file("tiff.bin"), tiff);
        std::string error;
        // The TIFF reader is told how many bytes belong to the image.
        std::unique_ptr<ImageA> image(readEmbeddedTiff(f.file, int(tiff.size()), &error));
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(bytesOf<RGB<unsigned char>>(*image), rgb);
        // After reading, the stream sits just past the TIFF bytes (13 + size), before the 7
        // trailing bytes.
        EXPECT_EQ(std::ftell(f.file), long(13 + tiff.size()));
    }
    {
        EmbeddedFile f(dir.file("tiff0.bin"), tiff);
        std::string error;
        // A length of 0 fails and sets a message.
        EXPECT_FALSE(readEmbeddedTiff(f.file, 0, &error));
        EXPECT_NE(error, "");
    }
    {
        // More bytes asked for than the file holds: null, the text untouched.
        EmbeddedFile f(dir.file("tiffshort.bin"), tiff);
        std::string error = "untouched";
        EXPECT_FALSE(readEmbeddedTiff(f.file, int(tiff.size()) + 100, &error));
        EXPECT_EQ(error, "untouched");
        // A negative length is refused in the same way, again leaving the text as it was.
        EXPECT_FALSE(readEmbeddedTiff(f.file, -1, &error));
        EXPECT_EQ(error, "untouched");
    }
    {
        EmbeddedFile f(dir.file("tiff64.bin"), tiff);
        std::string error = "old";
        // The 64-bit length overload takes the error text by reference and clears it on success.
        std::unique_ptr<ImageA> image(readEmbeddedTiff(f.file, std::uint64_t(tiff.size()), error));
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(error, "");
    }
}

// Images read from inside a file are decoded straight into their own pixels: the same image
// (type, window, pixels; the file's top row as the top window row) as the reader's buffer gives,
// for grey and colour JPEGs and every PNG layout at odd widths, with the reader's request.
TEST(StreamReaders, DecodedStraightIntoTheImage)
{
    ScratchDir dir;
    struct Case {
        std::string name;
        bool png;
        std::vector<unsigned char> bytes;
        unsigned request;
    };
    std::vector<Case> cases;
    std::string e;
    // JPEG sources at widths 1, 5 and 31, in grey (9) and colour (10), filled with a byte pattern
    // that varies across each row.
    for (unsigned code : {9u, 10u}) {
        for (unsigned w : {1u, 5u, 31u}) {
            const unsigned h = 7;
            std::vector<unsigned char> px(std::size_t(w) * h * (code == 9 ? 1 : 3));
            for (std::size_t i = 0; i < px.size(); ++i)
                px[i] = (unsigned char)((i * 37) ^ (i >> 3));
            std::vector<unsigned char> jpeg;
            ASSERT_TRUE(encodeJpegMemory(&jpeg, px.data(), w, h, code, 90, &e)) << e;
            cases.push_back(
                {"jpeg " + std::to_string(code) + " w" + std::to_string(w), false, jpeg, 11});
            // A colour JPEG is also read with request 136, the code the buffer table maps to
            // 3-byte RGB.
            if (code == 10)
                cases.push_back({"jpeg as YCbCr w" + std::to_string(w), false, jpeg, 136});
        }
    }
    for (unsigned code : {9u, 10u, 17u, 18u, 40u, 48u, 72u, 80u}) {
        const unsigned w = 7, h = 3;
        // 7 * 9 * 3 = 189 bytes covers the 7 * 3 * 8 = 168 that the widest layout (code 80) needs.
        const auto px = rgbBytes(w, h * 3);  // enough bytes for 8 per pixel
        std::vector<unsigned char> png;
        ASSERT_TRUE(encodePngMemory(&png, px.data(), w, h, code, &e, 3)) << e;
        cases.push_back({"png " + std::to_string(code), true, png, 91});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> buffer;
        // code goes in as the request and comes back as the layout actually decoded; the expected
        // image and byte count use the returned value.
        unsigned w = 0, h = 0, code = c.request;
        std::string error;
        // The buffer readers run on an in-memory stream to build the expected image the old way.
        std::FILE* mem = fmemopen(const_cast<unsigned char*>(c.bytes.data()), c.bytes.size(), "rb");
        ASSERT_TRUE(c.png ? readPngStdio(mem, &buffer, &w, &h, &code, &error)
                          : readJpegStdio(mem, &buffer, &w, &h, &code, &error))
            << error;
        std::fclose(mem);
        std::unique_ptr<ImageA> expected(
            imageFromPixelBuffer(buffer, int(w), int(h), int(code), &error));
        ASSERT_TRUE(expected) << error;

        EmbeddedFile f(dir.file("embedded.bin"), c.bytes);
        ASSERT_TRUE(f.file);
        std::string readError = "old";
        // The stream readers decode from the embedded file and must match that image in type,
        // window and bytes.
        std::unique_ptr<ImageA> image(c.png ? readPngImage(f.file, readError, c.request)
                                            : readJpegImage(f.file, readError, c.request));
        ASSERT_TRUE(image) << readError;
        EXPECT_EQ(readError, "");
        EXPECT_EQ(image->pixelType(), expected->pixelType());
        EXPECT_EQ(image->window(), expected->window());
        // Request 136 is counted as 3 bytes per pixel, matching its entry in the buffer table.
        const std::size_t bytes = std::size_t(w) * h * (code == 136 ? 3u : bytesPerPixel(code));
        ASSERT_TRUE(image->data());
        EXPECT_EQ(std::memcmp(image->data(), expected->data(), bytes), 0);
    }
}

// A damaged or unsuitable image gives no image at all and the reader's message, as before it
// was decoded straight into one.
TEST(StreamReaders, FailedDecodesLeaveNoImage)
{
    ScratchDir dir;
    std::string e;
    const auto rgb = rgbBytes(16, 12);
    std::vector<unsigned char> jpeg, png;
    ASSERT_TRUE(encodeJpegMemory(&jpeg, rgb.data(), 16, 12, 10, 90, &e)) << e;
    ASSERT_TRUE(encodePngMemory(&png, rgb.data(), 16, 12, 10, &e, 3)) << e;
    struct Case {
        std::string name;
        bool png;
        std::vector<unsigned char> bytes;
        unsigned request;
        std::string message;  // empty: the codec's own, as its buffer reader gives it
    };
    // An empty message means the expected text is taken from the codec's buffer reader on the same
    // bytes.
    const Case cases[] = {
        {"jpeg cut in its header", false, {jpeg.begin(), jpeg.begin() + 30}, 11, ""},
        {"jpeg rubbish", false, {0xFF, 0xD8, 0xFF, 0x01, 0x00, 0x00, 0x12}, 11, ""},
        {"png cut in its rows", true, {png.begin(), png.end() - 40}, 91, ""},
        {"png not a png", true, jpeg, 91, "not a PNG file"},
        {"png as B, G, R", true, png, 4 | 8, "unsupported pixel type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected = c.message;
        if (expected.empty()) {
            std::vector<unsigned char> buffer;
            unsigned w = 0, h = 0, code = c.request;
            std::FILE* mem =
                fmemopen(const_cast<unsigned char*>(c.bytes.data()), c.bytes.size(), "rb");
            // The buffer reader must fail too, and its message becomes the text the stream reader
            // has to reproduce.
            EXPECT_FALSE(c.png ? readPngStdio(mem, &buffer, &w, &h, &code, &expected)
                               : readJpegStdio(mem, &buffer, &w, &h, &code, &expected));
            std::fclose(mem);
            ASSERT_NE(expected, "");
        }
        EmbeddedFile f(dir.file("damaged.bin"), c.bytes);
        ASSERT_TRUE(f.file);
        std::string error;
        std::unique_ptr<ImageA> image(c.png ? readPngImage(f.file, error, c.request)
                                            : readJpegImage(f.file, error, c.request));
        // No partly decoded image is returned; only the message.
        EXPECT_FALSE(image);
        EXPECT_EQ(error, expected);
    }
}

}  // namespace
