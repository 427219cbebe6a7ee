// viewmint run as a process below a folder holding ".badpixels", the dead-pixel list the raw
// decoder looks for in the working directory and each parent: a FIFO or a device of that name is
// skipped with one line (it once held every run forever, or read until memory ran out), and a
// list that is used is named under -verbose and changes the pictures.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Bytes.h"
#include "RunProgram.h"
#include "SampleCaptureSuite.h"

namespace {

namespace fs = std::filesystem;
using vmtest::RunResult;
using vmtest::ScratchDir;

const std::string viewmint = VIEWMINT_PROGRAM;

struct Case {
    const char* name;
    // Puts ".badpixels" at the path given.
    std::function<void(const fs::path&)> place;
    // The line on standard error, after the list's path; empty: none.
    std::string skipped;
    // Whether the list is used: named under -verbose, and the pictures differ from a run
    // without it.
    bool used = false;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

const std::string notRegular = ": not a regular file; no dead pixels are fixed from it";

const Case cases[] = {
    {"Fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, notRegular},
    {"LinkToDevZero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, notRegular},
    {"Folder", [](const fs::path& p) { fs::create_directory(p); }, notRegular},
    {"TooLarge",
     [](const fs::path& p) {
         vmtest::writeBytes(p, {'#'});
         fs::resize_file(p, (std::uintmax_t(16) << 20) + 1);
     },
     ": more than 16 MiB, too large for a dead-pixel list; no dead pixels are fixed from it"},
    // Pixels of both images' mosaics, each noted at time 0 (before any picture was taken).
    {"List",
     [](const fs::path& p) {
         const std::string text = "10 10 0\n20 11 0\n";
         vmtest::writeBytes(p, vmtest::Bytes(text.begin(), text.end()));
     },
     "", true},
};

using DeadPixelListRun = vmtest::SampleCaptureSuite<Case>;

TEST_P(DeadPixelListRun, OnlyARegularListIsReadAndItIsNamed)
{
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const Case& c = GetParam();
    // The list two folders above the working directory.
    ScratchDir root;
    const fs::path work = root / "a/b";
    fs::create_directories(work);
    fs::copy(capture->path() / "cap", work / "cap", fs::copy_options::recursive);
    const fs::path list = root / ".badpixels";
    c.place(list);

    const RunResult r = vmtest::runProgram(viewmint, {"-verbose", "-cf", "cap"}, work, {}, 60);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(work / "cap/IMG_0001.jpg"));
    EXPECT_TRUE(fs::exists(work / "cap/IMG_0002.jpg"));
    const std::vector<std::string> errLines = vmtest::textLines(r.err);
    if (c.skipped.empty())
        EXPECT_EQ(r.err, "");
    else
        EXPECT_EQ(errLines, std::vector<std::string>{list.string() + c.skipped}) << r.err;

    const std::vector<std::string> outLines = vmtest::textLines(r.out);
    const std::string named = "viewmint: dead pixels fixed as listed in " + list.string();
    EXPECT_EQ(std::count(outLines.begin(), outLines.end(), named), c.used ? 1 : 0) << r.out;
    if (c.used) {
        ScratchDir plain;
        fs::copy(capture->path() / "cap", plain / "cap", fs::copy_options::recursive);
        ASSERT_EQ(vmtest::runProgram(viewmint, {"-cf", "cap"}, plain.path(), {}, 60).exitCode, 0);
        EXPECT_NE(vmtest::readBytes(work / "cap/IMG_0002.jpg"),
                  vmtest::readBytes(plain / "cap/IMG_0002.jpg"));
    }
}

INSTANTIATE_TEST_SUITE_P(AboveTheWorkingDirectory, DeadPixelListRun, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
