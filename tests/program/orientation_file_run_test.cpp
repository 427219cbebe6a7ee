// viewmint -3d as a process when an orientation file (<name>.jpg.info) cannot be written: one
// line with the program's name, the file and the system's reason; the run ends with exit code 2
// and no record; the images already made stay, no further image is started. On one processor,
// one image at a time, so that "further" is the same in every run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Processors.h"
#include "RunAs.h"
#include "RunProgram.h"

namespace {

namespace fs = std::filesystem;
using vmtest::RunResult;
using vmtest::ScratchDir;

const std::string viewmint = VIEWMINT_PROGRAM;
const std::string sampleCapture = SAMPLE_CAPTURE_PROGRAM;
const std::string taskset = "/usr/bin/taskset";

struct InfoCase {
    const char* name;
    bool asPlainUser;  // as a user to whom permission bits apply
    std::function<void(const fs::path&, const vmtest::PlainUser&)> damage;  // of cap/
    const char* failing;                  // the stem whose orientation file fails
    const char* reason;                   // the system's text
    std::vector<const char*> madeBefore;  // stems whose JPEG and .info were written
};

void PrintTo(const InfoCase& c, std::ostream* os)
{
    *os << c.name;
}

const InfoCase infoCases[] = {
    {"FolderInItsPlace",
     false,
     [](const fs::path& cap, const vmtest::PlainUser&) {
         fs::create_directory(cap / "IMG_0001.jpg.info");
     },
     "IMG_0001",
     "Is a directory",
     {}},
    {"EarlierFileThisUserMayNotWrite",
     true,
     [](const fs::path& cap, const vmtest::PlainUser& user) {
         const fs::path info = cap / "IMG_0002.jpg.info";
         std::FILE* f = std::fopen(info.c_str(), "w");
         ASSERT_NE(f, nullptr);
         std::fputs("old", f);
         std::fclose(f);
         ASSERT_EQ(::chown(info.c_str(), user.uid, user.gid), 0);
         fs::permissions(info,
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
     },
     "IMG_0002",
     "Permission denied",
     {"IMG_0001"}},
};

class OrientationFile : public testing::TestWithParam<InfoCase> {};

TEST_P(OrientationFile, NotWrittenEndsTheRunSayingWhy)
{
    const InfoCase& c = GetParam();
    // As root, "nobody": permission bits do not hold root back.
    vmtest::PlainUser user;
    user.available = true;
    if (c.asPlainUser)
        user = vmtest::plainUser();
    if (!user.available)
        GTEST_SKIP() << user.why;
    if (!fs::exists(taskset))
        GTEST_SKIP() << "needs " << taskset;
    ScratchDir dir;
    const RunResult made = vmtest::runProgram(
        sampleCapture, {"--out", "cap", "--count", "3", "--width", "96", "--height", "64"},
        dir.path());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const fs::path cap = dir / "cap";
    c.damage(cap, user);
    if (c.asPlainUser)
        vmtest::openFoldersToEveryone(dir.path());

    // Under the sanitizers the OpenMP runtime's suppressed leaks of a one-thread team would be
    // listed after the run's own lines.
    const char* const lsan = std::getenv("LSAN_OPTIONS");
    const std::vector<std::string> args = {
        "LSAN_OPTIONS=" + std::string(lsan ? lsan : "") + ":print_suppressions=0",
        taskset,
        "-c",
        vmtest::allowedProcessors(1),
        viewmint,
        "-3d",
        "cap/subject.tom"};
    const RunResult r = c.asPlainUser ? vmtest::runProgramAs(user, "/usr/bin/env", args, dir.path())
                                      : vmtest::runProgram("/usr/bin/env", args, dir.path());
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 2);
    const std::string failing = c.failing;
    EXPECT_EQ(r.err, "viewmint: failed to open cap/" + failing + ".jpg.info; reason given was \"" +
                         c.reason + "\"\n");
    EXPECT_FALSE(dir.exists("cap/derived-2d-images"));
    // The failing image's JPEG was written before its orientation file; nothing after it.
    std::vector<std::string> stems(c.madeBefore.begin(), c.madeBefore.end());
    for (const std::string& stem : stems) {
        EXPECT_TRUE(dir.exists("cap/" + stem + ".jpg")) << stem;
        EXPECT_TRUE(dir.exists("cap/" + stem + ".jpg.info")) << stem;
    }
    EXPECT_TRUE(dir.exists("cap/" + failing + ".jpg"));
    int later = 0;
    for (const std::string stem : {"IMG_0001", "IMG_0002", "IMG_0003"})
        if (stem > failing)
            later += dir.exists("cap/" + stem + ".jpg") + dir.exists("cap/" + stem + ".jpg.info");
    EXPECT_EQ(later, 0);
    if (c.asPlainUser) {
        EXPECT_EQ(dir.read("cap/" + failing + ".jpg.info"), "old");
    }
}

INSTANTIATE_TEST_SUITE_P(Run, OrientationFile, testing::ValuesIn(infoCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
