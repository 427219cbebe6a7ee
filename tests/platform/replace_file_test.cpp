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

// Several files given their names together: all of them, or none changed when one fails.
TEST_F(ReplaceFile, FilesTogether)
{
    dir.put("a.txt", "old a");
    dir.put("t1", "new a");
    dir.put("t2", "new b");
    std::size_t failedAt = 99;
    ASSERT_TRUE(
        replaceFilesTogether({{path("t1"), path("a.txt")}, {path("t2"), path("b.txt")}}, failedAt));
    EXPECT_EQ(dir.read("a.txt"), "new a");
    EXPECT_EQ(dir.read("b.txt"), "new b");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"a.txt", "b.txt"}));

    // The last rename fails (no such folder) after the first ones went through: they are put
    // back, a name that was new is removed again, and the temporary files not moved stay.
    dir.put("t1", "newer a");
    dir.put("t2", "c");
    dir.put("t3", "d");
    EXPECT_FALSE(replaceFilesTogether({{path("t1"), path("a.txt")},
                                       {path("t2"), path("c.txt")},
                                       {path("t3"), path("missing/d.txt")}},
                                      failedAt));
    EXPECT_EQ(failedAt, 2u);
    EXPECT_EQ(dir.read("a.txt"), "new a");
    EXPECT_EQ(folderEntries(dir.path()), (std::vector<std::string>{"a.txt", "b.txt", "t3"}));

    // A folder in the way fails before anything moves.
    dir.put("e.txt/");
    dir.put("t4", "x");
    EXPECT_FALSE(
        replaceFilesTogether({{path("t3"), path("b.txt")}, {path("t4"), path("e.txt")}}, failedAt));
    EXPECT_EQ(failedAt, 1u);
    EXPECT_EQ(dir.read("b.txt"), "new b");
    EXPECT_EQ(folderEntries(dir.path()),
              (std::vector<std::string>{"a.txt", "b.txt", "e.txt", "t3", "t4"}));
}

}  // namespace
