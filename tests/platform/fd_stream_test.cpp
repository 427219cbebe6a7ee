/*
 * Exercises the descriptor-based file streams (ifstream_utf8, ofstream_utf8) and the buffers
 * behind them (fd_filebuf, fd_ostreambuf, fd_istreambuf) against real files, a directory,
 * /dev/full, /proc/self/mem and pipes. Each fixture test gets its own scratch directory, and files
 * are prepared and checked through vmtest helpers rather than the streams under test. The checks
 * cover which open modes are refused, when buffered bytes reach the disk, the putback reserve kept
 * across a refill, tell and seek in both directions, UTF-8 and malformed names, and reopening.
 * They also check that read and write failures are kept as an error code, and that only a buffer
 * that called sayWriteErrors reports one, once, on standard error.
 */
#include "platform/FdStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Bytes.h"
#include "Scratch.h"

namespace {

namespace fs = std::filesystem;
using Vorn::ifstream_utf8;
using Vorn::ofstream_utf8;

class FdStreamTest : public testing::Test {
protected:
    // Builds paths inside this test's scratch directory.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    static void writeFile(const std::string& p, const std::string& data)
    {
        // Files are prepared and read back without the streams under test, so a check cannot pass
        // because a fault was made twice.
        vmtest::writeText(p, data);
    }
    static std::string readFile(const std::string& p) { return vmtest::readWholeFile(p); }
    static long long sizeOnDisk(const std::string& p)
    {
        // Returns -1 if stat fails; the size shows only bytes that reached the file, not bytes
        // still in a stream's buffer.
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    }

    vmtest::ScratchDir scratch_;
    // Declared after scratch_ so that it binds to an already constructed directory.
    const fs::path& dir_ = scratch_.path();
};

TEST_F(FdStreamTest, MissingFileOrDirectoryFailsToOpen)
{
    // A missing file and a directory must both fail to open for input.
    for (const std::string& p : {path("missing"), dir_.string()}) {
        ifstream_utf8 in(p, std::ios_base::binary);
        EXPECT_FALSE(in.is_open()) << p;
        EXPECT_TRUE(in.fail()) << p;
        std::string word;
        // Extraction from a stream that never opened yields nothing.
        EXPECT_FALSE(in >> word);
        EXPECT_EQ(word, "");
    }
    ofstream_utf8 out(dir_.string(), std::ios_base::binary);
    EXPECT_FALSE(out.is_open());
    EXPECT_TRUE(out.fail());
}

TEST_F(FdStreamTest, OpenModes)
{
    const std::string p = path("modes.txt");
    writeFile(p, "old");
    // For each mode, whether "new" can be written and what the file holds afterwards; trunc
    // together with app, and in alone, are refused.
    struct Case {
        std::ios_base::openmode mode;
        bool opens;
        std::string content;  // after writing "new"
    } cases[] = {
        {std::ios_base::app, true, "oldnew"},
        {std::ios_base::binary, true, "new"},
        {std::ios_base::trunc, true, "new"},
        {std::ios_base::trunc | std::ios_base::app, false, "old"},
        {std::ios_base::in, false, "old"},
    };
    for (const Case& c : cases) {
        // Restores "old" before each mode so the result shows that mode alone.
        writeFile(p, "old");
        {
            ofstream_utf8 out(p, c.mode);
            EXPECT_EQ(out.is_open(), c.opens);
            EXPECT_EQ(out.fail(), !c.opens);
            // Writing to a stream that failed to open must leave the file as it was.
            out << "new";
        }
        EXPECT_EQ(readFile(p), c.content);
    }
    // An input stream given out as well is refused; so is a second open.
    ifstream_utf8 both(p, std::ios_base::out);
    EXPECT_FALSE(both.is_open());
    ofstream_utf8 twice(p, std::ios_base::binary);
    ASSERT_TRUE(twice.is_open());
    // A second open on an open stream sets failbit but keeps the first file open.
    twice.open(p, std::ios_base::binary);
    EXPECT_TRUE(twice.fail());
    EXPECT_TRUE(twice.is_open());
}

TEST_F(FdStreamTest, AteSeeksToTheEnd)
{
    const std::string p = path("ate.bin");
    writeFile(p, "0123456789");
    ifstream_utf8 in(p, std::ios_base::ate);
    ASSERT_TRUE(in.is_open());
    // ate starts at the end: position 10, and the next get is end of file.
    EXPECT_EQ(in.tellg(), std::streampos(10));
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
}

TEST_F(FdStreamTest, WritesGoOutInBlocksOf65540)
{
    const std::string p = path("blocks.bin");
    ofstream_utf8 out(p, std::ios_base::binary);
    ASSERT_TRUE(out.is_open());
    // 65539 bytes stay buffered; the 65540th fills the block and it is written at once, while
    // "tail" waits for the flush.
    const std::string block(65539, 'x');
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    EXPECT_EQ(sizeOnDisk(p), 0);
    out.put('y');
    EXPECT_EQ(sizeOnDisk(p), 65540);
    out << "tail";
    EXPECT_EQ(sizeOnDisk(p), 65540);
    out.flush();
    EXPECT_EQ(sizeOnDisk(p), 65544);
    out.close();
    EXPECT_FALSE(out.fail());
    EXPECT_EQ(readFile(p), block + "ytail");
}

TEST_F(FdStreamTest, PutbackReserveAfterRefill)
{
    const std::string p = path("putback.bin");
    std::string data;
    for (int i = 0; i < 65536 + 10; ++i)
        data.push_back(static_cast<char>('a' + i % 26));
    writeFile(p, data);
    ifstream_utf8 in(p, std::ios_base::binary);
    std::string first(65536, '\0');
    ASSERT_TRUE(in.read(first.data(), 65536));
    Vorn::fd_filebuf* buf = in.rdbuf();
    // After the refill, four bytes before the new position can still be put back, and a fifth
    // cannot.
    ASSERT_EQ(buf->sgetc(), static_cast<unsigned char>(data[65536]));  // refill
    for (int k = 1; k <= 4; ++k)
        EXPECT_EQ(buf->sungetc(), static_cast<unsigned char>(data[65536 - k])) << k;
    EXPECT_EQ(buf->sungetc(), std::char_traits<char>::eof());
}

TEST_F(FdStreamTest, TellgCountsHandedOutBytesAndSeeksWork)
{
    const std::string p = path("tell.bin");
    writeFile(p, "line one\r\nline two\r\n");
    ifstream_utf8 in(p, std::ios_base::binary);
    std::string word;
    in >> word;
    // tellg counts the bytes handed out ("line"), not the bytes read ahead into the buffer.
    EXPECT_EQ(in.tellg(), std::streampos(4));
    EXPECT_EQ(in.get(), ' ');  // reading goes on from there
    // The 20-byte file ends in "wo\r\n", so four from the end is 'w'.
    in.seekg(-4, std::ios_base::end);
    EXPECT_EQ(in.get(), 'w');
    in.seekg(std::streampos(5));
    std::string rest;
    std::getline(in, rest);
    EXPECT_EQ(rest, "one\r");  // CR bytes come through untouched
    testing::internal::CaptureStderr();
    // Seeking before the start writes "seek failed" on standard error and fails the stream.
    in.seekg(-100, std::ios_base::beg);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "seek failed\n");
    EXPECT_TRUE(in.fail());
}

TEST_F(FdStreamTest, TellpAndSeekpOnOutput)
{
    const std::string p = path("seekp.bin");
    {
        ofstream_utf8 out(p, std::ios_base::binary);
        out << "abcdef";
        EXPECT_EQ(out.tellp(), std::streampos(6));
        // Seeking back overwrites the middle in place without shortening the file.
        out.seekp(std::streampos(2));
        out << "XY";
    }
    EXPECT_EQ(readFile(p), "abXYef");
}

TEST_F(FdStreamTest, Utf8NamesAndMalformedNames)
{
    const std::string p = path("caf\xC3\xA9_\xE6\x97\xA5.txt");
    {
        ofstream_utf8 out(p, std::ios_base::binary);
        ASSERT_TRUE(out.is_open());
        out << "unicode\r\n";
    }
    // The name is interpreted as UTF-8 by the filesystem library, so the file must exist under
    // that name.
    EXPECT_TRUE(fs::exists(fs::u8path(p)));
    ifstream_utf8 in(p, std::ios_base::binary);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "unicode\r");

    testing::internal::CaptureStderr();
    // Malformed UTF-8 in a name throws from the conversion, reports it on standard error, and
    // creates no file.
    EXPECT_THROW(ifstream_utf8(path("bad\xC0\xAF"), std::ios_base::binary), std::runtime_error);
    EXPECT_THROW(ofstream_utf8(path("bad\xFF"), std::ios_base::binary), std::runtime_error);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("utf8_to_utf16wstring: failed to convert"), std::string::npos);
    EXPECT_FALSE(fs::exists(path("bad\xFF")));
}

TEST_F(FdStreamTest, ReopenAfterClose)
{
    const std::string p = path("reopen.txt");
    ofstream_utf8 out(p, std::ios_base::binary);
    out << "one";
    out.close();
    EXPECT_FALSE(out.is_open());
    // Reopening with app appends to what the first open wrote.
    out.open(p, std::ios_base::app);
    ASSERT_TRUE(out.is_open());
    out << "two";
    out.close();
    EXPECT_EQ(readFile(p), "onetwo");
    // A default-constructed stream is not open but still good.
    ifstream_utf8 in;
    EXPECT_FALSE(in.is_open());
    EXPECT_TRUE(in.good());
    in.open(p, std::ios_base::binary);
    EXPECT_TRUE(in.is_open());
    in.close();
    EXPECT_FALSE(in.fail());
    in.close();  // nothing open any more
    // Closing with nothing open sets failbit.
    EXPECT_TRUE(in.fail());
}

// A failed write fails the stream and keeps the system's reason; only a stream that asked for it
// (the log's) says "errno = <n>", once, whether the write fails at a flush, the close or the
// destructor. Every other stream's caller names the file and the reason itself.
TEST_F(FdStreamTest, WriteErrorsAreKeptAndSaidOnlyWhereAsked)
{
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    for (const bool says : {false, true}) {
        SCOPED_TRACE(says ? "saying" : "silent");
        // 28 is the errno the test compares with ENOSPC, the error /dev/full gives.
        const std::string said = says ? "errno = 28\n" : "";
        {
            ofstream_utf8 out("/dev/full", std::ios_base::binary);
            ASSERT_TRUE(out.is_open());
            if (says)
                out.rdbuf()->sayWriteErrors();
            out << "data";
            testing::internal::CaptureStderr();
            // The first flush fails and reports; the later write and flush must not report a
            // second time.
            out.flush();
            out << "more" << std::flush;
            EXPECT_EQ(testing::internal::GetCapturedStderr(), said);
            EXPECT_TRUE(out.bad());
            EXPECT_TRUE(out.ioError());
            EXPECT_EQ(out.rdbuf()->error(), ENOSPC);
        }
        {
            ofstream_utf8 out("/dev/full", std::ios_base::binary);
            if (says)
                out.rdbuf()->sayWriteErrors();
            out << "data";
            testing::internal::CaptureStderr();
            // Here the buffered write fails first at close, which must report the same way.
            out.close();
            EXPECT_EQ(testing::internal::GetCapturedStderr(), said);
            EXPECT_TRUE(out.fail());
        }
        // Capture starts outside the scope so the report from the destructor's final write is
        // caught.
        testing::internal::CaptureStderr();
        {
            ofstream_utf8 out("/dev/full", std::ios_base::binary);
            if (says)
                out.rdbuf()->sayWriteErrors();
            out << "pending";
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), said);
    }
}

// std::cerr writing into a buffer that fails (a log file on a full disk): the report must not go
// through that buffer, whose flush would fail and report again without end, and a buffer reports
// its failed writes only once.
TEST_F(FdStreamTest, FailingBufferOfStdCerrReportsOnceOnStandardError)
{
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    ofstream_utf8 log("/dev/full", std::ios_base::binary);
    ASSERT_TRUE(log.is_open());
    log.rdbuf()->sayWriteErrors();
    // std::cerr now writes into the failing buffer, so the report must go to standard error
    // directly.
    std::streambuf* const saved = std::cerr.rdbuf(log.rdbuf());
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        // Each failed endl leaves std::cerr bad, and later output would be skipped without a
        // clear.
        std::cerr.clear();
        std::cerr << "message " << i << std::endl;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    std::cerr.rdbuf(saved);
    std::cerr.clear();
    EXPECT_EQ(err, "errno = 28\n");
    EXPECT_TRUE(log.ioError());
}

TEST_F(FdStreamTest, ReadErrorIsNotEndOfFile)
{
    // Reading /proc/self/mem at offset 0 fails with EIO: a real read error on an open file.
    ifstream_utf8 in("/proc/self/mem", std::ios_base::binary);
    if (!in.is_open())
        GTEST_SKIP() << "/proc/self/mem not readable";
    // get gives end of file in both cases; only ioError and error() tell a failed read from a file
    // that simply ended.
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
    EXPECT_TRUE(in.ioError());
    EXPECT_NE(in.rdbuf()->error(), 0);

    const std::string p = path("fine.txt");
    writeFile(p, "abc");
    ifstream_utf8 ok(p, std::ios_base::binary);
    std::string s;
    ok >> s;
    EXPECT_EQ(s, "abc");
    EXPECT_TRUE(ok.eof());
    EXPECT_FALSE(ok.ioError());
}

TEST_F(FdStreamTest, DescriptorBuffersOverAPipe)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string data;
    // 20000 bytes with every byte value, fewer than the pipe holds, so writing without a reader
    // cannot block.
    for (int i = 0; i < 20000; ++i)
        data.push_back(static_cast<char>(i * 7));
    {
        Vorn::fd_ostreambuf ob(fds[1]);
        std::ostream os(&ob);
        os.write(data.data(), 12000);
        os.write(data.data() + 12000, 8000);
    }  // the destructor writes the rest; the pipe holds 64 KiB
    ::close(fds[1]);
    Vorn::fd_istreambuf ib(fds[0]);
    std::istream is(&ib);
    std::string back(std::istreambuf_iterator<char>(is), {});
    EXPECT_EQ(back, data);
    EXPECT_EQ(ib.error(), 0);
    ::close(fds[0]);

    // Reading a descriptor open only for writing fails, and that is kept.
    ASSERT_EQ(::pipe(fds), 0);
    // The write end of a pipe cannot be read, so the read fails and the error is kept.
    Vorn::fd_istreambuf wrong(fds[1]);
    EXPECT_EQ(wrong.sgetc(), std::char_traits<char>::eof());
    EXPECT_NE(wrong.error(), 0);
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
