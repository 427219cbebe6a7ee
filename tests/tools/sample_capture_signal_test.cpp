// make-sample-capture ended by a signal at seeded moments: the k-th rename or write of the run
// (strace's signal injection is the counted hook, so nothing waits on the clock). SIGINT, SIGTERM
// and SIGHUP leave no file of the capture and no temporary; SIGKILL leaves what README says, and
// the next run removes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "Scratch.h"

namespace {

namespace fs = std::filesystem;
using vmtest::folderEntries;

const std::vector<std::string> kArgs = {"--out", "c",        "--count", "3",           "--width",
                                        "22",    "--height", "22",      "--triangles", "8"};
// The files of that capture, in the order they take their names.
const std::vector<std::string> kFiles = {
    "IMG_0001.CR2",  "IMG_0001.sfcm", "IMG_0002.CR2", "IMG_0002.sfcm", "IMG_0003.CR2",
    "IMG_0003.sfcm", "subject.tom",   "capture.cptr", "camerainfo",    "context"};

const char* const kStrace = "/usr/bin/strace";

bool straceWorks()
{
    static const bool works = [] {
        if (!fs::exists(kStrace))
            return false;
        vmtest::ScratchDir dir;
        return vmtest::runProgram(kStrace, {"-qq", "-o", "/dev/null", "/bin/true"}, dir.path())
                   .exitCode == 0;
    }();
    return works;
}

// The run with signal delivered at the k-th call of syscall.
vmtest::RunResult runSignalled(const vmtest::ScratchDir& dir, const std::string& syscall, int k,
                               int signal)
{
    std::vector<std::string> args = {
        "-qq",
        "-o",
        "/dev/null",
        "-e",
        "inject=" + syscall + ":signal=" + std::to_string(signal) + ":when=" + std::to_string(k),
        SAMPLE_CAPTURE_PROGRAM};
    args.insert(args.end(), kArgs.begin(), kArgs.end());
    return vmtest::runProgram(kStrace, args, dir.path(), {{"OMP_WAIT_POLICY", "passive"}}, 120);
}

std::vector<std::string> leftoversIn(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const std::string& name : folderEntries(folder))
        if (name.rfind(".vm-", 0) == 0)
            found.push_back(name);
    return found;
}

struct Moment {
    const char* syscall;
    int k;
};
// The call every rename of the run is (through the descriptors of the folders).
const char* const kRename = "renameat";
// Renames: a new folder takes its name in one; an existing one takes each file's (the first, one
// in the middle, the last). Writes: while the files are written.
const Moment kMoments[] = {{kRename, 1}, {kRename, 4}, {kRename, 10}, {"write", 2}, {"write", 6}};
// The caught signals take turns over the moments (they are caught alike).
int caughtAt(std::size_t moment)
{
    static const int kCaught[] = {SIGINT, SIGTERM, SIGHUP};
    return kCaught[moment % 3];
}

// Into a folder not there yet: a caught signal leaves neither the folder nor a temporary; SIGKILL
// leaves no folder, only a folder of temporaries beside it, which the next run removes.
TEST(SampleCaptureSignals, IntoANewFolder)
{
    if (!straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    for (std::size_t i = 0; i < std::size(kMoments); ++i) {
        const Moment& m = kMoments[i];
        if (m.k > 1 && m.syscall == kRename)
            continue;  // one rename only
        for (const int signal : {caughtAt(i), caughtAt(i + 1)}) {
            SCOPED_TRACE(std::string(m.syscall) + " " + std::to_string(m.k) + " " +
                         strsignal(signal));
            vmtest::ScratchDir dir;
            const vmtest::RunResult r = runSignalled(dir, m.syscall, m.k, signal);
            EXPECT_EQ(r.exitCode, -1) << r.err;  // ended by the signal
            EXPECT_FALSE(r.timedOut);
            EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{});
        }
        SCOPED_TRACE(std::string(m.syscall) + " " + std::to_string(m.k) + " SIGKILL");
        vmtest::ScratchDir dir;
        const vmtest::RunResult r = runSignalled(dir, m.syscall, m.k, SIGKILL);
        EXPECT_EQ(r.exitCode, -1) << r.err;
        EXPECT_FALSE(fs::exists(dir / "c"));
        // Killed before its folder of temporaries was made (a sanitizer's runtime writes too, so
        // the k-th write may come first), a run leaves nothing at all.
        const std::size_t left = leftoversIn(dir.path()).size();
        EXPECT_LE(left, 1u);
        EXPECT_EQ(folderEntries(dir.path()).size(), left);
        const vmtest::RunResult again =
            vmtest::runProgram(SAMPLE_CAPTURE_PROGRAM, kArgs, dir.path());
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"c"});
        EXPECT_EQ(folderEntries(dir / "c").size(), kFiles.size());
    }
}

// Into a folder that exists (holding a file of the user and an earlier "context"): a caught
// signal, during the renames too, leaves the folder as it was. SIGKILL during the renames leaves
// the files named so far under their names, the others in a folder of temporaries inside; the
// next run removes that folder, and is refused where a raw image had its name.
TEST(SampleCaptureSignals, IntoAnExistingFolder)
{
    if (!straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    const auto earlier = [](const vmtest::ScratchDir& dir) {
        dir.put("c/notes.txt", "the user's\n");
        dir.put("c/context", "earlier context\n");
    };
    for (std::size_t i = 0; i < std::size(kMoments); ++i) {
        const Moment& m = kMoments[i];
        {
            const int signal = caughtAt(i);
            SCOPED_TRACE(std::string(m.syscall) + " " + std::to_string(m.k) + " " +
                         strsignal(signal));
            vmtest::ScratchDir dir;
            earlier(dir);
            const vmtest::RunResult r = runSignalled(dir, m.syscall, m.k, signal);
            EXPECT_EQ(r.exitCode, -1) << r.err;
            EXPECT_EQ(folderEntries(dir / "c"), (std::vector<std::string>{"context", "notes.txt"}));
            EXPECT_EQ(dir.read("c/context"), "earlier context\n");
        }
        if (m.syscall != kRename)
            continue;
        SCOPED_TRACE(std::string(m.syscall) + " " + std::to_string(m.k) + " SIGKILL");
        vmtest::ScratchDir dir;
        earlier(dir);
        const vmtest::RunResult r = runSignalled(dir, m.syscall, m.k, SIGKILL);
        EXPECT_EQ(r.exitCode, -1) << r.err;
        // The k-th rename did not happen: the files before it have their names, the others are
        // in the folder of temporaries; the earlier file the k-th was to replace (context, the
        // last) has a second name beside it.
        std::vector<std::string> folders, files;
        for (const std::string& name : leftoversIn(dir / "c"))
            (fs::is_directory(dir / "c" / name) ? folders : files).push_back(name);
        ASSERT_EQ(folders.size(), 1u);
        EXPECT_EQ(files.size(), m.k == 10 ? 1u : 0u);
        for (const std::string& name : files)
            EXPECT_EQ(dir.read("c/" + name), "earlier context\n");
        const std::vector<std::string> inside = folderEntries(dir / "c" / folders[0]);
        for (std::size_t f = 0; f < kFiles.size(); ++f) {
            const bool named = f + 1 < std::size_t(m.k);
            EXPECT_EQ(std::count(inside.begin(), inside.end(), kFiles[f]), named ? 0 : 1)
                << kFiles[f];
            if (kFiles[f] != "context") {
                EXPECT_EQ(fs::exists(dir / "c" / kFiles[f]), named) << kFiles[f];
            }
        }
        EXPECT_EQ(dir.read("c/notes.txt"), "the user's\n");
        const bool rawNamed = m.k > 1;
        const vmtest::RunResult again =
            vmtest::runProgram(SAMPLE_CAPTURE_PROGRAM, kArgs, dir.path());
        EXPECT_EQ(again.exitCode, rawNamed ? 1 : 0) << again.err;
        EXPECT_EQ(leftoversIn(dir / "c"), std::vector<std::string>{});
    }
}

}  // namespace
