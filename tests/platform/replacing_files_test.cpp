// Sets of files named together into a folder held for the set's life, through symbolic links; a
// named writer whose own open of the temporary fails; a stream that reads an open file at its own
// position.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Scratch.h"
#include "platform/FileUtil.h"
#include "platform/ReplaceFile.h"

namespace {

namespace fs = std::filesystem;
using vmtest::folderEntries;

bool writeText(std::FILE* f, const char* text)
{
    return std::fputs(text, f) >= 0;
}

// A second set into a folder a set holds is refused (EWOULDBLOCK) until the first has ended; a new
// folder is held by nothing (it takes its name in one rename, which a second one cannot follow).
TEST(ReplacingFilesFolder, AFolderIsHeldForTheSetsLife)
{
    vmtest::ScratchDir dir;
    const std::string folder = dir.path().string();
    {
        ReplacingFiles first;
        ASSERT_TRUE(first.begin(folder));
        EXPECT_FALSE(first.makesFolder());
        ReplacingFiles second;
        errno = 0;
        EXPECT_FALSE(second.begin(folder));
        EXPECT_EQ(errno, EWOULDBLOCK);
        ASSERT_TRUE(first.write(dir.file("a.txt"), [](std::FILE* f) { return writeText(f, "a"); }));
        ASSERT_TRUE(first.commit());
        EXPECT_TRUE(first.secondNamesLeft().empty());
    }
    ReplacingFiles after;
    EXPECT_TRUE(after.begin(folder));
    ReplacingFiles newOne, newTwo;
    EXPECT_TRUE(newOne.begin(dir.file("new")));
    EXPECT_TRUE(newTwo.begin(dir.file("new")));
    EXPECT_TRUE(newOne.makesFolder());
}

// A folder that is a symbolic link is written through (made where it leads when it is not there
// yet), and so is a file of an existing folder that is one: its temporary file is made beside the
// file it leads to. The links stay.
TEST(ReplacingFilesFolder, SymbolicLinksAreWrittenThrough)
{
    vmtest::ScratchDir dir;
    fs::create_symlink("made", dir / "link");
    {
        ReplacingFiles set;
        ASSERT_TRUE(set.begin(dir.file("link")));
        EXPECT_TRUE(set.makesFolder());
        EXPECT_EQ(set.folder(), dir.file("made"));
        ASSERT_TRUE(
            set.write(dir.file("link/a.txt"), [](std::FILE* f) { return writeText(f, "a"); }));
        ASSERT_TRUE(set.commit());
    }
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(dir.read("made/a.txt"), "a");

    dir.put("elsewhere/b.txt", "earlier b");
    fs::create_symlink(dir / "elsewhere/b.txt", dir / "made/b.txt");
    std::string temporary;
    {
        ReplacingFiles set;
        ASSERT_TRUE(set.begin(dir.file("link")));
        EXPECT_FALSE(set.makesFolder());
        ASSERT_TRUE(set.writeNamed(dir.file("link/b.txt"), ".txt", [&](const std::string& temp) {
            temporary = temp;
            std::ofstream(temp) << "new b";
            return true;
        }));
        EXPECT_EQ(fs::path(temporary).parent_path(), dir / "elsewhere");
        EXPECT_EQ(temporary.substr(temporary.size() - 9), ".part.txt");
        ASSERT_TRUE(set.commit());
    }
    EXPECT_TRUE(fs::is_symlink(dir / "made/b.txt"));
    EXPECT_EQ(dir.read("elsewhere/b.txt"), "new b");
    EXPECT_EQ(folderEntries(dir / "elsewhere"), std::vector<std::string>{"b.txt"});
    EXPECT_EQ(folderEntries(dir / "made"), (std::vector<std::string>{"a.txt", "b.txt"}));

    // A set that ends without its commit removes the temporary made beside the link's file too.
    {
        ReplacingFiles set;
        ASSERT_TRUE(set.begin(dir.file("link")));
        ASSERT_TRUE(
            set.write(dir.file("link/b.txt"), [](std::FILE* f) { return writeText(f, "x"); }));
    }
    EXPECT_EQ(folderEntries(dir / "elsewhere"), std::vector<std::string>{"b.txt"});
    EXPECT_EQ(dir.read("elsewhere/b.txt"), "new b");
}

// A writer that opens its temporary file by name and cannot (a folder put in its place) fails the
// save with the system's reason of that open, as a failed write does.
TEST(ReplacingFilesFolder, ANamedWritersFailedOpenGivesTheSystemsReason)
{
    vmtest::ScratchDir dir;
    dir.put("a.pgm", "old");
    errno = 0;
    EXPECT_FALSE(writeNamedReplacing(dir.file("a.pgm"), ".pgm", [](const std::string& temp) {
        fs::remove(temp);
        fs::create_directory(temp);
        std::FILE* f = fopen_utf8(temp, "wb");
        if (f)
            std::fclose(f);
        fs::remove(temp);
        return f != nullptr;
    }));
    EXPECT_EQ(errno, EISDIR) << std::strerror(errno);
    EXPECT_EQ(dir.read("a.pgm"), "old");
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"a.pgm"});
}

// Streams over one open file read each at its own position, from threads at once, and leave the
// file's own position alone.
TEST(PositionedReadStream, ReadsAtItsOwnPosition)
{
    vmtest::ScratchDir dir;
    std::string content;
    for (int i = 0; i < 100000; ++i)
        content += char('a' + i % 26);
    dir.put("f.bin", content);
    std::FILE* file = fopen_utf8(dir.file("f.bin"), "rb");
    ASSERT_NE(file, nullptr);
    char first[3] = {};
    ASSERT_EQ(std::fread(first, 1, 2, file), 2u);
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            std::FILE* at = positionedReadStream(file, long(t * 1000));
            if (!at)
                return;
            char buffer[5000];
            const std::size_t n = std::fread(buffer, 1, sizeof buffer, at);
            got[t].assign(buffer, n);
            std::fclose(at);
        });
    for (std::thread& t : threads)
        t.join();
    for (std::size_t t = 0; t < got.size(); ++t)
        EXPECT_EQ(got[t], content.substr(t * 1000, 5000)) << t;
    ASSERT_EQ(std::fread(first, 1, 2, file), 2u);
    EXPECT_EQ(std::string(first, 2), content.substr(2, 2));

    std::FILE* at = positionedReadStream(file, 99998);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(std::ftell(at), 99998);
    EXPECT_EQ(std::fseek(at, -10, SEEK_END), 0);
    EXPECT_EQ(std::ftell(at), 99990);
    char tail[20];
    EXPECT_EQ(std::fread(tail, 1, sizeof tail, at), 10u);
    EXPECT_TRUE(std::feof(at));
    std::fclose(at);
    std::fclose(file);
}

}  // namespace
