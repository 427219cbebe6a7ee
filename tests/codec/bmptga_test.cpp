// BMP reading and writing, TGA writing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <csignal>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "Bytes.h"
#include "Scratch.h"
#include "codec/BmpTgaFile.h"
#include "codec/PixelFormat.h"
#include "image/Image.h"
#include "realdata.h"

using namespace vmtest;

namespace {

// The fields of a bitmap as a test wants them; unset sizes are computed so that the file is
// consistent.
struct BmpLayout {
    std::uint16_t type = 0x4D42;
    std::optional<std::uint32_t> fileSize{};
    std::optional<std::uint32_t> dataOffset{};
    std::uint32_t infoSize = 40;
    std::int32_t width = 1;
    std::int32_t height = 1;
    std::uint16_t planes = 1;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t coloursUsed = 0;
    std::vector<std::array<unsigned char, 4>> map{};  // blue, green, red, reserved
    Bytes pixels{};                                   // rows as stored, bottom row first
    std::size_t cutTo = SIZE_MAX;                     // truncate the file to this many bytes
};

Bytes makeBmp(const BmpLayout& s)
{
    const std::uint32_t offset = s.dataOffset.value_or(54 + 4 * std::uint32_t(s.map.size()));
    Bytes b;
    put16(b, s.type);
    put32(b, s.fileSize.value_or(offset + std::uint32_t(s.pixels.size())));
    put32(b, 0);
    put32(b, offset);
    put32(b, s.infoSize);
    put32(b, std::uint32_t(s.width));
    put32(b, std::uint32_t(s.height));
    put16(b, s.planes);
    put16(b, s.bits);
    put32(b, s.compression);
    put32(b, s.imageSize);
    put32(b, 0);
    put32(b, 0);
    put32(b, s.coloursUsed);
    put32(b, 0);
    for (const auto& e : s.map)
        b.insert(b.end(), e.begin(), e.end());
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
    if (b.size() > s.cutTo)
        b.resize(s.cutTo);
    return b;
}

std::vector<std::array<unsigned char, 4>> greyRamp(unsigned n)
{
    std::vector<std::array<unsigned char, 4>> map;
    for (unsigned i = 0; i < n; ++i)
        map.push_back({(unsigned char)i, (unsigned char)i, (unsigned char)i, 0});
    return map;
}

struct Loaded {
    bool ok;
    Bytes data;
    unsigned w = 0, h = 0, code = 0;
    std::string error;
};

Loaded load(const std::string& path, unsigned request)
{
    Loaded r;
    std::vector<unsigned char> out;
    r.code = request;
    r.error = "old";
    r.ok = loadBmpFile(path, &out, &r.w, &r.h, &r.code, &r.error);
    r.data = out;
    return r;
}

TEST(BmpRead, RefusalsInOrder)
{
    const BmpLayout ok24{.width = 1, .height = 1, .pixels = {1, 2, 3, 0}};
    auto with = [&](auto change) {
        BmpLayout s = ok24;
        change(s);
        return s;
    };
    struct Case {
        const char* name;
        BmpLayout layout;
        unsigned request;
        std::string message;
    } cases[] = {
        {"short file header", with([](BmpLayout& s) { s.cutTo = 10; }), 11,
         "failed to read bitmap file header"},
        {"not BM", with([](BmpLayout& s) { s.type = 0x4141; }), 11, "not a .bmp file"},
        {"short info header", with([](BmpLayout& s) { s.cutTo = 30; }), 11,
         "failed to read bitmap file header"},
        {"map not whole entries", with([](BmpLayout& s) { s.dataOffset = 56; }), 11,
         "colourmap size in bytes is not a multiple of sizeof(EGBQUAD)"},
        {"map cut", with([](BmpLayout& s) {
             s.bits = 8;
             s.dataOffset = 54 + 1024;
             s.cutTo = 54 + 100;
         }),
         11, "failed to read colour map"},
        {"info header v5", with([](BmpLayout& s) { s.infoSize = 124; }), 11,
         "sorry - only currently support bitmap files which use BITMAPINFOHEADER"},
        {"run-length encoded", with([](BmpLayout& s) { s.compression = 1; }), 11,
         "sorry - only handle uncompressed bitmaps at present"},
        // The header rules come before the reader's own limits: headers of other versions, and
        // the data offsets and map sizes that come with them, get the header's message.
        {"info header v4, 256 colours", with([](BmpLayout& s) {
             s.infoSize = 108;
             s.bits = 8;
             s.map = std::vector<std::array<unsigned char, 4>>(17);  // rest of the v4 header
             const auto ramp = greyRamp(256);
             s.map.insert(s.map.end(), ramp.begin(), ramp.end());
         }),
         11, "sorry - only currently support bitmap files which use BITMAPINFOHEADER"},
        {"info header v5, 256 colours", with([](BmpLayout& s) {
             s.infoSize = 124;
             s.bits = 8;
             s.map = std::vector<std::array<unsigned char, 4>>(21);  // rest of the v5 header
             const auto ramp = greyRamp(256);
             s.map.insert(s.map.end(), ramp.begin(), ramp.end());
         }),
         11, "sorry - only currently support bitmap files which use BITMAPINFOHEADER"},
        {"1 bit, core header", with([](BmpLayout& s) {
             s.infoSize = 12;
             s.bits = 1;
             s.dataOffset = 14 + 12 + 2 * 3;
         }),
         11, "sorry - only currently support bitmap files which use BITMAPINFOHEADER"},
        {"1 bit, data offset inside the headers", with([](BmpLayout& s) {
             s.bits = 1;
             s.dataOffset = 32;
         }),
         11, "sorry - only support 8 and 24-bit bitmaps at present"},
        {"run-length encoded, 300 colours", with([](BmpLayout& s) {
             s.compression = 1;
             s.bits = 8;
             s.map = greyRamp(256);
             for (int i = 0; i < 44; ++i)
                 s.map.push_back({1, 2, 3, 0});
         }),
         11, "sorry - only handle uncompressed bitmaps at present"},
        {"two planes", with([](BmpLayout& s) { s.planes = 2; }), 11,
         "unexpected value of biPlanes field in BITMAPINFOHEADER - so giving up"},
        {"16 bits", with([](BmpLayout& s) { s.bits = 16; }), 11,
         "sorry - only support 8 and 24-bit bitmaps at present"},
        {"8 bits without map", with([](BmpLayout& s) { s.bits = 8; }), 11,
         "no colour map, but don't have full-colour pixels"},
        {"24 bits with map", with([](BmpLayout& s) { s.map = greyRamp(2); }), 11,
         "unexpected/unhandled case: colourmap combined with pixels with > 8 bits"},
        {"16-entry map, colours used 0", with([](BmpLayout& s) {
             s.bits = 8;
             s.map = greyRamp(16);
         }),
         11,
         "have non-zero colour map, which is too small given values of biBitCount and biClrUsed"},
        {"16-entry map, colours used 17", with([](BmpLayout& s) {
             s.bits = 8;
             s.map = greyRamp(16);
             s.coloursUsed = 17;
         }),
         11,
         "have non-zero colour map, which is too small given values of biBitCount and biClrUsed"},
        {"odd row size", with([](BmpLayout& s) { s.imageSize = 3; }), 11,
         "number of bytes per (padded) scanline is not divisible by 2 or 4, as expected"},
        {"row size unrelated", with([](BmpLayout& s) { s.imageSize = 8; }), 11,
         "biWidth, biHeight, biBitCount and biSizeImage are not related as expected"},
        {"file size unrelated", with([](BmpLayout& s) {
             s.imageSize = 4;
             s.fileSize = 1000;
         }),
         11, "biSizeImage, bfSize and bfOffBits are not related as expected"},
        {"image size + offset wraps in 32 bits", with([](BmpLayout& s) {
             s.width = 715827880;  // rows of 2147483640 bytes
             s.height = 2;
             s.imageSize = 0xFFFFFFF0u;  // two such rows
             s.fileSize = 0x26;          // 0xFFFFFFF0 + 54, wrapped to 32 bits
         }),
         11, "biSizeImage, bfSize and bfOffBits are not related as expected"},
        {"bad request", ok24, 14, "unexpected value for format parameter"},
        {"bad request 8", ok24, 8, "unexpected value for format parameter"},
        {"pixels cut", with([](BmpLayout& s) {
             s.height = 2;
             s.cutTo = 54 + 6;
         }),
         11, "failed to read image data"},
        // Headers that cannot be taken at all.
        {"data offset inside the headers", with([](BmpLayout& s) { s.dataOffset = 50; }), 11,
         "bfOffBits is smaller than the size of the bitmap headers"},
        {"map of 300 entries", with([](BmpLayout& s) {
             s.bits = 8;
             s.map = greyRamp(256);
             for (int i = 0; i < 44; ++i)
                 s.map.push_back({1, 2, 3, 0});
             s.coloursUsed = 300;
         }),
         11, "colour map has more than 256 entries"},
        {"huge data offset", with([](BmpLayout& s) { s.dataOffset = 0xFFFFFFF2u; }), 11,
         "failed to read colour map"},
        {"height 0 with an image size", with([](BmpLayout& s) {
             s.height = 0;
             s.imageSize = 4;
         }),
         11, "biSizeImage is not 0, but biHeight is"},
        {"top-down", with([](BmpLayout& s) { s.height = -1; }), 11,
         "sorry - top-down bitmaps and negative widths are not supported"},
        {"negative width", with([](BmpLayout& s) { s.width = -1; }), 11,
         "sorry - top-down bitmaps and negative widths are not supported"},
        {"too many pixels", with([](BmpLayout& s) {
             s.width = 100000;
             s.height = 100000;
         }),
         11, "image too large: 100000 x 100000 pixels"},
        {"promises 1.6 GB", with([](BmpLayout& s) {
             s.width = 40000;
             s.height = 40000;
             s.bits = 8;
             s.map = greyRamp(256);
         }),
         11, "failed to read image data"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("t.bmp");
        writeBytes(path, makeBmp(c.layout));
        Loaded r = load(path, c.request);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.message);
    }
    Loaded r = load(dir.file("missing.bmp"), 11);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "failed to open file for reading");
}

// A named pipe cannot tell how many bytes are left: the reader takes the rows as they come, and a
// pipe that ends early fails as a short file does.
TEST(BmpRead, FromANamedPipe)
{
    std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early must not end the test
    const BmpLayout twoRows{
        .width = 2, .height = 2, .pixels = {1, 2, 3, 4, 5, 6, 0, 0, 10, 20, 30, 7, 8, 9, 0, 0}};
    BmpLayout cut = twoRows;
    cut.cutTo = 54 + 8;
    struct Case {
        const char* name;
        BmpLayout layout;
        bool ok;
        std::string error;
    } cases[] = {
        {"whole", twoRows, true, ""},
        {"short", cut, false, "failed to read image data"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fifo = dir.file(std::string(c.name) + ".bmp");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const Bytes bytes = makeBmp(c.layout);
        std::thread writer([&] {
            const int fd = open(fifo.c_str(), O_WRONLY);
            if (fd < 0)
                return;
            [[maybe_unused]] const ssize_t n = write(fd, bytes.data(), bytes.size());
            close(fd);
        });
        testing::internal::CaptureStderr();
        Loaded r = load(fifo, 11);
        const std::string console = testing::internal::GetCapturedStderr();
        writer.join();
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(console, "");
        if (c.ok) {
            EXPECT_EQ(r.data, (Bytes{30, 20, 10, 9, 8, 7, 3, 2, 1, 6, 5, 4}));
        }
    }
}

TEST(BmpRead, ConversionsByRequest)
{
    // 2 x 2, 24-bit, rows stored bottom first: bottom row (1,2,3)(4,5,6), top row (10,20,30)(7,8,9)
    // as blue, green, red, each row padded to 8 bytes.
    const BmpLayout colour{
        .width = 2, .height = 2, .pixels = {1, 2, 3, 4, 5, 6, 0, 0, 10, 20, 30, 7, 8, 9, 0, 0}};
    // 8-bit with a 4-entry grey ramp (colours used 4); index 9 lies beyond the map.
    const BmpLayout grey{.width = 3,
                         .height = 1,
                         .bits = 8,
                         .coloursUsed = 4,
                         .map = greyRamp(4),
                         .pixels = {0, 3, 9, 0}};
    BmpLayout tinted = grey;
    tinted.map[2] = {200, 100, 50, 0};  // one coloured entry makes the whole map colour
    tinted.pixels = {2, 3, 9, 0};

    struct Case {
        const char* name;
        const BmpLayout* layout;
        unsigned request;
        unsigned code;
        Bytes data;
    } cases[] = {
        {"24 -> RGB", &colour, 11, 10, {30, 20, 10, 9, 8, 7, 3, 2, 1, 6, 5, 4}},
        {"24 -> RGB asked", &colour, 10, 10, {30, 20, 10, 9, 8, 7, 3, 2, 1, 6, 5, 4}},
        {"24 -> BGR", &colour, 13, 12, {10, 20, 30, 7, 8, 9, 1, 2, 3, 4, 5, 6}},
        {"24 -> BGR asked", &colour, 12, 12, {10, 20, 30, 7, 8, 9, 1, 2, 3, 4, 5, 6}},
        // (30+20+10)/3 = 20, (9+8+7)/3 = 8, (3+2+1)/3 = 2, (6+5+4)/3 = 5
        {"24 -> grey", &colour, 9, 9, {20, 8, 2, 5}},
        {"grey map -> grey", &grey, 11, 9, {0, 3, 0}},
        {"grey map -> grey (13)", &grey, 13, 9, {0, 3, 0}},
        {"grey map -> RGB asked", &grey, 10, 10, {0, 0, 0, 3, 3, 3, 0, 0, 0}},
        {"tinted map -> RGB", &tinted, 11, 10, {50, 100, 200, 3, 3, 3, 0, 0, 0}},
        {"tinted map -> BGR", &tinted, 13, 12, {200, 100, 50, 3, 3, 3, 0, 0, 0}},
        {"tinted map -> grey takes red", &tinted, 9, 9, {50, 3, 0}},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("c.bmp");
        writeBytes(path, makeBmp(*c.layout));
        Loaded r = load(path, c.request);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.w, unsigned(c.layout->width));
        EXPECT_EQ(r.h, unsigned(c.layout->height));
        EXPECT_EQ(r.data, c.data);
    }
}

TEST(BmpRead, AcceptedHeaderVariants)
{
    ScratchDir dir;
    const std::string path = dir.file("v.bmp");
    // Rows padded to 16 bits only, as the image size field says: 2 pixels of 24 bits in 6 bytes.
    BmpLayout pad16{.width = 2, .height = 2, .pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
    pad16.imageSize = 12;
    writeBytes(path, makeBmp(pad16));
    Loaded r = load(path, 10);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.data, (Bytes{9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4}));

    // A 16-entry map with colours used between 1 and 16.
    for (std::uint32_t used : {1u, 16u}) {
        BmpLayout small{.width = 1,
                        .height = 1,
                        .bits = 8,
                        .coloursUsed = used,
                        .map = greyRamp(16),
                        .pixels = {5, 0, 0, 0}};
        writeBytes(path, makeBmp(small));
        r = load(path, 11);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.code, 9u);
        EXPECT_EQ(r.data, Bytes{5});
    }

    // Empty bitmaps, also ones with huge rows or a huge number of rows, none of them holding a
    // pixel: nothing is allocated or read.
    for (auto [w, h] : {std::pair{0, 0}, std::pair{0x7FFFFFFF, 0}, std::pair{0, 0x7FFFFFFF}}) {
        writeBytes(path, makeBmp(BmpLayout{.width = w, .height = h}));
        r = load(path, 11);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_TRUE(r.data.empty());
        EXPECT_EQ(r.w, unsigned(w));
        EXPECT_EQ(r.h, unsigned(h));
    }
}

TEST(BmpWrite, RoundTripsAndLayout)
{
    ScratchDir dir;
    const std::string path = dir.file("w.bmp");
    std::string error = "old";

    // 24-bit, width 3: rows of 12 bytes (9 of pixels, 3 of padding).
    Bytes rgb(27);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = (unsigned char)(i * 9 + 1);
    ASSERT_TRUE(saveBmpFile(path, rgb.data(), 3, 3, kCodeRGB8, &error)) << error;
    EXPECT_EQ(error, "");
    Bytes file = readBytes(path);
    ASSERT_EQ(file.size(), 54u + 36u);
    EXPECT_EQ(file[10], 54);  // data offset
    EXPECT_EQ(file[34], 36);  // image size
    EXPECT_EQ(file[2], 90);   // file size
    // Last buffer row first, as blue, green, red, then padding.
    EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 66),
              (Bytes{rgb[20], rgb[19], rgb[18], rgb[23], rgb[22], rgb[21], rgb[26], rgb[25],
                     rgb[24], 0, 0, 0}));
    Loaded r = load(path, 11);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.code, 10u);
    EXPECT_EQ(r.data, rgb);

    // B, G, R buffers are stored as they are and come back with request 13.
    ASSERT_TRUE(saveBmpFile(path, rgb.data(), 3, 3, kCodeBGR8, &error)) << error;
    r = load(path, 13);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.code, 12u);
    EXPECT_EQ(r.data, rgb);

    // 8-bit grey: offset 1078, 256 grey entries, rows padded to 4 bytes.
    const Bytes grey = {0, 50, 100, 150, 200, 250};
    ASSERT_TRUE(saveBmpFile(path, grey.data(), 3, 2, kCodeGrey8, &error)) << error;
    file = readBytes(path);
    ASSERT_EQ(file.size(), 1078u + 8u);
    EXPECT_EQ(file[10] | file[11] << 8, 1078);
    EXPECT_EQ(file[28], 8);
    for (int i : {0, 1, 128, 255})
        EXPECT_EQ(Bytes(file.begin() + 54 + 4 * i, file.begin() + 58 + 4 * i),
                  (Bytes{(unsigned char)i, (unsigned char)i, (unsigned char)i, 0}));
    r = load(path, 11);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.code, 9u);
    EXPECT_EQ(r.data, grey);

    // Empty images: headers (and the grey map) only.
    ASSERT_TRUE(saveBmpFile(path, nullptr, 0x7FFFFFFF, 0, kCodeRGB8, &error)) << error;
    EXPECT_EQ(readBytes(path).size(), 54u);
    ASSERT_TRUE(saveBmpFile(path, nullptr, 0, 0, kCodeGrey8, &error)) << error;
    EXPECT_EQ(readBytes(path).size(), 1078u);
    ASSERT_TRUE(saveBmpFile(path, nullptr, 0, 0, kCodeRGB8, &error)) << error;
    EXPECT_EQ(readBytes(path).size(), 54u);
}

TEST(BmpWrite, Failures)
{
    ScratchDir dir;
    std::string error;
    const unsigned char px[3] = {1, 2, 3};
    const std::string missing = dir.file("no/dir/a.bmp");
    EXPECT_FALSE(saveBmpFile(missing, px, 1, 1, kCodeRGB8, &error));
    EXPECT_EQ(error, "failed to open file for writing");

    // Any other code: headers and grey map written, false without a message.
    error = "old";
    EXPECT_FALSE(saveBmpFile(dir.file("x.bmp"), px, 1, 1, kCodeGrey16, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(readBytes(dir.file("x.bmp")).size(), 1078u);

    // Sizes the 32-bit header fields cannot hold: refused before any file is made.
    const std::string big = dir.file("big.bmp");
    EXPECT_FALSE(saveBmpFile(big, nullptr, 70000, 70000, kCodeRGB8, &error));
    EXPECT_EQ(error, "image is too large for a BMP file");
    EXPECT_FALSE(std::filesystem::exists(big));

    if (std::filesystem::exists("/dev/full")) {
        // Small: the failure shows when the stream is closed; large: while rows are written.
        EXPECT_FALSE(saveBmpFile("/dev/full", px, 1, 1, kCodeRGB8, &error));
        EXPECT_EQ(error, "failed to write image data");
        Bytes large(300 * 300 * 3, 7);
        EXPECT_FALSE(saveBmpFile("/dev/full", large.data(), 300, 300, kCodeRGB8, &error));
        EXPECT_EQ(error, "failed to write image data");
        EXPECT_FALSE(saveBmpFile("/dev/full", large.data(), 300, 300, kCodeGrey8, &error));
        EXPECT_EQ(error, "failed to write image data");
    }

    testing::internal::CaptureStderr();
    EXPECT_FALSE(saveBmpOrWarn(missing, px, 1, 1, kCodeRGB8));
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "failed to save bmp to " + missing + " because \"failed to open file for writing\"\n");
    EXPECT_TRUE(saveBmpOrWarn(dir.file("ok.bmp"), px, 1, 1, kCodeRGB8));
}

TEST(TgaWrite, LayoutAndFailures)
{
    ScratchDir dir;
    const std::string path = dir.file("a.tga");
    std::string error = "old";
    const Bytes rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(saveTgaFile(path, rgb.data(), 2, 2, kCodeRGB8, &error)) << error;
    EXPECT_EQ(error, "");
    Bytes expected = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0};
    // Bottom row first, blue, green, red, no padding.
    for (unsigned char v : {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4})
        expected.push_back(v);
    EXPECT_EQ(readBytes(path), expected);

    ASSERT_TRUE(saveTgaFile(path, rgb.data(), 2, 1, kCodeRGB8, &error)) << error;
    EXPECT_EQ(readBytes(path).size(), 18u + 6u);
    ASSERT_TRUE(saveTgaFile(path, nullptr, 0, 0, kCodeRGB8, &error)) << error;
    EXPECT_EQ(readBytes(path).size(), 18u);

    // Other codes: the header is written, false without a message.
    EXPECT_FALSE(saveTgaFile(path, rgb.data(), 2, 1, kCodeGrey8, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(readBytes(path).size(), 18u);

    // The header's 16-bit sizes cannot hold more: refused with a message, no file made.
    const std::string wide = dir.file("wide.tga");
    for (auto [w, h] : {std::pair{65536u, 1u}, std::pair{1u, 70000u}}) {
        EXPECT_FALSE(saveTgaFile(wide, nullptr, w, h, kCodeRGB8, &error));
        EXPECT_EQ(error, "image is too large for a TGA file (width and height are at most 65535)");
        EXPECT_FALSE(std::filesystem::exists(wide));
    }

    EXPECT_FALSE(saveTgaFile(dir.file("no/dir/a.tga"), rgb.data(), 2, 1, kCodeRGB8, &error));
    EXPECT_EQ(error, "failed to open file for writing");
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_FALSE(saveTgaFile("/dev/full", rgb.data(), 2, 1, kCodeRGB8, &error));
        EXPECT_EQ(error, "failed to write image data");
    }
}

// The image save operations of the types with a BMP or TGA writer.
TEST(BmpTgaRoundTrip, ThroughTheImageSaveOperations)
{
    ScratchDir dir;
    Vorn::Image<unsigned char> grey(Vorn::makeRect(-3, 2, 1, 4));
    for (std::size_t i = 0; i < grey.pixelCount(); ++i)
        grey.pixels()[i] = (unsigned char)(i * 13);
    Vorn::Image<Vorn::RGB<unsigned char>> colour(Vorn::makeRect(0, 3, -1, 1));
    for (std::size_t i = 0; i < colour.pixelCount(); ++i)
        colour.pixels()[i] =
            Vorn::RGB<unsigned char>((unsigned char)i, (unsigned char)(40 + i), 99);

    ASSERT_TRUE(grey.saveBMP(dir.file("g.bmp"))) << grey.error_;
    ASSERT_TRUE(colour.save(dir.file("c.bmp"))) << colour.error_;
    Loaded g = load(dir.file("g.bmp"), 11);
    Loaded c = load(dir.file("c.bmp"), 11);
    ASSERT_TRUE(g.ok && c.ok) << g.error << c.error;
    EXPECT_EQ(g.code, 9u);
    EXPECT_EQ(g.data, bytesOf(grey.data(), grey.pixelCount()));
    EXPECT_EQ(c.code, 10u);
    EXPECT_EQ(c.data, bytesOf(colour.data(), colour.pixelCount() * 3));

    // TGA has no reader: the file is the header and the rows bottom first as blue, green, red.
    ASSERT_TRUE(colour.save(dir.file("c.tga"))) << colour.error_;
    const Bytes file = readBytes(dir.file("c.tga"));
    ASSERT_EQ(file.size(), 18u + 18u);
    EXPECT_EQ(file[12], 3);
    EXPECT_EQ(file[14], 2);
    const Bytes pixels = bytesOf(colour.data(), 18);
    for (std::size_t row = 0; row < 2; ++row)
        for (std::size_t x = 0; x < 3; ++x)
            for (std::size_t ch = 0; ch < 3; ++ch)
                EXPECT_EQ(file[18 + row * 9 + x * 3 + ch],
                          pixels[(1 - row) * 9 + x * 3 + (2 - ch)]);
}

// Real bitmaps (24-bit): the pixels, checked against a checksum of an independent decoding.
TEST(BmpRealFiles, ReadWithTheRightPixels)
{
    VM_REQUIRE_REALDATA();
    struct Case {
        const char* name;
        unsigned w, h;
        std::uint32_t crc;  // CRC-32 of the RGB buffer, top row first
    } cases[] = {
        {"shira_bird8.bmp", 192, 144, 0xb5c453ffu},
        {"vgl_6434_0018a.bmp", 119, 96, 0xa1f6047fu},
        {"vgl_6548_0026a.bmp", 128, 95, 0x0646f1b6u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (vmtest::realdataDir() / "image/libjpeg-turbo" / c.name).string();
        Loaded r = load(path, 11);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.code, 10u);
        EXPECT_EQ(r.w, c.w);
        EXPECT_EQ(r.h, c.h);
        EXPECT_EQ(crc32(0, r.data.data(), uInt(r.data.size())), c.crc);
        // Grey and B, G, R deliveries agree with the colour one.
        Loaded g = load(path, 9);
        Loaded b = load(path, 12);
        ASSERT_TRUE(g.ok && b.ok);
        for (std::size_t i = 0; i < g.data.size(); i += 97) {
            const unsigned char* p = &r.data[3 * i];
            EXPECT_EQ(g.data[i], (unsigned char)((float(p[0]) + float(p[1]) + float(p[2])) / 3.0f));
            EXPECT_EQ(b.data[3 * i], p[2]);
            EXPECT_EQ(b.data[3 * i + 2], p[0]);
        }
    }
}

}  // namespace
