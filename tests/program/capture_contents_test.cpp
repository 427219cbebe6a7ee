// viewmint run as a process on sample captures whose contents cannot all be used: entries named
// like images, camera models, the capture description or the surface that are no plain files,
// cameras that cannot belong to the raw
// images, a surface whose stored transform is not finite; and a record or a JPEG that cannot be
// written in full.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "RunProgram.h"

namespace {

namespace fs = std::filesystem;
using vmtest::replaceLine;
using vmtest::RunResult;
using vmtest::ScratchDir;

const std::string viewmint = VIEWMINT_PROGRAM;
const std::string sampleCapture = SAMPLE_CAPTURE_PROGRAM;
const std::string version = "0.6.1 (2017-04-10) (w.x64.gcc)";

// A capture folder dir/cap of count raw images of 96 x 64 pixels; with a surface when
// triangles is not 0.
::testing::AssertionResult makeCapture(const ScratchDir& dir, int count, int triangles = 0)
{
    std::vector<std::string> args = {"--out",   "cap", "--count",  std::to_string(count),
                                     "--width", "96",  "--height", "64"};
    if (triangles > 0) {
        args.push_back("--triangles");
        args.push_back(std::to_string(triangles));
    }
    const RunResult r = vmtest::runProgram(sampleCapture, args, dir.path());
    if (r.exitCode != 0)
        return ::testing::AssertionFailure() << "make-sample-capture: " << r.err;
    return ::testing::AssertionSuccess();
}

std::string record(const std::string& cmdLine, const std::string& system, const std::string& images)
{
    return "version " + version + "\nexpandedCmdLine " + cmdLine + "\n" +
           (system.empty() ? "" : "captureSystem " + system + "\n") + "imagesGenerated" + images +
           "\n";
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Temporary files of the writers that were left behind.
std::vector<std::string> leftovers(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (endsWith(e.path().filename().string(), ".part"))
            names.push_back(e.path().filename().string());
    return names;
}

void makeFifo(const fs::path& path)
{
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
}

// Replaces the file name of the capture by a FIFO.
std::function<void(const fs::path&)> fifoInstead(const std::string& name)
{
    return [name](const fs::path& cap) {
        fs::remove(cap / name);
        makeFifo(cap / name);
    };
}

// ---- Entries that are no plain files ----
//
// A FIFO or a device named like a raw image, a camera model, the capture description or the
// surface would block the run (or read for ever); a link to a raw image is one.

struct EntryCase {
    const char* name;
    bool withSurface;
    std::function<void(const fs::path& cap)> change;
    int exitCode;
    std::string errTail;  // standard error ends with this; "cap" stands for the folder
    std::vector<std::string> jpegs;
};

void PrintTo(const EntryCase& c, std::ostream* os)
{
    *os << c.name;
}

const EntryCase entryCases[] = {
    {"FifoNamedLikeRawImage",
     false,
     [](const fs::path& cap) { makeFifo(cap / "IMG_0000.CR2"); },
     0,
     "",
     {"IMG_0001", "IMG_0002"}},
    {"DeviceLinkNamedLikeRawImage",
     false,
     [](const fs::path& cap) { fs::create_symlink("/dev/zero", cap / "IMG_0000.cr2"); },
     0,
     "",
     {"IMG_0001", "IMG_0002"}},
    {"LinkToRawImageIsAnImage",
     false,
     [](const fs::path& cap) { fs::create_symlink("IMG_0001.CR2", cap / "IMG_0003.CR2"); },
     0,
     "",
     {"IMG_0001", "IMG_0002", "IMG_0003"}},
    {"FifoNamedContext",
     false,
     fifoInstead("context"),
     1,
     "viewmint: failed to read \"cap/context\"; reason given was \"not a regular file\"\n",
     {}},
    {"FifoNamedLikeRawImageWithSurface",
     true,
     [](const fs::path& cap) { makeFifo(cap / "IMG_0000.CR2"); },
     0,
     "",
     {"IMG_0001", "IMG_0002"}},
    {"FifoNamedLikeCameraModel",
     true,
     fifoInstead("IMG_0002.sfcm"),
     1,
     "; reason given was \"failed to find camera model for image IMG_0002\"\n",
     {}},
    // A description that cannot be read ends the run like a missing one.
    {"FifoNamedCaptureDescription",
     false,
     fifoInstead("capture.cptr"),
     0,
     "failed to get capturedate-time, because failed to open \"cap/capture.cptr\"; reason given "
     "was \"not a regular file\"\n",
     {}},
    {"FifoNamedCaptureDescriptionWithSurface",
     true,
     fifoInstead("capture.cptr"),
     0,
     "/cap/capture.cptr\"; reason given was \"not a regular file\"\n",
     {}},
    {"FifoAsSurface",
     true,
     fifoInstead("subject.tom"),
     1,
     "/cap/subject.tom; reason given was \"not a regular file\"\n",
     {}},
};

class PlainFilesOnly : public testing::TestWithParam<EntryCase> {};

TEST_P(PlainFilesOnly, OtherEntriesAreLeftOut)
{
    const EntryCase& c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, 2, c.withSurface ? 500 : 0));
    c.change(dir / "cap");

    const std::string tom = (dir / "cap" / "subject.tom").string();
    const std::vector<std::string> args = c.withSurface ? std::vector<std::string>{"-3d", tom}
                                                        : std::vector<std::string>{"-cf", "cap"};
    const RunResult r = vmtest::runProgram(viewmint, args, dir.path(), {}, 60);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_TRUE(endsWith(r.err, c.errTail)) << r.err;
    if (!c.errTail.empty()) {
        // The run ended before the images.
        EXPECT_FALSE(dir.exists("cap/IMG_0001.jpg"));
        EXPECT_FALSE(dir.exists("cap/derived-2d-images"));
        return;
    }
    EXPECT_EQ(r.err, "");
    std::string images;
    for (const std::string& stem : c.jpegs) {
        EXPECT_TRUE(dir.exists("cap/" + stem + ".jpg")) << stem;
        images += " " + stem + ".jpg";
    }
    EXPECT_FALSE(dir.exists("cap/IMG_0000.jpg"));
    EXPECT_EQ(dir.read("cap/derived-2d-images"), c.withSurface
                                                     ? record("-3d " + tom, "helix-a", images)
                                                     : record("-cf cap", "", images));
}

INSTANTIATE_TEST_SUITE_P(Capture, PlainFilesOnly, testing::ValuesIn(entryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- AppleDouble files ----

// macOS writes an AppleDouble file ("._IMG_0001.CR2", its signature 00 05 16 07 first) beside each
// file it copies to a FAT, exFAT or network volume: named like raw images, they are none. The run
// leaves them out with one line naming the first few, and makes every raw image.
TEST(AppleDouble, LeftOutWithOneLine)
{
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, 2));
    std::string bytes("\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        ", 24);
    bytes.resize(4096, '\0');
    for (const char* name : {"._IMG_0001.CR2", "._IMG_0002.cr2", "._a.CR2", "._b.CR2", "._c.CR2",
                             "._d.CR2", "._e.CR2"})
        dir.put(std::string("cap/") + name, bytes);

    const RunResult r = vmtest::runProgram(viewmint, {"-cf", "cap"}, dir.path(), {}, 60);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err,
              "viewmint: left out 7 files named like raw images that hold AppleDouble data (what "
              "macOS writes beside a file it copies), not raw images: \"._IMG_0001.CR2\" "
              "\"._IMG_0002.cr2\" \"._a.CR2\" \"._b.CR2\" \"._c.CR2\" and 2 more\n");
    EXPECT_EQ(dir.read("cap/derived-2d-images"),
              record("-cf cap", "", " IMG_0001.jpg IMG_0002.jpg"));
    EXPECT_FALSE(dir.exists("cap/._IMG_0001.jpg"));
}

// ---- Cameras that cannot belong to the raw images ----

struct DomainCase {
    const char* name;
    const char* domain;
};

void PrintTo(const DomainCase& c, std::ostream* os)
{
    *os << c.name;
}

const DomainCase domainCases[] = {
    {"SmallerCalibration", "[0,48)x[0,32)"},
    {"LargerCalibration", "[0,600)x[0,400)"},
    {"SameSizeOtherFrame", "[10,106)x[0,64)"},
    // A domain of no pixel loads, and belongs to no picture.
    {"EmptyDomain", "[5,5)x[0,64)"},
};

class CameraOfOtherImage : public testing::TestWithParam<DomainCase> {};

// The image fails on its own, like one that does not decode: one message, no JPEG, no
// orientation file, not in the record; the others are written.
TEST_P(CameraOfOtherImage, ImageFailsWithItsDomainAndSize)
{
    const DomainCase& c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, 3, 1000));
    const fs::path cap = dir / "cap";
    replaceLine(cap / "IMG_0002.sfcm", "imDomain", std::string("imDomain ") + c.domain);

    const std::string tom = (cap / "subject.tom").string();
    const RunResult r = vmtest::runProgram(viewmint, {"-3d", tom}, dir.path(), {}, 120);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "viewmint: failed to process image from file " +
                         (cap / "IMG_0002.CR2").string() +
                         "; reason given was \"the camera model's image domain " + c.domain +
                         " is not the raw image's size 96 x 64\"\n");
    EXPECT_FALSE(dir.exists("cap/IMG_0002.jpg"));
    EXPECT_FALSE(dir.exists("cap/IMG_0002.jpg.info"));
    for (const char* stem : {"IMG_0001", "IMG_0003"}) {
        EXPECT_TRUE(dir.exists("cap/" + std::string(stem) + ".jpg")) << stem;
        EXPECT_TRUE(dir.exists("cap/" + std::string(stem) + ".jpg.info")) << stem;
    }
    EXPECT_EQ(dir.read("cap/derived-2d-images"),
              record("-3d " + tom, "helix-a", " IMG_0001.jpg IMG_0003.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Capture, CameraOfOtherImage, testing::ValuesIn(domainCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A stored transform that is not finite ----

struct TransformCase {
    const char* name;
    int index;  // of the twelve values
    float value;
};

void PrintTo(const TransformCase& c, std::ostream* os)
{
    *os << c.name;
}

const TransformCase transformCases[] = {
    {"NaNInRotation", 4, std::numeric_limits<float>::quiet_NaN()},
    {"InfinityInTranslation", 10, std::numeric_limits<float>::infinity()},
};

class TransformNotFinite : public testing::TestWithParam<TransformCase> {};

TEST_P(TransformNotFinite, SurfaceDoesNotLoad)
{
    const TransformCase& c = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, 1, 500));
    // The Trnsform chunk is stored uncompressed: its data follows the id and 8 flag bytes.
    std::string tom = dir.read("cap/subject.tom");
    const std::size_t id = tom.rfind("Trnsform");
    ASSERT_NE(id, std::string::npos);
    std::memcpy(&tom[id + 16 + 4 * c.index], &c.value, 4);
    dir.put("cap/subject.tom", tom);

    const std::string path = (dir / "cap" / "subject.tom").string();
    const RunResult r = vmtest::runProgram(viewmint, {"-3d", path}, dir.path(), {}, 60);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "viewmint: failed to load surface from file " + path +
                         "; reason given was \"value that is not finite in transform chunk\"\n");
    EXPECT_FALSE(dir.exists("cap/IMG_0001.jpg"));
    EXPECT_FALSE(dir.exists("cap/IMG_0001.jpg.info"));
    EXPECT_FALSE(dir.exists("cap/derived-2d-images"));
}

INSTANTIATE_TEST_SUITE_P(Capture, TransformNotFinite, testing::ValuesIn(transformCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The record ----

// A record that cannot be written in full (here larger than a file may grow, through a long
// command line) leaves the previous record as it was, and no temporary file; the line says that
// the write failed (the file had opened).
TEST(RunRecord, FailedWriteKeepsThePreviousRecord)
{
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, 1));
    const std::string earlier = record("-cf cap", "", " IMG_0001.jpg");
    dir.put("cap/derived-2d-images", earlier);
    std::vector<std::string> args(12000, "-verbose");
    args.push_back("-cf");
    args.push_back("cap");

    // A file-size limit far above the JPEG and below the record: viewmint itself keeps the write
    // beyond it from ending the run by SIGXFSZ.
    const RunResult r = vmtest::runProgram(viewmint, args, dir.path(), {}, 60, 64 * 1024);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(endsWith(r.err,
                         "viewmint: failed to write cap/derived-2d-images; reason given was "
                         "\"File too large\"\n"))
        << r.err;
    EXPECT_TRUE(dir.exists("cap/IMG_0001.jpg"));
    EXPECT_EQ(dir.read("cap/derived-2d-images"), earlier);
    EXPECT_TRUE(leftovers(dir / "cap").empty());
}

// A JPEG that cannot be written in full gives the system's reason, as the record and the
// orientation files do, not libjpeg's guess ("Output file write error --- out of disk space?").
TEST(RunRecord, JpegWriteFailureGivesTheSystemsReason)
{
    ScratchDir dir;
    ASSERT_TRUE(makeCapture(dir, 1));
    // A limit less than the JPEG, more than the record.
    const RunResult r = vmtest::runProgram(viewmint, {"-cf", "cap"}, dir.path(), {}, 60, 1024);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "viewmint: failed to save cap/IMG_0001.jpg; reason given was \"File too large\"\n");
    EXPECT_FALSE(dir.exists("cap/IMG_0001.jpg"));
    EXPECT_EQ(dir.read("cap/derived-2d-images"), record("-cf cap", "", ""));
    EXPECT_TRUE(leftovers(dir / "cap").empty());
}

}  // namespace
