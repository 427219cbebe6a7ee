// viewmint run as a process on a capture whose second raw image is laid out, levelled or cut in
// ways a decoder may misread: strips apart from each other or out of order still give the
// picture; data that holds no picture, a file that ends before its data (in formats other than
// DNG too), or a file the decoder cannot open, fails that image with one line whose reason names
// the cause, no JPEG and no entry in the record, and within seconds.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Bytes.h"
#include "DngWriter.h"
#include "RawStubs.h"
#include "RunProgram.h"

namespace {

namespace fs = std::filesystem;
using vmtest::RunResult;
using vmtest::ScratchDir;

const std::string viewmint = VIEWMINT_PROGRAM;
const std::string sampleCapture = SAMPLE_CAPTURE_PROGRAM;
// The size the failures were first seen at: the raw data takes all but the last few hundred
// bytes of each file, its directory following it.
constexpr unsigned width = 600, height = 400;

// A mosaic with structure in every row, so that a shifted or torn row shows.
std::vector<std::uint16_t> mosaic(std::uint16_t base = 3000)
{
    std::vector<std::uint16_t> m(std::size_t(width) * height);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            m[std::size_t(y) * width + x] =
                std::uint16_t(base + 9 * x + 13 * y + ((x / 8 + y / 8) % 2) * 2000);
    return m;
}

void writeRaw(const fs::path& raw, const std::vector<std::uint16_t>& samples,
              const Vorn::DngInfo& info = {})
{
    std::string error;
    ASSERT_TRUE(Vorn::writeCfaDng(raw.string(), samples.data(), width, height, info, &error))
        << error;
}

void patchTag(const fs::path& raw, std::uint16_t tag, std::uint32_t value)
{
    vmtest::Bytes bytes = vmtest::readBytes(raw);
    ASSERT_TRUE(vmtest::patchTiffTag(bytes, 0, tag, value)) << tag;
    vmtest::writeBytes(raw, bytes);
}

// The second image stored in two strips of 200 rows, in the order and with the gap given.
std::function<void(const fs::path&)> inStrips(std::vector<unsigned> order, std::uint32_t gap)
{
    return [order, gap](const fs::path& cap) {
        Vorn::DngInfo info;
        info.rowsPerStrip = height / 2;
        info.stripOrder = order;
        info.stripGap = gap;
        writeRaw(cap / "IMG_0002.CR2", mosaic(), info);
    };
}

std::function<void(const fs::path&)> levels(std::uint32_t black, std::uint32_t white,
                                            std::vector<std::uint16_t> samples)
{
    return [black, white, samples](const fs::path& cap) {
        Vorn::DngInfo info;
        info.blackLevel = black;
        info.whiteLevel = white;
        writeRaw(cap / "IMG_0002.CR2", samples, info);
    };
}

// The second image replaced by the bytes of another raw file.
std::function<void(const fs::path&)> replacedBy(vmtest::Bytes bytes)
{
    return [bytes](const fs::path& cap) { vmtest::writeBytes(cap / "IMG_0002.CR2", bytes); };
}

vmtest::Bytes firstBytes(vmtest::Bytes bytes, std::size_t n)
{
    bytes.resize(n);
    return bytes;
}

// Noise of a few levels just above the black level of 1024.
std::vector<std::uint16_t> darkFrame()
{
    std::vector<std::uint16_t> m(std::size_t(width) * height);
    for (std::size_t i = 0; i < m.size(); ++i)
        m[i] = std::uint16_t(1024 + (i * 7 + i / width) % 6);
    return m;
}

struct Case {
    const char* name;
    std::function<void(const fs::path& cap)> damage;
    // Empty: the image decodes. Otherwise the reason given after "cap/IMG_0002.CR2: ".
    std::string reason;
    bool withSurface = false;
    // For decoding cases: the second JPEG is that of the same mosaic stored in one strip.
    bool sameAsOneStrip = false;
    // From 0 to 1: the second raw is cut to that part of its bytes (instead of damage).
    double cutAt = -1;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

const std::string unsupported = "Unsupported file format or not RAW file";
const std::string dataBytes = "the raw data holds 480000 bytes where 400 rows of 600 samples of ";
const std::string cutShort = "too few for its first directory at offset 480008";
const std::string endsBeforePicture = "the file ends before its picture data";
const std::string endsBeforeData = "the file ends before its data";

const Case cases[] = {
    {"StripsBackToBack", inStrips({}, 0), "", false, true},
    {"StripsWithAGap", inStrips({}, 4096), "", false, true},
    {"StripsWithAGapOf1200", inStrips({}, 1200), "", false, true},
    {"StripsInReverseOrder", inStrips({1, 0}, 0), "", false, true},
    {"StripsInReverseOrderWithAGap", inStrips({1, 0}, 4096), "", false, true},
    {"StripsWithAGapAndSurface", inStrips({}, 4096), "", true, true},
    {"DarkFrame", levels(1024, 16383, darkFrame()), ""},
    {"BlackAtWhite", levels(16383, 16383, mosaic()),
     "the black level 16383 is at or above the white level 16383"},
    {"BlackAtWhiteWithSurface", levels(16383, 16383, mosaic()),
     "the black level 16383 is at or above the white level 16383", true},
    {"WhiteLevelOne", levels(2048, 1, mosaic()),
     "the black level 2048 is at or above the white level 1"},
    {"EverySampleAtBlack", levels(1024, 16383, std::vector<std::uint16_t>(width* height, 1024)),
     "the decoded picture holds nothing (every sample is zero)"},
    // Tag 258 is BitsPerSample, 259 Compression, 256 ImageWidth.
    {"EightBitsASample", [](const fs::path& cap) { patchTag(cap / "IMG_0002.CR2", 258, 8); },
     dataBytes + "8 bits take 240000"},
    {"TwelveBitsASample", [](const fs::path& cap) { patchTag(cap / "IMG_0002.CR2", 258, 12); },
     dataBytes + "12 bits take 360000"},
    {"NoBitsASample", [](const fs::path& cap) { patchTag(cap / "IMG_0002.CR2", 258, 0); },
     dataBytes + "12 bits take 360000"},
    {"ThirtyTwoBitsASample", [](const fs::path& cap) { patchTag(cap / "IMG_0002.CR2", 258, 32); },
     unsupported},
    {"Compression99", [](const fs::path& cap) { patchTag(cap / "IMG_0002.CR2", 259, 99); },
     unsupported},
    {"Width65535", [](const fs::path& cap) { patchTag(cap / "IMG_0002.CR2", 256, 65535); },
     unsupported},
    {"Empty", nullptr, "the file is empty", false, false, 0},
    {"EmptyWithSurface", nullptr, "the file is empty", true, false, 0},
    {"CutAt10Percent", nullptr, cutShort, false, false, 0.1},
    {"CutAt50Percent", nullptr, cutShort, false, false, 0.5},
    {"CutAt99Percent", nullptr, cutShort, false, false, 0.99},
    // A Panasonic raw announcing 3664 x 2754 samples over 12 KB of data; a Phase One raw whose
    // second directory's entry count lies past the end (LibRaw 0.20 walks 2^32 entries); the
    // 166-byte header of a Contax raw, its data 6 KB past the end; a Phase One raw cut inside
    // its directory.
    {"PanasonicFarTooShort", replacedBy(vmtest::panasonicRaw(3664, 2754, 12000)),
     endsBeforePicture},
    {"PhaseOneEntriesPastTheEnd", replacedBy(vmtest::phaseOneLoop()), endsBeforeData},
    {"ContaxHeaderAlone", replacedBy(vmtest::kyoceraHeader()), endsBeforePicture},
    {"PhaseOneCutInItsDirectory", replacedBy(firstBytes(vmtest::phaseOneRaw(64, 48), 96)),
     endsBeforeData},
    // The sample's DNG cut 20 bytes into its directory, which follows the raw data.
    {"CutInItsDirectory",
     [](const fs::path& cap) { fs::resize_file(cap / "IMG_0002.CR2", 480008 + 20); },
     endsBeforeData},
};

class RawFailureRun : public ::testing::TestWithParam<Case> {
protected:
    // One sample capture for all cases, copied for each.
    static void SetUpTestSuite()
    {
        capture = std::make_unique<ScratchDir>();
        made = vmtest::runProgram(sampleCapture,
                                  {"--out", "cap", "--count", "2", "--width", std::to_string(width),
                                   "--height", std::to_string(height)},
                                  capture->path(), {}, 120);
    }
    static void TearDownTestSuite() { capture.reset(); }

    static std::unique_ptr<ScratchDir> capture;
    static RunResult made;
};

std::unique_ptr<ScratchDir> RawFailureRun::capture;
RunResult RawFailureRun::made;

TEST_P(RawFailureRun, OneLineWithTheCauseAndNoJpeg)
{
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const Case& c = GetParam();
    ScratchDir dir;
    fs::copy(capture->path() / "cap", dir / "cap", fs::copy_options::recursive);
    const fs::path raw = dir / "cap/IMG_0002.CR2";
    std::string reason = c.reason;
    if (c.damage) {
        c.damage(dir / "cap");
    } else {
        const std::uintmax_t size = std::uintmax_t(double(fs::file_size(raw)) * c.cutAt);
        fs::resize_file(raw, size);
        if (size > 0)
            reason = "the file holds " + std::to_string(size) + " bytes, " + reason;
    }

    const std::vector<std::string> args = c.withSurface
                                              ? std::vector<std::string>{"-3d", "cap/subject.tom"}
                                              : std::vector<std::string>{"-cf", "cap"};
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = vmtest::runProgram(viewmint, args, dir.path(), {}, 120);
    // No file holds the run for long (a cut file once held it for hours).
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              30.0);
    std::string oneStripJpeg;
    if (c.sameAsOneStrip) {
        ScratchDir reference;
        fs::copy(capture->path() / "cap", reference / "cap", fs::copy_options::recursive);
        writeRaw(reference / "cap/IMG_0002.CR2", mosaic());
        EXPECT_EQ(vmtest::runProgram(viewmint, args, reference.path(), {}, 120).exitCode, 0);
        oneStripJpeg = reference.read("cap/IMG_0002.jpg");
    }
    const std::string record = dir.read("cap/derived-2d-images");
    const std::vector<std::string> errLines = vmtest::textLines(r.err);
    for (const std::string& line : errLines)
        EXPECT_NE(line, "") << r.err;
    EXPECT_TRUE(dir.exists("cap/IMG_0001.jpg"));

    if (reason.empty()) {
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(dir.exists("cap/IMG_0002.jpg"));
        EXPECT_NE(record.find("\nimagesGenerated IMG_0001.jpg IMG_0002.jpg\n"), std::string::npos)
            << record;
        if (c.sameAsOneStrip) {
            EXPECT_TRUE(dir.read("cap/IMG_0002.jpg") == oneStripJpeg);
        }
        return;
    }
    EXPECT_EQ(r.exitCode, 1);
    const std::string expected =
        "viewmint: failed to load image from file cap/IMG_0002.CR2; reason given was "
        "\"cap/IMG_0002.CR2: " +
        reason + "\"";
    EXPECT_EQ(std::count(errLines.begin(), errLines.end(), expected), 1) << r.err;
    EXPECT_EQ(std::count_if(errLines.begin(), errLines.end(),
                            [](const std::string& l) { return l.rfind("viewmint:", 0) == 0; }),
              1)
        << r.err;
    EXPECT_FALSE(dir.exists("cap/IMG_0002.jpg"));
    EXPECT_NE(record.find("\nimagesGenerated IMG_0001.jpg\n"), std::string::npos) << record;
}

INSTANTIATE_TEST_SUITE_P(SecondImage, RawFailureRun, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
