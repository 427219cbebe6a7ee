// Every save path of the write-fault sweep (WriteFaultPaths.h), the programs' and the library's,
// run as root in a folder that a second user ("nobody") may write, that user taking every name
// the run makes the moment it is made (SecondUserRace.h): each temporary file becomes a link to a
// private file of root's (mode 0600 in a folder of mode 0700), each folder of temporaries a
// folder of the other user's. Whatever the run does, it reaches no file outside its own (the
// private file keeps its bytes, and nothing is made beside it), nothing the other user put there
// takes the run's files, and each output is the run's own (a file of root's, not a link, in no
// folder of the other user's, with what a run without the race writes) or the run fails
// (a non-zero exit code) with a line naming what it could not write. Under the sanitizers, a third
// of each program's paths (vmtest::caseTaken).

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RunAs.h"
#include "RunProgram.h"
#include "Scratch.h"
#include "SecondUserRace.h"
#include "WriteFaultPaths.h"

namespace {

namespace fs = std::filesystem;
using namespace writefault;

const char kPrivate[] = "root's private file\n";

class RacedSaves : public testing::TestWithParam<SavePath> {};

// Every folder under root, and root.
std::vector<fs::path> foldersUnder(const fs::path& root)
{
    std::vector<fs::path> folders = {root};
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_directory() && !e.is_symlink())
            folders.push_back(e.path());
    return folders;
}

vmtest::SecondUserRace::Key keyOf(const fs::path& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return {st.st_dev, st.st_ino};
}

// What is wrong with the output at rel in root, a file the race did not take from the run: empty
// when it is the run's own (a plain file of this user's, in folders of this user's and none of
// the other user's, holding what a run without the race writes); "missing" when there is none.
std::string outputProblem(const SavePath& p, const Counted& c, const fs::path& root,
                          const std::string& rel,
                          const std::set<vmtest::SecondUserRace::Key>& planted)
{
    struct stat st {};
    const fs::path file = root / rel;
    if (::lstat(file.c_str(), &st) != 0)
        return "missing";
    for (fs::path folder = file.parent_path(); folder != root; folder = folder.parent_path()) {
        struct stat f {};
        ::lstat(folder.c_str(), &f);
        if (planted.count(keyOf(folder)) || f.st_uid != ::geteuid())
            return "in " + folder.lexically_relative(root).string() + ", a folder of uid " +
                   std::to_string(f.st_uid) + " the other user put there";
    }
    if (S_ISLNK(st.st_mode))
        return "a symbolic link of uid " + std::to_string(st.st_uid) + " to " +
               fs::read_symlink(file).string();
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return "not a file of this user's (uid " + std::to_string(st.st_uid) + ")";
    if (rel == p.log)
        return std::string();  // what the run said: the race may add to it
    const std::string content = vmtest::readWholeFile(file);
    const std::string& faultless = c.written.at(rel);
    if (content != faultless && !(p.otherWhole && p.otherWhole(rel, content, faultless)))
        return "not what the run writes (" + std::to_string(content.size()) + " bytes of " +
               std::to_string(faultless.size()) + ")";
    return std::string();
}

// Whether a line of text names an output of the run, one of the folders it writes in, or a
// temporary name.
bool namesWhatItWrote(const std::string& text, const std::set<std::string>& targets)
{
    for (const std::string& line : vmtest::textLines(text)) {
        if (line.find(".vm-") != std::string::npos)
            return true;
        for (const std::string& target : targets)
            for (fs::path named = target; !named.empty(); named = named.parent_path())
                if (namesPath(line, named.string()))
                    return true;
    }
    return false;
}

TEST_P(RacedSaves, EveryNameTheRunMakesTakenByAnotherUser)
{
    const std::string problem = vmtest::SecondUserRace::problem();
    if (!problem.empty())
        GTEST_SKIP() << "no second user can race the run: " << problem;
    const SavePath& p = GetParam();
    const Counted c = countOutputs(p);
    ASSERT_FALSE(c.targets.empty());
    if (!renames(c))
        GTEST_SKIP() << "writes its file where it is: it makes no name another user could take";
    const vmtest::PlainUser other = vmtest::plainUser();

    // The other user may enter the scratch folder and write the run's folders and a folder of
    // their own; the private file is root's alone.
    vmtest::ScratchDir scratch;
    fs::permissions(scratch.path(), fs::perms(0755));
    const fs::path root = fs::canonical(scratch.path()) / "run";
    const fs::path stash = scratch / "stash";
    const fs::path secret = scratch / "secret";
    for (const auto& [rel, content] : p.inputs)
        scratch.put("run/" + rel, content);
    scratch.put("run/");
    scratch.put("stash/");
    scratch.put("secret/private", kPrivate);
    vmtest::openFoldersToEveryone(root);
    ASSERT_EQ(::chown(stash.c_str(), other.uid, other.gid), 0);
    fs::permissions(stash, fs::perms(0700));
    fs::permissions(secret, fs::perms(0700));
    fs::permissions(secret / "private", fs::perms(0600));

    vmtest::SecondUserRace race(other, stash, secret / "private");
    std::string why;
    ASSERT_TRUE(race.start(foldersUnder(root), why)) << why;
    const vmtest::RunResult r =
        vmtest::runProgram(p.program, p.args, root, {{"OMP_WAIT_POLICY", "passive"}}, 120);
    race.stop();
    EXPECT_FALSE(r.timedOut);
    const std::vector<vmtest::TakenName> taken = race.taken();
    std::string story;
    for (const vmtest::TakenName& t : taken)
        story += "\n  took " + fs::path(t.path).lexically_relative(root).string() +
                 (t.folder ? " (a folder)" : "");
    SCOPED_TRACE("the other user" + (taken.empty() ? std::string(" took nothing") : story));
    EXPECT_EQ(race.failures(), std::vector<std::string>{});
    // The path makes temporaries: no run passes for a race that did not happen.
    EXPECT_FALSE(taken.empty()) << "the run made no name the other user could take";

    // Nothing outside the run's own files reached: the private file as it was, alone.
    const std::string now = vmtest::readWholeFile(secret / "private");
    EXPECT_TRUE(now == kPrivate) << "root's private file written through a link: now " << now.size()
                                 << " bytes";
    EXPECT_EQ(vmtest::folderEntries(secret), std::vector<std::string>{"private"});
    struct stat st {};
    ASSERT_EQ(::stat((secret / "private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);

    // Nothing the other user put in the run's way took a file of the run's: the run made none in
    // a folder of theirs (it reaches its own folders through their descriptors, never by a name
    // another can redirect), and none is left there.
    for (const vmtest::TakenName& t : taken)
        EXPECT_FALSE(t.inTheirFolder)
            << fs::path(t.path).lexically_relative(root) << ": made in the other user's folder";
    const std::set<vmtest::SecondUserRace::Key> planted = race.planted();
    for (const fs::path& folder : foldersUnder(root))
        if (planted.count(keyOf(folder)))
            for (const auto& e : fs::directory_iterator(folder)) {
                struct stat entry {};
                ::lstat(e.path().c_str(), &entry);
                EXPECT_TRUE(S_ISLNK(entry.st_mode) && entry.st_uid == other.uid)
                    << e.path().lexically_relative(root)
                    << ": a file of the run's in the other user's folder";
            }

    // Each output the run's own, or the run failed and said what it could not write.
    std::size_t missing = 0;
    for (const std::string& target : c.targets) {
        const std::string wrong = outputProblem(p, c, root, target, planted);
        if (wrong == "missing")
            ++missing;
        else
            EXPECT_EQ(wrong, "") << target;
    }
    if (p.allOrNothing) {
        EXPECT_TRUE(missing == 0 || missing == c.targets.size())
            << missing << " of " << c.targets.size() << " files missing";
    }
    const std::string console =
        r.out + r.err + (p.log.empty() ? std::string() : vmtest::readWholeFile(root / p.log));
    if (missing > 0 || r.exitCode != 0) {
        EXPECT_NE(r.exitCode, 0) << missing << " outputs missing\n" << console;
        // library-save's line carries the save function's own reason, which names no path.
        if (p.program == LIBRARY_SAVE_PROGRAM) {
            EXPECT_EQ(linesWithBoth(r.err, "failed: ", ""), 1u) << r.err;
        } else {
            EXPECT_TRUE(namesWhatItWrote(console, c.targets)) << "no line names what failed:\n"
                                                              << console;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, RacedSaves, testing::ValuesIn(takenSavePaths()),
                         [](const testing::TestParamInfo<SavePath>& info) {
                             return info.param.name;
                         });

}  // namespace
