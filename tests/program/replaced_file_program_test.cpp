// What a file the programs replace keeps: viewmint's pictures, orientation files and record,
// tom-info --copy and surface-info --save keep the earlier file's mode, and write through a
// symbolic link to the file it leads to, where they also remove what killed runs left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RunAs.h"
#include "RunProgram.h"
#include "Scratch.h"

namespace {

namespace fs = std::filesystem;

struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    const char* file;  // written by the run, there before it
};

const Case kCases[] = {
    {"ViewmintPicture", VIEWMINT_PROGRAM, {"-cf", "cap"}, "cap/IMG_0001.jpg"},
    {"ViewmintOrientation", VIEWMINT_PROGRAM, {"-3d", "cap/subject.tom"}, "cap/IMG_0001.jpg.info"},
    {"ViewmintRecord", VIEWMINT_PROGRAM, {"-cf", "cap"}, "cap/derived-2d-images"},
    {"TomInfoCopy", TOM_INFO_PROGRAM, {"--copy", "cap/subject.tom", "out.tom"}, "out.tom"},
    {"SurfaceInfoSave", SURFACE_INFO_PROGRAM, {"cap/subject.tom", "--save", "s.tom"}, "s.tom"},
};

class ReplacedFile : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        made_ = new vmtest::ScratchDir;
        const vmtest::RunResult r = vmtest::runProgram(
            SAMPLE_CAPTURE_PROGRAM,
            {"--out", "cap", "--count", "1", "--width", "22", "--height", "22", "--triangles", "8"},
            made_->path(), {}, 120);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    static void TearDownTestSuite() { delete made_; }

    // A fresh copy of the capture with every file of the cases written once.
    void SetUp() override
    {
        fs::copy(made_->path() / "cap", dir / "cap");
        for (const Case& c : kCases)
            run(c);
    }
    void run(const Case& c)
    {
        const vmtest::RunResult r = vmtest::runProgram(c.program, c.args, dir.path());
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
    }
    mode_t modeOf(const std::string& rel) const
    {
        struct stat st {};
        ::stat(dir.file(rel).c_str(), &st);
        return st.st_mode & 07777;
    }
    static vmtest::ScratchDir* made_;
    vmtest::ScratchDir dir;
};

vmtest::ScratchDir* ReplacedFile::made_ = nullptr;

// A private picture stays private; a record shared with a group stays so.
TEST_F(ReplacedFile, KeepsItsMode)
{
    for (const mode_t mode : {mode_t(0600), mode_t(0660)}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(mode));
            ASSERT_EQ(::chmod(dir.file(c.file).c_str(), mode), 0);
            run(c);
            EXPECT_EQ(modeOf(c.file), mode);
        }
    }
}

// An output that is a symbolic link: the file it leads to takes the new content, the link stays,
// and no temporary file is left in either folder.
TEST_F(ReplacedFile, WritesThroughASymbolicLink)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path target = dir / "kept" / fs::path(c.file).filename();
        dir.put("kept/" + fs::path(c.file).filename().string(), "earlier");
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        fs::remove(dir / c.file);
        fs::create_symlink(target, dir / c.file);
        run(c);
        EXPECT_TRUE(fs::is_symlink(dir / c.file));
        const std::string now = vmtest::readWholeFile(target);
        EXPECT_TRUE(now != "earlier" && !now.empty()) << now;
        EXPECT_EQ(modeOf(c.file), 0640u);
        for (const fs::path& folder : {dir / "kept", dir / "cap", dir.path()})
            for (const std::string& name : vmtest::folderEntries(folder))
                EXPECT_NE(name.rfind(".vm-", 0), 0u) << folder << "/" << name;
    }
}

// A run killed outright while it saved through a symbolic link left its temporary file beside the
// file the link leads to, in another folder: the next save through that link removes it.
TEST_F(ReplacedFile, RemovesWhatKilledRunsLeftWhereItsTemporariesGo)
{
    const std::string leftover = ".vm-" + std::to_string(vmtest::endedProcess()) + "-1-killed.part";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string kept = std::string("kept-") + c.name;
        dir.put(kept + "/" + fs::path(c.file).filename().string(), "earlier");
        dir.put(kept + "/" + leftover, "a half-written file");
        fs::remove(dir / c.file);
        fs::create_symlink(dir / kept / fs::path(c.file).filename(), dir / c.file);
        run(c);
        EXPECT_EQ(vmtest::folderEntries(dir / kept),
                  std::vector<std::string>{fs::path(c.file).filename().string()});
    }
}

}  // namespace
