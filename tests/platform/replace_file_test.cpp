// Writing a file through a temporary file beside it: new and replaced files, and failures that
// leave the final name and the folder as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "FileAccess.h"
#include "RunAs.h"
#include "Scratch.h"
#include "platform/FileUtil.h"
#include "platform/Process.h"
#include "platform/ReplaceFile.h"

namespace {

using vmtest::folderEntries;

namespace fs = std::filesystem;

class ReplaceFile : public testing::Test {
protected:
    std::string path(const std::string& rel) const { return (dir / rel).string(); }
    static bool writeText(std::FILE* f, const char* text) { return std::fputs(text, f) >= 0; }
    vmtest::ScratchDir dir;
};

TEST_F(ReplaceFile, NewAndReplacedFiles)
{
    EXPECT_TRUE(
        writeFileReplacing(path("a.jpg"), [](std::FILE* f) { return writeText(f, "new"); }));
    EXPECT_EQ(dir.read("a.jpg"), "new");
    EXPECT_TRUE(writeFileReplacing(path("a.jpg"), [](std::FILE* f) { return writeText(f, "2"); }));
    EXPECT_EQ(dir.read("a.jpg"), "2");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"a.jpg"});
}

// A failed or interrupted write never shows under the final name, and leaves no temporary file.
TEST_F(ReplaceFile, FailuresLeaveTheFinalNameAlone)
{
    dir.put("kept.jpg", "old");
    dir.put("folder.jpg/");
    auto halfThenFail = [](std::FILE* f) {
        writeText(f, "half");
        return false;
    };
    EXPECT_FALSE(writeFileReplacing(path("kept.jpg"), halfThenFail));
    EXPECT_FALSE(writeFileReplacing(path("new.jpg"), halfThenFail));
    EXPECT_THROW(writeFileReplacing(path("kept.jpg"),
                                    [](std::FILE* f) -> bool {
                                        writeText(f, "half");
                                        throw std::bad_alloc();
                                    }),
                 std::bad_alloc);
    EXPECT_FALSE(
        writeFileReplacing(path("folder.jpg"), [](std::FILE* f) { return writeText(f, "x"); }));
    EXPECT_FALSE(writeFileReplacing(path("missing/x.jpg"), [](std::FILE*) { return true; }));
    EXPECT_EQ(dir.read("kept.jpg"), "old");
    EXPECT_TRUE(fs::is_directory(dir / "folder.jpg"));
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"folder.jpg", "kept.jpg"}));
}

// A file written for path through a stream of its own, to take its name with others.
std::unique_ptr<PendingFile> pendingFile(const std::string& path, const char* text)
{
    auto file = std::make_unique<PendingFile>(path);
    int why = 0;
    if (!file->stream() || std::fputs(text, file->stream()) < 0 || !file->close(why))
        ADD_FAILURE() << path << " not written: " << std::strerror(why);
    return file;
}

// Several files given their names together: all of them, or none changed when one fails.
TEST_F(ReplaceFile, FilesTogether)
{
    dir.put("a.txt", "old a");
    std::size_t failedAt = 99;
    {
        const auto t1 = pendingFile(path("a.txt"), "new a");
        const auto t2 = pendingFile(path("b.txt"), "new b");
        ASSERT_TRUE(replaceFilesTogether({t1.get(), t2.get()}, failedAt));
    }
    EXPECT_EQ(dir.read("a.txt"), "new a");
    EXPECT_EQ(dir.read("b.txt"), "new b");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));

    // The last rename fails after the first ones went through (its temporary name no longer
    // leads to the file written): they are put back, a name that was new is removed again, and
    // what stands at that temporary name is not taken.
    {
        const auto t1 = pendingFile(path("a.txt"), "newer a");
        const auto t2 = pendingFile(path("c.txt"), "c");
        const auto t3 = pendingFile(path("d.txt"), "d");
        fs::remove(t3->path());
        dir.put(fs::path(t3->path()).filename().string(), "another's");
        errno = 0;
        EXPECT_FALSE(replaceFilesTogether({t1.get(), t2.get(), t3.get()}, failedAt));
        EXPECT_EQ(errno, kMadeFileReplaced);
        EXPECT_EQ(failedAt, 2u);
        EXPECT_EQ(dir.read("a.txt"), "new a");
        EXPECT_EQ(folderEntries(dir.path()).size(), 3u);  // and what stands at t3's name
        EXPECT_EQ(vmtest::readWholeFile(t3->path()), "another's");
        fs::remove(t3->path());
    }
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));

    // A folder in the way fails before anything moves.
    dir.put("e.txt/");
    {
        const auto t3 = pendingFile(path("b.txt"), "x");
        const auto t4 = pendingFile(path("e.txt"), "x");
        EXPECT_FALSE(replaceFilesTogether({t3.get(), t4.get()}, failedAt));
        EXPECT_EQ(failedAt, 1u);
        EXPECT_EQ(dir.read("b.txt"), "new b");
        EXPECT_EQ(folderEntries(dir.path()).size(), 5u);  // and the two temporaries
    }
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"a.txt", "b.txt", "e.txt"}));
}

// A file this process may not write is kept as it is, whatever may read it; a file it may write
// is replaced even where it may not read it. As root the writer runs as another user, since root
// may write any file.
TEST_F(ReplaceFile, AFileThisProcessMayNotWriteIsKept)
{
    const vmtest::PlainUser user = vmtest::plainUser();
    if (!user.available)
        GTEST_SKIP() << user.why;
    struct Case {
        const char* name;
        mode_t mode;
        bool replaced;
    };
    const Case cases[] = {
        {"none.jpg", 0000, false},       {"read-only.jpg", 0444, false},
        {"owner-read.jpg", 0400, false}, {"write-only.jpg", 0200, true},
        {"writable.jpg", 0644, true},
    };
    for (const Case& c : cases) {
        dir.put(c.name, "old");
        ::chown(path(c.name).c_str(), user.uid, user.gid);
        ASSERT_EQ(::chmod(path(c.name).c_str(), c.mode), 0);
    }
    vmtest::openFoldersToEveryone(dir.path());
    for (const Case& c : cases) {
        const int result = vmtest::runAs(user, [&] {
            return writeFileReplacing(path(c.name),
                                      [](std::FILE* f) { return writeText(f, "new"); })
                       ? 0
                       : 1;
        });
        EXPECT_EQ(result, c.replaced ? 0 : 1) << c.name;
        ::chmod(path(c.name).c_str(), 0644);
        EXPECT_EQ(dir.read(c.name), c.replaced ? "new" : "old") << c.name;
    }
    EXPECT_EQ(folderEntries(dir.path()).size(), std::size(cases));  // no temporary file left
}

// A failed write leaves the system's reason in errno, whichever way the file is written (a
// replacing write, a file to be named with others), and 0 when the writer failed on its own; the
// final name keeps its earlier file. The file-size limit is the process's own for the length of the
// case (SIGXFSZ ignored, as every program of the system has it).
TEST_F(ReplaceFile, AFailedWriteGivesTheSystemsReason)
{
    dir.put("kept.jpg", "old");
    dir.put("folder.jpg/");
    const std::string big(8192, 'x');
    const auto intoStream = [&](std::FILE* f) {
        return std::fwrite(big.data(), 1, big.size(), f) == big.size();
    };
    // A file to be named with others, closed by its own close.
    const auto pending = [&](const std::string& target) {
        PendingFile file(target);
        int why = 0;
        const bool written = file.stream() && intoStream(file.stream());
        const bool closed = file.close(why);
        errno = why;
        return written && closed;
    };
    struct Case {
        const char* name;
        std::string target;
        std::function<bool()> write;
        rlim_t fileSizeLimit;
        int error;
    };
    const Case cases[] = {
        {"stream beyond the limit", path("kept.jpg"),
         [&] { return writeFileReplacing(path("kept.jpg"), intoStream); }, 4096, EFBIG},
        {"pending file beyond the limit", path("kept.jpg"),
         [&] { return pending(path("kept.jpg")); }, 4096, EFBIG},
        {"writer fails on its own", path("kept.jpg"),
         [&] { return writeFileReplacing(path("kept.jpg"), [](std::FILE*) { return false; }); },
         RLIM_INFINITY, 0},
        {"onto a folder", path("folder.jpg"),
         [&] { return writeFileReplacing(path("folder.jpg"), intoStream); }, RLIM_INFINITY, EISDIR},
        {"into a missing folder", path("no/a.jpg"),
         [&] { return writeFileReplacing(path("no/a.jpg"), intoStream); }, RLIM_INFINITY, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct rlimit old;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit limit = old;
        limit.rlim_cur = c.fileSizeLimit;
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        errno = EINTR;  // whatever came before
        const bool written = c.write();
        const int error = errno;
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(written);
        EXPECT_EQ(error, c.error) << std::strerror(error);
        EXPECT_EQ(dir.read("kept.jpg"), "old");
        EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"folder.jpg", "kept.jpg"}));
    }
}

// A folder that keeps every name made in it (append-only, chattr +a; immutable, +i) could never
// lose a temporary file or folder made there: every way of writing a file into it is refused
// before anything is made, with the reason the rename or removal would give (EPERM), and the
// folder is left as it was, run after run.
TEST_F(ReplaceFile, AFolderThatKeepsEveryNameIsRefused)
{
    const auto text = [](std::FILE* f) { return writeText(f, "new"); };
    struct Writer {
        const char* name;
        std::function<bool(const std::string& folder)> write;
    };
    const Writer writers[] = {
        {"replacing a file",
         [&](const std::string& f) { return writeFileReplacing(f + "/a.txt", text); }},
        {"a new file",
         [&](const std::string& f) { return writeFileReplacing(f + "/b.txt", text); }},
        {"a file named with others",
         [&](const std::string& f) {
             PendingFile file(f + "/a.txt");
             std::size_t failedAt = 0;
             int why = 0;
             const bool ok = file.stream() && text(file.stream()) && file.close(why) &&
                             replaceFilesTogether({&file}, failedAt);
             if (why != 0)
                 errno = why;
             return ok;
         }},
        {"a set into the folder",
         [&](const std::string& f) {
             ReplacingFiles set;
             return set.begin(f) && set.write(f + "/a.txt", text) && set.commit();
         }},
        {"a set into a new folder in it",
         [&](const std::string& f) {
             ReplacingFiles set;
             return set.begin(f + "/new") && set.write(f + "/new/a.txt", text) && set.commit();
         }},
    };
    for (const auto& [flag, flagName] :
         {std::pair{FS_APPEND_FL, "append-only"}, std::pair{FS_IMMUTABLE_FL, "immutable"}}) {
        SCOPED_TRACE(flagName);
        dir.put("f/a.txt", "old");
        const vmtest::FolderFlag keeps(dir / "f", flag);
        if (!keeps.problem().empty()) {
            std::cout << "a folder " << flagName << " not tried: " << keeps.problem() << "\n";
            continue;
        }
        for (const Writer& w : writers)
            for (int run = 0; run < 2; ++run) {
                SCOPED_TRACE(std::string(w.name) + ", run " + std::to_string(run + 1));
                errno = 0;
                EXPECT_FALSE(w.write(path("f")));
                EXPECT_EQ(errno, EPERM) << std::strerror(errno);
                EXPECT_EQ(folderEntries(dir / "f"), std::vector<std::string>{"a.txt"});
                EXPECT_EQ(dir.read("f/a.txt"), "old");
            }
    }
}

// Files written as one set take their names together at the commit: before it, without it, or
// when it fails, no final name has changed and no temporary file stays.
TEST_F(ReplaceFile, SetsOfFilesTakeTheirNamesTogether)
{
    const auto text = [](const char* t) { return [t](std::FILE* f) { return writeText(f, t); }; };
    dir.put("a.txt", "old a");
    {
        ReplacingFiles set;
        ASSERT_TRUE(set.begin(dir.path().string()));
        ASSERT_TRUE(set.write(path("a.txt"), text("new a")));
        ASSERT_TRUE(set.write(path("b.png"), text("new b")));
        EXPECT_FALSE(set.write(path("c.txt"), [](std::FILE*) { return false; }));
        EXPECT_EQ(dir.read("a.txt"), "old a");
        EXPECT_EQ(folderEntries(dir.path()).size(), 2u);  // a.txt and the folder of temporaries
    }
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"a.txt"});

    dir.put("d.txt/");
    {
        ReplacingFiles set;
        ASSERT_TRUE(set.begin(dir.path().string()));
        ASSERT_TRUE(set.write(path("a.txt"), text("new a")));
        ASSERT_TRUE(set.write(path("d.txt"), text("new d")));
        std::string failed;
        EXPECT_FALSE(set.commit(&failed));
        EXPECT_EQ(errno, EISDIR);
        EXPECT_EQ(failed, path("d.txt"));
    }
    EXPECT_EQ(dir.read("a.txt"), "old a");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"a.txt", "d.txt"}));

    ReplacingFiles set;
    ASSERT_TRUE(set.begin(dir.path().string()));
    ASSERT_TRUE(set.write(path("a.txt"), text("new a")));
    ASSERT_TRUE(set.write(path("e.txt"), text("new e")));
    EXPECT_TRUE(set.commit());
    EXPECT_EQ(dir.read("a.txt"), "new a");
    EXPECT_EQ(dir.read("e.txt"), "new e");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"a.txt", "d.txt", "e.txt"}));
}

// With removeTemporariesOnSignals, a writer ended by SIGINT, SIGTERM or SIGHUP in the middle of
// its file removes it and ends by that signal; the final name keeps its earlier file. A signal
// the process ignored stays ignored, and the write completes.
TEST_F(ReplaceFile, SignalsRemoveTheFileBeingWritten)
{
    struct Case {
        int signal;
        bool pending;  // a file to be named with others
        bool ignored;
    };
    for (const Case c : {Case{SIGTERM, false, false}, Case{SIGINT, false, false},
                         Case{SIGHUP, true, false}, Case{SIGTERM, false, true}}) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.pending ? " pending" : "") +
                     (c.ignored ? " ignored" : ""));
        dir.put("a.jpg", "old");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (c.ignored)
                ::signal(c.signal, SIG_IGN);
            removeTemporariesOnSignals();
            const auto halfThenSignal = [&](std::FILE* f) {
                writeText(f, "half");
                std::fflush(f);
                ::raise(c.signal);
                return writeText(f, " and whole");
            };
            const auto asPending = [&] {
                PendingFile file(path("a.jpg"));
                std::size_t failedAt = 0;
                int why = 0;
                return file.stream() && halfThenSignal(file.stream()) && file.close(why) &&
                       replaceFilesTogether({&file}, failedAt);
            };
            const bool ok =
                c.pending ? asPending() : writeFileReplacing(path("a.jpg"), halfThenSignal);
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (c.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_EQ(dir.read("a.jpg"), "half and whole");
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
            EXPECT_EQ(dir.read("a.jpg"), "old");
        }
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"a.jpg"});
    }
}

// A set of files written at once, more than a few, is removed whole by a signal too: none of its
// temporary files stays, and no final name appears.
TEST_F(ReplaceFile, SignalsRemoveEveryFileOfASet)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        removeTemporariesOnSignals();
        ReplacingFiles set;
        if (!set.begin(dir.path().string()))
            ::_exit(1);
        for (int k = 0; k < 300; ++k)
            if (!set.write(path("f" + std::to_string(k)),
                           [](std::FILE* f) { return writeText(f, "x"); }))
                ::_exit(1);
        ::raise(SIGTERM);
        ::_exit(set.commit() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{});
}

// Temporary files left by a writer that ended mid-write are removed; a writer still going, this
// process and names of other forms keep theirs, and the writer still going completes its file.
TEST_F(ReplaceFile, LeftoversOfEndedWritersAreRemoved)
{
    // A writer killed in the middle of its file.
    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        writeFileReplacing(path("killed.jpg"), [](std::FILE* f) {
            writeText(f, "half");
            std::fflush(f);
            ::raise(SIGKILL);
            return true;
        });
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(killed, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    // A writer still going: it waits for the go before it finishes.
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t going = ::fork();
    ASSERT_GE(going, 0);
    if (going == 0) {
        const bool ok = writeFileReplacing(path("going.jpg"), [&](std::FILE* f) {
            writeText(f, "first ");
            std::fflush(f);
            char c = 1;
            if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1)
                return false;
            return writeText(f, "second");
        });
        ::_exit(ok ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    const std::vector<std::string> mid = folderEntries(dir.path());
    ASSERT_EQ(mid.size(), 2u);  // the two writers' temporary files
    const std::string folder = dir.path().string() + "/";
    const std::string own = temporaryFileName(folder);
    const std::string goingPid = std::to_string(going);
    const std::vector<std::string> gone = {
        ".vm-" + goingPid + "-1-x.part",  // the id of a running process, another start time
        ".vm-999999999-7-x.part.obj",     // no such process
    };
    const std::vector<std::string> kept = {
        ".vm-0123abcd4567.part",          // a form of unknown owner
        ".vm-" + goingPid + "-0-x.part",  // no start time
        ".vm-" + goingPid + "-1-x.tmp",   // not a temporary file of ours
        "x.part",
        fs::path(own).filename().string(),  // this process's own
    };
    for (const std::string& name : gone)
        dir.put(name, "x");
    for (const std::string& name : kept)
        dir.put(name, "x");

    EXPECT_EQ(removeLeftoverTemporaries(dir.path().string()), 3u);
    std::vector<std::string> expected = kept;
    for (const std::string& name : mid)
        if (name.find(".vm-" + goingPid + "-") == 0)
            expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folderEntries(dir.path()), expected);

    ASSERT_EQ(::write(go[1], &c, 1), 1);
    ::waitpid(going, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(dir.read("going.jpg"), "first second");
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        ::close(fd);
}

// A symbolic link at the file a save writes, or at any hop of a chain of them, in a folder with
// the sticky bit that everyone may write into, is followed only when it is the runner's or the
// folder's owner's (as fs.protected_symlinks has it, whatever this machine's setting); another
// user's is refused with EACCES and a reason that names it, and the file it leads to, the
// runner's own, stays as it was. As root, with "nobody" as the other user.
TEST_F(ReplaceFile, AnotherUsersLinkInAStickyFolderIsNotFollowed)
{
    const vmtest::PlainUser other = vmtest::plainUser();
    if (!other.switches)
        GTEST_SKIP() << (other.available ? "needs root to make links of another user" : other.why);
    enum Owner { runner, otherUser };
    struct Hop {
        mode_t folderMode;
        Owner folderOwner;
        Owner linkOwner;
    };
    struct Case {
        const char* name;
        std::vector<Hop> hops;  // the link at the file written first, the last leads to the file
        int refusedHop;         // -1: followed
    };
    const Hop othersInWorldWritableSticky{01777, runner, otherUser};
    const Hop runnersInWorldWritableSticky{01777, runner, runner};
    const Hop othersInPlain{0777, runner, otherUser};
    const Case cases[] = {
        {"another user's link in a 1777 folder", {othersInWorldWritableSticky}, 0},
        {"the runner's link in a 1777 folder", {runnersInWorldWritableSticky}, -1},
        {"the folder owner's link in a 1777 folder", {{01777, otherUser, otherUser}}, -1},
        {"another user's link in a sticky folder others may not write",
         {{01775, runner, otherUser}},
         -1},
        {"another user's link in a plain folder", {othersInPlain}, -1},
        {"a chain through another user's link in a 1777 folder",
         {runnersInWorldWritableSticky, othersInWorldWritableSticky},
         1},
        {"a chain whose other user's link is in a plain folder",
         {othersInPlain, runnersInWorldWritableSticky},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::ScratchDir scratch;
        const fs::path root = fs::canonical(scratch.path());
        fs::create_directories(root / "private");
        ASSERT_EQ(::chmod((root / "private").c_str(), 0700), 0);
        scratch.put("private/file", "private");
        ASSERT_EQ(::chmod((root / "private/file").c_str(), 0600), 0);
        // hop i is the link "out" in folder "hop<i>", leading to the next hop's link.
        const auto linkAt = [&](std::size_t i) {
            return root / ("hop" + std::to_string(i)) / "out";
        };
        for (std::size_t i = 0; i < c.hops.size(); ++i) {
            const Hop& hop = c.hops[i];
            const fs::path link = linkAt(i);
            fs::create_directories(link.parent_path());
            fs::create_symlink(i + 1 < c.hops.size() ? linkAt(i + 1) : root / "private/file", link);
            const auto uid = [&](Owner o) { return o == runner ? ::geteuid() : other.uid; };
            ASSERT_EQ(::lchown(link.c_str(), uid(hop.linkOwner), gid_t(-1)), 0);
            ASSERT_EQ(::chown(link.parent_path().c_str(), uid(hop.folderOwner), gid_t(-1)), 0);
            ASSERT_EQ(::chmod(link.parent_path().c_str(), hop.folderMode), 0);
        }
        errno = 0;
        const bool written = writeTextReplacing(linkAt(0).string(), "new");
        const int why = errno;
        EXPECT_EQ(written, c.refusedHop < 0);
        EXPECT_EQ(scratch.read("private/file"), c.refusedHop < 0 ? "new" : "private");
        for (std::size_t i = 0; i < c.hops.size(); ++i)
            EXPECT_TRUE(fs::is_symlink(linkAt(i))) << i;
        if (c.refusedHop >= 0) {
            EXPECT_EQ(why, EACCES);
            EXPECT_EQ(systemErrorText(why),
                      "Permission denied (not following " + linkAt(c.refusedHop).string() +
                          ", a symbolic link of another user in a sticky folder that others may "
                          "write into)");
        }
        EXPECT_EQ(folderEntries(root / "private"), std::vector<std::string>{"file"});
    }
}

// A file this user may write in a folder it may not write into cannot be replaced (no temporary
// file can be made beside it): the reason names the folder, not the writable file; a set into such
// a folder says the same of its folder of temporaries. As a plain user.
TEST_F(ReplaceFile, AFolderThatMayNotBeWrittenIsNamed)
{
    const vmtest::PlainUser user = vmtest::plainUser();
    if (!user.available)
        GTEST_SKIP() << user.why;
    dir.put("ro/out.txt", "old");
    ::chown(path("ro/out.txt").c_str(), user.uid, user.gid);
    ASSERT_EQ(::chmod(path("ro/out.txt").c_str(), 0666), 0);
    vmtest::openFoldersToEveryone(dir.path());
    ASSERT_EQ(::chmod(path("ro").c_str(), 0555), 0);
    const std::string folder = path("ro");
    const int result = vmtest::runAs(user, [&] {
        errno = 0;
        if (writeTextReplacing(path("ro/out.txt"), "new") || errno != EACCES ||
            systemErrorText(EACCES) !=
                "Permission denied (creating a temporary file in folder " + folder + ")")
            return 1;
        ReplacingFiles set;
        if (set.begin(folder) || errno != EACCES ||
            systemErrorText(EACCES) !=
                "Permission denied (creating a temporary folder in folder " + folder + ")")
            return 2;
        // Said once: a later failure of the same kind elsewhere has its own words.
        return systemErrorText(EACCES) == "Permission denied" ? 0 : 3;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(dir.read("ro/out.txt"), "old");
    EXPECT_EQ(folderEntries(dir / "ro"), std::vector<std::string>{"out.txt"});
}

}  // namespace
