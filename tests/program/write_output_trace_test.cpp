// The save paths of the write-fault sweep (WriteFaultPaths.h), each run under strace (its
// creations, renames, fsyncs and mode changes traced): every temporary file is created with mode
// 0600 and every folder of temporaries 0700, whatever the umask; every output that takes its name
// by a rename has its mode and is forced to the disk before the rename, and its folder after it; an
// output that is a symbolic link is written through, and the file it leads to keeps its mode, POSIX
// ACL, user.* attribute, owner and group, and what an ended run left beside it goes; as root, a
// file of a group the plain user ("nobody") is not in lets no one do more than before; a new output
// has what a plain creation in its folder gives. Then every fsync failing in turn fails the save as
// a failed write does. And the library's saves open each temporary file once, never again by its
// name.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FileAccess.h"
#include "RunAs.h"
#include "RunProgram.h"
#include "Scratch.h"
#include "SyscallTrace.h"
#include "WriteFaultPaths.h"

namespace {

namespace fs = std::filesystem;
using namespace writefault;

class WriteOutputs : public testing::TestWithParam<SavePath> {};

// Everything under root, absolute, folders included.
std::set<std::string> pathsUnder(const fs::path& root)
{
    std::set<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(root))
        paths.insert(e.path().string());
    return paths;
}

bool isTemporary(const fs::path& root, const std::string& path)
{
    for (const auto& part : fs::path(path).lexically_relative(root))
        if (part.string().rfind(".vm-", 0) == 0)
            return true;
    return false;
}

// The name a traced call makes (open with O_CREAT, creat, mkdir), with the mode it asks for and
// whether it is a folder; false for any other call.
bool creation(const vmtest::TracedCall& call, const fs::path& cwd, std::string& path,
              std::string& mode, bool& folder)
{
    const auto take = [&](std::size_t name, std::size_t flags, std::size_t m) {
        if (call.result < 0 || call.args.size() <= m ||
            (flags < call.args.size() && call.args[flags].find("O_CREAT") == std::string::npos))
            return false;
        path = call.path(name, cwd);
        mode = call.args[m];
        return true;
    };
    folder = call.name == "mkdir" || call.name == "mkdirat";
    if (call.name == "open")
        return take(0, 1, 2);
    if (call.name == "openat")
        return take(1, 2, 3);
    if (call.name == "creat")
        return take(0, 99, 1);
    if (call.name == "mkdir")
        return take(0, 99, 1);
    if (call.name == "mkdirat")
        return take(1, 99, 2);
    return false;
}

// A rename of the trace: from, to (absolute); false for any other call or a failed one.
bool renaming(const vmtest::TracedCall& call, const fs::path& cwd, std::string& from,
              std::string& to)
{
    if (call.result != 0)
        return false;
    if (call.name == "rename") {
        from = call.path(0, cwd);
        to = call.path(1, cwd);
        return true;
    }
    if (call.name == "renameat" || call.name == "renameat2") {
        from = call.path(1, cwd);
        to = call.path(3, cwd);
        return true;
    }
    return false;
}

bool isSync(const vmtest::TracedCall& call)
{
    return call.name == "fsync" || call.name == "fdatasync";
}

// What the trace of a run in root shows of the way of each output (absolute final paths) to the
// disk: every name the run made in root is a temporary one, made 0600 (a folder 0700), but the
// log's (written where it is); every output renamed into place was forced to the disk under its
// temporary name before the rename, its mode set before it too, and its folder forced after it.
void expectSavedSafely(const std::vector<vmtest::TracedCall>& calls, const fs::path& root,
                       std::set<std::string> existing, const std::vector<std::string>& outputs,
                       const std::string& log)
{
    for (const vmtest::TracedCall& call : calls) {
        std::string path, mode, from, to;
        bool folder = false;
        if (renaming(call, root, from, to))
            existing.insert(to);
        if (!creation(call, root, path, mode, folder) || path.rfind(root.string() + "/", 0) != 0 ||
            !existing.insert(path).second || path == (root / log).string())
            continue;
        EXPECT_TRUE(isTemporary(root, path)) << path << " made under a name of its own";
        EXPECT_EQ(mode, folder ? "0700" : "0600") << path << " made open to others";
    }
    for (const std::string& output : outputs) {
        SCOPED_TRACE(output);
        // The rename that gave the output its name: its own, or its new folder's.
        const vmtest::TracedCall* named = nullptr;
        std::string from, to;
        for (const vmtest::TracedCall& call : calls) {
            std::string f, t;
            if (renaming(call, root, f, t) && (t == output || output.rfind(t + "/", 0) == 0)) {
                named = &call;
                from = f;
                to = t;
            }
        }
        if (!named)
            continue;  // written where it is (a log, a library's own save)
        const auto syncOf = [&](const std::string& path, bool afterTheRename) {
            for (const vmtest::TracedCall& call : calls)
                if (isSync(call) && call.path(0, root) == path &&
                    (afterTheRename ? call.start > named->end : call.end < named->start))
                    return true;
            return false;
        };
        EXPECT_TRUE(syncOf(from + output.substr(to.size()), false))
            << "not forced to the disk before its rename";
        EXPECT_TRUE(syncOf(fs::path(to).parent_path().string(), true))
            << "its folder not forced to the disk after the rename";
        if (to != output) {
            EXPECT_TRUE(syncOf(from, false))
                << "its new folder not forced to the disk before its rename";
        }
        for (const vmtest::TracedCall& call : calls)
            if ((call.name == "fchmod" || call.name == "chmod") && call.start > named->end) {
                EXPECT_NE(call.path(0, root), output) << "its mode set after its rename";
            }
    }
}

// What a file lets others do, as the tests compare it.
struct Kept {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string acl;
    std::string note;  // its user.note attribute
    bool operator==(const Kept&) const = default;
};

void PrintTo(const Kept& k, std::ostream* os)
{
    *os << "mode " << std::oct << k.mode << std::dec << " owner " << k.uid << ":" << k.gid
        << " acl {" << k.acl << "} user.note " << k.note;
}

Kept keptOf(const fs::path& path, bool acls)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {mode_t(st.st_mode & 07777), st.st_uid, st.st_gid,
            acls ? vmtest::aclOf(path) : std::string(),
            acls ? vmtest::attributeOf(path, "user.note") : std::string()};
}

// Where ACLs and user attributes can be tried (an empty reason), and who runs the programs.
struct AttributeSetting {
    std::string aclProblem;
    vmtest::PlainUser user = vmtest::plainUser();
    bool acls() const { return aclProblem.empty(); }
    std::string userName() const { return user.switches ? "nobody" : std::string(); }
};

// The earlier files at the outputs of a path, each a symbolic link to a file of folder "kept"
// with mode 0640, an ACL that lets one more user read it, and a user.note attribute; owned by
// the user that runs the program; beside them leftover, named as a temporary file of an ended
// run. Gives the files linked to, by output.
std::map<std::string, fs::path> putLinkedEarlier(const vmtest::ScratchDir& dir,
                                                 const std::set<std::string>& outputs,
                                                 const AttributeSetting& setting,
                                                 const std::string& leftover)
{
    std::map<std::string, fs::path> kept;
    for (const std::string& output : outputs) {
        if (!mayStandBefore(output))
            continue;
        std::string flat = output;
        std::replace(flat.begin(), flat.end(), '/', '_');
        const fs::path file = dir / "kept" / flat;
        dir.put("kept/" + flat, "earlier");
        EXPECT_EQ(::chown(file.c_str(), setting.user.uid, setting.user.gid), 0);
        EXPECT_EQ(::chmod(file.c_str(), 0640), 0);
        if (setting.acls()) {
            EXPECT_TRUE(vmtest::setfacl({"--set", "u::rw-,u:4003:r--,g::r--,m::r--,o::---"}, file));
            EXPECT_TRUE(vmtest::setAttribute(file, "user.note", "kept"));
        }
        const fs::path link = dir / output;
        fs::create_directories(link.parent_path());
        fs::create_symlink(file.lexically_relative(link.parent_path()), link);
        kept[output] = file;
    }
    // What a run ended outright left beside the files linked to: the saves through the links
    // clean the folder they write in.
    if (!kept.empty())
        dir.put("kept/" + leftover, "left");
    vmtest::openFoldersToEveryone(dir.path());
    return kept;
}

std::vector<std::pair<std::string, std::string>> quietThreads()
{
    return {{"OMP_WAIT_POLICY", "passive"}};
}

// Every name under root that a temporary file or folder has.
void expectNoTemporaryLeft(const fs::path& root)
{
    for (const std::string& path : pathsUnder(root)) {
        EXPECT_FALSE(isTemporary(root, path)) << "left behind: " << path;
    }
}

// Run through links: the files linked to keep what they let others do, and take the new content.
void expectLinkedOutputsKeep(const std::string& program, const std::vector<std::string>& args,
                             const Files& inputs, const Counted& c, const std::string& log,
                             const AttributeSetting& setting)
{
    SCOPED_TRACE("outputs that are symbolic links to files with an ACL");
    vmtest::ScratchDir dir;
    for (const auto& [rel, content] : inputs)
        dir.put(rel, content);
    const std::string leftover = ".vm-" + std::to_string(vmtest::endedProcess()) + "-1-x.part";
    const std::map<std::string, fs::path> kept =
        putLinkedEarlier(dir, c.targets, setting, leftover);
    std::map<std::string, Kept> before;
    for (const auto& [output, file] : kept)
        before[output] = keptOf(file, setting.acls());
    const fs::path root = fs::canonical(dir.path());
    const std::set<std::string> existing = pathsUnder(root);
    vmtest::ScratchDir traceDir;
    const std::string trace = traceDir.file("trace");
    const vmtest::RunResult r =
        vmtest::runTraced(program, args, root, trace, {}, quietThreads(), setting.userName());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> finals;
    for (const std::string& output : c.targets) {
        const auto linked = kept.find(output);
        finals.push_back(linked != kept.end() ? (root / "kept" / linked->second.filename()).string()
                                              : (root / output).string());
        if (linked == kept.end())
            continue;
        EXPECT_TRUE(fs::is_symlink(dir / output)) << output;
        if (output != log) {
            EXPECT_TRUE(vmtest::readWholeFile(linked->second) == c.written.at(output)) << output;
        }
        EXPECT_EQ(keptOf(linked->second, setting.acls()), before[output]) << output;
    }
    const std::vector<vmtest::TracedCall> calls = vmtest::readTrace(vmtest::readWholeFile(trace));
    // A save that writes the file it leads to in place makes and names nothing there, and cleans
    // nothing.
    if (std::none_of(calls.begin(), calls.end(), [&](const vmtest::TracedCall& call) {
            std::string path, mode, from;
            bool folder = false;
            return (creation(call, root, path, mode, folder) || renaming(call, root, from, path)) &&
                   fs::path(path).parent_path() == root / "kept";
        }))
        fs::remove(root / "kept" / leftover);
    expectNoTemporaryLeft(root);
    expectSavedSafely(calls, root, existing, finals, log);
}

// As root: the earlier files, where they stand, of a group the plain user is not in, one time
// with mode 0664, one time with an ACL that gives that group read and write and another user
// read. The plain user replaces them: the group is the user's own, and no one may do more than
// before (the earlier group's bits go down to the others' read, in the mode or in the ACL's
// group entry).
void expectNoOneMayDoMore(const SavePath& p, const Counted& c, const AttributeSetting& setting)
{
    const gid_t otherGroup = 4242;
    const std::vector<vmtest::Principal> principals = {
        {"a member of the earlier group", 4001, otherGroup},
        {"a member of the user's group", 4002, setting.user.gid},
        {"the user the ACL names", 4003, 4003},
        {"anyone else", 4004, 4004}};
    struct Fixture {
        const char* name;
        const char* acl;       // the earlier file's ACL, or its mode where null
        const char* expected;  // the new file's ACL, or its mode
    };
    std::vector<Fixture> fixtures = {{"mode 0664", nullptr, "0644"}};
    if (setting.acls())
        fixtures.push_back({"ACL", "u::rw-,u:4003:r--,g::rw-,m::rw-,o::r--",
                            "u::rw-,u:4003:r--,g::r--,m::rw-,o::r--"});
    for (const Fixture& fixture : fixtures) {
        SCOPED_TRACE(std::string("earlier files of another group, ") + fixture.name);
        vmtest::ScratchDir dir;
        for (const auto& [rel, content] : p.inputs)
            dir.put(rel, content);
        std::map<std::string, std::vector<std::string>> before;
        for (const std::string& output : c.targets) {
            if (!mayStandBefore(output))
                continue;
            dir.put(output, "earlier");
            const std::string file = dir.file(output);
            ASSERT_EQ(::chown(file.c_str(), setting.user.uid, otherGroup), 0);
            ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
            if (fixture.acl) {
                ASSERT_TRUE(vmtest::setfacl({"--set", fixture.acl}, file));
            }
        }
        vmtest::openFoldersToEveryone(dir.path());
        for (const std::string& output : c.targets)
            if (mayStandBefore(output))
                before[output] = vmtest::accessOf(principals, dir / output);
        vmtest::ScratchDir traceDir;
        const vmtest::RunResult r =
            vmtest::runTraced(p.program, p.args, dir.path(), traceDir.file("trace"), {},
                              quietThreads(), setting.userName());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        vmtest::ScratchDir reference;
        reference.put("expected", "");
        const fs::path expected = reference / "expected";
        if (fixture.acl) {
            ASSERT_TRUE(vmtest::setfacl({"--set", fixture.expected}, expected));
        }
        for (const auto& [output, access] : before) {
            SCOPED_TRACE(output);
            const Kept now = keptOf(dir / output, setting.acls());
            if (output == p.log) {
                continue;  // written where it is: the same file, with all it had
            }
            EXPECT_EQ(now.gid, setting.user.gid);
            if (fixture.acl) {
                EXPECT_EQ(now.acl, vmtest::aclOf(expected));
            } else
                EXPECT_EQ(now.mode, std::stoul(fixture.expected, nullptr, 8));
            const std::vector<std::string> after = vmtest::accessOf(principals, dir / output);
            EXPECT_TRUE(vmtest::noneMayDoMore(access, after))
                << testing::PrintToString(access) << " became " << testing::PrintToString(after);
        }
    }
}

// No earlier files, umask 027, and (where ACLs can be tried) a default ACL on every folder the
// outputs go into or are made in: each output, and each folder the run makes, has what a file or
// folder made there by open(2) or mkdir(2) has.
void expectNewOutputsAsPlainCreations(const SavePath& p, const Counted& c,
                                      const AttributeSetting& setting)
{
    SCOPED_TRACE("new outputs");
    vmtest::ScratchDir dir;
    for (const auto& [rel, content] : p.inputs)
        dir.put(rel, content);
    const fs::path root = fs::canonical(dir.path());
    std::set<fs::path> folders;  // the outputs' folders, and those the run makes
    for (const std::string& output : c.targets)
        for (fs::path f = (root / output).parent_path(); f != root.parent_path();
             f = f.parent_path())
            folders.insert(f);
    if (setting.acls())
        for (const fs::path& f : folders)
            if (fs::exists(f)) {
                ASSERT_TRUE(vmtest::setfacl({"-d", "-m", "u:4003:rw-,g::r-x,o::---"}, f));
            }
    const std::set<std::string> existing = pathsUnder(root);
    vmtest::ScratchDir traceDir;
    const std::string trace = traceDir.file("trace");
    const mode_t umaskBefore = ::umask(027);
    const vmtest::RunResult r =
        vmtest::runTraced(p.program, p.args, root, trace, {}, quietThreads());
    // What open(2) and mkdir(2) give in each folder, beside what the run made.
    for (const fs::path& f : folders)
        if (fs::exists(f)) {
            ::close(::open((f / ".plain-file").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
            ::mkdir((f / ".plain-folder").c_str(), 0777);
        }
    ::umask(umaskBefore);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> finals;
    for (const std::string& output : c.targets) {
        const fs::path made = root / output;
        finals.push_back(made.string());
        EXPECT_EQ(keptOf(made, setting.acls()),
                  keptOf(made.parent_path() / ".plain-file", setting.acls()))
            << output;
    }
    for (const fs::path& f : folders)
        if (!existing.count(f.string()) && f != root) {
            EXPECT_EQ(keptOf(f, setting.acls()),
                      keptOf(f.parent_path() / ".plain-folder", setting.acls()))
                << f;
        }
    expectNoTemporaryLeft(root);
    expectSavedSafely(vmtest::readTrace(vmtest::readWholeFile(trace)), root, existing, finals,
                      p.log);
}

TEST_P(WriteOutputs, EveryOutputLetsNoOneMoreInAndReachesTheDisk)
{
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    const SavePath& p = GetParam();
    const Counted c = countOutputs(p);
    ASSERT_FALSE(c.targets.empty());
    AttributeSetting setting;
    {
        vmtest::ScratchDir probe;
        setting.aclProblem = vmtest::aclProblem(probe.path());
    }
    if (!setting.acls())
        std::cout << "ACLs and user attributes are not tried: " << setting.aclProblem << "\n";
    expectLinkedOutputsKeep(p.program, p.args, p.inputs, c, p.log, setting);
    if (setting.user.switches)
        expectNoOneMayDoMore(p, c, setting);
    else
        std::cout << "the group of a file is not tried: only root can make a file of a group its "
                     "user is not in\n";
    expectNewOutputsAsPlainCreations(p, c, setting);
}

// What an fsync of a run was for: the output (relative) whose file, or whose new folder, it forced
// to the disk before the rename, or (afterRename) the output whose rename into the folder it
// forced came last before it.
struct Sync {
    std::string output;
    bool afterRename = false;
};

// The fsyncs of each thread of a traced run in root, in order.
std::map<long, std::vector<Sync>> syncsByThread(const std::vector<vmtest::TracedCall>& calls,
                                                const fs::path& root)
{
    std::map<long, std::vector<Sync>> syncs;
    for (const vmtest::TracedCall& sync : calls) {
        if (!isSync(sync))
            continue;
        const std::string forced = sync.path(0, root);
        Sync s;
        for (const vmtest::TracedCall& call : calls) {
            std::string from, to;
            if (!renaming(call, root, from, to))
                continue;
            if (call.start > sync.end && s.output.empty() &&
                (forced == from || forced.rfind(from + "/", 0) == 0))
                s.output = to + forced.substr(from.size());
            if (call.end < sync.start && fs::path(to).parent_path() == forced)
                s = {to, true};
        }
        s.output = fs::path(s.output).lexically_relative(root).string();
        syncs[sync.tid].push_back(s);
    }
    return syncs;
}

// Each fsync failing in turn (strace's injection, EIO, counted in each thread apart: the k-th of
// every thread that makes k fails at once). The save fails as a failed write does: the exit code
// of the file, a line naming it with the system's reason, no temporary file left. A file forced
// before its rename leaves the earlier one at its name; one whose folder failed after the rename
// stays whole under its name (the earlier file is gone by then), but in a set, whose names are
// all taken back. A set runs into an existing folder (earlier files at its outputs) too.
TEST_P(WriteOutputs, EveryFsyncFailingInTurn)
{
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    const SavePath& p = GetParam();
    const Counted c = countOutputs(p);
    std::vector<Files> earliers = {p.earlier};
    if (p.allOrNothing) {
        Files earlier;
        for (const std::string& output : c.targets)
            if (mayStandBefore(output))
                earlier.emplace_back(output, "earlier " + output);
        earliers.push_back(earlier);
    }
    const std::string reason = std::strerror(EIO);
    for (const Files& earlier : earliers) {
        SCOPED_TRACE(earlier.empty() ? "no earlier files" : "earlier files at the outputs");
        Files files = p.inputs;
        files.insert(files.end(), earlier.begin(), earlier.end());
        const std::map<std::string, std::string> before(files.begin(), files.end());
        const auto run = [&](const vmtest::ScratchDir& dir, const std::string& trace,
                             const std::vector<std::string>& inject) {
            for (const auto& [rel, content] : files)
                dir.put(rel, content);
            return vmtest::runTraced(p.program, p.args, fs::canonical(dir.path()), trace, inject,
                                     quietThreads());
        };
        vmtest::ScratchDir whole, traceDir;
        const std::string trace = traceDir.file("trace");
        ASSERT_EQ(run(whole, trace, {}).exitCode, 0);
        const auto syncs = syncsByThread(vmtest::readTrace(vmtest::readWholeFile(trace)),
                                         fs::canonical(whole.path()));
        ASSERT_FALSE(syncs.empty()) << "no fsync at all";
        std::size_t most = 0;
        for (const auto& [tid, list] : syncs)
            most = std::max(most, list.size());
        for (std::size_t k = 1; k <= most; ++k) {
            std::map<std::string, bool> failing;  // output, whether after its rename
            int exitCode = 0;
            for (const auto& [tid, list] : syncs)
                if (k <= list.size()) {
                    failing[list[k - 1].output] = list[k - 1].afterRename;
                    exitCode = std::max(exitCode, p.exitCode(list[k - 1].output));
                }
            SCOPED_TRACE("fsync " + std::to_string(k) +
                         " of each thread failing: " + testing::PrintToString(failing));
            vmtest::ScratchDir dir;
            const vmtest::RunResult r =
                run(dir, trace, {"-e", "inject=fsync:error=EIO:when=" + std::to_string(k)});
            EXPECT_EQ(r.exitCode, exitCode) << r.err;
            const std::string console =
                r.out + r.err + (p.log.empty() ? std::string() : dir.read(p.log));
            if (p.allOrNothing) {
                EXPECT_EQ(linesWithBoth(console, reason, ""), 1u) << console;
            } else
                for (const auto& [output, afterRename] : failing) {
                    EXPECT_EQ(linesWithBoth(console, output, reason), 1u) << console;
                }
            const std::map<std::string, std::string> after = filesUnder(dir.path());
            for (const std::string& target : c.targets) {
                if (target == p.log)
                    continue;  // what the run says, read above
                const auto now = after.find(target);
                const auto earlierFile = before.find(target);
                const bool asBefore =
                    earlierFile == before.end()
                        ? now == after.end()
                        : now != after.end() && now->second == earlierFile->second;
                const std::string& faultless = c.written.at(target);
                const bool isWhole =
                    now != after.end() &&
                    (now->second == faultless ||
                     (p.otherWhole && p.otherWhole(target, now->second, faultless)));
                const auto failed = failing.find(target);
                if (p.allOrNothing || (failed != failing.end() && !failed->second)) {
                    EXPECT_TRUE(asBefore) << target;
                } else if (failed != failing.end())
                    EXPECT_TRUE(isWhole) << target;
                else
                    EXPECT_TRUE(asBefore || isWhole) << target;
            }
            expectNoTemporaryLeft(dir.path());
        }
    }
}

// The library's saves through symbolic links to files with an ACL, as the programs' outputs:
// written through, what the files let others do kept, temporaries made 0600, forced to the disk
// before their renames; and as new files, what a plain creation gives.
TEST(LibrarySaveFaults, EveryOutputKeepsWhatItLetsOthersDo)
{
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    AttributeSetting setting;
    {
        vmtest::ScratchDir probe;
        setting.aclProblem = vmtest::aclProblem(probe.path());
    }
    for (SavePath p : librarySavePaths()) {
        SCOPED_TRACE(p.args.front());
        const Counted c = countOutputs(p);
        ASSERT_FALSE(c.targets.empty());
        expectLinkedOutputsKeep(p.program, p.args, p.inputs, c, "", setting);
        // A save without a rename writes its one file where it is, made as a plain creation.
        if (!renames(c))
            p.log = *c.targets.begin();
        expectNewOutputsAsPlainCreations(p, c, setting);
    }
}

// Each temporary file of the library's saves is opened once, by the call that makes it, and then
// written through that descriptor: never opened again by its name (the image writers, the OBJ
// export's files, the camera model), where another user could have put a link meanwhile.
TEST(LibrarySaveFaults, NoTemporaryIsOpenedAgainByItsName)
{
    if (!vmtest::straceWorks())
        GTEST_SKIP() << "strace cannot run here";
    for (const SavePath& p : librarySavePaths()) {
        SCOPED_TRACE(p.args.front());
        vmtest::ScratchDir dir;
        for (const auto& [rel, content] : p.inputs)
            dir.put(rel, content);
        vmtest::RunResult r;
        const std::vector<vmtest::TracedCall> opens =
            vmtest::tracedCalls(p.program, p.args, dir.path(), "open,openat,creat", {}, &r);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::map<std::string, int> opened;  // each temporary name, by the opens that name it
        for (const vmtest::TracedCall& call : opens) {
            // By the name's last part: "./.vm-…" and ".vm-…" relative to its folder are one.
            const std::size_t at = call.line.find(".vm-");
            if (at != std::string::npos)
                ++opened[call.line.substr(at, call.line.find('"', at) - at)];
        }
        for (const auto& [name, count] : opened) {
            EXPECT_EQ(count, 1) << name << " opened again";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, WriteOutputs, testing::ValuesIn(savePaths()),
                         [](const testing::TestParamInfo<SavePath>& info) {
                             return info.param.name;
                         });

}  // namespace
