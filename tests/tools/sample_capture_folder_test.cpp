// make-sample-capture into a folder that is not simply there or missing: one another run is
// writing into at the same moment, one with the sticky bit holding another user's file, an --out
// or a file of the folder that is a symbolic link, and a second name of an earlier file that
// cannot be removed once the names are given. Each run is decided before its work or said at its
// end, and no run leaves a name of its own behind that it cannot take back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "RunAs.h"
#include "RunProgram.h"
#include "Scratch.h"
#include "SyscallTrace.h"

namespace {

namespace fs = std::filesystem;
using vmtest::folderEntries;
using vmtest::temporariesUnder;

std::vector<std::string> captureArgs(const std::string& out, unsigned count,
                                     const std::string& taken = "2017-05-01T10:00:00Z")
{
    return {"--out",       out,  "--count",  std::to_string(count),
            "--width",     "22", "--height", "22",
            "--triangles", "8",  "--taken",  taken};
}

std::vector<std::string> captureFiles(unsigned count)
{
    std::vector<std::string> names = {"camerainfo", "capture.cptr", "context", "subject.tom"};
    for (unsigned k = 1; k <= count; ++k) {
        const std::string stem = "IMG_000" + std::to_string(k);
        names.push_back(stem + ".CR2");
        names.push_back(stem + ".sfcm");
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A file of the capture a run with these arguments (--out first) makes alone.
std::string referenceFile(const std::vector<std::string>& args, const std::string& name)
{
    vmtest::ScratchDir dir;
    EXPECT_EQ(vmtest::runProgram(SAMPLE_CAPTURE_PROGRAM, args, dir.path()).exitCode, 0);
    return dir.read(args[1] + "/" + name);
}

// Whether the main thread of process pid waits in a write to its standard output.
bool waitsWritingStandardOutput(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string call, fd;
    in >> call >> fd;
    return call == std::to_string(SYS_write) && fd == "0x1";
}

// Two runs into one existing, empty folder at once: the first holds it from its start, so the
// second is refused rather than mixed with it. The first is held still in the write of its closing
// line (its standard output a pipe filled beforehand), after its files are written and before
// they take their names; the second runs to its end meanwhile; then the pipe is read.
TEST(SampleCaptureFolder, ASecondRunAtOnceIsRefused)
{
    vmtest::ScratchDir dir;
    fs::create_directories(dir / "c");
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int capacity = ::fcntl(ends[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const std::string filler(std::size_t(capacity), 'x');
    ASSERT_EQ(::write(ends[1], filler.data(), filler.size()), ssize_t(filler.size()));

    const std::vector<std::string> firstArgs = captureArgs("c", 2, "2017-05-01T10:00:00Z");
    const std::string errPath = dir.file("first.err");
    const pid_t first =
        vmtest::startWithStandardOutput(SAMPLE_CAPTURE_PROGRAM, firstArgs, dir.path(),
                                        {{"OMP_WAIT_POLICY", "passive"}}, ends[1], errPath);
    ::close(ends[1]);
    // Only a bound on a run that went wrong: the verdict never depends on it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!waitsWritingStandardOutput(first) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(waitsWritingStandardOutput(first));

    const vmtest::RunResult second = vmtest::runProgram(
        SAMPLE_CAPTURE_PROGRAM, captureArgs("c", 3, "2018-06-02T11:00:00Z"), dir.path());
    EXPECT_EQ(second.exitCode, 1) << second.err;
    EXPECT_NE(second.err.find("make-sample-capture: c is locked by another process"),
              std::string::npos)
        << second.err;

    std::string printed;
    char buffer[65536];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, std::size_t(got));
    ::close(ends[0]);
    const vmtest::RunResult r = vmtest::waitForProgram(first, dir.file("none"), errPath, 120);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(printed.find("make-sample-capture: wrote 2 raw images"), std::string::npos);
    // The first run's capture, whole and alone.
    EXPECT_EQ(folderEntries(dir / "c"), captureFiles(2));
    EXPECT_EQ(dir.read("c/capture.cptr"), referenceFile(firstArgs, "capture.cptr"));
    EXPECT_EQ(dir.read("c/IMG_0002.CR2"), referenceFile(firstArgs, "IMG_0002.CR2"));
}

// Any process that may read a folder can lock it (flock on a descriptor opened to read it), here a
// plain user's: a run into it is refused, saying only what is known, and leaves it as it was.
TEST(SampleCaptureFolder, AFolderLockedByAnotherProcessIsSaidSo)
{
    const vmtest::PlainUser user = vmtest::plainUser();
    if (!user.available)
        GTEST_SKIP() << user.why;
    vmtest::ScratchDir dir;
    dir.put("c/notes.txt", "the user's\n");
    vmtest::openFoldersToEveryone(dir.path());
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int result = vmtest::runAs(user, [&] {
            const int fd = ::open((dir / "c").c_str(), O_RDONLY | O_DIRECTORY);
            char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
            if (::write(ready[1], &c, 1) != 1 || ::read(done[0], &c, 1) != 1)
                return 1;
            return 0;
        });
        ::_exit(result);
    }
    char locked = 0;
    ASSERT_EQ(::read(ready[0], &locked, 1), 1);
    ASSERT_EQ(locked, 1);
    const vmtest::RunResult r =
        vmtest::runProgram(SAMPLE_CAPTURE_PROGRAM, captureArgs("c", 1), dir.path());
    ASSERT_EQ(::write(done[1], &locked, 1), 1);
    int status = 0;
    ::waitpid(holder, &status, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        ::close(fd);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err,
              "make-sample-capture: c is locked by another process (a run of make-sample-capture "
              "writing into it holds it so): write the capture into a new or empty folder\n");
    EXPECT_EQ(folderEntries(dir / "c"), std::vector<std::string>{"notes.txt"});
}

// In a folder with the sticky bit (mode 1777, as /tmp) holding another user's subject.tom (mode
// 0666: writable, but only its owner may remove or replace it there), a run fails before any file
// takes its name, naming the file, and leaves the folder as it was: no second name of that file,
// which it could not remove again. A second run does the same.
TEST(SampleCaptureFolder, AnotherUsersFileInAStickyFolder)
{
    const vmtest::PlainUser user = vmtest::plainUser();
    if (!user.available || !user.switches)
        GTEST_SKIP() << (user.available ? "needs root to give the file another owner" : user.why);
    vmtest::ScratchDir dir;
    dir.put("c/subject.tom", "root's surface\n");
    fs::permissions(dir / "c/subject.tom", fs::perms(0666));
    vmtest::openFoldersToEveryone(dir.path());
    ASSERT_EQ(::chmod((dir / "c").c_str(), 01777), 0);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        const vmtest::RunResult r =
            vmtest::runProgramAs(user, SAMPLE_CAPTURE_PROGRAM, captureArgs("c", 1), dir.path());
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("make-sample-capture: failed to write c/subject.tom; reason given was "
                             "\"Operation not permitted\""),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(folderEntries(dir / "c"), std::vector<std::string>{"subject.tom"});
        EXPECT_EQ(dir.read("c/subject.tom"), "root's surface\n");
    }
}

// An --out that is a symbolic link is written through, decided before the work: the folder it
// leads to takes the capture (made where it does not exist yet, its own folders too) and the link
// stays; a link to a file is refused as a file in the way, before anything is written.
TEST(SampleCaptureFolder, OutThroughASymbolicLink)
{
    struct Case {
        const char* name;
        const char* leadsTo;  // relative to the scratch folder
        bool existingFolder;
        bool file;
    };
    const Case cases[] = {
        {"ToNothingYet", "made", false, false},
        {"IntoFoldersNotThereYet", "deep/er/made", false, false},
        {"ToAnEmptyFolder", "made", true, false},
        {"ToAFile", "notes.txt", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::ScratchDir dir;
        if (c.existingFolder)
            fs::create_directories(dir / c.leadsTo);
        if (c.file)
            dir.put(c.leadsTo, "the user's\n");
        fs::create_symlink(c.leadsTo, dir / "nn");
        const vmtest::RunResult r =
            vmtest::runProgram(SAMPLE_CAPTURE_PROGRAM, captureArgs("nn", 1), dir.path());
        EXPECT_TRUE(fs::is_symlink(dir / "nn"));
        EXPECT_EQ(temporariesUnder(dir.path()), std::vector<std::string>{});
        if (c.file) {
            EXPECT_EQ(r.exitCode, 1) << r.err;
            EXPECT_EQ(r.err,
                      "make-sample-capture: failed to create folder nn; reason given was \"a "
                      "file of that name is in the way\"\n");
            EXPECT_EQ(dir.read(c.leadsTo), "the user's\n");
            continue;
        }
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(folderEntries(dir / c.leadsTo), captureFiles(1));
    }
}

// A file of an existing folder that is a symbolic link to a file elsewhere, on this file system or
// another (/dev/shm, where it is one): written through, its temporary file made beside the file
// it leads to, so that no rename crosses file systems; the link stays.
TEST(SampleCaptureFolder, AFileLinkedElsewhereIsWrittenThrough)
{
    struct Elsewhere {
        const char* name;
        std::string root;
    };
    std::vector<Elsewhere> places = {{"SameFileSystem", ""}};
    struct stat shm, scratch;
    const vmtest::ScratchDir probe;
    if (::stat("/dev/shm", &shm) == 0 && ::stat(probe.path().c_str(), &scratch) == 0 &&
        shm.st_dev != scratch.st_dev && ::access("/dev/shm", W_OK) == 0)
        places.push_back({"AnotherFileSystem", "/dev/shm"});
    const std::vector<std::string> args = captureArgs("c", 1);
    const std::string subject = referenceFile(args, "subject.tom");
    for (const Elsewhere& place : places) {
        SCOPED_TRACE(place.name);
        vmtest::ScratchDir dir;
        std::string pattern =
            (place.root.empty() ? dir.file("other") : place.root + "/vmtest_") + "XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        const fs::path other = pattern;
        std::ofstream(other / "subject.tom") << "earlier surface\n";
        fs::create_directories(dir / "c");
        fs::create_symlink(other / "subject.tom", dir / "c/subject.tom");
        const vmtest::RunResult r = vmtest::runProgram(SAMPLE_CAPTURE_PROGRAM, args, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(dir / "c/subject.tom"));
        EXPECT_EQ(vmtest::readWholeFile(other / "subject.tom"), subject);
        EXPECT_EQ(temporariesUnder(dir.path()), std::vector<std::string>{});
        EXPECT_EQ(temporariesUnder(other), std::vector<std::string>{});
        fs::remove_all(other);
    }
}

// A second name of an earlier file that cannot be removed once every file has its name (its
// removal failing with EIO, injected at that call) is said, with the system's reason, and the run
// ends with exit code 1; the capture is whole.
TEST(SampleCaptureFolder, ASecondNameNotRemovedIsSaid)
{
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    const std::vector<std::string> args = captureArgs("c", 1);
    const auto prepare = [](const vmtest::ScratchDir& dir) {
        dir.put("c/context", "earlier context\n");
    };
    vmtest::ScratchDir counting;
    prepare(counting);
    const std::vector<vmtest::TracedCall> calls =
        vmtest::tracedCalls(SAMPLE_CAPTURE_PROGRAM, args, counting.path(), "unlink,unlinkat");
    // The earlier context's second name beside it, removed once the names are given.
    const auto secondName = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
        return call.line.rfind("unlink(\"c/.vm-", 0) == 0;
    });
    ASSERT_NE(secondName, calls.end());
    vmtest::ScratchDir dir;
    prepare(dir);
    const vmtest::RunResult r = vmtest::runUnderStrace(
        SAMPLE_CAPTURE_PROGRAM, args, dir.path(),
        {"-e", vmtest::injectionAt(calls, std::size_t(secondName - calls.begin()), "error=EIO")});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(", a second name of the earlier c/context; reason given was "
                         "\"Input/output error\""),
              std::string::npos)
        << r.err;
    std::vector<std::string> entries = folderEntries(dir / "c");
    const std::vector<std::string> left = temporariesUnder(dir / "c");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(r.err.find("failed to remove c/" + left[0]), std::string::npos) << r.err;
    EXPECT_EQ(dir.read("c/" + left[0]), "earlier context\n");
    entries.erase(std::find(entries.begin(), entries.end(), left[0]));
    EXPECT_EQ(entries, captureFiles(1));
}

}  // namespace
