// viewmint -3d run as a process on sample captures with their surface: the JPEGs, the
// orientation files (checked against the orientation the test works out from each camera model
// and the surface's stored transform), the record with the capture system, and the failures of
// the surface path.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "camera/CameraModel.h"
#include "imagefile/codec/JpegFile.h"
#include "surfacefile/loader/TomLoad.h"

namespace {

namespace fs = std::filesystem;
using vmtest::RunResult;
using vmtest::ScratchDir;

const std::string viewmint = VIEWMINT_PROGRAM;
const std::string sampleCapture = SAMPLE_CAPTURE_PROGRAM;
const std::string version = "0.6.1 (2017-04-10) (w.x64.gcc)";
// Each JPEG must come out at exactly this size, since isWholeJpeg fails any other width or height;
// the capture is made with these same values.
constexpr unsigned width = 96, height = 64;
// The stems a three-image sample capture produces; their order here also fixes the order of the
// imagesGenerated line the record is checked against.
const std::vector<std::string> stems = {"IMG_0001", "IMG_0002", "IMG_0003"};

std::string slurp(const fs::path& p)
{
    return vmtest::readWholeFile(p.string());
}

// nRotToUp and isMirrored of a camera for the world's up direction (the middle row of the
// surface's rotation): mirrored when f > 0; o = (z x y) . up, negated when f > 0, and
// c = y . up, with y and z the camera's second and third rows, z negated when f <= 0.
std::string expectedInfo(const fs::path& sfcm, const float transform[12])
{
    Vorn::CameraModel<double> cam;
    EXPECT_TRUE(cam.load(sfcm.string())) << cam.error;
    // The rotation is stored row by row, so elements 3 to 5 of the transform are its middle row,
    // taken as the world's up direction.
    const double up[3] = {transform[3], transform[4], transform[5]};
    // Points into the camera's rotation without copying it: y is its second row, R[3..5], read as
    // row-major.
    const double* y = &cam.R[3];
    double z[3] = {cam.R[6], cam.R[7], cam.R[8]};
    if (cam.f <= 0)
        for (double& v : z)
            v = -v;
    const double zy[3] = {z[1] * y[2] - z[2] * y[1], z[2] * y[0] - z[0] * y[2],
                          z[0] * y[1] - z[1] * y[0]};
    double o = zy[0] * up[0] + zy[1] * up[1] + zy[2] * up[2];
    if (cam.f > 0)
        o = -o;
    const double c = y[0] * up[0] + y[1] * up[1] + y[2] * up[2];
    // The larger of |o| and |c| picks the axis, and a tie goes to c. For example, o = 0.9 and c =
    // 0.1 gives 3; o = 0 and c = -1 gives 2.
    const int turns = std::abs(o) > std::abs(c) ? (o >= 0 ? 3 : 1) : (c >= 0 ? 0 : 2);
    return "date=2017-05-01T10:00:00Z\nnRotToUp=" + std::to_string(turns) +
           "\nisMirrored=" + (cam.f > 0 ? "1" : "0") + "\n";
}

::testing::AssertionResult isWholeJpeg(const fs::path& path)
{
    std::vector<unsigned char> pixels;
    unsigned w = 0, h = 0, code = 10;
    std::string error;
    // A failed decode reports the path and the decoder's own message instead of stopping the test.
    if (!loadJpegFile(path.string(), &pixels, &w, &h, &code, &error))
        return ::testing::AssertionFailure() << path << ": " << error;
    if (w != width || h != height)
        return ::testing::AssertionFailure() << path << " is " << w << " x " << h;
    return ::testing::AssertionSuccess();
}

// Rewrites the file with each line that begins with start replaced by line and every other line
// kept. Every line, the last one too, is written back ending in a newline.
void replaceLine(const fs::path& file, const std::string& start, const std::string& line)
{
    std::ifstream in(file);
    std::string text;
    for (std::string l; std::getline(in, l);)
        text += (l.compare(0, start.size(), start) == 0 ? line : l) + "\n";
    // The whole text is read before the file is reopened with truncation, which would otherwise
    // empty it before it was read.
    in.close();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A null damage leaves the capture as sample-capture made it. A null errTail requires standard
// error to be completely empty.
struct SurfaceCase {
    const char* name;
    std::function<void(const fs::path& capture)> damage;
    // Standard error ends with this (the images' own lines come before it in any order).
    std::function<std::string(const fs::path& capture)> errTail;
    int exitCode;
    bool recordWritten;
};

void PrintTo(const SurfaceCase& c, std::ostream* os)
{
    *os << c.name;
}

const SurfaceCase cases[] = {
    {"AllImagesWritten", nullptr, nullptr, 0, true},
    {"SurfaceFileUnreadable",
     [](const fs::path& cap) {
         std::ofstream(cap / "subject.tom", std::ios::binary | std::ios::trunc)
             << "not a surface\n";
     },
     [](const fs::path& cap) {
         return "viewmint: failed to load surface from file " + (cap / "subject.tom").string() +
                "; reason given was \"Not a TOM file (invalid signature)\"\n";
     },
     1, false},
    {"CameraModelMissing", [](const fs::path& cap) { fs::remove(cap / "IMG_0002.sfcm"); },
     [](const fs::path& cap) {
         return "viewmint: failed to load camera models for " + (cap / "subject.tom").string() +
                "; reason given was \"failed to find camera model for image IMG_0002\"\n";
     },
     1, false},
    {"DomainTooWide",
     [](const fs::path& cap) {
         // Widens IMG_0002's image domain far beyond the image, so setting up the z-buffer's view
         // fails with the line errTail expects.
         replaceLine(cap / "IMG_0002.sfcm", "imDomain", "imDomain [0,1000001)x[0,64)");
     },
     [](const fs::path&) { return std::string("viewmint: zBuffer.setView failed\n"); }, 1, false},
    {"OrientationFileNotCreated",
     [](const fs::path& cap) { fs::create_directory(cap / "IMG_0001.jpg.info"); },
     [](const fs::path& cap) {
         return "failed to open " + (cap / "IMG_0001.jpg.info").string() + "\n";
     },
     2, false},
};

class SurfaceRun : public testing::TestWithParam<SurfaceCase> {};

TEST_P(SurfaceRun, BehavesAsDocumented)
{
    const SurfaceCase& c = GetParam();
    ScratchDir dir;
    const RunResult made =
        vmtest::runProgram(sampleCapture,
                           {"--out", "cap", "--count", "3", "--width", std::to_string(width),
                            "--height", std::to_string(height), "--triangles", "3000"},
                           dir.path());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const fs::path cap = dir / "cap";
    // The transform is read before damage runs, because one case overwrites subject.tom with bytes
    // that are not a surface.
    float transform[12];
    ASSERT_TRUE(Vorn::getTOMtransform((cap / "subject.tom").string(), transform, true));
    if (c.damage)
        c.damage(cap);

    const std::string tom = (cap / "subject.tom").string();
    const RunResult r = vmtest::runProgram(viewmint, {"-3d", tom}, dir.path(), {}, 120);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.errTail) {
        const std::string tail = c.errTail(cap);
        // std::min keeps substr in range when standard error is shorter than the tail. For
        // example, 10 bytes of error against a 40-byte tail compares the whole error text and
        // fails instead of throwing.
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), tail.size())), tail) << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
    // Only the successful case writes derived-2d-images. A failing run must leave no record at
    // all.
    EXPECT_EQ(fs::exists(cap / "derived-2d-images"), c.recordWritten);
    // After a failure the images and info files are not checked, since the run may have stopped at
    // any point.
    if (c.exitCode != 0)
        return;

    std::string images;
    for (const std::string& stem : stems) {
        SCOPED_TRACE(stem);
        EXPECT_TRUE(isWholeJpeg(cap / (stem + ".jpg")));
        EXPECT_EQ(slurp(cap / (stem + ".jpg.info")),
                  expectedInfo(cap / (stem + ".sfcm"), transform));
        images += " " + stem + ".jpg";
    }
    // The record holds the version, the command line as given, the capture system and the images
    // in stem order, each line ending in a newline.
    EXPECT_EQ(slurp(cap / "derived-2d-images"), "version " + version + "\nexpandedCmdLine -3d " +
                                                    tom + "\ncaptureSystem helix-a\n" +
                                                    "imagesGenerated" + images + "\n");
    // One contrast line per image, from the pixels the surface covers.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, SurfaceRun, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<SurfaceCase>& info) {
                             return std::string(info.param.name);
                         });

// The images must not all be turned the same way: the second camera is rolled a quarter turn.
TEST(SurfaceRunOrientation, RolledCameraGetsAQuarterTurn)
{
    ScratchDir dir;
    ASSERT_EQ(vmtest::runProgram(sampleCapture,
                                 {"--out", "cap", "--count", "2", "--width", "48", "--height", "32",
                                  "--triangles", "500"},
                                 dir.path())
                  .exitCode,
              0);
    const std::string tom = (dir / "cap" / "subject.tom").string();
    ASSERT_EQ(vmtest::runProgram(viewmint, {"-3d", tom}, dir.path(), {}, 120).exitCode, 0);
    // The first camera is unrolled and unmirrored, so no turn is expected.
    EXPECT_EQ(slurp(dir / "cap" / "IMG_0001.jpg.info"),
              "date=2017-05-01T10:00:00Z\nnRotToUp=0\nisMirrored=0\n");
    const std::string second = slurp(dir / "cap" / "IMG_0002.jpg.info");
    // Either quarter turn is accepted; the test checks only that the rolled camera is not left
    // unturned or given a half turn.
    EXPECT_TRUE(second.find("nRotToUp=1\n") != std::string::npos ||
                second.find("nRotToUp=3\n") != std::string::npos)
        << second;
}

}  // namespace
