// PNG reader and writer on plain buffers: every buffer code through every target, the request
// negotiation, byte order on disk, the messages, and hostile headers.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/PixelFormat.h"
#include "codec/PngFile.h"
#include "recording_destination.h"
#include "reference_decode.h"

using namespace pjtest;

namespace {

Read loadPng(const std::filesystem::path& path, unsigned request)
{
    Read r;
    r.code = request;
    r.ok = loadPngFile(path.string(), &r.pixels, &r.width, &r.height, &r.code, &r.error);
    return r;
}

Read readPngBytes(const std::vector<unsigned char>& bytes, unsigned request)
{
    Read r;
    r.code = request;
    std::FILE* f = fmemopen(const_cast<unsigned char*>(bytes.data()), bytes.size(), "rb");
    r.ok = readPngStdio(f, &r.pixels, &r.width, &r.height, &r.code, &r.error);
    std::fclose(f);
    return r;
}

std::vector<unsigned char> encodePng(const std::vector<unsigned char>& px, unsigned w, unsigned h,
                                     unsigned code)
{
    std::vector<unsigned char> out;
    std::string error;
    EXPECT_TRUE(encodePngMemory(&out, px.data(), w, h, code, &error, 3)) << error;
    return out;
}

// A PNG built chunk by chunk from raw rows (each row gets filter byte 0).
std::vector<unsigned char> buildPng(std::uint32_t w, std::uint32_t h, int depth, int colorType,
                                    const std::vector<std::vector<unsigned char>>& rows,
                                    const std::vector<std::vector<unsigned char>>& extraChunks = {})
{
    std::vector<unsigned char> raw;
    for (const auto& row : rows) {
        raw.push_back(0);
        append(raw, row);
    }
    std::vector<unsigned char> file = pngSignature();
    append(file, pngIhdr(w, h, depth, colorType));
    for (const auto& c : extraChunks)
        append(file, c);
    append(file, pngChunk("IDAT", zlibCompress(raw)));
    append(file, pngChunk("IEND", {}));
    return file;
}

// Codes 12 and 20 come back from the file as RGB.
std::vector<unsigned char> bgrToRgb(std::vector<unsigned char> px, unsigned sampleBytes)
{
    const unsigned pixel = 3 * sampleBytes;
    for (std::size_t i = 0; i + pixel <= px.size(); i += pixel)
        for (unsigned b = 0; b < sampleBytes; ++b)
            std::swap(px[i + b], px[i + 2 * sampleBytes + b]);
    return px;
}

}  // namespace

TEST(PngFile, EveryBufferCodeRoundTripsThroughEveryTarget)
{
    const unsigned w = 7, h = 5;
    const unsigned kAllButBgr = 1 | 2 | 8 | 16 | 32 | 64;
    for (unsigned code : {9u, 10u, 12u, 17u, 18u, 20u, 40u, 48u, 72u, 80u}) {
        SCOPED_TRACE("code " + std::to_string(code));
        const auto px = noiseBytes(std::size_t(w) * h * bytesPerPixel(code), code);
        std::string error = "old text";

        const auto pathFile = scratchDir() / ("rt" + std::to_string(code) + ".png");
        ASSERT_TRUE(savePngFile(pathFile.string(), px.data(), w, h, code, &error, 3)) << error;
        EXPECT_EQ(error, "");

        std::FILE* f = std::tmpfile();
        ASSERT_TRUE(writePngStdio(f, px.data(), w, h, code, &error, 3)) << error;
        const auto viaStdio = fileContents(f);
        std::fclose(f);

        std::vector<unsigned char> viaMemory = {1, 2, 3};  // emptied first
        ASSERT_TRUE(encodePngMemory(&viaMemory, px.data(), w, h, code, &error, 3)) << error;

        EXPECT_EQ(readBytes(pathFile), viaMemory);
        EXPECT_EQ(viaStdio, viaMemory);

        const Read r = loadPng(pathFile, kAllButBgr);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.width, w);
        EXPECT_EQ(r.height, h);
        const bool bgr = code & kPixelBGR;
        EXPECT_EQ(r.code, bgr ? (code & ~kPixelBGR) | kPixelRGB : code);
        EXPECT_EQ(r.pixels, bgr ? bgrToRgb(px, code & kPixel16Bit ? 2 : 1) : px);
    }
}

TEST(PngFile, SamplesOnDiskAreBigEndianAndRgbOrdered)
{
    // 16-bit samples are little-endian in the buffer and big-endian in the file; a B, G, R
    // buffer is stored as R, G, B.
    const std::vector<unsigned char> grey16 = {0x34, 0x12};
    const auto p16 = scratchDir() / "order16.png";
    writeBytes(p16, encodePng(grey16, 1, 1, kCodeGrey16));
    Decoded d = pngHighLevelDecode(p16.string(), PNG_TRANSFORM_IDENTITY);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.pixels, (std::vector<unsigned char>{0x12, 0x34}));

    const std::vector<unsigned char> bgr = {1, 2, 3};
    const auto p12 = scratchDir() / "order12.png";
    writeBytes(p12, encodePng(bgr, 1, 1, kCodeBGR8));
    d = pngHighLevelDecode(p12.string(), PNG_TRANSFORM_IDENTITY);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.pixels, (std::vector<unsigned char>{3, 2, 1}));
    const Read r = readPngBytes(readBytes(p12), kRequestPngAny);
    EXPECT_EQ(r.code, kCodeRGB8);
    EXPECT_EQ(r.pixels, (std::vector<unsigned char>{3, 2, 1}));
}

TEST(PngFile, ReaderResolvesRequests)
{
    // One pixel files of each colour type, read with the requests a caller may make.
    const std::vector<unsigned char> rgba16 = {0x01, 0xA0, 0x02, 0xB0, 0x03, 0xC0, 0x04, 0xD0};
    const std::vector<unsigned char> grey8 = {77};
    const std::vector<unsigned char> rgb8 = {10, 20, 30};
    const std::vector<unsigned char> greyRgb8 = {90, 90, 90};
    const std::vector<unsigned char> rgba8 = {10, 20, 30, 40};
    const std::vector<unsigned char> ga8 = {66, 200};
    struct Case {
        const char* name;
        const std::vector<unsigned char>* px;
        unsigned fileCode;
        unsigned request;
        unsigned delivered;
        std::vector<unsigned char> expected;
    } cases[] = {
        {"16-bit RGBA keeps all", &rgba16, 80, 91, 80, rgba16},
        {"16-bit RGBA to 8-bit RGB", &rgba16, 80, 11, 10, {0xA0, 0xB0, 0xC0}},
        {"grey stays grey", &grey8, 9, 11, 9, {77}},
        {"grey to RGB when grey is not accepted", &grey8, 9, 10, 10, {77, 77, 77}},
        {"grey to B, G, R", &grey8, 9, 12, 12, {77, 77, 77}},
        {"RGB to grey when colour is not accepted", &greyRgb8, 10, 9, 9, {90}},
        {"RGB as B, G, R", &rgb8, 10, 12, 12, {30, 20, 10}},
        {"RGB preferred over B, G, R", &rgb8, 10, 14, 10, {10, 20, 30}},
        {"RGBA kept when accepted, never as B, G, R, A", &rgba8, 72, 76, 72, rgba8},
        {"RGBA to B, G, R", &rgba8, 72, 12, 12, {30, 20, 10}},
        {"RGBA alpha stripped", &rgba8, 72, 11, 10, {10, 20, 30}},
        {"grey + alpha to grey", &ga8, 40, 11, 9, {66}},
        {"grey + alpha to RGB", &ga8, 40, 10, 10, {66, 66, 66}},
        {"grey + alpha kept", &ga8, 40, 91, 40, ga8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = readPngBytes(encodePng(*c.px, 1, 1, c.fileCode), c.request);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.code, c.delivered);
        EXPECT_EQ(r.pixels, c.expected);
    }
}

TEST(PngFile, LowBitGreyAndPalettesExpand)
{
    // 1-bit grey: samples 0 and 255.
    Read r = readPngBytes(buildPng(8, 1, 1, PNG_COLOR_TYPE_GRAY, {{0xA5}}), 11);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.code, kCodeGrey8);
    EXPECT_EQ(r.pixels, (std::vector<unsigned char>{255, 0, 255, 0, 0, 255, 0, 255}));

    // Palettes give RGB, or RGBA with transparency entries, whatever the request.
    const auto plte = pngChunk("PLTE", {1, 2, 3, 4, 5, 6});
    r = readPngBytes(buildPng(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {{1, 0}}, {plte}), 9);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.code, kCodeRGB8);
    EXPECT_EQ(r.pixels, (std::vector<unsigned char>{4, 5, 6, 1, 2, 3}));

    r = readPngBytes(
        buildPng(2, 1, 8, PNG_COLOR_TYPE_PALETTE, {{1, 0}}, {plte, pngChunk("tRNS", {7})}), 11);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.code, kCodeRGBA8);
    EXPECT_EQ(r.pixels, (std::vector<unsigned char>{4, 5, 6, 255, 1, 2, 3, 7}));
}

TEST(PngFile, UnknownChunkIsReportedAndReadingSucceeds)
{
    const auto file = buildPng(1, 1, 8, PNG_COLOR_TYPE_GRAY, {{5}}, {pngChunk("vmTs", {1, 2, 3})});
    testing::internal::CaptureStdout();
    const Read r = readPngBytes(file, 91);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(out, "PNG chunk: vmTs of length 3\n");
    EXPECT_EQ(r.pixels, (std::vector<unsigned char>{5}));
}

TEST(PngFile, WarningsThenErrorGiveOneLineEach)
{
    auto badCrc = [](std::vector<unsigned char> chunk) {
        chunk.back() ^= 0xFF;
        return chunk;
    };
    std::vector<unsigned char> file = pngSignature();
    append(file, pngIhdr(1, 1, 8, PNG_COLOR_TYPE_GRAY));
    append(file, badCrc(pngChunk("tEXt", {'a', 0, 'b'})));
    append(file, badCrc(pngChunk("tEXt", {'c', 0, 'd'})));
    append(file, badCrc(pngChunk("IDAT", zlibCompress({0, 5}))));
    append(file, pngChunk("IEND", {}));
    const Read r = readPngBytes(file, 91);
    EXPECT_FALSE(r.ok);
    const auto first = r.error.find('\n');
    const auto second = r.error.find('\n', first + 1);
    ASSERT_NE(second, std::string::npos) << r.error;
    EXPECT_EQ(r.error.find('\n', second + 1), std::string::npos) << r.error;
    EXPECT_EQ(r.error.rfind("warning: ", 0), 0u) << r.error;
    EXPECT_EQ(r.error.substr(first + 1, 9), "warning: ") << r.error;
    EXPECT_EQ(r.error.substr(second + 1, 7), "error: ") << r.error;
}

TEST(PngFile, FailuresGiveTheirMessages)
{
    std::vector<unsigned char> px;
    unsigned w = 0, h = 0, code = 91;
    std::string error = "old text";

    const auto shortFile = scratchDir() / "five.png";
    writeBytes(shortFile, {0x89, 'P', 'N', 'G', 0x0D});
    EXPECT_FALSE(loadPngFile(shortFile.string(), &px, &w, &h, &code, &error));
    EXPECT_EQ(error, "not a PNG file");

    const std::string missing = (scratchDir() / "no such dir" / "x.png").string();
    EXPECT_FALSE(loadPngFile(missing, &px, &w, &h, &code, &error));
    EXPECT_EQ(error, "failed to open " + missing);
    EXPECT_FALSE(loadPngFile(std::wstring(L"/no/such/dir/x.png"), &px, &w, &h, &code, &error));
    EXPECT_EQ(error, "failed to open file");

    const unsigned char one[8] = {};
    EXPECT_FALSE(savePngFile(missing, one, 1, 1, 9, &error, 3));
    EXPECT_EQ(error, "failed to open " + missing);
    EXPECT_FALSE(savePngFile(std::wstring(L"/no/such/dir/x.png"), one, 1, 1, 9, &error, 3));
    EXPECT_EQ(error, "failed to open file");

    // libpng refuses an empty picture with its own message.
    std::vector<unsigned char> out;
    EXPECT_FALSE(encodePngMemory(&out, one, 0, 0, 9, &error, 3));
    EXPECT_EQ(error.substr(error.rfind('\n') + 1, 7), "error: ") << error;

    // Codes without a buffer layout are refused before anything is read from the buffer.
    for (unsigned bad : {0u, 11u, 136u, 255u}) {
        EXPECT_FALSE(encodePngMemory(&out, one, 1, 1, bad, &error, 3));
        EXPECT_EQ(error, "unsupported format");
    }
    EXPECT_FALSE(encodePngMemory(&out, nullptr, 4, 4, 9, &error, 3));
    EXPECT_EQ(error, "no pixel data");

    // A good call empties an old message.
    error = "old text";
    EXPECT_TRUE(encodePngMemory(&out, one, 1, 1, 9, &error, 3));
    EXPECT_EQ(error, "");
}

TEST(PngFile, WidePathsAreUtf16)
{
    // The wide forms take UTF-16 units; the file gets the UTF-8 name.
    const std::wstring name = (scratchDir() / "wide_").wstring() + L"\u00e9t\u00e9.png";
    const std::vector<unsigned char> px = {1, 2, 3, 4};
    std::string error;
    ASSERT_TRUE(savePngFile(name, px.data(), 2, 2, 9, &error, 3)) << error;
    EXPECT_TRUE(std::filesystem::exists(scratchDir() / "wide_\xC3\xA9t\xC3\xA9.png"));
    std::vector<unsigned char> back;
    unsigned w = 0, h = 0, code = 91;
    ASSERT_TRUE(loadPngFile(name, &back, &w, &h, &code, &error)) << error;
    EXPECT_EQ(back, px);

    // A lone surrogate does not name any file.
    std::wstring bad = L"x";
    bad[0] = wchar_t(0xD800);
    EXPECT_FALSE(loadPngFile(bad, &back, &w, &h, &code, &error));
    EXPECT_EQ(error, "failed to open file");
}

TEST(PngFile, HeaderSizesBeyondTheLimitFailBeforeAllocating)
{
    // 50000 x 50000 pixels is more than an image may hold.
    std::vector<unsigned char> px;
    Read r = readPngBytes(buildPng(50000, 50000, 8, PNG_COLOR_TYPE_GRAY, {{0}}), 91);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "error: image too large: 50000 x 50000 pixels");
    EXPECT_TRUE(r.pixels.empty());

    // 40000 x 40000 is allowed, but a file that small cannot hold it: the buffer grows with the
    // rows decoded and the read fails at the end of the data, long before 1.6 GB.
    r = readPngBytes(
        buildPng(40000, 40000, 8, PNG_COLOR_TYPE_GRAY, {std::vector<unsigned char>(40000)}), 91);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.rfind("error: ", 0), 0u) << r.error;
    EXPECT_LE(r.pixels.capacity(), std::size_t(1) << 26);
}

TEST(PngFile, ChunkLengthsDoNotBecomeHugeAllocations)
{
    // A 60-byte file whose text chunk claims 1 GB: libpng's request for that block is refused
    // (it says so in a warning) and the read fails at the end of the data.
    std::vector<unsigned char> file = pngSignature();
    append(file, pngIhdr(1, 1, 8, PNG_COLOR_TYPE_GRAY));
    append(file, {0x3F, 0xFF, 0xFF, 0xFF, 't', 'E', 'X', 't', 'a', 0, 'b'});
    const Read r = readPngBytes(file, 91);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("tEXt: insufficient memory"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("\nerror: "), std::string::npos) << r.error;
}

TEST(PngFile, DamagedFilesFailWithAMessageAndNeverCrash)
{
    const unsigned w = 9, h = 7;
    const auto good = encodePng(noiseBytes(w * h * 4, 7), w, h, kCodeRGBA8);
    // Every cut: fails with a message.
    for (std::size_t n = 8; n < good.size(); n += 5) {
        const Read r = readPngBytes(std::vector<unsigned char>(good.begin(), good.begin() + n), 91);
        EXPECT_FALSE(r.ok) << n;
        EXPECT_FALSE(r.error.empty()) << n;
    }
    // Flipped bytes: any outcome but a crash; a failure always explains itself.
    const auto flips = noiseBytes(3 * 400, 99);
    for (std::size_t i = 0; i < 400; ++i) {
        auto bad = good;
        const std::size_t at = 8 + (flips[3 * i] * 256u + flips[3 * i + 1]) % (bad.size() - 8);
        bad[at] ^= static_cast<unsigned char>(flips[3 * i + 2] | 1);
        const Read r = readPngBytes(bad, 91);
        if (!r.ok) {
            EXPECT_FALSE(r.error.empty());
        } else {
            EXPECT_EQ(r.pixels.size(), std::size_t(r.width) * r.height * bytesPerPixel(r.code));
        }
    }
}

namespace {

DestinationReadResult readPngInto(const std::vector<unsigned char>& bytes, unsigned request,
                                  bool refuse = false)
{
    DestinationReadResult d;
    d.destination.refuse = refuse;
    Read& r = d.read;
    r.code = request;
    std::FILE* f = fmemopen(const_cast<unsigned char*>(bytes.data()), bytes.size(), "rb");
    r.ok = readPngStdio(f, &d.destination, &r.width, &r.height, &r.code, &r.error);
    std::fclose(f);
    return d;
}

// A PNG written by libpng with Adam7 interlacing, which the product writer does not make.
std::vector<unsigned char> interlacedPng(const std::vector<unsigned char>& px, unsigned w,
                                         unsigned h, int colorType, int depth, unsigned bpp)
{
    std::FILE* f = std::tmpfile();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, depth, colorType, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_bytep> rows(h);
    for (unsigned y = 0; y < h; ++y)
        rows[y] = const_cast<png_bytep>(px.data() + std::size_t(y) * w * bpp);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    auto bytes = fileContents(f);
    std::fclose(f);
    return bytes;
}

}  // namespace

// Rows read straight into a destination are the bytes of the vector reader for every delivered
// layout, odd widths, interlaced files, and a picture above the size given whole at once (whose
// rows are gathered first); the destination is asked once, for the delivered code and size.
TEST(PngFile, DestinationGetsTheVectorReadersBytes)
{
    struct Case {
        std::string name;
        std::vector<unsigned char> file;
        unsigned request;
    };
    std::vector<Case> cases;
    for (unsigned code : {9u, 10u, 17u, 18u, 40u, 48u, 72u, 80u})
        for (unsigned w : {1u, 3u, 33u}) {
            const unsigned h = w == 1 ? 4 : 5;
            const auto px = noiseBytes(std::size_t(w) * h * bytesPerPixel(code), code + w);
            cases.push_back({"code " + std::to_string(code) + " width " + std::to_string(w),
                             encodePng(px, w, h, code), 91});
        }
    cases.push_back({"grey to RGB", encodePng(noiseBytes(35, 1), 7, 5, 9), 10});
    cases.push_back({"16 to 8 bits", encodePng(noiseBytes(7 * 5 * 6, 2), 7, 5, 18), 11});
    cases.push_back({"interlaced grey", interlacedPng(noiseBytes(9 * 11, 3), 9, 11, 0, 8, 1), 91});
    cases.push_back({"interlaced RGBA16",
                     interlacedPng(noiseBytes(13 * 6 * 8, 4), 13, 6, PNG_COLOR_TYPE_RGBA, 16, 8),
                     91});
    {
        // 1,000,000 x 9 RGBA16 pixels: 72 MB, above the 64 MiB given whole at once.
        const unsigned w = 1000000, h = 9;
        std::vector<unsigned char> px(std::size_t(w) * h * 8, 0);
        for (std::size_t i = 0; i < px.size(); i += 9973)
            px[i] = static_cast<unsigned char>(i / 9973 + 1);
        cases.push_back({"large", encodePng(px, w, h, 80), 91});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read expected = readPngBytes(c.file, c.request);
        ASSERT_TRUE(expected.ok) << expected.error;
        const DestinationReadResult d = readPngInto(c.file, c.request);
        ASSERT_TRUE(d.read.ok) << d.read.error;
        EXPECT_EQ(d.read.error, expected.error);
        expectSameAsVectorRead(d, expected);
    }
}

// Damaged files fail with the vector reader's text; a destination that refuses ends the read
// with its own text alone (libpng's warnings before it are not kept).
TEST(PngFile, DestinationReadsFailAsTheVectorReader)
{
    const auto good = encodePng(noiseBytes(20 * 10 * 3, 5), 20, 10, 10);
    std::vector<std::vector<unsigned char>> inputs = {
        std::vector<unsigned char>(good.begin(), good.begin() + 5),
        std::vector<unsigned char>(good.begin(), good.begin() + 40),
        std::vector<unsigned char>(good.begin(), good.end() - 30),
        std::vector<unsigned char>(good.begin(), good.end() - 12),  // no IEND
    };
    auto crc = good;
    crc[40] ^= 0x55;
    inputs.push_back(crc);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        const Read expected = readPngBytes(inputs[i], 91);
        const DestinationReadResult d = readPngInto(inputs[i], 91);
        EXPECT_EQ(d.read.ok, expected.ok);
        EXPECT_EQ(d.read.error, expected.error);
    }

    const DestinationReadResult refused = readPngInto(good, 91, true);
    EXPECT_FALSE(refused.read.ok);
    EXPECT_EQ(refused.read.error, "refused");
    EXPECT_EQ(refused.destination.calls, 1);
    EXPECT_EQ(refused.destination.code, 10u);
}
