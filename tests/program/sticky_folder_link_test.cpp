// Every save path of the write-fault sweep (WriteFaultPaths.h) that replaces its files, the
// programs' and the library's, run as root where the outputs' folders are sticky and anyone may
// write them (mode 1777, as /tmp), owned by a third user. A symbolic link another user ("nobody")
// put at an output, leading to a private file of root's, is one the system's rule for such folders
// does not follow (fs.protected_symlinks), whatever the machine sets: each save refuses it, the
// private file keeps its bytes and nothing is made beside it, and a line names the link. Links
// of the user running and of the folder's owner are followed as everywhere else. Under the
// sanitizers, a third of each program's paths (vmtest::caseTaken).

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RunAs.h"
#include "RunProgram.h"
#include "Scratch.h"
#include "WriteFaultPaths.h"

namespace {

namespace fs = std::filesystem;
using namespace writefault;

const char kPrivate[] = "root's private file\n";

// The owner of the sticky folders: neither the user running nor the one whose links are refused.
constexpr uid_t kFolderOwner = 4005;

class StickyFolderLinks : public testing::TestWithParam<SavePath> {};

// Where a link can stand before the run: each output whose folder is there already (but a
// capture's raw images, which a folder must not hold before, and a log, which is written where it
// is), and else the first folder on the way to it that the run makes.
std::set<std::string> linkPoints(const SavePath& p, const Counted& c)
{
    std::set<std::string> existing;
    for (const auto& [rel, content] : p.inputs)
        for (fs::path f = fs::path(rel).parent_path(); !f.empty(); f = f.parent_path())
            existing.insert(f.string());
    std::set<std::string> points;
    for (const std::string& target : c.targets) {
        if (target == p.log)
            continue;
        std::string point;
        fs::path folder;
        for (const fs::path& part : fs::path(target).parent_path()) {
            folder /= part;
            if (!existing.count(folder.string())) {
                point = folder.string();
                break;
            }
        }
        if (point.empty() && mayStandBefore(target))
            point = target;
        if (!point.empty())
            points.insert(point);
    }
    return points;
}

std::string flat(std::string rel)
{
    std::replace(rel.begin(), rel.end(), '/', '_');
    return rel;
}

// A scratch folder the run's files go in (run/, its folders sticky, of the folder's owner), with
// the path's inputs.
struct StickySetting {
    explicit StickySetting(const SavePath& p)
    {
        fs::permissions(scratch.path(), fs::perms(0755));
        scratch.put("run/");
        for (const auto& [rel, content] : p.inputs)
            scratch.put("run/" + rel, content);
        root = fs::canonical(scratch / "run");
        std::vector<fs::path> folders = {root};
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_directory())
                folders.push_back(e.path());
        for (const fs::path& f : folders) {
            EXPECT_EQ(::chown(f.c_str(), kFolderOwner, kFolderOwner), 0);
            fs::permissions(f, fs::perms(01777));
        }
    }
    // A link of uid at the point, leading to target.
    void link(const std::string& point, const fs::path& target, uid_t uid) const
    {
        fs::create_symlink(target, root / point);
        EXPECT_EQ(::lchown((root / point).c_str(), uid, uid), 0);
    }
    vmtest::RunResult run(const SavePath& p) const
    {
        return vmtest::runProgram(p.program, p.args, root, {{"OMP_WAIT_POLICY", "passive"}}, 120);
    }

    vmtest::ScratchDir scratch;
    fs::path root;
};

TEST_P(StickyFolderLinks, AnotherUsersLinkRefusedOwnAndFolderOwnersFollowed)
{
    const vmtest::PlainUser other = vmtest::plainUser();
    if (!other.switches)
        GTEST_SKIP() << "only root can put another user's link: "
                     << (other.why.empty() ? "not root" : other.why);
    const SavePath& p = GetParam();
    const Counted c = countOutputs(p);
    ASSERT_FALSE(c.targets.empty());
    if (!renamesAny(c))
        GTEST_SKIP() << "writes its file where it is: the system follows a link there as it sets";
    const std::set<std::string> points = linkPoints(p, c);
    ASSERT_FALSE(points.empty());

    // The other user's link at one output at a time, to a private file (or folder) of root's.
    for (const std::string& point : points) {
        SCOPED_TRACE("a link of uid " + std::to_string(other.uid) + " at " + point);
        const StickySetting setting(p);
        const bool folder = !c.targets.count(point);
        const fs::path secret = setting.scratch / "secret";
        const fs::path target = secret / flat(point);
        setting.scratch.put("secret/" + flat(point) + (folder ? "/" : ""), kPrivate);
        fs::permissions(secret, fs::perms(0700));
        fs::permissions(target, fs::perms(folder ? 0700 : 0600));
        setting.link(point, target, other.uid);
        const vmtest::RunResult r = setting.run(p);
        EXPECT_NE(r.exitCode, 0) << r.err;
        EXPECT_EQ(vmtest::folderEntries(secret), std::vector<std::string>{flat(point)});
        if (folder) {
            EXPECT_TRUE(fs::is_empty(target)) << "the capture written into root's folder";
        } else {
            const std::string now = vmtest::readWholeFile(target);
            EXPECT_TRUE(now == kPrivate)
                << "root's private file written through the link: now " << now.size() << " bytes";
        }
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, folder ? 0700u : 0600u);
        EXPECT_TRUE(fs::is_symlink(setting.root / point));
        const std::string console =
            r.out + r.err + (p.log.empty() ? std::string() : setting.scratch.read("run/" + p.log));
        // library-save's line carries the save function's own reason, which names no path.
        if (p.program == LIBRARY_SAVE_PROGRAM) {
            EXPECT_EQ(linesWithBoth(r.err, "failed: ", ""), 1u) << r.err;
        } else {
            EXPECT_TRUE(namesPath(console, point)) << "no line names the link:\n" << console;
        }
    }

    // Links of the user running and of the folder's owner at every output at once, to files of
    // root's: each is written through and stays.
    const std::pair<const char*, uid_t> owners[] = {{"the user running", ::geteuid()},
                                                    {"the folder's owner", kFolderOwner}};
    for (const auto& [who, uid] : owners) {
        SCOPED_TRACE(std::string("links of ") + who);
        const StickySetting setting(p);
        setting.scratch.put("kept/");
        for (const std::string& point : points) {
            if (c.targets.count(point))
                setting.scratch.put("kept/" + flat(point), "earlier");
            setting.link(point, setting.scratch / "kept" / flat(point), uid);
        }
        const vmtest::RunResult r = setting.run(p);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const std::string& point : points)
            EXPECT_TRUE(fs::is_symlink(setting.root / point)) << point;
        for (const std::string& target : c.targets) {
            if (target == p.log)
                continue;
            const std::string now = vmtest::readWholeFile(setting.root / target);
            const std::string& faultless = c.written.at(target);
            EXPECT_TRUE(now == faultless || (p.otherWhole && p.otherWhole(target, now, faultless)))
                << target << " not written through the link";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, StickyFolderLinks, testing::ValuesIn(takenSavePaths()),
                         [](const testing::TestParamInfo<SavePath>& info) {
                             return info.param.name;
                         });

}  // namespace
