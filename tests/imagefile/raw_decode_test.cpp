// Decoding camera raw files through the decoder's option language and through loadImage, on
// small DNG files named like the camera's raw files.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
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

// Exercises the raw decoding path end to end: each test writes a small DNG under a camera-style
// raw name into a scratch directory, then decodes it through an option string or through loadImage
// settings and checks the pixels, dimensions, error text and console output. The fixture's
// ScratchDir gives every test its own directory, so file names can repeat across tests. Failure
// cases capture stderr around the load, because the driver reports there as well as through the
// error string. The later tests drive RawDecoder directly for usage, reset and companion-name
// handling, and run eight decodes on separate threads with separate loaders.
constexpr unsigned kW = 32, kH = 24;

class RawDecode : public ::testing::Test {
protected:
    ScratchDir dir;
};

TEST_F(RawDecode, FlatGreyPatchDecodesNeutralAndLinear)
{
    // One calibration: black and white levels written into the file, the flat sample value, and
    // the 16-bit linear level every channel should reach.
    struct Case {
        std::uint32_t black, white;
        std::uint16_t value;
        double expected;
    };
    // The second case stretches the black-to-white span onto 0..65535: (31000 - 1000) * 65535 /
    // 60000 = 32767.5, about half scale.
    const Case cases[] = {
        {0, 65535, 20000, 20000.0},
        {1000, 61000, 31000, (31000.0 - 1000.0) * 65535.0 / 60000.0},
    };
    for (const Case& c : cases) {
        // Names the levels in any failure message, since both cases share the same path and
        // assertions.
        SCOPED_TRACE(testing::Message() << "black " << c.black << " white " << c.white);
        DngInfo info;
        info.blackLevel = c.black;
        info.whiteLevel = c.white;
        const std::string path = dir.file("IMG_0001.CR2");
        writeDng(path, flatMosaic(kW, kH, c.value), kW, kH, info);

        std::string error;
        // Leaves "error" empty on success; the next check requires that no message is set on a
        // good load.
        auto image = loadWith("linear16", path, &error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(error, "");
        auto* rgb = imageCast<RGB<unsigned short>>(image.get());
        ASSERT_TRUE(rgb);
        // The window is given as column range then row range, so the decoded image must cover the
        // whole 32 x 24 mosaic from the origin.
        EXPECT_EQ(rgb->window(), (IntRect{{0, int(kW)}, {0, int(kH)}}));
        // A flat grey field must come out neutral, so all three channels are held to the same
        // level within 2.
        for (const RGB<unsigned short>& p : *rgb) {
            EXPECT_NEAR(p[0], c.expected, 2.0);
            EXPECT_NEAR(p[1], c.expected, 2.0);
            EXPECT_NEAR(p[2], c.expected, 2.0);
        }
    }
}

TEST_F(RawDecode, EightBitOutputGoesThroughTheGammaCurve)
{
    const std::string path = dir.file("grey.CR2");
    writeDng(path, flatMosaic(kW, kH, 20000), kW, kH);

    // Default settings: sRGB, 8 bits, no automatic brightening: white is 8192 << 3.
    auto image = loadWith("", path);
    ASSERT_TRUE(image);
    auto* rgb = imageCast<RGB<unsigned char>>(image.get());
    ASSERT_TRUE(rgb);
    // With white at 65536, r is about 0.3052.
    const double r = 20000.0 / 65536.0;
    // Rec. 709-style curve with slope 0.45, scaled to 16 bits, floored, then taken down to 8 bits;
    // for r above it gives about 139.55, so 139 or 140 pass.
    const double expected = std::floor(65536.0 * (1.099296 * std::pow(r, 0.45) - 0.099296)) / 256.0;
    for (const RGB<unsigned char>& p : *rgb)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p[c], expected, 1.0);

    // With automatic brightening (the decoder's defaults) a flat field becomes white.
    auto bright = decode(path, "");
    ASSERT_TRUE(bright);
    for (unsigned v : samples<RGB<unsigned char>>(*bright))
        EXPECT_EQ(v, 255u);
}

TEST_F(RawDecode, RawSettingsGiveTheSensorValues)
{
    const std::string path = dir.file("pattern.CR2");
    const auto mosaic = patternMosaic(kW, kH);
    DngInfo info;
    // 500 is nonzero so that a decode which subtracted the black would not match the mosaic.
    info.blackLevel = 500;  // document mode keeps the black in the samples
    writeDng(path, mosaic, kW, kH, info);

    std::string error;
    // "raw" settings yield one grey channel of 16-bit samples rather than RGB.
    auto image = loadWith("raw", path, &error);
    ASSERT_TRUE(image) << error;
    auto* grey = imageCast<unsigned short>(image.get());
    ASSERT_TRUE(grey);
    ASSERT_EQ(grey->width(), int(kW));
    ASSERT_EQ(grey->height(), int(kH));
    // Memory row 0 is the sensor's top row.
    EXPECT_EQ(samples<unsigned short>(*image), std::vector<unsigned>(mosaic.begin(), mosaic.end()));
}

TEST_F(RawDecode, CameraOrientationIsAppliedUnlessTurnedOff)
{
    const std::string path = dir.file("portrait.CR2");
    const auto mosaic = patternMosaic(kW, kH);
    DngInfo info;
    // Orientation 6 is the TIFF code for a 90-degree turn; the decoder should swap width and
    // height.
    info.orientation = 6;  // the camera was turned 90 degrees clockwise
    writeDng(path, mosaic, kW, kH, info);

    // "-t 0" forces no flip, so the file's orientation is ignored and the size stays 32 x 24.
    auto kept = decode(path, "-D -4 -t 0");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->width(), int(kW));
    EXPECT_EQ(kept->height(), int(kH));

    // Without -t the file's orientation applies, giving a 24-wide, 32-tall picture.
    auto turned = decode(path, "-D -4");
    ASSERT_TRUE(turned);
    ASSERT_EQ(turned->width(), int(kH));
    ASSERT_EQ(turned->height(), int(kW));
    // Output row r, column c shows the sensor's column r read from the bottom up.
    const auto out = samples<unsigned short>(*turned);
    for (unsigned row = 0; row < kW; ++row)
        for (unsigned col = 0; col < kH; ++col)
            ASSERT_EQ(out[row * kH + col], mosaic[(kH - 1 - col) * kW + row]) << row << "," << col;

    // An orientation in degrees is the same turn.
    auto degrees = decode(path, "-D -4 -t 90");
    ASSERT_TRUE(degrees);
    // Compared with the full pixel vector from the orientation-6 decode, not just the size.
    EXPECT_EQ(samples<unsigned short>(*degrees), out);
    // The default 8-bit decode turns as well.
    auto eight = decode(path, "");
    ASSERT_TRUE(eight);
    EXPECT_EQ(eight->width(), int(kH));
}

// Every flip code moves each pixel where the code says: bit 4 swaps rows and columns, then bit 2
// mirrors the rows and bit 1 the columns of the unturned picture; colour and grey output alike.
TEST_F(RawDecode, EveryFlipCodeMovesThePixels)
{
    const std::string path = dir.file("flips.CR2");
    writeDng(path, patternMosaic(kW, kH), kW, kH);
    // Option prefix and the channel count its output carries: "-4" gives RGB, "-D -4" one grey
    // channel.
    struct Kind {
        const char* options;
        unsigned channels;
    };
    for (const Kind kind : {Kind{"-4", 3}, Kind{"-D -4", 1}}) {
        // The unflipped decode is the reference every flip code is checked against.
        auto upright = decode(path, std::string(kind.options) + " -t 0");
        ASSERT_TRUE(upright);
        const auto source = kind.channels == 3 ? samples<RGB<unsigned short>>(*upright)
                                               : samples<unsigned short>(*upright);
        ASSERT_EQ(source.size(), std::size_t(kW) * kH * kind.channels);
        // Codes 0 to 7 cover every combination of the three flip bits.
        for (unsigned flip = 0; flip < 8; ++flip) {
            SCOPED_TRACE(std::string(kind.options) + " -t " + std::to_string(flip));
            auto image = decode(path, std::string(kind.options) + " -t " + std::to_string(flip));
            ASSERT_TRUE(image);
            // Bit 4 swaps the output dimensions, so codes 4 to 7 give a 24 x 32 picture.
            const unsigned outW = (flip & 4) ? kH : kW, outH = (flip & 4) ? kW : kH;
            ASSERT_EQ(image->width(), int(outW));
            ASSERT_EQ(image->height(), int(outH));
            const auto out = kind.channels == 3 ? samples<RGB<unsigned short>>(*image)
                                                : samples<unsigned short>(*image);
            for (unsigned row = 0; row < outH; ++row)
                for (unsigned col = 0; col < outW; ++col) {
                    // Maps the output position back to the source: transpose first, then mirror.
                    // Example: code 7 at output (0, 0) gives r = 23, c = 31, the source's last
                    // pixel.
                    unsigned r = (flip & 4) ? col : row, c = (flip & 4) ? row : col;
                    if (flip & 2)
                        r = kH - 1 - r;
                    if (flip & 1)
                        c = kW - 1 - c;
                    // Interleaved RGB is indexed as (pixel * channels + ch); grey has a single
                    // channel, so the same formula serves both kinds.
                    for (unsigned ch = 0; ch < kind.channels; ++ch)
                        ASSERT_EQ(out[(row * outW + col) * kind.channels + ch],
                                  source[(r * kW + c) * kind.channels + ch])
                            << row << "," << col << " channel " << ch;
                }
        }
    }
}

TEST_F(RawDecode, HalfSizeHalvesTheImage)
{
    const std::string path = dir.file("half.CR2");
    writeDng(path, flatMosaic(kW, kH, 12000), kW, kH);
    // "halfRes" yields one output pixel per 2 x 2 block, so 32 x 24 becomes 16 x 12.
    auto image = loadWith("halfRes linear16", path);
    ASSERT_TRUE(image);
    ASSERT_TRUE(imageCast<RGB<unsigned short>>(image.get()));
    EXPECT_EQ(image->width(), int(kW / 2));
    EXPECT_EQ(image->height(), int(kH / 2));
    // A flat field keeps its level through halving, so every channel stays near 12000.
    for (unsigned v : samples<RGB<unsigned short>>(*image))
        EXPECT_NEAR(v, 12000.0, 2.0);
}

TEST_F(RawDecode, SuffixesGoToTheRawDecoderInAnyCase)
{
    const auto mosaic = flatMosaic(kW, kH, 9000);
    // Mixed-case suffixes of several camera makes must all route to the raw decoder; the file
    // content is the same DNG each time.
    for (const char* name : {"IMG_0001.CR2", "img_0001.cr2", "x.Cr2", "y.NEF", "z.arw"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        writeDng(path, mosaic, kW, kH);
        std::string error;
        EXPECT_TRUE(loadWith("linear16", path, &error)) << error;
    }
    // The same bytes named .JPG go to the JPEG reader, which refuses them.
    const std::string photo = dir.file("photo.JPG");
    writeDng(photo, mosaic, kW, kH);
    std::string error;
    EXPECT_FALSE(loadWith("linear16", photo, &error));
    EXPECT_NE(error, "");
}

// The name as the messages show it: a name holding an escape sequence, a right-to-left override
// or a quote shows them escaped.
TEST_F(RawDecode, FileThatIsNotRawFailsWithTheDecodersReason)
{
    const struct {
        std::string name, shown;
    } cases[] = {
        {"notraw.CR2", "notraw.CR2"},
        {"not\x1b[2J\xe2\x80\xae\"raw.CR2", "not\\x1b[2J\\xe2\\x80\\xae\"raw.CR2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // The shown form goes through dir.file too, so the expected messages carry the scratch
        // directory prefix.
        const std::string path = dir.file(c.name), shown = dir.file(c.shown);
        writeBytes(path, std::vector<unsigned char>(4096, 'x'));
        testing::internal::CaptureStderr();
        // Starts non-empty so the test proves the failure replaces the caller's text rather than
        // appending to it.
        std::string error = "old";
        auto image = loadWith("linear16", path, &error);
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(image);
        EXPECT_EQ(error, shown + ": Unsupported file format or not RAW file");
        EXPECT_NE(console.find("Cannot decode file " + shown + "\n"), std::string::npos) << console;
        // Besides the "Cannot decode" line, the driver reports return code 1 for a file it opened
        // but could not decode.
        EXPECT_NE(console.find("dcraw return code 1\n"), std::string::npos) << console;
    }
}

TEST_F(RawDecode, MissingFileNamesThePath)
{
    const std::string path = dir.file("missing.CR2");
    testing::internal::CaptureStderr();
    std::string error;
    auto image = loadWith("linear16", path, &error);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(image);
    // The message names the path together with the system's reason for the failed open.
    EXPECT_EQ(error, "can't open " + path + ": No such file or directory");
    // Here code 2, not 1, and nothing else reaches the console.
    EXPECT_EQ(console, "dcraw return code 2\n");
}

// A file whose raw data runs past its end is a failed load that says so, not a partly decoded
// picture.
TEST_F(RawDecode, TruncatedRawDataFailsTheLoad)
{
    const std::string good = dir.file("good.CR2");
    writeDng(good, flatMosaic(kW, kH, 20000), kW, kH);
    auto bytes = readBytes(good);
    // The strip starts 100 bytes before the end, so the data is cut short.
    ASSERT_TRUE(patchTiffTag(bytes, 0, 273, std::uint32_t(bytes.size() - 100)));
    const std::string path = dir.file("truncated.CR2");
    writeBytes(path, bytes);

    testing::internal::CaptureStderr();
    std::string error;
    auto image = loadWith("linear16", path, &error);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(image);
    EXPECT_EQ(error, path + ": the file ends before its picture data");
    EXPECT_NE(console.find("dcraw return code 1\n"), std::string::npos) << console;
}

// Raw data that holds no picture is a failed load, not a black image: data that is all zero (as
// the decoder leaves it when it passes by a tile it cannot start), and a strip far shorter than
// its samples need (22 bytes, lossless JPEG or uncompressed).
TEST_F(RawDecode, RawDataWithoutPictureFailsTheLoad)
{
    const std::string file = dir.file("made.CR2");
    // The all-zero file is written and read first, because the good file then overwrites the same
    // path.
    writeDng(file, flatMosaic(kW, kH, 0), kW, kH);
    const std::vector<unsigned char> zero = readBytes(file);
    writeDng(file, flatMosaic(kW, kH, 20000), kW, kH);
    const std::vector<unsigned char> good = readBytes(file);
    // Each call starts from a fresh copy of the good bytes, so patches in one case do not leak
    // into another.
    auto patched = [&](std::initializer_list<std::pair<std::uint16_t, std::uint32_t>> tags) {
        std::vector<unsigned char> bytes = good;
        for (const auto& [tag, value] : tags)
            EXPECT_TRUE(patchTiffTag(bytes, 0, tag, value)) << tag;
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        std::string reason;
    } cases[] = {
        {"all zero", zero, "the raw data is all zero"},
        // Tag 259 is the compression (7: lossless JPEG), 279 the strip's byte count.
        {"22-byte lossless JPEG strip", patched({{259, 7}, {279, 22}}),
         "the raw data holds 22 bytes, too few for 32 x 24 samples"},
        {"22-byte strip", patched({{279, 22}}),
         "the raw data holds 22 bytes where 24 rows of 32 samples of 16 bits take 1536"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("nodata.CR2");
        writeBytes(path, c.bytes);
        testing::internal::CaptureStderr();
        std::string error;
        auto image = loadWith("linear16", path, &error);
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(image);
        // Each reason is reported after the path and a colon, and the console shows only the
        // return code.
        EXPECT_EQ(error, path + ": " + c.reason);
        EXPECT_EQ(console, "dcraw return code 1\n");
    }
}

// A raw image in lossless-JPEG tiles decodes to the samples of the same mosaic stored
// uncompressed; tiles too few for the size the file claims make the load fail, rather than
// leave the rows past them unwritten.
TEST_F(RawDecode, TiledRawNeedsTilesForEveryRow)
{
    const auto mosaic = patternMosaic(kW, kH);
    // Reference sensor values for the mosaic, taken from a file stored without tiles.
    const auto expected = sensorValues(dir, mosaic, kW, kH);
    ASSERT_FALSE(expected.empty());

    DngInfo info;
    // 16 x 16 tiles (libtiff's least), the lower two reaching past the mosaic.
    info.tileWidth = 16;
    info.tileLength = 16;
    const std::string tiled = dir.file("tiled.CR2");
    writeDng(tiled, mosaic, kW, kH, info);
    const std::vector<unsigned char> good = readBytes(tiled);
    std::string error;
    // Raw samples unflipped, so the result compares directly with the reference.
    auto image = decode(tiled, "-D -4 -t 0", &error);
    ASSERT_TRUE(image) << error;
    EXPECT_EQ(samples<unsigned short>(*image), expected);

    struct Case {
        const char* name;
        std::uint32_t length;  // ImageLength (tag 257) written over the file's
        std::string reason;
    } cases[] = {
        // Within the lower tiles: still a whole picture.
        {"rows of the lower tiles", 32, ""},
        {"one row more", 33, "the raw data holds 4 tiles, too few for 32 x 33 samples"},
        {"twice the rows", 2 * kH, "the raw data holds 4 tiles, too few for 32 x 48 samples"},
        {"40000 rows", 40000, "the raw data holds 4 tiles, too few for 32 x 40000 samples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> bytes = good;
        // Overwrites only the height; the 4 tiles and their data stay as written.
        ASSERT_TRUE(patchTiffTag(bytes, 0, 257, c.length));
        const std::string path = dir.file("longer.CR2");
        writeBytes(path, bytes);
        testing::internal::CaptureStderr();
        auto longer = loadWith("linear16", path, &error);
        const std::string console = testing::internal::GetCapturedStderr();
        // An empty reason marks a load that must succeed and leave the console silent.
        if (c.reason.empty()) {
            EXPECT_TRUE(longer) << error;
            EXPECT_EQ(console, "");
            continue;
        }
        EXPECT_FALSE(longer);
        EXPECT_EQ(error, path + ": " + c.reason);
        EXPECT_EQ(console, "dcraw return code 1\n");
    }
}

TEST_F(RawDecode, RefusedSettingsNameTheSuffix)
{
    for (const char* name : {"a.CR2", "b.nef", "c.ARW"}) {
        ImageLoader loader;
        loader.raw2cooking_ = {3, 1, 1};
        EXPECT_FALSE(load(loader, dir.file(name)));
        // Drops the first character, so "a.CR2" gives ".CR2"; uppercasing turns "b.nef" into
        // ".NEF", the form the message uses.
        std::string suffix = name + 1;
        for (char& ch : suffix)
            ch = char(std::toupper((unsigned char)ch));
        EXPECT_EQ(loader.error_, "unsupported raw2cooking_ options for " + suffix);
    }
    ImageLoader loader;
    // A second settings triple is refused too, and the message again carries the dot and the
    // uppercase suffix.
    loader.raw2cooking_ = {0, 0, 1};
    EXPECT_FALSE(load(loader, dir.file("x.NEF")));
    EXPECT_EQ(loader.error_, "unsupported raw2cooking_ options for .NEF");
}

TEST_F(RawDecode, BadOptionsFailWithTheDriversMessage)
{
    const std::string path = dir.file("grey.CR2");
    writeDng(path, flatMosaic(kW, kH, 20000), kW, kH);
    struct Case {
        const char* options;
        const char* message;
    };
    const Case cases[] = {
        {"-r 1", "Non-numeric argument to \"-r\"\n"}, {"-q x", "Non-numeric argument to \"-q\"\n"},
        {"-C 1", "Non-numeric argument to \"-C\"\n"}, {"-x", "Unknown option \"-x\".\n"},
        {"-p", "Unknown option \"-p\".\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        testing::internal::CaptureStderr();
        std::string error = "old";
        auto image = decode(path, c.options, &error);
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(image);
        // The returned error omits the trailing newline that the console line has.
        EXPECT_EQ(error + "\n", c.message);
        // The console gets the option message followed by the return code line.
        EXPECT_EQ(console, std::string(c.message) + "dcraw return code 1\n");
    }
}

// Output colour digits other than 1 to 5 keep the camera's raw colours, as "-o 0" does; none
// of them may reach past the processor's tables of colour spaces.
TEST_F(RawDecode, OutputColourDigitsOutsideTheSpacesGiveRawColours)
{
    const std::string path = dir.file("colour.CR2");
    writeDng(path, patternMosaic(kW, kH), kW, kH);
    // "-o 0" is the raw-colour reference that digits 6 to 9 must reproduce exactly.
    auto reference = decode(path, "-o 0 -4");
    ASSERT_TRUE(reference);
    const auto expected = samples<RGB<unsigned short>>(*reference);
    ASSERT_FALSE(expected.empty());
    for (const char* options : {"-o 6 -4", "-o 7 -4", "-o 8 -4", "-o 9 -4"}) {
        SCOPED_TRACE(options);
        std::string error;
        auto image = decode(path, options, &error);
        ASSERT_TRUE(image) << error;
        EXPECT_EQ(samples<RGB<unsigned short>>(*image), expected);
    }
}

// Numbers at the edge of int in the options are taken without overflow.
TEST_F(RawDecode, LargeNumbersInOptions)
{
    const std::string path = dir.file("large.CR2");
    writeDng(path, patternMosaic(kW, kH), kW, kH);
    struct Case {
        const char* options;
        // Zero width marks a case that must fail; its console text is then the expected message.
        int width, height;  // 0: no image
        const char* console;
    };
    const Case cases[] = {
        // 0x7fffffff has the flip bits 1, 2 and 4: the picture is transposed.
        {"-t 2147483647 -4", int(kH), int(kW), ""},
        {"-s 2147483648 -4", 0, 0, "\"-s 2147483648\" requests a nonexistent image!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        testing::internal::CaptureStderr();
        std::string error;
        auto image = decode(path, c.options, &error);
        const std::string console = testing::internal::GetCapturedStderr();
        if (c.width) {
            ASSERT_TRUE(image);
            EXPECT_EQ(image->width(), c.width);
            EXPECT_EQ(image->height(), c.height);
            EXPECT_EQ(console, "");
        } else {
            EXPECT_FALSE(image);
            EXPECT_NE(console.find(c.console), std::string::npos) << console;
            // The error string is that same message with the path in front and no newline.
            EXPECT_EQ(error + "\n", path + ": " + c.console);
        }
    }
}

TEST(DngWriter, RefusesWhatItCannotWrite)
{
    ScratchDir dir;
    const auto mosaic = flatMosaic(4, 4, 100);
    std::string error;
    // A width of 1 is refused, with some message given.
    EXPECT_FALSE(writeCfaDng(dir.file("a.dng"), mosaic.data(), 1, 4, DngInfo(), &error));
    EXPECT_NE(error, "");
    DngInfo noBytes;
    // A preview is asked for with a size but no preview bytes, and the writer must refuse it.
    noBytes.withPreview = true;
    noBytes.previewWidth = noBytes.previewHeight = 2;
    error.clear();
    EXPECT_FALSE(writeCfaDng(dir.file("b.dng"), mosaic.data(), 4, 4, noBytes, &error));
    EXPECT_NE(error, "");
    error.clear();
    EXPECT_FALSE(
        writeCfaDng(dir.file("no/such/dir/c.dng"), mosaic.data(), 4, 4, DngInfo(), &error));
    EXPECT_NE(error.find("failed to create"), std::string::npos) << error;
}

TEST(RawDecoderDriver, UsageAndNoFiles)
{
    RawDecoder decoder;
    char name[] = "dcraw";
    char* argv1[] = {name, nullptr};
    testing::internal::CaptureStdout();
    // With no arguments the driver prints its usage to stdout and returns 1.
    EXPECT_EQ(decoder.rawDecoderMain(1, argv1), 1);
    const std::string usage = testing::internal::GetCapturedStdout();
    EXPECT_NE(usage.find("v9.26"), std::string::npos);
    EXPECT_NE(usage.find("-4 "), std::string::npos);

    char w[] = "-w";
    char* argv2[] = {name, w, nullptr};
    testing::internal::CaptureStderr();
    // An option without a file name fails with return code 1.
    EXPECT_EQ(decoder.rawDecoderMain(2, argv2), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No files to process.\n");
    EXPECT_EQ(decoder.errorText, "No files to process.");
    // A failed run leaves no output image behind.
    EXPECT_EQ(decoder.outputImage, nullptr);
}

TEST(RawDecoderDriver, ResetRestoresTheDefaults)
{
    RawDecoder decoder;
    // Changes several settings and the error text so that reset has something to undo.
    decoder.settings.bright = 3;
    decoder.settings.output_bps = 16;
    decoder.settings.gamm[0] = 1;
    decoder.errorText = "x";
    decoder.reset();
    EXPECT_EQ(decoder.settings.bright, 1.0f);
    EXPECT_EQ(decoder.settings.output_bps, 8);
    EXPECT_EQ(decoder.settings.gamm[0], 0.45);
    EXPECT_EQ(decoder.settings.gamm[1], 4.5);
    EXPECT_EQ(decoder.settings.use_camera_matrix, 1);
    EXPECT_EQ(decoder.settings.output_color, 1);
    // The greybox's third entry defaults to the largest 32-bit unsigned value.
    EXPECT_EQ(decoder.settings.greybox[2], 4294967295u);
    EXPECT_EQ(decoder.errorText, "");
    EXPECT_EQ(decoder.outputImage, nullptr);
}

TEST(RawDecoderDriver, CompanionJpegNames)
{
    // An uppercase 8-character stem has its two 4-character halves swapped and takes a .JPG
    // suffix.
    EXPECT_EQ(RawDecoder::companionJpegName("/d/1234ABCD.RAW"), "/d/ABCD1234.JPG");
    // A lowercase stem keeps its order; only the suffix changes, and backslash paths are kept.
    EXPECT_EQ(RawDecoder::companionJpegName("d\\abcd1234.raw"), "d\\abcd1234.jpg");
    // An IMG_ name with a JPEG suffix gives the next number, carrying across digits as 0999 to
    // 1000 shows.
    EXPECT_EQ(RawDecoder::companionJpegName("IMG_0129.jpg"), "IMG_0130.jpg");
    EXPECT_EQ(RawDecoder::companionJpegName("IMG_0999.JPG"), "IMG_1000.JPG");
    // Names that fit neither form give an empty string.
    EXPECT_EQ(RawDecoder::companionJpegName("short.raw"), "");
    EXPECT_EQ(RawDecoder::companionJpegName("IMG_0001.CR2x"), "");
}

// Eight decodes at once, each with its own decoder, give the pixels of one decode alone.
TEST_F(RawDecode, ParallelDecodesGiveTheSamePixels)
{
    std::vector<std::string> paths;
    std::vector<std::vector<unsigned>> expected;
    for (int i = 0; i < 8; ++i) {
        // Widths 24 to 38 and heights 22, 24 or 26, so no two decodes share a size and shared
        // state would show up as a mismatch.
        const unsigned w = 24 + 2 * i, h = 22 + 2 * (i % 3);
        std::vector<std::uint16_t> rgb(std::size_t(w) * h * 3);
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
                for (unsigned c = 0; c < 3; ++c)
                    rgb[(std::size_t(y) * w + x) * 3 + c] =
                        std::uint16_t(2000 + 900 * x + 700 * y * (c + 1) + 1000 * i);
        DngInfo info;
        paths.push_back(dir.file("scene" + std::to_string(i) + ".CR2"));
        // The mosaic is built from the same CFA pattern the DNG declares, so the decoder
        // reconstructs the scene from the pattern it reads.
        writeDng(paths.back(), mosaicFromRgb(rgb.data(), w, h, info.cfaPattern), w, h, info);
        auto image = loadWith("linear16", paths.back());
        ASSERT_TRUE(image);
        // References come from single-threaded loads run one after another.
        expected.push_back(samples<RGB<unsigned short>>(*image));
        ASSERT_EQ(expected.back().size(), std::size_t(w) * h * 3);
    }
    // Two rounds, so a decoder left in a bad state by the first round would fail the second.
    for (int round = 0; round < 2; ++round) {
        std::vector<std::vector<unsigned>> got(8);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                ImageLoader loader;
                parseRaw2Cooking(loader.raw2cooking_, "linear16");
                std::unique_ptr<ImageA> image(loadImage(loader, paths[i], false));
                // A failed load leaves got[i] empty, which then fails the comparison below.
                if (image)
                    got[i] = samples<RGB<unsigned short>>(*image);
            });
        for (std::thread& t : threads)
            t.join();
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(got[i], expected[i]) << "image " << i;
    }
}

}  // namespace
