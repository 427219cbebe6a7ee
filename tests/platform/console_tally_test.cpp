// Counted console lines: once a kind's lines come as many times as a file has bad records, the
// tally writes each kind once with its count, in the order the kinds came, ahead of any other line
// of its thread, and nothing is counted without one.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ConsoleCapture.h"
#include "platform/ConsoleHold.h"
#include "platform/ConsoleTally.h"

namespace {

std::vector<std::string> texts(const vmtest::ConsoleRecorder& r)
{
    std::vector<std::string> out;
    for (const auto& m : r.messages)
        out.push_back(m.text);
    return out;
}

TEST(ConsoleTally, EachKindOnceWithItsCountBeforeTheThreadsNextLine)
{
    vmtest::ConsoleRecorder recorder;
    {
        const ConsoleTally tally;
        for (int i = 0; i < 1000; ++i)
            writeTalliedLine(ConsoleStream::err, "Warning: degenerate");
        writeTalliedLine(ConsoleStream::err, "edge", "Also rejecting edge 7");
        writeTalliedLine(ConsoleStream::err, "edge", "Also rejecting edge 9");
        writeTalliedLine(ConsoleStream::out, "once", "a line that came once", ConsoleEnd::plain);
        EXPECT_TRUE(recorder.messages.empty());
        writeConsoleLine(ConsoleStream::err, "another line");
        writeTalliedLine(ConsoleStream::err, "Warning: degenerate");
    }
    EXPECT_EQ(texts(recorder),
              (std::vector<std::string>{
                  "Warning: degenerate (1000 times)", "Also rejecting edge 7 (and 1 more like it)",
                  "a line that came once", "another line", "Warning: degenerate"}));
    ASSERT_EQ(recorder.messages.size(), 5u);
    EXPECT_EQ(recorder.messages[2].stream, ConsoleStream::out);
    EXPECT_EQ(recorder.messages[2].end, ConsoleEnd::plain);
    for (const auto& m : recorder.messages)
        EXPECT_TRUE(m.locked);
}

// Without a tally every line is written at once; an inner tally leaves the counting to the outer
// one; a tally counts only its own thread's lines; a hold keeps the counted lines in order too.
TEST(ConsoleTally, NestingThreadsAndHolds)
{
    vmtest::ConsoleRecorder recorder;
    writeTalliedLine(ConsoleStream::err, "plain");
    writeTalliedLine(ConsoleStream::err, "plain");
    EXPECT_EQ(texts(recorder), (std::vector<std::string>{"plain", "plain"}));
    recorder.messages.clear();
    {
        const ConsoleTally outer;
        {
            const ConsoleTally inner;
            writeTalliedLine(ConsoleStream::err, "k");
        }
        std::thread([] { writeTalliedLine(ConsoleStream::err, "other thread"); }).join();
        writeTalliedLine(ConsoleStream::err, "k");
        EXPECT_EQ(texts(recorder), (std::vector<std::string>{"other thread"}));
    }
    EXPECT_EQ(texts(recorder), (std::vector<std::string>{"other thread", "k (2 times)"}));
    recorder.messages.clear();
    {
        ConsoleHold hold;
        const ConsoleTally tally;
        writeTalliedLine(ConsoleStream::err, "k");
        writeTalliedLine(ConsoleStream::err, "k");
        writeConsoleLine(ConsoleStream::err, "after");
        EXPECT_TRUE(recorder.messages.empty());
    }
    EXPECT_EQ(texts(recorder), (std::vector<std::string>{"k (2 times)", "after"}));
}

}  // namespace
