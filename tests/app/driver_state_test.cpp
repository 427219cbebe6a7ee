// What the driver gathers for the per-image step: the raw images in listing order, their base
// names, the capture date, the view profile, and the parallel loop that hands out the images.

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "RunProgram.h"
#include "app/RunState.h"
#include "platform/Process.h"

namespace {

struct Gathered {
    explicit Gathered(const std::vector<std::string>& words)
    {
        argv.push_back("viewmint");
        for (const std::string& w : words)
            argv.push_back(w.c_str());
        state = std::make_unique<RunState>(static_cast<int>(argv.size()), argv.data());
        status = prepareRun(*state);
    }
    std::vector<const char*> argv;
    std::unique_ptr<RunState> state;
    int status;
};

class DriverState : public testing::Test {
protected:
    void SetUp() override
    {
        dir.put("cap/x.cr2", "raw");
        dir.put("cap/Y.CR2", "raw");
        dir.put("cap/z.CR2.bak", "raw");
        dir.put("cap/sub/w.CR2", "raw");
        dir.put("cap/q.CR2/", "");
        dir.put("cap/capture.cptr", "# capture\nTaken 2017-05-01T10:00:00Z\n");
    }
    std::string folder() const { return (dir / "cap").string(); }
    vmtest::ScratchDir dir;
};

// Byte order puts upper case first; other extensions, sub-folders and folders named like raw
// images are left out.
TEST_F(DriverState, ListsTopLevelRawFilesInByteOrder)
{
    dir.put("cap/context", "White");
    Gathered g({"-cf", folder()});
    ASSERT_EQ(g.status, continueRun);
    const std::string f = folder() + "/";
    EXPECT_EQ(g.state->captureFolder, f);
    EXPECT_EQ(g.state->rawPaths, (std::vector<std::string>{f + "Y.CR2", f + "x.cr2"}));
    EXPECT_EQ(g.state->baseNames, (std::vector<std::string>{"Y", "x"}));
    EXPECT_EQ(g.state->captureDate, "2017-05-01T10:00:00Z");
    EXPECT_EQ(g.state->results, (std::vector<std::string>{"", ""}));
    EXPECT_FALSE(g.state->verbose);
    EXPECT_TRUE(g.state->surfacePath.empty());
}

TEST_F(DriverState, ViewProfileFromContextFile)
{
    struct Row {
        std::string context, profile, variant;
    } rows[] = {
        {" xp\n", "helix-view", "XP"},  {"XP", "helix-view", "XP"},
        {"white", "helix-view", ""},    {"\tWHITE\r\n", "helix-view", ""},
        {"black", "torso-fine", ""},    {"", "torso-fine", ""},
        {"XP White", "torso-fine", ""}, {"helix-view", "torso-fine", ""},
    };
    for (const Row& r : rows) {
        dir.put("cap/context", r.context);
        Gathered g({"-verbose", "-cf", folder()});
        ASSERT_EQ(g.status, continueRun) << r.context;
        EXPECT_EQ(g.state->viewProfile, r.profile) << r.context;
        EXPECT_EQ(g.state->variant, r.variant) << r.context;
        EXPECT_TRUE(g.state->verbose);
    }
}

TEST_F(DriverState, CaptureDateEmptyWhenMalformed)
{
    dir.put("cap/context", "XP");
    dir.put("cap/capture.cptr", "Taken 2017-05-01 10:00:00\nTaken 2017-05-01T10:00:00Z\n");
    Gathered g({"-cf", folder()});
    ASSERT_EQ(g.status, continueRun);
    EXPECT_EQ(g.state->captureDate, "");
}

TEST_F(DriverState, TeamSizeIsLogicalProcessorCount)
{
    dir.put("cap/context", "XP");
    Gathered g({"-cf", folder()});
    ASSERT_EQ(g.status, continueRun);
    EXPECT_EQ(omp_get_max_threads(), static_cast<int>(numLogicalProcessors()));
}

// Every image index is handed out exactly once, to the threads of one full team.
std::atomic<int> handled[200];
std::atomic<int> teamSizeSeen{0};

void countingStep(RunState& state, std::size_t i)
{
    handled[i].fetch_add(1);
    teamSizeSeen.store(omp_get_num_threads());
    state.results[i] = state.baseNames[i] + ".jpg";
}

TEST_F(DriverState, LoopHandlesEveryImageOnce)
{
    dir.put("cap/context", "XP");
    Gathered g({"-cf", folder()});
    ASSERT_EQ(g.status, continueRun);
    RunState& s = *g.state;
    s.rawPaths.assign(200, "p");
    s.baseNames.assign(200, "b");
    s.results.assign(200, "");
    processAllImages(s, countingStep);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(handled[i].load(), 1) << i;
    EXPECT_EQ(teamSizeSeen.load(), static_cast<int>(numLogicalProcessors()));
    EXPECT_EQ(finishRun(s), 0);
    const std::string recordText = vmtest::readWholeFile(dir / "cap/derived-2d-images");
    EXPECT_NE(recordText.find("\nimagesGenerated b.jpg b.jpg "), std::string::npos);
}

// While the start is deferred (the surface loading beside the first decodes), one thread of the
// team takes no image, so that the load keeps a processor; it joins once the run starts.
std::atomic<int> beganBeforeStart{0};
std::atomic<int> began{0};
std::atomic<int> deferredHandled[16];

void waitingStep(RunState& state, std::size_t i)
{
    if (!state.start.decided())
        beganBeforeStart.fetch_add(1);
    began.fetch_add(1);
    state.start.wait();  // as an image does after its decode
    deferredHandled[i].fetch_add(1);
}

TEST_F(DriverState, DeferredStartLeavesTheLoadAProcessor)
{
    dir.put("cap/context", "XP");
    Gathered g({"-cf", folder()});
    ASSERT_EQ(g.status, continueRun);
    RunState& s = *g.state;
    constexpr int team = 4, images = 16;
    s.rawPaths.assign(images, "p");
    s.baseNames.assign(images, "b");
    s.results.assign(images, "");
    s.start.defer();
    std::thread loop([&s] {
        omp_set_num_threads(team);
        processAllImages(s, waitingStep);
    });
    // Every thread that will take an image before the start has taken one well within this: a
    // minute keeps only a broken loop from holding the test for ever.
    for (int waited = 0; waited < 60000 && began.load() < team - 1; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(beganBeforeStart.load(), team - 1);
    s.start.open();
    loop.join();
    for (int i = 0; i < images; ++i)
        EXPECT_EQ(deferredHandled[i].load(), 1) << i;
}

// The record lists the written images in listing order, and a missing one makes the exit code 1.
TEST_F(DriverState, RecordListsWrittenImagesInOrder)
{
    dir.put("cap/context", "XP");
    dir.put("cap/a.CR2", "raw");
    Gathered g({"-cf", folder()});
    ASSERT_EQ(g.status, continueRun);
    RunState& s = *g.state;
    ASSERT_EQ(s.results.size(), 3u);
    s.results = {"Y.jpg", "", "x.jpg"};
    EXPECT_EQ(finishRun(s), 1);
    EXPECT_EQ(vmtest::readWholeFile(dir / "cap/derived-2d-images"),
              "version 0.6.1 (2017-04-10) (w.x64.gcc)\nexpandedCmdLine -cf " + folder() +
                  "\nimagesGenerated Y.jpg x.jpg\n");
    s.results = {"Y.jpg", "a.jpg", "x.jpg"};
    EXPECT_EQ(finishRun(s), 0);
    EXPECT_EQ(vmtest::readWholeFile(dir / "cap/derived-2d-images"),
              "version 0.6.1 (2017-04-10) (w.x64.gcc)\nexpandedCmdLine -cf " + folder() +
                  "\nimagesGenerated Y.jpg a.jpg x.jpg\n");
}

// The start of the images: without defer it is open and nobody waits; after defer the first
// open or cancel decides it for every image, those waiting and those that come later.
TEST(RunStartDecision, FirstDecisionAfterDeferHolds)
{
    enum Call { defer, open, cancel };
    struct Case {
        std::vector<Call> calls;
        bool goesOn;
    };
    const Case cases[] = {
        {{}, true},
        {{defer, open}, true},
        {{defer, cancel}, false},
        {{defer, open, cancel}, true},  // the loop's end cancels only an undecided start
        {{defer, cancel, open}, false},
        {{open, defer, cancel}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        RunStart start;
        std::vector<std::thread> waiting;
        std::atomic<int> wentOn{0}, dropped{0};
        for (int k = 0; k < 4; ++k)
            waiting.emplace_back([&] { (start.wait() ? wentOn : dropped).fetch_add(1); });
        for (const Call call : c.calls) {
            if (call == defer) {
                // Images are started only after the defer; those above saw the open start.
                for (std::thread& t : waiting)
                    t.join();
                waiting.clear();
                EXPECT_EQ(wentOn.exchange(0), 4);
                start.defer();
                EXPECT_FALSE(start.decided());
                EXPECT_FALSE(start.cancelled());
                for (int k = 0; k < 4; ++k)
                    waiting.emplace_back([&] { (start.wait() ? wentOn : dropped).fetch_add(1); });
            } else if (call == open) {
                start.open();
            } else {
                start.cancel();
            }
        }
        for (std::thread& t : waiting)
            t.join();
        EXPECT_TRUE(start.decided());
        EXPECT_EQ(start.cancelled(), !c.goesOn);
        EXPECT_EQ(start.wait(), c.goesOn);
        EXPECT_EQ(wentOn.load(), c.goesOn ? 4 : 0);
        EXPECT_EQ(dropped.load(), c.goesOn ? 0 : 4);
    }
}

}  // namespace
