// viewmint run as a process on a capture whose second raw image cannot be opened or read: that
// image fails with one line, "can't open", the path and the system's reason, whether the
// program's own open fails or the decoder's reads of the file that it opened.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "RunAs.h"
#include "RunProgram.h"
#include "SampleCaptureSuite.h"

namespace {

namespace fs = std::filesystem;
using vmtest::RunResult;
using vmtest::ScratchDir;

const std::string viewmint = VIEWMINT_PROGRAM;

struct Case {
    const char* name;
    std::function<void(const fs::path& raw)> change;
    std::string reason;  // the system's words
    bool asPlainUser = false;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

using RawOpenRun = vmtest::SampleCaptureSuite<Case>;

const Case cases[] = {
    // Permission bits apply to the run (as root it runs as another user).
    {"Unreadable", [](const fs::path& raw) { fs::permissions(raw, fs::perms::none); },
     "Permission denied", true},
    // A file that opens but whose reads fail: the process's own memory, whose first page is
    // never mapped.
    {"ReadsFailWithAnInputError",
     [](const fs::path& raw) {
         fs::remove(raw);
         fs::create_symlink("/proc/self/mem", raw);
     },
     "Input/output error"},
};

TEST_P(RawOpenRun, CantOpenWithTheSystemsReason)
{
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const Case& c = GetParam();
    const vmtest::PlainUser user = c.asPlainUser ? vmtest::plainUser() : vmtest::PlainUser{};
    if (c.asPlainUser && !user.available)
        GTEST_SKIP() << user.why;
    ScratchDir dir;
    fs::copy(capture->path() / "cap", dir / "cap", fs::copy_options::recursive);
    c.change(dir / "cap/IMG_0002.CR2");
    RunResult r;
    if (c.asPlainUser) {
        vmtest::openFoldersToEveryone(dir.path());
        r = vmtest::runProgramAs(user, viewmint, {"-cf", "cap"}, dir.path(), 120);
    } else {
        r = vmtest::runProgram(viewmint, {"-cf", "cap"}, dir.path(), {}, 120);
    }
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "dcraw return code 2\n"
              "viewmint: failed to load image from file cap/IMG_0002.CR2; reason given was "
              "\"can't open cap/IMG_0002.CR2: " +
                  c.reason + "\"\n");
    EXPECT_TRUE(dir.exists("cap/IMG_0001.jpg"));
    EXPECT_FALSE(dir.exists("cap/IMG_0002.jpg"));
}

INSTANTIATE_TEST_SUITE_P(SecondImage, RawOpenRun, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
