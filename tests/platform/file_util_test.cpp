/*
 * Checks the platform file layer against a real scratch directory. Each fixture test gets its own
 * directory from FileUtilTest and builds files, folders and links in it with std::filesystem. It
 * then compares the library's answers for existence, opening, copying, listing, temporary names
 * and whole-file reads, including empty, missing, malformed, looping and self-aliasing inputs. A
 * failure is checked as a false return, as errno after the call, or as an exception message,
 * whichever the function uses. Some tests point TMPDIR elsewhere through ScopedEnv and capture
 * stderr where the library prints a warning.
 */
#include "platform/FileUtil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "Bytes.h"
#include "ScopedEnv.h"
#include "Scratch.h"
#include "platform/FileWrites.h"
#include "platform/Process.h"
#include "platform/StringUtil.h"

namespace {

namespace fs = std::filesystem;

using vmtest::ScopedEnv;

// Members are initialised in declaration order, so scratch_ must stay declared before dir_, which
// reads its path. Each test gets a fresh directory that is removed when the fixture is destroyed.
class FileUtilTest : public testing::Test {
protected:
    // The name is appended after a single "/" with no normalising, so path("sub/") and
    // path("sub\\") keep the trailing character that the cases depend on.
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    static void writeFile(const std::string& p, const std::string& data)
    {
        vmtest::writeText(p, data);
    }
    static std::string readFile(const std::string& p) { return vmtest::readWholeFile(p); }
    // Moves a file's modification time back from now, so a copied time and a fresh time differ
    // visibly. For example, 3600 puts "big" an hour back, so big3, copied without its time, cannot
    // match it by chance.
    static void setTime(const std::string& p, int secondsAgo)
    {
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
    }

    vmtest::ScratchDir scratch_;
    std::string dir_ = scratch_.path().string();
};

// Each row gives an input, its expected form with a trailing separator, and its form without one.
// Only one separator is stripped ("a//" gives "a/"), and "/" strips to the empty string. A
// backslash already counts as a trailing separator, so "a\\" gains nothing, and the empty path
// stays empty. The wide overload is checked against the same table.
TEST(TrailingSlash, AddAndRemove)
{
    struct Case {
        const char* path;
        const char* with;
        const char* without;
    } cases[] = {
        {"", "", ""},        {"a", "a/", "a"},     {"a/", "a/", "a"},
        {"a\\", "a\\", "a"}, {"a//", "a//", "a/"}, {"/", "/", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withTrailingSlash(std::string(c.path)), c.with) << c.path;
        EXPECT_EQ(withoutTrailingSlash(c.path), c.without) << c.path;
        EXPECT_EQ(withTrailingSlash(widenString(c.path)), widenString(c.with)) << c.path;
    }
}

// loopA and loopB point at each other, so resolving either fails. The 300-character name is longer
// than a single file name may be on common filesystems. Both must report "not there" rather than
// fail. "sub\\" separates dirExists, which treats the backslash as a separator, from fileExists
// and isDirectory, which do not.
TEST_F(FileUtilTest, ExistenceAndTypeTests)
{
    writeFile(path("file"), "x");
    fs::create_directory(path("sub"));
    fs::create_symlink(path("sub"), path("link"));
    fs::create_symlink(path("loopA"), path("loopB"));
    fs::create_symlink(path("loopB"), path("loopA"));
    const std::string longName = path(std::string(300, 'n'));
    struct Case {
        std::string path;
        bool exists, isDir, dirExists;
    } cases[] = {
        {path("file"), true, false, false},
        {path("sub"), true, true, true},
        {path("sub/"), true, true, true},
        {path("sub\\"), false, false, true},  // a trailing backslash is a separator too
        {path("link"), true, true, true},     // links are followed
        {path("missing"), false, false, false},
        {path("file/inside"), false, false, false},
        {path("loopA"), false, false, false},  // cannot be examined: not there, no exception
        {longName, false, false, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileExists(c.path), c.exists) << c.path;
        EXPECT_EQ(isDirectory(c.path), c.isDir) << c.path;
        // Only dirExists is wrapped, so it must not throw even for the loop, the over-long name or
        // the empty path.
        EXPECT_NO_THROW(EXPECT_EQ(dirExists(c.path), c.dirExists) << c.path);
    }
}

// Every name-checking function throws for this malformed name, and stderr is captured only to keep
// their output out of the log. fopen_utf8 alone reports the bad name as a null stream, as it does
// for any file that cannot be opened.
TEST_F(FileUtilTest, MalformedNamesThrowExceptInFopen)
{
    const std::string bad = path("x\xC0\xAF");
    testing::internal::CaptureStderr();
    EXPECT_THROW(fileExists(bad), std::runtime_error);
    EXPECT_THROW(dirExists(bad), std::runtime_error);
    EXPECT_THROW(makeDirectory(bad, false), std::runtime_error);
    EXPECT_THROW(removeFile(bad), std::runtime_error);
    EXPECT_THROW(listDirectory(bad), std::runtime_error);
    testing::internal::GetCapturedStderr();
    std::FILE* f = nullptr;
    EXPECT_NO_THROW(f = fopen_utf8(bad, "rb"));
    EXPECT_EQ(f, nullptr);
}

TEST_F(FileUtilTest, FopenUtf8)
{
    // The name holds multi-byte UTF-8 characters. Writing through fopen_utf8 and reading back with
    // the plain helper shows that both resolve the bytes to the same file.
    const std::string name = path("\xE6\x97\xA5\xE6\x9C\xAC.txt");
    std::FILE* f = fopen_utf8(name, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("hi", f);
    // closeFileIfOpen returns 0 for null as for a good close, so cleanup code can call it on a
    // stream that may never have opened.
    EXPECT_EQ(closeFileIfOpen(f), 0);
    EXPECT_EQ(readFile(name), "hi");
    EXPECT_EQ(fopen_utf8("", "rb"), nullptr);
    EXPECT_EQ(fopen_utf8(path("missing"), "rb"), nullptr);
    EXPECT_EQ(fopen_utf8(dir_, "r"), nullptr);  // a folder never reads as an empty file
    EXPECT_EQ(closeFileIfOpen(nullptr), 0);
    EXPECT_TRUE(isReadableFile(name));
    EXPECT_FALSE(isReadableFile(dir_));
    EXPECT_FALSE(isReadableFile(path("missing")));
}

// A stream opened to write keeps the system's reason of its first failed write (a full device
// here), whatever later calls leave in errno; the modes that write keep their meaning.
TEST_F(FileUtilTest, StreamsThatWriteKeepTheirFailure)
{
    // /dev/full opens, but every write to it fails with ENOSPC. Because stdio buffers the "x", the
    // failure only appears at fflush.
    std::FILE* full = fopen_utf8("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(streamWriteError(full), 0);
    std::fputs("x", full);
    EXPECT_NE(std::fflush(full), 0);
    EXPECT_TRUE(std::ferror(full));
    // errno is cleared so the next check proves streamWriteError returns the reason stored for the
    // stream, not whatever errno holds now.
    errno = 0;
    EXPECT_EQ(streamWriteError(full), ENOSPC);
    std::fclose(full);

    writeFile(path("a"), "one");
    // "x" asks for exclusive creation, so an existing file makes the open fail with EEXIST instead
    // of truncating "one".
    EXPECT_EQ(fopen_utf8(path("a"), "wbx"), nullptr);
    EXPECT_EQ(errno, EEXIST);
    std::FILE* f = fopen_utf8(path("a"), "ab");
    ASSERT_NE(f, nullptr);
    std::fputs(" two", f);
    EXPECT_EQ(std::fclose(f), 0);
    // "r+b" opens for reading and writing without truncating. The C stream rules need a
    // positioning call between a read and a following write, hence the fseek before fputs.
    f = fopen_utf8(path("a"), "r+b");
    ASSERT_NE(f, nullptr);
    char head[4] = {};
    EXPECT_EQ(std::fread(head, 1, 3, f), 3u);
    EXPECT_EQ(std::string(head), "one");
    EXPECT_EQ(std::fseek(f, 0, SEEK_SET), 0);
    std::fputs("ONE", f);
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(readFile(path("a")), "ONE two");
    // A directory opened for writing fails with EISDIR, which callers can see in errno.
    EXPECT_EQ(fopen_utf8(dir_, "wb"), nullptr);
    EXPECT_EQ(errno, EISDIR);
}

TEST_F(FileUtilTest, NewFilesHonourTheUmask)
{
    // With umask 022, a result of 0644 means the file was created readable and writable by its
    // owner, readable by others, and with no execute bits. The old umask is restored before stat
    // is checked.
    const mode_t old = ::umask(022);
    std::FILE* f = fopen_utf8(path("m"), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::stat(path("m").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(FileUtilTest, MakeDirectory)
{
    // true also creates the missing parents. For an existing directory, the recursive form reports
    // success (the "already there" line) while the plain form reports failure ("a").
    EXPECT_TRUE(makeDirectory(path("a/b/c"), true));
    EXPECT_TRUE(isDirectory(path("a/b/c")));
    EXPECT_TRUE(makeDirectory(path("a/b/c/"), true));  // already there
    EXPECT_FALSE(makeDirectory(path("a"), false));
    EXPECT_TRUE(makeDirectory(path("single"), false));
    EXPECT_TRUE(makeDirectory(path("x\\y/"), true));  // backslash counts as separator
    writeFile(path("file"), "");
    // A regular file in the parent position makes the whole request fail.
    EXPECT_FALSE(makeDirectory(path("file/sub"), true));
    // The parent of "/name" is the empty path, which cannot be made.
    EXPECT_FALSE(makeDirectory("/vm_no_such_top_dir_" + std::to_string(getpid()), true));
}

// makeReadOnly must clear all three write bits (0222) and keep owner read; makeWritable must give
// the owner both read and write. createHardLink refuses a missing source and an existing new name.
// removeFile refuses a name already gone and a directory.
TEST_F(FileUtilTest, RemoveChdirPermissionsAndLinks)
{
    writeFile(path("f"), "data");
    EXPECT_TRUE(makeReadOnly(path("f")));
    struct stat st;
    ASSERT_EQ(::stat(path("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_NE(st.st_mode & 0400, 0u);
    EXPECT_TRUE(makeWritable(path("f")));
    ASSERT_EQ(::stat(path("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0600, 0600u);
    EXPECT_FALSE(makeReadOnly(path("missing")));

    EXPECT_TRUE(createHardLink(path("f"), path("g")));  // existing first, new name second
    EXPECT_EQ(readFile(path("g")), "data");
    EXPECT_EQ(fs::hard_link_count(path("f")), 2u);
    EXPECT_FALSE(createHardLink(path("missing"), path("h")));
    EXPECT_FALSE(createHardLink(path("f"), path("g")));

    EXPECT_TRUE(removeFile(path("g")));
    EXPECT_FALSE(removeFile(path("g")));
    EXPECT_FALSE(removeFile(dir_));

    const fs::path before = fs::current_path();
    EXPECT_TRUE(changeDirectory(dir_));
    // dir_ is canonicalised because the working directory reports the resolved path when the
    // scratch directory lies under a symbolic link. Relative names are joined to it; absolute
    // names come back as given.
    EXPECT_EQ(absolutePath("rel/x"), fs::canonical(dir_).string() + "/rel/x");
    EXPECT_EQ(absolutePath("/abs"), "/abs");
    EXPECT_FALSE(changeDirectory(path("missing")));
    // Restores the working directory for later tests. The checks above are EXPECTs, so this line
    // runs even when they fail.
    fs::current_path(before);
}

TEST_F(FileUtilTest, CopyFile)
{
    // Because 31 is odd, i * 31 taken modulo 256 runs through every byte value, zero included. The
    // 300000-byte copy therefore cannot pass by stopping at a zero byte.
    std::string big;
    for (int i = 0; i < 300000; ++i)
        big.push_back(static_cast<char>(i * 31));
    writeFile(path("big"), big);
    writeFile(path("empty"), "");
    setTime(path("big"), 3600);

    // The third argument keeps the source's modification time: big2 matches big exactly. big3,
    // copied with false, gets a current time an hour away from big's.
    EXPECT_TRUE(copyFile(path("big"), path("big2"), true));
    EXPECT_EQ(readFile(path("big2")), big);
    EXPECT_EQ(fs::last_write_time(path("big2")), fs::last_write_time(path("big")));
    EXPECT_TRUE(copyFile(path("big"), path("big3"), false));
    EXPECT_NE(fs::last_write_time(path("big3")), fs::last_write_time(path("big")));
    EXPECT_TRUE(copyFile(path("empty"), path("empty2"), false));
    EXPECT_TRUE(fs::exists(path("empty2")));
    EXPECT_EQ(fs::file_size(path("empty2")), 0u);

    // A missing source must leave no destination behind. A missing destination folder and a
    // directory source also fail.
    EXPECT_FALSE(copyFile(path("missing"), path("x"), false));
    EXPECT_FALSE(fs::exists(path("x")));
    EXPECT_FALSE(copyFile(path("big"), path("nodir/x"), false));
    EXPECT_FALSE(copyFile(dir_, path("x"), false));

    // Copying onto itself (also through a second name) must not destroy the file.
    EXPECT_FALSE(copyFile(path("big"), path("big"), false));
    // The hard link gives the same file a second name. Opening the destination for writing would
    // truncate it, so copyFile must recognise the alias as its own source, or big would be
    // emptied.
    ASSERT_TRUE(createHardLink(path("big"), path("alias")));
    EXPECT_FALSE(copyFile(path("alias"), path("big"), false));
    EXPECT_EQ(readFile(path("big")), big);

    // Skipped where /dev/full cannot be written. Otherwise the full device must turn the copy into
    // a failure rather than a silent short file.
    if (::access("/dev/full", W_OK) == 0) {
        EXPECT_FALSE(copyFile(path("big"), "/dev/full", false));
    }
    // A read error is a failure, not the end of the file.
    if (std::FILE* mem = std::fopen("/proc/self/mem", "rb")) {
        // /proc/self/mem opens, but reading it from the start fails. The probe closes it at once
        // and only decides whether the check can run.
        std::fclose(mem);
        EXPECT_FALSE(copyFile("/proc/self/mem", path("mem"), false));
    }
}

// a is set two hours back so its time cannot equal b's or d's by chance. The time can be copied
// onto a directory named with a trailing slash. A missing source or missing target returns false.
TEST_F(FileUtilTest, CopyModificationTime)
{
    writeFile(path("a"), "");
    writeFile(path("b"), "");
    fs::create_directory(path("d"));
    setTime(path("a"), 7200);
    EXPECT_TRUE(copyModificationTime(path("a"), path("b")));
    EXPECT_EQ(fs::last_write_time(path("b")), fs::last_write_time(path("a")));
    EXPECT_TRUE(copyModificationTime(path("a"), path("d/")));
    EXPECT_EQ(fs::last_write_time(path("d")), fs::last_write_time(path("a")));
    EXPECT_FALSE(copyModificationTime(path("missing"), path("b")));
    EXPECT_FALSE(copyModificationTime(path("a"), path("missing")));
}

// getTempPath returns TMPDIR with one "/" appended. An unset or empty TMPDIR falls back to
// "/tmp/", and a missing directory throws, naming the path with its added slash. programDir is the
// executable's folder with no trailing slash.
TEST_F(FileUtilTest, TempPathAndProgramDir)
{
    {
        ScopedEnv env("TMPDIR", dir_.c_str());
        EXPECT_EQ(getTempPath(), dir_ + "/");
    }
    {
        ScopedEnv env("TMPDIR", nullptr);
        EXPECT_EQ(getTempPath(), "/tmp/");
    }
    {
        ScopedEnv env("TMPDIR", "");
        EXPECT_EQ(getTempPath(), "/tmp/");
    }
    {
        ScopedEnv env("TMPDIR", path("missing").c_str());
        try {
            getTempPath();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "getTempPath failed, because path \"" +
                                                 path("missing") +
                                                 "/\" didn't satisfy dirExists(...)");
        }
    }
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(programDir(), exe.substr(0, exe.rfind('/')));
}

// Names take the form TMPDIR/tmp<pid>_<n>, and n rises by one per call. For example, a ending in
// "_7" makes b end in "_8".
TEST_F(FileUtilTest, TempFileNamesCountUp)
{
    ScopedEnv env("TMPDIR", dir_.c_str());
    const std::string a = tempfilename();
    const std::string b = tempfilename();
    const std::string stem = dir_ + "/tmp" + std::to_string(getpid()) + "_";
    ASSERT_EQ(a.compare(0, stem.size(), stem), 0) << a;
    ASSERT_EQ(b.compare(0, stem.size(), stem), 0) << b;
    EXPECT_EQ(std::stoul(b.substr(stem.size())), std::stoul(a.substr(stem.size())) + 1);
    EXPECT_FALSE(fs::exists(a));  // a name only

    // With TMPDIR broken, each call prints its warning again and falls back to a relative name
    // under the working directory. The loop runs twice to show the warning is not printed only
    // once.
    ScopedEnv broken("TMPDIR", path("missing").c_str());
    for (int i = 0; i < 2; ++i) {
        testing::internal::CaptureStderr();
        const std::string name = tempfilename();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "tempfilename() - getTempPath() failed\n");
        EXPECT_EQ(name.compare(0, 5, "./tmp"), 0) << name;
    }
}

// Three calls must give three distinct names, each ending in the suffix. Each file is created mode
// 0600 whatever the umask is, and opened for both writing and reading: the test rewinds and reads
// back the same "abc".
TEST_F(FileUtilTest, CreateTempFileIsPrivateAndUnique)
{
    ScopedEnv env("TMPDIR", dir_.c_str());
    std::set<std::string> names;
    for (int i = 0; i < 3; ++i) {
        std::string name;
        std::FILE* f = nullptr;
        ASSERT_TRUE(createTempFile(".tiff", &name, &f));
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(endsWithIgnoreCase(name, ".tiff"));
        EXPECT_EQ(name.compare(0, dir_.size() + 4, dir_ + "/tmp"), 0) << name;
        struct stat st;
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(std::fputs("abc", f), 1);
        std::rewind(f);
        char back[4] = {};
        EXPECT_EQ(std::fread(back, 1, 3, f), 3u);
        EXPECT_STREQ(back, "abc");
        std::fclose(f);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 3u);

    std::string closed;
    // Without a stream pointer, the file is still created, empty, and left closed. A suffix
    // containing "/" and a null name pointer are refused.
    ASSERT_TRUE(createTempFile("", &closed));
    EXPECT_TRUE(fs::is_regular_file(closed));
    EXPECT_EQ(fs::file_size(closed), 0u);
    EXPECT_FALSE(createTempFile("/evil", &closed));
    EXPECT_FALSE(createTempFile(".x", nullptr));

    std::string kept;
    {
        // TempFile owns its file. closeFile closes the stream and nulls file() but leaves the file
        // on disk for reopening by name. The destructor deletes the file when the scope ends.
        TempFile t(".tif");
        ASSERT_TRUE(t.ok());
        kept = t.path();
        std::fputs("data", t.file());
        EXPECT_TRUE(t.closeFile());
        EXPECT_EQ(t.file(), nullptr);
        EXPECT_EQ(readFile(kept), "data");  // still there for reopening by name
    }
    EXPECT_FALSE(fs::exists(kept));

    ScopedEnv broken("TMPDIR", path("missing").c_str());
    testing::internal::CaptureStderr();
    // The fallback file is created in the working directory and removed by fallback's destructor
    // at the end of the test.
    TempFile fallback(".tmp");  // falls back to the working directory
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fallback.ok());
    EXPECT_EQ(fallback.path().compare(0, 5, "./tmp"), 0);
}

// Entries are bare names, one level deep, sorted bytewise. "B" (0x42) comes before "a" (0x61), and
// the two-byte name comes last because its first byte is above 0x7F. sub's own contents are not
// listed.
TEST_F(FileUtilTest, ListDirectory)
{
    EXPECT_TRUE(listDirectory(dir_).empty());
    writeFile(path("a"), "");
    writeFile(path("B"), "");
    fs::create_directory(path("sub"));
    writeFile(path("sub/deep"), "");
    writeFile(path("\xC3\xA9"), "");
    EXPECT_EQ(listDirectory(dir_), (std::vector<std::string>{"B", "a", "sub", "\xC3\xA9"}));
    EXPECT_EQ(listDirectory(dir_ + "/"), listDirectory(dir_));

    struct Case {
        std::string dir;
        std::string message;
    } cases[] = {
        {path("missing"), path("missing") + " does not exist"},
        {path("a"), path("a") + " is not a directory"},
    };
    // A missing directory and a regular file each throw runtime_error with their own message,
    // which is compared in full.
    for (const Case& c : cases) {
        try {
            listDirectory(c.dir);
            ADD_FAILURE() << "no exception for " << c.dir;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Entries are full paths, sorted bytewise, with the root included and every directory given a
// trailing slash. A plain file lists only itself, and a missing path lists nothing.
TEST_F(FileUtilTest, ListTreeRecursive)
{
    const std::string d = path("d");
    fs::create_directories(d + "/sub");
    writeFile(d + "/x", "");
    writeFile(d + "/sub/y", "");
    EXPECT_EQ(listTreeRecursive(d),
              (std::vector<std::string>{d + "/", d + "/sub/", d + "/sub/y", d + "/x"}));
    EXPECT_EQ(listTreeRecursive(d + "/x"), std::vector<std::string>{d + "/x"});
    EXPECT_TRUE(listTreeRecursive(path("missing")).empty());

    // A link back up the tree is listed once and not followed for ever.
    fs::create_directory_symlink(d, d + "/sub/up");
    // The link to d is listed as a directory with a slash but not descended, so the tree stays
    // finite. "up/" sorts before "y" because 'u' < 'y'.
    EXPECT_EQ(listTreeRecursive(d), (std::vector<std::string>{d + "/", d + "/sub/", d + "/sub/up/",
                                                              d + "/sub/y", d + "/x"}));
}

TEST_F(FileUtilTest, CopyTree)
{
    const std::string src = path("src");
    fs::create_directories(src + "/sub/deeper");
    writeFile(src + "/x", "X");
    writeFile(src + "/sub/y", "Y");
    // Each directory gets a different age, so a copy that mixes their times up, or lets them be
    // overwritten, is caught. Adding entries to a directory updates its time, so matching times in
    // fresh mean copyTree sets each directory's time after filling it.
    setTime(src + "/sub/deeper", 500);
    setTime(src + "/sub", 1000);
    setTime(src, 2000);

    const std::string fresh = path("fresh");
    EXPECT_TRUE(copyTree(src, fresh));
    EXPECT_EQ(readFile(fresh + "/x"), "X");
    EXPECT_EQ(readFile(fresh + "/sub/y"), "Y");
    EXPECT_TRUE(isDirectory(fresh + "/sub/deeper"));
    EXPECT_EQ(fs::last_write_time(fresh), fs::last_write_time(src));
    EXPECT_EQ(fs::last_write_time(fresh + "/sub"), fs::last_write_time(src + "/sub"));
    EXPECT_EQ(fs::last_write_time(fresh + "/sub/deeper"), fs::last_write_time(src + "/sub/deeper"));
    EXPECT_EQ(fs::last_write_time(fresh + "/x"), fs::last_write_time(src + "/x"));

    const std::string existing = path("existing");
    fs::create_directory(existing);
    writeFile(existing + "/own", "O");
    setTime(existing, 9000);
    const auto ownTime = fs::last_write_time(existing);
    // Copying into an existing directory merges: its own files stay, and its time is neither
    // copied from src nor left as it was.
    EXPECT_TRUE(copyTree(src, existing + "/"));
    EXPECT_EQ(readFile(existing + "/own"), "O");
    EXPECT_EQ(readFile(existing + "/sub/y"), "Y");
    EXPECT_NE(fs::last_write_time(existing), fs::last_write_time(src));
    EXPECT_NE(fs::last_write_time(existing),
              ownTime);  // changed by the copying, as any write would

    testing::internal::CaptureStderr();
    // A destination that is a file fails with a message on stderr. A source that is a file also
    // fails, returning false rather than throwing.
    EXPECT_FALSE(copyTree(src, src + "/x"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "copyTree: dest exists, but is not a directory\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(copyTree(src + "/x", path("other")));  // a file is no tree: false, no exception
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "copyTree: source is not a directory\n");
}

TEST_F(FileUtilTest, ReadWholeFiles)
{
    // The data holds CR, LF and a NUL, so any newline translation or stop at a zero byte would
    // change the result.
    writeFile(path("f"), std::string("a\r\n\0b", 5));
    std::string s = "keep";
    // true appends to the existing text ("keep" plus five bytes is nine). The default replaces the
    // text, and readFileToVector with false replaces the 'z'.
    EXPECT_TRUE(readFileToString(path("f"), s, true));
    EXPECT_EQ(s, std::string("keepa\r\n\0b", 9));
    EXPECT_TRUE(readFileToString(path("f"), s));
    EXPECT_EQ(s, std::string("a\r\n\0b", 5));
    std::vector<char> v{'z'};
    EXPECT_TRUE(readFileToVector(path("f"), v, false));
    EXPECT_EQ(std::string(v.begin(), v.end()), std::string("a\r\n\0b", 5));
    std::string w = "w";
    // appendFileToString takes a UTF-16 path and always appends to its output.
    EXPECT_TRUE(appendFileToString(utf8_to_utf16wstring(path("f")), w));
    EXPECT_EQ(w, std::string("wa\r\n\0b", 6));

    // Missing files and folders (a folder named "context", say) are not files: out untouched.
    fs::create_directory(path("context"));
    for (const std::string& p : {path("missing"), path("context")}) {
        s = "untouched";
        v = {'u'};
        EXPECT_FALSE(readFileToString(p, s)) << p;
        EXPECT_EQ(s, "untouched");
        EXPECT_FALSE(readFileToVector(p, v, false)) << p;
        EXPECT_EQ(v, std::vector<char>{'u'});
        EXPECT_FALSE(appendFileToString(utf8_to_utf16wstring(p), s)) << p;
        EXPECT_EQ(s, "untouched");
    }
    // A read error is reported, not taken for the end of the file.
    if (std::FILE* mem = std::fopen("/proc/self/mem", "rb")) {
        std::fclose(mem);
        EXPECT_FALSE(readFileToString("/proc/self/mem", s));
        EXPECT_FALSE(readFileToVector("/proc/self/mem", v, false));
        EXPECT_FALSE(appendFileToString(L"/proc/self/mem", s));
    }
    // A lone high surrogate cannot be turned into a UTF-8 name, so conversion throws before any
    // file is touched.
    EXPECT_THROW(appendFileToString(std::wstring{0xD800}, s), std::runtime_error);
}

}  // namespace
