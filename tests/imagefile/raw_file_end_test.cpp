// Raw files that end before the data they describe, in formats LibRaw reads without checking
// their size: the picture is never decoded from bytes the file does not hold, the reason says
// that the file ends early, and no file takes the decoder more work than its bytes ask (the
// reads its stream serves are counted). Files whose picture data
// ends with the file still decode, bytes past their end left unused.
#include <omp.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include "RawStubs.h"
#include "codec/JpegFile.h"
#include "imagefile/RawDecoderInternal.h"
#include "imagefile/RawFileStream.h"
#include "raw_test_files.h"

using namespace rawtest;
using vmtest::Bytes;

namespace {

const std::string picture = "the file ends before its picture data";
const std::string data = "the file ends before its data";

// A lossy DNG of 64 x 48 pixels, its tile the last bytes of the file.
Bytes lossyDng()
{
    constexpr unsigned w = 64, h = 48;
    std::vector<unsigned char> rgb(w * h * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = (unsigned char)(40 + i % 3 * 50 + i / 3 % w * 2);
    std::vector<unsigned char> jpeg;
    std::string error;
    EXPECT_TRUE(encodeJpegMemory(&jpeg, rgb.data(), w, h, 10, 90, &error)) << error;
    return vmtest::lossyDng(jpeg, w, h);
}

Bytes cut(Bytes b, std::size_t bytes)
{
    b.resize(b.size() - bytes);
    return b;
}

Bytes head(Bytes b, std::size_t bytes)
{
    b.resize(bytes);
    return b;
}

class RawFileEnd : public ::testing::Test {
protected:
    // Decodes the bytes as the program does, or with the decoder's options given; *reason: the
    // reason without the path; *calls: the reads and seeks the file's stream served.
    std::unique_ptr<Vorn::ImageA> decodeBytes(const Bytes& bytes, std::string* reason,
                                              std::uint64_t* calls = nullptr,
                                              const char* options = nullptr)
    {
        const std::string path = dir.file("IMG_0002.CR2");
        writeBytes(path, bytes);
        Raw2CookingOptions program;
        parseRaw2Cooking(program, "linear16");
        testing::internal::CaptureStderr();
        auto decoder = std::make_unique<RawDecoder>();
        std::unique_ptr<Vorn::ImageA> image(
            runDcraw(*decoder, path, options ? options : dcrawArgs(program)));
        testing::internal::GetCapturedStderr();
        if (calls)
            *calls = decoder->streamCalls;
        const std::string& error = decoder->errorText;
        *reason = error.rfind(path + ": ", 0) == 0 ? error.substr(path.size() + 2) : error;
        return image;
    }

    // The work a decode of a file of this size may take, counted in the calls its stream
    // serves: a few a byte (LibRaw reads some data a byte at a time), and some for each read of
    // a directory past the end of the file, which the stream ends after kIdentifyReads. A loader
    // that ran on past the end, or a loop over 2^32 entries read there, took billions.
    static std::uint64_t mostCalls(std::size_t bytes)
    {
        return 4 * (std::uint64_t(bytes) + RawFileReads::kIdentifyReads);
    }

    ScratchDir dir;
};

// Picture data that the file holds only in part fails the image, whatever the format and
// however the format's loader reads (in one piece, in blocks, byte by byte, or after moving
// past the end), and at once: the first reads past the end end the decode.
TEST_F(RawFileEnd, PictureDataCutShortFailsTheImage)
{
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"Panasonic 3664 x 2754 over 12 KB", vmtest::panasonicRaw(3664, 2754, 12000)},
        {"Panasonic 256 x 192 over one of its two blocks", vmtest::panasonicRaw(256, 192, 0x4000)},
        {"Phase One 4000 x 3000 over 2 KB", vmtest::phaseOneRaw(4000, 3000, 2000)},
        {"Phase One 100 bytes short", cut(vmtest::phaseOneRaw(64, 48), 100)},
        // Its serial number (read at offset 0) and its corrections 100 KB past the end: LibRaw
        // 0.20 reads their entry count there and walks 2^32 entries while it processes.
        {"Phase One, its corrections past the end",
         vmtest::phaseOneRaw(64, 48, std::nullopt, {{0x102, 0, 4, 0}, {0x110, 0, 100, 100000}})},
        {"Minolta 1544 x 2056 over 2 KB", vmtest::minoltaRaw(1544, 2056, 2000)},
        {"Minolta 100 bytes short", cut(vmtest::minoltaRaw(64, 48), 100)},
        {"Minolta 17 bytes short", cut(vmtest::minoltaRaw(64, 48), 17)},
        {"Contax header alone, its data 6 KB past the end", vmtest::kyoceraHeader()},
        {"lossy DNG 300 bytes short", cut(lossyDng(), 300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        std::uint64_t calls = 0;
        EXPECT_FALSE(decodeBytes(c.bytes, &reason, &calls));
        EXPECT_EQ(reason, picture);
        EXPECT_LT(calls, mostCalls(c.bytes.size()));
    }
}

// Picture data that ends exactly with the file decodes, though libjpeg reads in blocks that
// reach past the end: the samples are those of the file with bytes appended after its data.
TEST_F(RawFileEnd, PictureDataEndingWithTheFileDecodes)
{
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"Panasonic", vmtest::panasonicRaw(256, 192)},
        {"Phase One", vmtest::phaseOneRaw(64, 48)},
        {"Minolta", vmtest::minoltaRaw(64, 48)},
        {"lossy DNG", lossyDng()},
        {"lossless-JPEG TIFF", vmtest::losslessJpegRaw(64, 48)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The samples as the file holds them: no scaling, interpolation or turn.
        const char* sensor = "-D -4 -t 0 -j";
        std::string reason;
        auto image = decodeBytes(c.bytes, &reason, nullptr, sensor);
        ASSERT_TRUE(image) << reason;
        Bytes padded = c.bytes;
        padded.resize(padded.size() + 70000, 0x5A);
        auto reference = decodeBytes(padded, &reason, nullptr, sensor);
        ASSERT_TRUE(reference) << reason;
        EXPECT_FALSE(samples<unsigned short>(*image).empty() &&
                     samples<Vorn::RGB<unsigned short>>(*image).empty());
        EXPECT_EQ(samples<unsigned short>(*image), samples<unsigned short>(*reference));
        EXPECT_EQ(samples<Vorn::RGB<unsigned short>>(*image),
                  samples<Vorn::RGB<unsigned short>>(*reference));
        // And the picture the program makes of it.
        EXPECT_TRUE(decodeBytes(c.bytes, &reason)) << reason;
    }
}

// A file cut inside what identifies it says so instead of "Input/output error"; the Phase One
// file whose entry count is read past its end ends after some thousand reads, not 2^32 of
// them.
TEST_F(RawFileEnd, FilesCutBeforeTheirPictureDataSayWhy)
{
    const std::string made = dir.file("made.CR2");
    writeDng(made, patternMosaic(32, 24), 32, 24);
    const Bytes dng = readBytes(made);
    const std::size_t dngDirectory =
        dng[4] | dng[5] << 8 | dng[6] << 16 | std::size_t(dng[7]) << 24;
    struct Case {
        const char* name;
        Bytes bytes;
        std::string reason;
    } cases[] = {
        {"Phase One cut in its directory", cut(vmtest::phaseOneRaw(64, 48), 6200), data},
        {"Phase One, entry count past the end", vmtest::phaseOneLoop(), data},
        {"Panasonic cut in its directory", head(vmtest::panasonicRaw(64, 48), 150), data},
        // The DNG writer's directory follows the data: cut 20 and 100 bytes into it.
        {"DNG cut in its directory", head(dng, dngDirectory + 20), data},
        {"DNG cut in its directory's entries", head(dng, dngDirectory + 100), data},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        std::uint64_t calls = 0;
        EXPECT_FALSE(decodeBytes(c.bytes, &reason, &calls));
        EXPECT_EQ(reason, c.reason);
        EXPECT_LT(calls, mostCalls(c.bytes.size()));
    }
}

// LibRaw decodes the strips of a compressed Fujifilm raw and the planes of a CR3 in parallel
// loops, reading inside critical sections, neither of which an exception may leave: a strip
// whose bit reader needs more bytes than the strip holds, a CR3 whose tiles fill its memory
// pool, or one cut before its tiles' headers, fails the image (each ended the process) with a
// reason that names the piece or the end of the file. A lossless JPEG that defines its table
// again and again (each definition LibRaw's own loader would keep in that pool) is decoded by
// the project's loader, which frees the table defined before (T.81 B.2.4.2).
TEST_F(RawFileEnd, CompressedPiecesThatCannotBeDecodedFailTheImage)
{
    struct Case {
        const char* name;
        Bytes bytes;
        std::string reason;
    } cases[] = {
        {"Fujifilm strips of zeros", vmtest::fujiCompressedRaw(),
         "strip 1 of 2 of the raw data needs more than its 512 bytes"},
        {"Fujifilm, its one strip cut short", cut(vmtest::fujiCompressedRaw(1), 100), picture},
        {"CR3 of 8 x 8 tiles", vmtest::canonCr3(8, 8, 4),
         "the raw data's 64 tiles of 4 planes need more buffers than the decoder can hold"},
        {"CR3 cut in its coded data", cut(vmtest::canonCr3(2, 2), 40), picture},
        {"CR3 cut in its tiles' headers", head(vmtest::canonCr3(2, 2), 600), picture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        EXPECT_FALSE(decodeBytes(c.bytes, &reason));
        EXPECT_EQ(reason, c.reason);
    }
    // A table defined 1000 times (LibRaw's own loader keeps each definition in its pool, which
    // holds some 500) decodes, and to the samples of the same file defining it once.
    const char* sensor = "-D -4 -t 0 -j";
    std::string reason;
    auto redefined = decodeBytes(vmtest::losslessJpegRaw(64, 48, 1000), &reason, nullptr, sensor);
    ASSERT_TRUE(redefined) << reason;
    auto once = decodeBytes(vmtest::losslessJpegRaw(64, 48, 1), &reason, nullptr, sensor);
    ASSERT_TRUE(once) << reason;
    EXPECT_FALSE(samples<unsigned short>(*once).empty());
    EXPECT_EQ(samples<unsigned short>(*redefined), samples<unsigned short>(*once));
    EXPECT_TRUE(decodeBytes(vmtest::losslessJpegRaw(64, 48, 1000), &reason)) << reason;
}

// Every code LibRaw's calls return (its exceptions become codes) has a reason of its own in words
// about the file: none is LibRaw's text, which speaks of LibRaw ("Libraw internal mempool
// overflowed", "Out of order call of libraw function"), but the one every raw decoder's users
// know, and the decoder's "Out of memory".
TEST(LibRawFailureReason, EveryCodeHasAReasonAboutTheFile)
{
    std::vector<int> codes = {LIBRAW_SUCCESS + 12345};
    for (int code = LIBRAW_NOT_IMPLEMENTED; code <= LIBRAW_UNSPECIFIED_ERROR; ++code)
        codes.push_back(code);
    for (int code = LIBRAW_MEMPOOL_OVERFLOW; code <= LIBRAW_UNSUFFICIENT_MEMORY; ++code)
        codes.push_back(code);
    std::set<std::string> reasons;
    for (const int code : codes) {
        SCOPED_TRACE(code);
        const std::string reason = libRawFailureReason(code);
        EXPECT_TRUE(reasons.insert(reason).second) << reason;
        if (code == LIBRAW_FILE_UNSUPPORTED) {
            EXPECT_EQ(reason, "Unsupported file format or not RAW file");
            continue;
        }
        if (code == LIBRAW_UNSUFFICIENT_MEMORY) {
            EXPECT_EQ(reason, "Out of memory");
            continue;
        }
        EXPECT_NE(reason, libraw_strerror(code));
        for (const char* internal : {"ibraw", "LibRaw", "mempool", "callback", "function"})
            EXPECT_EQ(reason.find(internal), std::string::npos) << reason;
    }
}

// The planes of a CR3, decoded one after another, hold the samples LibRaw's own parallel loop
// decodes.
TEST_F(RawFileEnd, Cr3PlanesDecodeAsLibRawDecodesThem)
{
    const Bytes bytes = vmtest::canonCr3(2, 2);
    std::string reason;
    const auto image = decodeBytes(bytes, &reason, nullptr, "-D -4 -t 0 -j");
    ASSERT_TRUE(image) << reason;

    LibRaw own;
    ASSERT_EQ(own.open_file(dir.file("IMG_0002.CR2").c_str()), LIBRAW_SUCCESS);
    ASSERT_EQ(own.unpack(), LIBRAW_SUCCESS);
    const libraw_image_sizes_t& s = own.imgdata.sizes;
    std::vector<unsigned> expected;
    for (unsigned row = 0; row < s.height; ++row)
        for (unsigned col = 0; col < s.width; ++col)
            expected.push_back(
                own.imgdata.rawdata
                    .raw_image[(row + s.top_margin) * s.raw_pitch / 2 + col + s.left_margin]);
    EXPECT_EQ(samples<unsigned short>(*image), expected);
    EXPECT_TRUE(decodeBytes(bytes, &reason)) << reason;
}

// The stream over a file of ten bytes, reading its picture.
class ShortFileStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stream.valid());
        reads.startPicture();
    }
    // The file is written before the stream opens it.
    static std::string tenBytes(const std::string& path)
    {
        writeBytes(path, Bytes(10, 0x77));
        return path;
    }

    ScratchDir dir;
    const std::string path = tenBytes(dir.file("short.bin"));
    RawFileReads reads;
    RawFileStream stream{path.c_str(), reads};
};

// A loader at the end of its data may look a few bytes ahead; a read at an offset past the end
// looks for data the file does not hold, however few bytes it asks for.
TEST_F(ShortFileStream, ReadsAtTheEndAreAllowedAFewBytesReadsBeyondItNone)
{
    unsigned char buffer[RawFileReads::kPictureAllowance];
    std::memset(buffer, 0xEE, sizeof buffer);
    stream.seek(8, SEEK_SET);
    EXPECT_EQ(stream.read(buffer, 1, 4), 2);
    EXPECT_EQ(buffer[1], 0x77);
    EXPECT_EQ(buffer[2], 0);
    EXPECT_EQ(stream.get_char(), EOF);
    EXPECT_FALSE(reads.endedEarly);
    stream.seek(12, SEEK_SET);
    EXPECT_THROW(stream.read(buffer, 1, 2), LibRaw_exceptions);
    EXPECT_TRUE(reads.endedEarly);
}

// Inside a parallel region of LibRaw's loaders an exception would end the process: there a read
// past the end gets zeros for the missing bytes and the stream only notes that it ended early.
TEST_F(ShortFileStream, ReadsPastTheEndInAParallelRegionReadZeros)
{
    unsigned char buffer[100];
    std::memset(buffer, 0xEE, sizeof buffer);
    int got = -1;
    bool threw = false;
#pragma omp parallel num_threads(2)
    {
#pragma omp single
        {
            try {
                got = stream.read(buffer, 1, sizeof buffer);
            } catch (...) {
                threw = true;
            }
        }
    }
    EXPECT_FALSE(threw);
    EXPECT_EQ(got, int(sizeof buffer));
    EXPECT_EQ(buffer[9], 0x77);
    EXPECT_EQ(buffer[10], 0);
    EXPECT_EQ(buffer[99], 0);
    EXPECT_TRUE(reads.endedEarly);
    // Outside the region the next read past the end ends the read.
    EXPECT_THROW(stream.read(buffer, 1, 4), LibRaw_exceptions);
}

}  // namespace
