// viewmint run once as a process on a capture of small DNGs whose tags cannot describe their
// picture as the decoder would read it (an empty or outside ActiveArea, a CFAPattern colour the
// sensor lacks, a repeat the decoder cannot use, a black level that is no number, a field of a
// type the decoder misreads): each such image fails with one line whose reason names the tag,
// no JPEG and no entry in the record. Colour matrices and neutrals the decoder cannot use give
// the picture of an all-zero one; tags the decoder reads right still give their picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DngWriter.h"
#include "RunProgram.h"

namespace {

namespace fs = std::filesystem;
using vmtest::RunResult;
using vmtest::ScratchDir;
using Vorn::DngTag;

const std::string viewmint = VIEWMINT_PROGRAM;
const std::string sampleCapture = SAMPLE_CAPTURE_PROGRAM;

// TIFF field types.
constexpr std::uint16_t kByte = 1, kShort = 3, kLong = 4, kRational = 5, kSRational = 10,
                        kFloat = 11;
// Tags.
constexpr std::uint16_t kPhotometric = 262, kCfaDim = 33421, kCfaPattern = 33422,
                        kCfaPlanes = 50710, kBlackDim = 50713, kBlack = 50714, kBlackDeltaH = 50715,
                        kWhite = 50717, kScale = 50718, kMatrix1 = 50721, kNeutral = 50728,
                        kActiveArea = 50829;

// Written as a FLOAT BlackLevel value, it must come back in the reason as "nan"; a rational of 100
// over 0 gives "inf" instead.
const double nan = std::numeric_limits<double>::quiet_NaN();

// A rational field: every value over the same denominator.
DngTag rational(std::uint16_t tag, std::uint16_t type, std::vector<double> values,
                double denominator = 1)
{
    // Each value becomes a numerator and denominator pair, so rational(kScale, kRational, {20, 1})
    // holds 20, 1, 1, 1; a denominator of 0 makes the zero-denominator matrix, neutral and black
    // level cases.
    DngTag t{tag, type, {}};
    for (double v : values) {
        t.values.push_back(v);
        t.values.push_back(denominator);
    }
    return t;
}

// n copies of v, as for the 9 entries of a colour matrix or the 65 x 65 = 4225 black levels of a
// repeat above the decoder's 4097 pixels.
std::vector<double> repeated(double v, std::size_t n)
{
    return std::vector<double>(n, v);
}

// The 6 x 6 repeats: X-Trans's, and the Bayer pattern repeated three times each way.
const std::vector<double> xtrans = {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1,
                                    1, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1};
// Row by row: 0 1 0 1 0 1 then 1 2 1 2 1 2, three times over; the 2 x 2 pattern of red, green,
// green, blue at 6 x 6. It is refused even on a 512 x 512 picture.
const std::vector<double> bayer6 = {0, 1, 0, 1, 0, 1, 1, 2, 1, 2, 1, 2, 0, 1, 0, 1, 0, 1,
                                    1, 2, 1, 2, 1, 2, 0, 1, 0, 1, 0, 1, 1, 2, 1, 2, 1, 2};

// One raw file of the shared capture, written as cap/<name>.CR2; the name is also the test's name.
struct Case {
    const char* name;  // the raw image's base name
    std::vector<DngTag> tags;
    // Empty: the image is made. Otherwise the reason given after "cap/<name>.CR2: ".
    std::string reason;
    // For made images: the image whose JPEG this one's must equal.
    const char* sameAs = nullptr;
    // The smallest picture the 6 x 6 interpolation takes, for its cases.
    bool large = false;
    // When set, the DNG's make and model are written as Canon EOS 5D, so that the ZeroMatrixEos5D
    // cases compare against one another and not against ZeroMatrix.
    bool knownCamera = false;  // a camera the decoder has a colour matrix of
};

// googletest prints each parameter with this; only the name is printed, not the tags.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

// A case with an empty reason must be made, and one with sameAs must give byte for byte the JPEG
// of the case of that name; e.g. SingularMatrix and ZeroDenominatorMatrix both give ZeroMatrix's
// picture.
const Case cases[] = {
    {"Reference", {}, ""},
    {"ActiveAreaInside", {{kActiveArea, kLong, {2, 2, 46, 62}}}, ""},
    {"ActiveAreaEmpty",
     {{kActiveArea, kLong, {10, 10, 10, 10}}},
     "the ActiveArea 10 10 10 10 is empty"},
    {"ActiveAreaInverted",
     {{kActiveArea, kLong, {30, 30, 10, 10}}},
     "the ActiveArea 30 30 10 10 is inverted: its bottom or right edge lies before its top or "
     "left one"},
    {"ActiveAreaOutside",
     {{kActiveArea, kLong, {0, 0, 4000, 6000}}},
     "the ActiveArea 0 0 4000 6000 reaches outside the 64 x 48 raw image"},
    {"ActiveAreaOneColumnOutside",
     {{kActiveArea, kShort, {0, 0, 48, 65}}},
     "the ActiveArea 0 0 48 65 reaches outside the 64 x 48 raw image"},
    {"ActiveAreaTooSmall",
     {{kActiveArea, kShort, {0, 0, 10, 10}}},
     "the ActiveArea 0 0 10 10 leaves 10 x 10 pixels, fewer than the 22 x 22 the decoder takes"},
    {"ActiveAreaTwoValues",
     {{kActiveArea, kShort, {2, 2}}},
     "the ActiveArea holds 2 values where it takes 4 (top, left, bottom, right)"},
    {"ActiveAreaFloat",
     {{kActiveArea, kFloat, {0, 0, 48, 64}}},
     "the ActiveArea is stored as FLOAT, which the decoder does not read (it takes SHORT or "
     "LONG)"},

    {"CfaGreenRedBlueGreen", {{kCfaPattern, kByte, {1, 0, 2, 1}}}, ""},
    {"CfaRepeat4x2",
     {{kCfaDim, kShort, {4, 2}}, {kCfaPattern, kByte, {0, 1, 1, 2, 0, 1, 1, 2}}},
     "",
     "Reference"},
    {"CfaColourFive",
     {{kCfaPattern, kByte, {0, 1, 5, 2}}},
     "the CFAPattern holds colour 5, which is none of the sensor's colours 0 1 2"},
    {"CfaColour255",
     {{kCfaPattern, kByte, {255, 1, 1, 2}}},
     "the CFAPattern holds colour 255, which is none of the sensor's colours 0 1 2"},
    {"CfaAllRed",
     {{kCfaPattern, kByte, {0, 0, 0, 0}}},
     "the CFAPattern gives every pixel colour 0: the decoder does not interpolate a one-colour "
     "sensor"},
    {"CfaWithoutBlue",
     {{kCfaPattern, kByte, {0, 1, 1, 1}}},
     "the CFAPattern holds 2 of the sensor's 3 colours 0 1 2: the decoder does not interpolate a "
     "sensor without pixels of each colour"},
    {"CfaTwoPlanes",
     {{kCfaPattern, kByte, {0, 1, 1, 0}}, {kCfaPlanes, kByte, {0, 1}}},
     "the CFAPlaneColor names 2 colours, where the decoder takes 3 or 4"},
    {"CfaRepeat3x3",
     {{kCfaDim, kShort, {3, 3}}, {kCfaPattern, kByte, {0, 1, 2, 1, 2, 0, 2, 0, 1}}},
     "the CFARepeatPatternDim 3 x 3 is a repeat the decoder cannot use (it takes 2 columns of 1, "
     "2, 4 or 8 rows, or 6 x 6)"},
    {"CfaNineColoursIn2x2",
     {{kCfaPattern, kByte, {0, 1, 1, 2, 0, 1, 1, 2, 0}}},
     "the CFAPattern holds 9 colours where its repeat of 2 x 2 takes 4"},
    {"CfaShort",
     {{kCfaPattern, kShort, {0, 1, 1, 2}}},
     "the CFAPattern is stored as SHORT, which the decoder does not read (it takes BYTE or ASCII "
     "or SBYTE or UNDEFINED)"},
    {"CfaRepeat6x6Small",
     {{kCfaDim, kShort, {6, 6}}, {kCfaPattern, kByte, xtrans}},
     "the 6 x 6 CFARepeatPatternDim is interpolated only on pictures of at least 512 x 512 "
     "pixels, not 64 x 48"},
    {"CfaXTrans", {{kCfaDim, kShort, {6, 6}}, {kCfaPattern, kByte, xtrans}}, "", nullptr, true},
    {"CfaRepeat6x6Bayer",
     {{kCfaDim, kShort, {6, 6}}, {kCfaPattern, kByte, bayer6}},
     "the CFAPattern's 6 x 6 layout is not one the X-Trans interpolation can use",
     nullptr,
     true},
    {"DefaultScaleTwenty",
     {rational(kScale, kRational, {20, 1})},
     "the DefaultScale 20 1 makes the pixels 20 times as long one way as the other, more than the "
     "10 the decoder takes"},
    {"MonochromeLinearRaw",
     {{kPhotometric, kShort, {34892}}},
     "a monochrome raw image (one colour per pixel) is not supported"},

    {"BlackLevelRepeatFloat",
     {{kBlackDim, kShort, {2, 2}}, {kBlack, kFloat, {1000, 1010, 1020, 1030}}},
     ""},
    {"BlackLevelRepeatNaN",
     {{kBlackDim, kShort, {2, 2}}, {kBlack, kFloat, {1000, 1000, nan, 1000}}},
     "the BlackLevel value nan is not a finite number"},
    {"BlackLevelNaN", {{kBlack, kFloat, {nan}}}, "the BlackLevel value nan is not a finite number"},
    {"BlackLevelZeroDenominator",
     {rational(kBlack, kRational, {100}, 0)},
     "the BlackLevel value inf is not a finite number"},
    {"BlackLevelHuge",
     {{kBlackDim, kShort, {2, 2}}, {kBlack, kFloat, {1000, 1000, 1e30, 1000}}},
     "the BlackLevel value 1e+30 is above the decoder's 16-bit samples"},
    {"BlackLevelNegative", {{kBlack, kFloat, {-1000}}}, "the BlackLevel value -1000 is negative"},
    {"BlackLevelShorterThanRepeat",
     {{kBlackDim, kShort, {2, 2}}, {kBlack, kShort, {1000, 1000}}},
     "the BlackLevel holds 2 values where its repeat of 2 x 2 takes 4"},
    {"BlackLevelFourWithoutRepeat",
     {{kBlack, kShort, {1000, 1000, 1000, 1000}}},
     "the BlackLevel holds 4 values where, without a BlackLevelRepeatDim, it takes 1"},
    {"BlackLevelRepeatLong",
     {{kBlackDim, kLong, {2, 2}}, {kBlack, kShort, {1000, 1000, 1000, 1000}}},
     "the BlackLevelRepeatDim is stored as LONG, which the decoder does not read (it takes "
     "SHORT)"},
    {"BlackLevelRepeatEmpty",
     {{kBlackDim, kShort, {0, 2}}, {kBlack, kShort, {1000, 1000}}},
     "the BlackLevelRepeatDim 0 x 2 is empty"},
    {"BlackLevelRepeatTooLarge",
     {{kBlackDim, kShort, {65, 65}}, {kBlack, kShort, repeated(1000, 65 * 65)}},
     "the BlackLevelRepeatDim 65 x 65 repeats over more than the 4097 pixels the decoder takes"},
    {"BlackLevelDeltaNaN",
     {{kBlackDeltaH, kFloat, repeated(nan, 64)}},
     "the BlackLevelDeltaH value nan is not a finite number"},
    {"WhiteLevelFloat",
     {{kWhite, kFloat, {30000}}},
     "the WhiteLevel is stored as FLOAT, which the decoder does not read (it takes SHORT or "
     "LONG)"},

    {"ZeroMatrix", {rational(kMatrix1, kSRational, repeated(0, 9))}, ""},
    {"SingularMatrix", {rational(kMatrix1, kSRational, repeated(1, 9))}, "", "ZeroMatrix"},
    {"ZeroDenominatorMatrix",
     {rational(kMatrix1, kSRational, {3, -1, 0, -1, 2, 0, 0, 0, 1}, 0)},
     "",
     "ZeroMatrix"},
    {"ZeroMatrixEos5D", {rational(kMatrix1, kSRational, repeated(0, 9))}, "", nullptr, false, true},
    {"SingularMatrixEos5D",
     {rational(kMatrix1, kSRational, repeated(1, 9))},
     "",
     "ZeroMatrixEos5D",
     false,
     true},
    {"ZeroNeutral", {rational(kNeutral, kRational, repeated(0, 3))}, ""},
    {"ZeroDenominatorNeutral", {rational(kNeutral, kRational, {2, 1, 1}, 0)}, "", "ZeroNeutral"},
};

// A picture whose channels differ everywhere, so that a colour conversion shows.
std::vector<std::uint16_t> colourMosaic(unsigned width, unsigned height)
{
    // Three samples a pixel, row by row, before mosaicFromRgb keeps one of them for each pixel.
    std::vector<std::uint16_t> rgb(std::size_t(width) * height * 3);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            std::uint16_t* p = &rgb[(std::size_t(y) * width + x) * 3];
            // Red changes along both axes, green only down and blue only across, so no two
            // channels are equal. The % 64 keeps the 512-wide pictures in range: red reaches at
            // most 2000 + 18900 + 350 = 21250, and blue falls no lower than 20000 - 9450 = 10550.
            p[0] = std::uint16_t(2000 + 300 * (x % 64) + 50 * (y % 8));
            p[1] = std::uint16_t(8000 + 200 * (y % 48));
            p[2] = std::uint16_t(20000 - 150 * (x % 64));
        }
    // The 2 x 2 order in which mosaicFromRgb keeps one channel for each pixel.
    static const unsigned char pattern[4] = {Vorn::kDngRed, Vorn::kDngGreen, Vorn::kDngGreen,
                                             Vorn::kDngBlue};
    return Vorn::mosaicFromRgb(rgb.data(), width, height, pattern);
}

// The single line viewmint writes for a refused image; for CfaAllRed it reads: viewmint: failed to
// load image from file cap/CfaAllRed.CR2; reason given was "cap/CfaAllRed.CR2: <reason>".
std::string quoted(const std::string& name, const std::string& reason)
{
    return "viewmint: failed to load image from file cap/" + name +
           ".CR2; reason given was \"cap/" + name + ".CR2: " + reason + "\"";
}

// Every parameter's test reads the same static results. SetUpTestSuite makes the capture, writes
// all the cases into it and runs viewmint once before the first test.
class RawTagRun : public ::testing::TestWithParam<Case> {
protected:
    // One capture holding every case, run once.
    static void SetUpTestSuite()
    {
        dir = std::make_unique<ScratchDir>();
        // The sample capture makes IMG_0001 in cap, the image that must still be made after all
        // the refusals.
        made = vmtest::runProgram(
            sampleCapture, {"--out", "cap", "--count", "1", "--width", "64", "--height", "48"},
            dir->path(), {}, 120);
        for (const Case& c : cases) {
            // The 6 x 6 interpolation takes pictures of at least 512 x 512, so the large cases are
            // written at that size; all the others are 64 x 48.
            const unsigned w = c.large ? 512 : 64, h = c.large ? 512 : 48;
            Vorn::DngInfo info;
            info.rawTags = c.tags;
            if (c.knownCamera) {
                info.make = "Canon";
                info.model = "Canon EOS 5D";
            }
            std::string error;
            // Once one write fails, written stays false and the && skips every later write; the
            // error text of that failure is not kept.
            written = written &&
                      Vorn::writeCfaDng((*dir / ("cap/" + std::string(c.name) + ".CR2")).string(),
                                        colourMosaic(w, h).data(), w, h, info, &error);
        }
        run = vmtest::runProgram(viewmint, {"-cf", "cap"}, dir->path(), {}, 300);
        // The record line is "imagesGenerated" followed by the names; 17 is the length of "\n",
        // "imagesGenerated" and the space.
        const std::string record = dir->read("cap/derived-2d-images");
        const std::size_t at = record.find("\nimagesGenerated ");
        if (at != std::string::npos) {
            // If no newline follows, find gives npos and the length wraps to a huge value, so
            // substr takes the rest of the record.
            std::istringstream names(record.substr(at + 17, record.find('\n', at + 1) - at - 17));
            // The names are split at whitespace into a set, so the tests below only check whether
            // a name is there.
            for (std::string n; names >> n;)
                generated.insert(n);
        }
    }
    static void TearDownTestSuite() { dir.reset(); }

    static std::unique_ptr<ScratchDir> dir;
    static RunResult made, run;
    static bool written;
    static std::set<std::string> generated;
};

std::unique_ptr<ScratchDir> RawTagRun::dir;
RunResult RawTagRun::made, RawTagRun::run;
// It starts true so that the && chain in SetUpTestSuite can only turn it false.
bool RawTagRun::written = true;
std::set<std::string> RawTagRun::generated;

// The run exits with 1 when any image is refused. There is one "viewmint:" line per case with a
// reason, and no other, and no blank lines. IMG_0001 is still made.
TEST_F(RawTagRun, EveryRefusalIsOneLineAndTheRunEndsWithOne)
{
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_TRUE(written);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<std::string> lines = vmtest::textLines(run.err);
    // The expected count of refusal lines: one for each case with a non-empty reason.
    const auto refusals = std::count_if(std::begin(cases), std::end(cases),
                                        [](const Case& c) { return !c.reason.empty(); });
    // rfind with position 0 only matches at the start, so this counts lines that begin with
    // "viewmint:".
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("viewmint:", 0) == 0; }),
              refusals)
        << run.err;
    for (const std::string& line : lines)
        EXPECT_NE(line, "") << run.err;
    EXPECT_EQ(generated.count("IMG_0001.jpg"), 1u);
}

TEST_P(RawTagRun, ReasonNamesTheTagOrThePictureIsMade)
{
    const Case& c = GetParam();
    const std::string jpeg = std::string(c.name) + ".jpg";
    const std::vector<std::string> lines = vmtest::textLines(run.err);
    if (!c.reason.empty()) {
        // The reason must appear on exactly one line, whole, so a second report of the same image
        // also fails.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), quoted(c.name, c.reason)), 1) << run.err;
        EXPECT_FALSE(dir->exists("cap/" + jpeg));
        EXPECT_EQ(generated.count(jpeg), 0u);
        return;
    }
    // A made image's file name must appear nowhere in the error output, not even in a warning.
    EXPECT_EQ(run.err.find(std::string("cap/") + c.name + ".CR2"), std::string::npos) << run.err;
    // ASSERT, so that a missing JPEG ends the test before its bytes are read for the comparison
    // below.
    ASSERT_TRUE(dir->exists("cap/" + jpeg));
    EXPECT_EQ(generated.count(jpeg), 1u);
    if (c.sameAs) {
        // The whole files are compared, so any difference in the picture or in the encoding fails.
        // CfaRepeat4x2, whose 4 x 2 repeat is the 2 x 2 pattern twice, must equal Reference.
        EXPECT_TRUE(dir->read("cap/" + jpeg) == dir->read(std::string("cap/") + c.sameAs + ".jpg"));
    }
}

// Each test is named after its case, so a failure names the raw file it read.
INSTANTIATE_TEST_SUITE_P(Tags, RawTagRun, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
