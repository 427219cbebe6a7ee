// PGM and PPM: the buffer writers and the readers that build images.
#include <cstring>
#include <memory>
#include <typeinfo>

#include <gtest/gtest.h>

#include "Bytes.h"
#include "Scratch.h"
#include "codec/PixelFormat.h"
#include "codec/PnmFile.h"
#include "image/Image.h"
#include "imagefile/PnmRead.h"
#include "realdata.h"

using namespace vmtest;
using Vorn::Image;
using Vorn::ImageA;
using Vorn::RGB;

namespace {

using ImagePtr = std::unique_ptr<ImageA>;

// Picks the PPM or PGM loader by the flag and wraps the returned pointer so the image is freed
// when the caller's ImagePtr goes out of scope.
ImagePtr loadPnm(bool ppm, const std::string& path, std::string* error)
{
    return ImagePtr(ppm ? loadPpmFile(path, error) : loadPgmFile(path, error));
}

// Loads path; with type null the load must fail with message, else give an image of that type
// (returned for further checks) and leave the error text as it was.
ImagePtr expectLoad(bool ppm, const std::string& path, const std::type_info* type,
                    const std::string& message)
{
    // The sentinel text lets the success branch check that a successful reader wrote nothing to
    // the error string.
    std::string error = "untouched";
    ImagePtr img = loadPnm(ppm, path, &error);
    // A null type means a failure is expected; the message must then match the reader's error text
    // exactly.
    if (!type) {
        EXPECT_EQ(img, nullptr);
        EXPECT_EQ(error, message);
        return nullptr;
    }
    EXPECT_NE(img, nullptr) << error;
    EXPECT_EQ(error, "untouched");  // readers do not empty the text
    if (img) {
        // Compares type_info objects, so an unsigned short image does not pass for unsigned char;
        // on a mismatch the actual type's name is printed.
        EXPECT_TRUE(img->pixelType() == *type) << Vorn::pixelTypeName(img->pixelType());
    }
    return img;
}

// The image's samples in memory order, widened to 32 bits.
std::vector<unsigned> samplesOf(const ImageA& img)
{
    std::vector<unsigned> out;
    // visitImage hands the lambda the image at its concrete pixel type, so P is the real pixel
    // type and the loop walks the pixels in memory order.
    Vorn::visitImage(img, [&](const auto& typed) {
        using P = typename std::decay_t<decltype(typed)>::PixelType;
        for (const P& p : typed) {
            // Single-channel pixels give one value each; multi-channel pixels give one per channel
            // in order. A 2x1 RGB image therefore yields 6 values, in the same order the file
            // stores them.
            if constexpr (Vorn::PixelTraits<P>::channels == 1)
                out.push_back(unsigned(p));
            else
                for (auto s : p)
                    out.push_back(unsigned(s));
        }
    });
    return out;
}

// Every writer variant must produce exactly the header followed by the raw data. For example, grey
// 3x2 gives "P5\n3 2\n255\n" and then the 6 bytes; the 0x0 cases give the header alone because
// dataBytes is 0.
TEST(PnmWrite, WritesHeaderAndDataForEveryVariant)
{
    ScratchDir dir;
    const unsigned char grey[6] = {0, 1, 2, 253, 254, 255};
    const unsigned char rgb[6] = {10, 20, 30, 40, 50, 60};
    struct Case {
        bool ppm;
        bool stdio;
        unsigned w, h;
        const unsigned char* data;
        std::string header;
        std::size_t dataBytes;
    } cases[] = {
        {false, false, 3, 2, grey, "P5\n3 2\n255\n", 6},
        {false, true, 3, 2, grey, "P5\n3 2\n255\n", 6},
        {true, false, 2, 1, rgb, "P6\n2 1\n255\n", 6},
        {true, true, 2, 1, rgb, "P6\n2 1\n255\n", 6},
        {false, false, 0, 0, grey, "P5\n0 0\n255\n", 0},  // header only
        {true, true, 0, 0, rgb, "P6\n0 0\n255\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header + (c.stdio ? " stdio" : " path"));
        // The same path is reused for every case; each write opens it with "wb", so the earlier
        // content is discarded.
        const std::string path = dir.file("out.pnm");
        const unsigned code = c.ppm ? kCodeRGB8 : kCodeGrey8;
        std::string error = "old";
        bool ok;
        // In the stdio branch the test opens and closes the FILE itself, so the file is complete
        // before readBytes reads it.
        if (c.stdio) {
            FILE* f = std::fopen(path.c_str(), "wb");
            ok = c.ppm ? writePpmStdio(f, c.data, c.w, c.h, code, &error)
                       : writePgmStdio(f, c.data, c.w, c.h, code, &error);
            std::fclose(f);
            EXPECT_EQ(error, "old");  // the stream writers leave the text alone on success
        } else {
            // The path savers set the error text to empty on success, unlike the stream writers,
            // which leave it as it was.
            ok = c.ppm ? savePpmFile(path, c.data, c.w, c.h, code, &error)
                       : savePgmFile(path, c.data, c.w, c.h, code, &error);
            EXPECT_EQ(error, "");
        }
        EXPECT_TRUE(ok);
        // The expected file is the header text followed by exactly dataBytes bytes of the source
        // buffer.
        Bytes expected(c.header.begin(), c.header.end());
        expected.insert(expected.end(), c.data, c.data + c.dataBytes);
        EXPECT_EQ(readBytes(path), expected);
    }
}

TEST(PnmWrite, Failures)
{
    ScratchDir dir;
    const unsigned char px[3] = {1, 2, 3};
    std::string error;

    // A wrong code leaves an empty file behind (it was opened first).
    const std::string path = dir.file("a.pgm");
    // A format code that does not match the writer (RGB to PGM, grey to PPM) is refused with the
    // same message in both directions.
    EXPECT_FALSE(savePgmFile(path, px, 1, 1, kCodeRGB8, &error));
    EXPECT_EQ(error, "unsupported format");
    EXPECT_TRUE(readBytes(path).empty());
    EXPECT_FALSE(savePpmFile(path, px, 1, 1, kCodeGrey8, &error));
    EXPECT_EQ(error, "unsupported format");
    // A bare numeric code is also refused with "unsupported format".
    EXPECT_FALSE(savePgmFile(path, px, 1, 1, 11, &error));
    EXPECT_EQ(error, "unsupported format");

    FILE* f = std::fopen(dir.file("b.ppm").c_str(), "wb");
    // The stream writer checks the code the same way as the path saver; the caller still owns and
    // closes the FILE.
    EXPECT_FALSE(writePpmStdio(f, px, 1, 1, kCodeGrey8, &error));
    EXPECT_EQ(error, "unsupported format");
    std::fclose(f);

    // The parent directories do not exist, so opening fails. The writer's message quotes the full
    // path, unlike the readers' open failure, which gives no path.
    const std::string missing = dir.file("no/such/dir/a.pgm");
    EXPECT_FALSE(savePgmFile(missing, px, 1, 1, kCodeGrey8, &error));
    EXPECT_EQ(error, "failed to open " + missing);
    EXPECT_FALSE(savePpmFile(missing, px, 1, 1, kCodeRGB8, &error));
    EXPECT_EQ(error, "failed to open " + missing);
}

// A full disk shows only when the stream is closed: that must not count as success.
TEST(PnmWrite, FailedFinalWriteIsReported)
{
    // Skipped on systems without /dev/full.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "/dev/full not available";
    const unsigned char px[3] = {1, 2, 3};
    std::string error;
    // error is overwritten by each call, so each EXPECT_EQ checks the message of the save just
    // before it.
    EXPECT_FALSE(savePgmFile("/dev/full", px, 3, 1, kCodeGrey8, &error));
    EXPECT_EQ(error, "failed to write whole image");
    EXPECT_FALSE(savePpmFile("/dev/full", px, 1, 1, kCodeRGB8, &error));
    EXPECT_EQ(error, "failed to write whole image");
}

TEST(PnmHeaderNumber, SkipsWhiteSpaceAndComments)
{
    ScratchDir dir;
    const std::string path = dir.file("n.txt");
    // Trace: the spaces and "# comment\n" are skipped, giving 12. The tab and "#c2\r" are skipped
    // because a carriage return also ends a comment, giving 34. A '#' straight after digits ends
    // the number. The blank lines are skipped, then 4294967295 (the largest 32-bit value) is read.
    // 4294967296 overflows and fails, and the trailing x is never reached.
    writeText(path, "  # comment\n12\t#c2\r34#x\n\n 4294967295 4294967296 x");
    FILE* f = std::fopen(path.c_str(), "rb");
    unsigned v = 0;
    EXPECT_TRUE(readPnmHeaderNumber(f, &v));
    EXPECT_EQ(v, 12u);
    EXPECT_TRUE(readPnmHeaderNumber(f, &v));
    EXPECT_EQ(v, 34u);
    EXPECT_TRUE(readPnmHeaderNumber(f, &v));
    EXPECT_EQ(v, 4294967295u);
    EXPECT_FALSE(readPnmHeaderNumber(f, &v));  // beyond 32 bits
    std::fclose(f);

    // A file holding only a comment reaches end of file before any digit, so no number is read.
    writeText(path, "# only a comment");
    f = std::fopen(path.c_str(), "rb");
    EXPECT_FALSE(readPnmHeaderNumber(f, &v));
    std::fclose(f);
}

// w and h are the expected window extent; samples are in samplesOf order. message is checked only
// when type is null.
struct ReadCase {
    const char* name;
    bool ppm;
    std::string content;
    const std::type_info* type;  // null: the read fails with message
    int w, h;
    std::vector<unsigned> samples;
    std::string message;
};

// Builds the string byte by byte so zero bytes survive, which a C string literal would cut short.
// Values above 127 wrap through char but are stored as the same byte.
std::string bin(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s.push_back(char(b));
    return s;
}

TEST(PnmRead, TableOfFiles)
{
    // Traced rules: exactly one whitespace byte after the maximum is consumed, so the data byte 32
    // in "line feed after max" is kept as a sample. A maximum above 255 makes binary samples two
    // bytes, most significant first: 0x01 0x02 gives 0x0102 and 0x03 0xE8 gives 1000. The maximum
    // picks the pixel type: 255 gives bytes, 65535 gives 16 bits, and 70000 gives 32 bits in ASCII
    // but is refused in binary. In the ASCII case, 300 stored at maximum 255 comes back as 44 (300
    // - 256).
    const ReadCase cases[] = {
        {"binary 8-bit",
         false,
         "P5\n3 2\n255 " + bin({1, 2, 3, 4, 5, 6}),
         &typeid(unsigned char),
         3,
         2,
         {1, 2, 3, 4, 5, 6},
         ""},
        {"tab after max", false, "P5 1 1 255\t" + bin({9}), &typeid(unsigned char), 1, 1, {9}, ""},
        {"line feed after max",
         false,
         "P5 1 1 255\n" + bin({32}),
         &typeid(unsigned char),
         1,
         1,
         {32},
         ""},
        {"binary 16-bit big-endian",
         false,
         "P5 2 1 1000\n" + bin({0x01, 0x02, 0x03, 0xE8}),
         &typeid(unsigned short),
         2,
         1,
         {0x0102, 1000},
         ""},
        {"ascii with comments",
         false,
         "P2\n# made by hand\n2 # width\r2\n255\n1 2\n# mid\n3 300\n",
         &typeid(unsigned char),
         2,
         2,
         {1, 2, 3, 44},
         ""},
        {"ascii 32-bit",
         false,
         "P2 2 1 70000 69999 5",
         &typeid(unsigned int),
         2,
         1,
         {69999, 5},
         ""},
        {"ascii 16-bit", false, "P2 1 1 65535 65535", &typeid(unsigned short), 1, 1, {65535}, ""},
        {"empty image", false, "P5 0 0 255\n", &typeid(unsigned char), 0, 0, {}, ""},
        {"ppm binary",
         true,
         "P6 2 1 255\n" + bin({1, 2, 3, 4, 5, 6}),
         &typeid(RGB<unsigned char>),
         2,
         1,
         {1, 2, 3, 4, 5, 6},
         ""},
        {"ppm binary 16",
         true,
         "P6 1 1 65535\n" + bin({0, 1, 1, 0, 0xFF, 0xFF}),
         &typeid(RGB<unsigned short>),
         1,
         1,
         {1, 256, 65535},
         ""},
        {"ppm ascii 32",
         true,
         "P3 1 1 100000\n1 2 99999",
         &typeid(RGB<unsigned int>),
         1,
         1,
         {1, 2, 99999},
         ""},
        // failures
        {"empty file", false, "", nullptr, 0, 0, {}, "incorrect magic number for a PGM file"},
        {"one byte", false, "P", nullptr, 0, 0, {}, "incorrect magic number for a PGM file"},
        {"ppm magic for pgm",
         false,
         "P6 1 1 255\n" + bin({1, 2, 3}),
         nullptr,
         0,
         0,
         {},
         "incorrect magic number for a PGM file"},
        {"bitmap magic",
         true,
         "P4 1 1\n" + bin({0}),
         nullptr,
         0,
         0,
         {},
         "incorrect magic number for a PPM file"},
        {"header cut", false, "P5 3 2", nullptr, 0, 0, {}, "failed to read all header information"},
        {"header letter",
         false,
         "P5 3 x 255",
         nullptr,
         0,
         0,
         {},
         "failed to read all header information"},
        {"max 0 pgm", false, "P2 1 1 0 0", nullptr, 0, 0, {}, "maximum Gray value was given as 0"},
        {"max 0 ppm", true, "P3 1 1 0 0 0 0", nullptr, 0, 0, {}, "maximum value was given as 0"},
        {"binary 70000 pgm",
         false,
         "P5 1 1 70000\n" + bin({0, 0, 0, 0}),
         nullptr,
         0,
         0,
         {},
         "don't support maximum Gray value >= 65536 in binary PGM"},
        {"binary 70000 ppm",
         true,
         "P6 1 1 70000\n" + bin({0, 0, 0, 0}),
         nullptr,
         0,
         0,
         {},
         "don't support maximum value >= 65536 in binary PPM"},
        {"letter after max",
         false,
         "P5 1 1 255x" + bin({1}),
         nullptr,
         0,
         0,
         {},
         "failed to read expected number of pixels"},
        {"nothing after max",
         false,
         "P5 1 1 255",
         nullptr,
         0,
         0,
         {},
         "failed to read expected number of pixels"},
        {"one byte short",
         false,
         "P5 3 2 255\n" + bin({1, 2, 3, 4, 5}),
         nullptr,
         0,
         0,
         {},
         "failed to read expected number of pixels"},
        {"16-bit one byte short",
         false,
         "P5 1 1 65535\n" + bin({1}),
         nullptr,
         0,
         0,
         {},
         "failed to read expected number of pixels"},
        {"ascii short",
         true,
         "P3 1 1 255 1 2",
         nullptr,
         0,
         0,
         {},
         "failed to read expected number of pixels"},
        {"ascii bad sample",
         false,
         "P2 2 1 255 1 z",
         nullptr,
         0,
         0,
         {},
         "failed to read expected number of pixels"},
        // Sizes from the header: beyond the image limit, and within it but far beyond the file.
        {"too many pixels",
         false,
         "P5 100000 100000 255\n" + bin({1}),
         nullptr,
         0,
         0,
         {},
         "image too large: 100000 x 100000 pixels"},
        {"too wide",
         true,
         "P3 4294967295 1 255\n1 2 3",
         nullptr,
         0,
         0,
         {},
         "image too large: 4294967295 x 1 pixels"},
        {"promises 1.6 GB",
         false,
         "P5 40000 40000 255\n" + bin({1, 2, 3}),
         nullptr,
         0,
         0,
         {},
         "failed to read expected number of pixels"},
        {"ascii promises 1.6 GB",
         true,
         "P3 40000 40000 255\n1 2 3",
         nullptr,
         0,
         0,
         {},
         "failed to read expected number of pixels"},
    };
    // One scratch file is rewritten for every case, so no case sees another case's content.
    ScratchDir dir;
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("in.pnm");
        writeText(path, c.content);
        ImagePtr img = expectLoad(c.ppm, path, c.type, c.message);
        if (!img)
            continue;
        // makeRect takes x start, x end, y start, y end with exclusive ends, so (0, 3, 0, 2) is a
        // 3x2 window.
        EXPECT_EQ(img->window(), Vorn::makeRect(0, c.w, 0, c.h));
        EXPECT_EQ(samplesOf(*img), c.samples);
    }
}

// The file's first row (1 2 3) lands at y = 1, the highest row of this 2-high image, and the
// second row at y = 0, so y counts upward from the file's last row.
TEST(PnmRead, FirstFileRowIsTopRow)
{
    ScratchDir dir;
    const std::string path = dir.file("a.pgm");
    writeText(path, "P5\n3 2\n255 " + bin({1, 2, 3, 4, 5, 6}));
    std::string error;
    ImagePtr img = loadPnm(false, path, &error);
    // imageCast yields null for any other pixel type, which the ASSERT turns into a stop before
    // the dereferences below.
    auto* typed = Vorn::imageCast<unsigned char>(img.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->pixel(0, 1), 1);
    EXPECT_EQ(typed->pixel(2, 1), 3);
    EXPECT_EQ(typed->pixel(0, 0), 4);
}

TEST(PnmRead, StreamReadsFromCurrentPositionAndPathFailure)
{
    ScratchDir dir;
    const std::string path = dir.file("s.bin");
    writeText(path, "junk" + std::string("P6 1 1 255\n") + bin({7, 8, 9}) + "tail");
    FILE* f = std::fopen(path.c_str(), "rb");
    // The reader starts at the stream's current position, here just past "junk", and needs no
    // magic number at offset 0.
    std::fseek(f, 4, SEEK_SET);
    std::string error;
    ImagePtr img(readPpmStdio(f, &error));
    ASSERT_NE(img, nullptr) << error;
    EXPECT_EQ(samplesOf(*img), (std::vector<unsigned>{7, 8, 9}));
    // The fifth element stays zero, giving EXPECT_STREQ a terminator. Reading "tail" shows that
    // the reader stopped right after the ninth sample byte.
    char tail[5] = {};
    EXPECT_EQ(std::fread(tail, 1, 4, f), 4u);
    EXPECT_STREQ(tail, "tail");
    std::fclose(f);

    // The open failure message carries no path, unlike the writers' "failed to open <path>".
    EXPECT_EQ(loadPgmFile(dir.file("missing.pgm"), &error), nullptr);
    EXPECT_EQ(error, "failed to open file for reading");
    EXPECT_EQ(loadPpmFile(dir.file("missing.ppm"), &error), nullptr);
    EXPECT_EQ(error, "failed to open file for reading");
}

// A header promising more than the pipe delivers still fails cleanly when the stream cannot
// tell its length in advance.
TEST(PnmRead, ShortPipeFails)
{
    // A pipe has no size that could be checked in advance; the header asks for 4 x 4 = 16 bytes
    // but only 3 arrive.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string content = "P5 4 4 255\n" + bin({1, 2, 3});
    // The content fits in the pipe's buffer, so this write completes before anything reads.
    ASSERT_EQ(write(fds[1], content.data(), content.size()), ssize_t(content.size()));
    // Closing the write end lets the reader see end of file instead of blocking on the missing 13
    // bytes.
    close(fds[1]);
    FILE* f = fdopen(fds[0], "rb");
    std::string error;
    EXPECT_EQ(readPgmStdio(f, &error), nullptr);
    EXPECT_EQ(error, "failed to read expected number of pixels");
    std::fclose(f);
}

TEST(PnmRoundTrip, WritersAndReaders)
{
    ScratchDir dir;
    Image<unsigned char> grey(5, 3);
    // Values i * 17 for 15 pixels run 0..238, so each fits in a byte without wrapping.
    for (std::size_t i = 0; i < grey.pixelCount(); ++i)
        grey.pixels()[i] = (unsigned char)(i * 17);
    Image<RGB<unsigned char>> colour(4, 2);
    for (std::size_t i = 0; i < colour.pixelCount(); ++i)
        colour.pixels()[i] = RGB<unsigned char>((unsigned char)i, (unsigned char)(2 * i), 200);
    std::string error;
    // data() is passed as a plain buffer with an explicit width and height, so the writers read it
    // as width x height pixels in memory order.
    ASSERT_TRUE(savePgmFile(dir.file("g.pgm"), grey.data(), 5, 3, kCodeGrey8, &error)) << error;
    ASSERT_TRUE(savePpmFile(dir.file("c.ppm"), colour.data(), 4, 2, kCodeRGB8, &error)) << error;
    ImagePtr g(loadPgmFile(dir.file("g.pgm"), &error));
    ImagePtr c(loadPpmFile(dir.file("c.ppm"), &error));
    ASSERT_TRUE(g && c) << error;
    EXPECT_TRUE(g->pixelType() == typeid(unsigned char));
    EXPECT_TRUE(c->pixelType() == typeid(RGB<unsigned char>));
    EXPECT_EQ(samplesOf(*g), samplesOf(grey));
    EXPECT_EQ(samplesOf(*c), samplesOf(colour));
}

// The image save operations of the two types with a PGM or PPM writer, read back.
TEST(PnmRoundTrip, ThroughTheImageSaveOperations)
{
    ScratchDir dir;
    // The window runs from -1 to 4 in x and 2 to 5 in y, which is 5x3. The file stores no origin,
    // so the reloaded window starts at 0, as checked below.
    Image<unsigned char> grey(Vorn::makeRect(-1, 4, 2, 5));
    for (std::size_t i = 0; i < grey.pixelCount(); ++i)
        grey.pixels()[i] = (unsigned char)(i * 29);
    Image<RGB<unsigned char>> colour(Vorn::makeRect(3, 5, -2, 1));
    for (std::size_t i = 0; i < colour.pixelCount(); ++i)
        colour.pixels()[i] = RGB<unsigned char>((unsigned char)i, (unsigned char)(3 * i), 7);

    std::string error;
    ASSERT_TRUE(grey.savePGM(dir.file("g.pgm"))) << grey.error_;
    // The generic save gets an upper-case extension; loading the result with the PPM reader checks
    // which format it wrote.
    ASSERT_TRUE(colour.save(dir.file("c.PPM"))) << colour.error_;
    ImagePtr g(loadPgmFile(dir.file("g.pgm"), &error));
    ImagePtr c(loadPpmFile(dir.file("c.PPM"), &error));
    ASSERT_TRUE(g && c) << error;
    EXPECT_EQ(g->window(), Vorn::makeRect(0, 5, 0, 3));
    EXPECT_EQ(samplesOf(*g), samplesOf(grey));
    EXPECT_EQ(samplesOf(*c), samplesOf(colour));

    // "w+b" allows reading after the rewind. Both images go back to back into one stream, and each
    // reader must consume exactly its own bytes so the second finds the PPM header.
    FILE* f = std::fopen(dir.file("both.bin").c_str(), "w+b");
    ASSERT_TRUE(grey.savePGM(f) && colour.savePPM(f));
    std::rewind(f);
    g.reset(readPgmStdio(f, &error));
    c.reset(readPpmStdio(f, &error));
    std::fclose(f);
    ASSERT_TRUE(g && c) << error;
    EXPECT_EQ(samplesOf(*g), samplesOf(grey));
    EXPECT_EQ(samplesOf(*c), samplesOf(colour));
}

// Real files: ASCII forms hold the same pictures as their binary twins at a smaller maximum.
TEST(PnmRealFiles, AsciiAndBinaryTwinsAgree)
{
    // Skips when the real-data set is absent.
    VM_REQUIRE_REALDATA();
    const auto base = vmtest::realdataDir() / "image/image-rs/pnm_commit_a1f22d07/images/pnm";
    struct Twin {
        const char* ascii;
        const char* binary;
        bool ppm;
        const std::type_info* asciiType;
        const std::type_info* binaryType;
        // Each ASCII sample times factor must equal the matching binary sample; with factor 3, an
        // ASCII 1 pairs with a binary 3.
        unsigned factor;
    } twins[] = {
        {"pgm/l8a.pgm", "pgm/l8b.pgm", false, &typeid(unsigned char), &typeid(unsigned char), 3},
        {"pgm/l16a.pgm", "pgm/l16b.pnm", false, &typeid(unsigned short), &typeid(unsigned short),
         51},
        {"ppm/r8a.ppm", "ppm/r8b.pnm", true, &typeid(RGB<unsigned char>),
         &typeid(RGB<unsigned char>), 5},
        {"ppm/r16a.ppm", "ppm/r16b.ppm", true, &typeid(RGB<unsigned short>),
         &typeid(RGB<unsigned short>), 17},
    };
    for (const Twin& t : twins) {
        SCOPED_TRACE(t.ascii);
        std::string error;
        ImagePtr a = loadPnm(t.ppm, (base / t.ascii).string(), &error);
        ImagePtr b = loadPnm(t.ppm, (base / t.binary).string(), &error);
        ASSERT_TRUE(a && b) << error;
        EXPECT_TRUE(a->pixelType() == *t.asciiType);
        EXPECT_TRUE(b->pixelType() == *t.binaryType);
        // All four twin pairs are 9x7 pictures.
        EXPECT_EQ(a->window(), Vorn::makeRect(0, 9, 0, 7));
        EXPECT_EQ(b->window(), Vorn::makeRect(0, 9, 0, 7));
        std::vector<unsigned> scaled = samplesOf(*a);
        for (unsigned& v : scaled)
            v *= t.factor;
        EXPECT_EQ(scaled, samplesOf(*b));
    }
}

// Other real files: each opens with its size and type and the samples right after the header;
// bitmaps and arbitrary maps are refused by magic number.
TEST(PnmRealFiles, ReadOrRefuse)
{
    // Besides the checks here, two refusals hold: bitmap and arbitrary-map files fail on their
    // magic number, and an RGB PPM read as PGM is refused the same way.
    VM_REQUIRE_REALDATA();
    const auto root = vmtest::realdataDir() / "image";
    struct Case {
        const char* path;
        bool ppm;
        const std::type_info* type;
        int w, h;
        std::string message;
    } cases[] = {
        {"libjpeg-turbo/monkey16.pgm", false, &typeid(unsigned short), 149, 227, ""},
        {"libjpeg-turbo/testorig.ppm", true, &typeid(RGB<unsigned char>), 227, 149, ""},
        {"libtiff/minisblack-1c-8b.pgm", false, &typeid(unsigned char), 157, 151, ""},
        {"libtiff/rgb-3c-8b.ppm", true, &typeid(RGB<unsigned char>), 157, 151, ""},
        {"libtiff/rgb-3c-16b.ppm", true, &typeid(RGB<unsigned short>), 157, 151, ""},
        {"image-rs/pnm_commit_a1f22d07/images/pnm/pbm/l1a.pbm", false, nullptr, 0, 0,
         "incorrect magic number for a PGM file"},
        {"image-rs/pnm_commit_a1f22d07/images/pnm/pbm/l1b.pnm", true, nullptr, 0, 0,
         "incorrect magic number for a PPM file"},
        {"image-rs/pnm_commit_a1f22d07/images/pnm/pam/r8.pam", true, nullptr, 0, 0,
         "incorrect magic number for a PPM file"},
        {"image-rs/pnm_commit_a1f22d07/images/pnm/pam/l16.pam", false, nullptr, 0, 0,
         "incorrect magic number for a PGM file"},
        {"libtiff/miniswhite-1c-1b.pbm", false, nullptr, 0, 0,
         "incorrect magic number for a PGM file"},
        {"libtiff/rgb-3c-8b.ppm", false, nullptr, 0, 0, "incorrect magic number for a PGM file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = (root / c.path).string();
        ImagePtr img = expectLoad(c.ppm, path, c.type, c.message);
        if (!img)
            continue;
        EXPECT_EQ(img->window(), Vorn::makeRect(0, c.w, 0, c.h));
        // The samples fill the end of the file (most significant byte first when 16-bit).
        const Bytes file = readBytes(path);
        const std::vector<unsigned> samples = samplesOf(*img);
        // The sample width is taken from the loaded pixel type, not from the file's header, when
        // locating samples in the raw bytes.
        const bool wide = img->pixelType() == typeid(unsigned short) ||
                          img->pixelType() == typeid(RGB<unsigned short>);
        const std::size_t sampleBytes = wide ? 2 : 1;
        ASSERT_GT(file.size(), samples.size() * sampleBytes);
        // The header length is inferred as whatever precedes the samples. For example, 149 x 227
        // 16-bit samples fill 67646 bytes at the file's end, and the bytes before them must stay
        // under 200.
        const std::size_t header = file.size() - samples.size() * sampleBytes;
        EXPECT_LT(header, 200u);
        auto fileSample = [&](std::size_t i) {
            const std::size_t at = header + i * sampleBytes;
            // Two-byte samples are rebuilt most significant byte first, as PNM stores them.
            return sampleBytes == 1 ? unsigned(file[at]) : unsigned(file[at] << 8 | file[at + 1]);
        };
        // Spot-checks the first, second, middle and last samples rather than every sample.
        for (std::size_t i :
             {std::size_t(0), std::size_t(1), samples.size() / 2, samples.size() - 1})
            EXPECT_EQ(samples[i], fileSample(i)) << "sample " << i;
    }
}

}  // namespace
