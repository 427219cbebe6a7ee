// Writing a file through a temporary file beside it: new and replaced files, and failures that
// leave the final name and the folder as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "Scratch.h"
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

}  // namespace
