// make-sample-capture run as a process: the surface it writes loads as a TOM surface with its
// texture, capture system and transform; every raw has a camera model over the decoded image;
// the coverage it reports is the subject as those cameras see it, and the decoded raws show
// the subject there (in the decoded image's coordinates, y up).

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RunProgram.h"
#include "Scratch.h"
#include "camera/CameraModel.h"
#include "codec/PixelFormat.h"
#include "codec/PnmFile.h"
#include "image/Image.h"
#include "imagefile/ImageLoader.h"
#include "surfacefile/loader/TomLoad.h"

namespace {

constexpr unsigned kWidth = 96, kHeight = 64, kCount = 3;

class SampleCapture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new vmtest::ScratchDir;
        result_ = new vmtest::RunResult(vmtest::runProgram(
            SAMPLE_CAPTURE_PROGRAM,
            {"--out", "cap", "--count", std::to_string(kCount), "--width", std::to_string(kWidth),
             "--height", std::to_string(kHeight), "--triangles", "3000", "--write-coverage"},
            dir_->path(), {}, 120));
    }
    static void TearDownTestSuite()
    {
        delete result_;
        delete dir_;
    }
    void SetUp() override { ASSERT_EQ(result_->exitCode, 0) << result_->err; }
    static std::string file(const std::string& name) { return dir_->file("cap/" + name); }

    static vmtest::ScratchDir* dir_;
    static vmtest::RunResult* result_;
};

vmtest::ScratchDir* SampleCapture::dir_ = nullptr;
vmtest::RunResult* SampleCapture::result_ = nullptr;

std::string stem(unsigned k)
{
    char name[16];
    std::snprintf(name, sizeof name, "IMG_%04u", k + 1);
    return name;
}

TEST_F(SampleCapture, SurfaceLoadsWithTextureAndTransform)
{
    Vorn::AppSurface<double> s;
    std::string error;
    ASSERT_TRUE(Vorn::loadTOM(file("subject.tom"), s, error, true)) << error;
    EXPECT_EQ(s.numTriangles(), 3024u);  // 28 rings: 4 * 28 * 27
    EXPECT_TRUE(s.checkConsistency(true));
    EXPECT_EQ(s.eulerCharacteristic(), 2);
    EXPECT_EQ(s.metadata.getCaptureSystem(), "helix-a");
    EXPECT_EQ(s.metadata.count("capture context"), 0u);
    EXPECT_EQ(s.textureType(), 1);
    ASSERT_EQ(s.numAtlases(), 1u);
    const auto& atlas = s.atlasesBegin()->second;
    ASSERT_EQ(atlas.images.size(), 1u);
    EXPECT_EQ(atlas.images[0]->window_.width(), 512);
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t)
        ASSERT_TRUE(atlas.hasTexture(t)) << t->first;
    // The up direction (middle row) stays world y.
    EXPECT_NEAR(s.transform()[3], 0, 1e-7);
    EXPECT_NEAR(s.transform()[4], 1, 1e-7);
    EXPECT_NEAR(s.transform()[5], 0, 1e-7);
    EXPECT_NEAR(s.transform()[0], std::sqrt(3.0) / 2, 1e-7);
    // Vertices on the unit sphere, normals outwards.
    for (auto v = s.vertsBegin(); v != s.vertsEnd(); ++v) {
        const auto& p = v->second;
        ASSERT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 1.0, 1e-6);
    }
    for (auto t = s.trisBegin(); t != s.trisEnd(); ++t) {
        const auto n = t->second.normal();
        const auto& a = t->second.vertex(0)->second;
        ASSERT_GT(n[0] * a.x + n[1] * a.y + n[2] * a.z, 0) << t->first;
    }
}

// The decoded raw, the camera model and the coverage of each image agree: the coverage lies
// inside the sphere's outline seen by the camera and holds all of it but a rim; the covered
// pixels are the bright ones of the decoded image.
TEST_F(SampleCapture, CamerasCoverageAndRawsAgree)
{
    for (unsigned k = 0; k < kCount; ++k) {
        SCOPED_TRACE(stem(k));
        Vorn::CameraModel<double> camera;
        ASSERT_TRUE(camera.load(file(stem(k) + ".sfcm"))) << camera.lastError();
        const Vorn::IntRect domain{{0, int(kWidth)}, {0, int(kHeight)}};
        EXPECT_EQ(camera.imageDomain(), domain);

        ImageLoader loader;
        loader.raw2cooking_ = {2, 1, 1};
        const std::unique_ptr<Vorn::ImageA> decoded(
            loadImage(loader, file(stem(k) + ".CR2"), false));
        ASSERT_TRUE(decoded) << loader.error_;
        EXPECT_EQ(decoded->window_, domain);
        auto* rgb = dynamic_cast<Vorn::Image<Vorn::RGB<unsigned char>>*>(decoded.get());
        ASSERT_NE(rgb, nullptr);

        std::vector<unsigned char> mask;
        unsigned w = 0, h = 0;
        std::string error;
        std::FILE* f = std::fopen(file(stem(k) + ".coverage.pgm").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        unsigned header[3];
        char magic[3] = {};
        ASSERT_EQ(std::fread(magic, 1, 2, f), 2u);
        EXPECT_STREQ(magic, "P5");
        for (unsigned& n : header)
            ASSERT_TRUE(readPnmHeaderNumber(f, &n));
        w = header[0];
        h = header[1];
        ASSERT_EQ(w, kWidth);
        ASSERT_EQ(h, kHeight);
        std::fgetc(f);
        mask.resize(std::size_t(w) * h);
        ASSERT_EQ(std::fread(mask.data(), 1, mask.size(), f), mask.size());
        std::fclose(f);

        std::size_t covered = 0;
        for (int y = 0; y < int(kHeight); ++y) {
            for (int x = 0; x < int(kWidth); ++x) {
                // Memory row 0 of the mask and of the image is the top row, y = height - 1.
                const std::size_t i = std::size_t(kHeight - 1 - y) * kWidth + std::size_t(x);
                const bool on = mask[i] == 255;
                ASSERT_TRUE(mask[i] == 0 || on);
                const auto ray = camera.ray(Vorn::SVector<2, double>(x, y));
                // Distance of the sphere's centre (the origin) from the pixel's line of sight.
                const auto& o = ray.origin;
                const auto& d = ray.direction;
                const double along = -(o[0] * d[0] + o[1] * d[1] + o[2] * d[2]);
                const double cx = o[0] + along * d[0], cy = o[1] + along * d[1],
                             cz = o[2] + along * d[2];
                const double miss = std::sqrt(cx * cx + cy * cy + cz * cz);
                if (on)
                    EXPECT_LT(miss, 1.0) << x << " " << y;
                else
                    EXPECT_GT(miss, 0.99) << x << " " << y;
                covered += on;
            }
        }
        ASSERT_GT(covered, 500u);
        ASSERT_LT(covered, kWidth * kHeight - 1000u);

        // Across the top and bottom outline of the mask, the picture is brighter on the
        // subject's side (even its unlit side outshines the dark backdrop): so the raws show
        // the subject where the coverage says, not upside down.
        auto covers = [&](int x, int y) {
            return mask[std::size_t(kHeight - 1 - y) * kWidth + std::size_t(x)] == 255;
        };
        auto brightness = [&](int x, int y) {
            double sum = 0;
            for (int dx = -1; dx <= 1; ++dx) {
                const auto& p =
                    rgb->pixels()[std::size_t(kHeight - 1 - y) * kWidth + std::size_t(x + dx)];
                sum += p[0] + p[1] + p[2];
            }
            return sum;
        };
        int edges = 0, brighterInside = 0;
        for (int y = 2; y + 3 < int(kHeight); ++y) {
            for (int x = 1; x + 1 < int(kWidth); ++x) {
                for (const int step : {1, -1}) {
                    const int in = step > 0 ? y - 1 : y + 2, out = step > 0 ? y + 2 : y - 1;
                    const int edgeIn = step > 0 ? y : y + 1, edgeOut = step > 0 ? y + 1 : y;
                    if (!covers(x, edgeIn) || covers(x, edgeOut) || !covers(x, in) ||
                        covers(x, out))
                        continue;
                    ++edges;
                    brighterInside += brightness(x, in) > brightness(x, out);
                }
            }
        }
        ASSERT_GT(edges, 40);
        EXPECT_GT(brighterInside, edges * 9 / 10) << edges;
    }
}

// The second camera is rolled a quarter turn: its image y axis lies level.
TEST_F(SampleCapture, SecondCameraIsRolled)
{
    for (unsigned k = 0; k < kCount; ++k) {
        Vorn::CameraModel<double> camera;
        ASSERT_TRUE(camera.load(file(stem(k) + ".sfcm"))) << camera.lastError();
        EXPECT_LT(camera.f, 0);
        EXPECT_NEAR(std::fabs(camera.R[4]), k == 1 ? 0.0 : 0.966, 0.01) << k;
    }
}

TEST_F(SampleCapture, WithoutCoverageOptionNoMaskIsWritten)
{
    vmtest::ScratchDir dir;
    const vmtest::RunResult r = vmtest::runProgram(
        SAMPLE_CAPTURE_PROGRAM, {"--out", "c", "--count", "1", "--width", "32", "--height", "32"},
        dir.path(), {}, 120);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(dir.exists("c/subject.tom"));
    EXPECT_TRUE(dir.exists("c/IMG_0001.sfcm"));
    EXPECT_FALSE(dir.exists("c/IMG_0001.coverage.pgm"));
    EXPECT_EQ(r.out,
              "make-sample-capture: wrote 1 raw images of 32 x 32 pixels and a surface of "
              "19880 triangles to c\n");
    // The help shows the line in that form.
    const vmtest::RunResult help =
        vmtest::runProgram(SAMPLE_CAPTURE_PROGRAM, {"-help"}, dir.path());
    EXPECT_NE(help.out.find("  make-sample-capture: wrote N raw images of W x H pixels and a "
                            "surface of T triangles to DIR\n"),
              std::string::npos)
        << help.out;
}

// The capture date is written as given in each ISO 8601 form the capture description takes, also
// into a folder that holds other files but no raw image (an AppleDouble file named like one is
// none).
TEST(SampleCaptureTaken, IsoDateTimesWrittenAsGiven)
{
    for (const char* date :
         {"2016-02-29T23:59:59+05:30", "2017-05-01T10:00:00", "2017-12-31T00:00:00Z"}) {
        SCOPED_TRACE(date);
        vmtest::ScratchDir dir;
        dir.put("c/notes.txt", "kept");
        dir.put("c/._IMG_0001.CR2", std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8));
        const vmtest::RunResult r =
            vmtest::runProgram(SAMPLE_CAPTURE_PROGRAM,
                               {"--out", "c", "--count", "1", "--width", "22", "--height", "22",
                                "--triangles", "8", "--taken", date},
                               dir.path(), {}, 120);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(dir.read("c/capture.cptr"),
                  "# capture description of a synthetic sample capture\nTaken " +
                      std::string(date) + "\n");
        EXPECT_EQ(dir.read("c/notes.txt"), "kept");
    }
}

}  // namespace

namespace {

// Each raw image written is named on standard error as it is done.
TEST_F(SampleCapture, EachImageNamedWhenWritten)
{
    EXPECT_EQ(result_->err,
              "make-sample-capture: wrote IMG_0001.CR2 (1 of 3)\n"
              "make-sample-capture: wrote IMG_0002.CR2 (2 of 3)\n"
              "make-sample-capture: wrote IMG_0003.CR2 (3 of 3)\n");
}

// Sizes below the least the raw decoder takes are refused before anything is written; the least
// size itself makes raws that decode.
TEST(SampleCaptureSizes, LeastDecodableSize)
{
    struct Case {
        std::string width, height;
        std::string refusal;  // "" when the capture is made
    };
    const std::string wide = "make-sample-capture: --width needs a whole number from 22 to 20000";
    const std::string high = "make-sample-capture: --height needs a whole number from 22 to 20000";
    const Case cases[] = {
        {"16", "400", wide}, {"21", "400", wide}, {"600", "20", high},
        {"22", "22", ""},    {"23", "40", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width + " x " + c.height);
        vmtest::ScratchDir dir;
        const vmtest::RunResult r =
            vmtest::runProgram(SAMPLE_CAPTURE_PROGRAM,
                               {"--out", "c", "--count", "1", "--width", c.width, "--height",
                                c.height, "--triangles", "8"},
                               dir.path(), {}, 120);
        if (!c.refusal.empty()) {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err.rfind(c.refusal, 0), 0u) << r.err;
            EXPECT_FALSE(dir.exists("c"));
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ImageLoader loader;
        loader.raw2cooking_ = {2, 1, 1};
        const std::unique_ptr<Vorn::ImageA> decoded(
            loadImage(loader, dir.file("c/IMG_0001.CR2"), false));
        ASSERT_TRUE(decoded) << loader.error_;
        EXPECT_EQ(decoded->width(), std::stoi(c.width) & ~1);
        EXPECT_EQ(decoded->height(), std::stoi(c.height) & ~1);
    }
}

}  // namespace
