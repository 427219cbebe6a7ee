// The save paths of WriteFaultPaths.h (every program's saves) and the library's saves that rename
// their files into place, where a shared machine offers less or another user lays traps: another
// user's symbolic link at an output in a sticky folder that everyone may write into is refused
// with one line naming it, at a later hop of a chain too, while the folder owner's link there is
// written through; flock answering ENOLCK (NFS without its lock service) still writes every
// output; without /proc, new outputs get what the umask gives; an output the user may write in a
// folder it may not write into is refused naming that folder. As root, "nobody" the other user.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "RunAs.h"
#include "RunProgram.h"
#include "Sanitizer.h"
#include "Scratch.h"
#include "SyscallTrace.h"
#include "WriteFaultPaths.h"

namespace {

namespace fs = std::filesystem;
using namespace writefault;

class SaveEnvironment : public testing::TestWithParam<SavePath> {};

std::vector<std::pair<std::string, std::string>> quietThreads()
{
    return {{"OMP_WAIT_POLICY", "passive"}};
}

// Where a link may stand in place of the outputs of a path: the output itself, or the folder of it
// that the run makes (make-sample-capture's new folder); each with the outputs it stands for. A
// capture's raw images are left out (a folder that holds raws is refused), and so is a log, which
// is opened where it is.
std::map<std::string, std::vector<std::string>> linkPoints(const SavePath& p, const Counted& c)
{
    std::set<std::string> present;  // the inputs and the folders that hold them
    for (const auto& [rel, content] : p.inputs)
        for (fs::path f = rel; !f.empty(); f = f.parent_path())
            present.insert(f.string());
    std::map<std::string, std::vector<std::string>> points;
    for (const std::string& output : c.targets) {
        if (!mayStandBefore(output) || output == p.log)
            continue;
        fs::path point;
        for (const fs::path& part : fs::path(output)) {
            point /= part;
            if (!present.count(point.string()))
                break;
        }
        points[point.string()].push_back(output);
    }
    return points;
}

std::string flat(std::string rel)
{
    std::replace(rel.begin(), rel.end(), '/', '_');
    return rel;
}

// What the run said: standard output and error, and the log.
std::string console(const SavePath& p, const vmtest::ScratchDir& dir, const vmtest::RunResult& r)
{
    return r.out + r.err + (p.log.empty() ? std::string() : dir.read(p.log));
}

enum class Trap {
    anotherUsersLink,          // refused
    chainThroughAnotherUsers,  // the runner's own link, then another user's: refused at the second
    folderOwnersLink,          // written through
};

// One run with a link at point (standing for outputs): the point's folder sticky and writable by
// everyone, the link leading to a file (or, for a folder the run makes, an empty folder) of
// root's own in a private folder.
void runWithLinkAt(const SavePath& p, const Counted& c, const std::string& point,
                   const std::vector<std::string>& outputs, Trap trap)
{
    const vmtest::PlainUser other = vmtest::plainUser();
    vmtest::ScratchDir dir;
    for (const auto& [rel, content] : p.inputs)
        dir.put(rel, content);
    const fs::path root = fs::canonical(dir.path());
    const bool folder = outputs.front() != point;
    const fs::path target = root / "private" / flat(point);
    fs::create_directories(root / "private");
    ASSERT_EQ(::chmod((root / "private").c_str(), 0700), 0);
    if (folder)
        fs::create_directories(target);
    else
        dir.put("private/" + flat(point), "private");
    ASSERT_EQ(::chmod(target.c_str(), folder ? 0700 : 0600), 0);

    const fs::path link = root / point;
    const fs::path linkFolder = link.parent_path();
    fs::create_directories(linkFolder);
    const uid_t folderOwner = trap == Trap::folderOwnersLink ? other.uid : ::geteuid();
    ASSERT_EQ(::chown(linkFolder.c_str(), folderOwner, gid_t(-1)), 0);
    ASSERT_EQ(::chmod(linkFolder.c_str(), 01777), 0);
    fs::path refused = link;
    if (trap == Trap::chainThroughAnotherUsers) {
        refused = root / "hops" / flat(point);
        fs::create_directories(refused.parent_path());
        ASSERT_EQ(::chmod(refused.parent_path().c_str(), 01777), 0);
        fs::create_symlink(refused, link);  // the runner's own
        fs::create_symlink(target, refused);
        ASSERT_EQ(::lchown(refused.c_str(), other.uid, gid_t(-1)), 0);
    } else {
        fs::create_symlink(target, link);
        ASSERT_EQ(::lchown(link.c_str(), other.uid, gid_t(-1)), 0);
    }

    const vmtest::RunResult r = vmtest::runProgram(p.program, p.args, root, quietThreads(), 120);
    const std::string said = console(p, dir, r);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(vmtest::temporariesUnder(root), std::vector<std::string>{});
    if (trap == Trap::folderOwnersLink) {
        EXPECT_EQ(r.exitCode, 0) << said;
        for (const auto& [output, content] : c.written)
            if (output == point || output.rfind(point + "/", 0) == 0) {
                const fs::path written = target / output.substr(folder ? point.size() + 1 : 0);
                EXPECT_TRUE(vmtest::readWholeFile(folder ? written : target) == content)
                    << output << " not written through the link";
            }
        return;
    }
    int exitCode = 0;
    for (const std::string& output : outputs)
        exitCode = std::max(exitCode, p.exitCode(output));
    EXPECT_EQ(r.exitCode, exitCode) << said;
    // One line, naming the link not followed (as the run names it: relative at the first hop).
    const std::string named =
        trap == Trap::anotherUsersLink ? refused.filename().string() : refused.string();
    EXPECT_EQ(linesWithBoth(said, "Permission denied (not following ",
                            named + ", a symbolic link of another user in a sticky folder"),
              1u)
        << said;
    if (folder)
        EXPECT_EQ(vmtest::folderEntries(target), std::vector<std::string>{});
    else
        EXPECT_EQ(vmtest::readWholeFile(target), "private");
}

void expectLinkRule(const SavePath& p, const Counted& c)
{
    const auto points = linkPoints(p, c);
    ASSERT_FALSE(points.empty());
    for (const auto& [point, outputs] : points) {
        SCOPED_TRACE("another user's link at " + point);
        runWithLinkAt(p, c, point, outputs, Trap::anotherUsersLink);
    }
    const auto& [point, outputs] = *points.begin();
    {
        SCOPED_TRACE("a chain at " + point + " through another user's link");
        runWithLinkAt(p, c, point, outputs, Trap::chainThroughAnotherUsers);
    }
    {
        SCOPED_TRACE("the folder owner's link at " + point);
        runWithLinkAt(p, c, point, outputs, Trap::folderOwnersLink);
    }
}

// flock answering ENOLCK every time: every output written as without it, nothing left beside;
// and what an ended run left in the folders, which cannot be locked to be shown abandoned there,
// stays (a run writing it unheld may still be going).
void expectWrittenWithoutLocks(const SavePath& p, const Counted& c)
{
    vmtest::ScratchDir dir, traceDir;
    std::set<std::string> leftovers;
    const std::string leftover = ".vm-" + std::to_string(vmtest::endedProcess()) + "-1-x.part";
    for (const auto& [rel, content] : p.inputs) {
        dir.put(rel, content);
        leftovers.insert((fs::path(rel).parent_path() / leftover).string());
    }
    leftovers.insert(leftover);
    for (const std::string& rel : leftovers)
        dir.put(rel, "left");
    const std::string trace = traceDir.file("trace");
    const vmtest::RunResult r =
        vmtest::runTraced(p.program, p.args, fs::canonical(dir.path()), trace,
                          {"-e", "trace=flock", "-e", "inject=flock:error=ENOLCK"}, quietThreads());
    EXPECT_EQ(r.exitCode, 0) << console(p, dir, r);
    EXPECT_NE(vmtest::readWholeFile(trace).find("ENOLCK"), std::string::npos)
        << "no flock was answered";
    std::map<std::string, std::string> written = filesUnder(dir.path());
    for (const auto& [rel, content] : p.inputs)
        written.erase(rel);
    for (const auto& [output, content] : c.written)
        if (output != p.log) {
            EXPECT_TRUE(written[output] == content) << output;
        }
    const std::vector<std::string> left = vmtest::temporariesUnder(dir.path());
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), leftovers);
}

// Whether a program can be run here with /proc hidden (a tmpfs over it in a mount namespace of
// its own); empty, or why not.
std::string hiddenProcProblem()
{
    static const std::string problem = [] {
        if (::geteuid() != 0)
            return std::string("only root can hide /proc in a mount namespace");
        if (VMTEST_ADDRESS_SANITIZER)
            return std::string(
                "the sanitizers' runtime needs /proc (its leak check reads /proc/<pid>/task)");
        vmtest::ScratchDir dir;
        const vmtest::RunResult r = vmtest::runProgram(
            "/usr/bin/unshare",
            {"-m", "sh", "-c", "mount -t tmpfs none /proc && ! test -e /proc/self"}, dir.path());
        return r.exitCode == 0 ? std::string() : "unshare -m cannot hide /proc: " + r.err;
    }();
    return problem;
}

// Without /proc (a chroot, a minimal container), under umask 022 and 027: every new output has
// the mode a plain creation gives (a folder the run makes too).
void expectUmaskWithoutProc(const SavePath& p, const Counted& c)
{
    for (const mode_t mask : {mode_t(022), mode_t(027)}) {
        SCOPED_TRACE("umask 0" + std::to_string(mask >> 3) + std::to_string(mask & 7));
        vmtest::ScratchDir dir;
        for (const auto& [rel, content] : p.inputs)
            dir.put(rel, content);
        std::vector<std::string> args = {"-m", "sh", "-c",
                                         "mount -t tmpfs none /proc && umask " +
                                             std::to_string(mask >> 3) + std::to_string(mask & 7) +
                                             " && exec \"$0\" \"$@\"",
                                         p.program};
        args.insert(args.end(), p.args.begin(), p.args.end());
        const vmtest::RunResult r =
            vmtest::runProgram("/usr/bin/unshare", args, dir.path(), quietThreads(), 120);
        ASSERT_EQ(r.exitCode, 0) << console(p, dir, r);
        std::set<fs::path> made;  // the folders the run made
        for (const std::string& output : c.targets) {
            struct stat st {};
            ASSERT_EQ(::stat((dir / output).c_str(), &st), 0) << output;
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << output;
            for (fs::path f = fs::path(output).parent_path(); !f.empty(); f = f.parent_path())
                made.insert(f);
        }
        for (const auto& [rel, content] : p.inputs)
            for (fs::path f = fs::path(rel).parent_path(); !f.empty(); f = f.parent_path())
                made.erase(f);
        for (const fs::path& f : made) {
            struct stat st {};
            ASSERT_EQ(::stat((dir / f).c_str(), &st), 0) << f;
            EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask) << f;
        }
    }
}

// The outputs' folders the user may not write into, the outputs there files of the user's that
// it may write (mode 0666): the run fails, each line that says "Permission denied" names the
// folder where the temporary file or folder could not be made, and every file stays as it was.
void expectFolderNamed(const SavePath& p, const Counted& c)
{
    const vmtest::PlainUser user = vmtest::plainUser();
    vmtest::ScratchDir dir;
    for (const auto& [rel, content] : p.inputs)
        dir.put(rel, content);
    std::set<fs::path> folders;
    int exitCode = 0;
    for (const auto& [point, outputs] : linkPoints(p, c)) {
        folders.insert(fs::path(point).parent_path());
        for (const std::string& output : outputs)
            exitCode = std::max(exitCode, p.exitCode(output));
        if (outputs.front() != point)
            continue;  // a folder the run makes: nothing stands there
        dir.put(point, "earlier");
        ASSERT_EQ(::chown(dir.file(point).c_str(), user.uid, user.gid), 0);
        ASSERT_EQ(::chmod(dir.file(point).c_str(), 0666), 0);
    }
    vmtest::openFoldersToEveryone(dir.path());
    for (const fs::path& f : folders)
        ASSERT_EQ(::chmod((dir / f).c_str(), 0555), 0);
    const std::map<std::string, std::string> before = filesUnder(dir.path());
    const vmtest::RunResult r = vmtest::runProgramAs(user, p.program, p.args, dir.path(), 120);
    const std::string said = console(p, dir, r);
    EXPECT_EQ(r.exitCode, exitCode) << said;
    std::size_t named = 0;
    for (const std::string& line : vmtest::textLines(said)) {
        if (line.find("Permission denied") == std::string::npos)
            continue;
        bool namesAFolder = false;
        for (const fs::path& f : folders)
            for (const char* kind : {"file", "folder"})
                namesAFolder =
                    namesAFolder ||
                    line.find(std::string("Permission denied (creating a temporary ") + kind +
                              " in folder " + (f.empty() ? std::string(".") : f.string()) + ")") !=
                        std::string::npos;
        EXPECT_TRUE(namesAFolder) << line;
        ++named;
    }
    EXPECT_GE(named, 1u) << said;
    for (const fs::path& f : folders)
        ::chmod((dir / f).c_str(), 0755);
    std::map<std::string, std::string> after = filesUnder(dir.path());
    after.erase(p.log);
    for (const auto& [rel, content] : before)
        EXPECT_TRUE(after[rel] == content) << rel << " changed";
    EXPECT_EQ(after.size(), before.size());
}

bool needsRootAndStrace()
{
    return vmtest::plainUser().switches && vmtest::straceWorks();
}

const char* const kSkip = "needs root (to make links of \"nobody\") and strace";

TEST_P(SaveEnvironment, AnotherUsersLinkInAStickyFolderIsRefused)
{
    if (!vmtest::plainUser().switches)
        GTEST_SKIP() << kSkip;
    expectLinkRule(GetParam(), countOutputs(GetParam()));
}

TEST_P(SaveEnvironment, WrittenWhereFlockAnswersNoLocks)
{
    if (!needsRootAndStrace())
        GTEST_SKIP() << kSkip;
    expectWrittenWithoutLocks(GetParam(), countOutputs(GetParam()));
}

TEST_P(SaveEnvironment, UmaskKeptWithoutProc)
{
    if (const std::string problem = hiddenProcProblem(); !problem.empty())
        GTEST_SKIP() << problem;
    expectUmaskWithoutProc(GetParam(), countOutputs(GetParam()));
}

TEST_P(SaveEnvironment, AFolderThatMayNotBeWrittenIsNamed)
{
    if (!vmtest::plainUser().switches)
        GTEST_SKIP() << kSkip;
    expectFolderNamed(GetParam(), countOutputs(GetParam()));
}

// The same of each library save that renames its file into place, but the umask without /proc:
// a library user that never called startProgram has none to go by there.
TEST(LibrarySaveEnvironment, EachSaveAsTheProgramsSaves)
{
    if (!needsRootAndStrace())
        GTEST_SKIP() << kSkip;
    for (const SavePath& p : librarySavePaths()) {
        SCOPED_TRACE(p.name);
        const Counted c = countOutputs(p);
        if (!renames(c))
            continue;  // written where it is: the system's own open follows the link or not
        expectLinkRule(p, c);
        expectWrittenWithoutLocks(p, c);
        expectFolderNamed(p, c);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SaveEnvironment, testing::ValuesIn(savePaths()),
                         [](const testing::TestParamInfo<SavePath>& info) {
                             return info.param.name;
                         });

}  // namespace
