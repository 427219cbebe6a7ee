// make-sample-capture into a folder that is not simply there or missing: one another run is
// writing into at the same moment, one with the sticky bit holding another user's file, an --out
// or a file of the folder that is a symbolic link, a second name of an earlier file or the
// emptied working folder that cannot be removed once the names are given, a folder whose names
// cannot be forced to the disk, a working folder another user moves away and replaces, a
// set-group-id folder, an odd umask, a folder that cannot be written or keeps every name made in
// it. Each run is decided before its work or said at its end, and no run leaves a name of its own
// behind that it cannot take back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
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
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FileAccess.h"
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
              "make-sample-capture: c is locked by another process (another make-sample-capture "
              "writing into it, or any process that may read it): write the capture into a new or "
              "empty folder\n");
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
    // The earlier context's second name beside it, removed (through the folder's descriptor) once
    // the names are given.
    const auto secondName = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
        return call.name == "unlinkat" && call.line.find("\".vm-") != std::string::npos &&
               call.line.find("AT_REMOVEDIR") == std::string::npos;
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

// After the renames into an existing folder, a late failure is said with the system's reason
// (EIO injected at the call) and names what failed: the folder whose names could not be forced to
// the disk (every name then taken back, exit code 1), or the emptied working folder that could
// not be removed (the capture whole, exit code 1, the folder left for the next run).
TEST(SampleCaptureFolder, ALateFailureNamesWhatFailed)
{
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    const std::vector<std::string> args = captureArgs("c", 1);
    struct Case {
        const char* name;
        const char* syscalls;
        std::function<bool(const vmtest::TracedCall&)> isIt;  // the last call that is
        std::string said;                                     // where every name is taken back
        bool whole;
    };
    const Case cases[] = {
        {"the folder's fsync after the renames", "fsync",
         [](const vmtest::TracedCall&) { return true; },
         "make-sample-capture: failed to write c; reason given was \"Input/output error\"\n",
         false},
        {"the removal of the emptied working folder", "unlinkat",
         [](const vmtest::TracedCall& call) {
             return call.line.find("AT_REMOVEDIR") != std::string::npos;
         },
         "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::ScratchDir counting;
        counting.put("c/");
        const std::vector<vmtest::TracedCall> calls =
            vmtest::tracedCalls(SAMPLE_CAPTURE_PROGRAM, args, counting.path(), c.syscalls);
        std::size_t at = calls.size();
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (c.isIt(calls[i]))
                at = i;
        ASSERT_LT(at, calls.size());
        vmtest::ScratchDir dir;
        dir.put("c/");
        const vmtest::RunResult r =
            vmtest::runUnderStrace(SAMPLE_CAPTURE_PROGRAM, args, dir.path(),
                                   {"-e", vmtest::injectionAt(calls, at, "error=EIO")});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        const std::vector<std::string> left = temporariesUnder(dir / "c");
        if (!c.whole) {
            EXPECT_EQ(r.err, "make-sample-capture: wrote IMG_0001.CR2 (1 of 1)\n" + c.said);
            EXPECT_EQ(folderEntries(dir / "c"), std::vector<std::string>{});
            continue;
        }
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(r.err,
                  "make-sample-capture: wrote IMG_0001.CR2 (1 of 1)\n"
                  "make-sample-capture: failed to remove c/" +
                      left[0] +
                      ", the emptied working folder of c; reason given was "
                      "\"Input/output error\"\n");
        std::vector<std::string> entries = folderEntries(dir / "c");
        entries.erase(std::find(entries.begin(), entries.end(), left[0]));
        EXPECT_EQ(entries, captureFiles(1));
        // The next run into it removes it, and is refused only for the raws it finds.
        const vmtest::RunResult next =
            vmtest::runProgram(SAMPLE_CAPTURE_PROGRAM, args, dir.path(), {}, 120);
        EXPECT_EQ(next.exitCode, 1);
        EXPECT_EQ(temporariesUnder(dir / "c"), std::vector<std::string>{});
    }
}

// The process whose parent is pid (the program strace started); 0 when there is none.
pid_t childOf(pid_t pid)
{
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream status(e.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("PPid:", 0) == 0 && std::stol(line.substr(5)) == pid)
                return pid_t(std::stol(e.path().filename().string()));
    }
    return 0;
}

// Another user ("nobody") who may write the folder the capture goes into moves the run's working
// folder away and puts a folder of their own in its place (mode 0777, holding links to a private
// file of root's), at a moment strace fixes: the run is stopped (SIGSTOP injected) at the call that
// made the working folder, or at the one that made its first raw image in it, until the other user
// is done. The run never writes through those links nor gives the other user's folder the
// capture's name: a new folder fails with a line saying what happened, exit code 1; into an
// existing folder the files, written into the run's own folder through its descriptor, take their
// names, and the working folder that cannot be removed is said.
TEST(SampleCaptureFolder, AWorkingFolderAnotherUserReplacesIsNeverWritten)
{
    const vmtest::PlainUser user = vmtest::plainUser();
    if (!user.switches)
        GTEST_SKIP() << "needs root, whose run another user races";
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    const std::string replaced =
        "another process moved or replaced what this run made under a temporary name";
    struct Case {
        const char* name;
        bool existing;     // shared/cap is there before the run
        const char* call;  // the call the run stops at: mkdirat of the working folder, or the
                           // openat that makes IMG_0001.CR2 in it
        std::string said;  // the line on standard error
        bool whole;        // the capture has its names
    };
    const Case cases[] = {
        {"new folder, replaced once made", false, "mkdirat",
         "make-sample-capture: failed to create folder shared/cap; reason given was \"" + replaced +
             "\"\n",
         false},
        {"new folder, replaced while written", false, "openat",
         "make-sample-capture: failed to write shared/cap; reason given was \"" + replaced + "\"\n",
         false},
        {"existing folder, replaced while written", true, "openat",
         ", the emptied working folder of shared/cap; reason given was \"" + replaced + "\"\n",
         true},
    };
    const std::vector<std::string> args = captureArgs("shared/cap", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto prepare = [&](const vmtest::ScratchDir& dir) {
            dir.put("private/secret", "root's\n");
            ::chmod(dir.file("private").c_str(), 0700);
            ::chmod(dir.file("private/secret").c_str(), 0600);
            dir.put(c.existing ? "shared/cap/" : "shared/");
            ::chmod(dir.file("shared").c_str(), 0777);
            ::chmod(dir.file("shared/cap").c_str(), 0777);
            ::chmod(dir.path().c_str(), 0755);
        };
        vmtest::ScratchDir counting;
        prepare(counting);
        const std::vector<vmtest::TracedCall> calls = vmtest::tracedCalls(
            SAMPLE_CAPTURE_PROGRAM, args, counting.path(), std::string("mkdirat,openat"));
        const auto stop = std::find_if(calls.begin(), calls.end(), [&](const auto& call) {
            return call.name == c.call &&
                   call.line.find(call.name == "mkdirat" ? "\".vm-" : "\"IMG_0001.CR2\"") !=
                       std::string::npos;
        });
        ASSERT_NE(stop, calls.end());
        vmtest::ScratchDir dir;
        prepare(dir);
        const fs::path shared = dir / "shared" / (c.existing ? "cap" : "");
        const vmtest::ScratchDir capture;
        const int out = ::open(capture.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        std::vector<std::string> straceArgs = {
            "-qq",
            "-o",
            "/dev/null",
            "-e",
            "signal=none",
            "-e",
            vmtest::injectionAt(calls, std::size_t(stop - calls.begin()), "signal=SIGSTOP"),
            SAMPLE_CAPTURE_PROGRAM};
        straceArgs.insert(straceArgs.end(), args.begin(), args.end());
        const pid_t strace = vmtest::startWithStandardOutput(
            vmtest::kStrace, straceArgs, dir.path(), vmtest::tracedEnvironment({}), out,
            capture.file("err"));
        ::close(out);
        // The call has been made once what it makes is there; the run then stays stopped.
        std::string made;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < giveUp) {
            const std::vector<std::string> found = temporariesUnder(shared);
            if (!found.empty() && (c.call == std::string("mkdirat") ||
                                   fs::exists(shared / found[0] / "IMG_0001.CR2"))) {
                made = found[0];
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(made.empty()) << "the run made no working folder";
        // The other user: the run's folder moved away, a folder of links in its place.
        EXPECT_EQ(vmtest::runAs(
                      user,
                      [&] {
                          std::error_code ec;
                          fs::rename(shared / made, shared / "moved", ec);
                          fs::create_directory(shared / made, ec);
                          fs::permissions(shared / made, fs::perms::all, ec);
                          for (const char* name : {"IMG_0001.CR2", "IMG_0001.sfcm", "subject.tom",
                                                   "capture.cptr", "camerainfo", "context"})
                              fs::create_symlink(dir / "private/secret", shared / made / name, ec);
                          return ec ? 1 : 0;
                      }),
                  0);
        const pid_t run = childOf(strace);
        ASSERT_GT(run, 0);
        ::kill(run, SIGCONT);
        const vmtest::RunResult r =
            vmtest::waitForProgram(strace, capture.file("out"), capture.file("err"), 120);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(dir.read("private/secret"), "root's\n");
        EXPECT_TRUE(fs::is_symlink(shared / made / "IMG_0001.CR2"));
        if (c.whole) {
            EXPECT_NE(r.out.find("make-sample-capture: wrote 1 raw images"), std::string::npos);
            // The run's own folder, emptied where the other user put it.
            EXPECT_EQ(folderEntries(shared / "moved"), std::vector<std::string>{});
            std::vector<std::string> entries = folderEntries(shared);
            entries.erase(std::find(entries.begin(), entries.end(), made));
            entries.erase(std::find(entries.begin(), entries.end(), "moved"));
            EXPECT_EQ(entries, captureFiles(1));
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(fs::exists(dir / "shared/cap"));
        }
    }
}

// A new folder in a set-group-id folder keeps the set-group-id bit a plain mkdir gives it (its
// files then take the shared folder's group), and under any umask, also one that takes the
// user's own permissions, the plain user's run writes its working folder and the folder has what
// a plain mkdir gives.
TEST(SampleCaptureFolder, ANewFolderHasWhatAPlainMkdirGives)
{
    const vmtest::PlainUser user = vmtest::plainUser();
    if (!user.available)
        GTEST_SKIP() << user.why;
    struct Case {
        const char* name;
        mode_t parentMode;
        mode_t umask;
    };
    const Case cases[] = {
        {"set-group-id folder", 02777, 022},
        {"umask 0277", 0777, 0277},
        {"umask 0377", 0777, 0377},
        {"umask 0777", 0777, 0777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::ScratchDir dir;
        dir.put("p/");
        vmtest::openFoldersToEveryone(dir.path());
        // A shared folder of the user's group, as a set-group-id folder is (a user outside it
        // cannot keep the bit on a folder of that group).
        ASSERT_EQ(::chown(dir.file("p").c_str(), uid_t(-1), user.gid), 0);
        ASSERT_EQ(::chmod(dir.file("p").c_str(), c.parentMode), 0);
        const mode_t before = ::umask(c.umask);
        const vmtest::RunResult r = vmtest::runProgramAs(user, SAMPLE_CAPTURE_PROGRAM,
                                                         captureArgs("p/cap", 1), dir.path(), 120);
        const int plain = vmtest::runAs(
            user, [&] { return ::mkdir(dir.file("p/plain").c_str(), 0777) == 0 ? 0 : 1; });
        ::umask(before);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        struct stat made {
        }, expected{};
        if (plain != 0 || ::stat(dir.file("p/cap").c_str(), &made) != 0 ||
            ::stat(dir.file("p/plain").c_str(), &expected) != 0) {
            ADD_FAILURE() << "a folder was not made";
            continue;
        }
        EXPECT_EQ(made.st_mode & 07777, expected.st_mode & 07777);
        EXPECT_EQ(made.st_gid, expected.st_gid);
        ::chmod(dir.file("p/cap").c_str(), 0700);
        EXPECT_EQ(folderEntries(dir / "p/cap"), captureFiles(1));
        EXPECT_EQ(temporariesUnder(dir.path()), std::vector<std::string>{});
    }
}

// A folder the run cannot make its working folder in, or where that folder could never be
// removed again (append-only, chattr +a; immutable, +i): refused before anything is written, with
// a line that says what failed, the folder left as it was, run after run.
TEST(SampleCaptureFolder, AFolderItCannotWorkInIsRefusedBeforeWriting)
{
    const vmtest::PlainUser user = vmtest::plainUser();
    struct Case {
        const char* name;
        const char* out;
        int flag;  // FS_APPEND_FL, FS_IMMUTABLE_FL, or 0 for a folder the user may not write
        std::string said;
    };
    const Case cases[] = {
        {"read-only folder", "f", 0,
         "make-sample-capture: failed to make a working folder in f; reason given was "
         "\"Permission denied (creating a temporary folder in folder f)\"\n"},
        {"append-only folder", "f", FS_APPEND_FL,
         "make-sample-capture: failed to make a working folder in f; reason given was "
         "\"Operation not permitted (folder f is append-only or immutable: nothing made in it "
         "could be renamed or removed again)\"\n"},
        {"new folder in an append-only folder", "f/cap", FS_APPEND_FL,
         "make-sample-capture: failed to create folder f/cap; reason given was \"Operation not "
         "permitted (folder f is append-only or immutable: nothing made in it could be renamed or "
         "removed again)\"\n"},
        {"immutable folder", "f", FS_IMMUTABLE_FL,
         "make-sample-capture: failed to make a working folder in f; reason given was "
         "\"Operation not permitted (folder f is append-only or immutable: nothing made in it "
         "could be renamed or removed again)\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.flag && !user.available) {
            std::cout << c.name << " not tried: " << user.why << "\n";
            continue;
        }
        vmtest::ScratchDir dir;
        dir.put("f/notes.txt", "the user's\n");
        vmtest::openFoldersToEveryone(dir.path());
        std::optional<vmtest::FolderFlag> keeps;
        if (!c.flag) {
            ASSERT_EQ(::chmod(dir.file("f").c_str(), 0555), 0);
        } else if (!keeps.emplace(dir / "f", c.flag).problem().empty()) {
            std::cout << c.name << " not tried: " << keeps->problem() << "\n";
            continue;
        }
        for (int run = 0; run < 2; ++run) {
            const vmtest::RunResult r =
                c.flag ? vmtest::runProgram(SAMPLE_CAPTURE_PROGRAM, captureArgs(c.out, 1),
                                            dir.path(), {}, 120)
                       : vmtest::runProgramAs(user, SAMPLE_CAPTURE_PROGRAM, captureArgs(c.out, 1),
                                              dir.path(), 120);
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, c.said);
            EXPECT_EQ(folderEntries(dir / "f"), std::vector<std::string>{"notes.txt"});
        }
    }
}

}  // namespace
