// What a replaced file keeps (its mode, group and owner, ACL and user attributes; a symbolic link
// and what it leads to; the other names of a hard-linked file), what it never lets others do more
// than before (a temporary file while it is written, a group that cannot be kept), what a new file
// gets, and the hold every writer has on its temporary files against another process's removal of
// leftovers.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "FileAccess.h"
#include "RunAs.h"
#include "Scratch.h"
#include "platform/ReplaceFile.h"

namespace {

using vmtest::endedProcess;
using vmtest::folderEntries;
namespace fs = std::filesystem;

bool writeText(std::FILE* f, const char* text)
{
    return std::fputs(text, f) >= 0;
}

struct stat statOf(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
}

// The ways a file of the system is replaced, each writing "new" over path.
struct Writer {
    const char* name;
    std::function<bool(const std::string& path)> write;
};

std::vector<Writer> writers()
{
    return {
        {"stream",
         [](const std::string& p) {
             return writeFileReplacing(p, [](std::FILE* f) { return writeText(f, "new"); });
         }},
        {"set of one folder",
         [](const std::string& p) {
             ReplacingFiles set;
             return set.begin(fs::path(p).parent_path().string()) &&
                    set.write(p, [](std::FILE* f) { return writeText(f, "new"); }) && set.commit();
         }},
        {"together",
         [](const std::string& p) {
             PendingFile file(p);
             std::size_t failedAt = 0;
             int why = 0;
             return file.stream() && writeText(file.stream(), "new") && file.close(why) &&
                    replaceFilesTogether({&file}, failedAt);
         }},
    };
}

class ReplaceKeep : public testing::Test {
protected:
    std::string path(const std::string& rel) const { return dir.file(rel); }
    vmtest::ScratchDir dir;
};

// A replaced file keeps its mode, however it is written; a new one has what the umask gives.
TEST_F(ReplaceKeep, AReplacedFileKeepsItsMode)
{
    const mode_t modes[] = {0600, 0660, 0640, 0604, 0755};
    const mode_t umaskBefore = ::umask(022);
    for (const Writer& w : writers()) {
        for (const mode_t mode : modes) {
            SCOPED_TRACE(std::string(w.name) + " " + std::to_string(mode));
            dir.put("a.jpg", "old");
            ASSERT_EQ(::chmod(path("a.jpg").c_str(), mode), 0);
            EXPECT_TRUE(w.write(path("a.jpg")));
            EXPECT_EQ(dir.read("a.jpg"), "new");
            EXPECT_EQ(statOf(path("a.jpg")).st_mode & 07777, mode);
            EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"a.jpg"});
        }
        for (const mode_t mask : {mode_t(022), mode_t(077)}) {
            ::umask(mask);
            fs::remove(dir / "a.jpg");
            EXPECT_TRUE(w.write(path("a.jpg"))) << w.name;
            EXPECT_EQ(statOf(path("a.jpg")).st_mode & 07777, 0666 & ~mask) << w.name;
        }
        ::umask(022);
    }
    ::umask(umaskBefore);
}

// As root, who may give a file any owner and group, a replaced file keeps both.
TEST_F(ReplaceKeep, AReplacedFileKeepsItsOwnerAndGroupWhereAllowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file another owner";
    for (const Writer& w : writers()) {
        dir.put("a.jpg", "old");
        ASSERT_EQ(::chown(path("a.jpg").c_str(), 65534, 65533), 0);
        ASSERT_EQ(::chmod(path("a.jpg").c_str(), 02640), 0);
        EXPECT_TRUE(w.write(path("a.jpg"))) << w.name;
        const struct stat st = statOf(path("a.jpg"));
        EXPECT_EQ(st.st_uid, 65534u) << w.name;
        EXPECT_EQ(st.st_gid, 65533u) << w.name;
        EXPECT_EQ(st.st_mode & 07777, 02640u) << w.name;  // set after the owner, which clears it
    }
}

// A symbolic link is written through: the file it leads to (through a chain of links, to a
// file not there yet) takes the new content, keeps its mode, the link stays, and no temporary
// file is left beside either. A chain that never ends fails and changes nothing.
TEST_F(ReplaceKeep, SymbolicLinksAreWrittenThrough)
{
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        fs::remove_all(dir / "sub");
        for (const char* link : {"link.jpg", "chain.jpg", "dangling.jpg", "loop.jpg"})
            fs::remove(dir / link);
        dir.put("sub/target.jpg", "old");
        ASSERT_EQ(::chmod(path("sub/target.jpg").c_str(), 0640), 0);
        fs::create_symlink("sub/target.jpg", dir / "link.jpg");
        fs::create_symlink(dir / "link.jpg", dir / "chain.jpg");
        fs::create_symlink("sub/new.jpg", dir / "dangling.jpg");
        fs::create_symlink("loop.jpg", dir / "loop.jpg");
        ASSERT_EQ(::mkfifo(path("sub/fifo").c_str(), 0600), 0);
        fs::create_symlink("sub/fifo", dir / "to-fifo.jpg");

        EXPECT_TRUE(w.write(path("chain.jpg")));
        EXPECT_TRUE(fs::is_symlink(dir / "chain.jpg"));
        EXPECT_TRUE(fs::is_symlink(dir / "link.jpg"));
        EXPECT_EQ(dir.read("sub/target.jpg"), "new");
        EXPECT_EQ(statOf(path("sub/target.jpg")).st_mode & 07777, 0640u);

        EXPECT_TRUE(w.write(path("dangling.jpg")));
        EXPECT_TRUE(fs::is_symlink(dir / "dangling.jpg"));
        EXPECT_EQ(dir.read("sub/new.jpg"), "new");

        // A link to what is no file is replaced itself; the FIFO is never opened.
        EXPECT_TRUE(w.write(path("to-fifo.jpg")));
        EXPECT_FALSE(fs::is_symlink(dir / "to-fifo.jpg"));
        EXPECT_EQ(dir.read("to-fifo.jpg"), "new");
        EXPECT_TRUE(fs::is_fifo(dir / "sub/fifo"));
        fs::remove(dir / "to-fifo.jpg");

        errno = 0;
        EXPECT_FALSE(w.write(path("loop.jpg")));
        EXPECT_EQ(errno, ELOOP);
        EXPECT_TRUE(fs::is_symlink(dir / "loop.jpg"));

        EXPECT_EQ(
            folderEntries(dir.path()),
            (std::vector<std::string>{"chain.jpg", "dangling.jpg", "link.jpg", "loop.jpg", "sub"}));
        EXPECT_EQ(folderEntries(dir / "sub"),
                  (std::vector<std::string>{"fifo", "new.jpg", "target.jpg"}));
    }
}

// A file with a second hard link becomes a new file under the name written; the other name keeps
// the earlier content (the two are no longer one file).
TEST_F(ReplaceKeep, AHardLinkedFileBecomesANewFile)
{
    for (const Writer& w : writers()) {
        SCOPED_TRACE(w.name);
        fs::remove(dir / "b.jpg");
        dir.put("a.jpg", "old");
        fs::create_hard_link(dir / "a.jpg", dir / "b.jpg");
        EXPECT_TRUE(w.write(path("a.jpg")));
        EXPECT_EQ(dir.read("a.jpg"), "new");
        EXPECT_EQ(dir.read("b.jpg"), "old");
        EXPECT_EQ(statOf(path("b.jpg")).st_nlink, 1u);
        EXPECT_EQ(statOf(path("a.jpg")).st_nlink, 1u);
    }
}

// Whether another process could take the hold on path now.
bool heldByOthers(const std::string& path)
{
    int answer[2];
    if (::pipe(answer) != 0)
        return false;
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const char held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::_exit(::write(answer[1], &held, 1) == 1 ? 0 : 1);
    }
    char held = 0;
    const bool read = ::read(answer[0], &held, 1) == 1;
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(answer[0]);
    ::close(answer[1]);
    return read && held;
}

// The only entry of folder whose name starts with ".vm-".
std::string temporaryIn(const fs::path& folder)
{
    std::string found;
    for (const std::string& name : folderEntries(folder))
        if (name.rfind(".vm-", 0) == 0)
            found = (folder / name).string();
    return found;
}

// Every writer holds its temporary file (or folder) from its making until it has its final name;
// once the write is over, nothing is held.
TEST_F(ReplaceKeep, WritersHoldTheirTemporaries)
{
    std::string seen;
    bool held = false;
    EXPECT_TRUE(writeFileReplacing(path("a.jpg"), [&](std::FILE* f) {
        held = heldByOthers(temporaryIn(dir.path()));
        return writeText(f, "new");
    }));
    EXPECT_TRUE(held);

    dir.put("cap/");
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "into an existing folder" : "a new folder");
        const fs::path folder = dir / (existing ? "cap" : "fresh");
        ReplacingFiles set;
        ASSERT_TRUE(set.begin(folder.string()));
        ASSERT_TRUE(
            set.write((folder / "x").string(), [](std::FILE* f) { return writeText(f, "x"); }));
        const std::string temporaries = temporaryIn(existing ? folder : dir.path());
        ASSERT_FALSE(temporaries.empty());
        EXPECT_TRUE(heldByOthers(temporaries));
        EXPECT_TRUE(set.commit());
        EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"x"});
    }

    {
        PendingFile pending(path("b.obj"));
        ASSERT_NE(pending.stream(), nullptr);
        EXPECT_TRUE(heldByOthers(pending.path()));
        int why = 0;
        std::size_t failedAt = 0;
        EXPECT_TRUE(pending.close(why) && replaceFilesTogether({&pending}, failedAt));
        EXPECT_FALSE(heldByOthers(path("b.obj")));
    }
    EXPECT_EQ(folderEntries(dir.path()),
              (std::vector<std::string>{"a.jpg", "b.obj", "cap", "fresh"}));
}

// A temporary file or folder whose name reads as a run that has ended here (the run of another
// pid namespace) stays while another process holds it, and goes once no one does; one no one
// holds goes at once.
TEST_F(ReplaceKeep, ACleanupRemovesOnlyWhatNoOneHolds)
{
    const std::string tag = ".vm-" + std::to_string(endedProcess()) + "-1-";
    const std::string heldFile = tag + "held.part", freeFile = tag + "free.part.jpg";
    const std::string heldFolder = tag + "heldfolder.part", freeFolder = tag + "freefolder.part";
    dir.put(heldFile, "x");
    dir.put(freeFile, "x");
    dir.put(heldFolder + "/IMG_0001.CR2", "x");
    dir.put(freeFolder + "/IMG_0001.CR2", "x");

    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        // Ends when the test does, also one that failed before it said go.
        ::close(go[1]);
        ::close(ready[0]);
        const int file = ::open(path(heldFile).c_str(), O_RDONLY);
        const int folder = ::open(path(heldFolder).c_str(), O_RDONLY | O_DIRECTORY);
        const bool locked = file >= 0 && folder >= 0 && ::flock(file, LOCK_EX) == 0 &&
                            ::flock(folder, LOCK_EX) == 0;
        char c = locked;
        if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1)
            ::_exit(1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 1);

    EXPECT_EQ(removeLeftoverTemporaries(dir.path().string()), 2u);
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{heldFile, heldFolder}));
    EXPECT_EQ(folderEntries(dir / heldFolder), std::vector<std::string>{"IMG_0001.CR2"});

    ASSERT_EQ(::write(go[1], &c, 1), 1);
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_EQ(removeLeftoverTemporaries(dir.path().string()), 2u);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{});
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        ::close(fd);
}

mode_t modeOf(const std::string& path)
{
    return statOf(path).st_mode & 07777;
}

// While it is written, every temporary file is its writer's alone (0600) and every folder of
// temporaries too (0700), whatever the umask; afterwards the files have what a plain creation
// gives.
TEST_F(ReplaceKeep, TemporariesAreTheirWritersAloneWhileWritten)
{
    const mode_t umaskBefore = ::umask(0);
    mode_t seen = 0;
    EXPECT_TRUE(writeFileReplacing(path("a.jpg"), [&](std::FILE* f) {
        seen = modeOf(temporaryIn(dir.path()));
        return writeText(f, "new");
    }));
    EXPECT_EQ(seen, 0600u);
    EXPECT_EQ(modeOf(path("a.jpg")), 0666u);

    dir.put("cap/");
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "into an existing folder" : "a new folder");
        const fs::path folder = dir / (existing ? "cap" : "fresh");
        ReplacingFiles set;
        ASSERT_TRUE(set.begin(folder.string()));
        const std::string temporaries = temporaryIn(existing ? folder : dir.path());
        EXPECT_EQ(modeOf(temporaries), 0700u);
        ASSERT_TRUE(set.write((folder / "x").string(), [&](std::FILE* f) {
            seen = modeOf(temporaries + "/x");
            return writeText(f, "x");
        }));
        EXPECT_EQ(seen, 0600u);
        EXPECT_TRUE(set.commit());
        EXPECT_EQ(modeOf((folder / "x").string()), 0666u);
        if (!existing) {
            EXPECT_EQ(modeOf(folder.string()), 0777u);
        }
    }

    {
        const PendingFile pending(path("c.obj"));
        EXPECT_EQ(modeOf(pending.path()), 0600u);
    }
    ::umask(umaskBefore);
}

// The folder of temporaries is its writer's alone (0700) whatever the umask, also one that takes
// part of the writer's own permissions (0277, 0377, 0777): a plain user's set writes its files
// into it and gives them their names, into an existing folder and into a new one, which then has
// what a plain mkdir gives.
TEST_F(ReplaceKeep, TheFolderOfTemporariesIsTheWritersWhateverTheUmask)
{
    const vmtest::PlainUser user = vmtest::plainUser();
    if (!user.available)
        GTEST_SKIP() << user.why;
    vmtest::openFoldersToEveryone(dir.path());
    int caseNumber = 0;
    for (const mode_t mask : {mode_t(0277), mode_t(0377), mode_t(0777)})
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << "umask 0" << std::oct << mask
                         << (existing ? ", an existing folder" : ", a new folder"));
            const fs::path folder = dir / ("c" + std::to_string(caseNumber++));
            if (existing) {
                fs::create_directory(folder);
                ASSERT_EQ(::chown(folder.c_str(), user.uid, user.gid), 0);
            }
            // The child's steps, as its exit code: 0 when each did what it should.
            const int result = vmtest::runAs(user, [&] {
                ::umask(mask);
                ReplacingFiles set;
                if (!set.begin(folder.string()))
                    return 1;
                if (modeOf(temporaryIn(existing ? folder : dir.path())) != 0700)
                    return 2;
                if (!set.write((folder / "x").string(),
                               [](std::FILE* f) { return writeText(f, "x"); }))
                    return 3;
                if (!set.commit())
                    return 4;
                ::mkdir((dir / ("plain" + std::to_string(caseNumber))).c_str(), 0777);
                return 0;
            });
            EXPECT_EQ(result, 0);
            const fs::path plain = dir / ("plain" + std::to_string(caseNumber));
            if (!existing) {
                EXPECT_EQ(modeOf(folder.string()), modeOf(plain.string()));
            }
            ::chmod(folder.c_str(), 0700);
            ::chmod(plain.c_str(), 0700);
            EXPECT_EQ(dir.read(folder.filename().string() + "/x"), "x");
        }
}

// A new file, however it is written, has what open(2) with 0666 gives in its folder: the umask's
// mode, or, in a folder with a default ACL, that ACL's entries (which the umask does not touch).
TEST_F(ReplaceKeep, ANewFileHasWhatAPlainCreationGives)
{
    const std::string problem = vmtest::aclProblem(dir.path());
    struct Case {
        const char* name;
        mode_t umask;
        const char* defaultAcl;  // of the folder, or none
        mode_t folderMode;       // of the folder, or 0 for the one it is made with
    };
    const Case cases[] = {
        {"umask 022", 022, nullptr, 0},
        {"umask 027", 027, nullptr, 0},
        {"default ACL, one more user", 077, "u::rwx,u:4003:rw-,g::r-x,m::rwx,o::---", 0},
        {"default ACL, others may read", 077, "u::rwx,g::---,o::r-x", 0},
        // A folder made there has the set-group-id bit, which its files take their group by.
        {"set-group-id folder", 022, nullptr, 02775},
    };
    const mode_t umaskBefore = ::umask(022);
    int folderNumber = 0;
    for (const Case& c : cases) {
        if (c.defaultAcl && !problem.empty()) {
            std::cout << c.name << " not tried: " << problem << "\n";
            continue;
        }
        for (const Writer& w : writers()) {
            SCOPED_TRACE(std::string(c.name) + ", " + w.name);
            const fs::path folder = dir / ("f" + std::to_string(folderNumber++));
            fs::create_directory(folder);
            if (c.defaultAcl) {
                ASSERT_TRUE(vmtest::setfacl({"-d", "--set", c.defaultAcl}, folder));
            }
            if (c.folderMode) {
                ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
            }
            ::umask(c.umask);
            const bool written = w.write((folder / "new.jpg").string());
            ::close(::open((folder / "plain.jpg").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
            ::umask(022);
            EXPECT_TRUE(written);
            EXPECT_EQ(modeOf((folder / "new.jpg").string()),
                      modeOf((folder / "plain.jpg").string()));
            if (c.defaultAcl) {
                EXPECT_EQ(vmtest::aclOf(folder / "new.jpg"), vmtest::aclOf(folder / "plain.jpg"));
            }
        }
        // A new folder of a set: what mkdir(2) with 0777 gives, its files as above.
        SCOPED_TRACE(std::string(c.name) + ", a set into a new folder");
        const fs::path folder = dir / ("f" + std::to_string(folderNumber++));
        fs::create_directory(folder);
        if (c.defaultAcl) {
            ASSERT_TRUE(vmtest::setfacl({"-d", "--set", c.defaultAcl}, folder));
        }
        if (c.folderMode) {
            ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        }
        ::umask(c.umask);
        ReplacingFiles set;
        const bool written = set.begin((folder / "new").string()) &&
                             set.write((folder / "new/x").string(),
                                       [](std::FILE* f) { return writeText(f, "x"); }) &&
                             set.commit();
        ::mkdir((folder / "plain").c_str(), 0777);
        ::close(::open((folder / "plain/x").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
        ::umask(022);
        EXPECT_TRUE(written);
        for (const char* rel : {"", "/x"}) {
            const fs::path made = folder / ("new" + std::string(rel));
            const fs::path plain = folder / ("plain" + std::string(rel));
            EXPECT_EQ(modeOf(made.string()), modeOf(plain.string())) << made;
            if (c.defaultAcl) {
                EXPECT_EQ(vmtest::aclOf(made), vmtest::aclOf(plain)) << made;
            }
        }
    }
    ::umask(umaskBefore);
}

// A replaced file keeps its POSIX ACL and the user's attributes, and a file without an ACL gets
// none, not even where the folder's default ACL would give a new file one.
TEST_F(ReplaceKeep, AReplacedFileKeepsItsAclAndUserAttributes)
{
    const std::string problem = vmtest::aclProblem(dir.path());
    if (!problem.empty())
        GTEST_SKIP() << problem;
    // New files here would let user 4004 write them.
    ASSERT_TRUE(
        vmtest::setfacl({"-d", "--set", "u::rw-,u:4004:rw-,g::r--,m::rw-,o::---"}, dir.path()));
    for (const Writer& w : writers()) {
        for (const char* acl : {"u::rw-,u:4003:r--,g::---,m::r--,o::---", (const char*)nullptr}) {
            SCOPED_TRACE(std::string(w.name) + (acl ? ", with an ACL" : ", without one"));
            fs::remove(dir / "a.jpg");
            ::close(::open(path("a.jpg").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640));
            ASSERT_TRUE(acl ? vmtest::setfacl({"--set", acl}, dir / "a.jpg")
                            : vmtest::setfacl({"-b"}, dir / "a.jpg"));
            ASSERT_TRUE(vmtest::setAttribute(dir / "a.jpg", "user.note", "the user's"));
            const std::string aclBefore = vmtest::aclOf(dir / "a.jpg");
            const mode_t modeBefore = modeOf(path("a.jpg"));
            EXPECT_TRUE(w.write(path("a.jpg")));
            EXPECT_EQ(dir.read("a.jpg"), "new");
            EXPECT_EQ(vmtest::aclOf(dir / "a.jpg"), aclBefore);
            EXPECT_EQ(modeOf(path("a.jpg")), modeBefore);
            EXPECT_EQ(vmtest::attributeOf(dir / "a.jpg", "user.note"), "the user's");
        }
    }
}

// As root: a file of a group the writer ("nobody") is not in becomes a file of the writer's group,
// which may do no more than everyone else could before: the group's bits, or its ACL entry, go
// down to the others', and a set-group-id bit goes. No one may do more with it than before, and
// what the others could do stays.
TEST_F(ReplaceKeep, AGroupThatCannotBeKeptGetsNoMoreThanEveryoneElse)
{
    const vmtest::PlainUser user = vmtest::plainUser();
    if (!user.switches)
        GTEST_SKIP() << "only root can make a file of a group its user is not in";
    const std::string problem = vmtest::aclProblem(dir.path());
    const gid_t otherGroup = 4242;
    const std::vector<vmtest::Principal> principals = {
        {"a member of the earlier group", 4001, otherGroup},
        {"a member of the writer's group", 4002, user.gid},
        {"the user an ACL names", 4003, 4003},
        {"anyone else", 4004, 4004}};
    struct Case {
        const char* name;
        mode_t mode;
        const char* acl;  // or none
        mode_t expectedMode;
        const char* expectedAcl;  // or none
    };
    const Case cases[] = {
        {"0640", 0640, nullptr, 0600, nullptr},
        {"0664", 0664, nullptr, 0644, nullptr},
        {"set-group-id 02675", 02675, nullptr, 0655, nullptr},
        {"ACL", 0, "u::rw-,u:4003:r--,g::rw-,m::rw-,o::r--", 0664,
         "u::rw-,u:4003:r--,g::r--,m::rw-,o::r--"},
        {"ACL, group only", 0, "u::rw-,u:4003:rw-,g::rw-,m::rw-,o::---", 0660,
         "u::rw-,u:4003:rw-,g::---,m::rw-,o::---"},
    };
    vmtest::openFoldersToEveryone(dir.path());
    for (const Writer& w : writers()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(w.name) + ", " + c.name);
            if (c.acl && !problem.empty()) {
                std::cout << c.name << " not tried: " << problem << "\n";
                continue;
            }
            fs::remove(dir / "a.jpg");
            dir.put("a.jpg", "old");
            ASSERT_EQ(::chown(path("a.jpg").c_str(), user.uid, otherGroup), 0);
            ASSERT_EQ(::chmod(path("a.jpg").c_str(), c.mode), 0);
            if (c.acl) {
                ASSERT_TRUE(vmtest::setfacl({"--set", c.acl}, dir / "a.jpg"));
            }
            const std::vector<std::string> before = vmtest::accessOf(principals, dir / "a.jpg");
            EXPECT_EQ(vmtest::runAs(user, [&] { return w.write(path("a.jpg")) ? 0 : 1; }), 0);
            EXPECT_EQ(dir.read("a.jpg"), "new");
            EXPECT_EQ(statOf(path("a.jpg")).st_gid, user.gid);
            EXPECT_EQ(modeOf(path("a.jpg")), c.expectedMode);
            if (c.expectedAcl) {
                dir.put("expected", "");
                ASSERT_TRUE(vmtest::setfacl({"--set", c.expectedAcl}, dir / "expected"));
                EXPECT_EQ(vmtest::aclOf(dir / "a.jpg"), vmtest::aclOf(dir / "expected"));
                fs::remove(dir / "expected");
            }
            const std::vector<std::string> after = vmtest::accessOf(principals, dir / "a.jpg");
            EXPECT_TRUE(vmtest::noneMayDoMore(before, after))
                << testing::PrintToString(before) << " became " << testing::PrintToString(after);
            EXPECT_EQ(after[3], before[3]) << "what everyone else may do";
        }
    }
}

// A write through a symbolic link into another folder first removes what runs that have ended
// left there, where its own temporary file goes; a leftover still held stays.
TEST_F(ReplaceKeep, AWriteThroughALinkCleansTheFolderItWritesIn)
{
    const std::string ended = ".vm-" + std::to_string(endedProcess()) + "-1-";
    std::vector<Writer> all = writers();
    all.push_back({"file to be named with others", [](const std::string& p) {
                       const PendingFile pending(p);
                       return pending.stream() != nullptr;
                   }});
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        const std::string other = "other" + std::to_string(i);
        dir.put(other + "/target.jpg", "old");
        dir.put(other + "/" + ended + "x.part", "left by a run killed outright");
        dir.put(other + "/" + ended + "y.part.jpg", "left too");
        fs::create_symlink(other + "/target.jpg", dir / ("link" + std::to_string(i) + ".jpg"));
        EXPECT_TRUE(all[i].write(path("link" + std::to_string(i) + ".jpg")));
        EXPECT_EQ(folderEntries(dir / other), std::vector<std::string>{"target.jpg"});
    }
}

}  // namespace
