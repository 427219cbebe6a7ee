// The stages of the per-image step on their own: the sRGB table, the sharpening settings and
// their verbose line, sharpening in place, the conversion and the JPEG, the surface mask and
// orientation file, long names through the replacing file writer, and the stop request honoured by
// the image loop.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleCapture.h"
#include "DngWriter.h"
#include "RunProgram.h"
#include "SampleScene.h"
#include "app/Contrast.h"
#include "app/ProcessImage.h"
#include "app/RunState.h"
#include "image/GaussianBlur.h"
#include "platform/ReplaceFile.h"

namespace {

using vmtest::folderEntries;

namespace fs = std::filesystem;
using vmtest::ScratchDir;

// ---- sRGB table ----

TEST(SrgbTable, KnownEntries)
{
    const struct {
        int j;
        int value;
    } cases[] = {{0, 0},     {10, 0},      {11, 1},      {30, 1},      {31, 2},      {205, 10},
                 {1000, 33}, {16384, 137}, {32768, 188}, {49152, 225}, {65534, 255}, {65535, 255}};
    SrgbTable table;
    fillSrgbTable(table);
    for (const auto& c : cases)
        EXPECT_EQ(int(table[c.j]), c.value) << "entry " << c.j;
    for (std::size_t j = 1; j < table.size(); ++j)
        ASSERT_LE(table[j - 1], table[j]) << j;
    EXPECT_EQ(srgbTable(), table);
}

// ---- Sharpening ----

TEST(SharpenSettings, ByProfileVariantAndName)
{
    const struct {
        const char* profile;
        const char* variant;
        const char* base;
        double sigma, amount;
        const char* line;
    } cases[] = {
        {"torso-fine", "", "T001", 3.0, 1.25, "T001 - usm 3 1 1.25"},
        {"torso-fine", "", "t001", 2.0, 1.25, "t001 - usm 2 1 1.25"},
        {"torso-fine", "", "X001", 2.0, 1.25, "X001 - usm 2 1 1.25"},
        {"torso-fine", "XP", "", 2.0, 1.25, " - usm 2 1 1.25"},
        {"helix-view", "XP", "T1", 2.75, 1.5, "T1 - usm 2.75 1 1.5"},
        {"helix-view", "", "T1", 2.5, 1.25, "T1 - usm 2.5 1 1.25"},
        {"", "", "IMG_7", 3.0, 1.25, "IMG_7 - usm 3 1 1.25"},
        {"", "XP", "t", 3.0, 1.25, "t - usm 3 1 1.25"},
    };
    for (const auto& c : cases) {
        const SharpenSettings s = sharpenSettings(c.profile, c.variant, c.base);
        EXPECT_EQ(s.sigma, c.sigma) << c.profile << "/" << c.variant << "/" << c.base;
        EXPECT_EQ(s.amount, c.amount) << c.profile << "/" << c.variant << "/" << c.base;
        EXPECT_EQ(sharpenLine(c.base, s), c.line);
    }
}

Rgb16Image noiseImage(const Vorn::IntRect& window)
{
    Rgb16Image img(window);
    unsigned v = 12345;
    for (auto& p : img)
        for (int c = 0; c < 3; ++c) {
            v = v * 1103515245u + 12345u;
            p[c] = static_cast<unsigned short>(v >> 16);
        }
    return img;
}

// The filter's pixels (threshold 1, the settings' sigma and amount) replace the image's inside
// its window exactly as one filter run into a separate image gives them; the border band keeps
// its values.
TEST(SharpenInPlace, EqualsTheFilterResultPastedBack)
{
    const Vorn::IntRect window = Vorn::makeRect(5, 45, -3, 58);
    const Rgb16Image original = noiseImage(window);
    for (const SharpenSettings s :
         {SharpenSettings{2.0, 1.25}, SharpenSettings{2.75, 1.5}, SharpenSettings{3.0, 1.25}}) {
        const Rgb16Image filtered = Vorn::unsharpMask(original, s.sigma, 1.0, s.amount);
        ASSERT_FALSE(filtered.window().empty());
        Rgb16Image img = original;
        sharpenInPlace(img, s);
        ASSERT_EQ(img.window(), window);
        int changed = 0;
        for (int y = window.y.lo; y < window.y.hi; ++y)
            for (int x = window.x.lo; x < window.x.hi; ++x) {
                const bool inside = x >= filtered.window().x.lo && x < filtered.window().x.hi &&
                                    y >= filtered.window().y.lo && y < filtered.window().y.hi;
                const auto& expected = inside ? filtered.pixel(x, y) : original.pixel(x, y);
                ASSERT_EQ(img.pixel(x, y), expected)
                    << "sigma " << s.sigma << " at " << x << "," << y;
                changed += img.pixel(x, y) != original.pixel(x, y);
            }
        EXPECT_GT(changed, 0);
    }
}

// ---- Conversion and encoding ----

TEST(ConvertToSrgb8InPlace, MapsEveryChannelInMemoryOrder)
{
    const Vorn::IntRect window = Vorn::makeRect(-2, 7, 3, 8);
    const Rgb16Image original = noiseImage(window);
    Rgb16Image img = original;
    const SrgbTable& table = srgbTable();
    const unsigned char* out = convertToSrgb8InPlace(img, table);
    ASSERT_EQ(out, reinterpret_cast<const unsigned char*>(img.pixels()));
    for (std::size_t k = 0; k < original.pixelCount(); ++k)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(out[3 * k + c], table[original.pixels()[k][c]]) << k;
    Rgb16Image empty;
    EXPECT_EQ(convertToSrgb8InPlace(empty, table), nullptr);
}

// The contrast table folded into the conversion gives the bytes of the stretch's rewrite
// followed by the conversion, and prints the same; with and without a mask, and where the mask
// covers only part of the image.
TEST(ConvertToSrgb8InPlace, WithTheContrastTableEqualsStretchThenConvert)
{
    const Vorn::IntRect window = Vorn::makeRect(-4, 60, 2, 41);
    struct Case {
        const char* name;
        Vorn::IntRect maskWindow;  // empty: no mask
    };
    const Case cases[] = {{"no mask", Vorn::makeRect(0, 0, 0, 0)},
                          {"whole mask", window},
                          {"part of the image", Vorn::makeRect(10, 70, -5, 20)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Vorn::Image<unsigned char>> masks;
        if (!c.maskWindow.empty()) {
            masks.emplace_back(c.maskWindow);
            std::size_t k = 0;
            for (unsigned char& m : masks.back())
                m = (k++ % 3) ? 255 : 0;
        }
        Rgb16Image stretched = noiseImage(window);
        Rgb16Image folded = stretched;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(stretchContrast({&stretched}, masks, {0, 0, 0}, {1000, 1000, 1000}));
        const std::string printed = testing::internal::GetCapturedStdout();
        const unsigned char* want = convertToSrgb8InPlace(stretched, srgbTable());
        ContrastTable table;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(contrastTable({&folded}, masks, {0, 0, 0}, {1000, 1000, 1000}, table));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), printed);
        const unsigned char* got = convertToSrgb8InPlace(folded, table, srgbTable());
        ASSERT_EQ(got, reinterpret_cast<const unsigned char*>(folded.pixels()));
        ASSERT_TRUE(std::equal(got, got + 3 * folded.pixelCount(), want));
    }
}

// The JPEG of the in-place pixels is the one an 8-bit image of them saves.
TEST(SaveJpegReplacing, SameBytesAsTheImageSaveOperation)
{
    ScratchDir dir;
    const Vorn::IntRect window = Vorn::makeRect(0, 37, 0, 23);
    Rgb16Image img = noiseImage(window);
    Vorn::Image<Vorn::RGB<unsigned char>> eight(window);
    for (std::size_t k = 0; k < img.pixelCount(); ++k)
        for (int c = 0; c < 3; ++c)
            eight.pixels()[k][c] = srgbTable()[img.pixels()[k][c]];
    ASSERT_TRUE(eight.saveJPEG((dir / "reference.jpg").string(), 95)) << eight.error();

    const unsigned char* rgb = convertToSrgb8InPlace(img, srgbTable());
    ASSERT_TRUE(saveJpegReplacing(rgb, 37, 23, (dir / "IMG_1.jpg").string(), 95));
    EXPECT_EQ(dir.read("IMG_1.jpg"), dir.read("reference.jpg"));
    EXPECT_FALSE(saveJpegReplacing(nullptr, 37, 23, (dir / "IMG_2.jpg").string(), 95));
    EXPECT_FALSE(dir.exists("IMG_2.jpg"));
}

// ---- With a surface ----

// The mask of the subject as a depth buffer's triangle-id image gives it: 255 where it holds a
// triangle id (anything but nullId), else 0.
Vorn::Image<unsigned char> maskFromTriangleIds(const Vorn::Image<unsigned int>& ids,
                                               unsigned int nullId = 0xFFFFFFFFu)
{
    Vorn::Image<unsigned char> mask;
    mask.setWindow(ids.window());
    const std::size_t n = std::min(mask.pixelCount(), ids.pixelCount());
    const unsigned int* id = ids.pixels();
    unsigned char* m = mask.pixels();
    for (std::size_t k = 0; k < n; ++k)
        m[k] = id[k] != nullId ? 255 : 0;
    return mask;
}

TEST(MaskFromTriangleIds, CoveredPixelsAre255)
{
    Vorn::Image<unsigned int> ids(Vorn::makeRect(10, 13, -1, 1));
    const unsigned int values[] = {0, 0xFFFFFFFFu, 7, 0xFFFFFFFEu, 0xFFFFFFFFu, 3};
    std::copy(std::begin(values), std::end(values), ids.begin());
    const Vorn::Image<unsigned char> mask = maskFromTriangleIds(ids);
    ASSERT_EQ(mask.window(), ids.window());
    const unsigned char expected[] = {255, 0, 255, 255, 0, 255};
    EXPECT_TRUE(std::equal(mask.begin(), mask.end(), std::begin(expected), std::end(expected)));
}

TEST(OrientationFile, ThreeLinesReplacingAnEarlierFile)
{
    ScratchDir dir;
    dir.put("IMG_7.jpg.info", "an older and much longer orientation file\n\n\n");
    const std::string path = (dir / "IMG_7.jpg.info").string();
    ASSERT_TRUE(writeOrientationFile(path, "2017-05-01T10:00:00+02:00", 3, true));
    EXPECT_EQ(dir.read("IMG_7.jpg.info"),
              "date=2017-05-01T10:00:00+02:00\nnRotToUp=3\nisMirrored=1\n");
    ASSERT_TRUE(writeOrientationFile(path, "", 0, false));
    EXPECT_EQ(dir.read("IMG_7.jpg.info"), "date=\nnRotToUp=0\nisMirrored=0\n");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"IMG_7.jpg.info"});
    EXPECT_FALSE(writeOrientationFile((dir / "missing/x.jpg.info").string(), "", 0, false));
}

// ---- Writing through a temporary file ----

class ReplaceFile : public testing::Test {
protected:
    std::string path(const std::string& rel) const { return (dir / rel).string(); }
    static bool writeText(std::FILE* f, const char* text) { return std::fputs(text, f) >= 0; }
    ScratchDir dir;
};

// Final names of the longest length a file name may have (the JPEG's and the orientation
// file's): the temporary file on the way is named apart from them.
TEST_F(ReplaceFile, LongestFinalNames)
{
    const std::string jpeg = std::string(251, 'j') + ".jpg";
    const std::string info = std::string(246, 'i') + ".jpg.info";
    EXPECT_TRUE(writeFileReplacing(path(jpeg), [](std::FILE* f) { return writeText(f, "long"); }));
    EXPECT_TRUE(writeOrientationFile(path(info), "", 0, false));
    EXPECT_EQ(dir.read(jpeg), "long");
    EXPECT_EQ(dir.read(info), "date=\nnRotToUp=0\nisMirrored=0\n");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{info, jpeg}));
}

// ---- The whole step ----

struct Gathered {
    explicit Gathered(const ScratchDir& dir)
    {
        dir.put("cap/a.CR2", "raw");
        dir.put("cap/capture.cptr", "Taken 2017-05-01T10:00:00Z\n");
        dir.put("cap/context", "White");
        folder = (dir / "cap").string();
        const char* argv[] = {"viewmint", "-cf", folder.c_str()};
        state = std::make_unique<RunState>(3, argv);
        status = prepareRun(*state);
    }
    std::string folder;
    std::unique_ptr<RunState> state;
    int status;
};

// The step's JPEG is the one of the plain sequence: a sharpened copy pasted back, the contrast
// stretch, a separate 8-bit image through the sRGB table, saveJPEG(path, 95).
TEST(ProcessImage, JpegEqualsThePlainSequence)
{
    ScratchDir dir;
    Gathered g(dir);
    ASSERT_EQ(g.status, continueRun);
    RunState& s = *g.state;
    constexpr unsigned w = 120, h = 80;
    const samplescene::Scene scene = samplescene::turntableScene(1, w, h);
    const samplescene::Sensor sensor;
    Vorn::DngInfo info;
    info.blackLevel = sensor.blackLevel;
    info.whiteLevel = sensor.whiteLevel;
    std::copy(std::begin(sensor.neutral), std::end(sensor.neutral), info.asShotNeutral);
    const std::vector<std::uint16_t> mosaic =
        samplescene::exposeMosaic(samplescene::renderView(scene, 0), w, h, sensor, 7, 0);
    std::string error;
    ASSERT_TRUE(Vorn::writeCfaDng((dir / "cap/a.CR2").string(), mosaic.data(), w, h, info, &error))
        << error;

    testing::internal::CaptureStdout();
    processImage(s, 0);
    ASSERT_EQ(s.results[0], "a.jpg");

    std::string reason;
    std::unique_ptr<Rgb16Image> decoded = loadRawLinear16((dir / "cap/a.CR2").string(), reason);
    ASSERT_TRUE(decoded) << reason;
    const SharpenSettings usm = sharpenSettings(s.viewProfile, s.variant, "a");
    const Rgb16Image sharpened = Vorn::unsharpMask(*decoded, usm.sigma, 1.0, usm.amount);
    for (int y = sharpened.window().y.lo; y < sharpened.window().y.hi; ++y)
        for (int x = sharpened.window().x.lo; x < sharpened.window().x.hi; ++x)
            decoded->pixel(x, y) = sharpened.pixel(x, y);
    ASSERT_TRUE(stretchContrast({decoded.get()}, {}, {0, 0, 0}, {1000, 1000, 1000}));
    const std::string printed = testing::internal::GetCapturedStdout();
    SrgbTable table;
    fillSrgbTable(table);
    Vorn::Image<Vorn::RGB<unsigned char>> eight(decoded->window());
    for (std::size_t k = 0; k < decoded->pixelCount(); ++k)
        for (int c = 0; c < 3; ++c)
            eight.pixels()[k][c] = table[decoded->pixels()[k][c]];
    ASSERT_TRUE(eight.saveJPEG((dir / "reference.jpg").string(), 95)) << eight.error();

    EXPECT_EQ(dir.read("cap/a.jpg"), dir.read("reference.jpg"));
    // The same contrast report twice: once from the step, once from the reference.
    const std::size_t half = printed.size() / 2;
    EXPECT_EQ(printed.substr(0, half), printed.substr(half));
}

// ---- An image started before the run's preparation has ended ----

// The step decodes, then waits for the start: opened, the image goes on with the messages of its
// decode in their order; cancelled, nothing of it is printed, written or recorded.
TEST(DeferredStart, ImageWaitsThenGoesOnOrIsDropped)
{
    for (const bool goesOn : {true, false}) {
        SCOPED_TRACE(goesOn);
        ScratchDir dir;
        Gathered g(dir);
        ASSERT_EQ(g.status, continueRun);
        RunState& s = *g.state;
        vmtest::ConsoleRecorder recorder;
        s.start.defer();
        std::thread image([&s] { processImage(s, 0); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(recorder.messages.empty());
        if (goesOn)
            s.start.open();
        else
            s.start.cancel();
        image.join();

        std::vector<std::string> texts;
        for (const vmtest::CapturedMessage& m : recorder.messages)
            texts.push_back(m.text);
        const std::string raw = g.folder + "/a.CR2";
        if (goesOn)
            EXPECT_EQ(texts,
                      (std::vector<std::string>{"Cannot decode file " + raw, "dcraw return code 1",
                                                "viewmint: failed to load image from file " + raw +
                                                    "; reason given was \"" + raw +
                                                    ": the file holds 3 bytes, too few for a raw "
                                                    "image\""}));
        else
            EXPECT_TRUE(texts.empty());
        EXPECT_EQ(s.results[0], "");
        EXPECT_EQ(folderEntries(dir / "cap"),
                  (std::vector<std::string>{"a.CR2", "capture.cptr", "context"}));
    }
}

// ---- Stopping the run from a worker ----

constexpr int stopImages = 64;
std::atomic<bool> started[stopImages];
std::atomic<bool> finished[stopImages];
std::atomic<bool> startedAfterStop[stopImages];
std::atomic<int> startsSoFar{0};
std::atomic<int> stoppingImage{-1};

// The fourth image to start meets a condition that ends the run (like an orientation file that
// cannot be created); the others take a while, as real images do. The three started before it
// take longer than it does: they end after its request (a deadline of a minute only keeps a
// broken loop from waiting for ever), so that no thread of a team of four is free for another
// image before the request, whatever order the runtime hands the images out in.
void stoppingStep(RunState& s, std::size_t i)
{
    startedAfterStop[i] = s.stop.requested();
    started[i] = true;
    const int nth = ++startsSoFar;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (nth == 4) {
        stoppingImage = int(i);
        s.stop.request(2);
        s.stop.request(1);  // a later request keeps the first exit code
    }
    for (int waited = 0; nth < 4 && !s.stop.requested() && waited < 60000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    finished[i] = true;
}

TEST(StopRequest, LoopHandsOutNoImageAfterwardsAndRunningOnesFinish)
{
    ScratchDir dir;
    Gathered g(dir);
    ASSERT_EQ(g.status, continueRun);
    RunState& s = *g.state;
    s.rawPaths.assign(stopImages, "p");
    s.baseNames.assign(stopImages, "b");
    s.results.assign(stopImages, "");
    EXPECT_FALSE(s.stop.requested());

    // A team of four, whatever the machine's processor count: a fifth image goes only to a
    // thread that has finished its image.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(4);
    processAllImages(s, stoppingStep);
    omp_set_num_threads(saved);
    EXPECT_TRUE(s.stop.requested());
    EXPECT_EQ(s.stop.exitCode(), 2);
    int startedCount = 0, lateStarts = 0;
    for (int i = 0; i < stopImages; ++i) {
        if (!started[i])
            continue;
        ++startedCount;
        lateStarts += startedAfterStop[i];
        EXPECT_TRUE(finished[i]) << i;
    }
    ASSERT_GE(stoppingImage.load(), 0);
    EXPECT_TRUE(started[stoppingImage.load()]);
    EXPECT_EQ(startedCount, 4);
    // Only an image handed out in the instant of the request may start after it.
    EXPECT_LE(lateStarts, 4);
}

}  // namespace
