// TIFF: the reader's mapping onto pixel types, the writer and the two save operations, the copy
// into an open stream, and real files.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>
#include <typeinfo>
#include <vector>

#include <sys/resource.h>
#include <tiffio.h>

#include <gtest/gtest.h>

#include "Bytes.h"
#include "ScopedEnv.h"
#include "Scratch.h"
#include "codec/TiffWriter.h"
#include "image/HeightMap.h"
#include "image/Image.h"
#include "image/ImageSave.h"
#include "imagefile/PnmRead.h"
#include "imagefile/TiffRead.h"
#include "platform/FileUtil.h"
#include "realdata.h"

using namespace vmtest;
using Vorn::Image;
using Vorn::ImageA;
using Vorn::RGB;
using Vorn::RGBA;
using Vorn::SVector;

namespace {

using ImagePtr = std::unique_ptr<ImageA>;

// libtiff's warnings (which the product leaves on) would bury the test output.
const bool quietWarnings = (TIFFSetWarningHandler(nullptr), true);

// ---------------------------------------------------------------------------------------------
// A little-endian TIFF built field by field (uncompressed data unless told otherwise), so that
// tests control every tag, the strip layout and truncation.

struct TiffLayout {
    // The 3 x 2 default size is the one the reader tests expect back as the window 0..3 x 0..2;
    // each test changes only the fields it needs.
    std::uint32_t width = 3;
    std::uint32_t height = 2;
    // An empty optional leaves its tag out of the directory altogether, so tests can see how the
    // reader fills in missing tags; bits and format are written once per sample.
    std::optional<std::uint16_t> bits = 8;
    // When empty, makeTiff still sizes rows for one sample but writes no SamplesPerPixel tag.
    std::optional<std::uint16_t> samples;
    std::optional<std::uint16_t> format;
    std::optional<std::uint16_t> photometric = 1;
    // An empty planar counts as contiguous (1) when sizing rows and strips; only 2 lays the data
    // out as separate planes.
    std::optional<std::uint16_t> planar;
    // Always written; makeTiff never compresses the data, so any value other than 1 only claims a
    // codec for bytes stored as they are.
    std::uint16_t compression = 1;
    // One row per strip by default, so each row has its own strip and a truncated file fails at a
    // known row.
    std::uint32_t rowsPerStrip = 1;
    bool omitLength = false;
    Bytes data;                      // all planes, each plane row by row
    std::size_t cutTo = SIZE_MAX;    // truncate the file to this many bytes
    // With claimedBytes set, the geometry is ignored: one offset and one count are written, and
    // the count may far exceed the data actually appended.
    std::uint64_t claimedBytes = 0;  // when not 0: one strip claiming this many bytes
    bool colourMap = false;          // a ColorMap for palette files
};

// Works out the strip byte counts from the geometry, builds the directory entries, places every
// value over four bytes after the directory, fills in StripOffsets so that the strips follow one
// another through s.data, then appends the data and truncates at cutTo.
Bytes makeTiff(const TiffLayout& s)
{
    const unsigned spp = s.samples.value_or(1);
    const unsigned bits = s.bits.value_or(1);
    const bool separate = s.planar.value_or(1) == 2;
    // Bytes per row of one plane, rounded up to whole bytes; separate planes hold one sample per
    // pixel. Example: width 3 with 3 contiguous 16-bit samples is 144 bits, 18 bytes; as separate
    // planes it is 48 bits, 6 bytes.
    const std::uint64_t rowBytes = (std::uint64_t(s.width) * (separate ? 1 : spp) * bits + 7) / 8;
    const unsigned planes = separate ? spp : 1;
    // Rounds up, so a partial last strip still counts: height 5 with 2 rows per strip gives 3
    // strips.
    const std::uint32_t stripsPerPlane = (s.height + s.rowsPerStrip - 1) / s.rowsPerStrip;

    std::vector<std::uint32_t> counts;
    // Counts run plane by plane, strip by strip; the last strip of a plane holds only the rows
    // left. Example: height 5, 2 rows per strip, 4-byte rows gives 8, 8, 4 for each plane.
    if (s.claimedBytes)
        counts.push_back(std::uint32_t(s.claimedBytes));
    else
        for (unsigned p = 0; p < planes; ++p)
            for (std::uint32_t k = 0; k < stripsPerPlane; ++k)
                counts.push_back(std::uint32_t(
                    std::min<std::uint64_t>(s.rowsPerStrip, s.height - k * s.rowsPerStrip) *
                    rowBytes));

    // Type 3 is TIFF SHORT (2 bytes) and 4 is LONG (4 bytes); values are held as 32 bits and
    // narrowed when written out.
    struct Entry {
        std::uint16_t tag, type;
        std::vector<std::uint32_t> values;
    };
    std::vector<Entry> entries;
    // Adds n copies of v as SHORTs, and nothing at all when v is empty.
    auto shorts = [&](std::uint16_t tag, std::optional<std::uint16_t> v, unsigned n) {
        if (v)
            entries.push_back({tag, 3, std::vector<std::uint32_t>(n, *v)});
    };
    // Entries are pushed in ascending tag order, the order a TIFF directory keeps; ImageLength
    // (257) is skipped when omitLength is set.
    entries.push_back({256, 4, {s.width}});
    if (!s.omitLength)
        entries.push_back({257, 4, {s.height}});
    shorts(258, s.bits, spp);
    entries.push_back({259, 3, {s.compression}});
    shorts(262, s.photometric, 1);
    // Placeholder zeros, one per strip count; the vector's size is fixed here, so the out-of-line
    // layout worked out below stays valid once the real offsets are filled in.
    entries.push_back({273, 4, std::vector<std::uint32_t>(counts.size())});  // offsets, below
    shorts(277, s.samples, 1);
    entries.push_back({278, 4, {s.rowsPerStrip}});
    entries.push_back({279, 4, counts});
    shorts(284, s.planar, 1);
    // The ColorMap holds 3 << bits shorts (768 for 8 bits), every one the same value; it exists so
    // that libtiff opens palette files and the reader's own check is what refuses them.
    if (s.colourMap)
        shorts(320, std::uint16_t(0x8000), 3u << bits);
    shorts(339, s.format, spp);

    // Header, directory, out-of-line values, then the pixel data.
    const std::uint32_t dirSize = 2 + 12 * std::uint32_t(entries.size()) + 4;
    // The out-of-line area starts after the 8-byte header and the directory (2-byte count, 12
    // bytes per entry, 4-byte next offset). Example: 10 entries give a 126-byte directory, so the
    // area starts at 134.
    std::uint32_t extra = 8 + dirSize;
    std::vector<std::uint32_t> extraAt(entries.size(), 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint32_t bytes =
            std::uint32_t(entries[i].values.size()) * (entries[i].type == 3 ? 2 : 4);
        // Values that fit in four bytes stay inline in the entry; larger ones get consecutive
        // offsets in entry order. Example: three 16-bit BitsPerSample values take 6 bytes and go
        // out of line, while two fit inline.
        if (bytes > 4) {
            extraAt[i] = extra;
            extra += bytes;
        }
    }
    // Pixel data starts right after the out-of-line values. With claimedBytes the offset never
    // advances, which makes no difference since that case has a single strip.
    std::uint32_t offset = extra;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        // Finds the StripOffsets entry on each pass; its values were sized to counts.size(), so
        // index i always exists.
        entries[std::size_t(std::find_if(entries.begin(), entries.end(),
                                         [](const Entry& e) { return e.tag == 273; }) -
                            entries.begin())]
            .values[i] = offset;
        offset += s.claimedBytes ? 0 : counts[i];
    }

    // The header declares little-endian order ("II") and the magic 42; the first directory follows
    // at offset 8, right after the header.
    Bytes b = {'I', 'I', 42, 0};
    put32(b, 8);
    put16(b, unsigned(entries.size()));
    // SHORT values take 2 bytes and LONG values 4, both in the directory and in the out-of-line
    // area.
    auto putValue = [&](Bytes& to, const Entry& e, std::uint32_t v) {
        if (e.type == 3)
            put16(to, v);
        else
            put32(to, v);
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        put16(b, e.tag);
        put16(b, e.type);
        put32(b, std::uint32_t(e.values.size()));
        // A zero in extraAt means inline: the out-of-line area always starts past the header and
        // the directory, so a real offset is never zero.
        if (extraAt[i]) {
            put32(b, extraAt[i]);
        } else {
            // Inline values are packed from the left and padded with zeros to the entry's four
            // value bytes.
            Bytes inline4;
            for (std::uint32_t v : e.values)
                putValue(inline4, e, v);
            inline4.resize(4, 0);
            b.insert(b.end(), inline4.begin(), inline4.end());
        }
    }
    // A next-directory offset of 0 ends the chain, so every file built here has exactly one
    // directory.
    put32(b, 0);
    // Written in the same entry order in which extraAt handed out offsets, so each value lands
    // where its entry points.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (extraAt[i])
            for (std::uint32_t v : entries[i].values)
                putValue(b, entries[i], v);
    b.insert(b.end(), s.data.begin(), s.data.end());
    // The default cutTo of SIZE_MAX is never smaller than the file, so nothing is cut unless a
    // test sets it.
    if (b.size() > s.cutTo)
        b.resize(s.cutTo);
    return b;
}

// Deterministic bytes, byte i being (i * 37 + 11) mod 256: 11, 48, 85, 122, ... Neighbouring bytes
// differ, so a sample read from the wrong place shows up as a mismatch.
Bytes pattern(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = (unsigned char)(i * 37 + 11);
    return b;
}

// Copies width x height pixels of the image's concrete pixel type from its data pointer; an image
// with no data gives an empty result.
Bytes imageBytes(const ImageA& img)
{
    const std::size_t bytes =
        img.data() ? std::size_t(img.width()) * img.height() *
                         [&] {
                             std::size_t size = 0;
                             // visitImage hands over the image as its concrete type, which is the
                             // only way to get at the pixel size from an ImageA.
                             Vorn::visitImage(img, [&](const auto& t) {
                                 size = sizeof(typename std::decay_t<decltype(t)>::PixelType);
                             });
                             return size;
                         }()
                   : 0;
    return bytesOf(img.data(), bytes);
}

// ---------------------------------------------------------------------------------------------
// Reader: the mapping table of sample format x bits x photometric x samples.

// The pixel type the reader must choose, or null when it must refuse.
const std::type_info* expectedType(unsigned format, unsigned bits, unsigned photometric,
                                   unsigned spp)
{
    // Grey (photometric 1) takes 1 to 4 samples as T or SVector<n, T>; RGB (photometric 2) takes 3
    // or 4 samples as RGB or RGBA; every other photometric value or sample count is refused.
    auto pick = [&](auto tag) -> const std::type_info* {
        using T = typename decltype(tag)::type;
        if (photometric == 1) {
            const std::type_info* grey[] = {&typeid(T), &typeid(SVector<2, T>),
                                            &typeid(SVector<3, T>), &typeid(SVector<4, T>)};
            return spp >= 1 && spp <= 4 ? grey[spp - 1] : nullptr;
        }
        if (photometric == 2)
            return spp == 3 ? &typeid(RGB<T>) : spp == 4 ? &typeid(RGBA<T>) : nullptr;
        return nullptr;
    };
    // Only six format and bits pairs are accepted: unsigned 8, 16 and 32, signed 8 and 16, and
    // 32-bit float. So signed 32-bit, and float at 8 or 16 bits, are refused.
    if (format == 1 && bits == 8)
        return pick(std::type_identity<unsigned char>{});
    if (format == 1 && bits == 16)
        return pick(std::type_identity<unsigned short>{});
    if (format == 1 && bits == 32)
        return pick(std::type_identity<unsigned int>{});
    if (format == 2 && bits == 8)
        return pick(std::type_identity<signed char>{});
    if (format == 2 && bits == 16)
        return pick(std::type_identity<short>{});
    if (format == 3 && bits == 32)
        return pick(std::type_identity<float>{});
    return nullptr;
}

// Covers all 96 layouts of 4 formats, 3 widths, 2 photometric values and 4 sample counts; for each
// one expectedType decides whether the reader must accept it and with which type.
TEST(TiffRead, MapsEveryLayoutOntoItsPixelType)
{
    ScratchDir dir;
    int accepted = 0;
    for (int format : {0, 1, 2, 3})  // 0: tag absent, read as 1
        for (unsigned bits : {8u, 16u, 32u})
            for (unsigned photometric : {1u, 2u})
                for (unsigned spp : {1u, 2u, 3u, 4u}) {
                    // An absent SampleFormat tag must be read as unsigned, so it expects what
                    // format 1 does.
                    const unsigned f = format == 0 ? 1 : unsigned(format);
                    const std::type_info* type = expectedType(f, bits, photometric, spp);
                    SCOPED_TRACE(testing::Message()
                                 << "format " << format << " bits " << bits << " photometric "
                                 << photometric << " spp " << spp);
                    TiffLayout layout;
                    layout.bits = std::uint16_t(bits);
                    layout.samples = std::uint16_t(spp);
                    if (format)
                        layout.format = std::uint16_t(format);
                    layout.photometric = std::uint16_t(photometric);
                    // Exactly the 3 x 2 image's bytes: for example 3 16-bit samples give 6 pixels
                    // x 6 bytes = 36.
                    layout.data = pattern(std::size_t(3) * 2 * spp * bits / 8);
                    writeBytes(dir.file("m.tif"), makeTiff(layout));
                    std::string error;
                    ImagePtr img(loadTiffFile(dir.file("m.tif"), &error));
                    // A refused layout must give no image and a non-empty message.
                    if (!type) {
                        EXPECT_EQ(img, nullptr);
                        EXPECT_FALSE(error.empty());
                        continue;
                    }
                    ++accepted;
                    ASSERT_NE(img, nullptr) << error;
                    EXPECT_TRUE(img->pixelType() == *type) << Vorn::pixelTypeName(img->pixelType());
                    EXPECT_EQ(img->window(), Vorn::makeRect(0, 3, 0, 2));
                    // The image buffer holds the file's samples byte for byte, interleaved as they
                    // were written.
                    EXPECT_EQ(imageBytes(*img), layout.data);

                    if (spp > 1) {
                        // The same picture stored as separate planes reads the same.
                        TiffLayout planes = layout;
                        planes.planar = 2;
                        // n is the 3 x 2 image's six pixels.
                        const std::size_t sampleBytes = bits / 8, n = 6;
                        planes.data.clear();
                        // Plane s gathers sample s of every pixel. Example: 3 8-bit samples put
                        // bytes 1, 4, 7, 10, 13 and 16 of the interleaved data into plane 1.
                        for (unsigned s = 0; s < spp; ++s)
                            for (std::size_t px = 0; px < n; ++px)
                                planes.data.insert(
                                    planes.data.end(),
                                    layout.data.begin() + (px * spp + s) * sampleBytes,
                                    layout.data.begin() + (px * spp + s + 1) * sampleBytes);
                        writeBytes(dir.file("p.tif"), makeTiff(planes));
                        ImagePtr twin(loadTiffFile(dir.file("p.tif"), &error));
                        ASSERT_NE(twin, nullptr) << error;
                        EXPECT_TRUE(twin->pixelType() == *type);
                        EXPECT_EQ(imageBytes(*twin), layout.data);
                    }
                }
    // 6 sample kinds x (4 grey + 2 colour), each with and without the SampleFormat tag for
    // the unsigned ones.
    EXPECT_EQ(accepted, 6 * 6 + 3 * 6);
}

// Each layout must be refused with its exact message. The error starts as "old", so a message that
// is only appended to, or left unset, fails the check.
TEST(TiffRead, RefusalMessages)
{
    struct Case {
        const char* name;
        TiffLayout layout;
        std::string message;
    };
    auto layout = [](std::uint16_t format, std::uint16_t bits, std::uint16_t photometric,
                     std::uint16_t spp) {
        TiffLayout s;
        s.format = format;
        s.bits = bits;
        s.photometric = photometric;
        s.samples = spp;
        // Row bytes are rounded up before the two rows are counted: a 1-bit sample over 3 pixels
        // is 3 bits, 1 byte per row, 2 bytes in all.
        s.data = pattern((std::size_t(3) * spp * bits + 7) / 8 * 2);
        return s;
    };
    // Photometric 3 with a ColorMap, so the file opens and the refusal comes from the reader's
    // photometric check.
    auto palette = [&](std::uint16_t format) {
        TiffLayout s = layout(format, 8, 3, 1);
        s.colourMap = true;
        return s;
    };
    const Case cases[] = {
        {"bilevel", layout(1, 1, 1, 1),
         "can't yet handle unsigned integral pixels with 1 bits/sample"},
        {"4-bit", layout(1, 4, 1, 1),
         "can't yet handle unsigned integral pixels with 4 bits/sample"},
        {"palette", palette(1), "unhandled PHOTOMETRIC tag for SAMPLEFORMAT_UINT"},
        {"min-is-white", layout(1, 8, 0, 1), "unhandled PHOTOMETRIC tag for SAMPLEFORMAT_UINT"},
        {"separated (CMYK)", layout(1, 8, 5, 4), "unhandled PHOTOMETRIC tag for SAMPLEFORMAT_UINT"},
        {"signed palette", palette(2), "unhandled PHOTOMETRIC tag for SAMPLEFORMAT_INT"},
        {"float min-is-white", layout(3, 32, 0, 1),
         "unhandled PHOTOMETRIC tag for SAMPLEFORMAT_IEEEFP"},
        {"signed 32-bit", layout(2, 32, 1, 1),
         "can't yet handle signed integral pixels with 32 bits/sample"},
        {"double", layout(3, 64, 1, 1), "unhandled sampleformat SAMPLEFORMAT_IEEEFP double"},
        {"half float", layout(3, 16, 1, 1), "can't yet handle IEEE FP pixels with 16 bits/sample"},
        {"void samples", layout(4, 8, 1, 1), "unhandled sampleformat"},
        {"five grey samples", layout(1, 8, 1, 5), "sorry, don't yet support 5 channel images"},
        {"RGB with 5 samples", layout(1, 8, 2, 5),
         "don't know how to handle PHOTOMETRIC_RGB image with 5 samples/pixel"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir.file("r.tif"), makeTiff(c.layout));
        std::string error = "old";
        ImagePtr img(loadTiffFile(dir.file("r.tif"), &error));
        EXPECT_EQ(img, nullptr);
        EXPECT_EQ(error, c.message);
    }

    // A missing file and a file that is not a TIFF both fail at the open, with the same message.
    std::string error;
    const std::string missing = dir.file("missing.tif");
    EXPECT_EQ(loadTiffFile(missing, &error), nullptr);
    EXPECT_EQ(error, "failed to open " + missing + " for reading");
    writeText(dir.file("text.tif"), "not a tiff at all");
    EXPECT_EQ(loadTiffFile(dir.file("text.tif"), &error), nullptr);
    EXPECT_EQ(error, "failed to open " + dir.file("text.tif") + " for reading");
}

// libtiff itself refuses directories without ImageLength or with a planar configuration other
// than 1 or 2, so such files fail at opening.
TEST(TiffRead, DirectoriesLibtiffRefuses)
{
    // Planar configuration 3 is invalid; noLength copies that layout with planar set back to 1 and
    // ImageLength dropped, so each file has exactly one thing wrong.
    ScratchDir dir;
    TiffLayout planar3;
    planar3.samples = 3;
    planar3.photometric = 2;
    planar3.planar = 3;
    planar3.data = pattern(18);
    TiffLayout noLength = planar3;
    noLength.planar = 1;
    noLength.omitLength = true;
    for (const TiffLayout* s : {&planar3, &noLength}) {
        const std::string path = dir.file("r.tif");
        writeBytes(path, makeTiff(*s));
        std::string error;
        ImagePtr img(loadTiffFile(path, &error));
        EXPECT_EQ(img, nullptr);
        EXPECT_EQ(error, "failed to open " + path + " for reading");
    }
}

TEST(TiffRead, DefaultsOfMissingTags)
{
    ScratchDir dir;
    // No SampleFormat, 8 bits, RGB, 4 samples: RGBA<unsigned char>.
    TiffLayout rgba;
    rgba.samples = 4;
    rgba.photometric = 2;
    rgba.data = pattern(24);
    writeBytes(dir.file("a.tif"), makeTiff(rgba));
    std::string error;
    ImagePtr img(loadTiffFile(dir.file("a.tif"), &error));
    ASSERT_NE(img, nullptr) << error;
    EXPECT_TRUE(img->pixelType() == typeid(RGBA<unsigned char>));

    // Two grey samples are SVector<2,T>, never grey + alpha.
    TiffLayout two;
    two.samples = 2;
    two.data = pattern(12);
    writeBytes(dir.file("b.tif"), makeTiff(two));
    img.reset(loadTiffFile(dir.file("b.tif"), &error));
    ASSERT_NE(img, nullptr) << error;
    EXPECT_TRUE(img->pixelType() == typeid(SVector<2, unsigned char>));

    // No BitsPerSample: 1 bit.
    TiffLayout nobits;
    // Without BitsPerSample, makeTiff sizes rows as 1 bit: 3 bits round up to 1 byte per row, 2
    // bytes for the 2 rows.
    nobits.bits.reset();
    nobits.data = pattern(2);
    writeBytes(dir.file("c.tif"), makeTiff(nobits));
    EXPECT_EQ(loadTiffFile(dir.file("c.tif"), &error), nullptr);
    EXPECT_EQ(error, "can't yet handle unsigned integral pixels with 1 bits/sample");
}

TEST(TiffRead, TruncatedFilesFailAtTheFirstMissingRow)
{
    ScratchDir dir;
    TiffLayout s;
    s.width = 4;
    s.height = 5;
    s.data = pattern(20);
    // The data is the file's last 20 bytes, one 4-byte row per strip, so the cut is measured back
    // from the end: the 9 bytes kept hold rows 0 and 1 and one byte of row 2.
    const std::size_t full = makeTiff(s).size();
    s.cutTo = full - 20 + 2 * 4 + 1;  // rows 0 and 1 whole, row 2 cut
    writeBytes(dir.file("t.tif"), makeTiff(s));
    std::string error;
    // Captured to show that the reader silences libtiff's error handler as well as the warnings.
    testing::internal::CaptureStderr();
    EXPECT_EQ(loadTiffFile(dir.file("t.tif"), &error), nullptr);
    // libtiff's own error report is switched off.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(error, "failed to read row 2");

    // Separate planes: plane 1 cut in its row 3.
    TiffLayout p;
    p.width = 2;
    p.height = 5;
    p.samples = 2;
    p.planar = 2;
    p.data = pattern(20);
    // Each plane holds 5 rows of 2 bytes. Cutting 10 bytes back from the end and keeping 7 leaves
    // plane 0 whole, rows 0 to 2 of plane 1 and one byte of its row 3.
    p.cutTo = makeTiff(p).size() - 10 + 3 * 2 + 1;
    writeBytes(dir.file("p.tif"), makeTiff(p));
    EXPECT_EQ(loadTiffFile(dir.file("p.tif"), &error), nullptr);
    EXPECT_EQ(error, "failed to read row 3 sample 1");
}

// Sizes from the header are checked before the image is allocated.
TEST(TiffRead, HeaderSizesAreCheckedBeforeAllocation)
{
    // Every file is only its header and 64 bytes of data, so the image's size must be refused
    // before any allocation: either over the pixel limit, or more than the file can hold whatever
    // the compression.
    ScratchDir dir;
    struct Case {
        const char* name;
        std::uint32_t w, h;
        std::uint16_t compression;
        std::string message;
    } cases[] = {
        {"beyond the pixel limit", 100000, 100000, 1, "image too large: 100000 x 100000 pixels"},
        {"wide", 4294967295u, 1, 1, "image too large: 4294967295 x 1 pixels"},
        {"900 MB uncompressed in a small file", 30000, 30000, 1,
         "file is too short for the image size given in its header"},
        {"900 MB PackBits in a small file", 30000, 30000, 32773,
         "file is too short for the image size given in its header"},
        {"900 MB LZW in a small file", 30000, 30000, 5,
         "file is too short for the image size given in its header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffLayout s;
        s.width = c.w;
        s.height = c.h;
        // One strip covers the whole image, so its single claimed count stands for all of the
        // data.
        s.rowsPerStrip = c.h;
        s.compression = c.compression;
        // The claim is clamped to 32 bits: 100000 x 100000 is 10^10, above 0xFFFFFFFF, while
        // 4294967295 x 1 fits exactly.
        s.claimedBytes =
            std::uint64_t(c.w) * c.h > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint64_t(c.w) * c.h;
        s.data = pattern(64);
        writeBytes(dir.file("h.tif"), makeTiff(s));
        std::string error;
        ImagePtr img(loadTiffFile(dir.file("h.tif"), &error));
        EXPECT_EQ(img, nullptr);
        EXPECT_EQ(error, c.message);
    }
}

// Tiled files are written here by libtiff itself, with LZW, since makeTiff only builds strips.
TEST(TiffRead, TiledFiles)
{
    ScratchDir dir;
    // 40 x 20 RGB<unsigned short> in 16 x 16 tiles (edge tiles partly outside), contiguous
    // and separate, written by libtiff; both must give the same pixels.
    const std::uint32_t w = 40, h = 20;
    std::vector<std::uint16_t> pixels(std::size_t(w) * h * 3);
    // Each value is i * 7919 kept to 16 bits, so nearly every sample differs from its neighbours.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint16_t(i * 7919);
    for (std::uint16_t planar : {1, 2}) {
        SCOPED_TRACE(planar);
        const std::string path = dir.file("tiles.tif");
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
        std::vector<std::uint16_t> tile(16 * 16 * 3);
        // Contiguous files take one pass with 3 interleaved samples per tile pixel; separate files
        // take a pass per sample, filling only the first 16 x 16 entries of the buffer. The 40 x
        // 20 image needs 3 x 2 tiles, and cells outside it stay 0.
        for (unsigned s = 0; s < (planar == 1 ? 1u : 3u); ++s)
            for (std::uint32_t ty = 0; ty < h; ty += 16)
                for (std::uint32_t tx = 0; tx < w; tx += 16) {
                    std::fill(tile.begin(), tile.end(), 0);
                    for (std::uint32_t y = ty; y < std::min(h, ty + 16); ++y)
                        for (std::uint32_t x = tx; x < std::min(w, tx + 16); ++x)
                            for (unsigned c = 0; c < 3; ++c) {
                                const std::uint16_t v = pixels[(y * w + x) * 3 + c];
                                if (planar == 1)
                                    tile[((y - ty) * 16 + (x - tx)) * 3 + c] = v;
                                else if (c == s)
                                    tile[(y - ty) * 16 + (x - tx)] = v;
                            }
                    // TIFFWriteTile returns -1 on error and the byte count otherwise.
                    ASSERT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, std::uint16_t(s)), 0);
                }
        TIFFClose(tif);
        std::string error;
        ImagePtr img(loadTiffFile(path, &error));
        ASSERT_NE(img, nullptr) << error;
        EXPECT_TRUE(img->pixelType() == typeid(RGB<unsigned short>));
        // 2 bytes per 16-bit sample: the reader's interleaved result must equal the source array
        // whatever the tile layout.
        EXPECT_EQ(imageBytes(*img), bytesOf(pixels.data(), pixels.size() * 2));
    }
}

// ---------------------------------------------------------------------------------------------
// Writing: the nine pixel types with TIFF save bodies round-trip through the reader.

template <class P>
void fill(Image<P>& img)
{
    using T = typename Vorn::PixelTraits<P>::Sample;
    // k counts samples over the whole image, so values keep changing from pixel to pixel. Floats
    // include negatives and fractions (k 0 gives -20.5, k 30 gives 2); integers are k times a
    // constant, cut to the sample type.
    std::size_t k = 0;
    for (P& p : img) {
        for (std::size_t c = 0; c < Vorn::PixelTraits<P>::channels; ++c, ++k) {
            T v;
            if constexpr (std::is_floating_point_v<T>)
                v = T(k) * T(0.75) - T(20.5);
            else
                v = T(k * 2654435761u);
            // A one-channel pixel is the sample itself and has no index operator.
            if constexpr (Vorn::PixelTraits<P>::channels == 1)
                p = v;
            else
                p[c] = v;
        }
    }
}

template <class P>
class TiffRoundTrip : public testing::Test {};
using SavableTypes =
    testing::Types<unsigned char, RGB<unsigned char>, unsigned short, RGB<unsigned short>,
                   unsigned int, RGB<unsigned int>, float, SVector<2, float>, RGB<float>>;
// The nine pixel types for which saveTIFF has a body; TiffWrite.Refusals checks types outside this
// list.
TYPED_TEST_SUITE(TiffRoundTrip, SavableTypes);

TYPED_TEST(TiffRoundTrip, ByNameAndThroughAStream)
{
    using P = TypeParam;
    ScratchDir dir;
    // TMPDIR points at the scratch folder, so the dir.empty() check at the end catches any
    // temporary file left there.
    ScopedEnv tmp("TMPDIR", dir.file("").c_str());
    // The window starts at x -2, y 3; the saved file keeps only the 7 x 6 size, so the image reads
    // back at the origin.
    Image<P> img(Vorn::makeRect(-2, 5, 3, 9));  // 7 x 6, away from the origin
    fill(img);
    // A marker: a successful save must not clear or change error_.
    img.error_ = "kept";
    for (const char* name : {"a.tiff", "a.tif"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        ASSERT_TRUE(img.saveTIFF(path)) << img.error_;
        EXPECT_EQ(img.error_, "kept");  // success leaves the text as it was
        std::string error;
        ImagePtr back(loadTiffFile(path, &error));
        ASSERT_NE(back, nullptr) << error;
        EXPECT_TRUE(back->pixelType() == typeid(P));
        EXPECT_EQ(back->window(), Vorn::makeRect(0, 7, 0, 6));
        EXPECT_EQ(imageBytes(*back), imageBytes(img));
        // Removed so that the folder ends up empty for the final check.
        std::filesystem::remove(path);
    }

    // Into an open stream, between other bytes; read back from there.
    const std::string path = dir.file("stream.bin");
    // Opened for update, so the same stream is written and then read back.
    FILE* f = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    std::fputs("head", f);
    ASSERT_TRUE(img.saveTIFF(f)) << img.error_;
    // The position after the save less the 4 bytes of "head" is the TIFF's length, which the
    // reader is told.
    const long end = std::ftell(f);
    std::fputs("tail", f);
    // Back to offset 4, where the TIFF begins.
    std::fseek(f, 4, SEEK_SET);
    std::string error;
    // The reader must take exactly that many bytes and leave the stream right after them, which
    // the read of "tail" below checks.
    ImagePtr back(readTiffFromStream(f, int(end - 4), &error));
    ASSERT_NE(back, nullptr) << error;
    EXPECT_TRUE(back->pixelType() == typeid(P));
    EXPECT_EQ(imageBytes(*back), imageBytes(img));
    char tail[5] = {};
    EXPECT_EQ(std::fread(tail, 1, 4, f), 4u);
    EXPECT_STREQ(tail, "tail");
    std::fclose(f);
    std::filesystem::remove(path);
    // No temporary file is left behind.
    EXPECT_TRUE(dir.empty());
}

// Zero means the tag was not found; TIFFGetField leaves the variable as it was. Predictor starts
// at 1 because an absent predictor means none.
struct WrittenTags {
    std::uint16_t compression = 0, fillOrder = 0, orientation = 0, photometric = 0, planar = 0;
    std::uint16_t spp = 0, bits = 0, format = 0;
    std::uint16_t predictor = 1;  // 1: none
};

// A file that libtiff cannot open gives all the defaults, which then fail the checks field by
// field.
WrittenTags tagsOf(const std::string& path)
{
    WrittenTags t;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return t;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &t.compression);
    TIFFGetField(tif, TIFFTAG_FILLORDER, &t.fillOrder);
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &t.orientation);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &t.planar);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &t.spp);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
    TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &t.format);
    TIFFGetField(tif, TIFFTAG_PREDICTOR, &t.predictor);
    TIFFClose(tif);
    return t;
}

// Only a lowercase ".tiff" ending gives LZW; ".tif", upper or mixed case and no extension all give
// PackBits. Every other tag stays the same whichever is chosen.
TEST(TiffWrite, TagsAndCompressionByName)
{
    ScratchDir dir;
    ScopedEnv tmp("TMPDIR", dir.file("").c_str());
    Image<RGB<unsigned char>> rgb(4, 3);
    fill(rgb);
    struct Case {
        const char* name;
        std::uint16_t compression;
    } cases[] = {{"a.tiff", COMPRESSION_LZW},
                 {"a.tif", COMPRESSION_PACKBITS},
                 {"A.TIFF", COMPRESSION_PACKBITS},
                 {"a.Tiff", COMPRESSION_PACKBITS},
                 {"noext", COMPRESSION_PACKBITS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(rgb.saveTIFF(dir.file(c.name))) << rgb.error_;
        WrittenTags t = tagsOf(dir.file(c.name));
        EXPECT_EQ(t.compression, c.compression);
        EXPECT_EQ(t.fillOrder, FILLORDER_LSB2MSB);
        EXPECT_EQ(t.orientation, ORIENTATION_TOPLEFT);
        EXPECT_EQ(t.photometric, PHOTOMETRIC_RGB);
        EXPECT_EQ(t.planar, PLANARCONFIG_CONTIG);
        EXPECT_EQ(t.spp, 3);
        EXPECT_EQ(t.bits, 8);
        EXPECT_EQ(t.format, SAMPLEFORMAT_UINT);
        EXPECT_EQ(t.predictor, 1);
        std::filesystem::remove(dir.file(c.name));
    }

    // A stream always gets LZW, as a name ending in ".tiff" does.
    const std::string path = dir.file("s.bin");
    // A plain write-only stream is enough here, since tagsOf reads the file again by its name.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(rgb.saveTIFF(f)) << rgb.error_;
    std::fclose(f);
    EXPECT_EQ(tagsOf(path).compression, COMPRESSION_LZW);

    // Two float samples: min-is-black, two samples, IEEE floating point, no extra samples.
    Image<SVector<2, float>> two(2, 2);
    // Two float samples are the one multi-sample float type besides RGB that saveTIFF accepts.
    fill(two);
    ASSERT_TRUE(two.saveTIFF(dir.file("two.tif")));
    WrittenTags t = tagsOf(dir.file("two.tif"));
    EXPECT_EQ(t.photometric, PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(t.spp, 2);
    EXPECT_EQ(t.bits, 32);
    EXPECT_EQ(t.format, SAMPLEFORMAT_IEEEFP);
}

TEST(TiffWrite, HeightMapAndEmptyImage)
{
    ScratchDir dir;
    Vorn::HeightMap<float, float> hm;
    // A 3 x 2 window at (1, 2); fill<float> reaches the heights through Image<float>.
    hm.setWindow(Vorn::makeRect(1, 4, 2, 4));
    fill<float>(hm);
    ASSERT_TRUE(hm.saveTIFF(dir.file("hm.tiff"))) << hm.error_;
    std::string error;
    // A height map comes back as a plain Image<float> with the same values.
    ImagePtr back(loadTiffFile(dir.file("hm.tiff"), &error));
    ASSERT_NE(back, nullptr) << error;
    EXPECT_TRUE(back->pixelType() == typeid(float));
    EXPECT_NE(dynamic_cast<Image<float>*>(back.get()), nullptr);
    EXPECT_EQ(imageBytes(*back), imageBytes(hm));

    // An image with no pixels still saves.
    Image<unsigned short> empty;
    EXPECT_TRUE(empty.saveTIFF(dir.file("empty.tif"))) << empty.error_;
    // No columns but four rows: the rows cannot be written.
    Image<float> crossed(Vorn::makeRect(5, 3, 0, 4));
    EXPECT_FALSE(crossed.saveTIFF(dir.file("crossed.tif")));
    EXPECT_EQ(crossed.error_, "failed to write row 0 of image");
}

TEST(TiffWrite, Refusals)
{
    ScratchDir dir;
    // error_ is set on a const image, so the field can be written through a const reference. Each
    // save is tried by name and into a stream: both must fail with the message, leave the stream
    // at position 0 and create no file.
    auto refuses = [&](const ImageA& img) {
        img.error_ = "old";
        EXPECT_FALSE(img.saveTIFF(dir.file("x.tif")));
        EXPECT_EQ(img.error_, "save not yet implemented for this image type");
        img.error_ = "old";
        FILE* f = std::fopen(dir.file("x.bin").c_str(), "wb");
        EXPECT_FALSE(img.saveTIFF(f));
        EXPECT_EQ(std::ftell(f), 0);
        std::fclose(f);
        EXPECT_EQ(img.error_, "save not yet implemented for this image type");
        EXPECT_FALSE(std::filesystem::exists(dir.file("x.tif")));
    };
    refuses(Image<RGBA<unsigned char>>(2, 2));
    refuses(Image<Vorn::monoA<unsigned short>>(2, 2));
    refuses(Image<double>(2, 2));
    refuses(Image<SVector<3, float>>(2, 2));
    refuses(Image<short>(2, 2));

    // Dropping the buffer after sizing gives an image with a size but no data.
    Image<unsigned char> grey(2, 2);
    grey.freeBuffer();
    EXPECT_FALSE(grey.saveTIFF(dir.file("freed.tif")));
    EXPECT_EQ(grey.error_, "no pixel data");
    EXPECT_FALSE(std::filesystem::exists(dir.file("freed.tif")));

    // The folder "no/dir" does not exist, so the file cannot be created.
    const std::string bad = dir.file("no/dir/a.tif");
    Image<unsigned char> whole(2, 2);
    EXPECT_FALSE(whole.saveTIFF(bad));
    EXPECT_EQ(whole.error_, "failed to open " + bad + " for writing");
}

// A write that fails only when the directory is written at the end is still a failure, with the
// system's reason.
TEST(TiffWrite, FailedFinalWriteIsReported)
{
    // 64 x 64 8-bit pixels take 4096 bytes, four times the 1024-byte file size limit set below, so
    // the save cannot finish.
    ScratchDir dir;
    ScopedEnv tmp("TMPDIR", dir.file("").c_str());
    Image<unsigned char> img(64, 64);
    fill(img);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 1024;
    // By default SIGXFSZ ends the process; ignored, a write past the limit fails with EFBIG ("File
    // too large") instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string path = dir.file("big.tif");
    const bool saved = img.saveTIFF(path);
    const std::string error = img.error_;
    // The limit and the handler are restored before any check, so a failed expectation cannot
    // leave them changed for later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(error, "failed to finish writing " + path + ": File too large");
}

// A stream and memory take the bytes a file named ".tiff" gets, made in memory: no temporary
// file, so a $TMPDIR that is missing or not a folder changes nothing.
TEST(TiffWrite, StreamAndMemoryWithoutATemporaryFile)
{
    ScratchDir dir;
    ScratchDir tmpDir;
    Image<RGB<unsigned short>> img(37, 29);
    fill(img);
    ASSERT_TRUE(img.saveTIFF(dir.file("named.tiff"))) << img.error_;
    const Bytes named = readBytes(dir.file("named.tiff"));
    // "plain" is a regular file, so TMPDIR points either at nothing or at something that is not a
    // folder.
    tmpDir.put("plain", "");
    for (const std::string& tmpdir : {tmpDir.file("missing"), tmpDir.file("plain")}) {
        SCOPED_TRACE(tmpdir);
        ScopedEnv tmp("TMPDIR", tmpdir.c_str());
        // Starts with 3 bytes; the comparison with the named file shows they are replaced, not
        // added to.
        std::vector<unsigned char> memory = {1, 2, 3};  // replaced, not appended to
        ASSERT_TRUE(Vorn::saveImageTIFF(img, memory)) << img.error_;
        EXPECT_EQ(Bytes(memory.begin(), memory.end()), named);
        const std::string path = dir.file("s.bin");
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("ab", f);
        ASSERT_TRUE(img.saveTIFF(f)) << img.error_;
        std::fclose(f);
        Bytes expected = {'a', 'b'};
        expected.insert(expected.end(), named.begin(), named.end());
        EXPECT_EQ(readBytes(path), expected);
    }
    // Only "plain" remains: neither save created anything under either TMPDIR.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmpDir.path()),
                            std::filesystem::directory_iterator()),
              1);  // "plain" alone

    // A stream that cannot take the data: false with a message.
    if (std::filesystem::exists("/dev/full")) {
        FILE* full = std::fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        std::setvbuf(full, nullptr, _IONBF, 0);
        EXPECT_FALSE(img.saveTIFF(full));
        EXPECT_EQ(img.error_, "failed to write the TIFF data into the stream");
        std::fclose(full);
    }
}

// Saves and loads of different files run at once (texture encoding and decoding do so), each
// writer with its own memory.
TEST(TiffWrite, ConcurrentSavesAndLoads)
{
    // Six threads each save and read back their own image and file five times. Each image has its
    // own width (9 + t) and first pixel t, and a thread sets its own slot of good only after all
    // five rounds match, so a failure never reaches a gtest assertion off the main thread.
    ScratchDir dir;
    ScratchDir tmpDir;
    ScopedEnv tmp("TMPDIR", tmpDir.file("").c_str());
    constexpr int kThreads = 6;
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Image<RGB<unsigned short>> img(9 + t, 5);
            fill(img);
            img.pixels()[0] = RGB<unsigned short>(std::uint16_t(t), 0, 0);
            const std::string path = dir.file("t" + std::to_string(t) + ".bin");
            for (int round = 0; round < 5; ++round) {
                FILE* f = std::fopen(path.c_str(), "w+b");
                if (!f || !img.saveTIFF(f))
                    return;
                // The stream started empty, so the position after the save is the TIFF's length.
                const long length = std::ftell(f);
                std::rewind(f);
                std::string error;
                ImagePtr back(readTiffFromStream(f, int(length), &error));
                std::fclose(f);
                if (!back || imageBytes(*back) != imageBytes(img))
                    return;
            }
            good[std::size_t(t)] = 1;
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(good, std::vector<int>(kThreads, 1));
    EXPECT_TRUE(tmpDir.empty());
}

TEST(TiffStream, EmbeddedReadEdgeCases)
{
    ScratchDir dir;
    ScratchDir tmpDir;
    ScopedEnv tmp("TMPDIR", tmpDir.file("").c_str());
    const std::string path = dir.file("e.bin");
    writeText(path, "0123456789");
    FILE* f = std::fopen(path.c_str(), "rb");

    // Length 0: an empty file that the reader cannot open; the message names no temporary file.
    std::string error;
    // The stream is at offset 0; with length 0 the reader is handed nothing that libtiff can open.
    EXPECT_EQ(readTiffFromStream(f, 0, &error), nullptr);
    EXPECT_EQ(error, "libtiff cannot read its header or first directory");

    // Fewer bytes than asked for: null, the text untouched.
    error = "old";
    // Asking for 10^9 bytes from a 10-byte file, or for -1, gives null and leaves the error text
    // as it was.
    EXPECT_EQ(readTiffFromStream(f, 1000000000, &error), nullptr);
    EXPECT_EQ(error, "old");
    EXPECT_EQ(readTiffFromStream(f, -1, &error), nullptr);
    EXPECT_EQ(error, "old");
    std::fclose(f);
    // None of these calls left a temporary file.
    EXPECT_TRUE(tmpDir.empty());
}

// ---------------------------------------------------------------------------------------------
// Real files.

// The file's pixels as libtiff's strip or tile decoder gives them, interleaved; an independent
// path from the reader's scanline calls.
Bytes decodedByLibtiff(const std::string& path)
{
    // An unreadable file gives empty bytes, which never equal a real image's.
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return {};
    std::uint32_t w = 0, h = 0;
    // Start at the TIFF defaults (1 bit, 1 sample, contiguous) in case a tag is absent; sb counts
    // whole bytes, which holds for the accepted files, all 8 bits or more.
    std::uint16_t bits = 1, spp = 1, planar = 1;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
    const std::size_t sb = bits / 8, pixelBytes = sb * spp;
    Bytes out(std::size_t(w) * h * pixelBytes);
    const unsigned planes = planar == 2 ? spp : 1;
    // unitBytes is what one pixel takes within one block: a single sample for separate planes, a
    // whole pixel otherwise.
    const std::size_t unitBytes = planar == 2 ? sb : pixelBytes;  // per pixel within one plane
    // Copies a strip or tile, clipped to the image, into the interleaved output at byte offset
    // plane * sb within each pixel. Example: separate RGB at 16 bits has sb 2 and 6-byte pixels,
    // so plane 2 of pixel (x, y) goes to (y * w + x) * 6 + 4.
    auto place = [&](const Bytes& block, std::uint32_t bx, std::uint32_t by, std::uint32_t bw,
                     std::uint32_t bh, unsigned plane) {
        for (std::uint32_t y = by; y < std::min(h, by + bh); ++y)
            for (std::uint32_t x = bx; x < std::min(w, bx + bw); ++x)
                std::memcpy(&out[(std::size_t(y) * w + x) * pixelBytes + plane * sb],
                            &block[(std::size_t(y - by) * bw + (x - bx)) * unitBytes], unitBytes);
    };
    if (TIFFIsTiled(tif)) {
        std::uint32_t tw = 0, tl = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
        // One buffer of libtiff's tile size is reused for every tile.
        Bytes tile(std::size_t(TIFFTileSize(tif)));
        for (unsigned p = 0; p < planes; ++p)
            for (std::uint32_t y = 0; y < h; y += tl)
                for (std::uint32_t x = 0; x < w; x += tw) {
                    TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, std::uint16_t(p)),
                                        tile.data(), tsize_t(tile.size()));
                    place(tile, x, y, tw, tl, p);
                }
    } else {
        // Rows per strip defaults to the height when the tag is absent; clamping to h keeps y +=
        // rps from wrapping when the tag holds a huge value such as 0xFFFFFFFF.
        std::uint32_t rps = h;
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        rps = std::min(rps, h);
        Bytes strip(std::size_t(TIFFStripSize(tif)));
        for (unsigned p = 0; p < planes; ++p)
            for (std::uint32_t y = 0; y < h; y += rps) {
                TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, std::uint16_t(p)), strip.data(),
                                     tsize_t(strip.size()));
                place(strip, 0, y, w, rps, p);
            }
    }
    TIFFClose(tif);
    return out;
}

// Each file must give its type and size, and pixels equal to those libtiff's own strip and tile
// decoders produce.
TEST(TiffRealFiles, AcceptedFilesReadWithTheRightPixels)
{
    VM_REQUIRE_REALDATA();
    const auto root = vmtest::realdataDir() / "image";
    struct Case {
        const char* path;
        const std::type_info* type;
        int w, h;
    } cases[] = {
        {"image-rs/tiff/testsuite/hpredict.tiff", &typeid(RGBA<unsigned char>), 32, 32},
        {"image-rs/tiff/testsuite/hpredict_packbits.tiff", &typeid(RGBA<unsigned char>), 32, 32},
        {"image-rs/tiff/testsuite/mandrill.tiff", &typeid(RGB<unsigned char>), 512, 512},
        {"image-rs/tiff/testsuite/planar.tiff", &typeid(RGB<unsigned char>), 374, 499},
        {"image-rs/tiff/testsuite/rgb-3c-16b.tiff", &typeid(RGB<unsigned short>), 157, 151},
        {"image-rs/tiff/testsuite/rgb32f_bw.tiff", &typeid(RGB<float>), 32, 32},
        {"image-rs/tiff/testsuite/rgb32f_color.tiff", &typeid(RGB<float>), 32, 32},
        {"libtiff/32bpp-None-jpeg.tiff", &typeid(RGB<unsigned char>), 162, 20},
        {"libtiff/32bpp-None.tiff", &typeid(RGBA<unsigned char>), 162, 20},
        {"libtiff/custom_dir_EXIF_GPS.tiff", &typeid(RGB<unsigned char>), 1, 1},
        {"libtiff/deflate-last-strip-extra-data.tiff", &typeid(unsigned char), 500, 500},
        {"libtiff/minisblack-1c-16b.tiff", &typeid(unsigned short), 157, 151},
        {"libtiff/minisblack-1c-8b.tiff", &typeid(unsigned char), 157, 151},
        {"libtiff/minisblack-2c-8b-alpha.tiff", &typeid(SVector<2, unsigned char>), 64, 64},
        {"libtiff/quad-lzw-compat.tiff", &typeid(RGB<unsigned char>), 512, 384},
        {"libtiff/rgb-3c-16b.tiff", &typeid(RGB<unsigned short>), 157, 151},
        {"libtiff/rgb-3c-8b.tiff", &typeid(RGB<unsigned char>), 157, 151},
        {"libtiff/test_ifd_loop_subifd.tif", &typeid(RGB<unsigned char>), 1, 1},
        {"libtiff/test_ifd_loop_to_first.tif", &typeid(unsigned char), 1, 1},
        {"libtiff/test_ifd_loop_to_self.tif", &typeid(unsigned char), 20, 20},
        {"libtiff/test_two_ifds.tif", &typeid(unsigned char), 1, 1},
        {"libtiff/tiff_with_subifd_chain.tif", &typeid(unsigned char), 1024, 512},
        {"libtiff/webp_lossless_rgba_alpha_fully_opaque.tif", &typeid(RGBA<unsigned char>), 20, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = (root / c.path).string();
        std::string error;
        ImagePtr img(loadTiffFile(path, &error));
        ASSERT_NE(img, nullptr) << error;
        EXPECT_TRUE(img->pixelType() == *c.type) << Vorn::pixelTypeName(img->pixelType());
        EXPECT_EQ(img->window(), Vorn::makeRect(0, c.w, 0, c.h));
        EXPECT_EQ(imageBytes(*img), decodedByLibtiff(path));
    }
}

// Compares the reader with other decoders: the PGM/PPM copies of the same pictures, and libtiff's
// RGBA interface.
TEST(TiffRealFiles, AgreeWithOtherEncodingsOfTheSamePicture)
{
    VM_REQUIRE_REALDATA();
    const auto root = vmtest::realdataDir() / "image";
    std::string error;
    auto tiff = [&](const char* p) { return ImagePtr(loadTiffFile((root / p).string(), &error)); };

    // TIFFs and their PGM/PPM twins (16-bit PPM samples are converted to machine order).
    struct Twin {
        const char* tiff;
        const char* pnm;
        bool ppm;
    } twins[] = {{"libtiff/minisblack-1c-8b.tiff", "libtiff/minisblack-1c-8b.pgm", false},
                 {"libtiff/rgb-3c-8b.tiff", "libtiff/rgb-3c-8b.ppm", true},
                 {"libtiff/rgb-3c-16b.tiff", "libtiff/rgb-3c-16b.ppm", true}};
    for (const Twin& t : twins) {
        SCOPED_TRACE(t.tiff);
        ImagePtr fromTiff = tiff(t.tiff);
        const std::string pnmPath = (root / t.pnm).string();
        ImagePtr fromPnm(t.ppm ? loadPpmFile(pnmPath, &error) : loadPgmFile(pnmPath, &error));
        // Checks both images at once; error holds whichever message was set last.
        ASSERT_TRUE(fromTiff && fromPnm) << error;
        EXPECT_TRUE(fromTiff->pixelType() == fromPnm->pixelType());
        EXPECT_EQ(imageBytes(*fromTiff), imageBytes(*fromPnm));
    }

    // 8-bit files against libtiff's RGBA interface (separate planes, tiles, old-style LZW).
    for (const char* p :
         {"image-rs/tiff/testsuite/planar.tiff", "libtiff/tiff_with_subifd_chain.tif",
          "libtiff/quad-lzw-compat.tiff", "image-rs/tiff/testsuite/mandrill.tiff"}) {
        // Only 8-bit RGB or grey files are in this list, which the per-channel comparison below
        // depends on.
        SCOPED_TRACE(p);
        ImagePtr img = tiff(p);
        ASSERT_NE(img, nullptr) << error;
        TIFF* tif = TIFFOpen((root / p).string().c_str(), "r");
        ASSERT_NE(tif, nullptr);
        // The reader's size is what the raster is allocated and read with.
        const std::uint32_t w = std::uint32_t(img->width()), h = std::uint32_t(img->height());
        std::vector<std::uint32_t> raster(std::size_t(w) * h);
        // TIFFReadRGBAImageOriented returns 1 on success and fills one packed 32-bit value per
        // pixel, rows from the top, which TIFFGetR, TIFFGetG and TIFFGetB unpack.
        ASSERT_EQ(TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0), 1);
        TIFFClose(tif);
        const Bytes bytes = imageBytes(*img);
        // Bytes per pixel over pixels: 1 for grey and 3 for RGB with these 8-bit files; alpha is
        // never compared.
        const std::size_t channels = bytes.size() / raster.size();
        for (std::size_t i = 0; i < raster.size(); ++i) {
            const unsigned char r = (unsigned char)TIFFGetR(raster[i]);
            const unsigned char g = (unsigned char)TIFFGetG(raster[i]);
            const unsigned char bl = (unsigned char)TIFFGetB(raster[i]);
            // A grey pixel is checked against the raster's red alone.
            const Bytes expected = channels == 1 ? Bytes{r} : Bytes{r, g, bl};
            ASSERT_EQ(Bytes(bytes.begin() + i * channels, bytes.begin() + (i + 1) * channels),
                      expected)
                << "pixel " << i;
        }
    }
}

// Each file must be refused with the message named; the README is not a TIFF at all and must fail
// at the open.
TEST(TiffRealFiles, OtherFilesAreRefusedWithTheirMessage)
{
    VM_REQUIRE_REALDATA();
    const auto root = vmtest::realdataDir() / "image";
    const std::string bilevel = "can't yet handle unsigned integral pixels with 1 bits/sample";
    const std::string uintPhotometric = "unhandled PHOTOMETRIC tag for SAMPLEFORMAT_UINT";
    struct Case {
        const char* path;
        std::string message;
    } cases[] = {
        {"image-rs/tiff/testsuite/cmyk_u8_edge_case.tif", uintPhotometric},
        {"image-rs/tiff/testsuite/cmyk_u8_trunc_case.tif", uintPhotometric},
        {"image-rs/tiff/testsuite/fax4.tiff", bilevel},
        {"image-rs/tiff/testsuite/l1.tiff", bilevel},
        {"image-rs/tiff/testsuite/l1_xmp.tiff", bilevel},
        {"image-rs/tiff/testsuite/ycbcr_jpeg_8bit.tif", uintPhotometric},
        {"image-rs/tiff/testsuite/ycbcr_lzw_broken.tif", uintPhotometric},
        {"image-rs/tiff/testsuite/ycbcr_lzw_bt709.tif", uintPhotometric},
        {"libtiff/logluv-3c-16b.tiff", "unhandled PHOTOMETRIC tag for SAMPLEFORMAT_INT"},
        {"libtiff/lzw-single-strip.tiff", bilevel},
        {"libtiff/miniswhite-1c-1b.tiff", bilevel},
        {"libtiff/ojpeg_chewey_subsamp21_multi_strip.tiff", uintPhotometric},
        {"libtiff/ojpeg_single_strip_no_rowsperstrip.tiff", uintPhotometric},
        {"libtiff/ojpeg_zackthecat_subsamp22_single_strip.tiff", uintPhotometric},
        {"libtiff/palette-1c-1b.tiff", bilevel},
        {"libtiff/palette-1c-4b.tiff",
         "can't yet handle unsigned integral pixels with 4 bits/sample"},
        {"libtiff/palette-1c-8b.tiff", uintPhotometric},
        {"libtiff/quad-tile.jpg.tiff", uintPhotometric},
        {"libtiff/test_float64_predictor2_be_lzw.tif",
         "unhandled sampleformat SAMPLEFORMAT_IEEEFP double"},
        {"libtiff/test_float64_predictor2_le_lzw.tif",
         "unhandled sampleformat SAMPLEFORMAT_IEEEFP double"},
        {"libtiff/testfax3_bug54_1dnoEOL.tif", bilevel},
        {"libtiff/testfax3_bug_513.tiff", bilevel},
        {"libtiff/testfax4.tiff", bilevel},
        {"libtiff/README.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = (root / c.path).string();
        std::string error;
        ImagePtr img(loadTiffFile(path, &error));
        EXPECT_EQ(img, nullptr);
        // An empty message in the table stands for the open failure, which names the path.
        EXPECT_EQ(error, c.message.empty() ? "failed to open " + path + " for reading" : c.message);
    }
}

// appendFileAndRemove puts the whole file at the stream's position and removes it; a failed
// open, read, write or removal fails it with the system's reason, the file removed once it was
// opened (a file that does not open is left alone).
TEST(AppendFileAndRemove, CopiesAtThePositionOrSaysWhyNot)
{
    // Every case starts the target with "ab", so a copy must land after those two bytes.
    ScratchDir dir;
    struct Case {
        const char* name;
        std::string source;  // the file appended
        Bytes content;       // written there first, for the scratch file "src"
        const char* target;  // the stream written into ("" for the scratch file "dst")
        int error;           // 0 when it succeeds
        bool thereAfter;     // the source still there afterwards
    };
    const std::string source = dir.file("src");
    const Case cases[] = {
        {"MoreThanOneCopyBlock", source, pattern(600000), "", 0, false},
        {"Empty", source, Bytes(), "", 0, false},
        {"Missing", dir.file("missing"), Bytes(), "", ENOENT, false},
        {"AFolder", dir.file("folder"), Bytes(), "", EISDIR, true},
        // Fits the stream's buffer: the write fails as it is flushed.
        {"FullDisk", source, Bytes(100, 1), "/dev/full", ENOSPC, false},
        // Opens, but reading its first bytes fails; nor can it be removed: the read's reason.
        {"ReadFails", "/proc/self/mem", Bytes(), "", EIO, true},
        // Read whole (a file with no size to seek to), but not removable.
        {"NotRemovable", "/proc/self/cmdline", Bytes(), "", EACCES, true},
    };
    // "folder" is a directory that opens but cannot be read as a file.
    std::filesystem::create_directories(dir.file("folder"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scratch source is written afresh each time, since an earlier case will have removed
        // it.
        if (c.source == source)
            writeBytes(source, c.content);
        const std::string target = *c.target ? c.target : dir.file("dst");
        // A target device that this system does not have skips its case.
        if (*c.target && !std::filesystem::exists(target))
            continue;
        // The NotRemovable case still copies its data; only the removal fails.
        const bool copied = c.error == 0 || c.error == EACCES;
        // The bytes the target should gain: none when the copy fails, the written content for the
        // scratch file, otherwise what the source holds when read here.
        const Bytes expected = !copied              ? Bytes()
                               : c.source == source ? c.content
                                                    : readBytes(c.source);
        FILE* f = std::fopen(target.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("ab", f);
        // errno is cleared first, so the value read after the call comes from appendFileAndRemove.
        errno = 0;
        const bool appended = appendFileAndRemove(c.source, f);
        const int error = errno;
        EXPECT_EQ(appended, c.error == 0);
        if (c.error == EACCES) {
            // A refused removal may report either EACCES or EPERM.
            EXPECT_TRUE(error == EACCES || error == EPERM) << std::strerror(error);
        } else {
            EXPECT_EQ(error, c.error) << std::strerror(error);
        }
        EXPECT_EQ(std::filesystem::exists(c.source), c.thereAfter);
        if (copied) {
            // The position must be just past the copy: 2 + 600000 for the first case, so the data
            // went in at the stream's position.
            EXPECT_EQ(std::ftell(f), long(2 + expected.size()));
        }
        std::fclose(f);
        if (copied) {
            Bytes whole = {'a', 'b'};
            whole.insert(whole.end(), expected.begin(), expected.end());
            EXPECT_TRUE(readBytes(target) == whole) << "not appended whole";
        }
    }
}

}  // namespace
