#include "platform/Console.h"

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "ConsoleCapture.h"
#include "platform/ConsoleHold.h"
#include "platform/ConsoleTally.h"
#include "platform/FdStream.h"
#include "platform/StringUtil.h"

namespace {

using vmtest::consoleLockIsHeld;

class ConsoleCapture : public ::testing::Test {
protected:
    vmtest::ConsoleRecorder recorder;
    std::vector<vmtest::CapturedMessage>& lines = recorder.messages;
};

TEST_F(ConsoleCapture, SinkReceivesEachMessageWholeUnderTheLock)
{
    writeConsoleLine(ConsoleStream::err, "first\nsecond");
    writeConsoleLine(ConsoleStream::out, consoleText("x ", 1.5, ' ', 7), ConsoleEnd::plain);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].stream, ConsoleStream::err);
    EXPECT_EQ(lines[0].text, "first\nsecond");
    EXPECT_EQ(lines[0].end, ConsoleEnd::flush);
    EXPECT_TRUE(lines[0].locked);
    EXPECT_EQ(lines[1].stream, ConsoleStream::out);
    EXPECT_EQ(lines[1].text, "x 1.5 7");
    EXPECT_EQ(lines[1].end, ConsoleEnd::plain);
    EXPECT_TRUE(lines[1].locked);
    EXPECT_FALSE(consoleLockIsHeld());
}

TEST_F(ConsoleCapture, UnlockedWriteTakesNoLockSoAHolderMayUseIt)
{
    writeConsoleLineUnlocked(ConsoleStream::err, "early");
    {
        std::lock_guard<std::mutex> lock(consoleMutex);
        writeConsoleLineUnlocked(ConsoleStream::err, "one");
        writeConsoleLineUnlocked(ConsoleStream::out, "hold");
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_FALSE(lines[0].locked);
    EXPECT_EQ(lines[1].text, "one");
    EXPECT_TRUE(lines[1].locked);
    EXPECT_EQ(lines[2].stream, ConsoleStream::out);
}

// A file stream's failure text comes through the sink, whole under the lock, also when its
// thread already holds the lock (a file read while a message is being written), without waiting
// for itself.
TEST_F(ConsoleCapture, StreamFailureTextIsWrittenUnderTheLockFromEitherSide)
{
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    Vorn::ofstream_utf8 outside("/dev/full", std::ios_base::binary);
    Vorn::ofstream_utf8 inside("/dev/full", std::ios_base::binary);
    ASSERT_TRUE(outside.is_open() && inside.is_open());
    outside.rdbuf()->sayWriteErrors();
    inside.rdbuf()->sayWriteErrors();
    EXPECT_FALSE(consoleLockedByThisThread());
    outside << "data" << std::flush;
    {
        ConsoleLock lock;
        EXPECT_TRUE(consoleLockedByThisThread());
        std::thread([] { EXPECT_FALSE(consoleLockedByThisThread()); }).join();
        inside << "data" << std::flush;
    }
    EXPECT_FALSE(consoleLockedByThisThread());
    const vmtest::CapturedMessage report{ConsoleStream::err, "errno = 28", ConsoleEnd::flush, true};
    EXPECT_EQ(lines, (std::vector<vmtest::CapturedMessage>{report, report}));
}

TEST_F(ConsoleCapture, LibraryMessagesComeThroughTheSink)
{
    EXPECT_THROW(utf8_to_utf16wstring("a\xff"), std::runtime_error);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].stream, ConsoleStream::err);
    EXPECT_EQ(lines[0].text, "utf8_to_utf16wstring: failed to convert \"a\\xff\"");
}

// A library's warning line is a message on standard error like any other, unless a
// LibraryWarnings of its thread keeps it (the innermost one only); kept lines are written after
// what they are about, those in the same words but for their numbers counted on one line.
TEST_F(ConsoleCapture, LibraryWarningsAreKeptThenNamedAndCounted)
{
    writeLibraryWarningLine("Warning: unknown JFIF revision number 2.01");
    std::vector<std::string> outerLines, innerLines;
    {
        LibraryWarnings outer;
        {
            LibraryWarnings inner;
            writeLibraryWarningLine("Corrupt JPEG data: 32 extraneous bytes before marker 0xd9");
            std::thread([] { writeLibraryWarningLine("other thread"); }).join();
            innerLines = inner.lines;
        }
        writeLibraryWarningLine("Corrupt JPEG data: 40 extraneous bytes before marker 0xd9");
        outerLines = outer.lines;
    }
    EXPECT_EQ(innerLines.size(), 1u);
    EXPECT_EQ(outerLines.size(), 1u);
    {
        const ConsoleTally tally;
        writeLibraryWarnings("chunk A", innerLines);
        writeLibraryWarnings("chunk B", outerLines);
        writeLibraryWarnings("chunk C", {"Warning: unknown JFIF revision number 2.01"});
    }
    auto err = [](const std::string& text) {
        return vmtest::CapturedMessage{ConsoleStream::err, text, ConsoleEnd::flush, true};
    };
    EXPECT_EQ(lines,
              (std::vector<vmtest::CapturedMessage>{
                  err("Warning: unknown JFIF revision number 2.01"), err("other thread"),
                  err("chunk A: Corrupt JPEG data: 32 extraneous bytes before marker 0xd9 (and 1 "
                      "more like it)"),
                  err("chunk C: Warning: unknown JFIF revision number 2.01")}));
}

// A hold keeps back what its thread writes, locked or not, and writes it later in its order,
// each message under the lock; a discarded hold writes nothing; other threads are not held.
TEST_F(ConsoleCapture, HoldWritesItsThreadsMessagesLaterInOrder)
{
    {
        ConsoleHold hold;
        writeConsoleLineUnlocked(ConsoleStream::err, "Cannot decode file a", ConsoleEnd::plain);
        writeConsoleLine(ConsoleStream::err, "dcraw return code 1");
        writeConsoleLine(ConsoleStream::out, "out", ConsoleEnd::none);
        std::thread([] { writeConsoleLine(ConsoleStream::err, "other thread"); }).join();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, "other thread");
        hold.release();
        writeConsoleLine(ConsoleStream::err, "after");
    }
    const std::vector<vmtest::CapturedMessage> expected = {
        {ConsoleStream::err, "other thread", ConsoleEnd::flush, true},
        {ConsoleStream::err, "Cannot decode file a", ConsoleEnd::plain, true},
        {ConsoleStream::err, "dcraw return code 1", ConsoleEnd::flush, true},
        {ConsoleStream::out, "out", ConsoleEnd::none, true},
        {ConsoleStream::err, "after", ConsoleEnd::flush, true}};
    EXPECT_EQ(lines, expected);
}

TEST_F(ConsoleCapture, DiscardedHoldWritesNothingAndInactiveHoldsNothing)
{
    {
        ConsoleHold hold;
        writeConsoleLine(ConsoleStream::err, "dropped");
        hold.discard();
        writeConsoleLine(ConsoleStream::err, "written");
    }
    {
        ConsoleHold inactive(false);
        writeConsoleLine(ConsoleStream::err, "passes");
        ConsoleHold kept;
        writeConsoleLine(ConsoleStream::err, "at the end of the scope");
        EXPECT_EQ(lines.size(), 2u);
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "written");
    EXPECT_EQ(lines[1].text, "passes");
    EXPECT_EQ(lines[2].text, "at the end of the scope");
}

TEST(ConsoleSink, GuardRestoresTheSinkItReplaced)
{
    std::vector<std::string> outer, inner;
    {
        ScopedConsoleSink a(
            [&](ConsoleStream, const std::string& t, ConsoleEnd) { outer.push_back(t); });
        {
            ScopedConsoleSink b(
                [&](ConsoleStream, const std::string& t, ConsoleEnd) { inner.push_back(t); });
            writeConsoleLine(ConsoleStream::err, "to inner");
        }
        writeConsoleLine(ConsoleStream::err, "to outer");
    }
    EXPECT_EQ(inner, std::vector<std::string>{"to inner"});
    EXPECT_EQ(outer, std::vector<std::string>{"to outer"});
}

// Records the text written and how many times it was flushed.
class CountingBuffer : public std::stringbuf {
public:
    int syncs = 0;

protected:
    int sync() override
    {
        ++syncs;
        return std::stringbuf::sync();
    }
};

// The default sink writes to std::cout and std::cerr (which `-l` redirects), byte for byte, and
// flushes each line of a flushed message as std::endl did, and a plain message (or one without a
// line end) not at all.
TEST(ConsoleSink, DefaultSinkWritesTheStandardStreamsAndKeepsTheFlushes)
{
    struct Case {
        ConsoleStream stream;
        std::string text;
        ConsoleEnd end;
        std::string written;
        int syncs;
    } cases[] = {
        {ConsoleStream::err, "one line", ConsoleEnd::flush, "one line\n", 1},
        {ConsoleStream::err, "a\nb\n", ConsoleEnd::flush, "a\nb\n\n", 3},
        {ConsoleStream::out, "", ConsoleEnd::flush, "\n", 1},
        {ConsoleStream::out, "a\nb", ConsoleEnd::plain, "a\nb\n", 0},
        {ConsoleStream::err, "no end", ConsoleEnd::none, "no end", 0},
    };
    for (const Case& c : cases) {
        std::ostream& target = c.stream == ConsoleStream::out ? std::cout : std::cerr;
        CountingBuffer buffer;
        std::streambuf* const saved = target.rdbuf(&buffer);
        const bool unitbuf = target.flags() & std::ios_base::unitbuf;
        target.unsetf(std::ios_base::unitbuf);
        writeConsoleLine(c.stream, c.text, c.end);
        if (unitbuf)
            target.setf(std::ios_base::unitbuf);
        target.rdbuf(saved);
        EXPECT_EQ(buffer.str(), c.written) << c.text;
        EXPECT_EQ(buffer.syncs, c.syncs) << c.text;
    }
}

}  // namespace
