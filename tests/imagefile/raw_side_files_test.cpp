// The raw decoder's side files and file-level modes: the dead-pixel list found from the working
// directory, a name that begins with a dash, the dark frame, the file's date from the camera's
// time, identify-only runs.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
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

constexpr unsigned kW = 32, kH = 24;

// Each test gets its own scratch folder, dir, and every file a test writes lives under it.
class RawSideFiles : public ::testing::Test {
protected:
    ScratchDir dir;
};

// Tests that change the working directory put it back.
class WorkingDirectory : public RawSideFiles {
protected:
    // The path is saved before the test body moves into the scratch folder and restored
    // afterwards, so that later tests resolve relative names from the same place as before.
    void SetUp() override { saved_ = std::filesystem::current_path(); }
    void TearDown() override { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

// The mosaic is flat at 1000 except one hot sample at index 10 * kW + 7. With "-D -4 -t 0 -j", a
// sample the list names comes out as 1000, and a sample it does not name keeps 60000.
TEST_F(WorkingDirectory, DeadPixelListIsFoundInTheParentDirectory)
{
    auto mosaic = flatMosaic(kW, kH, 1000);
    mosaic[10 * kW + 7] = 60000;  // column 7, row 10
    const std::string path = dir.file("hot.CR2");
    writeDng(path, mosaic, kW, kH);

    // The list is written one level above the working directory, so it can only be found by
    // looking upward from there. The first decode runs before the list exists and shows the hot
    // value unchanged.
    std::filesystem::create_directories(dir.path() / "work");
    std::filesystem::current_path(dir.path() / "work");
    auto before = decode(path, "-D -4 -t 0 -j");
    ASSERT_TRUE(before);
    EXPECT_EQ(samples<unsigned short>(*before)[10 * kW + 7], 60000u);

    // The line that starts with # is passed over. " 7 10 0" names column 7, row 10, which is the
    // hot sample.
    writeBytes(dir.file(".badpixels"),
               std::vector<unsigned char>({'#', ' ', 'c', 'o', 'l', ' ', 'r', 'o', 'w', '\n', ' ',
                                           '7', ' ', '1', '0', ' ', '0', '\n'}));
    auto after = decode(path, "-D -4 -t 0 -j");
    ASSERT_TRUE(after);
    EXPECT_EQ(samples<unsigned short>(*after)[10 * kW + 7], 1000u);

    // A byte-order mark that an editor put at the start does not spoil the first entry.
    writeBytes(dir.file(".badpixels"),
               std::vector<unsigned char>({0xEF, 0xBB, 0xBF, '7', ' ', '1', '0', ' ', '0', '\n'}));
    auto marked = decode(path, "-D -4 -t 0 -j");
    ASSERT_TRUE(marked);
    EXPECT_EQ(samples<unsigned short>(*marked)[10 * kW + 7], 1000u);

    // A file given with -P replaces the search.
    writeBytes(dir.file("other.txt"), std::vector<unsigned char>({'3', ' ', '3', ' ', '0', '\n'}));
    // other.txt names only column 3, row 3, so the hot sample keeps 60000 even though .badpixels
    // is still present in the parent folder.
    auto given = decode(path, "-D -4 -t 0 -j -P " + dir.file("other.txt"));
    ASSERT_TRUE(given);
    EXPECT_EQ(samples<unsigned short>(*given)[10 * kW + 7], 60000u);
}

TEST_F(WorkingDirectory, FileNameBeginningWithADashIsAFile)
{
    // The file is written under dir, and the working directory moves there so that the bare name
    // "-grey.CR2" resolves to it. The load must succeed, which shows the leading dash was not read
    // as an option.
    writeDng(dir.file("-grey.CR2"), flatMosaic(kW, kH, 20000), kW, kH);
    std::filesystem::current_path(dir.path());
    std::string error;
    EXPECT_TRUE(loadWith("linear16", "-grey.CR2", &error)) << error;
}

// The frame is a binary PGM (P5) with a maximum of 65535, so each sample takes two bytes with the
// high byte first. For example, 1200 is written as 0x04, 0xB0.
std::vector<unsigned char> darkFrame(unsigned w, unsigned h, std::uint16_t value)
{
    const std::string header =
        "P5\n# dark\n" + std::to_string(w) + " " + std::to_string(h) + "\n65535\n";
    std::vector<unsigned char> bytes(header.begin(), header.end());
    for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
        bytes.push_back(value >> 8);
        bytes.push_back(value & 0xff);
    }
    return bytes;
}

TEST_F(RawSideFiles, DarkFrameIsSubtracted)
{
    const std::string path = dir.file("dark.CR2");
    const auto mosaic = patternMosaic(kW, kH);
    writeDng(path, mosaic, kW, kH);
    writeBytes(dir.file("dark.pgm"), darkFrame(kW, kH, 1200));
    auto image = decode(path, "-D -4 -t 0 -j -K " + dir.file("dark.pgm"));
    ASSERT_TRUE(image);
    const auto out = samples<unsigned short>(*image);
    ASSERT_EQ(out.size(), mosaic.size());
    // The subtraction stops at zero. The pattern's sample 1000 at (0, 0) becomes 0, and 1370 at
    // (10, 0) becomes 170.
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i], mosaic[i] > 1200 ? mosaic[i] - 1200u : 0u) << i;

    // A frame of another size is reported and not used.
    writeBytes(dir.file("small.pgm"), darkFrame(kW - 2, kH, 1200));
    // A frame two columns narrower is refused with a message on stderr, and the mosaic comes back
    // unchanged.
    testing::internal::CaptureStderr();
    auto unchanged = decode(path, "-D -4 -t 0 -j -K " + dir.file("small.pgm"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              dir.file("small.pgm") + " has the wrong dimensions!\n");
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(samples<unsigned short>(*unchanged),
              std::vector<unsigned>(mosaic.begin(), mosaic.end()));

    // "P6\n" is no P5 header. The decode still succeeds, with the message on stderr and the frame
    // ignored.
    writeBytes(dir.file("bad.pgm"), std::vector<unsigned char>({'P', '6', '\n'}));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(decode(path, "-D -4 -t 0 -j -K " + dir.file("bad.pgm")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              dir.file("bad.pgm") + " is not a valid PGM file!\n");
}

// With -z the decode delivers no image and writes nothing to stderr. It sets the file's
// modification time from the camera time in info.dateTime.
TEST_F(RawSideFiles, FileDateFromTheCameraTime)
{
    const std::string path = dir.file("dated.CR2");
    DngInfo info;
    info.dateTime = "2021:05:06 07:08:09";
    writeDng(path, flatMosaic(kW, kH, 20000), kW, kH, info);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(decode(path, "-z"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // tm_year counts from 1900 and tm_mon from 0, so 121 and 4 match the year and month in
    // dateTime. tm_isdst = -1 leaves daylight saving time to mktime.
    std::tm taken{};
    taken.tm_year = 121;
    taken.tm_mon = 4;
    taken.tm_mday = 6;
    taken.tm_hour = 7;
    taken.tm_min = 8;
    taken.tm_sec = 9;
    taken.tm_isdst = -1;
    // The file time is taken to system-clock seconds and compared with mktime, which reads taken
    // as local time.
    const auto written = std::filesystem::last_write_time(path);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(written).time_since_epoch());
    EXPECT_EQ(seconds.count(), std::mktime(&taken));

    // Without dateTime, -z fails. The error text is the stderr line without its trailing
    // return-code line.
    const std::string undated = dir.file("undated.CR2");
    writeDng(undated, flatMosaic(kW, kH, 20000), kW, kH);
    testing::internal::CaptureStderr();
    std::string error;
    EXPECT_FALSE(decode(undated, "-z", &error));
    EXPECT_EQ(error, undated + " has no timestamp.");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              undated + " has no timestamp.\ndcraw return code 1\n");
}

TEST_F(RawSideFiles, IdentifyOnlyDeliversNoImage)
{
    const std::string path = dir.file("id.CR2");
    DngInfo info;
    info.model = "Model Nine";
    writeDng(path, flatMosaic(kW, kH, 20000), kW, kH, info);
    // With -i the identification line goes to stdout, while stderr is captured only to be
    // discarded. The test expects no image and an empty error text.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string error;
    auto image = decode(path, "-i", &error);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(image);
    EXPECT_EQ(error, "");
    EXPECT_EQ(out, path + " is a Vorn Model Nine image.\n");
}

}  // namespace
