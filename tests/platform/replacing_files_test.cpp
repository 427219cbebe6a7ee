// Sets of files named together into a folder held for the set's life, through symbolic links; what
// another process puts in the place of a temporary file or folder; a stream that reads an open
// file at its own position.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FileAccess.h"
#include "Scratch.h"
#include "platform/FileUtil.h"
#include "platform/Process.h"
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
    std::vector<std::string> temporaries;
    {
        ReplacingFiles set;
        ASSERT_TRUE(set.begin(dir.file("link")));
        EXPECT_FALSE(set.makesFolder());
        ASSERT_TRUE(set.write(dir.file("link/b.txt"), [&](std::FILE* f) {
            temporaries = vmtest::temporariesUnder(dir / "elsewhere");
            return writeText(f, "new b");
        }));
        EXPECT_EQ(temporaries.size(), 1u);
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

// Puts a symbolic link to target where path was (what was there moved to movedTo, where given).
void replaceByLink(const fs::path& path, const fs::path& target, const fs::path& movedTo = {})
{
    if (movedTo.empty())
        fs::remove(path);
    else
        fs::rename(path, movedTo);
    fs::create_symlink(target, path);
}

// What another process puts in the place of a temporary file or folder while it is written (a
// link to someone's file, another folder holding such a link) is never written into and never
// given the final name: the save fails (errno kMadeFileReplaced) and the file linked to, the final
// name and what was put there stay as they were. Files of an existing folder whose folder of
// temporaries was moved away are still the set's own, written through its descriptor: they take
// their names, and the folder left is said.
TEST(ReplacingFilesFolder, WhatAnotherPutsInPlaceOfATemporaryIsNeitherWrittenNorNamed)
{
    const auto text = [](const char* t) { return [t](std::FILE* f) { return writeText(f, t); }; };
    struct Case {
        const char* name;
        // Writes out/x (out an existing folder) or, where it makes out, new/x; another process
        // acts at meanwhile(dir).
        std::function<bool(const vmtest::ScratchDir& dir)> save;
        bool saved;
    };
    const Case cases[] = {
        {"a replacing write",
         [&](const vmtest::ScratchDir& dir) {
             return writeFileReplacing(dir.file("out/x"), [&](std::FILE* f) {
                 replaceByLink(dir / "out" / vmtest::temporariesUnder(dir / "out").at(0),
                               dir / "victim");
                 return writeText(f, "new");
             });
         },
         false},
        {"a file named with others",
         [&](const vmtest::ScratchDir& dir) {
             PendingFile file(dir.file("out/x"));
             int why = 0;
             std::size_t failedAt = 0;
             if (!file.stream() || !writeText(file.stream(), "new") || !file.close(why))
                 return false;
             replaceByLink(file.path(), dir / "victim");
             return replaceFilesTogether({&file}, failedAt);
         },
         false},
        {"a file of a set into an existing folder",
         [&](const vmtest::ScratchDir& dir) {
             ReplacingFiles set;
             if (!set.begin(dir.file("out")) || !set.write(dir.file("out/x"), text("new")))
                 return false;
             replaceByLink(dir / "out" / vmtest::temporariesUnder(dir / "out").at(0) / "x",
                           dir / "victim");
             return set.commit();
         },
         false},
        {"the folder of a set into a new folder",
         [&](const vmtest::ScratchDir& dir) {
             ReplacingFiles set;
             if (!set.begin(dir.file("new")))
                 return false;
             // Moved away, and in its place a folder of links to the victim.
             const fs::path made = dir / vmtest::temporariesUnder(dir.path()).at(0);
             fs::rename(made, dir / "moved");
             fs::create_directory(made);
             fs::create_symlink(dir / "victim", made / "x");
             return set.write(dir.file("new/x"), text("new")) && set.commit();
         },
         false},
        {"the folder of a set into an existing folder",
         [&](const vmtest::ScratchDir& dir) {
             ReplacingFiles set;
             if (!set.begin(dir.file("out")))
                 return false;
             const fs::path made = dir / "out" / vmtest::temporariesUnder(dir / "out").at(0);
             fs::rename(made, dir / "moved");
             fs::create_directory(made);
             fs::create_symlink(dir / "victim", made / "x");
             // A folder whose new files would let everyone in: a new file of the set still gets
             // what a plain creation in out gives.
             const bool acls = vmtest::aclProblem(dir.path()).empty() &&
                               vmtest::setfacl({"-d", "--set", "u::rwx,g::rwx,o::rwx"}, made);
             if (!set.write(dir.file("out/x"), text("new")) ||
                 !set.write(dir.file("out/y"), text("new")) || !set.commit())
                 return false;
             // Named from the folder written into; the one in its place stays as it was.
             EXPECT_EQ(set.folderLeft().path, made.string());
             EXPECT_EQ(set.folderLeft().error, kMadeFileReplaced);
             EXPECT_TRUE(fs::is_symlink(made / "x"));
             EXPECT_EQ(vmtest::folderEntries(dir / "moved"), std::vector<std::string>{});
             ::close(::open(dir.file("out/plain").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
             EXPECT_EQ(fs::status(dir / "out/y").permissions(),
                       fs::status(dir / "out/plain").permissions())
                 << (acls ? "with" : "without") << " a default ACL on the folder put in place";
             return true;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::ScratchDir dir;
        dir.put("victim", "someone's\n");
        dir.put("out/x", "earlier\n");
        errno = 0;
        const bool saved = c.save(dir);
        const int error = errno;
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(dir.read("victim"), "someone's\n");
        EXPECT_EQ(dir.read("out/x"), c.saved ? "new" : "earlier\n");
        if (!c.saved) {
            EXPECT_EQ(error, kMadeFileReplaced) << std::strerror(error);
            EXPECT_FALSE(fs::exists(dir / "new"));
        }
    }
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
