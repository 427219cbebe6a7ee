// A worker that runs out of memory fails its image with a message; the process and the other
// images go on. Under an address-space limit an image that ran out beside another is tried once
// more alone. Allocations are made to fail through a replaced global operator new, armed for
// one allocation size: that of the contrast step's table (3 x 65536 16-bit entries), made after
// the image was decoded and sharpened.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "DngWriter.h"
#include "RunProgram.h"
#include "SampleScene.h"
#include "Sanitizer.h"
#include "app/ProcessImage.h"
#include "app/RunState.h"

// The replacement below takes its memory from malloc, which the compiler cannot see when it
// pairs inlined allocations with their release.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<std::size_t> failingSize{0};
std::atomic<int> failuresLeft{-1};  // -1: every allocation of that size fails
std::atomic<int> failedAllocations{0};
}  // namespace

void* operator new(std::size_t n)
{
    if (n != 0 && n == failingSize.load(std::memory_order_relaxed) && failuresLeft.load() != 0) {
        if (failuresLeft.load() > 0)
            failuresLeft.fetch_sub(1);
        failedAllocations.fetch_add(1);
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

namespace fs = std::filesystem;
constexpr unsigned width = 64, height = 48;
constexpr std::size_t contrastTableBytes = 3 * 65536 * sizeof(unsigned short);

class OutOfMemory : public testing::Test {
protected:
    void SetUp() override
    {
        const samplescene::Scene scene = samplescene::turntableScene(1, width, height);
        const samplescene::Sensor sensor;
        const std::vector<std::uint16_t> mosaic = samplescene::exposeMosaic(
            samplescene::renderView(scene, 0), width, height, sensor, 1, 0);
        Vorn::DngInfo info;
        info.blackLevel = sensor.blackLevel;
        info.whiteLevel = sensor.whiteLevel;
        dir.put("cap/");
        std::string error;
        ASSERT_TRUE(Vorn::writeCfaDng((dir / "cap/IMG_0001.CR2").string(), mosaic.data(), width,
                                      height, info, &error))
            << error;
        dir.put("cap/capture.cptr", "Taken 2017-05-01T10:00:00Z\n");
        dir.put("cap/context", "White");
        folder = (dir / "cap/").string();
        const char* argv[] = {"viewmint", "-cf", folder.c_str()};
        state = std::make_unique<RunState>(3, argv);
        ASSERT_EQ(prepareRun(*state), continueRun);
    }

    vmtest::ScratchDir dir;
    std::string folder;
    std::unique_ptr<RunState> state;
};

TEST_F(OutOfMemory, FailsTheImageWithAMessage)
{
    RunState& s = *state;
    failedAllocations = 0;
    failingSize = contrastTableBytes;
    testing::internal::CaptureStderr();
    processAllImages(s, processImage);
    failingSize = 0;
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_GT(failedAllocations.load(), 0);
    EXPECT_EQ(err, "viewmint: failed to process image from file " + folder +
                       "IMG_0001.CR2; reason given was \"out of memory\"\n");
    EXPECT_EQ(s.results[0], "");
    EXPECT_FALSE(dir.exists("cap/IMG_0001.jpg"));

    // With memory to spare the same image goes through.
    processAllImages(s, processImage);
    EXPECT_EQ(s.results[0], "IMG_0001.jpg");
    EXPECT_TRUE(dir.exists("cap/IMG_0001.jpg"));
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(dir / "cap"))
        entries.push_back(e.path().filename());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"IMG_0001.CR2", "IMG_0001.jpg", "capture.cptr",
                                                 "context"}));
}

// Under an address-space limit of 4 GiB (set in this process, which gtest runs afresh for it):
// one image whose contrast table cannot be had once, with or without another image's ticket held
// beside it when it is admitted (the test's own, released once the image waits to be tried
// alone). Gives 0 when what followed is what was expected: beside another, the image is made on
// its second try and nothing is printed; alone, it fails for good with its message.
[[maybe_unused]] int failOnceUnderALimit(const std::string& folder, bool beside)
{
    const rlimit limit{rlim_t(4) << 30, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        return 2;
    const char* argv[] = {"viewmint", "-cf", folder.c_str()};
    RunState s(3, argv);
    if (!s.admission.limited() || prepareRun(s) != continueRun)
        return 3;
    MemoryAdmission::Ticket other;
    if (beside)
        other = s.admission.admit(std::size_t(1) << 20, nullptr);
    std::thread releaser([&] {
        // Until the image waits for it; a minute only keeps a broken admission from holding
        // the test for ever.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (other && s.admission.waiting() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        other.release();
    });
    failedAllocations = 0;
    failuresLeft = 1;
    failingSize = contrastTableBytes;
    testing::internal::CaptureStderr();
    processAllImages(s, processImage);
    failingSize = 0;
    const std::string err = testing::internal::GetCapturedStderr();
    releaser.join();
    if (failedAllocations.load() != 1)
        return 4;
    if (beside)
        return s.results[0] == "IMG_0001.jpg" && err.empty() ? 0 : 5;
    return s.results[0].empty() && err == "viewmint: failed to process image from file " + folder +
                                              "IMG_0001.CR2; reason given was \"out of memory\"\n"
               ? 0
               : 6;
}

TEST_F(OutOfMemory, BesideAnotherImageIsTriedOnceMoreAlone)
{
#if VMTEST_ADDRESS_SANITIZER
    GTEST_SKIP() << "address-space limits leave no room for the sanitizer";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const bool beside : {true, false}) {
        SCOPED_TRACE(beside ? "beside another image" : "alone");
        EXPECT_EXIT(std::exit(failOnceUnderALimit(folder, beside)), testing::ExitedWithCode(0), "");
    }
#endif
}

}  // namespace
